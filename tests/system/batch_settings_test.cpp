// Settings of stored and joined APs through apmgrd's control socket, checked
// in the AP rows the daemon writes: single settings (name, client limit,
// channel), batch SSID and radio assignments by policy name, and one AP's
// radio edit.
#include "batch_rig.h"

namespace batch_test {
namespace {

using apmgrd_test::ack;

const std::string A = mac_text(mac_of(0));
const std::string B = mac_text(mac_of(1));

SeedAp seed_a()
{
    SeedAp a;
    a.mac = mac_of(0);
    a.aptype = 4;
    a.model = "AP-8S2R";
    a.name = "alpha";
    a.ssids = {0, 1, 2, 3, 8, 9, 10, 11};
    return a;
}

SeedAp seed_b()
{
    SeedAp b;
    b.mac = mac_of(1);
    b.name = "beta";
    b.ip = {10, 77, 0, 51};
    b.version = "";   // never configured
    return b;
}

class Settings : public Rig {};

TEST_F(Settings, SingleSettingsReachOnlyTheirColumns)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    seed({seed_a(), seed_b()});
    ASSERT_NO_FATAL_FAILURE(start());
    const Rows before = rows();
    ASSERT_EQ(before.at("basic/" + A + "/config_version"), "01");

    // Rename: the name and its length.
    Rows want = {{"basic/" + A + "/apname", "lobby-1"}, {"basic/" + A + "/apname_len", "7"}};
    EXPECT_EQ(ask(10, 1, cat({mac_of(0), text("lobby-1", 7)})), ack(11));
    EXPECT_TRUE(wait_rows([&](const Rows &r) { return changed(before, r) == want; }))
        << ::testing::PrintToString(changed(before, rows()));

    // Client limit of SSID 9: that row's client_number only.
    want["ssid/" + A + "/9/client_number"] = "7";
    EXPECT_EQ(ask(44, 1, cat({mac_of(0), {9, 7}})), ack(45));
    EXPECT_TRUE(wait_rows([&](const Rows &r) { return changed(before, r) == want; }))
        << ::testing::PrintToString(changed(before, rows()));

    // Channel of the 5 GHz radio: channel and expand_channel of its rows.
    for (const char *id : {"8", "9", "10", "11"}) {
        want["ssid/" + A + "/" + id + "/channel"] = "44";
        want["ssid/" + A + "/" + id + "/expand_channel"] = "1";
    }
    EXPECT_EQ(ask(45, 1, cat({mac_of(0), {1, 1, 44}})), ack(46));
    EXPECT_TRUE(wait_rows([&](const Rows &r) { return changed(before, r) == want; }))
        << ::testing::PrintToString(changed(before, rows()));

    // An offline AP that was never configured takes version "1" with its
    // first change, so that its next report is answered with the stored set.
    want["basic/" + B + "/apname"] = "beta-2";
    want["basic/" + B + "/apname_len"] = "6";
    want["basic/" + B + "/config_version"] = "1";
    EXPECT_EQ(ask(10, 1, cat({mac_of(1), text("beta-2", 6)})), ack(11));
    EXPECT_TRUE(wait_rows([&](const Rows &r) { return changed(before, r) == want; }))
        << ::testing::PrintToString(changed(before, rows()));
}

// The SSID entry of a policy push, written out: ssid_id, wl_basic_set,
// client_number, pad, vlan_id, ssid[32], ssid_length, pad, secure_mode,
// pad, auth_type, key[65], key_time[4], radius_server[4], radius_port.
Bytes ssid_entry(uint8_t id, uint8_t set, uint8_t clients, uint16_t vlan, const std::string &ssid)
{
    Bytes e = cat({{id, set, clients, 0}, le16(vlan), text(ssid, 32), {static_cast<uint8_t>(ssid.size()), 0},
                   {0, 0, 0}, Bytes(65, 0), Bytes(4, 0), Bytes(4, 0), le16(0)});
    EXPECT_EQ(e.size(), 118u);
    return e;
}

TEST_F(Settings, BatchSsidChangesRowsPushesToOnlineApsAndKeepsNoPolicySlots)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    SeedAp a;   // four SSIDs: slots 2 and 3 stay as they are
    a.mac = mac_of(0);
    a.aptype = 1;
    a.model = "AP-4S1R";
    a.name = "alpha";
    a.ssids = {0, 1, 2, 3};
    seed({a, seed_b()});
    seed_ssid_policy("corp", "corp-net", 20, 5);
    ASSERT_NO_FATAL_FAILURE(start());

