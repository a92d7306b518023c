/*
 * apremoted's store: the connection, its tables and the slaves' rows (see
 * remote_sql.h).
 */
#include "remote_ac_sql.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ac_env.h"
#include "acwtp.h"
#include "ac_sql_text.h"
#include "ac_sql_open.h"
#include "remote_ac_mib.h"
#include "remote_sql_db.h"

// Guards the connection and whatever must change together with it. Code in this file that needs
// the handle takes a remote_sql_hold, while sqlite_init and sqlite_exit lock the mutex directly to
// swap the handle.
ac_mutex g_remote_sql_lock;

namespace {

sqlite3 *g_remote_db GUARDED_BY(g_remote_sql_lock) = nullptr;

const char AC_COLS[] = "id INTEGER PRIMARY KEY,status char(1),ip int,port int,\t\tac_switch char(1),mac char(32),"
                       "online_client int,acname char(64),\t\toline_ap_num int, version char(64),type int,"
                       "login_time int";
// The batches also write an acip column that is not listed here or in TIME_COLS;
// create_client_table and create_client_time_table call remote_rows_address_column once the table
// exists. Columns declared char get text affinity in SQLite, so a status bound as the number 1 is
// kept as the text 1 and still matches status=1.
const char CLIENT_COLS[] =
    "id INTEGER PRIMARY KEY,acmac char(18),acname char(34),cli_mac char(18),\tcli_ip interger, status char(1),"
    "\tapname char(34),\tauth_type char(1),auth_info char(18),client_type char(1),\tfirst_login char(32),ac_id int";
const char TIME_COLS[] = "id INTEGER PRIMARY KEY,ac_id int,acmac char(32),\tcli_mac char(18),day int,month char(32),"
                         "my_date char(32),\tlogin_time char(32),logout_time char(32),internet_time int,flow float";
const char CLIENT_INDEX[] = "create index client_index on %s(cli_mac,ac_id)";
// apmgrd keeps its own "time_index" on its client history in the same file,
// and index names are shared by the whole file: ours needs a name of its own.
const char TIME_INDEX[] = "create index remote_time_index on %s(cli_mac,ac_id)";
// Each slave's rows (in the order they were stored): its share is counted
// and trimmed, and its own statements find them, without a walk over every
// slave's rows. Made silently on every start, so a file of an older version
// gets them too.
const char CLIENT_SLAVE_INDEX[] = "create index if not exists remote_client_by_slave on %s(acmac)";
const char TIME_SLAVE_INDEX[] = "create index if not exists remote_time_by_slave on %s(acmac)";

/* Runs a statement whose text is made of a fixed pattern and a fixed table
 * name (never outside input); prints the creation failure line. */
void create_stmt(const char *pattern, const char *table, const char *cols)
{
    // Sized for the longest column list together with its pattern and table name; snprintf would
    // cut a longer statement short, and SQLite would then reject it. Check this size when columns
    // are added.
    char sql[640];
    if (cols)
        snprintf(sql, sizeof sql, pattern, table, cols);
    else
        snprintf(sql, sizeof sql, pattern, table);
    remote_sql_hold hold;
    std::string err;
    // A failure is logged and nothing more. The plain create patterns fail whenever the table or
    // index is already there, so on an existing file these lines are expected and start-up goes
    // on.
    const int rc = remote_sql_run(hold.handle(), sql, {}, {}, &err);
    if (rc != SQLITE_OK)
        AC_ERR("Create table failue ,Error code:%d,Reason:%s\n", rc, err.c_str());
}

} // namespace

// Thread analysis is switched off because it cannot tie this object to the lock. The pointer is
// good only while the hold lives, and it is null before sqlite_init and after sqlite_exit.
sqlite3 *remote_sql_hold::handle() const NO_THREAD_SAFETY_ANALYSIS
{
    return g_remote_db;
}

