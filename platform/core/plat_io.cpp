/*
 * Turns formatted text into journal records, reads and replaces whole files, and picks values out
 * of key=value text. The file calls work on descriptors directly, retry interrupted reads and
 * writes, and report failure through their result instead of throwing their own errors. Paths are
 * used as given, except that journal passes its own through ac_path. The journal and the intern
 * pool each have a process-wide mutex; the other helpers keep no shared state.
 */
#include "plat_io.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ac_env.h"

namespace ac::platform {

std::string vformat(const char *fmt, va_list ap)
{
    if (!fmt)
        return {};
    va_list ap2;
    // The first vsnprintf uses up ap, so a second pass needs its own copy, which must be ended on
    // each way out.
    va_copy(ap2, ap);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    std::string out;
    if (n < 0) {
        va_end(ap2);
        return out;
    }
    // n leaves out the terminator: 511 characters still fit in small, while 512 need the second
    // pass. That pass gets n + 1 bytes for the terminator, which the last resize drops again.
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

std::string one_line(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::string s(text);
    for (char &c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

static bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// For "/var/log/x" this makes "/var" and then "/var/log"; the last component is taken as the file
// name. Failure is not returned, so callers notice it when they open or create the file.
void make_parent_dirs(const std::string &fs_path)
{
    size_t end = fs_path.rfind('/');
    if (end == std::string::npos || end == 0)
        return;
    std::string dir = fs_path.substr(0, end);
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            std::string part = dir.substr(0, i);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return;
        }
    }
}

bool append_line(const std::string &fs_path, std::string_view text)
{
    if (fs_path.empty())
        return false;
    // The line end joins the text before writing, so one write call can carry the whole record.
    std::string rec(text);
    rec.push_back('\n');
    int fd = ::open(fs_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // Directories are made just when the open reports a missing path; other errors are final.
    if (fd < 0 && errno == ENOENT) {
        make_parent_dirs(fs_path);
        fd = ::open(fs_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd < 0)
        return false;
    bool ok = write_all(fd, rec.data(), rec.size());
    ::close(fd);
    return ok;
}

bool journal(std::string_view line)
{
    static std::mutex journal_mutex;
    std::string rec = one_line(line);
    std::lock_guard<std::mutex> hold(journal_mutex);
    return append_line(ac_path(kJournal), rec);
}

std::optional<std::string> read_file(const std::string &fs_path)
{
    int fd = ::open(fs_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[8192];
    // Reads up to the end instead of asking for the size first, since /proc files report a size of
    // zero. An empty file gives an empty string, not nullopt.
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (r == 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return out;
}

bool atomic_write(const std::string &fs_path, std::string_view data)
{
    if (fs_path.empty())
        return false;
    make_parent_dirs(fs_path);
    // The temporary file sits beside the target because rename cannot cross file systems.
    std::string tmp = fs_path + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file with mode 0600, so it is widened for other readers. The data is
    // synced before the rename, or a crash could leave the new name on incomplete content.
    bool ok = ::fchmod(fd, 0644) == 0 && write_all(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even after an
    // earlier failure.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), fs_path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself must reach the disk for the new file to survive a power cut.
    size_t slash = fs_path.rfind('/');
    // "a.conf" gives ".", "/a.conf" gives "/", and "/etc/a.conf" gives "/etc".
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : fs_path.substr(0, slash));
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

std::string_view trim(std::string_view s)
{
    // isspace is undefined for negative values, hence the cast for bytes above 127.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

std::optional<std::string> lookup_key(std::string_view text, std::string_view key, bool ini)
{
    key = trim(key);
    if (key.empty())
        return std::nullopt;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Dropped in both modes, so a file with CR LF line ends does not leave a "\r" in the
        // value.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (ini) {
            std::string_view t = trim(line);
            if (t.empty() || t.front() == '#' || t.front() == ';' || t.front() == '[')
                continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        if (trim(line.substr(0, eq)) != key)
            continue;
        std::string_view value = line.substr(eq + 1);
        return std::string(ini ? trim(value) : value);
    }
    return std::nullopt;
}

void copy_out(std::string_view value, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    // One byte is kept for the terminator: "abcdef" with size 4 becomes "abc".
    size_t n = value.size() < size - 1 ? value.size() : size - 1;
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
}

// Equal texts share one pointer. Set nodes do not move on insertion, so earlier pointers stay
// valid; entries are never removed, so memory grows with each distinct text.
const char *intern(std::string_view s)
{
    static std::mutex intern_mutex;
    static std::set<std::string, std::less<>> *pool = new std::set<std::string, std::less<>>;
    std::lock_guard<std::mutex> hold(intern_mutex);
    auto it = pool->find(s);
    if (it == pool->end())
        it = pool->emplace(s).first;
    return it->c_str();
}

} // namespace ac::platform
