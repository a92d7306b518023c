// ac_bench_admission: starts apmgrd in a sandbox (scratch root, private
// network namespaces with a veth LAN), brings N emulated APs from cold to
// running, and prints
//   - the time until all N are running, beside the time the emulator took
//     to send the same burst of N discovery requests (both counted from the
//     burst's first request), as a ratio,
//   - how many APs met the link-down notice on the way (a report that
//     reached the controller before the AP's joined entry),
//   - apmgrd's CPU time spent on it (its CPU-time clock, read to the
//     nanosecond),
//   - apmgrd's peak resident memory (VmHWM from /proc/<pid>/status),
//   - apmgrd's CPU use per minute while the N APs echo in steady state,
//     measured over a fixed window once every AP has had three echoes
//     answered (the row write and link-up alarm of a new AP are behind it),
//     beside the emulator's own CPU over the same window, as a ratio.
// With -c the same runs against apcloudd, the cloud edition, with N cloud
// APs over UDP (each its own source port, all from one address, as behind a
// NAT): the figures are printed in the same form.
// Needs root. Not a test: it only prints figures.
//
//   ac_bench_admission [-n APs (512)] [-w window_s (30)] [-s time_scale (1)]
//                      [-e echo_ms (20000)] [-t timeout_s (180)] [-g stagger_us (0)] [-c]
#include "ac_test_support.h"
#include "ap_emulator.h"
#include "ap_emulator_cloud.h"
#include "proc_stats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using bench::cpu_seconds;
using bench::status_kb;

void usage()
{
    std::fprintf(stderr, "usage: ac_bench_admission [-n APs] [-w window_s] [-s time_scale] [-e echo_ms]\n"
                         "                          [-t timeout_s] [-g stagger_us] [-c]\n");
}


/*
 * Brings the emulator's n APs from cold to running against the daemon `pid`
 * and prints the figures (either edition's emulator). 0 when all ran.
 */
