/*
 * Client statistics and the customer list over the client history (see
 * ac_sql_client.h). The date and month texts come from the request: they
 * are bound as parameters, never put into the statement text. Each call
 * keeps its results in its own variables; nothing is cached.
 */
#include "ac_sql_client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ac_sql.h"

namespace {

/* Runs a count with text parameters; the first column of the first row goes
 * to *word. A failing count prints and leaves *word as it was. */
void count_into(const char *sql, std::initializer_list<std::string> params, int32_t *word, const char *fn,
                int line)
{
    std::vector<std::string> p(params);
    ac_sql_hold hold(db);
    sqlite3 *h = hold.handle();
    sqlite3_stmt *st = nullptr;
    int rc = h ? sqlite3_prepare_v2(h, sql, -1, &st, nullptr) : SQLITE_MISUSE;
    for (size_t i = 0; rc == SQLITE_OK && i < p.size(); ++i)
        rc = sqlite3_bind_text(st, static_cast<int>(i + 1), p[i].data(), static_cast<int>(p[i].size()),
                               SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            *word = sqlite3_column_int(st, 0);
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
        }
    }
    if (rc != SQLITE_OK)
        AC_ERR_AT(fn, line, "errmsg=%s\n", h ? sqlite3_errmsg(h) : AC_SQL_CLOSED_MSG);
    sqlite3_finalize(st);
}

/* At most 31 characters of a request's text. */
std::string arg_text(const char *s)
{
    return s ? std::string(s, strnlen(s, 31)) : std::string();
}

// The counts below are served by the statistics indexes of client_time and
// ap_client (ac_sql_schema.cpp); two are written so that SQLite seeks in them
// instead of reading every session of the month, with the same result.
const char SQL_CLIENTS_OF_DATE[] = "select count(distinct cli_mac) from client_time where my_date=date(?)";
const char SQL_CLIENTS_DAY_BEFORE[] =
    "select count(distinct cli_mac) from client_time where my_date=date(?,'-1 day')";
// The number of distinct clients of the month, one index seek per client:
// each step finds the least client above the previous one ("is not null" and
// ">" skip NULL, and the index orders values as DISTINCT tells them apart),
// so each distinct client is counted once, as count(distinct cli_mac) counts
// them. "order by ... limit 1" seeks a little faster than min().
const char SQL_CLIENTS_OF_MONTH[] =
    "with recursive m(c) as (select (select cli_mac from client_time where month=substr(?1,1,7) "
    "and cli_mac is not null order by cli_mac limit 1) "
    "union all select (select cli_mac from client_time where month=substr(?1,1,7) and cli_mac>m.c "
    "order by cli_mac limit 1) from m where m.c is not null) "
    "select count(c) from m";
// Clients whose sessions all share one day value and whose latest session
// lies on the date: seen on that date and no other day of the history.
// Only clients with a session on the date can qualify. For each of them one
// non-NULL day value and no other (count(distinct day) = 1) is read from its
// first index entries: DISTINCT tells days apart as count(distinct) does, and
// stopping at the second distinct day gives 1 exactly when there is one.
const char SQL_ONLY_DATE[] =
    "select count(*) from (select distinct cli_mac c from client_time where my_date=date(?1)) "
    "where (select count(*) from (select distinct day from client_time where cli_mac=c and day is not null "
    "limit 2))=1 "
    "and (select my_date from client_time where id=(select max(id) from client_time where cli_mac=c))=date(?1)";
// The clients of one two-hour slot, both ends included: a range of the
// login-time index, far cheaper than one pass evaluating all twelve slots
// for every session of the day.
const char SQL_CLIENTS_OF_SLOT[] =
    "select count(distinct cli_mac) from client_time where datetime(login_time) between datetime(?1) and datetime(?2)";
const char SQL_CLIENTS_OF_LAST_SLOT[] =
    "select count(distinct cli_mac) from client_time where datetime(login_time) between datetime(?1) and "
    "datetime(?2,'+1 day')";
const char SQL_NEW_BY_AUTH[] =
    "select count(distinct cli_mac) from ap_client where substr(login_time,1,7)=? and auth_type=?";
const char SQL_NEW_BY_TYPE[] =
    "select count(distinct cli_mac) from ap_client where substr(login_time,1,7)=? and client_type=?";
const char SQL_BY_TIMES[] = "select count(*) from ap_client where times=?";
const char SQL_BY_TIMES_MORE[] = "select count(*) from ap_client where times>=4";

} // namespace

int sqlite_analyse_todayonly_client_data(const char *date, int32_t *count)
{
    if (count)
        count_into(SQL_ONLY_DATE, {arg_text(date)}, count, __func__, __LINE__);
    return AC_RET_ERROR; /* not read by its caller */
}

