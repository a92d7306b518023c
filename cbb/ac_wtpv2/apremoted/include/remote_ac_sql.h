/*
 * apremoted's store: the slaves it registered (ac_info), the clients
 * (ac_client) and sessions (ac_client_time) its slaves report, the online and
 * offline rules, the monthly clean-up and the answers of the web interface's
 * statistics.
 *
 * One connection to "/mnt/l_brcmnand/Hrv_database.db", used by every thread
 * under g_remote_sql_lock. Every value reaches a statement as a bound
 * parameter; only the fixed table names are part of the statement text.
 * After sqlite_exit() every call fails at once without touching the closed
 * connection and leaves its out values 0.
 *
 * All return 0 (AC_RET_OK) or 255 (AC_RET_ERROR); a failed statement prints
 * its line and leaves its out values 0. The database lock comes after the
 * registry lock and takes no other (DESIGN.md).
 */
#ifndef REMOTE_AC_SQL_H
#define REMOTE_AC_SQL_H

#include <stddef.h>
#include <stdint.h>

#include "ac_link_proto.h"
#include "ac_thread_safety.h"
#include "cgi_handle.h"

struct config_ac_hnode;

#define REMOTE_AC_TABLE "ac_info"
#define REMOTE_CLIENT_TABLE "ac_client"
#define REMOTE_TIME_TABLE "ac_client_time"

extern ac_mutex g_remote_sql_lock;

/* What one slave's uploads may hold of the store: its own client rows and
 * session rows (acmac). Past that, its oldest rows go first. */
#define REMOTE_SLAVE_CLIENT_ROWS 8192
#define REMOTE_SLAVE_SESSION_ROWS 262144
/* What the slaves of one source address may hold together (the address
 * their rows were stored from, acip): four slaves' shares, so four slaves
 * behind one NAT address each keep theirs whole. Past that, the address's
 * oldest rows go first. */
#define REMOTE_ADDR_CLIENT_ROWS (4 * REMOTE_SLAVE_CLIENT_ROWS)
#define REMOTE_ADDR_SESSION_ROWS (4 * REMOTE_SLAVE_SESSION_ROWS)

/* ---- Web rows (little-endian, packed) ---- */

#pragma pack(push, 1)
/* One online client (request 118). */
typedef struct remote_dev_cgi_data {
    char devType[32];
    char ac_text[33];
    uint8_t ip[4];
    char mac[18];
    uint8_t currentststus;
    uint8_t authType;
    uint8_t pad[3];
    uint32_t linkTime;
    float downStreamStatis;
} REMOTE_DEV_CGI_DATA;

/* One client with the totals of its sessions (request 115). */
typedef struct remote_customer_cgi_data {
    char userName[32];
    uint32_t authType;
    uint32_t devType;
    char acText[32];
    char apText[32];
    uint8_t ip[4];
    char mac[18];
    uint8_t pad[2];
    float downStreamStatis;
    char firstAccess[32];
    uint32_t linkTime;
    uint32_t accessCount;
} REMOTE_CUSTOMER_CGI_DATA;

#pragma pack(pop)

static_assert(sizeof(remote_dev_cgi_data) == 100);
static_assert(offsetof(remote_dev_cgi_data, ac_text) == 32);
static_assert(offsetof(remote_dev_cgi_data, ip) == 65);
static_assert(offsetof(remote_dev_cgi_data, mac) == 69);
static_assert(offsetof(remote_dev_cgi_data, currentststus) == 87);
static_assert(offsetof(remote_dev_cgi_data, authType) == 88);
static_assert(offsetof(remote_dev_cgi_data, linkTime) == 92);
static_assert(offsetof(remote_dev_cgi_data, downStreamStatis) == 96);

static_assert(sizeof(remote_customer_cgi_data) == 172);
static_assert(offsetof(remote_customer_cgi_data, authType) == 32);
static_assert(offsetof(remote_customer_cgi_data, devType) == 36);
static_assert(offsetof(remote_customer_cgi_data, acText) == 40);
static_assert(offsetof(remote_customer_cgi_data, apText) == 72);
static_assert(offsetof(remote_customer_cgi_data, ip) == 104);
static_assert(offsetof(remote_customer_cgi_data, mac) == 108);
static_assert(offsetof(remote_customer_cgi_data, downStreamStatis) == 128);
static_assert(offsetof(remote_customer_cgi_data, firstAccess) == 132);
static_assert(offsetof(remote_customer_cgi_data, linkTime) == 164);
static_assert(offsetof(remote_customer_cgi_data, accessCount) == 168);

/* config_web's action (request 115). */
enum { A_OBTAIN = 0, A_SEARCH = 1, A_ORDER = 2, A_FILE = 3 };

