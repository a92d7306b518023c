/*
 * Control socket "/var/ac_socket": the ac_msg_pkt message, the framing of
 * the server half (shared by apmgrd, apcloudd and apremoted), the reply
 * builders of apmgrd/apcloudd, and the client half used by ctlprobe.
 *
 * One request per connection: the client sends one message, reads at most
 * one reply and closes. A message block in memory is one allocation holding
 * header and data; whoever receives a block owns it and frees it with free().
 */
#ifndef CGI_SOCKET_HANDLE_H
#define CGI_SOCKET_HANDLE_H

#include <pthread.h>
#include <stddef.h>
#ifndef __cplusplus
#include <assert.h> /* static_assert in C11 */
#endif
#include <stdint.h>
#include <sys/un.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Appliance path of the control socket (put under the root at bind/connect). */
#define AC_MSG_SOCKET_PATH "/var/ac_socket"

/* Header of every message; data bytes follow it in the same block. */
#define AC_MSG_HDR_LEN 20

/* Largest data part a server accepts in one request: 16 MiB. */
#define AC_MSG_MAX_DATA_LEN (16 * 1024 * 1024)

/* On a server connection the whole request must arrive within this many
 * seconds (scaled by AC_TIME_SCALE) of the start of its read, and a reply
 * must be taken by the client within as many seconds of its first write;
 * otherwise the connection is given up. Whole deadlines, not idle limits:
 * a byte now and then does not extend them. */
#define AC_MSG_LIMIT_SECS 5

/* Listen backlog: clients wait there while one request is handled. */
#define AC_MSG_BACKLOG 5

/*
 * One control message. Host byte order (little-endian); both ends run on the
 * same unit. sizeof is the 20-byte header; `data` holds msg_data_len bytes
 * when the block was allocated for them.
 */
typedef struct ac_msg_pkt {
    uint16_t ap_flag;      /* non-zero: all online APs; 0: the APs in data */
    uint16_t action;       /* sub-action of the command */
    uint16_t ac_msg_type;  /* low byte: command code; high byte: sub-option */
    uint16_t ap_num;       /* MAC addresses at the start of data, or a count */
    uint8_t ip[4];         /* slave AC a request is meant for (network order) */
    uint16_t port;         /* port of that slave AC */
    uint16_t reserve;      /* zero */
    int32_t msg_data_len;  /* data bytes that follow; 0 or less: none */
    uint8_t data[];
} AC_MSG_PKT;

/* Both ends and every relaying master read the same 20 bytes. */
static_assert(sizeof(AC_MSG_PKT) == AC_MSG_HDR_LEN, "ac_msg_pkt header is 20 bytes");
static_assert(offsetof(AC_MSG_PKT, action) == 2, "ac_msg_pkt layout");
static_assert(offsetof(AC_MSG_PKT, ac_msg_type) == 4, "ac_msg_pkt layout");
static_assert(offsetof(AC_MSG_PKT, ap_num) == 6, "ac_msg_pkt layout");
static_assert(offsetof(AC_MSG_PKT, ip) == 8, "ac_msg_pkt layout");
static_assert(offsetof(AC_MSG_PKT, port) == 12, "ac_msg_pkt layout");
static_assert(offsetof(AC_MSG_PKT, reserve) == 14, "ac_msg_pkt layout");
static_assert(offsetof(AC_MSG_PKT, msg_data_len) == 16, "ac_msg_pkt layout");
static_assert(offsetof(AC_MSG_PKT, data) == 20, "ac_msg_pkt layout");

/* ---- Server half: framing (apmgrd, apcloudd, apremoted) ---- */

/*
 * Creates the listening Unix stream socket on AC_MSG_SOCKET_PATH (stale file
 * removed first), mode 0600, backlog 5. Returns the descriptor, or 0 when the
 * socket cannot be created, the path does not fit sun_path, or bind, chmod
 * or listen fail (the caller then reports "Init Server Socket failed.").
 */
int acmsg_initserver(void);

/* Accepts one connection; returns its descriptor or -1. addr may be null. */
int accept_client(int server_fd, struct sockaddr_un *addr);

/* Closes sock when > 0 and returns close's result; else returns sock. */
int shut_down(int sock);

/*
 * Reads exactly n bytes, continuing after EINTR and receive time-outs
 * (EAGAIN). Returns the bytes read (fewer than n at end of stream) or -1 on
 * any other read error. Used by the client half.
 */
int readn(int fd, void *buf, int n);

/*
 * Reads one request from a server connection into a newly allocated block
 * (*msg; the caller frees it). Returns 20 + msg_data_len (20 when that is 0
 * or negative), or -1 with *msg null: short or failed read, the request not
 * complete within AC_MSG_LIMIT_SECS (scaled) of the call, data announced
 * beyond AC_MSG_MAX_DATA_LEN, no memory, or a null msg.
 */
