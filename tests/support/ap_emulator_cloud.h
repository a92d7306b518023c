// The AP emulator's cloud side: APs that reach a cloud controller over UDP
// only, every packet behind the 28-byte cloud header (the AP's MAC, protocol
// 3 or 4, a CRC-32 of the payload). Each AP has one UDP socket of its own on
// an ephemeral port; rebind() moves it to a new port, as a NAT that drops
// its mapping does. CloudNat puts the APs behind a masquerading namespace.
//
//   apemu::CloudEmulator::Options o;
//   o.netns = nat.inner_ns(); o.ac_ip = "10.77.0.1"; o.ac_port = 5000;
//   apemu::CloudEmulator emu({apemu::CloudApSpec::make(0)}, o);
//   emu.start(0);
//   emu.wait_for([&] { return emu.state(0) == apemu::ApState::Running; }, 5s);
//
// The header below is the emulator's own, written from the protocol
// description, apart from the daemon's headers.
#pragma once

#include "ap_emulator.h"

namespace apemu {

constexpr uint16_t kCloudAcPort = 5000;  // the controller's default port

struct CloudHeader {
    uint8_t ap_mac[6];
    uint16_t ap_proto_type;
    uint16_t seq_num;
    uint16_t pkt_type;
    uint16_t reserve;
    uint16_t ap_type;
    uint16_t vendor;
    uint16_t msg_type;
    uint32_t msg_length;
    uint32_t crc;
};
static_assert(sizeof(CloudHeader) == 28);
static_assert(offsetof(CloudHeader, ap_proto_type) == 6 && offsetof(CloudHeader, vendor) == 16);
static_assert(offsetof(CloudHeader, msg_length) == 20 && offsetof(CloudHeader, crc) == 24);

// zlib's CRC-32 from 0 of the bytes.
uint32_t cloud_crc(const uint8_t *p, size_t n);

// A packet: `h` with msg_length set to the payload's size and, when
// `with_crc` and the payload is not empty, crc set to its CRC; then the
// payload.
Bytes cloud_message(CloudHeader h, const Bytes &payload = {}, bool with_crc = true);

// The header of received bytes; nullopt when fewer than 28.
std::optional<CloudHeader> read_cloud(const uint8_t *p, size_t n);
inline std::optional<CloudHeader> read_cloud(const Bytes &b) { return read_cloud(b.data(), b.size()); }

struct CloudApSpec {
    Mac mac{};
    uint16_t proto = 4;             // 3: reports in the local v2 layout, 4: v3
    uint16_t ap_type = 70;          // a model the controller learns
    std::string model = "emu-cloud";
    uint32_t product_id = 0x00070000;
    uint8_t rf_num = 1, ssid_24g = 1, ssid_5g = 0;
    std::string config_version = "01";
    bool echo = true;               // keep echoing while running
    bool ack_pushes = true;         // acknowledge restart/restore/settings pushes
    bool rejoin = true;             // discover again after a link-down answer

    // AP number i: MAC 02:00:00:01:hi:lo (i + 1).
    static CloudApSpec make(uint32_t i);
};

class CloudEmulator {
public:
    struct Options {
        std::string netns;              // namespace of the APs' sockets (empty: current)
        std::string ac_ip = "10.77.0.1";
        uint16_t ac_port = kCloudAcPort;
        std::chrono::milliseconds discovery_retry{400};
        std::chrono::milliseconds report_retry{250};
        int report_tries = 3;           // then discover again
        std::chrono::milliseconds echo_interval{300};
        bool record = true;             // keep received packets
    };

    // Opens one socket per AP (inside opt.netns) and starts the loop thread;
    // throws std::runtime_error when a socket cannot be opened.
    CloudEmulator(std::vector<CloudApSpec> aps, Options opt);
    ~CloudEmulator();
    CloudEmulator(const CloudEmulator &) = delete;
    CloudEmulator &operator=(const CloudEmulator &) = delete;

    size_t size() const { return aps_.size(); }
    void start(int ap);
    void start_all(std::chrono::microseconds stagger = std::chrono::microseconds(0));
    void stop(int ap);

    ApState state(int ap) const;
    ApStats stats(int ap) const;
    int count_in(ApState s) const;
    // The AP's own UDP port (its source port before any NAT).
    uint16_t local_port(int ap) const;
    // A new socket on a new port for the AP; the old one is closed. False
    // when the socket cannot be opened.
    bool rebind(int ap);

    // Direct sends, now, with the AP's next sequence number.
    bool send_packet(int ap, const Bytes &pkt);
    void send_echo(int ap);
    void send_discovery(int ap);
    void set_clients(int ap, std::vector<ClientSpec> clients);
    void send_clients(int ap, bool compress = false);
    // A header for this AP (MAC, protocol, model, vendor, pkt_type 0x5858,
    // next sequence number) with msg_type `type`.
    CloudHeader header(int ap, uint16_t type);

    size_t event_count() const;
    std::vector<Event> events(size_t from = 0) const;
    bool wait_for(const std::function<bool()> &pred, std::chrono::milliseconds timeout);
    std::optional<Event> wait_event(const std::function<bool(const Event &)> &match,
                                    std::chrono::milliseconds timeout, size_t from = 0);

private:
    struct Ap {
        CloudApSpec conf;
        int fd = -1;
        uint16_t port = 0;
        ApState state = ApState::Idle;
        Clock::time_point due{};
        int report_tries = 0;
        uint16_t seq = 0;
        std::vector<ClientSpec> clients;
        ApStats st;
    };

    int open_socket(uint16_t *port);
    void loop();
    void on_packet(int ap, const uint8_t *p, size_t n, const Ip4 &from, uint16_t port, Clock::time_point now);
    void run_timers(Clock::time_point now);
    void set_state(Ap &a, ApState s, Clock::time_point due);
    CloudHeader header_locked(Ap &a, uint16_t type);
    bool send_locked(Ap &a, const Bytes &pkt);
    void discovery_locked(Ap &a);
    void report_locked(Ap &a);
    void echo_locked(Ap &a);

    Options opt_;
    std::vector<Ap> aps_;
    int wake_ = -1;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    bool stopping_ = false;
    bool fds_changed_ = false;
    std::thread thread_;
};

// A masquerading router namespace in front of the APs: a new namespace
// ("inner", 192.168.77.2/24, default route via .1) joined by a veth pair to
// `outer_ns` (192.168.77.1/24 there), whose forwarding is on and whose
// nftables masquerade rule rewrites everything leaving `outer_if` to that
// interface's address. Needs root and nft; removed on destruction.
class CloudNat {
public:
    // Throws std::runtime_error (with the failing step) when it cannot.
    CloudNat(const std::string &outer_ns, const std::string &outer_if);
    ~CloudNat();
    CloudNat(const CloudNat &) = delete;
    CloudNat &operator=(const CloudNat &) = delete;
    const std::string &inner_ns() const { return inner_; }
    static constexpr const char *kInnerAddr = "192.168.77.2";
    // Whether the nft program is installed.
    static bool available();

private:
    std::string outer_, inner_;
};

} // namespace apemu
