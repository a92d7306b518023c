// The real apremoted on the loopback interface with fake slaves (AC link)
// and a raw client of its control socket: joins are listed, silent slaves
// dropped and taken back, requests naming a slave relayed and answered, and
// the link's answers checked against bytes written out by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ac_test_support.h"
#include "remote_rig.h"

namespace {

using namespace remote_test;
using actest::FakeSlave;
using actest::LinkPacket;

TEST_F(MasterShortTimers, SlaveJoinsIsListedDroppedWhenSilentAndBackWhenItReturns)
{
    FakeSlave s;
    s.type = 3;
    ASSERT_TRUE(joined(s)) << d_.output();
    std::vector<Row> r = rows();
    ASSERT_EQ(r.size(), 1u) << d_.output();
    EXPECT_EQ(r[0].status, 1);
    EXPECT_EQ(r[0].port, s.local_port());
    EXPECT_EQ(r[0].ac_type, "ACM300");
    EXPECT_EQ(r[0].name, "slave-1");
    EXPECT_TRUE(actest::wait_until([&] {
        return messages().find("ACState:AC(name=slave-1 ip=127.0.0.1)link up.") != std::string::npos;
    })) << messages();

    // Silent: eleven echo periods (scaled), then down, its link closed.
    EXPECT_TRUE(s.wait_closed(actest::kPatience));
    EXPECT_TRUE(actest::wait_until([&] {
        auto now = rows();
        return now.size() == 1 && now[0].status == 0;
    })) << d_.output();
    // Written by the main thread after the take-down was queued.
    EXPECT_TRUE(actest::wait_until([&] {
        return messages().find("ACState:AC(name=slave-1 ip=127.0.0.1)echo failed.") != std::string::npos;
    })) << messages();

    // Back over a new link: the same slave (its MAC) replaces its old node.
    FakeSlave again;
    again.type = 3;
    ASSERT_TRUE(joined(again));
    r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 1);
    EXPECT_EQ(r[0].port, again.local_port());
}

TEST_F(MasterShortTimers, EchoesKeepASlaveUpAndAreAnsweredWithTheirOwnHeader)
{
    FakeSlave s;
    ASSERT_TRUE(joined(s));
    // The echo: header only, pkt_type 0x5A5A, seq 0x0102, type 1, written out.
    const Bytes echo = {0x03, 0x00, 0x02, 0x01, 0x5A, 0x5A, 0x00, 0x00, 0x01, 0x00, 0x88, 0x17, 0x01, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0xFF, 0xFF};
    // Echo for longer than a silent slave lives (11 echo periods of 20 s,
    // scaled), one echo every half period. The pause spaces the echoes as a
    // slave does; nothing is awaited by it.
    const auto period = std::chrono::duration<double>(20.0 * std::stod(time_scale()));
    const auto until = std::chrono::steady_clock::now() + 13 * period;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(s.send_bytes(echo));
        auto a = s.recv_kind(1, actest::kPatience);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->wire, echo);
        std::this_thread::sleep_for(period / 2);
    }
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 1);
}

TEST_F(Master, RequestsNamingASlaveAreRelayedAndTheAnswerReturns)
{
    FakeSlave s;
    ASSERT_TRUE(joined(s));
    const uint16_t sp = s.local_port();

    // 104: relayed at once, waited for; the slave's answer goes back whole.
    const Bytes req = ctl_request(104, kLo, sp, {1, 2, 3});
    auto reply = std::async(std::launch::async, [&] { return ask(req); });
    auto relayed = s.recv_kind(5, actest::kPatience);
    ASSERT_TRUE(relayed) << d_.output();
    EXPECT_EQ(relayed->msg_type, 0x0005);
    EXPECT_EQ(relayed->pkt_type, 0x5959);
    EXPECT_EQ(relayed->compress_flag, 1u);
    EXPECT_EQ(relayed->data, req);
    ASSERT_TRUE(s.answer_relay(*relayed, {'L', 'A', 'N'}));
    Bytes got = reply.get();
    Bytes want = header_only(104);
    want[16] = 3;
    want.insert(want.end(), {'L', 'A', 'N'});
    EXPECT_EQ(got, want);

    // 101: answered at once, relayed to be acknowledged (flag byte 1).
    EXPECT_EQ(ask(ctl_request(101, kLo, sp)), header_only(101));
    auto reboot = s.recv_kind(5, actest::kPatience);
    ASSERT_TRUE(reboot);
    EXPECT_EQ(reboot->msg_type, 0x0105);

    // Naming no slave: answered at once, nothing relayed.
    EXPECT_EQ(ask(ctl_request(19, kLo, 0)), header_only(19));
    // Codes without a handler: no answer at all.
    EXPECT_TRUE(ask(ctl_request(1, kLo, sp)).empty());
    EXPECT_FALSE(s.recv(300ms).has_value());
}

