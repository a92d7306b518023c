// System status: CPU load, memory use, local time, firmware version, LAN
// client count. The kernel and version files are read as appliance paths,
// so a test root can seed them.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ac_env.h"
#include "libcommon.h"
#include "mxu_sys.h"
#include "mxu_sys_internal.h"

namespace {

// The two CPU samples of mxu_get_sys_info and the slot of the next call,
// shared by every caller of the process.
struct CpuSamples {
    // Held from storing a sample to computing the difference, so another caller cannot replace
    // either slot in between.
    std::mutex mutex;
    long long total[2] = {0, 0};
    long long idle[2] = {0, 0};
    // Set when slot 1 is first filled; from then on both slots hold a sample.
    bool have_second = false;
    int next = 0;   // slot of the next call: 0, 1, 0, 1, ...
};

CpuSamples &cpu_samples()
{
    static CpuSamples s;
    return s;
}

FILE *open_root(const char *appliance_path) { return std::fopen(ac_path(appliance_path).c_str(), "r"); }

} // namespace

// The load covers the time since the previous call by any caller, as the samples are shared. The
// first call has nothing to compare with and reports 0.
extern "C" int mxu_get_sys_info(MXU_SYS_STATUS *st)
{
    if (!st)
        return AC_RET_NULL_POINTER;
    FILE *f = open_root("/proc/stat");
    if (!f) {
        AC_ERR("fopen /proc/stat error.\n");
        return AC_RET_ERROR;
    }
    long long v[7];
    char name[16];
    int got = std::fscanf(f, "%15s %lld %lld %lld %lld %lld %lld %lld", name, &v[0], &v[1], &v[2],
                          &v[3], &v[4], &v[5], &v[6]);
    std::fclose(f);
    // Eight items are the name and seven counters. The exact name "cpu" is the line that sums all
    // processors, unlike "cpu0".
    if (got != 8 || std::strcmp(name, "cpu") != 0) {
        AC_ERR("getInfo: read file error\n");
        return AC_RET_ERROR;
    }
    long long total = 0;
    for (long long x : v)
        total += x;
    CpuSamples &s = cpu_samples();
    std::lock_guard<std::mutex> hold(s.mutex);
    const int slot = s.next;
    s.total[slot] = total;
    // The fourth counter of the line is idle time.
    s.idle[slot] = v[3];
    s.next = 1 - slot;
    if (slot == 1)
        s.have_second = true;
    if (!s.have_second) {
        st->cpu = 0;
        return AC_RET_OK;
    }
    const int older = 1 - slot;
    const long long dt = s.total[slot] - s.total[older];
    // If the total grew from 1000 to 1200 and idle from 800 to 950, the load is 100 - 150 * 100 /
    // 200 = 25. A total that did not grow gives 100 and avoids dividing by zero.
    st->cpu = dt <= 0 ? 100
                      : static_cast<int32_t>(100 - (s.idle[slot] - s.idle[older]) * 100 / dt);
    return AC_RET_OK;
}

extern "C" int mxu_get_memInfo(int32_t *mem)
{
    if (!mem)
        return AC_RET_NULL_POINTER;
    FILE *f = open_root("/proc/meminfo");
    if (!f) {
        AC_ERR("getMemInfo: open file error\n");
        return AC_RET_ERROR;
    }
    long long total = 0, free_kb = 0;
    // Goes by position, not by label: the number of the first line is the total and that of the
    // second the free memory. Starred items are not counted, so success is 2. With 1000 and 250
    // the result is 75.
    int got = std::fscanf(f, "%*s %lld %*s %*s %lld", &total, &free_kb);
    std::fclose(f);
    if (got != 2 || total <= 0)
        return 100;
    *mem = static_cast<int32_t>((total - free_kb) * 100 / total);
    return AC_RET_OK;
}

extern "C" int mxu_get_curtime(char *dest)
{
    if (!dest)
        return AC_RET_NULL_POINTER;
    time_t now = ac_time();
    struct tm tm;
    if (!localtime_r(&now, &tm)) {
        std::strcpy(dest, "2007-09-06 10:01:06");
        return AC_RET_OK;
    }
    // The remainders keep the numbers within their widths, so the text has 19 characters, as the
    // fallback has.
    std::snprintf(dest, 32, "%04d-%02d-%02d %02d:%02d:%02d", (tm.tm_year + 1900) % 10000,
                  (tm.tm_mon + 1) % 100, tm.tm_mday % 100, tm.tm_hour % 100, tm.tm_min % 100,
                  tm.tm_sec % 100);
    return AC_RET_OK;
}

// The first argument is ignored. A missing file or another key still returns AC_RET_OK and leaves
// dest as it was, so the caller should set it beforehand.
extern "C" int mxu_get_product_version(const char *, char *dest)
{
    if (!dest)
        return AC_RET_NULL_POINTER;
    FILE *f = open_root("/etc_ro/fireversion.cfg");
    if (!f)
        return AC_RET_OK;
    char line[256];
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got)
        return AC_RET_OK;
    char *eq = std::strchr(line, '=');
    if (!eq)
        return AC_RET_OK;
    *eq = '\0';
    if (std::strcmp(line, "fireversion") != 0)
        return AC_RET_OK;
    const char *value = eq + 1;
    // The value ends at a second "=" if there is one: "fireversion=1.2=x" gives "1.2". With the
    // cut at 127, dest needs up to 128 bytes.
    size_t n = std::strcspn(value, "=");
    if (n > 127)
        n = 127;
    std::memcpy(dest, value, n);
    dest[n] = '\0';
    return AC_RET_OK;
}

extern "C" int mxu_get_client_counts(int32_t *count)
{
    if (!count)
        return AC_RET_NULL_POINTER;
    FILE *f = open_root("/proc/net/arp");
    if (!f) {
        AC_ERR("fopen /proc/net/arp error.\n");
        return AC_RET_ERROR;
    }
    const char *lan = getLanIfName();
    char line[512];
    int n = 0;
    bool heading = true;
    while (std::fgets(line, sizeof line, f)) {
        if (heading) {
            heading = false;
            continue;
        }
        // An all-zero hardware address marks an entry that was not resolved, so it is no client.
        // Without a LAN interface name nothing is counted.
        if (lan && *lan && std::strstr(line, lan) && !std::strstr(line, "00:00:00:00:00:00"))
            ++n;
    }
    std::fclose(f);
    *count = n;
    return AC_RET_OK;
}

extern "C" int mxu_sys_status_get(const char *version, MXU_SYS_STATUS *st)
{
    if (!st)
        return AC_RET_NULL_POINTER;
    // The calls stop at the first failure, which leaves st partly filled. Each pass that reaches
    // mxu_get_sys_info also takes a new CPU sample.
    if (mxu_get_client_counts(&st->clients) != 0 || mxu_get_sys_info(st) != 0 ||
        mxu_get_curtime(st->time) != 0 || mxu_get_memInfo(&st->mem) != 0)
        return AC_RET_ERROR;
    mxu_get_product_version(version, st->version);
    st->uptime = static_cast<int32_t>(get_uptime());
    return AC_RET_OK;
}
