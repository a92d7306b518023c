/*
 * Client sessions: the online and offline batches, the close of open
 * sessions at start and the monthly clean-up (see ac_sql_client.h).
 *
 * Statements bind their values (client texts, MAC texts, times) as
 * parameters; each is prepared once per connection (ac_sql_run_bound).
 *
 * A batch that fails for a passing reason (the file locked past the busy
 * time-out, a full disk, an I/O error) stays due, as the AP rows do: it is
 * kept with the time it was made and written, before any later batch, by the
 * next batch or housekeeping tick that finds the file writable again.
 */
#include "ac_sql_client.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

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

struct tm local_tm(time_t t)
{
    struct tm tm;
    localtime_r(&t, &tm);
    return tm;
}

struct tm local_now()
{
    return local_tm(ac_clients_now());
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

    /* SQLite's result; SQLITE_MISUSE for a closed connection or a
     * transaction of someone else's. */
    int begin(const char *fn, int line, const char *what)
    {
        sqlite3 *h = hold_.handle();
        if (!h) {
            print_sql_error(fn, line, what, SQLITE_MISUSE, AC_SQL_CLOSED_MSG);
            return SQLITE_MISUSE;
        }
        if (!sqlite3_get_autocommit(h)) {
            print_sql_error(fn, line, what, SQLITE_MISUSE, "another transaction is open on the connection");
            return SQLITE_MISUSE;
        }
        return exec("begin transaction", fn, line, what);
    }

    int exec(const char *sql, const char *fn, int line, const char *what)
    {
        char *err = nullptr;
        int rc = sqlite3_exec(hold_.handle(), sql, nullptr, nullptr, &err);
        if (rc != SQLITE_OK)
            print_sql_error(fn, line, what, rc, err);
        sqlite3_free(err);
        return rc;
    }

    /* Commits after `rc` SQLITE_OK, else rolls back; also rolls back when
     * the commit itself fails, so the connection is never left inside the
     * batch. The batch's result: `rc`, or the commit's failure. */
    int end(int rc, const char *fn, int line)
    {
        if (rc == SQLITE_OK)
            rc = exec("commit transaction", fn, line, "commit error");
        if (rc != SQLITE_OK && !sqlite3_get_autocommit(hold_.handle()))
            exec("rollback transaction", fn, line, "rollback error");
        return rc;
    }

private:
    ac_sql_hold hold_;
};

/* Runs a bound statement on db; prints `what` on failure. SQLite's result. */
template <typename Bind>
int run(const char *sql, const char *what, const char *fn, int line, Bind bind,
        const std::function<void(sqlite3_stmt *)> &row = {})
{
    char *err = nullptr;
    int rc = ac_sql_run_bound(db, sql, bind, &err, row);
    if (rc != SQLITE_OK)
        print_sql_error(fn, line, what, rc, err);
    sqlite3_free(err);
    return rc;
}

