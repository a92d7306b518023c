// Management channel: receive checks, inflation, routing, the running-state
// dispatcher, the configuration exchange and keepalive. Expected answers are
// written out byte by byte from the protocol's tables.
#include <cstring>
#include <fstream>
#include <string>

#include <zlib.h>

#include "acwtp_timer.h"
#include "echo_armed.h"
#include "manage_fakes.h"

using namespace mgt;

namespace {

// 0x1788, seen as 88 17 in the expected answers.
constexpr uint16_t V = 6024; // vendor

// Empties the queue in order. The records now belong to the caller, who frees them with
// acwtp_msg_free.
std::vector<ACWTP_MSG_TABLE *> take_queued()
{
    std::vector<ACWTP_MSG_TABLE *> v;
    while (ACWTP_MSG_TABLE *r = acwtp_msg_list_take_first())
        v.push_back(r);
    return v;
}

// Three names for the same set-up; they only group the tests in the report.
class ManageRecvTest : public ManageTest {};
class ManageRunningTest : public ManageTest {};
class ManageConfigTest : public ManageTest {};

// ---- Receive checks ----

TEST_F(ManageRecvTest, HeaderChecksTable)
{
    // From an address without a joined-AP slot, an accepted datagram gets
    // the link-down notice; a dropped one gets nothing.
    struct Case {
        // The eleven-byte datagram ends in the middle of the vendor field, while twelve bytes
        // reach its end and pass. An accepted datagram's notice repeats the first six header
        // fields except for the packet type, which becomes 5a 5a, and carries the message type
        // bytes 00 01 and no payload.
        const char *what;
        Bytes datagram;
        int result;
        Bytes notice; // empty: nothing sent
    } cases[] = {
        {"foreign vendor", hdr(1, 1, 0x5858, 0, 1, 6025, 0, 0), 255, {}},
        {"version 4", hdr(4, 1, 0x5858, 0, 1, V, 0, 0), 255, {}},
        {"11 bytes", Bytes{1, 0, 1, 0, 0x58, 0x58, 0, 0, 1, 0, 0x88}, 255, {}},
        {"msg_length beyond what arrived", cat(hdr(3, 1, 0x5858, 0, 1, V, 0, 3), {1, 2}), 255, {}},
        // All of it arrived, but more than the work area holds.
        {"msg_length beyond the work area", cat(hdr(3, 1, 0x5858, 0, 1, V, 0, 4100), Bytes(4100, 0x41)), 255, {}},
        {"version 0 passes", hdr(0, 0x0102, 0x5858, 9, 0x0304, V, 0, 0), 0,
         {0x00, 0x00, 0x02, 0x01, 0x5a, 0x5a, 0x09, 0x00, 0x04, 0x03, 0x88, 0x17, 0x00, 0x01, 0x00, 0x00}},
        // 12 bytes: msg_type and msg_length read as zero.
        {"12 bytes, zero-padded", Bytes{3, 0, 5, 0, 0x58, 0x58, 0, 0, 1, 0, 0x88, 0x17}, 0,
         {0x03, 0x00, 0x05, 0x00, 0x5a, 0x5a, 0x00, 0x00, 0x01, 0x00, 0x88, 0x17, 0x00, 0x01, 0x00, 0x00}},
        {"extra bytes ignored", cat(hdr(3, 6, 0x5858, 0, 1, V, 9, 1), {0x41, 0x42, 0x43}), 0,
         {0x03, 0x00, 0x06, 0x00, 0x5a, 0x5a, 0x00, 0x00, 0x01, 0x00, 0x88, 0x17, 0x00, 0x01, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // 255 stands for a refused datagram and 0 for one let through, so result and notice are
        // checked against each other.
        EXPECT_EQ(feed(c.datagram), c.result);
        Bytes sent;
        if (c.notice.empty()) {
            EXPECT_FALSE(take_sent(&sent));
        } else {
            ASSERT_TRUE(take_sent(&sent));
            EXPECT_EQ(sent, c.notice);
        }
    }
}

TEST_F(ManageRecvTest, DatagramsOfNonSessionStatesAreDropped)
{
    // These datagrams pass the header checks and give 0, so only the missing answer shows that
    // they were dropped.
    for (int state : {AC_SCANNING, AC_IDLE, AC_DISCOVER}) {
        join_ap(state, false);
        EXPECT_EQ(feed(hdr(3, 1, 0x5858, 0, 1, V, 0, 0)), 0);
        Bytes sent;
        EXPECT_FALSE(take_sent(&sent)) << state;
    }
    // The same slot is overwritten with the upgrade state; now the datagram must reach the upgrade
    // handler.
    join_ap(AC_UPGRADE, false);
    feed(hdr(3, 1, 0x5858, 0, 1, V, 22, 0));
    EXPECT_EQ(g_calls.handlers, std::vector<std::string>{"upgrade_package"});
}

// Compressed client reports: inflated up to 3072 bytes, exactly `reserve`.
TEST_F(ManageRecvTest, CompressedClientReportsInflate)
{
    join_ap(AC_RUNNING);
    // An ordinary size and the largest one allowed.
    for (size_t plain_len : {1000u, 3072u}) {
        Bytes plain(plain_len);
        for (size_t i = 0; i < plain_len; i++)
            plain[i] = static_cast<uint8_t>(i * 7);
        // The buffer gets the worst-case size first. compress() puts the real length into zlen,
        // and the buffer is cut to it so that msg_length matches the bytes sent.
        uLongf zlen = compressBound(plain_len);
        Bytes z(zlen);
        ASSERT_EQ(compress(z.data(), &zlen, plain.data(), plain_len), Z_OK);
        z.resize(zlen);
        // reserve carries the inflated length and msg_length the compressed one.
        ASSERT_EQ(feed(cat(hdr(2, 4, 0x5858, static_cast<uint16_t>(plain_len), 1, V, 9,
                               static_cast<uint16_t>(zlen)), z)), 0);

        Bytes sent;
        ASSERT_TRUE(take_sent(&sent));
        auto q = take_queued();
        ASSERT_EQ(q.size(), 1u);
        // The AP's six address bytes stand in front of the inflated report: 1000 bytes make a
        // record of 1006, and 3072 make 3078.
        EXPECT_EQ(q[0]->length, plain_len + 6);
        EXPECT_EQ(Bytes(q[0]->msg, q[0]->msg + 6), Bytes(kApMac.begin(), kApMac.end()));
        EXPECT_EQ(Bytes(q[0]->msg + 6, q[0]->msg + q[0]->length), plain);
        acwtp_msg_free(q[0]);
    }
}

TEST_F(ManageRecvTest, BadCompressedReportsAreDropped)
{
    join_ap(AC_RUNNING);
    // One byte more than the limit. The first case announces it truthfully and is refused for its
    // size; the second announces 3000 while 3073 come out.
    Bytes plain(3073, 'x');
    uLongf zlen = compressBound(plain.size());
    Bytes z(zlen);
    ASSERT_EQ(compress(z.data(), &zlen, plain.data(), plain.size()), Z_OK);
    z.resize(zlen);
    struct {
        const char *what;
        Bytes d;
    } cases[] = {
        {"reserve above 3072", cat(hdr(2, 1, 0x5858, 3073, 1, V, 9, static_cast<uint16_t>(zlen)), z)},
        {"inflates to other than reserve", cat(hdr(2, 1, 0x5858, 3000, 1, V, 9, static_cast<uint16_t>(zlen)), z)},
        {"not zlib", cat(hdr(2, 1, 0x5858, 100, 1, V, 9, 4), {1, 2, 3, 4})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(feed(c.d), 255);
        Bytes sent;
        // A dropped report is not acknowledged either, so the AP does not take it for delivered.
        EXPECT_FALSE(take_sent(&sent));
        EXPECT_TRUE(take_queued().empty());
    }
}

TEST_F(ManageRecvTest, ClientReportsOnlyVersion2InflateAndOnlyWhenLengthsDiffer)
{
    join_ap(AC_RUNNING);
    struct {
        // Version 2 with reserve equal to msg_length (3) counts as uncompressed, and versions 1
        // and 3 ignore reserve even when it is 99. "abc" is not a zlib stream, so an attempt to
        // inflate it would fail the report.
        uint16_t proto, reserve;
    } cases[] = {{2, 3}, {1, 99}, {3, 99}};
    for (const auto &c : cases) {
        ASSERT_EQ(feed(cat(hdr(c.proto, 1, 0x5858, c.reserve, 1, V, 9, 3), {'a', 'b', 'c'})), 0);
        auto q = take_queued();
        ASSERT_EQ(q.size(), 1u) << c.proto;
        EXPECT_EQ(Bytes(q[0]->msg + 6, q[0]->msg + q[0]->length), (Bytes{'a', 'b', 'c'}));
        acwtp_msg_free(q[0]);
    }
}

// ---- Running state ----

TEST_F(ManageRunningTest, EchoIsCountedAndAnsweredWithTheConfigVersion)
{
    join_ap(AC_RUNNING);
    // Four missed intervals already counted, so the zero expected below proves a reset. With
    // echo_times at 1, this echo is the second.
    ap_slot().timeout_num = 4;
    ap_slot().echo_times = 1;
    ASSERT_EQ(feed(hdr(3, 0x1234, 0x5858, 7, 0x0102, V, 0, 0)), 0);
    Bytes sent;
    ASSERT_TRUE(take_sent(&sent));
    // The header comes back unchanged except for the length, now 2, followed by the config version
    // "07" that join_ap put into the AP's record.
    EXPECT_EQ(sent, (Bytes{0x03, 0x00, 0x34, 0x12, 0x58, 0x58, 0x07, 0x00, 0x02, 0x01, 0x88, 0x17, 0x00, 0x00,
                           0x02, 0x00, '0', '7'}));
    EXPECT_EQ(ap_slot().timeout_num, 0);
    EXPECT_EQ(ap_slot().echo_times, 2);
    ASSERT_EQ(g_calls.sql.size(), 1u); // the second echo stores the AP's row
}

TEST_F(ManageRunningTest, TimeRequestIsAnsweredWithTimeAndZone)
{
    join_ap(AC_RUNNING);
    struct {
        // Text that is no number counts as zone 0, as does a missing file. 70000 is 0x11170, of
        // which the low 16 bits, 0x1170, go out as 70 11.
        const char *file; // null: no file
        uint8_t zone_lo, zone_hi;
    } cases[] = {{"8\n", 0x08, 0x00}, {nullptr, 0, 0}, {"abc", 0, 0}, {"70000", 0x70, 0x11}};
    for (const auto &c : cases) {
        std::string path = std::string(getenv("AC_ROOT")) + "/etc/time_zone";
        std::remove(path.c_str());
        if (c.file)
            std::ofstream(path) << c.file;
        // The answer carries the system's time and not g_now, so its value is only pinned between
        // two readings taken around the call.
        uint32_t before = static_cast<uint32_t>(time(nullptr));
        ASSERT_EQ(feed(hdr(1, 0x0a0b, 0x5858, 3, 0x0005, V, 13, 0)), 0);
        uint32_t after = static_cast<uint32_t>(time(nullptr));
        Bytes sent;
        ASSERT_TRUE(take_sent(&sent));
        // Sixteen header bytes, four of time and two of zone.
        ASSERT_EQ(sent.size(), 22u);
        EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 16),
                  (Bytes{0x01, 0x00, 0x0b, 0x0a, 0x58, 0x58, 0x03, 0x00, 0x05, 0x00, 0x88, 0x17, 0x0d, 0x00, 0x06,
                         0x00}));
        // The top byte is widened to unsigned before the shift, because as an int a value from
        // 0x80 up would not fit after moving 24 places.
        uint32_t t = sent[16] | sent[17] << 8 | sent[18] << 16 | static_cast<uint32_t>(sent[19]) << 24;
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
        EXPECT_EQ(sent[20], c.zone_lo);
        EXPECT_EQ(sent[21], c.zone_hi);
    }
}

TEST_F(ManageRunningTest, ClientReportIsAnsweredWithZeroCharacterAndQueued)
{
    join_ap(AC_RUNNING);
    ASSERT_EQ(feed(cat(hdr(3, 0x0009, 0x5858, 2, 0x0001, V, 9, 2), {0xaa, 0xbb})), 0);
    Bytes sent;
    ASSERT_TRUE(take_sent(&sent));
    // One payload byte, the character '0' (0x30) and not a zero byte.
    EXPECT_EQ(sent, (Bytes{0x03, 0x00, 0x09, 0x00, 0x58, 0x58, 0x02, 0x00, 0x01, 0x00, 0x88, 0x17, 0x09, 0x00,
                           0x01, 0x00, 0x30}));
    auto q = take_queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]->flags, PROTO_MSG);
    EXPECT_EQ(q[0]->type, 9);
    EXPECT_EQ(q[0]->ap_num, 1);
    // Six address bytes plus the two bytes of the report.
    EXPECT_EQ(q[0]->length, 8u);
    EXPECT_EQ(Bytes(q[0]->msg, q[0]->msg + 8), (Bytes{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0xaa, 0xbb}));
    acwtp_msg_free(q[0]);
}

