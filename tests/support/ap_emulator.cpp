// The AP emulator: wire builders and the one-thread event loop.
#include "ap_emulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

namespace apemu {

namespace {

// Writes `v` low byte first whatever the host's byte order: 0x1234 becomes 34 12. It does not grow
// `b`, so the caller must have sized it to at least off + 2.
void put16(Bytes &b, size_t off, uint16_t v)
{
    b[off] = static_cast<uint8_t>(v & 0xff);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}

// The four-byte counterpart of put16, lowest byte first. Signed values go through it as their
// two's complement, so -90 is written as a6 ff ff ff.
void put32(Bytes &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Cuts `s` to the field and writes no terminator or padding. A shorter text ends in zeros only
// because the callers pass a zero-filled buffer.
void put_text(Bytes &b, size_t off, const std::string &s, size_t field)
{
    std::memcpy(&b[off], s.data(), std::min(s.size(), field));
}

// Reads errno, so it must be called before any clean-up, such as close(), that could overwrite the
// value.
std::string errno_text(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// Packs the six bytes into the low 48 bits, first byte highest, so 02:00:00:00:00:01 gives
// 0x020000000001. by_mac_ is keyed by this number, and mac_plus relies on the order to carry from
// one byte to the next.
uint64_t mac_key(const uint8_t *m)
{
    uint64_t k = 0;
    for (int i = 0; i < 6; ++i)
        k = (k << 8) | m[i];
    return k;
}


// Has the kernel stamp each arrival (SO_TIMESTAMPNS), read by arrival().
void stamp_arrivals(int fd)
{
    // The result is not checked: without stamps arrival() falls back to the loop's own time, which
    // costs precision but loses no message.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

// When the kernel took the message of `mh` in, on Clock: `now` and `real_now`
// are the same moment on the two clocks. A loop that a busy machine starves
// still records when the controller's message came, so the gaps between
// events are the controller's. `now` when the message bears no stamp.
Clock::time_point arrival(const msghdr &mh, Clock::time_point now, const timespec &real_now)
{
    for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr *>(&mh), c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec ts;
        // Copied out because the control buffer's bytes need not be used through a timespec
        // pointer of the right alignment.
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        // The stamp is on the realtime clock and events are on Clock, so only the age is carried
        // over. If real_now is 10.500 s and the stamp 10.200 s, the message is 300 ms old and its
        // time is now - 300 ms.
        const auto ago = std::chrono::seconds(real_now.tv_sec - ts.tv_sec) +
                         std::chrono::nanoseconds(real_now.tv_nsec - ts.tv_nsec);
        // The loop reads the clocks once and then drains the sockets, so a message may arrive
        // after `now` and have a negative age. It is given `now`, which keeps every arrival time
        // at or before the pass that handles it.
        return ago > Clock::duration::zero() ? now - std::chrono::duration_cast<Clock::duration>(ago) : now;
    }
    return now;
}

// One message off a non-blocking socket, with its arrival time; -1 when none.
ssize_t receive(int fd, std::vector<uint8_t> &buf, void *from, socklen_t from_len, Clock::time_point now,
                const timespec &real_now, Clock::time_point *at)
{
    iovec iov{buf.data(), buf.size()};
    // recvmsg() lays cmsghdr structures in this buffer, hence the alignment. It has room for the
    // one timestamp that stamp_arrivals() asks for.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr mh{};
    mh.msg_name = from;
    mh.msg_namelen = from_len;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    // The call does not block because the sockets were opened with SOCK_NONBLOCK. A negative
    // result ends the caller's drain loop, and `*at` is then left unset.
    const ssize_t r = ::recvmsg(fd, &mh, 0);
    if (r >= 0)
        *at = arrival(mh, now, real_now);
    return r;
}

// Returns a non-blocking packet socket bound to one interface and one Ethernet type, or -1. Whole
// frames pass through it, Ethernet header included, in both directions.
int open_raw(uint16_t ether_type, int ifindex)
{
    int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ether_type));
    if (fd < 0)
        return -1;
    // The bind below narrows the socket to this interface; a packet socket that names only a
    // protocol takes matching frames from every interface in the namespace.
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ether_type);
    sll.sll_ifindex = ifindex;
    // Answers to hundreds of APs arrive in one burst; past the system's cap
    // when allowed (root), else up to it.
    int rcv = 4 << 20;
    // SO_RCVBUFFORCE needs CAP_NET_ADMIN. The fallback is clipped by the system's limit and its
    // failure is ignored, since a smaller buffer still works for fewer APs.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcv, sizeof rcv) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    stamp_arrivals(fd);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Epoll tags for the descriptors that belong to no AP. An AP's socket is tagged with its index in
// aps_, so these sit at the top of the 32-bit range where no index reaches, and loop() tests for
// them before it indexes aps_.
constexpr uint32_t kRawDisc = 0xffff0001u;
constexpr uint32_t kRawTag = 0xffff0002u;
constexpr uint32_t kWake = 0xffff0003u;

} // namespace

// Moves the calling thread into a named namespace until the guard goes; an empty name does
// nothing. Sockets opened meanwhile stay in that namespace after the thread has returned.
NsGuard::NsGuard(const std::string &ns)
{
    if (ns.empty())
        return;
    // setns() changes one thread only, so the way back is taken from thread-self; /proc/self would
    // give the main thread's namespace.
    old_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (old_ < 0)
        throw std::runtime_error(errno_text("apemu: current namespace"));
    int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        // The text is built before the close() calls, which could change errno.
        std::string msg = errno_text("apemu: namespace " + ns);
        if (fd >= 0)
            ::close(fd);
        ::close(old_);
        // A constructor that throws never has its destructor run, so both descriptors had to be
        // closed by hand above.
        throw std::runtime_error(msg);
    }
    ::close(fd);
}

// A destructor must not throw, so a failed return is only printed; the thread then stays in the
// other namespace.
NsGuard::~NsGuard()
{
    if (old_ >= 0) {
        if (::setns(old_, CLONE_NEWNET) != 0)
            std::fprintf(stderr, "apemu: cannot return to the original namespace\n");
        ::close(old_);
    }
}

// ------------------------------------------------------------------ builders

Bytes discovery_request(const Mac &ap_mac, const Ip4 &ap_ip, uint8_t kind, uint8_t seq,
                        uint16_t ap_type, const ProductInfo *info)
{
    // Builds a broadcast frame from the AP: all-ones destination MAC and IP. The Ethernet type is
    // written high byte first by hand, while the 16-bit fields after it are copied in the host's
    // byte order.
    EthHeader h{};
    std::memset(h.dmac, 0xff, 6);
    std::memcpy(h.smac, ap_mac.data(), 6);
    h.ether_type[0] = kEtherDiscovery >> 8;
    h.ether_type[1] = kEtherDiscovery & 0xff;
    h.seq_num = seq;
    h.reserve = kind;
    std::memset(h.dip, 0xff, 4);
    std::memcpy(h.sip, ap_ip.data(), 4);
    h.ap_type = ap_type;
    h.vendor = kVendor;
    h.msg_type = kDiscoveryReq;
    // Without `info` the frame is the bare header with length 0; with it, the product record
    // follows directly and is counted here.
    h.msg_length = info ? sizeof(ProductInfo) : 0;
    Bytes b(sizeof h + h.msg_length);
    std::memcpy(b.data(), &h, sizeof h);
    if (info)
        std::memcpy(b.data() + sizeof h, info, sizeof *info);
    return b;
}

