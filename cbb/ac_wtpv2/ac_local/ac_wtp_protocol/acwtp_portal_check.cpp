/*
 * Portal checks of a running AP (message 24): the verdict on a client comes
 * from libmxu's tables (web users, access codes, white and black lists) or,
 * for a client that associated again, from the client table. Management
 * thread only. The cloud edition builds it with its own header and
 * libmxu's cloud calls, on its packet worker.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ac_clients_info.h"
#include "ac_ratelimit.h"
#include "acwtp.h"
#ifdef AC_CLOUD_EDITION
#include "cloud_manage.h"
#include "mxu_ap_portal.h"
#else
#include "acwtp_portal.h"
#include "thread_manage_handle.h"
#endif

namespace {

#ifdef AC_CLOUD_EDITION
/* The cloud edition's libmxu calls also take the AP record's address and
 * port and the check's model and protocol: the cloud notices go there. */
struct ap_ref {
    const uint8_t *ip;
    uint16_t port;
    uint16_t ap_type;
    uint16_t proto;
};

constexpr size_t kAnswerLen = CLOUD_AP_HDR_LEN + sizeof(AP_PT_MSG);

size_t request_len(const udp_skb_info *node)
{
    size_t held = node->toltal_len > CLOUD_SKB_LEN_BASE ? node->toltal_len - CLOUD_SKB_LEN_BASE : 0;
    const uint32_t claimed = cloud_node_pkt(node)->msg_length;
    return claimed < held ? claimed : held;
}
const uint8_t *request_data(const udp_skb_info *node) { return cloud_node_pkt(node)->msg_data; }

int check_web_user(const AP_PT_MSG *m, const ap_ref &a)
{
    return mxu_cloud_ap_portal_check_web_user(m, a.ip, a.port, a.ap_type, a.proto);
}
int modify_web_user_state(const AP_PT_MSG *m, const ap_ref &a)
{
    return mxu_cloud_ap_portal_modify_web_user_state(m, a.ip, a.port, a.ap_type, a.proto);
}
int check_access_code_user(const AP_PT_MSG *m, const ap_ref &a)
{
    return mxu_cloud_ap_portal_check_access_code_user(m, a.ip, a.port, a.ap_type, a.proto);
}
int modify_access_code_user_state(const AP_PT_MSG *m, const ap_ref &a)
{
    return mxu_cloud_ap_portal_modify_access_code_user_state(m, a.ip, a.port, a.ap_type, a.proto);
}
int get_web_state(ac_web_user *u) { return mxu_cloud_get_web_state(u); }
#else
struct ap_ref {};

constexpr size_t kAnswerLen = AP_UDP_HDR_LEN + sizeof(AP_PT_MSG);

size_t request_len(const udp_skb_info *node) { return udp_node_payload_len(node); }
const uint8_t *request_data(const udp_skb_info *node)
{
    return reinterpret_cast<const ap_udp_pkt *>(node->udp_pkt)->msg_data;
}

int check_web_user(const AP_PT_MSG *m, const ap_ref &) { return mxu_ap_portal_check_web_user(m); }
int modify_web_user_state(const AP_PT_MSG *m, const ap_ref &) { return mxu_ap_portal_modify_web_user_state(m); }
int check_access_code_user(const AP_PT_MSG *m, const ap_ref &) { return mxu_ap_portal_check_access_code_user(m); }
int modify_access_code_user_state(const AP_PT_MSG *m, const ap_ref &)
{
    return mxu_ap_portal_modify_access_code_user_state(m);
}
int get_web_state(ac_web_user *u) { return mxu_get_web_state(u); }
#endif

/* The request as a record: what arrived, zero after it, and every text
 * field ended within its field (peers send them without a terminator). */
