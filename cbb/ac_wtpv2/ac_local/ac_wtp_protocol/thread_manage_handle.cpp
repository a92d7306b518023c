/*
 * The management thread: owns the UDP socket of the AP protocol, bound to
 * the controller's LAN address, port 5247, and hands every datagram to the
 * receive checks and routing.
 */
#include <arpa/inet.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "acwtp.h"
#include "acwtp_main.h"
#include "thread_manage_handle.h"

namespace {
/* Large enough that bursts of reports from many APs wait while a handler runs. */
constexpr int kRecvBufBytes = 700000;
} // namespace

// Writes *sockfd only after bind succeeds, and closes the descriptor itself if bind fails, so a
// caller that gets 0 has nothing to close.
int init_socket_layer3(int *sockfd)
{
    if (!sockfd)
        return 0;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return 0;

    char text[16];
    snprintf(text, sizeof(text), "%u.%u.%u.%u", g_ac_ip[0], g_ac_ip[1], g_ac_ip[2], g_ac_ip[3]);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(AC_UDP_PORT);
    addr.sin_addr.s_addr = inet_addr(text);

    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0) {
        perror("bind");
        AC_ERR("bind local addr is error.\n");
        close(fd);
        return 0;
    }
    *sockfd = fd;
    return 1;
}

void *manage_thread_handle(void *)
{
    // Swapped to -1 before the close, so a send that starts later does not pick up a descriptor
    // number the kernel may already have reused.
    if (int old = gacwtp.exchange(-1); old > 0)
        close(old);
    int fd = -1;
    if (!init_socket_layer3(&fd)) {
        AC_ERR("init socket of layer3 is fail and exit.\n");
        return nullptr;
    }
    // Published only once bound, since other threads send on this socket.
    gacwtp = fd;

    acwtp_raise_rcvbuf(fd, kRecvBufBytes);

    acwtp_thread_register(PTHREAD_RUNNING, " manage_thread_handle pid:%d pthread_id:%d\n");

    // Static, so it is shared by every run of this function: only one management thread may exist.
    static uint8_t buf[AP_UDP_RECV_MAX];
    for (;;) {
        // The set and the timeout are rebuilt on each pass because select overwrites both on
        // Linux. A timeout (0) and an error (-1) both just start the next pass.
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(fd, &rfds);
        struct timeval tv = {2, 10};
        if (select(fd + 1, &rfds, nullptr, nullptr, &tv) <= 0)
            continue;
        memset(buf, 0, sizeof(buf));
        struct sockaddr_in from;
        socklen_t from_len = sizeof(from);
        memset(&from, 0, sizeof(from));
        ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<struct sockaddr *>(&from), &from_len);
        // An empty UDP datagram gives 0 and is dropped here along with receive errors.
        if (n < 1)
            continue;
        manage_recv_datagram(buf, static_cast<size_t>(n), &from);
    }
    return nullptr;
}

// A return of 1 means only that the thread started: the socket is opened inside it, and a bind
// failure there ends the thread after this has returned.
int create_manage_thread(void)
{
    pthread_t tid;
    // pthread_create returns the error number instead of setting errno, hence strerror(rc).
    if (int rc = pthread_create(&tid, nullptr, manage_thread_handle, nullptr); rc != 0) {
        AC_ERR("create manage thread failed: %s\n", strerror(rc));
        return 0;
    }
    pthread_detach(tid);
    return 1;
}