    // Two APs join; the daemon stores them after their second echo.
    std::vector<apemu::ApSpec> specs = {apemu::ApSpec::make(0, "10.77.0.77"), apemu::ApSpec::make(1, "10.77.0.78")};
    for (auto &s : specs)
        s.ssid_24g = 2;
    auto &emu = emulate(specs);
    emu.start_all();
    const std::string E0 = apemu::mac_text(specs[0].mac), E1 = apemu::mac_text(specs[1].mac);
    ASSERT_TRUE(emu.wait_for([&] { return emu.count_in(apemu::ApState::Running) == 2; }, actest::kPatience));
    ASSERT_TRUE(wait_rows([&](const Rows &r) {
        return r.count("ssid/" + E0 + "/1/ssid") && r.count("ssid/" + E1 + "/1/ssid");
    }));
    const Rows before = rows();

    // Slot 0 by policy, slot 1 switched off, slot 2 no policy, slot 3 empty.
    std::vector<std::string> n(12, kNoPolicy);
    n[0] = "corp";
    n[1] = kDisabled;
    n[3] = "";
    Bytes macs = cat({Bytes(specs[0].mac.begin(), specs[0].mac.end()), mac_of(0),
                      Bytes(specs[1].mac.begin(), specs[1].mac.end()), mac_of(1)});
    const size_t from = emu.event_count();
    EXPECT_EQ(ask(133, 4, cat({macs, names(n)})), ack(134));

    // One tagged frame for the two online APs: message 7 with sub-flag 2,
    // the SSID count, no radio, the two entries.
    const Bytes payload = cat({{2, 0}, ssid_entry(0, 2, 20, 5, "corp-net"), ssid_entry(1, 0, 0, 0, "")});
    auto f = emu.wait_event(
        [](const apemu::Event &e) {
            return e.kind == apemu::Event::Frame && e.bytes.size() >= 96 && e.bytes[12] == 0x57 &&
                   e.bytes[28] == 0x07 && e.bytes[29] == 0x02;
        },
        actest::kPatience, from);
    ASSERT_TRUE(f);
    EXPECT_TRUE(apemu::tag_selected(f->bytes, emu.tag(0)));
    EXPECT_TRUE(apemu::tag_selected(f->bytes, emu.tag(1)));
    EXPECT_EQ(Bytes(f->bytes.begin() + 30, f->bytes.begin() + 32), le16(static_cast<uint16_t>(payload.size())));
    EXPECT_EQ(Bytes(f->bytes.begin() + 96, f->bytes.end()), payload);

    Rows want;
    for (const std::string &mac : {E0, E1, A, B}) {
        const std::string s0 = "ssid/" + mac + "/0/", s1 = "ssid/" + mac + "/1/";
        want[s0 + "client_number"] = "20";
        want[s0 + "vlan_id"] = "5";
        want[s0 + "ssid"] = "corp-net";
        want[s0 + "ssid_length"] = "8";
        want[s0 + "wl_basic_name"] = "corp";
        want[s1 + "wl_basic_set"] = "0";
        want[s1 + "ssid_en"] = "0";
        want[s1 + "wl_basic_name"] = kDisabled;
    }
    want["basic/" + B + "/config_version"] = "1";   // offline and never configured
    EXPECT_TRUE(wait_rows([&](const Rows &r) { return changed(before, r) == want; }))
        << ::testing::PrintToString(changed(before, rows()));

