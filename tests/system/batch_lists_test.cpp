// The AP lists and one AP's settings as apmgrd answers them over its control
// socket, compared with records written out by hand: an AP that joins, is
// stored and is listed again after a restart; a stored AP's settings; the
// empty overview.
#include "batch_rig.h"

namespace batch_test {
namespace {

// Reply header: ap_flag, action, type, ap_num, ip, port, reserve, length.
Bytes header(uint16_t type, uint16_t ap_num, uint32_t len)
{
    return cat({le16(0), le16(0), le16(type), le16(ap_num), Bytes(8, 0), le32(len)});
}

Bytes ssids(std::initializer_list<std::pair<int, std::string>> slots)
{
    Bytes out(12 * 33, 0);
    for (const auto &[i, s] : slots)
        std::copy(s.begin(), s.end(), out.begin() + i * 33);
    return out;
}

class Lists : public Rig {};

TEST_F(Lists, JoinedApIsStoredAfterSecondEchoAndListedAfterRestart)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(start());
    apemu::ApSpec conf = apemu::ApSpec::make(0, "10.77.0.77");
    // A built-in model (two SSIDs, one radio), so that the list after the
    // restart does not depend on a learned model being stored.
    conf.ap_type = 3;
    conf.model = "AP-2S1R";
    conf.ssid_24g = 2;
    conf.echo = false;   // the test sends the echoes
    auto &emu = emulate({conf});
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == apemu::ApState::Running; }, actest::kPatience));
    const Bytes mac(conf.mac.begin(), conf.mac.end());
    const std::string E = apemu::mac_text(conf.mac);

    auto echo_answered = [&] {
        const size_t from = emu.event_count();
        emu.send_echo(0);
        return emu
            .wait_event([](const apemu::Event &e) { return e.kind == apemu::Event::Datagram && e.bytes.size() >= 16 && e.bytes[12] == 0; },
                        actest::kPatience, from)
            .has_value();
    };
    ASSERT_TRUE(echo_answered());
    EXPECT_EQ(query(apmgrd_test::kApDb, "select count(*) from ap_basic;"), "0\n");
    ASSERT_TRUE(echo_answered());
    EXPECT_TRUE(wait_rows([&](const Rows &r) {
        return r.count("basic/" + E + "/apmac") && r.count("ssid/" + E + "/0/ssid") && r.count("ssid/" + E + "/1/ssid");
    })) << ::testing::PrintToString(rows());

    // Online: the SSID overview lists it. model, name, channels, MAC, SSIDs,
    // clients per slot, limits per listed slot.
    const Bytes overview = cat({text("AP-2S1R", 33), text("ap-00:00:01", 33), {6, 0}, mac, {0},
                                ssids({{0, "emu-0"}, {1, "emu-1"}}), Bytes(12, 0), {32, 32}, Bytes(10, 0)});
    ASSERT_EQ(overview.size(), 495u);
    EXPECT_EQ(ask(25, 0, {}), cat({header(25, 1, 495), overview}));

    // After a restart the AP is known from its rows only, and down.
    emu.stop(0);
    ASSERT_EQ(stop(), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    const Bytes listed = cat({
        text("AP-2S1R", 33), text("ap-00:00:01", 33), {0, 0}, {10, 77, 0, 77}, mac, {0},
        {0, 0, 32, 0},                              // clients 2.4/5, limits 2.4/5
        ssids({{0, "emu-0"}, {1, "emu-1"}}),
        {6, 0, 20, 0, 90, 0, 0},                    // channels, powers, RSSI, 5 GHz priority
        text("V1.0.0", 32),
        {0, 1, 1, 1, 0, 2, 0, 1},                   // status, country, bandwidth, radios on, model counts
        {0, 0},
    });
    ASSERT_EQ(listed.size(), 528u);
    EXPECT_EQ(ask(19, 0, {}), cat({header(24, 1, 528), listed}));
    // Not online: not in the overview.
    EXPECT_EQ(ask(25, 0, {}), header(25, 0, 0));
}

