// filepack's unpacker: package bytes in, unpacked into a scratch target.
// The first byte chooses the form: odd, the rest is the package as it
// stands (the checksum check); even, the rest gets its checksum appended so
// that the entry walker is reached. After each input nothing may exist in
// the scratch directory but the package and the target.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "fuzz_target.h"
#include "package.h"

namespace fs = std::filesystem;

namespace {

// A plain array: it must outlive the static destructors for the removal at exit.
char g_dir[] = "/tmp/fpfuzz.XXXXXX";

std::string scratch()
{
    static const bool made = [] {
        if (!mkdtemp(g_dir))
            std::abort();
        // The unpacker's progress lines would only slow the run down.
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(g_dir, ec);
        });
        return true;
    }();
    (void)made;
    return g_dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string dir = scratch();
    const std::string pkg = dir + "/pkg", target = dir + "/t";
    std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        filepack::Checksum sum;
        sum.add(bytes.data(), bytes.size());
        unsigned char tail[4];
        filepack::put_be32(tail, sum.value());
        bytes.append(reinterpret_cast<const char *>(tail), 4);
    }
    int fd = ::open(pkg.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    ::close(fd);
    filepack::unpack(pkg, target);
    for (const auto &e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename();
        if (name != "pkg" && name != "t") {
            std::fprintf(stderr, "unpack wrote outside its target: %s\n", name.c_str());
            std::abort();
        }
    }
    std::error_code ec;
    fs::remove_all(target, ec);
    return 0;
}
