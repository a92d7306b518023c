/*
 * Pushes that are not recorded for resending here: single settings for one
 * AP (the sender records those itself), client-down orders, and portal
 * settings for listed APs or for every AP. Main thread only.
 */
#include <endian.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "ac_env.h"
#include "ac_mib.h"
#include "acwtp_send.h"
#include "acwtp_send_frame.h"
#include "config_ap_type.h"

namespace {

using acwtp_send::kMacLen;

// Turns queued records, AP MACs followed by payload, into packets and sends each once. Settings
// for one AP and client-down orders go by UDP to the address in the AP table, while portal
// settings go out as broadcast frames for tagged APs or for all of them. Each function checks its
// input, builds the packet, then sends it. Where there is a seq_out, it receives the packet's
// sequence number before the send, so it may be set although the function then fails.
constexpr uint16_t kPushProtoVersion = 3; // whatever the AP's report version
constexpr uint32_t kPairLen = 2 * kMacLen; // AP MAC, client MAC
// Must stay equal to the size of MXU_PORTAL_AD_INFO_AP, which is asserted where that record is
// defined but not here.
constexpr uint32_t kPortalAdInfoLen = 675;  // portal_ad_info_ap
constexpr uint32_t kAuthLimitLen = 312;     // auth_limit

// Packets and frames are released with free, so their builders must return memory from malloc or
// its relatives.
struct free_deleter {
    void operator()(void *p) const { free(p); }
};
template <typename T> using c_ptr = std::unique_ptr<T, free_deleter>;

/* Records without APs or data are refused. */
bool refuse_empty(const ACWTP_MSG_TABLE *rec)
{
    if (!rec) {
        AC_ERR("no record given\n");
        return true;
    }
    if (rec->ap_num == 0 || rec->length == 0 || !acwtp_send::record_ok(rec)) {
        AC_ERR("record of type %u refused: ap_num=%u length=%u\n", static_cast<unsigned>(rec->type),
               static_cast<unsigned>(rec->ap_num), static_cast<unsigned>(rec->length));
        return true;
    }
    return false;
}

/* What every AP gets for codes 50, 51, 52, 67 and 68. */
struct portal_broadcast_row {
    uint8_t code;
    uint16_t msg_type;
    uint32_t data_len;
    bool from_record; // else fixed data
    int32_t fixed;
};

// Rows with fixed data must have a data_len of 4, the size of the buffer that the value is copied
// into.
constexpr portal_broadcast_row kPortalBroadcasts[] = {
    {AP_PORTAL_ENABLE, VARNO_APPortalSetEnableReq, 4, false, 1},
    {AP_PORTAL_DISABLE, VARNO_APPortalSetDisableReq, 4, false, -1},
    {SET_PORTAL_AD_INFO_BROADCAST, VARNO_APPortalSetInfoReq, kPortalAdInfoLen, true, 0},
    {DEL_PORTAL_AD_INFO_BROADCAST, VARNO_APPortalDelPutReq, kPortalAdInfoLen, true, 0},
    {SET_PORTAL_AD_GLOBAL_INFO_BROADCAST, VARNO_APPortalSetGlobalReq, kAuthLimitLen, true, 0},
};

} // namespace

int send_ap_simple_conf(const ACWTP_MSG_TABLE *rec, uint32_t *seq_out)
{
    if (refuse_empty(rec))
        return AC_RET_ERROR;
    acwtp_send::ap_view ap;
    // Only the record's first MAC is looked up; further MACs would not be served.
    if (!acwtp_send::ap_lookup(rec->msg, &ap)) {
        AC_ERR("this mac is not exited\n");
        return AC_RET_ERROR;
    }
    if (ap.status == AP_LINK_DOWN) {
        AC_ERR("this mac's status is linkdown \n");
        return AC_RET_ERROR;
    }
    // Taken after the checks, so a refused record does not use up a number.
    const int seq = get_seq_num();
    c_ptr<struct ap_udp_pkt> pkt(acwtp_send::udp_pkt_new(
        kPushProtoVersion, static_cast<uint16_t>(seq), AP_UDP_PKT_TYPE_NORMAL, ap.ap_type,
        get_configap_msgtype(rec->type), acwtp_send::payload(rec), acwtp_send::payload_len(rec)));
    if (!pkt)
        return AC_RET_ERROR;
    if (seq_out)
        *seq_out = static_cast<uint32_t>(seq);
    return acwtp_send::udp_send(ap.ip, pkt.get()) == AC_RET_OK ? AC_RET_OK : AC_RET_ERROR;
}

