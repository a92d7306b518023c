// ap_emulator: plays N APs against a controller on the given interface until
// the duration passes (or for ever), printing how many are running each second.
//
//   ap_emulator [-N netns] [-i ifname] [-n count] [-a first_ip] [-p prefix]
//               [-c controller_ip] [-v proto] [-t ap_type] [-e echo_ms]
//               [-r retry_ms] [-d seconds] [-A]
//   -A adds the APs' addresses to the interface first.
#include "ap_emulator.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// Written by the signal handler and polled by the loop in main; volatile sig_atomic_t is a type
// that a handler may portably write.
volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

void usage()
{
    std::fprintf(stderr,
                 "usage: ap_emulator [-N netns] [-i ifname] [-n count] [-a first_ip] [-p prefix]\n"
                 "                   [-c controller_ip] [-v proto 1-3] [-t ap_type] [-e echo_ms]\n"
                 "                   [-r retry_ms] [-d seconds] [-A]\n");
}

} // namespace

int main(int argc, char **argv)
{
    // Line buffering makes each status line appear at once when stdout is a pipe or a file, where
    // stdio would otherwise hold lines back until its buffer fills.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    apemu::Emulator::Options opt;
    int count = 1;
    std::string first_ip = "10.77.0.2";
    int proto = 3, ap_type = 70, duration = 0;
    long echo_ms = 20000, retry_ms = 1000;
    bool add_addrs = false;

    int c;
    while ((c = ::getopt(argc, argv, "N:i:n:a:p:c:v:t:e:r:d:Ah")) != -1) {
        switch (c) {
        case 'N': opt.netns = optarg; break;
        case 'i': opt.ifname = optarg; break;
        case 'n': count = std::atoi(optarg); break;
        case 'a': first_ip = optarg; break;
        case 'p': opt.prefix_len = std::atoi(optarg); break;
        case 'c': opt.ac_ip = optarg; break;
        case 'v': proto = std::atoi(optarg); break;
        case 't': ap_type = std::atoi(optarg); break;
        case 'e': echo_ms = std::atol(optarg); break;
        case 'r': retry_ms = std::atol(optarg); break;
        case 'd': duration = std::atoi(optarg); break;
        case 'A': add_addrs = true; break;
        default: usage(); return 2;
        }
    }
    // atoi and atol give 0 for text that is not a number, so a mistyped count, protocol, type or
    // interval falls below its lower bound and is refused here.
    if (count < 1 || count > 4096 || proto < 1 || proto > 3 || ap_type < 1 || ap_type > 199 ||
        echo_ms < 1 || retry_ms < 1 || opt.prefix_len < 8 || opt.prefix_len > 30) {
        usage();
        return 2;
    }
    opt.echo_interval = std::chrono::milliseconds(echo_ms);
    opt.discovery_retry = opt.report_retry = std::chrono::milliseconds(retry_ms);
    opt.record = false;

    std::vector<apemu::ApSpec> aps;
    std::vector<std::string> ips;
    try {
        const apemu::Ip4 base = apemu::parse_ip(first_ip);
        for (int i = 0; i < count; ++i) {
            auto s = apemu::ApSpec::make(static_cast<uint32_t>(i), apemu::ip_text(apemu::ip_plus(base, i)));
            s.proto = static_cast<uint16_t>(proto);
            s.ap_type = static_cast<uint16_t>(ap_type);
            // The address is copied out before the next line moves s away; after the move s.ip
            // could no longer be relied on.
            ips.push_back(s.ip);
            aps.push_back(std::move(s));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ap_emulator: %s\n", e.what());
        return 2;
    }
    // The addresses go on the interface before the emulator is built. A failure here exits with 1,
    // as run-time errors do, while bad arguments exit with 2.
    if (add_addrs) {
        std::string err = apemu::Emulator::add_addresses(opt.netns, opt.ifname, ips, opt.prefix_len);
        if (!err.empty()) {
            std::fprintf(stderr, "ap_emulator: %s\n", err.c_str());
            return 1;
        }
    }

    // Until this point the signals keep their default action, so an interrupt during set-up ends
    // the process at once instead of merely setting the flag.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    try {
        apemu::Emulator emu(std::move(aps), opt);
        emu.start_all(std::chrono::microseconds(500));
        // The duration is counted in passes of about a second: -d 3 prints t=1s, t=2s and t=3s,
        // then ends. The flag is tested between passes, so a signal takes effect after the current
        // pass has printed its line.
        for (int s = 0; !g_stop && (duration == 0 || s < duration); ++s) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::printf("t=%ds running=%d discovering=%d reporting=%d refused=%d\n", s + 1,
                        emu.count_in(apemu::ApState::Running), emu.count_in(apemu::ApState::Discovering),
                        emu.count_in(apemu::ApState::Reporting), emu.count_in(apemu::ApState::Refused));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ap_emulator: %s\n", e.what());
        return 1;
    }
    return 0;
}