    // Only no-policy markers and empty names: acknowledged, nothing changes.
    const Rows after = rows();
    std::vector<std::string> none(12, kNoPolicy);
    none[5] = "";
    EXPECT_EQ(ask(133, 4, cat({macs, names(none)})), ack(134));
    EXPECT_TRUE(d_->wait_output("nothing changed"));
    // Fewer MACs than announced: acknowledged, refused before reading.
    EXPECT_EQ(ask(133, 5, cat({macs, names(n)})), ack(134));
    EXPECT_TRUE(d_->wait_output("no data"));
    EXPECT_EQ(changed(after, rows()), Rows{});
}

TEST_F(Settings, BatchRadioAndOneApRadioEdit)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    SeedAp a = seed_a();
    a.ssids = {0, 1, 8, 9};
    seed({a});
    // (RF_basic_setting, channel, TXpower) of 2.4 GHz and 5 GHz.
    seed_rf_policy("fast", {{{0x02, 11, 15}, {0x03, 149, 17}}});
    ASSERT_NO_FATAL_FAILURE(start());
    const Rows before = rows();

    // 2.4 GHz by policy, 5 GHz switched off.
    EXPECT_EQ(ask(136, 1, cat({mac_of(0), names({"fast", kDisabled})})), ack(137));
    EXPECT_TRUE(d_->wait_output("rf_num:2"));
    Rows want;
    for (const char *id : {"0", "1"}) {
        const std::string s = "ssid/" + A + "/" + id + "/";
        want[s + "RF_basic_setting"] = "2";
        want[s + "TXpower"] = "15";
        want[s + "channel"] = "11";
        want[s + "rssi"] = "80";
        want[s + "interface_mode"] = "0";
        want[s + "sta_timeout"] = "7";
        want[s + "wl_rf_name"] = "fast";
    }
    for (const char *id : {"8", "9"}) {
        const std::string s = "ssid/" + A + "/" + id + "/";
        want[s + "RF_basic_setting"] = "1";
        want[s + "country_code"] = "0";
        want[s + "network_mode"] = "0";
        want[s + "bandwidth"] = "0";
        want[s + "TXpower"] = "0";
        want[s + "channel"] = "0";
        want[s + "rssi"] = "0";
        want[s + "interface_mode"] = "0";
        want[s + "sta_timeout"] = "0";
        want[s + "wl_rf_name"] = kDisabled;
    }
    EXPECT_TRUE(wait_rows([&](const Rows &r) { return changed(before, r) == want; }))
        << ::testing::PrintToString(changed(before, rows()));

    // A name without a stored policy leaves its radio alone.
    EXPECT_EQ(ask(136, 1, cat({mac_of(0), names({"nosuch", kNoPolicy})})), ack(137));
    EXPECT_TRUE(d_->wait_output("nothing changed"));

    // The web record of both radios as they now are, but channel 1 on
    // 2.4 GHz. Fields: wlEn, country, bandwidth, channel, extend_channel,
    // tx_pwr, netmode, rssi, interface_mode, sta_timeout, wmm,
    // ssid_isolation, apsd, g5_priority; index 0 then index 1 each.
    const Bytes rf = {1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 15, 0, 9, 0, 80, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(rf.size(), 28u);
    const Bytes cfg = cat({Bytes(33, 0), {0, 0, 0}, Bytes(20, 0), Bytes(7, 0), rf, {0}});
    ASSERT_EQ(cfg.size(), 92u);
    EXPECT_EQ(ask(18, 1, cat({mac_of(0), cfg})), ack(19));
    // The channel changes; the radio's policy name stays.
    want["ssid/" + A + "/0/channel"] = "1";
    want["ssid/" + A + "/1/channel"] = "1";
    EXPECT_TRUE(wait_rows([&](const Rows &r) { return changed(before, r) == want; }))
        << ::testing::PrintToString(changed(before, rows()));

    // The same again changes nothing; a short one is not read. Both acked.
    const Rows after = rows();
    EXPECT_EQ(ask(18, 1, cat({mac_of(0), cfg})), ack(19));
    EXPECT_EQ(ask(18, 1, cat({mac_of(0), Bytes(cfg.begin(), cfg.end() - 1)})), ack(19));
    EXPECT_EQ(ask(35, 0, {}).size(), 20u);   // the daemon went on
    EXPECT_EQ(changed(after, rows()), Rows{});
}

} // namespace
} // namespace batch_test