// Awaiting-ack record of seq 42 naming the AP and one other.
void await_ack(uint16_t type)
{
    // Two addresses of six bytes and one byte of message behind them. The first is kApMac, whose
    // answer the tests feed.
    uint8_t msg[12 + 1] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0, 0, 0, 0, 9, 0xee};
    ACWTP_MSG_TABLE rec{};
    rec.type = type;
    rec.ap_num = 2;
    rec.flags = CGI_MSG;
    rec.length = sizeof(msg);
    rec.msg = msg;
    // Sequence number 42 is what the answers below carry in their header; it ties an answer to
    // this record.
    ASSERT_EQ(acwtp_msged_list_add(&rec, 42, 1), 0);
}

// Gives the number of addresses still waiting, or -1 when the record is gone. The lock is held
// until the count has been read.
int ack_waiting(void)
{
    ac_lock_guard hold(acwtp_msged_mutex);
    ACWTP_MSGED_QUEUE *r = acwtp_msged_list_find(42);
    return r ? r->ap_num : -1;
}

TEST_F(ManageRunningTest, AnswersToSettingsMessages)
{
    struct Case {
        const char *what;
        // 0x0207, 0x0007 and 0x0107 are all type 7 by their low byte; of the high bytes shown,
        // only 01 makes the AP leave. A refusal, payload 1, keeps both addresses waiting, whereas
        // the single setting 0x0010 is struck off even with payload 1.
        uint16_t msg_type;
        Bytes payload;
        int waiting_after; // MACs left on the record
        bool leaves;
    } cases[] = {
        {"settings ok", 0x0207, {0}, 1, false},
        {"settings ok, no payload", 0x0007, {}, 1, false},
        {"settings refused", 0x0007, {1}, 2, false},
        {"settings ok, leaving", 0x0107, {0}, 1, true},
        {"restart", 0x0004, {0}, 1, true},
        {"restore", 0x0005, {0}, 1, true},
        {"single setting", 0x0010, {1}, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with fresh tables, so an old record for sequence number 42 cannot be
        // counted.
        SetUp();
        join_ap(AC_RUNNING);
        // join_ap does not count the AP as online, so the count is set by hand; leaving must bring
        // it to 0.
        wtp_online_num_count = 1;
        await_ack(7);
        ASSERT_EQ(feed(cat(hdr(3, 42, 0x5858, 0, 1, V, c.msg_type, static_cast<uint16_t>(c.payload.size())),
                           c.payload)), 0);
        EXPECT_EQ(ack_waiting(), c.waiting_after);
        EXPECT_EQ(ap_slot().ap_status, c.leaves ? 0 : 1);
        EXPECT_EQ(wtp_online_num_count.load(), c.leaves ? 0 : 1);
        if (c.leaves) {
            ASSERT_GE(g_calls.mib.size(), 1u);
            // The link-down status is recorded first; a restore adds a second update with code 41.
            EXPECT_EQ(g_calls.mib[0].code, 6);
            EXPECT_EQ(g_calls.mib[0].first, AP_LINK_DOWN);
            bool restore = c.msg_type == 5;
            ASSERT_EQ(g_calls.mib.size(), restore ? 2u : 1u);
            if (restore) {
                EXPECT_EQ(g_calls.mib[1].code, 41);
            }
            ASSERT_EQ(g_calls.alarms.size(), 1u);
            EXPECT_EQ(g_calls.alarms[0].first, 3);
        } else {
            EXPECT_TRUE(g_calls.mib.empty());
            EXPECT_TRUE(g_calls.alarms.empty());
        }
    }
}

TEST_F(ManageRunningTest, DispatchByType)
{
    struct Case {
        uint16_t msg_type;
        Bytes payload;
        std::vector<std::string> handlers;
        // The payload byte is read as a signed number: 0xfe arrives as alarm -2.
        int alarm; // -1 none
    } cases[] = {
        {24, {}, {"portal_auth"}, -1},
        {32, {}, {"ad_config"}, -1},
        {36, {}, {"ad_enable"}, -1},
        {38, {}, {"pmk_r0"}, -1},
        {39, {}, {"neighbor"}, -1},
        {0x0127, {}, {"neighbor"}, -1}, // low byte decides
        {11, {0xfe}, {}, -2},
        {10, {}, {}, -1},
        {14, {}, {}, -1},
        {15, {}, {}, -1},
        {31, {}, {}, -1},
        {40, {}, {}, -1},
        {42, {}, {}, -1},
        {255, {}, {}, -1},
    };
    join_ap(AC_RUNNING);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg_type);
        // The AP joins only once; just the recordings are cleared between the cases.
        g_calls = Calls{};
        ASSERT_EQ(feed(cat(hdr(3, 1, 0x5858, 0, 1, V, c.msg_type, static_cast<uint16_t>(c.payload.size())),
                           c.payload)), 0);
        EXPECT_EQ(g_calls.handlers, c.handlers);
        if (c.alarm == -1) {
            EXPECT_TRUE(g_calls.alarms.empty());
        } else {
            ASSERT_EQ(g_calls.alarms.size(), 1u);
            EXPECT_EQ(g_calls.alarms[0].first, c.alarm);
        }
        Bytes sent;
        // Nothing goes out for any of these types, whether a handler is called or not.
        EXPECT_FALSE(take_sent(&sent));
    }
}

