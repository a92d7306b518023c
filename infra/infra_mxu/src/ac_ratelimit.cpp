#include "ac_ratelimit.h"

#include <time.h>

namespace {

constexpr int64_t kWindowMs = 1000;

} // namespace

bool ac_ratelimit_allow_at(ac_ratelimit *rl, int64_t now_ms, unsigned *suppressed)
{
    if (suppressed)
        *suppressed = 0;
    if (!rl)
        return true;
    std::lock_guard<std::mutex> hold(rl->mu);
    /* A new window also when the clock is seen to go back (another caller's
     * earlier reading taken later). */
    if (rl->window == INT64_MIN || now_ms - rl->window >= kWindowMs || now_ms < rl->window) {
        rl->window = now_ms;
        rl->printed = 0;
    }
    if (rl->printed >= rl->burst) {
        rl->suppressed++;
        return false;
    }
    rl->printed++;
    if (suppressed)
        *suppressed = rl->suppressed;
    rl->suppressed = 0;
    return true;
}

bool ac_ratelimit_allow(ac_ratelimit *rl, unsigned *suppressed)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ac_ratelimit_allow_at(rl, static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, suppressed);
}
