/*
 * Statement composition shared by the AP-row writers and the write-queue
 * statements: MAC text, quoting of fixed fields, printf-style composition
 * into a string, addresses as integers, and running a statement on `db`
 * with the error line naming the calling operation.
 */
#ifndef AC_SQL_AP_TEXT_H
#define AC_SQL_AP_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

#include <sqlite3.h>
#include "ac_mib.h"

struct ac_ratelimit;

namespace sqlap {

/* "%02x:%02x:%02x:%02x:%02x:%02x" of 6 bytes. */
std::string mac_text(const uint8_t *mac);

/* `len` bytes of a field (never more than `field`), quoted with
 * encode_sql_ssid; the text ends at its first NUL. "" for len 0. */
std::string quote(const void *text, size_t len, size_t field);

/* The text of a fixed field up to its first NUL (at most `field` bytes),
 * quoted. */
std::string quote_text(const void *text, size_t field);

/* printf into a string; throws std::bad_alloc when memory is short. */
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));

/* The integer that 4 address bytes (network order) make in host order. */
int addr_int(const uint8_t *a);

/* Length of an AP name as stored in its row: the length byte, at most the
 * field; a name padded with zeros and a length byte of 0 (a rename from the
 * web interface) is as long as its text, so the row keeps the name. */
uint8_t apname_row_len(const CONFIG_APNAME &an);

/* Runs a statement on `db`. On failure prints the error line with the
 * operation's name and line, then `fail_fmt` filled with SQLite's code and
 * message (e.g. "update,Error code:%d,Reason:%s\n"); returns SQLite's code.
 * The statement itself is never printed: it may hold keys and passwords.
 * With `lines`, the error line goes through that limiter (a statement that
 * network input runs, and may run at every datagram while it fails). */
int run(const std::string &sql, const char *fn, int line, const char *fail_fmt, ac_ratelimit *lines = nullptr);

/* The same for a count: the first column of the first row in *count (0 when
 * the statement fails). */
int count(const std::string &sql, int *count, const char *fn, int line, const char *fail_fmt,
          ac_ratelimit *lines = nullptr);

/* The same for a statement with bound values on `db` (ac_sql_run_bound):
 * `sql` is a static text, `bind` binds its parameters. */
int run_bound(const char *sql, const std::function<int(sqlite3_stmt *)> &bind, const char *fn, int line,
              const char *fail_fmt);

/* Binds the text of a fixed field as the quoting writers store it: the
 * bytes up to `len` (at most `field`), cut at the first zero byte. */
int bind_field(sqlite3_stmt *st, int i, const void *text, size_t len, size_t field);

/* Binds a statement's parameters in order; the first failure is kept in
 * rc and the later binds are skipped. */
struct binder {
    sqlite3_stmt *st;
    int i = 1;
    int rc = SQLITE_OK;

    void num(int v)
    {
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_int(st, i, v);
        i++;
    }
    void text(const void *t, size_t len, size_t field)
    {
        if (rc == SQLITE_OK)
            rc = bind_field(st, i, t, len, field);
        i++;
    }
};

/* A count by a statement with one bound text (`text`), as count() does. */
int count_bound(const char *sql, const char *text, int *n, const char *fn, int line, const char *fail_fmt);

/* The first SQLite code other than SQLITE_OK that run() or count() met on
 * this thread since the last call, or SQLITE_OK; the call clears it. The
 * database writer reads it after each entry to tell a failure that must be
 * retried (busy, full, I/O) from one that must not. */
int take_failure(void);

#define SQLAP_RUN(sql, fail_fmt) sqlap::run((sql), __func__, __LINE__, (fail_fmt))

} // namespace sqlap

#endif /* AC_SQL_AP_TEXT_H */
