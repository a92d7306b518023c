/*
 * Outbound queue, relay awaiting list and the two callout lists of
 * apremoted (remote_ac_msg.h).
 */
#include "remote_ac_msg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "ac_env.h"
#include "acwtp.h"
#include "acwtp_main.h"
#include "acwtp_timer_list.h"

// Passes messages between threads and keeps the timers. Producers copy messages onto the list of
// the P_CGI slot, bounded by total bytes, and remote_msg_queue_take hands them out from the front
// to be freed by the taker. Messages awaiting an answer sit on a list of their own and are found
// by sequence number. The echo and msged callout lists each have a mutex but share one replaceable
// clock. remote_msg_queue_init must run before the first add or take.
CONFIG_PTHREAD p_remote[MAX_REMOTE_PTHREAD];
volatile int keep_loop = 1;

ac_mutex g_remote_msged_mutex;
ac_mutex g_remote_echo_timer_mutex;
ac_mutex g_remote_msged_timer_mutex;
struct callout *remote_echo_callout_list = nullptr;
struct int_callout *remote_msged_callout_list = nullptr;

namespace {

struct list_node g_remote_msged_list GUARDED_BY(g_remote_msged_mutex) = LIST_HEAD_INIT(g_remote_msged_list);

/* Bytes of messages on the outbound queue, under P_CGI's list_lock. */
size_t g_queued_bytes = 0;

// Atomic because one thread may replace the clock while others read it; null selects
// ac_gettimeofday.
std::atomic<acwtp_timer_list::clock_fn> g_clock{nullptr};

int read_clock(struct timeval *tv)
{
    // Loaded once, so that the pointer tested is also the one called.
    acwtp_timer_list::clock_fn fn = g_clock.load(std::memory_order_acquire);
    return fn ? fn(tv) : ac_gettimeofday(tv);
}

/* An echo callout due more than this far ahead fires now: the clock was set
 * back. Twice the echo period, scaled like the period: unscaled, a slowed
 * clock put every callout "ahead" and took the slaves down at once. */
constexpr long kEchoAheadSecs = 40;

// Rounds the scaled limit up to whole seconds, never below 1: 4 s and 500000 us give 5, an exact
// 40 s stays 40, and 0 becomes 1.
long echo_ahead_secs()
{
    long s = 0, us = 0;
    ac_scale_delay(kEchoAheadSecs, 0, &s, &us);
    return us > 0 || s == 0 ? s + 1 : s;
}

} // namespace

// Must be called by the thread that owns the slot, since it records the caller's own id. fmt
// receives the thread id, then the process id, both as int.
void remote_thread_register(enum remote_pthread slot, const char *fmt)
{
    CONFIG_PTHREAD *t = &p_remote[slot];
    t->tid = pthread_self();
    t->pid = getpid();
    char line[128];
    snprintf(line, sizeof line, fmt, static_cast<int>(t->tid), t->pid);
    qx_ac_local_log(line);
}

// Resets the list heads without freeing entries or touching g_queued_bytes, so it belongs before
// any message is queued.
void remote_msg_queue_init(void)
{
    for (auto &r : p_remote) {
        INIT_LIST_HEAD(&r.list);
        r.list_len = 0;
    }
}

// Queues a deep copy, so the caller keeps its node and buffer. An address starting with 0 is
// refused; AC_RET_NULL_POINTER is also the answer to a full queue.
int add_remote_msg_queue(const REMOTE_MSG_QUEUE *node, int where)
{
    if (!node || node->ip[0] == 0)
        return AC_RET_NULL_POINTER;
    auto *copy = static_cast<REMOTE_MSG_QUEUE *>(calloc(1, sizeof(REMOTE_MSG_QUEUE)));
    if (!copy)
        return AC_RET_NULL_POINTER;
    copy->type = node->type;
    copy->send_times = 0;
    copy->resend_flag = node->resend_flag;
    memcpy(copy->ip, node->ip, sizeof copy->ip);
    copy->port = node->port;
    copy->msg_len = node->msg_len;
    if (node->msg_len) {
        copy->msg = static_cast<uint8_t *>(malloc(node->msg_len));
        if (!copy->msg) {
            AC_ERR("malloc error\n");
            free(copy);
            return AC_RET_ERROR;
        }
        // A length without data queues that many zero bytes.
        if (node->msg)
            memcpy(copy->msg, node->msg, node->msg_len);
        else
            memset(copy->msg, 0, node->msg_len);
    }
    CONFIG_PTHREAD *q = &p_remote[P_CGI];
    {
        ac_lock_guard hold(q->list_lock);
        // Checked under the same lock as the addition, so two producers cannot both take the last
        // space. Only payload bytes count: with a limit of 1000 and 900 queued, 100 more fit and
        // 101 do not.
        if (g_queued_bytes + copy->msg_len > REMOTE_MSG_QUEUE_MAX_BYTES) {
            free(copy->msg);
            free(copy);
            return AC_RET_NULL_POINTER;
        }
        g_queued_bytes += copy->msg_len;
        // Only the low byte decides: nonzero appends, zero puts the message at the front, to be
        // taken next.
        if (where & 0xFF)
            list_add_tail(&copy->list, &q->list);
        else
            list_add(&copy->list, &q->list);
        q->list_len++;
    }
    return AC_RET_OK;
}