// Joins header and payload into one datagram. The header comes by value and its msg_length is
// always overwritten here, so callers need not set it; the payload must fit the 16-bit length.
Bytes udp_message(UdpHeader h, const Bytes &payload)
{
    h.msg_length = static_cast<uint16_t>(payload.size());
    Bytes b(sizeof h + payload.size());
    std::memcpy(b.data(), &h, sizeof h);
    // data() of an empty vector may be null, which memcpy() must not be given even for zero bytes.
    if (!payload.empty())
        std::memcpy(b.data() + sizeof h, payload.data(), payload.size());
    return b;
}

namespace {
// The header that the AP-side builders start from. msg_length stays 0 for udp_message() to fill
// in, and `reserve` 0 marks an uncompressed body, which client_report() changes when it
// compresses.
UdpHeader ap_header(uint16_t proto, uint16_t seq, uint16_t ap_type, uint16_t type)
{
    UdpHeader h{};
    h.ap_proto_type = proto;
    h.seq_num = seq;
    h.pkt_type = kPktNormal;
    h.reserve = 0;
    h.ap_type = ap_type;
    h.vendor = kVendor;
    h.msg_type = type;
    return h;
}
} // namespace

Bytes echo_request(uint16_t proto, uint16_t seq, uint16_t ap_type)
{
    return udp_message(ap_header(proto, seq, ap_type, kEcho));
}

Bytes time_request(uint16_t proto, uint16_t seq, uint16_t ap_type)
{
    return udp_message(ap_header(proto, seq, ap_type, kTimeSync));
}

namespace {

// Copies the record's memory as it is, so the struct's layout is the wire layout. T must be
// trivially copyable, and a member added or reordered changes the message.
template <class T>
Bytes record_bytes(const T &rec)
{
    Bytes b(sizeof(T));
    memcpy(b.data(), &rec, sizeof(T));
    return b;
}

} // namespace

Bytes portal_check(uint16_t proto, uint16_t seq, uint16_t ap_type, const PortalCheck &rec)
{
    return udp_message(ap_header(proto, seq, ap_type, kPortalCheck), record_bytes(rec));
}

Bytes pmk_r0_upload(uint16_t proto, uint16_t seq, uint16_t ap_type, const PmkR0 &key)
{
    return udp_message(ap_header(proto, seq, ap_type, kUploadPmkR0), record_bytes(key));
}

// The entries lie back to back with no count in front, so their number shows only in the message
// length. An empty list gives a message with a header alone.
Bytes neighbor_upload(uint16_t proto, uint16_t seq, uint16_t ap_type, const std::vector<NeighborEntry> &entries)
{
    Bytes payload;
    for (const NeighborEntry &e : entries) {
        Bytes b = record_bytes(e);
        payload.insert(payload.end(), b.begin(), b.end());
    }
    return udp_message(ap_header(proto, seq, ap_type, kUploadNeighbor), payload);
}

// Answers a push under the request's own sequence number and packet type, so that the answer can
// be matched to it. `msg_type` replaces the echoed type when a caller wants a different one; the
// body is the single result byte.
Bytes push_answer(const UdpHeader &req, uint8_t result, std::optional<uint16_t> msg_type)
{
    UdpHeader h = ap_header(req.ap_proto_type, req.seq_num, req.ap_type,
                            msg_type ? *msg_type : req.msg_type);
    h.pkt_type = req.pkt_type;
    return udp_message(h, Bytes{result});
}

Bytes upgrade_report(uint16_t proto, uint16_t seq, uint16_t ap_type, uint8_t stage)
{
    return udp_message(ap_header(proto, seq, ap_type, kUpgradeReport), Bytes{stage});
}

// Builds one block per listed SSID: id, client count, then the clients' entries. An SSID without
// clients still gets its two bytes, and a client whose ssid_id is not listed is left out. One SSID
// with two clients in protocol 1 takes 2 + 2 * 20 = 42 bytes.
Bytes client_report_payload(uint16_t proto, const std::vector<uint8_t> &ssid_ids,
                            const std::vector<ClientSpec> &clients)
{
    // Protocol 1 uses the short entry; the others append authentication fields to the same first
    // 20 bytes.
    const size_t entry = proto == 1 ? 20 : 56;
    Bytes b;
    for (uint8_t id : ssid_ids) {
        std::vector<const ClientSpec *> listed;
        for (const ClientSpec &c : clients)
            if (c.ssid_id == id)
                listed.push_back(&c);
        // The count is a single byte on the wire, so 256 clients would be written as 0 and the
        // rest of the payload misread.
        if (listed.size() > 255)
            throw std::invalid_argument("client_report_payload: at most 255 clients per SSID");
        b.push_back(id);
        b.push_back(static_cast<uint8_t>(listed.size()));
        for (const ClientSpec *c : listed) {
            // An offset is kept, not a pointer, because the resize may move the buffer. The resize
            // also zeroes the entry, so bytes not set below go out as 0.
            const size_t at = b.size();
            b.resize(at + entry, 0);
            std::memcpy(&b[at], c->ip.data(), 4);
            std::memcpy(&b[at + 4], c->mac.data(), 6);
            put16(b, at + 10, c->signal);
            // The flow field has two encodings in the same four bytes: with int_flow the value
            // converted to an integer, otherwise the bytes of `flow` as they lie in memory.
            uint32_t flow;
            if (c->int_flow)
                flow = static_cast<uint32_t>(c->flow);
            else
                std::memcpy(&flow, &c->flow, 4);
            put32(b, at + 12, flow);
            put32(b, at + 16, c->time);
            // The short entry ends at byte 20; writing on would run past the buffer for the last
            // client.
            if (entry == 20)
                continue;
            b[at + 20] = c->auth_type;
            b[at + 21] = c->client_type;
            // The field is 16 bytes, 22 to 37; a longer text is cut and a shorter one stays
            // zero-padded. Bytes 38 and 39 are left zero before the time at 40.
            std::memcpy(&b[at + 22], c->auth_info.data(), std::min<size_t>(c->auth_info.size(), 16));
            put32(b, at + 40, c->internet_time);
            b[at + 44] = c->call_auth_flag;
        }
    }
    return b;
}

