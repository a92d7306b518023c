/*
 * The cloud edition's protocol sender and its pushes (configuration,
 * simple configuration, portal, portal broadcasts, station down), and the
 * sending of one packet to every AP record.
 */
#include "cloud_push.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <atomic>
#include <memory>
#include <vector>

#include "ac_clients_info.h"
#include "ac_env.h"
#include "acwtp.h"
#include "acwtp_send.h"
#include "acwtp_timer.h"
#include "cloud_await.h"
#include "cloud_services.h"
#include "cloud_upgrade.h"
#include "config_ap_type.h"
#include "pc_alarm.h"

int g_msged_interval = 3;
int g_maxed_num_interval = 5;

namespace {

// Length of each MAC at the head of a record, and so the unit of the offsets that mac_at and
// data_after compute.
constexpr size_t kMacLen = 6;
/* A push to more than this many APs waits longer for its first resend. */
constexpr uint16_t kManyAps = 128;

// Packets come from calloc in new_pkt, so they must be released with free; the default deleter of
// unique_ptr would call delete on them.
struct free_deleter {
    void operator()(void *p) const { free(p); }
};
using pkt_ptr = std::unique_ptr<CLOUD_AP_UDP_PKT, free_deleter>;

using ap_view = cloud_ap_view;

/* The record's i-th MAC (false when the record does not hold it). */
bool mac_at(const ACWTP_MSG_TABLE *rec, uint32_t i, uint8_t *mac)
{
    return acwtp_msg_read(rec, kMacLen * i, mac, kMacLen);
}

/* The record's data after its first `skip_macs` MACs. */
bool data_after(const ACWTP_MSG_TABLE *rec, uint32_t skip_macs, std::vector<uint8_t> *out)
{
    // Computed in 64 bits so that a large skip_macs cannot wrap and slip past the check below. For
    // example, a record of 112 bytes naming 2 APs gives from = 12, which leaves 100 bytes of data.
    const uint64_t from = static_cast<uint64_t>(kMacLen) * skip_macs;
    // Guards the subtraction that follows, which would otherwise wrap to a huge size. When from
    // equals the length the check passes and the result is an empty payload, not a failure.
    if (from > rec->length)
        return false;
    out->resize(rec->length - from);
    return acwtp_msg_read(rec, static_cast<uint32_t>(from), out->data(), static_cast<uint32_t>(out->size()));
}

/* A packet of this sender: header of every push, the payload, its CRC when
 * asked. Null (with "malloc failed") when memory is short. */
pkt_ptr new_pkt(uint16_t msg_type, const uint8_t *data, size_t len, bool crc)
{
    // The zeroed allocation matters: the AP MAC, AP type and protocol stay 0 until the caller
    // fills them in, and a packet built without a CRC goes out with crc 0.
    auto *p = static_cast<CLOUD_AP_UDP_PKT *>(calloc(1, CLOUD_AP_HDR_LEN + len));
    if (!p) {
        AC_ERR("malloc failed");
        return nullptr;
    }
    p->pkt_type = CLOUD_PKT_TYPE;
    p->vendor = CLOUD_VENDOR;
    // Only the low 16 bits of the counter travel, so 65541 becomes 5. Callers report p->seq_num
    // rather than the counter, which keeps the number on the resend list equal to the one in the
    // packet.
    p->seq_num = static_cast<uint16_t>(get_seq_num());
    p->msg_type = msg_type;
    p->msg_length = static_cast<uint32_t>(len);
    // An empty vector may hand over a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (len)
        memcpy(p->msg_data, data, len);
    // The CRC covers the payload alone. That is what lets one packet be readdressed for AP after
    // AP without computing it again; a change to msg_data after this point would make it stale.
    if (crc)
        p->crc = static_cast<uint32_t>(crc32(0L, p->msg_data, static_cast<uInt>(len)));
    return pkt_ptr(p);
}

// Fills the three header fields that differ between APs. It has to run before send_noted, which
// takes the MAC to be noted from the packet itself.
void address_to(CLOUD_AP_UDP_PKT *p, const uint8_t *mac, const ap_view &ap)
{
    memcpy(p->ap_mac, mac, kMacLen);
    p->ap_type = ap.ap_type;
    p->ap_proto_type = ap.proto;
}

/* An AP that may be pushed to; prints why not. */
bool reachable(const uint8_t *mac, ap_view *ap)
{
    // On true, *ap holds a copy of what the lookup found, so callers can use the address and port
    // without holding the table lock.
    if (!cloud_ap_lookup(mac, ap)) {
        AC_ERR("node null mac=[%02x:%02x:%02x:%02x:%02x:%02x]\n", MAC_ARG(mac));
        return false;
    }
    if (ap->status == AP_LINK_DOWN) {
        AC_ERR("node is timeout mac=[%02x:%02x:%02x:%02x:%02x:%02x]\n", MAC_ARG(mac));
        return false;
    }
    return true;
}

// Common precondition of the senders: a record, at least one AP and some data. It does not check
// that the length covers ap_num MACs; mac_at, data_after and the pair reads do that for
// themselves.
bool refuse(const ACWTP_MSG_TABLE *rec)
{
    if (!rec || rec->ap_num == 0 || rec->length == 0) {
        AC_ERR("\n");
        return true;
    }
    return false;
}

/* Sends p to one AP at ip:port; a request whose answer is awaited is noted
 * first, since the answer may come back before the send returns. */
void send_noted(CLOUD_AP_UDP_PKT *p, const uint8_t *ip, uint16_t port)
{
    cloud_await_sent(p->ap_mac, p->msg_type, p->seq_num, ip, port);
    send_layer3_udp_data(ip, port, p);
}

/* Sends the packet to each named AP that is reachable; the number sent to. */
int send_to_named(const ACWTP_MSG_TABLE *rec, CLOUD_AP_UDP_PKT *p)
{
    // Every AP gets the same packet and sequence number. A MAC that cannot be read, is unknown or
    // is down is skipped without stopping the rest, and a MAC listed twice is sent to and counted
    // twice. The count means a send was attempted, since the send's result is not looked at.
    int sent = 0;
    for (uint32_t i = 0; i < rec->ap_num; i++) {
        uint8_t mac[kMacLen];
        ap_view ap;
        if (!mac_at(rec, i, mac) || !reachable(mac, &ap))
            continue;
        address_to(p, mac, ap);
        send_noted(p, ap.ip, ap.port);
        sent++;
    }
    return sent;
}

/* send_pkt_to_all_ap; with `noted`, the answers of the APs that are not
 * AP_LINK_DOWN are awaited (cloud_await_sent). */
int send_to_all(CLOUD_AP_UDP_PKT *pkt, bool noted) EXCLUDES(g_apconfig_mutex)
{
    if (!pkt)
        return AC_RET_NULL_POINTER;
    // Held for the whole walk, sends included, so the hash chains cannot change under the loop. A
    // caller that already holds this mutex must not come here.
    ac_lock_guard hold(g_apconfig_mutex);
    for (unsigned key = 0; key < APCONFIG_HTABLE_SIZE; key++) {
        struct hlist_node *pos;
        hlist_for_each(pos, &apconfig_hash_table.table[key]) {
            APCONFIG *n = hlist_entry(pos, APCONFIG, apconfig_node);
            // Runs before the record's fields are read, so that the header and the destination
            // below reflect whatever it updates.
            cloud_record_follow_locked(n);
            memcpy(pkt->ap_mac, n->ethaddr, kMacLen);
            pkt->ap_type = n->ap_type;
            pkt->ap_proto_type = n->proto_vendor;
            // A down AP is still sent the datagram, but no answer is expected from it. As in
            // send_noted, the note comes before the send.
            if (noted && n->status != AP_LINK_DOWN)
                cloud_await_sent(pkt->ap_mac, pkt->msg_type, pkt->seq_num, n->ip, n->port);
            send_layer3_udp_data(n->ip, n->port, pkt);
        }
    }
    return AC_RET_OK;
}

/* Records an acknowledged push and arms its resend. */
void await_acks(ACWTP_MSG_TABLE *rec, uint32_t seq, int secs)
{
    // The timer is given the sequence number and not the record, because the record is freed once
    // its handler returns. If the push cannot be listed, no timer is started.
    if (list_add_msged_queue(rec, seq, 1) == AC_RET_OK)
        acwtp_msged_timeout(msged_timeout, static_cast<int>(seq), secs, 0);
}

int handle_cgi(ACWTP_MSG_TABLE *rec)
{
    // Dispatch looks at the low byte only: a type of 0x0132 is handled as code 50. The senders
    // that take their message type from the record pass the whole of rec->type to
    // get_configap_msgtype, while the portal broadcast passes this code.
    const uint8_t code = rec->type & 0xff;
    uint32_t seq = 0;
    int ret;
    switch (code) {
    case SET_AP_CONFIG_BASIC_REQ:
    case SET_AP_CONFIG_ADVANCE_REQ:
    case SET_AP_REBOOT_REQ:
    case SET_AP_RESTORE_REQ:
    case SET_AP_REMARK_REQ:
    case SET_AP_CONFIG_REQ:
    case SET_PASSWORD_NAME:
    case SET_WL_DEPLOY_POLICY_NAME:
    case SET_AP_CONFIG_WL_BASIC_REQ:
    case SET_AP_CONFIG_WL_RF_REQ:
    case SET_AP_CONFIG_QVLAN_REQ:
        /* Paces consecutive configuration messages. */
        ac_sleep(1);
        {
            // Taken after the sleep, so that other users of the gate are not held up for that
            // second. Sending and listing share one hold, so no other holder can find a push that
            // has been sent but is not yet listed.
            ac_lock_guard gate(acwtp_msged_gate);
            ret = set_ap_config(rec, &seq);
            if (ret != AC_RET_OK) {
                AC_ERR("set ap config error\n");
                return ret;
            }
            // The longer wait starts above the limit: 128 APs still get g_msged_interval, 129 get
            // g_maxed_num_interval.
            await_acks(rec, seq, rec->ap_num > kManyAps ? g_maxed_num_interval : g_msged_interval);
        }
        return ret;
    case SET_AP_UPGRADE_REQ:
        ret = manage_upgrade_req(rec, &seq);
        flag_check_upgrade = 1;
        if (ret != AC_RET_OK) {
            AC_ERR("set ap upgrade error\n");
        } else {
            AC_COLOUR("34", "%s[%d]sem_post upgrade_ctrl_sig....\n\n", __func__, __LINE__);
            // Signalled only when the request was accepted; a failed one wakes no waiter.
            upgrade_ctrl_sig.release();
        }
        return ret;
    case SET_AP_CLI_LIMIT:
    case SET_AP_CHANNEL: {
        // Same rule as for configuration pushes: send and list under one hold of the gate. Here
        // the resend is armed only if the send itself returned AC_RET_OK.
        ac_lock_guard gate(acwtp_msged_gate);
        ret = send_ap_simple_conf(rec, &seq);
        if (ret == AC_RET_OK)
            await_acks(rec, seq, g_msged_interval);
        return ret;
    }
    case SET_PORTAL_AD_INFO:
    case SET_PORTAL_NO_QOS:
    case ADD_PORTAL_AD_PUT:
    case MODIFY_PORTAL_AD_PUT:
    case DEL_PORTAL_AD_PUT:
    case SET_PORTAL_AD_GLOBAL_INFO:
    case SIGNLE_AP_PORTAL_ENABLE:
    case SIGNLE_AP_PORTAL_DISENABLE:
    case SET_PORTAL_QQ_AUTH:
    case SET_PORTAL_WEIXIN_AUTH:
        // The sequence number is dropped: portal pushes are not put on the resend list.
        return set_ap_portal(rec, &seq);
    case SET_PORTAL_AD_INFO_BROADCAST:
    case DEL_PORTAL_AD_INFO_BROADCAST:
    case SET_PORTAL_AD_GLOBAL_INFO_BROADCAST:
    case AP_PORTAL_ENABLE:
    case AP_PORTAL_DISABLE:
        return portal_manage_broadcast_pkt_to_ap(rec, code);
    case SET_ONLINE_USER_DOWN:
        return set_online_user_down(rec, &seq);
    default:
        AC_ERR("msg_type error msg0:%d\n", code);
        return AC_RET_ERROR;
    }
}

} // namespace

