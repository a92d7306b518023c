/*
 * Portal checks of a running AP (message 24): the verdict on a client comes
 * from libmxu's tables (web users, access codes, white and black lists) or,
 * for a client that associated again, from the client table. Management
 * thread only.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ac_clients_info.h"
#include "acwtp.h"
#include "acwtp_portal.h"
#include "thread_manage_handle.h"

namespace {

constexpr size_t kAnswerLen = AP_UDP_HDR_LEN + sizeof(AP_PT_MSG);

/* The request as a record: what arrived, zero after it, and every text
 * field ended within its field (peers send them without a terminator). */
void read_request(const udp_skb_info *udp_node, AP_PT_MSG *req)
{
    memset(req, 0, sizeof(*req));
    size_t n = udp_node_payload_len(udp_node);
    if (n > sizeof(*req))
        n = sizeof(*req);
    memcpy(req, reinterpret_cast<const ap_udp_pkt *>(udp_node->udp_pkt)->msg_data, n);
    req->username[sizeof(req->username) - 1] = '\0';
    req->password[sizeof(req->password) - 1] = '\0';
    req->client_mac[sizeof(req->client_mac) - 1] = '\0';
    req->ssid[sizeof(req->ssid) - 1] = '\0';
    req->url[sizeof(req->url) - 1] = '\0';
}

/* "%02x:%02x:%02x:%02x:%02x:%02x" into 6 bytes; false when it is not one. */
bool parse_client_mac(const char *text, uint8_t *mac)
{
    unsigned v[6];
    if (sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; i++)
        mac[i] = static_cast<uint8_t>(v[i]);
    return true;
}

/* A 16-byte field of the client record as a text of at most 15 characters,
 * as libmxu's names and codes are. */
void copy_name(char *dst, size_t dst_len, const uint8_t *src16)
{
    size_t n = dst_len - 1 < 16 ? dst_len - 1 : 16;
    memset(dst, 0, dst_len);
    memcpy(dst, src16, n);
}

} // namespace

int query_client_auth_staus(AP_PT_MSG *rcv_msg, AP_PT_MSG *reply_ap_msg)
{
    uint8_t mac[6];
    if (!parse_client_mac(rcv_msg->client_mac, mac)) {
        printf("No such client...\n");
        return -1;
    }
    CONFIG_AC_CLIENT client;
    {
        ac_lock_guard hold(g_ac_client_mutex);
        CONFIG_AC_CLIENT_HNODE *node = ac_client_info_find(ac_client_hash_func(mac), mac);
        if (!node) {
            printf("No such client...\n");
            return -1;
        }
        client = node->client;
    }
    const CLIENT_IP &info = client.client_info;
    if (info.auth_type == 0)
        return -1;
    // The client's SSID must begin with the one the AP names.
    size_t ssid_len = strnlen(rcv_msg->ssid, sizeof(client.ssid));
    if (memcmp(client.ssid, rcv_msg->ssid, ssid_len) != 0)
        return -1;

    reply_ap_msg->msg_type = C_AUTHED;
    reply_ap_msg->auth_type = info.auth_type;
    reply_ap_msg->os_type = info.client_type;
    switch (info.auth_type) {
    case 16: {
        char text[sizeof(info.auth_info) + 1];
        copy_name(text, sizeof(text), info.auth_info);
        reply_ap_msg->ph_num = strtoull(text, nullptr, 10);
        break;
    }
    case 128:
        memcpy(reply_ap_msg->password, info.auth_info, sizeof(reply_ap_msg->password));
        copy_name(rcv_msg->password, sizeof(rcv_msg->password), info.auth_info);
        mxu_ap_portal_modify_access_code_user_state(rcv_msg);
        break;
    case 1: {
        ac_web_user user;
        memset(&user, 0, sizeof(user));
        copy_name(user.username, sizeof(user.username), info.auth_info);
        if (mxu_get_web_state(&user) == 0 && user.state == 2) {
            // The account has expired: the client must log in again.
            reply_ap_msg->msg_type = C_UNAUTHED;
            ac_client_info_delete(mac);
            break;
        }
        memcpy(reply_ap_msg->username, info.auth_info, sizeof(reply_ap_msg->username));
        copy_name(rcv_msg->username, sizeof(rcv_msg->username), info.auth_info);
        mxu_ap_portal_modify_web_user_state(rcv_msg);
        break;
    }
    default:
        break;
    }
    return -1;
}

int manage_portal_auth_check(udp_skb_info *udp_node)
{
    if (!udp_node) {
        AC_ERR("portal check without a datagram\n");
        return AC_RET_ERROR;
    }
    AP_PT_MSG req;
    read_request(udp_node, &req);
    AP_PT_MSG reply;
    memset(&reply, 0, sizeof(reply));

    switch (req.msg_type) {
    case C_LINK_UP:
        if (mxu_check_white_mac(req.client_mac) == C_IS_MAC_WHITE)
            reply.msg_type = C_IS_MAC_WHITE;
        else
            query_client_auth_staus(&req, &reply);
        break;
    case C_NO_RATE_DOWN: {
        uint8_t mac[6];
        if (!parse_client_mac(req.client_mac, mac))
            return -1;
        return query_client_auth_staus_change(mac);
    }
    case C_WEB_AUTH_CHECK:
        reply.msg_type = mxu_ap_portal_check_web_user(&req);
        break;
    case C_WEB_AUTH_MODIFY_USER_STATE:
        return mxu_ap_portal_modify_web_user_state(&req);
    case C_PH_BLACK_CHECK:
        reply.msg_type = mxu_check_black_list(&req);
        break;
    case C_ACCESS_CODE_AUTH_CHECK:
        reply.msg_type = mxu_ap_portal_check_access_code_user(&req);
        break;
    case C_ACCESS_CODE_AUTH_MODIFY_USER_STATE:
        return mxu_ap_portal_modify_access_code_user_state(&req);
    case C_TWICE_AUTH_TIMEOUT:
        client_twice_auth_timeout(req.client_mac);
        reply.msg_type = C_TWICE_AUTH_TIMEOUT;
        break;
    default:
        break; // an empty answer
    }

    alignas(ap_udp_pkt) uint8_t buf[kAnswerLen];
    const ap_udp_pkt *in = reinterpret_cast<const ap_udp_pkt *>(udp_node->udp_pkt);
    ap_udp_pkt *out = reinterpret_cast<ap_udp_pkt *>(buf);
    out->ap_proto_type = in->ap_proto_type;
    out->seq_num = in->seq_num;
    out->pkt_type = in->pkt_type;
    out->reserve = in->reserve;
    out->ap_type = in->ap_type;
    out->vendor = in->vendor;
    out->msg_type = VARNO_APPortalCheckAuthResp;
    out->msg_length = sizeof(AP_PT_MSG);
    memcpy(out->msg_data, &reply, sizeof(reply));
    // Back to the address and port the check came from.
    return send_layer3_udp_portal_data(out, udp_node);
}