// Wraps a client payload, plain or zlib-compressed. In the compressed form msg_length counts the
// compressed bytes and `reserve` carries the original size, which a receiver needs to size its
// buffer.
Bytes client_report(uint16_t proto, uint16_t seq, uint16_t ap_type, const Bytes &payload, bool compress)
{
    UdpHeader h = ap_header(proto, seq, ap_type, kClientReport);
    if (!compress)
        return udp_message(h, payload);
    // compressBound() is the worst case, so compress2() cannot run out of room. It then sets `n`
    // to the real size, and the buffer is trimmed to that.
    uLongf n = compressBound(payload.size());
    Bytes z(n);
    if (compress2(z.data(), &n, payload.data(), payload.size(), Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("client_report: compress failed");
    z.resize(n);
    // The original size has only 16 bits here, so a compressed report must hold fewer than 65536
    // payload bytes.
    h.reserve = static_cast<uint16_t>(payload.size());
    return udp_message(h, z);
}

// Builds the configuration report for protocols 1 to 3. All share a 104-byte head, followed by one
// record per radio, then 110-byte SSID entries; protocols 1 and 2 end with a trailer for settings
// that protocol 3 keeps in the radio record.
Bytes report_payload(const ReportSpec &s)
{
    if (s.rf_num < 1 || s.rf_num > 2 || s.proto < 1 || s.proto > 3)
        throw std::invalid_argument("report_payload: rf_num 1..2, proto 1..3");
    // Layout depends on the radio count: with one radio in protocols 1 and 2 the message shrinks
    // to the SSIDs present, while the other layouts have a fixed size and leave unused SSID slots
    // zero.
    const bool two = s.rf_num == 2;
    const int n = s.ssid_24g + s.ssid_5g;
    size_t rf_size = 0, ssid_off = 0, total = 0;
    // The SSID offset is 104 plus the radio records: protocol 3 with two radios gives 104 + 2 * 28
    // = 160, and 12 slots bring the total to 160 + 1320 = 1480. With one radio it is 132 + 8 * 110
    // = 1012. Protocol 1 with one radio ends its record at 111 and is padded to 112.
    switch (s.proto) {
    case 3: rf_size = 28; ssid_off = two ? 160 : 132; total = two ? 1480 : 1012; break;
    case 2: rf_size = 10; ssid_off = two ? 124 : 114; total = two ? 1462 : 114 + 110 * n + 18; break;
    default: rf_size = 7; ssid_off = two ? 118 : 112; total = two ? 1696 : 112 + 110 * n + 64; break;
    }
    Bytes b(total, 0);

    // Common head: version, config_basic, reboot schedule, alarm thresholds.
    b[0] = static_cast<uint8_t>(s.version[0]);
    b[1] = static_cast<uint8_t>(s.version[1]);
    b[2] = 1;                                    // led_status
    b[3] = 0;                                    // ip mode: static
    std::memcpy(&b[4], s.ip.data(), 4);
    std::memcpy(&b[8], s.mask.data(), 4);
    std::memcpy(&b[12], s.gateway.data(), 4);
    std::memcpy(&b[16], s.gateway.data(), 4);    // hostdns
    std::memcpy(&b[20], s.gateway.data(), 4);    // dns
    put_text(b, 24, s.ap_name, 32);
    // The length byte is clipped like the text, so it never claims more than the 32 bytes of the
    // field.
    b[56] = static_cast<uint8_t>(std::min<size_t>(s.ap_name.size(), 32));
    put_text(b, 57, s.firmware, 32);
    b[89] = static_cast<uint8_t>(std::min<size_t>(s.firmware.size(), 32));
    // 90..93 reboot schedule off; 94..95 padding; 96..103 alarm off.

    for (int r = 0; r < s.rf_num; ++r) {
        // Radio records are packed, so the second one starts at 104 + rf_size: 111, 114 or 132 for
        // protocols 1, 2 and 3.
        const size_t o = 104 + rf_size * r;
        const bool five = r == 1;
        // Written once in the longest form; the shorter protocols take a prefix of it. The 7 bytes
        // of protocol 1 end with the channel and the 10 of protocol 2 with sta_timeout, so the
        // order of these values must not change.
        const uint8_t rf[28] = {
            static_cast<uint8_t>((five ? 1 : 0) | 2),  // band, radio on
            0, 1, 9, static_cast<uint8_t>(five ? 2 : 1), 20,
            static_cast<uint8_t>(five ? 36 : 6),       // channel
            90, 2, 5,                                  // rssi, interface_mode, sta_timeout
            1, 0, 1, 0, 1, 0, 1, 0,                    // lan_num, lan0..2 vlan
            '1', 0, 0, 0, 0, 0, 0, 0, 0, 0};           // trunk ports
        std::memcpy(&b[o], rf, rf_size);
    }

    for (int i = 0; i < n; ++i) {
        const size_t o = ssid_off + 110 * i;
        // Ids of the first radio count from 0 and those of the second from 8, while the slots stay
        // packed. With ssid_24g = 2, slot 1 has id 1, slot 2 has id 8 and slot 3 has id 9.
        // send_clients() builds its ids by the same rule.
        const uint8_t id = static_cast<uint8_t>(i < s.ssid_24g ? i : 8 + (i - s.ssid_24g));
        b[o] = id;
        b[o + 1] = 2;        // enabled
        b[o + 2] = 32;       // client limit
        put16(b, o + 4, 1);  // vlan
        const std::string ssid = "emu-" + std::to_string(id);
        put_text(b, o + 6, ssid, 32);
        b[o + 38] = static_cast<uint8_t>(ssid.size());
        // 39 open security; key and key time zero.
    }

    // The LAN settings that did not fit the 10-byte radio record. With two radios they follow the
    // 12 fixed slots, at 124 + 12 * 110 = 1444; with one radio they follow the last SSID present.
    // The trailer is 18 bytes.
    if (s.proto == 2) {
        const size_t t = two ? 1444 : ssid_off + 110 * n;
        put16(b, t, 1);      // lan_num
        put16(b, t + 2, 1);
        put16(b, t + 4, 1);
        put16(b, t + 6, 1);
        b[t + 8] = '1';
    } else if (s.proto == 1) {
        // One 64-byte block per radio, the second at 1568 + 64 = 1632. With one radio the loop
        // runs once, so its offset need not depend on `r`.
        for (int r = 0; r < s.rf_num; ++r) {
            const size_t t = two ? 1568 + 64 * r : ssid_off + 110 * n;
            b[t] = 5;                                    // sta_timeout
            // Signed and 32 bits wide here, whereas the radio record of the later protocols holds
            // the same threshold as the plain byte 90.
            put32(b, t + 4, static_cast<uint32_t>(-90)); // rssi
            put32(b, t + 8, 1);                          // manage vlan
            put32(b, t + 12, 1);                         // lan_num
            put32(b, t + 16, 1);
            put32(b, t + 20, 1);
            put32(b, t + 24, 1);
            put32(b, t + 28, 1);                         // pvid
            b[t + 32] = '1';
        }
    }
    return b;
}

Bytes config_report(uint16_t seq, uint16_t ap_type, const ReportSpec &conf)
{
    return udp_message(ap_header(conf.proto, seq, ap_type, kConfigReport), report_payload(conf));
}

// Copies the header out, since a receive buffer need not be aligned for the struct. Only the
// header's presence is checked: msg_length is the sender's claim and callers must limit it to the
// bytes received.
std::optional<EthHeader> read_eth(const uint8_t *p, size_t n)
{
    if (!p || n < sizeof(EthHeader))
        return std::nullopt;
    EthHeader h;
    std::memcpy(&h, p, sizeof h);
    return h;
}

// Same contract as read_eth(): nullopt for null or a short buffer, and msg_length still to be
// checked by the caller.
std::optional<UdpHeader> read_udp(const uint8_t *p, size_t n)
{
    if (!p || n < sizeof(UdpHeader))
        return std::nullopt;
    UdpHeader h;
    std::memcpy(&h, p, sizeof h);
    return h;
}

// Tags count from 1 and fill the mask from the lowest bit of the first byte. Tag 10 gives (10 - 1)
// / 8 = byte 1 and (10 - 1) % 8 = bit 1. Tags outside 1 to 512 are never selected, so the 64 mask
// bytes are not overrun.
bool tag_selected(const Bytes &frame, int tag)
{
    if (frame.size() < kTaggedHeaderLen || tag < 1 || tag > 512)
        return false;
    return (frame[kTagMaskOffset + (tag - 1) / 8] >> ((tag - 1) % 8)) & 1;
}

std::string mac_text(const Mac &m)
{
    // Six pairs of digits and five colons are 17 characters, plus the terminator.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return buf;
}

std::string ip_text(const Ip4 &a)
{
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

// Accepts only full dotted-quad form and throws otherwise, so a mistyped address in a test stops
// at once. The bytes come out in network order, as the wire structs and sockaddr_in take them.
Ip4 parse_ip(const std::string &dotted)
{
    Ip4 a{};
    if (::inet_pton(AF_INET, dotted.c_str(), a.data()) != 1)
        throw std::invalid_argument("not an IPv4 address: " + dotted);
    return a;
}

Ip4 ip_plus(const Ip4 &a, uint32_t n)
{
    uint32_t v = (uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3]) + n;
    return Ip4{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Adds to the 48-bit number from mac_key() and unpacks it from the last byte forwards; a carry
// beyond the first byte is dropped.
Mac mac_plus(const Mac &m, uint32_t n)
{
    uint64_t v = mac_key(m.data()) + n;
    Mac r;
    for (int i = 5; i >= 0; --i, v >>= 8)
        r[i] = static_cast<uint8_t>(v);
    return r;
}

// Gives each index its own MAC under 02, the locally administered range, so it cannot equal a
// manufacturer's. Index 0 gets 02:00:00:00:00:01 and index 255 gets 02:00:00:00:01:00.
ApSpec ApSpec::make(uint32_t i, const std::string &ip)
{
    ApSpec s;
    s.mac = mac_plus(Mac{0x02, 0, 0, 0, 0, 0}, i + 1);
    s.ip = ip;
    return s;
}

const char *state_name(ApState s)
{
    // Has no default, so compilers that check enum switches can point out a new state without a
    // name. The "?" is for a value outside the enum.
    switch (s) {
    case ApState::Idle: return "idle";
    case ApState::Discovering: return "discovering";
    case ApState::Admitted: return "admitted";
    case ApState::Reporting: return "reporting";
    case ApState::Running: return "running";
    case ApState::Refused: return "refused";
    case ApState::Upgrading: return "upgrading";
    case ApState::Rebooting: return "rebooting";
    }
    return "?";
}

// ------------------------------------------------------------------ emulator

Emulator::Emulator(std::vector<ApSpec> aps, Options opt) : opt_(std::move(opt))
{
    // aps_ takes its final size here and must not change later: by_mac_, the epoll tags and the
    // public methods all refer to an AP by its index.
    aps_.resize(aps.size());
    for (size_t i = 0; i < aps.size(); ++i) {
        aps_[i].conf = std::move(aps[i]);
        aps_[i].ip = parse_ip(aps_[i].conf.ip);
        // Should two APs share a MAC, the later one takes the entry and receives the discovery
        // answers for both.
        by_mac_[mac_key(aps_[i].conf.mac.data())] = static_cast<int>(i);
    }
    // A given controller address is fixed for good. Without one, no datagram can be sent until
    // on_frame() learns the address from a discovery answer.
    if (!opt_.ac_ip.empty()) {
        ac_ip_ = parse_ip(opt_.ac_ip);
        ac_ip_known_ = true;
    }

    // One descriptor per AP plus a few: raise the soft limit when needed.
    rlimit rl{};
    // The 64 spare descriptors are the minimum and 256 the aim, bounded by the hard limit. If the
    // limit stays too low, opening a socket below fails and says so.
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < aps_.size() + 64) {
        rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, aps_.size() + 256);
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }

    // The destructor does not run when the constructor throws, so this closes what has been opened
    // so far. The message is built by the caller before the closes, so errno is still the one of
    // the failed call. The thread does not exist yet, so nothing else uses the descriptors.
    auto fail = [this](const std::string &msg) {
        for (auto &a : aps_)
            if (a.udp >= 0)
                ::close(a.udp);
        for (int fd : {raw_disc_, raw_tag_, epfd_, wake_})
            if (fd >= 0)
                ::close(fd);
        throw std::runtime_error(msg);
    };

    {
        // Interface lookup and sockets need the namespace; once open they keep it. The block ends
        // before the thread starts, so the thread inherits the caller's own namespace.
        NsGuard ns(opt_.netns);
        ifindex_ = static_cast<int>(::if_nametoindex(opt_.ifname.c_str()));
        if (ifindex_ == 0)
            fail(errno_text("apemu: interface " + opt_.ifname));
        raw_disc_ = open_raw(kEtherDiscovery, ifindex_);
        raw_tag_ = open_raw(kEtherTagged, ifindex_);
        if (raw_disc_ < 0 || raw_tag_ < 0)
            fail(errno_text("apemu: raw socket on " + opt_.ifname));
        for (auto &a : aps_) {
            // Such an AP keeps a negative descriptor: it can discover the controller but never
            // reports, and send_udp_locked() refuses to send for it.
            if (!a.conf.open_udp)
                continue;
            a.udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (a.udp < 0)
                fail(errno_text("apemu: UDP socket"));
            stamp_arrivals(a.udp);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(kApPort);
            std::memcpy(&sa.sin_addr, a.ip.data(), 4);
            // Each AP binds its own address, which is how the kernel sorts the controller's
            // datagrams by AP. The addresses must already be on the interface, for instance
            // through add_addresses().
            if (::bind(a.udp, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
                fail(errno_text("apemu: bind " + a.conf.ip + ":5246"));
        }
    }

    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epfd_ < 0 || wake_ < 0)
        fail(errno_text("apemu: epoll"));
    // Level-triggered: a descriptor that still has data is reported again by the next
    // epoll_wait(), so nothing is lost if one pass cannot handle it.
    auto watch = [&](int fd, uint32_t id) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = id;
        if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0)
            fail(errno_text("apemu: epoll_ctl"));
    };
    watch(raw_disc_, kRawDisc);
    watch(raw_tag_, kRawTag);
    watch(wake_, kWake);
    for (size_t i = 0; i < aps_.size(); ++i)
        if (aps_[i].udp >= 0)
            watch(aps_[i].udp, static_cast<uint32_t>(i));

    // Must stay last, since loop() uses the descriptors and tables set up above without further
    // checks.
    thread_ = std::thread([this] { loop(); });
}

Emulator::~Emulator()
{
    {
        // Set under the lock and before the wake-up, so the loop sees it as soon as it wakes.
        std::lock_guard<std::mutex> lk(mu_);
        stopping_ = true;
    }
    uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
        // The loop still wakes at its next tick and sees stopping_.
    }
    // Joined before the descriptors are closed; otherwise the loop could poll or read a number
    // already closed or reused.
    if (thread_.joinable())
        thread_.join();
    for (auto &a : aps_)
        if (a.udp >= 0)
            ::close(a.udp);
    for (int fd : {raw_disc_, raw_tag_, epfd_, wake_})
        if (fd >= 0)
            ::close(fd);
}