// An AP of a built-in model that sends no model data in its discovery
// request: admitted and running on the built-in row alone, stored with the
// row's model, and after a restart its stored rows load against that row
// (the list record carries the model's counts; the SSID count check holds).
TEST_F(Lists, BuiltInModelWithoutModelDataRunsAndLoadsAfterRestart)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(start());
    apemu::ApSpec conf = apemu::ApSpec::make(0, "10.77.0.78");
    conf.ap_type = 40;            // built in: AP-3S2R-C, 2 + 1 SSIDs, two radios
    conf.product_info = false;    // a 32-byte request, no model record
    conf.rf_num = 2;
    conf.ssid_24g = 2;
    conf.ssid_5g = 1;
    conf.echo = false;
    auto &emu = emulate({conf});
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == apemu::ApState::Running; }, actest::kPatience))
        << apemu::state_name(emu.state(0)) << "\n" << d_->output();
    EXPECT_TRUE(d_->wait_output("the dis_req_pkt data is NULL,aptype:40!"));
    EXPECT_EQ(emu.stats(0).link_down, 0u);

    const std::string E = apemu::mac_text(conf.mac);
    for (int i = 0; i < 2; ++i) {
        const size_t from = emu.event_count();
        emu.send_echo(0);
        ASSERT_TRUE(emu.wait_event([](const apemu::Event &e) { return e.kind == apemu::Event::Datagram && e.bytes.size() >= 16 && e.bytes[12] == 0; },
                                   actest::kPatience, from));
    }
    ASSERT_TRUE(wait_rows([&](const Rows &r) {
        return r.count("basic/" + E + "/apmac") && r.count("ssid/" + E + "/0/ssid") && r.count("ssid/" + E + "/1/ssid") &&
               r.count("ssid/" + E + "/8/ssid");
    })) << ::testing::PrintToString(rows());
    const Rows r = rows();
    EXPECT_EQ(r.at("basic/" + E + "/aptype"), "40");
    EXPECT_EQ(r.at("basic/" + E + "/product_name"), "AP-3S2R-C");
    EXPECT_EQ(r.at("basic/" + E + "/product_id"), std::to_string(0x0a500028));
    // A built-in model is not stored as a learned one.
    EXPECT_EQ(query(apmgrd_test::kApDb, "select count(*) from ap_product_info;"), "0\n");

    emu.stop(0);
    ASSERT_EQ(stop(), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    const Bytes listed = ask(19, 0, {});
    ASSERT_EQ(listed.size(), 20u + 528u) << ::testing::PrintToString(listed);
    const Bytes rec(listed.begin() + 20, listed.end());
    EXPECT_EQ(Bytes(rec.begin(), rec.begin() + 33), text("AP-3S2R-C", 33));
    EXPECT_EQ(Bytes(rec.begin() + 72, rec.begin() + 78), Bytes(conf.mac.begin(), conf.mac.end()));
    EXPECT_EQ(Bytes(rec.begin() + 523, rec.begin() + 526), (Bytes{2, 1, 2}));   // the model's SSIDs and radios
    EXPECT_EQ(d_->output().find("load apconfig err"), std::string::npos) << d_->output();
}

TEST_F(Lists, StoredApSettingsAndListRecords)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    SeedAp a;
    a.mac = mac_of(0);
    a.aptype = 4;
    a.model = "AP-8S2R";
    a.name = "alpha";
    a.ssids = {0, 8};
    seed({a});
    ASSERT_NO_FATAL_FAILURE(start());

    // Name zero, address mode, addresses, MAC zero, then each web field for
    // 2.4 and 5 GHz: wlEn, country, bandwidth, channel, extend_channel,
    // tx_pwr, netmode, rssi, interface_mode, sta_timeout, wmm (bit 2 of the
    // 2.4 GHz radio), ssid_isolation, apsd, g5_priority (bit 6 of 5 GHz).
    const Bytes gw = {10, 77, 0, 1};
    const Bytes cfg = cat({Bytes(33, 0), {0}, {0, 0}, {10, 77, 0, 50}, {255, 255, 255, 0}, gw, gw, gw, Bytes(7, 0),
                           {1, 1, 1, 1, 1, 2, 6, 36, 0, 0, 20, 20, 9, 9, 90, 90, 2, 2, 5, 5, 1, 0, 0, 0, 0, 0, 0, 1},
                           {0}});
    ASSERT_EQ(cfg.size(), 92u);
    EXPECT_EQ(ask(24, 1, mac_of(0)), cat({header(24, 0, 92), cfg}));
    // Unknown AP, or no MAC at all: type 24 without data.
    EXPECT_EQ(ask(24, 1, mac_of(7)), header(24, 0, 0));
    EXPECT_EQ(ask(24, 1, {0x00, 0x1a}), header(24, 0, 0));

    const Bytes listed = cat({
        text("AP-8S2R", 33), text("alpha", 33), {0, 0}, {10, 77, 0, 50}, mac_of(0), {0},
        {0, 0, 32, 32},
        ssids({{0, "alpha-0"}, {8, "alpha-8"}}),
        {6, 36, 20, 20, 90, 90, 1},
        text("V2.0", 32),
        {0, 1, 1, 1, 1, 4, 4, 2},
        {0, 0},
    });
    ASSERT_EQ(listed.size(), 528u);
    EXPECT_EQ(ask(19, 0, {}), cat({header(24, 1, 528), listed}));
    // Only offline APs: an empty overview.
    EXPECT_EQ(ask(25, 0, {}), header(25, 0, 0));
}

