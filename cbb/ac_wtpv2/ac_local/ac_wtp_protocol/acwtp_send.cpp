/*
 * Turns queued control records into messages for access points and sends them.
 * acprotocol_signal_handle empties the list, and handle_record picks a handler from the low byte
 * of the record's type, or a callback of the modules above for protocol records. Configuration
 * goes out through set_ap_config, as a UDP datagram for one AP or as one broadcast frame with a
 * tag mask for several. Sends that await an acknowledgement are sent and recorded under
 * acwtp_msged_gate, and then a timeout is armed with the same sequence number. Both the callbacks
 * and the transports sit behind atomic pointers that can be replaced while running.
 */
#include "acwtp_send.h"

#include <endian.h>
#include <stdlib.h>
#include <errno.h>
#include <string.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "ac_env.h"
#include "ac_joined_list.h"
#include "ac_mib.h"
#include "acwtp_main.h"
#include "acwtp_send_frame.h"
#include "acwtp_timer.h"
#include "cfm.h"
#include "config_ap_type.h"
#include "thread_discovery_handle.h"
#include "thread_manage_handle.h"

// Interval handed to acwtp_msged_timeout for configuration and simple settings; upgrades use
// g_upgrade_interval instead, so the two can be tuned apart.
int g_msged_interval = 3;
int g_upgrade_interval = 3;