// Called with mu_ held. The counter lets wait_for() notice a change that falls between its check
// of the predicate and its sleep, which a bare notification would miss.
void Emulator::notify_locked()
{
    ++generation_;
    cv_.notify_all();
}

Ip4 Emulator::ac_ip_locked() const
{
    return ac_ip_;
}

// Every state change goes through here with mu_ held, so that the deadline, the retry count and
// the waiters stay in step with it. `due` is when run_timers() next acts on the AP: the present
// moment means at the next timer run, time_point::max() means not until something else happens.
void Emulator::set_state(Ap &a, ApState s, Clock::time_point due)
{
    // Set only on entry, because in_service() compares echo answers with this moment.
    if (s == ApState::Running && a.state != ApState::Running)
        a.st.running_since = Clock::now();
    a.state = s;
    a.due = due;
    // A fresh round of reports gets its full number of tries.
    if (s == ApState::Reporting)
        a.report_tries = 0;
    notify_locked();
}

bool Emulator::send_frame_locked(const Bytes &frame)
{
    // The code below reads the destination MAC and the Ethernet type, which together are the first
    // 14 bytes.
    if (frame.size() < 14)
        return false;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_ifindex = ifindex_;
    sll.sll_halen = 6;
    std::memcpy(sll.sll_addr, frame.data(), 6);
    // The frame's own type picks the socket, so that a hand-built frame of either kind can be
    // passed in; any other type goes out through the discovery socket.
    const int fd = (frame[12] == (kEtherTagged >> 8) && frame[13] == (kEtherTagged & 0xff)) ? raw_tag_
                                                                                            : raw_disc_;
    // A full queue is temporary when hundreds of APs send at once, so it is waited out: 100 tries
    // with 200 microseconds between them, at least 20 ms in all, with mu_ held. Any other error
    // gives up at once.
    for (int tries = 0; tries < 100; ++tries) {
        ssize_t n = ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&sll),
                             sizeof sll);
        if (n == static_cast<ssize_t>(frame.size()))
            return true;
        if (n < 0 && (errno == EAGAIN || errno == ENOBUFS || errno == EINTR)) {
            ::usleep(200);
            continue;
        }
        return false;
    }
    return false;
}

