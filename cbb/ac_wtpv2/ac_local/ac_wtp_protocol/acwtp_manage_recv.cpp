/*
 * Receive side of the management channel: the checks every datagram passes,
 * inflation of compressed client reports, routing by the sender's join state
 * and the running-state dispatcher.
 *
 * A datagram is read only within the bytes received: a short header reads as
 * zero-padded, and one whose msg_length claims more payload than arrived is
 * dropped. The node is built in a zeroed work area of the management thread,
 * so the bytes behind a payload always read as zero.
 *
 * Every line printed here is caused by a datagram, which any host can send
 * from any address: each kind goes through a limiter of its own.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include <zlib.h>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "ac_ratelimit.h"
#include "acwtp.h"
#include "acwtp_msg.h"
#include "acwtp_timer.h"
#include "config_ap_type.h"
#include "pc_alarm.h"
#include "thread_manage_handle.h"

namespace {

// Turns one received datagram into a node in the calling thread's work area and hands it to the
// handler that fits the sender's state. manage_recv_datagram checks and unpacks, handle_data looks
// the sender up by address in the joined-AP table, and a running AP's message goes on to
// manage_running_package_handle, which picks the handler by message type. The table locks are held
// only to copy out what is needed or to arm a callout, not across these handlers. Calls into the
// upper modules go through atomic pointers set by acwtp_manage_set_ops; while one is null, its
// call is left out.
constexpr int kUpgradeLimitSecs = 600;

/* Calls into the handlers above (acwtp_manage_set_ops). */
std::atomic<int (*)(udp_skb_info *)> s_portal_auth_check{nullptr};
std::atomic<int (*)(const uint8_t *, udp_skb_info *)> s_pmk_r0_req{nullptr};
std::atomic<int (*)(const uint8_t *, udp_skb_info *)> s_neighbor_req{nullptr};
std::atomic<int (*)(const uint8_t *, udp_skb_info *)> s_portal_config_req{nullptr};
std::atomic<int (*)(const uint8_t *)> s_portal_state_req{nullptr};
std::atomic<int (*)(const uint8_t *, const ap_udp_pkt *)> s_upgrade_ack_resp{nullptr};
std::atomic<int (*)(const uint8_t *, uint32_t)> s_upgrade_response{nullptr};
std::atomic<int (*)(const uint8_t *, const uint8_t *, const ap_udp_pkt *)> s_upgrade_package{nullptr};
std::atomic<void (*)(void *)> s_upgrade_timeout{nullptr};

/* The management thread's node: head, header, at most 3072 payload bytes. */
alignas(udp_skb_info) thread_local uint8_t t_work[UDP_SKB_WORK_LEN];

ap_udp_pkt *node_pkt(udp_skb_info *node)
{
    return reinterpret_cast<ap_udp_pkt *>(node->udp_pkt);
}

bool mac_is_zero(const uint8_t *mac)
{
    static const uint8_t zero[6] = {0};
    return memcmp(mac, zero, 6) == 0;
}

/* The AP's upgrade answer carries its result as decimal text. */
long payload_number(const ap_udp_pkt *pkt)
{
    char text[16];
    // The payload has no terminator, so at most 15 bytes are copied and closed with one. "0" gives
    // 0 and "12" gives 12; an empty payload or one that does not start with a number also gives 0,
    // which handle_upgrade_answer takes as success.
    size_t n = pkt->msg_length < sizeof(text) - 1 ? pkt->msg_length : sizeof(text) - 1;
    memcpy(text, pkt->msg_data, n);
    text[n] = '\0';
    return strtol(text, nullptr, 10);
}

