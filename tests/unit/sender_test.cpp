// Protocol sender: sequence numbers, the code-to-message table, unicast and
// tagged configuration messages with their awaiting-ack records and resend
// callouts, controller-wide frames, the discovery scan and the dispatch of
// queued records. Expected bytes are written out from the protocol's layouts.
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "acwtp_send.h"
#include "acwtp_timer.h"
#include "cfm.h"
#include "config_ap_type.h"
#include "sender_fakes.h"

using namespace snd;

namespace {

// Drawn before main: the process's very first number.
const int g_first_seq = get_seq_num();

Bytes le16(unsigned v)
{
    return {static_cast<uint8_t>(v & 0xff), static_cast<uint8_t>(v >> 8)};
}

// The next number get_seq_num will give (draws one).
uint8_t next_seq()
{
    return static_cast<uint8_t>((get_seq_num() + 1) % 256);
}

// 0x5757 frame header (96 bytes with the mask) as the layout gives it.
Bytes brc_header(uint8_t seq, uint8_t reserve, unsigned msg_type, unsigned len, const Bytes &mask)
{
    return cat({Bytes(6, 0xff), mac_bytes(kAcMac), {0x57, 0x57}, {seq, reserve}, zeros(4),
                ip_bytes(kAcIp), {0x00, 0x00}, {0x88, 0x17}, le16(msg_type), le16(len), mask});
}

// 16-byte datagram header.
Bytes udp_header(unsigned proto, uint8_t seq, unsigned ap_type, unsigned msg_type, unsigned len)
{
    return cat({le16(proto), {seq, 0x00}, {0x58, 0x58}, {0x00, 0x00}, le16(ap_type), {0x88, 0x17},
                le16(msg_type), le16(len)});
}

std::string capture(const std::function<void()> &fn)
{
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

class SendTest : public SenderTest {};

// ---- Sequence numbers ----

TEST(SeqNum, FirstIsZeroAndNumbersWrapAfter255)
{
    EXPECT_EQ(g_first_seq, 0);
    int prev = get_seq_num();
    int draws = 0;
    while (prev != 255 && draws++ < 256) {
        int n = get_seq_num();
        ASSERT_EQ(n, prev + 1);
        prev = n;
    }
    ASSERT_EQ(prev, 255);
    EXPECT_EQ(get_seq_num(), 0);
    EXPECT_EQ(get_seq_num(), 1);
}

TEST(SeqNum, ConcurrentDrawsGiveEveryNumberEquallyOften)
{
    // 4 x 256 consecutive steps from any start hit each number 4 times,
    // unless two threads ever got the same step.
    std::vector<int> got[4];
    std::vector<std::thread> threads;
    for (auto &g : got)
        threads.emplace_back([&g] {
            for (int i = 0; i < 256; i++)
                g.push_back(get_seq_num());
        });
    for (auto &t : threads)
        t.join();
    std::map<int, int> count;
    for (auto &g : got)
        for (int n : g)
            count[n]++;
    ASSERT_EQ(count.size(), 256u);
    for (auto [n, c] : count)
        EXPECT_EQ(c, 4) << "number " << n;
}

// ---- Code to AP message type ----

TEST(MessageType, TableOfCodes)
{
    const struct {
        uint16_t code;
        uint16_t want;
    } cases[] = {
        {3, 0x0207},      {0xff03, 0x0207}, {4, 0x0007},      {0x0304, 0x0307}, {7, 0x0004},
        {8, 0x0005},      {10, 0x0807},     {18, 0x0007},     {0x2012, 0x2007}, {0x0112, 0x0107},
        {44, 0x0210},     {45, 0x0110},     {46, 0x0410},     {48, 0x001a},     {49, 0x0021},
        {50, 0x001a},     {51, 0x001c},     {52, 0x001b},     {57, 0x0019},     {59, 0x0025},
        {60, 0x001c},     {61, 0x001b},     {67, 0x001d},     {68, 0x001e},     {70, 0x001d},
        {71, 0x001e},     {73, 0x0022},     {128, 0x0810},    {130, 0x002a},    {133, 0x0207},
        {136, 0x0207},    {141, 0x1010},    {5, 0},           {9, 0},           {37, 0},
        {38, 0},          {0x0209, 0},      {255, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(get_configap_msgtype(c.code), c.want) << "code 0x" << std::hex << c.code;
}

// ---- Configuration messages ----

TEST_F(SendTest, UnicastRebootIsRecordedAndArmedThreeSecondsAhead)
{
    add_ap({.n = 1, .status = AP_LINK_UP, .proto = 2, .ap_type = 0x45});
    Rec r(SET_AP_REBOOT_REQ, {1}, {});
    uint8_t seq = next_seq();
    EXPECT_EQ(queue_and_drain(r), 0);

    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].via, Via::Udp);
    EXPECT_EQ(s[0].to, ip_of(1));
    EXPECT_EQ(s[0].bytes, udp_header(2, seq, 0x45, 0x0004, 0));

    EXPECT_EQ(awaited_macs(seq), std::vector<Mac>{mac_of(1)});
    EXPECT_EQ(awaited_send_times(seq), 1);
    // 3 seconds at the test's time scale of 0.01.
    ASSERT_NE(msged_callout_list, nullptr);
    EXPECT_EQ(msged_callout_list->c_func, msged_timeout);
    EXPECT_EQ(msged_callout_list->c_arg, seq);
    EXPECT_EQ(msged_callout_list->c_time.tv_sec, g_now.tv_sec);
    EXPECT_EQ(msged_callout_list->c_time.tv_usec, kResendUsec);
    EXPECT_EQ(msged_callout_list->c_next, nullptr);
}

TEST_F(SendTest, TaggedFrameSelectsOnlyAddressableAps)
{
    add_ap({.n = 1, .tag = 1});
    add_ap({.n = 2, .tag = 2});
    add_ap({.n = 3, .tag = 512});
    add_ap({.n = 4, .status = AP_LINK_DOWN, .tag = 4}); // down
    add_ap({.n = 5, .tag = 0});                        // no valid tag
    add_ap({.n = 6, .tag = 513});
    // AP 7 is not in the table.
    Rec r(SET_AP_CONFIG_WL_BASIC_REQ, {7, 1, 4, 2, 5, 6, 3}, {0xaa, 0xbb, 0xcc});
    uint8_t seq = next_seq();
    std::string out = capture([&] { EXPECT_EQ(queue_and_drain(r), 0); });
    EXPECT_NE(out.find("node null mac=[02:00:00:00:00:07]"), std::string::npos) << out;
    EXPECT_NE(out.find("node is timeout mac=[02:00:00:00:00:04]"), std::string::npos) << out;
    EXPECT_NE(out.find("node tag error"), std::string::npos) << out;

    Bytes mask = zeros(64);
    mask[0] = 0x03;  // tags 1 and 2: bits 0 and 1 of word 0
    mask[63] = 0x80; // tag 512: bit 63 of word 7
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].via, Via::Brc);
    EXPECT_EQ(s[0].bytes, cat({brc_header(seq, 1, 0x0207, 3, mask), {0xaa, 0xbb, 0xcc}}));
    EXPECT_EQ(awaited_macs(seq), (std::vector<Mac>{mac_of(1), mac_of(2), mac_of(3)}));
}

