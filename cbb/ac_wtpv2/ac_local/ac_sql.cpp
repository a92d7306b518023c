/*
 * The two configuration database connections: open, close, the locked
 * statement helpers and the column probe.
 */
#include "ac_sql.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Holds two process-wide SQLite connections and runs statements on them under a per-connection
// lock. sqlite_init opens them and sqlite_exit closes them; the helpers in between take an
// ac_sql_hold first and answer SQLITE_MISUSE when the handle is null. Statements with bound values
// are prepared once and kept in the connection's stmts_ list until sqlite_exit. Error texts
// returned through errmsg come from SQLite's allocator, so the receiver frees them with
// sqlite3_free.
ac_sql_conn db(AC_SQL_AP_DB_PATH);
ac_sql_conn policy_db(AC_SQL_POLICY_DB_PATH);

namespace {

int closed_error(char **errmsg)
{
    if (errmsg)
        *errmsg = sqlite3_mprintf("%s", AC_SQL_CLOSED_MSG);
    return SQLITE_MISUSE;
}

} // namespace

ac_ret sqlite_init(void)
{
    for (ac_sql_conn *c : {&db, &policy_db}) {
        ac_sql_hold hold(*c);
        // A connection that is already open is kept, so a repeated call opens just what is
        // missing, for example after the second open failed.
        if (c->handle_)
            continue;
        c->handle_ = ac_sql_open(c->path_);
        if (!c->handle_) {
            AC_ERR("sql open error\n");
            return AC_RET_ERROR;
        }
    }
    return AC_RET_OK;
}

int sqlite_exit(void)
{
    // One connection at a time: never both locks at once. A statement in
    // progress finishes first; later calls find the handle gone.
    for (ac_sql_conn *c : {&db, &policy_db}) {
        ac_sql_hold hold(*c);
        if (c->handle_) {
            // The kept statements belong to this handle and must be finalized first;
            // sqlite3_close_v2 would otherwise keep the connection alive behind the null handle.
            for (auto &st : c->stmts_)
                sqlite3_finalize(st.second);
            c->stmts_.clear();
            sqlite3_close_v2(c->handle_);
            c->handle_ = nullptr;
        }
    }
    return 0;
}

// The callback runs while the connection is held, and a nonzero return from it ends the statement
// with SQLITE_ABORT.
int ac_sql_exec(ac_sql_conn &conn, const char *sql, ac_sql_row_cb cb, void *arg, char **errmsg)
{
    if (errmsg)
        *errmsg = nullptr;
    ac_sql_hold hold(conn);
    if (!hold.handle())
        return closed_error(errmsg);
    if (!sql) {
        if (errmsg)
            *errmsg = sqlite3_mprintf("no statement");
        return SQLITE_MISUSE;
    }
    return sqlite3_exec(hold.handle(), sql, cb, arg, errmsg);
}

int ac_sql_get_table(ac_sql_conn &conn, const char *sql, char ***result, int *rows, int *cols,
                     char **errmsg)
{
    if (errmsg)
        *errmsg = nullptr;
    // Checked before anything else because the outputs are cleared next; after that every failure
    // leaves a null table and zero counts.
    if (!result || !rows || !cols) {
        if (errmsg)
            *errmsg = sqlite3_mprintf("no result pointers");
        return SQLITE_MISUSE;
    }
    *result = nullptr;
    *rows = 0;
    *cols = 0;
    ac_sql_hold hold(conn);
    if (!hold.handle())
        return closed_error(errmsg);
    if (!sql) {
        if (errmsg)
            *errmsg = sqlite3_mprintf("no statement");
        return SQLITE_MISUSE;
    }
    int rc = sqlite3_get_table(hold.handle(), sql, result, rows, cols, errmsg);
    if (rc != SQLITE_OK && *result) {
        sqlite3_free_table(*result);
        *result = nullptr;
        *rows = 0;
        *cols = 0;
    }
    return rc;
}

int ac_sql_count(ac_sql_conn &conn, const char *sql, int *count, char **errmsg)
{
    char **table = nullptr;
    int rows = 0;
    int cols = 0;
    int value = 0;
    // The table is one flat array of cells: with one column and a count of 5, table[0] is the
    // column name and table[1], that is table[cols], is "5".
    int rc = ac_sql_get_table(conn, sql, &table, &rows, &cols, errmsg);
    // The first data row follows the row of column names.
    if (rc == SQLITE_OK && rows > 0 && cols > 0 && table[cols])
        value = atoi(table[cols]);
    sqlite3_free_table(table);
    if (count)
        *count = value;
    return rc;
}

int ac_sql_run_bound(ac_sql_conn &conn, const char *sql, const std::function<int(sqlite3_stmt *)> &bind,
                     char **errmsg, const std::function<void(sqlite3_stmt *)> &row)
{
    if (errmsg)
        *errmsg = nullptr;
    ac_sql_hold hold(conn);
    sqlite3 *h = hold.handle();
    if (!h)
        return closed_error(errmsg);
    if (!sql || !bind) {
        if (errmsg)
            *errmsg = sqlite3_mprintf("no statement");
        return SQLITE_MISUSE;
    }
    sqlite3_stmt *st = nullptr;
    // Statements are found again by their SQL, so callers should pass constant text and bind the
    // values; text with values in it would add an entry per value.
    for (auto &c : conn.stmts_) {
        if (c.first == sql) {
            st = c.second;
            break;
        }
    }
    int rc = SQLITE_OK;
    if (!st) {
        rc = sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
        if (rc != SQLITE_OK) {
            if (errmsg)
                *errmsg = sqlite3_mprintf("%s", sqlite3_errmsg(h));
            sqlite3_finalize(st);
            return rc;
        }
        conn.stmts_.emplace_back(sql, st);
    }
    rc = bind(st);
    if (rc == SQLITE_OK) {
        // One step only: a query delivers at most its first row, and a write ends in SQLITE_DONE.
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW && row)
            row(st);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW)
            rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK && errmsg)
        *errmsg = sqlite3_mprintf("%s", sqlite3_errmsg(h));
    // Reset ends the statement so that it can run again. Clearing the bindings drops pointers to
    // the caller's buffers, which may be gone after the return.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc;
}

// Probes by running a select: 0 means the column exists, 1 no such column, 2 no such table, -1 a
// null argument, otherwise the SQLite code. Both names go into the text unquoted and must be plain
// identifiers.
int query_field_exist(ac_sql_conn &conn, const char *column, const char *table)
{
    if (!column || !table) {
        AC_ERR("NULL pointer...\n");
        return -1;
    }
    std::string sql = std::string("select ") + column + " from " + table;
    char **result = nullptr;
    int rows = 0;
    int cols = 0;
    char *errmsg = nullptr;
    int rc = ac_sql_get_table(conn, sql.c_str(), &result, &rows, &cols, &errmsg);
    int ret = 0;
    if (rc != SQLITE_OK) {
        AC_COLOUR("1;31", "%s[%d]buf:%s,ret:%d,errmsg:%s\n", __func__, __LINE__, sql.c_str(), rc,
                   errmsg ? errmsg : "");
        ret = rc;
        if (errmsg && strstr(errmsg, "no such column"))
            ret = 1;
        if (errmsg && strstr(errmsg, "no such table"))
            ret = 2;
    }
    sqlite3_free_table(result);
    sqlite3_free(errmsg);
    return ret;
}