int acprotocol_signal_handle(void)
{
    int ret = AC_RET_ERROR;
    /* Each record is taken off the list before it is handled, so emptying
     * the list meanwhile never frees one that is being sent. */
    while (ACWTP_MSG_TABLE *rec = acwtp_msg_list_take_first()) {
        if (rec->flags == CGI_MSG) {
            ret = handle_cgi(rec);
        } else if (rec->flags == PROTO_MSG) {
            if (rec->type == 9)
                ret = manage_apclient_update_data(rec);
            else if (rec->type == 11)
                ret = manage_proto_alarm_req(rec);
        }
        // Frees the record whatever the handler returned, and also when its flags or type matched
        // nothing. Handlers must therefore not free it or keep a pointer to it.
        acwtp_msg_free(rec);
    }
    return ret;
}

int send_pkt_to_all_ap(CLOUD_AP_UDP_PKT *pkt)
{
    return send_to_all(pkt, false);
}

int set_ap_config(ACWTP_MSG_TABLE *rec, uint32_t *seq_num)
{
    if (refuse(rec))
        return AC_RET_ERROR;
    const uint16_t msg_type = get_configap_msgtype(rec->type);
    std::vector<uint8_t> data;
    // With num_flag set the record carries no MAC list: its data starts at offset 0 and goes to
    // every AP in the table. The result is AC_RET_OK however many APs that turns out to be.
    if (rec->num_flag) {
        if (!data_after(rec, 0, &data))
            return AC_RET_ERROR;
        pkt_ptr p = new_pkt(msg_type, data.data(), data.size(), true);
        if (!p)
            return AC_RET_ERROR;
        send_to_all(p.get(), true);
        *seq_num = p->seq_num;
        return AC_RET_OK;
    }
    if (!data_after(rec, rec->ap_num, &data))
        return AC_RET_ERROR;
    // One named AP is handled apart from the loop because its packet differs, and because an
    // unknown or down AP is reported as an error of its own.
    if (rec->ap_num == 1) {
        uint8_t mac[kMacLen];
        ap_view ap;
        if (!mac_at(rec, 0, mac) || !cloud_ap_lookup(mac, &ap)) {
            AC_ERR("this mac is not exited\n");
            return AC_RET_ERROR;
        }
        if (ap.status == AP_LINK_DOWN) {
            AC_ERR("this mac's status is linkdown \n");
            return AC_RET_ERROR;
        }
        /* A push to one AP carries no CRC. */
        pkt_ptr p = new_pkt(msg_type, data.data(), data.size(), false);
        if (!p)
            return AC_RET_ERROR;
        address_to(p.get(), mac, ap);
        send_noted(p.get(), ap.ip, ap.port);
        *seq_num = p->seq_num;
        return AC_RET_OK;
    }
    /* Built once, CRC included; only the per-AP header fields change. */
    pkt_ptr p = new_pkt(msg_type, data.data(), data.size(), true);
    if (!p)
        return AC_RET_ERROR;
    // Reaching one of the named APs is enough for success; those skipped are only logged.
    if (send_to_named(rec, p.get()) == 0) {
        AC_ERR("no active mac\n");
        return AC_RET_ERROR;
    }
    *seq_num = p->seq_num;
    return AC_RET_OK;
}

