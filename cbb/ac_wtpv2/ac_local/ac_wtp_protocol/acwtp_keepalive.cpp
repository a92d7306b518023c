/*
 * Keepalive of running APs: the echo answer and the echo supervision
 * callout. The housekeeping sweep of the joined-AP table drops a slot whose
 * timeout_num has passed 5 (six intervals without an echo request).
 */
#include <string.h>

#include <mutex>

#include "ac_joined_list.h"
#include "acwtp.h"
#include "acwtp_timer.h"
#include "thread_manage_handle.h"

int g_echo_interval = 20;

namespace {
constexpr int kEchoMissedMax = 5;
constexpr size_t kEchoAnswerLen = 64;
} // namespace

int assem_echo_req_package(const ap_udp_pkt *req_pkt, const uint8_t *config_version, const uint8_t *ip)
{
    if (!req_pkt || !config_version || !ip)
        return AC_RET_ERROR;
    alignas(ap_udp_pkt) uint8_t buf[kEchoAnswerLen];
    memset(buf, 0, sizeof(buf));
    ap_udp_pkt *answer = reinterpret_cast<ap_udp_pkt *>(buf);
    answer->ap_proto_type = req_pkt->ap_proto_type;
    answer->seq_num = req_pkt->seq_num;
    answer->pkt_type = req_pkt->pkt_type;
    answer->reserve = req_pkt->reserve;
    answer->ap_type = req_pkt->ap_type;
    answer->vendor = req_pkt->vendor;
    answer->msg_type = VARNO_APEchoResp;
    answer->msg_length = 2;
    memcpy(answer->msg_data, config_version, 2);
    return send_layer3_udp_data(ip, answer);
}

void echo_timeout(void *arg)
{
    // timeout_num lives in a joined-AP slot that the management thread and
    // the sweep change under the table's lock. A slot cleared while this
    // callout waited for the lock may already carry another AP's chain.
    ac_lock_guard hold(g_apjioned_mutex);
    if (!acwtp_joined_callout_current(arg))
        return;
    int *timeout_num = static_cast<int *>(arg);
    *timeout_num += 1;
    if (*timeout_num > kEchoMissedMax)
        return;
    acwtp_echo_timeout(echo_timeout, arg, g_echo_interval, 0);
}
