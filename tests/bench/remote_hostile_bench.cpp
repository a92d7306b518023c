// apremoted against slaves that lie, in figures, each beside a reference
// measured in the same run:
//   - resident memory after 400 answers that no relay asked for (400 KB each
//     once inflated), as a ratio to the memory before them;
//   - resident memory after 20 such answers that relays did ask for, once
//     collected, as a ratio to the memory before them;
//   - the join time of a new slave while 75 links hold partial packets that
//     fill the links' 32 MiB of buffers, as a ratio to a join with none, and
//     apremoted's CPU a second meanwhile and in the 2 s after the join (the
//     links still holding), beside its CPU when idle;
//   - the join time of new slaves (each staying joined) while 130
//     connections that never join are held open, each reopened as soon as
//     the master closes it, as a ratio to the join time with none, and how
//     many of the joins were admitted;
//   - the same while three peers each open 32 connections, hold them 0.1 s
//     and close them again, in a loop;
//   - honest slaves that connect from an address of their own and send their
//     join 0, 100 or 500 ms later, each closing once answered, while two
//     churners each open connections as fast as they can (about 30,000 a
//     second) from 50 addresses of their own, holding the newest 200 open:
//     how many were admitted of those attempted at each delay, how many
//     connects took over 5 s, and the median join time (connect to answer,
//     the delay not counted) as a ratio to the same join with no churn.
// Usage: ac_bench_remote_hostile [UNSOLICITED [HOLDERS [JOINS [HONEST]]]]
// (default 400, 75, 63, 25 honest joins at each delay).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
using actest::LinkPacket;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kAnswerBytes = 400000;

// One control request: sends it and reads until the daemon closes.
Bytes ctl_exchange(const std::string &path, const Bytes &req)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    Bytes out;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        uint8_t buf[65536];
        pollfd pf{fd, POLLIN, 0};
        while (poll(&pf, 1, 20000) > 0) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
    }
    close(fd);
    return out;
}

// Request 104 naming the slave on 127.0.0.1 at `port`.
Bytes lan_request(uint16_t port)
{
    return {0, 0, 0, 0, 104, 0, 0, 0, 127, 0, 0, 1, uint8_t(port), uint8_t(port >> 8), 0, 0, 0, 0, 0, 0};
}

bool synced(FakeSlave &s)
{
    return s.send_echo() && s.recv_kind(1, actest::kPatience).has_value();
}

LinkPacket big_answer(uint16_t seq, uint16_t reserve)
{
    LinkPacket p;
    p.seq_num = seq;
    p.pkt_type = 0x5959;
    p.type = 1;
    p.msg_type = 5;
    p.reserve = reserve;
    p.data.assign(kAnswerBytes, 0);
    return p;
}

