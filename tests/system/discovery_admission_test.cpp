// Discovery answers, refusals, configuration reports of versions 1 to 3,
// echo and time answers of the real apmgrd, seen from emulated APs.
#include "discovery_rig.h"

#include <algorithm>
#include <ctime>

#include <gmock/gmock.h>

using namespace disc;
using apemu::ApSpec;
using apemu::ApState;
using apemu::Bytes;
using apemu::Event;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class Discovery : public Rig {};

// The first frame the AP received (answers are addressed to its MAC).
std::optional<Event> first_frame_to(apemu::Emulator &emu, int ap)
{
    return emu.wait_event([ap](const Event &e) { return e.kind == Event::Frame && e.ap == ap; }, actest::kPatience);
}

std::optional<Event> datagram_to(apemu::Emulator &emu, int ap, uint8_t type, std::optional<uint16_t> seq = {})
{
    return emu.wait_event(
        [=](const Event &e) {
            return e.kind == Event::Datagram && e.ap == ap && e.bytes.size() >= 16 && e.bytes[12] == type &&
                   (!seq || (e.bytes[2] | e.bytes[3] << 8) == *seq);
        },
        actest::kPatience);
}

bool any_line_with(const std::vector<std::string> &lines, const std::string &text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

} // namespace

// Kind 2 from an address in the controller's subnet: tag 1 in a 34-byte
// answer, a static ARP binding, and a joined entry in the configuration state.
TEST_F(Discovery, KindTwoInSubnetIsAnsweredWithTagOne)
{
    start_daemon();
    ApSpec ap = ApSpec::make(0, "10.77.0.77");
    ap.auto_report = false;   // stays in the configuration state
    auto &emu = emulate({ap}, test_options());
    emu.start(0);
    DISC_REQUIRE_ANSWER(wait_admitted(0), "answer a kind-2 discovery request");
    // At once: the configuration time-out drops the entry 1 s after admission here.
    const auto dump = tag_dump();

    auto f = first_frame_to(emu, 0);
    ASSERT_TRUE(f);
    const Bytes expected = join({
        mac_bytes(ap.mac),         // dmac: the AP
        mac_bytes(ac_mac()),       // smac: the controller
        {0x58, 0x58},              // ethertype
        {f->bytes.at(14)},         // seq_num: that of the request answered (below)
        {0x01},                    // reserve 1: an answer
        ip_bytes("10.77.0.77"),    // dip: the AP
        ip_bytes(kAcAddr),         // sip: the controller
        le16(70),                  // ap_type of the request
        {0x88, 0x17},              // vendor 6024
        {0x03, 0x00},              // msg_type 3
        {0x02, 0x00},              // msg_length 2
        {0x01, 0x00},              // tag 1
    });
    EXPECT_EQ(f->bytes.size(), 34u);
    EXPECT_EQ(f->bytes, expected);
    EXPECT_LT(f->bytes[14], emu.stats(0).discovery_sent);
    EXPECT_EQ(emu.tag(0), 1);
    EXPECT_THAT(dump, Contains(tag_line(ap, 1, 3)));
    EXPECT_TRUE(wait_journal("arp -s 10.77.0.77 02:00:00:00:00:01")) << ::testing::PrintToString(root_->journal());
}

// Requests the address rule refuses get a 32-byte answer without a tag and
// leave no trace; an address held by another AP is refused the same way.
TEST_F(Discovery, RefusedRequestsAndConflictingAddress)
{
    start_daemon();
    struct Case {
        const char *ip;
        uint8_t kind;
        const char *why;
    };
    const Case cases[] = {
        {"10.77.1.5", 2, "kind 2 from outside the subnet"},
        {"10.77.0.78", 1, "kind 1"},
        {"0.0.0.0", 2, "kind 2 without an address"},
        {"10.77.1.6", 3, "kind 3 from outside the subnet"},
    };
    std::vector<ApSpec> aps;
    for (size_t i = 0; i < std::size(cases); ++i) {
        ApSpec a = ApSpec::make(static_cast<uint32_t>(i), cases[i].ip);
        a.kind = cases[i].kind;
        a.open_udp = false;
        aps.push_back(a);
    }
    // The holder of 10.77.0.79 (joins and runs) and a second MAC claiming it.
    aps.push_back(ApSpec::make(10, "10.77.0.79"));
    ApSpec thief = ApSpec::make(11, "10.77.0.79");
    thief.open_udp = false;
    aps.push_back(thief);
    const int holder = static_cast<int>(std::size(cases)), claimer = holder + 1;

    auto &emu = emulate(aps, test_options());
    for (size_t i = 0; i < std::size(cases); ++i)
        emu.start(static_cast<int>(i));
    emu.start(holder);

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].why);
        const int ap = static_cast<int>(i);
        DISC_REQUIRE_ANSWER(wait_admitted(ap), "answer a discovery request");
        EXPECT_EQ(emu.state(ap), ApState::Refused);
        auto f = first_frame_to(emu, ap);
        ASSERT_TRUE(f);
        ASSERT_GE(f->bytes.size(), 15u);
        EXPECT_LT(f->bytes[14], emu.stats(ap).discovery_sent);
        const Bytes expected = join({mac_bytes(aps[i].mac), mac_bytes(ac_mac()), {0x58, 0x58}, {f->bytes[14]}, {0x01},
                                     ip_bytes(cases[i].ip), ip_bytes(kAcAddr), le16(70), {0x88, 0x17},
                                     {0x03, 0x00}, {0x00, 0x00}});
        EXPECT_EQ(f->bytes, expected);
    }

    ASSERT_TRUE(wait_running(holder)) << apemu::state_name(emu.state(holder));
    emu.start(claimer);
    ASSERT_TRUE(wait_admitted(claimer));
    EXPECT_EQ(emu.state(claimer), ApState::Refused);
    auto f = first_frame_to(emu, claimer);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->bytes.size(), 32u);
    EXPECT_EQ(f->bytes[30], 0);
    EXPECT_TRUE(daemon_->wait_output("ip complicated"));

    const auto dump = tag_dump();
    EXPECT_EQ(dump.size(), 1u) << ::testing::PrintToString(dump);
    EXPECT_THAT(dump, Contains(tag_line(aps[holder], emu.tag(holder), 4)));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_FALSE(journal_has(std::string("arp -s ") + cases[i].ip + " " + apemu::mac_text(aps[i].mac)));
    EXPECT_FALSE(journal_has("arp -s 10.77.0.79 " + apemu::mac_text(thief.mac)));
}

