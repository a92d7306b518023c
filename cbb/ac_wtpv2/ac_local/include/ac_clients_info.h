/*
 * The client table: one record per wireless client that the APs report, in
 * 1024 hash chains keyed by the client's MAC, guarded by g_ac_client_mutex;
 * the parser of the APs' client reports (run on the main thread); the
 * no-traffic check of portal clients; and the readers the control requests
 * use (export of the online clients, the "/var/user.cfg" dump, the purge of
 * offline records).
 *
 * Locking rule: a record found by ac_client_info_find is valid only while
 * g_ac_client_mutex is held; copy what must outlive the hold. The client
 * table's lock comes before the AP table's (DESIGN.md): code that holds the
 * AP table copies what it needs and releases it before it calls in here.
 * No function here calls the client-history store with the table's lock
 * held, so the store's connection lock is never taken under it.
 */
#ifndef AC_CLIENTS_INFO_H
#define AC_CLIENTS_INFO_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "ac_mib.h"
#include "ac_thread_safety.h"
#include "acwtp_msg.h"
#include "portal_qos.h" /* portal_qos_check_time, read by the report parser */
#include "vos_list.h"

#define AC_CLIENT_HTABLE_SIZE 1024 /* chains of the client table */
#define AC_CLIENT_REPORT_MAX 64    /* client entries one report may carry */
#define AC_CLIENT_EXPORT_MAX 4096  /* records of one export of online clients */
#define AC_CLIENT_DEFAULT_KEEP 86400 /* seconds an offline record is kept when the no-traffic time is 0 */

/* Authentication kinds of auth_type. */
#define AC_CLIENT_AUTH_NONE 0
#define AC_CLIENT_AUTH_NO_PORTAL 32 /* given by the controller while the portal is off */

/* The portal switch file: present while the captive portal is enabled. */
#define AC_PORTAL_FLAG_FILE "/mnt/s_brcmnand/acPortalFileFlag"

/* What an AP reports of one client (protocol versions 2 and 3), 56 bytes. */
struct client_ip {
    uint8_t ip[4];             /* network order */
    uint8_t mac[6];            /* the table's key */
    uint16_t signal;
    float flow;                /* traffic counter */
    uint32_t time;             /* link time */
    uint8_t auth_type;
    uint8_t client_type;       /* terminal kind 1..6 */
    uint8_t auth_info[16];     /* account text, no terminator when full */
    uint8_t pad0[2];
    uint32_t internet_time;
    uint8_t call_auth_flag;    /* keep the authentication over a no-traffic down */
    uint8_t pad1[3];
    int32_t last_flow_time;    /* no-traffic check: time of the last sample */
    float last_flow;           /* flow at that sample */
};
typedef struct client_ip CLIENT_IP;
static_assert(sizeof(struct client_ip) == 56);
static_assert(offsetof(struct client_ip, signal) == 10);
static_assert(offsetof(struct client_ip, flow) == 12);
static_assert(offsetof(struct client_ip, auth_type) == 20);
static_assert(offsetof(struct client_ip, auth_info) == 22);
static_assert(offsetof(struct client_ip, internet_time) == 40);
static_assert(offsetof(struct client_ip, call_auth_flag) == 44);
static_assert(offsetof(struct client_ip, last_flow_time) == 48);
static_assert(offsetof(struct client_ip, last_flow) == 52);

/* One client entry of a protocol-1 report, 20 bytes. */
struct client_ip_v1 {
    uint8_t ip[4];
    uint8_t mac[6];
    uint16_t signal;
    float flow;
    uint32_t time;
};
typedef struct client_ip_v1 CLIENT_IP_V1;
static_assert(sizeof(struct client_ip_v1) == 20);
static_assert(offsetof(struct client_ip_v1, flow) == 12);

/* The client record of the table, of the client-history batches and of the
 * records built from reports, 192 bytes. */
