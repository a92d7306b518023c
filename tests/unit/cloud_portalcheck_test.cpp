// The cloud edition's portal checks (the local handler built with the
// edition switch): answers are read off a real socket as bytes at the
// check's own source; libmxu's cloud calls are recording fakes defined here
// and must get the AP record's address and port and the check's model and
// protocol; the client table is the real one.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_clients_info.h"
#include "ac_mib.h"
#include "ac_test_support.h"
#include "cloud_manage.h"
#include "main.h"
#include "mxu_ap_portal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One recorded call of a libmxu fake. The address and name are copied out, so a test can compare
// them after the handler and its packet buffer are gone.
struct MxuCall {
    std::string fn, username;
    Bytes ip;
    uint16_t port, ap_type, proto;
};

// What the fakes answer and what they saw. The tests assign a new Fakes before each case, so the
// call count of one case never includes those of another.
struct Fakes {
    int white = 0;
    int web_state = -1; // of every web user; -1: unknown
    std::vector<MxuCall> calls;
};
Fakes g;

// Shared body of the four recording fakes. It notes the arguments and gives the verdict back
// unchanged, so the handler sees exactly the value the calling fake chose.
int record(const char *fn, const AP_PT_MSG *m, const uint8_t *ip, uint16_t port, uint16_t type, uint16_t proto,
           int verdict)
{
    // The name is read as at most 16 bytes, so a field filled to its end without a terminating
    // zero is still read within bounds.
    g.calls.push_back({fn, std::string(m->username, strnlen(m->username, 16)), Bytes(ip, ip + 4), port, type,
                       proto});
    return verdict;
}

} // namespace

extern "C" {
int mxu_cloud_ap_portal_check_web_user(const AP_PT_MSG *m, const uint8_t *ip, uint16_t port, uint16_t t,
                                       uint16_t p)
{
    // A verdict other than 0, so the test can tell a result passed on into the answer from an
    // answer left empty.
    return record("check_web", m, ip, port, t, p, WEB_USER_MAC_ERROR);
}
int mxu_cloud_ap_portal_modify_web_user_state(const AP_PT_MSG *m, const uint8_t *ip, uint16_t port, uint16_t t,
                                              uint16_t p)
{
    return record("modify_web", m, ip, port, t, p, 0);
}
int mxu_cloud_ap_portal_check_access_code_user(const AP_PT_MSG *m, const uint8_t *ip, uint16_t port, uint16_t t,
                                               uint16_t p)
{
    return record("check_code", m, ip, port, t, p, ACCESS_CODE_NUM_LIMIT);
}
int mxu_cloud_ap_portal_modify_access_code_user_state(const AP_PT_MSG *m, const uint8_t *ip, uint16_t port,
                                                      uint16_t t, uint16_t p)
{
    return record("modify_code", m, ip, port, t, p, 0);
}
int mxu_cloud_get_web_state(ac_web_user *u)
{
    // With the default of -1 the user is not found: the caller gets 255 and u->state is left as it
    // was. A state of 0 or more is stored and reported with 0.
    if (g.web_state < 0)
        return 255;
    u->state = g.web_state;
    return 0;
}
int mxu_check_white_mac(const char *) { return g.white; }
int mxu_check_black_list(const AP_PT_MSG *) { return PHONE_NUM_IS_BLACK; }
} // extern "C"

