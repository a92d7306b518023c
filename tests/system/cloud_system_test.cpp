// The real apcloudd in a scratch root inside the controller's namespace (LAN
// ac0, 10.77.0.1, time scale 0.05), with cloud APs played by the emulator
// over UDP: from behind a masquerading namespace they join, report and echo,
// and the controller keeps and answers them at their translated address;
// after a rebinding it answers at the new port; an unknown MAC draws the
// link-down answer written out by hand; a packet with a wrong CRC is dropped.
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
constexpr const char *kApSideAddr = "10.77.0.2"; // the NAT's outer address

class Cloud : public ::testing::Test {
protected:
    void SetUp() override
    {
        AC_REQUIRE_ROOT();
        net_ = std::make_unique<actest::NetPair>(kAcAddr);
        root_ = std::make_unique<actest::ScratchRoot>();
        net_->add_ap_addr(kApSideAddr);
        daemon_ = std::make_unique<actest::Process>();
        actest::Process::Options o;
        o.root = root_->dir();
        o.lan_if = actest::NetPair::ac_if;
        o.netns = net_->ac_ns();
        o.time_scale = "0.05";
        daemon_->start("apcloudd", o);
        ASSERT_TRUE(daemon_->wait_path(root_->path("/var/ac_socket"), 20s)) << daemon_->output();
        ASSERT_TRUE(actest::wait_until(
            [&] {
                const std::string log = root_->read("/etc/ac_conf");
                return log.find("manage_udp_data_handle") != std::string::npos &&
                       log.find("discovery_thread_handle") != std::string::npos &&
                       log.find("manage_thread_handle") != std::string::npos;
            },
            5s))
            << root_->read("/etc/ac_conf");
    }

    void TearDown() override
    {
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
};

// Behind NAT the AP joins, reports and echoes; the controller keeps the
// translated address, answers each echo and client report, and after the AP
// moves to a new source port it answers there.
TEST_F(Cloud, ApBehindNatJoinsReportsEchoesAndFollowsARebinding)
{
    if (!apemu::CloudNat::available())
        AC_SKIP_MISSING("needs nft (nftables) for the masquerading namespace");
    auto &emu = emulate({apemu::CloudApSpec::make(0)}, true);
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, 5s)) << apemu::state_name(emu.state(0));
    ASSERT_TRUE(emu.wait_for([&] { return emu.stats(0).echo_answers >= 2; }, 3s));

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
    auto ans = emu.wait_event([](const apemu::Event &e) { return answer_of(e, apemu::kClientReport); }, 3s, mark);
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
    EXPECT_TRUE(emu.wait_for([&] { return emu.stats(0).echo_answers >= before + 2; }, 3s));
    EXPECT_EQ(emu.state(0), ApState::Running);
    EXPECT_TRUE(daemon_->wait_output("port:", 2s));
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
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, 5s));

    // Unknown MAC 02:00:00:09:00:09, an echo with a 3-byte payload and its CRC.
    apemu::CloudHeader h = emu.header(0, apemu::kEcho);
    const uint8_t other[6] = {0x02, 0x00, 0x00, 0x09, 0x00, 0x09};
    std::memcpy(h.ap_mac, other, 6);
    h.seq_num = 0x0102;
    const Bytes sent = apemu::cloud_message(h, Bytes{'a', 'b', 'c'});
    size_t mark = emu.event_count();
    ASSERT_TRUE(emu.send_packet(0, sent));
    auto down = emu.wait_event([](const apemu::Event &) { return true; }, 3s, mark);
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
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(emu.event_count(), mark + 1) << "more than one answer";

    // The running AP's echo with a flipped payload byte: no answer.
    h = emu.header(0, apemu::kEcho);
    Bytes bad = apemu::cloud_message(h, Bytes{'a', 'b', 'c'});
    bad.back() ^= 1;
    Bytes foreign = apemu::cloud_message(emu.header(0, apemu::kEcho));
    foreign[16] = 0x89; // vendor 6025
    mark = emu.event_count();
    ASSERT_TRUE(emu.send_packet(0, bad));
    ASSERT_TRUE(emu.send_packet(0, foreign));
    EXPECT_TRUE(daemon_->wait_output("CRC error", 3s));
    EXPECT_TRUE(daemon_->wait_output("this type ap is not support", 3s));
    // The same echo intact is answered (so the two above were seen and dropped).
    ASSERT_TRUE(emu.send_packet(0, apemu::cloud_message(emu.header(0, apemu::kEcho), Bytes{'a', 'b', 'c'})));
    ASSERT_TRUE(emu.wait_event([](const apemu::Event &e) { return answer_of(e, apemu::kEcho); }, 3s, mark));
    EXPECT_EQ(emu.event_count(), mark + 1);
}

// A running AP that asks to be discovered again is taken down and admitted
// anew; one that stops echoing is dropped after six echo intervals (30 s
// each, 1.5 s here) and then gets the link-down answer.
TEST_F(Cloud, RediscoveryAndEchoTimeOut)
{
    auto ap = apemu::CloudApSpec::make(0);
    ap.rejoin = false;
    auto &emu = emulate({ap}, false);
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, 5s));
    size_t mark = emu.event_count();
    emu.send_discovery(0);
    ASSERT_TRUE(emu.wait_event([](const apemu::Event &e) { return answer_of(e, apemu::kDiscoveryResp); }, 3s, mark));
    EXPECT_TRUE(daemon_->wait_output("to discover state", 2s));
    auto dump = tag_dump();
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(dump[0], "MAC:[02:00:00:01:00:01]\tip:[10.77.0.2]\tstatus=[3]");

    // Not reporting now: dropped by the configuration time-out (60 s, 3 s
    // here), after which an echo draws the link-down answer.
    ASSERT_TRUE(daemon_->wait_output("config time out", 8s));
    mark = emu.event_count();
    emu.send_echo(0);
    auto down = emu.wait_event([](const apemu::Event &) { return true; }, 3s, mark);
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
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, 5s));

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
    EXPECT_TRUE(actest::wait_until([&] { return tag_dump().empty(); }, 3s));
    const size_t mark = emu.event_count();
    emu.send_echo(0);
    auto down = emu.wait_event([](const apemu::Event &) { return true; }, 3s, mark);
    ASSERT_TRUE(down);
    EXPECT_EQ(apemu::read_cloud(down->bytes)->pkt_type, apemu::kPktLinkDown);
}

} // namespace
