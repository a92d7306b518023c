/*
 * The engine's process-wide state: the controller's own LAN address, mask
 * and MAC (written once by ac_main before any engine thread starts, read-only
 * afterwards) and the thread table.
 */
#ifndef ACWTP_MAIN_H
#define ACWTP_MAIN_H

#include <pthread.h>
#include <stdint.h>

#include "acwtp_mempool.h"

struct mac_addr {
    uint8_t addr_1, addr_2, addr_3, addr_4, addr_5, addr_6;
};

extern uint8_t g_ac_ip[4];    /* network byte order */
extern uint8_t g_ac_mask[4];
extern struct mac_addr g_ac_mac;
extern uint8_t _g_ac_mac[7];  /* the same MAC; packet builders copy it from here */

enum ac_pthread {
    PTHREAD_AC_MSG = 0,
    PTHREAD_AC_SQL = 1,
    PTHREAD_DISCORVER = 2,
    PTHREAD_RUNNING = 3,
    PTHREAD_UDP_QUEUE = 4,
    PTHREAD_AC_CHECK = 5,
    PTHREAD_AC_MAX = 6,
};

typedef struct acwtp_thread_mempool {
    pthread_t tid;
    int pid;
    CWMemoryPool *mempool;
    CWMemoryPool *mempool_1;
} ACWTP_THREAD_MEMPOOL;

extern ACWTP_THREAD_MEMPOOL g_ac_pthread[PTHREAD_AC_MAX];

/*
 * Fills the calling thread's slot (pid, tid, no pool) and appends its start
 * line, formatted with the pid and then the thread id, to the start log.
 */
void acwtp_thread_register(enum ac_pthread slot, const char *start_fmt);

int ac_main(int argc, char **argv);

#endif /* ACWTP_MAIN_H */
