// The APs' portal checks, PMK-R0 keys and neighbour lists, handler by
// handler: the answers are read off a real socket as bytes, libmxu's tables
// are recording fakes defined here; the client table is the real one, seeded
// and read back by the tests.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_clients_info.h"
#include "ac_mib.h"
#include "ac_test_support.h"
#include "acwtp_portal.h"
#include "main.h"
#include "thread_manage_handle.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

// ---- libmxu's tables and the client table, recorded ----

struct MxuCall {
    // One call into a fake libmxu, copied into owned strings so that the tests can compare it
    // after the handler's message is gone.
    std::string fn;
    int32_t msg_type;
    std::string username, password, client_mac;
};

// Both sides of the fakes: the verdicts they hand back, set by a test beforehand, and the calls
// they saw, read afterwards. Assigning a fresh Fakes{} clears both, so verdicts have to be set
// after the reset.
struct Fakes {
    int white = 0;                         // mxu_check_white_mac
    int web_verdict = WEB_USER_OK;
    int code_verdict = ACCESS_CODE_OK;
    int black_verdict = PHONE_NUM_IS_WHITE;
    std::map<std::string, int> web_state;  // user -> state (absent: unknown)
    std::vector<MxuCall> mxu;
    std::vector<std::string> white_asked;
};
Fakes g;

// A record straight into the client table (no session is opened).
void put_client(const CONFIG_AC_CLIENT &c)
{
    // The node goes onto the heap because the table keeps the pointer after this function returns.
    // It is filled before the lock is taken, so the lock covers just the insertion.
    auto *n = static_cast<CONFIG_AC_CLIENT_HNODE *>(malloc(sizeof(CONFIG_AC_CLIENT_HNODE)));
    ASSERT_NE(n, nullptr);
    n->client = c;
    ac_lock_guard hold(g_ac_client_mutex);
    // The bucket comes from the record's own MAC, so c must carry it already; a lookup by the same
    // MAC then searches the same bucket.
    hlist_add_head(&n->hnode, &g_ac_client_htable.table[ac_client_hash_func(c.client_info.mac)]);
}

// The client's authentication kind in the table; -1 when it is not there.
int auth_type_of(const Mac &m)
{
    CONFIG_AC_CLIENT c;
    // The record is left uninitialised and is read only when the lookup succeeds. Since auth_type
    // is not negative for a stored client, -1 cannot be mistaken for one, and 0 means present but
    // not authenticated.
    return ac_client_info_get(m.data(), &c) ? c.client_info.auth_type : -1;
}

Mac mac_of(const uint8_t *p)
{
    Mac m;
    memcpy(m.data(), p, 6);
    return m;
}

// Copies the message's texts with strnlen bounds of 16, 16 and 18 bytes, so a field without a
// terminator is recorded up to its bound instead of being read beyond it.
void record(const char *fn, const AP_PT_MSG *m)
{
    g.mxu.push_back({fn, m->msg_type, std::string(m->username, strnlen(m->username, 16)),
                     std::string(m->password, strnlen(m->password, 16)),
                     std::string(m->client_mac, strnlen(m->client_mac, 18))});
}

} // namespace

extern "C" {
// These definitions take the place of libmxu's functions at link time, hence the C linkage. Each
// one notes its call; the checking ones then return the verdict from g, the modifying ones return
// 0.
int mxu_ap_portal_check_web_user(const AP_PT_MSG *m)
{
    record("check_web", m);
    return g.web_verdict;
}
int mxu_ap_portal_modify_web_user_state(const AP_PT_MSG *m)
{
    record("modify_web", m);
    return 0;
}
int mxu_ap_portal_check_access_code_user(const AP_PT_MSG *m)
{
    record("check_code", m);
    return g.code_verdict;
}
int mxu_ap_portal_modify_access_code_user_state(const AP_PT_MSG *m)
{
    record("modify_code", m);
    return 0;
}
int mxu_check_white_mac(const char *mac)
{
    g.white_asked.emplace_back(mac, strnlen(mac, 18));
    return g.white;
}
int mxu_check_black_list(const AP_PT_MSG *m)
{
    record("check_black", m);
    return g.black_verdict;
}
// A user missing from g.web_state gives 255 and leaves u->state as it was; a listed one gives 0
// with the state filled in. The call is not recorded, so tests that count g.mxu entries do not see
// it.
int mxu_get_web_state(ac_web_user *u)
{
    auto it = g.web_state.find(std::string(u->username, strnlen(u->username, 16)));
    if (it == g.web_state.end())
        return 255;
    u->state = it->second;
    return 0;
}
} // extern "C"

