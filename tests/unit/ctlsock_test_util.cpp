/*
 * Runs the library's accept loop on a thread inside the test process and gives tests a raw client
 * and byte helpers to drive it from outside. A connection reaches the static handler, which reads
 * it through acmsg_recvfrom_cgi, lets the test's callback answer, and queues the outcome for
 * next(). The handler is given only a descriptor, so it finds its server through the global
 * g_server, and two servers must not overlap. The scratch root is made by the global test
 * environment, so root() throws if called earlier, for instance from a static initialiser.
 */
#include "ctlsock_test_util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cgi_socket_handle.h"

namespace ctltest {

namespace {

actest::ScratchRoot *g_root = nullptr;
// Set before the serving thread starts and cleared after it is joined, so the handler reads it
// without a lock.
TestServer *g_server = nullptr;

// Sets the environment before anything in the library reads it.
class RootEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_root = new actest::ScratchRoot;
        ::setenv("AC_ROOT", g_root->dir().c_str(), 1);
        ::setenv("AC_TIME_SCALE", "0.2", 1);
    }
    void TearDown() override
    {
        delete g_root;
        g_root = nullptr;
    }
};

// Registered during static initialisation, hence before RUN_ALL_TESTS; googletest owns and deletes
// the object.
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RootEnv);

} // namespace

actest::ScratchRoot &root()
{
    if (!g_root)
        throw std::logic_error("scratch root not set up");
    return *g_root;
}

std::string socket_path() { return root().path("/var/ac_socket"); }

TestServer::TestServer(Reply reply) : reply_(std::move(reply))
{
    listen_fd_ = acmsg_initserver();
    if (listen_fd_ <= 0)
        return;
    g_server = this;
    thread_ = std::thread([this] { acmsg_serve(listen_fd_, &TestServer::handle, &stop_); });
}

TestServer::~TestServer()
{
    // The flag must be raised before the join, which returns only once acmsg_serve has. The
    // descriptor is closed last, so the loop cannot be left working on a closed number.
    __atomic_store_n(&stop_, 1, __ATOMIC_RELEASE);
    if (thread_.joinable())
        thread_.join();
    if (listen_fd_ > 0)
        ::close(listen_fd_);
    g_server = nullptr;
}

int TestServer::handle(int fd)
{
    TestServer *self = g_server;
    AC_MSG_PKT *msg = nullptr;
    Request req;
    req.rc = acmsg_recvfrom_cgi(fd, &msg);
    if (req.rc > 0 && msg) {
        const auto *p = reinterpret_cast<const uint8_t *>(msg);
        req.bytes.assign(p, p + req.rc);
    }
    std::free(msg);
    if (req.rc > 0 && self->reply_)
        self->reply_(fd, req);
    {
        std::lock_guard<std::mutex> lk(self->mu_);
        // Failed reads are queued too, with rc as returned and no bytes. Queuing follows the
        // callback, so next() returning a request means its reply has already run.
        self->seen_.push_back(req);
    }
    self->cv_.notify_all();
    return req.rc;
}

std::optional<Request> TestServer::next(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lk(mu_);
    if (!cv_.wait_for(lk, timeout, [this] { return !seen_.empty(); }))
        return std::nullopt;
    Request r = std::move(seen_.front());
    seen_.pop_front();
    return r;
}

Bytes hex(const std::string &text)
{
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == '\n')
            continue;
        digits.push_back(c);
        if (digits.size() == 2) {
            out.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    if (!digits.empty())
        throw std::invalid_argument("odd number of hex digits");
    return out;
}

Bytes pattern(size_t n)
{
    Bytes b(n);
    // i * 7 alone repeats every 256 bytes; i / 251 breaks that, so displaced data shows up: b[0]
    // is 0 but b[256] is 1.
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xff);
    return b;
}

int raw_connect()
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::string p = socket_path();
    // An equal size is refused as well, because the terminating NUL needs a byte.
    if (p.size() >= sizeof(addr.sun_path)) {
        ::close(fd);
        return -1;
    }
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    if (::connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void write_all(int fd, const Bytes &b)
{
    size_t off = 0;
    while (off < b.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that would end
        // the test process.
        ssize_t w = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        ASSERT_GT(w, 0) << "write to the server failed: " << std::strerror(errno);
        off += static_cast<size_t>(w);
    }
}

std::optional<Bytes> read_to_eof(int fd, std::chrono::milliseconds timeout)
{
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Recomputed each round, so a peer that trickles bytes cannot stretch the timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        struct pollfd pfd = {fd, POLLIN, 0};
        int pr = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (pr < 0 && errno == EINTR)
            continue;
        if (pr <= 0)
            return std::nullopt;
        uint8_t buf[4096];
        ssize_t r = ::read(fd, buf, sizeof(buf));
        if (r == 0)
            return out;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return out;   // reset by the peer: closed as well
        }
        out.insert(out.end(), buf, buf + r);
    }
}

StdoutCapture::StdoutCapture()
{
    // Pushes out earlier buffered output, which would otherwise land in the capture.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
}

StdoutCapture::~StdoutCapture()
{
    if (active_)
        (void)text();
}

std::string StdoutCapture::text()
{
    if (!active_)
        return {};
    active_ = false;
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

} // namespace ctltest