namespace {

constexpr uint16_t kAllApsBit = 0x0100; // msg_type bit: use the joined-AP address
constexpr uint32_t kBrcV1Staging = 1536;

// Replacements for the three transports. A null pointer selects the built-in send function, so the
// initial state needs no setup.
struct ops_state {
    std::atomic<int (*)(const struct ap_brc_eth_pkt *)> brc{nullptr};
    std::atomic<int (*)(const struct ap_eth_pkt *)> disc{nullptr};
    std::atomic<int (*)(const uint8_t *, const struct ap_udp_pkt *)> udp{nullptr};
};
ops_state g_ops;

/* The modules above (acwtp_sender_set_ops). */
std::atomic<const acwtp_sender_ops *> s_above{nullptr};

/* One call of theirs, or null. */
template <typename Fn> Fn above(Fn acwtp_sender_ops::*call)
{
    // The table pointer is loaded once, so the null test and the member read see the same table
    // even if acwtp_sender_set_ops runs in between. The result is also null when the table exists
    // but leaves that entry empty, so callers have to test it before calling.
    const acwtp_sender_ops *ops = s_above.load(std::memory_order_acquire);
    return ops ? ops->*call : nullptr;
}

// Frames and packets here come from malloc or calloc, so they must go back through free; the
// default deleter of unique_ptr would use delete.
struct free_deleter {
    void operator()(void *p) const { free(p); }
};
template <typename T> using c_ptr = std::unique_ptr<T, free_deleter>;

/* ---- Handlers of the outgoing records, by control code ---- */

/*
 * The awaiting-ack record of a send is made from the APs the message went
 * to: a record that also says "every online AP" (num_flag) would otherwise
 * count its MACs as payload and make other APs answer a message they never
 * got.
 */
ACWTP_MSG_TABLE sent_view(const ACWTP_MSG_TABLE *rec)
{
    // The copy is shallow: msg still points into rec, so the view must not be used after rec is
    // freed. The list links are reset because the copied ones would refer to a list the view is
    // not part of.
    ACWTP_MSG_TABLE v = *rec;
    v.num_flag = 0;
    INIT_LIST_HEAD(&v.list);
    return v;
}

int handle_config(ACWTP_MSG_TABLE *rec, uint8_t)
{
    // Paces configuration pushes (resends included) to one per second.
    ac_sleep(1);
    return set_ap_config(rec);
}

int handle_scan(ACWTP_MSG_TABLE *, uint8_t)
{
    return set_scan_broadcast();
}

int handle_upgrade(ACWTP_MSG_TABLE *rec, uint8_t)
{
    // Both callbacks are fetched before anything is sent. If either is missing the upgrade is
    // refused, since a request that went out without a record could not be followed up by the
    // timeout.
    auto send = above(&acwtp_sender_ops::upgrade_req);
    auto record = above(&acwtp_sender_ops::upgrade_msged_add);
    uint32_t seq = 0;
    {
        // Sending and recording share one hold of the gate, so code that takes the gate sees
        // either no trace of this sequence number or a message with its record, not a sent message
        // still waiting to be recorded.
        ac_lock_guard gate(acwtp_msged_gate);
        int ret = send && record ? send(rec, &seq) : AC_RET_ERROR;
        if (ret != AC_RET_OK) {
            AC_ERR("set ap upgrade error\n");
            return ret;
        }
        record(rec, seq, 1);
    }
    acwtp_msged_timeout(msged_timeout, static_cast<int>(seq), g_upgrade_interval, 0);
    return AC_RET_OK;
}

int handle_ac_broadcast(ACWTP_MSG_TABLE *, uint8_t code)
{
    return manage_broadcast_pkt_to_ap(code);
}

int handle_simple_conf(ACWTP_MSG_TABLE *rec, uint8_t)
{
    // The sequence number is chosen by the send and comes back through this variable. It then keys
    // both the awaiting-ack record and the timeout, so the two must get the same value.
    uint32_t seq = 0;
    int ret;
    {
        ac_lock_guard gate(acwtp_msged_gate);
        ret = send_ap_simple_conf(rec, &seq);
        if (ret != AC_RET_OK)
            return ret;
        ACWTP_MSG_TABLE v = sent_view(rec);
        list_add_msged_queue(&v, seq, 1);
    }
    // Armed even when recording failed: the callout then finds nothing.
    acwtp_msged_timeout(msged_timeout, static_cast<int>(seq), g_msged_interval, 0);
    return ret;
}

int handle_portal(ACWTP_MSG_TABLE *rec, uint8_t)
{
    uint32_t seq = 0;
    return set_ap_portal(rec, &seq);
}

int handle_portal_broadcast(ACWTP_MSG_TABLE *rec, uint8_t code)
{
    return portal_manage_broadcast_pkt_to_ap(rec, code);
}

int handle_user_down(ACWTP_MSG_TABLE *rec, uint8_t)
{
    uint32_t seq = 0;
    return set_online_user_down(rec, &seq);
}

using cgi_handler = int (*)(ACWTP_MSG_TABLE *rec, uint8_t code);

struct route {
    uint8_t code;
    cgi_handler handler;
};

// Maps control codes to handlers. Each code should appear once: make_route_table writes the rows
// in order, so a later row for the same code would silently replace an earlier one.
constexpr route kRoutes[] = {
    {SET_AP_CONFIG_BASIC_REQ, handle_config},
    {SET_AP_CONFIG_ADVANCE_REQ, handle_config},
    {SET_AP_REBOOT_REQ, handle_config},
    {SET_AP_RESTORE_REQ, handle_config},
    {SET_AP_REMARK_REQ, handle_config},
    {SET_AP_CONFIG_REQ, handle_config},
    {SET_PASSWORD_NAME, handle_config},
    {SET_WL_DEPLOY_POLICY_NAME, handle_config},
    {SET_AP_CONFIG_WL_BASIC_REQ, handle_config},
    {SET_AP_CONFIG_WL_RF_REQ, handle_config},
    {SET_AP_CONFIG_QVLAN_REQ, handle_config},
    {SET_SCAN_SWITCH_REQ, handle_scan},
    {SET_AP_UPGRADE_REQ, handle_upgrade},
    {SET_AC_LAN_IP_REQ, handle_ac_broadcast},
    {SET_AP_TIME_REQ, handle_ac_broadcast},
    {SET_AP_CLI_LIMIT, handle_simple_conf},
    {SET_AP_CHANNEL, handle_simple_conf},
    {SET_PORTAL_AD_INFO, handle_portal},
    {SET_PORTAL_NO_QOS, handle_portal},
    {ADD_PORTAL_AD_PUT, handle_portal},
    {MODIFY_PORTAL_AD_PUT, handle_portal},
    {DEL_PORTAL_AD_PUT, handle_portal},
    {SET_PORTAL_AD_GLOBAL_INFO, handle_portal},
    {SIGNLE_AP_PORTAL_ENABLE, handle_portal},
    {SIGNLE_AP_PORTAL_DISENABLE, handle_portal},
    {SET_PORTAL_WEIXIN_AUTH, handle_portal},
    {SET_PORTAL_AD_INFO_BROADCAST, handle_portal_broadcast},
    {DEL_PORTAL_AD_INFO_BROADCAST, handle_portal_broadcast},
    {SET_PORTAL_AD_GLOBAL_INFO_BROADCAST, handle_portal_broadcast},
    {AP_PORTAL_ENABLE, handle_portal_broadcast},
    {AP_PORTAL_DISABLE, handle_portal_broadcast},
    {SET_ONLINE_USER_DOWN, handle_user_down},
};

constexpr std::array<cgi_handler, 256> make_route_table()
{
    // Value initialisation leaves codes without a row null, which handle_record reports as an
    // unknown message type.
    std::array<cgi_handler, 256> t{};
    for (const route &r : kRoutes)
        t[r.code] = r.handler;
    return t;
}

constexpr std::array<cgi_handler, 256> kRouteTable = make_route_table();

int handle_record(ACWTP_MSG_TABLE *rec)
{
    if (rec->flags == CGI_MSG) {
        // Only the low byte selects the handler: types 0x0105 and 0x0005 reach the same one. The
        // handler still gets the full type in rec. An 8-bit index cannot run past the 256 entries,
        // so no range check is needed.
        uint8_t code = static_cast<uint8_t>(rec->type & 0xff);
        cgi_handler h = kRouteTable[code];
        if (!h) {
            AC_ERR("msg_type error:%d\n", code);
            return AC_RET_ERROR;
        }
        return h(rec, code);
    }
    if (rec->flags == PROTO_MSG) {
        // Only these two protocol types have a callback. Other types, and a callback that is not
        // installed, end in AC_RET_ERROR below.
        auto job = rec->type == VARNO_APClientUpdateReq ? above(&acwtp_sender_ops::client_report)
                   : rec->type == VARNO_APAlarmReq      ? above(&acwtp_sender_ops::alarm_req)
                                                        : nullptr;
        if (job)
            return job(rec);
    }
    return AC_RET_ERROR;
}

/* The configuration message for the one AP a record names. */
int config_one_ap(const ACWTP_MSG_TABLE *rec)
{
    // Reading the MAC here relies on set_ap_config, which has already checked that the record
    // names exactly one AP and holds its MAC.
    const uint8_t *mac = rec->msg;
    acwtp_send::ap_view ap;
    if (!acwtp_send::ap_lookup(mac, &ap)) {
        AC_ERR("this mac is not exited\n");
        return AC_RET_ERROR;
    }
    if (ap.status == AP_LINK_DOWN) {
        AC_ERR("this mac's status is linkdown \n");
        return AC_RET_ERROR;
    }
    uint8_t ip[4];
    memcpy(ip, ap.ip, sizeof(ip));
    if (get_configap_msgtype(rec->type) & kAllApsBit) {
        // The address the AP joined with, not the one it last reported.
        memset(ip, 0, sizeof(ip));
        // The address is cleared first so that a lookup that writes nothing can be told from a
        // hit: a first octet of 0 counts as no known address and the send is given up.
        acwtp_join_find_ip(mac, ip);
        if (ip[0] == 0)
            return AC_RET_ERROR;
    }
    int32_t seq = 0;
    int ret;
    {
        ac_lock_guard gate(acwtp_msged_gate);
        if (send_unicast_config_msg(rec, ap.proto_vendor, ap.ap_type, &seq, ip) != AC_RET_OK)
            return AC_RET_ERROR;
        ACWTP_MSG_TABLE v = sent_view(rec);
        ret = list_add_msged_queue(&v, static_cast<uint32_t>(seq), 1);
    }
    // The timeout is armed only when the record was stored. If storing failed, that error is
    // returned although the datagram has already been handed to the transport.
    if (ret == AC_RET_OK)
        acwtp_msged_timeout(msged_timeout, seq, g_msged_interval, 0);
    return ret;
}

/* The configuration message for several APs, as one tagged frame. */
int config_tagged(const ACWTP_MSG_TABLE *rec)
{
    auto sel = std::make_unique<acwtp_send::tag_selection>();
    acwtp_send::select_tagged_aps(rec, sel.get());
    // Unknown, down and badly tagged APs were dropped from the selection. The send goes ahead with
    // those left and fails only when none is.
    if (sel->count == 0)
        return AC_RET_ERROR;

    // The record of what went out: the selected MACs, then the payload.
    const uint32_t plen = acwtp_send::payload_len(rec);
    // Sized by the selected APs, not by rec->ap_num: with 3 of 5 APs selected, three MACs precede
    // the payload, and sent gets ap_num 3 and a length of 3 * kMacLen + plen, which satisfies
    // record_ok. As count is at least 1 here, the allocation is never of size zero and null means
    // out of memory.
    const uint32_t macs_len = acwtp_send::kMacLen * sel->count;
    c_ptr<uint8_t> data(static_cast<uint8_t *>(malloc(macs_len + plen)));
    if (!data)
        return AC_RET_ERROR;
    memcpy(data.get(), sel->macs, macs_len);
    if (plen)
        memcpy(data.get() + macs_len, acwtp_send::payload(rec), plen);
    ACWTP_MSG_TABLE sent{};
    sent.send_times = rec->send_times;
    sent.type = rec->type;
    sent.num_flag = 0;
    sent.ap_num = static_cast<uint16_t>(sel->count);
    sent.flags = CGI_MSG;
    sent.length = macs_len + plen;
    // The record only borrows this buffer, which is released when the function returns, so data
    // has to stay in scope until the record has been both sent and stored.
    sent.msg = data.get();
    INIT_LIST_HEAD(&sent.list);

    uint32_t seq = 0;
    int ret;
    {
        ac_lock_guard gate(acwtp_msged_gate);
        if (send_br_config_msg_v2(&sent, &seq, sel->mask) != AC_RET_OK)
            return AC_RET_ERROR;
        ret = list_add_msged_queue(&sent, seq, 1);
    }
    if (ret == AC_RET_OK)
        acwtp_msged_timeout(msged_timeout, static_cast<int>(seq), g_msged_interval, 0);
    return ret;
}

/* The configured time zone: the decimal value of sys.timezone, 0 when the
 * key is missing or not a number. */
int16_t time_zone(void)
{
    char buf[8] = {0}; // at most 7 characters are read
    if (!GetValue("sys.timezone", buf, sizeof(buf)))
        return 0;
    return static_cast<int16_t>(strtol(buf, nullptr, 10));
}

} // namespace

