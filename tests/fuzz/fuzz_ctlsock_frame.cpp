// Fuzz target: one control-socket request read by the server's framing. The
// input is the byte stream a client sends. It is written into a socketpair
// whose writing end is then shut, so every read ends; an input the socket's
// buffer cannot hold at once is fed by a writer thread instead (a thread per
// input would cost more than the framing under test).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "cgi_socket_handle.h"
#include "fuzz_target.h"

namespace {

// Sends data[*off..size) without blocking; false when the buffer is full.
bool send_nonblock(int fd, const uint8_t *data, size_t size, size_t *off)
{
    while (*off < size) {
        ssize_t w = ::send(fd, data + *off, size - *off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        *off += static_cast<size_t>(w);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        size = 64 * 1024;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;

    size_t off = 0;
    std::thread writer;
    if (send_nonblock(sv[1], data, size, &off)) {
        ::shutdown(sv[1], SHUT_WR);
    } else {
        writer = std::thread([&] {
            while (off < size) {
                ssize_t w = ::send(sv[1], data + off, size - off, MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    break;   // the reader gave up and closed its end
                off += static_cast<size_t>(w);
            }
            ::shutdown(sv[1], SHUT_WR);
        });
    }

    AC_MSG_PKT *msg = nullptr;
    int rc = acmsg_recvfrom_cgi(sv[0], &msg);
    if (rc > 0) {
        // A message read is a prefix of what was sent, header included.
        if (!msg || rc < AC_MSG_HDR_LEN || static_cast<size_t>(rc) > size ||
            std::memcmp(msg, data, static_cast<size_t>(rc)) != 0)
            std::abort();
    } else if (msg) {
        std::abort();
    }
    std::free(msg);

    ::close(sv[0]);   // unblocks a writer the reader left behind
    if (writer.joinable())
        writer.join();
    ::close(sv[1]);
    return 0;
}
