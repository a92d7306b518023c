/*
 * The portal's access-code settings, WeChat page and global limits with
 * their three lists in the policy database (see ac_sql_portal.h). Each is
 * replaced as a whole: its rows deleted, then the new ones inserted.
 */
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "ac_sql_portal.h"
#include "ac_sql_portal_stmt.h"
#include "acwtp.h"
#include "mxu_ap_portal.h"

namespace {

// take_list measures a list with this size and insert_entries steps through it with the same one,
// so the two have to stay equal.
constexpr size_t kEntry = PORTAL_LIST_ENTRY_LEN;

/* Deletes every row of `table`; prints the delete error. */
int clear_table(const char *table)
{
    // A table name cannot be bound as an SQL parameter, so it is joined into the statement. The
    // callers here pass literals; text from a request must not be passed in.
    std::string err;
    int rc = portal_sql_run(policy_db, std::string("delete from ") + table, {}, {}, &err);
    if (rc != SQLITE_OK)
        AC_ERR("delete error ret=%d,errmsg=%s\n", rc, err.c_str());
    // This is the SQLite code and not an AC_RET_ value, so callers compare it with SQLITE_OK.
    return rc;
}

/* One row of the limits table into *limit (sqlite_get_portal_limit_callback). */
void sqlite_get_portal_limit_callback(sqlite3_stmt *st, ac_auth_limit *limit)
{
    // The fields are taken by position from a select *. Some columns have other names than the
    // fields: twice_jump_mode is stored in interval_auth_type, ip_auth_mode in ip_auth_type and
    // dx_auth_once in call_auth_type.
    limit->interval_auth_time = (uint32_t)portal_col_int(st, 0);
    limit->no_rate_time = (uint32_t)portal_col_int(st, 1);
    limit->twice_jump_mode = (uint32_t)portal_col_int(st, 2);
    limit->ip_auth_mode = (uint32_t)portal_col_int(st, 3);
    limit->dx_auth_once = (uint32_t)portal_col_int(st, 4);
    portal_col_text(st, 5, limit->third_auth);
}

/* sqlite_get_access_code_conf_callback */
void sqlite_get_access_code_conf_callback(sqlite3_stmt *st, access_code_config *conf)
{
    // These positions match the column order of the insert in sqlite_set_portal_access_code_conf;
    // a change to one side needs the same change to the other.
    conf->type = (int32_t)portal_col_int(st, 0);
    conf->use_time = (int32_t)portal_col_int(st, 1);
    conf->expire_time = (int32_t)portal_col_int(st, 2);
    portal_col_text(st, 3, conf->des);
    portal_col_text(st, 4, conf->logo_pic_name);
}

/* sqlite_get_portal_weixin_callback: the 27 columns by position. */
void sqlite_get_portal_weixin_callback(sqlite3_stmt *st, weixin_wifi_config *c)
{
    store_web_info &w = c->store_web;
    portal_col_text(st, 0, c->ssid);
    portal_col_text(st, 1, c->store_name);
    portal_col_text(st, 2, c->qrcode_url);
    portal_col_text(st, 3, c->bar_id);
    portal_col_text(st, 4, c->brand_name);
    portal_col_text(st, 5, c->action_code);
    w.ad_module = (int32_t)portal_col_int(st, 6);
    portal_col_text(st, 7, w.logo_pic);
    portal_col_text(st, 8, w.back_pic);
    portal_col_text(st, 9, w.brand_name);
    portal_col_text(st, 10, w.weixin_name);
    portal_col_text(st, 11, w.title);
    portal_col_text(st, 12, w.title_url);
    portal_col_text(st, 13, w.ad_url);
    // The picture columns are grouped by kind and not by picture: 14 to 16 hold the first titles,
    // 17 to 19 the second titles, 20 to 22 the URLs and 23 to 25 the names. For i = 1 the columns
    // are 15, 18, 21 and 24.
    for (int i = 0; i < 3; i++) {
        portal_col_text(st, 14 + i, w.pic_info[i].pic_title_first);
        portal_col_text(st, 17 + i, w.pic_info[i].pic_title_second);
        portal_col_text(st, 20 + i, w.pic_info[i].pic_title_url);
        portal_col_text(st, 23 + i, w.pic_info[i].pic_name);
    }
    portal_col_text(st, 26, w.dev_no);
}

/* Reads the rows of a one-row table with `reader`; prints the select error. */
int read_rows(const char *sql, const std::function<void(sqlite3_stmt *)> &reader)
{
    // The reader runs for each row and writes to the same target, so with several rows the last
    // one read would remain.
    std::string err;
    int rc = portal_sql_run(policy_db, sql, {}, reader, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("select error ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    // An empty table also ends here: the reader has not run, and the caller's struct is unchanged.
    return AC_RET_OK;
}

} // namespace

// The old row is deleted before the insert, so the table keeps a single row, which is what the
// reading side expects. If the delete fails, nothing is inserted.
int sqlite_set_portal_access_code_conf(const access_code_config *conf)
{
    if (!conf)
        return AC_RET_NULL_POINTER;
    if (clear_table("portal_ad_access_code") != SQLITE_OK)
        return AC_RET_ERROR;
    std::string err;
    int rc = portal_sql_run(policy_db,
                            "insert into portal_ad_access_code(type,use_time,expire_time,describe,logo_pic_name) "
                            "values(?,?,?,?,?)",
                            {sql_int(conf->type), sql_int(conf->use_time), sql_int(conf->expire_time),
                             sql_text(conf->des), sql_text(conf->logo_pic_name)},
                            {}, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("update,Error code:%d,Reason:%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// With no stored row the result is AC_RET_OK and *conf is untouched, so the caller should
// initialise it first.
int sqlite_get_portal_access_code_conf(access_code_config *conf)
{
    if (!conf)
        return AC_RET_NULL_POINTER;
    return read_rows("select * from portal_ad_access_code",
                     [conf](sqlite3_stmt *st) { sqlite_get_access_code_conf_callback(st, conf); });
}

// It follows the same delete-then-insert order as the access-code settings, leaving one row for
// the reader.
int sqlite_set_portal_ad_weixin(const weixin_wifi_config *c)
{
    if (!c)
        return AC_RET_NULL_POINTER;
    if (clear_table("portal_ad_weixin") != SQLITE_OK)
        return AC_RET_ERROR;
    const store_web_info &w = c->store_web;
    std::string err;
    // The column list, the 27 question marks and the 27 values have to stay in step, and in the
    // order sqlite_get_portal_weixin_callback reads. The pictures are therefore written kind by
    // kind: three first titles, three second titles, three URLs, three names.
    int rc = portal_sql_run(
        policy_db,
        "insert into portal_ad_weixin(ssid,store_name,qrcode_url,bar_id,brand_name,action_code,ad_module,"
        "logo_pic,back_pic,web_brand_name,weixin_name,title,title_url,ad_url,pic_title_first_1,"
        "pic_title_first_2,pic_title_first_3,pic_title_second_1,pic_title_second_2,pic_title_second_3,"
        "pic_title_url_1,pic_title_url_2,pic_title_url_3,pic_name_1,pic_name_2,pic_name_3,dev_no) "
        "values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        {sql_text(c->ssid), sql_text(c->store_name), sql_text(c->qrcode_url), sql_text(c->bar_id),
         sql_text(c->brand_name), sql_text(c->action_code), sql_int(w.ad_module), sql_text(w.logo_pic),
         sql_text(w.back_pic), sql_text(w.brand_name), sql_text(w.weixin_name), sql_text(w.title),
         sql_text(w.title_url), sql_text(w.ad_url), sql_text(w.pic_info[0].pic_title_first),
         sql_text(w.pic_info[1].pic_title_first), sql_text(w.pic_info[2].pic_title_first),
         sql_text(w.pic_info[0].pic_title_second), sql_text(w.pic_info[1].pic_title_second),
         sql_text(w.pic_info[2].pic_title_second), sql_text(w.pic_info[0].pic_title_url),
         sql_text(w.pic_info[1].pic_title_url), sql_text(w.pic_info[2].pic_title_url),
         sql_text(w.pic_info[0].pic_name), sql_text(w.pic_info[1].pic_name), sql_text(w.pic_info[2].pic_name),
         sql_text(w.dev_no)},
        {}, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("insert error ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// An empty table leaves *conf as it was and still gives AC_RET_OK.
int sqlite_get_portal_ad_weixin_cfg(weixin_wifi_config *conf)
{
    if (!conf)
        return AC_RET_NULL_POINTER;
    return read_rows("select * from portal_ad_weixin",
                     [conf](sqlite3_stmt *st) { sqlite_get_portal_weixin_callback(st, conf); });
}

int sqlite_get_portal_ad_global_info(ac_auth_limit *limit)
{
    if (!limit)
        return AC_RET_NULL_POINTER;
    return read_rows("select * from portal_ad_limit",
                     [limit](sqlite3_stmt *st) { sqlite_get_portal_limit_callback(st, limit); });
}

// Unlike the one-row readers, this one sets its count in every outcome of the query: the number of
// texts copied, at most PORTAL_IP_RANGE_MAX, or 0 on failure. Rows beyond the maximum are ignored.
int sqlite_get_portal_ad_ip_info(ac_ip_auth *ip)
{
    if (!ip)
        return AC_RET_NULL_POINTER;
    int n = 0;
    int rc = portal_sql_run(policy_db, "select ip from portal_ad_ip", {}, [&](sqlite3_stmt *st) {
        if (n < PORTAL_IP_RANGE_MAX)
            portal_col_text(st, 0, ip->ip_range[n++]);
    });
    ip->num = rc == SQLITE_OK ? n : 0;
    return rc == SQLITE_OK ? AC_RET_OK : AC_RET_ERROR;
}

namespace {

/* A list of the limits request: count, then `count` 32-byte texts, taken
 * within the bytes received. Null when the count does not fit `max` or the
 * texts run past the end. */
const char *take_list(const uint8_t *&p, const uint8_t *end, uint32_t max, uint32_t *count)
{
    // The count may only be read if four bytes are left. p never moves past end, so the difference
    // is not negative and the cast keeps its value.
    if ((size_t)(end - p) < sizeof(uint32_t))
        return nullptr;
    // memcpy is used because the position in the byte stream need not be aligned for a uint32_t.
    memcpy(count, p, sizeof *count);
    p += sizeof *count;
    // The count is held against max before the length is worked out, and the product is formed in
    // size_t. A count of 2 needs 64 more bytes, so the list takes 68 with its count.
    if (*count > max || (size_t)(end - p) < (size_t)*count * kEntry)
        return nullptr;
    // An empty list returns the current position, which is not null, so it differs from a refused
    // one. p then stands at the next list's count.
    const char *texts = (const char *)p;
    p += (size_t)*count * kEntry;
    return texts;
}

// Inserts the texts one row at a time and stops at the first error, returning its SQLite code.
// stored runs only after a text's row went in, so a list built through it holds just the entries
// that reached the table.
int insert_entries(const char *sql, const char *texts, uint32_t count,
                   const std::function<void(const char *)> &stored = {})
{
    for (uint32_t i = 0; i < count; i++) {
        const char *t = texts + (size_t)i * kEntry;
        std::string err;
        int rc = portal_sql_run(policy_db, sql, {sql_text(t, kEntry)}, {}, &err);
        if (rc != SQLITE_OK) {
            AC_ERR("insert error ret=%d,errmsg=%s\n", rc, err.c_str());
            return rc;
        }
        if (stored)
            stored(t);
    }
    return SQLITE_OK;
}

} // namespace

// The data is an ac_auth_limit followed by the IP, phone and MAC lists, in that order. All of it
// is parsed before the first table is cleared, so a malformed request leaves the stored settings
// as they were. The tables are then replaced one after the other, and the first database error
// ends the call with the later ones unchanged.
int sqlite_set_portal_ad_global_cfg(const AC_MSG_PKT *req)
{
    if (!req)
        return AC_RET_NULL_POINTER;
    // Everything is read within the bytes received; a request whose lists
    // overrun them or the engine's list sizes is refused as a whole.
    const uint8_t *p = req->data;
    // A zero or negative length puts end at the start of the data, and the size test below then
    // refuses the request.
    const uint8_t *end = req->data + (req->msg_data_len > 0 ? req->msg_data_len : 0);
    ac_auth_limit limit;
    if ((size_t)(end - p) < sizeof limit) {
        AC_ERR("short request\n");
        return AC_RET_ERROR;
    }
    memcpy(&limit, p, sizeof limit);
    // The text comes from the request and may fill its whole array, so the last byte is forced to
    // a terminator. This is done on the local copy; the request is const.
    limit.third_auth[sizeof limit.third_auth - 1] = '\0';
    p += sizeof limit;
    uint32_t n_ip = 0, n_phone = 0, n_mac = 0;
    // Each call moves p on to the next list, so the order here is the order in the request. A
    // refused list makes the following pointers null without reading further, and the single test
    // of macs covers all three.
    const char *ips = take_list(p, end, PORTAL_IP_RANGE_MAX, &n_ip);
    const char *phones = ips ? take_list(p, end, MXU_BLACK_PHONE_NUM, &n_phone) : nullptr;
    const char *macs = phones ? take_list(p, end, MXU_WHITE_MAC_NUM, &n_mac) : nullptr;
    if (!macs) {
        AC_ERR("bad list in request\n");
        return AC_RET_ERROR;
    }

    if (clear_table("portal_ad_limit") != SQLITE_OK)
        return AC_RET_ERROR;
    // The running value changes together with the stored one, without a restart: a no_rate_time of
    // 5 gives 300.
    portal_qos_check_time = (int)(limit.no_rate_time * 60);
    std::string err;
    int rc = portal_sql_run(policy_db,
                            "insert into portal_ad_limit(interval_auth_time,no_rate_time,interval_auth_type,"
                            "ip_auth_type,call_auth_type,third_auth) values(?,?,?,?,?,?)",
                            {sql_int(limit.interval_auth_time), sql_int(limit.no_rate_time),
                             sql_int(limit.twice_jump_mode), sql_int(limit.ip_auth_mode), sql_int(limit.dx_auth_once),
                             sql_text(limit.third_auth)},
                            {}, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("insert error ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    if (clear_table("portal_ad_ip") != SQLITE_OK ||
        insert_entries("insert into portal_ad_ip(ip) values(?)", ips, n_ip) != SQLITE_OK)
        return AC_RET_ERROR;

    phone_black_list phone_list;
    // black_num serves as the write index in the callback below and has to start at 0. The index
    // stays below MXU_BLACK_PHONE_NUM because take_list has already limited n_phone to it.
    memset(&phone_list, 0, sizeof phone_list);
    if (clear_table("portal_ad_phone") != SQLITE_OK ||
        insert_entries("insert into portal_ad_phone(phone_num) values(?)", phones, n_phone, [&](const char *t) {
            // A text may use all of its bytes without a terminator, and sscanf needs one, hence
            // the extra zero byte.
            char text[kEntry + 1] = {0};
            memcpy(text, t, kEntry);
            unsigned long long number = 0;
            // Reading stops at the first character that is not a digit, so 12345x gives 12345. A
            // text with no leading number leaves number at 0, and that 0 is still added to the
            // list.
            sscanf(text, "%llu", &number);
            phone_list.phone_num[phone_list.black_num++] = number;
        }) != SQLITE_OK)
        return AC_RET_ERROR;
    // libmxu gets the list only after every row is stored; after a failed insert it is not called.
    mxu_ap_portal_init_black_list(&phone_list);

    // The list is created on the heap and released on every return path by the unique_ptr. nothrow
    // turns a lack of memory into a null pointer that can be tested, and the empty parentheses
    // value-initialise the struct.
    std::unique_ptr<mac_white_list> mac_list(new (std::nothrow) mac_white_list());
    if (!mac_list) {
        AC_ERR("out of memory for the white list\n");
        return AC_RET_ERROR;
    }
    if (clear_table("portal_ad_mac") != SQLITE_OK ||
        insert_entries("insert into portal_ad_mac(white_mac) values(?)", macs, n_mac, [&](const char *t) {
            // 17 characters are a MAC address written as six pairs of hex digits with five
            // separators. Only these are copied, without a terminator, while the table row is made
            // from the whole entry.
            memcpy(mac_list->mac[mac_list->num++], t, 17);
        }) != SQLITE_OK)
        return AC_RET_ERROR;
    mxu_init_white_mac_list(mac_list.get());
    return AC_RET_OK;
}

// Makes sure the limits table has a row. Existing settings are kept, and only
// portal_qos_check_time is derived from them; an empty table gets the default row.
int init_portal_ad_global_config(void)
{
    long long count = 0;
    // A count that cannot be read counts as an empty table.
    portal_sql_run(policy_db, "select count(*) from portal_ad_limit", {},
                   [&](sqlite3_stmt *st) { count = portal_col_int(st, 0); });
    if (count > 0) {
        ac_auth_limit limit;
        memset(&limit, 0, sizeof limit);
        // The time is taken over only from a successful read. After a failed one
        // portal_qos_check_time keeps its value, and the function still returns AC_RET_OK.
        if (sqlite_get_portal_ad_global_info(&limit) == AC_RET_OK)
            portal_qos_check_time = (int)(limit.no_rate_time * 60);
        return AC_RET_OK;
    }
    std::string err;
    // Without a column list the values go in by table position. As the limits callback reads them,
    // they are interval_auth_time 0, no_rate_time 0, twice_jump_mode 1, ip_auth_mode 2,
    // dx_auth_once 0 and an empty third_auth.
    int rc = portal_sql_run(policy_db, "insert into portal_ad_limit values(0,0,1,2,0,'')", {}, {}, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("insert error ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}
