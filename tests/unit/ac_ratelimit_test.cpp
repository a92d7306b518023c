// The rate limit of lines about refused input: the first few of each
// one-second window pass, the rest are counted, and the count is handed to
// the next line that passes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ac_ratelimit.h"

namespace {

TEST(AcRatelimit, FirstFewOfEachSecondPassTheRestAreCountedForTheNextLine)
{
    struct Step {
        int64_t at_ms;
        bool pass;
        unsigned held; // the count handed over with a line that passes
    };
    // burst 3: a window opens at the first line and lasts 1000 ms.
    const Step steps[] = {
        {10'000, true, 0},  {10'000, true, 0}, {10'500, true, 0},
        {10'600, false, 0}, {10'999, false, 0},         // 2 held back
        {11'000, true, 2},                              // a new window: the count first
        {11'001, true, 0},  {11'002, true, 0}, {11'003, false, 0},
        {15'000, true, 1},                              // long after: still reported
        {14'000, true, 0},                              // the clock read back: a new window
        {14'001, true, 0},  {14'002, true, 0}, {14'003, false, 0}, {14'004, false, 0},
    };
    ac_ratelimit rl;
    rl.burst = 3;
    int i = 0;
    for (const Step &s : steps) {
        unsigned held = 99;
        EXPECT_EQ(ac_ratelimit_allow_at(&rl, s.at_ms, &held), s.pass) << "step " << i;
        EXPECT_EQ(held, s.pass ? s.held : 0u) << "step " << i;
        i++;
    }
}

// A flood from several threads at once still lets through at most the
// burst of one window, and every line is either printed or counted.
TEST(AcRatelimit, ConcurrentCallersShareOneWindow)
{
    ac_ratelimit rl;
    std::atomic<unsigned> passed{0}, held{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++)
        ts.emplace_back([&] {
            for (int k = 0; k < 1000; k++) {
                unsigned h = 0;
                if (ac_ratelimit_allow_at(&rl, 50'000, &h))
                    passed++;
                held += h;
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(passed.load(), static_cast<unsigned>(AC_RATELIMIT_BURST));
    unsigned h = 0;
    ASSERT_TRUE(ac_ratelimit_allow_at(&rl, 51'000, &h));
    EXPECT_EQ(h + held.load(), 4000u - AC_RATELIMIT_BURST);
}

TEST(AcRatelimit, NullLimiterAlwaysPasses)
{
    unsigned h = 7;
    EXPECT_TRUE(ac_ratelimit_allow(nullptr, &h));
    EXPECT_EQ(h, 0u);
    ac_ratelimit rl;
    EXPECT_TRUE(ac_ratelimit_allow(&rl, nullptr));
}

} // namespace
