/*
 * Start-up steps of the captive-portal store (see portal_min.h).
 */
#include "portal_min.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ac_sql.h"
#include "acwtp.h"

namespace {

// Seeds the portal tables in policy_db at start-up. Both functions count the rows first and insert
// a default only where needed; the global one also loads portal_qos_check_time from an existing
// row.
constexpr const char *kDefaultTimeId = "1000000000000";

int read_no_rate_time(void *arg, int ncol, char **values, char **)
{
    // Takes the second column of the row. A NULL there leaves the caller's value alone, and with
    // several rows the last one wins.
    if (ncol >= 2 && values && values[1])
        *static_cast<int *>(arg) = atoi(values[1]);
    return 0;
}

} // namespace

int init_default_portal_ad_config(const char *lang, const char *table)
{
    if (!lang || !table) {
        AC_ERR("NULL pointer...\n");
        return AC_RET_NULL_POINTER;
    }
    char sql[1024];
    char *err = nullptr;
    int count = 0;
    snprintf(sql, sizeof sql, "select count(*) from %s where time_id='%s'", table, kDefaultTimeId);
    int rc = ac_sql_count(policy_db, sql, &count, &err);
    // A failed count is treated like an existing row: it is logged and nothing is inserted, so a
    // default cannot be added twice by mistake.
    if (rc != SQLITE_OK || count > 0) {
        if (rc != SQLITE_OK)
            AC_ERR("query table failue ,Error code:%d,Reason:%s\n", rc, err ? err : "");
        sqlite3_free(err);
        return AC_RET_OK;
    }
    const bool cn = strncmp(lang, "cn", 2) == 0;
    // The id is built into the picture names, as in img_P_1000000000000_0.jpg, where the
    // underscores around it let portal_name_has_time_id match them.
    snprintf(sql, sizeof sql,
             "insert into %s(name,mould,mould_url,picture_one,picture_two,picture_three,"
             "auth_type,time_id) values('%s',2,'%s','img_P_%s_0.jpg','img_P_%s_1.jpg',"
             "'img_P_%s_2.jpg',8,'%s')",
             table, cn ? "\xe9\xbb\x98\xe8\xae\xa4\xe5\xb9\xbf\xe5\x91\x8a" : "Default ad",
             cn ? "ad3.tpl" : "ad3_en.tpl", kDefaultTimeId, kDefaultTimeId, kDefaultTimeId,
             kDefaultTimeId);
    rc = ac_sql_exec(policy_db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK)
        AC_ERR("insert error ret=%d,errmsg=%s\n", rc, err ? err : "");
    sqlite3_free(err);
    // A failed insert is only logged; the caller still gets AC_RET_OK.
    return AC_RET_OK;
}

int init_portal_ad_global_config(void)
{
    char *err = nullptr;
    int count = 0;
    int rc = ac_sql_count(policy_db, "select count(*) from portal_ad_limit", &count, &err);
    // Freed and reset here because err is reused by the next statement on either path.
    sqlite3_free(err);
    err = nullptr;
    if (rc == SQLITE_OK && count > 0) {
        int no_rate_time = 0;
        rc = ac_sql_exec(policy_db, "select * from portal_ad_limit", read_no_rate_time,
                         &no_rate_time, &err);
        if (rc != SQLITE_OK)
            AC_ERR("select error ret=%d,errmsg=%s\n", rc, err ? err : "");
        sqlite3_free(err);
        // A stored 5 becomes 300. If the select failed before delivering a row, the value is 0.
        portal_qos_check_time = no_rate_time * 60;
        return AC_RET_OK;
    }
    // Reached for an empty table and also when the count failed. This path leaves
    // portal_qos_check_time unchanged.
    rc = ac_sql_exec(policy_db,
                     "insert into portal_ad_limit values(0,0,1,2,0,'')", nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("insert error ret=%d,errmsg=%s\n", rc, err ? err : "");
        sqlite3_free(err);
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}
