// The AP emulator's cloud side (ap_emulator_cloud.h).
#include "ap_emulator_cloud.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace apemu {

namespace {

// Size of the loop's receive buffer. recvfrom cuts a longer datagram to this many bytes, so a
// recorded event holds at most 2048.
constexpr size_t kMaxPacket = 2048;
// The longest one poll waits, and so roughly how late a timer can fire when no packet arrives.
constexpr std::chrono::milliseconds kTick{5};

} // namespace

uint32_t cloud_crc(const uint8_t *p, size_t n)
{
    return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(n)));
}

// Takes the header by value, so a caller can reuse its own; whatever msg_length and crc it held
// are overwritten here. Fields are copied in host byte order. A 1-byte payload gives a 29-byte
// packet with msg_length 1.
Bytes cloud_message(CloudHeader h, const Bytes &payload, bool with_crc)
{
    h.msg_length = static_cast<uint32_t>(payload.size());
    h.crc = with_crc && !payload.empty() ? cloud_crc(payload.data(), payload.size()) : 0;
    Bytes b(sizeof h + payload.size());
    std::memcpy(b.data(), &h, sizeof h);
    if (!payload.empty())
        std::memcpy(b.data() + sizeof h, payload.data(), payload.size());
    return b;
}

// Copies the header out instead of casting, since the bytes may not be aligned for it. Nothing is
// verified: neither msg_length nor crc is compared with what follows.
std::optional<CloudHeader> read_cloud(const uint8_t *p, size_t n)
{
    if (!p || n < sizeof(CloudHeader))
        return std::nullopt;
    CloudHeader h;
    std::memcpy(&h, p, sizeof h);
    return h;
}

CloudApSpec CloudApSpec::make(uint32_t i)
{
    CloudApSpec s;
    // Counting from 1 keeps AP 0 off an all-zero tail: i = 0 ends in 00:01, i = 255 in 01:00. Just
    // 16 bits are used, so addresses repeat after 65536 APs.
    const uint32_t n = i + 1;
    s.mac = {0x02, 0x00, 0x00, 0x01, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    return s;
}

CloudEmulator::CloudEmulator(std::vector<CloudApSpec> aps, Options opt) : opt_(std::move(opt))
{
    aps_.resize(aps.size());
    for (size_t i = 0; i < aps.size(); i++) {
        aps_[i].conf = aps[i];
        aps_[i].fd = open_socket(&aps_[i].port);
        if (aps_[i].fd < 0) {
            // The destructor does not run when a constructor throws, so the sockets already open
            // are closed here. Entries not reached yet still hold -1.
            for (auto &a : aps_)
                if (a.fd >= 0)
                    ::close(a.fd);
            throw std::runtime_error("apemu: cloud AP socket: " + std::string(std::strerror(errno)));
        }
    }
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Started last, because the loop reads aps_ and wake_ straight away. aps_ keeps its size from
    // here on, so indexes and references into it stay valid.
    thread_ = std::thread([this] { loop(); });
}

CloudEmulator::~CloudEmulator()
{
    {
        std::lock_guard<std::mutex> g(mu_);
        stopping_ = true;
    }
    uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
        // The loop also wakes at its tick.
    }
    // Join before closing: until the thread has ended it may still poll or read these descriptors.
    if (thread_.joinable())
        thread_.join();
    for (auto &a : aps_)
        if (a.fd >= 0)
            ::close(a.fd);
    ::close(wake_);
}

