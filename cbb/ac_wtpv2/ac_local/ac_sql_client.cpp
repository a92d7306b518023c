/*
 * Client sessions: the online and offline batches, the close of open
 * sessions at start and the monthly clean-up (see ac_sql_client.h).
 *
 * Statements bind their values (client texts, MAC texts, times) as
 * parameters; each is prepared once per connection (ac_sql_run_bound).
 */
#include "ac_sql_client.h"

#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ac_sql.h"

namespace {

constexpr long kClearGap = 18000; /* seconds between two clean-ups */

// The newest rows by max(id) over the client's index entries: "order by id
// desc limit 1" lets SQLite walk the whole table backwards instead.
const char SQL_NEWEST_SESSION[] =
    "select id,login_time from client_time where id=(select max(id) from client_time where cli_mac=?)";
const char SQL_REOPEN_SESSION[] = "update client_time set logout_time='NULL' where id=?";
const char SQL_NEW_SESSION[] =
    "insert into client_time values(NULL,?,?,?,?,?,'NULL',0,0,0)";
const char SQL_COUNT_CLIENT[] = "select count(*) from ap_client where cli_mac=?";
const char SQL_VISIT_DAYS[] = "select count(distinct day) from client_time where cli_mac=?";
const char SQL_UPDATE_CLIENT[] =
    "update ap_client set apmac=?,cli_ip=?,status=?,apname=?,ssid=?,signel=?,auth_type=?,auth_info=?,"
    "client_type=?,auth_index=?,times=?,radio=? where cli_mac=?";
const char SQL_INSERT_CLIENT[] = "insert into ap_client values(NULL,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
const char SQL_OPEN_SESSION_VALUES[] = "select flow,internet_time from client_time where id="
                                       "(select max(id) from client_time where cli_mac=? and logout_time='NULL')";
const char SQL_CLOSE_SESSIONS[] =
    "update client_time set logout_time=?,link_time=?,flow=?,internet_time=? where cli_mac=? and logout_time='NULL'";
const char SQL_CLIENT_OFFLINE[] = "update ap_client set status=0,auth_type=?,auth_info=?,client_type=? where cli_mac=?";

std::string mac_text(const uint8_t *m)
{
    char t[18];
    snprintf(t, sizeof t, MAC_FMT, MAC_ARG(m));
    return t;
}

/* A fixed text field up to its first NUL. */
int field_len(const uint8_t *f, size_t size)
{
    return static_cast<int>(strnlen(reinterpret_cast<const char *>(f), size));
}

int bind_text(sqlite3_stmt *st, int i, const std::string &s)
{
    return sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

int bind_field(sqlite3_stmt *st, int i, const uint8_t *f, size_t size)
{
    return sqlite3_bind_text(st, i, reinterpret_cast<const char *>(f), field_len(f, size), SQLITE_TRANSIENT);
}

int32_t ip_int(const uint8_t *ip)
{
    int32_t v;
    memcpy(&v, ip, 4);
    return v;
}

struct tm local_now()
{
    time_t now = ac_clients_now();
    struct tm tm;
    localtime_r(&now, &tm);
    return tm;
}

void print_sql_error(const char *fn, int line, const char *what, int rc, const char *err)
{
    AC_ERR_AT(fn, line, "%s,Error code:%d,Reason:%s\n", what, rc, err ? err : "");
}

/*
 * One batch's transaction on db, with db's lock held for the whole of it.
 * begin() refuses a connection that already has a transaction open: it is
 * not ours to end.
 */
class client_tx {
public:
    client_tx() : hold_(db) {}

    bool begin(const char *fn, int line, const char *what)
    {
        sqlite3 *h = hold_.handle();
        if (!h) {
            print_sql_error(fn, line, what, SQLITE_MISUSE, AC_SQL_CLOSED_MSG);
            return false;
        }
        if (!sqlite3_get_autocommit(h)) {
            print_sql_error(fn, line, what, SQLITE_MISUSE, "another transaction is open on the connection");
            return false;
        }
        return exec("begin transaction", fn, line, what);
    }

    bool exec(const char *sql, const char *fn, int line, const char *what)
    {
        char *err = nullptr;
        int rc = sqlite3_exec(hold_.handle(), sql, nullptr, nullptr, &err);
        if (rc != SQLITE_OK)
            print_sql_error(fn, line, what, rc, err);
        sqlite3_free(err);
        return rc == SQLITE_OK;
    }

    /* Commits, or rolls back a failed batch; also rolls back when the
     * commit itself fails, so the connection is never left inside it. */
    bool end(bool ok, const char *fn, int line)
    {
        if (ok && exec("commit transaction", fn, line, "commit error"))
            return true;
        if (!sqlite3_get_autocommit(hold_.handle()))
            exec("rollback transaction", fn, line, "rollback error");
        return false;
    }

private:
    ac_sql_hold hold_;
};

/* Runs a bound statement on db; prints `what` on failure. */
template <typename Bind>
bool run(const char *sql, const char *what, const char *fn, int line, Bind bind,
         const std::function<void(sqlite3_stmt *)> &row = {})
{
    char *err = nullptr;
    int rc = ac_sql_run_bound(db, sql, bind, &err, row);
    if (rc != SQLITE_OK)
        print_sql_error(fn, line, what, rc, err);
    sqlite3_free(err);
    return rc == SQLITE_OK;
}

bool open_session(const CONFIG_AC_CLIENT &c, const struct tm &now, const std::string &login,
                  const std::string &date, const std::string &month)
{
    const std::string mac = mac_text(c.client_info.mac);
    long long id = -1;
    std::string last;
    if (!run(SQL_NEWEST_SESSION, "select  error", __func__, __LINE__,
             [&](sqlite3_stmt *st) { return bind_text(st, 1, mac); },
             [&](sqlite3_stmt *st) {
                 id = sqlite3_column_int64(st, 0);
                 const unsigned char *t = sqlite3_column_text(st, 1);
                 last = t ? reinterpret_cast<const char *>(t) : "";
             }))
        return false;
    if (id >= 0) {
        struct tm then;
        memset(&then, 0, sizeof then);
        const char *end = strptime(last.c_str(), "%Y-%m-%d %H:%M:%S", &then);
        // Back within the hour on the same day of the month: the session
        // goes on (month and year are not compared).
        if (end && then.tm_mday == now.tm_mday && now.tm_hour - then.tm_hour <= 1)
            return run(SQL_REOPEN_SESSION, "add client error", __func__, __LINE__,
                       [&](sqlite3_stmt *st) { return sqlite3_bind_int64(st, 1, id); });
    }
    return run(SQL_NEW_SESSION, "add client error", __func__, __LINE__, [&](sqlite3_stmt *st) {
        int rc = bind_text(st, 1, mac);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_int(st, 2, now.tm_mday);
        if (rc == SQLITE_OK)
            rc = bind_text(st, 3, month);
        if (rc == SQLITE_OK)
            rc = bind_text(st, 4, date);
        if (rc == SQLITE_OK)
            rc = bind_text(st, 5, login);
        return rc;
    });
}

bool store_client_row(const CONFIG_AC_CLIENT &c, const std::string &login)
{
    const std::string mac = mac_text(c.client_info.mac);
    int rows = 0, days = 0;
    auto by_mac = [&](sqlite3_stmt *st) { return bind_text(st, 1, mac); };
    if (!run(SQL_COUNT_CLIENT, "select  error", __func__, __LINE__, by_mac,
             [&](sqlite3_stmt *st) { rows = sqlite3_column_int(st, 0); }))
        return false;
    if (!run(SQL_VISIT_DAYS, "select  error", __func__, __LINE__, by_mac,
             [&](sqlite3_stmt *st) { days = sqlite3_column_int(st, 0); }))
        return false;
    const std::string apmac = mac_text(c.apmac);
    const CLIENT_IP &ci = c.client_info;
    // The columns shared by the update and the insert, from apmac to
    // auth_index; the insert names the client second. Returns the result
    // and the next parameter's number.
    auto bind_common = [&](sqlite3_stmt *st, bool with_mac) {
        int i = 1, rc = SQLITE_OK;
        auto ok = [&](int r) { if (rc == SQLITE_OK) rc = r; };
        ok(bind_text(st, i++, apmac));
        if (with_mac)
            ok(bind_text(st, i++, mac));
        ok(sqlite3_bind_int(st, i++, ip_int(ci.ip)));
        ok(sqlite3_bind_int(st, i++, c.status));
        ok(bind_field(st, i++, c.name, sizeof c.name));
        ok(bind_field(st, i++, c.ssid, sizeof c.ssid));
        ok(sqlite3_bind_int(st, i++, ci.signal));
        ok(sqlite3_bind_int(st, i++, ci.auth_type));
        ok(bind_field(st, i++, ci.auth_info, sizeof ci.auth_info));
        ok(sqlite3_bind_int(st, i++, ci.client_type));
        ok(sqlite3_bind_int(st, i++, ci.call_auth_flag));
        return std::make_pair(rc, i);
    };
    if (rows > 0)
        return run(SQL_UPDATE_CLIENT, "add client error", __func__, __LINE__, [&](sqlite3_stmt *st) {
            auto [rc, i] = bind_common(st, false);
            if (rc == SQLITE_OK)
                rc = sqlite3_bind_int(st, i++, days);
            if (rc == SQLITE_OK)
                rc = sqlite3_bind_int(st, i++, c.radio);
            if (rc == SQLITE_OK)
                rc = bind_text(st, i, mac);
            return rc;
        });
    return run(SQL_INSERT_CLIENT, "add client error", __func__, __LINE__, [&](sqlite3_stmt *st) {
        auto [rc, i] = bind_common(st, true);
        if (rc == SQLITE_OK)
            rc = bind_text(st, i++, login);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_int(st, i++, days);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_int(st, i, c.radio);
        return rc;
    });
}

} // namespace

int sqlite_add_client(const CONFIG_AC_CLIENT *clients, int n)
{
    if (!clients || n <= 0)
        return AC_RET_NULL_POINTER;
    const struct tm now = local_now();
    if (now.tm_year + 1900 == 2011)
        return AC_RET_ERROR; /* the clock is not set yet */
    char login[80], date[48], month[32];
    snprintf(login, sizeof login, "%04d-%02d-%02d %02d:%02d:%02d", now.tm_year + 1900, now.tm_mon + 1,
             now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    snprintf(date, sizeof date, "%04d-%02d-%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
    snprintf(month, sizeof month, "%04d-%02d", now.tm_year + 1900, now.tm_mon + 1);

    client_tx tx;
    if (!tx.begin(__func__, __LINE__, "add client error"))
        return AC_RET_ERROR;
    bool ok = true;
    for (int i = 0; ok && i < n; ++i)
        ok = open_session(clients[i], now, login, date, month);
    for (int i = 0; ok && i < n; ++i)
        ok = store_client_row(clients[i], login);
    return tx.end(ok, __func__, __LINE__) ? AC_RET_OK : AC_RET_ERROR;
}

int sqlite_update_client(const CONFIG_AC_CLIENT *clients, int n)
{
    if (!clients || n <= 0)
        return AC_RET_NULL_POINTER;
    const struct tm now = local_now();
    char logout[80];
    snprintf(logout, sizeof logout, "%04d-%02d-%02d %02d:%02d:%02d", now.tm_year + 1900, now.tm_mon + 1,
             now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    const std::string out = logout;

    client_tx tx;
    if (!tx.begin(__func__, __LINE__, "update client error"))
        return AC_RET_ERROR;
    bool ok = true;
    for (int i = 0; ok && i < n; ++i) {
        const CONFIG_AC_CLIENT &c = clients[i];
        const CLIENT_IP &ci = c.client_info;
        const std::string mac = mac_text(ci.mac);
        double flow = 0;
        long long inet = 0;
        ok = run(SQL_OPEN_SESSION_VALUES, "update client error", __func__, __LINE__,
                 [&](sqlite3_stmt *st) { return bind_text(st, 1, mac); },
                 [&](sqlite3_stmt *st) {
                     flow = sqlite3_column_double(st, 0);
                     inet = sqlite3_column_int64(st, 1);
                 });
        if (!ok)
            break;
        // Written with two decimals, as the history has always kept it.
        const double total_flow = std::round((static_cast<double>(ci.flow) + flow) * 100.0) / 100.0;
        ok = run(SQL_CLOSE_SESSIONS, "update client error", __func__, __LINE__, [&](sqlite3_stmt *st) {
            int rc = bind_text(st, 1, out);
            if (rc == SQLITE_OK)
                rc = sqlite3_bind_int64(st, 2, static_cast<long long>(ci.time) + inet);
            if (rc == SQLITE_OK)
                rc = sqlite3_bind_double(st, 3, total_flow);
            if (rc == SQLITE_OK)
                rc = sqlite3_bind_int64(st, 4, static_cast<long long>(ci.internet_time) + inet);
            if (rc == SQLITE_OK)
                rc = bind_text(st, 5, mac);
            return rc;
        });
        if (!ok)
            break;
        ok = run(SQL_CLIENT_OFFLINE, "update client error", __func__, __LINE__, [&](sqlite3_stmt *st) {
            int rc = sqlite3_bind_int(st, 1, ci.auth_type);
            if (rc == SQLITE_OK)
                rc = bind_field(st, 2, ci.auth_info, sizeof ci.auth_info);
            if (rc == SQLITE_OK)
                rc = sqlite3_bind_int(st, 3, ci.client_type);
            if (rc == SQLITE_OK)
                rc = bind_text(st, 4, mac);
            return rc;
        });
    }
    return tx.end(ok, __func__, __LINE__) ? AC_RET_OK : AC_RET_ERROR;
}

namespace {

void run_plain(const char *sql, const char *what, const char *fn, int line)
{
    char *err = nullptr;
    int rc = ac_sql_exec(db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK)
        print_sql_error(fn, line, what, rc, err);
    sqlite3_free(err);
}

} // namespace

int sqlite_check_unonline_client(void)
{
    const struct tm now = local_now();
    char sql[160];
    snprintf(sql, sizeof sql, "update client_time set logout_time='%04d-%02d-%02d %02d:%02d' where logout_time='NULL'",
             now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min);
    run_plain(sql, "update client error", __func__, __LINE__);
    run_plain("update ap_client set status=0", "update client error", __func__, __LINE__);
    return AC_RET_OK;
}

int clear_month_client_data(void)
{
    return clear_month_client_data_at(ac_clients_now());
}

int clear_month_client_data_at(time_t now)
{
    static time_t last_run = 0;
    if (std::llabs(static_cast<long long>(now) - static_cast<long long>(last_run)) <= kClearGap)
        return AC_RET_OK;
    last_run = now;

    struct tm tm;
    localtime_r(&now, &tm);
    int year = tm.tm_year + 1900, month = tm.tm_mon; /* tm_mon counts from 0: the previous month */
    if (month == 0) {
        month = 12;
        --year;
    }
    char sql[160];
    snprintf(sql, sizeof sql, "delete from client_time where month='%04d-%02d'", year, month);
    run_plain(sql, "select client error", __func__, __LINE__);
    snprintf(sql, sizeof sql, "delete from ap_client where substr(login_time,1,7)='%04d-%02d'", year, month);
    run_plain(sql, "select client error", __func__, __LINE__);
    return AC_RET_OK;
}
