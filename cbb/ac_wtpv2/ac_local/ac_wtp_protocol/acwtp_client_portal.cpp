/*
 * The captive portal run by the master AC (see acwtp_client_portal.h).
 * The work is the control socket's portal handlers'; what is added here is
 * the link's part: the pictures fetched before a record is stored, the
 * pictures sent as kind-10 records, the answers copied into the link's
 * answer area, and the requests only the master makes.
 */
#include "acwtp_client_portal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include <cjson/cJSON.h>

#include "ac_env.h"
#include "ac_sql_portal.h"
#include "acwtp.h"
#include "acwtp_client.h"
#include "acwtp_client_fetch.h"
#include "cfm.h"
#include "cgi_ap_ops.h"
#include "cgi_portal.h"
#include "config_ap_type.h"
#include "portal_files.h"

/* The pictures to remove that follow the ad in MODIFY_PORTAL_AD_INFO. */
typedef struct acwtp_del_ad_pic_data {
    uint32_t picNum;
    uint8_t picName[8][32];
} AC_WTP_Del_Ad_Pic_Data_t;

// The struct is filled straight from message bytes, so its layout is the wire layout: 4 + 8 * 32 =
// 260 with no padding. A changed field would shift the names without any other sign.
static_assert(sizeof(AC_WTP_Del_Ad_Pic_Data_t) == 260, "acwtp_del_ad_pic_data layout");

namespace {

constexpr size_t kPicField = 32;
constexpr size_t kPicSendField = 32;
// Taken from the record's own array, so the same limit bounds a fetch, a picture read from flash
// and a picture received from the master.
constexpr size_t kPicMax = sizeof(acwtp_ad_info_data::picBuf);
constexpr size_t kAccessCodeUrlLen = 256;
constexpr const char *kAccessCodeUrlKey = "access_code_url";

/* Whether a set request carries data; printed when not. */
bool has_data(const AC_MSG_PKT *rev, const char *func, int line)
{
    // The null test must come first, since acmsg_data_len reads the message's header.
    if (rev && acmsg_data_len(rev) > 0)
        return true;
    // func and line are the caller's, so the print names the handler that got the empty request
    // and not this helper.
    AC_ERR_AT(func, line, "error\n");
    return false;
}

/* A set request handed to its control-socket twin (no socket: the link
 * acknowledged it already), when it carries data. */
int run_twin(const AC_MSG_PKT *rev, int (*twin)(int, const AC_MSG_PKT *), const char *func, int line)
{
    AC_COLOUR("1;31", "%s[%d]\n", func, line);
    if (!has_data(rev, func, line))
        return AC_RET_ERROR;
    // The twin parses the same message again by itself, and its result becomes the handler's.
    return twin(-1, rev);
}

/* A field (not necessarily terminated) as text. */
std::string field_text(const void *field, size_t width)
{
    const char *p = static_cast<const char *>(field);
    // strnlen stops at the field's end, so a name that fills the field without a zero is taken
    // whole and nothing beyond it is read.
    return std::string(p, strnlen(p, width));
}

/* The picture name of a field, when it is a plain name; empty otherwise
 * (an empty field is no name, a refused one is printed). */
std::string plain_pic_name(const void *field, size_t width)
{
    std::string name = field_text(field, width);
    if (name.empty())
        return name;
    // An empty result covers both an empty field and a refused name, so callers need only test
    // empty() before they build a path from the name.
    if (!ac_plain_name_ok(name.c_str(), width)) {
        AC_ERR("picture name refused: not a plain name\n");
        return std::string();
    }
    return name;
}

/* A reply block built by the control socket's handler, copied into the
 * answer area whole, or nothing when it does not fit; freed. */
uint32_t answer_of(AC_MSG_PKT *blk, uint8_t *buf, size_t room)
{
    if (!blk)
        return 0;
    uint32_t n = 0;
    // A negative length counts as 0, which keeps the cast to size_t from turning it into a huge
    // copy.
    const size_t len = static_cast<size_t>(std::max(blk->msg_data_len, 0));
    // All or nothing: a 300-byte reply with 200 bytes of room returns 0 and leaves buf untouched,
    // so the master gets an empty answer and not a cut record.
    if (len <= room) {
        memcpy(buf, blk->data, len);
        n = static_cast<uint32_t>(len);
    }
    // The reply block belongs to this function once passed in, so it is freed whether or not it
    // was copied; callers must not use it afterwards.
    free(blk);
    return n;
}

/* Sends one picture named by a store's field; a missing one is printed. */
void send_pic(const char *field, size_t width, acwtp_ad_info_data *rec)
{
    // One byte more than the longest copy, so the name ends in a zero even when the store's field
    // is full.
    char name[kPicSendField + 1] = {0};
    // The smaller of the two widths: a narrower field is not read past its end, and a wider one is
    // cut to 32 bytes.
    memcpy(name, field, std::min(width, kPicSendField));
    // The result is dropped so that one missing picture does not stop the ones after it.
    read_ad_pic_file(name, rec);
}

/* The 256-byte configuration value of the access-code page address. */
void access_code_url(char out[kAccessCodeUrlLen])
{
    // Callers send or copy the full 256 bytes, so those GetValue leaves alone must already be zero
    // and not stack contents.
    memset(out, 0, kAccessCodeUrlLen);
    GetValue(kAccessCodeUrlKey, out, kAccessCodeUrlLen);
}

std::unique_ptr<acwtp_ad_info_data, decltype(&free)> pic_record()
{
    // The record holds a whole picture buffer and therefore lives on the heap. The unique_ptr
    // releases it with free to match malloc; it is null when memory runs out, which callers have
    // to test.
    return {static_cast<acwtp_ad_info_data *>(malloc(sizeof(acwtp_ad_info_data))), &free};
}

} // namespace

