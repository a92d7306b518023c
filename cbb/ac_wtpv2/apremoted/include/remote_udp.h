/*
 * The master end of the AC link: the TCP listener, the 128 link slots, the
 * receive thread that reads, checks and inflates packets and routes them to
 * registration or to the handler of their kind, and the sending of packets
 * to a slave's link.
 *
 * A slave is identified by its link: peer IPv4 address and source port.
 * g_cli_fd_mutex guards the slots; it is held while a slot is looked up and
 * sent on, and while a slot is taken, closed or cleared. It comes after the
 * registry lock (DESIGN.md).
 */
#ifndef REMOTE_UDP_H
#define REMOTE_UDP_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "ac_link_proto.h"
#include "ac_thread_safety.h"

#define REMOTE_MAX_LINKS 128
#define REMOTE_DEFAULT_PORT 5252
#define REMOTE_PORT_FILE "/var/config_master_ac.cfg"
#define REMOTE_RECV_BUF_LEN 524288
#define REMOTE_UNCOMPRESS_BUF_LEN 472064
#define REMOTE_DATA_MAX 471040     /* plain data of one packet */
#define REMOTE_RELAY_MAX 49152     /* a relayed control message, header and data */
#define REMOTE_PIC_DIR "/webroot/images/push_images"

typedef struct tcp_info {
    int32_t used;
    int32_t fd;
    char ip[16];
    uint16_t port;
    uint8_t fail_times;
    /* A slave joined on this link: it never gives way to a new connection. */
    uint8_t joined;
    /* Order of accept (the smaller, the older), for choosing the link that
     * gives way when every slot is taken. */
    uint64_t accepted;
    /* The peer's address (network order): links that give way are chosen by
     * how many unjoined links their address holds. */
    uint32_t addr;
} TCP_INFO;

extern ac_mutex g_cli_fd_mutex;
extern TCP_INFO g_cli_fd[REMOTE_MAX_LINKS] GUARDED_BY(g_cli_fd_mutex);
extern char g_local_ip[16];
extern int g_local_port;
extern int g_remote_sock_fd;

/* Body of the P_PRO thread. */
void *data_recieve_thread(void *arg);

/* Listener set-up: 0, or -1 after printing which step failed. */
int remote_sock_init(void);
int init_local_ip(void);
int init_local_port(void);
int init_udp_socket(void);
int init_uncompress_buf(void);
void close_socket(void);

/* Takes the first free slot and arms its registration check: 0, or 255. */
int register_socket(int fd, const char *ip, uint16_t port) EXCLUDES(g_cli_fd_mutex);
/* Marks the link of this address and port as one a slave joined on (its
 * join was admitted and answered). Receive thread. */
void remote_link_joined(const uint8_t ip[4], uint16_t port) EXCLUDES(g_cli_fd_mutex);
/* Source ports of the open links of this address (at most max). */
size_t remote_link_ports(const uint8_t ip[4], uint16_t *ports, size_t max) EXCLUDES(g_cli_fd_mutex);
void check_fd_timeout(int fd);
/* Closes and clears every slot of this address text and port. */
void unregister_fd(const char *ip, uint16_t port) EXCLUDES(g_cli_fd_mutex);
/* The same for an address of 4 bytes. */
void unregister_fd_ip(const uint8_t ip[4], uint16_t port) EXCLUDES(g_cli_fd_mutex);

/*
 * Checks and inflates one received packet in place. buf holds the header
 * and msg_len (trailer already removed) payload bytes in room bytes;
 * inflate_buf has REMOTE_UNCOMPRESS_BUF_LEN bytes. On 0 the payload holds
 * data_len plain bytes (data_len <= REMOTE_DATA_MAX, room permitting);
 * 255 refused.
 */
int remote_link_data_check(uint8_t *buf, size_t room, uint8_t *inflate_buf);

/* Routes one accepted packet (pkt holds 32 + data_len plain bytes). */
void udp_queue_in(const char *ip, uint16_t port, ac_udp_pkt *pkt);
void handle_join_udp_data(const uint8_t ip[4], uint16_t port, ac_udp_pkt *pkt);
void handle_running_udp_data(const uint8_t ip[4], uint16_t port, ac_udp_pkt *pkt);

/*
 * Sends one packet: appends the trailer behind msg_len payload bytes (the
 * buffer must have 2 bytes of room there), adds 2 to msg_len, and writes
 * 32 + msg_len bytes on the slot of this address and port in one go, with a
 * bounded wait so a stalled slave cannot hold the others. 0; 255 when no
 * slot matches or the write fails; 1001 for no packet.
 */
int send_remote_udp_data(const uint8_t ip[4], uint16_t port, ac_udp_pkt *pkt) EXCLUDES(g_cli_fd_mutex);

int send_join_response_to_ac(const uint8_t ip[4], uint16_t port, const ac_udp_pkt *req, uint8_t result);
/* The link-down packet; print: its line (limited by the caller). */
int remote_send_linkdown_to_ac(const uint8_t ip[4], uint16_t port, uint16_t type, bool print = true);

/* Reply expiry callout: arg is the reply's arrival time. */
void remote_cgi_queue_timeout(int arrival);

/* Deadlines of the agent (wall clock, delays scaled): *t = now + the delay;
 * whether *t has come. */
void remote_deadline_in(struct timeval *t, long secs, long usecs);
bool remote_deadline_passed(const struct timeval *t);

/*
 * Whether a line that a slave's input causes (refused input, links coming
 * and going) may be printed now: at most 5 a second, so that a peer cannot
 * flood the log; the first line after a pause says how many were held back.
 * Receive thread only.
 */
bool remote_peer_line(void);

/* "%u.%u.%u.%u" into 4 bytes: 1, or 0 when the text is not four numbers. */
int remote_ip_parse(const char *text, uint8_t ip[4]);
void remote_ip_text(const uint8_t ip[4], char out[16]);

#endif /* REMOTE_UDP_H */
