/*
 * The engine's process-wide state (acwtp_main.h): the interface language,
 * the controller's own address, the thread table and the start log. Below every engine module,
 * which all register their threads here.
 */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ac_env.h"
#include "ac_ratelimit.h"
#include "acwtp.h"
#include "acwtp_main.h"

// Keeps the controller's own address and a table of its threads, and supplies the local log and
// socket helpers. A thread enters itself through acwtp_thread_register, which fills its slot and
// then appends a start line with qx_ac_local_log. The log functions reopen the file on each call,
// so no handle is shared between threads.
uint8_t g_ac_ip[4];
uint8_t g_ac_mask[4];
struct mac_addr g_ac_mac;
uint8_t _g_ac_mac[7];
ACWTP_THREAD_MEMPOOL g_ac_pthread[PTHREAD_AC_MAX];

namespace {

constexpr const char *kLocalLog = "/etc/ac_conf";

} // namespace

// Must be called by the thread being registered, since pthread_self supplies the tid. slot indexes
// the table unchecked, and start_fmt must take two ints, pid then tid.
void acwtp_thread_register(enum ac_pthread slot, const char *start_fmt)
{
    ACWTP_THREAD_MEMPOOL *t = &g_ac_pthread[slot];
    const int pid = getpid();
    const pthread_t tid = pthread_self();
    t->pid = pid;
    t->tid = tid;
    t->mempool = nullptr;
    t->mempool_1 = nullptr;
    char line[128];
    snprintf(line, sizeof line, start_fmt, pid, static_cast<int>(tid));
    qx_ac_local_log(line);
}

int qx_ac_local_log(const char *buf)
{
    if (!buf)
        return AC_RET_ERROR;
    char path[512];
    if (ac_path(path, sizeof path, kLocalLog) != 0)
        return AC_RET_ERROR;
    FILE *fp = fopen(path, "a+");
    if (!fp)
        return AC_RET_ERROR;
    fputs(buf, fp);
    fclose(fp);
    return AC_RET_OK;
}

int qx_ac_local_log_clear(void)
{
    char path[512];
    if (ac_path(path, sizeof path, kLocalLog) != 0)
        return AC_RET_ERROR;
    // Opening with "w+" already truncates the file, so closing it at once leaves it empty.
    FILE *fp = fopen(path, "w+");
    if (!fp)
        return AC_RET_ERROR;
    fclose(fp);
    return AC_RET_OK;
}

void acwtp_raise_rcvbuf(int fd, int bytes)
{
    int size = 0;
    socklen_t optlen = sizeof(size);
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &optlen);
    printf("-------len=%d\n", size);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) == 0)
        printf("set ok\n");
    // Read back because Linux doubles the requested size and silently caps it at rmem_max, so a
    // successful call does not prove the size.
    optlen = sizeof(size);
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &optlen);
    printf("-------len=%d\n", size);
}

int acwtp_sendto(int fd, const void *pkt, size_t len, const struct sockaddr_in *to)
{
    if (sendto(fd, pkt, len, 0, reinterpret_cast<const struct sockaddr *>(to), sizeof(*to)) >= 0)
        return AC_RET_OK;
    static ac_ratelimit s_lines;
    // Saved first, because the calls below may overwrite errno before strerror reads it.
    const int err = errno;
    unsigned held;
    if (ac_ratelimit_allow(&s_lines, &held)) {
        if (held)
            AC_ERR("%u lines like the next suppressed\n", held);
        printf("sendto: %s\n", strerror(err));
        AC_ERR("msg send error.\n");
    }
    return AC_RET_ERROR;
}
