// Packing: files and directory trees, in command-line and listing order,
// into one package with the checksum appended.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package.h"

namespace filepack {
namespace {

// The package being written, with the running checksum.
class Writer {
public:
    explicit Writer(int fd) : fd_(fd) {}

    bool write(const void *data, size_t n)
    {
        const char *p = static_cast<const char *>(data);
        sum_.add(p, n);
        while (n > 0) {
            ssize_t w = ::write(fd_, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                printf("write package: %s\n", std::strerror(w < 0 ? errno : EIO));
                return false;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    bool header(const std::string &name, uint32_t size)
    {
        unsigned char h[kHeaderSize];
        put_be32(h, static_cast<uint32_t>(name.size()));
        put_be32(h + 4, size);
        return write(h, sizeof h) && write(name.data(), name.size());
    }

    // The checksum after everything written so far, as it goes on disk.
    bool finish(uint32_t &sum)
    {
        sum = sum_.value();
        unsigned char b[4];
        put_be32(b, sum);
        const char *p = reinterpret_cast<const char *>(b);
        size_t n = sizeof b;
        while (n > 0) {
            ssize_t w = ::write(fd_, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

private:
    int fd_;
    Checksum sum_;
};

enum class Result { ok, skipped, failed };

bool packable_file(const struct stat &st) { return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode); }

// One file as one entry. A file that cannot be opened is skipped; one that
// ends before its size or does not fit the size field fails the pack, since
// its entry could not be read back.
Result pack_file(Writer &out, const std::string &path, const std::string &name)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("skip file[%s]: %s\n", path.c_str(), std::strerror(errno));
        return Result::skipped;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<unsigned long long>(st.st_size) >= kDirSize) {
        printf("Pack file faild:%s\n", path.c_str());
        ::close(fd);
        return Result::failed;
    }
    uint32_t size = static_cast<uint32_t>(st.st_size);
    if (!out.header(name, size)) {
        ::close(fd);
        return Result::failed;
    }
    char buf[kChunk];
    uint32_t left = size;
    while (left > 0) {
        ssize_t r = ::read(fd, buf, left < sizeof buf ? left : sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            printf("read %s: %s\n", path.c_str(), r < 0 ? std::strerror(errno) : "file ended before its size");
            ::close(fd);
            return Result::failed;
        }
        if (!out.write(buf, static_cast<size_t>(r))) {
            ::close(fd);
            return Result::failed;
        }
        left -= static_cast<uint32_t>(r);
    }
    ::close(fd);
    return Result::ok;
}

// A directory and everything below it. prefix_len: the part of each path
// that the entry names leave out (up to the last "/" of the top-level
// argument). The top-level directory has no entry of its own.
bool pack_tree(Writer &out, const std::string &dir, size_t prefix_len, bool top)
{
    DIR *d = ::opendir(dir.c_str());
    if (!d) {
        printf("skip dir[%s]: %s\n", dir.c_str(), std::strerror(errno));
        return true;
    }
    if (!top && !out.header(dir.substr(prefix_len), kDirSize)) {
        ::closedir(d);
        return false;
    }
    bool ok = true;
    while (struct dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        std::string path = dir + (dir.back() == '/' ? "" : "/") + e->d_name;
        struct stat st;
        // A member that cannot be looked at (a dangling link) or whose path
        // is too long is left out; the listing goes on.
        if (path.size() > kPathMax || ::stat(path.c_str(), &st) != 0) {
            printf("Pack file faild:%s\n", path.c_str());
            continue;
        }
        if (packable_file(st)) {
            if (pack_file(out, path, path.substr(prefix_len)) == Result::failed) {
                ok = false;
                break;
            }
            printf("path:%s\n", path.c_str());
        } else if (S_ISDIR(st.st_mode)) {
            printf("Enter dir:%s\n", path.c_str());
            if (!pack_tree(out, path, prefix_len, false)) {
                ok = false;
                break;
            }
            printf("path:%s\n", path.c_str());
        } else {
            printf("Pack file faild:%s\n", path.c_str());
            break;
        }
    }
    ::closedir(d);
    return ok;
}

bool pack_path(Writer &out, const std::string &arg)
{
    printf("%s\n", arg.c_str());
    struct stat st;
    if (arg.size() > kPathMax) {
        printf("Pack file faild:%s\n", arg.c_str());
        return false;
    }
    if (::stat(arg.c_str(), &st) != 0) {
        printf("Can't open file/dir:%s\n", arg.c_str());
        return false;
    }
    if (packable_file(st)) {
        size_t slash = arg.rfind('/');
        std::string name = slash == std::string::npos ? arg : arg.substr(slash + 1);
        return pack_file(out, arg, name) != Result::failed;
    }
    if (S_ISDIR(st.st_mode)) {
        printf("Enter dir:%s\n", arg.c_str());
        std::string dir = arg;
        if (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        size_t slash = dir.rfind('/');
        size_t prefix_len = slash == std::string::npos ? 0 : slash + 1;
        return pack_tree(out, dir, prefix_len, true);
    }
    printf("Pack file faild:%s\n", arg.c_str());
    return false;
}

} // namespace

bool pack(const std::string &package, const std::vector<std::string> &paths)
{
    struct stat st;
    if (::lstat(package.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        printf("Pack Name[%s] is a dirctionary.\n", package.c_str());
        return false;
    }
    if (::unlink(package.c_str()) != 0 && errno != ENOENT) {
        printf("Can't open file[%s]\n", package.c_str());
        return false;
    }
    int fd = ::open(package.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0777);
    if (fd < 0) {
        printf("Can't open file[%s]\n", package.c_str());
        return false;
    }
    Writer out(fd);
    bool ok = true;
    for (const auto &p : paths) {
        if (!pack_path(out, p)) {
            ok = false;
            break;
        }
    }
    uint32_t sum = 0;
    ok = ok && out.finish(sum);
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        // A partial package must not pass the check: it goes.
        ::unlink(package.c_str());
        return false;
    }
    // Printed as the four bytes on disk read as a little-endian number.
    uint32_t shown = (sum >> 24) | ((sum >> 8) & 0xff00u) | ((sum << 8) & 0xff0000u) | (sum << 24);
    printf("cksum:%08x\n", shown);
    return true;
}

} // namespace filepack