namespace {

/* Binds args to st in order, steps it through its rows and leaves it ready
 * to be reset. */
int run_prepared(sqlite3 *h, sqlite3_stmt *st, std::initializer_list<remote_sql_arg> args,
                 const remote_sql_row &row, std::string *err)
{
    // The first bind that fails stops the binding and also keeps the step loop from starting, so a
    // statement never runs with part of its values.
    int rc = SQLITE_OK;
    int n = 0;
    for (const remote_sql_arg &a : args) {
        if (rc != SQLITE_OK)
            break;
        // SQLite numbers its parameters from 1, so the counter goes up before it is used.
        ++n;
        switch (a.kind) {
        case remote_sql_arg::INT:
            rc = sqlite3_bind_int64(st, n, a.i);
            break;
        case remote_sql_arg::REAL:
            rc = sqlite3_bind_double(st, n, a.d);
            break;
        case remote_sql_arg::TEXT:
            // The length is passed explicitly, so the text needs no terminating NUL.
            // SQLITE_TRANSIENT makes SQLite take its own copy, which frees the statement from the
            // lifetime of the caller's buffer.
            rc = sqlite3_bind_text(st, n, a.t.data(), static_cast<int>(a.t.size()), SQLITE_TRANSIENT);
            break;
        }
    }
    while (rc == SQLITE_OK) {
        const int step = sqlite3_step(st);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW) {
            rc = step;
            break;
        }
        // With no row callback, or once the callback returns false, the loop ends with rc still
        // SQLITE_OK: stopping early is a success. The statement may then be in the middle of its
        // rows, so the caller has to reset or finalize it.
        if (!row || !row(st))
            break;
    }
    // The message is fetched here, before another call on the same connection can replace it.
    if (rc != SQLITE_OK && err)
        *err = sqlite3_errmsg(h);
    return rc;
}

} // namespace

// One-shot form: prepares, runs and finalizes in a single call. A closed store is reported as
// SQLITE_MISUSE with a fixed message, so callers can pass hold.handle() on without testing it
// first.
int remote_sql_run(sqlite3 *h, const char *sql, std::initializer_list<remote_sql_arg> args,
                   const remote_sql_row &row, std::string *err)
{
    if (!h) {
        if (err)
            *err = REMOTE_SQL_CLOSED_MSG;
        return SQLITE_MISUSE;
    }
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK)
        rc = run_prepared(h, st, args, row, err);
    else if (err)
        *err = sqlite3_errmsg(h);
    // Reached on failure too; after a failed prepare st is null, and sqlite3_finalize does nothing
    // with a null pointer.
    sqlite3_finalize(st);
    return rc;
}

// The statements belong to this object. They must be finalized while the connection is open, so
// the object has to go before the hold under which it was made.
remote_sql_batch_stmts::~remote_sql_batch_stmts()
{
    for (auto &s : stmts_)
        sqlite3_finalize(s.second);
}

// Batch form: each distinct statement text is prepared once and then reused, so 100 records with
// the same insert cost one prepare. A statement that failed to prepare is not kept, and a later
// call with that text tries again.
int remote_sql_run(remote_sql_batch_stmts &b, const char *sql, std::initializer_list<remote_sql_arg> args,
                   const remote_sql_row &row, std::string *err)
{
    sqlite3 *h = b.handle();
    if (!h) {
        if (err)
            *err = REMOTE_SQL_CLOSED_MSG;
        return SQLITE_MISUSE;
    }
    sqlite3_stmt *st = nullptr;
    for (const auto &s : b.stmts_)
        if (s.first == sql || strcmp(s.first, sql) == 0)
            st = s.second;
    if (!st) {
        const int rc = sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
        if (rc != SQLITE_OK) {
            if (err)
                *err = sqlite3_errmsg(h);
            sqlite3_finalize(st);
            return rc;
        }
        // Only the pointer to the text is stored, not a copy. The SQL passed in must therefore
        // outlive the batch, as string literals do.
        b.stmts_.emplace_back(sql, st);
    }
    const int rc = run_prepared(h, st, args, row, err);
    // SQLite refuses to bind to a statement that has been stepped and not reset, so this has to
    // happen before the next record uses it. The code returned by the reset only repeats a step
    // error that rc already holds.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc;
}

// Reads the first column of the first row and stops there. The count is set to 0 beforehand, so it
// holds 0 after a failure as well; only the return code tells that apart from no rows.
int remote_sql_count(sqlite3 *h, const char *sql, std::initializer_list<remote_sql_arg> args, int *count,
                     std::string *err)
{
    *count = 0;
    return remote_sql_run(
        h, sql, args,
        [count](sqlite3_stmt *st) {
            *count = sqlite3_column_int(st, 0);
            return false;
        },
        err);
}

int remote_sql_count(remote_sql_batch_stmts &b, const char *sql, std::initializer_list<remote_sql_arg> args,
                     int *count, std::string *err)
{
    *count = 0;
    return remote_sql_run(
        b, sql, args,
        [count](sqlite3_stmt *st) {
            *count = sqlite3_column_int(st, 0);
            return false;
        },
        err);
}

// Runs the int form and turns a negative result into 0, so that it cannot become a huge unsigned
// number.
int remote_sql_count(sqlite3 *h, const char *sql, std::initializer_list<remote_sql_arg> args, uint32_t *count,
                     std::string *err)
{
    int n = 0;
    const int rc = remote_sql_count(h, sql, args, &n, err);
    *count = n > 0 ? static_cast<uint32_t>(n) : 0;
    return rc;
}

