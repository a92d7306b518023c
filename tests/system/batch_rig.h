// Shared set-up of the batch-setting and AP-list tests: the real apmgrd
// (apmgrd_rig) with APs stored in its database before it starts, policies
// in the policy file, emulated APs that join it, and readers of the rows.
#pragma once

#include "apmgrd_rig.h"
#include "ap_emulator.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace batch_test {

using apmgrd_test::Bytes;
using namespace std::chrono_literals;

// The two marker names, as the web interface sends them (UTF-8).
inline const std::string kDisabled = "\xe7\xa6\x81\xe7\x94\xa8";             // 禁用
inline const std::string kNoPolicy = "\xe6\x97\xa0\xe7\xad\x96\xe7\x95\xa5"; // 无策略

// An AP stored before the daemon starts, with the rows the daemon itself
// would write for it (so a full rewrite of them changes nothing).
struct SeedAp {
    Bytes mac;
    uint16_t aptype = 3;             // built-in model row
    std::string model = "AP-2S1R";   // product_name
    std::string name;
    std::array<uint8_t, 4> ip{10, 77, 0, 50};
    std::string version = "01";      // configuration version
    std::vector<int> ssids{0, 1};    // SSID numbers (8.. on the 5 GHz radio)
    uint8_t rf0 = 0x06;              // RF_basic_setting: band 0, on, WMM
    uint8_t rf1 = 0x43;              // band 1, on, 5 GHz priority
};

// Values of the seeded radios (2.4 GHz, 5 GHz).
constexpr uint8_t kChannel[2] = {6, 36};
constexpr uint8_t kBandwidth[2] = {1, 2};

Bytes mac_of(int i);                       // 00:1a:2b:3c:<hi>:<lo> (i + 1)
std::string mac_text(const Bytes &mac);    // "00:1a:..."
Bytes text(const std::string &s, size_t width);   // s, zero-padded / cut to width
Bytes cat(std::initializer_list<Bytes> parts);
Bytes le16(uint16_t v);
Bytes le32(uint32_t v);
// Twelve (or two) 32-byte name fields.
Bytes names(const std::vector<std::string> &n);

// Rows keyed "basic/<mac>/<column>" and "ssid/<mac>/<ssid_id>/<column>".
using Rows = std::map<std::string, std::string>;
// Keys whose values differ: key -> new value ("<gone>" when removed).
Rows changed(const Rows &before, const Rows &after);

class Rig : public apmgrd_test::Daemon {
protected:
    void TearDown() override;

    // Starts and stops the daemon once so that it creates its tables;
    // with `wal`, the AP file is switched to write-ahead logging so that
    // the test's reads never make the daemon's writes fail.
    void prepare(bool wal = true);
    void seed(const std::vector<SeedAp> &aps);
    // A wl_basic_policy row: SSID text, client limit, VLAN.
    void seed_ssid_policy(const std::string &name, const std::string &ssid, int clients, int vlan);
    // A wl_radio_policy row: (RF_basic_setting, channel, TXpower) per radio.
    void seed_rf_policy(const std::string &name, std::array<std::array<int, 3>, 2> rf);

    // The sqlite3 tool on a file under the root (waits out locks).
    std::string query(const std::string &db, const std::string &sql, bool line = false);
    Rows rows();
    bool wait_rows(const std::function<bool(const Rows &)> &cond, std::chrono::milliseconds t = actest::kPatience);

    // One control request; the whole reply.
    Bytes ask(uint16_t type, uint16_t ap_num, const Bytes &data) { return apmgrd_test::exchange(sock(), apmgrd_test::request(type, ap_num, data)); }

    // Emulated APs joining the running daemon (addresses added, neighbours
    // bound).
    apemu::Emulator &emulate(std::vector<apemu::ApSpec> aps);

    std::unique_ptr<apemu::Emulator> emu_;
};

} // namespace batch_test