/* ---- Shared helpers ---- */

namespace acwtp_send {

// Copies the needed fields while g_apconfig_mutex is held, so callers can work on the snapshot and
// send without keeping the table locked. The values may be out of date by the time they are used.
// On a miss, out is left untouched.
bool ap_lookup(const uint8_t *mac, ap_view *out)
{
    ac_lock_guard hold(g_apconfig_mutex);
    APCONFIG *node = apconfig_hnode_find(mac, apconfig_hash_func(mac));
    if (!node)
        return false;
    out->status = node->status;
    out->tag = node->tag;
    out->proto_vendor = node->proto_vendor;
    out->ap_type = node->ap_type;
    memcpy(out->ip, node->info_basic.ip.ip, sizeof(out->ip));
    return true;
}

// Guarantees that the leading MAC list can be read: length must cover kMacLen bytes for each of
// the ap_num APs. A record with no APs and no data passes, even with a null msg, so callers that
// need a target must check for one themselves.
bool record_ok(const ACWTP_MSG_TABLE *rec)
{
    if (!rec)
        return false;
    if (rec->length && !rec->msg)
        return false;
    return rec->length >= kMacLen * rec->ap_num;
}

void select_tagged_aps(const ACWTP_MSG_TABLE *rec, tag_selection *sel)
{
    memset(sel, 0, sizeof(*sel));
    for (uint32_t i = 0; i < rec->ap_num; i++) {
        const uint8_t *mac = rec->msg + kMacLen * i;
        ap_view ap;
        if (!ap_lookup(mac, &ap)) {
            AC_ERR("node null mac=[" MAC_FMT "]\n", MAC_ARG(mac));
            continue;
        }
        if (ap.status == AP_LINK_DOWN) {
            AC_ERR("node is timeout mac=[" MAC_FMT "]\n", MAC_ARG(mac));
            continue;
        }
        // The tag chooses a bit in the mask, so a value outside the range must not reach
        // ap_brc_tag_set.
        if (ap.tag < AP_TAG_MIN || ap.tag > AP_TAG_MAX) {
            AC_ERR("node tag error\n");
            continue;
        }
        // Caps the MAC list. Repeated MACs are not filtered: each repeat takes another entry while
        // setting the same mask bit, so the list could otherwise outgrow the number of tags.
        if (sel->count >= AP_TAG_MAX)
            continue;
        ap_brc_tag_set(sel->mask, ap.tag);
        memcpy(sel->macs[sel->count++], mac, kMacLen);
    }
}

// Builds a broadcast frame that the caller owns and must release with free. Returns null when the
// data exceeds AP_BRC_DATA_MAX, when a length comes without data, or when memory runs out. A null
// mask leaves the tag bytes zero from calloc.
struct ap_brc_eth_pkt *brc_frame_new(uint8_t reserve, uint16_t ap_type, uint16_t msg_type,
                                     const uint8_t *mask, const uint8_t *data, uint32_t len)
{
    if (len > AP_BRC_DATA_MAX || (len && !data))
        return nullptr;
    auto *f = static_cast<struct ap_brc_eth_pkt *>(calloc(1, sizeof(struct ap_brc_eth_pkt)));
    if (!f)
        return nullptr;
    memset(f->dmac, 0xff, sizeof(f->dmac));
    memcpy(f->smac, _g_ac_mac, sizeof(f->smac));
    // The Ethernet type is big-endian as Ethernet requires, while the protocol's own 16-bit fields
    // below are little-endian.
    f->eth_pkt_type = htobe16(AP_ETH_TYPE_BRC);
    // The field holds one byte, so a counter value of 300 would go out as 44. Callers must
    // therefore take the number from the finished frame, as send_br_config_msg_v2 does.
    f->seq_num = static_cast<uint8_t>(get_seq_num());
    f->reserve = reserve;
    memcpy(f->sip, g_ac_ip, sizeof(f->sip));
    f->ap_type = htole16(ap_type);
    f->vendor = htole16(AP_ETH_VENDOR);
    f->msg_type = htole16(msg_type);
    f->msg_length = htole16(static_cast<uint16_t>(len));
    if (mask)
        memcpy(f->tag, mask, sizeof(f->tag));
    if (len)
        memcpy(f->msg_data, data, len);
    return f;
}

uint32_t brc_frame_size(const struct ap_brc_eth_pkt *frame)
{
    // Counts only the bytes in use, not the full struct that brc_frame_new allocates: with 20 data
    // bytes it is AP_BRC_HDR_LEN + 20. The length is converted back because the frame already
    // holds it in wire order.
    return AP_BRC_HDR_LEN + le16toh(frame->msg_length);
}

struct ap_udp_pkt *udp_pkt_new(uint16_t proto, uint16_t seq, uint16_t pkt_type, uint16_t ap_type,
                               uint16_t msg_type, const uint8_t *data, uint32_t len)
{
    // msg_length is a 16-bit field, so a longer payload would be announced with a truncated
    // length.
    if (len > UINT16_MAX || (len && !data))
        return nullptr;
    // Unlike the broadcast frame, this block is exactly header plus data, so nothing may be
    // written past len bytes of msg_data. The caller owns it and releases it with free.
    auto *p = static_cast<struct ap_udp_pkt *>(calloc(1, AP_UDP_HDR_LEN + len));
    if (!p)
        return nullptr;
    p->ap_proto_type = htole16(proto);
    p->seq_num = htole16(seq);
    p->pkt_type = htole16(pkt_type);
    p->reserve = 0;
    p->ap_type = htole16(ap_type);
    p->vendor = htole16(AP_UDP_VENDOR);
    p->msg_type = htole16(msg_type);
    p->msg_length = htole16(static_cast<uint16_t>(len));
    if (len)
        memcpy(p->msg_data, data, len);
    return p;
}

int brc_send(const struct ap_brc_eth_pkt *frame)
{
    // Loaded once into a local, so a replacement being removed between the test and the call
    // cannot lead to a call through null.
    auto fn = g_ops.brc.load(std::memory_order_acquire);
    return fn ? fn(frame) : send_brc_pkt_layer2(frame);
}

int disc_send(const struct ap_eth_pkt *frame)
{
    auto fn = g_ops.disc.load(std::memory_order_acquire);
    return fn ? fn(frame) : send_pkt_to_ap_layer2(frame);
}

int udp_send(const uint8_t *ip, const struct ap_udp_pkt *pkt)
{
    auto fn = g_ops.udp.load(std::memory_order_acquire);
    return fn ? fn(ip, pkt) : send_layer3_udp_data(ip, pkt);
}

} // namespace acwtp_send

