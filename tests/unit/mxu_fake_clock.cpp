// The clock libmxu's sweeps and codes read, moved by the tests: the test
// program exports its own time(), which the library's calls reach instead
// of the C library's (the program is linked with exported symbols).
#include <atomic>
#include <ctime>

#include "mxu_test_util.h"

namespace {
std::atomic<long> g_offset{0};
}

extern "C" __attribute__((visibility("default"))) time_t time(time_t *out)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t now = ts.tv_sec + g_offset.load();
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
