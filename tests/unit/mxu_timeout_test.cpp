// Expiry sweeps and their notices: layer-2 frames of the local family and
// UDP datagrams of the cloud family, byte by byte.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "mxu_ap_portal.h"
#include "mxu_cloud_pt_sock.h"
#include "mxu_interpose.h"
#include "mxu_test_util.h"

using namespace mxutest;

namespace {

using Bytes = std::vector<uint8_t>;

// Receives every datagram waiting on fd (none within ms: empty).
std::vector<Bytes> drain(int fd, int ms = 100)
{
    std::vector<Bytes> out;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // The wait starts anew for each datagram, so a call ends only after ms of silence, or at
        // once on an error.
        if (::poll(&p, 1, ms) <= 0)
            return out;
        // Room enough for the largest notice expected here, 96 + 4 + 6 x 170 = 1120 bytes.
        Bytes b(4096);
        const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
        if (n < 0)
            return out;
        // Cut to the received length, so that comparing sizes checks the length of the frame.
        b.resize(n);
        out.push_back(b);
    }
}

// Gives each test empty account tables and a work area whose socket is one end of a datagram pair,
// so a layer-2 frame sent by a sweep can be read whole from pair_[1]. The library's tables and the
// clock outlive a test, which is why SetUp clears both families and moves the clock on instead of
// resetting it.
class MxuSweep : public ::testing::Test {
protected:
    void SetUp() override
    {
        root();
        mxu_ap_portal_clear_web_user();
        mxu_ap_portal_clear_access_code();
        mxu_cloud_ap_portal_clear_web_user();
        mxu_cloud_ap_portal_clear_access_code();
        clock_advance(1000);   // every sweep's gate open again
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair_), 0);
        std::memset(&blk_, 0, sizeof blk_);
        blk_.sock = pair_[0];
        // 6024 is 0x1788 and shows up in the notices as the bytes 0x88, 0x17.
        blk_.ac_vendor = 6024;
        const uint8_t ip[4] = {192, 168, 0, 1};
        const uint8_t mac[6] = {0x00, 0x90, 0x4c, 0x01, 0x02, 0x03};
        std::memcpy(blk_.ac_ip, ip, 4);
        std::memcpy(blk_.ac_mac, mac, 6);
    }
    void TearDown() override
    {
        ::close(pair_[0]);
        ::close(pair_[1]);
    }

    // An account whose validity ends in 5 minutes, with n clients online.
    void account_with_clients(const std::string &name, int n, int first_mac = 0)
    {
        // The limit of 1000 lies above the client counts used here, so it never turns a login
        // away.
        MXU_WEB_USER u = web_user(name, "pw", 1000, time_text(300));
        ASSERT_EQ(mxu_ap_portal_add_web_user(1, &u), 0);
        for (int i = 0; i < n; ++i) {
            AP_PT_MSG m = pt_msg(C_WEB_AUTH_CHECK, name, "pw", mac_text(first_mac + i));
            ASSERT_EQ(mxu_ap_portal_check_web_user(&m), WEB_USER_OK);
        }
    }

    // The type set here is the one the notice carries at byte 28. The caller moves the clock
    // first: the account must have expired and over a minute must have passed since the last sweep
    // that ran.
    void web_sweep()
    {
        blk_.msg_type = 35;
        mxu_web_user_timeout(&blk_);
    }

    int pair_[2] = {-1, -1};
    MXU_USER_WEB_TIMEOUT blk_;
};

