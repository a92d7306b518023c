// AP configuration reports of versions 1 to 3: parsing into the AP table,
// the version check, the value checks, short reports, and the controller's
// answers compared with bytes placed at the layouts' literal offsets.
#include "ac_config_report.h"
#include "ac_mib.h"

#include <ctime>

#include "records_test_util.h"

using namespace rt;

namespace {

// Default MAC of both parse() and answer(), so an answer is built for the record that the report
// before it stored.
const Mac kMac = {0x00, 0x90, 0x4c, 0x01, 0x02, 0x03};
constexpr size_t kRespBuf = 1738;   // the management channel's answer buffer
// 1722 bytes: the buffer less the 16 bytes that answer() skips as packet header. Expected answers
// are sized to it, so a stray byte anywhere behind the real content fails the comparison.
constexpr size_t kRespPayload = kRespBuf - 16;

using Parser = int (*)(const uint8_t *, uint16_t, const uint8_t *, int);
using Builder = unsigned (*)(AP_UDP_PKT *, int, const uint8_t *);

// A version other than 1 or 2 falls through to the version 3 parser; builder_of() chooses the same
// way, so a report and its answer stay on one layout.
Parser parser_of(int ver)
{
    return ver == 1 ? apconfig_mib_add_v1 : ver == 2 ? apconfig_mib_add_v2 : apconfig_mib_add_v3;
}

Builder builder_of(int ver)
{
    return ver == 1 ? assem_config_resp_pkt_v1 : ver == 2 ? assem_config_resp_pkt_v2 : assem_config_resp_pkt;
}

// Returns the parser's own code. The length passed is the vector's size, so a test shortens a
// report by leaving out its last put() calls.
int parse(int ver, uint16_t model, const Bytes &report, const Mac &mac = kMac)
{
    return parser_of(ver)(mac.data(), model, report.data(), static_cast<int>(report.size()));
}

// Copies of what the builder left in the packet; the packet buffer itself ends with answer().
struct Answer {
    unsigned ret;
    uint16_t msg_type;
    uint16_t msg_length;
    Bytes payload;
};

// The flag takes the code a parser returned, so a test can replay what follows a report: 0 for an
// accepted one, AC_RET_CONFIG_TIME_OUT for one with an older version. A null mac may be passed to
// test the builder's check.
Answer answer(int ver, int flag, const uint8_t *mac = kMac.data())
{
    // Zeroed so that bytes the builder leaves alone compare as 0, and aligned because the bytes
    // are accessed through a packet struct pointer.
    alignas(8) uint8_t buf[kRespBuf] = {};
    auto *pkt = reinterpret_cast<AP_UDP_PKT *>(buf);
    // msg_type and msg_length are left at 0 here, so the 8 and the lengths the tests find there
    // come from the builder.
    pkt->ap_proto_type = static_cast<uint16_t>(ver);
    pkt->seq_num = 77;
    pkt->pkt_type = 0x5858;
    pkt->vendor = 6024;
    unsigned ret = builder_of(ver)(pkt, flag, mac);
    return {ret, pkt->msg_type, pkt->msg_length, Bytes(buf + 16, buf + kRespBuf)};
}

// Common head of every version: 0 version, 2 basic, 90 reboot, 94 pad, 96 alarm.
Bytes head(const char *ver, const std::string &name = "Lobby")
{
    Bytes b(104, 0);
    put(b, 0, {static_cast<uint8_t>(ver[0]), static_cast<uint8_t>(ver[1])});
    put(b, 2, basic_block(name, "V2.1.0"));
    // The last two bytes are the reboot time, low byte first: 0x001E is the 30 that the record
    // shows.
    put(b, 90, {1, 2, 0x1E, 0x00});
    // Byte 1 is the host limit, 20. The last four bytes are the stream limit, low byte first:
    // 0x00002710 is 10000.
    put(b, 96, {1, 20, 0, 0, 0x10, 0x27, 0x00, 0x00});
    return b;
}

// Radio fields: setting, expand, country, network mode, bandwidth, TX power,
// channel, [rssi, interface mode, sta timeout, lan_num, 3 VLAN ids, trunk].
Bytes rf28(uint8_t setting, uint8_t channel)
{
    return {setting, 1, 1, 9, 2, 20, channel, 70, 2, 5, 0x02, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x1E, 0x00,
            '1', '-', '2', 0, 0, 0, 0, 0, 0, 0};
}

// The first 10 bytes of the 28-byte radio. The LAN part is missing here and must come from the
// version 2 tail or from defaults.
Bytes rf10(uint8_t setting, uint8_t channel, uint8_t rssi)
{
    return {setting, 1, 1, 9, 2, 20, channel, rssi, 3, 10};
}

// The first 7 bytes of the 28-byte radio. In version 1 the rssi, station timeout and LAN values
// come from a separate tail for each radio.
Bytes rf7(uint8_t setting, uint8_t channel)
{
    return {setting, 1, 1, 9, 2, 20, channel};
}

// The LAN/VLAN part of a record's radio (bytes 10..27) as expected.
Bytes lan_part(uint16_t n, uint16_t v0, uint16_t v1, uint16_t v2, const std::string &trunk)
{
    Bytes b = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),   static_cast<uint8_t>(v0),
               static_cast<uint8_t>(v0 >> 8), static_cast<uint8_t>(v1), static_cast<uint8_t>(v1 >> 8),
               static_cast<uint8_t>(v2), static_cast<uint8_t>(v2 >> 8)};
    Bytes t(10, 0);
    put_str(t, 0, trunk);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

