// Control-socket framing: the server half's socket and message reads and
// writes, and the client half that ctlprobe and the CGI programs use.
#include "cgi_socket_handle.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "acwtp.h"

pthread_mutex_t send_msg_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Unix address of the control socket under the root. False when the rooted
// path does not fit sun_path (107 characters and the terminating zero):
// a cut path would name another file.
bool socket_address(struct sockaddr_un *addr)
{
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    return ac_path(addr->sun_path, sizeof(addr->sun_path), AC_MSG_SOCKET_PATH) == 0;
}

// Waits up to ms for fd to become ready for events; used only to avoid
// spinning when a descriptor reports EAGAIN.
void wait_ready(int fd, short events, int ms)
{
    struct pollfd pfd = {fd, events, 0};
    (void)poll(&pfd, 1, ms);
}

using steady = std::chrono::steady_clock;

// The limit of one request's arrival, and of one reply's writing, on a
// server connection: AC_MSG_LIMIT_SECS, scaled.
steady::duration server_limit()
{
    long s = 0, us = 0;
    ac_scale_delay(AC_MSG_LIMIT_SECS, 0, &s, &us);
    steady::duration d = std::chrono::seconds(s) + std::chrono::microseconds(us);
    return std::max<steady::duration>(d, std::chrono::milliseconds(1));
}

// Milliseconds left until deadline for poll: 0 once it has passed, rounded
// up so that poll never wakes just before it.
int ms_left(steady::time_point deadline)
{
    auto left = deadline - steady::now();
    if (left <= steady::duration::zero())
        return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// The server's read of a request. Like readn, but the bytes must all have
// arrived by `deadline`: a client that sends a byte now and then cannot hold
// the one thread that serves the socket. Returns the count read so far
// (errno ETIMEDOUT) at the deadline; the count at end of stream; -1 on a
// read error.
int read_until(int fd, void *buf, int n, steady::time_point deadline)
{
    auto *p = static_cast<unsigned char *>(buf);
    int got = 0;
    while (got < n) {
        int wait_ms = ms_left(deadline);
        if (wait_ms == 0) {
            errno = ETIMEDOUT;
            return got;
        }
        struct pollfd pfd = {fd, POLLIN, 0};
        int pr = poll(&pfd, 1, wait_ms);
        if (pr < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (pr == 0)
            continue; // the deadline is checked at the top
        ssize_t r = read(fd, p + got, static_cast<size_t>(n - got));
        if (r > 0) {
            got += static_cast<int>(r);
        } else if (r == 0) {
            break;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return -1;
        }
    }
    return got;
}

// The connection this thread serves (acmsg_serve registers it), and the
// deadline of its reply, fixed at the first write.
struct served_conn {
    int fd = -1;
    bool writing = false;
    bool timed_out = false;
    steady::time_point reply_deadline{};
};
thread_local served_conn t_conn;

// Writes on a served connection: never blocks past the reply's deadline, so
// a client that does not read is given up instead of holding the thread.
int send_with_deadline(int sock, const unsigned char *p, int total)
{
    if (t_conn.timed_out) {
        errno = ETIMEDOUT;
        return -1;
    }
    if (!t_conn.writing) {
        t_conn.writing = true;
        t_conn.reply_deadline = steady::now() + server_limit();
    }
    int sent = 0;
    while (sent < total) {
        ssize_t w = send(sock, p + sent, static_cast<size_t>(total - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            sent += static_cast<int>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int wait_ms = ms_left(t_conn.reply_deadline);
            if (wait_ms == 0) {
                t_conn.timed_out = true;
                AC_ERR("reply not taken within %ld ms, %d of %d bytes written\n",
                       static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(server_limit()).count()),
                       sent, total);
                errno = ETIMEDOUT;
                return -1;
            }
            wait_ready(sock, POLLOUT, wait_ms);
            continue;
        }
        return -1;
    }
    return total;
}

// Header of a message from its 20 received bytes.
AC_MSG_PKT header_from(const unsigned char *raw)
{
    AC_MSG_PKT hdr;
    std::memcpy(&hdr, raw, AC_MSG_HDR_LEN);
    return hdr;
}

// One block for header and data_len data bytes (data_len >= 0), the header
// copied in. Null when memory is short.
AC_MSG_PKT *new_block(const AC_MSG_PKT &hdr, int data_len)
{
    auto *blk = static_cast<AC_MSG_PKT *>(std::malloc(AC_MSG_HDR_LEN + static_cast<size_t>(data_len)));
    if (blk)
        std::memcpy(blk, &hdr, AC_MSG_HDR_LEN);
    return blk;
}

int connect_server(const char *who)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return fd;
    struct sockaddr_un addr;
    if (!socket_address(&addr)) {
        AC_ERR_AT(who, __LINE__, "socket path too long: %s%s\n", ac_root(), AC_MSG_SOCKET_PATH);
        close(fd);
        return -1;
    }
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0) {
        AC_ERR_AT(who, __LINE__, "connect");
        close(fd);
        return -1;
    }
    ac_set_socket_timeout(fd);
    return fd;
}

