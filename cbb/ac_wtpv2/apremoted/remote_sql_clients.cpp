/*
 * The clients and sessions that slaves report: their batches, the online and
 * offline rules, the monthly clean-up and the client-sync queries (see
 * remote_sql.h). Every value is bound.
 *
 * Where a client MAC narrows a statement as well as the slave's, "+acmac"
 * keeps SQLite on the client's index: the slave's own index would walk all
 * that slave's rows for each client.
 */
#include "remote_ac_sql.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "ac_env.h"
#include "acwtp.h"
#include "ac_sql_text.h"
#include "remote_sql_db.h"

namespace {

/* Seconds between two clean-ups. */
constexpr time_t CLEAN_PERIOD = 18000;

// With hour_start the minutes and seconds are written as zero, so 14:37:25 becomes 14:00:00. The
// layout is the one that the login times are parsed with and that SQLite's datetime() reads.
std::string local_text(time_t t, bool hour_start)
{
    struct tm tm;
    localtime_r(&t, &tm);
    char s[80];
    snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, hour_start ? 0 : tm.tm_min, hour_start ? 0 : tm.tm_sec);
    return s;
}

/* A batch's transaction: begin, then commit when ok, else roll back.
 * Failures print the "add client error" line; batch_end returns 0 only when
 * committed. */
