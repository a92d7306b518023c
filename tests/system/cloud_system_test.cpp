// The real apcloudd in a scratch root inside the controller's namespace (LAN
// ac0, 10.77.0.1, time scale 0.25), with cloud APs played by the emulator
// over UDP: from behind a masquerading namespace they join, report and echo,
// and the controller keeps and answers them at their translated address;
// after a rebinding it answers at the new port; an unknown MAC draws the
// link-down answer written out by hand; a packet with a wrong CRC is dropped.
// A hostile host beside the APs (10.77.0.2, another UDP port) speaks as an
// AP: the port of the settings file is the port bound; forged discovery
// requests do not cut a running AP off, nor do they after a forged echo;
// forged echoes at any rate neither keep a restarted AP out nor receive
// what the controller sends to the AP, while an honest AP that moves is
// followed once its old source is silent, and what it sends from its new
// port meanwhile (client reports, alarms) is handled and answered there at
// once; a flood of discovery requests
// does not lock new APs out; forged answers change nothing while the AP's
// own still count; refused datagrams do not flood the output, nor do forged
// echoes from many ports and discoveries of a learned model.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <mutex>
#include <atomic>

#include <gtest/gtest.h>

#include "ac_test_support.h"
#include "ap_emulator_cloud.h"

namespace {

using namespace std::chrono_literals;
using apemu::ApState;
using apemu::Bytes;

constexpr const char *kAcAddr = "10.77.0.1";
constexpr const char *kApSideAddr = "10.77.0.2"; // the NAT's outer address

// A host on the APs' side with a socket of its own (10.77.0.2, another port
// than any AP's): it sends whatever it likes to the controller.
class Hostile {
public:
    Hostile(const std::string &ns, uint16_t ac_port)
    {
        actest::NetPair::Enter in(ns);
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd_ < 0)
            throw std::runtime_error("socket");
        sockaddr_in me{};
        me.sin_family = AF_INET;
        inet_pton(AF_INET, kApSideAddr, &me.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&me), sizeof me) != 0)
            throw std::runtime_error("bind");
        ac_.sin_family = AF_INET;
        ac_.sin_port = htons(ac_port);
        inet_pton(AF_INET, kAcAddr, &ac_.sin_addr);
    }
    ~Hostile() { close(fd_); }
    int fd() const { return fd_; }
    // The socket's own UDP port.
    uint16_t port() const
    {
        sockaddr_in me{};
        socklen_t len = sizeof me;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&me), &len);
        return ntohs(me.sin_port);
    }
    void send(const Bytes &b)
    {
        sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&ac_), sizeof ac_);
    }
    // The next datagram that comes back and whose header `match` accepts
    // (others are passed over); nullopt when none within `timeout`.
    std::optional<apemu::CloudHeader> wait_for(const std::function<bool(const apemu::CloudHeader &)> &match,
                                               std::chrono::milliseconds timeout = actest::kPatience)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            uint8_t buf[2048];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            auto h = n > 0 ? apemu::read_cloud(buf, static_cast<size_t>(n)) : std::nullopt;
            if (h && match(*h))
                return h;
        }
    }

private:
    int fd_ = -1;
    sockaddr_in ac_{};
};

// A forger on a Hostile socket: from its own thread, an echo bearing the
// AP's MAC every `period` (sequence numbers 0xF000 on, apart from the AP's),
// and whatever comes back sorted: the answers to its own echoes, and
// anything else (what the controller meant for the AP).
class EchoForger {
public:
    EchoForger(Hostile &h, apemu::CloudHeader base, std::chrono::milliseconds period)
        : h_(h), base_(base), period_(period), thread_([this] { run(); })
    {
    }
    ~EchoForger()
    {
        stop_ = true;
        thread_.join();
    }
    unsigned sent() const { return sent_; }
    unsigned own_answers() const { return own_; }
    unsigned others() const { return others_; }
    // The message types of what else came (first 16).
    std::string other_types() const
    {
        std::lock_guard<std::mutex> g(mu_);
        return types_;
    }

private:
    static constexpr uint16_t kSeqBase = 0xF000;
    void run()
    {
        auto due = std::chrono::steady_clock::now();
        while (!stop_) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= due) {
                apemu::CloudHeader h = base_;
                h.msg_type = apemu::kEcho;
                h.seq_num = static_cast<uint16_t>(kSeqBase + (sent_ & 0x0fff));
                h_.send(apemu::cloud_message(h));
                sent_++;
                due += period_;
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
            const auto wait = std::min<long>(50, left + 1);
            pollfd p{h_.fd(), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(wait)) <= 0)
                continue;
            uint8_t buf[2048];
            const ssize_t n = recv(h_.fd(), buf, sizeof buf, 0);
            auto r = n > 0 ? apemu::read_cloud(buf, static_cast<size_t>(n)) : std::nullopt;
            if (!r)
                continue;
            if (r->msg_type == apemu::kEcho && r->seq_num >= kSeqBase && r->pkt_type != apemu::kPktLinkDown) {
                own_++;
            } else {
                others_++;
                std::lock_guard<std::mutex> g(mu_);
                if (others_ <= 16)
                    types_ += (types_.empty() ? "" : ",") + std::to_string(r->msg_type);
            }
        }
    }

    Hostile &h_;
    const apemu::CloudHeader base_;
    const std::chrono::milliseconds period_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> sent_{0}, own_{0}, others_{0};
    mutable std::mutex mu_;
    std::string types_;
    std::thread thread_;
};

class Cloud : public ::testing::Test {
protected:
    void SetUp() override
    {
        AC_REQUIRE_ROOT();
        net_ = std::make_unique<actest::NetPair>(kAcAddr);
        root_ = std::make_unique<actest::ScratchRoot>();
        net_->add_ap_addr(kApSideAddr);
        if (autostart_)
            start();
    }

    // Starts apcloudd; `settings` is written to "/var/config_cloud_ac.cfg"
    // first when not empty.
    // Time scale 0.25: the controller's echo time-out (180 s, 45 s here) and
    // configuration time-out (60 s, 15 s here) stay far beyond what a busy
    // machine may cost the emulated APs between two messages.
    void start(const std::string &time_scale = "0.25", const std::string &settings = "")
    {
        if (!settings.empty())
            root_->write("/var/config_cloud_ac.cfg", settings);
        daemon_ = std::make_unique<actest::Process>();
        actest::Process::Options o;
        o.root = root_->dir();
        o.lan_if = actest::NetPair::ac_if;
        o.netns = net_->ac_ns();
        o.time_scale = time_scale;
        daemon_->start("apcloudd", o);
        ASSERT_TRUE(daemon_->wait_path(root_->path("/var/ac_socket"))) << daemon_->output();
        ASSERT_TRUE(actest::wait_until(
            [&] {
                const std::string log = root_->read("/etc/ac_conf");
                return log.find("manage_udp_data_handle") != std::string::npos &&
                       log.find("discovery_thread_handle") != std::string::npos &&
                       log.find("manage_thread_handle") != std::string::npos;
            }))
            << root_->read("/etc/ac_conf");
    }