// The first argument is taken by value, so shared constants such as kS0 stay unchanged when
// something is appended.
Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two-radio reports pair SSID 0 with SSID 8, one-radio reports pair 0 with 1. Each entry takes 110
// bytes.
const Bytes kS0 = ssid_entry(0, 0x02, 32, 10, "main");
const Bytes kS1 = ssid_entry(1, 0x02, 16, 20, "guest");
const Bytes kS8 = ssid_entry(8, 0x03, 64, 30, "main-5g");

class ConfigReport : public ModelRows {};

// One radio in version 3: the radio at 104 takes 28 bytes, so the SSIDs start at 132 and 242 and
// the report ends at 352. The first half checks the stored record, the second the refusal of an
// older report and the full answer to it.
TEST_F(ConfigReport, Version3ReportBuildsRecordAndOlderReportGetsStoredConfiguration)
{
    Bytes r = head("05");
    put(r, 104, rf28(0x02, 6));
    put(r, 132, kS0);
    put(r, 242, kS1);
    ASSERT_EQ(r.size(), 352u);

    // The record carries the time of parsing in seconds. Reading the clock on both sides gives a
    // range to check, which holds even when the second changes during the call.
    uint32_t before = static_cast<uint32_t>(time(nullptr));
    ASSERT_EQ(parse(3, kModel1Rf, r), 0);
    uint32_t after = static_cast<uint32_t>(time(nullptr));

    with_record(kMac, [&](APCONFIG *n) {
        // A failing ASSERT in this lambda leaves just the lambda, not the test. That is enough to
        // keep the lines below from using a null record.
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->proto_vendor, 3);
        EXPECT_EQ(n->ap_type, kModel1Rf);
        EXPECT_EQ(n->status, AP_LINK_UP);
        EXPECT_EQ(n->sql_flag, 0);
        EXPECT_EQ(n->restore, 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(n->product_name)), "ONE-RADIO");
        EXPECT_EQ(n->product_id, 0x11110001u);
        EXPECT_EQ(as_bytes(n->AP_config_version, 2), (Bytes{'0', '5'}));
        EXPECT_GE(n->time, before);
        EXPECT_LE(n->time, after);
        EXPECT_EQ(as_bytes(&n->info_basic, 88), basic_block("Lobby", "V2.1.0"));
        EXPECT_EQ(n->info_reboot.time, 30);
        EXPECT_EQ(n->info_alarm.hostnum_limit, 20);
        EXPECT_EQ(n->info_alarm.stream_limit, 10000u);
        auto rfs = rf_nodes(n);
        ASSERT_EQ(rfs.size(), 1u);
        EXPECT_EQ(as_bytes(&rfs[0], 28), rf28(0x02, 6));
        auto wls = wl_nodes(n);
        ASSERT_EQ(wls.size(), 2u);
        EXPECT_EQ(as_bytes(&wls[0], 110), kS0);
        EXPECT_EQ(as_bytes(&wls[1], 110), kS1);
    });

    // An accepted report earns a single 0 byte instead of a configuration.
    Answer ok = answer(3, 0);
    EXPECT_EQ(ok.ret, 0u);
    EXPECT_EQ(ok.msg_type, 8);
    EXPECT_EQ(ok.msg_length, 1);
    EXPECT_EQ(ok.payload[0], 0);

    // An older version changes nothing and earns the stored configuration.
    Bytes older = head("04", "Other");
    // Name and channel differ from the stored report, so a value taken over by mistake shows up:
    // the name below, the channel 11 in the full answer.
    put(older, 104, rf28(0x02, 11));
    put(older, 132, kS0);
    put(older, 242, kS1);
    ASSERT_EQ(parse(3, kModel1Rf, older), AC_RET_CONFIG_TIME_OUT);
    with_record(kMac, [&](APCONFIG *n) {
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->info_basic.apname.ap_name[0], 'L');
        EXPECT_EQ(as_bytes(n->AP_config_version, 2), (Bytes{'0', '5'}));
    });

    Bytes exp(kRespPayload, 0);
    put(exp, 0, {'0', '5'});
    put(exp, 2, basic_block("Lobby", "V2.1.0"));
    put(exp, 90, {1, 2, 0x1E, 0x00});
    put(exp, 96, {1, 20, 0, 0, 0x10, 0x27, 0x00, 0x00});
    put(exp, 104, rf28(0x02, 6));
    put(exp, 132, kS0);
    put(exp, 242, kS1);
    Answer full = answer(3, AC_RET_CONFIG_TIME_OUT);
    EXPECT_EQ(full.ret, 0u);
    EXPECT_EQ(full.msg_type, 8);
    // The length adds up section sizes and is no end offset. The 102 is version 2, basic 88,
    // reboot 4 and alarm 8, without the 2 pad bytes at 94. The sum is 360, while the data ends at
    // 352.
    EXPECT_EQ(full.msg_length, 102 + 28 + 220 + 10);
    EXPECT_EQ(full.payload, exp);
}

