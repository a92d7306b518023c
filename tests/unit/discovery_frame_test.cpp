// Discovery frames: reading requests, the address rule, model learning and
// the tag mask, against bytes written out by hand.
#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_test_support.h"
#include "acwtp_main.h"
#include "discovery_test_env.h"
#include "thread_discovery_handle.h"

using dte::Bytes;
using dte::calls;
using dte::DiscoveryTest;
using dte::request;
using dte::sent;

namespace {

struct ParseCase {
    const char *what;
    Bytes frame;
    int accepted;
    uint16_t msg_length;
};

Bytes with(Bytes f, size_t at, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        f.at(at++) = b;
    return f;
}

Bytes cut(Bytes f, size_t n)
{
    f.resize(n);
    return f;
}

Bytes padded(Bytes f, size_t n)
{
    f.resize(n, 0);
    return f;
}

TEST(DiscoveryParse, AcceptsOnlyDiscoveryRequestsAndClampsTheLength)
{
    const Bytes base = request(1, 2, {192, 168, 0, 77});
    const Bytes data44 = request(1, 2, {192, 168, 0, 77}, 70, dte::product_info("x1", 9, 70));
    const ParseCase cases[] = {
        {"plain request", base, 1, 0},
        {"padded to the Ethernet minimum", padded(base, 60), 1, 0},
        {"kind 1 is still a request", with(base, 15, {1}), 1, 0},
        {"with a product record", data44, 1, 44},
        {"record cut short: length clamped", cut(data44, 42), 1, 10},
        {"length beyond the frame", with(base, 30, {0xff, 0xff}), 1, 0},
        {"vendor bytes swapped", with(base, 26, {0x17, 0x88}), 0, 0},
        {"answer, not request", with(base, 28, {0x03, 0x00}), 0, 0},
        {"sub-flags set", with(base, 28, {0x02, 0x01}), 0, 0},
        {"broadcast ethertype", with(base, 12, {0x57, 0x57}), 0, 0},
        {"header one byte short", cut(base, 31), 0, 0},
        {"empty", Bytes{}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AP_ETH_PKT req;
        EXPECT_EQ(discovery_frame_parse(c.frame.data(), c.frame.size(), &req), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(req.msg_length, c.msg_length);
        }
    }

    // More than a frame's worth: the data never exceeds 1482 bytes.
    Bytes big = with(padded(base, 4000), 30, {0xff, 0xff});
    AP_ETH_PKT req;
    ASSERT_EQ(discovery_frame_parse(big.data(), big.size(), &req), 1);
    EXPECT_EQ(req.msg_length, 1482);
}

TEST_F(DiscoveryTest, AdmittedAnswerIs34BytesWithTheTag)
{
    Bytes f = request(1, 2, {192, 168, 0, 77});
    AP_ETH_PKT req;
    ASSERT_EQ(discovery_frame_parse(f.data(), f.size(), &req), 1);
    EXPECT_EQ(discovery_request_handle(&req), 1);

    const Bytes expect = {
        0x02, 0x00, 0x00, 0x00, 0x00, 0x01, // dmac: the AP
        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, // smac: the controller
        0x58, 0x58, 0x07, 0x01,             // type, seq, reserve 1
        0xc0, 0xa8, 0x00, 0x4d,             // dip 192.168.0.77
        0xc0, 0xa8, 0x00, 0x01,             // sip 192.168.0.1
        0x05, 0x00, 0x88, 0x17,             // ap_type 5, vendor 6024
        0x03, 0x00, 0x02, 0x00,             // answer, length 2
        0x01, 0x00,                         // tag 1
    };
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], expect);
    EXPECT_EQ(dte::journal(), std::vector<std::string>{"arp -s 192.168.0.77 02:00:00:00:00:01"});
}

struct RuleCase {
    const char *what;
    uint8_t kind;
    std::array<uint8_t, 4> sip;
    bool admitted;
    bool error_line;
};