// Sends to the controller from the AP's own socket, and so from its own address. Returns false
// when the AP has no socket or the controller's address is not yet known.
bool Emulator::send_udp_locked(Ap &a, const Bytes &dgram)
{
    if (a.udp < 0 || !ac_ip_known_)
        return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kAcPort);
    std::memcpy(&sa.sin_addr, ac_ip_.data(), 4);
    for (int tries = 0; tries < 100; ++tries) {
        ssize_t n = ::sendto(a.udp, dgram.data(), dgram.size(), 0, reinterpret_cast<sockaddr *>(&sa),
                             sizeof sa);
        if (n == static_cast<ssize_t>(dgram.size()))
            return true;
        if (n < 0 && (errno == EAGAIN || errno == ENOBUFS || errno == EINTR)) {
            ::usleep(200);
            continue;
        }
        return false;
    }
    return false;
}

void Emulator::discovery_locked(Ap &a)
{
    ProductInfo info{};
    // Cut at the 32 bytes of the field; `info` is zeroed, so a shorter name ends in zeros.
    std::memcpy(info.ap_name, a.conf.model.data(), std::min<size_t>(a.conf.model.size(), 32));
    info.product_id = a.conf.product_id;
    info.ssid_num_24g = a.conf.ssid_24g;
    info.ssid_num_5g = a.conf.ssid_5g;
    info.rf_num = a.conf.rf_num;
    info.flag_old_crc = 0;
    info.ap_type = a.conf.ap_type;
    Bytes f = discovery_request(a.conf.mac, a.ip, a.conf.kind, a.eth_seq++, a.conf.ap_type,
                                a.conf.product_info ? &info : nullptr);
    send_frame_locked(f);
    // Counts attempts, whatever came of the send; the time is kept for the first only.
    if (a.st.discovery_sent++ == 0)
        a.st.first_discovery_sent = Clock::now();
}

void Emulator::report_locked(Ap &a)
{
    ReportSpec r;
    r.proto = a.conf.proto;
    // A version shorter than two characters is filled with '0', so "" is reported as "00" and "5"
    // as "50".
    r.version[0] = a.conf.config_version.size() > 0 ? a.conf.config_version[0] : '0';
    r.version[1] = a.conf.config_version.size() > 1 ? a.conf.config_version[1] : '0';
    r.rf_num = a.conf.rf_num;
    r.ssid_24g = a.conf.ssid_24g;
    r.ssid_5g = a.conf.ssid_5g;
    r.ip = a.ip;
    const int pl = std::clamp(opt_.prefix_len, 0, 32);
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for prefix 0. Prefix 24
    // gives 0xffffff00, that is 255.255.255.0.
    const uint32_t m = pl == 0 ? 0 : ~uint32_t(0) << (32 - pl);
    r.mask = Ip4{uint8_t(m >> 24), uint8_t(m >> 16), uint8_t(m >> 8), uint8_t(m)};
    r.gateway = ac_ip_;
    // Skips the first nine characters of the MAC text, leaving its last three bytes:
    // 02:00:00:00:00:01 becomes "ap-00:00:01".
    r.ap_name = "ap-" + mac_text(a.conf.mac).substr(9);
    // The sequence number is used up even when the send fails; only a sent report is counted.
    if (send_udp_locked(a, config_report(a.udp_seq++, a.conf.ap_type, r)))
        ++a.st.reports_sent;
}

void Emulator::echo_locked(Ap &a)
{
    if (send_udp_locked(a, echo_request(a.conf.proto, a.udp_seq++, a.conf.ap_type))) {
        ++a.st.echo_sent;
        a.st.last_echo_sent = Clock::now();
    }
}

// Each AP has one deadline, and what happens when it passes depends on its state alone. Called
// once per loop pass with mu_ held, so deadlines are met to within about a tick.
void Emulator::run_timers(Clock::time_point now)
{
    for (auto &a : aps_) {
        if (now < a.due)
            continue;
        switch (a.state) {
        case ApState::Discovering:
            discovery_locked(a);
            a.due = now + opt_.discovery_retry;
            break;
        case ApState::Reporting:
            // After report_tries unanswered reports the AP starts over. Its discovery frame goes
            // out on the next pass, as this one has already dealt with the AP.
            if (a.report_tries >= opt_.report_tries) {
                set_state(a, ApState::Discovering, now);
                break;
            }
            ++a.report_tries;
            report_locked(a);
            a.due = now + opt_.report_retry;
            break;
        case ApState::Running:
            // The deadline moves on even with echo off, so switching it on by set_echo() takes
            // effect within one interval.
            if (a.conf.echo)
                echo_locked(a);
            a.due = now + opt_.echo_interval;
            break;
        case ApState::Upgrading:
            upgrade_report_locked(a, now);
            break;
        case ApState::Rebooting:
            set_state(a, ApState::Discovering, now);
            break;
        // The remaining states wait for a frame or a call, so their deadline is put out of reach.
        default:
            a.due = Clock::time_point::max();
            break;
        }
    }
}

// Handles a raw frame: a discovery answer for one AP, or a tagged push for many. Called by loop()
// with mu_ held.
void Emulator::on_frame(const uint8_t *p, size_t n, Clock::time_point now)
{
    auto h = read_eth(p, n);
    if (!h)
        return;
    const bool tagged = h->ether_type[0] == (kEtherTagged >> 8) && h->ether_type[1] == (kEtherTagged & 0xff);
    auto it = by_mac_.find(mac_key(h->dmac));
    // A tagged frame may concern several APs, so it is recorded under -1, as is an answer to a MAC
    // that is not ours.
    const int ap = (!tagged && it != by_mac_.end()) ? it->second : -1;
    // Recorded before the checks below, so tests also see frames that the APs ignore.
    if (opt_.record) {
        Event e;
        e.at = now;
        e.kind = Event::Frame;
        e.ap = ap;
        e.bytes.assign(p, p + n);
        events_.push_back(std::move(e));
    }

    if (!tagged) {
        if (ap < 0 || (h->msg_type & 0xff) != kDiscoveryResp || h->vendor != kVendor)
            return;
        Ap &a = aps_[ap];
        // Counted in any state, so repeated answers show in the statistics even though only a
        // discovering AP acts on one.
        ++a.st.answers;
        std::memcpy(ac_mac_.data(), h->smac, 6);
        if (opt_.ac_ip.empty()) {
            std::memcpy(ac_ip_.data(), h->sip, 4);
            ac_ip_known_ = true;
        }
        // A late or duplicate answer must not throw an AP that has already moved on back to the
        // start.
        if (a.state != ApState::Discovering)
            return;
        // The claimed length is limited to the bytes that came, so a frame cut short counts as one
        // without a tag.
        const size_t data = std::min<size_t>(h->msg_length, n - sizeof(EthHeader));
        if (data >= 2) {
            // The tag is the first two data bytes, low byte first: 05 01 is 261. It is what later
            // tagged pushes select this AP by.
            a.st.tag = p[32] | (p[33] << 8);
            if (a.conf.auto_report && a.udp >= 0)
                set_state(a, ApState::Reporting, now);
            else
                set_state(a, ApState::Admitted, Clock::time_point::max());
        } else {
            // An answer without a tag is a refusal. The AP stays refused, without retrying, until
            // start() is called.
            a.st.tag = 0;
            set_state(a, ApState::Refused, Clock::time_point::max());
        }
        return;
    }

    // A push to selected APs (reserve 1) or to every AP (reserve 3).
    if (n < kTaggedHeaderLen || h->vendor != kVendor)
        return;
    Bytes frame(p, p + kTaggedHeaderLen);
    // A push by frame is recast as a datagram header so that on_push() serves both routes. The
    // vendor can stay 0, since both kinds of answer set it themselves.
    UdpHeader as_udp{};
    as_udp.ap_proto_type = 0;
    as_udp.seq_num = h->seq_num;
    as_udp.pkt_type = kPktNormal;
    as_udp.msg_type = h->msg_type;
    for (size_t i = 0; i < aps_.size(); ++i) {
        Ap &a = aps_[i];
        // An AP without a session has no valid tag and must not react; its old tag may by now
        // belong to another.
        if (a.st.tag == 0 || a.state == ApState::Idle || a.state == ApState::Discovering ||
            a.state == ApState::Refused)
            continue;
        if (h->reserve == 3 || (h->reserve == 1 && tag_selected(frame, a.st.tag))) {
            // Filled in anew for each AP, because the answer copies these two fields and the APs
            // may differ in both.
            as_udp.ap_proto_type = a.conf.proto;
            as_udp.ap_type = a.conf.ap_type;
            on_push(static_cast<int>(i), as_udp, now);
        }
    }
}