void handle_upgrade_answer(const uint8_t *ethaddr, const uint8_t *ip, const ap_udp_pkt *pkt)
{
    // Called before the result is looked at, so this handler sees refusals as well as acceptances.
    if (auto fn = s_upgrade_ack_resp.load(std::memory_order_acquire))
        fn(ip, pkt);
    uint8_t status;
    // On a refusal only the AP's status changes: the slot stays in its running state and no time
    // limit is armed.
    if (payload_number(pkt) != 0) {
        status = AP_UPGRAD_FAILED;
        apconfig_mib_update(SET_AP_STATUS_REQ, ethaddr, &status);
        return;
    }
    status = AP_UPGRAD_RCV_WAIT;
    apconfig_mib_update(SET_AP_STATUS_REQ, ethaddr, &status);
    if (auto fn = s_upgrade_response.load(std::memory_order_acquire))
        fn(ethaddr, pkt->seq_num);
    // From here on handle_data passes this AP's datagrams to the upgrade_package handler instead
    // of the running dispatcher.
    update_wtp_jioned_list_status(ip, AC_UPGRADE, UPDATE_CURRENT_STATUS);
    auto limit = s_upgrade_timeout.load(std::memory_order_acquire);
    ac_lock_guard hold(g_apjioned_mutex);
    // The slot is looked up again under the lock, and its MAC compared, because the address may by
    // now belong to another AP. The callout gets a pointer into the slot, so it must be armed
    // while the slot is known to be this AP's.
    ACWTP_JOIN_LIST *slot = acwtp_joined_node_find_locked(ip);
    if (limit && slot && memcmp(slot->ap_mac, ethaddr, 6) == 0)
        acwtp_echo_timeout(limit, &slot->upgrade_timeout, kUpgradeLimitSecs, 0);
}

} // namespace

// A null ops clears all the handlers. Each release store pairs with the acquire load at its call,
// but the set is not exchanged as a whole: a datagram handled meanwhile can meet old and new
// handlers, and one already loaded can still run after it was replaced.
void acwtp_manage_set_ops(const struct acwtp_manage_ops *ops)
{
    s_portal_auth_check.store(ops ? ops->portal_auth_check : nullptr, std::memory_order_release);
    s_pmk_r0_req.store(ops ? ops->pmk_r0_req : nullptr, std::memory_order_release);
    s_neighbor_req.store(ops ? ops->neighbor_req : nullptr, std::memory_order_release);
    s_portal_config_req.store(ops ? ops->portal_config_req : nullptr, std::memory_order_release);
    s_portal_state_req.store(ops ? ops->portal_state_req : nullptr, std::memory_order_release);
    s_upgrade_ack_resp.store(ops ? ops->upgrade_ack_resp : nullptr, std::memory_order_release);
    s_upgrade_response.store(ops ? ops->upgrade_response : nullptr, std::memory_order_release);
    s_upgrade_package.store(ops ? ops->upgrade_package : nullptr, std::memory_order_release);
    s_upgrade_timeout.store(ops ? ops->upgrade_timeout : nullptr, std::memory_order_release);
}

