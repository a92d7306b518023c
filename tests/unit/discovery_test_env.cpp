/*
 * Lets discovery run without a network and shows the tests what it did. An environment for the
 * whole run sets the scratch root and the callback tables before the first test. DiscoveryTest
 * then gives each test a fixed controller address, new sockets, emptied tables and cleared
 * recordings. A test builds a frame with request(), hands it to discovery, and reads the answers
 * from the far end of a socketpair through sent(), the shell commands through journal() and the
 * calls to other modules through calls(). The stubs at the end fill those recordings under one
 * mutex.
 */
#include "discovery_test_env.h"

#include "ac_test_support.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>

#include <sys/socket.h>
#include <unistd.h>

#include "ac_clients_info.h"
#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "acwtp_main.h"
#include "acwtp_timer.h"
#include "ac_sql_ap.h"
#include "acwtp_upgrade.h"
#include "pc_alarm.h"
#include "thread_discovery_handle.h"
#include "thread_manage_handle.h"

// The engine's own address and thread table (the daemon's start-up defines
// these; the tests set them).
uint8_t g_ac_ip[4];
uint8_t g_ac_mask[4];
struct mac_addr g_ac_mac;
uint8_t _g_ac_mac[7];
ACWTP_THREAD_MEMPOOL g_ac_pthread[PTHREAD_AC_MAX];

void acwtp_thread_register(enum ac_pthread, const char *) {}

namespace dte {
namespace {

std::mutex g_calls_mutex;
Calls g_calls;
int g_peer = -1;                // the far end of the discovery socketpair
// The model table as SetUp found it. Tests free rows and learn models in g_ap_product, so TearDown
// copies this back to keep one test's models out of the next.
PRODUCT_AP g_saved_models[AP_PRODUCT_MAX];

Mac to_mac(const uint8_t *p)
{
    // A null address is recorded as 00:00:00:00:00:00, so a stub can be called without one.
    Mac m{};
    if (p)
        memcpy(m.data(), p, 6);
    return m;
}

struct ScratchEnv : ::testing::Environment {
    std::unique_ptr<actest::ScratchRoot> root;
    std::string dir;
    void SetUp() override
    {
        root = std::make_unique<actest::ScratchRoot>();
        dir = root->dir();
        setenv("AC_ROOT", dir.c_str(), 1);
        // A time scale inherited from the caller's environment must not reach the code under test.
        unsetenv("AC_TIME_SCALE");
        // Discovery's own tag pool and ARP binding; no management channel;
        // the recording client table and upgrade queue below.
        static const ac_mib_ops mib_ops = {sql_flash_queue_in, ac_client_info_down};
        // The tables are static so that the pointers passed below stay valid after SetUp returns.
        static const acwtp_joined_ops joined_ops = {release_tag, arp_unbind, nullptr,
                                                    upgrade_timeout};
        static const acwtp_discovery_ops discovery_ops = {list_del_upgrade_mac, upgrade_timeout};
        ac_mib_set_ops(&mib_ops);
        acwtp_joined_set_ops(&joined_ops);
        acwtp_discovery_set_ops(&discovery_ops);
        acwtp_joined_htable_init();
    }
    void TearDown() override { root.reset(); }
};

// Registered during static initialisation, so SetUp runs before any test. googletest owns and
// deletes the object; the pointer is kept for the scratch directory's name.
ScratchEnv *g_env = static_cast<ScratchEnv *>(::testing::AddGlobalTestEnvironment(new ScratchEnv));

} // namespace

// The reference is returned without the mutex, so read it only when no other thread can be
// recording.
Calls &calls()
{
    return g_calls;
}

Bytes request(uint8_t n, uint8_t kind, std::array<uint8_t, 4> sip, uint16_t ap_type,
              const Bytes &data, uint8_t seq)
{
    // The header is 32 bytes, and its two-byte fields from ap_type on are low byte first: ap_type
    // 70 becomes 46 00, and 44 bytes of data give the length 2c 00. The length always matches the
    // data; a test that wants a wrong one patches bytes 30 and 31 or cuts the frame.
    Bytes f = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, // dmac
               0x02, 0x00, 0x00, 0x00, 0x00, n,    // smac
               0x58, 0x58,                          // ethertype
               seq, kind,
               0xff, 0xff, 0xff, 0xff,              // dip
               sip[0], sip[1], sip[2], sip[3],
               static_cast<uint8_t>(ap_type), static_cast<uint8_t>(ap_type >> 8),
               0x88, 0x17,                          // vendor 6024
               0x02, 0x00,                          // VARNO_APDiscoveryReq
               static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
    for (uint8_t b : data)   // byte by byte: gcc 12 misreads a range insert here
        f.push_back(b);
    return f;
}

Bytes product_info(const std::string &name, uint32_t product_id, uint16_t ap_type)
{
    Bytes b(44, 0);
    // A longer name is cut at 32 bytes, and one of exactly 32 leaves no NUL in the field. Shorter
    // names are padded by the zeros the record starts with.
    memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 32));
    // Low byte first: 0x11223344 is stored as 44 33 22 11.
    b[32] = static_cast<uint8_t>(product_id);
    b[33] = static_cast<uint8_t>(product_id >> 8);
    b[34] = static_cast<uint8_t>(product_id >> 16);
    b[35] = static_cast<uint8_t>(product_id >> 24);
    b[36] = 4;  // 2.4 GHz SSIDs
    b[37] = 2;  // 5 GHz SSIDs
    b[38] = 2;  // radios
    b[39] = 1;  // old CRC
    b[40] = static_cast<uint8_t>(ap_type);
    b[41] = static_cast<uint8_t>(ap_type >> 8);
    return b;
}