// Bytes of a request on the wire: header plus its data, if any.
int request_total(const AC_MSG_PKT *msg)
{
    if (msg->msg_data_len <= 0)
        return AC_MSG_HDR_LEN;
    if (msg->msg_data_len > INT_MAX - AC_MSG_HDR_LEN)
        return -1;
    return AC_MSG_HDR_LEN + msg->msg_data_len;
}

} // namespace

/* ---- Server half ---- */

extern "C" int acmsg_initserver(void)
{
    struct sockaddr_un addr;
    if (!socket_address(&addr)) {
        AC_ERR("socket path too long: %s%s\n", ac_root(), AC_MSG_SOCKET_PATH);
        return 0;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        perror("socket");
        return 0;
    }
    unlink(addr.sun_path);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0) {
        AC_ERR("bind %s: %s\n", addr.sun_path, strerror(errno));
        close(fd);
        return 0;
    }
    // Only root may talk to the daemon. The mode is set between bind and
    // listen: until listen() every connect is refused, so there is no moment
    // in which the wider mode from bind could be used (umask is per process
    // and would race with other threads' files).
    if (chmod(addr.sun_path, 0600) < 0) {
        AC_ERR("chmod %s: %s\n", addr.sun_path, strerror(errno));
        close(fd);
        unlink(addr.sun_path);
        return 0;
    }
    if (listen(fd, AC_MSG_BACKLOG) < 0) {
        AC_ERR("listen on %s: %s\n", addr.sun_path, strerror(errno));
        close(fd);
        unlink(addr.sun_path);
        return 0;
    }
    return fd;
}

extern "C" int accept_client(int server_fd, struct sockaddr_un *addr)
{
    struct sockaddr_un peer;
    socklen_t len = sizeof(peer);
    int fd = accept(server_fd, reinterpret_cast<struct sockaddr *>(addr ? addr : &peer), &len);
    return fd < 0 ? -1 : fd;
}

extern "C" int shut_down(int sock)
{
#ifdef AC_CLOUD_EDITION
    /* The cloud edition closes descriptor 0 as well: an accepted connection
     * may well be it once standard input is closed. */
    if (sock < 0)
        return sock;
#else
    if (sock <= 0)
        return sock;
#endif
    return close(sock);
}

extern "C" int readn(int fd, void *buf, int n)
{
    if (!buf || n <= 0)
        return 0;
    auto *p = static_cast<unsigned char *>(buf);
    int got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, static_cast<size_t>(n - got));
        if (r > 0) {
            got += static_cast<int>(r);
        } else if (r == 0) {
            break;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_ready(fd, POLLIN, 1000);
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return got;
}

extern "C" void acmsg_conn_begin(int sock)
{
    t_conn = served_conn{};
    t_conn.fd = sock;
}

extern "C" void acmsg_conn_end(void)
{
    t_conn = served_conn{};
}

extern "C" int acmsg_recvfrom_cgi(int sock, AC_MSG_PKT **msg)
{
    if (!msg)
        return -1;
    *msg = nullptr;

    // One deadline for the whole request, header and data.
    const steady::time_point deadline = steady::now() + server_limit();
    unsigned char raw[AC_MSG_HDR_LEN];
    errno = 0;
    int rc = read_until(sock, raw, AC_MSG_HDR_LEN, deadline);
    if (rc != AC_MSG_HDR_LEN) {
        AC_ERR("bad read msgheader, rc=%d errno=%d\r\n", rc, errno);
        return -1;
    }
    AC_MSG_PKT hdr = header_from(raw);
    int len = hdr.msg_data_len > 0 ? hdr.msg_data_len : 0;
    // Refused before anything is allocated for it.
    if (len > AC_MSG_MAX_DATA_LEN) {
        AC_ERR("msg too long, len=%d\r\n", len);
        return -1;
    }
    AC_MSG_PKT *blk = new_block(hdr, len);
    if (!blk) {
        if (len == 0)
            AC_ERR("alloc of msg header failed.");
        else
            AC_ERR("alloc of msg failed, len=%d\r\n", len);
        return -1;
    }
    if (len > 0) {
        errno = 0;
        rc = read_until(sock, blk->data, len, deadline);
        if (rc != len) {
            AC_ERR("bad read msg, rc=%d errno=%d\r\n", rc, errno);
            std::free(blk);
            return -1;
        }
    }
    *msg = blk;
    return AC_MSG_HDR_LEN + len;
}

