/*
 * Log database access of apmgrd (see ac_log_sql.h).
 */
#include "ac_log_sql.h"

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ac_env.h"
#include "ac_sql_open.h"
#include "ac_thread_safety.h"

namespace {

/* The log database's connection lock: held for a whole statement, row
 * callbacks included. */
ac_mutex db_logs_lock;
// Null until sqlite_logs_init succeeds and again after sqlite_logs_exit. The read and delete
// functions test for that and fail instead of using it.
sqlite3 *db_logs GUARDED_BY(db_logs_lock) = nullptr;
// Rows collected by the current read. It is reset at the start of each read and has meaning only
// while the lock is held.
int g_system_logs_num GUARDED_BY(db_logs_lock) = 0;

/* Copies a column text (NULL reads as empty) into a field of `size` bytes. */
void copy_col(char *out, size_t size, const char *val)
{
    if (!val)
        val = "";
    // One byte is kept for the terminator, so a 32-byte field takes at most 31 characters and
    // longer text is cut. size must be at least 1.
    size_t n = strnlen(val, size - 1);
    memcpy(out, val, n);
    out[n] = '\0';
}

void free_nodes(struct list_node *head)
{
    struct list_node *pos, *n;
    list_for_each_safe(pos, n, head) {
        list_del(pos);
        free(list_entry(pos, struct syslogs_node, list));
    }
    // Leaves a valid empty list, since the links still pointed at freed nodes.
    INIT_LIST_HEAD(head);
}

} // namespace

int sqlite_logs_init(void)
{
    ac_lock_guard hold(db_logs_lock);
    // A second call keeps the connection that is already open.
    if (db_logs)
        return 0;
    db_logs = ac_sql_open(AC_LOG_DB_PATH);
    if (!db_logs) {
        AC_ERR("sql open error\n");
        return -1;
    }
    return 0;
}

int sqlite_logs_exit(void)
{
    ac_lock_guard hold(db_logs_lock);
    // Closing a null handle does nothing in SQLite, so calling this without an open database is
    // harmless. Clearing the pointer lets sqlite_logs_init open the file again.
    sqlite3_close(db_logs);
    db_logs = nullptr;
    return 0;
}

struct syslogs_node *syslog_node_alloc(void)
{
    auto *node = static_cast<struct syslogs_node *>(calloc(1, sizeof(struct syslogs_node)));
    if (!node) {
        AC_ERR("malloc failed\n");
        return nullptr;
    }
    INIT_LIST_HEAD(&node->list);
    return node;
}

/* Row callback of sqlite_sys_logs_obtain, which holds db_logs_lock. */
int sqlite_obtain_sys_logs_callback(void *list, int ncol, char **values, char **) REQUIRES(db_logs_lock)
{
    // A non-zero return makes sqlite3_exec stop with SQLITE_ABORT; the reader then frees the rows
    // gathered so far.
    if (ncol != 4 || !values)
        return -1;
    struct syslogs_node *node = syslog_node_alloc();
    if (!node) {
        AC_ERR("NULL Pointer\n");
        return -1;
    }
    /* Columns: id, time, logtype, msg. */
    copy_col(node->log_msg.logtime, sizeof node->log_msg.logtime, values[1]);
    node->log_msg.logtype = values[2] ? atoi(values[2]) : 0;
    copy_col(node->log_msg.logmsg, sizeof node->log_msg.logmsg, values[3]);
    // Appending at the tail keeps the order in which SQLite delivers the rows.
    list_add_tail(&node->list, static_cast<struct list_node *>(list));
    ++g_system_logs_num;
    return 0;
}

int sqlite_sys_logs_obtain(uint8_t **buffer, uint32_t *length)
{
    if (!buffer || !length)
        return -1;
    struct list_node head;
    INIT_LIST_HEAD(&head);
    // Held until return, because the callback runs inside sqlite3_exec and changes the row
    // counter.
    ac_lock_guard hold(db_logs_lock);
    g_system_logs_num = 0;
    if (!db_logs)
        return -1;
    char sql[64];
    snprintf(sql, sizeof sql, "select * from %s", AC_LOG_TABLE);
    char *err = nullptr;
    int rc = sqlite3_exec(db_logs, sql, sqlite_obtain_sys_logs_callback, &head, &err);
    if (rc != SQLITE_OK) {
        sqlite3_free(err);
        free_nodes(&head);
        g_system_logs_num = 0;
        return -1;
    }
    int count = g_system_logs_num;
    if (count == 0)
        return 0;
    // Zeroed memory also clears the reserve bytes of each record.
    auto *out = static_cast<ACWTP_SYS_LOG_INFO *>(calloc(static_cast<size_t>(count), sizeof(ACWTP_SYS_LOG_INFO)));
    if (!out) {
        free_nodes(&head);
        g_system_logs_num = 0;
        return -1;
    }
    uint32_t i = 0;
    struct list_node *pos, *n;
    list_for_each_safe(pos, n, &head) {
        auto *node = list_entry(pos, struct syslogs_node, list);
        ACWTP_SYS_LOG_INFO *r = &out[i];
        // i is the array index on the line above and is raised here, so out[0] gets id 1.
        r->id = ++i;
        memcpy(r->logtime, node->log_msg.logtime, sizeof r->logtime);
        r->logtype = static_cast<uint8_t>(node->log_msg.logtype);
        memcpy(r->logmsg, node->log_msg.logmsg, sizeof r->logmsg);
        // Nodes are released as they are copied, so the list needs no further clean-up on success.
        list_del(pos);
        free(node);
    }
    *buffer = reinterpret_cast<uint8_t *>(out);
    *length = static_cast<uint32_t>(count) * sizeof(ACWTP_SYS_LOG_INFO);
    return 0;
}

uint32_t sqlite_sys_logs_answer(uint8_t *area, uint32_t size, uint32_t *length)
{
    *length = 0;
    // Starts as null because a read without rows succeeds and leaves it untouched; that is how an
    // empty log is recognised.
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    if (sqlite_sys_logs_obtain(&buf, &len) != 0 || !buf)
        return 0;
    /* An answer that cannot hold every row stops at the last whole record. */
    uint32_t n = len / sizeof(ACWTP_SYS_LOG_INFO);
    // Integer division drops a partial record: an area of 1000 bytes holds 3 records, 888 bytes.
    uint32_t fit = size / sizeof(ACWTP_SYS_LOG_INFO);
    if (n > fit)
        n = fit;
    if (area && n)
        memcpy(area, buf, static_cast<size_t>(n) * sizeof(ACWTP_SYS_LOG_INFO));
    else
        n = 0;
    free(buf);
    *length = n * static_cast<uint32_t>(sizeof(ACWTP_SYS_LOG_INFO));
    return n;
}

int sqlite_del_sys_logs(void)
{
    ac_lock_guard hold(db_logs_lock);
    char sql[64];
    snprintf(sql, sizeof sql, "delete from %s", AC_LOG_TABLE);
    char *err = nullptr;
    // A database that is not open is turned into an error code, so it takes the same failure path
    // as a failed statement, with err still null.
    int rc = db_logs ? sqlite3_exec(db_logs, sql, nullptr, nullptr, &err) : SQLITE_MISUSE;
    if (rc != SQLITE_OK) {
        printf("select error,ret=%d,errmsg=%s\n", rc, err ? err : "database not open");
        sqlite3_free(err);
        return -1;
    }
    return 0;
}
