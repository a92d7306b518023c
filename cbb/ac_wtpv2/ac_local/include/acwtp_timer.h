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
 * The timer mutexes are innermost: a caller may hold g_apjioned_mutex (or any
 * other engine lock) while it adds or cancels, never a timer mutex while it
 * takes another lock. They are std::mutex, so code that needs a scoped hold
 * uses std::lock_guard.
 */
#ifndef ACWTP_TIMER_H
#define ACWTP_TIMER_H

#include <sys/time.h>

#include <mutex>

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

/* Heads: the entry with the earliest deadline, null when empty. */
extern struct callout *echo_callout_list;
extern struct int_callout *msged_callout_list;
extern struct local_ac_callout *local_ac_localout_list;

extern std::mutex g_echo_timer_mutex;
extern std::mutex g_msged_timer_mutex;

/*
 * Add: func(arg) becomes due secs seconds + usecs microseconds from now
 * (usecs may exceed one second). A null func, or a failed allocation, adds
 * nothing. Entries are not deduplicated.
 */
void acwtp_echo_timeout(void (*func)(void *), void *arg, int secs, int usecs);
void acwtp_msged_timeout(void (*func)(int), int arg, int secs, int usecs);
void local_ac_echo_timeout(void (*func)(void *), void *arg, int secs, int usecs);

/* Cancel: removes and frees the earliest entry with this function and
 * argument; nothing when there is none. */
void acwtp_echo_untimeout(void (*func)(void *), void *arg);
void acwtp_msged_untimeout(void (*func)(int), int arg);
void local_ac_echo_untimeout(void (*func)(void *), void *arg);

/*
 * Fire: calls every due entry. The clock is read again before each entry, so
 * entries that fall due meanwhile, and entries a callback adds with zero
 * delay, fire in the same call. A failed clock read ends the round.
 */
void echo_calltimeout(void);
void msged_calltimeout(void);
void local_ac_echo_calltimeout(void);

/* Frees every entry of the echo list without calling any. */
void echo_timeout_delall(void);

/*
 * Test seam: the clock the lists read (deadlines and firing). Null restores
 * ac_gettimeofday. The daemons never call it.
 */
void acwtp_timer_set_clock(int (*clock_fn)(struct timeval *tv));

#endif /* ACWTP_TIMER_H */
