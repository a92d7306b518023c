/*
 * Serves one TCP peer at a time from a background thread and lets test threads inspect and steer
 * the exchange. The constructor opens the socket and starts run(), which cuts the byte stream into
 * packets, records them and sends the automatic answers itself. mu_ guards the record, the current
 * connection, the changeable options and the sequence counter, and cv_ announces new records.
 * send_mu_ keeps the bytes of two senders from mixing. send() takes mu_ itself, so it must be
 * called without that lock held.
 */
#include "fake_master.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

namespace actest {

namespace {

constexpr size_t kHdr = 32;
constexpr uint32_t kMostBehindHeader = 1u << 21; // far above any upload

// Stores the low byte first: 6024, which is 0x1788, becomes 88 17. The vector must already reach
// at + 1, because operator[] does not grow it.
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

FakeMaster::FakeMaster() : FakeMaster(Options{}) {}

FakeMaster::FakeMaster(const Options &o) : opt_(o)
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        throw std::runtime_error(std::string("fake master: socket: ") + strerror(errno));
    // Lets a fixed port be bound again while connections of an earlier run still linger in
    // TIME_WAIT.
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(o.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_fd_, 8) != 0) {
        // The error text is taken before close, which may overwrite errno. The descriptor is
        // closed by hand because a constructor that throws gets no destructor call.
        const std::string why = strerror(errno);
        ::close(listen_fd_);
        throw std::runtime_error("fake master: bind/listen: " + why);
    }
    // With port 0 the kernel chooses the port during bind, so the real number has to be read back.
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("fake master: pipe");
    }
    // Started last, since run() uses the listening socket and the wake pipe from its first pass.
    thread_ = std::thread([this] { run(); });
}

// The byte in the pipe ends the thread's poll at once. The join has to come before the closes, or
// the thread could poll descriptors that are already closed or reused.
FakeMaster::~FakeMaster()
{
    (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable())
        thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listen_fd_);
    std::lock_guard<std::mutex> g(mu_);
    if (conn_fd_ >= 0)
        ::close(conn_fd_);
}

int FakeMaster::connections() const
{
    std::lock_guard<std::mutex> g(mu_);
    return connections_;
}

// run() decides on an echo answer and records the packet under this same lock, so packets from the
// returned index on follow the new setting. The value suits the `from` argument of wait_for.
size_t FakeMaster::set_answer_echo(bool on)
{
    std::lock_guard<std::mutex> g(mu_);
    opt_.answer_echo = on;
    return packets_.size();
}

void FakeMaster::set_admit(uint8_t v)
{
    std::lock_guard<std::mutex> g(mu_);
    opt_.admit = v;
}

std::vector<LinkPacket> FakeMaster::packets() const
{
    std::lock_guard<std::mutex> g(mu_);
    return packets_;
}

// pred runs with mu_ held, so it must not call a method of this object that locks it, or it
// deadlocks. A packet recorded earlier matches without waiting, and the result is a copy because
// packets_ may grow later.
std::optional<LinkPacket> FakeMaster::wait_for(const std::function<bool(const LinkPacket &)> &pred,
                                               std::chrono::milliseconds timeout, size_t from)
{
    std::unique_lock<std::mutex> g(mu_);
    std::optional<LinkPacket> found;
    cv_.wait_for(g, timeout, [&] {
        for (size_t i = from; i < packets_.size(); ++i)
            if (pred(packets_[i])) {
                found = packets_[i];
                return true;
            }
        return false;
    });
    return found;
}

size_t FakeMaster::count(const std::function<bool(const LinkPacket &)> &pred) const
{
    std::lock_guard<std::mutex> g(mu_);
    size_t n = 0;
    for (const LinkPacket &p : packets_)
        n += pred(p) ? 1 : 0;
    return n;
}

