/*
 * Host-build environment shared by every program and library:
 *  - one root for every appliance path (AC_ROOT),
 *  - one clock, with AC_TIME_SCALE applied to internal sleeps and timer delays,
 *  - one family of diagnostics macros.
 * The API is C so that the platform stand-ins (C linkage) can use it as well.
 */
#ifndef AC_ENV_H
#define AC_ENV_H

#include <stddef.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Root directory put in front of every appliance path ("" = the real root). */
const char *ac_root(void);

/*
 * Writes root + path into out (size n). Apply exactly once, at the call that
 * touches the file system. Returns 0, or -1 when the result does not fit
 * (out is then an empty string so that nothing is touched by accident).
 */
int ac_path(char *out, size_t n, const char *path);

/* Factor applied to internal sleeps and timer delays (tests only; default 1). */
double ac_time_scale(void);

/* Sleeps of the daemons' own pacing, scaled. Resumed after signals. */
void ac_sleep(unsigned int secs);
void ac_usleep(unsigned long usecs);

/*
 * Scales a timer delay given as seconds + microseconds; the result is
 * normalised (usecs < 1,000,000). Stored, printed and sent times are never
 * scaled: only delays go through here.
 */
void ac_scale_delay(long secs, long usecs, long *out_secs, long *out_usecs);

/* Wall clock: deadlines are wall-clock times. */
int ac_gettimeofday(struct timeval *tv);
time_t ac_time(void);

/* Base name of a source path, for the diagnostics line. */
const char *ac_src_name(const char *file);

/* Whether standard output is a terminal (colour escapes are written only then). */
int ac_stdout_is_tty(void);

/*
 * Ends the process at once with `status`, as _exit does: no exit handlers or
 * static destructors run while other threads still use what they would free.
 * In a build with AddressSanitizer the leak check runs first, so every
 * orderly stop is checked; a leak then ends the process as the sanitizer's
 * options say (abort_on_error, exitcode), never with `status`. Not for
 * signal handlers: the leak check is not async-signal-safe.
 */
void ac_orderly_exit(int status) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

/*
 * Diagnostics: one family, every line on standard output (line-buffered).
 *  AC_ERR(fmt, ...)                 what failed and why: "Error->file:
 *                                   function(line)--" then the message; the
 *                                   cloud edition drops the file name.
 *  AC_ERR_AT(func, line, fmt, ...)  the same on behalf of a caller, for the
 *                                   shared helpers that print with their
 *                                   caller's name and line.
 *  AC_DBG(fmt, ...)                 what went on, not a fault:
 *                                   "Debug->file: function(line)--" then the
 *                                   message.
 *  AC_COLOUR(sgr, fmt, ...)         a coloured debug text of a fixed form;
 *                                   the escapes ("\33[" sgr "m" before, "\33[m"
 *                                   after) are written only when standard
 *                                   output is a terminal, so that logs and
 *                                   journals stay plain text.
 */
#ifdef AC_CLOUD_EDITION
#define AC_ERR_AT(func, line, fmt, ...) \
    printf("Error->%s(%d)--" fmt, func, line, ##__VA_ARGS__)
#else
#define AC_ERR_AT(func, line, fmt, ...) \
    printf("Error->%s: %s(%d)--" fmt, ac_src_name(__FILE__), func, line, ##__VA_ARGS__)
#endif
#define AC_ERR(fmt, ...) AC_ERR_AT(__func__, __LINE__, fmt, ##__VA_ARGS__)

#define AC_DBG(fmt, ...) \
    printf("Debug->%s: %s(%d)--" fmt, ac_src_name(__FILE__), __func__, __LINE__, ##__VA_ARGS__)

#define AC_COLOUR(sgr, fmt, ...)                                  \
    do {                                                          \
        if (ac_stdout_is_tty())                                   \
            printf("\33[" sgr "m" fmt "\33[m", ##__VA_ARGS__);    \
        else                                                      \
            printf(fmt, ##__VA_ARGS__);                           \
    } while (0)

#ifdef __cplusplus
#include <string>
#include <string_view>
/* C++ convenience: root + path as a string. */
std::string ac_path(std::string_view path);
#endif

#endif /* AC_ENV_H */