    void TearDown() override
    {
        hostile_.reset();
        emu_.reset();
        if (daemon_) {
            if (HasFailure())
                std::fprintf(stderr, "---- apcloudd output ----\n%s\n", daemon_->output().c_str());
            daemon_->stop();
        }
        daemon_.reset();
        nat_.reset();
        root_.reset();
        net_.reset();
    }

    // The APs, behind the NAT when `behind_nat`, else on ap0 directly.
    apemu::CloudEmulator &emulate(std::vector<apemu::CloudApSpec> aps, bool behind_nat)
    {
        apemu::CloudEmulator::Options o;
        o.ac_ip = kAcAddr;
        if (behind_nat) {
            nat_ = std::make_unique<apemu::CloudNat>(net_->ap_ns(), actest::NetPair::ap_if);
            o.netns = nat_->inner_ns();
        } else {
            o.netns = net_->ap_ns();
        }
        emu_ = std::make_unique<apemu::CloudEmulator>(std::move(aps), o);
        return *emu_;
    }

    std::vector<std::string> tag_dump() { return actest::probe_dump(*root_, "tag", "/var/tag.cfg"); }

    static bool answer_of(const apemu::Event &e, uint8_t type)
    {
        auto h = apemu::read_cloud(e.bytes);
        return h && (h->msg_type & 0xff) == type && h->pkt_type != apemu::kPktLinkDown;
    }

    std::unique_ptr<actest::NetPair> net_;
    std::unique_ptr<actest::ScratchRoot> root_;
    std::unique_ptr<actest::Process> daemon_;
    std::unique_ptr<apemu::CloudNat> nat_;
    std::unique_ptr<apemu::CloudEmulator> emu_;
    std::unique_ptr<Hostile> hostile_;
    bool autostart_ = true;
};

// Behind NAT the AP joins, reports and echoes; the controller keeps the
// translated address, answers each echo and client report, and after the AP
// moves to a new source port it answers there (its echoes at once, where
// they come from; the entry follows once the old port has been silent for
// an echo interval).
TEST_F(Cloud, ApBehindNatJoinsReportsEchoesAndFollowsARebinding)
{
    if (!apemu::CloudNat::available())
        AC_SKIP_MISSING("needs nft (nftables) for the masquerading namespace");
    auto &emu = emulate({apemu::CloudApSpec::make(0)}, true);
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; },
        actest::kPatience)) << apemu::state_name(emu.state(0));
    ASSERT_TRUE(emu.wait_for([&] { return emu.stats(0).echo_answers >= 2; }, actest::kPatience));

    // The entry holds the address the controller saw: the NAT's.
    auto dump = tag_dump();
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(dump[0], "MAC:[02:00:00:01:00:01]\tip:[10.77.0.2]\tstatus=[4]");

    // Every answer came from the controller's port 5000 to the AP.
    for (const auto &e : emu.events()) {
        EXPECT_EQ(apemu::ip_text(e.from_ip), kAcAddr);
        EXPECT_EQ(e.from_port, apemu::kCloudAcPort);
    }

    // A client report (compressed) is answered with the one byte "0".
    apemu::ClientSpec c;
    c.mac = {0x00, 0x16, 0x00, 0x00, 0x00, 0x01};
    c.ip = apemu::parse_ip("192.168.77.50");
    emu.set_clients(0, {c});
    const size_t mark = emu.event_count();
    emu.send_clients(0, true);
    auto ans = emu.wait_event([](const apemu::Event &e) { return answer_of(e, apemu::kClientReport); },
        actest::kPatience, mark);
    ASSERT_TRUE(ans);
    auto h = apemu::read_cloud(ans->bytes);
    EXPECT_EQ(h->msg_length, 1u);
    EXPECT_EQ(h->crc, 0u);
    EXPECT_EQ(ans->bytes.back(), '0');

    // NAT rebinding: a new source port; the next echo is answered there (the
    // old socket is closed, so any answer received went to the new port).
    const uint16_t old_port = emu.local_port(0);
    ASSERT_TRUE(emu.rebind(0));
    ASSERT_NE(emu.local_port(0), old_port);
    const unsigned before = emu.stats(0).echo_answers;
    EXPECT_TRUE(emu.wait_for([&] { return emu.stats(0).echo_answers >= before + 2; }, actest::kPatience));
    EXPECT_EQ(emu.state(0), ApState::Running);
    EXPECT_TRUE(daemon_->wait_output("port:"));
}

// A packet bearing an unknown MAC draws exactly one link-down answer: its
// own header with pkt_type 0x5A5A, msg_type 0x0100, msg_length 0, the other
// 20 bytes (crc included) as sent. A packet with a wrong CRC, or of another
// vendor, is dropped without an answer even from a running AP.
TEST_F(Cloud, UnknownMacGetsLinkDownAndBadPacketsAreDropped)
{
    auto ap = apemu::CloudApSpec::make(0);
    ap.echo = false;
    auto &emu = emulate({ap}, false);
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, actest::kPatience));

    // Unknown MAC 02:00:00:09:00:09, an echo with a 3-byte payload and its CRC.
    apemu::CloudHeader h = emu.header(0, apemu::kEcho);
    const uint8_t other[6] = {0x02, 0x00, 0x00, 0x09, 0x00, 0x09};
    std::memcpy(h.ap_mac, other, 6);
    h.seq_num = 0x0102;
    const Bytes sent = apemu::cloud_message(h, Bytes{'a', 'b', 'c'});
    const size_t first = emu.event_count();
    size_t mark = first;
    ASSERT_TRUE(emu.send_packet(0, sent));
    auto down = emu.wait_event([](const apemu::Event &) { return true; }, actest::kPatience, mark);
    ASSERT_TRUE(down);
    const Bytes want = {0x02, 0x00, 0x00, 0x09, 0x00, 0x09, // ap_mac
                        0x04, 0x00,                         // ap_proto_type
                        0x02, 0x01,                         // seq_num
                        0x5A, 0x5A,                         // pkt_type
                        0x00, 0x00,                         // reserve
                        0x46, 0x00,                         // ap_type 70
                        0x88, 0x17,                         // vendor
                        0x00, 0x01,                         // msg_type 0x0100
                        0x00, 0x00, 0x00, 0x00,             // msg_length
                        0xC2, 0x41, 0x24, 0x35};            // crc of "abc", as sent
    EXPECT_EQ(down->bytes, want);

    // The running AP's echo with a flipped payload byte: no answer.
    h = emu.header(0, apemu::kEcho);
    Bytes bad = apemu::cloud_message(h, Bytes{'a', 'b', 'c'});
    bad.back() ^= 1;
    Bytes foreign = apemu::cloud_message(emu.header(0, apemu::kEcho));
    foreign[16] = 0x89; // vendor 6025
    mark = emu.event_count();
    ASSERT_TRUE(emu.send_packet(0, bad));
    ASSERT_TRUE(emu.send_packet(0, foreign));
    EXPECT_TRUE(daemon_->wait_output("CRC error"));
    EXPECT_TRUE(daemon_->wait_output("this type ap is not support"));
    // The same echo intact is answered (so the two above were seen and dropped).
    ASSERT_TRUE(emu.send_packet(0, apemu::cloud_message(emu.header(0, apemu::kEcho), Bytes{'a', 'b', 'c'})));
    ASSERT_TRUE(emu.wait_event([](const apemu::Event &e) { return answer_of(e, apemu::kEcho); },
        actest::kPatience, mark));
    EXPECT_EQ(emu.event_count(), mark + 1);
    // Served in order: nothing but that answer came after the one link-down.
    EXPECT_EQ(emu.event_count(), first + 2) << "more than one answer";
}

