// The real apmgrd as slave of the real apremoted: each daemon in its own
// network namespace, joined by the veth pair (master on ap0 10.77.0.2, slave
// on ac0 10.77.0.1). The slave joins and is listed over the master's control
// socket, is taken down when it goes silent, and is back when it returns;
// requests to the master that name the slave reach an emulated AP behind it
// and the slave's answer comes back to the master's client.
#include <cstring>
#include <string>

#include "batch_rig.h"

namespace {

using namespace std::chrono_literals;
using apmgrd_test::Bytes;

constexpr uint16_t kPort = 5252;

class EndToEnd : public batch_test::Rig {
protected:
    // The master's timers: five times slower than real time, so a relay's
    // wait for the slave's answer outlasts a starved slave; the test of a
    // silent slave needs the silence to expire and runs them faster.
    virtual const char *master_scale() const { return "5"; }

    void SetUp() override
    {
        Rig::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        const std::string ns = net_->ac_ns();
        // The slave reads the address of "br0:pt" at each connect.
        ASSERT_EQ(net_->ip_in(ns, "link add br0 type veth peer name br0x"), 0);
        ASSERT_EQ(net_->ip_in(ns, "addr add 10.88.0.1/24 dev br0 label br0:pt"), 0);
        ASSERT_EQ(net_->ip_in(ns, "link set br0 up"), 0);
        net_->add_ap_addr("10.77.0.2");
        master_root_.write("/var/config_master_ac.cfg", "port = " + std::to_string(kPort) + "\n");
        actest::Process::Options o;
        o.root = master_root_.dir();
        o.lan_if = actest::NetPair::ap_if;
        o.netns = net_->ap_ns();
        o.time_scale = master_scale();
        master_.start("apremoted", o);
        ASSERT_TRUE(master_.wait_output("-----after set socket buf")) << master_.output();
        root_->write("/var/config_ac.cfg", "[ac]\nhost = 10.77.0.2\nport = " + std::to_string(kPort) +
                                               "\ntftpport = 8080\ntargets = ACM200\nname = slave-7\nversion = V2.1.0\n");
    }

    Bytes ask_master(const Bytes &req) { return apmgrd_test::exchange(master_root_.path("/var/ac_socket"), req); }

    // Status and model of the one slave row (code 107), or -1; `link` takes
    // the row's address and port (bytes 1 to 7), as a request names it.
    int status(std::string *model = nullptr, std::string *name = nullptr, Bytes *link = nullptr)
    {
        Bytes req(20, 0);
        req[4] = 107;
        Bytes r = ask_master(req);
        if (r.size() != 20 + 124)
            return -1;
        if (model)
            *model = reinterpret_cast<const char *>(&r[20 + 12]);
        if (name)
            name->assign(reinterpret_cast<const char *>(&r[20 + 44 + 11]), r[20 + 44 + 43]);
        if (link)
            *link = {r[21], r[22], r[23], r[24], r[26], r[27]};
        return r[20];
    }

    // A control request to the master naming the slave at `link` (address,
    // then port): ap_flag, action, ac_msg_type, ap_num, ip, port, reserve,
    // msg_data_len, data.
    static Bytes to_slave(uint16_t code, uint16_t ap_num, const Bytes &link, const Bytes &data)
    {
        return batch_test::cat({{0, 0, 0, 0}, batch_test::le16(code), batch_test::le16(ap_num), link, {0, 0},
                                batch_test::le32(static_cast<uint32_t>(data.size())), data});
    }

    actest::ScratchRoot master_root_;
    actest::Process master_;
};

// A tenth of real time: the silence (11 echo periods of 20 s) takes the
// slave down within the test's wait, and a starting slave still has two
// seconds from its connect to its join.
class EndToEndShortTimers : public EndToEnd {
protected:
    const char *master_scale() const override { return "0.1"; }
};

TEST_F(EndToEndShortTimers, RealSlaveJoinsIsListedDroppedWhenSilentAndBackWhenItReturns)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(actest::wait_until([&] { return status() == 1; })) << master_.output() << d_->output();
    std::string model, name;
    ASSERT_EQ(status(&model, &name), 1);
    EXPECT_EQ(model, "ACM200");
    EXPECT_EQ(name, "slave-7");

