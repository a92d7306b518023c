// Host build of the board's devices: the GPIO driver and the Ethernet
// driver's private requests answer from files under the root that tests
// seed, and what the appliance would send to a device or run as a shell
// line goes to the command journal. No device of the host is touched.
#include "board_dev.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ac_env.h"
#include "plat_io.h"

using namespace ac::platform;

namespace {

std::mutex g_mutex;
std::map<int, std::string> g_open;   // descriptor -> appliance path, under g_mutex

std::string hex(unsigned long v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%lx", v);
    return buf;
}

// Whether the seeded device file asks to refuse this request ("refuse 0x..."
// on a line of its own).
bool refused(int fd, unsigned long request)
{
    std::string text;
    char buf[512];
    off_t off = 0;
    for (;;) {
        ssize_t r = ::pread(fd, buf, sizeof buf, off);
        if (r <= 0)
            break;
        text.append(buf, static_cast<size_t>(r));
        off += r;
        if (text.size() > 65536)
            break;
    }
    const std::string want = "refuse " + hex(request);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
        if (trim(line) == want)
            return true;
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    return false;
}

// A name made only of letters, digits, ".", "-" and "_", not "." or "..":
// safe to use as one path component.
bool plain_name(const char *s)
{
    if (!s || !*s || std::strcmp(s, ".") == 0 || std::strcmp(s, "..") == 0)
        return false;
    for (const char *p = s; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_'))
            return false;
    }
    return std::strlen(s) < 64;
}

// Takes the first answer of a queue file (fs path); the file keeps the rest
// while more than one answer is left.
bool take_answer(const std::string &fs_path, uint32_t &out)
{
    auto text = read_file(fs_path);
    if (!text)
        return false;
    std::vector<std::string> items;
    size_t i = 0;
    const std::string &t = *text;
    while (i < t.size()) {
        while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i])))
            ++i;
        size_t start = i;
        while (i < t.size() && !std::isspace(static_cast<unsigned char>(t[i])))
            ++i;
        if (i > start)
            items.emplace_back(t, start, i - start);
    }
    if (items.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(items[0].c_str(), &end, 0);
    if (errno != 0 || !end || *end != '\0' || v > 0xffffffffULL)
        return false;
    out = static_cast<uint32_t>(v);
    if (items.size() > 1) {
        std::string rest;
        for (size_t k = 1; k < items.size(); ++k)
            rest += items[k] + (k + 1 < items.size() ? " " : "\n");
        if (!atomic_write(fs_path, rest))
            return false;
    }
    return true;
}

} // namespace

extern "C" int board_dev_open(const char *path)
{
    if (!path || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    int fd = ::open(ac_path(path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> hold(g_mutex);
    g_open[fd] = path;
    return fd;
}

extern "C" int board_dev_ioctl(int fd, unsigned long request, void *arg, size_t len)
{
    std::string path;
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        auto it = g_open.find(fd);
        if (it == g_open.end()) {
            errno = EBADF;
            return -1;
        }
        path = it->second;
    }
    if (len > 0 && !arg) {
        errno = EFAULT;
        return -1;
    }
    if (refused(fd, request)) {
        errno = EINVAL;
        return -1;
    }
    std::string line = "ioctl " + path + " " + hex(request);
    const unsigned char *p = static_cast<const unsigned char *>(arg);
    for (size_t off = 0; off + 4 <= len; off += 4) {
        uint32_t w;
        std::memcpy(&w, p + off, sizeof w);
        line += " " + std::to_string(w);
    }
    if (!journal(line)) {
        errno = EIO;
        return -1;
    }
    return 0;
}

extern "C" int board_dev_close(int fd)
{
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        if (g_open.erase(fd) == 0) {
            errno = EBADF;
            return -1;
        }
    }
    return ::close(fd);
}

extern "C" int board_eth_request(const char *ifname, unsigned long request, uint32_t words[2])
{
    if (!plain_name(ifname) || !words) {
        errno = EINVAL;
        return -1;
    }
    char word0[16];
    std::snprintf(word0, sizeof word0, "0x%08" PRIx32, words[0]);
    std::string path = ac_path(std::string("/var/board/") + ifname + "/" + hex(request) + "/" + word0);
    std::lock_guard<std::mutex> hold(g_mutex);
    uint32_t answer = 0;
    if (!take_answer(path, answer)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    words[1] = answer;
    return 0;
}

extern "C" FILE *board_popen(const char *cmd)
{
    if (!cmd || !*cmd) {
        errno = EINVAL;
        return nullptr;
    }
    std::string name(cmd);
    if (name.size() > 200 || name == "." || name == "..") {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    for (char &c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '.' || c == '-' || c == '_'))
            c = '_';
    }
    if (!journal(cmd)) {
        errno = EIO;
        return nullptr;
    }
    return std::fopen(ac_path("/var/board/cmd/" + name).c_str(), "re");
}

extern "C" int board_pclose(FILE *fp)
{
    if (!fp) {
        errno = EINVAL;
        return -1;
    }
    return std::fclose(fp) == 0 ? 0 : -1;
}