namespace {

// A record straight into the client table (no session is opened).
void put_client(const CONFIG_AC_CLIENT &c)
{
    auto *n = static_cast<CONFIG_AC_CLIENT_HNODE *>(malloc(sizeof(CONFIG_AC_CLIENT_HNODE)));
    // In a helper a failed ASSERT only returns from the helper; the calling test would go on
    // without the record.
    ASSERT_NE(n, nullptr);
    n->client = c;
    ac_lock_guard hold(g_ac_client_mutex);
    // The bucket comes from the hash of the record's own MAC, which is where a lookup by that MAC
    // expects it. Nothing here looks for an existing entry, so adding the same MAC twice leaves
    // two records.
    hlist_add_head(&n->hnode, &g_ac_client_htable.table[ac_client_hash_func(c.client_info.mac)]);
}

// Deliberately different from the loopback address the asker is bound to. A handler that mixed up
// the AP record's address and the packet's source would fail either the recorded call or the
// receive.
const uint8_t kApIp[4] = {203, 0, 113, 7}; // the AP record's address
constexpr uint16_t kApPort = 40123;
// The same MAC twice: as text, the way the portal record carries it, and below as six bytes, the
// way the client table is keyed.
const std::string kClientText = "a0:b1:c2:d3:e4:f5";
const uint8_t kClient[6] = {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5};

// The answer's header, written out: the request's fields, type 24, 616
// bytes, no CRC.
const Bytes kAnswerHeader = {0x02, 0x00, 0x00, 0x00, 0x00, 0x21, 0x04, 0x00, 0x34, 0x12, 0x58, 0x58, 0x00, 0x00,
                             0x46, 0x00, 0x88, 0x17, 0x18, 0x00, 0x68, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Builds the 616-byte record: the type at 0, the user name at 20, the client's MAC as text at 52
// (17 characters, so a zero follows at 69) and the SSID at 70. An empty user leaves the name field
// all zero.
Bytes pt_record(int32_t type, const std::string &user = "anna")
{
    Bytes r(616, 0);
    memcpy(&r[0], &type, 4);
    memcpy(&r[20], user.data(), user.size());
    memcpy(&r[52], kClientText.data(), kClientText.size());
    memcpy(&r[70], "guest", 5);
    return r;
}

class CloudPortalCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, so the directory outlives this function and serves every test of the suite.
        // AC_ROOT has to point at it before code that reads the variable runs.
        static actest::ScratchRoot root;
        setenv("AC_ROOT", root.dir().c_str(), 1);
        apmgrd_install_ops();
        gacwtp = socket(AF_INET, SOCK_DGRAM, 0);
    }
    void SetUp() override
    {
        g = Fakes{};
        ac_client_info_del_all();
        asker_ = socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays 0, so the kernel picks a free one at bind and parallel runs do not
        // collide. getsockname then reads the chosen port into from_, which check() gives the
        // handler as the packet's source.
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(asker_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << strerror(errno);
        socklen_t len = sizeof from_;
        getsockname(asker_, reinterpret_cast<sockaddr *>(&from_), &len);
    }
    void TearDown() override
    {
        close(asker_);
        ac_client_info_del_all();
    }

    // One check through the handler, as the packet worker queued it; the
    // answer, if any.
    bool check(const Bytes &record, Bytes *answer)
    {
        // The first 20 header bytes; the length and CRC appended below complete the 28. Bytes 14
        // and 15 are 0x46, 0, model 70, and bytes 6 and 7 are protocol 4: the two values the fakes
        // must receive.
        Bytes d = {0x02, 0, 0, 0, 0, 0x21, 4, 0, 0x34, 0x12, 0x58, 0x58, 0, 0, 0x46, 0, 0x88, 0x17, 24, 0};
        const uint32_t len = static_cast<uint32_t>(record.size());
        // Not zero, while the expected answer header has four zero bytes in this place. A handler
        // that sent the request's CRC back would fail the comparison.
        const uint32_t crc = 0xDEADBEEF;
        d.insert(d.end(), reinterpret_cast<const uint8_t *>(&len), reinterpret_cast<const uint8_t *>(&len) + 4);
        d.insert(d.end(), reinterpret_cast<const uint8_t *>(&crc), reinterpret_cast<const uint8_t *>(&crc) + 4);
        d.insert(d.end(), record.begin(), record.end());
        // One zeroed block holds the queue node and the packet behind it, so node fields not set
        // below read as 0.
        std::vector<uint8_t> area(sizeof(udp_skb_info) + 4096, 0);
        auto *node = reinterpret_cast<udp_skb_info *>(area.data());
        memcpy(node->udp_pkt, d.data(), d.size());
        node->toltal_len = CLOUD_SKB_LEN_BASE + len;
        node->portal_addr = from_;
        EXPECT_EQ(manage_portal_auth_check(node, kApIp, kApPort), 0);
        uint8_t buf[2048];
        // Does not wait: the handler has sent its answer, if any, before it returns, and over
        // loopback the datagram is then already queued. The buffer is larger than the 644 bytes
        // expected, so an overlong answer shows in its size.
        ssize_t n = recv(asker_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0)
            return false;
        answer->assign(buf, buf + n);
        return true;
    }

    int asker_ = -1;
    struct sockaddr_in from_ {};
};

TEST_F(CloudPortalCheck, EachKindIsAnsweredAtItsSourceWithTheApRecordPassedOn)
{
    // An empty mxu_fn means that no recording fake may be called. The verdict is compared only for
    // kinds that are answered.
    struct Case {
        const char *what;
        int32_t type;
        bool answered;
        int32_t verdict;
        const char *mxu_fn;
    } cases[] = {
        {"link up, white listed", 1, true, 9, ""},
        {"link up, unknown client", 1, true, 0, ""},
        {"no traffic", 3, false, 0, ""},
        {"web login", 4, true, WEB_USER_MAC_ERROR, "check_web"},
        {"web state: an empty answer", 5, true, 0, "modify_web"},
        {"black list", 6, true, PHONE_NUM_IS_BLACK, ""},
        {"access code", 21, true, ACCESS_CODE_NUM_LIMIT, "check_code"},
        {"code state", 22, false, 0, "modify_code"},
        {"second authentication: not this edition's", 29, true, 0, ""},
        {"kind without handler", 10, true, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g = Fakes{};
        // Both link-up rows send the same record; only this setting separates verdict 9 from 0.
        // The row is picked by its text, so rewording it in the table means changing it here too.
        g.white = std::string(c.what) == "link up, white listed" ? C_IS_MAC_WHITE : 0;
        Bytes answer;
        ASSERT_EQ(check(pt_record(c.type), &answer), c.answered);
        if (c.answered) {
            ASSERT_EQ(answer.size(), 28u + 616u);
            EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 28), kAnswerHeader);
            // Apart from the verdict in the first four bytes the answer must be all zeros, so the
            // name, MAC and SSID of the request may not come back.
            Bytes expected(616, 0);
            memcpy(expected.data(), &c.verdict, 4);
            EXPECT_EQ(Bytes(answer.begin() + 28, answer.end()), expected);
        }
        if (*c.mxu_fn) {
            ASSERT_EQ(g.calls.size(), 1u);
            EXPECT_EQ(g.calls[0].fn, c.mxu_fn);
            EXPECT_EQ(g.calls[0].username, "anna");
            EXPECT_EQ(g.calls[0].ip, (Bytes{203, 0, 113, 7}));
            EXPECT_EQ(g.calls[0].port, kApPort);
            EXPECT_EQ(g.calls[0].ap_type, 70);
            EXPECT_EQ(g.calls[0].proto, 4);
        } else {
            EXPECT_TRUE(g.calls.empty());
        }
    }
}