// A running AP that asks to be discovered again is taken down and admitted
// anew; one that then does not report is dropped by the configuration
// time-out and gets the link-down answer.
TEST_F(Cloud, RediscoveryAndEchoTimeOut)
{
    auto ap = apemu::CloudApSpec::make(0);
    ap.rejoin = false;
    auto &emu = emulate({ap}, false);
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, actest::kPatience));
    // The report's answer goes out before the entry turns running: wait for
    // the controller's own dump to show it running.
    ASSERT_TRUE(actest::wait_until([&] {
        const auto d = tag_dump();
        return d.size() == 1 && d[0].find("status=[4]") != std::string::npos;
    })) << ::testing::PrintToString(tag_dump());
    size_t mark = emu.event_count();
    emu.send_discovery(0);
    ASSERT_TRUE(emu.wait_event([](const apemu::Event &e) { return answer_of(e, apemu::kDiscoveryResp); },
        actest::kPatience, mark));
    EXPECT_TRUE(daemon_->wait_output("to discover state"));
    auto dump = tag_dump();
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(dump[0], "MAC:[02:00:00:01:00:01]\tip:[10.77.0.2]\tstatus=[3]");

    // Not reporting now: dropped by the configuration time-out, after which
    // an echo draws the link-down answer.
    ASSERT_TRUE(daemon_->wait_output("config time out"));
    mark = emu.event_count();
    emu.send_echo(0);
    auto down = emu.wait_event([](const apemu::Event &) { return true; }, actest::kPatience, mark);
    ASSERT_TRUE(down);
    EXPECT_EQ(apemu::read_cloud(down->bytes)->pkt_type, apemu::kPktLinkDown);
}

// The control socket's differences: codes 5 (scan switch) and 38 (AP time)
// have no handler here (no reply); the debug dump of kind 3 is acknowledged
// with type 150 and does nothing; deleting an AP removes its joined entry at
// once, so its next echo draws the link-down answer.
TEST_F(Cloud, ControlRequestsOfTheCloudEdition)
{
    auto ap = apemu::CloudApSpec::make(0);
    ap.echo = false;
    ap.rejoin = false;
    auto &emu = emulate({ap}, false);
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, actest::kPatience));

    for (uint16_t code : {5, 38}) {
        EXPECT_FALSE(actest::control_request(*root_, code, 0, 0, {0, 0, 0, 0})) << "code " << code;
    }
    // ac_msg_type 149 with kind 3 in its high byte; the answer's type is 150.
    auto ack = actest::control_request(*root_, static_cast<uint16_t>(149 | (3 << 8)), 0, 0, {});
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)[4], 150);
    EXPECT_EQ((*ack)[5], 0);

    const Bytes mac(ap.mac.begin(), ap.mac.end());
    ASSERT_TRUE(actest::control_request(*root_, 16, 0, 1, mac));
    EXPECT_TRUE(actest::wait_until([&] { return tag_dump().empty(); }));
    const size_t mark = emu.event_count();
    emu.send_echo(0);
    auto down = emu.wait_event([](const apemu::Event &) { return true; }, actest::kPatience, mark);
    ASSERT_TRUE(down);
    EXPECT_EQ(apemu::read_cloud(down->bytes)->pkt_type, apemu::kPktLinkDown);
}

// A hostile host beside the AP (Hostile): the daemon is started by each test.
class CloudHostile : public Cloud {
protected:
    CloudHostile() { autostart_ = false; }

    apemu::CloudEmulator &emulate_at(std::vector<apemu::CloudApSpec> aps, uint16_t ac_port = apemu::kCloudAcPort,
                                     std::chrono::milliseconds echo_interval = 300ms)
    {
        apemu::CloudEmulator::Options o;
        o.ac_ip = kAcAddr;
        o.ac_port = ac_port;
        o.echo_interval = echo_interval;
        o.netns = net_->ap_ns();
        emu_ = std::make_unique<apemu::CloudEmulator>(std::move(aps), o);
        hostile_ = std::make_unique<Hostile>(net_->ap_ns(), ac_port);
        return *emu_;
    }

    // One running AP (0) that sends echoes only when asked.
    apemu::CloudEmulator &running_ap()
    {
        auto ap = apemu::CloudApSpec::make(0);
        ap.echo = false;
        auto &emu = emulate_at({ap});
        emu.start(0);
        EXPECT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, actest::kPatience))
            << apemu::state_name(emu.state(0));
        // Running at the controller too: it answers an echo.
        EXPECT_TRUE(actest::wait_until([&] { return is_echo_answer(echo_round()); }));
        return emu;
    }

    // Sends one echo from the AP and returns the first datagram that comes
    // back to it (nullopt: none within 5 s, when an AP echoes again: well
    // inside the controller's echo time-out, so that the callers that ask
    // again keep the AP joined).
    std::optional<apemu::CloudHeader> echo_round()
    {
        const size_t mark = emu_->event_count();
        emu_->send_echo(0);
        auto e = emu_->wait_event([](const apemu::Event &) { return true; }, 5s, mark);
        if (!e)
            return std::nullopt;
        return apemu::read_cloud(e->bytes);
    }

    // The data of a client limit (control code 44) of the AP's SSID 0: a
    // setting sent to that AP alone, which it acknowledges.
    static Bytes client_limit(const apemu::CloudApSpec &ap, uint8_t limit)
    {
        Bytes b(8, 0);
        std::memcpy(b.data(), ap.mac.data(), 6);
        b[7] = limit;
        return b;
    }

    static bool is_echo_answer(const std::optional<apemu::CloudHeader> &h)
    {
        return h && h->msg_type == apemu::kEcho && h->pkt_type != apemu::kPktLinkDown;
    }

    size_t lines_with(const std::string &text)
    {
        const std::string out = daemon_->output();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            n++;
        return n;
    }
};