/* ------------------------------------------------------------ pictures */

uint32_t get_file_size(const char *filename)
{
    struct stat st;
    const std::string path = ac_path(std::string_view(filename));
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    // The size is capped and not wrapped: a 5 GiB file gives 4294967295, where a bare cast would
    // give 1 GiB.
    return st.st_size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(st.st_size);
}

int remote_tftp_ad_pic(const char *picname, size_t field)
{
    // The name is checked before any path is made, because it goes into the master's path, the
    // flash path and the web path alike.
    const std::string name = plain_pic_name(picname, field);
    if (name.empty())
        return 0;
    AC_COLOUR("34", "%s[%d]picname:%s\n", __func__, __LINE__, name.c_str());
    const std::string flash = AC_PIC_FLASH_DIR + name;
    /* No size is announced for a picture: the largest one the link carries. */
    ac_fetch_from_master((AC_PIC_MASTER_DIR + name).c_str(), flash.c_str(),
                         ac_fetch_bounds_of(AC_PIC_FETCH_SECS, AC_PIC_FETCH_SECS, kPicMax));
    // The copy is tried whatever the fetch did, and a failure is only printed, so the calling
    // handler still goes on to store its record.
    if (portal_copy_file(flash.c_str(), (AC_PIC_WEB_DIR + name).c_str()) != 0)
        AC_ERR("cannot copy %s: %s\n", name.c_str(), strerror(errno));
    // Going through unsigned char keeps the result between 1 and 255 for a name that was accepted:
    // "logo.png" gives 108, the code of 'l'. The handlers here ignore it.
    return static_cast<unsigned char>(name[0]);
}

