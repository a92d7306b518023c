/*
 * Plays the slave end of the link on one TCP socket, entirely in the calling thread and without
 * locks. The send methods fill a LinkPacket, which link_encode turns into bytes for send_bytes;
 * recv() does the reverse, and join() and recv_kind() are built on it. connect() has to succeed
 * before packets can flow. Requests sent from here draw on one running sequence counter, while a
 * relay answer repeats the number of its request. The functions at the end choose a loopback port
 * and start apremoted on it.
 */
#include "fake_slave.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ac_test_support.h"

namespace actest {

namespace {

constexpr size_t kHdr = 32;

void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not reach
// the sign bit of an int.
uint32_t get32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

// Lengths, checksum and compress flag are worked out from p.data and the two arguments; the fields
// of those names in p are ignored. A packet without payload comes to 34 bytes.
std::vector<uint8_t> link_encode(const LinkPacket &p, bool compress, bool with_crc)
{
    std::vector<uint8_t> payload = p.data;
    if (compress && !p.data.empty()) {
        uLongf out = compressBound(p.data.size());
        payload.resize(out);
        ::compress(payload.data(), &out, p.data.data(), p.data.size());
        payload.resize(out);
    }
    std::vector<uint8_t> w(kHdr + payload.size() + 2, 0);
    put16(&w[0], p.proto_type);
    put16(&w[2], p.seq_num);
    put16(&w[4], p.pkt_type);
    put16(&w[6], p.reserve);
    put16(&w[8], p.type);
    put16(&w[10], p.vendor);
    put16(&w[12], p.msg_type);
    put32(&w[16], static_cast<uint32_t>(p.data.size()));
    // This length counts the carried payload and the trailer: a join's 80 bytes that shrink to 30
    // give 80 at offset 16 and 32 here.
    put32(&w[20], static_cast<uint32_t>(payload.size() + 2));
    uint32_t crc = 0;
    // Compression brings a checksum with it even when with_crc is false. It is taken over the
    // compressed bytes; an empty payload leaves it 0.
    if ((with_crc || compress) && !payload.empty())
        crc = static_cast<uint32_t>(crc32(0L, payload.data(), static_cast<uInt>(payload.size())));
    put32(&w[24], crc);
    put32(&w[28], compress && !p.data.empty() ? 1 : 0);
    if (!payload.empty())
        memcpy(&w[kHdr], payload.data(), payload.size());
    w[w.size() - 2] = 0xFF;
    w[w.size() - 1] = 0xFF;
    return w;
}

FakeSlave::~FakeSlave()
{
    close();
}

// Drops an earlier connection first, so one object can reconnect. The sequence counter is not
// reset and runs on across connections.
bool FakeSlave::connect(const std::string &host, uint16_t port)
{
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    int one = 1;
    // Sends small packets such as the 34-byte echo at once, instead of letting the kernel hold
    // them until earlier data is acknowledged.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // The host must be dotted IPv4 text, since inet_pton resolves no names.
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close();
        return false;
    }
    return true;
}

void FakeSlave::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // The -1 makes a second close harmless, which connect() and the destructor rely on.
    fd_ = -1;
}

