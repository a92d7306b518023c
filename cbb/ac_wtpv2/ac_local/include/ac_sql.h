/*
 * apmgrd's configuration database: the two SQLite files on flash, their
 * process-wide connections, the start-up creation and upgrade of every table,
 * and the two helpers every statement writer uses.
 *
 * Connections and locks
 *   `db` (first file: AP, SSID, client and model rows) and `policy_db` (second
 *   file: policies and the captive-portal store) are opened once by
 *   sqlite_init() and shared by every thread. Each carries its own recursive
 *   lock. Every statement runs with its connection's lock held, from the call
 *   into SQLite until the last row callback has returned; the ac_sql_* helpers
 *   below take it themselves. A caller that must run several statements as one
 *   (count then insert/update, delete then inserts, a transaction) holds an
 *   ac_sql_hold across them; the helpers may be called inside the hold (the
 *   lock is recursive). Row callbacks must not take the other connection's
 *   lock. The connection locks' place in the lock order: DESIGN.md.
 *
 * Closing
 *   sqlite_exit() closes both connections for good. From then on (and on a
 *   connection whose open failed) every helper returns SQLITE_MISUSE with the
 *   error message AC_SQL_CLOSED_MSG and never touches a closed handle, so the
 *   callers take their path for a failed statement.
 *
 * Statements are composed as text: numbers with "%d", texts between single
 * quotes after encode_sql_ssid(), MAC addresses as MAC_FMT. Binding through
 * ac_sql_hold::handle() is also fine.
 */
#ifndef AC_SQL_H
#define AC_SQL_H

#include <sqlite3.h>

#include <functional>
#include <utility>
#include <vector>

#include "ac_thread_safety.h"
#include "acwtp.h"

#include "ac_sql_open.h"

/* Error message of every call on a connection that is not open. */
#define AC_SQL_CLOSED_MSG "database connection is closed"

/* Column counts that the row readers check. */
#ifdef AC_CLOUD_EDITION
#define AP_BASIC_TABLE_COL_LEN 35
#else
#define AP_BASIC_TABLE_COL_LEN 34
#endif
#define AP_WL_SSID_TABLE_COL_LEN 31

class ac_sql_hold;

/* The AP table's lock (ac_mib.h), named here only to order the connection
 * locks after it. */
extern ac_mutex g_apconfig_mutex;

/* One database connection and its lock. Used only through the functions
 * below and ac_sql_hold; the handle is never handed out unlocked. */
class ac_sql_conn {
public:
    explicit ac_sql_conn(const char *path) : path_(path) {}
    ac_sql_conn(const ac_sql_conn &) = delete;
    ac_sql_conn &operator=(const ac_sql_conn &) = delete;

    /* Appliance path of the file (without the root). */
    const char *path() const { return path_; }

private:
    friend class ac_sql_hold;
    friend ac_ret sqlite_init(void);
    friend int sqlite_exit(void);
    friend int ac_sql_run_bound(ac_sql_conn &, const char *, const std::function<int(sqlite3_stmt *)> &,
                                char **, const std::function<void(sqlite3_stmt *)> &);

    const char *path_;
    ac_recursive_mutex lock_ ACQUIRED_AFTER(g_apconfig_mutex);
    sqlite3 *handle_ GUARDED_BY(lock_) = nullptr; /* null while not open and after sqlite_exit */
    /* Prepared statements of ac_sql_run_bound, by the address of their
     * (static) text; finalized before the handle is closed. */
    std::vector<std::pair<const char *, sqlite3_stmt *>> stmts_ GUARDED_BY(lock_);
};

extern ac_sql_conn db;
extern ac_sql_conn policy_db;

/*
 * Holds a connection's lock for its lifetime. handle() is the open SQLite
 * handle, or null when the connection is not open (closed by sqlite_exit or
 * never opened); it is valid only while the hold lasts.
 */
class SCOPED_CAPABILITY ac_sql_hold {
public:
    explicit ac_sql_hold(ac_sql_conn &conn) ACQUIRE(conn.lock_) : conn_(conn), owns_(true) { conn_.lock_.lock(); }
    /* Takes the lock only if it is free now; see owns(). The analysis has no
     * conditional scoped hold: its caller checks owns() itself. */
    ac_sql_hold(ac_sql_conn &conn, std::try_to_lock_t) NO_THREAD_SAFETY_ANALYSIS
        : conn_(conn), owns_(conn.lock_.try_lock()) {}
    ~ac_sql_hold() RELEASE() NO_THREAD_SAFETY_ANALYSIS
    {
        if (owns_)
            conn_.lock_.unlock();
    }
    ac_sql_hold(const ac_sql_hold &) = delete;
    ac_sql_hold &operator=(const ac_sql_hold &) = delete;