// The tail sits at 1444 although two SSIDs are sent, because the layout keeps room for twelve: 124
// + 12 * 110 = 1444.
TEST_F(ConfigReport, Version2TailAppliesToEveryRadioOnlyWhenLanNumIsOneOrTwo)
{
    struct Case {
        const char *name;
        int lan_num;   // -1: no tail received
        bool applied;
    } cases[] = {{"two", 2, true}, {"one", 1, true}, {"zero", 0, false}, {"three", 3, false}, {"absent", -1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is set up once per test, not once per pass. Without this call the record of
        // the previous case would still be there and could hide a missing default.
        apconfig_del_all();
        Bytes r = head("03");
        put(r, 104, rf10(0x02, 6, 70));
        put(r, 114, rf10(0x03, 149, 60));
        put(r, 124, kS0);
        put(r, 234, kS8);
        // Without this tail the report ends at 344, right after the second SSID. The tail holds
        // lan_num, the VLAN ids 100, 200 and 300 (0x012C) and the trunk text, 18 bytes in all.
        if (c.lan_num >= 0)
            put(r, 1444, cat({static_cast<uint8_t>(c.lan_num), 0, 100, 0, 200, 0, 0x2C, 0x01}, Bytes{'1', ',', '2', ',', '3', 0, 0, 0, 0, 0}));
        ASSERT_EQ(parse(2, kModel2Rf, r), 0);

        // One tail serves both radios, so the same 18 bytes are expected behind each. A tail that
        // is not applied leaves lan_num 0, VLAN ids 1 and trunk "1", the same as no tail at all.
        Bytes lan = c.applied ? lan_part(static_cast<uint16_t>(c.lan_num), 100, 200, 300, "1,2,3")
                              : lan_part(0, 1, 1, 1, "1");
        with_record(kMac, [&](APCONFIG *n) {
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->proto_vendor, 2);
            auto rfs = rf_nodes(n);
            ASSERT_EQ(rfs.size(), 2u);
            EXPECT_EQ(as_bytes(&rfs[0], 28), cat(rf10(0x02, 6, 70), lan));
            EXPECT_EQ(as_bytes(&rfs[1], 28), cat(rf10(0x03, 149, 60), lan));
        });
    }

    // The version 2 answer: 10-byte radio entries, SSIDs from 124, no tail.
    Bytes exp(kRespPayload, 0);
    put(exp, 0, {'0', '3'});
    put(exp, 2, basic_block("Lobby", "V2.1.0"));
    put(exp, 90, {1, 2, 0x1E, 0x00});
    put(exp, 96, {1, 20, 0, 0, 0x10, 0x27, 0x00, 0x00});
    put(exp, 104, rf10(0x02, 6, 70));
    put(exp, 114, rf10(0x03, 149, 60));
    put(exp, 124, kS0);
    put(exp, 234, kS8);
    Answer a = answer(2, AC_RET_CONFIG_TIME_OUT);
    EXPECT_EQ(a.ret, 0u);
    // Two 10-byte radios and two SSIDs: 352. The LAN values adopted from a tail are not sent back,
    // so the answer does not depend on which case ran last.
    EXPECT_EQ(a.msg_length, 102 + 20 + 220 + 10);
    EXPECT_EQ(a.payload, exp);
}