int set_online_user_down(const ACWTP_MSG_TABLE *rec, uint32_t *seq_out)
{
    if (refuse_empty(rec))
        return AC_RET_ERROR;
    // Incomplete pairs are dropped and ap_num is an upper limit: 30 bytes give two pairs, and 48
    // bytes with ap_num 3 give three.
    uint32_t pairs = rec->length / kPairLen;
    if (pairs > rec->ap_num)
        pairs = rec->ap_num;

    // One number serves the whole record; the orders to the different APs all carry it.
    const int seq = get_seq_num();
    if (seq_out)
        *seq_out = static_cast<uint32_t>(seq);
    // The packet is built once around an empty client slot. The loop then overwrites the AP type
    // and the client MAC for each pair.
    uint8_t client_slot[kMacLen] = {0};
    c_ptr<struct ap_udp_pkt> pkt(acwtp_send::udp_pkt_new(
        kPushProtoVersion, static_cast<uint16_t>(seq), AP_UDP_PKT_TYPE_NORMAL, 0,
        VARNO_APSetClientDownReq, client_slot, kMacLen));
    if (!pkt)
        return AC_RET_ERROR;

    bool handled = false;
    for (uint32_t i = 0; i < pairs; i++) {
        // A pair may straddle the MACs and the payload of a split record.
        uint8_t pair[kPairLen];
        if (!acwtp_msg_read(rec, kPairLen * i, pair, kPairLen))
            break;
        const uint8_t *ap_mac = pair;
        const uint8_t *client = pair + kMacLen;
        acwtp_send::ap_view ap;
        if (!acwtp_send::ap_lookup(ap_mac, &ap)) {
            AC_ERR("node null mac=[" MAC_FMT "]\n", MAC_ARG(ap_mac));
            // An unknown AP, like one that is down below, costs only its own pair; the rest of the
            // list is still served.
            continue;
        }
        if (ap.status == AP_LINK_DOWN) {
            AC_ERR("node is timeout mac=[" MAC_FMT "]\n", MAC_ARG(ap_mac));
            continue;
        }
        // The packet was built with type 0, so the real type has to be set before each send, in
        // little-endian order.
        pkt->ap_type = htole16(ap.ap_type);
        memcpy(pkt->msg_data, client, kMacLen);
        acwtp_send::udp_send(ap.ip, pkt.get());
        // Off the AP at once, whether or not the order got through.
        acwtp_send::client_down(client, ap_mac);
        // Means that at least one pair reached a known AP that is not down. The result of the send
        // does not count.
        handled = true;
    }
    return handled ? AC_RET_OK : AC_RET_ERROR;
}

int set_ap_portal(const ACWTP_MSG_TABLE *rec, uint32_t *seq_out)
{
    if (refuse_empty(rec))
        return AC_RET_ERROR;
    auto sel = std::make_unique<acwtp_send::tag_selection>();
    acwtp_send::select_tagged_aps(rec, sel.get());
    // With no AP selected there is nobody to address, so no frame is built.
    if (sel->count == 0)
        return AC_RET_ERROR;
    c_ptr<struct ap_brc_eth_pkt> f(acwtp_send::brc_frame_new(
        AP_BRC_TO_TAGGED, 0, get_configap_msgtype(rec->type), sel->mask, acwtp_send::payload(rec),
        acwtp_send::payload_len(rec)));
    if (!f) {
        AC_ERR("frame of %u data bytes cannot be built\n", acwtp_send::payload_len(rec));
        return AC_RET_ERROR;
    }
    if (seq_out)
        *seq_out = f->seq_num;
    return acwtp_send::brc_send(f.get()) == AC_RET_OK ? AC_RET_OK : AC_RET_ERROR;
}

int portal_manage_broadcast_pkt_to_ap(const ACWTP_MSG_TABLE *rec, int code)
{
    const portal_broadcast_row *row = nullptr;
    for (const portal_broadcast_row &r : kPortalBroadcasts) {
        if (r.code == code)
            row = &r;
    }
    // An unlisted code is refused before rec is looked at.
    if (!row)
        return AC_RET_ERROR;

    // Points at one of the two buffers below, which is why both are declared outside the branches
    // that fill them.
    const uint8_t *data;
    uint8_t fixed[4];
    uint8_t from_rec[kPortalAdInfoLen > kAuthLimitLen ? kPortalAdInfoLen : kAuthLimitLen];
    // An ad needs 6 + 675 = 681 bytes and the limits 6 + 312 = 318; bytes beyond that are ignored.
    // Rows with fixed data do not touch rec, so it may be null for them.
    if (row->from_record) {
        // One 6-byte MAC slot, then the record of the code.
        if (!rec || !rec->msg || rec->length < kMacLen + row->data_len ||
            !acwtp_msg_read(rec, kMacLen, from_rec, row->data_len))
            return AC_RET_ERROR;
        data = from_rec;
    } else {
        // Little-endian on the wire whatever the host: 1 is sent as 01 00 00 00 and -1 as ff ff ff
        // ff.
        const uint32_t v = htole32(static_cast<uint32_t>(row->fixed));
        memcpy(fixed, &v, sizeof(fixed));
        data = fixed;
    }
    c_ptr<struct ap_brc_eth_pkt> f(
        acwtp_send::brc_frame_new(AP_BRC_TO_ALL, 0, row->msg_type, nullptr, data, row->data_len));
    if (!f)
        return AC_RET_ERROR;
    return acwtp_send::brc_send(f.get()) == AC_RET_OK ? AC_RET_OK : AC_RET_ERROR;
}
