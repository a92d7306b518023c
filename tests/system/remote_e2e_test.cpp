// The real apmgrd as slave of the real apremoted: each daemon in its own
// network namespace, joined by the veth pair (master on ap0 10.77.0.2, slave
// on ac0 10.77.0.1). The slave joins and is listed over the master's control
// socket, is taken down when it goes silent, and is back when it returns.
#include <cstring>
#include <string>

#include "apmgrd_rig.h"

namespace {

using namespace std::chrono_literals;
using apmgrd_test::Bytes;

constexpr uint16_t kPort = 5252;

class EndToEnd : public apmgrd_test::Daemon {
protected:
    void SetUp() override
    {
        Daemon::SetUp();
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
        o.time_scale = "0.05";
        master_.start("apremoted", o);
        ASSERT_TRUE(master_.wait_output("-----after set socket buf")) << master_.output();
        root_->write("/var/config_ac.cfg", "[ac]\nhost = 10.77.0.2\nport = " + std::to_string(kPort) +
                                               "\ntftpport = 8080\ntargets = ACM200\nname = slave-7\nversion = V2.1.0\n");
    }

    // Status and model of the one slave row (code 107), or -1.
    int status(std::string *model = nullptr, std::string *name = nullptr)
    {
        Bytes req(20, 0);
        req[4] = 107;
        Bytes r = apmgrd_test::exchange(master_root_.path("/var/ac_socket"), req);
        if (r.size() != 20 + 124)
            return -1;
        if (model)
            *model = reinterpret_cast<const char *>(&r[20 + 12]);
        if (name)
            name->assign(reinterpret_cast<const char *>(&r[20 + 44 + 11]), r[20 + 44 + 43]);
        return r[20];
    }

    actest::ScratchRoot master_root_;
    actest::Process master_;
};

TEST_F(EndToEnd, RealSlaveJoinsIsListedDroppedWhenSilentAndBackWhenItReturns)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(actest::wait_until([&] { return status() == 1; }, 30s)) << master_.output() << d_->output();
    std::string model, name;
    ASSERT_EQ(status(&model, &name), 1);
    EXPECT_EQ(model, "ACM200");
    EXPECT_EQ(name, "slave-7");

    // Silent: the slave is stopped hard, so its link goes quiet.
    d_->signal(SIGSTOP);
    EXPECT_TRUE(actest::wait_until([&] { return status() == 0; }, 30s)) << master_.output();
    EXPECT_TRUE(actest::wait_until([&] {
        return master_root_.read("/var/log/messages").find("ACState:AC(name=slave-7 ip=10.77.0.1)echo failed.") !=
               std::string::npos;
    })) << master_root_.read("/var/log/messages");
    d_->signal(SIGKILL);
    d_->wait_exit(5s);

    // Back: a new run of the slave joins again over a new link.
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(actest::wait_until([&] { return status() == 1; }, 30s)) << master_.output() << d_->output();
}

} // namespace