// The port of "/var/config_cloud_ac.cfg" is the port the controller serves:
// an AP that knows only that port joins.
TEST_F(CloudHostile, PortOfTheSettingsFileIsThePortBound)
{
    start("0.25", "[cloud]\nport = 6123\n");
    auto &emu = emulate_at({apemu::CloudApSpec::make(0)}, 6123);
    emu.start(0);
    EXPECT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, actest::kPatience))
        << apemu::state_name(emu.state(0));
}

// Forged discovery requests bearing a running AP's MAC, from another port,
// one before each echo: the AP's every echo is still answered and it stays
// joined at its own address. When the AP itself restarts and asks from a
// new port, it is admitted again once its old port has been silent for an
// echo interval.
TEST_F(CloudHostile, ForgedDiscoveryDoesNotCutARunningApOff)
{
    start();
    auto &emu = running_ap();
    const Bytes model = [] {
        Bytes r(44, 0);
        std::memcpy(r.data(), "emu-cloud", 9);
        r[40] = 70;
        return r;
    }();
    // One forged request before each echo of the AP: the request and the
    // echo are served by different threads, so most requests are taken
    // before the next echo or two.
    unsigned answered = 0, sent = 0, forged = 0;
    for (int i = 0; i < 60; i++) {
        hostile_->send(apemu::cloud_message(emu.header(0, apemu::kDiscoveryReq), model));
        forged++;
        sent++;
        if (!is_echo_answer(echo_round()))
            break;
        answered++;
    }
    std::printf("echo answers while forged discovery requests arrived: %u of %u echoes (%u forged requests)\n",
                answered, sent, forged);
    EXPECT_EQ(answered, sent) << "an echo went unanswered";
    auto dump = tag_dump();
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(dump[0], "MAC:[02:00:00:01:00:01]\tip:[10.77.0.2]\tstatus=[4]");
    EXPECT_EQ(lines_with("to discover state"), 0u);
    EXPECT_GE(lines_with("ignored"), 1u);

    // The AP restarts: silent, then asking from a new port until answered.
    ASSERT_TRUE(emu.rebind(0));
    const size_t mark = emu.event_count();
    ASSERT_TRUE(actest::wait_until(
        [&] {
            emu.send_discovery(0);
            return emu
                .wait_event([](const apemu::Event &e) {
                    auto h = apemu::read_cloud(e.bytes);
                    return h && h->msg_type == apemu::kDiscoveryResp;
                }, 200ms, mark)
                .has_value();
        }));
    EXPECT_TRUE(daemon_->wait_output("to discover state"));
}

// A forged echo bearing a running AP's MAC is answered at the forger's
// socket and moves nothing; a discovery request sent right after from that
// same socket is ignored, since the AP itself was heard at its own source
// within the echo interval. Round after round, every echo of the AP is
// answered and the AP stays running.
TEST_F(CloudHostile, ForgedEchoThenDiscoveryDoesNotCutARunningApOff)
{
    // Time scale 1: the echo interval (30 s) is far beyond what a busy
    // machine may take between the AP's echo and the forgery behind it.
    start("1");
    auto &emu = running_ap();
    const auto ap_spec = apemu::CloudApSpec::make(0);
    const Bytes model = [] {
        Bytes r(44, 0);
        std::memcpy(r.data(), "emu-cloud", 9);
        r[40] = 70;
        return r;
    }();
    auto of = [](const apemu::CloudHeader &h, const uint8_t *mac, uint16_t type) {
        return std::memcmp(h.ap_mac, mac, 6) == 0 && h.msg_type == type;
    };
    // A discovery request of another MAC from the forger's socket: its
    // answer means that the forged request before it was served (one
    // thread serves discovery requests, in order).
    apemu::CloudHeader marker = emu.header(0, apemu::kDiscoveryReq);
    marker.ap_mac[3] = 0x55;
    constexpr unsigned kRounds = 20;
    unsigned answered = 0, rounds = 0;
    for (; rounds < kRounds; rounds++) {
        hostile_->send(apemu::cloud_message(emu.header(0, apemu::kEcho)));
        ASSERT_TRUE(hostile_->wait_for([&](const apemu::CloudHeader &h) { return of(h, ap_spec.mac.data(), apemu::kEcho); }))
            << "the forged echo was not answered at the forger's socket";
        hostile_->send(apemu::cloud_message(emu.header(0, apemu::kDiscoveryReq), model));
        marker.seq_num++;
        hostile_->send(apemu::cloud_message(marker, model));
        ASSERT_TRUE(
            hostile_->wait_for([&](const apemu::CloudHeader &h) { return of(h, marker.ap_mac, apemu::kDiscoveryResp); }));
        if (!is_echo_answer(echo_round()))
            break;
        answered++;
    }
    std::printf("echo answers of the AP under forged echo + discovery pairs: %u of %u echoes\n", answered,
                rounds + (rounds < kRounds ? 1 : 0));
    EXPECT_EQ(answered, kRounds);
    EXPECT_EQ(lines_with("to discover state"), 0u);
    EXPECT_EQ(emu.stats(0).link_down, 0u);
    const auto dump = tag_dump();
    EXPECT_NE(std::find(dump.begin(), dump.end(), "MAC:[02:00:00:01:00:01]\tip:[10.77.0.2]\tstatus=[4]"), dump.end())
        << ::testing::PrintToString(dump);
}

