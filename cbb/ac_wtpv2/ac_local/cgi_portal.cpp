/*
 * Control-socket handlers of the captive portal (see cgi_portal.h).
 * They copy each request's records into zeroed, full-size records before
 * anything reads them, so the stores, the page generator and the pushes
 * never see a byte the client did not send.
 */
#include "cgi_portal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "ac_clients_info.h"
#include "ac_env.h"
#include "ac_sql.h"
#include "ac_sql_client.h"
#include "ac_sql_policy.h"
#include "ac_sql_portal.h"
#include "acwtp.h"
#include "acwtp_msg.h"
#include "acwtp_portal_push.h"
#include "cgi_ap_ops.h"
#include "config_ap_type.h"
#include "main.h"
#include "mxu_ap_portal.h"
#include "portal_page.h"

// Serves the captive portal's requests for ads, placements, limits, web users, the on/off switch,
// the WeChat page and access codes. Setters mostly take their record through record_of, hand it to
// the store and, where APs are concerned, queue a push after the store has been updated. Getters
// come in two halves: a builder returns a filled reply block that its caller owns, and a thin
// handler passes it to send_built, which writes and frees it. These asserts tie the structures to
// the lengths used for reply rooms and offsets, so a changed layout stops the build.
static_assert(sizeof(MXU_PORTAL_AD_INFO) == PORTAL_AD_INFO_LEN, "portal_ad_info");
static_assert(sizeof(MXU_PORTAL_AD_INFO_SIMPLE_WITH_PIC_NAME) == PORTAL_AD_SUMMARY_LEN,
              "portal_ad_info_simple_with_pic_name");
static_assert(sizeof(MXU_AD_PUT) == PORTAL_AD_PUT_LEN, "ac_ad_put");
static_assert(sizeof(MXU_AC_WEB_USER) == PORTAL_WEB_USER_LEN, "ac_web_user");
static_assert(sizeof(MXU_ACCESS_CODE_CONFIG) == PORTAL_ACCESS_CODE_CONF_LEN, "access_code_config");
static_assert(sizeof(MXU_ACCESS_CODE_USER) == PORTAL_ACCESS_CODE_USER_LEN, "ac_access_code_user");
static_assert(sizeof(WEIXIN_WIFI_CONFIG) == PORTAL_WEIXIN_CONF_LEN, "weixin_wifi_config");
static_assert(sizeof(MXU_AC_AUTH_LIMIT) == PORTAL_AUTH_LIMIT_LEN, "ac_auth_limit");

