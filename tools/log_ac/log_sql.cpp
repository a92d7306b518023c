/*
 * logkeeperd's log database (see log_sql.h).
 */
#include <stddef.h>

#include "log_sql.h"

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ac_sql_open.h"

namespace {

// Keeps system log records in one SQLite table through a single shared connection, logsdb.
// sqlite_log_init must succeed before the other calls, since it opens that connection and builds
// an empty table. A drain pass then brackets its stores and clears between sqlite_log_pass_begin
// and sqlite_log_pass_end, so they commit together. Nothing here locks, so callers must serialize
// their calls.
sqlite3 *logsdb = nullptr;
int logcount = 0; /* rows stored since the table was last emptied */

int exec(const char *sql)
{
    char *err = nullptr;
    int rc = sqlite3_exec(logsdb, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        printf("delete error,Error code:%d,Reason:%s\n", rc, err ? err : "");
        sqlite3_free(err);
    }
    return rc;
}

/* Ends a transaction left open by a failed statement. */
void rollback()
{
    // Autocommit is off only while a transaction is open. SQLite ends the transaction itself on
    // some errors, and a rollback would then fail.
    if (!sqlite3_get_autocommit(logsdb))
        sqlite3_exec(logsdb, "rollback", nullptr, nullptr, nullptr);
}

} // namespace

int sqlite_log_init(void)
{
    logsdb = ac_sql_open(LOG_DB_PATH);
    if (!logsdb) {
        printf("sql open error\n");
        return -1;
    }
    /* The table is replaced in one transaction: a reader of the file (apmgrd,
     * an operator's sqlite3) sees the previous run's table or the new empty
     * one, never none. */
    char sql[160];
    char *err = nullptr;
    snprintf(sql, sizeof sql, "begin; drop table if exists %s", LOG_TABLE);
    int rc = sqlite3_exec(logsdb, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        printf("drop table error,ret=%d,err=%s\n", rc, err ? err : "");
        sqlite3_free(err);
        // The begin may have succeeded before the drop failed, so the transaction can still be
        // open.
        rollback();
        return -1;
    }
    /* The column types as other readers of the file expect them. */
    snprintf(sql, sizeof sql, "create table %s(%s); commit", LOG_TABLE,
             "id INTEGER PRIMARY KEY, time char(32), logtype interger, msg char(256)");
    rc = sqlite3_exec(logsdb, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        printf("Create table failue ,Error code:%d,Reason:%s\n", rc, err ? err : "");
        sqlite3_free(err);
        // Brings the dropped table back, as the drop belongs to the same uncommitted transaction.
        rollback();
        return -2;
    }
    logcount = 0;
    return 0;
}

void sqlite_log_exit(void)
{
    sqlite3_close(logsdb);
    logsdb = nullptr;
}

void sqlite_obtain_log_nums(int *count)
{
    *count = 0;
    char sql[64];
    snprintf(sql, sizeof sql, "select count(*) from %s", LOG_TABLE);
    char **table = nullptr;
    char *err = nullptr;
    int rows = 0, cols = 0;
    int rc = sqlite3_get_table(logsdb, sql, &table, &rows, &cols, &err);
    if (rc != SQLITE_OK) {
        printf("Error->%s: %s(%d)--ret=%d,errmsg=%s\n", "log_ac/log_sql", "sqlite_obtain_log_nums", 169, rc,
               err ? err : "");
        sqlite3_free(err);
        return;
    }
    // The result is a flat array with the column headings first. With one column, table[0] is the
    // heading and table[1] is the count.
    if (rows >= 1 && cols >= 1 && table[cols])
        *count = atoi(table[cols]);
    sqlite3_free_table(table);
}

int sqlite_log_store(long type, const char *text, size_t text_size)
{
    char when[32];
    // This is the local time of storing, not of receipt.
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    if (strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        when[0] = '\0';
    /* The sender's text need not be terminated: keep at most 255 characters. */
    size_t len = strnlen(text, text_size < LOG_TEXT_LEN - 1 ? text_size : LOG_TEXT_LEN - 1);

    int rows = 0;
    sqlite_obtain_log_nums(&rows);
    // Counted afresh for each record because another process can empty the table. At 2000 rows the
    // smallest id goes and the insert brings the count back to 2000.
    if (rows >= LOG_MAX_ROWS) {
        char sql[128];
        snprintf(sql, sizeof sql, "delete from %s where id=(select min(id) from %s)", LOG_TABLE, LOG_TABLE);
        if (exec(sql) != SQLITE_OK) {
            printf("del log error.\n");
            return -1;
        }
    }

    char sql[128];
    // Leaving out id lets SQLite assign it. Binding the values keeps quotes in a message from
    // breaking the statement.
    snprintf(sql, sizeof sql, "insert into %s(time, logtype, msg) values(?, ?, ?)", LOG_TABLE);
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(logsdb, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(st, 1, when, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, type);
        // The explicit length is needed because text may have no terminator.
        sqlite3_bind_text(st, 3, text, static_cast<int>(len), SQLITE_TRANSIENT);
        rc = sqlite3_step(st);
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) {
        printf("sql add failed,ret=%d,errmsg=%s\n", rc, sqlite3_errmsg(logsdb));
        return -1;
    }
    ++logcount;
    return 0;
}

// Inside a drain pass this joins the open transaction: records stored earlier in the pass go too,
// later ones stay.
int sqlite_log_clear(void)
{
    char sql[64];
    snprintf(sql, sizeof sql, "delete from %s", LOG_TABLE);
    if (exec(sql) != SQLITE_OK)
        return -1;
    logcount = 0;
    return 0;
}

void sqlite_log_pass_begin(void)
{
    /* Failure (database locked by a reader) leaves each statement on its own. */
    sqlite3_exec(logsdb, "begin", nullptr, nullptr, nullptr);
}

void sqlite_log_pass_end(void)
{
    // No transaction is open if the begin failed or an error already rolled it back; a commit
    // would then only fail.
    if (sqlite3_get_autocommit(logsdb))
        return;
    int rc = sqlite3_exec(logsdb, "commit", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        printf("sql add failed,ret=%d,errmsg=%s\n", rc, sqlite3_errmsg(logsdb));
        // A failed commit can leave the transaction open, which would make the next begin fail.
        // Rolling back discards this pass's changes.
        sqlite3_exec(logsdb, "rollback", nullptr, nullptr, nullptr);
    }
}
