// Accept loop of a control-socket thread: one connection at a time, each
// handled to the end and closed before the next is accepted. A connection
// costs at most the request's deadline plus the handler plus the reply's
// deadline, so no client holds the thread for longer.
#include "cgi_socket_handle.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <poll.h>
#include <time.h>

#include "acwtp.h"

namespace {

/* Sequentially consistent pair: either a serving thread sees the stop
 * before it handles a connection, or the stopping thread sees that
 * connection counted and waits for it. */
std::atomic<int> s_stopping{0};
std::atomic<int> s_in_request{0};

} // namespace

extern "C" int acmsg_quiesce(int bound_ms)
{
    s_stopping.store(1);
    for (long waited = 0; s_in_request.load() != 0; waited += 10) {
        if (waited >= bound_ms)
            return 0;
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return 1;
}

namespace {

/* The accept loop itself, while go() says so. */
template <typename Go>
int serve_loop(int listen_fd, int (*handle)(int fd), Go go)
{
    if (listen_fd <= 0 || !handle)
        return -1;
    long s = 0, us = 0;
    ac_scale_delay(2, 1000, &s, &us);
    int wait_ms = static_cast<int>(s * 1000 + us / 1000);
    if (wait_ms < 1)
        wait_ms = 1;

    while (go()) {
        // poll rather than select: no FD_SETSIZE limit on the descriptor.
        struct pollfd pfd = {listen_fd, POLLIN, 0};
        int rc = poll(&pfd, 1, wait_ms);
        if (rc == 0)
            continue;
        if (rc < 0) {
            if (errno != EINTR)
                AC_ERR("select:errno[%d]\n", errno);
            continue;
        }
        int fd = accept_client(listen_fd, nullptr);
        if (fd < 0) {
            perror("accept.\n");
            continue;
        }
        s_in_request.fetch_add(1);
        if (s_stopping.load() == 0) {
            acmsg_conn_begin(fd);
            handle(fd);
            acmsg_conn_end();
        }
        shut_down(fd);
        s_in_request.fetch_sub(1);
    }
    return 0;
}

} // namespace

extern "C" int acmsg_serve(int listen_fd, int (*handle)(int fd), volatile int *stop)
{
    return serve_loop(listen_fd, handle, [stop] { return !stop || !__atomic_load_n(stop, __ATOMIC_ACQUIRE); });
}

extern "C" int acmsg_serve_while(int listen_fd, int (*handle)(int fd), volatile int *run)
{
    if (!run)
        return -1;
    return serve_loop(listen_fd, handle, [run] { return __atomic_load_n(run, __ATOMIC_ACQUIRE) != 0; });
}