struct conifg_ac_client {
    uint8_t apmac[6];
    uint8_t login_time[32];    /* used by the client history only */
    uint8_t logout_time[32];
    uint8_t ssid[32];          /* no terminator when 32 characters */
    uint8_t name[32];          /* the AP's name */
    uint8_t status;            /* 1 online, 0 offline */
    uint8_t radio;             /* bit 0 of the SSID entry's wl_basic_set */
    struct client_ip client_info;
};
typedef struct conifg_ac_client CONFIG_AC_CLIENT;
static_assert(sizeof(struct conifg_ac_client) == 192);
static_assert(offsetof(struct conifg_ac_client, ssid) == 70);
static_assert(offsetof(struct conifg_ac_client, name) == 102);
static_assert(offsetof(struct conifg_ac_client, status) == 134);
static_assert(offsetof(struct conifg_ac_client, client_info) == 136);
/* The part of a record a report of an online client overwrites: everything
 * before the no-traffic sample. */
#define AC_CLIENT_REPORTED_LEN (offsetof(struct conifg_ac_client, client_info) + offsetof(struct client_ip, last_flow_time))
static_assert(AC_CLIENT_REPORTED_LEN == 184);

struct config_ac_client_hnode {
    struct hlist_node hnode;
    struct conifg_ac_client client;
};
typedef struct config_ac_client_hnode CONFIG_AC_CLIENT_HNODE;

struct config_ac_htable {
    struct hlist_head table[AC_CLIENT_HTABLE_SIZE];
    uint32_t rnd;              /* seed, 0 */
};

/* One exported online client (control request 20 and the AC link), 192
 * bytes. */
struct acwtp_sta_state_info {
    uint8_t ssid[33];
    uint8_t devType[33];
    uint8_t ap_text[33];
    uint8_t pad0;
    uint32_t ipAddr;           /* the 4 address bytes as stored */
    uint8_t macAddr[19];
    uint8_t ap_macAddr[19];
    uint8_t pad1[2];
    float downStreamStatis;
    uint16_t sigStreagth;
    uint8_t pad2[2];
    uint32_t linkTime;
    uint8_t currentststus;
    uint8_t authType;
    uint8_t ap_type[33];
    uint8_t radio;
};
typedef struct acwtp_sta_state_info AC_WTP_Sta_Info_t;
static_assert(sizeof(struct acwtp_sta_state_info) == 192);
static_assert(offsetof(struct acwtp_sta_state_info, ipAddr) == 100);
static_assert(offsetof(struct acwtp_sta_state_info, macAddr) == 104);
static_assert(offsetof(struct acwtp_sta_state_info, ap_macAddr) == 123);
static_assert(offsetof(struct acwtp_sta_state_info, downStreamStatis) == 144);
static_assert(offsetof(struct acwtp_sta_state_info, sigStreagth) == 148);
static_assert(offsetof(struct acwtp_sta_state_info, linkTime) == 152);
static_assert(offsetof(struct acwtp_sta_state_info, currentststus) == 156);
static_assert(offsetof(struct acwtp_sta_state_info, ap_type) == 158);
static_assert(offsetof(struct acwtp_sta_state_info, radio) == 191);

/* Guards the chains and every field of every record. Its place in the lock
 * order: DESIGN.md (before g_apconfig_mutex). */
extern ac_mutex g_ac_client_mutex ACQUIRED_BEFORE(g_apconfig_mutex);
extern struct config_ac_htable g_ac_client_htable GUARDED_BY(g_ac_client_mutex);

/* ---- Table ---- */

/* Chain of a client MAC: 0..1023. */
unsigned ac_client_hash_func(const uint8_t *ethaddr) REQUIRES(g_ac_client_mutex);
/* The record of that MAC in chain `key`, or null. Use only under the lock. */
CONFIG_AC_CLIENT_HNODE *ac_client_info_find(unsigned key, const uint8_t *ethaddr)
    REQUIRES(g_ac_client_mutex);
/* Copies the record of a client MAC into *out: true, or false when the table
 * does not know the client. Takes the lock. */
bool ac_client_info_get(const uint8_t *ethaddr, CONFIG_AC_CLIENT *out) EXCLUDES(g_ac_client_mutex);

/* Merges a batch of records built from one report (at most 64 reach the
 * client history) and opens their sessions. */