TEST_F(SendTest, NothingSelectableSendsNothing)
{
    add_ap({.n = 1, .status = AP_LINK_DOWN, .tag = 1});
    Rec r(SET_AP_CONFIG_BASIC_REQ, {1, 2}, {1});
    EXPECT_EQ(set_ap_config(&r.t), 255);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(awaited_count(), 0);
    EXPECT_EQ(msged_callout_list, nullptr);
}

TEST_F(SendTest, OneApRefusalsAndUpgradingAp)
{
    add_ap({.n = 1, .status = AP_LINK_DOWN});
    add_ap({.n = 2, .status = AP_UPGRADING, .proto = 3, .ap_type = 7});
    Rec unknown(SET_AP_CONFIG_BASIC_REQ, {9}, {1});
    Rec down(SET_AP_CONFIG_BASIC_REQ, {1}, {1});
    Rec upgrading(SET_AP_CONFIG_BASIC_REQ, {2}, {0x5a});
    Rec empty(SET_AP_CONFIG_BASIC_REQ, {}, {});

    std::string out = capture([&] { EXPECT_EQ(set_ap_config(&unknown.t), 255); });
    EXPECT_NE(out.find("this mac is not exited"), std::string::npos) << out;
    out = capture([&] { EXPECT_EQ(set_ap_config(&down.t), 255); });
    EXPECT_NE(out.find("this mac's status is linkdown "), std::string::npos) << out;
    EXPECT_EQ(set_ap_config(&empty.t), 255);
    EXPECT_TRUE(sent().empty());

    uint8_t seq = next_seq();
    EXPECT_EQ(set_ap_config(&upgrading.t), 0);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].to, ip_of(2));
    EXPECT_EQ(s[0].bytes, cat({udp_header(3, seq, 7, 0x0207, 1), {0x5a}}));
}