// A running AP restarts from its own, unchanged address and port while a
// forger beside it sends echoes bearing its MAC, once a second or every
// 20 s (protocol time): the AP is admitted again at its first discovery
// request. The same when the restart takes longer than the window and the
// forger's echoes have taken the silent entry meanwhile: the AP's own
// source, which the entry left, takes it back. (Time scale 0.1: the window,
// one echo interval, is 3 s; the AP echoes every 300 ms while it runs.)
TEST_F(CloudHostile, ARestartedApIsAdmittedAtItsFirstRequestWhateverAForgerSends)
{
    constexpr double kScale = 0.1;
    start("0.1");
    const auto ap_spec = apemu::CloudApSpec::make(0);
    auto &emu = emulate_at({ap_spec});
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, actest::kPatience));
    auto protocol_ms = [&](std::chrono::steady_clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / kScale;
    };
    struct Case {
        const char *what;
        int forger_every_s; // protocol seconds
        int restart_s;      // protocol seconds the AP is silent
    } cases[] = {
        {"forger every 1 s", 1, 0},
        {"forger every 20 s", 20, 0},
        {"forger every 1 s, restart longer than the window", 1, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running && emu.stats(0).echo_answers > 0; },
                                 actest::kPatience));
        const size_t out_mark = daemon_->output().size();
        EchoForger forger(*hostile_, emu.header(0, apemu::kEcho),
                          std::chrono::milliseconds(static_cast<int>(c.forger_every_s * 1000 * kScale)));
        // A few of the forger's echoes served (answered at its own socket)
        // before the AP restarts: the last one within the window.
        const unsigned before = c.forger_every_s == 1 ? 5 : 2;
        ASSERT_TRUE(actest::wait_until([&] { return forger.own_answers() >= before; }));
        emu.stop(0);
        if (c.restart_s > 0) {
            // Silent for longer than the window: the forger's next echo takes
            // the entry (its port is the entry's now).
            const std::string taken = "now:" + std::to_string(hostile_->port()) + ".";
            ASSERT_TRUE(actest::wait_until(
                [&] { return daemon_->output().find(taken, out_mark) != std::string::npos; }))
                << "the forger never took the silent entry";
        }
        // The AP's next sequence number is its first request's.
        const uint16_t first_seq = static_cast<uint16_t>(emu.header(0, apemu::kEcho).seq_num + 1);
        const size_t mark = emu.event_count();
        const unsigned sent0 = emu.stats(0).discovery_sent;
        const auto t0 = std::chrono::steady_clock::now();
        emu.start(0);
        // 90 s of protocol time to be admitted again; a busy machine needs
        // far less than that for one request.
        const bool running =
            emu.wait_for([&] { return emu.state(0) == ApState::Running; },
                         std::chrono::milliseconds(static_cast<int>(90000 * kScale)));
        const double took = protocol_ms(std::chrono::steady_clock::now() - t0);
        const unsigned requests = emu.stats(0).discovery_sent - sent0;
        auto answer = emu.wait_event(
            [](const apemu::Event &e) {
                auto h = apemu::read_cloud(e.bytes);
                return h && h->msg_type == apemu::kDiscoveryResp;
            },
            std::chrono::milliseconds(0), mark);
        if (running)
            std::printf("%s: the restarted AP admitted again %.0f ms (protocol time) after its restart, "
                        "%u discovery request(s) sent; the forger sent %u echoes, had %u answered, got %u other "
                        "datagrams\n",
                        c.what, took, requests, forger.sent(), forger.own_answers(), forger.others());
        else
            std::printf("%s: the restarted AP not admitted again within %.0f s (protocol time): %u discovery "
                        "requests ignored\n",
                        c.what, took / 1000, requests);
        EXPECT_TRUE(running) << "not admitted again";
        if (!running || !answer)
            continue;
        EXPECT_EQ(apemu::read_cloud(answer->bytes)->seq_num, first_seq) << "not admitted at its first request";
    }
}

// While an AP echoes, a forger beside it sends 5 echoes a second bearing
// its MAC: it has its own echoes answered and receives nothing else, while
// every setting the web interface sends reaches the AP, which stays running
// with each of its echoes answered.
TEST_F(CloudHostile, AForgerReceivesNothingTheControllerSendsToTheAp)
{
    start();
    const auto ap_spec = apemu::CloudApSpec::make(0);
    auto &emu = emulate_at({ap_spec});
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, actest::kPatience));
    EchoForger forger(*hostile_, emu.header(0, apemu::kEcho), 200ms);
    ASSERT_TRUE(actest::wait_until([&] { return forger.own_answers() >= 1; }));
    constexpr unsigned kPushes = 10;
    const unsigned pushes0 = emu.stats(0).pushes;
    unsigned reached = 0;
    for (unsigned i = 0; i < kPushes; i++) {
        // Each setting right after a forged echo was served.
        const unsigned answered = forger.own_answers();
        ASSERT_TRUE(actest::wait_until([&] { return forger.own_answers() > answered; }));
        ASSERT_TRUE(actest::control_request(*root_, 44, 0, 1, client_limit(ap_spec, static_cast<uint8_t>(10 + i))));
        if (emu.wait_for([&] { return emu.stats(0).pushes >= pushes0 + i + 1; }, 5s))
            reached++;
    }
    const unsigned echoes = emu.stats(0).echo_sent;
    ASSERT_TRUE(emu.wait_for([&] { return emu.stats(0).echo_answers + 1 >= echoes; }, actest::kPatience));
    std::printf("forger at 5 echoes/s beside an echoing AP: %u settings sent, %u reached the AP; the forger sent "
                "%u echoes, had %u answered, got %u other datagrams (types %s)\n",
                kPushes, reached, forger.sent(), forger.own_answers(), forger.others(),
                forger.other_types().c_str());
    EXPECT_EQ(forger.others(), 0u) << "the forger received what was meant for the AP";
    EXPECT_EQ(reached, kPushes);
    EXPECT_EQ(emu.state(0), ApState::Running);
    EXPECT_EQ(emu.stats(0).link_down, 0u);
}

