/*
 * The cloud edition's handling of a joined AP's traffic on the packet
 * worker: the configuration answer, the running-state handler and its
 * answers (echo, acknowledgements, client reports, upgrade acknowledgement),
 * and the echo supervision callout. Every answer goes to the AP's
 * established source (ac_joined_list.h), except the answer to a datagram
 * from elsewhere, which goes where that came from.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ac_config_report.h"
#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "ac_ratelimit.h"
#include "acwtp.h"
#include "acwtp_msg.h"
#include "acwtp_portal_push.h"
#include "acwtp_timer.h"
#include "cloud_manage.h"
#include "config_ap_type.h"
#include "pc_alarm.h"

int g_echo_interval = 30;

namespace {

constexpr int kEchoMissedMax = 5;

/* The request fields an answer repeats. */
void answer_header(CLOUD_AP_UDP_PKT *answer, const CLOUD_AP_UDP_PKT *req, uint16_t msg_type)
{
    memset(answer, 0, CLOUD_AP_HDR_LEN);
    memcpy(answer->ap_mac, req->ap_mac, 6);
    answer->ap_proto_type = req->ap_proto_type;
    answer->seq_num = req->seq_num;
    answer->pkt_type = req->pkt_type;
    answer->reserve = req->reserve;
    answer->ap_type = req->ap_type;
    answer->vendor = req->vendor;
    answer->msg_type = msg_type;
}

/*
 * The AP record's address and port follow the AP's accepted datagrams
 * (except portal checks): those from the entry's established source, which
 * the packet worker has just set (`refresh`). The record's port on return. False when the AP
 * has no record or it is AP_LINK_DOWN (with its line).
 */
bool running_record(const uint8_t *mac, const udp_skb_info *node, bool refresh, uint8_t *rec_ip,
                    uint16_t *rec_port)
{
    ac_lock_guard hold(g_apconfig_mutex);
    APCONFIG *ap = apconfig_hnode_find(mac, apconfig_hash_func(mac));
    if (!ap) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "null pointer\n");
        return false;
    }
    if (ap->status == AP_LINK_DOWN) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "status time out\n");
        return false;
    }
    uint8_t *ip = ap->ip;
    if (refresh) {
        /* Limited by kind: any host can send datagrams bearing the AP's
         * MAC from ports of its own. */
        static ac_ratelimit s_ip_lines, s_port_lines;
        const uint8_t *n = node->ipaddr;
        if (memcmp(ip, n, 4) != 0) {
            AC_COLOUR_LIMITED(s_ip_lines, "34", "%s[%d]ip:%u.%u.%u.%u, now::%u.%u.%u.%u\n\n", __func__, __LINE__,
                              ip[0], ip[1], ip[2], ip[3], n[0], n[1], n[2], n[3]);
            memcpy(ip, n, 4);
        }
        if (ap->port != node->port) {
            AC_COLOUR_LIMITED(s_port_lines, "34", "%s[%d]port:%d,now:%d.\n\n", __func__, __LINE__, ap->port,
                              node->port);
            ap->port = node->port;
        }
    }
    memcpy(rec_ip, ip, 4);
    *rec_port = ap->port;
    return true;
}

} // namespace

int cloud_config_report_parse(const uint8_t *mac, const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *pkt)
{
    if (!mac || !ip || !pkt)
        return AC_RET_ERROR;
    const int len = static_cast<int>(pkt->msg_length);
    /* The parsers record where the report came from: the AP is answered
     * there. */
    switch (pkt->ap_proto_type) {
    case 3:
        return apconfig_mib_add(mac, ip, port, pkt->ap_type, pkt->msg_data, len);
    case 4:
        return apconfig_mib_add_v2(mac, ip, port, pkt->ap_type, pkt->msg_data, len);
    default: {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "proto_type:%02x", pkt->ap_proto_type);
        return AC_RET_ERROR;
    }
    }
}