// Compares the whole frame: a 32-byte header, a 64-byte tag, the client count at byte 96 and the
// MACs from byte 100. Afterwards it checks that the account itself is still there but expired.
TEST_F(MxuSweep, ExpiredWebUsersClientsGoOutInOneFrameByteForByte)
{
    account_with_clients("anna", 2, 0x10);
    // Taken right before the sweep, so the single frame is expected to carry the next number.
    const int seq = get_seq_num();
    // 600 s is past both the 300 s of validity and the one-minute gate.
    clock_advance(600);
    web_sweep();
    auto frames = drain(pair_[1]);
    ASSERT_EQ(frames.size(), 1u);

    const Bytes want = {
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff,        // dmac: broadcast
        0x00, 0x90, 0x4c, 0x01, 0x02, 0x03,        // smac: the controller
        0x57, 0x57,                                // ethertype
        static_cast<uint8_t>((seq + 1) % 256),     // seq_num
        0x03,                                      // reserve: every AP
        0, 0, 0, 0,                                // dip
        192, 168, 0, 1,                            // sip
        0x00, 0x00,                                // ap_type
        0x88, 0x17,                                // vendor 6024
        35, 0,                                     // msg_type
        16, 0,                                     // msg_length 4 + 6 x 2
    };
    Bytes expected = want;
    // The header ends at byte 32 and the tag fills bytes 32 to 95. msg_length leaves the tag out:
    // it counts only the 4 bytes of n and the MACs.
    expected.resize(96, 0);                        // tag: all zero
    for (uint8_t b : Bytes{2, 0, 0, 0,             // n
                           0x02, 0, 0, 0, 0x00, 0x11,   // newest client first
                           0x02, 0, 0, 0, 0x00, 0x10})
        expected.push_back(b);
    EXPECT_EQ(frames[0], expected);
    EXPECT_EQ(blk_.num, 2);   // the work area holds the last notice

    // The account is expired, its clients gone.
    AP_PT_MSG m = pt_msg(C_WEB_AUTH_CHECK, "anna", "pw", mac_text(0x10));
    // Name and password still match, so the answer is the timeout and not that of an unknown user.
    EXPECT_EQ(mxu_ap_portal_check_web_user(&m), WEB_USER_TIMEOUT);
    AP_PT_MSG leave = pt_msg(C_WEB_AUTH_MODIFY_USER_STATE, "anna", "", mac_text(0x10));
    // The sweep took this client off the account, so its leaving finds nothing to change and gives
    // 255.
    EXPECT_EQ(mxu_ap_portal_modify_web_user_state(&leave), 255);
}

// Tries both sides of the limit. 171 clients need a second frame for the last one, 170 fill one
// frame with no empty frame after it, and an expired account without clients sends none. A full
// frame has a msg_length of 4 + 6 x 170 = 1024.
TEST_F(MxuSweep, NoticesCarryAtMost170Macs)
{
    struct Case {
        int clients;
        std::vector<size_t> counts;
    } cases[] = {{171, {170, 1}}, {170, {170}}, {0, {}}};
    int mac = 0;
    for (const auto &c : cases) {
        mxu_ap_portal_clear_web_user();
        clock_advance(1000);
        account_with_clients("many", c.clients, mac);
        // Gives each case its own range of MACs, so no client of an earlier case turns up again.
        mac += 1000;
        clock_advance(600);
        web_sweep();
        auto frames = drain(pair_[1]);
        ASSERT_EQ(frames.size(), c.counts.size()) << c.clients << " clients";
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(u32_at(frames[i], 96), c.counts[i]);
            EXPECT_EQ(u16_at(frames[i], 30), 4 + 6 * c.counts[i]);
            EXPECT_EQ(frames[i].size(), 96 + 4 + 6 * c.counts[i]);
        }
    }
}

// Steps the clock around the one-minute limit and counts frames. A pass with a client to announce
// gives one frame and a closed gate gives none.
TEST_F(MxuSweep, GatePassesAtMostOnceAMinute)
{
    // An expired account with a client recorded by a link-up (taken whatever
    // the account's state), so that every pass that runs has one to announce.
    int mac = 0;
    // Each call makes a new account, named after the MAC number its client is about to use, so
    // names and clients never repeat. The date lies in the past, so the account is expired from
    // the start.
    auto expired_client = [&mac] {
        const std::string name = "x" + std::to_string(mac);
        MXU_WEB_USER u = web_user(name, "pw", 1000, "2001-01-01 00:00");
        ASSERT_EQ(mxu_ap_portal_add_web_user(1, &u), 0);
        AP_PT_MSG m = pt_msg(C_LINK_UP, name, "", mac_text(mac++));
        mxu_ap_portal_modify_web_user_state(&m);
    };
    // SetUp moved the clock far enough to open the gate. With no accounts nothing is sent, but
    // this pass sets the time the first step counts from.
    web_sweep();                                 // the first call passes
    EXPECT_TRUE(drain(pair_[1]).empty());
    // Advances add up from the last pass, not from the last call: 30 s is closed, and 31 s more
    // makes 61 and passes, so a closed call does not restart the minute. After the pass at -120
    // the clock goes back 30 s more, which is within a minute of that pass and stays closed.
    struct Step {
        long advance;
        size_t frames;
    } steps[] = {
        {30, 0},     // 30 s after the pass: closed
        {31, 1},     // 61 s after it: passes
        {60, 0},     // exactly 60 s: closed
        {1, 1},      // 61 s
        {-120, 1},   // a clock set back by two minutes opens it too
        {-30, 0},
    };
    for (const auto &st : steps) {
        expired_client();
        clock_advance(st.advance);
        web_sweep();
        EXPECT_EQ(drain(pair_[1]).size(), st.frames) << "after " << st.advance << " s";
        drain(pair_[1], 0);
        if (st.frames == 0)   // the client waits for the next pass: start the next step clean
            mxu_ap_portal_clear_web_user();
    }
}

