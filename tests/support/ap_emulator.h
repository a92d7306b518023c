// A fake peer that plays many APs against a real controller daemon: layer-2
// discovery on a raw packet socket, the UDP management channel on one socket
// per AP (bound to the AP's address, port 5246), configuration reports of
// protocol versions 1 to 3, echo, time requests, and acknowledgements of the
// controller's pushes (unicast or tagged frames). Everything the controller
// sends is recorded with a time stamp for tests to inspect.
//
// The wire records below are this emulator's own, written from the protocol
// description and kept apart from the daemon's headers, so that a test checks
// the daemon against the protocol rather than against itself.
//
//   apemu::Emulator::Options o;
//   o.netns = net.ap_ns(); o.echo_interval = 300ms;
//   apemu::Emulator emu({apemu::ApSpec::make(0, "10.77.0.77")}, o);
//   emu.start(0);
//   ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == apemu::ApState::Running; }, 5s));
//
// One thread runs an epoll loop over all sockets; no thread per AP.
#pragma once

#include <array>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace apemu {

static_assert(std::endian::native == std::endian::little,
              "the AP protocol is little-endian; the records below are laid out for such a host");

using Mac = std::array<uint8_t, 6>;
using Ip4 = std::array<uint8_t, 4>;  // network order
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- constants

constexpr uint16_t kEtherDiscovery = 0x5858;  // discovery, answers, scans
constexpr uint16_t kEtherTagged = 0x5757;     // pushes to selected or all APs
constexpr uint16_t kVendor = 6024;
constexpr uint16_t kApPort = 5246;
constexpr uint16_t kAcPort = 5247;
constexpr uint16_t kPktNormal = 0x5858;
constexpr uint16_t kPktUpgrade = 0x5959;
constexpr uint16_t kPktLinkDown = 0x5A5A;
constexpr uint16_t kLinkDownType = 0x0100;    // msg_type of the link-down notice

// Low byte of msg_type.
enum MsgType : uint8_t {
    kEcho = 0,
    kScan = 1,
    kDiscoveryReq = 2,
    kDiscoveryResp = 3,
    kRestart = 4,
    kRestore = 5,
    kUpgrade = 6,
    kConfigSetting = 7,
    kConfigReport = 8,
    kClientReport = 9,
    kAlarm = 11,
    kAcIpChange = 12,
    kTimeSync = 13,
    kSimpleConfig = 16,
    kUpgradeReport = 22,     // an AP's upgrade stage report
    kUpgradeReportAck = 23,  // the controller's acknowledgement of a report
    kPortalCheck = 24,       // request and answer
    kUploadPmkR0 = 38,
    kUploadNeighbor = 39,
    kDistributePmkR0 = 40,   // controller to a neighbour, pkt_type 0x5959
};

// Stage reports of an upgrading AP (the report's one data byte).
enum UpgradeStage : uint8_t {
    kStageWriting = 0,
    kStageFailed = 1,
    kStageSucceeded = 2,
    kStageReceiving = 3,
};

// ------------------------------------------------------------- wire records

// Layer-2 frame header (both ethertypes), 32 bytes; the Ethernet header is
// its first 14 bytes. The ethertype is kept as two bytes (the Ethernet type
// field is big-endian; both values have equal bytes anyway).
struct EthHeader {
    uint8_t dmac[6];
    uint8_t smac[6];
    uint8_t ether_type[2];
    uint8_t seq_num;
    uint8_t reserve;      // request kind; 1 in an answer; tagged: 1 selected, 3 all
    uint8_t dip[4];
    uint8_t sip[4];
    uint16_t ap_type;
    uint16_t vendor;
    uint16_t msg_type;
    uint16_t msg_length;
};
static_assert(sizeof(EthHeader) == 32);
static_assert(offsetof(EthHeader, seq_num) == 14 && offsetof(EthHeader, reserve) == 15);
static_assert(offsetof(EthHeader, dip) == 16 && offsetof(EthHeader, sip) == 20);
static_assert(offsetof(EthHeader, ap_type) == 24 && offsetof(EthHeader, vendor) == 26);
static_assert(offsetof(EthHeader, msg_type) == 28 && offsetof(EthHeader, msg_length) == 30);