// Honest APs that move. One whose NAT mapping changes (a new source port,
// echoing every 20 s of protocol time): each echo from the new port is
// answered there, the AP stays running, and the entry follows it at its
// first echo once the old port has been silent for the window (30 s), so
// that a setting then reaches it there. One that restarts from a new port
// is admitted again once its old port has been silent for the window.
// (Time scale 0.1: the window is 3 s, an echo every 2 s.)
TEST_F(CloudHostile, AnHonestApThatMovesIsFollowedOnceItsOldSourceIsSilent)
{
    constexpr double kScale = 0.1;
    constexpr double kWindowS = 30, kEchoS = 20;
    start("0.1");
    const auto ap_spec = apemu::CloudApSpec::make(0);
    auto &emu = emulate_at({ap_spec}, apemu::kCloudAcPort,
                           std::chrono::milliseconds(static_cast<int>(kEchoS * 1000 * kScale)));
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running && emu.stats(0).echo_answers >= 2; },
                             actest::kPatience));
    auto since_s = [&](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count() / kScale;
    };

    // The NAT mapping changes.
    size_t out_mark = daemon_->output().size();
    const auto last_old = emu.stats(0).last_echo_sent;
    ASSERT_TRUE(emu.rebind(0));
    const unsigned sent0 = emu.stats(0).echo_sent, answered0 = emu.stats(0).echo_answers;
    const std::string moved = "now:" + std::to_string(emu.local_port(0)) + ".";
    ASSERT_TRUE(actest::wait_until([&] { return daemon_->output().find(moved, out_mark) != std::string::npos; }))
        << "the entry never followed the AP's new port";
    const double followed = since_s(last_old);
    const unsigned sent = emu.stats(0).echo_sent - sent0;
    EXPECT_TRUE(emu.wait_for([&] { return emu.stats(0).echo_answers - answered0 >= sent; }, actest::kPatience))
        << "an echo from the new port went unanswered";
    EXPECT_EQ(emu.state(0), ApState::Running);
    const unsigned pushes0 = emu.stats(0).pushes;
    ASSERT_TRUE(actest::control_request(*root_, 44, 0, 1, client_limit(ap_spec, 20)));
    EXPECT_TRUE(emu.wait_for([&] { return emu.stats(0).pushes > pushes0; }, actest::kPatience))
        << "the setting did not reach the AP at its new port";
    std::printf("NAT rebinding (window %.0f s, an echo every %.0f s): %u echoes from the new port answered before "
                "the entry followed it, %.1f s (protocol time) after the AP's last echo from the old port\n",
                kWindowS, kEchoS, sent, followed);
    // At its first echo once the window is over: the window and one echo
    // period at most (and what a busy machine adds).
    EXPECT_LE(followed, kWindowS + kEchoS + 20);
    EXPECT_EQ(emu.stats(0).link_down, 0u);

    // A restart from a new port: silent at the old one, then asking from
    // the new one until admitted.
    emu.stop(0);
    const auto last_datagram = emu.stats(0).last_echo_sent;
    ASSERT_TRUE(emu.rebind(0));
    const unsigned disc0 = emu.stats(0).discovery_sent;
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, actest::kPatience));
    const double admitted = since_s(last_datagram);
    std::printf("restart from a new port (window %.0f s): admitted again %.1f s (protocol time) after the AP's "
                "last datagram from its old port, at its discovery request %u\n",
                kWindowS, admitted, emu.stats(0).discovery_sent - disc0);
    // The emulator asks every 400 ms (4 s here).
    EXPECT_LE(admitted, kWindowS + 4 + 20);
}

// A setting sent to an honest AP right after its NAT mapping changes (at
// once, and 5 s later): it goes to the old port until that port has been
// silent for the window (30 s), then, at its next resend, to the new port,
// which the AP has echoed from meanwhile, and the AP acknowledges it there.
// The AP stays running throughout: no link-down notice, no discovery, each
// of its echoes answered. An AP echoing every 20 s (protocol time), and one
// echoing every 25 s, whose second echo from the new port comes after the
// setting's last resend: only the source heard meanwhile can carry the
// setting there. (Time scale 0.1: the window is 3 s, the resend tick 1 s.)
TEST_F(CloudHostile, ASettingSentRightAfterAnApRebindsReachesItAtItsNewPort)
{
    constexpr double kScale = 0.1;
    constexpr double kWindowS = 30, kTickS = 10;
    start("0.1");
    auto protocol_s = [&](std::chrono::steady_clock::duration d) {
        return std::chrono::duration<double>(d).count() / kScale;
    };
    const double echo_periods_s[] = {20, 25};
    const double sent_after_s[] = {0, 5}; // after the AP's last echo from the old port
    uint8_t limit = 20;
    uint32_t ap_no = 0;
    for (const double echo_s : echo_periods_s) {
        const auto ap_spec = apemu::CloudApSpec::make(ap_no++);
        auto &emu = emulate_at({ap_spec}, apemu::kCloudAcPort,
                               std::chrono::milliseconds(static_cast<int>(echo_s * 1000 * kScale)));
        emu.start(0);
        ASSERT_TRUE(emu.wait_for(
            [&] { return emu.state(0) == ApState::Running && emu.stats(0).echo_answers >= 1; }, actest::kPatience));
        const unsigned disc0 = emu.stats(0).discovery_sent;
        for (const double after_s : sent_after_s) {
            const std::string what = "an echo every " + std::to_string(static_cast<int>(echo_s)) + " s, sent " +
                                     std::to_string(static_cast<int>(after_s)) + " s after the change";
            SCOPED_TRACE(what);
            // Right after an echo answered at the old port: the port's last
            // datagram.
            const unsigned answered = emu.stats(0).echo_answers;
            ASSERT_TRUE(emu.wait_for([&] { return emu.stats(0).echo_answers > answered; }, actest::kPatience));
            const auto last_old = emu.stats(0).last_echo_sent;
            ASSERT_TRUE(emu.rebind(0));
            // Pacing the input, not waiting for an outcome.
            std::this_thread::sleep_until(last_old +
                                          std::chrono::milliseconds(static_cast<int>(after_s * 1000 * kScale)));
            const size_t out_mark = daemon_->output().size(), ev_mark = emu.event_count();
            ASSERT_TRUE(actest::control_request(*root_, 44, 0, 1, client_limit(ap_spec, limit++)));
            // Only the new port is open: whatever the AP receives, it
            // receives there.
            auto setting = emu.wait_event(
                [](const apemu::Event &e) {
                    auto h = apemu::read_cloud(e.bytes);
                    return h && (h->msg_type & 0xff) == apemu::kSimpleConfig;
                },
                actest::kPatience, ev_mark);
            // Its resend callout finds the setting acknowledged, or gives it
            // up.
            const std::string acked = "msg response reved", given_up = "send MAX times";
            ASSERT_TRUE(actest::wait_until([&] {
                const std::string out = daemon_->output();
                return out.find(acked, out_mark) != std::string::npos ||
                       out.find(given_up, out_mark) != std::string::npos;
            }));
            const bool was_acked = daemon_->output().find(acked, out_mark) != std::string::npos;
            if (setting)
                std::printf("%s: the setting reached the AP at its new port %.1f s (protocol time) after the AP's "
                            "last echo from its old port (window %.0f s), %s\n",
                            what.c_str(), protocol_s(setting->at - last_old), kWindowS,
                            was_acked ? "acknowledged" : "given up");
            else
                std::printf("%s: the setting never reached the AP at its new port, %s\n", what.c_str(),
                            was_acked ? "acknowledged" : "given up");
            ASSERT_TRUE(setting) << "the setting never reached the AP's new port";
            EXPECT_TRUE(was_acked) << "the setting was given up";
            // From the window's end on, at the next resend tick (and what a
            // busy machine adds).
            EXPECT_LE(protocol_s(setting->at - last_old), kWindowS + kTickS + 20);
            const unsigned sent = emu.stats(0).echo_sent;
            EXPECT_TRUE(emu.wait_for([&] { return emu.stats(0).echo_answers + 1 >= sent; }, actest::kPatience))
                << "an echo went unanswered";
            EXPECT_EQ(emu.state(0), ApState::Running);
            EXPECT_EQ(emu.stats(0).link_down, 0u);
            EXPECT_EQ(emu.stats(0).discovery_sent, disc0) << "the AP had to join again";
        }
    }
}