int manage_recv_datagram(const uint8_t *buf, size_t len, const struct sockaddr_in *from)
{
    if (!buf || !from)
        return AC_RET_ERROR;

    ap_udp_pkt hdr;
    memset(&hdr, 0, sizeof(hdr));
    memcpy(&hdr, buf, len < sizeof(hdr) ? len : sizeof(hdr));
    if (hdr.vendor != AP_UDP_VENDOR || hdr.ap_proto_type > AP_UDP_MAX_PROTO_TYPE) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "this type ap is not support.\n");
        return AC_RET_ERROR;
    }
    // Without the comparison a datagram shorter than the header would wrap to a huge size; it
    // counts as 0 payload bytes instead.
    size_t received = len > sizeof(hdr) ? len - sizeof(hdr) : 0;
    // Also bounded by the work area, whatever buffer the caller received into.
    const size_t area_cap = UDP_SKB_WORK_LEN - sizeof(udp_skb_info) - AP_UDP_HDR_LEN;
    // With 10 payload bytes received, an announced length of 12 is dropped, while 8 is accepted
    // and the last 2 bytes are ignored.
    if (hdr.msg_length > received || hdr.msg_length > area_cap) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "msg length error: %u announced, %zu received\n",
                       static_cast<unsigned>(hdr.msg_length), received);
        return AC_RET_ERROR;
    }
    const uint8_t *payload = buf + sizeof(hdr);

    memset(t_work, 0, sizeof(t_work));
    // The node lives in t_work, which the next datagram on this thread overwrites. A handler that
    // needs anything after it returns must copy it.
    udp_skb_info *node = reinterpret_cast<udp_skb_info *>(t_work);
    memcpy(node->ipaddr, &from->sin_addr.s_addr, 4);
    node->portal_addr = *from;
    ap_udp_pkt *pkt = node_pkt(node);
    uint8_t *area = pkt->msg_data;

    // In a protocol 2 client report reserve holds the inflated size and msg_length the size as
    // sent. With 400 and 1500 the payload is inflated and must give exactly 1500 bytes; with 400
    // and 400 it is plain and is copied.
    bool compressed = hdr.msg_type == VARNO_APClientUpdateReq && hdr.ap_proto_type == 2 &&
                      hdr.msg_length != hdr.reserve;
    if (compressed) {
        // out_len goes in as the room and comes back as the bytes produced; uncompress fails
        // rather than write past that room.
        uLongf out_len = AP_UDP_INFLATE_MAX;
        int rc = uncompress(area, &out_len, payload, hdr.msg_length);
        if (rc != Z_OK || out_len != hdr.reserve) {
            static ac_ratelimit s_lines;
            AC_ERR_LIMITED(s_lines, "data error.\n");
            return AC_RET_ERROR;
        }
        // Handlers must see the inflated length, so it is corrected before the header is copied
        // into the node and the total is computed.
        hdr.msg_length = hdr.reserve;
    } else {
        memcpy(area, payload, hdr.msg_length);
    }
    memcpy(pkt, &hdr, sizeof(hdr));
    node->toltal_len = UDP_SKB_LEN_BASE + hdr.msg_length;

    handle_data(node->ipaddr, node);
    // Means the datagram was well formed and passed on; handle_data reports nothing back about
    // what became of it.
    return AC_RET_OK;
}

void handle_data(const uint8_t *ip, udp_skb_info *udp_node)
{
    if (!ip || !udp_node)
        return;
    ap_udp_pkt *pkt = node_pkt(udp_node);

    ACWTP_JOIN_LIST *slot = nullptr;
    uint8_t ap_mac[6] = {0};
    uint8_t ap_ip[4] = {0};
    int state = -1;
    int tag = 0;
    {
        // Only copies leave this hold, since manage_config_upgrade_handle takes the same lock
        // itself. The slot pointer may be stale once the lock is released, so it must be checked
        // again under the lock before use, as that function does.
        ac_lock_guard hold(g_apjioned_mutex);
        slot = acwtp_joined_node_find_locked(ip);
        if (slot) {
            memcpy(ap_mac, slot->ap_mac, 6);
            memcpy(ap_ip, slot->ap_ip, 4);
            state = slot->current_status;
            tag = slot->tag;
        }
    }
    // A slot without a MAC counts as unknown too. Such a sender gets a link-down answer instead of
    // silence.
    if (!slot || mac_is_zero(ap_mac)) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "this ip[%u.%u.%u.%u] is not exited in joined list\n", ip[0], ip[1], ip[2], ip[3]);
        send_link_down_to_ap(ip, pkt);
        return;
    }

    // The state decides before the message type does: while a configuration is pending even an
    // echo request goes to the configuration handler, which refuses it. A slot in a state not
    // listed is ignored.
    switch (state) {
    case AC_CONFIG_UPGRADE:
        manage_config_upgrade_handle(slot, ap_mac, tag, ip, udp_node);
        break;
    case AC_RUNNING:
        manage_running_package_handle(ap_mac, ap_ip, udp_node);
        break;
    case AC_UPGRADE:
        if (auto fn = s_upgrade_package.load(std::memory_order_acquire))
            fn(ap_mac, ap_ip, pkt);
        break;
    default:
        break;
    }
}