// Fills an account to its limit of 2, lets it expire and then extends it. Clients removed by the
// sweep must no longer count against the limit.
TEST_F(MxuSweep, ExpiredAccountComesBackWithNoClientsOnline)
{
    MXU_WEB_USER u = web_user("pair", "pw", 2, time_text(300));
    ASSERT_EQ(mxu_ap_portal_add_web_user(1, &u), 0);
    for (int i = 0; i < 2; ++i) {
        AP_PT_MSG m = pt_msg(C_WEB_AUTH_CHECK, "pair", "pw", mac_text(i));
        ASSERT_EQ(mxu_ap_portal_check_web_user(&m), WEB_USER_OK);
    }
    clock_advance(600);
    web_sweep();
    // Differs from the first record only in its end of validity. last_username repeats the current
    // name, as the account is not being renamed.
    MXU_WEB_USER later = web_user("pair", "pw", 2, time_text(3600));
    std::strcpy(later.last_username, "pair");
    ASSERT_EQ(mxu_ap_portal_update_web_user(&later), 0);
    // MACs 2 and 3 are new clients. Had the sweep left the old two counted, the first of these
    // would already meet the limit.
    for (int i = 2; i < 4; ++i) {
        AP_PT_MSG m = pt_msg(C_WEB_AUTH_CHECK, "pair", "pw", mac_text(i));
        EXPECT_EQ(mxu_ap_portal_check_web_user(&m), WEB_USER_OK) << i;
    }
    // The limit itself still holds: with two clients online again, a third is refused.
    AP_PT_MSG third = pt_msg(C_WEB_AUTH_CHECK, "pair", "pw", mac_text(9));
    EXPECT_EQ(mxu_ap_portal_check_web_user(&third), WEB_USER_NUM_LIMIT);
}

// Covers the two ways a code runs out, by seconds of use and by date, next to one that has
// neither. Only a code with a client online leads to a notice.
TEST_F(MxuSweep, AccessCodesUsedUpOrPastTheirDate)
{
    const MXU_ACCESS_CODE_USER codes[] = {
        access_code("inuse", 60, "00:00"),      // a client online, 60 s of use
        access_code("idle", 60, "00:00"),       // used, then left: idle
        access_code("dated", 0, time_text(300)),
        access_code("forever", 0, "00:00"),
    };
    ASSERT_EQ(mxu_ap_portal_add_access_code(4, codes), 0);
    // The code travels in the password field, and the user name stays empty.
    auto login = [](const char *code, int mac) {
        AP_PT_MSG m = pt_msg(C_ACCESS_CODE_AUTH_CHECK, "", code, mac_text(mac));
        return mxu_ap_portal_check_access_code_user(&m);
    };
    ASSERT_EQ(login("inuse", 1), ACCESS_CODE_OK);
    ASSERT_EQ(login("idle", 2), ACCESS_CODE_OK);
    ASSERT_EQ(login("forever", 3), ACCESS_CODE_OK);
    AP_PT_MSG leave = pt_msg(C_ACCESS_CODE_AUTH_MODIFY_USER_STATE, "", "idle", mac_text(2));
    ASSERT_EQ(mxu_ap_portal_modify_access_code_user_state(&leave), 0);

    // 600 s exceeds the 60 s of use of the first two codes and the 300 s date of the third.
    clock_advance(600);
    blk_.msg_type = 41;
    mxu_access_code_user_timeout(&blk_);
    auto frames = drain(pair_[1]);
    ASSERT_EQ(frames.size(), 1u);                 // only inuse had a client
    EXPECT_EQ(u16_at(frames[0], 28), 41);
    EXPECT_EQ(u32_at(frames[0], 96), 1u);
    EXPECT_EQ(Bytes(frames[0].begin() + 100, frames[0].end()), mac_bytes(1));

    EXPECT_EQ(login("inuse", 1), ACCESS_CODE_USE_TIMEOUT);
    // The client left at once, yet the code is used up: its 60 s run on while nobody is online.
    EXPECT_EQ(login("idle", 2), ACCESS_CODE_USE_TIMEOUT);   // no notice, still state 2
    // Nobody logged in with this code before, so its date alone ends it.
    EXPECT_EQ(login("dated", 4), ACCESS_CODE_USE_TIMEOUT);
    EXPECT_EQ(login("forever", 3), ACCESS_CODE_OK);         // never used up
}