// Version 1 tails: sta_timeout, pad, rssi, manage VLAN, lan_num, 3 VLAN ids,
// pvid (all i32), trunk[32].
Bytes v1_tail(uint8_t sta, std::initializer_list<uint8_t> rssi, uint8_t manage, uint8_t lan_num, uint8_t v0,
              uint8_t v1, uint8_t v2, uint8_t pvid, char trunk)
{
    Bytes t(64, 0);
    t[0] = sta;
    put(t, 4, rssi);
    t[8] = manage;
    t[12] = lan_num;
    t[16] = v0;
    t[20] = v1;
    t[24] = v2;
    t[28] = pvid;
    t[32] = static_cast<uint8_t>(trunk);
    return t;
}

// The tails are read and written at different offsets. The answer starts them at 1440: 118 + 12 *
// 110 = 1438, raised to the next multiple of 4. The second lies 64 bytes on, at 1504.
TEST_F(ConfigReport, Version1TwoRadioTailsAreReadAt1568AndAnsweredAt1440And1504)
{
    // The station timeout of the first tail decides whether the tails count. With 5 they are
    // applied; with 7 both are dropped, even though the second one holds a timeout of 10 that the
    // other pass accepts.
    for (uint8_t first : {5, 7}) {
        SCOPED_TRACE(first);
        apconfig_del_all();
        Bytes r = head("07");
        put(r, 104, rf7(0x02, 6));
        put(r, 111, rf7(0x03, 149));
        put(r, 118, kS0);
        put(r, 228, kS8);
        put(r, 1568, v1_tail(first, {0xA6, 0xFF, 0xFF, 0xFF}, 7, 1, 11, 12, 13, 9, '2'));   // rssi -90
        // LAN values that differ from those of the first tail, to show that the second radio does
        // not use them: it takes 70 and 10 from here, but VLANs 11 to 13 from the first tail.
        put(r, 1632, v1_tail(10, {0xBA, 0xFF, 0xFF, 0xFF}, 0, 2, 21, 22, 23, 0, '3'));      // rssi -70
        ASSERT_EQ(r.size(), 1696u);
        ASSERT_EQ(parse(1, kModel2Rf, r), 0);

        with_record(kMac, [&](APCONFIG *n) {
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->proto_vendor, 1);
            auto rfs = rf_nodes(n);
            ASSERT_EQ(rfs.size(), 2u);
            if (first == 5) {
                // Each radio its own sta_timeout and rssi; the LAN values of the first tail.
                EXPECT_EQ(as_bytes(&rfs[0], 28), cat(cat(rf7(0x02, 6), {90, 2, 5}), lan_part(1, 11, 12, 13, "2")));
                EXPECT_EQ(as_bytes(&rfs[1], 28), cat(cat(rf7(0x03, 149), {70, 2, 10}), lan_part(1, 11, 12, 13, "2")));
            } else {
                // The defaults: rssi 90, station timeout 5, lan_num 0, VLAN ids 1, trunk "1". The
                // rssi is stored as a positive number, so -90 in a tail becomes 90.
                EXPECT_EQ(as_bytes(&rfs[0], 28), cat(cat(rf7(0x02, 6), {90, 2, 5}), lan_part(0, 1, 1, 1, "1")));
                EXPECT_EQ(as_bytes(&rfs[1], 28), cat(cat(rf7(0x03, 149), {90, 2, 5}), lan_part(0, 1, 1, 1, "1")));
            }
        });
    }

    // Answer for the record of the last loop (defaults): rssi 90 -> -90.
    Bytes exp(kRespPayload, 0);
    put(exp, 0, {'0', '7'});
    put(exp, 2, basic_block("Lobby", "V2.1.0"));
    put(exp, 90, {1, 2, 0x1E, 0x00});
    put(exp, 96, {1, 20, 0, 0, 0x10, 0x27, 0x00, 0x00});
    put(exp, 104, rf7(0x02, 6));
    put(exp, 111, rf7(0x03, 149));
    put(exp, 118, kS0);
    put(exp, 228, kS8);
    put(exp, 1440, v1_tail(5, {0xA6, 0xFF, 0xFF, 0xFF}, 0, 0, 1, 1, 1, 0, '1'));   // second radio
    put(exp, 1504, v1_tail(5, {0xA6, 0xFF, 0xFF, 0xFF}, 0, 0, 1, 1, 1, 0, '1'));   // first radio
    Answer a = answer(1, AC_RET_CONFIG_TIME_OUT);
    EXPECT_EQ(a.ret, 0u);
    // 474, again the sum of the sizes: two 7-byte radios, two SSIDs and two 64-byte tails. The gap
    // between the last SSID and the tails is not counted.
    EXPECT_EQ(a.msg_length, 102 + 14 + 220 + 128 + 10);
    EXPECT_EQ(a.payload, exp);
}

