/*
 * Reads AC_ROOT and AC_TIME_SCALE from the environment once, at first use, and answers from that
 * one constant object afterwards, so a later change to either variable has no effect. The path
 * helpers put the root in front of an appliance path. The sleeps pass their time through
 * ac_scale_delay before blocking, while the clock readers return real, unscaled time.
 */
#include "ac_env.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define AC_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AC_LEAK_CHECK 1
#endif
#endif
#ifdef AC_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

struct Env {
    std::string root;
    double scale = 1.0;
};

const Env &env()
{
    static const Env e = [] {
        Env v;
        if (const char *r = std::getenv("AC_ROOT")) {
            v.root = r;
            // Paths bring their own leading slash: "/tmp/r/" is kept as "/tmp/r", and a root of
            // "/" becomes empty.
            while (!v.root.empty() && v.root.back() == '/')
                v.root.pop_back();
        }
        if (const char *s = std::getenv("AC_TIME_SCALE")) {
            char *end = nullptr;
            double d = std::strtod(s, &end);
            // Zero, negative, non-finite or above 1000 leaves the scale at 1.0.
            if (end != s && std::isfinite(d) && d > 0.0 && d <= 1000.0)
                v.scale = d;
        }
        return v;
    }();
    return e;
}

void sleep_timespec(struct timespec ts)
{
    // nanosleep stores the time left in ts, so a signal does not restart the full delay.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

} // namespace

extern "C" const char *ac_root(void) { return env().root.c_str(); }

extern "C" int ac_path(char *out, size_t n, const char *path)
{
    if (!out || n == 0)
        return -1;
    out[0] = '\0';
    if (!path)
        return -1;
    const std::string &r = env().root;
    // The 1 is for the terminating NUL. A result that does not fit leaves out empty, never cut
    // short.
    size_t need = r.size() + std::strlen(path) + 1;
    if (need > n)
        return -1;
    std::memcpy(out, r.data(), r.size());
    std::strcpy(out + r.size(), path);
    return 0;
}

std::string ac_path(std::string_view path)
{
    std::string s = env().root;
    s.append(path);
    return s;
}

extern "C" double ac_time_scale(void) { return env().scale; }

extern "C" void ac_scale_delay(long secs, long usecs, long *out_secs, long *out_usecs)
{
    // With scale 0.5, 3 s become 1500000 us, given back as 1 s and 500000 us.
    long double total = (static_cast<long double>(secs) * 1000000.0L + usecs) * env().scale;
    if (total < 0)
        total = 0;
    long long us = static_cast<long long>(total);
    if (out_secs)
        *out_secs = static_cast<long>(us / 1000000);
    if (out_usecs)
        *out_usecs = static_cast<long>(us % 1000000);
}

extern "C" void ac_sleep(unsigned int secs)
{
    long s = 0, us = 0;
    ac_scale_delay(secs, 0, &s, &us);
    sleep_timespec({s, us * 1000});
}

extern "C" void ac_usleep(unsigned long usecs)
{
    long s = 0, us = 0;
    ac_scale_delay(0, static_cast<long>(usecs), &s, &us);
    sleep_timespec({s, us * 1000});
}

extern "C" int ac_gettimeofday(struct timeval *tv) { return gettimeofday(tv, nullptr); }

extern "C" time_t ac_time(void) { return time(nullptr); }

extern "C" const char *ac_src_name(const char *file)
{
    if (!file)
        return "";
    const char *slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

extern "C" int ac_stdout_is_tty(void) { return isatty(STDOUT_FILENO); }

extern "C" void ac_orderly_exit(int status)
{
    fflush(stdout);
#ifdef AC_LEAK_CHECK
    // _exit skips the exit handlers, where the leak check would otherwise run.
    __lsan_do_leak_check();
#endif
    _exit(status);
}
