/*
 * The system-state report a master AC asks its slave for (relayed request
 * 88): link of the LAN ports, AP and client counts, uptime, CPU and memory
 * use, LAN settings, MAC address and firmware version. Read afresh at every
 * request on the AC-link thread; nothing is cached.
 */
#ifndef ACWTP_CLIENT_STATE_H
#define ACWTP_CLIENT_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "cgi_socket_handle.h"

#define SYS_STATE_PORTS 5
#define SYS_STATE_TEXT_LEN 32

/* Little-endian; texts zero-terminated and zero-padded. */
typedef struct acwtp_sys_state_data {
    uint32_t port_state[SYS_STATE_PORTS]; /* 1: link on 20 successive reads */
    uint32_t apOnlineNum;                 /* APs running */
    uint32_t apOutlineNum;                /* APs in the AP table, not running */
    uint32_t clientNum;                   /* online clients of the online APs */
    uint32_t runTime;                     /* uptime in seconds */
    uint32_t cpu_used;                    /* percent */
    uint32_t ram_used;                    /* percent */
    uint8_t ip[SYS_STATE_TEXT_LEN];       /* lan.ip */
    uint8_t mask[SYS_STATE_TEXT_LEN];     /* lan.mask */
    uint8_t gateway[SYS_STATE_TEXT_LEN];  /* lan.gw */
    uint8_t dns1[SYS_STATE_TEXT_LEN];     /* lan.dns1 */
    uint8_t dns2[SYS_STATE_TEXT_LEN];     /* lan.dns2 */
    uint8_t mac[SYS_STATE_TEXT_LEN];      /* nvram et0macaddr */
    uint8_t softVersion[SYS_STATE_TEXT_LEN];
} AC_WTP_Sys_State_Data_t;

/* The master reads the same 268 bytes. */
static_assert(sizeof(AC_WTP_Sys_State_Data_t) == 268, "acwtp_sys_state_data is 268 bytes");
static_assert(offsetof(AC_WTP_Sys_State_Data_t, apOnlineNum) == 20, "acwtp_sys_state_data layout");
static_assert(offsetof(AC_WTP_Sys_State_Data_t, cpu_used) == 36, "acwtp_sys_state_data layout");
static_assert(offsetof(AC_WTP_Sys_State_Data_t, ram_used) == 40, "acwtp_sys_state_data layout");
static_assert(offsetof(AC_WTP_Sys_State_Data_t, ip) == 44, "acwtp_sys_state_data layout");
static_assert(offsetof(AC_WTP_Sys_State_Data_t, dns2) == 172, "acwtp_sys_state_data layout");
static_assert(offsetof(AC_WTP_Sys_State_Data_t, mac) == 204, "acwtp_sys_state_data layout");
static_assert(offsetof(AC_WTP_Sys_State_Data_t, softVersion) == 236, "acwtp_sys_state_data layout");

/* Row of the relayed get table: prints the dispatcher's line for the code,
 * then the record into area; its length, 0 when room is too small. */
uint32_t remote_row_sys_state(const AC_MSG_PKT *msg, uint8_t *area, size_t room);

/* Fills the record into buf (at least 268 bytes) and sets *len to 268. */
void remote_get_sys_state_info(uint8_t *buf, uint32_t *len);

/* 1 when switch port `port` reports link on each of 20 reads, else 0. */
int __check_all_lan_phy_link(int port);

/* ---- Readers of the kernel's texts (here for the tests) ---- */

/* The aggregate "cpu" line of /proc/stat in jiffies: busy is everything but
 * idle and iowait. */
struct ac_cpu_sample {
    unsigned long long busy;
    unsigned long long total;
};

/* The first line of a /proc/stat text; false when it is not a "cpu" line
 * with at least four counters. */
bool ac_cpu_sample_parse(const char *text, ac_cpu_sample *out);

/* CPU use in percent between two samples: busy / total of the difference;
 * when no time passed between them, the same ratio since boot (after). */
uint32_t ac_cpu_percent(const ac_cpu_sample &before, const ac_cpu_sample &after);

/* "MemTotal" and "MemFree" of a /proc/meminfo text, in kB; false unless
 * both are there. */
bool ac_meminfo_parse(const char *text, long long *total, long long *free_kb);

/* Memory use in percent: (total - free) * 100 / total; 0 for no total. */
uint32_t ac_mem_percent(long long total, long long free_kb);

#endif /* ACWTP_CLIENT_STATE_H */
