// apremoted under its full load of slaves: 128 fake slaves join over the
// loopback interface, echo every 20 s and report their clients and sessions.
// Prints the join time of all slaves, apremoted's CPU per minute in steady
// state and its resident memory, each beside a reference measured in the
// same run, as a ratio:
//   - joins: the same connects and join packets sent to a plain TCP sink;
//   - CPU: this generator's own CPU over the same window;
//   - memory: apremoted's resident memory before the first slave joined.
// Usage: ac_bench_remote [SLAVES [WINDOW_SECONDS]] (default 128 and 60).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ac_test_support.h"
#include "fake_slave.h"
#include "proc_stats.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using actest::FakeSlave;

// Drives one apremoted process with n slaves from the main thread and sets each figure beside one
// taken in the same run. main reads the daemon's idle memory first, times the joins against the
// plain sink, then times the real joins and keeps those same slaves connected for the reports and
// the echo window. The order matters: the idle memory must come before the first join, and the CPU
// counters are sampled once the joins are answered and the one-time reports sent. client_rows and
// session_rows derive their bytes from the slave index alike, so a session's id and six address
// bytes match those of its client.
constexpr int kClientsPerSlave = 16;
constexpr auto kEchoPeriod = 20s;

// Binds with port 0, so the kernel picks a free port, which getsockname then reads back into
// *port. Returns -1 and leaves *port alone when bind or listen fails.
int listen_any(uint16_t *port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 256) != 0)
        return -1;
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

// User plus system time of all threads of this process, child processes excluded. It counts from
// process start, so only the difference of two readings measures a window.
double self_cpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Splits the index over the last two MAC bytes, so indexes up to 65535 stay distinct: 300 gives 1
// and 44.
void identify(FakeSlave &s, int i)
{
    s.type = 3;
    s.mac[4] = static_cast<uint8_t>(i >> 8);
    s.mac[5] = static_cast<uint8_t>(i);
    s.name = "slave-" + std::to_string(i);
}

// Reference: connects and join packets to a sink that only reads.
double raw_join_seconds(int n)
{
    uint16_t port = 0;
    const int ls = listen_any(&port);
    std::atomic<bool> stop{false};
    // The listener stays at index 0 and accepted connections follow it. The 50 ms poll timeout
    // bounds how long the thread takes to see stop.
    std::thread sink([&] {
        std::vector<pollfd> fds = {{ls, POLLIN, 0}};
        char buf[4096];
        while (!stop) {
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            // Indexed on purpose: push_back may move the vector, which would break iterators. A
            // connection added here has revents 0 and is skipped until the next poll.
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                if (i == 0)
                    fds.push_back({accept(ls, nullptr, nullptr), POLLIN, 0});
                else if (read(fds[i].fd, buf, sizeof buf) <= 0)
                    fds[i].events = 0;
            }
        }
        for (size_t i = 1; i < fds.size(); ++i)
            close(fds[i].fd);
    });
    std::vector<std::unique_ptr<FakeSlave>> slaves;
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        slaves.push_back(std::make_unique<FakeSlave>());
        identify(*slaves.back(), i);
        if (!slaves.back()->connect("127.0.0.1", port) || !slaves.back()->send_join())
            fprintf(stderr, "raw join %d failed\n", i);
    }
    // The clock stops once the last join is sent; no answer is part of this reference.
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    // The thread uses ls and stop by reference, so it must end before the socket is closed and the
    // locals go away.
    sink.join();
    close(ls);
    return secs;
}

std::vector<uint8_t> client_rows(int slave)
{
    std::vector<uint8_t> d(100 * kClientsPerSlave, 0);
    for (int c = 0; c < kClientsPerSlave; ++c) {
        uint8_t *r = &d[100 * c];
        r[0] = 1;
        // Slave 5, client 3 gives 10, 5, 0, 3. The slave byte wraps at 256, while bytes 8 and 9
        // carry 16 bits of the index.
        r[1] = 10, r[2] = static_cast<uint8_t>(slave), r[3] = 0, r[4] = static_cast<uint8_t>(c);
        r[5] = 0x02, r[8] = static_cast<uint8_t>(slave >> 8), r[9] = static_cast<uint8_t>(slave),
        r[10] = static_cast<uint8_t>(c);
        r[11] = 1 + c % 6;
        r[12] = 1;
        memcpy(r + 29, "ap", 2);
        memcpy(r + 61, "2026-01-01 08:00:00", 19);
        r[96] = static_cast<uint8_t>(c + 1);
    }
    return d;
}

