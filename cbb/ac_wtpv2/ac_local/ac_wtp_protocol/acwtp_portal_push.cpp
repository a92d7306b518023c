/*
 * Portal settings pushed to the APs (see acwtp_portal_push.h).
 */
#include "acwtp_portal_push.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <new>
#include <vector>

#include "ac_env.h"
#include "acwtp.h"
#include "acwtp_msg.h"
#include "acwtp_portal.h"
#include "config_ap_type.h"

namespace {

// Builds portal records from the portal store and puts them on the outgoing list. The builders
// turn store rows into the fixed layouts the APs expect, and portal_push_queue joins MACs and
// payload into one CGI_MSG record. The push functions choose the ad, the control code, the
// addressees and the queue end, then hand over to these two layers. The module keeps no state
// between calls. A push addressed to all APs passes no MACs and an ap_num of 1, which leaves a
// zeroed MAC slot before the payload.
constexpr size_t kMacLen = 6;

/* A range address as a host-order integer; not a dotted IPv4 address:
 * 0xFFFFFFFF, as inet_addr gives. */
uint32_t range_addr(const char *text)
{
    struct in_addr a;
    if (inet_aton(text, &a) == 0)
        return 0xFFFFFFFFu;
    return ntohl(a.s_addr);
}

/* The ad of a placement, by its ad name; 255 when the read fails. */
int read_ad_of(const ac_ad_put *put, portal_ad_info *ad)
{
    // Cleared first, so that fields the read does not set are zero. The local name has one byte
    // more than ad_name, which terminates a name that fills its field.
    memset(ad, 0, sizeof *ad);
    char name[sizeof put->ad_name + 1] = {0};
    memcpy(name, put->ad_name, sizeof put->ad_name);
    return sqlite_get_portal_ad_by_name(ad, name);
}

} // namespace

void portal_ad_info_ap_build(portal_ad_info_ap *out, const portal_ad_info *ad, uint8_t os_type, const char *ssid)
{
    // The whole record goes into the queue as raw bytes, so clearing it keeps old stack content
    // out of unset fields and out of the tail of a short SSID.
    memset(out, 0, sizeof *out);
    out->os_type = os_type;
    // At most 32 of the 33 bytes are written, so the SSID in the record always ends in a zero
    // byte.
    if (ssid)
        memcpy(out->ssid, ssid, strnlen(ssid, sizeof out->ssid - 1));
    out->call_serv = ad->call_serv;
    memcpy(out->mould_url, ad->mould_url, sizeof out->mould_url);
    memcpy(out->call_passwd, ad->call_passwd, sizeof out->call_passwd);
    memcpy(out->call_id, ad->call_id, sizeof out->call_id);
    // weixin_qrcode to the last picture: the same seven 32-byte fields in
    // both records.
    static_assert(offsetof(portal_ad_info, picture) + sizeof ad->picture - offsetof(portal_ad_info, weixin_qrcode) ==
                  offsetof(portal_ad_info_ap, jump_link) - offsetof(portal_ad_info_ap, weixin_qrcode));
    // One copy runs across seven neighbouring fields, 419 - 195 = 224 bytes. Adding or moving a
    // field between weixin_qrcode and jump_link in either record changes what is copied.
    memcpy(out->weixin_qrcode, ad->weixin_qrcode,
           offsetof(portal_ad_info_ap, jump_link) - offsetof(portal_ad_info_ap, weixin_qrcode));
    memcpy(out->jump_link, ad->jump_link, sizeof out->jump_link);
    memcpy(out->call_content, ad->call_content, sizeof out->call_content);
}

void portal_ad_put_wechat_copy(uint8_t out[AC_AD_PUT_WECHAT_LEN], const ac_ad_put *put)
{
    // The copy starts at wechat_enable and runs on into the fields behind it, so it depends on
    // their order in ac_ad_put.
    memcpy(out, &put->wechat_enable, AC_AD_PUT_WECHAT_LEN);
}

