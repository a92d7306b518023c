/*
 * Inside the store (remote_sql*.cpp only): the held connection and a
 * statement runner that binds every value.
 */
#ifndef REMOTE_SQL_DB_H
#define REMOTE_SQL_DB_H

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote_ac_sql.h"

/* Error text of every call made after sqlite_exit (or a failed open). */
#define REMOTE_SQL_CLOSED_MSG "database connection is closed"

/* Holds g_remote_sql_lock for its lifetime; handle() is the open connection
 * or null once it is closed. */
class SCOPED_CAPABILITY remote_sql_hold {
public:
    remote_sql_hold() ACQUIRE(g_remote_sql_lock) { g_remote_sql_lock.lock(); }
    ~remote_sql_hold() RELEASE() { g_remote_sql_lock.unlock(); }
    remote_sql_hold(const remote_sql_hold &) = delete;
    remote_sql_hold &operator=(const remote_sql_hold &) = delete;
    sqlite3 *handle() const;
};

/* One bound value: an integer, a text (copied by SQLite) or a real. */
struct remote_sql_arg {
    enum kind_t { INT, TEXT, REAL } kind;
    int64_t i = 0;
    std::string_view t;
    double d = 0;
    remote_sql_arg(int v) : kind(INT), i(v) {}
    remote_sql_arg(unsigned v) : kind(INT), i(v) {}
    remote_sql_arg(long v) : kind(INT), i(v) {}
    remote_sql_arg(long long v) : kind(INT), i(v) {}
    remote_sql_arg(double v) : kind(REAL), d(v) {}
    remote_sql_arg(std::string_view v) : kind(TEXT), t(v) {}
    remote_sql_arg(const std::string &v) : kind(TEXT), t(v) {}
    remote_sql_arg(const char *v) : kind(TEXT), t(v) {}
};

/* Row handler: false stops the statement (not a failure). */
using remote_sql_row = std::function<bool(sqlite3_stmt *)>;

/*
 * Runs one statement on h (the caller holds the lock; null h fails with
 * SQLITE_MISUSE) with its parameters bound in order, showing each result row
 * to `row`. Returns SQLITE_OK, or SQLite's code with *err (when given) set to
 * the reason.
 */
int remote_sql_run(sqlite3 *h, const char *sql, std::initializer_list<remote_sql_arg> args,
                   const remote_sql_row &row = {}, std::string *err = nullptr);

/*
 * The statements of one batch, each prepared at its first use and run again
 * for every record: a batch of a thousand records costs one preparation per
 * statement, not a thousand. Finalized when it goes; used while the lock is
 * held. Statements are told apart by their text.
 */
class remote_sql_batch_stmts {
public:
    explicit remote_sql_batch_stmts(sqlite3 *h) : h_(h) {}
    ~remote_sql_batch_stmts();
    remote_sql_batch_stmts(const remote_sql_batch_stmts &) = delete;
    remote_sql_batch_stmts &operator=(const remote_sql_batch_stmts &) = delete;
    sqlite3 *handle() const { return h_; }

private:
    friend int remote_sql_run(remote_sql_batch_stmts &, const char *, std::initializer_list<remote_sql_arg>,
                              const remote_sql_row &, std::string *);
    sqlite3 *h_;
    std::vector<std::pair<const char *, sqlite3_stmt *>> stmts_;
};

/* remote_sql_run with the batch's prepared statement of that text. */
int remote_sql_run(remote_sql_batch_stmts &b, const char *sql, std::initializer_list<remote_sql_arg> args,
                   const remote_sql_row &row = {}, std::string *err = nullptr);

/* The same for a statement whose first column of the first row is a count
 * (left 0 when there is no row). */
int remote_sql_count(sqlite3 *h, const char *sql, std::initializer_list<remote_sql_arg> args, int *count,
                     std::string *err = nullptr);
int remote_sql_count(remote_sql_batch_stmts &b, const char *sql, std::initializer_list<remote_sql_arg> args,
                     int *count, std::string *err = nullptr);
/* The same into an unsigned count (a negative one reads 0). */
int remote_sql_count(sqlite3 *h, const char *sql, std::initializer_list<remote_sql_arg> args, uint32_t *count,
                     std::string *err = nullptr);

/* The tables in which a slave's rows are bounded (remote_sql_slave_rows.cpp). */
enum remote_slave_table { REMOTE_SLAVE_CLIENTS = 0, REMOTE_SLAVE_SESSIONS = 1, REMOTE_SLAVE_TABLES = 2 };

/*
 * Inside a batch's transaction, after `added` records of the slave (MAC text)
 * were stored in table t from address addr (remote_addr_value): when the
 * slave has passed its bound, removes its oldest rows, down to a
 * thirty-second below the bound; then the same for the rows of the address.
 * SQLITE_OK, or SQLite's code (err: the reason) for the batch to roll back.
 */
int remote_slave_rows_added(sqlite3 *h, remote_slave_table t, const std::string &acmac, int64_t addr,
                            size_t added, std::string *err) REQUIRES(g_remote_sql_lock);
/* Deletes every row of the slave from table t (its history reset), the
 * counts of the addresses they were stored from lowered by what went. */
int remote_slave_rows_delete(sqlite3 *h, remote_slave_table t, const std::string &acmac, std::string *err)
    REQUIRES(g_remote_sql_lock);
/* Rows of the slave went otherwise: they are counted again at its next
 * batch. */
void remote_slave_rows_forget(const std::string &acmac) REQUIRES(g_remote_sql_lock);
/* The same for every slave and every address (the clean-up, a batch rolled
 * back, a new connection). */
void remote_slave_rows_forget_all(void) REQUIRES(g_remote_sql_lock);
/* The address of a link as the store keeps it (ac_info.ip, acip): its 4
 * bytes as a host-order integer. */
int64_t remote_addr_value(const uint8_t ip[4]);
/* Gives the client and session tables the address their rows were stored
 * from (acip) and its index, when a file of an older version lacks them;
 * rows of the slaves ac_info knows take their stored address. */
void remote_rows_address_column(sqlite3 *h, remote_slave_table t) REQUIRES(g_remote_sql_lock);

/* Lower-case "%02x:%02x:%02x:%02x:%02x:%02x". */
std::string remote_mac_text(const uint8_t mac[6]);
/* A text field of a received record: up to the first zero, at most n bytes. */
std::string_view remote_field_text(const uint8_t *field, size_t n);
/* Copies a text column into a fixed field, cut to n bytes (rest zero is the
 * caller's); NULL reads as empty. */
void remote_col_text(sqlite3_stmt *st, int col, char *field, size_t n);
/* Whether a column is NULL or an empty text. */
bool remote_col_empty(sqlite3_stmt *st, int col);

#endif /* REMOTE_SQL_DB_H */