int manage_config_req_handle(const CLOUD_AP_UDP_PKT *msg, const uint8_t *ip, uint16_t port, int result,
                             const uint8_t *mac)
{
    if (!msg) {
        AC_ERR("recv_msg packet is error.\n");
        return AC_RET_ERROR;
    }
    if (msg->msg_type != VARNO_APConfigUpdateReq) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "It's not config request packet.\n");
        return AC_RET_ERROR;
    }
    if (!ip || !mac)
        return AC_RET_ERROR;
    /* The shared builder fills a 16-byte local header and the payload in
     * the cloud record's layout of the AP's protocol. */
    alignas(ap_udp_pkt) uint8_t local[AC_CFG_RESP_BUF_LEN];
    memset(local, 0, sizeof local);
    auto *lp = reinterpret_cast<ap_udp_pkt *>(local);
    const unsigned fill = assem_config_resp_pkt_cloud(lp, result, mac, msg->ap_proto_type);
    if (fill == AC_RET_ERROR || lp->msg_length > AC_CFG_RESP_BUF_LEN - CLOUD_AP_HDR_LEN)
        return AC_RET_ERROR;
    alignas(CLOUD_AP_UDP_PKT) uint8_t buf[AC_CFG_RESP_BUF_LEN];
    auto *answer = reinterpret_cast<CLOUD_AP_UDP_PKT *>(buf);
    memset(answer, 0, CLOUD_AP_HDR_LEN);
    memcpy(answer->ap_mac, mac, 6);
    answer->ap_proto_type = msg->ap_proto_type;
    answer->seq_num = msg->seq_num;
    answer->pkt_type = msg->pkt_type;
    answer->ap_type = msg->ap_type;
    answer->vendor = CLOUD_AP_VENDOR;
    answer->msg_type = VARNO_APConfigUpdateResp;
    answer->msg_length = lp->msg_length;
    memcpy(answer->msg_data, lp->msg_data, lp->msg_length);
    send_layer3_udp_data(ip, port, answer);
    return static_cast<int>(fill);
}

int assem_echo_req_package(const CLOUD_AP_UDP_PKT *req, const uint8_t *ip, uint16_t port)
{
    if (!req || !ip)
        return AC_RET_ERROR;
    CLOUD_AP_UDP_PKT answer;
    answer_header(&answer, req, VARNO_APEchoResp);
    return send_layer3_udp_data(ip, port, &answer);
}

void echo_timeout(void *arg)
{
    ac_lock_guard hold(g_apjioned_mutex);
    if (!acwtp_joined_callout_current(arg))
        return;
    int *timeout_num = static_cast<int *>(arg);
    /* The callout counts the low byte. */
    const int low = (*timeout_num & 0xff) + 1;
    *timeout_num = (*timeout_num & ~0xff) | (low & 0xff);
    if (low > kEchoMissedMax)
        return;
    acwtp_echo_timeout(echo_timeout, arg, g_echo_interval, 0);
}

int manage_apconfig_response(const uint8_t *mac, uint16_t seq_num, uint16_t msg_type, const uint8_t *ip)
{
    (void)ip;
    if (!mac)
        return AC_RET_OK;
    acwtp_msged_list_del_mac(seq_num, mac);
    const uint8_t type = msg_type & 0xff;
    const bool leaving = type == VARNO_APRestartResp || type == VARNO_APRestoreResp ||
                         (msg_type & AP_UDP_MSG_FLAG_LEAVE);
    if (!leaving)
        return AC_RET_OK;
    const uint8_t status = AP_LINK_DOWN;
    apconfig_mib_update(SET_AP_STATUS_REQ, mac, &status);
    if (type == VARNO_APRestoreResp) {
        const uint8_t one = 1;
        apconfig_mib_update(SET_RESTORE_FLAG, mac, &one);
    }
    trigger_assem_logs(VARNO_ALARM_AP_STATUS_LINK_DOWN, mac);
    turn_online_client_down(mac, 0);
    /* Counted down once, by whichever thread removed the entry. */
    cloud_joined_drop(mac);
    return AC_RET_OK;
}

