// Accept loop of a control-socket thread: one connection at a time, each
// handled to the end and closed before the next is accepted. A connection
// costs at most the request's deadline plus the handler plus the reply's
// deadline, so no client holds the thread for longer.
#include "cgi_socket_handle.h"

#include <cerrno>
#include <cstdio>

#include <poll.h>

#include "acwtp.h"

extern "C" int acmsg_serve(int listen_fd, int (*handle)(int fd), volatile int *stop)
{
    if (listen_fd <= 0 || !handle)
        return -1;
    long s = 0, us = 0;
    ac_scale_delay(2, 1000, &s, &us);
    int wait_ms = static_cast<int>(s * 1000 + us / 1000);
    if (wait_ms < 1)
        wait_ms = 1;

    while (!stop || !__atomic_load_n(stop, __ATOMIC_ACQUIRE)) {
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
        acmsg_conn_begin(fd);
        handle(fd);
        acmsg_conn_end();
        shut_down(fd);
    }
    return 0;
}