TEST_F(ManageRunningTest, UnknownOrDownApIsRefused)
{
    // In the joined-AP table but without a record in the AP table. The running-state handler is
    // called directly, so the receive checks in front of it play no part.
    join_ap(AC_RUNNING, false);
    uint8_t work[4096] = {};
    auto *node = reinterpret_cast<udp_skb_info *>(work);
    Bytes h = hdr(3, 1, 0x5858, 0, 1, V, 0, 0);
    // Puts the header where the receive path leaves a datagram for the handlers, inside a zeroed
    // work area.
    memcpy(node->udp_pkt, h.data(), h.size());
    EXPECT_EQ(manage_running_package_handle(kApMac.data(), kApIp, node), 255);
    // Now the record exists but says the link is down, which must be refused just the same.
    join_ap(AC_RUNNING, true, AP_LINK_DOWN);
    EXPECT_EQ(manage_running_package_handle(kApMac.data(), kApIp, node), 255);
    Bytes sent;
    EXPECT_FALSE(take_sent(&sent));
}

TEST_F(ManageRunningTest, UpgradeAnswer)
{
    join_ap(AC_RUNNING);
    // Payload '0' reports success: the acknowledgement has type 0x17 and no payload, the slot
    // moves to the upgrade state, and a timer is armed 600 seconds after the stopped clock.
    ASSERT_EQ(feed(cat(hdr(3, 5, 0x5959, 2, 1, V, 6, 1), {'0'})), 0);
    Bytes sent;
    ASSERT_TRUE(take_sent(&sent));
    EXPECT_EQ(sent, (Bytes{0x03, 0x00, 0x05, 0x00, 0x59, 0x59, 0x02, 0x00, 0x01, 0x00, 0x88, 0x17, 0x17, 0x00,
                           0x00, 0x00}));
    ASSERT_EQ(g_calls.mib.size(), 1u);
    EXPECT_EQ(g_calls.mib[0].first, AP_UPGRAD_RCV_WAIT);
    EXPECT_EQ(ap_slot().current_status, AC_UPGRADE);
    EXPECT_EQ(armed(upgrade_timeout, &ap_slot().upgrade_timeout), std::vector<time_t>{1700000000 + 600});

    SetUp();
    join_ap(AC_RUNNING);
    // Any other first character is tested here with "12": the answer is still acknowledged, but
    // the upgrade is recorded as failed and the AP stays in the running state.
    ASSERT_EQ(feed(cat(hdr(3, 5, 0x5959, 2, 1, V, 6, 2), {'1', '2'})), 0);
    ASSERT_TRUE(take_sent(&sent));
    ASSERT_EQ(g_calls.mib.size(), 1u);
    EXPECT_EQ(g_calls.mib[0].first, AP_UPGRAD_FAILED);
    EXPECT_EQ(ap_slot().current_status, AC_RUNNING);
}