// Lower case and two digits per byte, so 0x0A becomes 0a. Rows are stored and looked up by this
// exact text, and SQLite compares it case by case; another format would stop matching the stored
// rows. 18 bytes hold 17 characters and the NUL.
std::string remote_mac_text(const uint8_t mac[6])
{
    char t[18];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return t;
}

// Stops at the first NUL or after n bytes, so a completely filled field is fine. The result points
// into field and is valid only as long as field is.
std::string_view remote_field_text(const uint8_t *field, size_t n)
{
    return {reinterpret_cast<const char *>(field), strnlen(reinterpret_cast<const char *>(field), n)};
}

// Copies no terminating NUL and leaves field untouched when the column is NULL. Callers therefore
// pass zeroed memory, and either keep one byte spare (17 of 18 for a MAC) or store the length
// separately.
void remote_col_text(sqlite3_stmt *st, int col, char *field, size_t n)
{
    const unsigned char *t = sqlite3_column_text(st, col);
    if (t)
        memcpy(field, t, strnlen(reinterpret_cast<const char *>(t), n));
}

// A number is not empty even when it is 0, because sqlite3_column_bytes measures its text form,
// which is one character long.
bool remote_col_empty(sqlite3_stmt *st, int col)
{
    return sqlite3_column_type(st, col) == SQLITE_NULL || sqlite3_column_bytes(st, col) == 0;
}

// The new file is opened before the lock is taken, so a failed open leaves the earlier connection
// in use.
int sqlite_init(void)
{
    sqlite3 *h = ac_sql_open(AC_SQL_AP_DB_PATH);
    if (!h) {
        AC_ERR("sql open error\n");
        return AC_RET_ERROR;
    }
    ac_lock_guard g(g_remote_sql_lock);
    if (g_remote_db)
        sqlite3_close(g_remote_db);
    g_remote_db = h;
    // Row counts remembered for the old connection say nothing about the new one, so they are
    // dropped under the same lock as the swap.
    remote_slave_rows_forget_all();
    return AC_RET_OK;
}

int sqlite_exit(void)
{
    ac_lock_guard g(g_remote_sql_lock);
    if (g_remote_db)
        sqlite3_close_v2(g_remote_db);
    // From here on remote_sql_run finds a null handle and answers SQLITE_MISUSE until sqlite_init
    // is called again.
    g_remote_db = nullptr;
    return AC_RET_OK;
}

void create_ac_table(void)
{
    create_stmt("create table %s(%s)", REMOTE_AC_TABLE, AC_COLS);
}

// The table has to come first, since the indexes and the address column are made on it. The hold
// is taken only after the create_stmt calls because each of those takes its own.
void create_client_table(void)
{
    create_stmt("create table %s(%s)", REMOTE_CLIENT_TABLE, CLIENT_COLS);
    create_stmt(CLIENT_INDEX, REMOTE_CLIENT_TABLE, nullptr);
    create_stmt(CLIENT_SLAVE_INDEX, REMOTE_CLIENT_TABLE, nullptr);
    remote_sql_hold hold;
    remote_rows_address_column(hold.handle(), REMOTE_SLAVE_CLIENTS);
}

void create_client_time_table(void)
{
    create_stmt("create table %s(%s)", REMOTE_TIME_TABLE, TIME_COLS);
    create_stmt(TIME_INDEX, REMOTE_TIME_TABLE, nullptr);
    create_stmt(TIME_SLAVE_INDEX, REMOTE_TIME_TABLE, nullptr);
    remote_sql_hold hold;
    remote_rows_address_column(hold.handle(), REMOTE_SLAVE_SESSIONS);
}

// Needs sqlite_init to have run. It returns AC_RET_OK whatever the single statements did; their
// failures show only in the log.
int create_table(void)
{
    create_ac_table();
    create_client_table();
    create_client_time_table();
    return AC_RET_OK;
}