TEST_F(DiscoveryTest, AddressRuleRefusesWithAnEmptyAnswer)
{
    const RuleCase cases[] = {
        {"kind 1 in the subnet", 1, {192, 168, 0, 9}, false, false},
        {"kind 2 without address", 2, {0, 0, 0, 0}, false, false},
        {"kind 3 without address", 3, {0, 0, 0, 0}, false, true},
        {"kind 2 outside the subnet", 2, {192, 168, 1, 5}, false, true},
        {"kind 3 outside the subnet", 3, {10, 0, 0, 5}, false, true},
        {"unknown kind", 4, {192, 168, 0, 9}, false, false},
        {"kind 3 in the subnet", 3, {192, 168, 0, 9}, true, false},
        {"kind 2 in the subnet", 2, {192, 168, 0, 254}, true, false},
    };
    uint8_t n = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes f = request(n++, c.kind, c.sip);
        AP_ETH_PKT req;
        ASSERT_EQ(discovery_frame_parse(f.data(), f.size(), &req), 1);
        testing::internal::CaptureStdout();
        discovery_request_handle(&req);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("ap's IP is error,") != std::string::npos, c.error_line) << out;

        auto frames = sent();
        ASSERT_EQ(frames.size(), 1u);
        if (c.admitted) {
            EXPECT_EQ(frames[0].size(), 34u);
            continue;
        }
        // The refusal: header only, reserve 1, msg_length 0.
        Bytes expect = {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(n - 1),
                        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x58, 0x58, 0x07, 0x01,
                        c.sip[0], c.sip[1], c.sip[2], c.sip[3], 0xc0, 0xa8, 0x00, 0x01,
                        0x05, 0x00, 0x88, 0x17, 0x03, 0x00, 0x00, 0x00};
        EXPECT_EQ(frames[0], expect);
        ac_lock_guard hold(g_apjioned_mutex);
        EXPECT_EQ(acwtp_joined_node_find_locked(c.sip.data()), nullptr);
    }
    // Only the two admitted APs are bound.
    EXPECT_EQ(dte::journal().size(), 2u);
}

TEST(DiscoveryAddress, SubnetTest)
{
    const uint8_t ac[4] = {192, 168, 0, 1}, mask[4] = {255, 255, 255, 0};
    memcpy(g_ac_ip, ac, 4);
    memcpy(g_ac_mask, mask, 4);
    const uint8_t in[4] = {192, 168, 0, 200}, out[4] = {192, 168, 1, 200}, zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(check_ip_in_net(in), 1);
    EXPECT_EQ(check_ip_in_net(out), 0);
    EXPECT_EQ(check_ip_in_net(zero), 0);
}

TEST(DiscoveryModelName, OnlyPlainNamesAreLearned)
{
    struct { const char *name; int plain; } cases[] = {
        {"x1", 1}, {"AP-300_v2.1", 1}, {"", 0}, {"a/b", 0}, {"../x", 0},
        {"x;reboot", 0}, {"x y", 0}, {"x\nrm", 0}, {"\xc3\xa9", 0},
    };
    for (const auto &c : cases) {
        uint8_t field[32] = {0};
        memcpy(field, c.name, strlen(c.name));
        EXPECT_EQ(ap_model_name_plain(field, sizeof(field)), c.plain) << c.name;
    }
    uint8_t full[32];
    memset(full, 'a', sizeof(full));   // no terminator: the 32 bytes are the name
    EXPECT_EQ(ap_model_name_plain(full, sizeof(full)), 1);
}

// Sends a request with a product record and returns whether it was answered.
size_t ask(uint8_t n, uint16_t ap_type, const Bytes &info)
{
    Bytes f = request(n, 2, {192, 168, 0, n}, ap_type, info);
    AP_ETH_PKT req;
    EXPECT_EQ(discovery_frame_parse(f.data(), f.size(), &req), 1);
    discovery_request_handle(&req);
    return sent().size();
}

