/*
 * The slave registry: every slave AC that joined (and was not deleted),
 * keyed by its link (peer address, peer source port) in 99 hash chains,
 * with its identity record, status, AP list and echo counter; the echo
 * supervision; and the rows it builds for the web interface.
 *
 * g_ac_config_mutex guards chains, count and node fields. A caller uses a
 * node only while it holds the lock, or works on values copied under it.
 * Lock order: slave upgrade queue, registry, then link slots, timer lists,
 * outbound queue, database (DESIGN.md).
 */
#ifndef REMOTE_AC_MIB_H
#define REMOTE_AC_MIB_H

#include <stddef.h>
#include <stdint.h>

#include "ac_link_proto.h"
#include "ac_thread_safety.h"
#include "vos_list.h"

#define AC_HASH_CHAINS 99
#define AC_REMOTE_AP_MAX 512
#define AC_ECHO_INTERVAL_SECS 20
#define AC_ECHO_FAILED_MAX 10
/* Slaves known from one source address: as many as there are links, so a
 * whole site behind one NAT address fits. */
#define AC_SLAVES_PER_ADDR 128

enum ac_status {
    AC_LINK_DOWN = 0,
    AC_LINK_UP = 1,
    AC_WAITING_UPGRADE = 2,
    AC_RECIEVING_IMAGE = 3,
    AC_UPGRADING = 4,
    AC_UPGRADE_SUCCESS = 5,
    AC_UPGRADE_FAILED = 6,
};

typedef struct config_ac_hnode {
    struct hlist_node acconfig_node;
    uint16_t type;              /* the slave's AC model type, 1..5 */
    uint8_t status;             /* enum ac_status */
    uint8_t echo_failed_times;  /* 20-second periods since the last echo */
    uint8_t ip[4];
    uint16_t port;
    uint32_t time;              /* join time (epoch seconds) */
    config_ac info_basic;
    uint32_t ap_list_num;
    config_remote_ap info_ap[AC_REMOTE_AP_MAX];
    /* Identifies the node to its echo callout, which must not keep a
     * pointer into a node that another thread may free. Never reused. */
    uint32_t echo_key;
    /* Order in which slaves were last heard from (join, echo): a slave that
     * is down went silent when it was last heard, so among the slaves of one
     * address that are down, the one heard from least recently has been down
     * longest. A node loaded at start: its stored join time, before any
     * slave heard since. */
    uint64_t heard;
} CONFIG_AC_HNODE;

typedef struct config_ac_table {
    struct hlist_head table[AC_HASH_CHAINS];
    uint32_t rnd;
} CONFIG_AC_HTABLE;

extern ac_mutex g_ac_config_mutex;
extern CONFIG_AC_HTABLE g_ac_config_htable GUARDED_BY(g_ac_config_mutex);
extern int g_ac_num GUARDED_BY(g_ac_config_mutex);

/* Online: neither AC_LINK_DOWN nor AC_UPGRADE_SUCCESS. */
static inline int ac_status_online(uint8_t st)
{
    return st != AC_LINK_DOWN && st != AC_UPGRADE_SUCCESS;
}

#include "remote_ac_models.h"

/* ---- Web rows (packed, little-endian) ---- */

#pragma pack(push, 1)
typedef struct remote_ac_cgi_data {
    uint8_t status;
    uint8_t ip[4];
    uint8_t pad;
    uint16_t port;
    uint32_t time;
    char ac_type[32];
    config_ac info_basic;
} REMOTE_AC_CGI_DATA;

typedef struct remote_ap_cgi_data {
    char ap_type[32];
    char ap_name[33];
    char ac_name[33];
    uint8_t ip[4];
    uint8_t mac[6];
    int32_t client;
    int32_t limit;
    char version[33];
    uint8_t pad[3];
    uint32_t time;
} REMOTE_AP_CGI_DATA;
#pragma pack(pop)
static_assert(sizeof(remote_ac_cgi_data) == 124);
static_assert(offsetof(remote_ac_cgi_data, port) == 6);
static_assert(offsetof(remote_ac_cgi_data, time) == 8);
static_assert(offsetof(remote_ac_cgi_data, ac_type) == 12);
static_assert(offsetof(remote_ac_cgi_data, info_basic) == 44);
static_assert(sizeof(remote_ap_cgi_data) == 156);
static_assert(offsetof(remote_ap_cgi_data, ac_name) == 65);
static_assert(offsetof(remote_ap_cgi_data, ip) == 98);
static_assert(offsetof(remote_ap_cgi_data, mac) == 102);
static_assert(offsetof(remote_ap_cgi_data, client) == 108);
static_assert(offsetof(remote_ap_cgi_data, limit) == 112);
static_assert(offsetof(remote_ap_cgi_data, version) == 116);
static_assert(offsetof(remote_ap_cgi_data, time) == 152);