int CloudEmulator::open_socket(uint16_t *port)
{
    // A socket stays in the network namespace it was created in, so the guard is needed just for
    // this call; later sends and receives work from whichever namespace the thread is in.
    NsGuard in(opt_.netns);
    // Non-blocking is required: the loop reads a socket until recvfrom fails, and a blocking
    // socket would hang it there with mu_ held.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Address and port are left zero, so the kernel binds to all interfaces and picks a free port,
    // which getsockname then reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Sends nothing itself. It makes the AP due at once, and the loop's next pass sends the discovery.
// An index out of range throws std::out_of_range.
void CloudEmulator::start(int ap)
{
    std::lock_guard<std::mutex> g(mu_);
    Ap &a = aps_.at(ap);
    set_state(a, ApState::Discovering, Clock::now());
}

void CloudEmulator::start_all(std::chrono::microseconds stagger)
{
    std::lock_guard<std::mutex> g(mu_);
    auto at = Clock::now();
    for (auto &a : aps_) {
        set_state(a, ApState::Discovering, at);
        // With a stagger of 10 ms, three APs become due at 0, 10 and 20 ms, which spreads the
        // joins out.
        at += stagger;
    }
}

// An idle AP keeps its socket: arriving packets are still recorded and counted, and pushes still
// acknowledged, but its timers send nothing.
void CloudEmulator::stop(int ap)
{
    std::lock_guard<std::mutex> g(mu_);
    set_state(aps_.at(ap), ApState::Idle, Clock::now());
}

ApState CloudEmulator::state(int ap) const
{
    std::lock_guard<std::mutex> g(mu_);
    return aps_.at(ap).state;
}

ApStats CloudEmulator::stats(int ap) const
{
    std::lock_guard<std::mutex> g(mu_);
    return aps_.at(ap).st;
}

int CloudEmulator::count_in(ApState s) const
{
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (const auto &a : aps_)
        n += a.state == s;
    return n;
}

uint16_t CloudEmulator::local_port(int ap) const
{
    std::lock_guard<std::mutex> g(mu_);
    return aps_.at(ap).port;
}

// State, timers and sequence number carry on unchanged, so the controller sees the same AP
// continue from another port. The new socket is opened first; on failure the old one stays in use.
bool CloudEmulator::rebind(int ap)
{
    uint16_t port = 0;
    int fd = open_socket(&port);
    if (fd < 0)
        return false;
    std::lock_guard<std::mutex> g(mu_);
    Ap &a = aps_.at(ap);
    ::close(a.fd);
    a.fd = fd;
    a.port = port;
    // The loop may be inside poll with the old descriptor in its list. This flag, set under the
    // same lock as the close, makes it rebuild the list before it reads from a socket again.
    fds_changed_ = true;
    uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
        // The loop picks the new socket up at its tick.
    }
    return true;
}

// Needs mu_ held. Each call uses up a sequence number, even if the packet is not sent afterwards;
// after 65535 the count returns to 0.
CloudHeader CloudEmulator::header_locked(Ap &a, uint16_t type)
{
    CloudHeader h{};
    std::memcpy(h.ap_mac, a.conf.mac.data(), 6);
    h.ap_proto_type = a.conf.proto;
    h.seq_num = a.seq++;
    h.pkt_type = kPktNormal;
    h.ap_type = a.conf.ap_type;
    h.vendor = kVendor;
    h.msg_type = type;
    return h;
}

CloudHeader CloudEmulator::header(int ap, uint16_t type)
{
    std::lock_guard<std::mutex> g(mu_);
    return header_locked(aps_.at(ap), type);
}

// Needs mu_ held. True means the kernel accepted the whole datagram, not that it arrived. ac_ip
// has to be a numeric IPv4 address, as names are not looked up.
bool CloudEmulator::send_locked(Ap &a, const Bytes &pkt)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(opt_.ac_port);
    ::inet_pton(AF_INET, opt_.ac_ip.c_str(), &to.sin_addr);
    return ::sendto(a.fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
           static_cast<ssize_t>(pkt.size());
}

// The bytes go out untouched, so tests can send malformed packets. For a valid one, take the
// header from header() and build the packet with cloud_message().
bool CloudEmulator::send_packet(int ap, const Bytes &pkt)
{
    std::lock_guard<std::mutex> g(mu_);
    return send_locked(aps_.at(ap), pkt);
}

void CloudEmulator::discovery_locked(Ap &a)
{
    ProductInfo info{};
    // info is zeroed and the copy stops one byte short, so a model name that is too long is cut
    // but still ends in a zero byte.
    std::strncpy(info.ap_name, a.conf.model.c_str(), sizeof info.ap_name - 1);
    info.product_id = a.conf.product_id;
    info.ssid_num_24g = a.conf.ssid_24g;
    info.ssid_num_5g = a.conf.ssid_5g;
    info.rf_num = a.conf.rf_num;
    info.ap_type = a.conf.ap_type;
    Bytes payload(sizeof info);
    std::memcpy(payload.data(), &info, sizeof info);
    if (send_locked(a, cloud_message(header_locked(a, kDiscoveryReq), payload)))
        a.st.discovery_sent++;
    // A default time_point marks "not yet", so retries and later rejoins keep the time of the
    // first attempt.
    if (a.st.first_discovery_sent == Clock::time_point{})
        a.st.first_discovery_sent = Clock::now();
}