uint16_t FakeSlave::local_port() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// Loops because a send may take just a part of the data. An empty vector counts as sent.
bool FakeSlave::send_bytes(const std::vector<uint8_t> &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

bool FakeSlave::send_packet(const LinkPacket &p, bool compress, bool with_crc)
{
    return send_bytes(link_encode(p, compress, with_crc));
}

bool FakeSlave::send_join()
{
    LinkPacket p;
    p.seq_num = seq_++;
    p.type = type;
    p.msg_type = 0;
    // The join record is 80 bytes: the MAC address at 1 to 6, the name from 11 with its length at
    // 43, the version from 46 with its length at 78. Bytes not set below stay 0.
    p.data.assign(80, 0);
    p.data[0] = 1; // swtich
    memcpy(&p.data[1], mac, 6);
    // Cutting at 32 bytes ends the longest name at offset 42, just before its length byte. No
    // terminator is written, so the length byte marks the end.
    const size_t nl = name.size() < 32 ? name.size() : 32;
    memcpy(&p.data[11], name.data(), nl);
    p.data[43] = static_cast<uint8_t>(nl);
    const size_t vl = version.size() < 32 ? version.size() : 32;
    memcpy(&p.data[46], version.data(), vl);
    p.data[78] = static_cast<uint8_t>(vl);
    return send_packet(p, true, true);
}

// Returns the answer's single byte, 0 to 255, or -1 when sending fails, no answer comes in time or
// its payload is not one byte. Packets of other kinds that arrive first are discarded.
int FakeSlave::join(std::chrono::milliseconds timeout)
{
    if (!send_join())
        return -1;
    auto a = recv_kind(0, timeout);
    if (!a || a->data.size() != 1)
        return -1;
    return a->data[0];
}

bool FakeSlave::send_echo()
{
    LinkPacket p;
    p.seq_num = seq_++;
    p.pkt_type = 0x5A5A;
    p.type = type;
    p.msg_type = 1;
    return send_packet(p, false, false);
}

bool FakeSlave::send_ap_list(const std::vector<std::string> &ap_names)
{
    LinkPacket p;
    p.seq_num = seq_++;
    p.type = type;
    p.msg_type = 2;
    // Each AP takes 82 bytes, so the third record starts at offset 164. An empty list sends a
    // packet with no payload.
    p.data.assign(82 * ap_names.size(), 0);
    for (size_t i = 0; i < ap_names.size(); i++) {
        uint8_t *r = &p.data[82 * i];
        put16(r, 1);                       // ap_type
        r[2] = 10, r[3] = 0, r[4] = 0, r[5] = static_cast<uint8_t>(i + 2);
        r[6] = 0x02, r[11] = static_cast<uint8_t>(i);
        const size_t n = ap_names[i].size() < 32 ? ap_names[i].size() : 32;
        memcpy(r + 12, ap_names[i].data(), n);
    }
    return send_packet(p, true, true);
}

bool FakeSlave::send_records(uint16_t msg_type, const std::vector<uint8_t> &records)
{
    LinkPacket p;
    p.seq_num = seq_++;
    p.pkt_type = 0x5959;
    p.type = type;
    p.msg_type = msg_type;
    p.data = records;
    return send_packet(p, true, true);
}

// Sent uncompressed, as zlib would make a single byte longer, but still with its checksum.
bool FakeSlave::send_upgrade_byte(uint8_t kind, uint8_t value)
{
    LinkPacket p;
    p.seq_num = seq_++;
    p.type = type;
    p.msg_type = kind;
    p.data = {value};
    return send_packet(p, false, true);
}

// Takes a fixed point in time rather than a time-out, so a peer that trickles single bytes cannot
// stretch the wait.
bool FakeSlave::read_exact(uint8_t *buf, size_t n, std::chrono::steady_clock::time_point deadline)
{
    size_t got = 0;
    while (got < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remainder is rounded down, so less than a millisecond counts as expired. The test
        // also keeps a negative value from poll, which would take it as waiting for ever.
        if (left.count() <= 0)
            return false;
        pollfd pf{fd_, POLLIN, 0};
        int rc = poll(&pf, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        ssize_t r = ::recv(fd_, buf + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Gives nullopt for a time-out, a closed connection and a malformed packet alike. After a failure
// part-way through a packet the stream is no longer at a packet boundary, so reconnect before
// reading on.
std::optional<LinkPacket> FakeSlave::recv(std::chrono::milliseconds timeout)
{
    if (fd_ < 0)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t h[kHdr];
    if (!read_exact(h, kHdr, deadline))
        return std::nullopt;
    LinkPacket p;
    p.proto_type = get16(h);
    p.seq_num = get16(h + 2);
    p.pkt_type = get16(h + 4);
    p.reserve = get16(h + 6);
    p.type = get16(h + 8);
    p.vendor = get16(h + 10);
    p.msg_type = get16(h + 12);
    p.data_len = get32(h + 16);
    const uint32_t ml = get32(h + 20);
    p.crc = get32(h + 24);
    p.compress_flag = get32(h + 28);
    // Checked before the buffer is allocated: the length must cover the trailer and may not exceed
    // 1 MiB.
    if (ml < 2 || ml > (1u << 20))
        return std::nullopt;
    std::vector<uint8_t> body(ml);
    if (!read_exact(body.data(), ml, deadline))
        return std::nullopt;
    p.wire.assign(h, h + kHdr);
    p.wire.insert(p.wire.end(), body.begin(), body.end());
    if (body[ml - 2] != 0xFF || body[ml - 1] != 0xFF)
        return std::nullopt;
    // From here msg_len leaves out the trailer, unlike the field in the header: 42 on the wire
    // becomes 40.
    p.msg_len = ml - 2;
    body.resize(p.msg_len);
    // Lengths that differ also mean compressed, whatever the flag says: 40 carried bytes for a
    // data_len of 100 are inflated. An empty payload is left alone unless the flag is 1.
    if (p.compress_flag == 1 || (p.msg_len != p.data_len && p.msg_len)) {
        std::vector<uint8_t> out(p.data_len);
        uLongf n = p.data_len;
        if (uncompress(out.data(), &n, body.data(), body.size()) != Z_OK || n != p.data_len)
            return std::nullopt;
        p.data = std::move(out);
    } else {
        p.data = std::move(body);
    }
    return p;
}

// The time-out covers the whole search, so a steady flow of other kinds cannot prolong it. Those
// packets are consumed and lost to later calls.
std::optional<LinkPacket> FakeSlave::recv_kind(uint8_t kind, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto p = recv(left);
        if (!p)
            return std::nullopt;
        if (p->kind() == kind)
            return p;
    }
}

// Data still arriving is read and thrown away, because the end of the stream shows up just after
// it. A reset counts as closed too.
bool FakeSlave::wait_closed(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t b[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pf{fd_, POLLIN, 0};
        if (poll(&pf, 1, static_cast<int>(left.count())) <= 0)
            continue;
        ssize_t r = ::recv(fd_, b, sizeof b, 0);
        if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
}

bool FakeSlave::answer_relay(const LinkPacket &req, const std::vector<uint8_t> &answer)
{
    // The relayed message starts with a 20-byte header, and bytes 4 and 5 of it are read below.
    if (req.data.size() < 20)
        return false;
    LinkPacket p;
    // The sequence number, packet type and message type are repeated from the request, so that the
    // master can match the answer to it.
    p.seq_num = req.seq_num;
    p.pkt_type = req.pkt_type;
    p.type = type;
    p.msg_type = req.msg_type;
    p.reserve = get16(&req.data[4]);
    p.data = answer;
    return send_packet(p, !answer.empty(), true);
}

// Binds to port 0 to have the kernel pick a port, then releases it. Nothing reserves the number
// afterwards, so another process may take it before the caller does.
uint16_t unused_loopback_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Tries up to five ports and leaves the last one tried in port. Success needs both the listening
// message for that very port and the daemon's socket file.
bool start_apremoted(const ScratchRoot &root, Process &p, uint16_t &port, const std::string &time_scale)
{
    for (int attempt = 0; attempt < 5; attempt++) {
        port = unused_loopback_port();
        // Written before the start so that the daemon finds this attempt's port in its
        // configuration.
        root.write("/var/config_master_ac.cfg", "port=" + std::to_string(port) + "\n");
        Process::Options o;
        o.root = root.dir();
        o.lan_if = "lo";
        o.time_scale = time_scale;
        p.start("apremoted", o);
        const std::string up = "AC link listening on 127.0.0.1:" + std::to_string(port);
        if (p.wait_output(up))
            return p.wait_path(root.path("/var/ac_socket"));
        // The port was taken between the pick and the bind: another one.
        if (p.output().find("sock init error") == std::string::npos)
            return false;
        // The failed process is stopped before the next attempt starts another in the same Process
        // object.
        p.stop();
    }
    return false;
}

// Runs at time scale 1 and prints the daemon's output on failure, so that the cause can be seen.
bool start_apremoted_for_bench(const ScratchRoot &root, Process &p, uint16_t &port)
{
    if (start_apremoted(root, p, port, "1"))
        return true;
    fprintf(stderr, "apremoted did not start:\n%s\n", p.output().c_str());
    return false;
}

} // namespace actest