int read_ad_pic_file(const char *filename, acwtp_ad_info_data *ad_pic_info)
{
    // The width is 33, not 32, to match send_pic's buffer of 32 name bytes plus the terminating
    // zero.
    const std::string name = plain_pic_name(filename, kPicSendField + 1);
    if (name.empty() || !ad_pic_info)
        return -1;
    const std::string path = AC_PIC_FLASH_DIR + name;
    const std::string real = ac_path(std::string_view(path));
    // O_NOFOLLOW makes the open fail when the picture's name is a symbolic link, which is then
    // reported like a missing file. O_CLOEXEC keeps the descriptor out of programs the process
    // starts.
    const int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        printf("%s is not exist!!!\n", path.c_str());
        return -1;
    }
    // The whole record goes out, including the unused end of picBuf, and callers reuse one record
    // for several pictures. Without the clearing, a small picture would carry the tail of a larger
    // one sent before it.
    memset(ad_pic_info, 0, sizeof *ad_pic_info);
    memcpy(ad_pic_info->picName, name.data(), name.size());
    struct stat st;
    // The check is made on the open descriptor and not on the path, so the file measured is the
    // file read. It must precede the read, as picSize is what bounds the writes into picBuf.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kPicMax) {
        AC_ERR("%s is not sent: not a file of at most %zu bytes\n", path.c_str(), kPicMax);
        close(fd);
        return -1;
    }
    ad_pic_info->picSize = static_cast<uint32_t>(st.st_size);
    size_t got = 0;
    // read may return less than asked for, hence the loop. It stops at the size taken from fstat,
    // so a file that grows meanwhile cannot run past picBuf.
    while (got < ad_pic_info->picSize) {
        const ssize_t n = read(fd, ad_pic_info->picBuf + got, ad_pic_info->picSize - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // If 5000 bytes were announced but the file ended after 4096, picSize becomes 4096 and the
    // rest of the buffer stays zero.
    ad_pic_info->picSize = static_cast<uint32_t>(got); // a file that shrank meanwhile
    // The length sent is that of the full record whatever the picture's size; the receiver has to
    // go by picSize.
    return send_local_ac_upgrade_data(ad_pic_info, sizeof *ad_pic_info, VARNO_ACPicDownLoadReq) == AC_RET_OK ? 0
                                                                                                          : -1;
}

/* ----------------------------------------------------------------- ads */

/* The pictures an ad of the request names (logo, with_qrcode the QR code,
 * the four pictures) fetched, when the request carries data. */
static bool fetch_ad_pictures(const AC_MSG_PKT *rev, bool with_qrcode, const char *func, int line)
{
    AC_COLOUR("1;31", "%s[%d]\n", func, line);
    if (!has_data(rev, func, line))
        return false;
    // A local copy of the ad, used just for its picture names; the caller passes the untouched
    // message on for storing.
    MXU_PORTAL_AD_INFO ad;
    portal_req_record(rev, 0, &ad, sizeof ad);
    // Results are ignored here and below: a picture that cannot be fetched does not keep the ad
    // from being stored.
    remote_tftp_ad_pic(ad.logo_link, sizeof ad.logo_link);
    if (with_qrcode)
        remote_tftp_ad_pic(ad.weixin_qrcode, sizeof ad.weixin_qrcode);
    for (const auto &pic : ad.picture)
        remote_tftp_ad_pic(pic, sizeof pic);
    return true;
}

int remote_set_portal_info(const AC_MSG_PKT *rev)
{
    // The fetch comes first, so the pictures have been tried before the ad that refers to them is
    // stored. The QR code is left out for a new ad and fetched only on a modify.
    if (!fetch_ad_pictures(rev, false, __func__, __LINE__))
        return AC_RET_ERROR;
    return set_portal_info(-1, rev);
}

int remote_del_portal_ad(const AC_MSG_PKT *rev)
{
    return run_twin(rev, del_portal_ad, __func__, __LINE__);
}

int remote_modify_portal_info(const AC_MSG_PKT *rev)
{
    if (!fetch_ad_pictures(rev, true, __func__, __LINE__))
        return AC_RET_ERROR;
    // On the link even the default ad's page is made like any other's.
    const int rc = portal_modify_ad(rev, false);

    AC_WTP_Del_Ad_Pic_Data_t del;
    // The removal list starts right behind the ad record, so its offset moves with the size of
    // MXU_PORTAL_AD_INFO.
    portal_req_record(rev, sizeof(MXU_PORTAL_AD_INFO), &del, sizeof del);
    // picNum comes from the message and is capped at the array's length: a count of 200 still
    // visits only the 8 names present.
    const uint32_t n = std::min<uint32_t>(del.picNum, 8);
    for (uint32_t i = 0; i < n; ++i) {
        const std::string name = plain_pic_name(del.picName[i], sizeof del.picName[i]);
        // An empty name must be skipped, since the paths below would otherwise be the picture
        // directories themselves.
        if (name.empty())
            continue;
        // Both copies go: the one the pages show, and the flash one that read_ad_pic_file would
        // still send to the master.
        portal_remove_file((AC_PIC_WEB_DIR + name).c_str());
        portal_remove_file((AC_PIC_FLASH_DIR + name).c_str());
    }
    // The result is that of the ad change alone; picture removals do not affect it.
    return rc;
}

uint32_t remote_get_portal_ad_info_simple(const AC_MSG_PKT *rev, uint8_t *buf, size_t room)
{
    AC_COLOUR("1;31", "%s[%d]GET_PORTAL_AD_INFO_SIMPLE\n", __func__, __LINE__);
    // The reply is built by the function shared with the control socket, and answer_of takes over
    // the block, copies its data and frees it. The other get handlers that use answer_of work the
    // same way.
    return answer_of(portal_ad_summaries_reply(rev), buf, room);
}

uint32_t remote_get_portal_ad_info_modify(const AC_MSG_PKT *rev, uint8_t *buf, size_t room)
{
    AC_COLOUR("1;31", "%s[%d]GET_PORTAL_AD_INFO\n", __func__, __LINE__);
    return answer_of(portal_ad_reply(rev), buf, room);
}

/* ---------------------------------------------------------- placements */

int remote_add_portal_ad_put(const AC_MSG_PKT *rev)
{
    return run_twin(rev, add_portal_ad_put, __func__, __LINE__);
}

uint32_t remote_get_portal_ad_put(const AC_MSG_PKT *rev, uint8_t *buf, size_t room)
{
    AC_COLOUR("1;31", "%s[%d]GET_PORTAL_AD_PUT\n", __func__, __LINE__);
    return answer_of(portal_ad_puts_reply(rev), buf, room);
}

int remote_modify_portal_ad_put(const AC_MSG_PKT *rev)
{
    return run_twin(rev, modify_portal_ad_put, __func__, __LINE__);
}

int remote_del_portal_ad_put(const AC_MSG_PKT *rev)
{
    // portal_del_ad_puts takes only the message, so the lambda drops the socket argument to fit
    // run_twin's signature. It must stay without captures to convert to a plain function pointer.
    return run_twin(rev, [](int, const AC_MSG_PKT *r) { return portal_del_ad_puts(r); }, __func__, __LINE__);
}

/* ------------------------------------------------- limits and web users */

int remote_set_ad_global_info(const AC_MSG_PKT *rev)
{
    return run_twin(rev, set_portal_ad_global_cfg, __func__, __LINE__);
}

uint32_t remote_get_ad_global_info(const AC_MSG_PKT *rev, uint8_t *buf, size_t room)
{
    AC_COLOUR("1;31", "%s[%d]GET_PORTAL_AD_GLOBAL_INFO\n", __func__, __LINE__);
    return answer_of(portal_limits_reply(rev), buf, room);
}

int remote_set_web_user_info(int type, const AC_MSG_PKT *rev)
{
    AC_COLOUR("1;31", "%s[%d]\n", __func__, __LINE__);
    // type is passed through unchanged and tells the twin which of the three web-user requests
    // this is. No data check is made here, so an empty request reaches the twin as well.
    return updata_portal_web_user(-1, type, rev);
}

uint32_t remote_get_ad_web_info(const AC_MSG_PKT *rev, uint8_t *buf, size_t room)
{
    AC_COLOUR("1;31", "%s[%d]GET_WEB_USER\n", __func__, __LINE__);
    return answer_of(portal_web_users_reply(rev), buf, room);
}

/* -------------------------------------------------------- portal switch */

int remote_change_ap_portal_able(const AC_MSG_PKT *rev)
{
    AC_COLOUR("1;31", "%s[%d]\n", __func__, __LINE__);
    change_ap_portal_able(-1, rev);
    return AC_RET_ERROR;
}

uint32_t remote_get_portal_enable(const AC_MSG_PKT *, uint8_t *buf, size_t room)
{
    AC_COLOUR("1;31", "%s[%d]GET_AP_PORTAL_ENABLE\n", __func__, __LINE__);
    // The answer is text without a terminating zero, so the length differs by state: with 4 bytes
    // of room "true" fits, while "false" gives an empty answer.
    const char *answer = portal_switch_on() ? "true" : "false";
    const size_t n = strlen(answer);
    if (n > room)
        return 0;
    memcpy(buf, answer, n);
    return static_cast<uint32_t>(n);
}

/* ---------------------------------------------------------- WeChat page */

int remote_set_portal_weixin_config(const AC_MSG_PKT *rev)
{
    AC_COLOUR("1;31", "%s[%d]SET_PORTAL_WEIXIN_AUTH\n", __func__, __LINE__);
    if (!has_data(rev, __func__, __LINE__))
        return AC_RET_ERROR;
    WEIXIN_WIFI_CONFIG cfg;
    // This call must come first because it fills cfg, from which the picture names, the SSID and
    // the push below are taken.
    portal_weixin_store(rev, &cfg);
    const STORE_WEB_INFO &web = cfg.store_web;
    // The pictures are fetched before the push, so the fetches have been tried by the time the
    // configuration goes on.
    remote_tftp_ad_pic(web.logo_pic, sizeof web.logo_pic);
    remote_tftp_ad_pic(web.back_pic, sizeof web.back_pic);
    for (const PIC_AD_INFO &p : web.pic_info)
        remote_tftp_ad_pic(p.pic_name, sizeof p.pic_name);
    printf("ssid:%s\n", cfg.ssid);
    int aps = 0;
    const int rc = portal_weixin_push(&cfg, rev->ap_flag, true, &aps);
    // aps is set by the push; 0 is only printed, and the caller still gets the push's own result.
    if (aps == 0)
        AC_COLOUR("1;31", "%s[%d]reply msg is NULL! ret:%d\n", __func__, __LINE__, rc);
    return rc;
}

uint32_t remote_get_portal_weixin_config(const AC_MSG_PKT *rev, uint8_t *buf, size_t room)
{
    AC_COLOUR("1;31", "%s[%d]GET_PORTAL_WEIXIN_AUTH\n", __func__, __LINE__);
    return answer_of(portal_weixin_reply(rev), buf, room);
}

/* ---------------------------------------------------- the master's view */

uint32_t remote_get_all_ad_info(const AC_MSG_PKT *, uint8_t *buf, size_t room)
{
    AC_COLOUR("1;31", "%s[%d]GET_REMOTE_ALL_AD_INFO_REQ\n", __func__, __LINE__);
    // Builds one object such as
    // {"terminal":["IOS",...],"ads":["spring"],"ssidInfo":[{"ssid":"guest","ap_info":[{"ap_type":...,"ap_name":...,"ap_mac":...}]}]}.
    // Items added to the tree belong to it, so the single cJSON_Delete of the root frees them all.
    cJSON *root = cJSON_CreateObject();
    if (!root) {
        perror("malloc");
        AC_ERR("malloc failed\n");
        return 0;
    }
    const char *terminals[] = {"IOS", "Android", "WP", "PC"};
    // The count must match the array above. cJSON copies the strings, so the local array may go
    // out of scope.
    cJSON_AddItemToObject(root, "terminal", cJSON_CreateStringArray(terminals, 4));

    cJSON *ads = cJSON_AddArrayToObject(root, "ads");
    AD_INFO *ad_list = nullptr;
    int ad_len = 0;
    if (sqlite_ad_info_obtain_cgi(&ad_list, &ad_len) == 0 && ad_list) {
        // ad_len is in bytes, so it is divided by the record size: three records' worth of bytes
        // gives three rounds. The cast keeps the division signed.
        for (int i = 0; i < ad_len / static_cast<int>(sizeof *ad_list); ++i) {
            // The default ad is recognised by its time id and not by its name, so an ordinary ad
            // with the same name is still listed.
            if (field_text(ad_list[i].time_id, sizeof ad_list[i].time_id) == PORTAL_DEFAULT_TIME_ID) {
                printf("default ad name,not display!\n");
                continue;
            }
            cJSON_AddItemToArray(
                ads, cJSON_CreateString(field_text(ad_list[i].ad_name, sizeof ad_list[i].ad_name).c_str()));
        }
    }
    // The list is the caller's to free. It started as null, so this is also correct when the query
    // gave nothing.
    free(ad_list);

    cJSON *ssids = cJSON_AddArrayToObject(root, "ssidInfo");
    ONLINE_SSID_INFO *ssid_list = nullptr;
    int ssid_len = 0;
    if (sqlite_online_ssid_obtain_cgi(&ssid_list, &ssid_len) == 0 && ssid_list) {
        for (int i = 0; i < ssid_len / static_cast<int>(sizeof *ssid_list); ++i) {
            const std::string ssid = field_text(ssid_list[i].ap_ssid, sizeof ssid_list[i].ap_ssid);
            cJSON *entry = cJSON_CreateObject();
            cJSON_AddStringToObject(entry, "ssid", ssid.c_str());
            cJSON *aps = cJSON_AddArrayToObject(entry, "ap_info");
            // Declared inside the loop so that each SSID starts with a null list; otherwise a
            // failed query could free the previous SSID's list a second time.
            ONLINE_SSID_INFO_V3 *ap_list = nullptr;
            int ap_len = 0;
            if (sqlite_apname_ssid_obtain_cgi(&ap_list, ssid.c_str(), &ap_len) == 0 && ap_list) {
                for (int a = 0; a < ap_len / static_cast<int>(sizeof *ap_list); ++a) {
                    const ONLINE_SSID_INFO_V3 &ap = ap_list[a];
                    cJSON *o = cJSON_CreateObject();
                    cJSON_AddStringToObject(o, "ap_type", field_text(ap.product_name, sizeof ap.product_name).c_str());
                    cJSON_AddStringToObject(o, "ap_name", field_text(ap.ap_text, sizeof ap.ap_text).c_str());
                    cJSON_AddStringToObject(o, "ap_mac", field_text(ap.ap_mac, sizeof ap.ap_mac).c_str());
                    cJSON_AddItemToArray(aps, o);
                }
            }
            free(ap_list);
            // An SSID for which no access points were found is still added, with an empty ap_info
            // array.
            cJSON_AddItemToArray(ssids, entry);
        }
    }
    free(ssid_list);

    char *text = cJSON_PrintUnformatted(root);
    // The printed text is a separate allocation, so the tree can go before the text is copied.
    cJSON_Delete(root);
    uint32_t n = 0;
    // Text longer than room gives an empty answer, because JSON cut short could not be parsed.
    if (text && strlen(text) <= room) {
        n = static_cast<uint32_t>(strlen(text));
        memcpy(buf, text, n);
    }
    cJSON_free(text);
    return n;
}

int remote_set_ad_images(const AC_MSG_PKT *rev)
{
    AC_COLOUR("1;31", "%s[%d]\n", __func__, __LINE__);
    if (!has_data(rev, __func__, __LINE__))
        return AC_RET_ERROR;
    const size_t len = acmsg_data_len(rev);
    constexpr size_t kRec = sizeof(acwtp_ad_info_data);
    constexpr size_t kHead = offsetof(acwtp_ad_info_data, picBuf);
    // Both bounds are needed: ap_num is only a claim, and the data must hold the whole record.
    // With ap_num 3 and two and a half records of data, records 0 and 1 are taken and the loop
    // ends at 2, as 3 * kRec exceeds len.
    for (size_t i = 0; i < rev->ap_num && (i + 1) * kRec <= len; ++i) {
        const uint8_t *rec = rev->data + i * kRec;
        uint32_t size;
        // Copied bytewise because the record need not be aligned inside the message. The size is
        // the record's first field, hence no offset.
        memcpy(&size, rec, sizeof size);
        const std::string name = plain_pic_name(rec + offsetof(acwtp_ad_info_data, picName), kPicField);
        // The size is checked against picBuf before the write below, which would otherwise read
        // past this record into the next one or beyond the message. A bad record is skipped and
        // the following ones are still tried.
        if (size > kPicMax || name.empty()) {
            AC_ERR("picture %zu not taken\n", i);
            continue;
        }
        const std::string flash = AC_PIC_FLASH_DIR + name;
        // The copy for the pages is made only when the flash write succeeded, and it is made from
        // the flash file.
        if (portal_write_data(flash.c_str(), rec + kHead, size) != 0 ||
            portal_copy_file(flash.c_str(), (AC_PIC_WEB_DIR + name).c_str()) != 0)
            AC_ERR("cannot store %s: %s\n", name.c_str(), strerror(errno));
    }
    return AC_RET_ERROR;
}

void remote_get_wechat_image(void)
{
    IMAGE_WECHAT img;
    // Names the query does not fill stay empty, and read_ad_pic_file passes over an empty name
    // without sending.
    memset(&img, 0, sizeof img);
    sqlite_get_portal_ad_weixin_pic_name(&img);
    auto rec = pic_record();
    if (!rec) {
        perror("malloc");
        return;
    }
    // One record serves all five pictures, as read_ad_pic_file clears it each time. The width of
    // log_name is used for every name, so the five fields must keep the same width.
    for (const char *name : {img.log_name, img.back_name, img.ad_1_name, img.ad_2_name, img.ad_3_name})
        send_pic(name, sizeof img.log_name, rec.get());
}

void remote_get_portal_ad_images_by_id(const AC_MSG_PKT *rev)
{
    if (!rev || acmsg_data_len(rev) == 0) {
        AC_ERR("error\n");
        return;
    }
    // The extra byte ends the id with a zero, since the message's field may be full.
    char time_id[PORTAL_TIME_ID_LEN + 1] = {0};
    portal_req_record(rev, 0, time_id, PORTAL_TIME_ID_LEN);
    MXU_PORTAL_AD_INFO ad;
    // Cleared so that an id the store does not know leaves empty names, and send_pic then sends
    // nothing for them.
    memset(&ad, 0, sizeof ad);
    sqlite_get_portal_ad_pic_by_id(time_id, &ad);
    auto rec = pic_record();
    if (!rec) {
        perror("malloc");
        return;
    }
    send_pic(ad.mould_url, sizeof ad.mould_url, rec.get());
    send_pic(ad.logo_link, sizeof ad.logo_link, rec.get());
    send_pic(ad.weixin_qrcode, sizeof ad.weixin_qrcode, rec.get());
    for (const auto &pic : ad.picture)
        send_pic(pic, sizeof pic, rec.get());
}

void remote_get_ad_images(const AC_MSG_PKT *rev)
{
    if (AC_MSG_SUBOPT(rev->ac_msg_type) != 0)
        remote_get_wechat_image();
    else
        remote_get_portal_ad_images_by_id(rev);
}

/* ------------------------------------------------------- access codes */

int remote_set_portal_access_code_conf(const AC_MSG_PKT *rev)
{
    AC_COLOUR("1;31", "%s[%d]Set access code info.\n", __func__, __LINE__);
    if (!has_data(rev, __func__, __LINE__))
        return AC_RET_ERROR;
    MXU_ACCESS_CODE_CONFIG conf;
    portal_req_record(rev, 0, &conf, sizeof conf);
    // Only the logo is fetched here, ahead of the store; the twin then reads the record from the
    // message itself.
    remote_tftp_ad_pic(conf.logo_pic_name, sizeof conf.logo_pic_name);
    return set_portal_access_code_conf(-1, rev);
}

uint32_t remote_get_portal_access_code_conf(const AC_MSG_PKT *rev, uint8_t *buf, size_t room)
{
    AC_COLOUR("1;31", "%s[%d]GET_PORTAL_ACCESS_CODE_INFO\n", __func__, __LINE__);
    // The stored record is first written to the answer area, then copied out, given its address
    // and logo handling, and written back at the same length.
    const uint32_t n = answer_of(portal_access_code_reply(rev), buf, room);
    // Anything but one whole record counts as no answer, since the copy below reads a full record
    // from buf.
    if (n != sizeof(MXU_ACCESS_CODE_CONFIG))
        return 0;
    MXU_ACCESS_CODE_CONFIG conf;
    memcpy(&conf, buf, sizeof conf);
    static_assert(sizeof conf.url == kAccessCodeUrlLen, "url field");
    // The address in the answer comes from the configuration value that
    // remote_generage_access_code_url writes, replacing whatever the stored record held.
    access_code_url(conf.url);
    memcpy(buf, &conf, sizeof conf);
    auto rec = pic_record();
    // Without memory for the picture record only the logo is left out; the configuration is still
    // answered.
    if (rec)
        send_pic(conf.logo_pic_name, sizeof conf.logo_pic_name, rec.get());
    return n;
}

int remote_generage_access_code_url(const AC_MSG_PKT *)
{
    AC_COLOUR("1;31", "%s[%d]Set access code url.\n", __func__, __LINE__);
    char lan_ip[64] = {0};
    GetValue("lan.ip", lan_ip, sizeof lan_ip);
    int32_t token = 0;
    // A short or failed read is refused, so a partly filled token never gets into the address.
    if (getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token)) {
        AC_ERR("no random token: %s\n", strerror(errno));
        return AC_RET_ERROR;
    }
    char url[kAccessCodeUrlLen];
    // The token is printed signed, so it may appear as data=-1234. With up to 63 characters of
    // lan_ip the text is at most 7 + 63 + 24 + 11 = 105 characters, well inside the 256 bytes.
    snprintf(url, sizeof url, "http://%s/generateCode.html?data=%d", lan_ip, static_cast<int>(token));
    // The commit runs only after the value was set, and success is reported only when both worked.
    if (SetValue(kAccessCodeUrlKey, url) != 0 || CommitCfm() != 0) {
        AC_ERR("cannot store %s\n", kAccessCodeUrlKey);
        return AC_RET_ERROR;
    }
    AC_COLOUR("1;31", "%s[%d]access_code_url:%s\n", __func__, __LINE__, url);
    return AC_RET_OK;
}

uint32_t remote_get_portal_access_code_url(const AC_MSG_PKT *, uint8_t *buf, size_t room)
{
    // Tested first because the answer is a fixed 256-byte field and not just the text, so a short
    // address still needs the full room.
    if (room < kAccessCodeUrlLen)
        return 0;
    char url[kAccessCodeUrlLen];
    access_code_url(url);
    memcpy(buf, url, sizeof url);
    AC_COLOUR("1;31", "%s[%d]url:%s,len:%d\n", __func__, __LINE__, url, static_cast<int>(strlen(url)));
    // The full field width is returned, zeros after the text included, unlike the bare text of
    // remote_get_portal_enable.
    return kAccessCodeUrlLen;
}