constexpr size_t kTagMaskOffset = 32;
constexpr size_t kTagMaskLen = 64;
constexpr size_t kTaggedHeaderLen = 96;
constexpr size_t kMaxFrame = 1514;

// Discovery request data, 44 bytes.
struct ProductInfo {
    char ap_name[32];
    uint32_t product_id;
    uint8_t ssid_num_24g;
    uint8_t ssid_num_5g;
    uint8_t rf_num;
    uint8_t flag_old_crc;
    uint16_t ap_type;
    uint8_t pad[2];
};
static_assert(sizeof(ProductInfo) == 44);
static_assert(offsetof(ProductInfo, product_id) == 32 && offsetof(ProductInfo, ssid_num_24g) == 36);
static_assert(offsetof(ProductInfo, rf_num) == 38 && offsetof(ProductInfo, ap_type) == 40);

// UDP datagram header, 16 bytes, all fields u16 little-endian.
struct UdpHeader {
    uint16_t ap_proto_type;
    uint16_t seq_num;
    uint16_t pkt_type;
    uint16_t reserve;
    uint16_t ap_type;
    uint16_t vendor;
    uint16_t msg_type;
    uint16_t msg_length;
};
static_assert(sizeof(UdpHeader) == 16);
static_assert(offsetof(UdpHeader, vendor) == 10 && offsetof(UdpHeader, msg_length) == 14);

// Portal-check record (message 24), 616 bytes: the kind of check in a
// request, the verdict in an answer.
struct PortalCheck {
    int32_t msg_type;
    uint8_t auth_type;
    uint8_t os_type;
    uint8_t pad0[2];
    uint64_t ph_num;
    uint32_t ph_psword;
    char username[16];
    char password[16];       // or the access code
    char client_mac[18];     // "aa:bb:cc:dd:ee:ff"
    char ssid[33];
    char url[512];
    uint8_t pad1;
};
static_assert(sizeof(PortalCheck) == 616);
static_assert(offsetof(PortalCheck, ph_num) == 8 && offsetof(PortalCheck, username) == 20);
static_assert(offsetof(PortalCheck, password) == 36 && offsetof(PortalCheck, client_mac) == 52);
static_assert(offsetof(PortalCheck, ssid) == 70 && offsetof(PortalCheck, url) == 103);

// PMK-R0 key record (messages 38 and 40), 54 bytes.
struct PmkR0 {
    uint8_t sta_mac[6];
    uint8_t pmk_r0[32];
    uint8_t pmk_r0_name[16];
};
static_assert(sizeof(PmkR0) == 54);

// One entry of a neighbour upload (message 39), 38 bytes: a BSSID heard.
struct NeighborEntry {
    uint8_t wl_mac[6];
    uint8_t ssid[32];
};
static_assert(sizeof(NeighborEntry) == 38);

// --------------------------------------------------- builders and readers

// Discovery request (ethertype 0x5858, msg_type 2) from an AP: broadcast
// destination, dip 255.255.255.255, `kind` in reserve; with `info` its 44
// bytes follow (msg_length 44), else msg_length 0.
Bytes discovery_request(const Mac &ap_mac, const Ip4 &ap_ip, uint8_t kind, uint8_t seq,
                        uint16_t ap_type, const ProductInfo *info);

// An AP's upgrade stage report (message 22, one data byte `stage`),
// pkt_type 0x5858, vendor 6024.
Bytes upgrade_report(uint16_t proto, uint16_t seq, uint16_t ap_type, uint8_t stage);

// A datagram: `h` with msg_length set to `payload.size()`, then the payload.
Bytes udp_message(UdpHeader h, const Bytes &payload = {});