namespace {

// The stage reports of an upgrade, in order, for each mode.
const std::vector<uint8_t> &stages_of(UpgradeMode m)
{
    // Static because a reference is returned and used after the call. Every mode other than
    // Complete and Stall gets the empty list.
    static const std::vector<uint8_t> complete = {kStageReceiving, kStageWriting, kStageSucceeded};
    static const std::vector<uint8_t> stall = {kStageReceiving};
    static const std::vector<uint8_t> none;
    return m == UpgradeMode::Complete ? complete : m == UpgradeMode::Stall ? stall : none;
}

} // namespace

// An upgrade request: a running AP answers "0" (decimal text) and starts
// reporting its stages.
void Emulator::on_upgrade(int ap, const UdpHeader &h, Clock::time_point now)
{
    Ap &a = aps_[ap];
    // Counted before the check, so a request that a silent or already upgrading AP ignores is
    // still visible.
    ++a.st.upgrade_requests;
    if (a.state != ApState::Running || a.conf.upgrade == UpgradeMode::Silent)
        return;
    // Keeps the request's sequence number and type. The body is the character '0', byte 0x30,
    // unlike the binary 0 of push_answer().
    UdpHeader answer = h;
    answer.ap_proto_type = a.conf.proto;
    answer.ap_type = a.conf.ap_type;
    answer.vendor = kVendor;
    if (send_udp_locked(a, udp_message(answer, Bytes{'0'})))
        ++a.st.upgrade_answers;
    a.upgrade_next = 0;
    // -1 lies outside the 16-bit sequence numbers, so no acknowledgement can match until a report
    // has been sent.
    a.upgrade_seq = -1;
    set_state(a, ApState::Upgrading, now + opt_.upgrade_step);
}

// The report due now, sent again until it is acknowledged.
void Emulator::upgrade_report_locked(Ap &a, Clock::time_point now)
{
    const auto &stages = stages_of(a.conf.upgrade);
    // Nothing is left to report, as after the one stage of Stall: the AP then stays in Upgrading.
    if (a.upgrade_next >= stages.size()) {
        a.due = Clock::time_point::max();
        return;
    }
    // Each repeat has a new number, and only the latest is remembered, so an acknowledgement of an
    // earlier sending is ignored.
    const uint16_t seq = a.udp_seq++;
    a.upgrade_seq = seq;
    send_udp_locked(a, upgrade_report(a.conf.proto, seq, a.conf.ap_type, stages[a.upgrade_next]));
    a.due = now + opt_.upgrade_step;
}

void Emulator::on_upgrade_ack(Ap &a, const UdpHeader &h, Clock::time_point now)
{
    const auto &stages = stages_of(a.conf.upgrade);
    if (a.state != ApState::Upgrading || a.upgrade_next >= stages.size() ||
        static_cast<int32_t>(h.seq_num) != a.upgrade_seq)
        return;
    // Cleared so that a duplicate acknowledgement cannot skip a stage.
    a.upgrade_seq = -1;
    // In mode Complete three acknowledgements move upgrade_next from 0 to 3, and the third leads
    // to Rebooting, whose deadline sends the AP back to discovery.
    const uint8_t stage = stages[a.upgrade_next++];
    a.st.stages_acked.push_back(stage);
    if (stage == kStageSucceeded) {
        ++a.st.upgrades_done;
        set_state(a, ApState::Rebooting, now + opt_.reboot_delay);
        return;
    }
    a.due = a.upgrade_next < stages.size() ? now + opt_.upgrade_step : Clock::time_point::max();
    notify_locked();
}

// Entry point for pushes by either route, told apart by the low byte of the type. Types not listed
// are ignored and not counted.
void Emulator::on_push(int ap, const UdpHeader &h, Clock::time_point now)
{
    const uint8_t low = h.msg_type & 0xff;
    if (low == kUpgrade) {
        on_upgrade(ap, h, now);
        return;
    }
    if (low == kUpgradeReportAck) {
        on_upgrade_ack(aps_[ap], h, now);
        return;
    }
    if (low != kRestart && low != kRestore && low != kConfigSetting && low != kSimpleConfig)
        return;
    Ap &a = aps_[ap];
    ++a.st.pushes;
    // An AP that does not acknowledge ends here, so it also stays in its state after a restart or
    // restore.
    if (!a.conf.ack_pushes)
        return;
    if (send_udp_locked(a, push_answer(h, 0)))
        ++a.st.acks_sent;
    // An AP that acknowledged a restart or a restore goes away.
    if (low == kRestart || low == kRestore)
        set_state(a, ApState::Idle, Clock::time_point::max());
    (void)now;
}

void Emulator::on_datagram(int ap, const uint8_t *p, size_t n, const Ip4 &from, uint16_t port,
                           Clock::time_point now)
{
    // Recorded before parsing, so tests also see datagrams too short for a header.
    if (opt_.record) {
        Event e;
        e.at = now;
        e.kind = Event::Datagram;
        e.ap = ap;
        e.bytes.assign(p, p + n);
        e.from_ip = from;
        e.from_port = port;
        events_.push_back(std::move(e));
    }
    auto h = read_udp(p, n);
    if (!h)
        return;
    Ap &a = aps_[ap];
    const size_t payload = std::min<size_t>(h->msg_length, n - sizeof(UdpHeader));
    const uint8_t *data = p + sizeof(UdpHeader);

    // A link-down is matched on the packet type and the whole message type, before the low-byte
    // switch below could take it for something else. An idle AP stays idle; the others rejoin at
    // once or go idle, as `rejoin` says.
    if (h->pkt_type == kPktLinkDown && h->msg_type == kLinkDownType) {
        ++a.st.link_down;
        if (a.state != ApState::Idle)
            set_state(a, a.conf.rejoin ? ApState::Discovering : ApState::Idle,
                      a.conf.rejoin ? now : Clock::time_point::max());
        return;
    }
    switch (h->msg_type & 0xff) {
    case kEcho:
        ++a.st.echo_answers;
        a.st.last_echo_answer = Clock::now();
        notify_locked();
        break;
    case kClientReport:
        ++a.st.client_answers;
        break;
    case kConfigReport:
        // Only an AP waiting for this answer acts on it, so a repeated one cannot restart a
        // running AP. An empty payload says nothing and the report is retried.
        if (a.state != ApState::Reporting || payload < 1)
            break;
        // The length tells the two answers apart: one byte is a result, 0 meaning accepted, and
        // anything longer is a configuration that begins with its two version characters.
        if (payload == 1) {
            if (data[0] == 0)
                set_state(a, ApState::Running, now);
            else
                set_state(a, ApState::Refused, Clock::time_point::max());
        } else {
            // The controller's stored configuration: take its version and
            // join again, as the controller has dropped the session.
            a.conf.config_version.assign(reinterpret_cast<const char *>(data), std::min<size_t>(payload, 2));
            // The next report carries the version just taken over.
            set_state(a, ApState::Discovering, now);
        }
        break;
    default:
        on_push(ap, *h, now);
        break;
    }
}

