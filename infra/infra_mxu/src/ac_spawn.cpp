#include "ac_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "ac_env.h"

extern char **environ;

namespace {

constexpr long kPollNs = 20L * 1000 * 1000;

/* The executable argv[0] names: itself when it holds a "/", else the first
 * match in PATH. Empty when there is none (errno set). Found before the fork,
 * where allocating is still safe. */
std::string find_program(const char *name)
{
    if (strchr(name, '/'))
        return name;
    const char *path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t from = 0;
    for (;;) {
        const size_t colon = dirs.find(':', from);
        std::string dir = dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0)
            return full;
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    errno = ENOENT;
    return std::string();
}

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* In the child, between fork and exec: only async-signal-safe calls. A
 * failure goes to the parent through `report` as an errno value. */
[[noreturn]] void exec_child(const char *file, const char *const argv[], const ac_run_limits &lim, int report)
{
    int err = 0;
    /* Default actions, nothing blocked: the daemon ignores SIGPIPE and
     * reports SIGXFSZ, and a program over its size bound must end. */
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    /* No core file: a program cut at its size bound ends by SIGXFSZ, an
     * expected end, and the daemon's own core settings (unlimited, into
     * /tmp) would leave a file in RAM at every cut fetch. */
    const struct rlimit no_core = {0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0)
        err = errno;
    if (!err && lim.max_file_bytes > 0) {
        struct rlimit rl = {static_cast<rlim_t>(lim.max_file_bytes), static_cast<rlim_t>(lim.max_file_bytes)};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            err = errno;
    }
    if (!err && lim.stdin_path) {
        const int fd = open(lim.stdin_path, O_RDONLY);
        if (fd < 0 || (fd != STDIN_FILENO && dup2(fd, STDIN_FILENO) < 0))
            err = errno;
    }
    if (!err) {
        /* None of the daemon's sockets and files go with it (closed at the
         * exec, like the report pipe, which stays open should exec fail). */
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        execve(file, const_cast<char *const *>(argv), environ);
        err = errno;
    }
    (void)!write(report, &err, sizeof err);
    _exit(127);
}

} // namespace

int ac_run_program_limited(const char *const argv[], const struct ac_run_limits *limits)
{
    if (!argv || !argv[0]) {
        errno = EINVAL;
        return AC_RUN_NOT_STARTED;
    }
    const ac_run_limits lim = limits ? *limits : ac_run_limits{};
    const std::string file = find_program(argv[0]);
    if (file.empty())
        return AC_RUN_NOT_STARTED;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return AC_RUN_NOT_STARTED;
    const pid_t pid = fork();
    if (pid == 0)
        exec_child(file.c_str(), argv, lim, report[1]);
    close(report[1]);
    if (pid < 0) {
        const int err = errno;
        close(report[0]);
        errno = err;
        return AC_RUN_NOT_STARTED;
    }
    int err = 0;
    ssize_t got;
    while ((got = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    int status = 0;
    if (got == static_cast<ssize_t>(sizeof err)) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        errno = err;
        return AC_RUN_NOT_STARTED;
    }
    const long long started = now_ms();
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR) {
            AC_ERR("waiting for %s failed: %s\n", argv[0], strerror(errno));
            return AC_RUN_STOPPED;
        }
        if (lim.deadline_ms > 0 && now_ms() - started >= lim.deadline_ms) {
            AC_ERR("%s did not end within %lld ms: stopped\n", argv[0], lim.deadline_ms);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return AC_RUN_STOPPED;
        }
        if (lim.while_waiting)
            lim.while_waiting(lim.arg);
        struct timespec ts = {0, kPollNs};
        nanosleep(&ts, nullptr);
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
        return AC_RUN_TOO_LARGE;
    return AC_RUN_STOPPED;
}

int ac_run_program(const char *const argv[], const char *stdin_path, int wait_secs)
{
    ac_run_limits lim{};
    lim.stdin_path = stdin_path;
    lim.deadline_ms = wait_secs > 0 ? static_cast<long long>(wait_secs) * 1000 : 0;
    return ac_run_program_limited(argv, &lim);
}
