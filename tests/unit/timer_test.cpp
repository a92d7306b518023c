/*
 * Checks the order, timing, cancelling and re-arming of three callout lists. ListOps gives the
 * lists one set of calls, and the Timer fixture runs each of its tests once per list, on a fake
 * clock that the test moves by hand. Callbacks record their ids in g_fired, which fire_at clears,
 * fills and returns, so an expected vector states both what fired and in which order. The plain
 * EchoTimer tests at the end do without the fixture and its clock, and cover null functions, bulk
 * removal and adding from several threads.
 */
#include "acwtp_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <thread>
#include <vector>

#include "ac_env.h"

namespace {

// The lists read this clock while a test runs, so deadlines are exact.
struct timeval g_now;
int fake_clock(struct timeval *tv)
{
    *tv = g_now;
    return 0;
}

std::vector<int> g_fired;

// Carries a small number in the pointer argument, to be taken out again by id_of; the pointer is
// never dereferenced.
void *tag(int id) { return reinterpret_cast<void *>(static_cast<intptr_t>(id)); }
int id_of(void *p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

void rec_ptr(void *arg) { g_fired.push_back(id_of(arg)); }
void rec_int(int arg) { g_fired.push_back(arg); }
// These two are never added to a list. They serve as the wrong function in a cancel, and would
// show as -1 in g_fired if they ever ran.
void other_ptr(void *) { g_fired.push_back(-1); }
void other_int(int) { g_fired.push_back(-1); }

// The three lists behind one face, so each behaviour is checked on all.
struct ListOps {
    const char *name;
    void (*add)(int id, int secs, int usecs);
    void (*cancel)(int id);
    // Cancels with the right argument but a function that was not added, which must match nothing.
    void (*cancel_other_func)(int id);
    void (*fire)();
    // Deadline of the first entry in the list, or null when the list is empty.
    const timeval *(*head_time)();
};

// The order matters: tests compare g_ops with &kLists[0] and &kLists[1] to pick the add call and
// callback type. The msged list takes int callbacks, the other two take void pointers.
const ListOps kLists[] = {
    {"echo",
     [](int id, int s, int us) { acwtp_echo_timeout(rec_ptr, tag(id), s, us); },
     [](int id) { acwtp_echo_untimeout(rec_ptr, tag(id)); },
     [](int id) { acwtp_echo_untimeout(other_ptr, tag(id)); },
     [] { echo_calltimeout(); },
     []() -> const timeval * { return echo_callout_list ? &echo_callout_list->c_time : nullptr; }},
    {"msged",
     [](int id, int s, int us) { acwtp_msged_timeout(rec_int, id, s, us); },
     [](int id) { acwtp_msged_untimeout(rec_int, id); },
     [](int id) { acwtp_msged_untimeout(other_int, id); },
     [] { msged_calltimeout(); },
     []() -> const timeval * { return msged_callout_list ? &msged_callout_list->c_time : nullptr; }},
    {"local",
     [](int id, int s, int us) { local_ac_echo_timeout(rec_ptr, tag(id), s, us); },
     [](int id) { local_ac_echo_untimeout(rec_ptr, tag(id)); },
     [](int id) { local_ac_echo_untimeout(other_ptr, tag(id)); },
     [] { local_ac_echo_calltimeout(); },
     []() -> const timeval * {
         return local_ac_localout_list ? &local_ac_localout_list->c_time : nullptr;
     }},
};

const ListOps *g_ops; // the list a callback works on

// The deadlines below are unscaled: pin the scale before the library reads
// it (once per process), whatever the caller's environment says.
[[maybe_unused]] const int g_unscaled = ::setenv("AC_TIME_SCALE", "1", 1);

class Timer : public ::testing::TestWithParam<const ListOps *> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ac_time_scale(), 1.0) << "the time scale was read before it was pinned";
        g_now = {1000, 0};
        g_fired.clear();
        // Set for callbacks too, which receive just their argument and have no other way to know
        // the list under test.
        g_ops = GetParam();
        acwtp_timer_set_clock(fake_clock);
    }
    void TearDown() override
    {
        // Whatever a test left behind fires now, far in the future.
        g_now = {INT32_MAX, 0};
        for (const auto &l : kLists)
            l.fire();
        acwtp_timer_set_clock(nullptr);
        // Checked for all three lists, so an entry that landed on the wrong list fails the test as
        // well.
        for (const auto &l : kLists)
            EXPECT_EQ(l.head_time(), nullptr) << l.name;
    }
    // Moves the clock, backwards if asked, and fires the list under test once. The result holds
    // what this call fired, not what earlier calls did.
    static std::vector<int> fire_at(time_t sec, suseconds_t usec)
    {
        g_now = {sec, usec};
        g_fired.clear();
        g_ops->fire();
        return g_fired;
    }
};

using V = std::vector<int>;