int mange_apclient_update_req(const uint8_t *mac, const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *req)
{
    if (!mac || !ip || !req)
        return AC_RET_ERROR;
    alignas(CLOUD_AP_UDP_PKT) uint8_t buf[CLOUD_AP_HDR_LEN + 1];
    auto *answer = reinterpret_cast<CLOUD_AP_UDP_PKT *>(buf);
    answer_header(answer, req, VARNO_APClientUpdateResp);
    answer->msg_length = 1;
    answer->msg_data[0] = '0';
    send_layer3_udp_data(ip, port, answer);
    return acmsg_queue_ap_message(mac, req->msg_type, req->msg_data, req->msg_length);
}

int send_upgrade_ack_resp(const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *req)
{
    if (!req || !ip) {
        AC_ERR("\n");
        return AC_RET_ERROR;
    }
    CLOUD_AP_UDP_PKT answer;
    answer_header(&answer, req, VARNO_APUpgradeResultAckResp);
    return send_layer3_udp_data(ip, port, &answer);
}

int64_t cloud_source_window_ms(void)
{
    long s = 0, us = 0;
    ac_scale_delay(g_echo_interval, 0, &s, &us);
    return static_cast<int64_t>(s) * 1000 + us / 1000;
}

namespace {

/*
 * The running-state handler for a datagram from the entry's established
 * source (`own`: the record follows it, its answers go to the record's
 * address and port, an echo resets the missed-echo count) or from another
 * source while that one is heard (handled the same, answered where it came
 * from, nothing moved or counted).
 */
int running_handle(const uint8_t *mac, udp_skb_info *node, bool own)
{
    CLOUD_AP_UDP_PKT *pkt = cloud_node_pkt(node);
    const uint8_t type = pkt->msg_type & 0xff;
    uint8_t rec_ip[4];
    uint16_t rec_port = 0;
    if (!running_record(mac, node, own && type != VARNO_APPortalCheckAuthReq, rec_ip, &rec_port))
        return AC_RET_ERROR;
    const uint8_t *to_ip = own ? rec_ip : node->ipaddr;
    const uint16_t to_port = own ? rec_port : node->port;
    /* Payload bytes past msg_length read as zero: the node is zeroed. */
    const uint8_t first = pkt->msg_length ? pkt->msg_data[0] : 0;
    switch (type) {
    case VARNO_APEchoReq:
        if (own)
            update_wtp_jioned_list_status(mac, 0, UPDATE_ECHO_STATUS);
        assem_echo_req_package(pkt, to_ip, to_port);
        break;
    case VARNO_APRestartResp:
    case VARNO_APRestoreResp:
    case VARNO_APConfigSettingResp:
        if (first == 0)
            manage_apconfig_response(mac, pkt->seq_num, pkt->msg_type, rec_ip);
        break;
    case VARNO_APUpgradeResp:
        manage_upgrade_resp(mac, to_ip, to_port, pkt);
        break;
    case VARNO_APClientUpdateReq:
        mange_apclient_update_req(mac, to_ip, to_port, pkt);
        break;
    case VARNO_APAlarmReq:
        trigger_assem_logs(static_cast<int8_t>(first), mac);
        break;
    case VARNO_APSimpleConfigSetResp:
        acwtp_msged_list_del_mac(pkt->seq_num, mac);
        break;
    case VARNO_APPortalCheckAuthReq:
        manage_portal_auth_check(node, rec_ip, rec_port);
        break;
    case VARNO_APPortalGetAdConfigReq:
        put_ad_config_to_ap(mac, node);
        break;
    case VARNO_APPortalGetEnableFromAcReq:
        put_ad_enable_to_ap(mac);
        break;
    default:
        break; /* 13, 38, 39 and the rest are not handled here */
    }
    return AC_RET_OK;
}

} // namespace

int cloud_running_elsewhere(const uint8_t *mac, udp_skb_info *node)
{
    if (!mac || !node)
        return AC_RET_ERROR;
    return running_handle(mac, node, false);
}

int manage_running_package_handle(const uint8_t *mac, const uint8_t *ip, udp_skb_info *node)
{
    (void)ip;
    if (!mac || !node)
        return AC_RET_ERROR;
    return running_handle(mac, node, true);
}
