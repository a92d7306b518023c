/*
 * Rate limit for lines printed because of input from the network, refused
 * or taken: a peer that floods a daemon with datagrams must not flood its
 * log as well.
 *
 * One limiter per kind of line (a static at the place that prints it). In
 * each one-second window the first `burst` lines are printed; the rest are
 * only counted, and the first line printed in a later window is preceded by
 * one line saying how many were suppressed. Windows are measured on the
 * monotonic clock, unscaled: this limits output, it is no timer of the
 * protocol. Any thread; a limiter takes its own small lock.
 *
 *   static ac_ratelimit s_crc_lines;
 *   AC_ERR_LIMITED(s_crc_lines, "CRC error,...\n", ...);
 */
#ifndef AC_RATELIMIT_H
#define AC_RATELIMIT_H

#include <stdint.h>

#include <mutex>

#include "ac_env.h"

#define AC_RATELIMIT_BURST 5 /* lines per kind and second */

struct ac_ratelimit {
    std::mutex mu;
    int64_t window = INT64_MIN; /* start of the current window, ms */
    unsigned printed = 0;       /* lines let through in it */
    unsigned suppressed = 0;    /* lines held back since the last one printed */
    unsigned burst = AC_RATELIMIT_BURST;
};

/*
 * Whether a line may be printed at now_ms (monotonic milliseconds). When it
 * may, *suppressed (if not null) receives the count of lines held back since
 * the last line printed, for the caller to report first; 0 otherwise.
 */
bool ac_ratelimit_allow_at(ac_ratelimit *rl, int64_t now_ms, unsigned *suppressed);

/* The same at the monotonic clock's present time. */
bool ac_ratelimit_allow(ac_ratelimit *rl, unsigned *suppressed);

/* `line` through the limiter `rl`, preceded by `held` (which may read the
 * count of those held back, ac_rl_held_) when any were. */
#define AC_LIMITED(rl, held, line)                                               \
    do {                                                                         \
        unsigned ac_rl_held_;                                                    \
        if (ac_ratelimit_allow(&(rl), &ac_rl_held_)) {                           \
            if (ac_rl_held_)                                                     \
                held;                                                            \
            line;                                                                \
        }                                                                        \
    } while (0)

/* An error line (AC_ERR's form) through the limiter `rl`, preceded by the
 * count of those it held back. */
#define AC_ERR_LIMITED(rl, fmt, ...)                                             \
    AC_LIMITED(rl, AC_ERR("%u lines like the next suppressed\n", ac_rl_held_),  \
               AC_ERR(fmt, ##__VA_ARGS__))

/* The same for a plain or coloured debug text of a fixed form (AC_COLOUR). */
#define AC_COLOUR_LIMITED(rl, sgr, fmt, ...)                                     \
    AC_LIMITED(rl, printf("%u lines like the next suppressed\n", ac_rl_held_),  \
               AC_COLOUR(sgr, fmt, ##__VA_ARGS__))

/* The same for a debug line (AC_DBG's form). */
#define AC_DBG_LIMITED(rl, fmt, ...)                                             \
    AC_LIMITED(rl, AC_DBG("%u lines like the next suppressed\n", ac_rl_held_),  \
               AC_DBG(fmt, ##__VA_ARGS__))

/* The same for a plain text of a fixed form (printf). */
#define AC_PRINT_LIMITED(rl, fmt, ...)                                           \
    AC_LIMITED(rl, printf("%u lines like the next suppressed\n", ac_rl_held_),  \
               printf(fmt, ##__VA_ARGS__))

#endif /* AC_RATELIMIT_H */