#define AC_AP_ROWS_MAX 32768

/* ---- Operations ---- */

void ac_config_htable_init(void);
unsigned ac_config_hash_func(const uint8_t ip[4]) REQUIRES(g_ac_config_mutex);
/* First node of chain idx with this address and port; lock held. */
CONFIG_AC_HNODE *ac_config_hnode_find(uint16_t port, const uint8_t ip[4], unsigned idx)
    REQUIRES(g_ac_config_mutex);
/* Node of this address and port, any chain; lock held. */
CONFIG_AC_HNODE *ac_config_node_lookup(const uint8_t ip[4], uint16_t port) REQUIRES(g_ac_config_mutex);

/* What callers outside the lock need of a node, copied under it. */
struct ac_node_view {
    uint16_t type;
    uint8_t status;
    uint8_t mac[6];
    char name[33]; /* info_basic.name, at most 32 bytes, terminated */
};
/* 1 and *out filled when a node of this address and port exists, else 0. */
int ac_config_view(const uint8_t ip[4], uint16_t port, struct ac_node_view *out)
    EXCLUDES(g_ac_config_mutex);

/* Registration of a join: 0; 255 when the address has AC_SLAVES_PER_ADDR
 * other slaves and all are up (a new one takes the place of the one down
 * longest, removed as the web's delete removes it); 1001 (no record, no
 * memory). A slave is up when its status is online and its link is open. */
int ac_config_add(uint16_t type, const uint8_t ip[4], uint16_t port, const config_ac *rec)
    EXCLUDES(g_ac_config_mutex);
/* A node loaded from the store at start: status AC_LINK_DOWN, no row written.
 * 0; 255 when a node of that link or MAC is registered already (it joined
 * during the load, and stays as it is); 1001; AC_CONFIG_ADDR_FULL when its
 * address holds AC_SLAVES_PER_ADDR slaves already (the caller loads the
 * newest first, so this one has been down longest and goes with its row). */
#define AC_CONFIG_ADDR_FULL 1
int ac_config_load(uint16_t type, const uint8_t ip[4], uint16_t port, uint32_t time,
                   const config_ac *rec) EXCLUDES(g_ac_config_mutex);
int ac_config_update_status(const uint8_t ip[4], uint16_t port, uint8_t status)
    EXCLUDES(g_ac_config_mutex);
int ac_config_update_echo_failed_times(const uint8_t ip[4], uint16_t port) EXCLUDES(g_ac_config_mutex);
int ac_config_del(const uint8_t ip[4], uint16_t port) EXCLUDES(g_ac_config_mutex);
int ac_unline_config_del(const uint8_t ip[4], uint16_t port) EXCLUDES(g_ac_config_mutex);
int ac_config_del_by_mac(const uint8_t mac[6]) EXCLUDES(g_ac_config_mutex);
/* Replaces the AP list with the first 512 of count records. */
void ap_node_upgrade(const uint8_t ip[4], uint16_t port, const config_remote_ap *recs, size_t count)
    EXCLUDES(g_ac_config_mutex);

void check_ac_echo_failed_times(void) EXCLUDES(g_ac_config_mutex);
void remote_add_echo_interval(const uint8_t ip[4], uint16_t port) EXCLUDES(g_ac_config_mutex);
/* The echo callout; arg is the node's echo_key. */
void remote_echo_timeout(void *arg);

/* Rows for the web. acconfig_Traversal writes at most max rows (sized by
 * g_ac_num read under the same lock) and returns the count. */
int acconfig_Traversal(remote_ac_cgi_data *buf, int max) EXCLUDES(g_ac_config_mutex);
/* Number of nodes and, in one hold of the lock, their rows in a new buffer
 * (free()): 0 rows gives null. */
remote_ac_cgi_data *acconfig_rows(int *count) EXCLUDES(g_ac_config_mutex);
int remote_ap_config_obtain(remote_ap_cgi_data *buf, int *count) EXCLUDES(g_ac_config_mutex);
void ac_count_info_obtain(int *online, int *offline, int *aps) EXCLUDES(g_ac_config_mutex);

/* Client-sync timer callout (arg 0) and its request. */
void check_time_client_update_info(int arg);
int send_need_update_client_info(const uint8_t ip[4], uint16_t port, uint16_t type,
                                 const config_sim_time_client *recs, size_t count);

#endif /* REMOTE_AC_MIB_H */