TEST_F(DiscoveryTest, NewModelIsLearnedAndStoredAtEveryRequest)
{
    g_ap_product[70].ap_type = 0;   // a free row
    EXPECT_EQ(ask(1, 70, dte::product_info("x1", 0x11223344, 70)), 1u);
    const PRODUCT_AP &row = g_ap_product[70];
    EXPECT_EQ(row.ap_type, 70);
    EXPECT_STREQ(reinterpret_cast<const char *>(row.ap_name), "x1");
    EXPECT_STREQ(reinterpret_cast<const char *>(row.image_name), "/var/x1_image");
    EXPECT_EQ(row.product_id, 0x11223344u);
    EXPECT_EQ(row.ssid_num_24g, 4);
    EXPECT_EQ(row.ssid_num_5g, 2);
    EXPECT_EQ(row.rf_num, 2);
    EXPECT_EQ(row.flag_old_crc, 1);

    // Known now: nothing learned, stored again (the store keeps the first).
    EXPECT_EQ(ask(2, 70, dte::product_info("other", 5, 70)), 1u);
    EXPECT_STREQ(reinterpret_cast<const char *>(row.ap_name), "x1");
    ASSERT_EQ(calls().models.size(), 2u);
    EXPECT_EQ(calls().models[0].name, "x1");
    EXPECT_EQ(calls().models[1].ap_type, 70);
}

TEST_F(DiscoveryTest, ModelLearningEdgeCases)
{
    // An unsafe name is not learned, not stored; the AP is still answered.
    g_ap_product[71].ap_type = 0;
    EXPECT_EQ(ask(1, 71, dte::product_info("../../etc/x", 1, 71)), 1u);
    EXPECT_NE(g_ap_product[71].ap_type, 71);
    EXPECT_TRUE(calls().models.empty());

    // A long name: the image name keeps its first 20 characters.
    g_ap_product[72].ap_type = 0;
    ask(2, 72, dte::product_info("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1, 72));
    EXPECT_STREQ(reinterpret_cast<const char *>(g_ap_product[72].image_name),
                 "/var/ABCDEFGHIJKLMNOPQRST_image");

    // Built-in range: learned into a free row but never stored.
    g_ap_product[60].ap_type = 0;
    ask(3, 60, dte::product_info("b60", 1, 60));
    EXPECT_EQ(g_ap_product[60].ap_type, 60);
    EXPECT_EQ(calls().models.size(), 1u);   // the long-named model only

    // Counts beyond the bands' limits are learned at the limits (other
    // modules size arrays by them).
    g_ap_product[73].ap_type = 0;
    Bytes big = dte::product_info("many", 1, 73);
    big[36] = 200;   // 2.4 GHz SSIDs
    big[37] = 200;   // 5 GHz SSIDs
    big[38] = 9;     // radios
    ask(6, 73, big);
    EXPECT_EQ(g_ap_product[73].ssid_num_24g, 8);
    EXPECT_EQ(g_ap_product[73].ssid_num_5g, 4);
    EXPECT_EQ(g_ap_product[73].rf_num, 2);

    // Beyond the table: nothing learned, otherwise handled normally.
    EXPECT_EQ(ask(4, 250, dte::product_info("big", 1, 250)), 1u);

    // Data with header ap_type 0: dropped without an answer.
    EXPECT_EQ(ask(5, 0, dte::product_info("zero", 1, 7)), 0u);
    EXPECT_EQ(dte::journal().size(), 5u);   // one "arp -s" per admitted AP
}

TEST_F(DiscoveryTest, TaggedFrameSelectsBitsAndSendsWholeFrame)
{
    AP_BRC_ETH_PKT f;
    memset(&f, 0, sizeof(f));
    ap_brc_tag_set(f.tag, 1);
    ap_brc_tag_set(f.tag, 9);
    ap_brc_tag_set(f.tag, 512);
    ap_brc_tag_set(f.tag, 0);     // out of range: nothing
    ap_brc_tag_set(f.tag, 513);
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&f);
    for (int i = 32; i < 96; i++) {
        uint8_t want = i == 32 ? 0x01 : i == 33 ? 0x01 : i == 95 ? 0x80 : 0x00;
        EXPECT_EQ(raw[i], want) << "byte " << i;
    }
    EXPECT_EQ(ap_brc_tag_isset(f.tag, 9), 1);
    EXPECT_EQ(ap_brc_tag_isset(f.tag, 10), 0);

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
    close(g_brc_eth_sock);
    g_brc_eth_sock = sv[0];
    f.msg_length = 3;
    EXPECT_EQ(send_brc_pkt_layer2(&f), 0);
    uint8_t buf[2048];
    EXPECT_EQ(recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT), 99);
    f.msg_length = 1419;          // more than the frame holds
    EXPECT_EQ(send_brc_pkt_layer2(&f), 255);
    EXPECT_EQ(send_brc_pkt_layer2(nullptr), 255);
    close(sv[1]);
}

