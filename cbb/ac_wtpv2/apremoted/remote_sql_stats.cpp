/*
 * The web interface's answers from the slaves' clients and sessions: counts,
 * the online list and the customer list (see remote_sql.h). The date, month
 * and search texts of a request are bound, never put into a statement.
 */
#include "remote_ac_sql.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ac_env.h"
#include "acwtp.h"
#include "remote_sql_db.h"

namespace {

/* At most 32 bytes of a request's text. */
std::string arg_text(const char *s)
{
    return s ? std::string(s, strnlen(s, 32)) : std::string();
}

/* One count of a statistic: printed and left 0 when it fails. */
bool stat_count(sqlite3 *h, const char *sql, std::initializer_list<remote_sql_arg> args, int32_t *out,
                const char *fn, int line)
{
    int n = 0;
    std::string err;
    if (remote_sql_count(h, sql, args, &n, &err) != SQLITE_OK) {
        AC_ERR_AT(fn, line, "errmsg=%s\n", err.c_str());
        *out = 0;
        return false;
    }
    *out = n;
    return true;
}

#define STAT(h, sql, out, ...) stat_count(h, sql, {__VA_ARGS__}, out, __func__, __LINE__)

/* The five terminal groups from the counts of client_type 1 to 6. */
void five_groups(const int32_t by_type[7], int32_t out[5])
{
    out[0] = by_type[1];
    out[1] = by_type[2] + by_type[3];
    out[2] = by_type[4];
    out[3] = by_type[6];
    out[4] = by_type[5];
}

const char SQL_TYPE_ALL[] = "select count(distinct cli_mac) from " REMOTE_CLIENT_TABLE " where \t\t\t client_type=?";
const char SQL_TYPE_OF_MONTH[] =
    "select count(distinct cli_mac) from " REMOTE_CLIENT_TABLE " where substr(first_login,1,7)=? and client_type=?";
const char SQL_DATE[] = "select count(distinct cli_mac) from " REMOTE_TIME_TABLE " where my_date=date(?)";
const char SQL_DAY_BEFORE[] =
    "select count(distinct cli_mac) from " REMOTE_TIME_TABLE " where my_date=date(?,'-1 day')";
const char SQL_MONTH[] = "select count(distinct cli_mac) from " REMOTE_TIME_TABLE " where month=substr(?,1,7)";
// Clients whose sessions all lie on one day of the month and whose latest
// date is D; only clients seen on D can qualify, so they are looked up first.
const char SQL_TODAY_ONLY[] =
    "select count(*) from (select count(distinct day) days,max(my_date) d from " REMOTE_TIME_TABLE
    " where cli_mac in (select cli_mac from " REMOTE_TIME_TABLE " where my_date=date(?1)) group by cli_mac) "
    "where days=1 and d=date(?1)";
const char SQL_BUCKET[] =
    "select count(distinct cli_mac) from " REMOTE_TIME_TABLE " where login_time between ? and ?";
const char SQL_AUTH[] =
    "select count(distinct cli_mac) from " REMOTE_CLIENT_TABLE " where substr(first_login,1,7)=? and auth_type=?";
// Visit days per client within the month M.
const char SQL_VISIT_DAYS[] = "select sum(n=1),sum(n=2),sum(n=3),sum(n>=4) from (select count(distinct day) n from "
                              REMOTE_TIME_TABLE " where month=? group by cli_mac)";
const char SQL_ONLINE_ACMAC[] =
    "select count(distinct cli_mac) from " REMOTE_TIME_TABLE " where acmac=? and logout_time='NULL'";

const char SQL_ONLINE_LIST[] =
    "select client_type,acname,cli_ip,cli_mac,auth_type,internet_time,flow from (select ac_client.*, internet_time, "
    "flow from(ac_client) left join  \t\t\t\tac_client_time on ac_client.cli_mac = ac_client_time.cli_mac GROUP "
    "BY ac_client.cli_mac) as b \t\t\t\twhere status=1";

#define CUSTOMER_SELECT                                                                                          \
    "select auth_info,auth_type,client_type,acname,apname,cli_ip,ac_client.cli_mac,flow,first_login,internet_time," \
    "count from (select ac_client.*, sum(internet_time+0) as internet_time, sum(flow+0) as flow,"                 \
    "count(distinct ac_client_time.day) as count from(ac_client) left join ac_client_time on ac_client.cli_mac = " \
    "ac_client_time.cli_mac "
const char SQL_CUSTOMERS_PAGE[] = CUSTOMER_SELECT "GROUP BY ac_client.cli_mac) as ac_client order by id desc limit ?,?";
const char SQL_CUSTOMERS_SEARCH[] = CUSTOMER_SELECT
    "where ac_client.cli_mac=?1 or ac_client.auth_info=?1 GROUP BY ac_client.cli_mac) as ac_client order by id desc "
    "limit ?2,?3";
const char SQL_CUSTOMERS_ASC[] = CUSTOMER_SELECT "GROUP BY ac_client.cli_mac) as ac_client order by count asc limit ?,?";
const char SQL_CUSTOMERS_DESC[] =
    CUSTOMER_SELECT "GROUP BY ac_client.cli_mac) as ac_client order by count desc limit ?,?";
const char SQL_CUSTOMERS_ALL[] = CUSTOMER_SELECT "GROUP BY ac_client.cli_mac) as ac_client order by id desc";

void customer_row(sqlite3_stmt *st, remote_customer_cgi_data *r)
{
    memset(r, 0, sizeof *r);
    remote_col_text(st, 0, r->userName, sizeof r->userName);
    r->authType = remote_col_empty(st, 1) ? 1 : static_cast<uint32_t>(sqlite3_column_int(st, 1));
    r->devType = remote_col_empty(st, 2) ? 1 : static_cast<uint32_t>(sqlite3_column_int(st, 2));
    remote_col_text(st, 3, r->acText, sizeof r->acText);
    remote_col_text(st, 4, r->apText, sizeof r->apText);
    const int32_t ip = sqlite3_column_int(st, 5);
    memcpy(r->ip, &ip, 4);
    remote_col_text(st, 6, r->mac, sizeof r->mac - 1);
    r->downStreamStatis = static_cast<float>(sqlite3_column_double(st, 7));
    remote_col_text(st, 8, r->firstAccess, sizeof r->firstAccess);
    r->linkTime = static_cast<uint32_t>(sqlite3_column_int64(st, 9));
    const int days = sqlite3_column_int(st, 10);
    r->accessCount = days > 0 ? static_cast<uint32_t>(days) : 1;
}

} // namespace