void CloudEmulator::report_locked(Ap &a)
{
    ReportSpec r;
    r.proto = a.conf.proto == 3 ? 2 : 3; // the cloud protocols carry local layouts 2 and 3
    // Missing characters fall back to "01": an empty config_version gives '0','1', and "7" gives
    // '7','1'.
    r.version[0] = a.conf.config_version.size() > 0 ? a.conf.config_version[0] : '0';
    r.version[1] = a.conf.config_version.size() > 1 ? a.conf.config_version[1] : '1';
    r.rf_num = a.conf.rf_num;
    r.ssid_24g = a.conf.ssid_24g;
    r.ssid_5g = a.conf.ssid_5g;
    if (send_locked(a, cloud_message(header_locked(a, kConfigReport), report_payload(r))))
        a.st.reports_sent++;
}

void CloudEmulator::echo_locked(Ap &a)
{
    if (send_locked(a, cloud_message(header_locked(a, kEcho)))) {
        a.st.echo_sent++;
        a.st.last_echo_sent = Clock::now();
    }
}

// Works in any state and leaves the echo timer alone, so it comes on top of the periodic echoes.
void CloudEmulator::send_echo(int ap)
{
    std::lock_guard<std::mutex> g(mu_);
    echo_locked(aps_.at(ap));
}

// Does not change the state. The answer is counted, but moves the AP on to reporting only if it is
// discovering at that moment.
void CloudEmulator::send_discovery(int ap)
{
    std::lock_guard<std::mutex> g(mu_);
    discovery_locked(aps_.at(ap));
}

void CloudEmulator::set_clients(int ap, std::vector<ClientSpec> clients)
{
    std::lock_guard<std::mutex> g(mu_);
    aps_.at(ap).clients = std::move(clients);
}

void CloudEmulator::send_clients(int ap, bool compress)
{
    std::lock_guard<std::mutex> g(mu_);
    Ap &a = aps_.at(ap);
    std::vector<uint8_t> ids;
    for (uint8_t i = 0; i < a.conf.ssid_24g; i++)
        ids.push_back(i);
    // 2.4 GHz ids start at 0 and 5 GHz ids at 8: ssid_24g = 2 with ssid_5g = 1 gives 0, 1, 8.
    for (uint8_t i = 0; i < a.conf.ssid_5g; i++)
        ids.push_back(static_cast<uint8_t>(8 + i));
    Bytes plain = client_report_payload(3, ids, a.clients);
    CloudHeader h = header_locked(a, kClientReport);
    Bytes pkt;
    if (compress) {
        // compress2 takes out as the buffer's capacity and writes back the size used, so the
        // buffer starts at zlib's worst case and is trimmed afterwards.
        uLongf out = compressBound(plain.size());
        Bytes z(out);
        compress2(z.data(), &out, plain.data(), plain.size(), Z_DEFAULT_COMPRESSION);
        z.resize(out);
        // reserve carries the uncompressed length, while msg_length and crc describe the
        // compressed bytes actually sent. The field has 16 bits, so the plain report must stay
        // under 65536 bytes.
        h.reserve = static_cast<uint16_t>(plain.size());
        pkt = cloud_message(h, z);
    } else {
        h.reserve = static_cast<uint16_t>(plain.size());
        pkt = cloud_message(h, plain);
    }
    if (send_locked(a, pkt))
        a.st.client_reports++;
}

// Needs mu_ held. A due time of now makes run_timers act on its next pass over this AP.
void CloudEmulator::set_state(Ap &a, ApState s, Clock::time_point due)
{
    a.state = s;
    a.due = due;
    // Each entry into Reporting gets the full number of tries, whatever an earlier join used up.
    if (s == ApState::Reporting)
        a.report_tries = 0;
    cv_.notify_all();
}

