/*
 * Callout timer lists of the engine: entries of (deadline, function,
 * argument) kept sorted by deadline. Nothing fires by itself: the thread that
 * owns a list calls its firing function now and then, and every entry whose
 * deadline is at or before the clock is unlinked, called and freed, in
 * deadline order (equal deadlines in the order they were added).
 *
 * Deadlines are wall-clock times (ac_gettimeofday); every delay goes through
 * ac_scale_delay first. Callbacks run with no timer lock held, so they may
 * add and cancel callouts on any list, their own included. An object cancels
 * its callouts before it is freed: callouts are identified by
 * (function, argument) and the list does not own what the argument points at.
 *
 * Lists and locks:
 *  - echo list (echo_callout_list), any thread adds, the housekeeping thread
 *    fires; guarded by g_echo_timer_mutex;
 *  - retransmission list (msged_callout_list), int arguments; guarded by
 *    g_msged_timer_mutex;
 *  - AC-link list (local_ac_localout_list), the AC-link thread alone; no lock.
 * The timer mutexes are innermost (DESIGN.md): a caller may hold any other
 * lock while it adds or cancels; nothing is taken under a timer mutex.
 */
#ifndef ACWTP_TIMER_H
#define ACWTP_TIMER_H

#include <sys/time.h>

#include "ac_thread_safety.h"

/* Echo list entry. */
struct callout {
    struct timeval c_time; /* wall-clock deadline */
    void *c_arg;
    void (*c_func)(void *);
    struct callout *c_next;
};

/* Retransmission list entry: the argument is a message's sequence number. */
struct int_callout {
    struct timeval c_time;
    int c_arg;
    void (*c_func)(int);
    struct int_callout *c_next;
};

/* AC-link list entry. */
struct local_ac_callout {
    struct timeval c_time;
    void *c_arg;
    void (*c_func)(void *);
    struct local_ac_callout *c_next;
};

extern ac_mutex g_echo_timer_mutex;
extern ac_mutex g_msged_timer_mutex;

/* Heads: the entry with the earliest deadline, null when empty. */
extern struct callout *echo_callout_list GUARDED_BY(g_echo_timer_mutex);
extern struct int_callout *msged_callout_list GUARDED_BY(g_msged_timer_mutex);
extern struct local_ac_callout *local_ac_localout_list;

/*
 * Add: func(arg) becomes due secs seconds + usecs microseconds from now
 * (usecs may exceed one second). A null func, or a failed allocation, adds
 * nothing. Entries are not deduplicated.
 */
void acwtp_echo_timeout(void (*func)(void *), void *arg, int secs, int usecs)
    EXCLUDES(g_echo_timer_mutex);
void acwtp_msged_timeout(void (*func)(int), int arg, int secs, int usecs)
    EXCLUDES(g_msged_timer_mutex);
void local_ac_echo_timeout(void (*func)(void *), void *arg, int secs, int usecs);

/* Cancel: removes and frees the earliest entry with this function and
 * argument; nothing when there is none. On the echo list it also marks the
 * callout that a firing has taken off the list and is calling right now,
 * when it has this function and argument (acwtp_echo_firing_cancelled). */
void acwtp_echo_untimeout(void (*func)(void *), void *arg) EXCLUDES(g_echo_timer_mutex);
void acwtp_msged_untimeout(void (*func)(int), int arg) EXCLUDES(g_msged_timer_mutex);
void local_ac_echo_untimeout(void (*func)(void *), void *arg);

/*
 * Fire: calls every due entry. The clock is read again before each entry, so
 * entries that fall due meanwhile, and entries a callback adds with zero
 * delay, fire in the same call. A failed clock read ends the round.
 */
void echo_calltimeout(void) EXCLUDES(g_echo_timer_mutex);
void msged_calltimeout(void) EXCLUDES(g_msged_timer_mutex);
void local_ac_echo_calltimeout(void);

/*
 * Within an echo-list callout: whether the callout was cancelled after the
 * firing took it off the list. A callout whose argument points into an
 * object that other threads clear under the object's lock asks this once it
 * holds that lock: the clearing cancels the object's callouts under the
 * same lock, and this one could no longer be found on the list meanwhile.
 * False outside a callout.
 */
bool acwtp_echo_firing_cancelled(void) EXCLUDES(g_echo_timer_mutex);

/* Frees every entry of the echo list without calling any. */
void echo_timeout_delall(void) EXCLUDES(g_echo_timer_mutex);

/*
 * Test seam: the clock the lists read (deadlines and firing). Null restores
 * ac_gettimeofday. The daemons never call it.
 */
void acwtp_timer_set_clock(int (*clock_fn)(struct timeval *tv));

#endif /* ACWTP_TIMER_H */
