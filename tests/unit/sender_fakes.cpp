/*
 * Replaces what the protocol sender reaches outside itself, so that a test can inspect its packets
 * and outgoing calls and control its clock. Static initialization sets the environment and
 * registers a one-time setup that installs the operation tables; the fixture then installs packet
 * capture and the fake clock for a test and empties lists, tables and recordings. A test queues a
 * record, drains it and reads copies of the recordings, which g_mutex guards because sending and
 * answering can run on different threads. The real AP table and message lists keep their own
 * mutexes.
 */
#include "sender_fakes.h"

#include "ac_test_support.h"
#include "engine_ops_fakes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ac_clients_info.h"
#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "ac_sql_ap.h"
#include "acwtp_upgrade.h"
#include "acwtp_main.h"
#include "acwtp_send.h"
#include "acwtp_timer.h"
#include "pc_alarm.h"
#include "thread_discovery_handle.h"
#include "thread_manage_handle.h"

namespace snd {
namespace {

std::mutex g_mutex;
std::vector<Sent> g_sent;
std::vector<MibCall> g_mib;
std::vector<AlarmCall> g_alarms;
std::vector<DownCall> g_downs;
int g_brc_result = 0;
int g_upgrade_result = 0;
std::vector<std::pair<uint32_t, int>> g_upgrade_recorded;
std::function<void(const Sent &)> g_send_hook;

// Records a captured packet and runs the hook outside the recordings' lock.
void captured(Sent s)
{
    std::function<void(const Sent &)> hook;
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        g_sent.push_back(s);
        hook = g_send_hook;
    }
    // The hook may block on another thread or read the recordings itself. Calling it with g_mutex
    // held would deadlock, since std::mutex is not recursive.
    if (hook)
        hook(s);
}

Mac to_mac(const uint8_t *p)
{
    Mac m{};
    // A null pointer is recorded as an all-zero MAC.
    if (p)
        memcpy(m.data(), p, 6);
    return m;
}

// Length of a packet as its header gives it: header + msg_length at the
// offset of each format (little-endian).
size_t wire_len(const uint8_t *b, size_t hdr, size_t len_off)
{
    // With hdr 96, the bytes 0x8a 0x05 at len_off give 96 + 1418 = 1514.
    return hdr + (b[len_off] | (b[len_off + 1] << 8));
}

int cap_brc(const struct ap_brc_eth_pkt *f)
{
    auto *b = reinterpret_cast<const uint8_t *>(f);
    // Bounds the copy whatever the length field says: a body of 1419 bytes would make 1515, cut to
    // 1514.
    size_t n = std::min<size_t>(wire_len(b, 96, 30), 1514);
    captured({Via::Brc, Bytes(b, b + n), {}});
    // Locked only after captured() has returned, because that takes the same mutex. The frame
    // stays recorded even when the result reported here is a failure.
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_brc_result;
}

int cap_disc(const struct ap_eth_pkt *f)
{
    auto *b = reinterpret_cast<const uint8_t *>(f);
    size_t n = std::min<size_t>(wire_len(b, 32, 30), 1514);
    // Recorded directly, so the send hook does not run for discovery frames. The result is the
    // byte count, 32 for a scan without a body.
    std::lock_guard<std::mutex> hold(g_mutex);
    g_sent.push_back({Via::Disc, Bytes(b, b + n), {}});
    return static_cast<int>(n);
}

int cap_udp(const uint8_t *ip, const struct ap_udp_pkt *p)
{
    auto *b = reinterpret_cast<const uint8_t *>(p);
    Ip to{};
    memcpy(to.data(), ip, 4);
    captured({Via::Udp, Bytes(b, b + wire_len(b, 16, 14)), to});
    return 0;
}

const acwtp_send_ops kCapture = {cap_brc, cap_disc, cap_udp};

// Time stands still until a test moves g_now, which makes deadlines exact to the microsecond.
int fake_clock(struct timeval *tv)
{
    *tv = g_now;
    return 0;
}

// Scratch root and a short time scale, fixed before anything reads them.
struct Env {
    actest::ScratchRoot root;
    Env()
    {
        setenv("AC_ROOT", root.dir().c_str(), 1);
        // kResendUsec depends on this value: 3 s x 0.01 = 30 ms. Change both together.
        setenv("AC_TIME_SCALE", "0.01", 1);
    }
};
Env g_env;

struct JoinedInit : ::testing::Environment {
    void SetUp() override
    {
        install_engine_ops();
        // Static, so the table outlives this call while the sender may still hold its address. The
        // entries are matched to the struct's members by position.
        static const acwtp_sender_ops sender_ops = {send_upgrade_req, list_add_msged_queue_for_upgrade,
                                                    manage_apclient_update_data, ac_client_info_down,
                                                    manage_proto_alarm_req};
        acwtp_sender_set_ops(&sender_ops);
        acwtp_joined_htable_init();
    }
};
// The variable exists only to make the registration run before the tests start. googletest owns
// the environment and deletes it.
const auto *g_joined_env = ::testing::AddGlobalTestEnvironment(new JoinedInit);

} // namespace

