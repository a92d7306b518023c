/*
 * The portal's ad placements (portal_ad_put), the use counts of the ads they
 * name, and the lookups the placement requests and pushes need (see
 * ac_sql_portal.h). The lookups collect their rows in a list of their own
 * call, so the control-socket and AC-link threads may run them at once.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ac_sql_portal.h"
#include "ac_sql_portal_stmt.h"
#include "acwtp.h"

namespace {

/* sqlite_obtain_ad_put_callback_cgi: one placement row into *put. */
void sqlite_obtain_ad_put_callback_cgi(sqlite3_stmt *st, ac_ad_put *put)
{
    // The positions are those of a select * on portal_ad_put, so they rest on the table's column
    // order. Column 0 is not copied, which is why the reading starts at 1.
    portal_col_text(st, 1, put->ssid);
    put->os_type = (int32_t)portal_col_int(st, 2);
    portal_col_text(st, 3, put->ad_name);
    portal_col_text(st, 4, put->time_id);
    put->wechat_enable = (char)portal_col_int(st, 5);
    portal_col_text(st, 6, put->appId);
    portal_col_text(st, 7, put->shopId);
    portal_col_text(st, 8, put->secretKey);
}

/*
 * Runs a lookup: each row makes one record at the head of the call's list
 * (so the array comes out in the reverse of the query's order); with `ncol`
 * above 0 a row with another column count ends the query as failed. The contract
 * of *buf and *len: ac_sql_portal.h.
 */
template <typename Rec>
int lookup(ac_sql_conn &conn, const std::string &sql, const std::vector<portal_sql_val> &vals, int ncol,
           void (*fill)(sqlite3_stmt *, Rec *), Rec **buf, int *len)
{
    // Both pointers are tested before the query because the failure path below writes through buf.
    if (!buf || !len)
        return -1;
    std::vector<Rec> rows;
    bool refused = false;
    std::string err;
    int rc = portal_sql_run(conn, sql, vals, [&](sqlite3_stmt *st) {
        // The row callback returns nothing and so cannot stop the query. Once a row is refused,
        // this flag makes the remaining rows pass without being read.
        if (refused)
            return;
        if (ncol > 0 && sqlite3_column_count(st) != ncol) {
            refused = true;
            return;
        }
        Rec r;
        // Records are handed on as raw bytes, so each starts zeroed and holds no leftover stack
        // data behind its texts. This and the array copy below need Rec to be a plain struct.
        memset(&r, 0, sizeof r);
        fill(st, &r);
        rows.push_back(r);
    }, &err);
    // A refused row has to be tested apart from rc, since the query itself can still finish with
    // SQLITE_OK. err has no text of its own then, hence the fixed message.
    if (rc != SQLITE_OK || refused) {
        AC_ERR("select error,ret=%d,errmsg=%s\n", rc, refused ? "bad column count" : err.c_str());
        *buf = nullptr;
        return -1;
    }
    // An empty result is a success that writes neither *buf nor *len. A caller has to preset both
    // to tell it from a filled one.
    if (rows.empty())
        return 0;
    // The block comes from malloc and no pointer to it is kept here, so it belongs to the caller,
    // who releases it with free.
    Rec *out = static_cast<Rec *>(malloc(rows.size() * sizeof(Rec)));
    if (!out) {
        AC_ERR("malloc failed\n");
        *buf = nullptr;
        return 0;
    }
    // For three rows A, B, C, out[0] takes rows[2], and the array reads C, B, A. *len is then the
    // size in bytes, three times sizeof(Rec), and not the number of records.
    for (size_t i = 0; i < rows.size(); i++)
        out[i] = rows[rows.size() - 1 - i];
    *buf = out;
    *len = (int)(rows.size() * sizeof(Rec));
    return 0;
}

/* sqlite_obtain_online_ssid_callback_cgi */
void sqlite_obtain_online_ssid_callback_cgi(sqlite3_stmt *st, online_ssid_info *r)
{
    portal_col_text(st, 0, r->ap_ssid, 33);
}

/* sqlite_obtain_apname_ssid_callback_cgi_v3 */
void sqlite_obtain_apname_ssid_callback_cgi_v3(sqlite3_stmt *st, online_ssid_info_v3 *r)
{
    portal_col_text(st, 0, r->product_name);
    portal_col_text(st, 1, r->ap_text, 33);
    portal_col_text(st, 2, r->ap_mac);
    portal_col_text(st, 3, r->ap_ssid, 33);
}