const char *remote_client_type_name(int client_type)
{
    static const char *const names[] = {nullptr, "Android", "IOS", "IOS", "WPhone", "Other", "PC"};
    return client_type >= 1 && client_type <= 6 ? names[client_type] : "android";
}

int sqlite_query_ac_online_client_num(const uint8_t mac[6], uint32_t *count)
{
    if (!mac || !count)
        return AC_RET_ERROR;
    remote_sql_hold hold;
    int32_t n = 0;
    const bool ok = STAT(hold.handle(), SQL_ONLINE_ACMAC, &n, remote_mac_text(mac));
    *count = n > 0 ? static_cast<uint32_t>(n) : 0;
    return ok ? AC_RET_OK : AC_RET_ERROR;
}

int sqlite_remote_get_online_client_count(uint32_t *count)
{
    if (!count)
        return AC_RET_ERROR;
    remote_sql_hold hold;
    std::string err;
    const int rc =
        remote_sql_count(hold.handle(), "select count(*) from " REMOTE_CLIENT_TABLE " where status=1", {}, count, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("ret= %d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

int sqilte_remote_get_online_client(remote_dev_cgi_data *buf, uint32_t room, uint32_t *count)
{
    if (!buf || !count)
        return AC_RET_ERROR;
    *count = 0;
    remote_sql_hold hold;
    std::string err;
    const int rc = remote_sql_run(
        hold.handle(), SQL_ONLINE_LIST, {},
        [&](sqlite3_stmt *st) {
            if (*count >= room)
                return false;
            remote_dev_cgi_data &r = buf[*count];
            memset(&r, 0, sizeof r);
            snprintf(r.devType, sizeof r.devType, "%s", remote_client_type_name(sqlite3_column_int(st, 0)));
            remote_col_text(st, 1, r.ac_text, sizeof r.ac_text - 1);
            const int32_t ip = sqlite3_column_int(st, 2);
            memcpy(r.ip, &ip, 4);
            remote_col_text(st, 3, r.mac, sizeof r.mac - 1);
            r.currentststus = 1;
            r.authType = static_cast<uint8_t>(sqlite3_column_int(st, 4));
            r.linkTime = static_cast<uint32_t>(sqlite3_column_int64(st, 5));
            r.downStreamStatis = static_cast<float>(sqlite3_column_double(st, 6));
            ++*count;
            return true;
        },
        &err);
    if (rc != SQLITE_OK) {
        AC_ERR("select failue ,Error code:%d,Reason:%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

int sqlite_analyse_remote_client_type(const char *, int32_t counts[5])
{
    if (!counts)
        return AC_RET_ERROR;
    int32_t by_type[7] = {0};
    bool ok = true;
    remote_sql_hold hold;
    for (int t = 1; t <= 6; ++t)
        ok &= STAT(hold.handle(), SQL_TYPE_ALL, &by_type[t], t);
    five_groups(by_type, counts);
    return ok ? AC_RET_OK : AC_RET_ERROR;
}

int sqlite_remote_analyse_todayonly_client_data(const char *date, int32_t *count)
{
    if (!count)
        return AC_RET_ERROR;
    remote_sql_hold hold;
    return STAT(hold.handle(), SQL_TODAY_ONLY, count, arg_text(date)) ? AC_RET_OK : AC_RET_ERROR;
}

int sqlite_remote_analyse_internet_client_data(const char *date, int32_t counts[4])
{
    if (!counts)
        return AC_RET_ERROR;
    const std::string d = arg_text(date);
    bool ok = true;
    {
        remote_sql_hold hold;
        ok &= STAT(hold.handle(), SQL_DATE, &counts[0], d);
        ok &= STAT(hold.handle(), SQL_DAY_BEFORE, &counts[1], d);
        ok &= STAT(hold.handle(), SQL_MONTH, &counts[3], d);
    }
    ok &= sqlite_remote_analyse_todayonly_client_data(d.c_str(), &counts[2]) == AC_RET_OK;
    return ok ? AC_RET_OK : AC_RET_ERROR;
}

int sqlite_remote_analyse_someday_client_data(const char *date, int32_t counts[13])
{
    if (!counts)
        return AC_RET_ERROR;
    const std::string day = arg_text(date).substr(0, 10);
    bool ok = true;
    remote_sql_hold hold;
    for (int i = 0; i < 12; ++i) {
        char from[48], to[48];
        snprintf(from, sizeof from, "%s %02d:00:00", day.c_str(), 2 * i);
        snprintf(to, sizeof to, "%s %02d:00:00", day.c_str(), 2 * i + 2); // the last bucket ends at 24:00:00
        ok &= STAT(hold.handle(), SQL_BUCKET, &counts[i], from, to);
    }
    ok &= STAT(hold.handle(), SQL_DATE, &counts[12], day);
    return ok ? AC_RET_OK : AC_RET_ERROR;
}

int sqlite_remote_analyse_auth_data(const char *month, int32_t counts[6])
{
    if (!counts)
        return AC_RET_ERROR;
    const std::string m = arg_text(month);
    bool ok = true;
    remote_sql_hold hold;
    for (int i = 0; i < 6; ++i)
        ok &= STAT(hold.handle(), SQL_AUTH, &counts[i], m, 1 << i);
    return ok ? AC_RET_OK : AC_RET_ERROR;
}

int sqlite_remote_analyse_client_type(const char *month, int32_t counts[5])
{
    if (!counts)
        return AC_RET_ERROR;
    const std::string m = arg_text(month);
    int32_t by_type[7] = {0};
    bool ok = true;
    remote_sql_hold hold;
    for (int t = 1; t <= 6; ++t)
        ok &= STAT(hold.handle(), SQL_TYPE_OF_MONTH, &by_type[t], m, t);
    five_groups(by_type, counts);
    return ok ? AC_RET_OK : AC_RET_ERROR;
}

int sqlite_remote_analyse_customer_data(const char *month, int32_t counts[4])
{
    if (!counts)
        return AC_RET_ERROR;
    memset(counts, 0, 4 * sizeof *counts);
    remote_sql_hold hold;
    std::string err;
    const int rc = remote_sql_run(
        hold.handle(), SQL_VISIT_DAYS, {arg_text(month)},
        [counts](sqlite3_stmt *st) {
            for (int i = 0; i < 4; ++i)
                counts[i] = sqlite3_column_int(st, i);
            return false;
        },
        &err);
    if (rc != SQLITE_OK) {
        AC_ERR("errmsg=%s\n", err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

int sqlite_remote_get_total_client_data(const config_web *web, uint8_t **reply, uint32_t *len)
{
    if (!web || !reply || !len)
        return AC_RET_ERROR;
    *reply = nullptr;
    *len = 0;
    const std::string search(web->search_info, strnlen(web->search_info, sizeof web->search_info));
    remote_sql_hold hold;
    sqlite3 *h = hold.handle();
    std::string err;
    int count = 0;
    int rc = SQLITE_OK;
    switch (web->action) {
    case A_OBTAIN:
    case A_ORDER:
    case A_FILE:
        rc = remote_sql_count(h, "select count(*) from " REMOTE_CLIENT_TABLE " ", {}, &count, &err);
        break;
    case A_SEARCH:
        rc = remote_sql_count(h, "select count(*) from " REMOTE_CLIENT_TABLE " where auth_info=?1 or cli_mac=?1",
                              {search}, &count, &err);
        break;
    default:
        break;
    }
    if (rc != SQLITE_OK) {
        AC_ERR("errmsg=%s\n", err.c_str());
        count = 0;
    }
    if (count <= 0) {
        *reply = static_cast<uint8_t *>(calloc(1, 4));
        if (!*reply)
            return AC_RET_ERROR;
        *len = 4;
        return AC_RET_OK;
    }
    const size_t room = static_cast<size_t>(count) + REMOTE_LIST_SLACK;
    uint8_t *buf = static_cast<uint8_t *>(calloc(1, 4 + room * sizeof(remote_customer_cgi_data)));
    if (!buf)
        return AC_RET_ERROR;
    const uint32_t total = static_cast<uint32_t>(count);
    memcpy(buf, &total, 4);
    // A page from outside: its size bounded by the room, its offset by the
    // rows there are.
    const long long page_num = web->page_num < 0 ? 0 : std::min<long long>(web->page_num, static_cast<long long>(room));
    const long long offset = web->page <= 1 ? 0 : std::min<long long>((web->page - 1LL) * page_num, count);
    size_t rows = 0;
    const remote_sql_row take = [&](sqlite3_stmt *st) {
        if (rows >= room)
            return false;
        remote_customer_cgi_data r;
        customer_row(st, &r);
        memcpy(buf + 4 + rows * sizeof r, &r, sizeof r);
        ++rows;
        return true;
    };
    switch (web->action) {
    case A_OBTAIN:
        rc = remote_sql_run(h, SQL_CUSTOMERS_PAGE, {offset, page_num}, take, &err);
        break;
    case A_SEARCH:
        rc = remote_sql_run(h, SQL_CUSTOMERS_SEARCH, {search, offset, page_num}, take, &err);
        break;
    case A_ORDER:
        // Only the two directions; any other text gives the count alone.
        if (search == "asc")
            rc = remote_sql_run(h, SQL_CUSTOMERS_ASC, {offset, page_num}, take, &err);
        else if (search == "desc")
            rc = remote_sql_run(h, SQL_CUSTOMERS_DESC, {offset, page_num}, take, &err);
        break;
    case A_FILE:
        rc = remote_sql_run(h, SQL_CUSTOMERS_ALL, {}, take, &err);
        break;
    }
    if (rc != SQLITE_OK)
        AC_ERR("select error,errmsg=%s\n", err.c_str());
    *reply = buf;
    *len = static_cast<uint32_t>(4 + rows * sizeof(remote_customer_cgi_data));
    return AC_RET_OK;
}
