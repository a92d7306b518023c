/*
 * The engine's process-wide state: the controller's own LAN address, mask
 * and MAC (written once by ac_main before any engine thread starts, read-only
 * afterwards), the management socket and the thread table.
 */
#ifndef ACWTP_MAIN_H
#define ACWTP_MAIN_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <netinet/in.h>

#include <atomic>

#include "acwtp_mempool.h"
#include "acwtp_process.h"

struct mac_addr {
    uint8_t addr_1, addr_2, addr_3, addr_4, addr_5, addr_6;
};

extern uint8_t g_ac_ip[4];    /* network byte order */
extern uint8_t g_ac_mask[4];
extern struct mac_addr g_ac_mac;
extern uint8_t _g_ac_mac[7];  /* the same MAC; packet builders copy it from here */

/* The management socket of either edition (the layer-3 channel's, or the
 * cloud socket); -1 until its receive thread has bound it. Every thread
 * sends on it; it is defined by the edition's channel module. */
extern std::atomic<int> gacwtp;

enum ac_pthread {
    PTHREAD_AC_MSG = 0,
    PTHREAD_AC_SQL = 1,
    PTHREAD_DISCORVER = 2,
    PTHREAD_RUNNING = 3,
    PTHREAD_UDP_QUEUE = 4,
    PTHREAD_AC_CHECK = 5,
#ifdef AC_CLOUD_EDITION
    PTHREAD_AC_UPGRADE = 6, /* the cloud edition's upgrade thread */
    PTHREAD_AC_MAX = 7,
#else
    PTHREAD_AC_MAX = 6,
#endif
};

/* Each thread fills its own slot when it starts and any thread may read a
 * slot meanwhile: every field is atomic. */
typedef struct acwtp_thread_mempool {
    std::atomic<pthread_t> tid;
    std::atomic<int> pid;
    std::atomic<CWMemoryPool *> mempool;
    std::atomic<CWMemoryPool *> mempool_1;
} ACWTP_THREAD_MEMPOOL;

extern ACWTP_THREAD_MEMPOOL g_ac_pthread[PTHREAD_AC_MAX];

/*
 * Fills the calling thread's slot (pid, tid, no pool) and appends its start
 * line, formatted with the pid and then the thread id, to the start log.
 */
void acwtp_thread_register(enum ac_pthread slot, const char *start_fmt);

/* Prints the socket's receive buffer size ("-------len=%d"), sets it to
 * `bytes` ("set ok" when that succeeds) and prints it again: the UDP
 * channel's start, so that bursts of AP reports wait in the kernel. */
void acwtp_raise_rcvbuf(int fd, int bytes);

/* Sends one datagram of len bytes on fd to `to`. A failure prints "sendto:"
 * with the reason and "msg send error.", rate-limited (most sends answer a
 * datagram, whoever sent it), and returns 255; 0 when it went. */
int acwtp_sendto(int fd, const void *pkt, size_t len, const struct sockaddr_in *to);

/* Appends buf unchanged to the start log "/etc/ac_conf" (opened and closed
 * per call, no lock). 0, or 255 for a null buf or a file that cannot be
 * opened. */
int qx_ac_local_log(const char *buf);

/* Empties the start log. 0, or 255 when it cannot be opened. */
int qx_ac_local_log_clear(void);

/*
 * The engine's start: own address, mask and MAC, port isolation, the
 * discovery, management, housekeeping and AC-link threads, the portal NAT
 * rule and the first discovery scan; then the calling thread becomes the
 * protocol sender and never returns. -1 when the address, mask or MAC cannot
 * be read or the discovery, management or housekeeping thread cannot be
 * started; 0 when the AC-link thread cannot be started. Arguments unused.
 */
int ac_main(int argc, char **argv);

/* LAN address / netmask (4 bytes, network order) and MAC of the LAN
 * interface through the platform. 0 or -1. get_local_mac also fills
 * _g_ac_mac. */
int get_local_ip(uint8_t *ip);
int get_local_mask(uint8_t *mask);
int get_local_mac(struct mac_addr *mac);


/* Starts the housekeeping thread: 1 started, 0 not. */
int create_echo_thread(void);

/* Housekeeping thread: every 10 seconds (scaled) the due callouts, the
 * joined-AP sweep and the periodic jobs. Never returns. */
void *echo_timer_check(void *arg);

/* Body of the AC-link thread (slave end of the link to a master AC). */
void *thread_local_ac_handle(void *arg);

#endif /* ACWTP_MAIN_H */
