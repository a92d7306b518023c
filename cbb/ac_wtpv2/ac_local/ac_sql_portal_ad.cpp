/*
 * The portal's ads in the policy database: portal_ad_config and the default
 * ad's backup tables of both languages, the ads' files, and the language
 * switch of the live default ad (see ac_sql_portal.h).
 *
 * Every value is bound, never formatted into a statement; table names are
 * only ever the three fixed names. Rows are addressed by column position.
 */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ac_cn_text.h"
#include "ac_sql_portal.h"
#include "ac_sql_portal_stmt.h"
#include "acwtp.h"
#include "main.h"
#include "portal_files.h"
#include "portal_page.h"

namespace {

// These three directories are where del_ad_info looks for an ad's files.
// init_default_portal_ad_config copies the push images to flash, and the language file lies beside
// them there.
constexpr const char *kFlashDir = "/mnt/s_brcmnand/";
constexpr const char *kWebRoot = "/webroot/";
constexpr const char *kPushImages = "/webroot/images/push_images/";
constexpr const char *kLangFile = "/mnt/s_brcmnand/cur_ad_lang";
/* The fewest digits of a time id that names an ad's files. */
constexpr size_t kTimeIdMinDigits = 10;

/* Columns 1 to 35 of an ad row, in position order. */
const char *const kAdColumns[] = {
    "name", "mould", "mould_url", "jumplink", "logo", "copyright",
    "picture_one", "picture_two", "picture_three", "picture_four",
    "pic_name_one", "pic_name_two", "pic_name_three", "pic_name_four",
    "pic_link_one", "pic_link_two", "pic_link_three", "pic_link_four",
    "navigation_name_one", "navigation_name_two", "navigation_name_three", "navigation_name_four",
    "navigation_one", "navigation_two", "navigation_three", "navigation_four",
    "auth_type", "duanxin_ser", "duanxin_id", "duanxin_pswd", "duanxin_signature",
    "duanxin_content", "weixin_id", "weixin_name", "weixin_qrcode",
};
// The insert derives its placeholder count from this one: 35 columns plus time_id, status and
// user_num gives 38. A column added here also needs its value at the same place in ad_values, and
// the positions used by the row readers shift with it.
constexpr size_t kAdColumnCount = sizeof(kAdColumns) / sizeof(kAdColumns[0]);
static_assert(kAdColumnCount == 35);

/* The ad table `table` names, or null when it is none of the three. */
const char *ad_table(const char *table)
{
    // Returns the constant and not the caller's pointer, so the text joined into a statement is
    // one of the three names. A null table matches none of them.
    for (const char *t : {PORTAL_AD_TABLE, PORTAL_AD_TABLE_CN_BACK, PORTAL_AD_TABLE_EN_BACK})
        if (table && strcmp(table, t) == 0)
            return t;
    return nullptr;
}

/* Values of columns 1 to 35 in position order. */
std::vector<portal_sql_val> ad_values(const portal_ad_info *ad)
{
    // The order must be that of kAdColumns, because values meet their columns by position alone: 6
    // here, 5 groups of 4 below, then 9, which makes 35. Two entries swapped here would bind
    // without an error and store each value in the other's column.
    std::vector<portal_sql_val> v = {
        sql_text(ad->ad_name), sql_int(ad->mould), sql_text(ad->mould_url), sql_text(ad->jump_link),
        sql_text(ad->logo_link), sql_text(ad->copyright),
    };
    // Values go in by kind and not by slot: all four pictures come first, then the four picture
    // names, and so on, as the columns are laid out.
    for (const auto &p : ad->picture)
        v.push_back(sql_text(p));
    for (const auto &p : ad->pic_name)
        v.push_back(sql_text(p));
    for (const auto &p : ad->pic_link)
        v.push_back(sql_text(p));
    for (const auto &p : ad->navigation_name)
        v.push_back(sql_text(p));
    for (const auto &p : ad->navigation)
        v.push_back(sql_text(p));
    // The last nine values, for columns 27 to 35.
    v.insert(v.end(), {sql_int(ad->auth_type), sql_int(ad->call_serv), sql_text(ad->call_id),
                       sql_text(ad->call_passwd), sql_text(ad->call_signature), sql_text(ad->call_content),
                       sql_text(ad->weixin_id), sql_text(ad->weixin_name), sql_text(ad->weixin_qrcode)});
    return v;
}

/* Whole-row reader (sqlite_get_portal_ad_callback): every field of the ad
 * but status and user_num. */
void sqlite_get_portal_ad_callback(sqlite3_stmt *st, portal_ad_info *ad)
{
    // The row number is narrowed to a byte, so 256 would read as 0. Ads are addressed by time_id
    // or name in this code, not by this index.
    ad->index = (uint8_t)portal_col_int(st, 0);
    portal_col_text(st, 1, ad->ad_name);
    ad->mould = (uint8_t)portal_col_int(st, 2);
    portal_col_text(st, 3, ad->mould_url);
    portal_col_text(st, 4, ad->jump_link);
    portal_col_text(st, 5, ad->logo_link);
    portal_col_text(st, 6, ad->copyright);
    // Each kind takes four neighbouring columns, so the bases lie 4 apart. For i = 2 the columns
    // read are 9, 13, 17, 21 and 25.
    for (int i = 0; i < 4; i++) {
        portal_col_text(st, 7 + i, ad->picture[i]);
        portal_col_text(st, 11 + i, ad->pic_name[i]);
        portal_col_text(st, 15 + i, ad->pic_link[i]);
        portal_col_text(st, 19 + i, ad->navigation_name[i]);
        portal_col_text(st, 23 + i, ad->navigation[i]);
    }
    ad->auth_type = (uint8_t)portal_col_int(st, 27);
    ad->call_serv = (uint8_t)portal_col_int(st, 28);
    portal_col_text(st, 29, ad->call_id);
    portal_col_text(st, 30, ad->call_passwd);
    portal_col_text(st, 31, ad->call_signature);
    portal_col_text(st, 32, ad->call_content);
    portal_col_text(st, 33, ad->weixin_id);
    portal_col_text(st, 34, ad->weixin_name);
    portal_col_text(st, 35, ad->weixin_qrcode);
    portal_col_text(st, 36, ad->time_id);
}

/* The seven file names of an ad row: page, logo, QR code, four pictures. */
void read_pic_names(sqlite3_stmt *st, portal_ad_info *ad)
{
    // Writes these seven fields and leaves the rest of *ad as the caller passed it.
    portal_col_text(st, 3, ad->mould_url);
    portal_col_text(st, 5, ad->logo_link);
    portal_col_text(st, 35, ad->weixin_qrcode);
    for (int i = 0; i < 4; i++)
        portal_col_text(st, 7 + i, ad->picture[i]);
}

/* Reads the (last) row of `table` where `column` equals `key` into *ad. */
int read_ad(const char *table, const char *column, const char *key, size_t key_width, portal_ad_info *ad)
{
    // Each matching row overwrites *ad, which is why the last one remains. No match is not an
    // error: *ad stays untouched and the result is AC_RET_OK, so a caller that must tell the two
    // apart zeroes *ad first. `table` and `column` become part of the statement text and must be
    // constants; only `key` is bound.
    std::string err;
    int rc = portal_sql_run(policy_db, std::string("select * from ") + table + " where " + column + "=?",
                            {sql_text(key, key_width)},
                            [ad](sqlite3_stmt *st) { sqlite_get_portal_ad_callback(st, ad); }, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("select error ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Compares the first two bytes only, so text that follows the code, such as a newline, does not
// matter. Any other code counts as English. `lang` must not be null.
bool is_cn(const char *lang)
{
    return strncmp(lang, "cn", 2) == 0;
}

/* Texts of the default ad in one language; the words are held in the
 * edition's form and stored in UTF-8. */
struct default_ad_texts {
    // Captions, navigation entries and picture links come in threes, although an ad has four slots
    // of each; build_default_ad leaves the fourth empty.
    ac_cn_text name;
    ac_cn_text caption[3];
    ac_cn_text nav_name[3];
    const char *nav_link[3];
    const char *pic_link[3];
    const char *jump_link;
    ac_cn_text copyright;
};

const default_ad_texts kDefaultCn = {
    "\xe9\xbb\x98\xe8\xae\xa4\xe5\xb9\xbf\xe5\x91\x8a", /* 默认广告 */
    {"\xe6\xac\xa2\xe8\xbf\x8e\xe4\xb8\x8a\xe7\xbd\x91",  /* 欢迎上网 */
     "\xe5\xae\x89\xe5\x85\xa8\xe6\x97\xa0\xe7\xba\xbf",  /* 安全无线 */
     "\xe5\xbf\xab\xe9\x80\x9f\xe8\xae\xa4\xe8\xaf\x81"}, /* 快速认证 */
    {"\xe9\xa6\x96\xe9\xa1\xb5",                          /* 首页 */
     "\xe6\x9c\x8d\xe5\x8a\xa1",                          /* 服务 */
     "\xe5\xb8\xae\xe5\x8a\xa9"},                         /* 帮助 */
    {"http://www.example.com/", "http://www.example.com/service", "http://www.example.com/help"},
    {"http://www.example.com/", "http://www.example.com/", "http://www.example.com/"},
    "http://www.example.com/",
    "\xe7\x89\x88\xe6\x9d\x83\xe6\x89\x80\xe6\x9c\x89", /* 版权所有 */
};

const default_ad_texts kDefaultEn = {
    "Default ad",
    {"Welcome online", "Secure wireless", "Quick login"},
    {"Home", "Services", "Help"},
    {"http://www.example.com/", "http://www.example.com/service", "http://www.example.com/help"},
    {"http://www.example.com/", "http://www.example.com/", "http://www.example.com/"},
    "http://www.example.com/",
    "All rights reserved",
};

// Cuts text that is too long and still ends it with a terminator, so `width` is the whole size of
// the field.
void put_text(char *dst, size_t width, const char *text)
{
    snprintf(dst, width, "%s", text);
}

// The converted string has to live only until this call ends, since the other overload copies it
// into dst.
void put_text(char *dst, size_t width, const ac_cn_text &text)
{
    put_text(dst, width, text.utf8().c_str());
}

/* The default ad of a language, before its page is generated. */
void build_default_ad(const char *lang, portal_ad_info *ad)
{
    // Zeroing first is what leaves the fourth slots, the logo, and the SMS and WeChat fields
    // empty; nothing below sets them.
    memset(ad, 0, sizeof(*ad));
    const default_ad_texts &t = is_cn(lang) ? kDefaultCn : kDefaultEn;
    ad->index = 0;
    ad->mould = 2;
    ad->auth_type = 8;
    put_text(ad->mould_url, sizeof ad->mould_url, is_cn(lang) ? "ad3.tpl" : "ad3_en.tpl");
    put_text(ad->ad_name, sizeof ad->ad_name, t.name);
    for (int i = 0; i < 3; i++) {
        // The picture names carry the default time id and end in _0.jpg, _1.jpg and _2.jpg. The
        // files themselves must already exist under these names.
        snprintf(ad->picture[i], sizeof ad->picture[i], "img_P_%s_%d.jpg", PORTAL_DEFAULT_TIME_ID, i);
        put_text(ad->pic_name[i], sizeof ad->pic_name[i], t.caption[i]);
        put_text(ad->navigation_name[i], sizeof ad->navigation_name[i], t.nav_name[i]);
        put_text(ad->navigation[i], sizeof ad->navigation[i], t.nav_link[i]);
        put_text(ad->pic_link[i], sizeof ad->pic_link[i], t.pic_link[i]);
    }
    put_text(ad->jump_link, sizeof ad->jump_link, t.jump_link);
    put_text(ad->copyright, sizeof ad->copyright, t.copyright);
    // This id marks the ad as the default one: the insert gives it status 1, and del_ad_info keeps
    // its files.
    put_text(ad->time_id, sizeof ad->time_id, PORTAL_DEFAULT_TIME_ID);
}

/* Writes the language code and a newline to the language file. */
void write_lang_file(const char *lang)
{
    char line[AC_SYS_LANG_LEN + 2];
    // Stores two characters and a newline, for example "cn\n". check_need_update_default_ad
    // compares just those two characters. If the write fails, the old code stays in the file and
    // the next check goes by that.
    snprintf(line, sizeof line, "%.2s\n", lang);
    if (portal_write_file(kLangFile, line) != 0)
        AC_ERR("cannot write %s\n", kLangFile);
}

} // namespace

int sqlite_portal_ad_config_table(const portal_ad_info *ad, const char *table)
{
    // The name is looked up before the null test, so one branch covers both cases. A null ad gives
    // AC_RET_NULL_POINTER even if the table is wrong too; an unknown table alone gives
    // AC_RET_ERROR.
    const char *t = ad_table(table);
    if (!ad || !t) {
        AC_ERR("null pointer...\n");
        return ad ? AC_RET_ERROR : AC_RET_NULL_POINTER;
    }
    // Column 0 is not in the list, so ad->index is not stored.
    std::string sql = std::string("insert into ") + t + "(";
    for (const char *c : kAdColumns)
        sql += std::string(c) + ",";
    sql += "time_id,status,user_num) values(";
    // Builds "?,?,...,?" with 38 marks; the first one has no comma before it.
    for (size_t i = 0; i < kAdColumnCount + 3; i++)
        sql += i ? ",?" : "?";
    sql += ")";
    std::vector<portal_sql_val> v = ad_values(ad);
    // The comparison is bounded by the field's size, so it also holds for an id that fills the
    // field without a terminator. Status becomes 1 for the default ad and 0 for others; user_num
    // starts at 0.
    const bool is_default = strncmp(ad->time_id, PORTAL_DEFAULT_TIME_ID, sizeof ad->time_id) == 0;
    v.insert(v.end(), {sql_text(ad->time_id), sql_int(is_default ? 1 : 0), sql_int(0)});
    std::string err;
    int rc = portal_sql_run(policy_db, sql, v, {}, &err);
    // A failed insert is logged, and the result is still AC_RET_OK; callers cannot learn of it
    // from the return value.
    if (rc != SQLITE_OK)
        AC_ERR("insert error ret=%d,errmsg=%s\n", rc, err.c_str());
    return AC_RET_OK;
}

int sqlite_portal_ad_config(const portal_ad_info *ad)
{
    return sqlite_portal_ad_config_table(ad, PORTAL_AD_TABLE);
}

// Rewrites columns 1 to 35 of the row with the ad's time_id. The id itself, status and user_num
// keep their stored values. An id that matches no row changes nothing and still returns AC_RET_OK.
int sqlite_portal_ad_info_modify(const portal_ad_info *ad)
{
    if (!ad)
        return AC_RET_NULL_POINTER;
    std::string sql = "update portal_ad_config set ";
    for (size_t i = 0; i < kAdColumnCount; i++)
        sql += std::string(i ? "," : "") + kAdColumns[i] + "=?";
    sql += " where time_id=?";
    std::vector<portal_sql_val> v = ad_values(ad);
    // The key goes in last because its placeholder, the 36th, follows the 35 assignments.
    v.push_back(sql_text(ad->time_id));
    std::string err;
    int rc = portal_sql_run(policy_db, sql, v, {}, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("insert error ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Removes an ad's files only; its row is left for sqlite_portal_ad_del to delete.
int del_ad_info(const portal_ad_info *ad)
{
    if (!ad)
        return AC_RET_NULL_POINTER;
    // The extra byte keeps the id terminated when it fills its whole field, which strlen and
    // strcmp below rely on.
    char id[PORTAL_TIME_ID_LEN + 1] = {0};
    memcpy(id, ad->time_id, sizeof ad->time_id);
    // Only a found ad's own digits name its files; the default ad's files
    // come with the web root and stay. A real time id (milliseconds since
    // 1970) has 13 digits: a shorter one would also be the digits in the
    // names of files that are no ad's ("jquery-1.js", "backup_1.cfg"), so
    // it names none.
    if (strlen(id) < kTimeIdMinDigits || strcmp(id, PORTAL_DEFAULT_TIME_ID) == 0)
        return AC_RET_OK;
    // One character that is not a digit is enough to leave the files alone: "1234567890a" passes
    // the length test but stops here.
    for (const char *p = id; *p; p++)
        if (!isdigit((unsigned char)*p))
            return AC_RET_OK;
    for (const char *dir : {kFlashDir, kWebRoot, kPushImages})
        portal_remove_by_time_id(dir, id);
    return AC_RET_OK;
}

// `time_ids` is a packed array of fixed-width ids, so id i starts at i * PORTAL_TIME_ID_LEN. A
// count of zero or less does nothing and succeeds. The ids are handled one by one without a common
// transaction: at the first failure the rest are skipped, and those already deleted stay deleted.
int sqlite_portal_ad_del(int count, const char *time_ids)
{
    if (count > 0 && !time_ids)
        return AC_RET_NULL_POINTER;
    for (int i = 0; i < count; i++) {
        const char *id = time_ids + (size_t)i * PORTAL_TIME_ID_LEN;
        portal_ad_info ad;
        // Needed for an id without a row: read_ad then succeeds without writing, the time id stays
        // empty, and del_ad_info's length test returns before any file is removed.
        memset(&ad, 0, sizeof ad);
        if (read_ad(PORTAL_AD_TABLE, "time_id", id, PORTAL_TIME_ID_LEN, &ad) != AC_RET_OK)
            return AC_RET_ERROR;
        del_ad_info(&ad);
        std::string err;
        int rc = portal_sql_run(policy_db, "delete from portal_ad_config where time_id=?",
                                {sql_text(id, PORTAL_TIME_ID_LEN)}, {}, &err);
        if (rc != SQLITE_OK) {
            AC_ERR("delete error,ret=%d,errmsg=%s\n", rc, err.c_str());
            return AC_RET_ERROR;
        }
    }
    return AC_RET_OK;
}

// Succeeds without touching *ad when no row has this id; see read_ad.
int sqlite_get_portal_ad_by_time_id(portal_ad_info *ad, const char *time_id)
{
    if (!ad || !time_id)
        return AC_RET_NULL_POINTER;
    return read_ad(PORTAL_AD_TABLE, "time_id", time_id, PORTAL_TIME_ID_LEN, ad);
}

// Nothing here keeps names unique: if several ads share one, the last row read is returned.
int sqlite_get_portal_ad_by_name(portal_ad_info *ad, const char *name)
{
    if (!ad || !name)
        return AC_RET_NULL_POINTER;
    return read_ad(PORTAL_AD_TABLE, "name", name, sizeof ad->ad_name, ad);
}

namespace {

/* Column `col` of the (last) ad named `name` into dst of `width` bytes. */
int read_ad_column_by_name(const char *name, int col, char *dst, size_t width)
{
    // dst keeps its old content when no ad has the name, and the result is still AC_RET_OK.
    if (!name || !dst)
        return AC_RET_NULL_POINTER;
    std::string err;
    int rc = portal_sql_run(policy_db, "select * from portal_ad_config where name=?", {sql_text(name, 32)},
                            [&](sqlite3_stmt *st) { portal_col_text(st, col, dst, width); }, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("select error ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

} // namespace

// Column 3 is mould_url. The caller's buffer must hold 32 bytes.
int sqlite_get_portal_ad_url_by_name(char *url, const char *name)
{
    return read_ad_column_by_name(name, 3, url, 32);
}

// Column 4 is jumplink. The caller's buffer must hold 128 bytes.
int sqlite_get_portal_ad_jump_link_by_name(char *link, const char *name)
{
    return read_ad_column_by_name(name, 4, link, 128);
}

namespace {

/* The five summary fields of an ad row into a zeroed record of either
 * summary kind. */
template <typename Summary>
void read_summary(sqlite3_stmt *st, Summary &r)
{
    memset(&r, 0, sizeof r);
    portal_col_text(st, 1, r.ad_name);
    portal_col_text(st, 3, r.mould_url);
    portal_col_text(st, 36, r.time_id);
    r.mould = (uint8_t)portal_col_int(st, 2);
    // Column 37 is status, which the insert sets to 1 for the default ad.
    r.state = (uint8_t)portal_col_int(st, 37);
}

/* Every ad row into out[0..PORTAL_AD_SIMPLE_MAX) with `fill`; *count the
 * records (0 when the query fails). */
template <typename Summary, typename Fill>
int read_summaries(int *count, Summary *out, Fill fill)
{
    if (!count || !out)
        return AC_RET_NULL_POINTER;
    // Rows past the limit are stepped over without being stored, so `out` needs room for
    // PORTAL_AD_SIMPLE_MAX records and no more.
    int n = 0;
    int rc = portal_sql_run(policy_db, "select * from portal_ad_config", {}, [&](sqlite3_stmt *st) {
        if (n < PORTAL_AD_SIMPLE_MAX)
            fill(st, out[n++]);
    });
    *count = rc == SQLITE_OK ? n : 0;
    // A failed query is also reported as AC_RET_OK; the caller sees it as a count of 0, even if
    // some records were filled before the failure.
    return AC_RET_OK;
}

} // namespace

int sqlite_get_portal_ad_info_simple_with_pic_name(int *count, portal_ad_info_simple_with_pic_name *out)
{
    return read_summaries(count, out, [](sqlite3_stmt *st, portal_ad_info_simple_with_pic_name &r) {
        read_summary(st, r);
        // Page, logo, QR code, then the four pictures.
        const int cols[7] = {3, 5, 35, 7, 8, 9, 10};
        // The slot in r.pic_name follows the order of cols, not the column number: slot 2 takes
        // column 35 and slot 3 takes column 7.
        for (int i = 0; i < 7; i++)
            portal_col_text(st, cols[i], r.pic_name[i]);
    });
}

int sqlite_get_portal_ad_ifno_simple(int *count, portal_ad_info_simple *out)
{
    return read_summaries(count, out, [](sqlite3_stmt *st, portal_ad_info_simple &r) { read_summary(st, r); });
}

// Fills only the seven file names of each record and does not zero the others. `out` needs room
// for PORTAL_AD_PIC_MAX records; further rows are skipped, and a failed query gives a count of 0.
int sqlite_get_portal_all_ad_pic_info(int *count, portal_ad_info *out)
{
    if (!count || !out)
        return AC_RET_NULL_POINTER;
    int n = 0;
    int rc = portal_sql_run(policy_db, "select * from portal_ad_config", {}, [&](sqlite3_stmt *st) {
        if (n < PORTAL_AD_PIC_MAX)
            read_pic_names(st, &out[n++]);
    });
    *count = rc == SQLITE_OK ? n : 0;
    return AC_RET_OK;
}

int sqlite_get_portal_ad_pic_by_id(const char *time_id, portal_ad_info *ad)
{
    if (!time_id || !ad)
        return AC_RET_NULL_POINTER;
    // The query's result is not passed on. After a failure or an unknown id *ad is unchanged, so a
    // caller that zeroes it first can recognise both by the empty names.
    portal_sql_run(policy_db, "select * from portal_ad_config where time_id=?", {sql_text(time_id, PORTAL_TIME_ID_LEN)},
                   [ad](sqlite3_stmt *st) { read_pic_names(st, ad); });
    return AC_RET_OK;
}

int sqlite_get_portal_ad_weixin_pic_name(image_wechat *img)
{
    if (!img)
        return AC_RET_NULL_POINTER;
    // Each name is at most 32 bytes of its column.
    int rc = portal_sql_run(policy_db, "select logo_pic,back_pic,pic_name_1,pic_name_2,pic_name_3 from portal_ad_weixin",
                            {}, [img](sqlite3_stmt *st) {
                                // The destinations stand in the order of the select list. The
                                // width of 33 is 32 bytes of text plus the terminator, and each
                                // field must be that large. With several rows the last one
                                // remains; with none *img is unchanged.
                                char *dst[5] = {img->log_name, img->back_name, img->ad_1_name, img->ad_2_name,
                                                img->ad_3_name};
                                for (int i = 0; i < 5; i++)
                                    portal_col_text(st, i, dst[i], 33);
                            });
    return rc == SQLITE_OK ? AC_RET_OK : AC_RET_ERROR;
}

int init_default_portal_ad_config(const char *lang, const char *table)
{
    if (!lang || !table) {
        AC_ERR("null pointer...\n");
        return AC_RET_NULL_POINTER;
    }
    const char *t = ad_table(table);
    if (!t) {
        AC_ERR("no such ad table\n");
        return AC_RET_ERROR;
    }
    long long count = 0;
    int rc = portal_sql_run(policy_db, std::string("select count(*) from ") + t + " where time_id=?",
                            {sql_text(PORTAL_DEFAULT_TIME_ID, PORTAL_TIME_ID_LEN)},
                            [&](sqlite3_stmt *st) { count = portal_col_int(st, 0); });
    // An existing default ad is left as it is, edits included, so the call can be repeated. A
    // failed count also ends here: without knowing whether the row exists, an insert could add a
    // second one. The language file is not touched in either case.
    if (rc != SQLITE_OK || count > 0)
        return AC_RET_OK;
    portal_ad_info ad;
    build_default_ad(lang, &ad);
    // Runs before the insert because it works on the ad itself: what it changes in `ad` is then
    // part of the stored row.
    recombine_ad_lang_html(&ad, lang, 0);
    sqlite_portal_ad_config_table(&ad, t);
    portal_copy_dir_files(kPushImages, kFlashDir);
#ifdef AC_CLOUD_EDITION
    // The cloud edition records the interface language, whichever
    // language's default ad this was.
    write_lang_file(ac_sys_lang_get().text);
#else
    // Records the language this default ad was built for.
    write_lang_file(lang);
#endif
    return AC_RET_OK;
}

// Returns 1 when the recorded language differs from the system language and 0 when they agree. It
// only reads, so asking twice gives the same answer until the file or the language changes.
int check_need_update_default_ad(void)
{
    std::string path = ac_path(std::string_view(kLangFile));
    FILE *f = fopen(path.c_str(), "r");
    // Without a readable file the live ad's language is unknown, which counts as a needed update.
    if (!f)
        return 1;
    char line[32] = {0};
    // An empty file leaves an empty line, which does not match a two-letter code and so also asks
    // for an update.
    if (!fgets(line, sizeof line, f))
        line[0] = '\0';
    fclose(f);
    // Two bytes are compared, so the line "cn\n" matches the system language "cn".
    return strncmp(line, ac_sys_lang_get().text, 2) == 0 ? 0 : 1;
}

// Swaps the live default ad when the language has changed. The live row is saved to the backup of
// the language being left, then the new language's backup is written over it. Switching to "cn"
// copies the live row to the English backup and brings in the Chinese one, so edits made in each
// language survive the switch.
int default_portal_ad_config_update(void)
{
    if (!check_need_update_default_ad())
        return AC_RET_OK;
    // The local copy keeps `lang` valid through the function and makes all steps use the same
    // language, even if the setting changes meanwhile.
    const ac_sys_lang_text sys_lang = ac_sys_lang_get();
    const char *lang = sys_lang.text;
    const bool cn = is_cn(lang);
    // With only two languages, the one being left is the opposite of the new one.
    const char *backup = cn ? PORTAL_AD_TABLE_EN_BACK : PORTAL_AD_TABLE_CN_BACK;
    const char *source = cn ? PORTAL_AD_TABLE_CN_BACK : PORTAL_AD_TABLE_EN_BACK;
    const portal_sql_val key = sql_text(PORTAL_DEFAULT_TIME_ID, PORTAL_TIME_ID_LEN);

    std::string err;
    // Clears the old backup first so that the insert below does not leave two default rows there.
    // A failure is logged and the switch goes on; the two branches differ only in the logged text.
    int rc = portal_sql_run(policy_db, std::string("delete from ") + backup + " where time_id=?", {key}, {}, &err);
    if (rc != SQLITE_OK) {
        if (cn)
            AC_ERR("select error ret=%d,errmsg=%s\n", rc, err.c_str());
        else
            AC_ERR("delete error ret=%d,errmsg=%s\n", rc, err.c_str());
    }
    // "select *" copies by position, so the backup tables must have the same columns in the same
    // order as portal_ad_config. A column added to one has to be added to all three.
    rc = portal_sql_run(policy_db,
                        std::string("insert into ") + backup + " select * from portal_ad_config where time_id=?",
                        {key}, {}, &err);
    // Stops before the live row is overwritten, as its content has not been saved. The language
    // file still holds the old code, so the next call tries again.
    if (rc != SQLITE_OK) {
        AC_ERR("insert error ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    portal_ad_info ad;
    memset(&ad, 0, sizeof ad);
    if (read_ad(source, "time_id", PORTAL_DEFAULT_TIME_ID, PORTAL_TIME_ID_LEN, &ad) != AC_RET_OK)
        return AC_RET_ERROR;
    // The row read from the backup carries the default time id, and that id selects the live row
    // to overwrite. Status and user_num of the live row stay as they are.
    sqlite_portal_ad_info_modify(&ad);
    recombine_ad_lang_html(&ad, lang, 1);
    // Comes last because this file is what marks the switch as done. Written earlier, it would
    // make check_need_update_default_ad return 0 after a switch that stopped halfway.
    write_lang_file(lang);
    return AC_RET_OK;
}