    /* Whether the lock is held (always, unless made with try_to_lock). */
    bool owns() const { return owns_; }
    /* Null as well when the lock is not held. The analysis cannot tie conn_
     * back to the connection this hold locked. */
    sqlite3 *handle() const NO_THREAD_SAFETY_ANALYSIS { return owns_ ? conn_.handle_ : nullptr; }

private:
    ac_sql_conn &conn_;
    bool owns_;
};

/* SQLite's row callback: (argument, column count, column texts, column names). */
typedef int (*ac_sql_row_cb)(void *arg, int ncol, char **values, char **names);

/*
 * sqlite3_exec on the connection with its lock held throughout, row callbacks
 * included. Returns SQLite's result code; on failure *errmsg (when errmsg is
 * not null) is a message to free with sqlite3_free, else it is set to null.
 */
int ac_sql_exec(ac_sql_conn &conn, const char *sql, ac_sql_row_cb cb, void *arg, char **errmsg);

/*
 * sqlite3_get_table under the connection's lock. On any result *result is
 * either a table to free with sqlite3_free_table or null (*rows, *cols 0).
 * To read the table under the lock as well, call it inside an ac_sql_hold.
 */
int ac_sql_get_table(ac_sql_conn &conn, const char *sql, char ***result, int *rows, int *cols,
                     char **errmsg);

/*
 * Runs a "select count(*) ..." and stores the first column of the first data
 * row in *count (0 when there is no row or the statement fails). Returns
 * SQLite's result code; errmsg as for ac_sql_exec.
 */
int ac_sql_count(ac_sql_conn &conn, const char *sql, int *count, char **errmsg);

/*
 * Runs a statement with bound values, with the connection's lock held
 * throughout: `sql` is a static text (its address is the key of the
 * connection's prepared copy, made once and kept until the connection is
 * closed), `bind` binds its parameters and returns SQLite's result. Returns
 * SQLite's result code (SQLITE_OK once the statement is done); on failure
 * *errmsg (when errmsg is not null) is a message to free with sqlite3_free.
 * `row`, when given, is shown the first result row.
 */
int ac_sql_run_bound(ac_sql_conn &conn, const char *sql, const std::function<int(sqlite3_stmt *)> &bind,
                     char **errmsg, const std::function<void(sqlite3_stmt *)> &row = {});

/* Opens the first file into `db`, then the second into `policy_db` (each file
 * created with mode 0600, and an existing file's mode set to 0600). 0, or 255
 * when an open fails (then the later file is not opened). A connection that is
 * already open is left as it is. */
ac_ret sqlite_init(void);

/* Creates or upgrades the 24 tables in order; 0, or the first non-zero result
 * of a creator (the later creators are not run). */
ac_ret sqlite_create_table(void);

/* Closes `db`, then `policy_db`, each under its lock; returns 0. */
int sqlite_exit(void);

/* Probes a column with "select COLUMN from TABLE": 0 present, 1 no such
 * column, 2 no such table, SQLite's code on another failure, -1 for a null
 * name. The names are the program's own, never outside input. */
int query_field_exist(ac_sql_conn &conn, const char *column, const char *table);

/* The table creators, in the order sqlite_create_table runs them. */
ac_ret sqlite_create_table_ap_basic(void);
ac_ret sqlite_create_table_ap_wl_basic(void);
ac_ret sqlite_create_table_wl_policy(void);
ac_ret sqlite_create_table_password_policy(void);
ac_ret sqlite_create_table_qvlan_policy(void);
ac_ret sqlite_create_table_wl_basic_policy(void);
ac_ret sqlite_create_table_wl_rf_policy(void);
ac_ret sqlite_create_table_reboot_policy(void);
ac_ret sqlite_create_table_alarm_policy(void);
ac_ret sqlite_create_table_wl_deploy_policy(void);
ac_ret sqlite_create_table_ap_wl_client(void);
ac_ret sqlite_create_client_time_table(void);
ac_ret sqlite_create_table_ap_product_info(void);
ac_ret sqlite_create_table_ad_config(void);
ac_ret sqlite_create_table_ad_cn_back_config(void);
ac_ret sqlite_create_table_ad_en_back_config(void);
ac_ret sqlite_create_table_ad_put(void);
ac_ret sqlite_create_table_ad_limit(void);
ac_ret sqlite_create_table_ad_ip(void);
ac_ret sqlite_create_table_ad_phone(void);
ac_ret sqlite_create_table_ad_mac(void);
ac_ret sqlite_create_table_ad_web(void);
ac_ret sqlite_create_table_ad_weixin(void);
ac_ret sqlite_create_table_ad_access_code(void);

#include "ac_sql_text.h"

#endif /* AC_SQL_H */
