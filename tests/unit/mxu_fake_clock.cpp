// The clock libmxu's sweeps and codes read, moved by the tests only: the
// test program exports its own time(), which the library's calls reach
// instead of the C library's (the program is linked with exported symbols).
// It stands still between moves, so a step of exactly 60 s stays 60 s
// however slowly the test runs.
#include <atomic>
#include <ctime>

#include "mxu_test_util.h"

namespace {

std::atomic<long> g_offset{0};

time_t start_time()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

} // namespace

extern "C" __attribute__((visibility("default"))) time_t time(time_t *out)
{
    static const time_t start = start_time();
    const time_t now = start + g_offset.load();
    if (out)
        *out = now;
    return now;
}

namespace mxutest {

void clock_advance(long secs)
{
    g_offset += secs;
}

} // namespace mxutest