// A slave that is not registered: the answer without data once the relay's
// wait has run out.
TEST_F(MasterShortTimers, ARequestNamingAnUnknownSlaveIsAnsweredWithoutDataAfterTheWait)
{
    FakeSlave s;
    ASSERT_TRUE(joined(s));
    EXPECT_EQ(ask(ctl_request(104, kLo, static_cast<uint16_t>(s.local_port() + 1))), header_only(104));
    EXPECT_FALSE(s.recv(300ms).has_value());
}

TEST_F(MasterShortTimers, LinksThatDoNotJoinAreRefusedOrClosed)
{
    // An echo before any join: told the link is down (kind 9).
    FakeSlave early;
    ASSERT_TRUE(early.connect("127.0.0.1", port_));
    ASSERT_TRUE(early.send_echo());
    auto down = early.recv(actest::kPatience);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->msg_type, 9);
    EXPECT_EQ(down->msg_len, 0u);
    EXPECT_TRUE(actest::wait_until([&] {
        return messages().find("ACState:AC(ip=127.0.0.1)link down.") != std::string::npos;
    }));

    // A join record one byte short gets no answer; the link is closed by the
    // registration check, as is a link that never sends.
    FakeSlave short_join, mute;
    ASSERT_TRUE(short_join.connect("127.0.0.1", port_));
    ASSERT_TRUE(mute.connect("127.0.0.1", port_));
    LinkPacket j;
    j.data.assign(79, 0);
    ASSERT_TRUE(short_join.send_packet(j, true, true));
    EXPECT_TRUE(short_join.wait_closed(actest::kPatience));
    EXPECT_TRUE(mute.wait_closed(actest::kPatience));
    EXPECT_TRUE(rows().empty());
}

TEST_F(Master, ATricklingSlaveDoesNotHoldUpTheOthers)
{
    FakeSlave slow, fast;
    ASSERT_TRUE(joined(slow));
    fast.mac[5] = 0x66;
    ASSERT_TRUE(joined(fast));
    // Half a packet from the slow one, then nothing.
    ASSERT_TRUE(slow.send_bytes({0x03, 0x00, 0x00, 0x00, 0x58, 0x58}));
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(fast.send_echo());
        auto a = fast.recv_kind(1, actest::kPatience);
        ASSERT_TRUE(a) << "echo " << i << " not answered while another link is mid-packet";
    }
}

// Each join is written to the store, one synchronous insert after another:
// the registration check must outlast 128 of them on a slow disk, which the
// slowed timers give it.
TEST_F(Master, HundredTwentyEightSlavesAreServedAndTheNextLinkIsClosed)
{
    std::vector<std::unique_ptr<FakeSlave>> slaves;
    for (int i = 0; i < 128; i++) {
        auto s = std::make_unique<FakeSlave>();
        s->mac[4] = static_cast<uint8_t>(i >> 8);
        s->mac[5] = static_cast<uint8_t>(i);
        s->name = "s" + std::to_string(i);
        ASSERT_TRUE(s->connect("127.0.0.1", port_)) << i;
        ASSERT_TRUE(s->send_join()) << i;
        slaves.push_back(std::move(s));
    }
    for (int i = 0; i < 128; i++) {
        auto a = slaves[i]->recv_kind(0, actest::kPatience);
        ASSERT_TRUE(a) << "join " << i << " not answered";
        EXPECT_EQ(a->data, Bytes{0}) << i;
    }
    EXPECT_EQ(rows().size(), 128u);
    FakeSlave extra;
    ASSERT_TRUE(extra.connect("127.0.0.1", port_));
    EXPECT_TRUE(extra.wait_closed(actest::kPatience));
    // Every link still answers its echo.
    for (auto &s : slaves)
        ASSERT_TRUE(s->send_echo());
    for (int i = 0; i < 128; i++)
        EXPECT_TRUE(slaves[i]->recv_kind(1, actest::kPatience)) << i;
}

} // namespace