int sqlite_analyse_internet_client_data(const char *date, int32_t *w0, int32_t *w1, int32_t *w2, int32_t *w3)
{
    const std::string d = arg_text(date);
    if (w0)
        count_into(SQL_CLIENTS_OF_DATE, {d}, w0, __func__, __LINE__);
    if (w1)
        count_into(SQL_CLIENTS_DAY_BEFORE, {d}, w1, __func__, __LINE__);
    sqlite_analyse_todayonly_client_data(date, w2);
    if (w3)
        count_into(SQL_CLIENTS_OF_MONTH, {d}, w3, __func__, __LINE__);
    return AC_RET_OK;
}

int sqlite_analyse_someday_client_data(const char *date, int32_t *words)
{
    if (!words)
        return AC_RET_OK;
    const std::string d = arg_text(date);
    const std::string day = d.substr(0, 10);
    std::string start[12];
    for (int k = 0; k < 12; ++k) {
        char t[64];
        if (k < 5)
            snprintf(t, sizeof t, "%s 0%d:00:00", day.c_str(), 2 * k);
        else
            snprintf(t, sizeof t, "%s %d:00:00", day.c_str(), 2 * k);
        start[k] = t;
    }
    // Both ends of a slot are included: a login exactly on a boundary
    // counts in both slots; the last one ends at the start of the next day.
    // A slot whose count fails keeps its word.
    for (int k = 0; k < 11; ++k)
        count_into(SQL_CLIENTS_OF_SLOT, {start[k], start[k + 1]}, &words[k], __func__, __LINE__);
    count_into(SQL_CLIENTS_OF_LAST_SLOT, {start[11], day}, &words[11], __func__, __LINE__);
    count_into(SQL_CLIENTS_OF_DATE, {d}, &words[12], __func__, __LINE__);
    return AC_RET_OK;
}

int sqlite_analyse_auth_data(const char *month, int32_t *words)
{
    if (!words)
        return AC_RET_OK;
    const std::string m = arg_text(month);
    for (int i = 0; i < 6; ++i)
        count_into(SQL_NEW_BY_AUTH, {m, std::to_string(1 << i)}, &words[i], __func__, __LINE__);
    return AC_RET_OK;
}

int sqlite_analyse_client_type(const char *month, int32_t *words)
{
    if (!words)
        return AC_RET_OK;
    const std::string m = arg_text(month);
    int32_t c[7] = {0};
    for (int t = 1; t <= 6; ++t)
        count_into(SQL_NEW_BY_TYPE, {m, std::to_string(t)}, &c[t], __func__, __LINE__);
    words[0] = c[1];
    words[1] = c[2] + c[3];
    words[2] = c[4];
    words[3] = c[6];
    words[4] = c[5];
    return AC_RET_OK;
}

int sqlite_analyse_customer_data(const char *, int32_t *words)
{
    if (!words)
        return AC_RET_ERROR;
    for (int i = 0; i < 3; ++i)
        count_into(SQL_BY_TIMES, {std::to_string(i + 1)}, &words[i], __func__, __LINE__);
    count_into(SQL_BY_TIMES_MORE, {}, &words[3], __func__, __LINE__);
    return AC_RET_ERROR; /* not read by its caller */
}

/* ---- Customer list ---- */

namespace {

constexpr int kExportCap = 3000; /* "loginac" */

// One row per client with the sums over its sessions (a client without
// sessions included); the filter, order and page are appended.
const char SQL_LIST_HEAD[] =
    "select a.auth_info,a.auth_type,a.client_type,a.apname,a.cli_ip,a.cli_mac,ifnull(sum(c.flow),0),"
    "a.login_time,ifnull(sum(c.internet_time),0),count(distinct c.day),a.status,a.id "
    "from ap_client a left join client_time c on c.cli_mac=a.cli_mac ";

void copy_col(sqlite3_stmt *st, int col, uint8_t *field, size_t size)
{
    const unsigned char *t = sqlite3_column_text(st, col);
    if (t)
        memcpy(field, t, strnlen(reinterpret_cast<const char *>(t), size));
}

/* A numeric column, or `empty` when the column holds no value. */
uint32_t col_u32(sqlite3_stmt *st, int col, uint32_t empty)
{
    const unsigned char *t = sqlite3_column_text(st, col);
    if (!t || !*t)
        return empty;
    return static_cast<uint32_t>(sqlite3_column_int64(st, col));
}

} // namespace