// A renamed AP is listed under its new name at once; a rename to the name
// it already has is "unchanged": nothing goes to the AP.
TEST_F(Lists, RenamedApIsListedByItsNewNameAndTheSameNameIsNotSentAgain)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    SeedAp a;
    a.mac = mac_of(0);
    a.name = "alpha";
    seed({a});
    ASSERT_NO_FATAL_FAILURE(start());
    apemu::ApSpec conf = apemu::ApSpec::make(1, "10.77.0.78");
    auto &emu = emulate({conf});
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == apemu::ApState::Running; }, actest::kPatience));
    const Bytes online(conf.mac.begin(), conf.mac.end());
    const std::string E = apemu::mac_text(conf.mac);

    // The 33-byte name field of the AP's record in the list of all APs.
    auto listed_name = [&](const Bytes &mac) {
        const Bytes r = ask(19, 0, {});
        for (size_t off = 20; off + 528 <= r.size(); off += 528)
            if (Bytes(r.begin() + static_cast<long>(off) + 72, r.begin() + static_cast<long>(off) + 78) == mac)
                return Bytes(r.begin() + static_cast<long>(off) + 33, r.begin() + static_cast<long>(off) + 66);
        return Bytes{};
    };
    EXPECT_EQ(ask(10, 1, cat({mac_of(0), text("lobby-1", 7)})), apmgrd_test::ack(11));
    EXPECT_EQ(listed_name(mac_of(0)), text("lobby-1", 33));

    // The online AP gets its new name (message 7, section 8: the 33 bytes).
    auto is_rename = [](const apemu::Event &e) {
        return e.kind == apemu::Event::Datagram && e.ap == 0 && e.bytes.size() >= 16 + 33 && e.bytes[12] == 7 &&
               e.bytes[13] == 8;
    };
    auto name_sent = [](const apemu::Event &e) { return Bytes(e.bytes.begin() + 16, e.bytes.begin() + 16 + 33); };
    size_t mark = emu.event_count();
    EXPECT_EQ(ask(10, 1, cat({online, text("hall", 4)})), apmgrd_test::ack(11));
    auto sent = emu.wait_event(is_rename, actest::kPatience, mark);
    ASSERT_TRUE(sent) << d_->output();
    EXPECT_EQ(name_sent(*sent), text("hall", 33));
    const std::string row = "select apname||'/'||apname_len from ap_basic where apmac='" + E + "';";
    ASSERT_TRUE(actest::wait_until([&] { return query(apmgrd_test::kApDb, row) == "hall/4\n"; }))
        << query(apmgrd_test::kApDb, row);
    EXPECT_EQ(listed_name(online), text("hall", 33));

    // The same name again: nothing is sent; the next rename is the next
    // message the AP gets.
    mark = emu.event_count();
    EXPECT_EQ(ask(10, 1, cat({online, text("hall", 4)})), apmgrd_test::ack(11));
    EXPECT_EQ(ask(10, 1, cat({online, text("hall-2", 6)})), apmgrd_test::ack(11));
    sent = emu.wait_event(is_rename, actest::kPatience, mark);
    ASSERT_TRUE(sent) << d_->output();
    EXPECT_EQ(name_sent(*sent), text("hall-2", 33));
    EXPECT_EQ(listed_name(online), text("hall-2", 33));
}

} // namespace
} // namespace batch_test
