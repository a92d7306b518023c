// Restart orders over the control socket: unicast to one AP, one tagged
// frame to several, resends to an AP that does not acknowledge and the
// give-up after the fifth send.
#include "discovery_rig.h"

#include <algorithm>

#include <gmock/gmock.h>

using namespace disc;
using apemu::ApSpec;
using apemu::ApState;
using apemu::Bytes;
using apemu::Event;
using ::testing::Contains;

namespace {

class Push : public Rig {
protected:
    // Three running APs, 10.77.0.101 to .103.
    apemu::Emulator &three_running(bool &answered)
    {
        start_daemon();
        auto &emu = emulate({ApSpec::make(0, "10.77.0.101"), ApSpec::make(1, "10.77.0.102"),
                             ApSpec::make(2, "10.77.0.103")},
                            test_options());
        for (int i = 0; i < 3; ++i)
            emu.start(i);
        answered = wait_admitted(0);
        for (int i = 0; answered && i < 3; ++i)
            EXPECT_TRUE(wait_running(i)) << i << ": " << apemu::state_name(emu.state(i));
        // From now on an AP that is dropped stays away.
        for (int i = 0; i < 3; ++i)
            emu.set_rejoin(i, false);
        return emu;
    }

    static bool is_restart_dgram(const Event &e, int ap)
    {
        return e.kind == Event::Datagram && e.ap == ap && e.bytes.size() >= 16 && e.bytes[12] == 4 &&
               e.bytes[13] == 0;
    }
    static bool is_tagged(const Event &e)
    {
        return e.kind == Event::Frame && e.bytes.size() >= 14 && e.bytes[12] == 0x57 && e.bytes[13] == 0x57;
    }
    std::vector<Event> restarts_to(int ap)
    {
        std::vector<Event> out;
        for (auto &e : emu_->events())
            if (is_restart_dgram(e, ap))
                out.push_back(e);
        return out;
    }
};

// The unicast restart datagram: the AP's protocol version and model, msg_type
// 4, no payload (bytes 2-3 carry the controller's sequence number).
void expect_restart_datagram(const Event &e)
{
    ASSERT_EQ(e.bytes.size(), 16u);
    EXPECT_EQ(Bytes(e.bytes.begin(), e.bytes.begin() + 2), le16(3));
    EXPECT_EQ(Bytes(e.bytes.begin() + 4, e.bytes.end()),
              join({{0x58, 0x58}, {0x00, 0x00}, le16(70), {0x88, 0x17}, {0x04, 0x00}, {0x00, 0x00}}));
    EXPECT_EQ(e.from_port, 5247);
}

} // namespace

TEST_F(Push, OneApGetsOneUnicastDatagram)
{
    bool answered = false;
    auto &emu = three_running(answered);
    DISC_REQUIRE_ANSWER(answered, "answer a discovery request");
    ASSERT_FALSE(HasFailure());

    const size_t mark = emu.event_count();
    ASSERT_TRUE(reboot({emu.conf(0).mac}));
    auto d = emu.wait_event([](const Event &e) { return is_restart_dgram(e, 0); }, actest::kPatience, mark);
    ASSERT_TRUE(d) << daemon_->output();
    expect_restart_datagram(*d);

    // Acknowledged: the AP leaves (binding removed, entry gone), and at its
    // resend deadline the controller finds the order answered: nothing is
    // resent.
    EXPECT_TRUE(wait_journal("arp -d 10.77.0.101"));
    const int seq = d->bytes[2] | d->bytes[3] << 8;
    EXPECT_TRUE(daemon_->wait_output("seq num(" + std::to_string(seq) + ") is not exited")) << daemon_->output();
    EXPECT_EQ(restarts_to(0).size(), 1u);
    for (const auto &e : emu.events(mark))
        EXPECT_FALSE(is_tagged(e) || (e.ap != 0 && is_restart_dgram(e, e.ap)));
    const auto dump = tag_dump();
    EXPECT_EQ(dump.size(), 2u) << ::testing::PrintToString(dump);
    EXPECT_THAT(dump, Contains(tag_line(emu.conf(1), emu.tag(1), 4)));
    EXPECT_THAT(dump, Contains(tag_line(emu.conf(2), emu.tag(2), 4)));
}

