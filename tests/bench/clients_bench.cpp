// ac_bench_clients: starts apmgrd in a sandbox (scratch root, private network
// namespaces with a veth LAN) over a seeded month of client history, brings
// N emulated APs to running, has them report C clients each, and prints
//   - apmgrd's CPU per report round (every AP sends one client report):
//     the first round (every client new: sessions opened), steady rounds
//     (nothing changed) and a churn round (one client per AP replaced),
//     each beside the CPU of one echo round of the same APs (one datagram
//     per AP, measured in the same run) as a ratio;
//   - the time each statistics request (codes 75 to 80) takes over the
//     seeded month, and the CPU apmgrd spends on it (medians), beside the
//     same of a request answered by a bare header (code 35) measured in the
//     same run, as ratios;
//   - apmgrd's resident memory with all clients online, beside its resident
//     memory with the same APs and no clients, as a ratio (goal: 32 MB).
// Needs root. Not a test: it only prints figures.
//
//   ac_bench_clients [-n APs (512)] [-c clients per AP (8)] [-r steady rounds (5)]
//                    [-d days of history (30)] [-t timeout_s (180)]
#include "ac_test_support.h"
#include "ap_emulator.h"
#include "proc_stats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

using bench::cpu_seconds;
using bench::status_kb;

// One control request (20-byte header, then data); the whole reply.
Bytes ask(const std::string &sock, uint16_t type, const Bytes &data)
{
    Bytes req(20, 0);
    req[4] = static_cast<uint8_t>(type);
    req[5] = static_cast<uint8_t>(type >> 8);
    const uint32_t len = static_cast<uint32_t>(data.size());
    std::memcpy(&req[16], &len, 4);
    req.insert(req.end(), data.begin(), data.end());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    Bytes out;
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        return out;
    }
    if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
        uint8_t buf[65536];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