/* ---- Public API ---- */


void acwtp_sender_set_ops(const struct acwtp_sender_ops *ops)
{
    // Keeps the pointer, not a copy, so the table must stay valid for as long as it is installed.
    // Null removes the callbacks.
    s_above.store(ops, std::memory_order_release);
}

namespace acwtp_send {

void client_down(const uint8_t *client_mac, const uint8_t *ap_mac)
{
    // Without an installed callback the notice is silently dropped.
    if (auto down = above(&acwtp_sender_ops::client_info_down))
        down(client_mac, 1, ap_mac, 0);
}

} // namespace acwtp_send

// Copies the function pointers, so ops itself need not outlive the call. Null, or a null member,
// brings back the built-in transport. The three stores are separate, so a sender running meanwhile
// may find some transports already switched and others not.
void acwtp_send_set_ops(const struct acwtp_send_ops *ops)
{
    g_ops.brc.store(ops ? ops->brc_send : nullptr, std::memory_order_release);
    g_ops.disc.store(ops ? ops->disc_send : nullptr, std::memory_order_release);
    g_ops.udp.store(ops ? ops->udp_send : nullptr, std::memory_order_release);
}

int acprotocol_signal_handle(void)
{
    // This is also the result for an empty list. Otherwise the result of the last record handled
    // is returned, and failures of earlier ones do not stop the loop or show in it.
    int ret = AC_RET_ERROR;
    // Records are taken off the list before they are handled, so emptying
    // the list meanwhile never frees one that is being sent.
    while (ACWTP_MSG_TABLE *rec = acwtp_msg_list_take_first()) {
        ret = handle_record(rec);
        acwtp_msg_free(rec);
    }
    return ret;
}