namespace {

constexpr uint32_t kMacLen = 6;
// Number of leading bytes of an ad's time id that portal_modify_ad compares to recognise the
// default ad.
constexpr size_t kDefaultTimeIdLen = 13;

/* Room of the limits reply: the limits, then three count-prefixed lists. */
constexpr uint32_t kGlobalReplyRoom = PORTAL_AUTH_LIMIT_LEN + 4 + PORTAL_IP_RANGE_MAX * PORTAL_LIST_TEXT_LEN +
                                      4 + MXU_BLACK_PHONE_NUM * PORTAL_LIST_TEXT_LEN + 4 +
                                      MXU_WHITE_MAC_NUM * PORTAL_LIST_TEXT_LEN;
// The phone and MAC lists are written by store functions that receive the block but no room, so it
// has to hold all three lists at their maximum. Changing one of the limits changes this sum and is
// caught here.
static_assert(kGlobalReplyRoom == 37600, "limits reply room");

// One count and the largest number of users a reply carries; the store function that fills the
// block is not told this room either.
constexpr uint32_t kWebUserReplyRoom = 4 + PORTAL_WEB_USER_REPLY_MAX * PORTAL_WEB_USER_LEN;

/*
 * A zeroed data reply of the request's whole 16-bit type with room for
 * `room` data bytes and msg_data_len 0; null (printed) when no memory.
 */
AC_MSG_PKT *reply_block(const AC_MSG_PKT *req, uint32_t room, const char *func, int line)
{
    // Zeroed memory matters twice: msg_data_len starts at 0, and bytes that a builder leaves
    // unfilled within the sent length go out as zeros.
    auto *blk = static_cast<AC_MSG_PKT *>(calloc(1, AC_MSG_HDR_LEN + room));
    if (!blk) {
        perror("malloc");
        AC_ERR_AT(func, line, "malloc failed\n");
        return nullptr;
    }
    blk->ac_msg_type = req->ac_msg_type;
    return blk;
}

/* Writes the reply (20 + msg_data_len bytes) and frees it. 0 or 255. */
int send_reply(int fd, AC_MSG_PKT *blk)
{
    // A negative data length counts as no data, so at least the header is written. The total is
    // kept in a local because the block is freed before the comparison.
    const int total = AC_MSG_HDR_LEN + std::max(blk->msg_data_len, 0);
    const int rc = acmsg_sendto_cgi(fd, blk, total);
    // The block is released whether or not the write succeeds, so a caller must not touch it after
    // this function.
    free(blk);
    if (rc != total) {
        AC_ERR("send response error\n");
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

/* A built reply written out; -1 when it could not be built. */
int send_built(int fd, AC_MSG_PKT *blk)
{
    // Nothing is sent for a null block, and -1 tells this case from a failed write, which gives
    // 255.
    return blk ? send_reply(fd, blk) : -1;
}

/*
 * A list reply: u32 count, then the first `got` records of `rows` (at most
 * `cap`, each `size` bytes). Null when the block cannot be allocated.
 */
AC_MSG_PKT *list_reply(const AC_MSG_PKT *req, const void *rows, int got, int cap, uint32_t size, const char *func,
                       int line)
{
    // Room is taken for `cap` records although only the valid ones are sent: with size 100 and got
    // 3, msg_data_len becomes 304.
    AC_MSG_PKT *blk = reply_block(req, 4 + static_cast<uint32_t>(cap) * size, func, line);
    if (!blk)
        return nullptr;
    // The count comes from the store; clamping keeps the copy within both `rows` and the block. A
    // got of -1 yields count 0 and a reply of 4 data bytes.
    const uint32_t count = static_cast<uint32_t>(std::clamp(got, 0, cap));
    memcpy(blk->data, &count, 4);
    if (count)
        memcpy(blk->data + 4, rows, count * size);
    blk->msg_data_len = static_cast<int32_t>(4 + count * size);
    return blk;
}

/* A time id field of the request (32 bytes, possibly unterminated) as text. */
struct time_id_text {
    // One byte more than the field and zeroed, so an id that fills all 32 bytes still ends in a
    // NUL.
    char s[PORTAL_TIME_ID_LEN + 1] = {0};
};

time_id_text time_id_at(const uint8_t *field)
{
    time_id_text t;
    memcpy(t.s, field, PORTAL_TIME_ID_LEN);
    return t;
}

/*
 * The MACs of the APs on which `ssid` is enabled, as 6-byte addresses (at
 * most AC_MSG_MAX_NAMED_APS). Empty when none does or the list cannot be
 * read (a debug line says so). With `trace` each AP's MAC text is printed.
 */
std::vector<uint8_t> ssid_ap_macs(const char *ssid, bool trace)
{
    std::vector<uint8_t> macs;
    ONLINE_SSID_INFO_V3 *aps = nullptr;
    int aps_len = 0;
    if (sqlite_apname_ssid_obtain_cgi(&aps, ssid, &aps_len) != 0 || !aps) {
        AC_DBG("no AP list for SSID %.32s\n", ssid);
        // Also reached when the store reported an error but had already set the pointer; freeing
        // null does nothing.
        free(aps);
        return macs;
    }
    // aps_len is in bytes, so the division gives whole entries and ignores a partial one at the
    // end. A negative length becomes 0 before the cast, which would otherwise turn it into a huge
    // number.
    const size_t n = std::min<size_t>(static_cast<size_t>(std::max(aps_len, 0)) / sizeof *aps,
                                      AC_MSG_MAX_NAMED_APS);
    macs.reserve(kMacLen * n);
    for (size_t a = 0; a < n; ++a) {
        // The extra zero byte ends a MAC text that fills its field.
        char text[sizeof aps[a].ap_mac + 1] = {0};
        memcpy(text, aps[a].ap_mac, sizeof aps[a].ap_mac);
        if (trace)
            printf("===func = %s,lie = %d======mac= %s", __func__, __LINE__, text);
        unsigned char mac[kMacLen];
        // An entry whose text is no MAC address is skipped, so the result may name fewer APs than
        // the list had. Callers get the number from the size: 18 bytes are 3 APs.
        if (ethaddr_aton(text, mac))
            macs.insert(macs.end(), mac, mac + kMacLen);
    }
    free(aps);
    return macs;
}

/*
 * Texts from a request need not end within their fields, while the store
 * and the page generator take them as terminated: each text is cut to its
 * field's width less the terminator before anything reads it.
 */
template <size_t N> void cut(char (&f)[N])
{
    // Only the last byte is written, so a text that already ends within its field is unchanged,
    // while one filling a 32-byte field keeps 31 characters.
    f[N - 1] = '\0';
}

// A table of texts matches this overload only, and each row is cut separately, since every row is
// read as a text of its own.
template <size_t M, size_t N> void cut(char (&f)[M][N])
{
    for (auto &e : f)
        cut(e);
}

// The fields are listed by hand here and in the overloads below: a new text field in one of these
// structures stays possibly unterminated until it is added to its list.
void cut_texts(MXU_PORTAL_AD_INFO &a)
{
    cut(a.mould_url), cut(a.ad_name), cut(a.call_passwd), cut(a.call_id), cut(a.weixin_id);
    cut(a.weixin_name), cut(a.weixin_qrcode), cut(a.call_signature), cut(a.logo_link), cut(a.picture);
    cut(a.pic_name), cut(a.pic_link), cut(a.navigation_name), cut(a.navigation), cut(a.jump_link);
    cut(a.call_content), cut(a.copyright), cut(a.time_id);
}

void cut_texts(MXU_AD_PUT &p)
{
    cut(p.time_id), cut(p.last_ad_name), cut(p.ad_name), cut(p.ssid), cut(p.jump_link);
    cut(p.appId), cut(p.shopId), cut(p.secretKey);
}

void cut_texts(MXU_AC_WEB_USER &u)
{
    cut(u.time), cut(u.last_username), cut(u.username), cut(u.password), cut(u.describle), cut(u.web_mac);
}

void cut_texts(WEIXIN_WIFI_CONFIG &w)
{
    cut(w.ssid), cut(w.store_name), cut(w.qrcode_url), cut(w.bar_id), cut(w.brand_name), cut(w.action_code);
    // These nested texts need the cut too, as portal_weixin_push later sends store_web to the APs.
    STORE_WEB_INFO &s = w.store_web;
    cut(s.dev_no), cut(s.logo_pic), cut(s.back_pic), cut(s.brand_name), cut(s.weixin_name), cut(s.title);
    cut(s.title_url), cut(s.ad_url);
    for (PIC_AD_INFO &p : s.pic_info)
        cut(p.pic_title_first), cut(p.pic_title_second), cut(p.pic_title_url), cut(p.pic_name);
}

void cut_texts(MXU_ACCESS_CODE_CONFIG &c)
{
    cut(c.des), cut(c.logo_pic_name), cut(c.url);
}

/* A request's record, as far as sent, with its texts cut. */
template <typename T> T record_of(const AC_MSG_PKT *req, uint32_t off = 0)
{
    // A record type without a cut_texts overload does not compile here, so a new one cannot go
    // through uncut. `off` is a byte offset into the request's data, needed where MACs precede the
    // record.
    T rec;
    portal_req_record(req, off, &rec, sizeof rec);
    cut_texts(rec);
    return rec;
}

} // namespace

/* ---------------------------------------------------------------- ads */

int set_portal_info(int, const AC_MSG_PKT *req)
{
    MXU_PORTAL_AD_INFO ad = record_of<MXU_PORTAL_AD_INFO>(req);
    // The page is built from the record after its texts were cut, and the store gets the same
    // record afterwards.
    recombine_ad_html(&ad);
    return sqlite_portal_ad_config(&ad);
}

int del_portal_ad(int, const AC_MSG_PKT *req)
{
    const uint8_t *ids = nullptr;
    // Every id the data holds; the store walks them one by one.
    const uint32_t count = portal_req_list(req, 0, PORTAL_TIME_ID_LEN, UINT32_MAX, &ids);
    // `ids` points into the request and is not a copy, so it is usable only as long as the request
    // is. Without a single id the store is not called.
    if (count == 0)
        return AC_RET_ERROR;
    return sqlite_portal_ad_del(static_cast<int>(count), reinterpret_cast<const char *>(ids));
}

AC_MSG_PKT *portal_ad_summaries_reply(const AC_MSG_PKT *req)
{
    // The store is handed only a counter and a pointer, so the vector is sized for the full
    // maximum beforehand; its rows start out zeroed.
    std::vector<MXU_PORTAL_AD_INFO_SIMPLE_WITH_PIC_NAME> rows(PORTAL_AD_SIMPLE_MAX);
    int got = 0;
    sqlite_get_portal_ad_info_simple_with_pic_name(&got, rows.data());
    return list_reply(req, rows.data(), got, PORTAL_AD_SIMPLE_MAX, PORTAL_AD_SUMMARY_LEN, __func__, __LINE__);
}

int get_portal_ad_info_simple(int fd, const AC_MSG_PKT *req)
{
    return send_built(fd, portal_ad_summaries_reply(req));
}

AC_MSG_PKT *portal_ad_reply(const AC_MSG_PKT *req)
{
    // Allocated before the store is asked, so no query is made for a reply that cannot be built.
    AC_MSG_PKT *blk = reply_block(req, PORTAL_AD_INFO_LEN, __func__, __LINE__);
    if (!blk)
        return nullptr;
    uint8_t field[PORTAL_TIME_ID_LEN];
    portal_req_record(req, 0, field, sizeof field);
    MXU_PORTAL_AD_INFO ad;
    memset(&ad, 0, sizeof ad);
    // The temporary returned by time_id_at lives until the end of this statement, so its text is
    // valid throughout the call but must not be kept. If the store fills in nothing, the reply is
    // a zeroed record of full length.
    sqlite_get_portal_ad_by_time_id(&ad, time_id_at(field).s);
    memcpy(blk->data, &ad, sizeof ad);
    blk->msg_data_len = PORTAL_AD_INFO_LEN;
    return blk;
}

int get_portal_ad_info_modify(int fd, const AC_MSG_PKT *req)
{
    return send_built(fd, portal_ad_reply(req));
}

int updata_portal_ad_by_name(int, const AC_MSG_PKT *req)
{
    return portal_modify_ad(req, true);
}

int portal_modify_ad(const AC_MSG_PKT *req, bool default_in_lang)
{
    MXU_PORTAL_AD_INFO ad = record_of<MXU_PORTAL_AD_INFO>(req);
    // Only the first 13 bytes are compared, so an id counts as the default ad's whatever follows
    // them.
    const bool is_default = memcmp(ad.time_id, PORTAL_DEFAULT_TIME_ID, kDefaultTimeIdLen) == 0;
    // The default ad is withdrawn from the APs before its page and record change, and put back at
    // the end; other ads are changed without either step.
    if (is_default)
        del_ad_to_ap_by_time_id(PORTAL_DEFAULT_TIME_ID);
    // The page in the system language needs both conditions; a default ad changed by a caller
    // passing false is built like any other.
    if (is_default && default_in_lang)
        recombine_ad_lang_html(&ad, ac_sys_lang_get().text, 0);
    else
        recombine_ad_html(&ad);
    const int rc = sqlite_portal_ad_info_modify(&ad);
    // The push is given just the id, so it has to follow the store's update. It also runs when the
    // store failed, because the ad was withdrawn above. The caller gets the store's result, not
    // the push's.
    if (is_default)
        put_ad_to_ap_by_time_id(PORTAL_DEFAULT_TIME_ID);
    return rc;
}

/* ------------------------------------------------------------ placements */

int add_portal_ad_put(int, const AC_MSG_PKT *req)
{
    // The request is read-only, but the cut texts must be written back for the push, hence a copy
    // of its own that each path below has to free.
    AC_MSG_PKT *copy = portal_req_with_record(req, PORTAL_AD_PUT_LEN, AC_MSG_MAX_NAMED_APS);
    if (!copy) {
        perror("malloc");
        return AC_RET_ERROR;
    }
    // The placement follows the MAC list: with 2 APs it starts at byte 12. The AP number is the
    // copy's, so that offset and buffer belong together.
    MXU_AD_PUT put = record_of<MXU_AD_PUT>(copy, kMacLen * copy->ap_num);
    // The push reads the placement from the request: give it the cut texts.
    memcpy(copy->data + kMacLen * copy->ap_num, &put, sizeof put);
    sqlite_add_portal_ad_put(&put);
    int rc = sqlite_update_portal_ad_state(PORTAL_AD_PUT_GAINED, &put);
    // Nothing is pushed unless the state update succeeded; from here on rc is the push's result.
    if (rc == AC_RET_OK)
        rc = put_ad_to_ap(copy);
    free(copy);
    return rc;
}

AC_MSG_PKT *portal_ad_puts_reply(const AC_MSG_PKT *req)
{
    std::vector<MXU_AD_PUT> rows(PORTAL_AD_PUT_MAX);
    int got = 0;
    sqlite_get_portal_ad_put(&got, rows.data());
    return list_reply(req, rows.data(), got, PORTAL_AD_PUT_MAX, PORTAL_AD_PUT_LEN, __func__, __LINE__);
}

int get_portal_ad_put(int fd, const AC_MSG_PKT *req)
{
    return send_built(fd, portal_ad_puts_reply(req));
}

int modify_portal_ad_put(int, const AC_MSG_PKT *req)
{
    AC_MSG_PKT *copy = portal_req_with_record(req, PORTAL_AD_PUT_LEN, AC_MSG_MAX_NAMED_APS);
    if (!copy) {
        perror("malloc");
        return AC_RET_ERROR;
    }
    MXU_AD_PUT put = record_of<MXU_AD_PUT>(copy, kMacLen * copy->ap_num);
    sqlite_modify_portal_ad_put(&put);
    MXU_PORTAL_AD_INFO ad;
    memset(&ad, 0, sizeof ad);
    // The ad is looked up by the name in the new placement, because the APs are to receive that
    // ad's content.
    sqlite_get_portal_ad_by_name(&ad, put.ad_name);
    // The same placement drives both state changes, MOVED_OFF first and GAINED second. Only a
    // failure of the second one keeps the push from going out.
    sqlite_update_portal_ad_state(PORTAL_AD_PUT_MOVED_OFF, &put);
    if (sqlite_update_portal_ad_state(PORTAL_AD_PUT_GAINED, &put) != AC_RET_OK) {
        free(copy);
        return AC_RET_ERROR;
    }
    MXU_PORTAL_AD_INFO_AP ap;
    // What the APs get joins two sources: the content comes from the ad, the system type and SSID
    // from the placement.
    portal_ad_info_ap_build(&ap, &ad, static_cast<uint8_t>(put.os_type), put.ssid);
    uint8_t wechat[AC_AD_PUT_WECHAT_LEN];
    portal_ad_put_wechat_copy(wechat, &put);
    // The MACs are passed as a pointer into the copy, so it may be freed only after this call.
    const int rc = portal_push_queue(MODIFY_PORTAL_AD_PUT, copy->ap_flag, copy->data, copy->ap_num, &ap, sizeof ap,
                                     wechat, sizeof wechat, 1);
    free(copy);
    return rc;
}

int del_portal_ad_put(int fd, const AC_MSG_PKT *req)
{
    if (!req || acmsg_data_len(req) == 0) {
        AC_ERR("error\n");
        return AC_RET_ERROR;
    }
    // Acknowledged before anything is deleted, so the client learns that the request arrived, not
    // how it ended; the outcome is only in the return value.
    send_response_to_cgi(fd, req->ac_msg_type);
    return portal_del_ad_puts(req);
}

int portal_del_ad_puts(const AC_MSG_PKT *req)
{
    // ap_num counts ids here, not APs, and is limited by what the data holds: 5 claimed ids in 100
    // bytes give 3. The request must not be null; del_portal_ad_put checks that before calling.
    const uint32_t count = std::min<uint32_t>(req->ap_num, acmsg_data_len(req) / PORTAL_TIME_ID_LEN);
    int rc = AC_RET_OK;
    for (uint32_t i = 0; i < count; ++i) {
        const time_id_text id = time_id_at(req->data + i * PORTAL_TIME_ID_LEN);
        MXU_AD_PUT put;
        memset(&put, 0, sizeof put);
        // The placement is read before it is deleted, since its SSID and ad name are needed for
        // the AP lookup and the state update.
        sqlite_ad_put_obtain_cgi(id.s, &put);
        memcpy(put.last_ad_name, put.ad_name, sizeof put.last_ad_name);
        // Set again from the request, so the id is present even when the lookup filled in nothing.
        memcpy(put.time_id, id.s, sizeof put.time_id);

        char ssid[sizeof put.ssid + 1] = {0};
        memcpy(ssid, put.ssid, sizeof put.ssid);
        // No placement's SSID enabled on an AP means an empty list, and then the deletion stays a
        // matter of the store alone.
        const std::vector<uint8_t> macs = ssid_ap_macs(ssid, false);

        rc = sqlite_del_portal_ad_put(1, id.s);
        rc = sqlite_update_portal_ad_state(PORTAL_AD_PUT_REMOVED, &put);
        if (rc == AC_RET_OK && !macs.empty()) {
            rc = portal_push_queue(DEL_PORTAL_AD_PUT, 0, macs.data(),
                                   static_cast<uint16_t>(macs.size() / kMacLen), nullptr, 0, nullptr, 0, 1);
            // A refused push ends the loop, leaving the remaining ids undeleted. Otherwise the
            // caller gets the result of the last id, or 0 when there was none.
            if (rc == AC_RET_ERROR)
                return AC_RET_ERROR;
        }
    }
    return rc;
}

/* ------------------------------------------------------ limits and lists */

int set_portal_ad_global_cfg(int, const AC_MSG_PKT *req)
{
    const int rc = sqlite_set_portal_ad_global_cfg(req);
    // Called after the store, whatever the store's result was; that result is what the caller
    // gets.
    set_ad_default_global_info();
    return rc;
}

AC_MSG_PKT *portal_limits_reply(const AC_MSG_PKT *req)
{
    AC_MSG_PKT *blk = reply_block(req, kGlobalReplyRoom, __func__, __LINE__);
    if (!blk)
        return nullptr;
    MXU_AC_AUTH_LIMIT limit;
    memset(&limit, 0, sizeof limit);
    sqlite_get_portal_ad_global_info(&limit);
    memcpy(blk->data, &limit, sizeof limit);
    MXU_AC_IP_AUTH ip;
    memset(&ip, 0, sizeof ip);
    sqlite_get_portal_ad_ip_info(&ip);
    // The stored number is limited to the ranges the array and the reply have room for; a negative
    // one becomes 0.
    const uint32_t ranges = static_cast<uint32_t>(std::clamp<int32_t>(ip.num, 0, PORTAL_IP_RANGE_MAX));
    memcpy(blk->data + sizeof limit, &ranges, 4);
    memcpy(blk->data + sizeof limit + 4, ip.ip_range, ranges * PORTAL_LIST_TEXT_LEN);
    // Has to be set before the next two calls: they get nothing but the block, and their lists
    // follow the ranges. The phone list comes before the MAC list, so the calls must not be
    // swapped.
    blk->msg_data_len = static_cast<int32_t>(sizeof limit + 4 + ranges * PORTAL_LIST_TEXT_LEN);
    sqlite_get_portal_ad_black_ph_info(blk);
    sqlite_get_portal_ad_white_mac_info(blk);
    return blk;
}

int get_portal_ad_global_cfg(int fd, const AC_MSG_PKT *req)
{
    return send_built(fd, portal_limits_reply(req));
}

/* ------------------------------------------------------------- web users */

int updata_portal_web_user(int, int code, const AC_MSG_PKT *req)
{
    const uint8_t *first = nullptr;
    // Every record the data holds: the table is not bounded, and the
    // request's size bounds the list (the reply's room of 1000 is the
    // reply's alone).
    const uint32_t count = portal_req_list(req, 0, PORTAL_WEB_USER_LEN, INT32_MAX, &first);
    // Copied because the cut writes into the records and the request is read-only. With no record
    // the store is still called, with count 0.
    std::vector<MXU_AC_WEB_USER> users(count);
    if (count)
        memcpy(users.data(), first, count * PORTAL_WEB_USER_LEN);
    for (MXU_AC_WEB_USER &u : users)
        cut_texts(u);
    return sqlite_portal_web_user_modify(code, static_cast<int>(count), users.data());
}

AC_MSG_PKT *portal_web_users_reply(const AC_MSG_PKT *req)
{
    AC_MSG_PKT *blk = reply_block(req, kWebUserReplyRoom, __func__, __LINE__);
    // The length is not set here, so besides the records the store function has to fill in
    // msg_data_len, which starts at 0.
    if (blk)
        sqlite_portal_web_user_get(blk);
    return blk;
}

int get_portal_web_user(int fd, const AC_MSG_PKT *req)
{
    return send_built(fd, portal_web_users_reply(req));
}

/* ---------------------------------------------------------- portal switch */

int change_ap_portal_able(int, const AC_MSG_PKT *req)
{
    const unsigned code = AC_MSG_CODE(req->ac_msg_type);
    const int32_t value = code == AP_PORTAL_ENABLE ? PORTAL_SWITCH_ON : PORTAL_SWITCH_OFF;
    // Queued first, so that a refusal by the engine leaves the flag file, and with it the state
    // reported to clients, as it was.
    if (portal_push_queue(static_cast<uint16_t>(code), 0, nullptr, 1, &value, sizeof value, nullptr, 0, 0) ==
        AC_RET_ERROR)
        return AC_RET_ERROR;
    char path[512];
    if (ac_path(path, sizeof path, AC_PORTAL_FLAG_FILE) != 0)
        return AC_RET_ERROR;
    if (req->ac_msg_type == AP_PORTAL_ENABLE) {
        // The file's existence is the switch that portal_switch_on tests; its content is not read
        // there. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, "1\n", 2) != 2)
            AC_ERR("cannot write %s: %s\n", AC_PORTAL_FLAG_FILE, strerror(errno));
        if (fd >= 0)
            close(fd);
    } else {
        // A file that is already gone means the switch was off before, which is no error.
        if (unlink(path) != 0 && errno != ENOENT)
            AC_ERR("cannot remove %s: %s\n", AC_PORTAL_FLAG_FILE, strerror(errno));
        portal_qos_check_time = 0;
    }
    return AC_RET_ERROR;
}

bool portal_switch_on(void)
{
    char path[512];
    // A path that cannot be built counts as off.
    return ac_path(path, sizeof path, AC_PORTAL_FLAG_FILE) == 0 && access(path, F_OK) == 0;
}

int get_portal_enable(int fd, const AC_MSG_PKT *req)
{
    // The answer is a text in a fixed field of 32 bytes: "true" is followed by 28 zero bytes,
    // which the zeroed block supplies, including the terminator.
    AC_MSG_PKT *blk = reply_block(req, 32, __func__, __LINE__);
    if (!blk)
        return -1;
    const bool on = portal_switch_on();
    memcpy(blk->data, on ? "true" : "false", on ? 4 : 5);
    blk->msg_data_len = 32;
    return send_reply(fd, blk);
}

/* ---------------------------------------------------------- WeChat page */

int set_portal_weixin_config(int, const AC_MSG_PKT *req)
{
    WEIXIN_WIFI_CONFIG cfg;
    // cfg is assigned before the store is called, so the push has a complete record even if
    // storing it fails.
    portal_weixin_store(req, &cfg);
    return portal_weixin_push(&cfg, 0, false, nullptr);
}

int portal_weixin_store(const AC_MSG_PKT *req, weixin_wifi_config *cfg)
{
    *cfg = record_of<WEIXIN_WIFI_CONFIG>(req);
    return sqlite_set_portal_ad_weixin(cfg);
}

int portal_weixin_push(const weixin_wifi_config *cfg, uint16_t num_flag, bool trace, int *aps)
{
    char ssid[sizeof cfg->ssid + 1] = {0};
    memcpy(ssid, cfg->ssid, sizeof cfg->ssid);
    const std::vector<uint8_t> macs = ssid_ap_macs(ssid, trace);
    // Reported before the early return, so the caller also learns of 0 APs.
    if (aps)
        *aps = static_cast<int>(macs.size() / kMacLen);
    if (macs.empty())
        return AC_RET_OK;
    // Only the store_web part goes to the APs; the SSID serves to select them.
    return portal_push_queue(SET_PORTAL_WEIXIN_AUTH, num_flag, macs.data(),
                             static_cast<uint16_t>(macs.size() / kMacLen), &cfg->store_web, sizeof cfg->store_web,
                             nullptr, 0, 1);
}

AC_MSG_PKT *portal_weixin_reply(const AC_MSG_PKT *req)
{
    uint8_t *policies = nullptr;
    unsigned policies_len = 0;
    // A failed read counts as no policies, so the configuration itself is still answered.
    if (sqlite_wl_basic_policy_obtain(&policies, &policies_len) != AC_RET_OK) {
        policies = nullptr;
        policies_len = 0;
    }
    const uint32_t n = policies ? policies_len / sizeof(AC_WTP_CGI_GENERAL_WL_BASIC) : 0;
    // Sized for every policy, since how many will be offered is known only after the loop.
    AC_MSG_PKT *blk = reply_block(req, PORTAL_WEIXIN_CONF_LEN + 4 + n * PORTAL_LIST_TEXT_LEN, __func__, __LINE__);
    if (!blk) {
        free(policies);
        return nullptr;
    }
    WEIXIN_WIFI_CONFIG cfg;
    memset(&cfg, 0, sizeof cfg);
    sqlite_get_portal_ad_weixin_cfg(&cfg);
    memcpy(blk->data, &cfg, sizeof cfg);
    uint32_t offered = 0;
    uint8_t *texts = blk->data + PORTAL_WEIXIN_CONF_LEN + 4;
    for (uint32_t i = 0; i < n; ++i) {
        AC_WTP_CGI_GENERAL_WL_BASIC p;
        // The list is a plain byte buffer, so each record is copied out instead of being read in
        // place through a cast pointer.
        memcpy(&p, policies + i * sizeof p, sizeof p);
        // Only enabled policies with cipher_type 0 are offered; the others take no slot, so the
        // offered SSIDs stand without gaps.
        if (p.enable == 0 || p.cipher_type != 0)
            continue;
        memcpy(texts + offered * PORTAL_LIST_TEXT_LEN, p.ssid, PORTAL_LIST_TEXT_LEN);
        ++offered;
    }
    memcpy(blk->data + PORTAL_WEIXIN_CONF_LEN, &offered, 4);
    // The length covers all n slots, not just the offered ones: with 5 policies of which 2 are
    // offered, 3 zeroed slots follow, and the count before the texts tells a reader where to stop.
    blk->msg_data_len = static_cast<int32_t>(PORTAL_WEIXIN_CONF_LEN + 4 + n * PORTAL_LIST_TEXT_LEN);
    free(policies);
    return blk;
}

int get_portal_weixin_config(int fd, const AC_MSG_PKT *req)
{
    return send_built(fd, portal_weixin_reply(req));
}

/* ------------------------------------------------ client history, codes */

int clear_customer_analyse(int, const AC_MSG_PKT *)
{
    // Nothing in the request is read, and 0 is returned whatever these two steps do.
    sqlite_delete_offline_client_data();
    ac_client_info_del_offline();
    return AC_RET_OK;
}

int set_portal_access_code_conf(int, const AC_MSG_PKT *req)
{
    MXU_ACCESS_CODE_CONFIG conf = record_of<MXU_ACCESS_CODE_CONFIG>(req);
    return sqlite_set_portal_access_code_conf(&conf);
}

AC_MSG_PKT *portal_access_code_reply(const AC_MSG_PKT *req)
{
    AC_MSG_PKT *blk = reply_block(req, PORTAL_ACCESS_CODE_CONF_LEN, __func__, __LINE__);
    if (!blk)
        return nullptr;
    MXU_ACCESS_CODE_CONFIG conf;
    // Zeroed so that the client gets an empty record of full length when the store fills in
    // nothing.
    memset(&conf, 0, sizeof conf);
    sqlite_get_portal_access_code_conf(&conf);
    memcpy(blk->data, &conf, sizeof conf);
    blk->msg_data_len = PORTAL_ACCESS_CODE_CONF_LEN;
    return blk;
}

int get_portal_access_code_conf(int fd, const AC_MSG_PKT *req)
{
    return send_built(fd, portal_access_code_reply(req));
}

int add_portal_access_code(int, const AC_MSG_PKT *req)
{
    MXU_ACCESS_CODE_USER code;
    // Read directly, not through record_of, because this type has no cut_texts overload. The
    // record is passed on as it was sent; the terminated copy of expire_time below serves only the
    // printed line.
    portal_req_record(req, 0, &code, sizeof code);
    char expire[sizeof code.expire_time + 1] = {0};
    memcpy(expire, code.expire_time, sizeof code.expire_time);
#ifdef AC_CLOUD_EDITION
    AC_COLOUR("1;31", "%s[%d]use_time:%d,expire_time:%s\n", __func__, __LINE__, code.use_time, expire);
    /* The cloud edition keeps its access codes in libmxu's cloud table. */
    return mxu_cloud_ap_portal_add_access_code(1, &code);
#else
    printf("access code use_time %d expire_time %s\n", code.use_time, expire);
    return mxu_ap_portal_add_access_code(1, &code);
#endif
}
