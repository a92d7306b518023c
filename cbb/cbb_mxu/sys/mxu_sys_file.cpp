// File helpers of libmxu's platform services: every path goes through the
// root once, here.
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ac_env.h"
#include "mxu_sys_internal.h"

namespace mxu {

// Opens, writes, reads and removes files by appliance path, which ac_path turns into the real one.
// The caller owns the descriptor from open_secret, passes it to write_all and closes it. Reads and
// writes resume after an interrupting signal.
int open_secret(const char *appliance_path, bool append)
{
    const std::string path = ac_path(appliance_path);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0)
        return -1;
    // The mode given to open counts only for a new file, so an existing one is narrowed here.
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const char *data, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, or the loop might never end.
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void remove_file(const char *appliance_path) { ::unlink(ac_path(appliance_path).c_str()); }

bool read_whole(const char *appliance_path, std::string &out)
{
    // After a read error, out may hold the part read so far.
    out.clear();
    int fd = ::open(ac_path(appliance_path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[8192];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            ::close(fd);
            return false;
        }
        if (r == 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return true;
}

} // namespace mxu