void read_request(const udp_skb_info *udp_node, AP_PT_MSG *req)
{
    memset(req, 0, sizeof(*req));
    size_t n = request_len(udp_node);
    if (n > sizeof(*req))
        n = sizeof(*req);
    memcpy(req, request_data(udp_node), n);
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

int link_up_answer(AP_PT_MSG *rcv_msg, AP_PT_MSG *reply_ap_msg, const ap_ref &ap)
{
    uint8_t mac[6];
    /* Checks come from the network, any host's: the line is limited. */
    static ac_ratelimit s_unknown_lines;
    if (!parse_client_mac(rcv_msg->client_mac, mac)) {
        AC_PRINT_LIMITED(s_unknown_lines, "No such client...\n");
        return -1;
    }
    CONFIG_AC_CLIENT client;
    {
        ac_lock_guard hold(g_ac_client_mutex);
        CONFIG_AC_CLIENT_HNODE *node = ac_client_info_find(ac_client_hash_func(mac), mac);
        if (!node) {
            AC_PRINT_LIMITED(s_unknown_lines, "No such client...\n");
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
        modify_access_code_user_state(rcv_msg, ap);
        break;
    case 1: {
        ac_web_user user;
        memset(&user, 0, sizeof(user));
        copy_name(user.username, sizeof(user.username), info.auth_info);
        if (get_web_state(&user) == 0 && user.state == 2) {
            // The account has expired: the client must log in again.
            reply_ap_msg->msg_type = C_UNAUTHED;
            ac_client_info_delete(mac);
            break;
        }
        memcpy(reply_ap_msg->username, info.auth_info, sizeof(reply_ap_msg->username));
        copy_name(rcv_msg->username, sizeof(rcv_msg->username), info.auth_info);
        modify_web_user_state(rcv_msg, ap);
        break;
    }
    default:
        break;
    }
    return -1;
}

/* The verdict on one check; false when the check gets no answer. */
bool portal_verdict(AP_PT_MSG &req, AP_PT_MSG &reply, const ap_ref &ap, int *ret)
{
    switch (req.msg_type) {
    case C_LINK_UP:
        if (mxu_check_white_mac(req.client_mac) == C_IS_MAC_WHITE)
            reply.msg_type = C_IS_MAC_WHITE;
        else
            link_up_answer(&req, &reply, ap);
        return true;
    case C_NO_RATE_DOWN: {
        uint8_t mac[6];
        *ret = parse_client_mac(req.client_mac, mac) ? query_client_auth_staus_change(mac) : -1;
        return false;
    }
    case C_WEB_AUTH_CHECK:
        reply.msg_type = check_web_user(&req, ap);
        return true;
    case C_WEB_AUTH_MODIFY_USER_STATE:
        *ret = modify_web_user_state(&req, ap);
#ifdef AC_CLOUD_EDITION
        return true; /* the cloud AP waits for an empty answer */
#else
        return false;
#endif
    case C_PH_BLACK_CHECK:
        reply.msg_type = mxu_check_black_list(&req);
        return true;
    case C_ACCESS_CODE_AUTH_CHECK:
        reply.msg_type = check_access_code_user(&req, ap);
        return true;
    case C_ACCESS_CODE_AUTH_MODIFY_USER_STATE:
        *ret = modify_access_code_user_state(&req, ap);
        return false;
#ifndef AC_CLOUD_EDITION
    case C_TWICE_AUTH_TIMEOUT:
        client_twice_auth_timeout(req.client_mac);
        reply.msg_type = C_TWICE_AUTH_TIMEOUT;
        return true;
#endif
    default:
        return true; // an empty answer
    }
}

} // namespace

#ifdef AC_CLOUD_EDITION
int query_client_auth_staus(AP_PT_MSG *rcv_msg, AP_PT_MSG *reply_ap_msg, const uint8_t *ip, uint16_t port,
                            uint16_t ap_type, uint16_t ap_proto_type)
{
    return link_up_answer(rcv_msg, reply_ap_msg, ap_ref{ip, port, ap_type, ap_proto_type});
}

int manage_portal_auth_check(udp_skb_info *node, const uint8_t *ip, uint16_t port)
{
    if (!node || !ip) {
        AC_ERR("portal check without a datagram\n");
        return AC_RET_ERROR;
    }
    const CLOUD_AP_UDP_PKT *in = cloud_node_pkt(node);
    AP_PT_MSG req;
    read_request(node, &req);
    /* The check's lines go together, a few checks a second at most: any
     * host can send checks bearing a running AP's MAC. */
    static ac_ratelimit s_check_lines;
    unsigned held;
    if (ac_ratelimit_allow(&s_check_lines, &held)) {
        if (held)
            printf("%u lines like the next suppressed\n", held);
        printf("=====func = %s,line = %d,client msg type = %d\n", __func__, __LINE__, static_cast<int>(req.msg_type));
        printf("=====func = %s,line = %d,client usernmae = %s\n", __func__, __LINE__, req.username);
        printf("=====func = %s,line = %d,client ssid = %s\n", __func__, __LINE__, req.ssid);
        printf("=====func = %s,line = %d,client mac = %s\n", __func__, __LINE__, req.client_mac);
        printf("=====func = %s,line = %d,phnum = %llu\n", __func__, __LINE__,
               static_cast<unsigned long long>(req.ph_num));
    }
    AP_PT_MSG reply;
    memset(&reply, 0, sizeof(reply));
    int ret = AC_RET_OK;
    if (!portal_verdict(req, reply, ap_ref{ip, port, in->ap_type, in->ap_proto_type}, &ret))
        return AC_RET_OK;

    alignas(CLOUD_AP_UDP_PKT) uint8_t buf[kAnswerLen];
    auto *out = reinterpret_cast<CLOUD_AP_UDP_PKT *>(buf);
    memcpy(out, in, CLOUD_AP_HDR_LEN);
    out->msg_type = VARNO_APPortalCheckAuthResp;
    out->msg_length = sizeof(AP_PT_MSG);
    out->crc = 0; /* no CRC given: the request's would not match */
    memcpy(out->msg_data, &reply, sizeof(reply));
    // To the socket address the check came from.
    send_layer3_udp_portal_data(out, node);
    return AC_RET_OK;
}
#else
int query_client_auth_staus(AP_PT_MSG *rcv_msg, AP_PT_MSG *reply_ap_msg)
{
    return link_up_answer(rcv_msg, reply_ap_msg, ap_ref{});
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

    int ret = AC_RET_OK;
    if (!portal_verdict(req, reply, ap_ref{}, &ret))
        return ret;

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
#endif