int batch_begin(sqlite3 *h, const char *fn, int line)
{
    std::string err;
    const int rc = remote_sql_run(h, "begin transaction", {}, {}, &err);
    if (rc != SQLITE_OK) {
        AC_ERR_AT(fn, line, "add client error,Error code:%d,Reason:%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

int batch_end(sqlite3 *h, const char *fn, int line, bool ok)
{
    std::string err;
    const int rc = remote_sql_run(h, ok ? "commit transaction" : "rollback transaction", {}, {}, &err);
    if (rc != SQLITE_OK) {
        AC_ERR_AT(fn, line, "add client error,Error code:%d,Reason:%s\n", rc, err.c_str());
        // SQLite does not nest transactions: if this one stayed open, the begin of the next batch
        // would fail.
        if (ok) // a commit that failed leaves the transaction open
            remote_sql_run(h, "rollback transaction", {});
        return AC_RET_ERROR;
    }
    // A rollback that worked still returns AC_RET_ERROR, because the records were not stored.
    return ok ? AC_RET_OK : AC_RET_ERROR;
}

/* "%.2f" of a session's traffic: stored as that text. */
std::string flow_text(float flow)
{
    // Two decimals, so 3.14159 is sent as 3.14. Even the largest float needs fewer than 64
    // characters this way.
    char s[64];
    snprintf(s, sizeof s, "%.2f", static_cast<double>(flow));
    return s;
}

/* A batch of records from one slave at address ip: `each` runs the
 * statements of one record (addr: the address as stored) and returns
 * SQLite's result (err: its reason), all inside one transaction. A failure
 * ends the batch, with the "add client error" line when `report`. When the
 * records add rows to `bounded`, the slave and its address are held to their
 * shares of that table in the same transaction. */
template <typename Rec, typename Each>
int slave_batch(const Rec *recs, size_t count, const uint8_t ac_mac[6], const uint8_t ip[4], const char *fn,
                bool report, const remote_slave_table *bounded, Each each)
{
    // A bounded batch needs the address, since shares are kept per address as well as per slave.
    // Without bounded, ip may be null and addr is then 0.
    if (!recs || !ac_mac || (bounded && !ip))
        return AC_RET_ERROR;
    const int64_t addr = ip ? remote_addr_value(ip) : 0;
    const std::string acmac = remote_mac_text(ac_mac);
    // Held until the function returns. The connection is shared, so a statement from another
    // thread would otherwise land inside this transaction and be rolled back with it.
    remote_sql_hold hold;
    sqlite3 *h = hold.handle();
    if (batch_begin(h, fn, __LINE__) != AC_RET_OK)
        return AC_RET_ERROR;
    bool ok = true;
    std::string err;
    {
        // The inner block ends the life of the batch's statements, so they are finalized before
        // the trimming and before the commit or rollback.
        remote_sql_batch_stmts stmts(h);
        // Stops at the first record that fails, and the rollback then undoes the earlier ones too:
        // if record 3 of 5 fails, none is stored. With a count of 0 an empty transaction is
        // committed.
        for (size_t i = 0; ok && i < count; ++i) {
            const int rc = each(stmts, acmac, addr, recs[i], err);
            if (rc != SQLITE_OK) {
                if (report)
                    AC_ERR_AT(fn, __LINE__, "add client error,Error code:%d,Reason:%s\n", rc, err.c_str());
                ok = false;
            }
        }
    }
    if (ok && bounded && count) {
        // count is the number of records, which is the most rows the batch can have added; records
        // that only updated a row are included. Failures here are logged whatever report says.
        const int rc = remote_slave_rows_added(h, *bounded, acmac, addr, count, &err);
        if (rc != SQLITE_OK) {
            AC_ERR_AT(fn, __LINE__, "add client error,Error code:%d,Reason:%s\n", rc, err.c_str());
            ok = false;
        }
    }
    const int ret = batch_end(h, fn, __LINE__, ok);
    // Rolled back: the trims that the counts were lowered by did not happen.
    if (ret != AC_RET_OK && bounded)
        remote_slave_rows_forget_all();
    return ret;
}

} // namespace

// Compares text exactly, so cli_mac must have the form that remote_mac_text produces. The count is
// 0 when the query fails.
int check_count_of_mac_str(const char *cli_mac, uint32_t *count)
{
    if (!cli_mac || !count)
        return AC_RET_ERROR;
    remote_sql_hold hold;
    std::string err;
    const int rc = remote_sql_count(hold.handle(), "select count (*) from " REMOTE_CLIENT_TABLE " where cli_mac=?",
                                    {cli_mac}, count, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("errmsg=%s\n", err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Stores each record as an update when the client's MAC already has a row, and as an insert
// otherwise. Earlier records of the batch are visible to later ones, so a client listed twice is
// inserted once and then updated. One failing update or insert rolls the whole batch back.
int handle_client_update_data(const config_remote_client *recs, size_t count, const uint8_t ac_mac[6],
                              const char *ac_name, const uint8_t ip[4])
{
    // Reads at most 32 bytes, so ac_name needs no NUL when it is that long; a null name is stored
    // as empty text.
    const std::string_view acname = ac_name ? std::string_view(ac_name, strnlen(ac_name, 32)) : "";
    // Taken outside the lambda, where __func__ would name the lambda's own call operator in the
    // log.
    const char *fn = __func__;
    auto each = [&](remote_sql_batch_stmts &h, const std::string &acmac, long long addr,
                    const config_remote_client &r, std::string &err) {
        const std::string cli_mac = remote_mac_text(r.mac);
        int32_t cli_ip = 0;
        memcpy(&cli_ip, r.ip, 4);
        const std::string client_type = std::to_string(r.client_type);
        const std::string_view apname = remote_field_text(r.name, sizeof r.name);
        const std::string_view auth_info = remote_field_text(r.auth_info, sizeof r.auth_info);
        int n = 0;
        if (remote_sql_count(h, "select count (*) from " REMOTE_CLIENT_TABLE " where cli_mac=?", {cli_mac}, &n,
                             &err) != SQLITE_OK) {
            AC_ERR_AT(fn, __LINE__, "errmsg=%s\n", err.c_str());
            // A failed count is treated as no row found, so the record goes on to the insert,
            // whose result then decides about the batch.
            n = 0;
        }
        if (n > 0)
            // The client keeps one row, which follows it from slave to
            // slave; first_login and ac_id stay.
            return remote_sql_run(h,
                                  "update " REMOTE_CLIENT_TABLE " set acmac=?,acname=?,cli_ip=?,status=?,apname=?,"
                                  "auth_type=?,auth_info=?,client_type=?,acip=? where cli_mac=?",
                                  {acmac, acname, cli_ip, r.status, apname, r.auth_type, auth_info, client_type, addr,
                                   cli_mac},
                                  {}, &err);
        return remote_sql_run(h,
                              "insert into " REMOTE_CLIENT_TABLE "(acmac,acname,cli_mac,cli_ip,status,apname,"
                              "auth_type,auth_info,client_type,first_login,ac_id,acip) "
                              "values(?,?,?,?,?,?,?,?,?,?,?,?)",
                              {acmac, acname, cli_mac, cli_ip, r.status, apname, r.auth_type, auth_info, client_type,
                               remote_field_text(r.first_login, sizeof r.first_login), r.id, addr},
                              {}, &err);
    };
    static const remote_slave_table kBounded = REMOTE_SLAVE_CLIENTS;
    return slave_batch(recs, count, ac_mac, ip, fn, true, &kBounded, each);
}

// Adds a row for each record without looking for an earlier one; changes to a stored session go
// through handle_time_client_update_data_syn instead.
int handle_time_client_update_data(const config_remote_time_client *recs, size_t count, const uint8_t ac_mac[6],
                                   const uint8_t ip[4])
{
    auto each = [](remote_sql_batch_stmts &h, const std::string &acmac, long long addr,
                   const config_remote_time_client &r, std::string &err) {
        // An owned copy, because strptime needs a terminating NUL and a completely filled field
        // has none.
        const std::string login(remote_field_text(r.login_time, sizeof r.login_time));
        struct tm tm;
        memset(&tm, 0, sizeof tm);
        // A time that does not parse is stored with day 0.
        const char *end = strptime(login.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
        const int day = end ? tm.tm_mday : 0;
        // The first 7 characters of the login time are its year and month, the first 10 the full
        // day. clear_month_remote_client_data compares the month column with text of the same
        // shape, so the two must stay alike. substr from 0 also copes with a shorter or empty
        // text.
        return remote_sql_run(
            h,
            "insert into " REMOTE_TIME_TABLE "(ac_id,acmac,cli_mac,day,month,my_date,login_time,logout_time,"
            "internet_time,flow,acip) values(?,?,?,?,?,?,?,?,?,?,?)",
            {std::to_string(r.id), acmac, remote_mac_text(r.cli_mac), day, login.substr(0, 7), login.substr(0, 10),
             login, remote_field_text(r.logout_time, sizeof r.logout_time), r.internet_time, flow_text(r.flow),
             addr},
            {}, &err);
    };
    static const remote_slave_table kBounded = REMOTE_SLAVE_SESSIONS;
    return slave_batch(recs, count, ac_mac, ip, __func__, true, &kBounded, each);
}

// Brings sessions that are already stored up to date, found by slave, client and ac_id. A record
// that matches no row changes nothing and is not an error. No rows are added, hence no address and
// no bounded table.
int handle_time_client_update_data_syn(const config_remote_time_client *recs, size_t count, const uint8_t ac_mac[6])
{
    auto each = [](remote_sql_batch_stmts &h, const std::string &acmac, long long,
                   const config_remote_time_client &r, std::string &err) {
        const std::string cli_mac = remote_mac_text(r.cli_mac);
        const std::string_view logout = remote_field_text(r.logout_time, sizeof r.logout_time);
        int rc = remote_sql_run(h,
                                "update " REMOTE_TIME_TABLE " set logout_time=?,flow=?,internet_time=? "
                                "where +acmac=? and cli_mac=? and ac_id=?",
                                {logout, flow_text(r.flow), r.internet_time, acmac, cli_mac, r.id}, {}, &err);
        // A session still open: its client is online.
        if (rc == SQLITE_OK && logout == "NULL")
            rc = remote_sql_run(h, "update " REMOTE_CLIENT_TABLE " set status=1 where +acmac=? and cli_mac=?",
                                {acmac, cli_mac}, {}, &err);
        return rc;
    };
    // A failed update ends the batch without a line of its own.
    return slave_batch(recs, count, ac_mac, nullptr, __func__, false, nullptr, each);
}

// Tries both tables even when the first delete fails, and reports an error if either did. ac_mac
// must be in the text form that remote_mac_text gives.
int handle_del_client_by_ac_mac(const char *ac_mac)
{
    if (!ac_mac)
        return AC_RET_ERROR;
    remote_sql_hold hold;
    // Dropped under the same hold as the deletes, so no batch can work from the old counts in
    // between.
    remote_slave_rows_forget(ac_mac);
    int ret = AC_RET_OK;
    for (const remote_slave_table t : {REMOTE_SLAVE_CLIENTS, REMOTE_SLAVE_SESSIONS}) {
        std::string err;
        const int rc = remote_slave_rows_delete(hold.handle(), t, ac_mac, &err);
        if (rc != SQLITE_OK) {
            AC_ERR("delete ,Error code:%d,Reason:%s\n", rc, err.c_str());
            ret = AC_RET_ERROR;
        }
    }
    return ret;
}

// Fetches the highest ac_id stored for the slave. When it has no rows the call still returns
// AC_RET_OK and leaves *id as it was, so the caller has to set a starting value.
int sqlite_query_client_table_last_id(const char *ac_mac, const char *table, uint32_t *id)
{
    if (!ac_mac || !table || !id)
        return AC_RET_ERROR;
    const char *sql = nullptr;
    // Only our two tables: the name is never put into a statement as given.
    if (strcmp(table, REMOTE_CLIENT_TABLE) == 0)
        sql = "select ac_id from " REMOTE_CLIENT_TABLE " where acmac=? order by ac_id desc limit 1";
    else if (strcmp(table, REMOTE_TIME_TABLE) == 0)
        sql = "select ac_id from " REMOTE_TIME_TABLE " where acmac=? order by ac_id desc limit 1";
    else
        return AC_RET_ERROR;
    remote_sql_hold hold;
    std::string err;
    const int rc = remote_sql_run(
        hold.handle(), sql, {ac_mac},
        [id](sqlite3_stmt *st) {
            *id = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
            return false;
        },
        &err);
    if (rc != SQLITE_OK) {
        AC_ERR("query table failue ,Error code:%d,Reason:%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Type 1 marks the clients of every slave offline, any other type only those of the given one. The
// MAC must not be null in either case, though type 1 does not use it.
int handle_linkdown_ac_client(const uint8_t mac[6], int type)
{
    if (!mac)
        return AC_RET_ERROR;
    remote_sql_hold hold;
    std::string err;
    const int rc =
        type == 1 ? remote_sql_run(hold.handle(), "update " REMOTE_CLIENT_TABLE " set status=0", {}, {}, &err)
                  : remote_sql_run(hold.handle(), "update " REMOTE_CLIENT_TABLE " set status=0 where acmac=?",
                                   {remote_mac_text(mac)}, {}, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("update client error,Error code:%d,Reason:%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Closes open sessions by giving them the current local time as logout, with the same meaning of
// type as in handle_linkdown_ac_client. Run again, it finds no sessions left to stamp, so the
// first logout time stands.
int handle_linkdown_ac_time_client(const uint8_t mac[6], int type)
{
    if (!mac)
        return AC_RET_ERROR;
    const std::string now = local_text(time(nullptr), false);
    remote_sql_hold hold;
    std::string err;
    // Only open sessions are stamped; closed ones keep their logout time.
    const int rc = type == 1 ? remote_sql_run(hold.handle(),
                                              "update " REMOTE_TIME_TABLE " set logout_time=? where logout_time='NULL'",
                                              {now}, {}, &err)
                             : remote_sql_run(hold.handle(),
                                              "update " REMOTE_TIME_TABLE
                                              " set logout_time=? where logout_time='NULL' and acmac=?",
                                              {now, remote_mac_text(mac)}, {}, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("update client error,Error code:%d,Reason:%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Sets clients offline that are marked online but have no open session at their slave. One open
// session among several closed ones is enough to stay online. No transaction is opened here, so
// updates made before an error remain.
int handle_update_client_status(void)
{
    remote_sql_hold hold;
    sqlite3 *h = hold.handle();
    struct pair {
        std::string acmac, cli_mac;
    };
    std::vector<pair> online;
    std::string err;
    int rc = remote_sql_run(
        h, "select acmac,cli_mac from " REMOTE_CLIENT_TABLE " where status=1", {},
        [&online](sqlite3_stmt *st) {
            pair p;
            const unsigned char *a = sqlite3_column_text(st, 0);
            const unsigned char *c = sqlite3_column_text(st, 1);
            // SQLite returns a null pointer for a NULL column, and a std::string must not be built
            // from one.
            p.acmac = a ? reinterpret_cast<const char *>(a) : "";
            p.cli_mac = c ? reinterpret_cast<const char *>(c) : "";
            online.push_back(std::move(p));
            return true;
        },
        &err);
    // The rows are taken first and worked on after, still under the hold,
    // so that the updates do not run inside the open select.
    for (size_t i = 0; rc == SQLITE_OK && i < online.size(); ++i) {
        int open = 0;
        if (remote_sql_count(h,
                             "select count(*) from " REMOTE_TIME_TABLE
                             " where cli_mac=? and +acmac=? and logout_time='NULL'",
                             {online[i].cli_mac, online[i].acmac}, &open, &err) != SQLITE_OK) {
            AC_ERR("select client error,Error code:%d,Reason:%s\n", SQLITE_ERROR, err.c_str());
            rc = SQLITE_ERROR;
            break;
        }
        // Narrowed by slave as well as client, like the count above, so a row is changed only
        // under the slave whose sessions were counted.
        if (open == 0 && remote_sql_run(h, "update " REMOTE_CLIENT_TABLE " set status=0 where cli_mac=? and +acmac=?",
                                        {online[i].cli_mac, online[i].acmac}, {}, &err) != SQLITE_OK) {
            AC_ERR("update client error,Error code:%d,Reason:%s\n", SQLITE_ERROR, err.c_str());
            rc = SQLITE_ERROR;
        }
    }
    if (rc != SQLITE_OK) {
        AC_ERR("select client error,Error code:%d,Reason:%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Can be called often: the deletes run on the first call after start and then only once more than
// CLEAN_PERIOD seconds have passed. Calls in between return AC_RET_OK without touching the tables.
int clear_month_remote_client_data(void)
{
    // Both statics are read and written under the hold, so two threads cannot start the same
    // clean-up.
    static bool acted GUARDED_BY(g_remote_sql_lock) = false;
    static time_t last GUARDED_BY(g_remote_sql_lock) = 0;
    const time_t now = time(nullptr);
    remote_sql_hold hold;
    // At exactly 18000 seconds the call still returns; at 18001 it goes on.
    if (acted && now - last <= CLEAN_PERIOD)
        return AC_RET_OK;
    // Noted before the deletes run, so a clean-up that fails also waits for the next period.
    acted = true;
    last = now;
    struct tm tm;
    localtime_r(&now, &tm);
    // tm_mon counts from 0, so its plain value is already the previous month counted from 1: in
    // June it is 5, for May. January gives 0, which the next lines turn into month 12 of the year
    // before.
    int year = tm.tm_year + 1900, month = tm.tm_mon; // the previous month, 1-based
    if (month == 0) {
        month = 12;
        --year;
    }
    char prev[16];
    snprintf(prev, sizeof prev, "%04d-%02d", year, month);
    // The deletes take rows from any number of slaves, so all remembered counts are dropped
    // instead of being corrected one by one.
    remote_slave_rows_forget_all();
    int ret = AC_RET_OK;
    // Sessions go by their month column, clients by the start of first_login. The second delete
    // runs even if the first one failed, and either failure makes the result an error.
    for (const char *sql : {"delete from " REMOTE_TIME_TABLE " where month=?",
                            "delete from " REMOTE_CLIENT_TABLE " where substr(first_login,1,7)=?"}) {
        std::string err;
        const int rc = remote_sql_run(hold.handle(), sql, {prev}, {}, &err);
        if (rc != SQLITE_OK) {
            AC_ERR("select client error,Error code:%d,Reason:%s\n", rc, err.c_str());
            ret = AC_RET_ERROR;
        }
    }
    return ret;
}

// Counts the slave's sessions that began no earlier than 16 minutes before the current hour: at
// 14:37 the limit is 13:44:00. Both sides are local times read by the same datetime(), so no zone
// conversion is needed. A login time that SQLite cannot read gives NULL there and is not counted.
int sqlite_query_need_update_client_num(const char *ac_mac, uint32_t *count)
{
    if (!ac_mac || !count)
        return AC_RET_ERROR;
    const std::string hour = local_text(time(nullptr), true);
    remote_sql_hold hold;
    std::string err;
    const int rc = remote_sql_count(hold.handle(),
                                    "select count(*) from " REMOTE_TIME_TABLE
                                    " where acmac=? and  datetime(login_time)>=datetime(?,'-16 minute')",
                                    {ac_mac, hour}, count, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("query table failue ,Error code:%d,Reason:%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Lists the sessions that sqlite_query_need_update_client_num counts, with the same condition;
// change both together. The two calls take separate holds, so rows may come or go in between, and
// room is what protects buf. Rows come in no promised order.
int sqlite_query_need_update_client(const char *ac_mac, config_sim_time_client *buf, uint32_t room,
                                    uint32_t *count)
{
    if (!ac_mac || !buf || !count)
        return AC_RET_ERROR;
    *count = 0;
    const std::string hour = local_text(time(nullptr), true);
    remote_sql_hold hold;
    std::string err;
    const int rc = remote_sql_run(
        hold.handle(),
        "select ac_id,cli_mac from " REMOTE_TIME_TABLE
        " where acmac=? and datetime(login_time)>=datetime(?,'-16 minute')",
        {ac_mac, hour},
        [&](sqlite3_stmt *st) {
            // A full buffer ends the query early and still counts as success; with room 0 nothing
            // is written and the count stays 0.
            if (*count >= room)
                return false;
            config_sim_time_client &r = buf[*count];
            // Clears whatever the caller or a skipped row left in this slot, as only id and the
            // MAC are filled in.
            memset(&r, 0, sizeof r);
            r.id = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
            char mac[18] = {0};
            remote_col_text(st, 1, mac, 17);
            if (!ethaddr_aton(mac, r.cli_mac))
                return true; /* a damaged row is left out */
            // Advanced only after the MAC has parsed, so the next row reuses the slot of a damaged
            // one. The result can therefore be smaller than the number counted beforehand.
            ++*count;
            return true;
        },
        &err);
    if (rc != SQLITE_OK) {
        AC_ERR("query table failue ,Error code:%d,Reason:%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}