/* Extra rows of room the web lists add to their counted size. */
#define REMOTE_LIST_SLACK 100

/* ---- Set-up ---- */

/* Opens the database file; 0, or 255 after "sql open error". */
int sqlite_init(void);
/* Creates the three tables and their two indexes; a failure (normally: the
 * table exists) prints its line and the next statement runs. Returns 0. */
int create_table(void);
void create_ac_table(void);
void create_client_table(void);
void create_client_time_table(void);
/* Closes the connection for good (request 123); returns 0. */
int sqlite_exit(void);

/* ---- Slaves (ac_info) ---- */

int sqlite_add_ac(const struct config_ac_hnode *node);
int sqlite_del_ac_node(const uint8_t mac[6]);
/* Reads every ac_info row with the lock held, then registers each
 * (ac_config_load, status AC_LINK_DOWN) after releasing it: the registry's
 * lock comes first. Newest first: a row beyond its address's
 * AC_SLAVES_PER_ADDR is deleted. 0, or 255 when the query failed. */
int load_acconfig_from_flash(void);

/* ---- Clients and sessions reported by a slave (mac: the slave's) ---- */

/* Each batch in one transaction, rolled back whole when one statement fails
 * (255). ac_name: the slave's name, at most 32 bytes are used; ip: the
 * address of the slave's link, stored with the rows it adds or takes over. */
int handle_client_update_data(const config_remote_client *recs, size_t count, const uint8_t mac[6],
                              const char *ac_name, const uint8_t ip[4]);
int handle_time_client_update_data(const config_remote_time_client *recs, size_t count,
                                   const uint8_t mac[6], const uint8_t ip[4]);
int handle_time_client_update_data_syn(const config_remote_time_client *recs, size_t count,
                                       const uint8_t mac[6]);
/* Deletes every client and session row of the slave (MAC text). */
int handle_del_client_by_ac_mac(const char *mac_text);
/* Highest stored ac_id of the slave in REMOTE_CLIENT_TABLE or
 * REMOTE_TIME_TABLE (any other name is refused); *id untouched when none. */
int sqlite_query_client_table_last_id(const char *mac_text, const char *table, uint32_t *id);
/* Number of ac_client rows of a client MAC text. */
int check_count_of_mac_str(const char *cli_mac, uint32_t *count);

/* ---- Online and offline: type 1 every slave, 0 the slave of mac ---- */

int handle_linkdown_ac_client(const uint8_t mac[6], int type);
int handle_linkdown_ac_time_client(const uint8_t mac[6], int type);
/* Sets offline every online client without an open session. */
int handle_update_client_status(void);
/* Removes last month's rows, at most once per 18,000 s (the first call
 * acts). */
int clear_month_remote_client_data(void);

/* ---- Client sync: the slave's sessions logged in since 16 minutes before
 * the start of the current hour ---- */

int sqlite_query_need_update_client_num(const char *mac_text, uint32_t *count);
/* Fills at most max records; *count gets the number written. */
int sqlite_query_need_update_client(const char *mac_text, config_sim_time_client *buf, uint32_t max,
                                    uint32_t *count);

/* ---- Web answers ---- */

int sqlite_query_ac_online_client_num(const uint8_t mac[6], uint32_t *count);
int sqlite_remote_get_online_client_count(uint32_t *count);
/* At most max rows; *count is the number written. */
int sqilte_remote_get_online_client(remote_dev_cgi_data *buf, uint32_t max, uint32_t *count);
/* Every month's clients (the month is not used): [Android, IOS, WPhone, PC,
 * Other]. */
int sqlite_analyse_remote_client_type(const char *month, int32_t counts[5]);
/* Date text (request 110): [that day, the day before, only that day, that
 * month]. */
int sqlite_remote_analyse_internet_client_data(const char *date, int32_t counts[4]);
int sqlite_remote_analyse_todayonly_client_data(const char *date, int32_t *count);
/* Date text (request 111): twelve two-hour buckets, then that day. */
int sqlite_remote_analyse_someday_client_data(const char *date, int32_t counts[13]);
/* Month texts (requests 112 to 114). */
int sqlite_remote_analyse_auth_data(const char *month, int32_t counts[6]);
int sqlite_remote_analyse_client_type(const char *month, int32_t counts[5]);
int sqlite_remote_analyse_customer_data(const char *month, int32_t counts[4]);
/* Request 115: a newly allocated reply (free()) of *len bytes: u32 count,
 * then the rows. 255 and no buffer when it cannot be allocated. */
int sqlite_remote_get_total_client_data(const config_web *web, uint8_t **reply, uint32_t *len);

/* The terminal name of a client_type ("android" for an unknown one). */
const char *remote_client_type_name(int client_type);

#endif /* REMOTE_AC_SQL_H */