const Mac kAcMac = {0x00, 0x90, 0x4c, 0x11, 0x22, 0x33};
const Ip kAcIp = {192, 168, 0, 1};
struct timeval g_now;

Mac mac_of(int n)
{
    // n = 258 gives 02:00:00:00:01:02. Only the low 16 bits of n count, so numbers 65536 apart
    // share a MAC.
    return {0x02, 0, 0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

Ip ip_of(int n)
{
    return {10, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

std::vector<Sent> sent()
{
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_sent;
}

std::vector<MibCall> mib_calls()
{
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_mib;
}

std::vector<AlarmCall> alarms()
{
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_alarms;
}

std::vector<DownCall> client_downs()
{
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_downs;
}

void set_send_hook(std::function<void(const Sent &)> hook)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    // A sender that has already copied the previous hook still runs it, so whatever a hook
    // captures by reference must outlive sends in progress.
    g_send_hook = std::move(hook);
}

void clear_sent()
{
    std::lock_guard<std::mutex> hold(g_mutex);
    // Only the packets go; recorded calls into other modules build up until the next SetUp.
    g_sent.clear();
}

void set_brc_result(int r)
{
    g_brc_result = r;
}

void set_upgrade_result(int r)
{
    g_upgrade_result = r;
}

std::vector<std::pair<uint32_t, int>> upgrade_recordings()
{
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_upgrade_recorded;
}

void advance_usec(long us)
{
    // Carries into the seconds: 970000 + 30000 gives one more second and 0 microseconds. us must
    // not be negative. Moving the clock fires nothing by itself; the test then runs the callout
    // pass.
    long total = g_now.tv_usec + us;
    g_now.tv_sec += total / 1000000;
    g_now.tv_usec = total % 1000000;
}

void add_ap(const ApDef &s)
{
    APCONFIG *n = apconfig_alloc();
    ASSERT_NE(n, nullptr);
    Mac m = mac_of(s.n);
    Ip ip = s.ip == Ip{} ? ip_of(s.n) : s.ip;
    memcpy(n->ethaddr, m.data(), 6);
    memcpy(n->info_basic.ip.ip, ip.data(), 4);
    n->status = s.status;
    n->tag = s.tag;
    n->proto_vendor = s.proto;
    n->ap_type = s.ap_type;
    // The lock covers just the insertion, since no other thread can reach the record before it is
    // in the table.
    ac_lock_guard hold(g_apconfig_mutex);
    apconfig_hnode_add(n);
}

Rec::Rec(uint16_t type, const std::vector<int> &macs, const Bytes &payload, uint16_t flags)
{
    for (int n : macs) {
        Mac m = mac_of(n);
        data.insert(data.end(), m.begin(), m.end());
    }
    data.insert(data.end(), payload.begin(), payload.end());
    t.type = type;
    t.flags = flags;
    // Counts the macs argument only. A record that carries its addresses in the payload needs
    // t.ap_num set by the test.
    t.ap_num = static_cast<uint16_t>(macs.size());
    t.length = static_cast<uint32_t>(data.size());
    // Taken after the last insert, because growing the vector can move its buffer. A copied Rec
    // would still point into the original's data.
    t.msg = data.empty() ? nullptr : data.data();
}

// Taking the permit posted by the queueing keeps the semaphore at zero, so that a later
// try_acquire shows whether something new was queued. The result is that of the drain.
int queue_and_drain(Rec &r)
{
    EXPECT_EQ(acmsg_to_acprotocol(&r.t, 1), 0);
    // The main thread's wait on the semaphore, then its pass.
    EXPECT_TRUE(sem_protocol.try_acquire());
    return acprotocol_signal_handle();
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes mac_bytes(const Mac &m)
{
    return Bytes(m.begin(), m.end());
}

Bytes ip_bytes(const Ip &ip)
{
    return Bytes(ip.begin(), ip.end());
}

Bytes zeros(size_t n)
{
    return Bytes(n, 0);
}

std::vector<Mac> awaited_macs(uint32_t seq)
{
    std::vector<Mac> v;
    // Held from the lookup to the end of the walk, as an answer handled on another thread can
    // strike MACs from the record.
    ac_lock_guard hold(acwtp_msged_mutex);
    ACWTP_MSGED_QUEUE *r = acwtp_msged_list_find(seq);
    if (!r)
        return v;
    struct list_node *pos;
    list_for_each(pos, &r->mac) v.push_back(to_mac(list_entry(pos, struct mac_list, list)->ethaddr));
    std::sort(v.begin(), v.end());
    return v;
}

int awaited_send_times(uint32_t seq)
{
    ac_lock_guard hold(acwtp_msged_mutex);
    ACWTP_MSGED_QUEUE *r = acwtp_msged_list_find(seq);
    // -1 tells a missing record from one with a count.
    return r ? r->send_times : -1;
}

int awaited_count()
{
    ac_lock_guard hold(acwtp_msged_mutex);
    int n = 0;
    struct list_node *pos;
    // Counts records, not APs: a tagged frame awaited from two APs adds one.
    list_for_each(pos, &g_msged_queue) n++;
    return n;
}

void SenderTest::SetUp()
{
    memcpy(g_ac_ip, kAcIp.data(), 4);
    memcpy(_g_ac_mac, kAcMac.data(), 6);
    acwtp_send_set_ops(&kCapture);
    g_now = {1700000000, 0};
    acwtp_timer_set_clock(fake_clock);
    acwtp_msg_list_del_all();
    acwtp_msged_list_del_all();
    apconfig_del_all();
    {
        ac_lock_guard hold(g_apjioned_mutex);
        memset(g_online_list, 0, sizeof(*g_online_list));
    }
    wtp_online_num_count = 0;
    // Permits left by an earlier test would make a "nothing queued" check fail.
    while (sem_protocol.try_acquire()) {
    }
    // Recordings are emptied last, so calls made during the clean-up above can't show up in the
    // test.
    std::lock_guard<std::mutex> hold(g_mutex);
    g_sent.clear();
    g_mib.clear();
    g_alarms.clear();
    g_downs.clear();
    g_brc_result = 0;
    g_upgrade_result = 0;
    g_upgrade_recorded.clear();
    g_send_hook = nullptr;
}

void SenderTest::TearDown()
{
    // The head is read afresh on each pass and the loop relies on the call unlinking it. This
    // happens while the fake clock is still installed.
    while (msged_callout_list)
        acwtp_msged_untimeout(msged_callout_list->c_func, msged_callout_list->c_arg);
    echo_timeout_delall();
    acwtp_msg_list_del_all();
    acwtp_msged_list_del_all();
    acwtp_timer_set_clock(nullptr);
    acwtp_send_set_ops(nullptr);
}

} // namespace snd

// ---- Services of other modules, as the tests see them ----

int get_ap_msged_condition(const uint8_t *ethaddr, uint16_t)
{
    ac_lock_guard hold(g_apconfig_mutex);
    APCONFIG *n = apconfig_hnode_find(ethaddr, apconfig_hash_func(ethaddr));
    // An AP that is still upgrading passes, while an unknown one, one that is down or one whose
    // upgrade succeeded does not.
    return n && n->status != AP_LINK_DOWN && n->status != AP_UPGRAD_SUCCESS;
}

int apconfig_mib_update(uint16_t code, const uint8_t *ethaddr, const void *data)
{
    std::lock_guard<std::mutex> hold(snd::g_mutex);
    snd::g_mib.push_back({code, snd::to_mac(ethaddr)});
    // The call is recorded even when null data makes it report 255.
    return data ? 0 : 255;
}

int trigger_assem_logs(int type, const uint8_t *ethaddr)
{
    std::lock_guard<std::mutex> hold(snd::g_mutex);
    snd::g_alarms.push_back({type, snd::to_mac(ethaddr)});
    return 0;
}

int ac_client_info_down(const uint8_t *client_mac, int num, const uint8_t *eth_mac, int interval)
{
    std::lock_guard<std::mutex> hold(snd::g_mutex);
    snd::g_downs.push_back({snd::to_mac(client_mac), num, snd::to_mac(eth_mac), interval});
    return 0;
}

// The upgrade's time-limit callout (the upgrade is not built).
void upgrade_timeout(void *) {}

int send_upgrade_req(ACWTP_MSG_TABLE *, uint32_t *seq_num)
{
    // The number is written only on success; on failure the caller's variable keeps its value.
    if (snd::g_upgrade_result == 0)
        *seq_num = snd::kUpgradeSeq;
    return snd::g_upgrade_result;
}

int list_add_msged_queue_for_upgrade(ACWTP_MSG_TABLE *, uint32_t seq, int flag)
{
    std::lock_guard<std::mutex> hold(snd::g_mutex);
    snd::g_upgrade_recorded.push_back({seq, flag});
    return 0;
}

// The start-up load's portal lists (not built).
int load_ap_portal_ad_config(void)
{
    return 0;
}

// The upgrade queue, client reports and alarm records (stand-ins).
int list_del_upgrade_mac(const uint8_t *, uint16_t)
{
    return 0;
}

int manage_apclient_update_data(ACWTP_MSG_TABLE *)
{
    return 0;
}

int manage_proto_alarm_req(ACWTP_MSG_TABLE *)
{
    return 0;
}