TEST_F(SendTest, SubFlagOneGoesToTheJoinedAddress)
{
    add_ap({.n = 1, .ip = {10, 0, 0, 9}});
    Rec r(0x0112, {1}, {0x01, 0x02}); // code 18, high byte 0x01

    // No joined-AP slot: nothing goes out.
    EXPECT_EQ(set_ap_config(&r.t), 255);
    EXPECT_TRUE(sent().empty());

    ACWTP_JOIN_LIST slot{};
    memcpy(slot.ap_mac, mac_of(1).data(), 6);
    const Ip joined = {10, 0, 0, 77};
    memcpy(slot.ap_ip, joined.data(), 4);
    slot.ap_status = 1;
    slot.current_status = AC_RUNNING;
    slot.tag = 1;
    ASSERT_EQ(insert_to_wtp_listinfo(&slot), 0);

    uint8_t seq = next_seq();
    EXPECT_EQ(set_ap_config(&r.t), 0);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].to, joined);
    EXPECT_EQ(s[0].bytes, cat({udp_header(2, seq, 0x45, 0x0107, 2), {0x01, 0x02}}));

    // Without the bit: the address the AP reported.
    clear_sent();
    Rec plain(0x2012, {1}, {0x03});
    EXPECT_EQ(set_ap_config(&plain.t), 0);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].to, (Ip{10, 0, 0, 9}));
    EXPECT_EQ(s[0].bytes[12], 0x07);
    EXPECT_EQ(s[0].bytes[13], 0x20);
}

TEST_F(SendTest, TaggedFrameIsBoundedByTheFrameCapacity)
{
    add_ap({.n = 1, .tag = 1});
    add_ap({.n = 2, .tag = 9});
    Rec fits(SET_AP_CONFIG_REQ, {1, 2}, Bytes(1418, 0x6b));
    EXPECT_EQ(set_ap_config(&fits.t), 0);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].bytes.size(), 1514u);
    EXPECT_EQ(s[0].bytes[32], 0x01); // tag 1
    EXPECT_EQ(s[0].bytes[33], 0x01); // tag 9
    EXPECT_EQ(s[0].bytes[1513], 0x6b);
    EXPECT_EQ(awaited_count(), 1);

    clear_sent();
    Rec too_long(SET_AP_CONFIG_REQ, {1, 2}, Bytes(1419, 0x6b));
    EXPECT_EQ(set_ap_config(&too_long.t), 255);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(awaited_count(), 1);
}