int send_ap_simple_conf(ACWTP_MSG_TABLE *rec, uint32_t *seq_num)
{
    if (refuse(rec))
        return AC_RET_ERROR;
    uint8_t mac[kMacLen];
    ap_view ap;
    if (!mac_at(rec, 0, mac) || !cloud_ap_lookup(mac, &ap)) {
        AC_ERR("this mac is not exited\n");
        return AC_RET_ERROR;
    }
    if (ap.status == AP_LINK_DOWN) {
        AC_ERR("this mac's status is linkdown \n");
        return AC_RET_ERROR;
    }
    std::vector<uint8_t> data;
    // Exactly one MAC is skipped, whatever ap_num says: this push goes to the first AP only, and
    // all that follows its 6 bytes is payload.
    if (!data_after(rec, 1, &data))
        return AC_RET_ERROR;
    pkt_ptr p = new_pkt(get_configap_msgtype(rec->type), data.data(), data.size(), true);
    if (!p)
        return AC_RET_ERROR;
    address_to(p.get(), mac, ap);
    *seq_num = p->seq_num;
    // Noted before the send, as in send_noted; the two calls are written out here because the
    // send's result is the return value.
    cloud_await_sent(p->ap_mac, p->msg_type, p->seq_num, ap.ip, ap.port);
    return send_layer3_udp_data(ap.ip, ap.port, p.get());
}