TEST_F(CloudPortalCheck, LinkUpOfAWebUserAsksTheCloudTable)
{
    struct Case {
        int state;
        int32_t verdict;
        bool kept;
        size_t calls; // the state change passed on
    } cases[] = {
        {1, C_AUTHED, true, 1},
        {2, C_UNAUTHED, false, 0}, // expired: log in again
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        g = Fakes{};
        g.web_state = c.state;
        CONFIG_AC_CLIENT rec;
        // Clearing the record first also ends the name: the three bytes of "bob" copied below are
        // followed by zeros.
        memset(&rec, 0, sizeof rec);
        memcpy(rec.ssid, "guest", 5);
        memcpy(rec.client_info.mac, kClient, 6);
        rec.status = 1;
        rec.client_info.auth_type = 1;
        memcpy(rec.client_info.auth_info, "bob", 3);
        put_client(rec);
        Bytes answer;
        // The request carries no user name, so the "bob" expected in the recorded call can only
        // come from the client table.
        ASSERT_TRUE(check(pt_record(1, ""), &answer));
        ASSERT_EQ(answer.size(), 28u + 616u);
        int32_t verdict;
        memcpy(&verdict, &answer[28], 4);
        EXPECT_EQ(verdict, c.verdict);
        CONFIG_AC_CLIENT now;
        // State 1 leaves the client in the table; state 2 must have removed it, not merely refused
        // it.
        EXPECT_EQ(ac_client_info_get(kClient, &now), c.kept);
        ASSERT_EQ(g.calls.size(), c.calls);
        if (c.calls) {
            EXPECT_EQ(g.calls[0].fn, "modify_web");
            EXPECT_EQ(g.calls[0].username, "bob");
            EXPECT_EQ(g.calls[0].port, kApPort);
        }
        ac_client_info_del_all();
    }
}

} // namespace
