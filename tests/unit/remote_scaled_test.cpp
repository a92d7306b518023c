// apremoted's echo callouts on a slowed clock: the rule that fires callouts
// set far ahead (the clock went back) measures "far" on the same scale as
// the echo period, so a slowed daemon keeps its slaves.
#include <sys/time.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "ac_env.h"
#include "remote_ac_mib.h"
#include "remote_ac_msg.h"

namespace {

// Five times slower than real time: pinned before the library reads the
// scale (once per process), whatever the caller's environment says.
[[maybe_unused]] const int g_scaled = ::setenv("AC_TIME_SCALE", "5", 1);

struct timeval g_now = {1000, 0};
int fake_clock(struct timeval *tv)
{
    *tv = g_now;
    return 0;
}

std::vector<intptr_t> g_fired;
void note(void *v) { g_fired.push_back(reinterpret_cast<intptr_t>(v)); }

TEST(RemoteTimersScaled, AnEchoPeriodAheadWaitsAndOnlyTwiceThatAheadFiresAtOnce)
{
    ASSERT_EQ(ac_time_scale(), 5.0) << "the time scale was read before it was pinned";
    remote_timer_set_clock(fake_clock);

    // One echo period (20 s, 100 s here) ahead: due in 100 s, not now.
    remote_ac_echo_timeout(note, reinterpret_cast<void *>(1), AC_ECHO_INTERVAL_SECS, 0);
    remote_ac_echo_calltimeout();
    EXPECT_TRUE(g_fired.empty());
    g_now.tv_sec += 99;
    remote_ac_echo_calltimeout();
    EXPECT_TRUE(g_fired.empty());
    g_now.tv_sec += 1;
    remote_ac_echo_calltimeout();
    EXPECT_EQ(g_fired, (std::vector<intptr_t>{1}));

    // More than twice the period (200 s here) ahead: the clock went back,
    // so it fires at once; exactly 200 s ahead waits.
    g_fired.clear();
    remote_ac_echo_timeout(note, reinterpret_cast<void *>(2), 2 * AC_ECHO_INTERVAL_SECS + 1, 0);
    remote_ac_echo_calltimeout();
    EXPECT_EQ(g_fired, (std::vector<intptr_t>{2}));
    g_fired.clear();
    remote_ac_echo_timeout(note, reinterpret_cast<void *>(3), 2 * AC_ECHO_INTERVAL_SECS, 0);
    remote_ac_echo_calltimeout();
    EXPECT_TRUE(g_fired.empty());

    g_now.tv_sec += 1000;
    remote_ac_echo_calltimeout();
    EXPECT_EQ(g_fired, (std::vector<intptr_t>{3}));
    remote_timer_set_clock(nullptr);
}

} // namespace