// An AP can answer before the sender has recorded what it sent (the answer
// is handled on another thread): the answer waits for the record and strikes
// the AP, so nothing is resent. The answering thread is given a second to
// run ahead of the record; it must still be waiting when the sender goes on.
TEST_F(SendTest, AnAnswerThatOvertakesItsRecordStillCounts)
{
    add_ap({.n = 1, .tag = 1});
    add_ap({.n = 2, .tag = 2});
    const struct {
        const char *what;
        std::vector<int> aps;
    } cases[] = {{"one AP, a datagram", {1}}, {"two APs, a tagged frame", {1, 2}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::thread> answers;
        set_send_hook([&](const Sent &sent) {
            const uint8_t seq = sent.via == Via::Udp ? sent.bytes[2] : sent.bytes[14];
            auto done = std::make_shared<std::promise<void>>();
            auto finished = done->get_future();
            answers.emplace_back([seq, aps = c.aps, done] {
                for (int ap : aps)
                    acwtp_msged_list_del_mac(seq, mac_of(ap).data());
                done->set_value();
            });
            finished.wait_for(std::chrono::seconds(1));
        });
        Rec r(SET_AP_CONFIG_BASIC_REQ, c.aps, {0x11});
        EXPECT_EQ(queue_and_drain(r), 0);
        set_send_hook(nullptr);
        for (auto &t : answers)
            t.join();
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(awaited_count(), 0);
        clear_sent();
    }
}

// Two APs never answer a tagged message; one answers after the second
// send. The other gets five sends in all (two tagged frames for both, then
// three datagrams of its own) and is given up at the fifth deadline.
TEST_F(SendTest, FiveSendsThenGiveUp)
{
    add_ap({.n = 1, .tag = 1});
    add_ap({.n = 2, .tag = 2, .proto = 1, .ap_type = 3});
    Rec r(SET_AP_CONFIG_BASIC_REQ, {1, 2}, {0x11, 0x22});
    EXPECT_EQ(queue_and_drain(r), 0);

    std::vector<uint8_t> seqs;
    auto last_seq = [] {
        auto s = sent();
        return s.back().via == Via::Udp ? s.back().bytes[2] : s.back().bytes[14];
    };
    seqs.push_back(last_seq());

    for (int round = 1; round <= 4; round++) {
        SCOPED_TRACE(round);
        if (round == 2) { // the first AP answers the second send
            ASSERT_EQ(acwtp_msged_list_del_mac(seqs.back(), mac_of(1).data()), 0);
        }
        advance_usec(kResendUsec - 1);
        msged_calltimeout();
        EXPECT_FALSE(sem_protocol.try_acquire()); // not yet due
        advance_usec(1);
        std::string out = capture([] { msged_calltimeout(); });
        EXPECT_NE(out.find("re trasmit"), std::string::npos) << out;
        ASSERT_TRUE(sem_protocol.try_acquire());
        EXPECT_EQ(acprotocol_signal_handle(), 0);
        seqs.push_back(last_seq());
        EXPECT_EQ(awaited_send_times(seqs.back()), round + 1);
    }

    auto s = sent();
    ASSERT_EQ(s.size(), 5u);
    Bytes both = zeros(64);
    both[0] = 0x03;
    EXPECT_EQ(s[0].bytes, cat({brc_header(seqs[0], 1, 0x0207, 2, both), {0x11, 0x22}}));
    EXPECT_EQ(s[1].bytes, cat({brc_header(seqs[1], 1, 0x0207, 2, both), {0x11, 0x22}}));
    for (int i = 2; i < 5; i++) {
        EXPECT_EQ(s[i].via, Via::Udp);
        EXPECT_EQ(s[i].to, ip_of(2));
        EXPECT_EQ(s[i].bytes, cat({udp_header(1, seqs[i], 3, 0x0207, 2), {0x11, 0x22}}));
    }
    EXPECT_TRUE(mib_calls().empty());

    advance_usec(kResendUsec);
    std::string out = capture([] { msged_calltimeout(); });
    EXPECT_NE(out.find("send MAX times aready,quit."), std::string::npos) << out;
    EXPECT_FALSE(sem_protocol.try_acquire());
    EXPECT_EQ(acprotocol_signal_handle(), 255); // nothing more to send
    EXPECT_EQ(sent().size(), 5u);
    EXPECT_EQ(awaited_count(), 0);
    auto mib = mib_calls();
    ASSERT_EQ(mib.size(), 1u);
    EXPECT_EQ(mib[0].code, SET_RESEND_FAILED_AP);
    EXPECT_EQ(mib[0].mac, mac_of(2));
    auto al = alarms();
    ASSERT_EQ(al.size(), 1u);
    EXPECT_EQ(al[0].type, 6); // configuration failed
    EXPECT_EQ(al[0].mac, mac_of(2));
}

// A record that also says "every online AP" is awaited from the AP it went
// to, with its payload intact for the resend.
TEST_F(SendTest, ResendOfOneApMessageForEveryApKeepsItsPayload)
{
    add_ap({.n = 1});
    add_ap({.n = 2});
    Rec r(SET_AP_CONFIG_BASIC_REQ, {1}, {0x77});
    r.t.num_flag = 1;
    uint8_t seq = next_seq();
    EXPECT_EQ(set_ap_config(&r.t), 0);
    EXPECT_EQ(awaited_macs(seq), std::vector<Mac>{mac_of(1)});

    advance_usec(kResendUsec);
    capture([] { msged_calltimeout(); });
    clear_sent();
    uint8_t seq2 = next_seq();
    EXPECT_EQ(acprotocol_signal_handle(), 0);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].to, ip_of(1));
    EXPECT_EQ(s[0].bytes, cat({udp_header(2, seq2, 0x45, 0x0207, 1), {0x77}}));
}