int portal_auth_limit_build(MXU_AUTH_LIMIT *out)
{
    // The result of the global read is not looked at: limits it does not fill stay zero. The IP
    // ranges are treated differently, and a failed read of those ends the build.
    ac_auth_limit limit;
    memset(&limit, 0, sizeof limit);
    sqlite_get_portal_ad_global_info(&limit);
    ac_ip_auth ip;
    memset(&ip, 0, sizeof ip);
    if (sqlite_get_portal_ad_ip_info(&ip) != AC_RET_OK)
        return AC_RET_ERROR;
    // *out is first touched here, after both reads. When AC_RET_ERROR is returned the caller's
    // record is still unset and must not be queued.
    memset(out, 0, sizeof *out);
    out->dx_auth_once = limit.dx_auth_once;
    // The stored value is multiplied into seconds: 30 goes out as 1800.
    out->interval_auth_time = limit.interval_auth_time * 60;
    // Seconds on every path, as the controller's own no-traffic check.
    out->no_rate_time = limit.no_rate_time * 60;
    out->twice_jump_mode = limit.twice_jump_mode;
    out->ip_auth_mode = limit.ip_auth_mode;
    memcpy(out->third_auth, limit.third_auth, sizeof out->third_auth);
    // The stored count is forced into 0..PORTAL_IP_RANGE_MAX because it bounds the loop over
    // ip_range and ip_list: -1 becomes 0, and anything above the maximum becomes the maximum.
    int n = ip.num < 0 ? 0 : ip.num > PORTAL_IP_RANGE_MAX ? PORTAL_IP_RANGE_MAX : ip.num;
    out->ip_auth_num = (uint32_t)n;
    for (int i = 0; i < n; i++) {
        char start[16] = {0}, end[16] = {0};
        // Two full dotted addresses and the dash take 15 + 1 + 15 = 31 characters, which just fits
        // with the terminator.
        char text[32] = {0};
        memcpy(text, ip.ip_range[i], sizeof text - 1);
        if (strchr(text, '-')) {
            sscanf(text, "%15[^-]-%15s", start, end);
        } else {
            snprintf(start, sizeof start, "%.15s", text);
            memcpy(end, start, sizeof end);
        }
        out->ip_list[i].startip = range_addr(start);
        out->ip_list[i].endip = range_addr(end);
    }
    return AC_RET_OK;
}

int portal_push_queue(uint16_t code, uint16_t num_flag, const uint8_t *macs, uint16_t ap_num, const void *payload,
                      uint32_t len, const void *payload2, uint32_t len2, int at_tail)
{
    // The record is MACs, payload, second part, without gaps. One AP with an ad and its WeChat
    // part takes 6 + 675 + 113 = 794 bytes.
    const size_t mac_bytes = kMacLen * ap_num;
    const size_t total = mac_bytes + len + len2;
    // At least one byte is requested, since calloc may answer a size of zero with null, which
    // would look like lack of memory. The zeroed memory also supplies the empty MAC slot when macs
    // is null.
    std::unique_ptr<uint8_t, decltype(&free)> data(static_cast<uint8_t *>(calloc(1, total ? total : 1)), free);
    if (!data) {
        perror("malloc");
        return AC_RET_ERROR;
    }
    if (macs && mac_bytes)
        memcpy(data.get(), macs, mac_bytes);
    if (len)
        memcpy(data.get() + mac_bytes, payload, len);
    if (len2)
        memcpy(data.get() + mac_bytes + len, payload2, len2);
    ACWTP_MSG_TABLE rec;
    memset(&rec, 0, sizeof rec);
    INIT_LIST_HEAD(&rec.list);
    rec.type = code;
    rec.flags = CGI_MSG;
    rec.num_flag = num_flag;
    rec.ap_num = ap_num;
    rec.length = (uint32_t)total;
    // The buffer is freed when this function returns and rec is a local, so the queueing may use
    // both only while it runs.
    rec.msg = data.get();
    rec.send_times = 0;
    return acmsg_to_acprotocol(&rec, at_tail);
}

int put_ad_to_single_ap(const uint8_t *mac, const ac_ad_put *put, const char *time_id)
{
    // One of put and time_id is enough. When both are given the placement wins and time_id is
    // ignored.
    if (!mac || (!put && !time_id))
        return AC_RET_NULL_POINTER;
    portal_ad_info ad;
    portal_ad_info_ap rec;
    if (!put) {
        // A missing ad goes out with its fields empty.
        memset(&ad, 0, sizeof ad);
        sqlite_get_portal_ad_by_time_id(&ad, time_id);
        portal_ad_info_ap_build(&rec, &ad, PORTAL_OS_TYPE_ALL, nullptr);
        return portal_push_queue(SET_PORTAL_AD_INFO, 0, mac, 1, &rec, sizeof rec, nullptr, 0, 1);
    }
    // Unlike the time-id path above, a failing read stops here, so a placement is not pushed with
    // an empty ad.
    int rc = read_ad_of(put, &ad);
    if (rc != AC_RET_OK)
        return rc;
    portal_ad_info_ap_build(&rec, &ad, (uint8_t)put->os_type, put->ssid);
    uint8_t wechat[AC_AD_PUT_WECHAT_LEN];
    portal_ad_put_wechat_copy(wechat, put);
    return portal_push_queue(SET_PORTAL_AD_INFO, 0, mac, 1, &rec, sizeof rec, wechat, sizeof wechat, 1);
}