template <class Emu>
int measure(Emu &emu, pid_t pid, const char *prog, int n, const std::string &scale, long echo_ms, long stagger_us,
            int timeout, int window)
{
    std::printf("%s pid %d, AC_TIME_SCALE=%s, %d APs, echo every %ld ms\n", prog, pid, scale.c_str(), n, echo_ms);
    const double cpu0 = cpu_seconds(pid);
    const auto t0 = Clock::now();
    emu.start_all(std::chrono::microseconds(stagger_us));
    const bool all = emu.wait_for([&] { return emu.count_in(apemu::ApState::Running) == n; },
                                  std::chrono::seconds(timeout));
    const auto t1 = Clock::now();
    const double cpu1 = cpu_seconds(pid);
    const double admit_s = std::chrono::duration<double>(t1 - t0).count();
    if (!all) {
        std::printf("NOT ALL RUNNING: %d of %d after %.1f s (discovering %d, reporting %d, refused %d)\n",
                    emu.count_in(apemu::ApState::Running), n, admit_s,
                    emu.count_in(apemu::ApState::Discovering), emu.count_in(apemu::ApState::Reporting),
                    emu.count_in(apemu::ApState::Refused));
    }
    std::printf("admission: %d of %d running after %.3f s\n", emu.count_in(apemu::ApState::Running), n, admit_s);
    std::printf("admission: %s CPU %.3f s\n", prog, cpu1 - cpu0);
    unsigned disc = 0, reports = 0, link_down = 0;
    int met_link_down = 0;
    Clock::time_point burst_first = Clock::time_point::max(), burst_last{}, last_running{};
    for (int i = 0; i < n; ++i) {
        const apemu::ApStats st = emu.stats(i);
        disc += st.discovery_sent;
        reports += st.reports_sent;
        link_down += st.link_down;
        met_link_down += st.link_down > 0;
        if (st.discovery_sent > 0) {
            burst_first = std::min(burst_first, st.first_discovery_sent);
            burst_last = std::max(burst_last, st.first_discovery_sent);
        }
        last_running = std::max(last_running, st.running_since);
    }
    std::printf("admission: %u discovery requests and %u reports sent for %d APs (the rest are retries)\n",
                disc, reports, n);
    std::printf("admission: %d APs met the link-down notice (%u notices)\n", met_link_down, link_down);
    if (all && burst_first != Clock::time_point::max()) {
        const double send_s = std::chrono::duration<double>(burst_last - burst_first).count();
        const double run_s = std::chrono::duration<double>(last_running - burst_first).count();
        std::printf("admission: burst of %d discovery requests sent in %.4f s; all running %.4f s after its "
                    "first request: %.0fx the burst's send time\n",
                    n, send_s, run_s, send_s > 0 ? run_s / send_s : 0.0);
    }

    // Steady state: the APs only echo. The second echo after joining
    // queues the AP's database row and the third raises its link-up
    // alarm; wait until those are behind every AP before measuring.
    const bool warm = emu.wait_for(
        [&] {
            for (int i = 0; i < n; ++i)
                if (emu.stats(i).echo_answers < 3)
                    return false;
            return true;
        },
        std::chrono::milliseconds(3 * echo_ms) + 30s);
    std::printf("warm-up: %s after %.1f s (3 echoes answered per AP)\n", warm ? "done" : "NOT DONE",
                std::chrono::duration<double>(Clock::now() - t1).count());
    unsigned echoes0 = 0;
    for (int i = 0; i < n; ++i)
        echoes0 += emu.stats(i).echo_answers;
    const double cpu2 = cpu_seconds(pid), self2 = bench::self_cpu_seconds();
    const auto t2 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(window));
    const double cpu3 = cpu_seconds(pid), self3 = bench::self_cpu_seconds();
    const double span = std::chrono::duration<double>(Clock::now() - t2).count();
    unsigned echoes1 = 0;
    for (int i = 0; i < n; ++i)
        echoes1 += emu.stats(i).echo_answers;
    const double per_min = (cpu3 - cpu2) / span * 60.0;
    std::printf("steady state: %d running, %u echoes answered in %.1f s\n",
                emu.count_in(apemu::ApState::Running), echoes1 - echoes0, span);
    const double self_per_min = (self3 - self2) / span * 60.0;
    std::printf("steady state: %s CPU %.3f s per minute (%.2f%% of one core); the emulator's own CPU for the "
                "same echoes %.3f s per minute: %.2fx\n",
                prog, per_min, per_min / 60.0 * 100.0, self_per_min, self_per_min > 0 ? per_min / self_per_min : 0.0);
    std::printf("memory: %s VmHWM %ld kB, VmRSS %ld kB\n", prog, status_kb(pid, "VmHWM"), status_kb(pid, "VmRSS"));
    return all ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int n = 512, window = 30, timeout = 180;
    long echo_ms = 20000, stagger_us = 0;
    std::string scale = "1";
    bool cloud = false;
    int c;
    while ((c = ::getopt(argc, argv, "n:w:s:e:t:g:ch")) != -1) {
        switch (c) {
        case 'c': cloud = true; break;
        case 'n': n = std::atoi(optarg); break;
        case 'w': window = std::atoi(optarg); break;
        case 's': scale = optarg; break;
        case 'e': echo_ms = std::atol(optarg); break;
        case 't': timeout = std::atoi(optarg); break;
        case 'g': stagger_us = std::atol(optarg); break;
        default: usage(); return 2;
        }
    }
    if (n < 1 || n > 512 || window < 1 || timeout < 1 || echo_ms < 1 || stagger_us < 0 ||
        std::atof(scale.c_str()) <= 0) {
        std::fprintf(stderr, "ac_bench_admission: -n 1..512 (the controller has 512 tags), positive times\n");
        usage();
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "ac_bench_admission: needs root (network namespaces, raw sockets)\n");
        return 1;
    }

    try {
        // 10.77.0.0/22: room for 512 APs beside the controller.
        actest::NetPair net("10.77.0.1");
        if (net.ip_in(net.ac_ns(), "address del 10.77.0.1/24 dev ac0") != 0 ||
            net.ip_in(net.ac_ns(), "address add 10.77.0.1/22 dev ac0") != 0) {
            std::fprintf(stderr, "ac_bench_admission: cannot widen the controller's subnet\n");
            return 1;
        }
        actest::ScratchRoot root;
        actest::Process daemon;
        actest::Process::Options o;
        o.root = root.dir();
        o.lan_if = actest::NetPair::ac_if;
        o.netns = net.ac_ns();
        o.time_scale = scale;
        const char *prog = cloud ? "apcloudd" : "apmgrd";
        daemon.start(prog, o);
        if (!daemon.wait_path(root.path("/var/ac_socket"), 30s)) {
            std::fprintf(stderr, "ac_bench_admission: %s did not open its control socket\n%s\n", prog,
                         daemon.output().c_str());
            return 1;
        }
        // The burst must find the discovery socket open: its thread logs its
        // start once the socket is bound (the cloud edition's receive thread
        // opens its one socket).
        const std::string disc_line = " discovery_thread_handle pid:" + std::to_string(daemon.pid()) + " ";
        const std::string recv_line = " manage_thread_handle pid:" + std::to_string(daemon.pid()) + " ";
        if (!actest::wait_until(
                [&] {
                    const std::string log = root.read("/etc/ac_conf");
                    return log.find(disc_line) != std::string::npos &&
                           (!cloud || log.find(recv_line) != std::string::npos);
                },
                30s)) {
            std::fprintf(stderr, "ac_bench_admission: %s's discovery thread did not start\n%s\n", prog,
                         daemon.output().c_str());
            return 1;
        }
        if (cloud) {
            // All APs from one address, each from its own port (as behind a NAT).
            net.add_ap_addr("10.77.0.2");
            std::vector<apemu::CloudApSpec> caps;
            for (int i = 0; i < n; ++i)
                caps.push_back(apemu::CloudApSpec::make(static_cast<uint32_t>(i)));
            apemu::CloudEmulator::Options co;
            co.netns = net.ap_ns();
            co.ac_ip = "10.77.0.1";
            co.discovery_retry = 1000ms;
            co.report_retry = 1000ms;
            co.report_tries = 5;
            co.echo_interval = std::chrono::milliseconds(echo_ms);
            co.record = false;
            apemu::CloudEmulator emu(std::move(caps), co);
            const int rc = measure(emu, daemon.pid(), prog, n, scale, echo_ms, stagger_us, timeout, window);
            daemon.stop();
            return rc;
        }

        std::vector<apemu::ApSpec> aps;
        std::vector<std::string> ips;
        const apemu::Ip4 first = apemu::parse_ip("10.77.0.2");
        for (int i = 0; i < n; ++i) {
            aps.push_back(apemu::ApSpec::make(static_cast<uint32_t>(i), apemu::ip_text(apemu::ip_plus(first, i))));
            ips.push_back(aps.back().ip);
        }
        std::string err = apemu::Emulator::add_addresses(net.ap_ns(), actest::NetPair::ap_if, ips, 22);
        if (err.empty())
            err = apemu::Emulator::bind_neighbours(net.ac_ns(), actest::NetPair::ac_if, ips,
                                                   apemu::Emulator::interface_mac(net.ap_ns(), actest::NetPair::ap_if));
        if (!err.empty()) {
            std::fprintf(stderr, "ac_bench_admission: %s\n", err.c_str());
            return 1;
        }
        apemu::Emulator::Options eo;
        eo.netns = net.ap_ns();
        eo.ifname = actest::NetPair::ap_if;
        eo.ac_ip = "10.77.0.1";
        eo.prefix_len = 22;
        eo.echo_interval = std::chrono::milliseconds(echo_ms);
        eo.record = false;
        apemu::Emulator emu(std::move(aps), eo);

        const int rc = measure(emu, daemon.pid(), "apmgrd", n, scale, echo_ms, stagger_us, timeout, window);
        daemon.stop();
        return rc;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ac_bench_admission: %s\n", e.what());
        return 1;
    }
}