/* sqlite_obtain_ad_name_callback_cgi */
void sqlite_obtain_ad_name_callback_cgi(sqlite3_stmt *st, ad_info *r)
{
    // Positions 36 and 1 refer to a select * on portal_ad_config, so a column added or removed
    // before them in that table changes what is read here.
    portal_col_text(st, 36, r->time_id);
    portal_col_text(st, 1, r->ad_name, 33);
}

/* Runs an insert or update of a placement whose values are `vals` followed
 * by the WeChat flag's decimal text and the three WeChat texts (and `tail`);
 * a failure prints `what` (the message's start) with the error. */
int run_put_statement(const char *sql, std::vector<portal_sql_val> vals, const ac_ad_put *put,
                      std::vector<portal_sql_val> tail, const char *what)
{
    // The flag is a char, so its decimal text takes at most four characters, as in -128, and fits
    // with its terminator.
    char flag[8];
    snprintf(flag, sizeof flag, "%d", put->wechat_enable);
    // The order has to follow the question marks of both statements. The insert passes four
    // leading values and no tail, making eight; the update passes one leading value and its key as
    // tail, making six.
    vals.insert(vals.end(), {sql_text(flag, sizeof flag), sql_text(put->appId), sql_text(put->shopId),
                             sql_text(put->secretKey)});
    vals.insert(vals.end(), tail.begin(), tail.end());
    std::string err;
    int rc = portal_sql_run(policy_db, sql, vals, {}, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("%sret=%d,errmsg=%s\n", what, rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

} // namespace

int sqlite_add_portal_ad_put(const ac_ad_put *put)
{
    if (!put)
        return AC_RET_NULL_POINTER;
    return run_put_statement("insert into portal_ad_put(ssid,os_type,name,time_id,wechat_enable,app_id,shop_id,"
                             "secretkey) values(?,?,?,?,?,?,?,?)",
                             {sql_text(put->ssid), sql_int(put->os_type), sql_text(put->ad_name),
                              sql_text(put->time_id)},
                             put, {}, "insert error ");
}

// The row is found by time_id, and only the ad name and the WeChat fields change; ssid and os_type
// keep their stored values. A time_id that matches no row is still a success, as the update then
// changes nothing.
int sqlite_modify_portal_ad_put(const ac_ad_put *put)
{
    if (!put)
        return AC_RET_NULL_POINTER;
    return run_put_statement("update portal_ad_put set name=?,wechat_enable=?,app_id=?,shop_id=?,secretkey=? "
                             "where time_id=?",
                             {sql_text(put->ad_name)}, put, {sql_text(put->time_id)}, "delete error,");
}

// time_ids is a packed array of slots of PORTAL_TIME_ID_LEN bytes, with id i starting at i *
// PORTAL_TIME_ID_LEN. A count of zero or less does nothing and succeeds, even with a null array.
// The first failing delete ends the loop, and the ids after it are not tried.
int sqlite_del_portal_ad_put(int count, const char *time_ids)
{
    if (count > 0 && !time_ids)
        return AC_RET_NULL_POINTER;
    for (int i = 0; i < count; i++) {
        std::string err;
        int rc = portal_sql_run(policy_db, "delete from portal_ad_put where time_id=?",
                                {sql_text(time_ids + (size_t)i * PORTAL_TIME_ID_LEN, PORTAL_TIME_ID_LEN)}, {}, &err);
        if (rc != SQLITE_OK) {
            AC_ERR("delete error,ret=%d,errmsg=%s\n", rc, err.c_str());
            return AC_RET_ERROR;
        }
    }
    return AC_RET_OK;
}

// puts needs room for PORTAL_AD_PUT_MAX records; rows beyond that are passed over. *count is set
// to 0 when the query fails, even if some records were already filled.
int sqlite_get_portal_ad_put(int *count, ac_ad_put *puts)
{
    if (!count || !puts)
        return AC_RET_NULL_POINTER;
    int n = 0;
    int rc = portal_sql_run(policy_db, "select * from portal_ad_put", {}, [&](sqlite3_stmt *st) {
        if (n < PORTAL_AD_PUT_MAX)
            sqlite_obtain_ad_put_callback_cgi(st, &puts[n++]);
    });
    *count = rc == SQLITE_OK ? n : 0;
    return AC_RET_OK;
}

// Only ssid, os_type and ad_name are written. When no row has the time_id, the result is 0 as well
// and *put stays as the caller left it, so those fields should be preset.
int sqlite_ad_put_obtain_cgi(const char *time_id, ac_ad_put *put)
{
    if (!time_id || !put)
        return -1;
    std::string err;
    int rc = portal_sql_run(policy_db, "select ssid,os_type,name from portal_ad_put where time_id=?",
                            {sql_text(time_id, PORTAL_TIME_ID_LEN)}, [put](sqlite3_stmt *st) {
                                portal_col_text(st, 0, put->ssid);
                                put->os_type = (int32_t)portal_col_int(st, 1);
                                portal_col_text(st, 2, put->ad_name);
                            }, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("select error,ret=%d,errmsg=%s\n", rc, err.c_str());
        return -1;
    }
    return 0;
}

// One call adjusts the count of one ad. A placement that changes from one ad to another involves
// two names, so it takes a call for each: PORTAL_AD_PUT_MOVED_OFF works on last_ad_name,
// PORTAL_AD_PUT_GAINED on ad_name.
int sqlite_update_portal_ad_state(int kind, const ac_ad_put *put)
{
    if (!put)
        return AC_RET_NULL_POINTER;
    const char *name = kind == PORTAL_AD_PUT_GAINED ? put->ad_name : put->last_ad_name;
    // name is a pointer, so the length limit has to come from the array member. The same key
    // serves the read and the update below, which keeps both on the same rows.
    const portal_sql_val key = sql_text(name, sizeof put->ad_name);
    long long num = 0;
    std::string err;
    // sqlite_get_portal_ad_use_num_callback: the last row with the name counts.
    int rc = portal_sql_run(policy_db, "select user_num from portal_ad_config where name=?", {key},
                            [&](sqlite3_stmt *st) { num = portal_col_int(st, 0); }, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("select error ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    // Any other kind leaves num as read, and the update then writes the same count back with a
    // status that matches it.
    if (kind == PORTAL_AD_PUT_REMOVED || kind == PORTAL_AD_PUT_MOVED_OFF)
        num--;
    else if (kind == PORTAL_AD_PUT_GAINED)
        num++;
    // Taking a use from a count of 0 gives -1, which is stored as 0.
    if (num < 0)
        num = 0;
    // status follows from the new count: going from 1 to 0 stores status 0, going from 0 to 1
    // stores status 1. If no ad has the name, the update matches nothing and the call still
    // succeeds.
    rc = portal_sql_run(policy_db, "update portal_ad_config set status=?,user_num=? where name=?",
                        {sql_int(num > 0 ? 1 : 0), sql_int(num), key}, {}, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("update error ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

int sqlite_online_ssid_obtain_cgi(online_ssid_info **buf, int *len)
{
    // The AP tables are reached through db, while the portal tables use policy_db. distinct gives
    // one record for an SSID that several rows of ap_ssid carry.
    return lookup<online_ssid_info>(db, "select distinct ssid from ap_ssid where ssid_en=2", {}, 1,
                                    sqlite_obtain_online_ssid_callback_cgi, buf, len);
}

int sqlite_apname_ssid_obtain_cgi(online_ssid_info_v3 **buf, const char *ssid, int *len)
{
    if (!ssid)
        return -1;
    // The join on apmac pairs each AP with its own SSID rows, so the result lists the APs that
    // have the given SSID with ssid_en 2. The 4 has to match the number of selected columns, or
    // lookup refuses the rows.
    return lookup<online_ssid_info_v3>(
        db,
        "select distinct ap_basic.product_name,ap_basic.apname,ap_basic.apmac,ap_ssid.ssid from ap_basic,ap_ssid "
        "where ap_basic.apmac=ap_ssid.apmac and ap_ssid.ssid=? and ap_ssid.ssid_en=2",
        {sql_text(ssid, 33)}, 4, sqlite_obtain_apname_ssid_callback_cgi_v3, buf, len);
}

int sqlite_ad_info_obtain_cgi(ad_info **buf, int *len)
{
    // A column count of 0 turns off lookup's check, so the callback relies on the table's layout
    // alone.
    return lookup<ad_info>(policy_db, "select * from portal_ad_config", {}, 0, sqlite_obtain_ad_name_callback_cgi,
                           buf, len);
}