namespace {

// Loopback addresses of this process's own (CTest runs tests in parallel).
std::array<uint8_t, 4> own_ip(uint8_t last)
{
    // The two middle bytes are the low 16 bits of the process id: process 4660 (0x1234) gets
    // 127.18.52.last. Parallel test processes can thus bind the same fixed port without meeting,
    // unless their ids agree in those bits.
    return {127, static_cast<uint8_t>(getpid() >> 8), static_cast<uint8_t>(getpid()), last};
}

// Returns the bound socket, or -1 with errno describing the failure, which the callers print. Port
// 0 lets the kernel choose a free port.
int bind_udp(const std::array<uint8_t, 4> &ip, uint16_t port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    memcpy(&a.sin_addr.s_addr, ip.data(), 4);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return -1;
    return s;
}

// Does not wait: false means that nothing is queued at this moment, and out stays untouched. This
// suits the tests because a handler's datagram over loopback is queued by the time the handler
// returns, so an absent answer costs no timeout.
bool take(int sock, Bytes *out)
{
    uint8_t buf[4096];
    ssize_t n = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0)
        return false;
    out->assign(buf, buf + n);
    return true;
}

// Low byte first whatever the host's order: 0x1234 is appended as 34 12.
void le16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Eight 16-bit fields make 16 bytes. The fourth is fixed at 0 and the sixth at 6024, which appears
// as 88 17 in the expected headers below. len is taken as given and may disagree with the payload
// that follows.
Bytes header(uint16_t proto, uint16_t seq, uint16_t pkt_type, uint16_t ap_type, uint16_t msg_type, uint16_t len)
{
    Bytes b;
    for (uint16_t v : {proto, seq, pkt_type, uint16_t(0), ap_type, uint16_t(6024), msg_type, len})
        le16(b, v);
    return b;
}

// A portal-check record written field by field at its offsets.
Bytes pt_record(int32_t type, const std::string &client_mac, const std::string &ssid = "",
                const std::string &user = "", const std::string &pass = "", uint64_t phone = 0)
{
    // Layout used here: type at 0, phone at 8, user at 20, password at 36, client MAC text at 52,
    // SSID at 70. Texts are clipped to their fields, and one that fills its field has no
    // terminator. Numbers are copied in host byte order.
    Bytes r(616, 0);
    memcpy(&r[0], &type, 4);
    memcpy(&r[8], &phone, 8);
    memcpy(&r[20], user.data(), std::min<size_t>(user.size(), 16));
    memcpy(&r[36], pass.data(), std::min<size_t>(pass.size(), 16));
    memcpy(&r[52], client_mac.data(), std::min<size_t>(client_mac.size(), 18));
    memcpy(&r[70], ssid.data(), std::min<size_t>(ssid.size(), 33));
    return r;
}

// A received-packet node as the management thread builds it: header and
// payload, zero after them.
struct Node {
    // The bytes are viewed as a udp_skb_info through a cast, so they need that type's alignment.
    alignas(udp_skb_info) uint8_t area[UDP_SKB_WORK_LEN] = {0};
    udp_skb_info *get() { return reinterpret_cast<udp_skb_info *>(area); }
};

// The node's length comes from the bytes really supplied, not from the length field inside the
// datagram, which lets a test make the two disagree. The datagram must hold at least a header and
// must fit into the node's area.
void fill_node(Node &n, const Bytes &datagram, const std::array<uint8_t, 4> &from_ip, uint16_t from_port)
{
    memset(n.area, 0, sizeof n.area);
    udp_skb_info *node = n.get();
    memcpy(node->udp_pkt, datagram.data(), datagram.size());
    node->toltal_len = static_cast<uint32_t>(UDP_SKB_LEN_BASE + datagram.size() - AP_UDP_HDR_LEN);
    memcpy(node->ipaddr, from_ip.data(), 4);
    node->portal_addr.sin_family = AF_INET;
    node->portal_addr.sin_port = htons(from_port);
    memcpy(&node->portal_addr.sin_addr.s_addr, from_ip.data(), 4);
}