void Emulator::loop()
{
    std::vector<epoll_event> evs(64);
    std::vector<uint8_t> buf(65536);
    for (;;) {
        // Waits without the lock, so public calls get in between passes. The tick bounds the wait
        // so that timers run without traffic; on an error, such as an interrupted wait, `n` is
        // negative and only the timers run.
        const int n = ::epoll_wait(epfd_, evs.data(), static_cast<int>(evs.size()),
                                   static_cast<int>(opt_.tick.count()));
        // Held for the whole pass, so other threads never see a message half handled.
        std::unique_lock<std::mutex> lk(mu_);
        if (stopping_)
            return;
        const auto now = Clock::now();
        // Read right after `now`, because arrival() treats the two as the same moment.
        timespec real_now{};
        ::clock_gettime(CLOCK_REALTIME, &real_now);
        bool got = false;
        for (int i = 0; i < n; ++i) {
            const uint32_t id = evs[i].data.u32;
            // The eventfd is never read. It is written only by the destructor after setting
            // stopping_, so a pass that gets this far has usually nothing to do for it.
            if (id == kWake)
                continue;
            if (id == kRawDisc || id == kRawTag) {
                const int fd = id == kRawDisc ? raw_disc_ : raw_tag_;
                for (;;) {
                    sockaddr_ll from{};
                    Clock::time_point at;
                    ssize_t r = receive(fd, buf, &from, sizeof from, now, real_now, &at);
                    if (r < 0)
                        break;
                    // Packets this host sent are skipped; only those received count as coming from
                    // the controller.
                    if (from.sll_pkttype == PACKET_OUTGOING)
                        continue;
                    on_frame(buf.data(), static_cast<size_t>(r), at);
                    got = true;
                }
                continue;
            }
            if (id >= aps_.size())
                continue;
            for (;;) {
                sockaddr_in from{};
                Clock::time_point at;
                ssize_t r = receive(aps_[id].udp, buf, &from, sizeof from, now, real_now, &at);
                if (r < 0)
                    break;
                Ip4 fip;
                std::memcpy(fip.data(), &from.sin_addr, 4);
                on_datagram(static_cast<int>(id), buf.data(), static_cast<size_t>(r), fip,
                            ntohs(from.sin_port), at);
                got = true;
            }
        }
        // Timers run after the input, so an answer already waiting in a socket stops a retry that
        // falls due in the same pass.
        run_timers(now);
        // Wakes waiters also for messages that were only recorded or counted and changed no state.
        if (got)
            notify_locked();
    }
}

// ------------------------------------------------------------ public control

void Emulator::start(int ap)
{
    std::lock_guard<std::mutex> lk(mu_);
    // Only marks the AP as due; the loop thread sends the frame within about a tick. An index out
    // of range throws std::out_of_range, here and in the other per-AP calls.
    set_state(aps_.at(ap), ApState::Discovering, Clock::now());
}

void Emulator::start_all(std::chrono::microseconds stagger)
{
    std::lock_guard<std::mutex> lk(mu_);
    // Spreads the first frames: with a stagger of 500 microseconds, AP 100 is due 50 ms after AP
    // 0. Those due within the same tick still go out together.
    auto t = Clock::now();
    for (auto &a : aps_) {
        set_state(a, ApState::Discovering, t);
        t += stagger;
    }
}

void Emulator::stop(int ap)
{
    std::lock_guard<std::mutex> lk(mu_);
    // Silences the AP but leaves its socket open, so datagrams sent to it are still recorded.
    set_state(aps_.at(ap), ApState::Idle, Clock::time_point::max());
}

void Emulator::set_echo(int ap, bool on)
{
    std::lock_guard<std::mutex> lk(mu_);
    aps_.at(ap).conf.echo = on;
}

void Emulator::set_ack(int ap, bool on)
{
    std::lock_guard<std::mutex> lk(mu_);
    aps_.at(ap).conf.ack_pushes = on;
}

void Emulator::set_auto_report(int ap, bool on)
{
    std::lock_guard<std::mutex> lk(mu_);
    // Read when a discovery answer arrives, so an AP already waiting in Admitted does not start to
    // report by itself.
    aps_.at(ap).conf.auto_report = on;
}

void Emulator::set_upgrade(int ap, UpgradeMode m)
{
    std::lock_guard<std::mutex> lk(mu_);
    aps_.at(ap).conf.upgrade = m;
}

void Emulator::set_rejoin(int ap, bool on)
{
    std::lock_guard<std::mutex> lk(mu_);
    aps_.at(ap).conf.rejoin = on;
}

ApState Emulator::state(int ap) const
{
    std::lock_guard<std::mutex> lk(mu_);
    return aps_.at(ap).state;
}

int Emulator::tag(int ap) const
{
    std::lock_guard<std::mutex> lk(mu_);
    return aps_.at(ap).st.tag;
}

ApStats Emulator::stats(int ap) const
{
    std::lock_guard<std::mutex> lk(mu_);
    return aps_.at(ap).st;
}

int Emulator::count_in(ApState s) const
{
    std::lock_guard<std::mutex> lk(mu_);
    return static_cast<int>(std::count_if(aps_.begin(), aps_.end(), [s](const Ap &a) { return a.state == s; }));
}

bool Emulator::in_service(int ap) const
{
    std::lock_guard<std::mutex> lk(mu_);
    const Ap &a = aps_.at(static_cast<size_t>(ap));
    // With echo on, an answer must have come since the AP last entered Running; one from an
    // earlier session does not count. With echo off, Running is enough.
    return a.state == ApState::Running && (!a.conf.echo || a.st.last_echo_answer >= a.st.running_since);
}

Mac Emulator::controller_mac() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return ac_mac_;
}

bool Emulator::send_frame(const Bytes &frame)
{
    std::lock_guard<std::mutex> lk(mu_);
    return send_frame_locked(frame);
}

bool Emulator::send_datagram(int ap, const Bytes &dgram)
{
    std::lock_guard<std::mutex> lk(mu_);
    // The bytes go out as given, without a header or sequence number added, so a test can send
    // malformed messages too.
    return send_udp_locked(aps_.at(ap), dgram);
}

void Emulator::send_discovery(int ap)
{
    std::lock_guard<std::mutex> lk(mu_);
    // Leaves the AP's state alone: the answer is counted, but moves the AP on only if it is in
    // Discovering.
    discovery_locked(aps_.at(ap));
}

void Emulator::send_report(int ap)
{
    std::lock_guard<std::mutex> lk(mu_);
    // Sends one report outside the retry cycle; the controller's answer is acted on only while the
    // AP is in Reporting.
    report_locked(aps_.at(ap));
}

void Emulator::send_echo(int ap)
{
    std::lock_guard<std::mutex> lk(mu_);
    echo_locked(aps_.at(ap));
}

void Emulator::send_time_request(int ap)
{
    std::lock_guard<std::mutex> lk(mu_);
    Ap &a = aps_.at(ap);
    send_udp_locked(a, time_request(a.conf.proto, a.udp_seq++, a.conf.ap_type));
}

void Emulator::send_portal_check(int ap, const PortalCheck &rec)
{
    std::lock_guard<std::mutex> lk(mu_);
    Ap &a = aps_.at(ap);
    send_udp_locked(a, portal_check(a.conf.proto, a.udp_seq++, a.conf.ap_type, rec));
}