// Echo request (message 0, no payload), pkt_type 0x5858, vendor 6024.
Bytes echo_request(uint16_t proto, uint16_t seq, uint16_t ap_type);

// Time request (message 13, no payload).
Bytes time_request(uint16_t proto, uint16_t seq, uint16_t ap_type);

// A portal check (message 24) carrying `rec`; a PMK-R0 upload (38) of one
// key; a neighbour upload (39) of the entries in order. pkt_type 0x5858.
Bytes portal_check(uint16_t proto, uint16_t seq, uint16_t ap_type, const PortalCheck &rec);
Bytes pmk_r0_upload(uint16_t proto, uint16_t seq, uint16_t ap_type, const PmkR0 &key);
Bytes neighbor_upload(uint16_t proto, uint16_t seq, uint16_t ap_type, const std::vector<NeighborEntry> &entries);

// An AP's answer to a controller request whose header is `req`: proto,
// seq_num, pkt_type and ap_type copied, vendor 6024, msg_type copied whole
// (or `msg_type` when given), one payload byte `result` (0 = done).
Bytes push_answer(const UdpHeader &req, uint8_t result, std::optional<uint16_t> msg_type = {});

// What a configuration report describes. Radios: rf_num (1 or 2; the second
// is the 5 GHz one); SSIDs: ssid_24g numbered from 0, then ssid_5g from 8.
struct ReportSpec {
    uint16_t proto = 3;                 // 1, 2 or 3: selects the layout
    char version[2] = {'0', '1'};       // configuration version, two digits
    uint8_t rf_num = 1;
    uint8_t ssid_24g = 1;
    uint8_t ssid_5g = 0;
    Ip4 ip{};                           // the AP's own address (config_basic ip)
    Ip4 mask{255, 255, 255, 0};
    Ip4 gateway{};
    std::string ap_name = "emu-ap";
    std::string firmware = "V1.0.0";
};

// Payload of a configuration report (after the 16-byte header) in the layout
// of conf.proto, every reserved slot included (zero), so that nothing the
// controller reads at a fixed offset lies beyond msg_length:
//   v3: 1012 bytes (one radio) / 1480 (two);
//   v2: 114 + 110 N + 18 (one radio) / 1462 (two);
//   v1: 112 + 110 N + 64 (one radio) / 1696 (two).
Bytes report_payload(const ReportSpec &conf);

// Whole report datagram (message 8).
Bytes config_report(uint16_t seq, uint16_t ap_type, const ReportSpec &conf);

// One client an AP reports (message 9).
struct ClientSpec {
    Mac mac{};
    Ip4 ip{};
    uint8_t ssid_id = 0;           // the SSID block that lists it
    uint16_t signal = 40;
    float flow = 0;                // traffic counter
    bool int_flow = false;         // sent as an unsigned 32-bit integer (the integer-counter model)
    uint32_t time = 0;             // link time
    uint8_t auth_type = 0;
    uint8_t client_type = 5;
    std::string auth_info;         // at most 16 bytes are sent
    uint32_t internet_time = 0;
    uint8_t call_auth_flag = 0;
};

// Payload of a client report: one block per SSID number of `ssid_ids`, in
// that order (ssid_id, client count, the entries of the clients listed in
// that SSID, in the order given). Entries are 56 bytes for protocol 2 and 3
// (the no-traffic sample fields zero) and 20 bytes for protocol 1.
Bytes client_report_payload(uint16_t proto, const std::vector<uint8_t> &ssid_ids,
                            const std::vector<ClientSpec> &clients);

// Whole client report datagram (message 9). Compressed: the payload is
// deflated with zlib, msg_length is the compressed length and reserve the
// length after inflation (the controller inflates only protocol 2).
Bytes client_report(uint16_t proto, uint16_t seq, uint16_t ap_type, const Bytes &payload, bool compress);

