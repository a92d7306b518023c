#include "manage_fakes.h"

#include "ac_test_support.h"
#include "engine_ops_fakes.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "ac_mib_update.h"
#include "ac_sql_ap.h"
#include "acwtp_timer.h"
#include "pc_alarm.h"
#include "thread_discovery_handle.h"

// The handlers above the channel, recorded (defined below).
int manage_portal_auth_check(udp_skb_info *);
int manage_ap_pmk_r0_req(const uint8_t *, udp_skb_info *);
int manage_ap_neighbor_req(const uint8_t *, udp_skb_info *);
int put_ad_config_to_ap(const uint8_t *, udp_skb_info *);
int put_ad_enable_to_ap(const uint8_t *);

namespace mgt {

// An address of this process's own: CTest runs the tests in parallel
// processes, and two sockets on one address and port would take each
// other's datagrams.
const uint8_t kApIp[4] = {127, static_cast<uint8_t>(getpid() >> 8), static_cast<uint8_t>(getpid()), 77};
const Mac kApMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
Calls g_calls;
int g_parse_result = 0;
std::function<void()> g_parse_hook;
struct timeval g_now;

namespace {

int g_ap_sock = -1;

// A null pointer is recorded as the all-zero address instead of being read.
Mac to_mac(const uint8_t *p)
{
    Mac m{};
    if (p)
        memcpy(m.data(), p, 6);
    return m;
}

int fake_clock(struct timeval *tv)
{
    *tv = g_now;
    return 0;
}

// One scratch root, the joined-AP table, the controller's socket and the
// AP's socket, made once for the whole program.
struct Env : ::testing::Environment {
    // Held by pointer because the Env object is created during static initialisation, while the
    // root is to be made only in SetUp.
    std::unique_ptr<actest::ScratchRoot> root;
    void SetUp() override
    {
        root = std::make_unique<actest::ScratchRoot>();
        setenv("AC_ROOT", root->dir().c_str(), 1);
        // A value inherited from the caller's environment must not change the times the tests
        // expect.
        unsetenv("AC_TIME_SCALE");
        install_engine_ops();
        // Static, so that the address handed over stays valid after SetUp returns. The entries are
        // positional and must keep the order of the fields in acwtp_manage_ops.
        static const acwtp_manage_ops manage_ops = {
            manage_portal_auth_check, manage_ap_pmk_r0_req,    manage_ap_neighbor_req,
            put_ad_config_to_ap,      put_ad_enable_to_ap,     send_upgrade_ack_resp,
            manage_upgrade_response,  manage_upgrade_package_handle, upgrade_timeout};
        acwtp_manage_set_ops(&manage_ops);
        acwtp_joined_htable_init();

        gacwtp = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(gacwtp.load(), 0);
        // The port stays zero for the first bind, so the system picks a free one and parallel test
        // programs do not collide.
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(gacwtp.load(), reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);

        g_ap_sock = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(g_ap_sock, 0);
        // The same structure is reused for the AP's side: its own loopback address and the port at
        // which the answers are expected.
        memcpy(&a.sin_addr.s_addr, kApIp, 4);
        a.sin_port = htons(5246);
        ASSERT_EQ(bind(g_ap_sock, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0) << "AP address busy";
    }
    void TearDown() override
    {
        close(g_ap_sock);
        close(gacwtp.load());
        gacwtp = -1;
        root.reset();
    }
};

// The variable exists only to have the registration run before main. GoogleTest takes ownership of
// the object and deletes it.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new Env);

} // namespace

// Sixteen bytes, the fields in the order of the parameters. The vendor 6024 is 0x1788 and goes out
// as 88 17. msg_length is written as given and not compared with any payload, so a test can
// announce a wrong one.
Bytes hdr(uint16_t proto, uint16_t seq, uint16_t pkt_type, uint16_t reserve, uint16_t ap_type, uint16_t vendor,
          uint16_t msg_type, uint16_t msg_length)
{
    Bytes b;
    for (uint16_t v : {proto, seq, pkt_type, reserve, ap_type, vendor, msg_type, msg_length}) {
        b.push_back(static_cast<uint8_t>(v & 0xff));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    return b;
}

Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Calls the receive function directly and not through a socket, so its result code can be checked.
int feed(const Bytes &d)
{
    struct sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_port = htons(5246);
    memcpy(&from.sin_addr.s_addr, kApIp, 4);
    return manage_recv_datagram(d.data(), d.size(), &from);
}

bool take_sent(Bytes *out)
{
    uint8_t buf[4096];
    // Does not wait, so an empty queue gives false at once. In that case *out keeps its former
    // contents.
    ssize_t n = recv(g_ap_sock, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0)
        return false;
    out->assign(buf, buf + n);
    return true;
}

// The slot and the record are filled under separate locks, and the inner block releases the first
// before the second is taken. A repeated call overwrites slot 0 but adds a further record.
void join_ap(int state, bool with_record, uint8_t status)
{
    {
        ac_lock_guard hold(g_apjioned_mutex);
        ACWTP_JOIN_LIST &s = g_online_list->online_list[0];
        memset(&s, 0, sizeof(s));
        memcpy(s.ap_mac, kApMac.data(), 6);
        memcpy(s.ap_ip, kApIp, 4);
        s.ap_status = 1;
        s.current_status = state;
        s.tag = 7;
    }
    if (!with_record)
        return;
    APCONFIG *n = apconfig_alloc();
    // A fatal assertion leaves only this helper, not the test that called it.
    ASSERT_NE(n, nullptr);
    memcpy(n->ethaddr, kApMac.data(), 6);
    n->status = status;
    n->proto_vendor = 3;
    n->AP_config_version[0] = '0';
    n->AP_config_version[1] = '7';
    ac_lock_guard hold(g_apconfig_mutex);
    apconfig_hnode_add(n);
}

// Returned without the lock, for use on the test's own thread. The reference stays good across
// SetUp, which clears the table in place.
ACWTP_JOIN_LIST &ap_slot()
{
    return g_online_list->online_list[0];
}

// Some tests also call this between the cases of a loop, so it must work on used tables. The echo
// timers go before the slots are cleared because they point at counters inside them.
void ManageTest::SetUp()
{
    acwtp_msg_list_del_all();
    acwtp_msged_list_del_all();
    echo_timeout_delall();
    apconfig_del_all();
    {
        ac_lock_guard hold(g_apjioned_mutex);
        memset(g_online_list, 0, sizeof(*g_online_list));
    }
    wtp_online_num_count = 0;
    // Takes back whatever count earlier tests left, so a new test starts with the semaphore at
    // zero.
    while (sem_protocol.try_acquire()) {
    }
    // Fixed start of the clock; the tests write expected expiry times as this number plus the
    // interval.
    g_now = {1700000000, 0};
    acwtp_timer_set_clock(fake_clock);
    g_parse_result = 0;
    g_parse_hook = nullptr;
    g_calls = Calls{};
    Bytes drain;
    // An answer nobody picked up would otherwise be taken for the next test's.
    while (take_sent(&drain)) {
    }
    std::filesystem::remove(std::string(getenv("AC_ROOT")) + "/etc/time_zone");
}

void ManageTest::TearDown()
{
    acwtp_timer_set_clock(nullptr);
}

} // namespace mgt

using mgt::g_calls;

// ---- Services of other modules, as the tests see them ----

int apconfig_mib_update(uint16_t code, const uint8_t *ethaddr, const void *data)
{
    const auto *p = static_cast<const uint8_t *>(data);
    // Two bytes are read only for code 12, since data passed with other codes may be a single
    // byte. Null data is recorded as 0xee in first.
    uint16_t word = 0;
    if (p && code == 12)
        memcpy(&word, p, 2);
    g_calls.mib.push_back({code, mgt::to_mac(ethaddr), p ? p[0] : uint8_t{0xee}, word});
    return 0;
}

int get_ap_msged_condition(const uint8_t *, uint16_t)
{
    return 1;
}

int trigger_assem_logs(int type, const uint8_t *ethaddr)
{
    g_calls.alarms.push_back({type, mgt::to_mac(ethaddr)});
    return 0;
}

int sql_flash_queue_in(int type, int, const uint8_t *ethaddr)
{
    g_calls.sql.push_back({type, mgt::to_mac(ethaddr)});
    return 0;
}

int ac_client_info_down(const uint8_t *, int, const uint8_t *, int interval)
{
    g_calls.down_intervals.push_back(interval);
    return 0;
}

int release_tag(int)
{
    return 1;
}

void arp_unbind(const uint8_t *) {}
void upgrade_timeout(void *) {}

namespace {
int parse(int version, uint16_t ap_type, const uint8_t *data, int len)
{
    // The arguments are copied before the hook runs. The hook may then change the joined-AP table
    // while the channel is still waiting for the parser's result.
    g_calls.parses.push_back({version, ap_type, mgt::Bytes(data, data + len)});
    if (mgt::g_parse_hook)
        mgt::g_parse_hook();
    return mgt::g_parse_result;
}

// Flag 3 answers with a recognisable three-byte "configuration".
unsigned build(ap_udp_pkt *pkt, int flag)
{
    // The payload tells a test which answer was asked for: flag 0 gives one byte 00, flag 3 gives
    // "cfg", and any other flag gives one byte 01 with the return value 4.
    g_calls.builder_flags.push_back(flag);
    pkt->msg_type = 8;
    if (flag == 3) {
        pkt->msg_length = 3;
        memcpy(pkt->msg_data, "cfg", 3);
        return 0;
    }
    pkt->msg_length = 1;
    pkt->msg_data[0] = flag == 0 ? 0 : 1;
    return flag == 0 ? 0 : 4;
}
} // namespace

// The three parsers differ only in the number they record, which shows the version the channel
// chose.
int apconfig_mib_add_v1(const uint8_t *, uint16_t t, const uint8_t *d, int n) { return parse(1, t, d, n); }
int apconfig_mib_add_v2(const uint8_t *, uint16_t t, const uint8_t *d, int n) { return parse(2, t, d, n); }
int apconfig_mib_add_v3(const uint8_t *, uint16_t t, const uint8_t *d, int n) { return parse(3, t, d, n); }
unsigned assem_config_resp_pkt_v1(ap_udp_pkt *p, int f, const uint8_t *) { return build(p, f); }
unsigned assem_config_resp_pkt_v2(ap_udp_pkt *p, int f, const uint8_t *) { return build(p, f); }
unsigned assem_config_resp_pkt(ap_udp_pkt *p, int f, const uint8_t *) { return build(p, f); }

int manage_upgrade_package_handle(const uint8_t *, const uint8_t *, const ap_udp_pkt *)
{
    g_calls.handlers.push_back("upgrade_package");
    return 0;
}
int manage_portal_auth_check(udp_skb_info *)
{
    g_calls.handlers.push_back("portal_auth");
    return 0;
}
int put_ad_config_to_ap(const uint8_t *, udp_skb_info *)
{
    g_calls.handlers.push_back("ad_config");
    return 0;
}
int put_ad_enable_to_ap(const uint8_t *)
{
    g_calls.handlers.push_back("ad_enable");
    return 0;
}
int manage_ap_pmk_r0_req(const uint8_t *, udp_skb_info *)
{
    g_calls.handlers.push_back("pmk_r0");
    return 0;
}
int manage_ap_neighbor_req(const uint8_t *, udp_skb_info *)
{
    g_calls.handlers.push_back("neighbor");
    return 0;
}

// The start-up load's portal lists (not built).
int load_ap_portal_ad_config(void)
{
    return 0;
}

// The upgrade's answers as apmgrd's stand-ins give them: the result is
// acknowledged and the awaiting-ack entry struck.
int send_upgrade_ack_resp(const uint8_t *ip, const ap_udp_pkt *pkt)
{
    if (!pkt)
        return AC_RET_ERROR;
    ap_udp_pkt ack;
    // Works on a copy so that the received packet stays unchanged. Sequence number, vendor and the
    // other header fields go back as they came; only type and length are replaced.
    memcpy(&ack, pkt, sizeof(ack));
    ack.msg_type = VARNO_APUpgradeResultAckResp;
    ack.msg_length = 0;
    return send_layer3_udp_data(ip, &ack);
}

int manage_upgrade_response(const uint8_t *ethaddr, uint32_t seq_num)
{
    return acwtp_msged_list_del_mac(seq_num, ethaddr);
}
