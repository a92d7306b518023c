// Fuzz target: one datagram through the management channel's receive checks,
// inflation, routing and dispatch (configuration report parsing included).
// Input byte 0 picks the sender's join state (none, configuration, running,
// upgrade) and whether the AP has a record; the rest is the datagram.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "acwtp_msg.h"
#include "acwtp_timer.h"
#include "main.h"
#include "scratch_root.h"
#include "thread_manage_handle.h"
#include "fuzz_target.h"

namespace {

const uint8_t kIp[4] = {127, 0, 0, 78};
const uint8_t kMac[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};

void init_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // An empty root of its own: nothing here writes files, the time answer
    // only reads one.
    static actest::ScratchRoot root;
    setenv("AC_ROOT", root.dir().c_str(), 1);
    apmgrd_install_ops();
    acwtp_joined_htable_init();
    // Answers go out on a real socket to a loopback port nobody reads.
    gacwtp = socket(AF_INET, SOCK_DGRAM, 0);
}

void reset()
{
    acwtp_msg_list_del_all();
    acwtp_msged_list_del_all();
    echo_timeout_delall();
    apconfig_del_all();
    ac_lock_guard hold(g_apjioned_mutex);
    memset(g_online_list, 0, sizeof(*g_online_list));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    init_once();
    if (size < 1)
        return 0;
    reset();

    const int states[] = {-1, AC_CONFIG_UPGRADE, AC_RUNNING, AC_UPGRADE};
    int state = states[data[0] & 3];
    if (state >= 0) {
        ac_lock_guard hold(g_apjioned_mutex);
        ACWTP_JOIN_LIST &s = g_online_list->online_list[0];
        memcpy(s.ap_mac, kMac, 6);
        memcpy(s.ap_ip, kIp, 4);
        s.ap_status = 1;
        s.current_status = state;
        s.tag = 3;
    }
    if (data[0] & 4) {
        APCONFIG *n = apconfig_alloc();
        if (n) {
            memcpy(n->ethaddr, kMac, 6);
            n->status = (data[0] & 8) ? AP_LINK_DOWN : AP_LINK_UP;
            n->proto_vendor = 3;
            n->AP_config_version[0] = '0';
            n->AP_config_version[1] = '5';
            ac_lock_guard hold(g_apconfig_mutex);
            apconfig_hnode_add(n);
        }
    }

    // The datagram in a buffer of exactly its size, so a read past it is seen.
    size_t len = size - 1;
    if (len > AP_UDP_RECV_MAX)
        len = AP_UDP_RECV_MAX;
    uint8_t *d = static_cast<uint8_t *>(malloc(len ? len : 1));
    if (!d)
        return 0;
    memcpy(d, data + 1, len);
    struct sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_port = htons(5246);
    memcpy(&from.sin_addr.s_addr, kIp, 4);
    manage_recv_datagram(d, len, &from);
    free(d);

    while (ACWTP_MSG_TABLE *r = acwtp_msg_list_take_first())
        acwtp_msg_free(r);
    // What the datagram left is freed before the run ends, so libFuzzer's
    // leak check sees a balanced run instead of rerunning the input.
    reset();
    return 0;
}
