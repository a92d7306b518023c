// What the benchmarks read of a running process from /proc.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

// CPU time of a process (all its threads, those that ended included), in
// seconds, read from its CPU-time clock to the nanosecond: the utime and
// stime of /proc/<pid>/stat count whole clock ticks (10 ms), coarser than a
// round of work. Falls back to those ticks where the clock cannot be read;
// -1 when neither can.
inline double cpu_seconds(pid_t pid)
{
    clockid_t clock;
    struct timespec ts;
    if (::clock_getcpuclockid(pid, &clock) == 0 && ::clock_gettime(clock, &ts) == 0)
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return -1;
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields after the name start at field 3 (state); utime is 14, stime 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU time of the calling process (the benchmark and its fake peers), in
// seconds, to the nanosecond: a reference measured in the same run.
inline double self_cpu_seconds()
{
    struct timespec ts;
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0)
        return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The threads of a process that are running, waiting for a core or waiting
// on the disk (state R or D): a process with none is idle, however little
// CPU a busy machine has let it have. -1 when unreadable.
inline int busy_threads(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return -1;
    int busy = 0;
    while (const struct dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(dir + "/" + e->d_name + "/stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue; /* the thread ended meanwhile */
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size())
            busy += stat[close + 2] == 'R' || stat[close + 2] == 'D';
    }
    ::closedir(d);
    return busy;
}

// A "Vm...:" line of /proc/<pid>/status, in kB; -1 when missing.
inline long status_kb(pid_t pid, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0)
            return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

} // namespace bench