// Readers: copy the header out of received bytes after checking the length;
// nullopt when too short.
std::optional<EthHeader> read_eth(const uint8_t *p, size_t n);
std::optional<UdpHeader> read_udp(const uint8_t *p, size_t n);
inline std::optional<EthHeader> read_eth(const Bytes &b) { return read_eth(b.data(), b.size()); }
inline std::optional<UdpHeader> read_udp(const Bytes &b) { return read_udp(b.data(), b.size()); }

// Whether tag t (1..512) is selected in the mask of a tagged frame (at least
// 96 bytes long; false otherwise).
bool tag_selected(const Bytes &frame, int tag);

// Text forms, for messages and tests.
std::string mac_text(const Mac &m);              // "02:00:00:00:00:01"
std::string ip_text(const Ip4 &a);               // "10.77.0.2"
Ip4 parse_ip(const std::string &dotted);         // throws std::invalid_argument
Ip4 ip_plus(const Ip4 &a, uint32_t n);           // a + n as a 32-bit number
Mac mac_plus(const Mac &m, uint32_t n);

// Runs a program (searched on PATH) with the arguments, its output
// discarded, and waits for it: "" or an error text (it could not run, or,
// with need_success, it ended with a non-zero status).
std::string run_quiet(std::vector<std::string> args, bool need_success = true);

// Holds the calling thread in another network namespace (by name, as "ip
// netns" keeps them; empty: stay) while it lives; throws std::runtime_error
// when it cannot enter.
class NsGuard {
public:
    explicit NsGuard(const std::string &ns);
    ~NsGuard();
    NsGuard(const NsGuard &) = delete;
    NsGuard &operator=(const NsGuard &) = delete;

private:
    int old_ = -1;
};

// ------------------------------------------------------------------ the APs

// How an emulated AP takes an upgrade request (message 6, by datagram or
// tagged frame) while running.
enum class UpgradeMode {
    Complete,  // answers "0", then reports 3, 0, 2, each resent until
               // acknowledged with message 23; restarts and joins again
    Silent,    // never answers
    Stall,     // answers "0", reports 3 until acknowledged, then nothing more
};

// One emulated AP.
struct ApSpec {
    Mac mac{};
    std::string ip;                 // dotted; its own address on the APs' side
    uint8_t kind = 2;               // discovery request kind (reserve)
    uint16_t ap_type = 70;          // a model the controller learns from product_info
    bool product_info = true;       // send the 44-byte product record
    std::string model = "emu-ap";   // product record name
    uint32_t product_id = 0x00070000;
    uint16_t proto = 3;             // protocol version of its reports and echoes
    uint8_t rf_num = 1, ssid_24g = 1, ssid_5g = 0;
    std::string config_version = "01";
    bool open_udp = true;           // bind a UDP socket on ip:5246 (needs the address)
    bool auto_report = true;        // report the configuration once answered
    bool echo = true;               // keep echoing while running
    bool ack_pushes = true;         // acknowledge restart/restore/settings pushes
    bool rejoin = true;             // discover again after a link-down notice
    UpgradeMode upgrade = UpgradeMode::Complete;

    // AP number i: MAC 02:00:00:00:hi:lo (i + 1), the given address.
    static ApSpec make(uint32_t i, const std::string &ip);
};

enum class ApState {
    Idle,         // not started, rebooting after a restart, or stopped
    Discovering,  // sending discovery requests until answered
    Admitted,     // answered with a tag; not reporting (auto_report off)
    Reporting,    // sending its configuration report until answered
    Running,      // report accepted; echoing
    Refused,      // discovery answer without a tag, or report answered with 1
    Upgrading,    // upgrade request answered "0": reporting its stages
    Rebooting,    // upgrade succeeded: restarting, then discovering again
};
const char *state_name(ApState s);

// One thing the controller sent, as received.
struct Event {
    enum Kind { Frame, Datagram };
    Clock::time_point at;
    Kind kind = Frame;
    int ap = -1;             // the AP it reached: the UDP socket's owner, or the
                             // frame's destination MAC; -1 for broadcast frames
    Bytes bytes;             // whole frame (Ethernet header included) or datagram
    Ip4 from_ip{};           // datagrams: sender address and port
    uint16_t from_port = 0;
};