// Unlike with two radios, the tail comes right behind the SSIDs that were sent: 112 + 2 * 110 =
// 332, and it is both read and answered there.
TEST_F(ConfigReport, Version1OneRadioTailFollowsTheSsidEntries)
{
    Bytes r = head("02");
    put(r, 104, rf7(0x02, 1));
    // The radio ends at 111, an odd offset; one filler byte moves the SSIDs to 112.
    put(r, 111, {0});
    put(r, 112, kS0);
    put(r, 222, kS1);
    put(r, 332, v1_tail(15, {0xC9, 0xFF, 0xFF, 0xFF}, 4, 2, 5, 6, 7, 8, '9'));   // rssi -55
    ASSERT_EQ(parse(1, kModel1Rf, r), 0);
    with_record(kMac, [&](APCONFIG *n) {
        ASSERT_NE(n, nullptr);
        auto rfs = rf_nodes(n);
        ASSERT_EQ(rfs.size(), 1u);
        EXPECT_EQ(as_bytes(&rfs[0], 28), cat(cat(rf7(0x02, 1), {55, 2, 15}), lan_part(2, 5, 6, 7, "9")));
    });

    Bytes exp(kRespPayload, 0);
    put(exp, 0, {'0', '2'});
    put(exp, 2, basic_block("Lobby", "V2.1.0"));
    put(exp, 90, {1, 2, 0x1E, 0x00});
    put(exp, 96, {1, 20, 0, 0, 0x10, 0x27, 0x00, 0x00});
    put(exp, 104, rf7(0x02, 1));
    put(exp, 112, kS0);
    put(exp, 222, kS1);
    // The manage VLAN 4 and the pvid 8 of the report come back as 0, since the 28 stored bytes of
    // a radio have no place for them.
    put(exp, 332, v1_tail(15, {0xC9, 0xFF, 0xFF, 0xFF}, 0, 2, 5, 6, 7, 0, '9'));
    Answer a = answer(1, AC_RET_CONFIG_TIME_OUT);
    EXPECT_EQ(a.ret, 0u);
    EXPECT_EQ(a.msg_length, 102 + 7 + 220 + 64 + 10);
    EXPECT_EQ(a.payload, exp);
}

// All twelve SSID slots are in use. Two radios end at 160 and twelve entries at 1480; the length
// is 102 + 56 + 1320 + 10 = 1488.
TEST_F(ConfigReport, TwelveSsidModelOlderReportAnswers1488Bytes)
{
    // Both reports are alike except for the version, so the second can be refused for its version
    // alone.
    auto report = [](const char *ver) {
        Bytes r = head(ver);
        put(r, 104, rf28(0x02, 6));
        put(r, 132, rf28(0x03, 149));
        for (uint8_t i = 0; i < 12; i++)
            put(r, 160 + 110 * i, ssid_entry(i, 0x02, 10, 1, "ssid-" + std::to_string(i)));
        return r;
    };
    ASSERT_EQ(parse(3, kModel2Rf12, report("03")), 0);
    ASSERT_EQ(parse(3, kModel2Rf12, report("02")), AC_RET_CONFIG_TIME_OUT);
    Answer a = answer(3, AC_RET_CONFIG_TIME_OUT);
    EXPECT_EQ(a.ret, 0u);
    EXPECT_EQ(a.msg_length, 1488);
    // The answer must repeat the accepted report byte for byte, followed by zeros to the end of
    // the buffer.
    Bytes exp = report("03");
    exp.resize(kRespPayload, 0);
    EXPECT_EQ(a.payload, exp);
}

// A report is refused when its number is lower than the stored one; an equal number is accepted.
// Reading stops at the first non-digit: {'1', 0} counts as 1, not 10, and "a9" as 0, since a 9
// would have refused "00".
TEST_F(ConfigReport, VersionsCompareAsDecimalNumbers)
{
    struct Case {
        Bytes stored;
        const char *report;
        int expect;
    } cases[] = {
        {{'0', '3'}, "02", AC_RET_CONFIG_TIME_OUT},
        {{'0', '3'}, "03", 0},
        {{'0', '3'}, "04", 0},
        {{'1', '0'}, "09", AC_RET_CONFIG_TIME_OUT},
        {{'1', 0}, "00", AC_RET_CONFIG_TIME_OUT},  // "1" set by the dispatcher
        {{'1', 0}, "01", 0},
        {{0, 0}, "00", 0},                          // cleared version takes anything
        {{'a', '9'}, "00", 0},                      // non-digit reads as 0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.report) + " over " + std::string(c.stored.begin(), c.stored.end()));
        apconfig_del_all();
        Bytes r = head("00");
        put(r, 104, rf28(0x02, 6));
        put(r, 132, kS0);
        put(r, 242, kS1);
        ASSERT_EQ(parse(3, kModel1Rf, r), 0);
        // The stored version is written straight into the record, because some of these values,
        // such as a digit followed by 0, stand for versions that did not arrive in a report.
        with_record(kMac, [&](APCONFIG *n) { memcpy(n->AP_config_version, c.stored.data(), 2); });
        put(r, 0, {static_cast<uint8_t>(c.report[0]), static_cast<uint8_t>(c.report[1])});
        EXPECT_EQ(parse(3, kModel1Rf, r), c.expect);
    }
}