// ---- Keepalive ----

TEST_F(ManageRunningTest, EchoTimeoutCountsIntervalsAndStopsAfterSix)
{
    join_ap(AC_RUNNING, false);
    // The address of this counter also identifies the timer, so armed() looks it up by the same
    // pointer.
    int &timeout_num = ap_slot().timeout_num;
    acwtp_echo_timeout(echo_timeout, &timeout_num, g_echo_interval, 0);
    for (int i = 1; i <= 6; i++) {
        // Moves the clock exactly to the next expiry, so each round fires the timer once.
        g_now.tv_sec += 20;
        echo_calltimeout();
        EXPECT_EQ(timeout_num, i);
        // The first five time-outs arm the timer again and the sixth does not.
        EXPECT_EQ(armed(echo_timeout, &timeout_num).size(), i <= 5 ? 1u : 0u) << i;
    }
    // Long past another interval: with no timer left, the count stays at 6.
    g_now.tv_sec += 100;
    echo_calltimeout();
    EXPECT_EQ(timeout_num, 6);
}

// ---- Configuration exchange ----

TEST_F(ManageConfigTest, AcceptedReportMovesTheApToRunning)
{
    // Without a record in the AP table, as the report is what brings the AP's settings.
    join_ap(AC_CONFIG_UPGRADE, false);
    g_parse_result = 0;
    ASSERT_EQ(feed(cat(hdr(3, 0x0011, 0x5858, 5, 0x0021, V, 8, 3), {'0', '7', 0x99})), 0);
    ASSERT_EQ(g_calls.parses.size(), 1u);
    EXPECT_EQ(g_calls.parses[0].version, 3);
    EXPECT_EQ(g_calls.parses[0].ap_type, 0x21);
    // The parser gets the whole payload, including the two version characters in front.
    EXPECT_EQ(g_calls.parses[0].data, (Bytes{'0', '7', 0x99}));
    Bytes sent;
    ASSERT_TRUE(take_sent(&sent));
    // reserve is not copied into the answer.
    EXPECT_EQ(sent, (Bytes{0x03, 0x00, 0x11, 0x00, 0x58, 0x58, 0x00, 0x00, 0x21, 0x00, 0x88, 0x17, 0x08, 0x00,
                           0x01, 0x00, 0x00}));
    EXPECT_EQ(ap_slot().current_status, AC_RUNNING);
    EXPECT_EQ(wtp_online_num_count.load(), 1);
    ASSERT_EQ(g_calls.mib.size(), 1u);
    EXPECT_EQ(g_calls.mib[0].code, 12);
    // The version text "07" from the start of the report is passed on as the number 7.
    EXPECT_EQ(g_calls.mib[0].word, 7);
    // Supervision begins with the move to the running state: the first echo time-out is due one
    // interval of 20 seconds later.
    EXPECT_EQ(armed(echo_timeout, &ap_slot().timeout_num), std::vector<time_t>{1700000000 + 20});
}