TEST_P(Timer, DeadlineIsNowPlusDelayNormalised)
{
    struct Case {
        timeval now;
        int secs, usecs;
        timeval due;
    };
    // The microseconds may exceed a second and must carry over: 700000 + 1500000 = 2200000 gives
    // two more seconds and 200000. A sum of exactly 1000000 must become a full second and 0.
    const Case cases[] = {
        {{1000, 700000}, 0, 1500000, {1002, 200000}},
        {{1000, 700000}, 0, 300000, {1001, 0}},
        {{1000, 999999}, 2, 999999, {1003, 999998}},
        {{1000, 250000}, 20, 0, {1020, 250000}},
        {{1000, 0}, 0, 0, {1000, 0}},
    };
    for (const auto &c : cases) {
        g_now = c.now;
        g_ops->add(1, c.secs, c.usecs);
        const timeval *t = g_ops->head_time();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->tv_sec, c.due.tv_sec) << c.secs << " s " << c.usecs << " us";
        EXPECT_EQ(t->tv_usec, c.due.tv_usec) << c.secs << " s " << c.usecs << " us";
        // Removed again so that the next case finds its own entry at the head.
        g_ops->cancel(1);
    }
}

TEST_P(Timer, DueAtTheClockFiresOneMicrosecondLaterDoesNot)
{
    g_ops->add(1, 0, 0);
    g_ops->add(2, 0, 1);
    EXPECT_EQ(fire_at(1000, 0), V({1}));
    // Firing again at the same time yields nothing, since a callout leaves the list when it fires.
    EXPECT_EQ(fire_at(1000, 0), V());
    EXPECT_EQ(fire_at(1000, 1), V({2}));
}

TEST_P(Timer, FiresInDeadlineOrderEqualDeadlinesInInsertionOrder)
{
    g_ops->add(1, 5, 0);
    g_ops->add(2, 5, 0);
    g_ops->add(3, 5, 0);
    g_ops->add(4, 1, 0);
    g_ops->add(5, 5, 0);
    // Due at 1004.999999, one microsecond before the group at 1005, so it must go ahead of entries
    // added earlier.
    g_ops->add(6, 4, 999999);
    EXPECT_EQ(fire_at(1003, 0), V({4}));
    EXPECT_EQ(fire_at(1010, 0), V({6, 1, 2, 3, 5}));
}

TEST_P(Timer, ClockMovedBackDelaysClockMovedForwardReleases)
{
    // Deadlines are fixed at 1100 and 1200 when added. Setting the clock back to 900 does not move
    // them, and a jump to 5000 releases both in one call.
    g_ops->add(1, 100, 0);
    g_ops->add(2, 200, 0);
    EXPECT_EQ(fire_at(900, 0), V());
    EXPECT_EQ(fire_at(1099, 999999), V());
    EXPECT_EQ(fire_at(5000, 0), V({1, 2}));
}

TEST_P(Timer, CancelRemovesOnlyTheEarliestExactMatch)
{
    g_ops->add(7, 1, 0);
    g_ops->add(8, 2, 0);
    g_ops->add(7, 3, 0);
    // The list holds 7 at 1001, 8 at 1002 and 7 at 1003. The first two cancels must leave it
    // alone, the third takes the entry at 1001, so 1002 fires just 8 and 1003 the remaining 7.
    g_ops->cancel(9);              // another argument
    g_ops->cancel_other_func(8);   // another function
    g_ops->cancel(7);              // the 1-second one
    EXPECT_EQ(fire_at(1002, 0), V({8}));
    EXPECT_EQ(fire_at(1003, 0), V({7}));
    g_ops->cancel(7); // nothing left to cancel
}

// A callback that re-arms itself 10 s on, like the keepalive supervision.
std::atomic<bool> g_rearm;
// Adds itself directly because g_ops->add would register rec_ptr instead. The new deadline counts
// from the current clock and lies ahead of it, so it cannot fire again in the same round.
void rearm_ptr(void *arg)
{
    g_fired.push_back(id_of(arg));
    if (g_rearm)
        g_ops == &kLists[0] ? acwtp_echo_timeout(rearm_ptr, arg, 10, 0)
                            : local_ac_echo_timeout(rearm_ptr, arg, 10, 0);
}
void rearm_int(int arg)
{
    g_fired.push_back(arg);
    if (g_rearm)
        acwtp_msged_timeout(rearm_int, arg, 10, 0);
}