int manage_running_package_handle(const uint8_t *ethaddr, const uint8_t *ip, udp_skb_info *udp_node)
{
    if (!ethaddr || !ip || !udp_node)
        return AC_RET_ERROR;
    ap_udp_pkt *pkt = node_pkt(udp_node);

    uint8_t config_version[2];
    {
        // The version is copied so that the echo answer can be built after the lock is released;
        // ap must not be used beyond this block.
        ac_lock_guard hold(g_apconfig_mutex);
        APCONFIG *ap = apconfig_hnode_find(ethaddr, apconfig_hash_func(ethaddr));
        if (!ap) {
            static ac_ratelimit s_lines;
            AC_ERR_LIMITED(s_lines, "null pointer\n");
            return AC_RET_ERROR;
        }
        // Nothing from an AP marked down is handled, so its echo requests are neither recorded nor
        // answered.
        if (ap->status == AP_LINK_DOWN) {
            static ac_ratelimit s_lines;
            AC_ERR_LIMITED(s_lines, "status time out\n");
            return AC_RET_ERROR;
        }
        memcpy(config_version, ap->AP_config_version, sizeof(config_version));
    }

    if (pkt->msg_type != 0) {
        static ac_ratelimit s_lines;
        AC_PRINT_LIMITED(s_lines, "msg_type:%04x,mac:" MAC_FMT ",ip:%u.%u.%u.%u\n", pkt->msg_type, MAC_ARG(ethaddr),
                         ip[0], ip[1], ip[2], ip[3]);
    }

    // The payload's first byte is zero when nothing was sent: the node is zeroed.
    const uint8_t first = pkt->msg_data[0];
    // Only the low byte selects the handler: 0x0123 is treated as 0x23. The full value is still
    // what gets printed and passed on.
    switch (pkt->msg_type & 0xff) {
    case VARNO_APEchoReq:
        update_wtp_jioned_list_status(ip, 0, UPDATE_ECHO_STATUS);
        assem_echo_req_package(pkt, config_version, ip);
        break;
    case VARNO_APRestartResp:
    case VARNO_APRestoreResp:
    case VARNO_APConfigSettingResp:
        // A nonzero first byte ends here without a call; an empty answer reads as zero and is
        // passed on.
        if (first == 0)
            manage_apconfig_response(ethaddr, pkt->seq_num, pkt->msg_type, ip);
        break;
    case VARNO_APUpgradeResp:
        handle_upgrade_answer(ethaddr, ip, pkt);
        break;
    case VARNO_APClientUpdateReq:
        mange_apclient_update_req(ethaddr, ip, pkt);
        break;
    case VARNO_APAlarmReq:
        // The byte is taken as signed, so 0xff arrives as -1.
        trigger_assem_logs(static_cast<int8_t>(first), ethaddr);
        break;
    case VARNO_APTimeSyncReq:
        manage_aptime_req(ethaddr, ip, pkt);
        break;
    case VARNO_APSimpleConfigSetResp:
        acwtp_msged_list_del_mac(pkt->seq_num, ethaddr);
        break;
    case VARNO_APPortalCheckAuthReq:
        if (auto fn = s_portal_auth_check.load(std::memory_order_acquire))
            fn(udp_node);
        break;
    case VARNO_APPortalGetAdConfigReq:
        if (auto fn = s_portal_config_req.load(std::memory_order_acquire))
            fn(ethaddr, udp_node);
        break;
    case VARNO_APPortalGetEnableFromAcReq:
        if (auto fn = s_portal_state_req.load(std::memory_order_acquire))
            fn(ethaddr);
        break;
    case VARNO_APUploadPMKR0Req:
        if (auto fn = s_pmk_r0_req.load(std::memory_order_acquire))
            fn(ethaddr, udp_node);
        break;
    case VARNO_APUploadNeighborReq:
        if (auto fn = s_neighbor_req.load(std::memory_order_acquire))
            fn(ethaddr, udp_node);
        break;
    default:
        break;
    }
    // Also returned for an unknown type or an unset handler: it says that the AP was found and not
    // down, not that the message had an effect.
    return AC_RET_OK;
}