// Seconds from connect to the join's answer; negative when none came
// within the limit.
double join_seconds(uint16_t port, uint8_t mac_last, std::chrono::seconds limit)
{
    FakeSlave s;
    s.mac[5] = mac_last;
    const auto t0 = Clock::now();
    if (!s.connect("127.0.0.1", port) || !s.send_join())
        return -1;
    auto a = s.recv_kind(0, limit);
    if (!a)
        return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double ratio(double x, double ref)
{
    return ref > 0 ? x / ref : 0.0;
}

// A connection to the master's link port that sends nothing; -1 on failure.
int idle_connect(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Peers that keep the master's link slots busy without joining, on a thread
// of their own, bounded in time (120 s) and in connections (1,000,000).
// Held: `n` connections, each reopened as soon as the master closes it.
// Churn: three peers each open 32 connections, hold them 0.1 s and close
// them, in a loop.
class SlotHogs {
public:
    enum Kind { Held, Churn };
    SlotHogs(Kind kind, uint16_t port, int n) : port_(port)
    {
        if (kind == Held)
            threads_.emplace_back([this, n] { hold(n); });
        else
            for (int i = 0; i < 3; i++)
                threads_.emplace_back([this] { churn(32); });
    }
    ~SlotHogs()
    {
        stop_ = true;
        for (auto &t : threads_)
            t.join();
    }
    // Whether the held connections are all open (or the churn has begun).
    bool wait_started() { return actest::wait_until([this] { return started_.load() >= int(threads_.size()); }); }
    long connections() const { return connections_; }

private:
    bool go_on(Clock::time_point until) const
    {
        return !stop_ && Clock::now() < until && connections_ < 1000000;
    }
    int open_one()
    {
        connections_++;
        return idle_connect(port_);
    }
    void hold(int n)
    {
        const auto until = Clock::now() + 120s;
        std::vector<pollfd> fds;
        for (int i = 0; i < n; i++)
            fds.push_back({open_one(), POLLIN, 0});
        started_++;
        while (go_on(until)) {
            poll(fds.data(), fds.size(), 100);
            for (auto &pf : fds) {
                uint8_t b;
                if (pf.fd >= 0 && (!pf.revents || recv(pf.fd, &b, 1, MSG_DONTWAIT) > 0))
                    continue;
                if (pf.fd >= 0)
                    close(pf.fd);
                pf.fd = open_one();
                pf.revents = 0;
            }
        }
        for (auto &pf : fds)
            if (pf.fd >= 0)
                close(pf.fd);
    }
    void churn(int n)
    {
        const auto until = Clock::now() + 120s;
        started_++;
        std::vector<int> fds;
        while (go_on(until)) {
            for (int i = 0; i < n; i++)
                fds.push_back(open_one());
            std::this_thread::sleep_for(100ms);
            for (int fd : fds)
                if (fd >= 0)
                    close(fd);
            fds.clear();
        }
    }

    uint16_t port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> started_{0};
    std::atomic<long> connections_{0};
    std::vector<std::thread> threads_;
};

// Two churners, each on a thread of its own with 50 source addresses
// (127.0.1.x, 127.0.2.x): non-blocking connects as fast as the thread can
// make them, the newest 200 held open and older ones reset. Bounded in time
// (300 s) and in connections (20,000,000).
class Churners {
public:
    explicit Churners(uint16_t port) : port_(port)
    {
        for (int c = 0; c < 2; c++)
            threads_.emplace_back([this, c] { churn(c); });
    }
    ~Churners()
    {
        stop_ = true;
        for (auto &t : threads_)
            t.join();
    }
    long connections() const { return connections_; }

private:
    void churn(int c)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto until = Clock::now() + 300s;
        std::vector<int> held(200, -1);
        size_t next = 0;
        for (long i = 0; !stop_ && connections_ < 20000000; i++) {
            if (i % 256 == 0 && Clock::now() >= until)
                break;
            int &slot = held[next++ % held.size()];
            if (slot >= 0) {
                const linger reset{1, 0};
                setsockopt(slot, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                close(slot);
            }
            slot = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (slot < 0)
                continue;
            const int one = 1;
            setsockopt(slot, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl((127u << 24) | ((1u + c) << 8) | (1u + i % 50));
            bind(slot, reinterpret_cast<sockaddr *>(&from), sizeof from);
            connect(slot, reinterpret_cast<sockaddr *>(&to), sizeof to);
            connections_++;
        }
        for (int fd : held)
            if (fd >= 0)
                close(fd);
    }

    uint16_t port_;
    std::atomic<bool> stop_{false};
    std::atomic<long> connections_{0};
    std::vector<std::thread> threads_;
};

// Honest joins at one delay: each slave connects, waits the delay, sends its
// join, waits at most 10 s for the answer and closes. A connect that took
// over 5 s counts as timed out (a slave would have given up): not joined.
struct Honest {
    // Connects over 1 s: the first SYN was dropped, the queue being full.
    int attempted = 0, admitted = 0, connect_timeouts = 0, slow_connects = 0, closed_before_answer = 0;
    double median = -1, connect_median = -1;
};

double median_of(std::vector<double> t)
{
    if (t.empty())
        return -1;
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

Honest honest_joins(uint16_t port, int n, std::chrono::milliseconds delay, uint8_t mac4)
{
    Honest h;
    std::vector<double> t, connects;
    for (int i = 0; i < n; i++) {
        FakeSlave s;
        s.mac[4] = mac4;
        s.mac[5] = static_cast<uint8_t>(i);
        h.attempted++;
        const auto t0 = Clock::now();
        const bool connected = s.connect("127.0.0.1", port);
        connects.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        h.slow_connects += connects.back() > 1.0;
        if (!connected || connects.back() > 5.0) {
            h.connect_timeouts++;
            continue;
        }
        std::this_thread::sleep_for(delay);
        if (!s.send_join()) {
            h.closed_before_answer++;
            continue;
        }
        auto a = s.recv_kind(0, 10s);
        if (!a) {
            h.closed_before_answer++;
            continue;
        }
        if (a->data == std::vector<uint8_t>{0}) {
            h.admitted++;
            t.push_back(std::chrono::duration<double>(Clock::now() - t0 - delay).count());
        }
    }
    h.median = median_of(t);
    h.connect_median = median_of(connects);
    return h;
}

// Joins of `n` new slaves one after another, each staying on its link until
// all have joined: the median join time of those admitted, and how many were.
struct Joins {
    int admitted = 0;
    double median = -1;
};

Joins joins(uint16_t port, int n, uint8_t mac4)
{
    std::vector<double> t;
    std::vector<std::unique_ptr<FakeSlave>> slaves;
    for (int i = 0; i < n; i++) {
        slaves.push_back(std::make_unique<FakeSlave>());
        FakeSlave &s = *slaves.back();
        s.mac[4] = mac4;
        s.mac[5] = static_cast<uint8_t>(i);
        const auto t0 = Clock::now();
        if (!s.connect("127.0.0.1", port) || !s.send_join())
            continue;
        auto a = s.recv_kind(0, 60s);
        if (a && a->data == std::vector<uint8_t>{0})
            t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    Joins j;
    j.admitted = static_cast<int>(t.size());
    if (!t.empty()) {
        std::sort(t.begin(), t.end());
        j.median = t[t.size() / 2];
    }
    return j;
}

void print_joins(const char *what, const Joins &j, const Joins &ref, int n, long connections)
{
    if (j.admitted == 0)
        printf("joins while %s: 0 of %d admitted   (with none: %d of %d, median %.4f s; %ld connections made)\n",
               what, n, ref.admitted, n, ref.median, connections);
    else
        printf("joins while %s: %d of %d admitted, median %.4f s   (with none: %d of %d, median %.4f s, ratio %.1f; "
               "%ld connections made)\n",
               what, j.admitted, n, j.median, ref.admitted, n, ref.median, ratio(j.median, ref.median), connections);
}

} // namespace

int main(int argc, char **argv)
{
    const int unsolicited = argc > 1 ? std::max(1, atoi(argv[1])) : 400;
    const int holders_n = argc > 2 ? std::max(1, atoi(argv[2])) : 75;
    const int joins_n = argc > 3 ? std::min(128, std::max(1, atoi(argv[3]))) : 63;
    const int honest_n = argc > 4 ? std::min(250, std::max(1, atoi(argv[4]))) : 25;

    actest::ScratchRoot root;
    uint16_t port = 0;
    actest::Process d;
    if (!actest::start_apremoted_for_bench(root, d, port))
        return 1;
    const std::string sock = root.path("/var/ac_socket");

    FakeSlave s;
    if (!s.connect("127.0.0.1", port) || s.join() != 0) {
        fprintf(stderr, "the slave could not join\n%s\n", d.output().c_str());
        return 1;
    }
    const long rss_before = bench::status_kb(d.pid(), "VmRSS");
    for (int i = 0; i < unsolicited; i++)
        s.send_packet(big_answer(static_cast<uint16_t>(i), 104), true, true);
    if (!synced(s)) {
        fprintf(stderr, "the master stopped answering\n%s\n", d.output().c_str());
        return 1;
    }
    const long rss_unsolicited = bench::status_kb(d.pid(), "VmRSS");

    // Answers that relays await, each collected by its web request.
    const long rss_asked_before = bench::status_kb(d.pid(), "VmRSS");
    int collected = 0;
    for (int i = 0; i < 20; i++) {
        std::thread web([&] {
            if (ctl_exchange(sock, lan_request(s.local_port())).size() == 20 + kAnswerBytes)
                collected++;
        });
        auto relayed = s.recv_kind(5, actest::kPatience);
        if (relayed && relayed->data.size() >= 6)
            s.send_packet(big_answer(relayed->seq_num, static_cast<uint16_t>(relayed->data[4] | (relayed->data[5] << 8))),
                          true, true);
        web.join();
    }
    const long rss_asked = bench::status_kb(d.pid(), "VmRSS");

    // Joins: one with no partial packets; then, on a fresh apremoted whose
    // links hold nothing else, one while holders fill the links' 32 MiB of
    // buffers with partial packets of 447,392 bytes each (75 leave 32 bytes).
    const double join_ref = join_seconds(port, 0x40, 60s);
    const double cpu_idle0 = bench::cpu_seconds(d.pid());
    std::this_thread::sleep_for(3s);
    const double cpu_idle = (bench::cpu_seconds(d.pid()) - cpu_idle0) / 3.0;

    actest::ScratchRoot root2;
    uint16_t port2 = 0;
    actest::Process d2;
    if (!actest::start_apremoted_for_bench(root2, d2, port2))
        return 1;
    const double cpu_held0 = bench::cpu_seconds(d2.pid());
    const auto held0 = Clock::now();
    std::vector<std::unique_ptr<FakeSlave>> holders;
    for (int i = 0; i < holders_n; i++) {
        auto h = std::make_unique<FakeSlave>();
        Bytes start(32 + 1000, 0x11);
        const uint8_t hdr[32] = {3, 0, 1, 0, 0x59, 0x59, 0, 0, 1, 0, 0x88, 0x17, 2, 0, 0, 0,
                                 0, 0, 0, 0, 0x80, 0xD3, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0}; // msg_len 447,360
        memcpy(start.data(), hdr, sizeof hdr);
        if (h->connect("127.0.0.1", port2))
            h->send_bytes(start);
        holders.push_back(std::move(h));
    }
    const double join_held = join_seconds(port2, 0x41, 60s);
    const double held_secs = std::chrono::duration<double>(Clock::now() - held0).count();
    const double cpu_held = (bench::cpu_seconds(d2.pid()) - cpu_held0) / held_secs;
    // Then, the links still holding their partial packets: a loop that spun
    // on them would burn a core here.
    const double cpu_after0 = bench::cpu_seconds(d2.pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu_after = (bench::cpu_seconds(d2.pid()) - cpu_after0) / 2.0;

    // Joins on a fresh apremoted: with no other links, then while 130
    // connections that never join are held open, then while three peers
    // open and close 32 connections each in a loop.
    holders.clear();
    actest::ScratchRoot root3;
    uint16_t port3 = 0;
    actest::Process d3;
    if (!actest::start_apremoted_for_bench(root3, d3, port3))
        return 1;
    const Joins joins_ref = joins(port3, joins_n, 0xB0);
    Joins joins_held, joins_churn;
    long held_conns = 0, churn_conns = 0;
    {
        SlotHogs hogs(SlotHogs::Held, port3, 130);
        if (hogs.wait_started())
            joins_held = joins(port3, joins_n, 0xB1);
        held_conns = hogs.connections();
    }
    {
        SlotHogs hogs(SlotHogs::Churn, port3, 0);
        if (hogs.wait_started())
            joins_churn = joins(port3, joins_n, 0xB2);
        churn_conns = hogs.connections();
    }

    printf("unsolicited answers %d of %u bytes\n", unsolicited, kAnswerBytes);
    printf("apremoted resident memory after them: %ld kB   (before: %ld kB, ratio %.2f)\n", rss_unsolicited, rss_before,
           ratio(static_cast<double>(rss_unsolicited), static_cast<double>(rss_before)));
    printf("after 20 awaited answers, %d collected: %ld kB   (before: %ld kB, ratio %.2f)\n", collected, rss_asked,
           rss_asked_before, ratio(static_cast<double>(rss_asked), static_cast<double>(rss_asked_before)));
    if (join_held < 0)
        printf("join while %d links hold partial packets: no answer within 60 s   (with none: %.4f s)\n", holders_n,
               join_ref);
    else
        printf("join while %d links hold partial packets: %.4f s   (with none: %.4f s, ratio %.1f)\n", holders_n,
               join_held, join_ref, ratio(join_held, join_ref));
    printf("apremoted CPU from the holders' first byte to the join's answer: %.3f s a second   (idle: %.3f s a "
           "second, ratio %.1f)\n",
           cpu_held, cpu_idle, ratio(cpu_held, cpu_idle));
    printf("apremoted CPU in the 2 s after the join, the links still holding: %.3f s a second   (idle: %.3f s a "
           "second)\n",
           cpu_after, cpu_idle);
    print_joins("130 connections that never join are held open", joins_held, joins_ref, joins_n, held_conns);
    print_joins("3 peers open, hold and close 32 connections each in a loop", joins_churn, joins_ref, joins_n, churn_conns);
    d3.stop();

    // Honest joins from their own address on a fresh apremoted: with no
    // churn, then at each delay while the two churners run.
    actest::ScratchRoot root4;
    uint16_t port4 = 0;
    actest::Process d4;
    if (!actest::start_apremoted_for_bench(root4, d4, port4))
        return 1;
    const Honest calm = honest_joins(port4, honest_n, 0ms, 0xC0);
    printf("honest joins with no churn: %d of %d admitted, median %.4f s, %d connects over 5 s\n", calm.admitted,
           calm.attempted, calm.median, calm.connect_timeouts);
    {
        const double cpu0 = bench::cpu_seconds(d4.pid());
        Churners churners(port4);
        const auto t0 = Clock::now();
        const std::chrono::milliseconds delays[] = {0ms, 100ms, 500ms};
        uint8_t mac4 = 0xC1;
        for (auto delay : delays) {
            const long c0 = churners.connections();
            const auto d0 = Clock::now();
            const Honest h = honest_joins(port4, honest_n, delay, mac4++);
            const double secs = std::chrono::duration<double>(Clock::now() - d0).count();
            printf("honest joins under two churners (%.0f connections a second), join %lld ms after connect: "
                   "%d of %d admitted (%.0f %%), %d connects over 5 s and %d over 1 s, %d closed or unanswered; "
                   "median %.4f s, ratio %.1f to no churn (median connect %.4f s)\n",
                   secs > 0 ? (churners.connections() - c0) / secs : 0.0, static_cast<long long>(delay.count()),
                   h.admitted, h.attempted, 100.0 * h.admitted / h.attempted, h.connect_timeouts, h.slow_connects,
                   h.closed_before_answer, h.median, ratio(h.median, calm.median), h.connect_median);
        }
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        printf("churners: %ld connections in %.1f s; apremoted CPU meanwhile %.3f s a second\n",
               churners.connections(), secs, (bench::cpu_seconds(d4.pid()) - cpu0) / secs);
    }
    d4.stop();
    d2.stop();
    d.stop();
    return 0;
}