extern "C" int acmsg_sendto_cgi(int sock, const void *block, int total)
{
    if (!block || total < 0)
        return -1;
    const auto *p = static_cast<const unsigned char *>(block);
    if (sock == t_conn.fd)
        return send_with_deadline(sock, p, total);
    int sent = 0;
    while (sent < total) {
        // MSG_NOSIGNAL: a peer that went away is a write error, not a signal.
        ssize_t w = send(sock, p + sent, static_cast<size_t>(total - sent), MSG_NOSIGNAL);
        if (w > 0) {
            sent += static_cast<int>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_ready(sock, POLLOUT, 1000);
        } else {
            return -1;
        }
    }
    return total;
}

/* ---- Client half ---- */

extern "C" int lockAcMsgMutex(void)
{
    if (pthread_mutex_lock(&send_msg_mutex) != 0) {
        perror("Mutex lock failed.");
        return 0;
    }
    return 1;
}

extern "C" int unlockAcMsgMutex(void)
{
    if (pthread_mutex_unlock(&send_msg_mutex) != 0) {
        perror("Mutex unlock failed.");
        return 0;
    }
    return 1;
}

extern "C" int ac_set_socket_timeout(int sock)
{
    struct timeval tv = {1, 0};
    int rc = setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (rc == 0)
        rc = setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return rc;
}

extern "C" int cgi_connect_server(void) { return connect_server(__func__); }

extern "C" int acmsg_connect_server(void) { return connect_server(__func__); }

extern "C" int cgi_disconnect_server(int fd)
{
    if (fd > 0)
        close(fd);
    return 0;
}

extern "C" int send_msg_to_acmsg(int sock, const void *bytes, int total)
{
    return acmsg_sendto_cgi(sock, bytes, total);
}

extern "C" int recv_msg_from_acmsg(int sock, AC_MSG_PKT **msg)
{
    if (!msg) {
        perror("msg is nul.");
        return -1;
    }
    *msg = nullptr;

    unsigned char raw[AC_MSG_HDR_LEN];
    errno = 0;
    int rc = readn(sock, raw, AC_MSG_HDR_LEN);
    if (rc != AC_MSG_HDR_LEN) {
        printf("bad read msgheader, rc=%d errno=%d\r\n", rc, errno);
        return -1;
    }
    AC_MSG_PKT hdr = header_from(raw);
    int len = hdr.msg_data_len > 0 ? hdr.msg_data_len : 0;
    // The total must stay representable in the int result.
    AC_MSG_PKT *blk = len <= INT_MAX - AC_MSG_HDR_LEN ? new_block(hdr, len) : nullptr;
    if (!blk) {
        perror("alloc of msg header failed.");
        return -1;
    }
    if (len > 0) {
        errno = 0;
        rc = readn(sock, blk->data, len);
        if (rc != len) {
            printf("bad read msg, rc=%d errno=%d\r\n", rc, errno);
            std::free(blk);
            return -1;
        }
    }
    *msg = blk;
    return AC_MSG_HDR_LEN + len;
}

extern "C" int cgi_send_and_recv_msg(const AC_MSG_PKT *msg, AC_MSG_PKT **reply)
{
    if (reply)
        *reply = nullptr;
    if (!msg)
        return 0;
    int total = request_total(msg);
    if (total < 0)
        return 0;

    int ok = 0;
    lockAcMsgMutex();
    int fd = cgi_connect_server();
    if (fd > 0 && send_msg_to_acmsg(fd, msg, total) == total) {
        if (recv_msg_from_acmsg(fd, reply) > 0 && reply && *reply &&
            (*reply)->ac_msg_type == static_cast<uint16_t>(msg->ac_msg_type + 1))
            ok = 1;
    }
    unlockAcMsgMutex();
    cgi_disconnect_server(fd);
    return ok;
}

extern "C" int cgi_send_msg(const AC_MSG_PKT *msg)
{
    if (!msg)
        return 0;
    int total = request_total(msg);
    if (total < 0)
        return 0;

    int sent = 0;
    lockAcMsgMutex();
    int fd = cgi_connect_server();
    if (fd > 0 && send_msg_to_acmsg(fd, msg, total) == total)
        sent = total;
    unlockAcMsgMutex();
    cgi_disconnect_server(fd);
    return sent;
}