int set_ap_config(const ACWTP_MSG_TABLE *rec)
{
    // A record without targets or data is refused here because record_ok would accept it.
    if (!rec || rec->ap_num == 0 || rec->length == 0)
        return AC_RET_ERROR;
    if (!acwtp_send::record_ok(rec))
        return AC_RET_ERROR;
    return rec->ap_num == 1 ? config_one_ap(rec) : config_tagged(rec);
}

int send_br_config_msg_v2(const ACWTP_MSG_TABLE *rec, uint32_t *seq_out, const uint8_t *tag)
{
    if (!acwtp_send::record_ok(rec))
        return AC_RET_ERROR;
    c_ptr<struct ap_brc_eth_pkt> f(acwtp_send::brc_frame_new(
        AP_BRC_TO_TAGGED, 0, get_configap_msgtype(rec->type), tag, acwtp_send::payload(rec),
        acwtp_send::payload_len(rec)));
    if (!f) {
        AC_ERR("frame of %u data bytes cannot be built\n", acwtp_send::payload_len(rec));
        return AC_RET_ERROR;
    }
    // A lost frame is covered by the awaiting-ack record.
    acwtp_send::brc_send(f.get());
    // Returns the one-byte number that was really put in the frame, because the record and timeout
    // of config_tagged are keyed by it.
    if (seq_out)
        *seq_out = f->seq_num;
    return AC_RET_OK;
}