// With two SSIDs the least length follows from the radios: version 3 with one radio needs 104 + 28
// + 220 = 352, version 1 with one radio 104 + 7 + 1 + 220 = 332.
TEST_F(ConfigReport, ShortReportsAreRefusedAndNeverRead)
{
    // Least length: the SSID offset plus two 110-byte SSID entries.
    struct Case {
        int ver;
        uint16_t model;
        size_t need;
    } cases[] = {
        {3, kModel1Rf, 352}, {3, kModel2Rf, 380}, {2, kModel1Rf, 334},
        {2, kModel2Rf, 344}, {1, kModel1Rf, 332}, {1, kModel2Rf, 338},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.ver) + "/" + std::to_string(c.model));
        apconfig_del_all();
        // The report lives in an exactly sized heap block so that the
        // sanitizer build catches any read past it.
        Bytes full(c.need, 0);
        put(full, 0, {'0', '1'});
        put(full, c.need - 220, kS0);
        put(full, c.need - 110, c.model == kModel2Rf ? kS8 : kS1);
        // Nothing, the version alone, the head alone, and one byte less than needed.
        for (size_t len : {size_t{0}, size_t{2}, size_t{104}, c.need - 1}) {
            std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(len));
            EXPECT_EQ(parser_of(c.ver)(kMac.data(), c.model, cut.data(), static_cast<int>(cut.size())), AC_RET_ERROR)
                << len;
        }
        // A refused report must not leave an empty record behind.
        with_record(kMac, [](APCONFIG *n) { EXPECT_EQ(n, nullptr); });
        std::vector<uint8_t> exact(full);
        EXPECT_EQ(parser_of(c.ver)(kMac.data(), c.model, exact.data(), static_cast<int>(exact.size())), 0);
        // The length is signed. A negative one must be refused and not turn into a huge size.
        EXPECT_EQ(parser_of(c.ver)(kMac.data(), c.model, exact.data(), -1), AC_RET_ERROR);
    }

    // A version 1 report whose second tail was cut off: the tails count as absent.
    apconfig_del_all();
    Bytes r = head("01");
    put(r, 104, rf7(0x02, 6));
    put(r, 111, rf7(0x03, 149));
    put(r, 118, kS0);
    put(r, 228, kS8);
    // The report ends at 1568 + 64 = 1632 instead of 1696. It is still accepted, but the complete
    // first tail is ignored as well: lan_num reads 0 instead of 1 and the VLAN id 1 instead of 11.
    put(r, 1568, v1_tail(5, {0xA6, 0xFF, 0xFF, 0xFF}, 0, 1, 11, 12, 13, 0, '2'));
    ASSERT_EQ(parse(1, kModel2Rf, r), 0);
    with_record(kMac, [](APCONFIG *n) {
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(rf_nodes(n)[0].lan_num, 0);
        EXPECT_EQ(rf_nodes(n)[0].lan0_vlanid, 1);
    });
}

