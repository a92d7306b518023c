/*
 * Runs the real apmgrd for a test and talks to it from outside, as a raw client of its control
 * socket and through the sqlite3 tool on its database files. A test builds a message with
 * request(), sends it with exchange() or exchange_and_hold(), and compares the returned bytes with
 * ack() or its own expectation. SetUp() has to make the scratch root and the network pair before
 * start() can use them. start() returns once the log at /etc/ac_conf shows the new process's
 * threads, or fails the test.
 */
#include "apmgrd_rig.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace apmgrd_test {

namespace {

// Low byte first, whatever the host's byte order: 400 (0x0190) is stored as 90 01. The caller
// makes sure that b has a byte at `at + 1`.
void put16(Bytes &b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Reads until end of stream or time-out.
Bytes read_to_end(int fd, std::chrono::milliseconds timeout)
{
    Bytes out;
    // One deadline covers the whole read: each poll gets only the time left, so a peer that sends
    // a byte now and then cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        // A time-out ends the loop like a close does, and the bytes gathered so far are still
        // returned.
        if (r <= 0)
            break;
        uint8_t buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

} // namespace

int connect_to(const std::string &path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Bytes request(uint16_t type, uint16_t ap_num, const Bytes &data, std::optional<int32_t> announced,
              uint16_t ap_flag)
{
    Bytes b(20 + data.size(), 0);
    put16(b, 0, ap_flag);
    put16(b, 4, type);
    put16(b, 6, ap_num);
    // Only the length field follows `announced`; the message keeps its real size. Six data bytes
    // make 26 bytes in all, even when 100 are announced.
    int32_t len = announced ? *announced : static_cast<int32_t>(data.size());
    std::memcpy(&b[16], &len, 4);
    std::copy(data.begin(), data.end(), b.begin() + 20);
    return b;
}

Bytes exchange(const std::string &sock_path, const Bytes &bytes)
{
    int fd = connect_to(sock_path);
    if (fd < 0)
        return {};
    if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return {};
    }
    ::shutdown(fd, SHUT_WR);
    // The half-close above gives the daemon its end of input while the reply can still be read
    // here.
    Bytes out = read_to_end(fd, actest::kPatience);
    ::close(fd);
    return out;
}

Bytes exchange_and_hold(const std::string &sock_path, const Bytes &bytes)
{
    int fd = connect_to(sock_path);
    if (fd < 0)
        return {};
    (void)::write(fd, bytes.data(), bytes.size());
    Bytes out = read_to_end(fd, actest::kPatience);
    ::close(fd);
    return out;
}

Bytes ack(uint16_t type)
{
    Bytes b(20, 0);
    put16(b, 4, type);
    return b;
}

std::string sqlite(const actest::ScratchRoot &root, const std::string &db, const std::string &sql)
{
    actest::Process::Options o;
    o.root = root.dir();
    // The daemon's writer may hold the file for a moment: wait, as the
    // daemon's own connections do.
    o.args = {"-cmd", ".timeout 60000", root.path(db), sql};
    std::string out;
    int st = actest::run_program("/usr/bin/sqlite3", o, &out);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << sql << "\n" << out;
    return out;
}

void Daemon::SetUp()
{
    AC_REQUIRE_ROOT();
    net_ = std::make_unique<actest::NetPair>();
    root_ = std::make_unique<actest::ScratchRoot>();
}

void Daemon::start(bool engine_starts)
{
    d_ = std::make_unique<actest::Process>();
    actest::Process::Options o;
    o.root = root_->dir();
    o.lan_if = actest::NetPair::ac_if;
    o.netns = net_->ac_ns();
    o.time_scale = "0.05";
    o.hosts_file = hosts_file_;
    d_->start("apmgrd", o);
    // The previous run's lines stay until this run empties the file.
    std::string pid = " pid:" + std::to_string(d_->pid()) + " ";
    // The control socket's thread logs its start once it listens, which may
    // come after the engine's threads have started: wait for both.
    std::vector<std::string> want = {"acmsg_cgi_thread" + pid};
    if (engine_starts)
        want.push_back("echo_timer_check" + pid);
    // Each wanted text ends in the pid and a blank, so pid 12 does not match a line of pid 123.
    ASSERT_TRUE(actest::wait_until([&] {
        const std::string log = root_->read("/etc/ac_conf");
        return std::all_of(want.begin(), want.end(),
                           [&](const std::string &w) { return log.find(w) != std::string::npos; });
    })) << d_->output();
}

int Daemon::stop()
{
    auto st = d_->stop();
    EXPECT_TRUE(st.has_value());
    // -1 stands for "no exit seen", so a caller's comparison with 0 fails too.
    return st.value_or(-1);
}

std::vector<std::string> Daemon::start_lines() const
{
    // getline drops the newline; it is put back because the expected start lines end in one.
    std::vector<std::string> lines;
    std::istringstream in(root_->read("/etc/ac_conf"));
    std::string l;
    while (std::getline(in, l))
        lines.push_back(l + "\n");
    return lines;
}

} // namespace apmgrd_test