// ---- Controller-wide frames and the scan ----

TEST_F(SendTest, AddressChangeFrame)
{
    Rec r(SET_AC_LAN_IP_REQ, {}, {});
    uint8_t seq = next_seq();
    EXPECT_EQ(queue_and_drain(r), 0);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].via, Via::Brc);
    EXPECT_EQ(s[0].bytes, brc_header(seq, 3, 0x000c, 0, zeros(64)));
    EXPECT_EQ(awaited_count(), 0);
    EXPECT_EQ(msged_callout_list, nullptr);

    set_brc_result(255);
    EXPECT_EQ(manage_broadcast_pkt_to_ap(SET_AC_LAN_IP_REQ), 255);
    set_brc_result(0);
    clear_sent();
    EXPECT_EQ(manage_broadcast_pkt_to_ap(SET_AP_REBOOT_REQ), 255);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SendTest, TimeFrameCarriesTimeAndZone)
{
    const struct {
        const char *zone; // null: key missing
        Bytes want;
    } cases[] = {
        {"8", {0x08, 0x00}},
        {"-5", {0xfb, 0xff}},
        {"abc", {0x00, 0x00}},
        {"12345678", {0x87, 0xd6}}, // 7 characters read: 1234567 = 0x12d687
        {nullptr, {0x00, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone ? c.zone : "(missing)");
        if (c.zone)
            ASSERT_EQ(SetValue("sys.timezone", c.zone), 0);
        else
            UnSetValue("sys.timezone");
        clear_sent();
        Rec r(SET_AP_TIME_REQ, {}, {});
        uint8_t seq = next_seq();
        uint32_t before = static_cast<uint32_t>(time(nullptr));
        EXPECT_EQ(queue_and_drain(r), 0);
        uint32_t after = static_cast<uint32_t>(time(nullptr));
        auto s = sent();
        ASSERT_EQ(s.size(), 1u);
        ASSERT_EQ(s[0].bytes.size(), 102u);
        Bytes head(s[0].bytes.begin(), s[0].bytes.begin() + 96);
        EXPECT_EQ(head, brc_header(seq, 3, 0x000d, 6, zeros(64)));
        const uint8_t *d = s[0].bytes.data() + 96;
        uint32_t t = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24);
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
        EXPECT_EQ(Bytes(d + 4, d + 6), c.want);
    }
    UnSetValue("sys.timezone");
}

TEST_F(SendTest, ScanFrame)
{
    Rec r(SET_SCAN_SWITCH_REQ, {1}, {0x99}); // the record's data is not used
    EXPECT_EQ(queue_and_drain(r), 32);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].via, Via::Disc);
    EXPECT_EQ(s[0].bytes, cat({Bytes(6, 0xff), mac_bytes(kAcMac), {0x58, 0x58}, {0x00, 0x00},
                               Bytes(4, 0xff), ip_bytes(kAcIp), {0x00, 0x00}, {0x88, 0x17},
                               {0x01, 0x00}, {0x00, 0x00}}));
    EXPECT_EQ(assem_scan_broadcast(nullptr), 0);

    // The callout form, armed as the engine start arms it, sends the same
    // frame 10 s (scaled: 100 ms) later.
    clear_sent();
    acwtp_echo_timeout(set_scan_broadcast, nullptr, 10, 0);
    advance_usec(99999);
    echo_calltimeout();
    EXPECT_TRUE(sent().empty());
    advance_usec(1);
    echo_calltimeout();
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].bytes, s[0].bytes);
}

// ---- Dispatch of queued records ----

