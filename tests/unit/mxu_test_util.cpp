/*
 * Builds zero-padded records and matching text and byte values for the tests, and runs a datagram
 * server that plays the kernel side of the portal socket. The server binds a path under the
 * scratch root, and its thread stores a message before it replies to the sender. The test and that
 * thread share the message list, the answer and the impostor bytes under one mutex, while a pipe
 * tells the thread to stop. AC_ROOT has to be set before the library first reads it, so root()
 * comes first.
 */
#include "mxu_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "plat_netlink.h"

namespace mxutest {

actest::ScratchRoot &root()
{
    static actest::ScratchRoot r;
    // The static initializer runs once, however often root() is called, so the variable and the
    // directory are in place before a caller gets the reference.
    static const bool ready = [] {
        ::setenv("AC_ROOT", r.dir().c_str(), 1);   // read once, on first use
        std::filesystem::create_directories(r.path("/var/run"));
        return true;
    }();
    (void)ready;
    return r;
}

namespace {

// Zeroes the whole field, so short text ends in zeros and records compare byte by byte. Text of N
// or more bytes is cut to N and leaves no terminating zero.
template <size_t N>
void put(char (&field)[N], const std::string &s)
{
    std::memset(field, 0, N);
    std::memcpy(field, s.data(), s.size() < N ? s.size() : N);
}

} // namespace

AP_PT_MSG pt_msg(int type, const std::string &user, const std::string &pass, const std::string &mac)
{
    AP_PT_MSG m{};
    m.msg_type = type;
    put(m.username, user);
    put(m.password, pass);
    put(m.client_mac, mac);
    return m;
}

MXU_WEB_USER web_user(const std::string &name, const std::string &pass, int uselimit,
                      const std::string &time, const std::vector<std::string> &macs)
{
    MXU_WEB_USER u{};
    u.uselimit = uselimit;
    // The flag follows the text: an empty time means no end of validity is marked.
    u.time_flag = time.empty() ? 0 : 1;
    put(u.time, time);
    put(u.username, name);
    put(u.password, pass);
    // MACs past MXU_WEB_MAC_NUM are dropped without an error.
    for (size_t i = 0; i < macs.size() && i < MXU_WEB_MAC_NUM; ++i)
        put(u.web_mac[i], macs[i]);
    return u;
}

MXU_ACCESS_CODE_USER access_code(const std::string &code, int use_time, const std::string &expire)
{
    MXU_ACCESS_CODE_USER c{};
    c.use_time = use_time;
    put(c.expire_time, expire);
    put(c.access_code, code);
    return c;
}

// Seconds are cut off, so the moment named can lie up to 59 s before the one asked for. Numbers
// are not padded: five past midnight reads "0:5".
std::string time_text(long secs_from_now)
{
    time_t t = ::time(nullptr) + secs_from_now;
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%d-%d-%d %d:%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min);
    return buf;
}

// Only the low 16 bits of i count, so 0 to 65535 give distinct addresses: 1000 is 0x3e8 and ends
// in "03:e8". The 17 characters and the zero fill buf exactly.
std::string mac_text(int i)
{
    char buf[18];
    std::snprintf(buf, sizeof buf, "02:00:00:00:%02x:%02x", (i >> 8) & 0xFF, i & 0xFF);
    return buf;
}

// Must stay in step with mac_text(): the same i has to name the same client in a login and in a
// notice.
std::vector<uint8_t> mac_bytes(int i)
{
    return {0x02, 0, 0, 0, static_cast<uint8_t>((i >> 8) & 0xFF), static_cast<uint8_t>(i & 0xFF)};
}

// Reads in host byte order, and memcpy allows an unaligned off. The caller makes sure that off + 4
// lies within b.
uint32_t u32_at(const std::vector<uint8_t> &b, size_t off)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

uint16_t u16_at(const std::vector<uint8_t> &b, size_t off)
{
    uint16_t v = 0;
    std::memcpy(&v, b.data() + off, 2);
    return v;
}