int set_ap_portal(ACWTP_MSG_TABLE *rec, uint32_t *seq_num)
{
    if (refuse(rec))
        return AC_RET_ERROR;
    std::vector<uint8_t> data;
    if (!data_after(rec, rec->ap_num, &data))
        return AC_RET_ERROR;
    pkt_ptr p = new_pkt(get_configap_msgtype(rec->type), data.data(), data.size(), true);
    if (!p)
        return AC_RET_ERROR;
    *seq_num = p->seq_num;
    // Fails only if none of the named APs could be sent to. *seq_num is already set by then, so it
    // is meaningful only together with AC_RET_OK.
    return send_to_named(rec, p.get()) > 0 ? AC_RET_OK : AC_RET_ERROR;
}

int portal_manage_broadcast_pkt_to_ap(ACWTP_MSG_TABLE *rec, int code)
{
    if (!rec)
        return AC_RET_ERROR;
    const uint16_t msg_type = get_configap_msgtype(static_cast<uint16_t>(code));
    pkt_ptr p;
    if (code == SET_PORTAL_AD_INFO_BROADCAST || code == DEL_PORTAL_AD_INFO_BROADCAST ||
        code == SET_PORTAL_AD_GLOBAL_INFO_BROADCAST) {
        /* Every such broadcast is a 703-byte packet: the ad (675 bytes) or
         * the global settings (312 bytes) after the record's first MAC,
         * zero-padded, with the CRC of the 675 payload bytes. */
        const size_t want = code == SET_PORTAL_AD_GLOBAL_INFO_BROADCAST ? CLOUD_PORTAL_GLOBAL_LEN : CLOUD_PORTAL_AD_LEN;
        // Starts as 675 zero bytes, and the copy below is cut to the room for its kind. An ad
        // record of 106 bytes gives 100 bytes of data and 575 zeros; global settings with 400
        // bytes of data are cut to 312, followed by 363 zeros. A record too short to hold a MAC is
        // broadcast as all zeros.
        std::vector<uint8_t> data(CLOUD_PORTAL_AD_LEN, 0);
        std::vector<uint8_t> have;
        if (rec->length >= kMacLen && data_after(rec, 1, &have))
            memcpy(data.data(), have.data(), have.size() < want ? have.size() : want);
        p = new_pkt(msg_type, data.data(), data.size(), true);
    } else if (code == AP_PORTAL_ENABLE || code == AP_PORTAL_DISABLE) {
        // The switch travels as a 4-byte integer in the host's byte order, 1 for on and -1 for
        // off, without a CRC.
        const int32_t v = code == AP_PORTAL_ENABLE ? 1 : -1;
        uint8_t b[4];
        memcpy(b, &v, sizeof b);
        p = new_pkt(msg_type, b, sizeof b, false);
    } else {
        return AC_RET_ERROR;
    }
    if (!p)
        return AC_RET_ERROR;
    // The plain variant, so no answers are awaited for a broadcast. Its result is not passed on.
    send_pkt_to_all_ap(p.get());
    return AC_RET_OK;
}

