/*
 * The callout list itself, for any entry type with c_time, c_arg, c_func and
 * c_next: sorted insertion (equal deadlines keep the order of addition),
 * cancel by (function, argument), and firing with the list's lock released
 * around each callback. apmgrd's lists (timer.cpp) and apremoted's own
 * lists are instances of it.
 */
#ifndef ACWTP_TIMER_LIST_H
#define ACWTP_TIMER_LIST_H

#include <sys/time.h>

#include <new>

#include "ac_env.h"
#include "ac_thread_safety.h"

namespace acwtp_timer_list {

using clock_fn = int (*)(struct timeval *);

/*
 * The entry a firing has taken off its list and is calling, kept under the
 * list's lock: a cancel that matches it marks it cancelled, so a callback
 * that waits for its object's lock can learn, once it has the lock, that
 * the object was cleared meanwhile (the cancel could no longer find it on
 * the list).
 */
template <class E>
struct firing {
    E *entry = nullptr;
    bool cancelled = false;
};

// Strictly later: a deadline equal to the clock is due.
inline bool later(const struct timeval &a, const struct timeval &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec > b.tv_usec);
}

/* Adds func(arg) due secs + usecs (scaled) from now; a null func or a failed
 * allocation or clock read adds nothing. */
template <class E, class Arg, class L>
void add(E **head, L &lock, clock_fn clock, void (*func)(Arg), Arg arg, int secs, int usecs)
{
    if (!func)
        return;
    E *e = new (std::nothrow) E{};
    if (!e)
        return;
    e->c_arg = arg;
    e->c_func = func;

    long ds = 0, dus = 0;
    ac_scale_delay(secs, usecs, &ds, &dus);

    ac_lock_guard hold(lock);
    struct timeval now {};
    if (clock(&now) != 0) {
        delete e;
        return;
    }
    long us = static_cast<long>(now.tv_usec) + dus;
    e->c_time.tv_sec = now.tv_sec + ds + us / 1000000;
    e->c_time.tv_usec = us % 1000000;

    // Before the first strictly later entry: equal deadlines keep insertion order.
    E **pp = head;
    while (*pp && !later((*pp)->c_time, e->c_time))
        pp = &(*pp)->c_next;
    e->c_next = *pp;
    *pp = e;
}

/* Removes and frees the earliest entry with this function and argument;
 * with `cur`, also marks the entry being fired as cancelled when it matches
 * (it may have re-armed itself already, so the list is searched as well). */
template <class E, class Arg, class L>
void cancel(E **head, L &lock, void (*func)(Arg), Arg arg, firing<E> *cur = nullptr)
{
    E *victim = nullptr;
    {
        ac_lock_guard hold(lock);
        if (cur && cur->entry && cur->entry->c_func == func && cur->entry->c_arg == arg)
            cur->cancelled = true;
        for (E **pp = head; *pp; pp = &(*pp)->c_next) {
            if ((*pp)->c_func == func && (*pp)->c_arg == arg) {
                victim = *pp;
                *pp = victim->c_next;
                break;
            }
        }
    }
    delete victim;
}

/*
 * Fires every due entry, reading the clock before each. With ahead_secs > 0
 * an entry whose deadline lies more than ahead_secs seconds beyond now is
 * due as well (the clock was set back). A failed clock read ends the pass.
 * With `cur`, the entry being called is recorded there (see firing).
 */
template <class E, class L>
void fire(E **head, L &lock, clock_fn clock, long ahead_secs = 0, firing<E> *cur = nullptr)
{
    for (;;) {
        E *e = nullptr;
        {
            ac_lock_guard hold(lock);
            if (!*head)
                return;
            struct timeval now {};
            if (clock(&now) != 0)
                return;
            const bool far = ahead_secs > 0 && (*head)->c_time.tv_sec - now.tv_sec > ahead_secs;
            if (later((*head)->c_time, now) && !far)
                return;
            e = *head;
            *head = e->c_next;
            if (cur) {
                cur->entry = e;
                cur->cancelled = false;
            }
        }
        // No timer lock held: the callback may add or cancel on this list.
        e->c_func(e->c_arg);
        if (cur) {
            ac_lock_guard hold(lock);
            cur->entry = nullptr;
        }
        delete e;
    }
}

} // namespace acwtp_timer_list

#endif /* ACWTP_TIMER_LIST_H */