struct ApStats {
    int tag = 0;                      // from the last discovery answer, 0 none
    unsigned discovery_sent = 0;
    unsigned answers = 0;             // discovery answers received
    unsigned reports_sent = 0;
    unsigned echo_sent = 0;
    unsigned echo_answers = 0;
    unsigned pushes = 0;              // restart/restore/settings messages received
    unsigned acks_sent = 0;
    unsigned link_down = 0;           // link-down notices received
    unsigned client_reports = 0;      // client reports sent
    unsigned client_answers = 0;      // answers to client reports
    Clock::time_point first_discovery_sent{};
    Clock::time_point last_echo_sent{};
    Clock::time_point last_echo_answer{};
    Clock::time_point running_since{};
    unsigned upgrade_requests = 0;    // upgrade requests received (any state)
    unsigned upgrade_answers = 0;     // answers "0" sent
    std::vector<int> stages_acked;    // stage reports acknowledged with 23, in order
    unsigned upgrades_done = 0;       // success reports acknowledged
};

class Emulator {
public:
    struct Options {
        std::string netns;              // network namespace of the APs (empty: current)
        std::string ifname = "ap0";     // interface of the APs' side
        std::string ac_ip;              // controller address; empty: learned from answers
        int prefix_len = 24;            // mask reported in configuration reports
        std::chrono::milliseconds discovery_retry{1000};
        std::chrono::milliseconds report_retry{1000};
        int report_tries = 5;           // then discover again
        std::chrono::milliseconds echo_interval{20000};
        std::chrono::milliseconds tick{5};
        std::chrono::milliseconds upgrade_step{100};   // between stage reports, and resend
        std::chrono::milliseconds reboot_delay{200};   // after a successful upgrade
        bool record = true;             // keep received frames/datagrams
    };

    // Opens the sockets (inside opt.netns) and starts the loop thread; throws
    // std::runtime_error when a socket cannot be opened or bound.
    Emulator(std::vector<ApSpec> aps, Options opt);
    ~Emulator();
    Emulator(const Emulator &) = delete;
    Emulator &operator=(const Emulator &) = delete;

    size_t size() const { return aps_.size(); }
    const ApSpec &conf(int ap) const { return aps_.at(ap).conf; }

    // Start discovering now (or `stagger` apart, in order, for start_all).
    void start(int ap);
    void start_all(std::chrono::microseconds stagger = std::chrono::microseconds(0));
    // Go idle: no further requests or echoes (received traffic still recorded).
    void stop(int ap);

    void set_echo(int ap, bool on);
    void set_ack(int ap, bool on);
    void set_auto_report(int ap, bool on);
    void set_rejoin(int ap, bool on);
    void set_upgrade(int ap, UpgradeMode m);

    ApState state(int ap) const;
    int tag(int ap) const;
    ApStats stats(int ap) const;
    int count_in(ApState s) const;
    // Running, and (when it echoes) an echo answered since it entered that
    // state: the controller has finished with its configuration report (the
    // answer leaves before the controller records the AP's tag; the echo's
    // answer comes from the same thread, after).
    bool in_service(int ap) const;
    Mac controller_mac() const;  // from the last discovery answer (zero: none yet)

    // Direct sends outside the state machine. The frame is sent as given; a
    // datagram leaves the AP's own socket for the controller's port 5247.
    bool send_frame(const Bytes &frame);
    bool send_datagram(int ap, const Bytes &dgram);
    // One request/report/echo/time request of this AP, now, with its next
    // sequence number (state unchanged).
    void send_discovery(int ap);
    void send_report(int ap);
    void send_echo(int ap);
    void send_time_request(int ap);
    // The AP's portal check, PMK-R0 upload or neighbour upload, now.
    void send_portal_check(int ap, const PortalCheck &rec);
    void send_pmk_r0(int ap, const PmkR0 &key);
    void send_neighbors(int ap, const std::vector<NeighborEntry> &entries);
    // The clients the AP reports from now on, and one client report of them
    // now (its SSID blocks: 0.. ssid_24g - 1, then 8.. for the 5 GHz ones).
    void set_clients(int ap, std::vector<ClientSpec> clients);
    void send_clients(int ap, bool compress = false);

