#include "acwtp_timer.h"

#include <atomic>
#include <new>

#include "ac_env.h"

struct callout *echo_callout_list = nullptr;
struct int_callout *msged_callout_list = nullptr;
struct local_ac_callout *local_ac_localout_list = nullptr;

ac_mutex g_echo_timer_mutex;
ac_mutex g_msged_timer_mutex;

namespace {

using clock_fn_t = int (*)(struct timeval *);
std::atomic<clock_fn_t> g_clock{nullptr};

int read_clock(struct timeval *tv)
{
    clock_fn_t fn = g_clock.load(std::memory_order_acquire);
    return fn ? fn(tv) : ac_gettimeofday(tv);
}

// Strictly later: a deadline equal to the clock is due.
bool later(const struct timeval &a, const struct timeval &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec > b.tv_usec);
}

// The AC-link list belongs to one thread and has no lock.
struct CAPABILITY("mutex") NoLock {
    void lock() ACQUIRE() {}
    void unlock() RELEASE() {}
};

NoLock g_no_lock;

/*
 * One implementation for the three lists; E is the entry type, Arg its
 * argument type, L the list's lock.
 */
template <class E, class Arg, class L>
void list_add(E **head, L &lock, void (*func)(Arg), Arg arg, int secs, int usecs)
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
    if (read_clock(&now) != 0) {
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

template <class E, class Arg, class L>
void list_cancel(E **head, L &lock, void (*func)(Arg), Arg arg)
{
    E *victim = nullptr;
    {
        ac_lock_guard hold(lock);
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

template <class E, class L>
void list_fire(E **head, L &lock)
{
    for (;;) {
        E *e = nullptr;
        {
            ac_lock_guard hold(lock);
            if (!*head)
                return;
            struct timeval now {};
            if (read_clock(&now) != 0)
                return;
            if (later((*head)->c_time, now))
                return;
            e = *head;
            *head = e->c_next;
        }
        // No timer lock held: the callback may add or cancel on this list.
        e->c_func(e->c_arg);
        delete e;
    }
}

} // namespace

void acwtp_echo_timeout(void (*func)(void *), void *arg, int secs, int usecs)
{
    list_add(&echo_callout_list, g_echo_timer_mutex, func, arg, secs, usecs);
}

void acwtp_echo_untimeout(void (*func)(void *), void *arg)
{
    list_cancel(&echo_callout_list, g_echo_timer_mutex, func, arg);
}

void echo_calltimeout(void)
{
    list_fire(&echo_callout_list, g_echo_timer_mutex);
}

void echo_timeout_delall(void)
{
    struct callout *all = nullptr;
    {
        ac_lock_guard hold(g_echo_timer_mutex);
        all = echo_callout_list;
        echo_callout_list = nullptr;
    }
    while (all) {
        struct callout *next = all->c_next;
        delete all;
        all = next;
    }
}

void acwtp_msged_timeout(void (*func)(int), int arg, int secs, int usecs)
{
    list_add(&msged_callout_list, g_msged_timer_mutex, func, arg, secs, usecs);
}

void acwtp_msged_untimeout(void (*func)(int), int arg)
{
    list_cancel(&msged_callout_list, g_msged_timer_mutex, func, arg);
}

void msged_calltimeout(void)
{
    list_fire(&msged_callout_list, g_msged_timer_mutex);
}

void local_ac_echo_timeout(void (*func)(void *), void *arg, int secs, int usecs)
{
    list_add(&local_ac_localout_list, g_no_lock, func, arg, secs, usecs);
}

void local_ac_echo_untimeout(void (*func)(void *), void *arg)
{
    list_cancel(&local_ac_localout_list, g_no_lock, func, arg);
}

void local_ac_echo_calltimeout(void)
{
    list_fire(&local_ac_localout_list, g_no_lock);
}

void acwtp_timer_set_clock(int (*clock_fn)(struct timeval *tv))
{
    g_clock.store(clock_fn, std::memory_order_release);
}
