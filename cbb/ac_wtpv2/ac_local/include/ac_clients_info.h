/*
 * The client table: one record per wireless client the APs report, in 1024
 * hash chains keyed by the client's MAC, guarded by g_ac_client_mutex.
 *
 * The records are byte-exact: the same 192 bytes go to the client
 * statistics and come from the APs' client reports.
 *
 * Lock order (DESIGN.md): g_ac_client_mutex may be held while
 * g_apconfig_mutex is taken, never the reverse. A node found by a lookup is
 * used only while g_ac_client_mutex is held.
 */
#ifndef AC_CLIENTS_INFO_H
#define AC_CLIENTS_INFO_H

#include <stddef.h>
#include <stdint.h>

#include "ac_thread_safety.h"
#include "vos_list.h"

#define AC_CLIENT_HTABLE_SIZE 1024

/* What an AP reports of one client (versions 2 and 3), 56 bytes. */
typedef struct client_ip {
    uint8_t ip[4];          /* network order */
    uint8_t mac[6];         /* the table's key */
    uint16_t signal;
    float flow;
    uint32_t time;
    uint8_t auth_type;      /* 0 none, 1 web user, 16 phone, 128 access code, 32 portal off */
    uint8_t client_type;    /* terminal kind 1..6 */
    uint8_t auth_info[16];  /* user name, phone number text or access code */
    uint8_t pad0[2];
    uint32_t internet_time;
    uint8_t call_auth_flag;
    uint8_t pad1[3];
    int32_t last_flow_time;
    float last_flow;
} CLIENT_IP;

static_assert(sizeof(CLIENT_IP) == 56);
static_assert(offsetof(CLIENT_IP, flow) == 12);
static_assert(offsetof(CLIENT_IP, auth_type) == 20);
static_assert(offsetof(CLIENT_IP, auth_info) == 22);
static_assert(offsetof(CLIENT_IP, internet_time) == 40);
static_assert(offsetof(CLIENT_IP, call_auth_flag) == 44);
static_assert(offsetof(CLIENT_IP, last_flow_time) == 48);
static_assert(offsetof(CLIENT_IP, last_flow) == 52);

/* The client record, 192 bytes. */
typedef struct conifg_ac_client {
    uint8_t apmac[6];
    uint8_t login_time[32];
    uint8_t logout_time[32];
    uint8_t ssid[32];       /* no terminator at 32 characters */
    uint8_t name[32];       /* the AP's name */
    uint8_t status;         /* 1 online, 0 offline */
    uint8_t radio;
    CLIENT_IP client_info;
} CONFIG_AC_CLIENT;

static_assert(sizeof(CONFIG_AC_CLIENT) == 192);
static_assert(offsetof(CONFIG_AC_CLIENT, ssid) == 70);
static_assert(offsetof(CONFIG_AC_CLIENT, status) == 134);
static_assert(offsetof(CONFIG_AC_CLIENT, client_info) == 136);

typedef struct config_ac_client_hnode {
    struct hlist_node hnode;
    CONFIG_AC_CLIENT client;
} CONFIG_AC_CLIENT_HNODE;

extern ac_mutex g_ac_client_mutex;

/* Chain of a client MAC: 0..1023. */
unsigned ac_client_hash_func(const uint8_t *ethaddr);

/* The node of that MAC in chain `key`, or null. The caller holds
 * g_ac_client_mutex and uses the node only while it holds it. */
CONFIG_AC_CLIENT_HNODE *ac_client_info_find(unsigned key, const uint8_t *ethaddr)
    REQUIRES(g_ac_client_mutex);

/* Deletes the client's record: 0, or 255 when unknown. Takes
 * g_ac_client_mutex. */
int ac_client_info_delete(const uint8_t *client_mac) EXCLUDES(g_ac_client_mutex);

/* C_NO_RATE_DOWN: a known client whose call_auth_flag is 0 loses its
 * authentication. 1, or -1 for an unknown client. */
int query_client_auth_staus_change(const uint8_t *client) EXCLUDES(g_ac_client_mutex);

/* C_TWICE_AUTH_TIMEOUT: the client named by the MAC text loses its
 * authentication. 1, or -1 ("No such client...") when unknown. */
int client_twice_auth_timeout(const char *client_mac) EXCLUDES(g_ac_client_mutex);

#endif /* AC_CLIENTS_INFO_H */
