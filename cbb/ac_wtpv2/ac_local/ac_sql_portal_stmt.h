/*
 * Statement helper of the portal store: one statement prepared on a
 * connection with its values bound in order (never formatted into the text),
 * run to its end under the connection's lock, each result row shown to a
 * reader; and the readers of a row's columns into fixed fields.
 */
#ifndef AC_SQL_PORTAL_STMT_H
#define AC_SQL_PORTAL_STMT_H

#include <sqlite3.h>
#include <stddef.h>
#include <string.h>

#include <functional>
#include <vector>
#include <string>

#include "ac_sql.h"

/* A value bound to the next parameter: a text (at most `len` bytes, ending
 * at its first NUL) or an integer. */
struct portal_sql_val {
    const char *text; /* null: the integer */
    size_t len;
    long long num;
};

/* A fixed text field, bound over at most its width. */
template <size_t N>
inline portal_sql_val sql_text(const char (&field)[N])
{
    return {field, strnlen(field, N), 0};
}
inline portal_sql_val sql_text(const char *text, size_t width)
{
    return {text ? text : "", text ? strnlen(text, width) : 0, 0};
}
inline portal_sql_val sql_int(long long v)
{
    return {nullptr, 0, v};
}

/*
 * Prepares `sql` on `conn`, binds `vals`, steps to the end calling `row` on
 * every result row (the statement positioned on it). The connection's lock
 * is held throughout. SQLite's result code; on failure *err (when given) is
 * SQLite's message.
 */
int portal_sql_run(ac_sql_conn &conn, const std::string &sql, const std::vector<portal_sql_val> &vals,
                   const std::function<void(sqlite3_stmt *)> &row = {}, std::string *err = nullptr);

/* Column `col` copied into dst cut to width - 1 characters and terminated;
 * NULL or a missing column reads as empty. */
void portal_col_text(sqlite3_stmt *st, int col, char *dst, size_t width);
template <size_t N>
inline void portal_col_text(sqlite3_stmt *st, int col, char (&dst)[N])
{
    portal_col_text(st, col, dst, N);
}
/* Column `col` as an integer (NULL, missing or not a number: 0). */
long long portal_col_int(sqlite3_stmt *st, int col);

#endif /* AC_SQL_PORTAL_STMT_H */
