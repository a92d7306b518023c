// Host build of libcommon's netlink link: the kernel's end is a Unix datagram
// socket bound under the root by whoever stands in for the kernel module.
#include "plat_netlink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "ac_env.h"

namespace {

std::mutex g_lock;
// Filled by nl_open and emptied by nl_close, under g_lock. A descriptor that is not in it has no
// kernel address to send to.
std::map<int, int> g_protocol_of;   // socket -> protocol

// Fills in the address of the kernel's end for this protocol; false when the path under the root
// does not fit in sun_path.
bool kernel_addr(int protocol, sockaddr_un *sa)
{
    char path[64];
    std::snprintf(path, sizeof path, PLAT_NETLINK_KERNEL_PATH, protocol);
    std::memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    return ac_path(sa->sun_path, sizeof sa->sun_path, path) == 0;
}

int protocol_of(int fd)
{
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_protocol_of.find(fd);
    return it == g_protocol_of.end() ? -1 : it->second;
}

} // namespace

extern "C" int nl_open(int protocol)
{
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // An address of its own (autobind), so that the kernel's end can answer.
    sa_family_t fam = AF_UNIX;
    // Binding with the family alone makes Linux pick a unique abstract address.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&fam), sizeof fam) != 0) {
        // close may change errno, so the bind error is kept for the caller.
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    g_protocol_of[fd] = protocol;
    return fd;
}

extern "C" int nl_close(int fd)
{
    {
        // Erased before the close: once closed, the number can be handed to another thread's
        // nl_open, whose new entry would then be lost.
        std::lock_guard<std::mutex> hold(g_lock);
        g_protocol_of.erase(fd);
    }
    return ::close(fd);
}

extern "C" ssize_t nl_send_to_kernel(int fd, const void *buf, size_t len)
{
    sockaddr_un sa;
    const int protocol = protocol_of(fd);
    if (protocol < 0 || !kernel_addr(protocol, &sa)) {
        errno = EBADF;
        return -1;
    }
    return ::sendto(fd, buf, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
}

extern "C" ssize_t nl_recv(int fd, void *buf, size_t len, int flags, uint32_t *peer_pid)
{
    sockaddr_un from{}, kernel;
    socklen_t fl = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf, len, flags, reinterpret_cast<sockaddr *>(&from), &fl);
    if (n < 0)
        return -1;
    const int protocol = protocol_of(fd);
    // The length check comes first because an unbound sender has no path bytes. An abstract
    // address starts with a NUL, so it compares as an empty string and does not match the kernel's
    // path.
    const bool from_kernel = protocol >= 0 && kernel_addr(protocol, &kernel) &&
                             fl > offsetof(sockaddr_un, sun_path) &&
                             std::strncmp(from.sun_path, kernel.sun_path, sizeof from.sun_path) == 0;
    if (peer_pid)
        *peer_pid = from_kernel ? 0 : 0xFFFFFFFFu;
    return n;
}
