/*
 * The slave end of the AC link: the AC-link thread that joins a master AC
 * and keeps the link running, the locked send path that every thread of
 * apmgrd sends on, and the dispatch of what the master sends (the relayed
 * control requests are acwtp_client_remote.cpp's).
 *
 * Threads (DESIGN.md): the AC-link thread does the join, the receive loop,
 * the echo and every handler of what the master sends; the housekeeping
 * thread fires the AP-list upload and the client-sync request; the
 * firmware-writing thread sends its reports (acwtp_client_fetch.cpp). All of
 * them send through the functions below, which hold `g_ac_link_send_mutex`
 * while a packet is built in a block of the link's pool, sent and the block
 * returned; nothing else is taken under it but the pool's growth.
 */
#ifndef ACWTP_CLIENT_H
#define ACWTP_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "ac_joined_list.h" /* ac_state: AC_DISCOVER, AC_RUNNING */
#include "ac_link_proto.h"
#include "ac_thread_safety.h"
#include "acwtp_mempool.h"

struct ac_msg_pkt;

#define AC_LINK_CFG_FILE "/var/config_ac.cfg"
#define AC_LINK_PT_IF "br0:pt"
#define AC_LINK_UNCOMPRESS_LEN 65400
#define AC_LINK_POOL_BLOCKS 20
#define AC_LINK_POOL_BLOCK 0x73400 /* 472,064 bytes */
#define AC_LINK_JOIN_RECV 1456
#define AC_LINK_ECHO_SECS 20
#define AC_LINK_ECHO_MISSES 10
#define AC_LINK_AP_LIST_SECS 180
#define AC_LINK_CLIENT_SYN_SECS 600

extern ac_mutex g_ac_link_send_mutex;

/* Link settings (AC-link thread writes them at each join attempt; the
 * fetches of relayed requests read them on the same thread). */
extern char g_serv_ip[16];
extern uint16_t g_serv_port;
extern uint16_t g_tftp_port;
extern uint16_t g_ac_type;
extern uint8_t g_internet_ip[4];

/* The link's socket: replaced only by the AC-link thread, under the send
 * lock; -1 while there is none. */
extern std::atomic<int> g_local_udp_sock_fd;
/* 1 while the running state lasts; the echo count. AC-link thread only. */
extern uint8_t ac_keep_loop;
extern uint8_t g_ac_echo_failed_times;
/* 1 while a controller firmware upgrade ordered by the master runs. */
extern std::atomic<uint32_t> g_upgrade_flag;
extern uint8_t *uncompress_buf;
extern CWMemoryPool *g_ac_client_mempool GUARDED_BY(g_ac_link_send_mutex);

/* ---- Thread and states ---- */

/* Allocates the inflate buffer (255 without it: compressed packets then
 * fail the check) and the link's pool (ends the process with status 0 when
 * the pool record cannot be had); clears the AP-image download state.
 * 0 or 255. */
int init_uncompress_buf(void);
void destroy_uncompress_buf(void);

/* Reads "/var/config_ac.cfg": "port", "tftpport", "host" (resolved),
 * "targets" (model table, ac_link_models.h). 0, or 255 at the first
 * failure. */
int init_ser_config(void);

/* Address of "br0:pt", then a new TCP connection to the master. 0 or 255. */
int init_local_udp_socket(void);

/* One join attempt; the next state. */
int discover_state_handle(void);
/* The running state until the link is given up; AC_DISCOVER. */
int running_state_handle(void);

/* Dispatch of one checked packet (buf of room bytes) by kind. */
void handle_running_data(uint8_t *buf, size_t room);

/* Callouts: the echo (AC-link list; arg the echo packet), the AP list and
 * the client-sync request (engine echo list; arg the running state's
 * generation, a stale one ends the repetition). */
void echo_data_handle(void *arg);
void upgrade_ap_info(void *arg);
void client_sys_handle(void *arg);

/*
 * For a handler of the AC-link thread that waits long (a fetch from the
 * master): fires the due callouts of the link's list, so the echo keeps
 * going out while nothing is read. Does nothing on any other thread, since
 * that list is the AC-link thread's alone. The argument is unused (the form
 * of a wait's callback).
 */
void ac_link_while_busy(void *unused);

/* Kind 13: the slave's client and session row counts. */
int syn_remote_client_id(void);

/* Client synchronisation answers. */
int handle_remote_client_add_resp(uint32_t client_table_id, uint32_t time_table_id);
int hanlde_remote_time_client_add_resp(uint32_t time_client_table_id);
int handle_remote_time_client_upgrade_resp(const uint8_t *buf, size_t room);

/* ---- The locked send path ---- */

/* Sends `len` bytes of a built packet (trailer included) in one call on the
 * link's socket, under the send lock. 0, or 255 when the send fails or
 * falls short (a short send is not continued). */
int send_local_data(const uint8_t *pkt, size_t len) EXCLUDES(g_ac_link_send_mutex);

/* An upload of kind msg_type (2, 3 with its flags, 10): compressed unless
 * kind 10 or empty. 255 for more than 471,040 bytes ("data is too large."),
 * when the packet cannot be built or the send fails; else 0. */
int send_local_ac_upgrade_data(const void *data, uint32_t total_len, uint16_t msg_type)
    EXCLUDES(g_ac_link_send_mutex);

/* The data answer to a relayed request (`req` the received header): its
 * msg_type, seq_num and pkt_type, reserve = the relayed ac_msg_type; data
 * compressed, or header only for len 0. 0 or 255. */
int send_remote_login_data_resp(const ac_udp_pkt *req, uint16_t relayed_type, const void *data, uint32_t len)
    EXCLUDES(g_ac_link_send_mutex);

/* The 1-byte acknowledgement of a relayed request flagged 0x01. */
int send_response_to_remote_ac(const ac_udp_pkt *req, uint16_t relayed_type) EXCLUDES(g_ac_link_send_mutex);

/* The kind-12 notice: about to reboot or change address. */
int send_reboot_resp_to_remote_ac(void) EXCLUDES(g_ac_link_send_mutex);

/* ---- Relayed requests (acwtp_client_remote.cpp) ---- */

/* Kind 5: acknowledge-then-run (flags) or run-then-answer (no flags). */
int handle_remote_login_data(uint8_t *buf, size_t room);
int handle_remote_get_data_req(const ac_udp_pkt *hdr, const ac_msg_pkt *msg);
int handle_remote_set_data_req(const ac_msg_pkt *msg);

/*
 * Runs the get table for one relayed request: the answer data into `area`
 * (room bytes, at most 471,040 used), its length into *len. Sets
 * image_name (64 bytes) for an accepted AP upgrade. Returns false for the
 * codes that get no kind-5 answer at all (96, 97, 98).
 */
bool remote_get_answer(const ac_msg_pkt *msg, uint8_t *area, size_t room, uint32_t *len, char *image_name);

#endif /* ACWTP_CLIENT_H */