int sqlite_add_ac(const struct config_ac_hnode *node)
{
    if (!node)
        return AC_RET_ERROR;
    const config_ac &rec = node->info_basic;
    uint32_t online = 0;
    memcpy(&online, rec.online_client_num, 4);
    // The four address bytes are kept in memory order as a signed number, which can come out
    // negative. load_acconfig_from_flash copies them back the same way, so both sides must change
    // together.
    int32_t ip = 0;
    memcpy(&ip, node->ip, 4);
    // The reported length is capped at 32 bytes: a length of 40 reads 32, and the text ends
    // earlier if a NUL comes first.
    const size_t name_len = rec.name.ap_name_length < 32 ? rec.name.ap_name_length : 32;
    const size_t ver_len = rec.version.version_length < 32 ? rec.version.version_length : 32;
    remote_sql_hold hold;
    std::string err;
    const int rc = remote_sql_run(
        hold.handle(),
        "insert into " REMOTE_AC_TABLE "(status,ip,port,ac_switch,mac,online_client,acname,oline_ap_num,version,"
        "type,login_time) values(?,?,?,?,?,?,?,?,?,?,?)",
        {node->status, ip, node->port, rec.swtich, remote_mac_text(rec.mac), static_cast<long long>(online),
         remote_field_text(rec.name.ap_name, name_len), rec.online_ap_num,
         remote_field_text(rec.version.version, ver_len), node->type,
         static_cast<long long>(node->time)},
        {}, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("insert failue ,Error code:%d,Reason:%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Removes every row with this MAC. Finding none is also a success.
int sqlite_del_ac_node(const uint8_t mac[6])
{
    if (!mac)
        return AC_RET_ERROR;
    remote_sql_hold hold;
    std::string err;
    const int rc =
        remote_sql_run(hold.handle(), "delete from " REMOTE_AC_TABLE " where mac=?", {remote_mac_text(mac)}, {}, &err);
    if (rc != SQLITE_OK) {
        AC_ERR("delete failue ,Error code:%d,Reason:%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

int load_acconfig_from_flash(void)
{
    // Newest first: where an address has more slaves stored than it may
    // keep, those down longest are left out.
    static const char SQL[] = "select status,ip,port,ac_switch,mac,online_client,acname,oline_ap_num,version,type,"
                              "login_time from " REMOTE_AC_TABLE " order by login_time desc,id desc";
    AC_ERR("buf=%s\n", "select * from " REMOTE_AC_TABLE);
    struct stored {
        uint16_t type;
        uint8_t ip[4];
        uint16_t port;
        uint32_t time;
        config_ac rec;
    };
    std::vector<stored> rows;
    {
        remote_sql_hold hold;
        std::string err;
        const int rc = remote_sql_run(
            hold.handle(), SQL, {},
            [&rows](sqlite3_stmt *st) {
                stored r;
                memset(&r, 0, sizeof r);
                // Column numbers follow the order of the select list, so a change there has to be
                // repeated here. Column 0, the status, is not read.
                const int32_t ip = sqlite3_column_int(st, 1);
                memcpy(r.ip, &ip, 4);
                r.port = static_cast<uint16_t>(sqlite3_column_int(st, 2));
                r.rec.swtich = static_cast<uint8_t>(sqlite3_column_int(st, 3));
                char mac[18] = {0};
                remote_col_text(st, 4, mac, 17);
                if (!ethaddr_aton(mac, r.rec.mac))
                    return true; /* a damaged row is skipped */
                const uint32_t online = static_cast<uint32_t>(sqlite3_column_int64(st, 5));
                memcpy(r.rec.online_client_num, &online, 4);
                remote_col_text(st, 6, reinterpret_cast<char *>(r.rec.name.ap_name), 32);
                // Lengths are not stored but counted again from the text. A name that fills all 32
                // bytes has no NUL, and the length alone marks its end.
                r.rec.name.ap_name_length =
                    static_cast<uint8_t>(strnlen(reinterpret_cast<char *>(r.rec.name.ap_name), 32));
                r.rec.online_ap_num = static_cast<uint16_t>(sqlite3_column_int(st, 7));
                remote_col_text(st, 8, reinterpret_cast<char *>(r.rec.version.version), 32);
                r.rec.version.version_length =
                    static_cast<uint8_t>(strnlen(reinterpret_cast<char *>(r.rec.version.version), 32));
                r.type = static_cast<uint16_t>(sqlite3_column_int(st, 9));
                r.time = static_cast<uint32_t>(sqlite3_column_int64(st, 10));
                rows.push_back(r);
                return true;
            },
            &err);
        if (rc != SQLITE_OK) {
            AC_ERR("select   failue ,Error code:%d,Reason:%s\n", rc, err.c_str());
            return AC_RET_ERROR;
        }
    }
    // The registry's lock comes before ours: register after releasing it.
    int num = 0;
    // Rows arrive newest first, so the ones refused with AC_CONFIG_ADDR_FULL are the older ones,
    // and they are deleted from the table too. Other failures leave the row stored. The delete
    // takes a hold of its own, which is one more reason for the block above to have ended.
    for (const stored &r : rows) {
        const int rc = ac_config_load(r.type, r.ip, r.port, r.time, &r.rec);
        if (rc == AC_RET_OK)
            ++num;
        else if (rc == AC_CONFIG_ADDR_FULL)
            sqlite_del_ac_node(r.rec.mac);
    }
    AC_ERR("num=%d\n", num);
    AC_ERR("3333\n");
    return AC_RET_OK;
}