// Medians over `runs` calls: the time each took, and the CPU the daemon
// `pid` spent meanwhile (less sensitive to a busy machine), in milliseconds.
struct Timing {
    double wall_ms;
    double cpu_ms;
};
template <typename F>
Timing median_of(int runs, pid_t pid, F f)
{
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const double c0 = cpu_seconds(pid);
        const auto t0 = Clock::now();
        f();
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        cpu.push_back((cpu_seconds(pid) - c0) * 1000.0);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

// CPU apmgrd spends on one round of work: from `send` until the daemon is
// idle again (less than 2 ms of CPU in each of two 100 ms samples, and no
// thread running, waiting for a core or for the disk: on a busy machine a
// daemon with work left may get no CPU for a while), minus its idle rate.
template <typename Send>
double round_cpu(pid_t pid, double idle_per_s, Send send)
{
    const double c0 = cpu_seconds(pid);
    const auto t0 = Clock::now();
    send();
    double last = cpu_seconds(pid);
    int quiet = 0;
    while (quiet < 2 && Clock::now() - t0 < 60s) {
        std::this_thread::sleep_for(100ms);
        const double now = cpu_seconds(pid);
        quiet = now - last < 0.002 && bench::busy_threads(pid) == 0 ? quiet + 1 : 0;
        last = now;
    }
    const double span = std::chrono::duration<double>(Clock::now() - t0).count();
    return std::max(0.0, last - c0 - idle_per_s * span);
}

apemu::ClientSpec client_of(int ap, int k, int generation)
{
    apemu::ClientSpec c;
    c.mac = {0x5c, 0xcf, static_cast<uint8_t>(generation), static_cast<uint8_t>(ap >> 8), static_cast<uint8_t>(ap),
             static_cast<uint8_t>(k)};
    c.ip = {192, 168, static_cast<uint8_t>(ap >> 2), static_cast<uint8_t>(((ap & 3) << 6) | k)};
    c.flow = 1000.0f + static_cast<float>(k);
    c.time = 60;
    c.client_type = static_cast<uint8_t>(1 + k % 6);
    return c;
}

void usage()
{
    std::fprintf(stderr, "usage: ac_bench_clients [-n APs] [-c clients per AP] [-r steady rounds] [-d days] "
                         "[-t timeout_s]\n");
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int n = 512, per_ap = 8, rounds = 5, days = 30, timeout = 180;
    int c;
    while ((c = ::getopt(argc, argv, "n:c:r:d:t:h")) != -1) {
        switch (c) {
        case 'n': n = std::atoi(optarg); break;
        case 'c': per_ap = std::atoi(optarg); break;
        case 'r': rounds = std::atoi(optarg); break;
        case 'd': days = std::atoi(optarg); break;
        case 't': timeout = std::atoi(optarg); break;
        default: usage(); return 2;
        }
    }
    // 64 clients at most per report; a datagram of 2000 bytes holds 35.
    if (n < 1 || n > 512 || per_ap < 1 || per_ap > 35 || rounds < 1 || days < 1 || days > 31 || timeout < 1) {
        std::fprintf(stderr, "ac_bench_clients: -n 1..512, -c 1..35, -d 1..31, positive counts\n");
        usage();
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "ac_bench_clients: needs root (network namespaces, raw sockets)\n");
        return 1;
    }
    try {
        actest::NetPair net("10.77.0.1");
        if (net.ip_in(net.ac_ns(), "address del 10.77.0.1/24 dev ac0") != 0 ||
            net.ip_in(net.ac_ns(), "address add 10.77.0.1/22 dev ac0") != 0) {
            std::fprintf(stderr, "ac_bench_clients: cannot widen the controller's subnet\n");
            return 1;
        }
        actest::ScratchRoot root;
        actest::Process::Options o;
        o.root = root.dir();
        o.lan_if = actest::NetPair::ac_if;
        o.netns = net.ac_ns();
        const std::string sock = root.path("/var/ac_socket");

        // A first run creates the tables; then the history is seeded: every
        // client of the run on `days` days of one month (two sessions a day),
        // in a month the monthly clean-up leaves alone (not the previous one).
        {
            actest::Process first;
            first.start("apmgrd", o);
            if (!first.wait_path(sock, 30s)) {
                std::fprintf(stderr, "ac_bench_clients: apmgrd did not start\n%s\n", first.output().c_str());
                return 1;
            }
            first.stop();
        }
        const time_t now = ::time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        char month[48];
        std::snprintf(month, sizeof month, "%04d-%02d", tm.tm_year + 1900, tm.tm_mon + 1);
        const int clients = n * per_ap;
        char sql[4096];
        std::snprintf(sql, sizeof sql,
                      "begin;"
                      "with recursive a(i) as (select 0 union all select i+1 from a where i<%d),"
                      " k(j) as (select 0 union all select j+1 from k where j<%d),"
                      " d(day) as (select 1 union all select day+1 from d where day<%d),"
                      " s(h) as (select 9 union all select 15)"
                      " insert into client_time select NULL,"
                      " printf('5c:cf:01:%%02x:%%02x:%%02x',i>>8,i&255,j),day,'%s',"
                      " printf('%s-%%02d',day),printf('%s-%%02d %%02d:%%02d:00',day,h,(i*7+j)%%60),"
                      " printf('%s-%%02d %%02d:%%02d:00',day,h+2,(i*7+j)%%60),7200,1234.5,3600"
                      " from a,k,d,s;"
                      "with recursive a(i) as (select 0 union all select i+1 from a where i<%d),"
                      " k(j) as (select 0 union all select j+1 from k where j<%d)"
                      " insert into ap_client select NULL,printf('02:00:00:00:%%02x:%%02x',(i+1)>>8,(i+1)&255),"
                      " printf('5c:cf:01:%%02x:%%02x:%%02x',i>>8,i&255,j),-1062731776+i,0,'ap','emu-0',40,"
                      " (1<<(j%%6)),'',1+j%%6,0,'%s-01 09:00:00',%d,0 from a,k;"
                      "commit;",
                      n - 1, per_ap - 1, days, month, month, month, month, n - 1, per_ap - 1, month, days);
        root.write("/tmp/history.sql", sql);
        {
            actest::Process::Options so;
            so.root = root.dir();
            so.args = {root.path("/mnt/l_brcmnand/Hrv_database.db"), ".read " + root.path("/tmp/history.sql")};
            std::string out;
            const int st = actest::run_program("/usr/bin/sqlite3", so, &out, 300s);
            if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
                std::fprintf(stderr, "ac_bench_clients: seeding failed\n%s\n", out.c_str());
                return 1;
            }
        }
        const long sessions = static_cast<long>(clients) * days * 2;

        actest::Process daemon;
        daemon.start("apmgrd", o);
        if (!daemon.wait_path(sock, 60s)) {
            std::fprintf(stderr, "ac_bench_clients: apmgrd did not open its control socket\n%s\n",
                         daemon.output().c_str());
            return 1;
        }
        const pid_t pid = daemon.pid();
        const std::string disc_line = " discovery_thread_handle pid:" + std::to_string(pid) + " ";
        if (!actest::wait_until([&] { return root.read("/etc/ac_conf").find(disc_line) != std::string::npos; }, 30s)) {
            std::fprintf(stderr, "ac_bench_clients: apmgrd's discovery thread did not start\n");
            return 1;
        }

        std::vector<apemu::ApSpec> aps;
        std::vector<std::string> ips;
        const apemu::Ip4 first_ip = apemu::parse_ip("10.77.0.2");
        for (int i = 0; i < n; ++i) {
            aps.push_back(apemu::ApSpec::make(static_cast<uint32_t>(i), apemu::ip_text(apemu::ip_plus(first_ip, i))));
            ips.push_back(aps.back().ip);
        }
        std::string err = apemu::Emulator::add_addresses(net.ap_ns(), actest::NetPair::ap_if, ips, 22);
        if (err.empty())
            err = apemu::Emulator::bind_neighbours(net.ac_ns(), actest::NetPair::ac_if, ips,
                                                   apemu::Emulator::interface_mac(net.ap_ns(), actest::NetPair::ap_if));
        if (!err.empty()) {
            std::fprintf(stderr, "ac_bench_clients: %s\n", err.c_str());
            return 1;
        }
        apemu::Emulator::Options eo;
        eo.netns = net.ap_ns();
        eo.ifname = actest::NetPair::ap_if;
        eo.ac_ip = "10.77.0.1";
        eo.prefix_len = 22;
        eo.record = false;
        apemu::Emulator emu(std::move(aps), eo);
        emu.start_all();
        if (!emu.wait_for([&] { return emu.count_in(apemu::ApState::Running) == n; }, std::chrono::seconds(timeout))) {
            std::fprintf(stderr, "ac_bench_clients: only %d of %d APs running\n", emu.count_in(apemu::ApState::Running),
                         n);
            return 1;
        }
        std::printf("apmgrd pid %d: %d APs running, %d clients (%d per AP), %ld seeded sessions over %d days of %s\n",
                    pid, n, clients, per_ap, sessions, days, month);
        // Let the new APs' row writes and link-up alarms pass.
        std::this_thread::sleep_for(5s);
        const long rss_no_clients = status_kb(pid, "VmRSS");

        // The daemon's idle rate (housekeeping, echoes), then the reference:
        // one echo round.
        const double i0 = cpu_seconds(pid);
        std::this_thread::sleep_for(3s);
        const double idle = (cpu_seconds(pid) - i0) / 3.0;
        auto echo_round = [&] {
            for (int i = 0; i < n; ++i)
                emu.send_echo(i);
        };
        double echo_cpu = 0;
        for (int r = 0; r < 3; ++r)
            echo_cpu += round_cpu(pid, idle, echo_round) / 3;

        auto report_round = [&] {
            for (int i = 0; i < n; ++i)
                emu.send_clients(i);
        };
        for (int i = 0; i < n; ++i) {
            std::vector<apemu::ClientSpec> list;
            for (int k = 0; k < per_ap; ++k)
                list.push_back(client_of(i, k, 1));
            emu.set_clients(i, list);
        }
        const double first_cpu = round_cpu(pid, idle, report_round);
        const size_t want = 20 + 192 * static_cast<size_t>(clients);
        const bool all_online = actest::wait_until([&] { return ask(sock, 20, {}).size() == want; }, 60s);
        double steady = 0;
        for (int r = 0; r < rounds; ++r)
            steady += round_cpu(pid, idle, report_round) / rounds;
        // Churn: the first client of every AP leaves and a new one comes.
        for (int i = 0; i < n; ++i) {
            std::vector<apemu::ClientSpec> list;
            list.push_back(client_of(i, 0, 2));
            for (int k = 1; k < per_ap; ++k)
                list.push_back(client_of(i, k, 1));
            emu.set_clients(i, list);
        }
        const double churn_cpu = round_cpu(pid, idle, report_round);

        auto ratio = [&](double v) { return echo_cpu > 0 ? v / echo_cpu : 0.0; };
        std::printf("clients: %s online after the first round\n", all_online ? "all" : "NOT ALL");
        std::printf("reference: one echo round of %d APs: apmgrd CPU %.2f ms\n", n, echo_cpu * 1000);
        std::printf("report round, first (%d sessions opened): apmgrd CPU %.2f ms, %.1fx an echo round\n", clients,
                    first_cpu * 1000, ratio(first_cpu));
        std::printf("report round, steady (nothing changed, mean of %d): apmgrd CPU %.2f ms, %.1fx an echo round\n",
                    rounds, steady * 1000, ratio(steady));
        std::printf("report round, churn (%d sessions closed, %d opened): apmgrd CPU %.2f ms, %.1fx an echo round\n",
                    n, n, churn_cpu * 1000, ratio(churn_cpu));

        // Statistics over the seeded month.
        const Timing ref = median_of(21, pid, [&] { ask(sock, 35, {}); });
        std::printf("reference: header-only round trip (request 35, AP counts): %.3f ms, apmgrd CPU %.3f ms\n",
                    ref.wall_ms, ref.cpu_ms);
        char day[64];
        std::snprintf(day, sizeof day, "%s-15", month);
        struct Stat {
            uint16_t code;
            const char *what;
            Bytes data;
        };
        Bytes web(76, 0);
        web[4] = 1;   /* page 1 */
        web[8] = 20;  /* 20 rows */
        Bytes export_all(76, 0);
        export_all[0] = 3;
        std::memcpy(&export_all[12], "loginac", 7);
        const Stat stats[] = {
            {75, "75 clients of a day", Bytes(day, day + 10)},
            {76, "76 two-hour slots of a day", Bytes(day, day + 10)},
            {77, "77 authentication types of the month", Bytes(month, month + 7)},
            {78, "78 terminal types of the month", Bytes(month, month + 7)},
            {79, "79 new and returning clients", {}},
            {80, "80 customer list, page 1 of 20", web},
            {80, "80 customer list, export (3000)", export_all},
        };
        for (const Stat &s : stats) {
            size_t size = 0;
            const Timing t = median_of(11, pid, [&] { size = ask(sock, s.code, s.data).size(); });
            std::printf("statistics %-40s %9.2f ms (%zu bytes), %.0fx the reference; apmgrd CPU %.2f ms, %.0fx the "
                        "reference's\n",
                        s.what, t.wall_ms, size, ref.wall_ms > 0 ? t.wall_ms / ref.wall_ms : 0.0, t.cpu_ms,
                        ref.cpu_ms > 0 ? t.cpu_ms / ref.cpu_ms : 0.0);
        }

        const long rss = status_kb(pid, "VmRSS"), hwm = status_kb(pid, "VmHWM");
        std::printf("memory: apmgrd VmRSS %ld kB with %d clients (VmHWM %ld kB); %ld kB with the same APs and no "
                    "clients: %.2fx; goal 32768 kB\n",
                    rss, clients, hwm, rss_no_clients, rss_no_clients > 0 ? double(rss) / rss_no_clients : 0.0);
        daemon.stop();
        return all_online ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ac_bench_clients: %s\n", e.what());
        return 1;
    }
}