int put_weixin_ad_to_single_ap(const uint8_t *mac, const weixin_wifi_config *conf)
{
    if (!mac || !conf)
        return AC_RET_NULL_POINTER;
    return portal_push_queue(SET_PORTAL_WEIXIN_AUTH, 0, mac, 1, &conf->store_web, sizeof conf->store_web, nullptr, 0,
                             1);
}

int put_ad_enable_to_single_ap(const uint8_t *mac, int code)
{
    if (!mac)
        return AC_RET_NULL_POINTER;
    // The value is a signed 32-bit number in the controller's own byte order. It is queued at the
    // head, so the switch goes ahead of settings already waiting at the tail.
    int32_t value = code == SIGNLE_AP_PORTAL_ENABLE ? PORTAL_SWITCH_ON : PORTAL_SWITCH_OFF;
    return portal_push_queue((uint16_t)code, 0, mac, 1, &value, sizeof value, nullptr, 0, 0);
}

int put_ad_global_config_to_single_ap(const uint8_t *mac)
{
    if (!mac)
        return AC_RET_NULL_POINTER;
    MXU_AUTH_LIMIT limit;
    if (portal_auth_limit_build(&limit) != AC_RET_OK)
        return AC_RET_ERROR;
    return portal_push_queue(SET_PORTAL_AD_GLOBAL_INFO, 0, mac, 1, &limit, sizeof limit, nullptr, 0, 1);
}

int set_ad_default_global_info(void)
{
    MXU_AUTH_LIMIT limit;
    if (portal_auth_limit_build(&limit) != AC_RET_OK)
        return AC_RET_ERROR;
    // The null MAC list with ap_num 1 puts six zero bytes before the limits;
    // portal_manage_broadcast_pkt_to_ap skips that slot when it reads the record.
    return portal_push_queue(SET_PORTAL_AD_GLOBAL_INFO_BROADCAST, 0, nullptr, 1, &limit, sizeof limit, nullptr, 0, 1);
}

namespace {

/* The ad with that time id to all APs, by code, os_type and queue end. */
int push_ad_by_time_id(const char *time_id, uint16_t code, uint8_t os_type, int at_tail)
{
    if (!time_id)
        return AC_RET_NULL_POINTER;
    portal_ad_info ad;
    memset(&ad, 0, sizeof ad);
    // A failing read queues nothing here, whereas put_ad_to_single_ap sends an empty ad for the
    // same kind of lookup.
    int rc = sqlite_get_portal_ad_by_time_id(&ad, time_id);
    if (rc != AC_RET_OK)
        return rc;
    portal_ad_info_ap rec;
    portal_ad_info_ap_build(&rec, &ad, os_type, nullptr);
    return portal_push_queue(code, 0, nullptr, 1, &rec, sizeof rec, nullptr, 0, at_tail);
}

/* The MAC list and placement of an ADD_PORTAL_AD_PUT request, within the
 * bytes received; false when they do not fit. */
bool request_parts(const AC_MSG_PKT *req, int offset, const uint8_t **macs, const ac_ad_put **put)
{
    // A negative msg_data_len has to be refused before the cast below, where it would turn into a
    // huge size and pass the length test.
    if (!req || offset < 0 || req->msg_data_len < 0)
        return false;
    // With offset 0 and three APs the placement starts at byte 18. The length of the MAC list
    // decides its alignment, so *put must be copied out before its fields are read.
    size_t need = (size_t)offset + kMacLen * req->ap_num + sizeof(ac_ad_put);
    if ((size_t)req->msg_data_len < need)
        return false;
    *macs = req->data + offset;
    *put = reinterpret_cast<const ac_ad_put *>(req->data + offset + kMacLen * req->ap_num);
    return true;
}

} // namespace

int put_ad_to_ap_by_time_id(const char *time_id)
{
    return push_ad_by_time_id(time_id, SET_PORTAL_AD_INFO_BROADCAST, PORTAL_OS_TYPE_ALL, 1);
}

int del_ad_to_ap_by_time_id(const char *time_id)
{
    // The withdrawal carries the ad's own fields, so the ad must still be readable from the store
    // when this is called.
    return push_ad_by_time_id(time_id, DEL_PORTAL_AD_INFO_BROADCAST, 0, 0);
}

