/*
 * Configuration exchange: an AP that discovery answered reports its
 * configuration (AP message 8); the report is merged into the AP table and
 * answered, and on success the AP enters the running state under echo
 * supervision. When the controller holds a newer configuration it answers
 * with that configuration and the AP must join again.
 *
 * A report is a datagram, which any host can send from the address of an AP
 * that discovery answered: each kind of line here goes through a limiter of
 * its own.
 */
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "ac_config_report.h"
#include "ac_joined_list.h"
#include "ac_mib_update.h"
#include "ac_ratelimit.h"
#include "acwtp.h"
#include "acwtp_timer.h"
#include "config_ap_type.h"
#include "thread_manage_handle.h"

namespace {

constexpr size_t kConfigAnswerLen = AC_CFG_RESP_BUF_LEN; /* header + up to 1722 payload bytes */
constexpr size_t kConfigAnswerPayloadMax = kConfigAnswerLen - AP_UDP_HDR_LEN;

void config_failed(const uint8_t *ip)
{
    static ac_ratelimit s_lines;
    AC_ERR_LIMITED(s_lines, "config failed,ip=[%u.%u.%u.%u].\n", ip[0], ip[1], ip[2], ip[3]);
}

int parse_report(const uint8_t *ap_mac, const ap_udp_pkt *req)
{
    const int len = req->msg_length;
    switch (req->ap_proto_type) {
    case 1:
        return apconfig_mib_add_v1(ap_mac, req->ap_type, req->msg_data, len);
    case 2:
        return apconfig_mib_add_v2(ap_mac, req->ap_type, req->msg_data, len);
    case 3:
        return apconfig_mib_add_v3(ap_mac, req->ap_type, req->msg_data, len);
    default: {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "proto_type:%d is not support.\n", req->ap_proto_type);
        return AC_RET_ERROR;
    }
    }
}

} // namespace

int manage_config_req_handle(const ap_udp_pkt *recv_msg, const uint8_t *ip, int flag, const uint8_t *ap_mac)
{
    if (!recv_msg || !ip)
        return AC_RET_ERROR;
    alignas(ap_udp_pkt) uint8_t buf[kConfigAnswerLen];
    memset(buf, 0, sizeof(buf));
    ap_udp_pkt *answer = reinterpret_cast<ap_udp_pkt *>(buf);
    answer->ap_proto_type = recv_msg->ap_proto_type;
    answer->seq_num = recv_msg->seq_num;
    answer->pkt_type = recv_msg->pkt_type;
    answer->ap_type = recv_msg->ap_type;
    answer->vendor = AP_UDP_VENDOR;

    unsigned ret;
    switch (recv_msg->ap_proto_type) {
    case 1:
        ret = assem_config_resp_pkt_v1(answer, flag, ap_mac);
        break;
    case 2:
        ret = assem_config_resp_pkt_v2(answer, flag, ap_mac);
        break;
    case 3:
        ret = assem_config_resp_pkt(answer, flag, ap_mac);
        break;
    default: {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "proto_type:%d is not support.\n", recv_msg->ap_proto_type);
        ret = AC_RET_ERROR;
        break;
    }
    }
    static ac_ratelimit s_result_lines, s_failed_lines, s_long_lines;
    AC_DBG_LIMITED(s_result_lines, "proto_version:%d,flag:%d,ret:%d\n", recv_msg->ap_proto_type, flag,
                   static_cast<int>(ret));
    if (ret == AC_RET_ERROR) {
        AC_ERR_LIMITED(s_failed_lines, "assemble config response failed.\n");
        return AC_RET_ERROR;
    }
    // The answer must stay within its buffer whatever the builder claims.
    if (answer->msg_length > kConfigAnswerPayloadMax) {
        AC_ERR_LIMITED(s_long_lines, "config response too long:%u.\n", answer->msg_length);
        return AC_RET_ERROR;
    }
    send_layer3_udp_data(ip, answer);
    return static_cast<int>(ret);
}

void manage_config_upgrade_handle(struct acwtp_join_list *slot, const uint8_t *ap_mac, int tag,
                                  const uint8_t *ip, const udp_skb_info *udp_node)
{
    if (!slot || !ap_mac || !ip || !udp_node)
        return;
    const ap_udp_pkt *req = reinterpret_cast<const ap_udp_pkt *>(udp_node->udp_pkt);
    if (req->msg_type != VARNO_APConfigUpdateReq) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "It's not config request packet.\n");
        config_failed(ip);
        return;
    }

    int flag = parse_report(ap_mac, req);
    static ac_ratelimit s_lines;
    AC_DBG_LIMITED(s_lines, "config upload,ret:%d\n", flag);

    if (manage_config_req_handle(req, ip, flag, ap_mac) != AC_RET_OK) {
        config_failed(ip);
        return;
    }
    if (flag == AC_RET_CONFIG_TIME_OUT) {
        // The AP now holds the controller's configuration: its next report
        // is to be taken whatever its version, after it joins again.
        const uint8_t empty = 0;
        apconfig_mib_update(SET_AP_VERSION, ap_mac, &empty);
        delete_wtp_listinfo(ip);
        return;
    }

    // The sweep may have dropped the slot (configuration time-out) while the
    // report was parsed, and the address may since belong to another AP's
    // slot: the AP enters the running state, is counted and supervised only
    // if its own slot is still pending, all in one hold of the table.
    bool entered = false;
    {
        ac_lock_guard hold(g_apjioned_mutex);
        if (acwtp_joined_node_find_locked(ip) == slot && memcmp(slot->ap_mac, ap_mac, 6) == 0 &&
            slot->current_status == AC_CONFIG_UPGRADE) {
            slot->current_status = AC_RUNNING;
            wtp_online_num_count++;
            acwtp_echo_timeout(echo_timeout, &slot->timeout_num, g_echo_interval, 0);
            entered = true;
        }
    }
    if (!entered) {
        config_failed(ip);
        return;
    }
    const uint16_t tag16 = static_cast<uint16_t>(tag);
    apconfig_mib_update(SET_AP_TAG, ap_mac, &tag16);
}