// The login time is the local time of each call, so later rounds carry later logins. The logout
// text has 24 bytes, from 28 up to 52; a longer one would run into the address bytes.
std::vector<uint8_t> session_rows(int slave, const char *logout)
{
    char login[32];
    const time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(login, sizeof login, "%Y-%m-%d %H:%M:%S", &tm);
    std::vector<uint8_t> d(68 * kClientsPerSlave, 0);
    for (int c = 0; c < kClientsPerSlave; ++c) {
        uint8_t *r = &d[68 * c];
        r[0] = static_cast<uint8_t>(c + 1);
        memcpy(r + 4, login, strlen(login));
        memcpy(r + 28, logout, strlen(logout));
        r[52] = 0x02, r[55] = static_cast<uint8_t>(slave >> 8), r[56] = static_cast<uint8_t>(slave),
        r[57] = static_cast<uint8_t>(c);
        r[60] = 60;
    }
    return d;
}

// Reads whatever the master sent (echo answers) without waiting.
void drain(std::vector<std::unique_ptr<FakeSlave>> &slaves)
{
    std::vector<pollfd> fds;
    for (auto &s : slaves)
        fds.push_back({s->fd(), POLLIN, 0});
    while (poll(fds.data(), fds.size(), 0) > 0) {
        bool any = false;
        for (size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN) {
                // recv stands left of the || so that it runs for every readable slave, even when
                // any is already true.
                any = slaves[i]->recv(10ms).has_value() || any;
            }
        // A socket can stay readable without yielding a packet, and without this exit the loop
        // would spin on it.
        if (!any)
            break;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Zero, negative or non-numeric arguments become 1.
    const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 128;
    const int window = argc > 2 ? std::max(1, atoi(argv[2])) : 60;

    actest::ScratchRoot root;
    uint16_t port = 0;
    actest::Process d;
    if (!actest::start_apremoted_for_bench(root, d, port))
        return 1;
    const long rss_idle = bench::status_kb(d.pid(), "VmRSS");

    const double raw = raw_join_seconds(n);

    // All slaves connect and send their joins, then every answer is awaited.
    std::vector<std::unique_ptr<FakeSlave>> slaves;
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        slaves.push_back(std::make_unique<FakeSlave>());
        identify(*slaves.back(), i);
        if (!slaves.back()->connect("127.0.0.1", port) || !slaves.back()->send_join()) {
            fprintf(stderr, "slave %d could not join\n", i);
            return 1;
        }
    }
    for (int i = 0; i < n; ++i) {
        auto a = slaves[i]->recv_kind(0, actest::kPatience);
        // Only an answer whose first data byte is 0 counts as joined; anything else ends the run,
        // since the later figures assume all n slaves.
        if (!a || a->data.empty() || a->data[0] != 0) {
            fprintf(stderr, "slave %d: no join answer\n%s\n", i, d.output().c_str());
            return 1;
        }
    }
    const double joins = std::chrono::duration<double>(Clock::now() - t0).count();

    // Each reports its clients and their sessions once.
    for (int i = 0; i < n; ++i) {
        slaves[i]->send_records(0x0103, client_rows(i));
        slaves[i]->send_records(0x0403, session_rows(i, "NULL"));
    }

    // Steady state: echoes and session updates every 20 s.
    const double cpu0 = bench::cpu_seconds(d.pid()), self0 = self_cpu();
    const auto w0 = Clock::now();
    // The first round goes out at once, and adding the period to next rather than to the current
    // time keeps late rounds from drifting. A 60 s window normally holds three rounds, at 0, 20
    // and 40 s.
    auto next = w0;
    while (Clock::now() - w0 < std::chrono::seconds(window)) {
        if (Clock::now() >= next) {
            for (int i = 0; i < n; ++i) {
                slaves[i]->send_echo();
                slaves[i]->send_records(0x0803, session_rows(i, "NULL"));
            }
            next += kEchoPeriod;
        }
        drain(slaves);
        std::this_thread::sleep_for(50ms);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - w0).count();
    // Divides by the measured time, as the last pass can overrun the window: 1.5 s of CPU over 75
    // s is 1.2 s per minute.
    const double cpu_min = (bench::cpu_seconds(d.pid()) - cpu0) / elapsed * 60.0;
    const double self_min = (self_cpu() - self0) / elapsed * 60.0;
    const long rss = bench::status_kb(d.pid(), "VmRSS");

    printf("slaves %d, clients %d, window %.0f s\n", n, n * kClientsPerSlave, elapsed);
    printf("join of all slaves: %.3f s   (raw connects and join packets: %.3f s, ratio %.1f)\n", joins, raw,
           raw > 0 ? joins / raw : 0.0);
    printf("apremoted CPU per minute: %.3f s   (generator's own: %.3f s, ratio %.2f)\n", cpu_min, self_min,
           self_min > 0 ? cpu_min / self_min : 0.0);
    printf("apremoted resident memory: %ld kB   (before the first join: %ld kB, ratio %.2f)\n", rss, rss_idle,
           rss_idle > 0 ? static_cast<double>(rss) / static_cast<double>(rss_idle) : 0.0);
    d.stop();
    return 0;
}
