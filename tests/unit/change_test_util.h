// Helpers of the change-dispatcher and AP-row tests: a scratch root with
// real database files, a reference AP record with distinct values in every
// column, and a look at the files through a connection of the test's own.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ac_mib.h"
#include "ac_test_support.h"

namespace chtest {

using Mac = std::array<uint8_t, 6>;
extern const Mac kMac;

actest::ScratchRoot &root();

// Opens both files in an empty state with every table; empties the AP table
// and the write queue.
void fresh_db();
// Closes the connections and removes the files.
void remove_db();

// Builds the reference record (status AP_LINK_UP, version "3", sql_flag 0,
// radios 0 then 1, SSIDs 0, 1, 8, 9 in that order) and puts it in the table.
void add_reference_ap(const Mac &mac = kMac);

// Runs `f` on the record under g_apconfig_mutex (fails the test when absent).
template <typename F>
void with_record(const Mac &mac, F f);
APCONFIG *find_locked(const Mac &mac);

// Every stored value of the AP as "basic.<column>" and "ssid<id>.<column>".
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const Mac &mac = kMac);
// Keys whose values differ (present in one only counts as differing).
std::set<std::string> changed(const Snapshot &a, const Snapshot &b);

// Raw statements on the first file through the test's own connection.
void raw_exec(const std::string &sql);
std::vector<std::string> raw_column(const std::string &sql);

// The entries waiting in the write queue, as (kind, index).
std::vector<std::pair<int, int>> queued();

// Fixed-field texts.
std::vector<uint8_t> field(const std::string &text, size_t size);

} // namespace chtest

#include <mutex>

template <typename F>
void chtest::with_record(const Mac &mac, F f)
{
    ac_lock_guard lock(g_apconfig_mutex);
    APCONFIG *n = find_locked(mac);
    ASSERT_NE(n, nullptr);
    f(n);
}
