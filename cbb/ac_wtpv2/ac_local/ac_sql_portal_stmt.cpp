/*
 * Statement helper of the portal store (see ac_sql_portal_stmt.h).
 */
#include "ac_sql_portal_stmt.h"

#include <stdlib.h>

// One `rc` carries the state from prepare through the binds to the steps: the first failure skips
// all that follows, so a statement with an unbound value never runs.
int portal_sql_run(ac_sql_conn &conn, const std::string &sql, const std::vector<portal_sql_val> &vals,
                   const std::function<void(sqlite3_stmt *)> &row, std::string *err)
{
    ac_sql_hold hold(conn);
    sqlite3 *h = hold.handle();
    if (!h) {
        if (err)
            *err = AC_SQL_CLOSED_MSG;
        return SQLITE_MISUSE;
    }
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
    int i = 1;
    for (const portal_sql_val &v : vals) {
        if (rc != SQLITE_OK)
            break;
        // SQLite counts parameters from 1. An empty text is still non-null, so it binds as text,
        // not as the integer.
        rc = v.text ? sqlite3_bind_text(st, i, v.text, (int)v.len, SQLITE_TRANSIENT)
                    : sqlite3_bind_int64(st, i, v.num);
        i++;
    }
    while (rc == SQLITE_OK) {
        int step = sqlite3_step(st);
        if (step == SQLITE_ROW) {
            if (row)
                row(st);
            continue;
        }
        if (step != SQLITE_DONE)
            rc = step;
        break;
    }
    // Read before the finalize and under the lock, as a later call on the handle may replace the
    // message.
    if (rc != SQLITE_OK && err)
        *err = sqlite3_errmsg(h);
    // After a failed prepare `st` is null, which finalize accepts.
    sqlite3_finalize(st);
    return rc;
}

void portal_col_text(sqlite3_stmt *st, int col, char *dst, size_t width)
{
    if (!dst || width == 0)
        return;
    memset(dst, 0, width);
    if (col >= sqlite3_column_count(st))
        return;
    const unsigned char *text = sqlite3_column_text(st, col);
    if (!text)
        return;
    size_t n = (size_t)sqlite3_column_bytes(st, col);
    // With width 8, a 10-byte text keeps 7 bytes and dst[7] stays the terminator.
    if (n > width - 1)
        n = width - 1;
    memcpy(dst, text, n);
    dst[width - 1] = '\0';
}

long long portal_col_int(sqlite3_stmt *st, int col)
{
    if (col >= sqlite3_column_count(st) || sqlite3_column_type(st, col) == SQLITE_NULL)
        return 0;
    // Stored texts are read the way atoi reads them (leading digits).
    const unsigned char *text = sqlite3_column_text(st, col);
    // A stored 3.7 is read as "3.7" and gives 3.
    return text ? strtoll((const char *)text, nullptr, 10) : 0;
}
