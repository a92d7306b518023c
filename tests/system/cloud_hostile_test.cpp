// The real apcloudd (scratch root, the controller's namespace, LAN ac0
// 10.77.0.1) with a cloud AP played by the emulator and a hostile host on
// the APs' side (10.77.0.2, another UDP port) that speaks as the AP: the
// port of the settings file is the port bound; forged discovery requests do
// not cut a running AP off; a flood of them does not lock new APs out; forged
// answers from another port change nothing while the AP's own still count;
// refused datagrams do not flood the output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "ac_test_support.h"
#include "ap_emulator_cloud.h"

namespace {

using namespace std::chrono_literals;
using apemu::ApState;
using apemu::Bytes;

constexpr const char *kAcAddr = "10.77.0.1";
constexpr const char *kApSideAddr = "10.77.0.2";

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
    void send(const Bytes &b)
    {
        sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&ac_), sizeof ac_);
    }

private:
    int fd_ = -1;
    sockaddr_in ac_{};
};

class CloudHostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        AC_REQUIRE_ROOT();
        net_ = std::make_unique<actest::NetPair>(kAcAddr);
        root_ = std::make_unique<actest::ScratchRoot>();
        net_->add_ap_addr(kApSideAddr);
    }

    // Starts apcloudd; `settings` is written to "/var/config_cloud_ac.cfg"
    // first when not empty.
    void start(const std::string &time_scale = "0.05", const std::string &settings = "")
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
        ASSERT_TRUE(daemon_->wait_path(root_->path("/var/ac_socket"), 20s)) << daemon_->output();
        ASSERT_TRUE(actest::wait_until(
            [&] {
                const std::string log = root_->read("/etc/ac_conf");
                return log.find("manage_udp_data_handle") != std::string::npos &&
                       log.find("discovery_thread_handle") != std::string::npos &&
                       log.find("manage_thread_handle") != std::string::npos;
            },
            10s))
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
        root_.reset();
        net_.reset();
    }

    apemu::CloudEmulator &emulate(std::vector<apemu::CloudApSpec> aps, uint16_t ac_port = apemu::kCloudAcPort)
    {
        apemu::CloudEmulator::Options o;
        o.ac_ip = kAcAddr;
        o.ac_port = ac_port;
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
        auto &emu = emulate({ap});
        emu.start(0);
        EXPECT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, 10s))
            << apemu::state_name(emu.state(0));
        return emu;
    }

    // Sends one echo from the AP and returns the first datagram that comes
    // back to it (nullopt: none within the deadline).
    std::optional<apemu::CloudHeader> echo_round()
    {
        const size_t mark = emu_->event_count();
        emu_->send_echo(0);
        auto e = emu_->wait_event([](const apemu::Event &) { return true; }, 5s, mark);
        if (!e)
            return std::nullopt;
        return apemu::read_cloud(e->bytes);
    }

    static bool is_echo_answer(const std::optional<apemu::CloudHeader> &h)
    {
        return h && h->msg_type == apemu::kEcho && h->pkt_type != apemu::kPktLinkDown;
    }

    std::vector<std::string> tag_dump() { return actest::probe_dump(*root_, "tag", "/var/tag.cfg"); }

    size_t lines_with(const std::string &text)
    {
        const std::string out = daemon_->output();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            n++;
        return n;
    }

    std::unique_ptr<actest::NetPair> net_;
    std::unique_ptr<actest::ScratchRoot> root_;
    std::unique_ptr<actest::Process> daemon_;
    std::unique_ptr<apemu::CloudEmulator> emu_;
    std::unique_ptr<Hostile> hostile_;
};

// The port of "/var/config_cloud_ac.cfg" is the port the controller serves:
// an AP that knows only that port joins.
TEST_F(CloudHostile, PortOfTheSettingsFileIsThePortBound)
{
    start("0.05", "[cloud]\nport = 6123\n");
    auto &emu = emulate({apemu::CloudApSpec::make(0)}, 6123);
    emu.start(0);
    EXPECT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, 10s))
        << apemu::state_name(emu.state(0));
}

// Forged discovery requests bearing a running AP's MAC, from another port,
// one before each echo: the AP's every echo is still answered and it stays
// joined at its own address. When the AP itself restarts (silent for longer
// than an echo interval) and asks from a new port, it is admitted again.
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
        },
        20s));
    EXPECT_TRUE(daemon_->wait_output("to discover state", 5s));
}

// 600 forged discovery requests of new MACs fill the 512 slots; a new AP
// still joins at once, taking the slot of the oldest entry that waits for
// its report. (Time scale 1: the forged entries stay their 60 s.)
TEST_F(CloudHostile, FloodOfDiscoveryRequestsDoesNotLockNewApsOut)
{
    start("1");
    auto ap = apemu::CloudApSpec::make(0);
    auto &emu = emulate({ap});
    for (int i = 0; i < 600; i++) {
        apemu::CloudHeader h = emu.header(0, apemu::kDiscoveryReq);
        h.ap_mac[3] = 0x66;
        h.ap_mac[4] = static_cast<uint8_t>(i >> 8);
        h.ap_mac[5] = static_cast<uint8_t>(i);
        hostile_->send(apemu::cloud_message(h));
    }
    ASSERT_TRUE(actest::wait_until([&] { return tag_dump().size() == 512; }, 30s)) << tag_dump().size();
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, 30s))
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
    const Bytes mac(emu.header(0, apemu::kEcho).ap_mac, emu.header(0, apemu::kEcho).ap_mac + 6);
    ASSERT_TRUE(actest::control_request(*root_, 7, 0, 1, mac));
    ASSERT_TRUE(emu.wait_for([&] { return emu.stats(0).acks_sent >= 1; }, 10s));
    ASSERT_TRUE(actest::wait_until([&] { return tag_dump().empty(); }, 10s)) << daemon_->output();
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
    EXPECT_TRUE(is_echo_answer(echo_round()));
    // What was held back is counted by the first line of a later second:
    // one more refused datagram of each kind until that line shows.
    EXPECT_TRUE(actest::wait_until(
        [&] {
            Bytes bad = apemu::cloud_message(emu.header(0, apemu::kEcho), Bytes{'x'});
            bad.back() ^= 1;
            hostile_->send(bad);
            return lines_with("lines like the next suppressed") >= 1;
        },
        20s));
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
