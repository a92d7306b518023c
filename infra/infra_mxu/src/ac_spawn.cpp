#include "ac_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ac_env.h"

extern char **environ;

int ac_run_program(const char *const argv[], const char *stdin_path, int wait_secs)
{
    if (!argv || !argv[0])
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdin_path)
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, stdin_path, O_RDONLY, 0);
    /* None of the daemon's sockets and files go with it. */
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int status = 0;
    for (long waited_ms = 0;; waited_ms += 20) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR) {
            AC_ERR("waiting for %s failed: %s\n", argv[0], strerror(errno));
            return -2;
        }
        if (wait_secs > 0 && waited_ms >= static_cast<long>(wait_secs) * 1000) {
            AC_ERR("%s did not end within %d s: stopped\n", argv[0], wait_secs);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -2;
        }
        struct timespec ts = {0, 20 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}