    // Recorded events.
    size_t event_count() const;
    std::vector<Event> events(size_t from = 0) const;
    void clear_events();

    // Waits until `pred` holds (evaluated without the emulator's lock, so it
    // may call any method) or the time-out passes; re-evaluated at every
    // received message and state change, and every 50 ms.
    bool wait_for(const std::function<bool()> &pred, std::chrono::milliseconds timeout);
    // Waits for an event from index `from` on that matches; returns it.
    std::optional<Event> wait_event(const std::function<bool(const Event &)> &match,
                                    std::chrono::milliseconds timeout, size_t from = 0);

    // Adds the addresses (dotted, with /prefix_len) to `ifname` in network
    // namespace `netns` (empty: the current one) with one `ip -batch` run;
    // addresses already present are skipped. Returns "" or an error text.
    static std::string add_addresses(const std::string &netns, const std::string &ifname,
                                     const std::vector<std::string> &ips, int prefix_len);
    // Binds the addresses to `lladdr` on `ifname` in `netns` with permanent
    // neighbour entries (one `ip -batch` run). On the appliance the
    // controller binds each admitted AP with "arp -s"; the host build only
    // journals that command, and the kernel's shared neighbour table holds
    // few dynamic entries across all namespaces, so hundreds of APs are
    // bound here instead. Returns "" or an error text.
    static std::string bind_neighbours(const std::string &netns, const std::string &ifname,
                                       const std::vector<std::string> &ips, const Mac &lladdr);
    // MAC of an interface in a namespace (zero when it cannot be read).
    static Mac interface_mac(const std::string &netns, const std::string &ifname);

private:
    struct Ap {
        ApSpec conf;
        Ip4 ip{};
        int udp = -1;
        ApState state = ApState::Idle;
        Clock::time_point due{};
        int report_tries = 0;
        uint8_t eth_seq = 0;
        uint16_t udp_seq = 0;
        std::vector<ClientSpec> clients;
        ApStats st;
        size_t upgrade_next = 0;       // index of the stage report to send
        int32_t upgrade_seq = -1;      // sequence number of the report awaiting its ack, -1 none
    };

    void loop();
    void on_frame(const uint8_t *p, size_t n, Clock::time_point now);
    void on_datagram(int ap, const uint8_t *p, size_t n, const Ip4 &from, uint16_t port,
                     Clock::time_point now);
    void on_push(int ap, const UdpHeader &h, Clock::time_point now);
    void on_upgrade(int ap, const UdpHeader &h, Clock::time_point now);
    void on_upgrade_ack(Ap &a, const UdpHeader &h, Clock::time_point now);
    void upgrade_report_locked(Ap &a, Clock::time_point now);
    void run_timers(Clock::time_point now);
    void set_state(Ap &a, ApState s, Clock::time_point due);
    bool send_frame_locked(const Bytes &frame);
    bool send_udp_locked(Ap &a, const Bytes &dgram);
    void discovery_locked(Ap &a);
    void report_locked(Ap &a);
    void echo_locked(Ap &a);
    void notify_locked();
    Ip4 ac_ip_locked() const;

    Options opt_;
    std::vector<Ap> aps_;
    std::unordered_map<uint64_t, int> by_mac_;
    int ifindex_ = 0;
    int raw_disc_ = -1;   // 0x5858
    int raw_tag_ = -1;    // 0x5757
    int epfd_ = -1;
    int wake_ = -1;       // eventfd: stop
    Mac ac_mac_{};
    Ip4 ac_ip_{};
    bool ac_ip_known_ = false;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    uint64_t generation_ = 0;
    std::vector<Event> events_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace apemu