// An honest AP whose NAT mapping changes right after it was heard at its old
// port: for the window (30 s) the entry stays there, but what the AP sends
// from its new port is handled and answered there at once. An alarm from
// the new port is raised; client reports, one a second over the first 30 s,
// are each answered at the new port and the AP's client is listed; the AP
// stays running throughout. (Time scale 0.25: the window is 7.5 s.)
TEST_F(CloudHostile, ARebindingApsReportsAndAlarmsFromItsNewPortAreHandledAtOnce)
{
    constexpr double kScale = 0.25;
    constexpr unsigned kReports = 30; // one a second over the window
    start("0.25");
    auto &emu = emulate_at({apemu::CloudApSpec::make(0)});
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running && emu.stats(0).echo_answers >= 1; },
                             actest::kPatience));
    apemu::ClientSpec c;
    c.mac = {0x00, 0x16, 0x00, 0x00, 0x00, 0x07};
    c.ip = apemu::parse_ip("192.168.77.57");
    emu.set_clients(0, {c});

    // Right after an echo answered at the old port: the port's last datagram.
    const unsigned answered = emu.stats(0).echo_answers;
    ASSERT_TRUE(emu.wait_for([&] { return emu.stats(0).echo_answers > answered; }, actest::kPatience));
    const auto last_old = emu.stats(0).last_echo_sent;
    ASSERT_TRUE(emu.rebind(0));
    const size_t ev_mark = emu.event_count();
    const unsigned answers0 = emu.stats(0).client_answers;
    // Kind 0: "stream over limit.".
    ASSERT_TRUE(emu.send_packet(0, apemu::cloud_message(emu.header(0, 11), Bytes{0})));
    for (unsigned i = 0; i < kReports; i++) {
        // Pacing the input, not waiting for an outcome.
        std::this_thread::sleep_until(last_old + std::chrono::milliseconds(static_cast<int>(i * 1000 * kScale)));
        emu.send_clients(0, i % 2 == 1);
    }
    // Only the new port is open: whatever the AP receives, it receives there.
    const bool all = emu.wait_for([&] { return emu.stats(0).client_answers - answers0 >= kReports; },
                                  actest::kPatience);
    unsigned in_window = 0;
    for (const auto &e : emu.events(ev_mark)) {
        auto h = apemu::read_cloud(e.bytes);
        if (h && h->msg_type == apemu::kClientReport && h->pkt_type != apemu::kPktLinkDown &&
            std::chrono::duration<double>(e.at - last_old).count() < 30 * kScale)
            in_window++;
    }
    std::printf("NAT rebinding: of %u client reports sent from the new port over the first 30 s (protocol time) "
                "after the AP's last datagram from the old one, %u were answered there, %u of them within those "
                "30 s\n",
                kReports, emu.stats(0).client_answers - answers0, in_window);
    EXPECT_TRUE(all) << "a client report from the new port went unanswered";
    EXPECT_TRUE(actest::wait_until([&] {
        for (const std::string &line : actest::probe_dump(*root_, "user", "/var/user.cfg"))
            if (line.rfind("mac(00:16:00:00:00:07),status(1)", 0) == 0)
                return true;
        return false;
    })) << "the AP's client is not listed";
    EXPECT_TRUE(actest::wait_until(
        [&] { return root_->read("/var/log/messages").find("stream over limit.") != std::string::npos; }))
        << "the alarm from the new port was not raised\n"
        << root_->read("/var/log/messages");
    EXPECT_EQ(emu.state(0), ApState::Running);
    EXPECT_EQ(emu.stats(0).link_down, 0u);
}