int set_online_user_down(ACWTP_MSG_TABLE *rec, uint32_t *seq_num)
{
    if (!rec)
        return AC_RET_ERROR;
    // Zeroed because the read below may fail, and the trace still prints it. The null check has to
    // stay ahead of the trace, which reads the record before refuse does.
    uint8_t first[kMacLen] = {0};
    mac_at(rec, 0, first);
    AC_COLOUR("1;31", "%s[%d]ap_num:%d,len:%d\n", __func__, __LINE__, rec->ap_num, static_cast<int>(rec->length));
    AC_COLOUR("1;31", "%s[%d]mac=[%02x:%02x:%02x:%02x:%02x:%02x]\n\n", __func__, __LINE__, MAC_ARG(first));
    if (refuse(rec))
        return AC_RET_ERROR;
    // The first MAC serves only to size the payload at 6 bytes; the loop overwrites it with a
    // station's MAC before each send. With no CRC in this packet, that rewrite leaves nothing to
    // recompute.
    pkt_ptr p = new_pkt(get_configap_msgtype(rec->type), first, kMacLen, false);
    if (!p)
        return AC_RET_ERROR;
    *seq_num = p->seq_num;
    /* The station-down packet names no AP: protocol 4, all-zero MAC. */
    p->ap_proto_type = 4;
    int sent = 0;
    for (uint32_t i = 0; i < rec->ap_num; i++) {
        uint8_t pair[2 * kMacLen];
        // Here the record holds pairs, an AP's MAC and then a station's, 12 bytes each: pair 2
        // starts at offset 24. Once one pair lies beyond the data the later ones do too, so the
        // loop ends instead of skipping.
        if (!acwtp_msg_read(rec, 2 * kMacLen * i, pair, sizeof pair))
            break;
        const uint8_t *ap_mac = pair, *sta = pair + kMacLen;
        ap_view ap;
        if (!reachable(ap_mac, &ap))
            continue;
        memcpy(p->msg_data, sta, kMacLen);
        // Only the AP type is set per AP. Calling address_to here would overwrite the zero MAC and
        // the protocol 4 set above.
        p->ap_type = ap.ap_type;
        send_layer3_udp_data(ap.ip, ap.port, p.get());
        // The station is marked down locally only after the order has been sent, so the entries of
        // stations behind an unreachable AP are not touched here.
        ac_client_info_down(sta, 1, ap_mac, 0);
        AC_COLOUR("1;31", "%s[%d]ap mac=[%02x:%02x:%02x:%02x:%02x:%02x]\n\n", __func__, __LINE__, MAC_ARG(ap_mac));
        AC_COLOUR("1;31", "%s[%d]sta mac=[%02x:%02x:%02x:%02x:%02x:%02x]\n\n", __func__, __LINE__, MAC_ARG(sta));
        sent++;
    }
    return sent > 0 ? AC_RET_OK : AC_RET_ERROR;
}
