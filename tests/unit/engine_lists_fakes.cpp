/*
 * Lets the AP lists, message lists and timers run with a clock set by hand and with recorders in
 * place of other modules. The environment installs the callbacks once, before the tests;
 * EngineListsTest then empties the lists, resets the clock and clears the recordings for each
 * test. Tests add APs with add_ap(), run the engine, and compare the copy that calls() returns.
 * The stubs may be entered from several threads, so each recording is made under one mutex.
 */
#include "engine_lists_fakes.h"

#include "ac_test_support.h"
#include "engine_ops_fakes.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ac_mib_update.h"
#include "ac_sql_ap.h"
#include "acwtp_timer.h"
#include "pc_alarm.h"
#include "thread_discovery_handle.h"
#include "thread_manage_handle.h"

namespace elt {
namespace {

std::mutex g_calls_mutex;
Calls g_calls;

Mac to_mac(const uint8_t *p)
{
    Mac m{};
    if (p)
        memcpy(m.data(), p, 6);
    return m;
}

// Time stands still until a test changes g_now, so deadlines can be checked to the second.
int fake_clock(struct timeval *tv)
{
    *tv = g_now;
    return 0;
}

// Every appliance path of the tests lands in one scratch root, fixed before
// anything reads AC_ROOT.
struct ScratchEnv : ::testing::Environment {
    std::unique_ptr<actest::ScratchRoot> root;
    void SetUp() override
    {
        root = std::make_unique<actest::ScratchRoot>();
        setenv("AC_ROOT", root->dir().c_str(), 1);
        unsetenv("AC_TIME_SCALE");
        // The recording versions below stand in for the modules above.
        install_engine_ops();
        acwtp_joined_htable_init();
    }
    void TearDown() override { root.reset(); }
};

// The pointer is not used again; its initialiser registers the environment before main runs.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new ScratchEnv);

} // namespace

struct timeval g_now;
std::function<void(const uint8_t *ip)> g_arp_unbind_hook;

Mac mac_of(int n)
{
    // The number's high byte comes first: 258 gives 02:00:00:00:01:02, and ip_of(258) gives
    // 10.0.1.2. Numbers from 0 to 65535 give distinct addresses.
    return {0x02, 0, 0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

Ip ip_of(int n)
{
    return {10, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

Calls calls()
{
    // The copy is made under the lock, so a test can look while other threads still record.
    std::lock_guard<std::mutex> hold(g_calls_mutex);
    return g_calls;
}

void add_ap(const Mac &mac, const Ip &ip, uint8_t status)
{
    APCONFIG *n = apconfig_alloc();
    // A failed assertion leaves only this function; the calling test goes on unless it checks for
    // the failure.
    ASSERT_NE(n, nullptr);
    memcpy(n->ethaddr, mac.data(), 6);
    memcpy(n->info_basic.ip.ip, ip.data(), 4);
    n->status = status;
    n->proto_vendor = 3;
    n->info_client.num = 1;
    n->info_client.online_client[0][0] = 0xcc;
    // The node is filled in before it is linked, so the lock is needed only for the insertion and
    // no other thread sees a half-filled AP.
    ac_lock_guard hold(g_apconfig_mutex);
    apconfig_hnode_add(n);
}

void del_ap(const Mac &mac)
{
    apconfig_mib_node_del(mac.data(), 0);
}

void EngineListsTest::SetUp()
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
    // Takes back every permit left by an earlier test, which would otherwise let a later wait pass
    // at once.
    while (sem_protocol.try_acquire()) {
    }
    // Set before the clock is installed, so fake_clock never returns the previous test's time.
    g_now = {1700000000, 0};
    acwtp_timer_set_clock(fake_clock);
    g_arp_unbind_hook = nullptr;
    std::lock_guard<std::mutex> hold(g_calls_mutex);
    g_calls = Calls{};
}

void EngineListsTest::TearDown()
{
    acwtp_timer_set_clock(nullptr);
}

} // namespace elt

using elt::g_calls;
using elt::g_calls_mutex;

// ---- The services of other modules, as the tests see them ----

int apconfig_mib_update(uint16_t code, const uint8_t *ethaddr, const void *data)
{
    std::lock_guard<std::mutex> hold(g_calls_mutex);
    g_calls.mib.push_back({code, elt::to_mac(ethaddr), data ? *static_cast<const uint8_t *>(data) : uint8_t{0xee}});
    // A null data pointer is still recorded, with 0xee as its first byte, but the caller gets 255.
    return data ? 0 : 255;
}

// An AP answers when it is known and neither down nor upgraded.
int get_ap_msged_condition(const uint8_t *ethaddr, uint16_t)
{
    // Held until the return, so the node can't be removed under the same lock while its status is
    // read. An unknown AP gives 0.
    ac_lock_guard hold(g_apconfig_mutex);
    APCONFIG *n = apconfig_hnode_find(ethaddr, apconfig_hash_func(ethaddr));
    return n && n->status != AP_LINK_DOWN && n->status != AP_UPGRAD_SUCCESS;
}

int trigger_assem_logs(int type, const uint8_t *ethaddr)
{
    std::lock_guard<std::mutex> hold(g_calls_mutex);
    g_calls.alarms.push_back({type, elt::to_mac(ethaddr)});
    return 0;
}

int sql_flash_queue_in(int type, int index, const uint8_t *ethaddr)
{
    std::lock_guard<std::mutex> hold(g_calls_mutex);
    g_calls.sql.push_back({type, index, elt::to_mac(ethaddr)});
    return 0;
}

int ac_client_info_down(const uint8_t *, int, const uint8_t *eth_mac, int interval)
{
    std::lock_guard<std::mutex> hold(g_calls_mutex);
    g_calls.down.push_back({elt::to_mac(eth_mac), interval});
    return 0;
}

int release_tag(int tag)
{
    std::lock_guard<std::mutex> hold(g_calls_mutex);
    g_calls.tags_released.push_back(tag);
    // Tags outside 1 to 512 are recorded too, but return 0: tag 513 appears in the list and is
    // refused.
    return tag >= 1 && tag <= 512;
}

void arp_unbind(const uint8_t *ip)
{
    elt::Ip a{};
    memcpy(a.data(), ip, 4);
    {
        // The inner block releases the mutex before the hook runs. A hook that calls calls() or
        // reaches another recorder would otherwise deadlock.
        std::lock_guard<std::mutex> hold(g_calls_mutex);
        g_calls.arp_unbound.push_back(a);
    }
    if (elt::g_arp_unbind_hook)
        elt::g_arp_unbind_hook(ip);
}

// Empty, so a callout that fires with either function changes nothing.
void echo_timeout(void *) {}
void upgrade_timeout(void *) {}

// The start-up load's portal lists (not built).
int load_ap_portal_ad_config(void)
{
    return 0;
}