// One UDP receiver standing for a cloud AP.
struct CloudAp {
    int fd = -1;
    uint16_t port = 0;
    CloudAp()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the system picks a free one and several receivers can run side by
        // side. getsockname() then tells which it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        // Kept in host byte order, the form in which the tests hand it to the cloud login calls.
        port = ntohs(a.sin_port);
    }
    ~CloudAp() { ::close(fd); }
};

// Logs four clients in through three receivers and expects one datagram for each AP, holding just
// the clients that came through it. The datagram is a 28-byte header, the count at byte 28 and the
// MACs from byte 32.
TEST_F(MxuSweep, CloudNoticesOnePerApByteForByte)
{
    CloudAp aps[3];
    const uint8_t lo[4] = {127, 0, 0, 1};
    MXU_WEB_USER u = web_user("anna", "pw", 1000, time_text(300));
    ASSERT_EQ(mxu_cloud_ap_portal_add_web_user(1, &u), 0);
    // Two clients through AP 0, one each through APs 1 and 2.
    const int through[4] = {0, 1, 0, 2};
    for (int i = 0; i < 4; ++i) {
        AP_PT_MSG m = pt_msg(C_WEB_AUTH_CHECK, "anna", "pw", mac_text(i));
        ASSERT_EQ(mxu_cloud_ap_portal_check_web_user(&m, lo, aps[through[i]].port,
                                                     static_cast<uint16_t>(10 + through[i]),
                                                     static_cast<uint16_t>(3 + through[i] % 2)),
                  WEB_USER_OK);
    }
    // The cloud notices go out as UDP to the address and port given at login, so the work area
    // needs an internet socket here instead of the pair.
    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    blk_.sock = udp;
    blk_.msg_type = 35;
    // Clients are met as 3, 2, 1, 0, so the slots go to AP 2, AP 0 and AP 1 in that order, and AP
    // 0 gets the second number after this one.
    const int seq = get_seq_num();
    clock_advance(600);
    mxu_cloud_web_user_timeout(&blk_);
    ::close(udp);

    // AP 0: MACs 2 then 0 (newest client first in the account's list).
    auto d0 = drain(aps[0].fd);
    ASSERT_EQ(d0.size(), 1u);
    Bytes payload = {2, 0, 0, 0};
    for (int i : {2, 0})
        for (uint8_t b : mac_bytes(i))
            payload.push_back(b);
    // The checksum covers the count and the MACs but not the header, and is stored low byte first.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, payload.data(), payload.size()));
    Bytes want = {
        0, 0, 0, 0, 0, 0,                          // ap_mac
        3, 0,                                      // ap_proto_type of AP 0
        static_cast<uint8_t>((seq + 2) % 256), 0,  // seq_num: slots in the order the clients are met (3 via AP 2 first)
        0x58, 0x58,                                // pkt_type
        0, 0,                                      // reserve
        10, 0,                                     // ap_type of AP 0
        0x88, 0x17,                                // vendor
        35, 0,                                     // msg_type
        16, 0, 0, 0,                               // msg_length
        static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
        static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24),
    };
    want.insert(want.end(), payload.begin(), payload.end());
    EXPECT_EQ(d0[0], want);
    EXPECT_EQ(d0[0].size(), 32u + 6 * 2);

    // The two APs with one client each have different protocol values, 4 for AP 1 and 3 for AP 2,
    // so a notice filled with another AP's data would show.
    for (int a : {1, 2}) {
        auto d = drain(aps[a].fd);
        ASSERT_EQ(d.size(), 1u) << "AP " << a;
        EXPECT_EQ(d[0].size(), 32u + 6);
        EXPECT_EQ(u16_at(d[0], 6), 3 + a % 2);
        EXPECT_EQ(u16_at(d[0], 14), 10 + a);
        EXPECT_EQ(u32_at(d[0], 28), 1u);
        EXPECT_EQ(Bytes(d[0].begin() + 32, d[0].end()), mac_bytes(a == 1 ? 1 : 3));
    }

    // The queue was emptied: a later call with nothing expired sends nothing.
    udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    blk_.sock = udp;
    mxu_cloud_web_user_timeout(&blk_);
    ::close(udp);
    for (auto &ap : aps)
        EXPECT_TRUE(drain(ap.fd, 50).empty());
}