TEST_P(Timer, SelfRearmingCallbackFiresOncePerPeriod)
{
    g_rearm = true;
    if (g_ops == &kLists[1])
        acwtp_msged_timeout(rearm_int, 1, 10, 0);
    else if (g_ops == &kLists[0])
        acwtp_echo_timeout(rearm_ptr, tag(1), 10, 0);
    else
        local_ac_echo_timeout(rearm_ptr, tag(1), 10, 0);
    // Firing at 1010 arms 1020, so 1015 is silent and 1020 fires once more.
    EXPECT_EQ(fire_at(1010, 0), V({1}));
    EXPECT_EQ(fire_at(1015, 0), V());
    EXPECT_EQ(fire_at(1020, 0), V({1}));
    // The callout due at 1030 is still queued and fires in TearDown. With the flag left set it
    // would arm itself again beyond that clock, and the check for empty lists would fail.
    g_rearm = false;
}

// Adds 20 with zero delay and cancels 30, both on the list being fired.
void add_and_cancel(int id)
{
    g_fired.push_back(id);
    // Goes in behind the entries already due now, and is registered with the plain recorder, so it
    // does not add further ones.
    g_ops->add(20, 0, 0);
    g_ops->cancel(30);
}
void add_and_cancel_ptr(void *arg) { add_and_cancel(id_of(arg)); }

TEST_P(Timer, CallbacksMayAddAndCancelOnTheirOwnList)
{
    if (g_ops == &kLists[1])
        acwtp_msged_timeout(add_and_cancel, 10, 0, 0);
    else if (g_ops == &kLists[0])
        acwtp_echo_timeout(add_and_cancel_ptr, tag(10), 0, 0);
    else
        local_ac_echo_timeout(add_and_cancel_ptr, tag(10), 0, 0);
    // Must be added through g_ops, since the cancel in add_and_cancel matches the recorder
    // function as well as the 30.
    g_ops->add(30, 0, 0); // due in the same round, after 10
    g_ops->add(40, 0, 0);
    // 10 runs first, queues 20 behind 40 and removes 30. The result requires one firing call to
    // honour changes made by its callbacks, rather than work from a list of due entries taken at
    // the start.
    EXPECT_EQ(fire_at(1000, 0), V({10, 40, 20}));
}

// The list's name becomes the test's suffix, so it must be unique and free of spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Lists, Timer, ::testing::Values(&kLists[0], &kLists[1], &kLists[2]),
                         [](const auto &p) { return std::string(p.param->name); });

TEST(EchoTimer, NullFunctionAddsNothingAndDelallCallsNone)
{
    // Zero delay would make these due at once, yet a null function must not get onto a list at
    // all.
    acwtp_echo_timeout(nullptr, nullptr, 0, 0);
    acwtp_msged_timeout(nullptr, 0, 0, 0);
    local_ac_echo_timeout(nullptr, nullptr, 0, 0);
    EXPECT_EQ(echo_callout_list, nullptr);
    EXPECT_EQ(msged_callout_list, nullptr);
    EXPECT_EQ(local_ac_localout_list, nullptr);

    g_fired.clear();
    for (int i = 0; i < 5; i++)
        acwtp_echo_timeout(rec_ptr, tag(i), i, 0);
    // Entry 0 is already due here, so an empty g_fired afterwards shows that the entries were
    // dropped without being called.
    echo_timeout_delall();
    EXPECT_EQ(echo_callout_list, nullptr);
    echo_calltimeout();
    EXPECT_TRUE(g_fired.empty());
}

// Adders on several threads while the housekeeping side fires both guarded
// lists: every callout fires exactly once. Real clock, zero delays.
std::atomic<int> g_echo_hits, g_msged_hits;
void hit_echo(void *) { g_echo_hits++; }
void hit_msged(int) { g_msged_hits++; }

TEST(EchoTimer, ConcurrentAddsWhileFiringLoseNothing)
{
    constexpr int kThreads = 8, kEach = 500;
    g_echo_hits = 0;
    g_msged_hits = 0;
    // Starts at the full count before any thread exists, so the firing thread cannot see 0 too
    // early.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> adders;
    for (int t = 0; t < kThreads; t++)
        adders.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++) {
                acwtp_echo_timeout(hit_echo, tag(t), 0, 0);
                acwtp_msged_timeout(hit_msged, i, 0, 0);
            }
            // Counted down after the thread's last add, so 0 means that nothing more will be
            // queued.
            running--;
        });
    std::thread firer([&] {
        while (running > 0) {
            echo_calltimeout();
            msged_calltimeout();
        }
        // Entries added after the loop's last round are still waiting when running reaches 0;
        // without this final pass they would be missing from the counts.
        echo_calltimeout();
        msged_calltimeout();
    });
    for (auto &a : adders)
        a.join();
    firer.join();
    // Each counter must reach 8 * 500 = 4000: less means a lost callout, more means one fired
    // twice. All threads have been joined, so the list heads can be read directly.
    EXPECT_EQ(g_echo_hits, kThreads * kEach);
    EXPECT_EQ(g_msged_hits, kThreads * kEach);
    EXPECT_EQ(echo_callout_list, nullptr);
    EXPECT_EQ(msged_callout_list, nullptr);
}

} // namespace