int sqlite_get_total_client_data(const CONFIG_WEB *request, uint8_t **reply, int *length)
{
    if (!request || !reply || !length)
        return AC_RET_ERROR;
    const std::string s(request->search_info, strnlen(request->search_info, sizeof request->search_info));
    const int action = request->action;
    const char *order = nullptr;
    if (action == A_ORDER)
        order = s == "asc" ? "asc" : (s == "desc" ? "desc" : nullptr);

    int32_t total = 0;
    if (action == A_OBTAIN || action == A_FILE || (action == A_ORDER && order))
        count_into("select count(*) from ap_client", {}, &total, __func__, __LINE__);
    else if (action == A_SEARCH)
        count_into("select count(*) from ap_client where auth_info=? or cli_mac=?", {s, s}, &total, __func__,
                   __LINE__);
    if (total < 0)
        total = 0;
    if (total == 0) {
        auto *out = static_cast<uint8_t *>(calloc(1, 4));
        if (!out)
            return AC_RET_ERROR;
        *reply = out;
        *length = 4;
        return AC_RET_OK;
    }
    const size_t cap = static_cast<size_t>(total) + 100;
    auto *out = static_cast<uint8_t *>(calloc(1, 4 + sizeof(AC_WTP_Customer_Info_t) * cap));
    if (!out)
        return AC_RET_ERROR;
    memcpy(out, &total, 4);

    // The page, clamped: a negative LIMIT would mean "no limit" to SQLite.
    long long limit = request->page_num < 0 ? 0 : request->page_num;
    long long offset = (static_cast<long long>(request->page) - 1) * limit;
    if (offset < 0)
        offset = 0;
    std::string sql = SQL_LIST_HEAD;
    if (action == A_SEARCH)
        sql += "where a.cli_mac=?1 or a.auth_info=?1 ";
    sql += "group by a.id ";
    if (action == A_ORDER)
        sql += std::string("order by count(distinct c.day) ") + order;
    else
        sql += "order by a.id desc";
    if (action == A_FILE) {
        limit = s == "loginac" ? kExportCap : static_cast<long long>(cap);
        offset = 0;
    }
    limit = std::min<long long>(limit, static_cast<long long>(cap));
    sql += " limit ?2 offset ?3";

    size_t rows = 0;
    {
        ac_sql_hold hold(db);
        sqlite3 *h = hold.handle();
        sqlite3_stmt *st = nullptr;
        int rc = h ? sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) : SQLITE_MISUSE;
        if (rc == SQLITE_OK && action == A_SEARCH)
            rc = sqlite3_bind_text(st, 1, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_int64(st, 2, limit);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_int64(st, 3, offset);
        while (rc == SQLITE_OK && rows < cap) {
            int step = sqlite3_step(st);
            if (step == SQLITE_DONE)
                break;
            if (step != SQLITE_ROW) {
                rc = step;
                break;
            }
            AC_WTP_Customer_Info_t r;
            memset(&r, 0, sizeof r);
            copy_col(st, 0, r.userName, sizeof r.userName);
            r.authType = col_u32(st, 1, 1);
            r.devType = col_u32(st, 2, 1);
            copy_col(st, 3, r.apText, sizeof r.apText);
            r.ipAddr = col_u32(st, 4, 0);
            copy_col(st, 5, r.macAddr, sizeof r.macAddr);
            r.downStreamStatis = static_cast<float>(sqlite3_column_double(st, 6));
            copy_col(st, 7, r.firstAccess, sizeof r.firstAccess);
            r.linkTime = static_cast<uint32_t>(sqlite3_column_int64(st, 8));
            r.accessCount = static_cast<uint32_t>(sqlite3_column_int64(st, 9));
            r.stat = static_cast<uint8_t>(sqlite3_column_int(st, 10));
            memcpy(out + 4 + rows * sizeof r, &r, sizeof r);
            ++rows;
        }
        if (rc != SQLITE_OK)
            AC_ERR("select error,errmsg=%s\n", h ? sqlite3_errmsg(h) : AC_SQL_CLOSED_MSG);
        sqlite3_finalize(st);
    }
    // The live values of online clients, read after db's lock is released
    // (the client table's lock comes first in the order).
    for (size_t i = 0; i < rows; ++i) {
        AC_WTP_Customer_Info_t r;
        memcpy(&r, out + 4 + i * sizeof r, sizeof r);
        if (r.stat != 1)
            continue;
        uint8_t mac[6];
        char text[18] = {0};
        memcpy(text, r.macAddr, 17);
        if (!ethaddr_aton(text, mac))
            continue;
        CONFIG_AC_CLIENT live;
        if (!ac_client_info_get(mac, &live))
            continue;
        r.downStreamStatis += live.client_info.flow;
        r.linkTime += live.client_info.internet_time;
        r.authType = live.client_info.auth_type;
        r.devType = live.client_info.client_type;
        memset(r.userName, 0, sizeof r.userName);
        memcpy(r.userName, live.client_info.auth_info, sizeof live.client_info.auth_info);
        memcpy(out + 4 + i * sizeof r, &r, sizeof r);
    }
    *reply = out;
    *length = static_cast<int>(4 + rows * sizeof(AC_WTP_Customer_Info_t));
    return AC_RET_OK;
}

int sqlite_delete_offline_client_data(void)
{
    char *err = nullptr;
    int rc = ac_sql_exec(db, "delete from ap_client where status=0", nullptr, nullptr, &err);
    if (rc == SQLITE_OK) {
        sqlite3_free(err);
        err = nullptr;
        rc = ac_sql_exec(db, "delete from client_time where logout_time!='NULL'", nullptr, nullptr, &err);
    }
    if (rc != SQLITE_OK)
        AC_ERR("delete error ret=%d,errmsg=%s\n", rc, err ? err : "");
    sqlite3_free(err);
    return rc == SQLITE_OK ? AC_RET_OK : AC_RET_ERROR;
}