// 8,000 forged echoes bearing a running AP's MAC from 8 ports in turn (each
// one answered there, nothing moved), then 2,000
// discovery requests of distinct MACs of the model the controller has
// learned: every kind of line they cause is printed a few times a second at
// most, and the learned model is answered from memory (no statement, so no
// "already exist" line). The datagrams are sent in windows paced by their
// answers, so that none is lost to a full buffer.
TEST_F(CloudHostile, LinesPerDatagramAreRateLimitedByKind)
{
    // Time scale 1: no configuration time-out of the forged entries within
    // the test.
    start("1");
    auto &emu = running_ap();
    const auto ap_spec = apemu::CloudApSpec::make(0);
    std::vector<std::unique_ptr<Hostile>> ports;
    for (int i = 0; i < 8; i++)
        ports.push_back(std::make_unique<Hostile>(net_->ap_ns(), apemu::kCloudAcPort));
    const Bytes model = [] {
        Bytes r(44, 0);
        std::memcpy(r.data(), "emu-cloud", 9);
        r[40] = 70;
        return r;
    }();
    const size_t mark = daemon_->output().size();
    const auto t0 = std::chrono::steady_clock::now();

    constexpr int kEchoes = 8000, kDiscoveries = 2000, kWindow = 8;
    for (int i = 0; i < kEchoes; i += 8 * kWindow) {
        for (int j = 0; j < 8 * kWindow; j++)
            ports[j % 8]->send(apemu::cloud_message(emu.header(0, apemu::kEcho)));
        for (auto &p : ports) {
            for (int j = 0; j < kWindow; j++) {
                ASSERT_TRUE(p->wait_for([&](const apemu::CloudHeader &h) {
                    return std::memcmp(h.ap_mac, ap_spec.mac.data(), 6) == 0 && h.msg_type == apemu::kEcho;
                })) << "forged echo " << i << ": answer missing";
            }
        }
    }
    for (int i = 0; i < kDiscoveries; i += 8 * kWindow) {
        for (int j = 0; j < 8 * kWindow; j++) {
            apemu::CloudHeader h = emu.header(0, apemu::kDiscoveryReq);
            const int n = i + j;
            h.ap_mac[3] = 0x66;
            h.ap_mac[4] = static_cast<uint8_t>(n >> 8);
            h.ap_mac[5] = static_cast<uint8_t>(n);
            ports[j % 8]->send(apemu::cloud_message(h, model));
        }
        for (auto &p : ports) {
            for (int j = 0; j < kWindow; j++) {
                ASSERT_TRUE(p->wait_for([](const apemu::CloudHeader &h) { return h.msg_type == apemu::kDiscoveryResp; }))
                    << "discovery " << i << ": answer missing";
            }
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // Lines by kind: a line with its hexadecimal digits taken out (numbers,
    // MACs, ports) stands for its kind.
    const std::string out = daemon_->output().substr(mark);
    std::map<std::string, size_t> kinds;
    size_t lines = 0;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines++;
        std::string kind;
        for (char c : out.substr(at, nl - at))
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                kind += c;
        kinds[kind]++;
    }
    std::printf("lines printed for %d forged echoes from 8 ports and %d discoveries of a learned model: %zu in "
                "%.1f s (%zu kinds)\n",
                kEchoes, kDiscoveries, lines, secs, kinds.size());
    const size_t per_kind = 5 * (static_cast<size_t>(secs) + 2);
    for (const auto &[kind, n] : kinds) {
        // Blank lines follow the coloured lines of several kinds; the
        // limiter's own count line stands for any kind.
        const bool shared = kind.empty() || kind.find("lines like the next suppressed") != std::string::npos;
        EXPECT_LE(n, shared ? per_kind * kinds.size() : per_kind) << "\"" << kind << "\"";
    }
    EXPECT_EQ(out.find("already exist"), std::string::npos) << "a learned model ran a statement";
}

// 600 forged discovery requests of new MACs fill the 512 slots; a new AP
// still joins at once, taking the slot of the oldest entry that waits for
// its report. (Time scale 5: the forged entries stay 300 s, far beyond what
// a busy machine may take to serve the flood.)
TEST_F(CloudHostile, FloodOfDiscoveryRequestsDoesNotLockNewApsOut)
{
    start("5");
    auto ap = apemu::CloudApSpec::make(0);
    auto &emu = emulate_at({ap});
    auto flood = [&] {
        for (int i = 0; i < 600; i++) {
            apemu::CloudHeader h = emu.header(0, apemu::kDiscoveryReq);
            h.ap_mac[3] = 0x66;
            h.ap_mac[4] = static_cast<uint8_t>(i >> 8);
            h.ap_mac[5] = static_cast<uint8_t>(i);
            hostile_->send(apemu::cloud_message(h));
        }
    };
    // Sent again while slots are free: a burst this size may lose datagrams
    // on a busy machine, and a repeated request only refreshes its entry.
    ASSERT_TRUE(actest::wait_until([&] {
        flood();
        return tag_dump().size() == 512;
    })) << tag_dump().size();
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, actest::kPatience))
        << apemu::state_name(emu.state(0));
    auto dump = tag_dump();
    EXPECT_EQ(dump.size(), 512u);
    EXPECT_NE(std::find(dump.begin(), dump.end(), "MAC:[02:00:00:01:00:01]\tip:[10.77.0.2]\tstatus=[4]"),
              dump.end());
}

// Forged answers from another port (restart, restore, setting answers with
// every sequence number, flagged leaving) change nothing: the AP stays
// joined and its echoes are answered. A restart the web interface orders,
// answered by the AP itself, still takes it down.
TEST_F(CloudHostile, ForgedAnswersAreDroppedTheApsOwnCount)
{
    start();
    auto &emu = running_ap();
    for (uint16_t type : {0x0104, 0x0105, 0x0107}) {
        for (int seq = 0; seq < 256; seq++) {
            apemu::CloudHeader h = emu.header(0, apemu::kEcho);
            h.msg_type = type;
            h.seq_num = static_cast<uint16_t>(seq);
            hostile_->send(apemu::cloud_message(h, Bytes{0}, false));
        }
    }
    // The AP's echoes after them are answered: the packet worker served the
    // forged answers first.
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(is_echo_answer(echo_round())) << "echo " << i;
    EXPECT_GE(lines_with("not awaited"), 1u);
    auto dump = tag_dump();
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(dump[0], "MAC:[02:00:00:01:00:01]\tip:[10.77.0.2]\tstatus=[4]");
    EXPECT_EQ(emu.stats(0).link_down, 0u);

    // The web interface orders a restart; the AP answers it from its own
    // port and is taken down: its next echo draws the link-down answer.
    const auto ap_spec = apemu::CloudApSpec::make(0);
    const Bytes mac(ap_spec.mac.begin(), ap_spec.mac.end());
    ASSERT_TRUE(actest::control_request(*root_, 7, 0, 1, mac));
    ASSERT_TRUE(emu.wait_for([&] { return emu.stats(0).acks_sent >= 1; }, actest::kPatience));
    ASSERT_TRUE(actest::wait_until([&] { return tag_dump().empty(); })) << daemon_->output();
    auto h = echo_round();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->pkt_type, apemu::kPktLinkDown);
}

// A flood of refused datagrams (bad CRC, unknown MAC) prints the line of
// each kind for the first few each second, then one line counting what was
// held back; nothing is lost (the AP's echo after the flood is answered).
TEST_F(CloudHostile, RefusedDatagramsDoNotFloodTheOutput)
{
    start();
    auto &emu = running_ap();
    constexpr int kEach = 2000;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kEach; i++) {
        Bytes bad = apemu::cloud_message(emu.header(0, apemu::kEcho), Bytes{'a', 'b', 'c'});
        bad.back() ^= 1;
        hostile_->send(bad);
        apemu::CloudHeader h = emu.header(0, apemu::kEcho);
        h.ap_mac[3] = 0x77;
        hostile_->send(apemu::cloud_message(h));
    }
    // Everything sent before it was read: the receive thread takes the
    // datagrams in order and the packet worker serves its queue in order.
    // (The flood may overflow the socket's buffer, the echo with it: ask
    // again until one is answered.)
    EXPECT_TRUE(actest::wait_until([&] { return is_echo_answer(echo_round()); }, 60s));
    // What was held back is counted by the first line of a later second:
    // one more refused datagram of each kind until that line shows.
    EXPECT_TRUE(actest::wait_until(
        [&] {
            Bytes bad = apemu::cloud_message(emu.header(0, apemu::kEcho), Bytes{'x'});
            bad.back() ^= 1;
            hostile_->send(bad);
            return lines_with("lines like the next suppressed") >= 1;
        }));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const size_t bound = 5 * (static_cast<size_t>(secs) + 2);
    const size_t crc = lines_with("CRC error"), unknown = lines_with("is not exited in joined list");
    std::printf("lines in %.1f s: %zu of %d bad CRCs, %zu of %d unknown MACs\n", secs, crc, kEach, unknown, kEach);
    EXPECT_GE(crc, 1u);
    EXPECT_LE(crc, bound);
    EXPECT_GE(unknown, 1u);
    EXPECT_LE(unknown, bound);
}

} // namespace