// The fields are set before the node enters the table, so nobody holding g_apconfig_mutex can find
// a half-filled AP. The table has the node from then on; the tests remove it through
// apconfig_del_all.
APCONFIG *add_ap(const Mac &mac, const std::array<uint8_t, 4> &ip, uint16_t proto, uint16_t ap_type)
{
    APCONFIG *n = apconfig_alloc();
    memcpy(n->ethaddr, mac.data(), 6);
    memcpy(n->info_basic.ip.ip, ip.data(), 4);
    n->proto_vendor = proto;
    n->ap_type = ap_type;
    n->status = AP_LINK_UP;
    ac_lock_guard hold(g_apconfig_mutex);
    apconfig_hnode_add(n);
    return n;
}

class PortalCheck : public ::testing::Test {
protected:
    // Runs once per suite, and so again for the derived fixture that inherits it. The static root
    // is created once per process and serves both. AC_ROOT is set before the initialising calls so
    // that they run with the scratch directory in place.
    static void SetUpTestSuite()
    {
        static actest::ScratchRoot root;
        setenv("AC_ROOT", root.dir().c_str(), 1);
        apmgrd_install_ops();
        apconfig_htable_init();
        // No bind is needed for sending: the kernel picks a source port, and the tests do not
        // check where an answer came from.
        gacwtp = socket(AF_INET, SOCK_DGRAM, 0);
    }

    void SetUp() override
    {
        // The fakes, the client table and the AP table are global, so each test starts by emptying
        // them; otherwise clients or APs of an earlier test could change an answer.
        g = Fakes{};
        ac_client_info_del_all();
        apconfig_del_all();
        asker_ = bind_udp(own_ip(9), 0); // an asker behind an ephemeral port
        ASSERT_GE(asker_, 0) << strerror(errno);
        struct sockaddr_in a {};
        socklen_t len = sizeof a;
        getsockname(asker_, reinterpret_cast<sockaddr *>(&a), &len);
        asker_port_ = ntohs(a.sin_port);
        // With a port other than the APs' usual one, an answer that reaches asker_ shows that it
        // went back to the request's source port and not to the fixed port.
        ASSERT_NE(asker_port_, AP_UDP_PORT);
    }

    void TearDown() override
    {
        close(asker_);
        apconfig_del_all();
    }

    // Sends one check through the handler; the answer, if any.
    bool check(const Bytes &record, Bytes *answer, int *result = nullptr)
    {
        // Sequence 0x1234, packet type 0x5858 and AP type 70 are expected back in kAnswerHeader,
        // so changing them here means changing them there.
        Bytes d = header(3, 0x1234, 0x5858, 70, 24, static_cast<uint16_t>(record.size()));
        d.insert(d.end(), record.begin(), record.end());
        fill_node(node_, d, own_ip(9), asker_port_);
        int r = manage_portal_auth_check(node_.get());
        if (result)
            *result = r;
        // The handler's return value and the arrival of an answer are separate results: the bool
        // tells only whether a datagram was waiting.
        return take(asker_, answer);
    }

    int asker_ = -1;
    uint16_t asker_port_ = 0;
    // Reused by successive checks; fill_node clears it first, so nothing of a longer earlier
    // record is left behind a shorter one.
    Node node_;
};

// The text form travels in the record while the byte form is the key in the client table. Both
// must name the same address, or the handler would not find the seeded client.
const std::string kClientText = "a0:b1:c2:d3:e4:f5";
const Mac kClient = {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5};

// The answer's header, written out: the request's fields, type 24, 616 bytes.
const Bytes kAnswerHeader = {0x03, 0x00, 0x34, 0x12, 0x58, 0x58, 0x00, 0x00,
                             0x46, 0x00, 0x88, 0x17, 0x18, 0x00, 0x68, 0x02};