// Reports of each protocol version take the AP to the running state with the
// one-byte answer 0; echoes and time requests are answered as specified.
TEST_F(Discovery, ReportsOfEachVersionRunAndAreAnswered)
{
    root_->write("/etc/time_zone", "8\n");
    start_daemon();
    struct Case {
        uint16_t proto;
        uint16_t ap_type;
        uint8_t rf, s24, s5;
        const char *version;
    };
    const Case cases[] = {
        {1, 70, 1, 1, 0, "03"},
        {2, 70, 1, 1, 0, "04"},
        {3, 71, 2, 1, 1, "05"},
    };
    std::vector<ApSpec> aps;
    for (size_t i = 0; i < std::size(cases); ++i) {
        ApSpec a = ApSpec::make(static_cast<uint32_t>(i), "10.77.0." + std::to_string(81 + i));
        a.proto = cases[i].proto;
        a.ap_type = cases[i].ap_type;
        a.rf_num = cases[i].rf;
        a.ssid_24g = cases[i].s24;
        a.ssid_5g = cases[i].s5;
        a.model = cases[i].rf == 2 ? "emu-ap2" : "emu-ap";
        a.config_version = cases[i].version;
        aps.push_back(a);
    }
    auto &emu = emulate(aps, test_options());
    for (size_t i = 0; i < aps.size(); ++i)
        emu.start(static_cast<int>(i));
    DISC_REQUIRE_ANSWER(wait_admitted(0), "answer a discovery request");

    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        const int ap = static_cast<int>(i);
        SCOPED_TRACE("version " + std::to_string(c.proto));
        ASSERT_TRUE(wait_running(ap)) << apemu::state_name(emu.state(ap));

        // The answer to a report: header fields copied (the sequence number
        // is one the AP sent: reports count from 0), reserve 0, msg_type 8,
        // one byte 0.
        auto ans = datagram_to(emu, ap, 8);
        ASSERT_TRUE(ans);
        ASSERT_GE(ans->bytes.size(), 4u);
        const uint16_t rseq = static_cast<uint16_t>(ans->bytes[2] | ans->bytes[3] << 8);
        EXPECT_LT(rseq, emu.stats(ap).reports_sent);
        EXPECT_EQ(ans->bytes, join({le16(c.proto), le16(rseq), {0x58, 0x58}, {0x00, 0x00}, le16(c.ap_type),
                                    {0x88, 0x17}, {0x08, 0x00}, {0x01, 0x00}, {0x00}}));
        EXPECT_EQ(ans->from_port, 5247);

        // Echo: msg_type 0, the AP's configuration version as payload.
        const uint16_t eseq = static_cast<uint16_t>(0x1200 + i);
        ASSERT_TRUE(emu.send_datagram(ap, apemu::echo_request(c.proto, eseq, c.ap_type)));
        auto echo = datagram_to(emu, ap, 0, eseq);
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->bytes, join({le16(c.proto), le16(eseq), {0x58, 0x58}, {0x00, 0x00}, le16(c.ap_type),
                                     {0x88, 0x17}, {0x00, 0x00}, {0x02, 0x00},
                                     {static_cast<uint8_t>(c.version[0]), static_cast<uint8_t>(c.version[1])}}));

        // Time: the current time (u32) and the zone of /etc/time_zone (u16).
        const uint16_t tseq = static_cast<uint16_t>(0x1300 + i);
        const auto before = static_cast<uint32_t>(std::time(nullptr));
        ASSERT_TRUE(emu.send_datagram(ap, apemu::time_request(c.proto, tseq, c.ap_type)));
        auto t = datagram_to(emu, ap, 13, tseq);
        ASSERT_TRUE(t);
        ASSERT_EQ(t->bytes.size(), 22u);
        EXPECT_EQ(Bytes(t->bytes.begin(), t->bytes.begin() + 16),
                  join({le16(c.proto), le16(tseq), {0x58, 0x58}, {0x00, 0x00}, le16(c.ap_type), {0x88, 0x17},
                        {0x0d, 0x00}, {0x06, 0x00}}));
        const uint32_t when = t->bytes[16] | t->bytes[17] << 8 | t->bytes[18] << 16 | uint32_t(t->bytes[19]) << 24;
        EXPECT_GE(when + 2, before);
        EXPECT_LE(when, static_cast<uint32_t>(std::time(nullptr)) + 2);
        EXPECT_EQ(Bytes(t->bytes.begin() + 20, t->bytes.end()), (Bytes{0x08, 0x00}));
    }

    const auto dump = tag_dump();
    for (size_t i = 0; i < aps.size(); ++i)
        EXPECT_THAT(dump, Contains(tag_line(aps[i], emu.tag(static_cast<int>(i)), 4)));
    for (size_t i = 0; i < aps.size(); ++i)
        EXPECT_TRUE(journal_has("arp -s " + aps[i].ip + " " + apemu::mac_text(aps[i].mac)));
    EXPECT_FALSE(any_line_with(dump, "status=[3]"));
}