int open_session(const CONFIG_AC_CLIENT &c, const struct tm &now, const std::string &login,
                 const std::string &date, const std::string &month)
{
    const std::string mac = mac_text(c.client_info.mac);
    long long id = -1;
    std::string last;
    const int found = run(SQL_NEWEST_SESSION, "select  error", __func__, __LINE__,
                          [&](sqlite3_stmt *st) { return bind_text(st, 1, mac); },
                          [&](sqlite3_stmt *st) {
                              id = sqlite3_column_int64(st, 0);
                              const unsigned char *t = sqlite3_column_text(st, 1);
                              last = t ? reinterpret_cast<const char *>(t) : "";
                          });
    if (found != SQLITE_OK)
        return found;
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

int store_client_row(const CONFIG_AC_CLIENT &c, const std::string &login)
{
    const std::string mac = mac_text(c.client_info.mac);
    int rows = 0, days = 0;
    auto by_mac = [&](sqlite3_stmt *st) { return bind_text(st, 1, mac); };
    int counted = run(SQL_COUNT_CLIENT, "select  error", __func__, __LINE__, by_mac,
                      [&](sqlite3_stmt *st) { rows = sqlite3_column_int(st, 0); });
    if (counted == SQLITE_OK)
        counted = run(SQL_VISIT_DAYS, "select  error", __func__, __LINE__, by_mac,
                      [&](sqlite3_stmt *st) { days = sqlite3_column_int(st, 0); });
    if (counted != SQLITE_OK)
        return counted;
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

/* One online batch made at `when`: its sessions, then its client rows, in
 * one transaction. SQLite's result of the first failure, or SQLITE_OK. */
int write_online(const CONFIG_AC_CLIENT *clients, size_t n, time_t when)
{
    const struct tm now = local_tm(when);
    char login[80], date[48], month[32];
    snprintf(login, sizeof login, "%04d-%02d-%02d %02d:%02d:%02d", now.tm_year + 1900, now.tm_mon + 1,
             now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    snprintf(date, sizeof date, "%04d-%02d-%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
    snprintf(month, sizeof month, "%04d-%02d", now.tm_year + 1900, now.tm_mon + 1);

    client_tx tx;
    int rc = tx.begin(__func__, __LINE__, "add client error");
    if (rc != SQLITE_OK)
        return rc;
    for (size_t i = 0; rc == SQLITE_OK && i < n; ++i)
        rc = open_session(clients[i], now, login, date, month);
    for (size_t i = 0; rc == SQLITE_OK && i < n; ++i)
        rc = store_client_row(clients[i], login);
    return tx.end(rc, __func__, __LINE__);
}

/* One offline batch made at `when`, likewise. */
int write_offline(const CONFIG_AC_CLIENT *clients, size_t n, time_t when)
{
    const struct tm now = local_tm(when);
    char logout[80];
    snprintf(logout, sizeof logout, "%04d-%02d-%02d %02d:%02d:%02d", now.tm_year + 1900, now.tm_mon + 1,
             now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    const std::string out = logout;

    client_tx tx;
    int rc = tx.begin(__func__, __LINE__, "update client error");
    if (rc != SQLITE_OK)
        return rc;
    for (size_t i = 0; rc == SQLITE_OK && i < n; ++i) {
        const CONFIG_AC_CLIENT &c = clients[i];
        const CLIENT_IP &ci = c.client_info;
        const std::string mac = mac_text(ci.mac);
        double flow = 0;
        long long inet = 0;
        rc = run(SQL_OPEN_SESSION_VALUES, "update client error", __func__, __LINE__,
                 [&](sqlite3_stmt *st) { return bind_text(st, 1, mac); },
                 [&](sqlite3_stmt *st) {
                     flow = sqlite3_column_double(st, 0);
                     inet = sqlite3_column_int64(st, 1);
                 });
        if (rc != SQLITE_OK)
            break;
        // Written with two decimals, as the history has always kept it.
        const double total_flow = std::round((static_cast<double>(ci.flow) + flow) * 100.0) / 100.0;
        rc = run(SQL_CLOSE_SESSIONS, "update client error", __func__, __LINE__, [&](sqlite3_stmt *st) {
            int r = bind_text(st, 1, out);
            if (r == SQLITE_OK)
                r = sqlite3_bind_int64(st, 2, static_cast<long long>(ci.time) + inet);
            if (r == SQLITE_OK)
                r = sqlite3_bind_double(st, 3, total_flow);
            if (r == SQLITE_OK)
                r = sqlite3_bind_int64(st, 4, static_cast<long long>(ci.internet_time) + inet);
            if (r == SQLITE_OK)
                r = bind_text(st, 5, mac);
            return r;
        });
        if (rc != SQLITE_OK)
            break;
        rc = run(SQL_CLIENT_OFFLINE, "update client error", __func__, __LINE__, [&](sqlite3_stmt *st) {
            int r = sqlite3_bind_int(st, 1, ci.auth_type);
            if (r == SQLITE_OK)
                r = bind_field(st, 2, ci.auth_info, sizeof ci.auth_info);
            if (r == SQLITE_OK)
                r = sqlite3_bind_int(st, 3, ci.client_type);
            if (r == SQLITE_OK)
                r = bind_text(st, 4, mac);
            return r;
        });
    }
    return tx.end(rc, __func__, __LINE__);
}

/* ---- Batches kept due ---- */

/* A batch not yet in the file, with the time it was made: written later it
 * gets the texts and the reopening decision it would have had then. */
struct due_batch {
    bool online; /* sqlite_add_client's, else sqlite_update_client's */
    time_t when;
    std::vector<CONFIG_AC_CLIENT> clients;
};

/* Failures that pass: the same batch can be written later. Any other (a
 * closed connection, a damaged file) would fail again and hold back every
 * later batch: such a batch is given up, as it always was. */
bool passing_failure(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
        return true;
    default:
        return false;
    }
}

/* Taken before db's lock (DESIGN.md). */
ac_mutex g_client_due_mutex;
std::deque<due_batch> s_due GUARDED_BY(g_client_due_mutex);
size_t s_due_records GUARDED_BY(g_client_due_mutex) = 0;
size_t s_lost_records GUARDED_BY(g_client_due_mutex) = 0; /* not yet reported */
time_t s_lost_said GUARDED_BY(g_client_due_mutex) = 0;

int write_batch(const due_batch &b)
{
    return b.online ? write_online(b.clients.data(), b.clients.size(), b.when)
                    : write_offline(b.clients.data(), b.clients.size(), b.when);
}

/* Writes the kept batches, oldest first. False when one fails again for a
 * passing reason: it and those behind it stay. */
bool flush_due() REQUIRES(g_client_due_mutex)
{
    while (!s_due.empty()) {
        const int rc = write_batch(s_due.front());
        if (rc != SQLITE_OK && passing_failure(rc))
            return false;
        s_due_records -= s_due.front().clients.size();
        s_due.pop_front();
    }
    return true;
}

/* Keeps a batch at the end of the due ones. The kept records are bounded
 * (AC_CLIENT_DUE_MAX): past it the oldest batches are given up, reported at
 * most once a minute. */
void keep_due(due_batch &&b) REQUIRES(g_client_due_mutex)
{
    while (!s_due.empty() && s_due_records + b.clients.size() > AC_CLIENT_DUE_MAX) {
        s_lost_records += s_due.front().clients.size();
        s_due_records -= s_due.front().clients.size();
        s_due.pop_front();
    }
    const time_t now = ac_clients_now();
    if (s_lost_records && std::llabs(static_cast<long long>(now - s_lost_said)) >= 60) {
        AC_ERR("client history: %zu client records kept due past %d are lost\n", s_lost_records,
               AC_CLIENT_DUE_MAX);
        s_lost_records = 0;
        s_lost_said = now;
    }
    s_due_records += b.clients.size();
    s_due.push_back(std::move(b));
}

/* Writes a new batch after the kept ones, or keeps it. SQLite's result of its
 * write (SQLITE_BUSY when it was kept without a try, behind a kept batch
 * that failed again). */
int submit(due_batch &&b)
{
    ac_lock_guard hold(g_client_due_mutex);
    int rc = SQLITE_BUSY;
    if (flush_due()) {
        rc = write_batch(b);
        if (rc == SQLITE_OK || !passing_failure(rc))
            return rc;
    }
    keep_due(std::move(b));
    return rc;
}

} // namespace

int sqlite_add_client(const CONFIG_AC_CLIENT *clients, int n)
{
    if (!clients || n <= 0)
        return AC_RET_NULL_POINTER;
    const time_t when = ac_clients_now();
    if (local_tm(when).tm_year + 1900 == 2011)
        return AC_RET_ERROR; /* the clock is not set yet */
    try {
        due_batch b{true, when, std::vector<CONFIG_AC_CLIENT>(clients, clients + n)};
        return submit(std::move(b)) == SQLITE_OK ? AC_RET_OK : AC_RET_ERROR;
    } catch (const std::bad_alloc &) {
        AC_ERR("add client error: out of memory\n");
        return AC_RET_NULL_POINTER;
    }
}

int sqlite_update_client(const CONFIG_AC_CLIENT *clients, int n)
{
    if (!clients || n <= 0)
        return AC_RET_NULL_POINTER;
    try {
        due_batch b{false, ac_clients_now(), std::vector<CONFIG_AC_CLIENT>(clients, clients + n)};
        return submit(std::move(b)) == SQLITE_OK ? AC_RET_OK : AC_RET_ERROR;
    } catch (const std::bad_alloc &) {
        AC_ERR("update client error: out of memory\n");
        return AC_RET_NULL_POINTER;
    }
}

int sqlite_client_flush_due(int lock_wait_ms)
{
    ac_lock_guard hold(g_client_due_mutex);
    if (s_due.empty())
        return AC_RET_OK;
    ac_sql_hold conn(db); /* the time-out below is the connection's: others wait meanwhile */
    sqlite3 *h = conn.handle();
    if (h && lock_wait_ms > 0)
        sqlite3_busy_timeout(h, lock_wait_ms);
    const bool ok = flush_due();
    if (h && lock_wait_ms > 0)
        sqlite3_busy_timeout(h, AC_SQL_BUSY_TIMEOUT_MS);
    return ok ? AC_RET_OK : AC_RET_ERROR;
}

size_t sqlite_client_due_records(void)
{
    ac_lock_guard hold(g_client_due_mutex);
    return s_due_records;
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