TEST_F(PortalCheck, EachKindIsAnsweredWithItsVerdictOrNotAtAll)
{
    // One row per kind of check. Where answered is false, the verdict is not looked at.
    struct Case {
        const char *what;
        int32_t type;
        bool answered;
        int32_t verdict;        // answer's msg_type
        const char *mxu_fn;     // libmxu call made, or ""
    } cases[] = {
        {"link up, white listed", 1, true, 9, ""},
        {"link up, unknown client", 1, true, 0, ""},
        {"link down", 2, true, 0, ""},
        {"no traffic", 3, false, 0, ""},
        {"web login", 4, true, 14, "check_web"},
        {"web state", 5, false, 0, "modify_web"},
        {"black list", 6, true, 18, "check_black"},
        {"access code", 21, true, 27, "check_code"},
        {"code state", 22, false, 0, "modify_code"},
        {"second authentication over", 29, true, 29, ""},
        {"kind without handler", 10, true, 0, ""},
        {"no kind", 0, true, 0, ""},
        {"upper bound", 30, true, 0, ""},
        {"beyond", 1000, true, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g = Fakes{};
        ac_client_info_del_all();
        // The row is picked by its name because type 1 occurs twice, once with a white-listed
        // client and once with an unknown one.
        const bool white = std::string(c.what) == "link up, white listed";
        g.white = white ? C_IS_MAC_WHITE : 0;
        // An authenticated client in the table: the white list is asked
        // first, and the no-traffic and second-authentication kinds take its
        // authentication away.
        if (white || c.type == 3 || c.type == 29) {
            CONFIG_AC_CLIENT rec;
            memset(&rec, 0, sizeof rec);
            memcpy(rec.ssid, "guest", 5);
            memcpy(rec.client_info.mac, kClient.data(), 6);
            rec.client_info.auth_type = 128;
            memcpy(rec.client_info.auth_info, "CODE1234", 8);
            put_client(rec);
        }
        // The three verdicts differ from the defaults and from one another, so 14, 18 or 27 in the
        // answer shows which fake it came from.
        g.web_verdict = WEB_USER_MAC_ERROR;
        g.black_verdict = PHONE_NUM_IS_BLACK;
        g.code_verdict = ACCESS_CODE_NUM_LIMIT;
        Bytes answer;
        // User, password and phone are filled in on purpose: the expected answer is zero after its
        // first four bytes, so any request field echoed back would fail the comparison.
        bool got = check(pt_record(c.type, kClientText, "guest", "anna", "pw", 13800000000ULL), &answer);
        ASSERT_EQ(got, c.answered);
        if (got) {
            ASSERT_EQ(answer.size(), 16u + 616u);
            EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 16), kAnswerHeader);
            Bytes expected(616, 0);
            memcpy(expected.data(), &c.verdict, 4);
            EXPECT_EQ(Bytes(answer.begin() + 16, answer.end()), expected);
        }
        if (*c.mxu_fn) {
            ASSERT_EQ(g.mxu.size(), 1u);
            EXPECT_EQ(g.mxu[0].fn, c.mxu_fn);
            EXPECT_EQ(g.mxu[0].username, "anna");
            EXPECT_EQ(g.mxu[0].client_mac, kClientText);
        } else {
            EXPECT_TRUE(g.mxu.empty());
        }
        if (c.type == 1) {
            EXPECT_EQ(g.white_asked, std::vector<std::string>{kClientText});
        }
        if (white) {
            EXPECT_EQ(auth_type_of(kClient), 128); // untouched
        }
        // The value 0, as opposed to -1, shows that the client's record stays in the table and
        // only its authentication is gone.
        if (c.type == 3 || c.type == 29) {
            EXPECT_EQ(auth_type_of(kClient), 0);
        }
    }
}