int ac_client_info_add(const CONFIG_AC_CLIENT *info, int num) EXCLUDES(g_ac_client_mutex);
/* Takes `num` clients (6-byte MACs) of the AP `eth_mac` offline and closes
 * their sessions (the AP table calls it through its ops). Never called with
 * g_apconfig_mutex held. */
int ac_client_info_down(const uint8_t *client_mac, int num, const uint8_t *eth_mac, int interval)
    EXCLUDES(g_apconfig_mutex);
/* Deletes the record of that client: 0, or 255 when unknown. */
int ac_client_info_delete(const uint8_t *client_mac) EXCLUDES(g_ac_client_mutex);
/* Deferred deletion on the echo list; arg is a malloc'ed copy of the MAC,
 * freed here. */
void client_timeout(void *arg) EXCLUDES(g_ac_client_mutex);
/* Deletes every offline record. 0. */
int ac_client_info_del_offline(void) EXCLUDES(g_ac_client_mutex);
/* Empties the table (tests and the benchmark's reference runs). */
void ac_client_info_del_all(void) EXCLUDES(g_ac_client_mutex);

/* ---- Portal checks ---- */

/* A client went down for lack of traffic: a known client whose
 * call_auth_flag is 0 loses its authentication. 1 for a known client, -1
 * for an unknown one. */
int query_client_auth_staus_change(const uint8_t *client) EXCLUDES(g_ac_client_mutex);
/* The second-authentication time ran out (MAC as text): 1, or -1 with "No
 * such client..." when unknown or not a MAC text. */
int client_twice_auth_timeout(const char *client_mac) EXCLUDES(g_ac_client_mutex);

/* ---- Reports ---- */

/* Applies one queued client report (msg = AP MAC, then the report). 0, or
 * 255 for a missing record, an unknown AP, an unknown SSID entry, a report
 * shorter than its blocks, or more than 64 entries. */
int manage_apclient_update_data(ACWTP_MSG_TABLE *info_msg) EXCLUDES(g_ac_client_mutex);
/* The same for a protocol-1 report (20-byte entries). */
int manage_apclient_update_data_v1(ACWTP_MSG_TABLE *info_msg) EXCLUDES(g_ac_client_mutex);
/* 0 when one of the num records carries the client MAC ethaddr, else 1. */
int check_client_status_info(const uint8_t *ethaddr, const CONFIG_AC_CLIENT *clients, int num);
/* Takes offline the AP's clients missing from the batch. 0, or 255 for an
 * unknown AP (and for a batch of more than 64 records). */
int sort_offline_client_info(const CONFIG_AC_CLIENT *clients, int num, const uint8_t *ethaddr)
    EXCLUDES(g_ac_client_mutex, g_apconfig_mutex);
/* 0 for the model whose flow counters are unsigned integers, else 255. */
int check_ap_product_name(const uint8_t *product_name);
/* The model name of that exception (see docs/ap_models.md). */
#define AC_INTEGER_FLOW_MODEL "AP-4S1R"
/* No-traffic check of the batch's clients: 0, or 255 when out of memory. */
int ap_portal_client_no_qos(const CONFIG_AC_CLIENT *info, int num) EXCLUDES(g_ac_client_mutex);

/* ---- Clock ---- */

/* The time the client table and the client history read (ac_time). */
time_t ac_clients_now(void);
/* Test seam: the clock behind ac_clients_now; null restores ac_time. The
 * daemon never calls it. */
void ac_clients_set_clock(time_t (*clock_fn)(void));

/* ---- Readers for the control requests ---- */

/* Fills at most 4096 records of online clients: 0 with *num set, or 255
 * (*num untouched) when a client's AP has no record. */
int ac_online_client_info_obtain(AC_WTP_Sta_Info_t *online_buf, int *num)
    EXCLUDES(g_ac_client_mutex, g_apconfig_mutex);
/* Writes "/var/user.cfg": one line per record. 0. */
int ac_online_client_info_debug(void) EXCLUDES(g_ac_client_mutex);

#endif /* AC_CLIENTS_INFO_H */