// Returns null when the queue is empty. Otherwise the node belongs to the caller, who releases it
// with remote_msg_node_free.
REMOTE_MSG_QUEUE *remote_msg_queue_take(void)
{
    CONFIG_PTHREAD *q = &p_remote[P_CGI];
    ac_lock_guard hold(q->list_lock);
    if (list_empty(&q->list))
        return nullptr;
    REMOTE_MSG_QUEUE *n = list_entry(q->list.next, REMOTE_MSG_QUEUE, list);
    list_del(&n->list);
    q->list_len--;
    // Subtracts what the add counted, so msg_len must not change while the node is queued.
    g_queued_bytes -= n->msg_len;
    return n;
}

void remote_msg_node_free(REMOTE_MSG_QUEUE *node)
{
    if (!node)
        return;
    // msg is allocated only for a nonzero length, so a taker must not clear msg_len before freeing
    // the node.
    if (node->msg_len)
        free(node->msg);
    free(node);
}

// The answer holds only for the moment of the call, as the entry may be deleted once the lock is
// released.
int remote_ac_msged_find(uint16_t seq)
{
    ac_lock_guard hold(g_remote_msged_mutex);
    struct list_node *pos;
    list_for_each(pos, &g_remote_msged_list) {
        if (list_entry(pos, REMOTE_MSGED_QUEUE, list)->seq_num == seq)
            return 1;
    }
    return 0;
}

// Unlinks the first match under the lock and frees it afterwards; once off the list, no other
// thread can find it.
int remote_ac_msged_del(uint16_t seq)
{
    REMOTE_MSGED_QUEUE *victim = nullptr;
    {
        ac_lock_guard hold(g_remote_msged_mutex);
        struct list_node *pos;
        list_for_each(pos, &g_remote_msged_list) {
            auto *n = list_entry(pos, REMOTE_MSGED_QUEUE, list);
            if (n->seq_num == seq) {
                list_del(&n->list);
                victim = n;
                break;
            }
        }
    }
    if (!victim) {
        AC_ERR("delete seq[%d] failed,is not exited.\n", seq);
        return AC_RET_ERROR;
    }
    free(victim->msg);
    free(victim);
    return AC_RET_OK;
}

void remote_ac_echo_timeout(void (*func)(void *), void *arg, int secs, int usecs)
{
    acwtp_timer_list::add(&remote_echo_callout_list, g_remote_echo_timer_mutex, read_clock, func, arg,
                          secs, usecs);
}

void remote_ac_msged_timeout(void (*func)(int), int arg, int secs, int usecs)
{
    acwtp_timer_list::add(&remote_msged_callout_list, g_remote_msged_timer_mutex, read_clock, func, arg,
                          secs, usecs);
}

// Needs the same function and argument that armed the callout.
void remote_ac_echo_untimeout(void (*func)(void *), void *arg)
{
    acwtp_timer_list::cancel(&remote_echo_callout_list, g_remote_echo_timer_mutex, func, arg);
}

void remote_ac_msged_untimeout(void (*func)(int), int arg)
{
    acwtp_timer_list::cancel(&remote_msged_callout_list, g_remote_msged_timer_mutex, func, arg);
}

void remote_ac_echo_calltimeout(void)
{
    // The limit is worked out on each call, so it follows the current clock scaling.
    acwtp_timer_list::fire(&remote_echo_callout_list, g_remote_echo_timer_mutex, read_clock, echo_ahead_secs());
}

void remote_ac_msged_calltimeout(void)
{
    acwtp_timer_list::fire(&remote_msged_callout_list, g_remote_msged_timer_mutex, read_clock);
}

// Passing null restores the default clock. The release store pairs with the acquire load in
// read_clock.
void remote_timer_set_clock(int (*clock_fn)(struct timeval *tv))
{
    g_clock.store(clock_fn, std::memory_order_release);
}
