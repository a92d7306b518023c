// Unpacking: the checksum first, then the entries, each written below the
// target directory and nowhere else.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package.h"

namespace filepack {
namespace {

// A descriptor closed on scope exit.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Reads exactly n bytes; false on a short read or an error.
bool read_all(int fd, void *buf, size_t n)
{
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool write_all(int fd, const void *buf, size_t n)
{
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Whether the package's last four bytes are the checksum of the rest. The
// package must hold the checksum and at least four bytes more.
bool valid_package(int fd, off_t size)
{
    if (size < 8)
        return false;
    Checksum sum;
    char buf[kChunk];
    off_t left = size - 4;
    while (left > 0) {
        size_t n = left < static_cast<off_t>(sizeof buf) ? static_cast<size_t>(left) : sizeof buf;
        if (!read_all(fd, buf, n))
            return false;
        sum.add(buf, n);
        left -= static_cast<off_t>(n);
    }
    unsigned char tail[4];
    if (!read_all(fd, tail, sizeof tail))
        return false;
    return get_be32(tail) == sum.value() && ::lseek(fd, 0, SEEK_SET) == 0;
}

bool is_dot_or_dotdot(const std::string &c) { return c == "." || c == ".."; }

// mkdir -p of a path given by the user: every missing prefix is created
// with mode 0777; "." and ".." components are passed over.
bool make_dirs(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path == ".")
        return true;
    auto make = [](const std::string &p) {
        size_t slash = p.rfind('/');
        std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
        if (p.empty() || is_dot_or_dotdot(last))
            return true;
        struct stat st;
        if (::stat(p.c_str(), &st) == 0 || errno != ENOENT)
            return true;
        if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) {
            printf("Create dir[%s] faild\n", p.c_str());
            return false;
        }
        return true;
    };
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/' && !make(path.substr(0, i)))
            return false;
    }
    return make(path);
}

// Components of an entry name, or false when the name may not be unpacked:
// empty, absolute, holding a NUL or a ".." component. "." and empty
// components are dropped.
bool split_name(const std::string &name, std::vector<std::string> &out)
{
    out.clear();
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos)
        return false;
    size_t pos = 0;
    while (pos <= name.size()) {
        size_t end = name.find('/', pos);
        if (end == std::string::npos)
            end = name.size();
        std::string c = name.substr(pos, end - pos);
        if (c == "..")
            return false;
        if (!c.empty() && c != ".")
            out.push_back(c);
        pos = end + 1;
    }
    return true;
}

// Opens (creating when missing) the directories comps[0..count) below dirfd,
// one component at a time and never through a symbolic link. The descriptor
// of the last one (dirfd's duplicate when count is 0), or -1 after printing
// which directory failed.
int open_dirs(int dirfd, const std::string &shown_root, const std::vector<std::string> &comps, size_t count)
{
    int cur = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    std::string shown = shown_root;
    for (size_t i = 0; i < count && cur >= 0; ++i) {
        shown += (shown.empty() || shown.back() == '/' ? "" : "/") + comps[i];
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(cur, comps[i].c_str(), flags);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(cur, comps[i].c_str(), 0777) == 0 || errno == EEXIST)
                next = ::openat(cur, comps[i].c_str(), flags);
        }
        ::close(cur);
        cur = next;
        if (cur < 0)
            printf("Create dir[%s] faild\n", shown.c_str());
    }
    return cur;
}

bool copy_data(int from, int to, uint32_t size)
{
    char buf[kChunk];
    while (size > 0) {
        size_t n = size < sizeof buf ? size : sizeof buf;
        if (!read_all(from, buf, n) || !write_all(to, buf, n))
            return false;
        size -= static_cast<uint32_t>(n);
    }
    return true;
}

bool prepare_target(const std::string &target)
{
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            printf("dir[%s] exist but is not a dirctionary.\n", target.c_str());
            return false;
        }
        return true;
    }
    if (errno == EACCES) {
        printf("dir:%s no permission.\n", target.c_str());
        return false;
    }
    if (errno != ENOENT || !make_dirs(target)) {
        printf("create %s err\n", target.c_str());
        return false;
    }
    return true;
}

// The entries after the checksum check; pkg is at the package's start.
bool unpack_entries(int pkg, off_t size, const std::string &target)
{
    Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        printf("open %s: %s\n", target.c_str(), std::strerror(errno));
        return false;
    }
    const std::string sep = target.back() == '/' ? "" : "/";
    uint64_t left = static_cast<uint64_t>(size) - 4;
    std::vector<std::string> comps;
    while (left > 0) {
        unsigned char h[kHeaderSize];
        if (left < kHeaderSize || !read_all(pkg, h, sizeof h)) {
            printf("entry header cut short\n");
            return false;
        }
        left -= kHeaderSize;
        uint32_t name_len = get_be32(h), data_size = get_be32(h + 4);
        if (name_len > kPathMax || name_len > left) {
            printf("entry name longer than %zu bytes or than the package\n", kPathMax);
            return false;
        }
        std::string name(name_len, '\0');
        if (!read_all(pkg, name.data(), name_len)) {
            printf("entry name cut short\n");
            return false;
        }
        left -= name_len;
        std::string full = target + sep + name;
        if (!split_name(name, comps) || full.size() > kPathMax) {
            printf("entry name refused: empty, absolute, with \"..\" or too long\n");
            return false;
        }
        if (data_size == kDirSize) {
            Fd d(open_dirs(root.get(), target, comps, comps.size()));
            if (d.get() < 0)
                return false;
            continue;
        }
        if (comps.empty() || name.back() == '/' || data_size > left) {
            printf("file entry without a file name or longer than the package\n");
            return false;
        }
        Fd parent(open_dirs(root.get(), target, comps, comps.size() - 1));
        if (parent.get() < 0)
            return false;
        printf("create file:%s\n", full.c_str());
        Fd f(::openat(parent.get(), comps.back().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                      0777));
        if (f.get() < 0) {
            printf("create %s: %s\n", full.c_str(), std::strerror(errno));
            return false;
        }
        if (!copy_data(pkg, f.get(), data_size)) {
            printf("copy %s: cut short\n", full.c_str());
            return false;
        }
        left -= data_size;
    }
    return true;
}

} // namespace

bool unpack(const std::string &package, const std::string &target)
{
    Fd pkg(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    bool valid = false;
    if (pkg.get() < 0)
        printf("Can't open file[%s]\n", package.c_str());
    else
        valid = ::fstat(pkg.get(), &st) == 0 && S_ISREG(st.st_mode) && valid_package(pkg.get(), st.st_size);
    if (!valid) {
        printf("pack[%s] is wrong format.\n", package.c_str());
        return false;
    }
    bool ok = !target.empty() && prepare_target(target) && unpack_entries(pkg.get(), st.st_size, target);
    printf(ok ? "Unpack success\n" : "Unpack faild\n");
    return ok;
}

} // namespace filepack