std::vector<Bytes> sent()
{
    std::vector<Bytes> out;
    uint8_t buf[2048];
    for (;;) {
        // Datagrams keep their boundaries, so each read yields one whole frame, up to the buffer's
        // 2048 bytes. MSG_DONTWAIT makes an empty queue return -1, which ends the loop instead of
        // blocking the test.
        ssize_t n = recv(g_peer, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0)
            break;
        out.emplace_back(buf, buf + n);
    }
    return out;
}

std::vector<std::string> journal()
{
    std::vector<std::string> lines;
    // Read afresh at each call and not consumed, unlike sent(). A file that can't be opened gives
    // an empty list.
    std::ifstream in(g_env->dir + "/var/log/system_cmd.log");
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

void DiscoveryTest::SetUp()
{
    static const uint8_t ip[4] = {192, 168, 0, 1};
    static const uint8_t mask[4] = {255, 255, 255, 0};
    // The seventh byte fills the last place of _g_ac_mac; g_ac_mac takes the first six.
    static const uint8_t mac[7] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0};
    memcpy(g_ac_ip, ip, 4);
    memcpy(g_ac_mask, mask, 4);
    memcpy(_g_ac_mac, mac, 7);
    memcpy(&g_ac_mac, mac, 6);

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
    gacdissocket = sv[0];
    g_peer = sv[1];
    int sb[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sb), 0);
    g_brc_eth_sock = sb[0];
    close(sb[1]);   // broadcast sends are tested separately

    echo_timeout_delall();
    apconfig_del_all();
    {
        // The lock covers just the clearing and is released before the tags are returned.
        ac_lock_guard hold(g_apjioned_mutex);
        memset(g_online_list, 0, sizeof(*g_online_list));
    }
    // With every tag back in the pool, a test can expect a fixed number, such as tag 1 for the
    // first AP admitted.
    for (int t = AP_TAG_MIN; t <= AP_TAG_MAX; t++)
        release_tag(t);
    wtp_online_num_count = 0;
    memcpy(g_saved_models, g_ap_product, sizeof(g_saved_models));
    std::ofstream(g_env->dir + "/var/log/system_cmd.log", std::ios::trunc);
    // The recordings are cleared last, so that anything the clean-up above records is dropped too.
    std::lock_guard<std::mutex> hold(g_calls_mutex);
    g_calls = Calls{};
}

void DiscoveryTest::TearDown()
{
    close(gacdissocket);
    // This closes whichever socket is in place now, since a test may have put its own here.
    close(g_brc_eth_sock);
    close(g_peer);
    // With -1, a late send fails instead of reaching an unrelated file that was given the same
    // descriptor number.
    gacdissocket = g_brc_eth_sock = g_peer = -1;
    memcpy(g_ap_product, g_saved_models, sizeof(g_saved_models));
}

} // namespace dte

using dte::g_calls;
using dte::g_calls_mutex;

// ---- Services of other modules, as the tests see them ----

int apconfig_mib_update(uint16_t code, const uint8_t *ethaddr, const void *data)
{
    std::lock_guard<std::mutex> hold(g_calls_mutex);
    // Only the first byte of the data is kept. 0xee marks a null pointer, so a test should not use
    // 0xee as a real first byte.
    g_calls.mib.push_back({code, dte::to_mac(ethaddr), data ? *static_cast<const uint8_t *>(data) : uint8_t{0xee}});
    return 0;
}

int trigger_assem_logs(int type, const uint8_t *ethaddr)
{
    std::lock_guard<std::mutex> hold(g_calls_mutex);
    g_calls.alarms.push_back({type, dte::to_mac(ethaddr)});
    return 0;
}

int ac_client_info_down(const uint8_t *, int, const uint8_t *eth_mac, int)
{
    std::lock_guard<std::mutex> hold(g_calls_mutex);
    g_calls.clients_down.push_back(dte::to_mac(eth_mac));
    return 0;
}

ac_ret sqlite_add_ap_type(uint16_t ap_type, const uint8_t *ap_name, uint32_t product_id, uint8_t,
                          uint8_t, uint8_t, uint8_t)
{
    std::lock_guard<std::mutex> hold(g_calls_mutex);
    // The name is copied up to its NUL, so the caller must pass a terminated string.
    g_calls.models.push_back({ap_type, reinterpret_cast<const char *>(ap_name), product_id});
    return AC_RET_OK;
}

int list_del_upgrade_mac(const uint8_t *mac, uint16_t ap_type)
{
    std::lock_guard<std::mutex> hold(g_calls_mutex);
    g_calls.upgrade_del.push_back({dte::to_mac(mac), ap_type});
    return 0;
}

int sql_flash_queue_in(int, int, const uint8_t *)
{
    // Succeeds without recording, so tests here can't see these requests.
    return 0;
}

// The upgrade's time-limit callout (the upgrade is not built).
void upgrade_timeout(void *) {}

// The start-up load's portal lists (not built).
int load_ap_portal_ad_config(void)
{
    return 0;
}
