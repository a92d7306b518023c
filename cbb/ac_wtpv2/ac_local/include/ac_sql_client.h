/*
 * The client history on the first configuration database (`db`): table
 * `ap_client` (one row per client MAC, its latest state, first login and
 * visit days) and table `client_time` (one row per online period, a
 * session); the statistics and the customer list computed from them.
 *
 * Batches: the online and offline batches each run as one transaction with
 * db's lock held from "begin" to "commit" (or "rollback"), so no other
 * thread's statement can run inside a batch and no batch ends another's
 * transaction. A batch that finds a transaction already open on the
 * connection does not touch it and fails.
 *
 * Locks: the batches kept due have their own lock, taken before db's; the
 * rest takes db's lock only. The readers that add the live values of the client
 * table copy their rows first and look the clients up after releasing db's
 * lock (the client table's lock comes before db's, DESIGN.md).
 */
#ifndef AC_SQL_CLIENT_H
#define AC_SQL_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "ac_clients_info.h"
#include "ac_link_proto.h"

/* ---- Sessions ---- */

/*
 * A batch that fails for a passing reason (the file locked past the busy
 * time-out, a full disk, an I/O error) stays due: it is kept with the time it
 * was made and written before any later batch, by the next batch or by
 * sqlite_client_flush_due(). At most AC_CLIENT_DUE_MAX client records are
 * kept (64 full reports); past it the oldest kept batches are given up, with
 * an error line at most once a minute. A batch that fails for another reason
 * (a closed connection, a damaged file) is rolled back and given up.
 */
#define AC_CLIENT_DUE_MAX 4096

/* Opens sessions of n clients that came online. 0 once committed; 255 when
 * the clock's year is 2011 (nothing recorded) or the batch is not in the
 * file (given up, or kept due); 1001 for a missing argument or no memory. */
int sqlite_add_client(const CONFIG_AC_CLIENT *clients, int n);
/* Closes the open sessions of n clients that went offline (or moved). 0
 * once committed; 255 when the batch is not in the file (given up, or kept
 * due); 1001 for a missing argument or no memory. */
int sqlite_update_client(const CONFIG_AC_CLIENT *clients, int n);
/* Writes the batches kept due, oldest first (housekeeping tick, orderly
 * stop). A write waits at most lock_wait_ms for another holder of the file
 * (0: the connection's busy time-out), so that a file held for long does not
 * hold the tick up. 0 when none is left, 255 when one failed again. */
int sqlite_client_flush_due(int lock_wait_ms);
/* The tick's wait: short, the next tick tries again. */
#define AC_CLIENT_DUE_TICK_WAIT_MS 250
/* The number of client records kept due (tests, diagnostics). */
size_t sqlite_client_due_records(void);
/* Start-up: closes every open session (time without seconds) and sets
 * every client's status to 0. Errors are printed. 0. */
int sqlite_check_unonline_client(void);
/* Deletes the previous month's history; acts at most once in any 18,000
 * seconds. Errors are printed. 0. */
int clear_month_client_data(void);
/* The same with the clock given (tests). */
int clear_month_client_data_at(time_t now);

/* ---- Exports for the AC link ---- */

/* The records (config_remote_client, config_remote_time_client,
 * config_sim_time_client) are the AC link's, pinned in ac_link_proto.h. */

/* The most client rows one export gives. */
#define AC_REMOTE_CLIENT_EXPORT_MAX 512

/*
 * Exports. The caller provides `out` with room for `room` records (sized
 * from a preceding count) and frees it; no export writes more. Each returns
 * 0 and sets *num to the records written; the live values of online
 * clients are read after db's lock is released.
 */
/* Rows of table "ap_client" or "client_time" whose id is above `id`; *num
 * untouched when the count fails or the table is another. */
int sqlite_query_client_list_num(uint32_t id, const char *table, int *num);
/* Up to 512 ap_client rows above `id`, ascending. */
int sqlite_query_client(uint32_t id, CONFIG_REMOTE_CLIENT *out, int room, int *num);
/* Every client_time row above `id`, ascending. */
int sqlite_query_time_client_by_id(uint32_t id, CONFIG_REMOTE_TIME_CLIENT *out, int room, int *num);
/* Every session of the n listed clients. */
int sqlite_query_time_client(int n, const CONFIG_REMOTE_CLIENT *clients, CONFIG_REMOTE_TIME_CLIENT *out, int room,
                             int *num);
/* The session of each (id, MAC) pair that has one. */
int sqlite_find_status_change_client_info(const CONFIG_SIM_TIME_CLIENT *pairs, int n,
                                          CONFIG_REMOTE_TIME_CLIENT *out, int room, int *num);

/* ---- Statistics ---- */

/* Result words of the analyses (codes 75 to 79). */
#define AC_ANALYSE_WORDS 13

int sqlite_analyse_internet_client_data(const char *date, int32_t *w0, int32_t *w1, int32_t *w2, int32_t *w3);
int sqlite_analyse_todayonly_client_data(const char *date, int32_t *count);
int sqlite_analyse_someday_client_data(const char *date, int32_t *words);
int sqlite_analyse_auth_data(const char *month, int32_t *words);
int sqlite_analyse_client_type(const char *month, int32_t *words);
int sqlite_analyse_customer_data(const char *date, int32_t *words);

/* Customer-list request, 76 bytes. */
enum config_web_action {
    A_OBTAIN = 0,
    A_SEARCH = 1,
    A_ORDER = 2,
    A_FILE = 3,
};
struct config_web {
    int32_t action;
    int32_t page;              /* from 1 */
    int32_t page_num;          /* rows per page */
    char search_info[32];
    char date[32];             /* not used */
};
typedef struct config_web CONFIG_WEB;
static_assert(sizeof(struct config_web) == 76);
static_assert(offsetof(struct config_web, search_info) == 12);
static_assert(offsetof(struct config_web, date) == 44);

/* One row of the customer list, 144 bytes. */
struct acwtp_customer_info {
    uint8_t userName[32];
    uint32_t authType;
    uint32_t devType;
    uint8_t apText[32];
    uint32_t ipAddr;
    uint8_t macAddr[18];
    uint8_t pad0[2];
    float downStreamStatis;
    uint8_t firstAccess[32];
    uint32_t linkTime;
    uint32_t accessCount;
    uint8_t stat;
    uint8_t pad1[3];
};
typedef struct acwtp_customer_info AC_WTP_Customer_Info_t;
static_assert(sizeof(struct acwtp_customer_info) == 144);
static_assert(offsetof(struct acwtp_customer_info, apText) == 40);
static_assert(offsetof(struct acwtp_customer_info, ipAddr) == 72);
static_assert(offsetof(struct acwtp_customer_info, macAddr) == 76);
static_assert(offsetof(struct acwtp_customer_info, downStreamStatis) == 96);
static_assert(offsetof(struct acwtp_customer_info, firstAccess) == 100);
static_assert(offsetof(struct acwtp_customer_info, linkTime) == 132);
static_assert(offsetof(struct acwtp_customer_info, accessCount) == 136);
static_assert(offsetof(struct acwtp_customer_info, stat) == 140);

/* The customer list of a request: 0 with *reply (malloc'ed: u32 total, then
 * 144-byte rows; the caller frees it) and *length set, or 255 when the
 * reply cannot be allocated. */
int sqlite_get_total_client_data(const CONFIG_WEB *request, uint8_t **reply, int *length);
/* Deletes the offline clients' rows and every closed session: 0, or 255. */
int sqlite_delete_offline_client_data(void);

#endif /* AC_SQL_CLIENT_H */
