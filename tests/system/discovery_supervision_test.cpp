// Supervision of joined APs by the real apmgrd: an AP that stops echoing and
// an AP that never reports are dropped after the protocol's intervals.
#include "discovery_rig.h"

#include <gmock/gmock.h>

using namespace disc;
using apemu::ApSpec;
using apemu::ApState;
using apemu::Bytes;
using apemu::Clock;
using apemu::Event;
using ::testing::Contains;
using ::testing::Not;

namespace {

class Supervision : public Rig {};

double seconds_since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

} // namespace

// Echo interval 20 s, dropped when more than five intervals pass without an
// echo: 100 to about 120 s after the last echo (20 to 24 s here). The AP that
// goes on echoing stays.
TEST_F(Supervision, ApThatStopsEchoingIsDropped)
{
    start_daemon();
    auto &emu = emulate({ApSpec::make(0, "10.77.0.91"), ApSpec::make(1, "10.77.0.92")}, test_options());
    emu.start(0);
    emu.start(1);
    DISC_REQUIRE_ANSWER(wait_admitted(0), "answer a discovery request");
    ASSERT_TRUE(wait_running(0));
    ASSERT_TRUE(wait_running(1));
    // A few echoes answered first, so the AP is fully up.
    ASSERT_TRUE(emu.wait_for([&] { return emu.stats(0).echo_answers >= 3; }, actest::kPatience));

    emu.set_rejoin(0, false);
    emu.set_echo(0, false);
    const auto last_echo = emu.stats(0).last_echo_sent;

    ASSERT_TRUE(daemon_->wait_output("ip:[10.77.0.91] echo time out")) << daemon_->output();
    const double after = seconds_since(last_echo);
    EXPECT_GE(after, 100 * kScale * 0.9) << "dropped too early";

    EXPECT_TRUE(wait_journal("arp -d 10.77.0.91"));
    const auto dump = tag_dump();
    EXPECT_EQ(dump.size(), 1u) << ::testing::PrintToString(dump);
    EXPECT_THAT(dump, Contains(tag_line(emu.conf(1), emu.tag(1), 4)));
    EXPECT_EQ(emu.state(1), ApState::Running);
    EXPECT_FALSE(daemon_->output().find("ip:[10.77.0.92] echo time out") != std::string::npos);
}

// An AP that is answered but never reports is dropped by the configuration
// time-out (20 s, 4 s here) without an ARP change; its tag is free again, and
// its datagrams get the link-down notice.
TEST_F(Supervision, ApThatNeverReportsIsDropped)
{
    start_daemon();
    ApSpec silent = ApSpec::make(0, "10.77.0.95");
    silent.auto_report = false;
    silent.rejoin = false;
    auto &emu = emulate({silent, ApSpec::make(1, "10.77.0.96")}, test_options());
    emu.start(0);
    DISC_REQUIRE_ANSWER(wait_admitted(0), "answer a discovery request");
    auto answer = emu.wait_event([](const Event &e) { return e.kind == Event::Frame && e.ap == 0; }, actest::kPatience);
    ASSERT_TRUE(answer);
    EXPECT_EQ(emu.tag(0), 1);

    ASSERT_TRUE(daemon_->wait_output("ip:[10.77.0.95] config time out")) << daemon_->output();
    const double after = seconds_since(answer->at);
    EXPECT_GE(after, 20 * kScale * 0.9) << "dropped too early";
    EXPECT_FALSE(journal_has("arp -d 10.77.0.95"));
    EXPECT_THAT(tag_dump(), Not(Contains(tag_line(silent, 1, 3))));

    // Not in the joined table any more: the link-down notice, its own header
    // with pkt_type 0x5A5A, msg_type 0x0100 and no payload.
    const size_t mark = emu.event_count();
    ASSERT_TRUE(emu.send_datagram(0, apemu::echo_request(3, 0x4444, 70)));
    auto notice = emu.wait_event([](const Event &e) { return e.kind == Event::Datagram && e.ap == 0; },
        actest::kPatience, mark);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->bytes, join({le16(3), le16(0x4444), {0x5a, 0x5a}, {0x00, 0x00}, le16(70), {0x88, 0x17},
                                   {0x00, 0x01}, {0x00, 0x00}}));

    // The released tag is the lowest free one again.
    emu.start(1);
    ASSERT_TRUE(wait_running(1));
    EXPECT_EQ(emu.tag(1), 1);
}