TEST_F(SendTest, DispatchByCodeAndKind)
{
    add_ap({.n = 1, .tag = 1});
    const struct {
        const char *name;
        uint16_t type;
        uint16_t flags;
        std::vector<int> macs;
        Bytes payload;
        bool sends;
        Via via;
        unsigned msg_type;
    } cases[] = {
        {"reboot", SET_AP_REBOOT_REQ, CGI_MSG, {1}, {}, true, Via::Udp, 0x0004},
        {"restore", SET_AP_RESTORE_REQ, CGI_MSG, {1}, {}, true, Via::Udp, 0x0005},
        {"scan", SET_SCAN_SWITCH_REQ, CGI_MSG, {}, {}, true, Via::Disc, 0x0001},
        {"time", SET_AP_TIME_REQ, CGI_MSG, {}, {}, true, Via::Brc, 0x000d},
        {"client down", SET_ONLINE_USER_DOWN, CGI_MSG, {1}, {9, 9, 9, 9, 9, 9}, true, Via::Udp, 0x002a},
        {"portal enable", AP_PORTAL_ENABLE, CGI_MSG, {}, {}, true, Via::Brc, 0x001d},
        {"no handler", 200, CGI_MSG, {1}, {}, false, Via::Udp, 0},
        {"proto type 0x0109 dropped", 0x0109, PROTO_MSG, {1}, {1}, false, Via::Udp, 0},
        {"declared kind dropped", SET_AP_REBOOT_REQ, CGI_UPGRADE_MSG, {1}, {}, false, Via::Udp, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clear_sent();
        Rec r(c.type, c.macs, c.payload, c.flags);
        std::string out = capture([&] { queue_and_drain(r); });
        auto s = sent();
        if (!c.sends) {
            EXPECT_TRUE(s.empty());
            continue;
        }
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].via, c.via);
        size_t off = c.via == Via::Udp ? 12 : 28;
        EXPECT_EQ(s[0].bytes[off] | (s[0].bytes[off + 1] << 8), static_cast<int>(c.msg_type));
    }
    std::string out = capture([] {
        Rec r(200, {1}, {});
        queue_and_drain(r);
    });
    EXPECT_NE(out.find("msg_type error:200"), std::string::npos) << out;
    EXPECT_EQ(acprotocol_signal_handle(), 255); // empty list
}

// Only the low byte selects: 0x0209 is an upgrade request. When it was sent
// it is recorded at the tail and its callout armed 3 s ahead; when not,
// nothing is armed.
TEST_F(SendTest, UpgradeRequestIsRecordedAndArmedWhenSent)
{
    Rec r(0x0209, {1}, {});
    EXPECT_EQ(queue_and_drain(r), 0);
    EXPECT_EQ(upgrade_recordings(), (std::vector<std::pair<uint32_t, int>>{{kUpgradeSeq, 1}}));
    ASSERT_NE(msged_callout_list, nullptr);
    EXPECT_EQ(msged_callout_list->c_func, msged_timeout);
    EXPECT_EQ(msged_callout_list->c_arg, static_cast<int>(kUpgradeSeq));
    EXPECT_EQ(msged_callout_list->c_time.tv_usec, kResendUsec);
    acwtp_msged_untimeout(msged_timeout, kUpgradeSeq);

    set_upgrade_result(255);
    std::string out = capture([] {
        Rec again(SET_AP_UPGRADE_REQ, {1}, {});
        EXPECT_EQ(queue_and_drain(again), 255);
    });
    EXPECT_NE(out.find("set ap upgrade error"), std::string::npos) << out;
    EXPECT_EQ(upgrade_recordings().size(), 1u);
    EXPECT_EQ(msged_callout_list, nullptr);
}

TEST_F(SendTest, ConfigurationRecordsArePacedOneSecondApart)
{
    add_ap({.n = 1});
    Rec a(SET_AP_CONFIG_ADVANCE_REQ, {1}, {1});
    Rec b(SET_AP_CONFIG_ADVANCE_REQ, {1}, {2});
    ASSERT_EQ(acmsg_to_acprotocol(&a.t, 1), 0);
    ASSERT_EQ(acmsg_to_acprotocol(&b.t, 1), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(acprotocol_signal_handle(), 0);
    auto took = std::chrono::steady_clock::now() - t0;
    // One second each at the test's time scale of 0.01.
    EXPECT_GE(took, std::chrono::milliseconds(20));
    EXPECT_EQ(sent().size(), 2u);
}

} // namespace
