// apmgrd's control socket against clients that would hold it or make the
// daemon allocate without bound, over its real socket: a client that drips
// its request and one that never reads its reply are dropped while another
// is served; requests naming every possible AP with a large payload leave
// the daemon small.
#include "batch_rig.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace batch_test {
namespace {

using apmgrd_test::ack;
using apmgrd_test::connect_to;
using apmgrd_test::exchange;
using apmgrd_test::request;

bool send_all(int fd, const Bytes &b)
{
    return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

// Everything that arrives until the peer closes (or `limit` passes).
Bytes drain(int fd, std::chrono::milliseconds limit)
{
    Bytes out;
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        uint8_t buf[65536];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// Resident size of a process in KiB (VmRSS), -1 when unreadable.
long rss_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

class LimitsTest : public Rig {
protected:
    // Starts the daemon with n stored (offline) APs, each with its radios
    // and SSIDs, in its database.
    void start_with_aps(int n)
    {
        ASSERT_NO_FATAL_FAILURE(prepare());
        std::vector<SeedAp> aps(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
            aps[static_cast<size_t>(i)].mac = mac_of(i);
            aps[static_cast<size_t>(i)].name = "ap" + std::to_string(i);
        }
        ASSERT_NO_FATAL_FAILURE(seed(aps));
        ASSERT_NO_FATAL_FAILURE(start());
    }
};

// GET_WTP_NUM_REQ's reply for n stored APs, none online, no clients.
Bytes counters(int n)
{
    Bytes b(20, 0);
    b[0] = static_cast<uint8_t>(n);
    b[1] = static_cast<uint8_t>(n >> 8);
    b[4] = 35;
    return b;
}

TEST_F(LimitsTest, DrippingAndNonReadingClientsAreDroppedWhileAnotherIsServed)
{
    constexpr int kAps = 600; // the AP list is 20 + 600 x 528 bytes: more than a socket holds
    ASSERT_NO_FATAL_FAILURE(start_with_aps(kAps));

    // First in line: announces 4096 data bytes and sends one every 50 ms,
    // never silent for long (the limit is 5 s, scaled to 250 ms), for a
    // minute unless dropped.
    int drip = connect_to(sock());
    ASSERT_GE(drip, 0);
    ASSERT_TRUE(send_all(drip, request(5, 0, {}, 4096)));
    std::atomic<bool> dropped{false};
    std::thread dripper([&] {
        for (int i = 0; i < 1200; i++) {
            uint8_t b = 'x';
            if (::send(drip, &b, 1, MSG_NOSIGNAL) != 1) {
                dropped = true;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    // Second: asks for the list of all APs and never reads.
    int hog = connect_to(sock());
    ASSERT_GE(hog, 0);
    ASSERT_TRUE(send_all(hog, request(19, 0, {})));
    // Third: an ordinary client, waiting at most 30 s for its reply: well
    // short of the minute the two others would hold a daemon without limits.
    int other = connect_to(sock());
    ASSERT_GE(other, 0);
    timeval tv{30, 0};
    ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    ASSERT_TRUE(send_all(other, request(35, 0, {})));
    Bytes reply(20, 0);
    ssize_t n = ::recv(other, reply.data(), reply.size(), MSG_WAITALL);
    EXPECT_EQ(n, 20) << "no reply within the client's 30 s receive time-out";
    EXPECT_EQ(reply, counters(kAps));
    ::close(other);

    dripper.join();
    EXPECT_TRUE(dropped) << "the dripping client was never dropped";
    ::close(drip);
    // The list reached the hog only in part before the daemon gave it up.
    Bytes part = drain(hog, actest::kPatience);
    EXPECT_LT(part.size(), 20u + kAps * 528u);
    ::close(hog);
    std::string out = d_->output();
    // The dripping client's request was cut off at its deadline (ETIMEDOUT).
    size_t at = out.find("bad read msg, rc=");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.substr(at, out.find('\n', at) - at).find("errno=110"), std::string::npos) << out;
    EXPECT_NE(out.find("reply not taken within"), std::string::npos) << out;
}

TEST_F(LimitsTest, RequestsNamingEveryApWithALargePayloadLeaveTheDaemonSmall)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed blocks in a quarantine of 256 MiB, which
    // would count every byte ever freed as resident: the daemon started here
    // keeps only 1 MiB of it, so its size is what it holds.
    const char *had = std::getenv("ASAN_OPTIONS");
    std::string opts = had ? std::string(had) + ":" : std::string();
    ::setenv("ASAN_OPTIONS", (opts + "quarantine_size_mb=1").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(start());
    if (had)
        ::setenv("ASAN_OPTIONS", had, 1);
    else
        ::unsetenv("ASAN_OPTIONS");
#else
    ASSERT_NO_FATAL_FAILURE(start());
#endif
    const pid_t pid = d_->pid();
    const long before = rss_kib(pid);
    ASSERT_GT(before, 0);
    const Bytes mib(1024 * 1024, 0x5a);

    // 65535 MACs and 1 MiB behind them, for each code handed to the engine:
    // acknowledged, refused, nothing queued.
    for (uint16_t code : {7, 5, 8, 38, 130}) {
        Bytes data(65535 * 6, 0x02);
        data.insert(data.end(), mib.begin(), mib.end());
        EXPECT_EQ(exchange(sock(), request(code, 65535, data)), ack(static_cast<uint16_t>(code + 1))) << code;
    }
    // 512 APs and 1 MiB, again and again: the parts of each request share one
    // payload, and the outgoing list takes no more than its bound.
    for (int i = 0; i < 12; i++) {
        Bytes data(512 * 6, 0x02);
        data.insert(data.end(), mib.begin(), mib.end());
        EXPECT_EQ(exchange(sock(), request(7, 512, data)), ack(8)) << i;
    }
    EXPECT_EQ(exchange(sock(), request(35, 0, {})), counters(0));
    const long after = rss_kib(pid);
    RecordProperty("rss_before_kib", std::to_string(before));
    RecordProperty("rss_after_kib", std::to_string(after));
    std::printf("apmgrd VmRSS: %ld KiB before, %ld KiB after\n", before, after);
    EXPECT_LT(after, 64 * 1024);
    EXPECT_NE(d_->output().find("request names 65535 APs, at most 512 are taken"), std::string::npos);
}

} // namespace
} // namespace batch_test
