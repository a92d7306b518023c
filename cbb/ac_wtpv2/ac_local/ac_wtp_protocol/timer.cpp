/*
 * Keeps three independent lists of delayed callbacks and offers add, cancel and fire calls for
 * each, all passing through the same small templates into acwtp_timer_list with the list's head,
 * its lock and a shared clock. A callback is fired only from one of the calltimeout functions, so
 * the owner of a list has to call its function regularly. The echo list additionally carries a
 * record of the entry being fired, shared by its fire, cancel and query functions.
 */
#include "acwtp_timer.h"

#include <atomic>

#include "ac_env.h"
#include "acwtp_timer_list.h"

struct callout *echo_callout_list = nullptr;
struct int_callout *msged_callout_list = nullptr;
struct local_ac_callout *local_ac_localout_list = nullptr;

ac_mutex g_echo_timer_mutex;
ac_mutex g_msged_timer_mutex;

namespace {

// The echo-list callout being fired (housekeeping thread).
acwtp_timer_list::firing<struct callout> s_echo_firing GUARDED_BY(g_echo_timer_mutex);

using clock_fn_t = int (*)(struct timeval *);
// Null selects ac_gettimeofday. Atomic because the lists read it under different locks, or under
// none.
std::atomic<clock_fn_t> g_clock{nullptr};

int read_clock(struct timeval *tv)
{
    // Loaded once, so the test and the call use the same pointer even if the clock is replaced in
    // between.
    clock_fn_t fn = g_clock.load(std::memory_order_acquire);
    return fn ? fn(tv) : ac_gettimeofday(tv);
}

// The AC-link list belongs to one thread and has no lock.
struct CAPABILITY("mutex") NoLock {
    void lock() ACQUIRE() {}
    void unlock() RELEASE() {}
};

NoLock g_no_lock;

template <class E, class Arg, class L>
void list_add(E **head, L &lock, void (*func)(Arg), Arg arg, int secs, int usecs)
{
    acwtp_timer_list::add(head, lock, read_clock, func, arg, secs, usecs);
}

template <class E, class Arg, class L>
void list_cancel(E **head, L &lock, void (*func)(Arg), Arg arg, acwtp_timer_list::firing<E> *cur = nullptr)
{
    acwtp_timer_list::cancel(head, lock, func, arg, cur);
}

template <class E, class L>
void list_fire(E **head, L &lock, acwtp_timer_list::firing<E> *cur = nullptr)
{
    acwtp_timer_list::fire(head, lock, read_clock, 0, cur);
}

} // namespace

void acwtp_echo_timeout(void (*func)(void *), void *arg, int secs, int usecs)
{
    list_add(&echo_callout_list, g_echo_timer_mutex, func, arg, secs, usecs);
}

void acwtp_echo_untimeout(void (*func)(void *), void *arg)
{
    // Hands over the same record as echo_calltimeout, so a cancel can be matched with the entry
    // being fired.
    list_cancel(&echo_callout_list, g_echo_timer_mutex, func, arg, &s_echo_firing);
}

void echo_calltimeout(void)
{
    list_fire(&echo_callout_list, g_echo_timer_mutex, &s_echo_firing);
}

bool acwtp_echo_firing_cancelled(void)
{
    ac_lock_guard hold(g_echo_timer_mutex);
    // Without an entry being fired the answer is false, whatever the cancelled flag still holds.
    return s_echo_firing.entry && s_echo_firing.cancelled;
}

void echo_timeout_delall(void)
{
    struct callout *all = nullptr;
    {
        // The whole chain is detached under the lock and freed after it. An entry added meanwhile
        // starts a new list and survives, and no callback is run for the dropped ones.
        ac_lock_guard hold(g_echo_timer_mutex);
        all = echo_callout_list;
        echo_callout_list = nullptr;
    }
    while (all) {
        // The link must be read before its entry is deleted.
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
    // The release store pairs with the acquire load in read_clock; passing null goes back to
    // ac_gettimeofday.
    g_clock.store(clock_fn, std::memory_order_release);
}
