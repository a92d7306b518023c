// Recording versions of the services the message lists and the joined-AP
// table call in other modules, and the fixture that resets every list,
// table and recording between tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <sys/time.h>

#include <gtest/gtest.h>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "acwtp_msg.h"

namespace elt {

using Mac = std::array<uint8_t, 6>;
using Ip = std::array<uint8_t, 4>;

Mac mac_of(int n);                    // 02:00:00:00:hi:lo
Ip ip_of(int n);                      // 10.0.hi.lo

struct MibCall { uint16_t code; Mac mac; uint8_t first; };
struct AlarmCall { int type; Mac mac; };
struct SqlCall { int type; int index; Mac mac; };
struct DownCall { Mac ap; int interval; };

struct Calls {
    std::vector<MibCall> mib;
    std::vector<AlarmCall> alarms;
    std::vector<SqlCall> sql;
    std::vector<DownCall> down;
    std::vector<int> tags_released;
    std::vector<Ip> arp_unbound;
};

// What the fakes recorded since the last reset (copy, taken under their lock).
Calls calls();

// Run by the fake arp_unbind after recording (another thread acting meanwhile).
extern std::function<void(const uint8_t *ip)> g_arp_unbind_hook;

// The fake clock the timer lists read.
extern struct timeval g_now;

// Adds an AP record (status, address, one online client) to the real AP table.
void add_ap(const Mac &mac, const Ip &ip, uint8_t status);
void del_ap(const Mac &mac);

// Resets lists, tables, counters, the semaphore, the clock and the recordings.
class EngineListsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace elt
