/*
 * libmxu's DHCP services: the LAN DHCP server (dhcps), the DHCP server for
 * the access points (dhcpsAP) and the LAN DHCP client (dhcpcd_lan, or
 * dhcpcd_ac in the controller's own variant). For each server libmxu writes
 * the program's configuration file from a settings record, starts, stops and
 * restarts it, and reads its lease file; for the client it starts and stops
 * it and applies the lease it obtained.
 *
 * Every text of a record is checked before it reaches a file, a command or
 * an argument list (interface names plain names, addresses dotted-quad IPv4,
 * MACs colon-separated hexadecimal); a record that fails gets 1002 and
 * nothing is written or started. No lock is taken: callers serialise the
 * calls for one server or for the client.
 */
#ifndef MXU_DHCP_H
#define MXU_DHCP_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define MXU_DHCPS_BINDINGS 32

typedef struct mxu_dhcps_bind {
    char mac[18];
    char ip[16];
} MXU_DHCPS_BIND;

/* LAN DHCP server settings; the reserved bytes are the callers'. */
typedef struct mxu_dhcps_cfg {
    char reserved0[36];
    int32_t lease;              /* lease time, seconds */
    char ifname[32];
    char mask[16];
    char start[16];             /* first address of the pool */
    char end[16];               /* last address of the pool */
    char reserved1[16];
    char gateway[16];           /* empty: none */
    char dns1[16];
    char dns2[16];
    MXU_DHCPS_BIND bind[MXU_DHCPS_BINDINGS];   /* ends at the first empty MAC */
} MXU_DHCPS_CFG;
static_assert(offsetof(MXU_DHCPS_CFG, lease) == 36, "dhcps settings");
static_assert(offsetof(MXU_DHCPS_CFG, ifname) == 40, "dhcps settings");
static_assert(offsetof(MXU_DHCPS_CFG, gateway) == 136, "dhcps settings");
static_assert(offsetof(MXU_DHCPS_CFG, bind) == 184, "dhcps settings");
static_assert(sizeof(MXU_DHCPS_CFG) == 184 + 32 * 34, "dhcps settings");

/* DHCP-for-AP server settings. */
typedef struct mxu_dhcpsforap_cfg {
    int32_t reserved0;
    int32_t lease;
    char ifname[16];
    char mask[16];
    char start[16];
    char end[16];
    char reserved1[16];
    char gateway[16];
    char dns1[16];
    char dns2[16];
} MXU_DHCPSFORAP_CFG;
static_assert(offsetof(MXU_DHCPSFORAP_CFG, ifname) == 8, "dhcpsforap settings");
static_assert(offsetof(MXU_DHCPSFORAP_CFG, gateway) == 88, "dhcpsforap settings");
static_assert(sizeof(MXU_DHCPSFORAP_CFG) == 136, "dhcpsforap settings");

/* One lease of a server's lease file. */
typedef struct mxu_dhcp_client {
    char zero[8];
    char mac[18];
    char ip[16];
    char zero2[2];
    int32_t expiry;             /* the lease file's first field */
    char hostname[64];
} MXU_DHCP_CLIENT;
static_assert(offsetof(MXU_DHCP_CLIENT, ip) == 26, "DHCP client record");
static_assert(offsetof(MXU_DHCP_CLIENT, expiry) == 44, "DHCP client record");
static_assert(sizeof(MXU_DHCP_CLIENT) == 112, "DHCP client record");

/* LAN DHCP client request: status 0, 2, 4 stop the client; 1 applies the
 * lease held; 3 starts dhcpcd_lan; 5 starts dhcpcd_ac. The interface is used
 * when a lease is applied. */
typedef struct mxu_lan_dhcpc_req {
    int32_t status;
    char ifname[32];
} MXU_LAN_DHCPC_REQ;

/* The lease the LAN DHCP client obtained. */
typedef struct mxu_lan_lease {
    char ip[16];
    char mask[16];
    char gateway[16];
    char dns1[16];
    char dns2[16];
} MXU_LAN_LEASE;
static_assert(sizeof(MXU_LAN_LEASE) == 80, "LAN lease record");

/* LAN DHCP server: request 0 stop, 1 start, 2 restart; kind 0 acts, kind 1
 * is accepted without action. */
int mxu_dhcps_handle(int request, int kind, MXU_DHCPS_CFG *cfg);
int dhcps_start(MXU_DHCPS_CFG *cfg, int kind);
int dhcps_stop(int kind);
int dhcps_restart(MXU_DHCPS_CFG *cfg, int kind);
int dhcps_save_config(MXU_DHCPS_CFG *cfg);
int dhcps_dump(MXU_DHCPS_CFG *cfg);
/* Clears max records; with flag 0 fills them from "/etc/dhcps.leases". */
int mxu_dhcps_clients_list(MXU_DHCP_CLIENT *recs, int flag, int max);

/* DHCP server for APs. */
int mxu_dhcpsforap_handle(int request, MXU_DHCPSFORAP_CFG *cfg);
int dhcpsforap_start(MXU_DHCPSFORAP_CFG *cfg);
int dhcpsforap_stop(void);
int dhcpsforap_restart(MXU_DHCPSFORAP_CFG *cfg);
int dhcpsforap_save_config(MXU_DHCPSFORAP_CFG *cfg);
int dhcpsforap_dump(int have_cfg);
int mxu_dhcps_for_ap_clients_list(MXU_DHCP_CLIENT *recs, int flag, int max);

/* LAN DHCP client. */
int mxu_lan_dhcpc_process(MXU_LAN_DHCPC_REQ *req);
int lan_dhcpc_start(MXU_LAN_DHCPC_REQ *req);
int mxu_lan_dhcpc_get_ipinfo_and_status(MXU_LAN_LEASE *lease);

#ifdef __cplusplus
}
#endif

#endif /* MXU_DHCP_H */