// The report is parsed outside the table's lock: if the slot is dropped
// meanwhile (configuration time-out), or its address already belongs to
// another AP's new slot, the reporting AP is neither counted nor supervised,
// and the other AP's slot is left as it is.
TEST_F(ManageConfigTest, SlotDroppedWhileTheReportIsParsed)
{
    for (bool reused : {false, true}) {
        SCOPED_TRACE(reused ? "address reused" : "slot dropped");
        SetUp();
        join_ap(AC_CONFIG_UPGRADE, false);
        g_parse_result = 0;
        // Runs inside the fake parser, between the lookup of the slot and the use of the parse
        // result. It takes g_apjioned_mutex itself and so depends on the channel having released
        // it.
        g_parse_hook = [reused] {
            ac_lock_guard hold(g_apjioned_mutex);
            ACWTP_JOIN_LIST &s = ap_slot();
            memset(&s, 0, sizeof(s));
            if (reused) {
                // Same address, other MAC and other tag: the IP address alone must not be enough
                // to recognise the slot as the reporting AP's.
                memcpy(s.ap_mac, "\x02\x99\x99\x99\x99\x99", 6);
                memcpy(s.ap_ip, kApIp, 4);
                s.ap_status = 1;
                s.current_status = AC_CONFIG_UPGRADE;
                s.tag = 9;
            }
        };
        // Keeps whatever the channel prints about the lost slot out of the test's output.
        testing::internal::CaptureStdout();
        feed(cat(hdr(3, 0x0011, 0x5858, 5, 0x0021, V, 8, 3), {'0', '7', 0x99}));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(wtp_online_num_count.load(), 0);
        // After a plain drop the slot is all zero; after reuse it keeps the state the other AP
        // had.
        EXPECT_EQ(ap_slot().current_status, reused ? AC_CONFIG_UPGRADE : 0);
        EXPECT_TRUE(armed(echo_timeout, &ap_slot().timeout_num).empty());
        EXPECT_TRUE(g_calls.mib.empty());
    }
}