// Runs on the loop thread with mu_ held. Replies change state here, but the packet that follows a
// change is sent by run_timers, later in the same pass.
void CloudEmulator::on_packet(int ap, const uint8_t *p, size_t n, const Ip4 &from, uint16_t port,
                              Clock::time_point now)
{
    Ap &a = aps_[ap];
    // Recorded before parsing, so datagrams too short for a header also show up as events.
    if (opt_.record)
        events_.push_back(Event{now, Event::Datagram, ap, Bytes(p, p + n), from, port});
    auto h = read_cloud(p, n);
    if (!h)
        return;
    // The switch looks at the low byte alone, so a msg_type of 0x0103 is handled as 0x03. The
    // link-down test below compares the full value.
    const uint8_t type = h->msg_type & 0xff;
    if (h->pkt_type == kPktLinkDown && h->msg_type == kLinkDownType) {
        a.st.link_down++;
        // Only a notice about this AP's own MAC ends its session.
        if (std::memcmp(h->ap_mac, a.conf.mac.data(), 6) != 0)
            return;
        // A stopped AP stays stopped. With rejoin off, the state is kept, and a running AP goes on
        // echoing after the notice.
        if (a.conf.rejoin && a.state != ApState::Idle)
            set_state(a, ApState::Discovering, now);
        return;
    }
    switch (type) {
    case kDiscoveryResp:
        a.st.answers++;
        // A late or repeated answer is counted but does not restart the report phase.
        if (a.state == ApState::Discovering)
            set_state(a, ApState::Reporting, now);
        break;
    case kConfigReport:
        if (a.state != ApState::Reporting)
            break;
        // A one-byte payload is a verdict: 0 accepts the AP. The check on n comes first because
        // msg_length is only the sender's claim, and the byte may not have been received.
        if (h->msg_length == 1 && n > sizeof(CloudHeader) && p[sizeof(CloudHeader)] == 0) {
            a.st.running_since = now;
            set_state(a, ApState::Running, now + opt_.echo_interval);
        } else if (h->msg_length == 1) {
            // No timer leaves this state; it takes start(), stop() or a link-down notice with
            // rejoin on.
            set_state(a, ApState::Refused, now);
        } else {
            // The controller's full configuration: it dropped the entry; the
            // AP takes the configuration and joins again.
            set_state(a, ApState::Discovering, now);
        }
        break;
    case kEcho:
        a.st.echo_answers++;
        break;
    case kClientReport:
        a.st.client_answers++;
        break;
    case kRestart:
    case kRestore:
    case kConfigSetting:
    case kSimpleConfig:
        a.st.pushes++;
        if (a.conf.ack_pushes) {
            // The acknowledgement reuses the push's header, so it returns the same sequence number
            // and msg_type and uses up none of the AP's own. Its payload is a single zero byte,
            // sent with crc 0.
            CloudHeader ack = *h;
            std::memcpy(ack.ap_mac, a.conf.mac.data(), 6);
            if (send_locked(a, cloud_message(ack, Bytes{0}, false)))
                a.st.acks_sent++;
        }
        break;
    default:
        break;
    }
}

void CloudEmulator::run_timers(Clock::time_point now)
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
            // With 3 tries and a 250 ms retry, reports go out at about 0, 250 and 500 ms; at 750
            // ms the AP gives up and goes back to discovery.
            if (a.report_tries++ >= opt_.report_tries) {
                set_state(a, ApState::Discovering, now);
                break;
            }
            report_locked(a);
            a.due = now + opt_.report_retry;
            break;
        case ApState::Running:
            if (a.conf.echo)
                echo_locked(a);
            // Rescheduled even with echo off: such an AP stays Running but silent, which lets a
            // test watch the controller time it out.
            a.due = now + opt_.echo_interval;
            break;
        default:
            // Idle and Refused have nothing to send. The long delay holds up nothing, since
            // set_state replaces due on the next change.
            a.due = now + std::chrono::hours(1);
            break;
        }
    }
}

void CloudEmulator::loop()
{
    std::vector<pollfd> fds;
    std::vector<int> owner;
    // Entry 0 is the wake descriptor, and owner[i] is the AP index behind fds[i]. Calls need mu_
    // held, because rebind() changes the descriptors.
    auto rebuild = [&] {
        fds.clear();
        owner.clear();
        fds.push_back({wake_, POLLIN, 0});
        owner.push_back(-1);
        for (size_t i = 0; i < aps_.size(); i++) {
            fds.push_back({aps_[i].fd, POLLIN, 0});
            owner.push_back(static_cast<int>(i));
        }
    };
    {
        std::lock_guard<std::mutex> g(mu_);
        rebuild();
    }
    uint8_t buf[kMaxPacket];
    for (;;) {
        ::poll(fds.data(), fds.size(), static_cast<int>(kTick.count()));
        // Taken after poll returns, so callers on other threads are not blocked while the loop
        // waits.
        std::lock_guard<std::mutex> g(mu_);
        if (stopping_)
            return;
        const auto now = Clock::now();
        if (fds_changed_) {
            fds_changed_ = false;
            uint64_t v;
            // Empties the eventfd; left readable, it would make every following poll return at
            // once. It is non-blocking, so the read after the last one fails and ends the loop.
            while (::read(wake_, &v, sizeof v) > 0) {
            }
            rebuild();
            // The poll results belong to the old list, so they are dropped and the new one is
            // polled. Waiting datagrams are still reported then.
            continue;
        }
        for (size_t i = 1; i < fds.size(); i++) {
            if (!(fds[i].revents & POLLIN))
                continue;
            for (;;) {
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t n = ::recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
                if (n < 0)
                    break;
                Ip4 ip;
                std::memcpy(ip.data(), &from.sin_addr.s_addr, 4);
                on_packet(owner[i], buf, static_cast<size_t>(n), ip, ntohs(from.sin_port), now);
            }
        }
        // Timers run after the packets, so an answer that has just arrived stops a retry that
        // would have been due in this pass.
        run_timers(now);
        // set_state signals state changes alone; this also wakes waiters for new events and
        // counters.
        cv_.notify_all();
    }
}

