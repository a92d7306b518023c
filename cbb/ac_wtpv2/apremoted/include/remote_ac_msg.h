/*
 * apremoted's hand-over structures: the thread table p_remote, the outbound
 * queue (P_CGI's work list, drained by the main thread), the relay awaiting
 * list, and the two callout lists fired once a second by the check thread
 * (the echo list and the message timer list). apremoted's own, separate from
 * apmgrd's lists of similar names; the callout list code is the engine's
 * (acwtp_timer_list.h).
 */
#ifndef REMOTE_AC_MSG_H
#define REMOTE_AC_MSG_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include "ac_thread_safety.h"
#include "acwtp_mempool.h"
#include "acwtp_timer.h"
#include "vos_list.h"

/* ---- Thread table ---- */

enum remote_pthread { P_CGI = 0, P_PRO = 1, P_MNG = 2, P_CHECK = 3, P_UPGRADE = 4, MAX_REMOTE_PTHREAD = 5 };

typedef struct config_pthread {
    pthread_t attr;          /* id from thread creation */
    pthread_t tid;           /* recorded by the thread itself */
    int32_t pid;
    CWMemoryPool *mempool;   /* not used */
    CWMemoryPool *mempool_l; /* P_CGI: the reply pool */
    sem_t sem;               /* wakes the record's worker */
    struct list_node list;   /* the record's work list */
    ac_mutex list_lock;      /* guards list and list_len */
    int32_t list_len;
} CONFIG_PTHREAD;

extern CONFIG_PTHREAD p_remote[MAX_REMOTE_PTHREAD];

/* Every loop of the daemon runs while this is not 0 (read and written
 * atomically). */
extern volatile int keep_loop;

/* Records tid and pid of the calling thread in p_remote[slot] and appends
 * "NAME self_id=%d,pid=%d\n"-style start lines (fmt takes tid, then pid). */
void remote_thread_register(enum remote_pthread slot, const char *fmt);

/* ---- Outbound queue ---- */

enum msg_flag { CGI_MSG = 1, CGI_UPGRADE_MSG = 2, PROTO_MSG = 3 };
enum { MSG_ADD_HEAD = 0, MSG_ADD_TAIL = 1 };

typedef struct remote_msg_queue {
    struct list_node list;
    uint8_t type;        /* enum msg_flag */
    uint8_t send_times;
    uint8_t resend_flag; /* 1: relay as answer-at-once (0x0105) */
    uint8_t ip[4];
    uint16_t port;
    uint32_t msg_len;
    uint8_t *msg;
} REMOTE_MSG_QUEUE;

/* Most bytes of queued messages at once; beyond it a producer's node is
 * refused (1001), so a flood of requests cannot grow the heap without
 * limit. */
#define REMOTE_MSG_QUEUE_MAX_BYTES (16u * 1024 * 1024)

/*
 * Adds a copy of node and of its message at the tail (low byte of where not
 * 0) or head. 0; 1001 for no node, ip[0] 0, no memory for the node, or the
 * queue's byte bound reached; 255 after "malloc error" when the message
 * cannot be copied. The caller keeps what it passed and posts the semaphore.
 */
int add_remote_msg_queue(const REMOTE_MSG_QUEUE *node, int where);

/* Takes the head node off the outbound queue (null when empty); the caller
 * frees it with remote_msg_node_free. */
REMOTE_MSG_QUEUE *remote_msg_queue_take(void);
void remote_msg_node_free(REMOTE_MSG_QUEUE *node);

/* Creates the queue heads and locks of p_remote (start-up step 10). */
void remote_msg_queue_init(void);

/* ---- Relay awaiting list ---- */

typedef struct remote_msged_queue {
    struct list_node list;
    uint8_t send_times;
    uint8_t ip[4];
    uint16_t port;
    uint32_t seq_num;
    uint32_t msg_len;
    uint8_t *msg;
} REMOTE_MSGED_QUEUE;

extern ac_mutex g_remote_msged_mutex;

/* 1 when a node with this 16-bit sequence number is on the list. */
int remote_ac_msged_find(uint16_t seq);
/* Removes and frees the first node with seq: 0; 255 after "delete seq[%d]
 * failed,is not exited." when there is none. */
int remote_ac_msged_del(uint16_t seq);

/* ---- Timer lists ---- */

extern ac_mutex g_remote_echo_timer_mutex;
extern ac_mutex g_remote_msged_timer_mutex;
extern struct callout *remote_echo_callout_list GUARDED_BY(g_remote_echo_timer_mutex);
extern struct int_callout *remote_msged_callout_list GUARDED_BY(g_remote_msged_timer_mutex);

void remote_ac_echo_timeout(void (*func)(void *), void *arg, int secs, int usecs);
void remote_ac_msged_timeout(void (*func)(int), int arg, int secs, int usecs);
void remote_ac_echo_untimeout(void (*func)(void *), void *arg);
void remote_ac_msged_untimeout(void (*func)(int), int arg);
/* Fire the due entries; the echo list also fires an entry more than 40
 * seconds ahead (the clock went back). Check thread only. */
void remote_ac_echo_calltimeout(void);
void remote_ac_msged_calltimeout(void);

/* Test seam: the clock both lists read; null restores ac_gettimeofday. */
void remote_timer_set_clock(int (*clock_fn)(struct timeval *tv));

#endif /* REMOTE_AC_MSG_H */