std::atomic<bool> g_signal_taken{false};

void note_signal(int)
{
    g_signal_taken = true;
}

// A frame whose send is interrupted by a signal while it waits for room in
// the socket is still sent, whole: the broadcasts are never acknowledged, so
// a frame dropped there would be lost for good.
TEST_F(DiscoveryTest, ASendInterruptedByASignalStillSendsTheWholeFrame)
{
    struct sigaction sa {}, old_sa{};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: the waiting send returns EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old_sa), 0);

    AP_BRC_ETH_PKT brc;
    memset(&brc, 0, sizeof(brc));
    brc.msg_length = 3;
    AP_ETH_PKT eth;
    memset(&eth, 0, sizeof(eth));
    eth.msg_length = 3;
    struct Case {
        const char *what;
        std::atomic<int> &sock;
        std::function<int()> send;
        int sent;           // what the call returns for a whole frame
        ssize_t frame_len;
    } cases[] = {
        {"tagged frame", g_brc_eth_sock, [&] { return send_brc_pkt_layer2(&brc); }, 0, AP_BRC_HDR_LEN + 3},
        {"frame to every AP", g_brc_eth_sock, [&] { return send_nomal_brc_pkt_layer2(&eth); }, 0, AP_ETH_HDR_LEN + 3},
        {"discovery answer", gacdissocket, [&] { return send_pkt_to_ap_layer2(&eth); }, AP_ETH_HDR_LEN + 3,
         AP_ETH_HDR_LEN + 3},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
        const int old_sock = c.sock.exchange(sv[0]);
        // The peer's queue full: the next send waits for room.
        int queued = 0;
        while (send(sv[0], "x", 1, MSG_DONTWAIT) == 1)
            ++queued;
        ASSERT_GT(queued, 0);

        g_signal_taken = false;
        std::atomic<pid_t> tid{0};
        int rc = -2;
        std::thread sender([&] {
            tid = gettid();
            rc = c.send();
        });
        EXPECT_TRUE(actest::wait_until([&] {
            return tid != 0 && actest::proc_state("/proc/self/task/" + std::to_string(tid) + "/stat") == 'S';
        }));
        pthread_kill(sender.native_handle(), SIGUSR1);
        EXPECT_TRUE(actest::wait_until([] { return g_signal_taken.load(); }));
        // Room again: the waiting send goes on.
        char buf[2048];
        for (int i = 0; i < queued; ++i)
            EXPECT_EQ(recv(sv[1], buf, sizeof(buf), 0), 1);
        sender.join();
        EXPECT_EQ(rc, c.sent);
        EXPECT_EQ(recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT), c.frame_len);

        c.sock = old_sock;
        close(sv[0]);
        close(sv[1]);
    }
    sigaction(SIGUSR1, &old_sa, nullptr);
}

} // namespace
