/*
 * libmxu's platform services: LAN apply, the telnet switch, reboot and
 * factory restore, the controller-firmware upload and write, the upload and
 * download dispatch, the system status, the diagnostics (ping, traceroute,
 * packet capture), the time client and the platform's log list.
 *
 * Results are ac_ret codes (0 success, 255 failure, 1001 missing argument,
 * 1002 invalid request type or argument) unless said otherwise. Every text
 * a caller passes (addresses, host and interface names, MAC texts) is
 * checked before it reaches a command, an argument list or a path; a text
 * that fails gets 1002 and nothing runs.
 */
#ifndef MXU_SYS_H
#define MXU_SYS_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* LAN settings. Addresses are dotted IPv4 texts; a gateway or DNS text of 6
 * characters or fewer means "not set". */
typedef struct mxu_lan_cfg {
    char ip[16];
    char mask[16];
    char ifname[34];
    char gateway[16];
    char dns1[16];
    char dns2[16];
} MXU_LAN_CFG;
static_assert(sizeof(MXU_LAN_CFG) == 114, "LAN settings record");

/* System status. */
typedef struct mxu_sys_status {
    int32_t cpu;            /* CPU load, percent */
    int32_t clients;        /* LAN client count */
    char time[32];          /* "%04d-%02d-%02d %02d:%02d:%02d" */
    int32_t uptime;         /* seconds */
    int32_t mem;            /* memory use, percent */
    char version[128];      /* firmware version */
} MXU_SYS_STATUS;
static_assert(sizeof(MXU_SYS_STATUS) == 176, "status record");

/* Room for a diagnostic's target host text. */
#define MXU_HOST_LEN 64

typedef struct mxu_ping_req {
    int32_t family;         /* written after "-": 4 or 6 */
    int32_t count;
    int32_t size;
    int32_t wait;           /* seconds */
    char host[MXU_HOST_LEN];
} MXU_PING_REQ;

typedef struct mxu_traceroute_req {
    int32_t max_hops;
    int32_t queries;
    int32_t wait;           /* seconds */
    int32_t port;
    char host[MXU_HOST_LEN];
} MXU_TRACEROUTE_REQ;

typedef struct mxu_tcpdump_req {
    int32_t kind;           /* 1 HTTP, 2 ARP, 3 UDP, 4 TCP, 5 all */
    int32_t port;           /* 0: any */
    int32_t unused;
    char ifname[8];
    char mac[18];           /* first byte 0: any MAC */
} MXU_TCPDUMP_REQ;
static_assert(offsetof(MXU_TCPDUMP_REQ, ifname) == 12, "capture request");
static_assert(offsetof(MXU_TCPDUMP_REQ, mac) == 20, "capture request");

/* The three arguments of the platform's sntp program, in order. */
typedef struct mxu_sntp_cfg {
    int32_t arg[3];
} MXU_SNTP_CFG;

/* One entry of the platform's log list. */
typedef struct mxu_syslog_rec {
    char reserved[16];      /* left zero */
    char time[32];
    char type[32];          /* "system", "Web Filter", "wan1" ... "wan4" */
    char text[256];
} MXU_SYSLOG_REC;
static_assert(sizeof(MXU_SYSLOG_REC) == 336, "log-list record");

typedef enum mxu_systool_type { MXU_REBOOT = 0, MXU_RESTORE = 1 } MXU_SYSTOOL_TYPE;
typedef enum mxu_upfile_type { SIMPLE_UPGRADE = 0, SYS_CFG_UPGRADE = 1 } MXU_UPFILE_TYPE;
typedef enum mxu_downfile_type { SYS_CFG_DOWNLOAD = 0 } MXU_DOWNFILE_TYPE;

/* Firmware image type found by the platform's image check; a program that
 * defines its own fw_type supplies the one in use. */
extern int fw_type;

int mxu_lan_dump(MXU_LAN_CFG *cfg);
/* Applies address and mask, then the default route and DNS servers that are
 * set. 1001 for a null record, 1002 for a text that is not valid. */
int mxu_lan_change(MXU_LAN_CFG *cfg);

/* type 1 + non-zero value starts telnetd, type 0 + value 0 stops it. */
int mxu_telnet_handle(int type, const char *value);

int m7720_reboot(void);
void *RebootThread(void *arg);
int call_reboot_delay(void);
int mxu_systool_reboot(void);
int mxu_systool_restore(void);
int mxu_systool_handle(int type);

/* Stops the platform's services before a firmware write: the WAN lines of
 * connection type 2 down ("cfm Post multiWAN ManualDown%d &"), then the
 * service controller killed. */
void kill_all_process(void);
/* Starts them again after a write that failed, in the opposite order: the
 * service controller ("netctrl &"), then those WAN lines up ("cfm Post
 * multiWAN ManualUp%d &"). */
void start_all_process(void);
void *writeImage(void *arg);
int call_writeImage_delay(void);
/* Saves and checks a controller image; 0 once the write has started, -4 when
 * "/var/image" cannot be created, else check_fw's non-zero result. */
int mxu_upload(const char *data, int size);
int mxu_upfile_handle(int type, const char *data, int size);
/* dest receives the backup's path (at least 13 bytes; 64 are usual). */
int mxu_downfile_handle(int type, char *dest);

int mxu_get_sys_info(MXU_SYS_STATUS *st);
int mxu_get_memInfo(int32_t *mem);
int mxu_get_curtime(char *dest);
/* The value of "fireversion" on the first line of "/etc_ro/fireversion.cfg"
 * (its line feed kept) into dest (128 bytes); dest is left as it was when
 * the file or the key is missing. The target name is not used. 0. */
int mxu_get_product_version(const char *target, char *dest);
int mxu_get_client_counts(int32_t *count);
int mxu_sys_status_get(const char *version, MXU_SYS_STATUS *st);

/* Run the diagnostic and copy its output (at most size - 1 bytes,
 * terminated) into out; 1002 for a host that is not a host name or an IPv4
 * address, 255 when the program cannot be started. */
int mxu_get_ping_output(const MXU_PING_REQ *req, char *out, int size);
int mxu_get_traceroute_output(const MXU_TRACEROUTE_REQ *req, char *out, int size);
/* Starts a background capture into "/tmp/tcpdump.pcap". */
int mxu_get_tcpdump_output(const MXU_TCPDUMP_REQ *req);

int mxu_sntp_start(const MXU_SNTP_CFG *cfg);
int mxu_sntp_stop(void);
int mxu_sntp_restart(const MXU_SNTP_CFG *cfg);
int mxu_sntp_handle(int type, const MXU_SNTP_CFG *cfg);

/* Reads "/var/logs.txt" into at most cap records (filter 0: every type). */
int mxu_syslog_get_lists(MXU_SYSLOG_REC *recs, int filter, int32_t *count, int cap);

#ifdef __cplusplus
}
#endif

#endif /* MXU_SYS_H */