int put_ad_to_ap_by_name(const AC_MSG_PKT *req, int offset)
{
    const uint8_t *macs = nullptr;
    const ac_ad_put *unaligned = nullptr;
    if (!request_parts(req, offset, &macs, &unaligned))
        return AC_RET_ERROR;
    // Copied into an aligned local, because the placement may start at any byte of the request.
    ac_ad_put put;
    memcpy(&put, unaligned, sizeof put);
    portal_ad_info ad;
    int rc = read_ad_of(&put, &ad);
    if (rc != AC_RET_OK)
        return rc;
    portal_ad_info_ap rec;
    portal_ad_info_ap_build(&rec, &ad, (uint8_t)put.os_type, put.ssid);
    uint8_t wechat[AC_AD_PUT_WECHAT_LEN];
    portal_ad_put_wechat_copy(wechat, &put);
    return portal_push_queue(SET_PORTAL_AD_INFO, req->ap_flag, macs, req->ap_num, &rec, sizeof rec, wechat,
                             sizeof wechat, 1);
}

int put_ad_to_ap(const AC_MSG_PKT *req)
{
    const uint8_t *macs = nullptr;
    const ac_ad_put *put = nullptr;
    if (!request_parts(req, 0, &macs, &put))
        return AC_RET_ERROR;
    // The result is dropped, and the limits are pushed whether or not the ad was queued.
    put_ad_to_ap_by_name(req, 0);
    MXU_AUTH_LIMIT limit;
    // Limits that cannot be built end the call with AC_RET_OK. AC_RET_ERROR comes from a request
    // that does not fit or from the queueing below.
    if (portal_auth_limit_build(&limit) != AC_RET_OK)
        return AC_RET_OK;
    int rc = portal_push_queue(SET_PORTAL_AD_GLOBAL_INFO, req->ap_flag, macs, req->ap_num, &limit, sizeof limit,
                               nullptr, 0, 0);
    return rc == AC_RET_ERROR ? AC_RET_ERROR : AC_RET_OK;
}

int put_ad_config_to_ap(const uint8_t *ethaddr, udp_skb_info *udp_node)
{
    if (!ethaddr || !udp_node)
        return AC_RET_ERROR;
    // The read is given no capacity, so the array must have room for the most placements the store
    // can return.
    std::vector<ac_ad_put> puts(PORTAL_AD_PUT_MAX);
    int n_put = 0;
    sqlite_get_portal_ad_put(&n_put, puts.data());
    put_ad_global_config_to_single_ap(ethaddr);
    put_ad_to_single_ap(ethaddr, nullptr, PORTAL_DEFAULT_TIME_ID);
    std::unique_ptr<weixin_wifi_config> wx(new (std::nothrow) weixin_wifi_config());
    // The limits and the default ad have been pushed by now; only the part per SSID is left out.
    if (!wx)
        return AC_RET_ERROR;
    // Kept as the function's result. A failure does not stop the loop, since the placements come
    // from another read.
    const int read = sqlite_get_portal_ad_weixin_cfg(wx.get());

    // Each SSID is 32 bytes, unterminated when it fills them; compared over
    // its own length with the stored texts.
    const uint8_t *payload = reinterpret_cast<const ap_udp_pkt *>(udp_node->udp_pkt)->msg_data;
    // Leftover bytes are ignored: a payload of 100 bytes holds three SSIDs.
    size_t n_ssid = udp_node_payload_len(udp_node) / 32;
    for (size_t i = 0; i < n_ssid; i++) {
        char ssid[33] = {0};
        memcpy(ssid, payload + 32 * i, 32);
        if (strncmp(wx->ssid, ssid, sizeof wx->ssid) == 0 && strlen(wx->ssid) == strlen(ssid))
            put_weixin_ad_to_single_ap(ethaddr, wx.get());
        // Several placements may share an SSID, and the ad of each one is pushed in the order the
        // store returned them.
        for (int k = 0; k < n_put; k++)
            if (strncmp(puts[k].ssid, ssid, sizeof puts[k].ssid) == 0)
                put_ad_to_single_ap(ethaddr, &puts[k], nullptr);
    }
    return read;
}

int put_ad_enable_to_ap(const uint8_t *ethaddr)
{
    struct stat st;
    std::string flag = ac_path(std::string_view(AC_PORTAL_FLAG_FILE));
    // Only the file's presence counts, not its content. Any failure of stat reads as disabled.
    int code = stat(flag.c_str(), &st) == 0 ? SIGNLE_AP_PORTAL_ENABLE : SIGNLE_AP_PORTAL_DISENABLE;
    return put_ad_enable_to_single_ap(ethaddr, code);
}