bool FakeMaster::send(const std::vector<uint8_t> &wire)
{
    int fd;
    {
        std::lock_guard<std::mutex> g(mu_);
        fd = conn_fd_;
    }
    if (fd < 0)
        return false;
    std::lock_guard<std::mutex> s(send_mu_);
    size_t done = 0;
    while (done < wire.size()) {
        // The kernel may take just a part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer
        // that has gone into an error return instead of a SIGPIPE that would kill the test.
        ssize_t n = ::send(fd, wire.data() + done, wire.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Shuts the connection down but leaves the descriptor open: run() then reads end of stream, closes
// it and resets conn_fd_.
void FakeMaster::drop()
{
    std::lock_guard<std::mutex> g(mu_);
    if (conn_fd_ >= 0)
        ::shutdown(conn_fd_, SHUT_RDWR);
}

std::vector<uint8_t> FakeMaster::build(uint16_t msg_type, uint16_t pkt_type, uint16_t seq,
                                       const std::vector<uint8_t> &data, bool compress, bool crc) const
{
    std::vector<uint8_t> carried = data;
    if (compress && !data.empty()) {
        // compressBound gives the worst-case size; n goes in as the capacity and comes back as the
        // size actually used.
        uLongf n = compressBound(data.size());
        carried.assign(n, 0);
        if (::compress(carried.data(), &n, data.data(), data.size()) != Z_OK)
            throw std::runtime_error("fake master: compress");
        carried.resize(n);
    }
    std::vector<uint8_t> w(kHdr, 0);
    put16(w, 0, 3);
    put16(w, 2, seq);
    put16(w, 4, pkt_type);
    put16(w, 8, opt_.type);
    put16(w, 10, 6024);
    put16(w, 12, msg_type);
    // Offset 16 holds the plain size and offset 20 the carried size plus the trailer: 100 bytes
    // that compress to 40 give 100 and 42.
    put32(w, 16, static_cast<uint32_t>(data.size()));
    put32(w, 20, static_cast<uint32_t>(carried.size() + 2));
    // The checksum covers the bytes as carried, so it has to be computed after compression.
    if ((compress || crc) && !carried.empty())
        put32(w, 24, static_cast<uint32_t>(crc32(0L, carried.data(), static_cast<uInt>(carried.size()))));
    put32(w, 28, compress && !data.empty() ? 1 : 0);
    w.insert(w.end(), carried.begin(), carried.end());
    w.push_back(0xFF);
    w.push_back(0xFF);
    return w;
}

uint16_t FakeMaster::relay(uint16_t msg_type, const std::vector<uint8_t> &ac_msg)
{
    uint16_t seq;
    {
        // The lock ends with this block because send() locks mu_ again. The number is returned
        // whether or not the packet went out.
        std::lock_guard<std::mutex> g(mu_);
        seq = next_seq_++;
    }
    send(build(msg_type, 0x5959, seq, ac_msg, true));
    return seq;
}

void FakeMaster::run()
{
    std::vector<uint8_t> buf;
    int conn = 0;
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> g(mu_);
            fd = conn_fd_;
        }
        pollfd p[3] = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
        // Without a slave the third entry is left out. After an interrupted poll the revents are
        // still 0, so the loop simply starts over.
        if (::poll(p, fd >= 0 ? 3 : 2, 200) < 0 && errno != EINTR)
            return;
        if (p[0].revents)
            return;
        if (p[1].revents & POLLIN) {
            int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                std::lock_guard<std::mutex> g(mu_);
                // The new connection replaces the old one, and the buffer is emptied so that half
                // a packet from the old stream is not joined to the new. The loop must restart
                // here because fd still names the old connection.
                if (conn_fd_ >= 0)
                    ::close(conn_fd_);
                conn_fd_ = c;
                conn = ++connections_;
                buf.clear();
                continue;
            }
        }
        if (fd < 0 || !(p[2].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        uint8_t chunk[65536];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            std::lock_guard<std::mutex> g(mu_);
            if (conn_fd_ == fd) {
                ::close(conn_fd_);
                conn_fd_ = -1;
            }
            buf.clear();
            continue;
        }
        buf.insert(buf.end(), chunk, chunk + n);
        while (buf.size() >= kHdr) {
            const uint32_t msg_len = buf[20] | buf[21] << 8 | buf[22] << 16 | static_cast<uint32_t>(buf[23]) << 24;
            // The length includes the two trailer bytes, so less than 2 is impossible. The upper
            // bound keeps a garbled length from making the loop wait for gigabytes.
            if (msg_len > kMostBehindHeader || msg_len < 2) {
                buf.clear(); // not a packet boundary any more: start over
                break;
            }
            // TCP keeps no packet boundaries: an incomplete packet stays in buf until later reads
            // finish it, and one read may bring several.
            if (buf.size() < kHdr + msg_len)
                break;
            LinkPacket pk;
            pk.connection = conn;
            pk.at = std::chrono::steady_clock::now();
            pk.header.assign(buf.begin(), buf.begin() + kHdr);
            pk.trailer_ok = buf[kHdr + msg_len - 2] == 0xFF && buf[kHdr + msg_len - 1] == 0xFF;
            pk.carried.assign(buf.begin() + kHdr, buf.begin() + kHdr + msg_len - 2);
            buf.erase(buf.begin(), buf.begin() + kHdr + msg_len);
            if (pk.compress_flag() == 1) {
                uLongf out = pk.data_len();
                pk.data.assign(out, 0);
                pk.inflated_ok = ::uncompress(pk.data.data(), &out, pk.carried.data(), pk.carried.size()) == Z_OK &&
                                 out == pk.data_len();
            } else {
                pk.data = pk.carried;
            }
            bool admit_answer = false;
            bool echo_answer = false;
            uint8_t admit;
            {
                std::lock_guard<std::mutex> g(mu_);
                admit = opt_.admit;
                // A join is told by the low byte of msg_type alone, while an echo needs the whole
                // field to be 1.
                admit_answer = pk.kind() == 0;
                echo_answer = pk.msg_type() == 1 && opt_.answer_echo;
                packets_.push_back(pk);
            }
            cv_.notify_all();
            if (admit_answer) {
                // The answer reuses the join's header and so keeps its sequence number. One
                // payload byte gives a plain length of 1 and, with the trailer, a message length
                // of 3.
                std::vector<uint8_t> w = pk.header;
                put32(w, 16, 1);
                put32(w, 20, 3);
                put32(w, 24, 0);
                put32(w, 28, 0);
                put16(w, 12, 0);
                w.push_back(admit);
                w.push_back(0xFF);
                w.push_back(0xFF);
                send(w);
            } else if (echo_answer) {
                std::vector<uint8_t> w = pk.header;
                w.push_back(0xFF);
                w.push_back(0xFF);
                send(w);
            }
        }
    }
}

} // namespace actest