TEST_F(ManageConfigTest, OlderReportGetsFullConfigurationAndTheSlotIsDropped)
{
    join_ap(AC_CONFIG_UPGRADE, false);
    // Result 3 makes the channel ask the builder for the full configuration, seen as "cfg" in the
    // answer.
    g_parse_result = 3;
    ASSERT_EQ(feed(cat(hdr(1, 2, 0x5858, 0, 4, V, 8, 2), {'0', '1'})), 0);
    Bytes sent;
    ASSERT_TRUE(take_sent(&sent));
    EXPECT_EQ(sent, (Bytes{0x01, 0x00, 0x02, 0x00, 0x58, 0x58, 0x00, 0x00, 0x04, 0x00, 0x88, 0x17, 0x08, 0x00,
                           0x03, 0x00, 'c', 'f', 'g'}));
    ASSERT_EQ(g_calls.mib.size(), 1u);
    EXPECT_EQ(g_calls.mib[0].code, 39);
    EXPECT_EQ(g_calls.mib[0].first, 0);
    // The AP is dropped after the answer and was never counted as online; it has to join again.
    EXPECT_EQ(ap_slot().ap_status, 0);
    EXPECT_EQ(wtp_online_num_count.load(), 0);
}

TEST_F(ManageConfigTest, RefusedOrUnparsedReportsLeaveTheSlot)
{
    struct Case {
        const char *what;
        Bytes d;
        // A parser result of 255 is answered with payload 01. Version 0 has no parser, so nothing
        // is parsed or sent. 0x0108 is not taken as a report: in this state the whole type must be
        // 8, unlike the running state, where the low byte decides.
        int parse_result;
        size_t parses;
        Bytes answer; // empty: none
    } cases[] = {
        {"refused", cat(hdr(2, 3, 0x5858, 0, 1, V, 8, 1), {0}), 255, 1,
         {0x02, 0x00, 0x03, 0x00, 0x58, 0x58, 0x00, 0x00, 0x01, 0x00, 0x88, 0x17, 0x08, 0x00, 0x01, 0x00, 0x01}},
        {"version 0", cat(hdr(0, 3, 0x5858, 0, 1, V, 8, 1), {0}), 0, 0, {}},
        {"not a report", hdr(3, 3, 0x5858, 0, 1, V, 0, 0), 0, 0, {}},
        {"report type with flags", hdr(3, 3, 0x5858, 0, 1, V, 0x0108, 0), 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        join_ap(AC_CONFIG_UPGRADE, false);
        g_parse_result = c.parse_result;
        ASSERT_EQ(feed(c.d), 0);
        EXPECT_EQ(g_calls.parses.size(), c.parses);
        Bytes sent;
        if (c.answer.empty()) {
            EXPECT_FALSE(take_sent(&sent));
        } else {
            ASSERT_TRUE(take_sent(&sent));
            EXPECT_EQ(sent, c.answer);
        }
        // The slot stays as it was, with no echo timer armed, so the AP can send another report.
        EXPECT_EQ(ap_slot().current_status, AC_CONFIG_UPGRADE);
        EXPECT_EQ(ap_slot().ap_status, 1);
        EXPECT_TRUE(g_calls.mib.empty());
        EXPECT_TRUE(armed(echo_timeout, &ap_slot().timeout_num).empty());
    }
}

} // namespace