int send_br_config_msg_v1(const ACWTP_MSG_TABLE *rec, uint32_t *seq_out, const uint8_t *tag)
{
    // Same as version 2 but with a smaller payload limit: 1536 bytes are accepted, 1537 are
    // refused before a frame is built.
    if (!acwtp_send::record_ok(rec) || acwtp_send::payload_len(rec) > kBrcV1Staging)
        return AC_RET_ERROR;
    return send_br_config_msg_v2(rec, seq_out, tag);
}

int send_unicast_config_msg(const ACWTP_MSG_TABLE *rec, uint16_t proto_vendor, uint16_t ap_type,
                            int32_t *seq_out, const uint8_t *ip)
{
    if (!acwtp_send::record_ok(rec) || !ip)
        return AC_RET_ERROR;
    const int seq = get_seq_num();
    c_ptr<struct ap_udp_pkt> pkt(acwtp_send::udp_pkt_new(
        proto_vendor, static_cast<uint16_t>(seq), AP_UDP_PKT_TYPE_NORMAL, ap_type,
        get_configap_msgtype(rec->type), acwtp_send::payload(rec), acwtp_send::payload_len(rec)));
    if (!pkt)
        return AC_RET_ERROR;
    // A lost datagram is covered by the awaiting-ack record.
    acwtp_send::udp_send(ip, pkt.get());
    if (seq_out)
        *seq_out = seq;
    return AC_RET_OK;
}