// Ids run from 0 to 11 and lengths from 1 to 32; the cases lie just outside. The entry is checked
// before the old record is given up, so a bad report costs nothing.
TEST_F(ConfigReport, BadEntriesAndModelsAreRefusedAndTheOldRecordStays)
{
    Bytes good = head("01");
    put(good, 104, rf28(0x02, 6));
    put(good, 132, kS0);
    put(good, 242, kS1);
    ASSERT_EQ(parse(3, kModel1Rf, good), 0);

    struct Case {
        const char *name;
        Bytes entry;
    } bad[] = {
        {"ssid_id 12", ssid_entry(12, 0x02, 1, 1, "x")},
        {"length 0", ssid_entry(1, 0x02, 1, 1, "", 0)},
        {"length 33", ssid_entry(1, 0x02, 1, 1, "abc", 33)},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.name);
        // Version "09" is newer than the stored "01", so the refusal can come from the bad entry
        // alone. Name and version would both show a partial update.
        Bytes r = head("09", "Changed");
        put(r, 104, rf28(0x02, 6));
        put(r, 132, kS0);
        put(r, 242, c.entry);
        EXPECT_EQ(parse(3, kModel1Rf, r), AC_RET_ERROR);
        with_record(kMac, [](APCONFIG *n) {
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(as_bytes(n->AP_config_version, 2), (Bytes{'0', '1'}));
            EXPECT_EQ(n->info_basic.apname.ap_name[0], 'L');
        });
    }
    // ssid_length 32 is the longest accepted.
    Bytes r = good;
    put(r, 242, ssid_entry(1, 0x02, 1, 1, std::string(32, 'z')));
    EXPECT_EQ(parse(3, kModel1Rf, r), 0);

    for (uint16_t model : {kModel3Rf, uint16_t{0}, uint16_t{200}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(model);
        // Longer than the longest report used here, 1696 bytes, so the model and not the length
        // must cause the error in each version.
        Bytes big(1800, 0);
        put(big, 0, good);
        for (int ver = 1; ver <= 3; ver++)
            EXPECT_EQ(parse(ver, model, big, Mac{2, 2, 2, 2, 2, 2}), AC_RET_ERROR);
    }
    EXPECT_EQ(apconfig_mib_add_v3(nullptr, kModel1Rf, good.data(), static_cast<int>(good.size())), AC_RET_ERROR);
    EXPECT_EQ(apconfig_mib_add_v3(kMac.data(), kModel1Rf, nullptr, 400), AC_RET_ERROR);
}

// Policy names and event settings are not part of a report. They live in the AP's record and have
// to be carried over when a new report replaces its contents.
TEST_F(ConfigReport, PolicyNamesCarryOverUnlessRestored)
{
    Bytes r = head("03");
    put(r, 104, rf28(0x02, 6));
    put(r, 132, kS0);
    put(r, 242, kS1);
    ASSERT_EQ(parse(3, kModel1Rf, r), 0);
    // strncpy fills the rest of the 32 bytes with zeros but adds no terminator to a full-length
    // name; the reader below is therefore bounded with strnlen.
    auto set_name = [](uint8_t *f, const char *s) { strncpy(reinterpret_cast<char *>(f), s, 32); };
    with_record(kMac, [&](APCONFIG *n) {
        set_name(n->p_reboot_name, "reboot-p");
        set_name(n->p_alarm_name, "alarm-p");
        set_name(n->p_pass_name, "pass-p");
        set_name(n->p_wl_deploy_name, "deploy-p");
        set_name(n->p_qvlan_name, "qvlan-p");
        set_name(n->p_wl_basic_policy_name[0], "ssid0-p");
        set_name(n->p_wl_basic_policy_name[1], "ssid1-p");
        set_name(n->p_wl_rf_policy_name[0], "rf24-p");
        set_name(n->p_wl_rf_policy_name[1], "rf5-p");
        n->info_event.mailEnable = 1;
        n->info_event.pcIpAddr = 0x0A000001;
    });

    // SSID 1 renamed: its SSID policy goes, everything else stays.
    put(r, 242, ssid_entry(1, 0x02, 16, 20, "visitors"));
    ASSERT_EQ(parse(3, kModel1Rf, r), 0);
    auto name = [](const uint8_t *f) { return std::string(reinterpret_cast<const char *>(f), strnlen(reinterpret_cast<const char *>(f), 32)); };
    with_record(kMac, [&](APCONFIG *n) {
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(name(n->p_reboot_name), "reboot-p");
        EXPECT_EQ(name(n->p_alarm_name), "alarm-p");
        EXPECT_EQ(name(n->p_pass_name), "pass-p");
        EXPECT_EQ(name(n->p_wl_deploy_name), "deploy-p");
        EXPECT_EQ(name(n->p_qvlan_name), "qvlan-p");
        EXPECT_EQ(name(n->p_wl_basic_policy_name[0]), "ssid0-p");
        EXPECT_EQ(name(n->p_wl_basic_policy_name[1]), "");
        EXPECT_EQ(name(n->p_wl_rf_policy_name[0]), "rf24-p");
        EXPECT_EQ(name(n->p_wl_rf_policy_name[1]), "rf5-p");
        EXPECT_EQ(n->info_event.mailEnable, 1);
        EXPECT_EQ(n->info_event.pcIpAddr, 0x0A000001u);
        // Marks the record as restored. The next accepted report then starts without the old names
        // and clears the flag again.
        n->restore = 1;
    });
    int total = 0, online = 0;
    obtain_ap_num(&total, &online);
    // The second report updated the AP's entry and did not add another one for the same MAC.
    EXPECT_EQ(total, 1);

    // After a restore nothing carries over.
    ASSERT_EQ(parse(3, kModel1Rf, r), 0);
    with_record(kMac, [&](APCONFIG *n) {
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->restore, 0);
        EXPECT_EQ(name(n->p_reboot_name), "");
        EXPECT_EQ(name(n->p_qvlan_name), "");
        EXPECT_EQ(name(n->p_wl_basic_policy_name[0]), "");
        EXPECT_EQ(name(n->p_wl_rf_policy_name[0]), "");
        EXPECT_EQ(n->info_event.mailEnable, 0);
        EXPECT_EQ(n->info_event.pcIpAddr, 0u);
    });
}