    // Silent: the slave is stopped hard, so its link goes quiet.
    d_->signal(SIGSTOP);
    EXPECT_TRUE(actest::wait_until([&] { return status() == 0; })) << master_.output();
    EXPECT_TRUE(actest::wait_until([&] {
        return master_root_.read("/var/log/messages").find("ACState:AC(name=slave-7 ip=10.77.0.1)echo failed.") !=
               std::string::npos;
    })) << master_root_.read("/var/log/messages");
    d_->signal(SIGKILL);
    d_->wait_exit();

    // Back: a new run of the slave joins again over a new link.
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(actest::wait_until([&] { return status() == 1; })) << master_.output() << d_->output();
}

TEST_F(EndToEnd, RequestsNamingTheSlaveReachItsApAndTheAnswerReturnsToTheMastersClient)
{
    using batch_test::cat;
    using batch_test::le16;
    using batch_test::le32;
    using batch_test::text;
    ASSERT_NO_FATAL_FAILURE(start());
    auto &emu = emulate({apemu::ApSpec::make(0, "10.77.0.60")});
    emu.start_all();
    ASSERT_TRUE(emu.wait_for([&] { return emu.count_in(apemu::ApState::Running) == 1; }, actest::kPatience)) << d_->output();
    Bytes link;
    ASSERT_TRUE(actest::wait_until([&] { return status(nullptr, nullptr, &link) == 1; }))
        << master_.output() << d_->output();
    ASSERT_EQ(Bytes(link.begin(), link.begin() + 4), Bytes({10, 77, 0, 1}));
    const apemu::ApSpec ap = emu.conf(0);
    const Bytes mac(ap.mac.begin(), ap.mac.end());

    // Rename (the MAC, then the name's text): the master answers at once
    // with the request's own code; the slave's engine pushes the name, padded
    // to the 33-byte name field, to the AP as a configuration setting,
    // message 7 with sub-flag 8.
    const size_t from = emu.event_count();
    Bytes ack(20, 0);
    ack[4] = 10;
    EXPECT_EQ(ask_master(to_slave(10, 1, link, cat({mac, text("hall-2", 6)}))), ack);
    auto push = emu.wait_event(
        [](const apemu::Event &e) {
            return e.kind == apemu::Event::Datagram && e.ap == 0 && e.bytes.size() >= 16 && e.bytes[12] == 0x07 &&
                   e.bytes[13] == 0x08;
        },
        actest::kPatience, from);
    ASSERT_TRUE(push) << master_.output() << d_->output();
    EXPECT_EQ(push->from_ip, (apemu::Ip4{10, 77, 0, 1}));
    EXPECT_EQ(Bytes(push->bytes.begin() + 14, push->bytes.end()), cat({le16(33), text("hall-2", 33)}));

    // The AP list through the master: relayed, waited for, and the slave's
    // one 528-byte record of the AP (model, address, MAC) comes back as a
    // data reply of type 19.
    Bytes list = ask_master(to_slave(19, 0, link, {}));
    ASSERT_EQ(list.size(), 20u + 528u) << master_.output();
    EXPECT_EQ(Bytes(list.begin(), list.begin() + 20), cat({Bytes(4, 0), le16(19), Bytes(10, 0), le32(528)}));
    const auto rec = list.begin() + 20;
    EXPECT_EQ(Bytes(rec, rec + 33), text(ap.model, 33));
    EXPECT_EQ(Bytes(rec + 68, rec + 72), Bytes({10, 77, 0, 60}));
    EXPECT_EQ(Bytes(rec + 72, rec + 78), mac);
}

} // namespace