void Emulator::send_pmk_r0(int ap, const PmkR0 &key)
{
    std::lock_guard<std::mutex> lk(mu_);
    Ap &a = aps_.at(ap);
    send_udp_locked(a, pmk_r0_upload(a.conf.proto, a.udp_seq++, a.conf.ap_type, key));
}

void Emulator::send_neighbors(int ap, const std::vector<NeighborEntry> &entries)
{
    std::lock_guard<std::mutex> lk(mu_);
    Ap &a = aps_.at(ap);
    send_udp_locked(a, neighbor_upload(a.conf.proto, a.udp_seq++, a.conf.ap_type, entries));
}

void Emulator::set_clients(int ap, std::vector<ClientSpec> clients)
{
    std::lock_guard<std::mutex> lk(mu_);
    aps_.at(ap).clients = std::move(clients);
}

void Emulator::send_clients(int ap, bool compress)
{
    std::lock_guard<std::mutex> lk(mu_);
    Ap &a = aps_.at(ap);
    std::vector<uint8_t> ids;
    // The ids the AP's configuration report used, 0 upwards and 8 upwards. With two and one SSIDs
    // they are 0, 1 and 8, and clients set on other ids are not sent.
    for (uint8_t i = 0; i < a.conf.ssid_24g; ++i)
        ids.push_back(i);
    for (uint8_t i = 0; i < a.conf.ssid_5g; ++i)
        ids.push_back(static_cast<uint8_t>(8 + i));
    send_udp_locked(a, client_report(a.conf.proto, a.udp_seq++, a.conf.ap_type,
                                     client_report_payload(a.conf.proto, ids, a.clients), compress));
    ++a.st.client_reports;
}

size_t Emulator::event_count() const
{
    std::lock_guard<std::mutex> lk(mu_);
    // Taken before an action, the count serves as `from` for events() or wait_event(), which then
    // see only what followed. clear_events() makes such a saved position invalid.
    return events_.size();
}

std::vector<Event> Emulator::events(size_t from) const
{
    std::lock_guard<std::mutex> lk(mu_);
    if (from >= events_.size())
        return {};
    return std::vector<Event>(events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end());
}

void Emulator::clear_events()
{
    std::lock_guard<std::mutex> lk(mu_);
    events_.clear();
}

bool Emulator::wait_for(const std::function<bool()> &pred, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        uint64_t gen;
        {
            std::lock_guard<std::mutex> lk(mu_);
            // Read before the predicate runs. If something changes while it runs, the counter no
            // longer matches and the wait below returns at once.
            gen = generation_;
        }
        // Called without the lock, because predicates use the public methods and a std::mutex
        // cannot be locked twice by one thread. It is tried at least once, even with a time-out of
        // zero.
        if (pred())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        std::unique_lock<std::mutex> lk(mu_);
        // The 50 ms cap makes the predicate run again without any emulator event, for conditions
        // that depend on something else, such as a file.
        cv_.wait_until(lk, std::min(deadline, now + std::chrono::milliseconds(50)),
                       [&] { return generation_ != gen; });
    }
}

std::optional<Event> Emulator::wait_event(const std::function<bool(const Event &)> &match,
                                          std::chrono::milliseconds timeout, size_t from)
{
    std::optional<Event> found;
    // Kept across calls of the predicate, so each event is offered to `match` once and a long
    // record is not searched again on every wake-up.
    size_t next = from;
    wait_for(
        [&] {
            std::lock_guard<std::mutex> lk(mu_);
            for (; next < events_.size(); ++next) {
                // Runs with mu_ held, so `match` must judge by the event alone; calling a method
                // of the emulator from it would deadlock.
                if (match(events_[next])) {
                    found = events_[next];
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

std::string run_quiet(std::vector<std::string> args, bool need_success)
{
    if (args.empty())
        return "nothing to run";
    std::vector<char *> argv;
    // Built before the fork: the emulator's thread may hold the allocator's lock at that moment,
    // so the child should not allocate. `args` is a copy because execvp() takes non-const
    // pointers.
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int st = 0;
    if (pid < 0)
        return errno_text("fork");
    if (::waitpid(pid, &st, 0) < 0)
        return errno_text("waitpid");
    // 127 is what the child exits with when execvp() fails, so it is reported as an error even
    // when the caller accepts other failures.
    if (!WIFEXITED(st) || WEXITSTATUS(st) == 127)
        return args[0] + " could not run";
    if (need_success && WEXITSTATUS(st) != 0)
        return args[0] + " failed with status " + std::to_string(WEXITSTATUS(st));
    return "";
}

namespace {

// Runs `ip [-n netns] -force -batch FILE` over the given lines; "" or an
// error text. Lines that fail (an address already there) do not stop the rest.
std::string ip_batch(const std::string &netns, const std::string &text)
{
    // mkstemp() writes the chosen name into this array, so it cannot be a pointer to a literal.
    char path[] = "/tmp/apemu-batch-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0)
        return errno_text("mkstemp");
    // A short write counts as failure, since ip would otherwise run a truncated last line.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok) {
        ::unlink(path);
        return "cannot write the ip batch file";
    }

    std::vector<std::string> args = {"ip"};
    if (!netns.empty()) {
        args.push_back("-n");
        args.push_back(netns);
    }
    // With -force ip carries on after a failing line, and its exit status then still shows the
    // failure, which is why the status is not required to be 0 below.
    args.insert(args.end(), {"-force", "-batch", path});
    // "File exists" for entries already there: not a failure here.
    std::string err = run_quiet(args, false);
    ::unlink(path);
    return err;
}

// Names that reach an ip batch line: plain interface names only.
bool plain_ifname(const std::string &s)
{
    // IFNAMSIZ includes the terminator, so a name has at most 15 characters.
    if (s.empty() || s.size() >= IFNAMSIZ)
        return false;
    // Blanks and line breaks are excluded because they would split the batch line into other
    // arguments or commands.
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.';
    });
}

} // namespace

std::string Emulator::add_addresses(const std::string &netns, const std::string &ifname,
                                    const std::vector<std::string> &ips, int prefix_len)
{
    if (!plain_ifname(ifname) || prefix_len < 0 || prefix_len > 32)
        return "bad interface name or prefix";
    std::string text;
    // Parsing and printing the address again leaves only a plain dotted quad in the line; a bad
    // one throws std::invalid_argument before anything is run.
    for (const auto &ip : ips)
        text += "address add " + ip_text(parse_ip(ip)) + "/" + std::to_string(prefix_len) + " dev " + ifname + "\n";
    return ip_batch(netns, text);
}

std::string Emulator::bind_neighbours(const std::string &netns, const std::string &ifname,
                                      const std::vector<std::string> &ips, const Mac &lladdr)
{
    if (!plain_ifname(ifname))
        return "bad interface name";
    std::string text;
    // Permanent entries need no ARP exchange and do not expire, so traffic to many addresses
    // starts without a burst of lookups. "replace" also makes a repeated call overwrite the old
    // entry.
    for (const auto &ip : ips)
        text += "neigh replace " + ip_text(parse_ip(ip)) + " lladdr " + mac_text(lladdr) + " dev " + ifname +
                " nud permanent\n";
    return ip_batch(netns, text);
}

Mac Emulator::interface_mac(const std::string &netns, const std::string &ifname)
{
    Mac m{};
    // The interface is looked up in the namespace of the socket opened under this guard. A
    // namespace that cannot be entered throws, while a failed socket or query returns the all-zero
    // address.
    NsGuard ns(netns);
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return m;
    ifreq ifr{};
    // Copies at most 15 characters into a zeroed structure, so the name is always terminated.
    std::strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFHWADDR, &ifr) == 0)
        std::memcpy(m.data(), ifr.ifr_hwaddr.sa_data, 6);
    ::close(fd);
    return m;
}

} // namespace apemu