// An error flag puts a 1 in the single answer byte and makes the builder return
// AC_RET_CONFIG_ERROR. The full answer needs a MAC, a record under it and a model with known
// counts, and fails with AC_RET_ERROR otherwise.
TEST_F(ConfigReport, AnswerFlagsAndFailures)
{
    for (int ver = 1; ver <= 3; ver++) {
        SCOPED_TRACE(ver);
        struct {
            int flag;
            uint8_t byte;
            unsigned ret;
        } one_byte[] = {{0, 0, 0}, {AC_RET_ERROR, 1, AC_RET_CONFIG_ERROR}, {AC_RET_NULL_POINTER, 1, AC_RET_CONFIG_ERROR}};
        for (const auto &c : one_byte) {
            Answer a = answer(ver, c.flag);
            EXPECT_EQ(a.ret, c.ret);
            EXPECT_EQ(a.msg_type, 8);
            EXPECT_EQ(a.msg_length, 1);
            EXPECT_EQ(a.payload[0], c.byte);
        }
        EXPECT_EQ(answer(ver, AC_RET_CONFIG_TIME_OUT, nullptr).ret, AC_RET_ERROR);
        EXPECT_EQ(answer(ver, AC_RET_CONFIG_TIME_OUT).ret, AC_RET_ERROR);  // no record yet
    }

    Bytes r = head("03");
    put(r, 104, rf28(0x02, 6));
    put(r, 132, kS0);
    put(r, 242, kS1);
    ASSERT_EQ(parse(3, kModel1Rf, r), 0);
    // Shows that the full answer works for this record, so the failure below is due to the changed
    // model.
    EXPECT_EQ(answer(3, AC_RET_CONFIG_TIME_OUT).ret, 0u);
    // A model whose counts read 0.
    with_record(kMac, [](APCONFIG *n) { n->ap_type = 0; });
    EXPECT_EQ(answer(3, AC_RET_CONFIG_TIME_OUT).ret, AC_RET_ERROR);
}

TEST_F(ConfigReport, SectionOffsets)
{
    // The value returned when a layout has no such section or the model is not supported.
    const unsigned X = AC_CFG_OFF_NONE;
    // section: v1 one/two, v2 one/two, v3 one/two radios
    struct Row {
        int section;
        unsigned v[6];
    } rows[] = {
        {B_INFO_BASIC, {2, 2, 2, 2, 2, 2}},
        {B_INFO_REBOOT, {90, 90, 90, 90, 90, 90}},
        {B_INFO_ALARM, {96, 96, 96, 96, 96, 96}},
        {B_INFO_WL_RF, {104, 104, 104, 104, 104, 104}},
        {B_INFO_WL, {112, 118, 114, 124, 132, 160}},
        {B_INFO_TAIL, {992, 1440, X, X, X, X}},
        {B_INFO_OPTION, {X, X, X, X, 1012, 1480}},
        {0, {X, X, X, X, X, X}},
        {8, {X, X, X, X, X, X}},
    };
    // Index 0 is version 1. In each row, columns 2 * v and 2 * v + 1 hold the one-radio and
    // two-radio values of that version.
    unsigned (*fn[3])(uint16_t, int) = {get_offsetof_member_v1, get_offsetof_member_v2, get_offsetof_member_v3};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.section);
        for (int v = 0; v < 3; v++) {
            EXPECT_EQ(fn[v](kModel1Rf, row.section), row.v[2 * v]);
            EXPECT_EQ(fn[v](kModel2Rf, row.section), row.v[2 * v + 1]);
            // These models get no offset at all, not even for the basic block, which lies at 2 in
            // every layout.
            EXPECT_EQ(fn[v](kModel3Rf, row.section), X);
            EXPECT_EQ(fn[v](200, row.section), X);
        }
    }
}

} // namespace