// Two APs: one tagged frame selecting both by their tags. The first
// acknowledges; the second never does and gets four more sends, one by one,
// after which it is given up and taken down. The third AP is left alone.
TEST_F(Push, SeveralApsOneTaggedFrameThenResendsAndGiveUp)
{
    bool answered = false;
    auto &emu = three_running(answered);
    DISC_REQUIRE_ANSWER(answered, "answer a discovery request");
    ASSERT_FALSE(HasFailure());
    emu.set_ack(2, false);

    const size_t mark = emu.event_count();
    ASSERT_TRUE(reboot({emu.conf(0).mac, emu.conf(2).mac}));
    auto f = emu.wait_event(is_tagged, actest::kPatience, mark);
    ASSERT_TRUE(f) << daemon_->output();

    Bytes mask(64, 0);
    for (int ap : {0, 2}) {
        const int t = emu.tag(ap);
        ASSERT_GE(t, 1);
        mask[(t - 1) / 8] |= static_cast<uint8_t>(1u << ((t - 1) % 8));
    }
    ASSERT_EQ(f->bytes.size(), 96u);
    const Bytes head_before_seq = join({{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, mac_bytes(ac_mac()), {0x57, 0x57}});
    const Bytes head_after_seq = join({{0x01},                   // reserve 1: the tags select
                                       {0x00, 0x00, 0x00, 0x00}, // dip 0.0.0.0
                                       ip_bytes(kAcAddr),        // sip
                                       {0x00, 0x00},             // ap_type 0
                                       {0x88, 0x17},             // vendor
                                       {0x04, 0x00},             // msg_type 4: restart
                                       {0x00, 0x00},             // no data
                                       mask});
    EXPECT_EQ(Bytes(f->bytes.begin(), f->bytes.begin() + 14), head_before_seq);
    EXPECT_EQ(Bytes(f->bytes.begin() + 15, f->bytes.end()), head_after_seq);
    EXPECT_FALSE(apemu::tag_selected(f->bytes, emu.tag(1)));

    // Sends two to five reach the silent AP alone, as unicast datagrams; the
    // give-up comes at the fifth's deadline instead of a sixth send.
    ASSERT_TRUE(daemon_->wait_output("send MAX times aready,quit.")) << daemon_->output();
    EXPECT_TRUE(wait_journal("arp -d 10.77.0.103"));
    ASSERT_TRUE(actest::wait_until([&] { return restarts_to(2).size() >= 4; })) << restarts_to(2).size();
    const auto resends = restarts_to(2);
    ASSERT_EQ(resends.size(), 4u);
    std::vector<uint16_t> seqs = {f->bytes[14]};
    auto prev = f->at;
    for (const auto &e : resends) {
        expect_restart_datagram(e);
        seqs.push_back(static_cast<uint16_t>(e.bytes[2] | e.bytes[3] << 8));
        EXPECT_GE(e.at - prev, scaled(3) - 50ms) << "resent before the resend interval";
        prev = e.at;
    }
    std::sort(seqs.begin(), seqs.end());
    EXPECT_EQ(std::unique(seqs.begin(), seqs.end()), seqs.end()) << "each send draws a new sequence number";

    // The first AP acknowledged and left; the second is given up; the third stays.
    EXPECT_EQ(emu.stats(0).acks_sent, 1u);
    EXPECT_EQ(restarts_to(0).size(), 0u);
    EXPECT_TRUE(journal_has("arp -d 10.77.0.101"));
    const auto dump = tag_dump();
    EXPECT_EQ(dump, (std::vector<std::string>{tag_line(emu.conf(1), emu.tag(1), 4)}));
}