size_t CloudEmulator::event_count() const
{
    std::lock_guard<std::mutex> g(mu_);
    return events_.size();
}

// Returns a copy, so the caller can go through it without the lock. Take event_count() before an
// action and pass it as from to see just what came later.
std::vector<Event> CloudEmulator::events(size_t from) const
{
    std::lock_guard<std::mutex> g(mu_);
    if (from >= events_.size())
        return {};
    return std::vector<Event>(events_.begin() + static_cast<long>(from), events_.end());
}

bool CloudEmulator::wait_for(const std::function<bool()> &pred, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    for (;;) {
        // Called without mu_, because predicates use state(), events() and the like, which lock it
        // themselves. It is tested at least once, even with a zero timeout.
        if (pred())
            return true;
        if (Clock::now() >= end)
            return false;
        std::unique_lock<std::mutex> l(mu_);
        // A notification sent between the test and this wait is missed, so the wait is capped at
        // 50 ms. The timeout can be overrun by about as much.
        cv_.wait_for(l, std::chrono::milliseconds(50));
    }
}

// Copies and searches the events again on each wake-up, and returns the earliest match at or after
// from. With opt.record off there are no events, so it runs into the timeout.
std::optional<Event> CloudEmulator::wait_event(const std::function<bool(const Event &)> &match,
                                               std::chrono::milliseconds timeout, size_t from)
{
    std::optional<Event> found;
    wait_for(
        [&] {
            for (auto &e : events(from))
                if (match(e)) {
                    found = e;
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

// ------------------------------------------------------------------ CloudNat

bool CloudNat::available()
{
    return run_quiet({"nft", "--version"}) == "";
}

CloudNat::CloudNat(const std::string &outer_ns, const std::string &outer_if)
    : outer_(outer_ns), inner_(outer_ns + "-nat")
{
    auto step = [&](const std::vector<std::string> &args) {
        std::string err = run_quiet(args);
        if (!err.empty()) {
            // Deleting the namespace also removes the veth pair, since one end lives in it. This
            // must happen here, as the destructor does not run after a throw.
            run_quiet({"ip", "netns", "del", inner_}, false);
            throw std::runtime_error("apemu: NAT set-up: " + err);
        }
    };
    step({"ip", "netns", "add", inner_});
    step({"ip", "-n", outer_, "link", "add", "nat0", "type", "veth", "peer", "name", "in0", "netns", inner_});
    step({"ip", "-n", outer_, "addr", "add", "192.168.77.1/24", "dev", "nat0"});
    step({"ip", "-n", outer_, "link", "set", "nat0", "up"});
    step({"ip", "-n", inner_, "addr", "add", std::string(kInnerAddr) + "/24", "dev", "in0"});
    step({"ip", "-n", inner_, "link", "set", "in0", "up"});
    step({"ip", "-n", inner_, "link", "set", "lo", "up"});
    // Has to follow the address and link-up steps: the kernel refuses a gateway it cannot reach
    // yet.
    step({"ip", "-n", inner_, "route", "add", "default", "via", "192.168.77.1"});
    step({"ip", "netns", "exec", outer_, "sysctl", "-qw", "net.ipv4.ip_forward=1"});
    step({"ip", "netns", "exec", outer_, "nft", "add", "table", "ip", "apemu_nat"});
    step({"ip", "netns", "exec", outer_, "nft", "add", "chain", "ip", "apemu_nat", "post",
          "{ type nat hook postrouting priority 100 ; }"});
    // Limited to outer_if, so traffic leaving by other interfaces keeps its source address.
    // Connection tracking maps the replies back to the APs.
    step({"ip", "netns", "exec", outer_, "nft", "add", "rule", "ip", "apemu_nat", "post", "oifname", outer_if,
          "masquerade"});
}

CloudNat::~CloudNat()
{
    run_quiet({"ip", "netns", "del", inner_}, false);
    // The table lives in the outer namespace, so deleting the inner one does not remove it. IP
    // forwarding there stays on.
    run_quiet({"ip", "netns", "exec", outer_, "nft", "delete", "table", "ip", "apemu_nat"}, false);
}

} // namespace apemu
