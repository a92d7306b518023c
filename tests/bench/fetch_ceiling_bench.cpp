// ac_bench_fetch_ceiling: apmgrd, the slave of a fake master in a sandbox
// (scratch root, private network namespace), is ordered to restore a
// configuration backup announced as N MiB, and the master's file service
// serves a body of exactly that size. Prints, each beside a reference of the
// same run:
//   - apmgrd's peak resident memory (VmHWM) once the order is done, as a
//     ratio to its peak just before the order;
//   - the bytes the file service sent (what wget wrote into "/var"), the
//     most "/var/tmp_cfg.cfg" and its partial file held meanwhile, and what
//     is left there, each as a ratio to the size announced;
//   - whether the restore was tried (the notice of kind 12 that precedes
//     it).
// Needs root. Not a test: it only prints figures.
//
//   ac_bench_fetch_ceiling [ANNOUNCED_MIB (1024)]
#include "ac_test_support.h"
#include "fake_master.h"
#include "http_files.h"
#include "proc_stats.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kOwnType = 2; // "ACM200"
constexpr uint16_t kSetSystemCfgBackReq = 122;
constexpr uint16_t kGetApPortalEnable = 69;
// The order and the fetch together: far beyond what 1 GiB takes here.
constexpr auto kOrderDeadline = 600s;

// A relayed control request: the 20-byte header (code at 4, data length at
// 16), then the data.
Bytes request(uint16_t code, const Bytes &data)
{
    Bytes b(20 + data.size(), 0);
    b[4] = static_cast<uint8_t>(code);
    b[5] = static_cast<uint8_t>(code >> 8);
    const uint32_t len = static_cast<uint32_t>(data.size());
    std::memcpy(&b[16], &len, 4);
    std::copy(data.begin(), data.end(), b.begin() + 20);
    return b;
}

// A config_image_file: the 64-byte path, then the size (little-endian).
Bytes image_file(const std::string &path, uint32_t size)
{
    Bytes b(68, 0);
    std::memcpy(b.data(), path.data(), std::min<size_t>(path.size(), 63));
    for (int i = 0; i < 4; ++i)
        b[64 + i] = static_cast<uint8_t>(size >> (8 * i));
    return b;
}

long long size_of(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

double ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
    if (argc > 2 || mib < 1 || mib > 4095) {
        std::fprintf(stderr, "usage: ac_bench_fetch_ceiling [ANNOUNCED_MIB 1..4095 (1024)]\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "ac_bench_fetch_ceiling: needs root (network namespaces)\n");
        return 1;
    }
    const uint32_t announced = static_cast<uint32_t>(static_cast<unsigned long long>(mib) << 20);
    try {
        actest::NetPair net;
        const std::string ns = net.ac_ns();
        // The address the link reads at each connect.
        if (net.ip_in(ns, "link add br0 type veth peer name br0x") != 0 ||
            net.ip_in(ns, "addr add 10.88.0.1/24 dev br0 label br0:pt") != 0 || net.ip_in(ns, "link set br0 up") != 0) {
            std::fprintf(stderr, "ac_bench_fetch_ceiling: cannot make br0:pt\n");
            return 1;
        }
        actest::ScratchRoot root;
        const std::string served = root.dir() + "-served";
        std::filesystem::create_directories(served);
        std::unique_ptr<actest::FakeMaster> master;
        std::unique_ptr<actest::HttpFiles> http;
        {
            actest::NetPair::Enter in(ns);
            actest::FakeMaster::Options mo;
            mo.type = kOwnType;
            master = std::make_unique<actest::FakeMaster>(mo);
            http = std::make_unique<actest::HttpFiles>(served);
        }
        root.write("/var/config_ac.cfg", "[ac]\nport = " + std::to_string(master->port()) +
                                             "\ntftpport = " + std::to_string(http->port()) +
                                             "\nhost = 127.0.0.1\ntargets = ACM200\nname = slave-7\nversion = V2.1.0\n");
        actest::Process d;
        actest::Process::Options o;
        o.root = root.dir();
        o.lan_if = actest::NetPair::ac_if;
        o.netns = ns;
        d.start("apmgrd", o);
        if (!master->wait_for([](const actest::LinkPacket &p) { return p.kind() == 1; }, 120s)) {
            std::fprintf(stderr, "ac_bench_fetch_ceiling: apmgrd did not join\n%s\n", d.output().c_str());
            return 1;
        }
        const long hwm_before = bench::status_kb(d.pid(), "VmHWM");

        // The body the file service sends: exactly the size announced.
        http->set_endless(announced);
        master->relay(0x0105, request(kSetSystemCfgBackReq, image_file("cfg.bak", announced)));
        // The link's handlers run one after the other: a get relayed behind
        // the order is answered once the order is done.
        const uint16_t get_seq = master->relay(0x0005, request(kGetApPortalEnable, {}));
        const std::string file = root.path("/var/tmp_cfg.cfg");
        long long most_in_var = 0;
        const bool done = actest::wait_until(
            [&] {
                most_in_var = std::max(most_in_var, size_of(file) + size_of(file + ".part"));
                return master->count([&](const actest::LinkPacket &p) { return p.kind() == 5 && p.seq() == get_seq; }) >
                       0;
            },
            kOrderDeadline);
        if (!done) {
            std::fprintf(stderr, "ac_bench_fetch_ceiling: the order did not end\n%s\n", d.output().c_str());
            return 1;
        }
        const long hwm_after = bench::status_kb(d.pid(), "VmHWM");
        const long long left = size_of(file);
        const size_t sent = http->body_sent();
        // The notice of kind 12 goes out just before the restore is tried
        // (filler is no backup the platform takes: the reboot follows all
        // the same).
        const bool tried = master->count([](const actest::LinkPacket &p) { return p.kind() == 12; }) > 0;

        std::printf("configuration backup announced: %u bytes (%ld MiB)\n", announced, mib);
        std::printf("apmgrd VmHWM: %ld kB before the order, %ld kB after: ratio %.2f\n", hwm_before, hwm_after,
                    ratio(hwm_after, hwm_before));
        std::printf("bytes the master's service sent (written into /var): %zu: %.4f of the announced size\n", sent,
                    ratio(static_cast<double>(sent), announced));
        std::printf("most bytes in /var/tmp_cfg.cfg (and its partial file) meanwhile: %lld: %.4f\n", most_in_var,
                    ratio(static_cast<double>(most_in_var), announced));
        std::printf("bytes left in /var/tmp_cfg.cfg: %lld: %.4f\n", left, ratio(static_cast<double>(left), announced));
        std::printf("restore tried (notice of kind 12 sent): %s\n", tried ? "yes" : "no");
        d.stop();
        std::filesystem::remove_all(served);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ac_bench_fetch_ceiling: %s\n", e.what());
        return 1;
    }
    return 0;
}
