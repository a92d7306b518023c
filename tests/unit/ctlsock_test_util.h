// Shared pieces of the control-socket tests: one scratch root per test
// process (AC_ROOT is read once), an in-process server on "/var/ac_socket"
// under it running the real accept loop, and raw client helpers that do not
// use the code under test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ac_test_support.h"

namespace ctltest {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The process's scratch root (AC_ROOT points at it; AC_TIME_SCALE is 0.05,
// so the server's 5-second request and reply limits are 250 ms).
actest::ScratchRoot &root();
std::string socket_path();   // root + "/var/ac_socket"

// One request as the server's handler saw it: acmsg_recvfrom_cgi's result
// and the block's bytes (header and data).
struct Request {
    int rc = 0;
    Bytes bytes;
};

// Runs acmsg_initserver + acmsg_serve in a thread. For each connection the
// handler reads one request; when that succeeds, `reply` (if any) runs on the
// connection before the loop closes it. One server at a time.
class TestServer {
public:
    using Reply = std::function<void(int fd, const Request &)>;
    explicit TestServer(Reply reply = {});
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    bool listening() const { return listen_fd_ > 0; }
    // The next request handled, in order; nullopt when none within timeout.
    std::optional<Request> next(std::chrono::milliseconds timeout = actest::kPatience);

private:
    static int handle(int fd);

    Reply reply_;
    int listen_fd_ = 0;
    volatile int stop_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Request> seen_;
};

// Bytes written out by hand as hex pairs ("01 00 95 01 ..."); blanks ignored.
Bytes hex(const std::string &text);
// n bytes of a fixed pattern.
Bytes pattern(size_t n);

// Raw client: connects to the socket under the root; -1 on failure.
int raw_connect();
void write_all(int fd, const Bytes &b);
// Reads until end of stream; nullopt if the peer has not closed within
// timeout.
std::optional<Bytes> read_to_eof(int fd, std::chrono::milliseconds timeout = actest::kPatience);

// stdout captured while the object lives (the library prints its error
// lines there); text() flushes and returns what was written so far once.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string text();

private:
    bool active_ = true;
};

} // namespace ctltest