// Sends one of two notices to every AP. The address change carries no data, as the frame header
// already holds g_ac_ip; data then stays unset and is not read because len is 0. The time notice
// carries 4 bytes of time followed by 2 bytes of zone.
int manage_broadcast_pkt_to_ap(int code)
{
    uint16_t msg_type;
    uint8_t data[6];
    uint32_t len = 0;
    if (code == SET_AC_LAN_IP_REQ) {
        msg_type = VARNO_ACIpChangeReq;
    } else if (code == SET_AP_TIME_REQ) {
        msg_type = VARNO_APTimeSyncReq;
        const uint32_t now = htole32(static_cast<uint32_t>(ac_time()));
        // The signed zone travels as its 16-bit two's complement: -5 becomes 0xfffb, sent as the
        // bytes fb ff.
        const uint16_t zone = htole16(static_cast<uint16_t>(time_zone()));
        memcpy(data, &now, 4);
        memcpy(data + 4, &zone, 2);
        len = 6;
    } else {
        return AC_RET_ERROR;
    }
    c_ptr<struct ap_brc_eth_pkt> f(
        acwtp_send::brc_frame_new(AP_BRC_TO_ALL, 0, msg_type, nullptr, data, len));
    if (!f)
        return AC_RET_ERROR;
    // Never acknowledged: a notice that does not go out is only seen here.
    if (acwtp_send::brc_send(f.get()) != AC_RET_OK) {
        AC_ERR("notice %u to every AP not sent: %s\n", msg_type, strerror(errno));
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Returns 1 for a filled header and 0 for a null frame, unlike the AC_RET codes used elsewhere
// here. Only the header is cleared and written; with msg_length 0 the data area carries no
// meaning.
int assem_scan_broadcast(struct ap_eth_pkt *frame)
{
    if (!frame)
        return 0;
    memset(frame, 0, AP_ETH_HDR_LEN);
    memset(frame->dmac, 0xff, sizeof(frame->dmac));
    memcpy(frame->smac, _g_ac_mac, sizeof(frame->smac));
    frame->eth_pkt_type = htobe16(AP_ETH_TYPE_DISCOVERY);
    frame->seq_num = 0;
    frame->reserve = AP_DISC_SCAN_RESERVE;
    memset(frame->dip, 0xff, sizeof(frame->dip));
    memcpy(frame->sip, g_ac_ip, sizeof(frame->sip));
    frame->ap_type = 0;
    frame->vendor = htole16(AP_ETH_VENDOR);
    frame->msg_type = htole16(VARNO_APDiscoveryScan);
    frame->msg_length = 0;
    return 1;
}

int set_scan_broadcast(void)
{
    c_ptr<struct ap_eth_pkt> f(static_cast<struct ap_eth_pkt *>(calloc(1, sizeof(struct ap_eth_pkt))));
    if (!f || !assem_scan_broadcast(f.get()))
        return AC_RET_ERROR;
    return acwtp_send::disc_send(f.get());
}

// Overload with an unused pointer argument. It drops the result, so a caller that needs to know
// whether the scan went out must use the version without arguments.
void set_scan_broadcast(void *)
{
    set_scan_broadcast();
}