// Expires 65 clients behind one AP at once. A single datagram with 64 of them is expected, with
// the 65th neither in it nor in a second one.
TEST_F(MxuSweep, CloudNoticeHoldsAtMost64MacsPerAp)
{
    CloudAp ap;
    const uint8_t lo[4] = {127, 0, 0, 1};
    const MXU_ACCESS_CODE_USER c = access_code("vc", 60, "00:00");
    for (int i = 0; i < 65; ++i) {
        MXU_ACCESS_CODE_USER ci = c;
        // Each client gets a code of its own, vc0 to vc64, so the limit reached is that of the
        // AP's slot and not of a code.
        std::snprintf(ci.access_code, sizeof ci.access_code, "vc%d", i);
        ASSERT_EQ(mxu_cloud_ap_portal_add_access_code(1, &ci), 0);
        AP_PT_MSG m = pt_msg(C_ACCESS_CODE_AUTH_CHECK, "", ci.access_code, mac_text(i));
        ASSERT_EQ(mxu_cloud_ap_portal_check_access_code_user(&m, lo, ap.port, 7, 4), ACCESS_CODE_OK);
    }
    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    blk_.sock = udp;
    blk_.msg_type = 41;
    clock_advance(600);
    mxu_cloud_access_code_user_timeout(&blk_);
    ::close(udp);
    auto d = drain(ap.fd);
    // One datagram of 32 + 6 x 64 = 416 bytes.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(u32_at(d[0], 28), 64u);
    EXPECT_EQ(d[0].size(), 32u + 6 * 64);
    EXPECT_EQ(u16_at(d[0], 18), 41);
}

// Works on the queue directly. A slot belongs to an address and a port, and holds 64 MACs.
TEST_F(MxuSweep, QueueSlotsPerAddressAndPort)
{
    const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 2};
    const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    // Later slots are checked relative to this one, so the test does not depend on the queue
    // starting at slot 0.
    const int s0 = ap_list_find(a, 100, 1, 3);
    // The type and protocol differ here, yet the slot is the same, as they play no part in the
    // search.
    EXPECT_EQ(ap_list_find(a, 100, 9, 9), s0);        // same address and port
    EXPECT_EQ(ap_list_find(a, 101, 1, 3), s0 + 1);
    EXPECT_EQ(ap_list_find(b, 100, 1, 3), s0 + 2);
    // The same MAC is added each time and each takes a place, as duplicates are not merged.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(list_add_mac_node(mac, b, 200, 1, 3), 0);
    EXPECT_EQ(list_add_mac_node(mac, b, 200, 1, 3), 255);   // 64 places taken
    // Without a buffer to send the call gives 1001, and the sweep's send without a work area gives
    // 255.
    EXPECT_EQ(send_layer3_udp_data_to_ap(-1, a, 1, nullptr), 1001);
    EXPECT_EQ(access_code_send_timeout_packets_to_cloud_ap(nullptr), 255);
}

} // namespace