// Each row seeds one client and sends a link-up for SSID "guest". The answer's verdict and
// credentials, the state call to libmxu and the survival of the record must all follow from what
// was seeded.
TEST_F(PortalCheck, LinkUpOfAKnownClientIsAnsweredFromTheClientTable)
{
    // The SSID match is by prefix: a client on "guest-5g" counts for the asked "guest", one on
    // "office" does not and gets verdict 0. For web users, state 2 ends the authentication and
    // deletes the record, while a user unknown to libmxu stays authenticated.
    struct Case {
        const char *what;
        uint8_t auth_type;
        const char *auth_info;
        const char *client_ssid;
        int web_state;              // -1: unknown user
        int32_t verdict;
        const char *mxu_fn;
        bool deleted;
    } cases[] = {
        {"access code on the same SSID", 128, "CODE1234", "guest", -1, C_AUTHED, "modify_code", false},
        {"web user online", 1, "anna", "guest", 1, C_AUTHED, "modify_web", false},
        {"web user unknown to libmxu", 1, "anna", "guest", -1, C_AUTHED, "modify_web", false},
        {"web user expired", 1, "anna", "guest", 2, C_UNAUTHED, "", true},
        {"phone", 16, "13912345678", "guest", -1, C_AUTHED, "", false},
        {"SSID extends the asked one", 128, "CODE1234", "guest-5g", -1, C_AUTHED, "modify_code", false},
        {"another SSID", 128, "CODE1234", "office", -1, 0, "", false},
        {"not authenticated", 0, "", "guest", -1, 0, "", false},
        {"portal off", 32, "", "guest", -1, C_AUTHED, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g = Fakes{};
        ac_client_info_del_all();
        // With -1 the user is left out of the map, so the fake answers 255 instead of giving a
        // state.
        if (c.web_state >= 0)
            g.web_state["anna"] = c.web_state;
        CONFIG_AC_CLIENT n;
        memset(&n, 0, sizeof n);
        memcpy(n.ssid, c.client_ssid, strlen(c.client_ssid));
        memcpy(n.client_info.mac, kClient.data(), 6);
        n.client_info.auth_type = c.auth_type;
        n.client_info.client_type = 2;
        memcpy(n.client_info.auth_info, c.auth_info, strlen(c.auth_info));
        put_client(n);

        Bytes answer;
        ASSERT_TRUE(check(pt_record(C_LINK_UP, kClientText, "guest"), &answer));
        ASSERT_EQ(answer.size(), 16u + 616u);
        Bytes expected(616, 0);
        memcpy(expected.data(), &c.verdict, 4);
        // The authentication and client types go into bytes 4 and 5 with any non-zero verdict,
        // including that of the expired web user. A client that does not match gets a record of
        // zeros.
        if (c.verdict != 0) {
            expected[4] = c.auth_type;
            expected[5] = 2;
        }
        // The stored auth_info returns in the field that fits its kind: an access code as password
        // at 36, a web user as name at 20, a phone as a 64-bit number at 8. The expired web user
        // gets his types back but no name.
        if (c.verdict == C_AUTHED && c.auth_type == 128)
            memcpy(&expected[36], c.auth_info, strlen(c.auth_info));
        if (c.verdict == C_AUTHED && c.auth_type == 1)
            memcpy(&expected[20], c.auth_info, strlen(c.auth_info));
        if (c.auth_type == 16) {
            uint64_t phone = 13912345678ULL;
            memcpy(&expected[8], &phone, 8);
        }
        EXPECT_EQ(Bytes(answer.begin() + 16, answer.end()), expected);

        if (*c.mxu_fn) {
            ASSERT_EQ(g.mxu.size(), 1u);
            EXPECT_EQ(g.mxu[0].fn, c.mxu_fn);
            EXPECT_EQ(g.mxu[0].msg_type, C_LINK_UP); // a link-up of that client
            EXPECT_EQ(g.mxu[0].client_mac, kClientText);
            // Web users are identified to libmxu by username and access codes by password; rows of
            // other kinds make no call and do not reach this line.
            EXPECT_EQ(c.auth_type == 1 ? g.mxu[0].username : g.mxu[0].password, c.auth_info);
        } else {
            EXPECT_TRUE(g.mxu.empty());
        }
        // A negative kind means the record is gone. The unauthenticated client has kind 0, so it
        // counts as still present.
        EXPECT_EQ(auth_type_of(kClient) < 0, c.deleted);
    }
}

TEST_F(PortalCheck, RecordIsReadWithinWhatArrivedAndItsTextsWithinTheirFields)
{
    // Every text field full, no terminator anywhere.
    Bytes full(616, 'a');
    int32_t type = C_WEB_AUTH_CHECK;
    memcpy(full.data(), &type, 4);
    Bytes answer;
    ASSERT_TRUE(check(full, &answer));
    ASSERT_EQ(g.mxu.size(), 1u);
    // One byte less than each field is used, leaving room for a terminator: 15 of 16 for user and
    // password, 17 of 18 for the MAC text. A longer result would mean the text had run into the
    // next field.
    EXPECT_EQ(g.mxu[0].username, std::string(15, 'a'));
    EXPECT_EQ(g.mxu[0].password, std::string(15, 'a'));
    EXPECT_EQ(g.mxu[0].client_mac, std::string(17, 'a'));

    // A record cut short after the client MAC's first bytes: the rest is zero.
    g = Fakes{};
    Bytes rec = pt_record(C_LINK_UP, kClientText, "guest");
    // The MAC text starts at offset 52, so 60 bytes leave 8 characters of it: "a0:b1:c2".
    rec.resize(60);
    ASSERT_TRUE(check(rec, &answer));
    EXPECT_EQ(g.white_asked, std::vector<std::string>{"a0:b1:c2"});
    // A node whose msg_length claims more than it holds is read within the node.
    g = Fakes{};
    // The header claims 616 bytes, but only 57 follow, which leaves 57 - 52 = 5 characters of the
    // MAC text.
    Bytes d = header(3, 1, 0x5858, 70, 24, 616);
    Bytes part = pt_record(C_LINK_UP, kClientText);
    d.insert(d.end(), part.begin(), part.begin() + 57);
    fill_node(node_, d, own_ip(9), asker_port_);
    // Placed directly behind the last byte the node accounts for. A handler trusting the header's
    // length would ask for a text beginning "a0:b1x" instead of "a0:b1".
    node_.get()->udp_pkt[AP_UDP_HDR_LEN + 57] = 'x'; // behind what the node holds
    manage_portal_auth_check(node_.get());
    EXPECT_EQ(g.white_asked, std::vector<std::string>{"a0:b1"});
    EXPECT_EQ(manage_portal_auth_check(nullptr), 255);
}

// ---- PMK-R0 keys and neighbour lists ----

constexpr uint16_t kModel = 4; // 4 + 4 SSIDs

// Adds four registered APs, each with a listening socket at its own address, so a test can see
// which AP was sent a message and which was not.
class KeysAndNeighbours : public PortalCheck {
protected:
    void SetUp() override
    {
        // The base must run first because it empties the AP table; later it would remove the APs
        // added below.
        PortalCheck::SetUp();
        for (int i = 0; i < 4; i++) {
            socks_[i] = bind_udp(own_ip(static_cast<uint8_t>(20 + i)), AP_UDP_PORT);
            ASSERT_GE(socks_[i], 0) << strerror(errno);
            // The fifth byte tells the APs apart and the last leaves room for BSSIDs counted up
            // from 0x10. Protocols run 1, 2, 3, 1, so the forwarding test covers different
            // receivers' protocols.
            macs_[i] = {0x00, 0x90, 0x4c, 0x10, static_cast<uint8_t>(i), 0x10};
            add_ap(macs_[i], own_ip(static_cast<uint8_t>(20 + i)), static_cast<uint16_t>(1 + i % 3),
                   kModel);
        }
    }
    void TearDown() override
    {
        for (int s : socks_)
            close(s);
        PortalCheck::TearDown();
    }

    // The AP is named by the MAC argument alone: the datagram comes from AP 0's address whichever
    // AP is meant. Type 38 goes to the key handler, which returns 0 when it keeps the key; other
    // types go to the neighbour handler, which returns the number of entries read. Both return 255
    // on refusal.
    int upload(uint16_t msg_type, const Mac &ap, const Bytes &payload)
    {
        Bytes d = header(3, 5, 0x5858, kModel, msg_type, static_cast<uint16_t>(payload.size()));
        d.insert(d.end(), payload.begin(), payload.end());
        fill_node(node_, d, own_ip(20), AP_UDP_PORT);
        return msg_type == 38 ? manage_ap_pmk_r0_req(ap.data(), node_.get())
                              : manage_ap_neighbor_req(ap.data(), node_.get());
    }

    // An entry is 38 bytes: the BSSID, then 32 bytes of SSID padded with zeros. The SSID must not
    // be longer than 32 characters.
    static Bytes entry(const Mac &bssid, const char *ssid)
    {
        Bytes e(38, 0);
        memcpy(e.data(), bssid.data(), 6);
        memcpy(&e[6], ssid, strlen(ssid));
        return e;
    }

    // 54 bytes: the station's MAC, 32 bytes of key and 16 of key name, the last two filled with
    // the same value so that two keys for one station are easy to tell apart.
    static Bytes key(uint8_t sta_last, uint8_t fill)
    {
        Bytes k(54, fill);
        const uint8_t sta[6] = {0x10, 0x20, 0x30, 0x40, 0x50, sta_last};
        memcpy(k.data(), sta, 6);
        return k;
    }

    // Returns the list in its stored order, copied under the lock. The AP must be registered,
    // since the lookup's result is used without a check.
    std::vector<Mac> neighbours(int ap)
    {
        std::vector<Mac> out;
        ac_lock_guard hold(g_apconfig_mutex);
        APCONFIG *n = apconfig_hnode_find(macs_[ap].data(), apconfig_hash_func(macs_[ap].data()));
        struct list_node *pos;
        // The cast from the list link to its entry holds only while the link is the first member
        // of mac_list; keys() relies on the same for its own type.
        list_for_each(pos, &n->list_neighbor) out.push_back(mac_of(reinterpret_cast<mac_list *>(pos)->ethaddr));
        return out;
    }

    // Rebuilds each stored record in the layout that key() produces, so the tests can compare it
    // directly with what they uploaded.
    std::vector<Bytes> keys(int ap)
    {
        std::vector<Bytes> out;
        ac_lock_guard hold(g_apconfig_mutex);
        APCONFIG *n = apconfig_hnode_find(macs_[ap].data(), apconfig_hash_func(macs_[ap].data()));
        struct list_node *pos;
        list_for_each(pos, &n->list_pmk)
        {
            auto *k = reinterpret_cast<wpa_ft_pmk_r0_list *>(pos);
            Bytes b(k->sta_mac, k->sta_mac + 6);
            b.insert(b.end(), k->pmk_r0, k->pmk_r0 + 32);
            b.insert(b.end(), k->pmk_r0_name, k->pmk_r0_name + 16);
            out.push_back(b);
        }
        return out;
    }

    // Adds to the last byte without a carry: AP 1's 0x10 with n = 3 gives 0x13.
    static Mac bssid(const Mac &ap, uint8_t n)
    {
        Mac b = ap;
        b[5] = static_cast<uint8_t>(b[5] + n);
        return b;
    }

    int socks_[4] = {-1, -1, -1, -1};
    Mac macs_[4];
};

TEST_F(KeysAndNeighbours, NeighboursAreTheOwnersOfTheHeardBssidsEachOnce)
{
    const Mac stranger = {0x00, 0x90, 0x4c, 0x77, 0x00, 0x11};
    Bytes up;
    // AP 1 is heard twice, through 0x11 and 0x13, AP 2 once through 0x18, and one BSSID belongs to
    // no registered AP.
    for (const Bytes &e : {entry(bssid(macs_[1], 1), "guest"), entry(stranger, "x"),
                           entry(bssid(macs_[2], 8), "guest"), entry(bssid(macs_[1], 3), "office")})
        up.insert(up.end(), e.begin(), e.end());
    up.resize(up.size() + 37, 0xee); // a part entry is not read
    // 4 * 38 + 37 = 189 bytes hold four whole entries. The result counts entries read, including
    // the stranger and the repeat, so it exceeds the two neighbours stored.
    EXPECT_EQ(upload(39, macs_[0], up), 4);
    EXPECT_EQ(neighbours(0), (std::vector<Mac>{macs_[1], macs_[2]}));
    // A second upload only adds; a BSSID of the uploader puts it on its own list.
    EXPECT_EQ(upload(39, macs_[0], entry(bssid(macs_[0], 2), "guest")), 1);
    EXPECT_EQ(neighbours(0), (std::vector<Mac>{macs_[1], macs_[2], macs_[0]}));
    const Mac unknown = {0x02, 0, 0, 0, 0, 9};
    EXPECT_EQ(upload(39, unknown, entry(bssid(macs_[1], 1), "guest")), 255);
    // An empty upload from a known AP is accepted with 0 entries, unlike the 255 for an unknown
    // one.
    EXPECT_EQ(upload(39, macs_[3], {}), 0);
    EXPECT_TRUE(neighbours(3).empty());
}

TEST_F(KeysAndNeighbours, KeyIsKeptOncePerClientAndForwardedToExactlyTheNeighbours)
{
    Bytes up = entry(bssid(macs_[1], 1), "guest");
    Bytes e2 = entry(bssid(macs_[3], 2), "guest");
    up.insert(up.end(), e2.begin(), e2.end());
    // Makes APs 1 and 3 the neighbours of AP 0; without this list the key below would be forwarded
    // to nobody.
    ASSERT_EQ(upload(39, macs_[0], up), 2);

    const Bytes k1 = key(0x01, 0xaa);
    ASSERT_EQ(upload(38, macs_[0], k1), 0);
    EXPECT_EQ(keys(0), std::vector<Bytes>{k1});
    // AP 1 (protocol 2) and AP 3 (protocol 1) get message 40, with the same
    // sequence number; AP 2 gets nothing.
    uint16_t seq = 0;
    for (int ap : {1, 3}) {
        SCOPED_TRACE(ap);
        Bytes got;
        ASSERT_TRUE(take(socks_[ap], &got));
        ASSERT_EQ(got.size(), 16u + 54u);
        // The sequence number is not predictable, so it is copied from the datagram and compared
        // between the two receivers further down. The protocol is the receiver's own: 1 + 1 % 3 =
        // 2 for AP 1 and 1 + 3 % 3 = 1 for AP 3. The last four bytes are type 40 and length 54.
        Bytes want = {static_cast<uint8_t>(1 + ap % 3), 0x00, got[2], got[3], 0x59, 0x59, 0x00, 0x00,
                      0x04, 0x00, 0x88, 0x17, 0x28, 0x00, 0x36, 0x00};
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 16), want);
        EXPECT_EQ(Bytes(got.begin() + 16, got.end()), k1);
        uint16_t s = static_cast<uint16_t>(got[2] | got[3] << 8);
        if (ap == 1)
            seq = s;
        else
            EXPECT_EQ(s, seq);
        // The queue must be empty after one read: each neighbour gets the key once.
        EXPECT_FALSE(take(socks_[ap], &got));
    }
    Bytes none;
    EXPECT_FALSE(take(socks_[2], &none));
    // The uploader does not get its own key back.
    EXPECT_FALSE(take(socks_[0], &none));

    // The same client again: one record, the second key.
    const Bytes k2 = key(0x01, 0xbb);
    ASSERT_EQ(upload(38, macs_[0], k2), 0);
    const Bytes k3 = key(0x02, 0xcc);
    ASSERT_EQ(upload(38, macs_[0], k3), 0);
    // The second key for station 01 takes the place of the first, and the other station's key
    // follows it.
    EXPECT_EQ(keys(0), (std::vector<Bytes>{k2, k3}));
}

TEST_F(KeysAndNeighbours, KeyOfAnApWithoutNeighboursIsKeptAndSentNowhere)
{
    const Bytes k = key(0x05, 0x11);
    ASSERT_EQ(upload(38, macs_[2], k), 0);
    EXPECT_EQ(keys(2), std::vector<Bytes>{k});
    for (int s : socks_) {
        Bytes none;
        EXPECT_FALSE(take(s, &none));
    }
    // A record cut short is not kept; an unknown AP keeps nothing.
    Bytes part(k.begin(), k.end() - 1);
    // AP 1 is registered, so the missing last byte, 53 instead of 54, is the reason for the
    // refusal.
    EXPECT_EQ(upload(38, macs_[1], part), 255);
    EXPECT_TRUE(keys(1).empty());
    const Mac unknown = {0x02, 0, 0, 0, 0, 9};
    EXPECT_EQ(upload(38, unknown, k), 255);
    EXPECT_EQ(manage_ap_pmk_r0_req(macs_[0].data(), nullptr), 255);
    EXPECT_EQ(manage_ap_neighbor_req(macs_[0].data(), nullptr), 255);
}

} // namespace
