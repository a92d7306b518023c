// Fuzz target: one control-socket request read by the server's framing. The
// input is the byte stream a client sends; a writer thread feeds it through a
// socketpair and closes its end, so every read ends.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "cgi_socket_handle.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        size = 64 * 1024;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;

    std::thread writer([&] {
        size_t off = 0;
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
    writer.join();
    ::close(sv[1]);
    return 0;
}