// Writes count as given, not as records.size(), so an answer can announce more records than it
// holds. A record that would not fit whole within total is left out.
std::vector<uint8_t> kernel_answer(uint32_t count, const std::vector<MXU_PORTAL_INFO> &records, size_t total)
{
    std::vector<uint8_t> b(total, 0);
    if (total >= 20)   // a shorter answer holds no count at all
        std::memcpy(b.data() + 16, &count, 4);
    for (size_t i = 0; i < records.size() && 20 + (i + 1) * sizeof(MXU_PORTAL_INFO) <= total; ++i)
        std::memcpy(b.data() + 20 + i * sizeof(MXU_PORTAL_INFO), &records[i], sizeof(MXU_PORTAL_INFO));
    return b;
}

FakeKernel::FakeKernel()
{
    root();
    char rel[64];
    std::snprintf(rel, sizeof rel, PLAT_NETLINK_KERNEL_PATH, MXU_PORTAL_NETLINK);
    const std::string path = root().path(rel);
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::pipe(stop_) != 0)
        throw std::runtime_error("FakeKernel: cannot bind " + path);
    int big = 1 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // Started last, since run() uses the socket and the pipe at once.
    thread_ = std::thread([this] { run(); });
}

// run() polls without a timeout, so a byte in the pipe wakes it. The join comes before the closes,
// or the thread could poll descriptors already closed.
FakeKernel::~FakeKernel()
{
    if (::write(stop_[1], "x", 1) < 0) {
    }
    thread_.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    char rel[64];
    std::snprintf(rel, sizeof rel, PLAT_NETLINK_KERNEL_PATH, MXU_PORTAL_NETLINK);
    ::unlink(root().path(rel).c_str());
}

void FakeKernel::set_answer(Answer a)
{
    std::lock_guard<std::mutex> hold(lock_);
    answer_ = std::move(a);
}

void FakeKernel::set_impostor(std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> hold(lock_);
    impostor_ = std::move(bytes);
}

// Returns a copy, so the caller can look through it while the thread goes on appending.
std::vector<std::vector<uint8_t>> FakeKernel::messages()
{
    std::lock_guard<std::mutex> hold(lock_);
    return msgs_;
}

// Looks every 10 ms and once more at the end, so with ms below 10 it checks once without waiting.
bool FakeKernel::wait_messages(size_t n, int ms)
{
    for (int i = 0; i < ms / 10; ++i) {
        if (messages().size() >= n)
            return true;
        ::usleep(10000);
    }
    return messages().size() >= n;
}

void FakeKernel::run()
{
    std::vector<uint8_t> buf(65536);
    for (;;) {
        struct pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0)
            continue;
        // Stop is looked at before the socket, so messages still queued at that point stay unread.
        if (p[1].revents)
            return;
        sockaddr_un from{};
        socklen_t fl = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 0)
            continue;
        std::vector<uint8_t> msg(buf.begin(), buf.begin() + n);
        Answer answer;
        std::vector<uint8_t> impostor;
        {
            // The message is stored before any reply goes out, so a client holding its answer
            // finds the message in messages(). Copying the answer lets it run without the lock,
            // and it may itself call messages() or set_answer().
            std::lock_guard<std::mutex> hold(lock_);
            msgs_.push_back(msg);
            answer = answer_;
            impostor = impostor_;
        }
        if (!impostor.empty()) {
            int other = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // Binding with the family alone makes Linux pick an abstract address, so the receiver
            // sees a sender other than the kernel path.
            sa_family_t fam = AF_UNIX;
            ::bind(other, reinterpret_cast<sockaddr *>(&fam), sizeof fam);
            ::sendto(other, impostor.data(), impostor.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
            ::close(other);
        }
        if (answer) {
            std::vector<uint8_t> a = answer(msg);
            if (!a.empty())
                ::sendto(fd_, a.data(), a.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
        }
    }
}

} // namespace mxutest
