/*
 * Rate limit for lines about refused outside input: a peer that keeps
 * sending bad input must not fill the log. The first AC_RATELIMIT_BURST lines
 * of each second pass; the first line let through in a new second learns how
 * many were held back before it, so the log still says they happened.
 *
 * Header-only. A limiter takes no lock: one thread uses it, or its users hold
 * a lock of their own around the call.
 */
#ifndef AC_RATELIMIT_H
#define AC_RATELIMIT_H

#include <stdbool.h>
#include <time.h>

#define AC_RATELIMIT_BURST 5

struct ac_ratelimit {
    long second;         /* the second being counted (monotonic clock) */
    unsigned passed;     /* lines let through in it */
    unsigned suppressed; /* lines held back since the last one let through */
};

/* The same at a given second (the clock is the caller's): for tests. */
static inline bool ac_ratelimit_allow_at(struct ac_ratelimit *rl, long second, unsigned *suppressed_out)
{
    if (suppressed_out)
        *suppressed_out = 0;
    if (second != rl->second) {
        rl->second = second;
        rl->passed = 0;
    }
    if (rl->passed >= AC_RATELIMIT_BURST) {
        rl->suppressed++;
        return false;
    }
    rl->passed++;
    if (suppressed_out)
        *suppressed_out = rl->suppressed;
    rl->suppressed = 0;
    return true;
}

/*
 * Whether a line may be printed now. When it may, *suppressed_out (if given)
 * is the number of lines held back since the last one let through (0 but on
 * the first line of a new second after a burst).
 */
static inline bool ac_ratelimit_allow(struct ac_ratelimit *rl, unsigned *suppressed_out)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return ac_ratelimit_allow_at(rl, (long)now.tv_sec, suppressed_out);
}

#endif /* AC_RATELIMIT_H */