int acmsg_recvfrom_cgi(int sock, AC_MSG_PKT **msg);

/*
 * Writes total bytes of block, continuing after a partial write and retrying
 * after EINTR or EAGAIN. Returns total, or -1 on any other write error.
 * Never raises SIGPIPE. On the connection this thread serves (see
 * acmsg_conn_begin) the writes of the reply must be done within
 * AC_MSG_LIMIT_SECS (scaled) of its first write: past that -1 (errno
 * ETIMEDOUT), and every later write on the connection fails at once.
 */
int acmsg_sendto_cgi(int sock, const void *block, int total);

/*
 * Marks sock as the connection the calling thread is serving, until
 * acmsg_conn_end: its replies are written with the deadline above.
 * acmsg_serve does this around each connection.
 */
void acmsg_conn_begin(int sock);
void acmsg_conn_end(void);

/*
 * The accept loop of a control-socket thread: waits for listen_fd to become
 * readable (2 s + 1000 us, scaled, between checks of *stop), accepts one
 * connection, runs handle(fd) on it (replies under the write deadline) and
 * closes it; the next connection is accepted only after that. Returns 0 once *stop is non-zero (read atomically;
 * another thread sets it with __atomic_store_n; stop may be
 * null: loop for ever), -1 for a bad descriptor or a null handler.
 */
int acmsg_serve(int listen_fd, int (*handle)(int fd), volatile int *stop);

/* The same loop for a daemon whose loops run while a flag is set: returns 0
 * once *run is 0 (read atomically), -1 for a bad descriptor, a null handler
 * or a null run. */
int acmsg_serve_while(int listen_fd, int (*handle)(int fd), volatile int *run);

/*
 * For an orderly stop: from now on every acmsg_serve loop closes a new
 * connection unhandled, and this waits (at most bound_ms) until the
 * requests being handled have finished, so a change acknowledged before its
 * handler queued it is queued before the write queue is drained. Returns 1
 * when none is left, 0 when the bound passed first.
 */
int acmsg_quiesce(int bound_ms);

/* ---- Reply builders of apmgrd/apcloudd (library ac_ctlreply; apremoted
 *      has its own under the same names) ---- */

/*
 * Header-only acknowledgement: every field zero except
 * ac_msg_type = (low byte of code) + 1. Returns 0, or 255 after
 * "send response error" when fewer than 20 bytes were written.
 */
int send_response_to_cgi(int fd, int code);

/*
 * Data reply: header with ac_msg_type = type (16 bits as given) and
 * msg_data_len = len, then len bytes of data (zeros when data is null).
 * Returns 0; 1001 when the block cannot be allocated; 1002 for a negative
 * or oversized len; 255 after "send response error" when the write falls
 * short.
 */
int send_msg_to_cgi(int fd, int type, const void *data, int len);

/* ---- Client half (ctlprobe; the web interface's CGI programs) ---- */

/* Serialises one program's requests; held from connect until the reply. */
extern pthread_mutex_t send_msg_mutex;

/* Lock/unlock send_msg_mutex: 1 on success, 0 after a perror line. */
int lockAcMsgMutex(void);
int unlockAcMsgMutex(void);

/* 1 s send time-out and, if that worked, 1 s receive time-out. Returns
 * setsockopt's result. */
int ac_set_socket_timeout(int sock);

/* Connects to AC_MSG_SOCKET_PATH; returns the descriptor, or -1 (the socket
 * is closed again when the connect fails). */
int cgi_connect_server(void);
int acmsg_connect_server(void);

/* Closes fd when > 0; returns 0. */
int cgi_disconnect_server(int fd);

/* acmsg_sendto_cgi for a byte buffer. */
int send_msg_to_acmsg(int sock, const void *bytes, int total);

/* Reads one reply (no size limit other than memory, 1 s time-outs retried);
 * returns as acmsg_recvfrom_cgi. */
int recv_msg_from_acmsg(int sock, AC_MSG_PKT **msg);

/*
 * One request with a reply, under send_msg_mutex. Returns 1 only when the
 * whole request was sent, a reply was read and its ac_msg_type equals the
 * request's ac_msg_type + 1 (16 bits); otherwise 0. A reply that was read is
 * handed over in *reply (caller frees) even when the type does not match;
 * *reply is null when none was read.
 */
int cgi_send_and_recv_msg(const AC_MSG_PKT *msg, AC_MSG_PKT **reply);

/* One request without a reply, under send_msg_mutex. Returns the bytes sent
 * (20 + msg_data_len) or 0 on any failure. */
int cgi_send_msg(const AC_MSG_PKT *msg);

#ifdef __cplusplus
}
#endif

#endif /* CGI_SOCKET_HANDLE_H */
