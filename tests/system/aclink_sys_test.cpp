// The real apmgrd as the slave of a fake master: the master reads and
// changes the slave's system settings over the link. A time change sets the
// clock and restarts synchronisation and reaches the APs; a LAN change moves
// the APs' pool, marks the slave down at the master and applies the LAN; a
// work-mode change restarts the service or wipes the flash directories and
// reboots; reboot and factory restore mark the slave down first. Answers and
// the store are compared with values written out by hand.
#include "aclink_rig.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace batch_test {
namespace {

class AcLinkSys : public AcLink {
protected:
    // The store the daemon starts with, the link's settings, the daemon;
    // returns once the slave runs.
    void run(const std::string &store)
    {
        root_->write("/etc/cfm.conf", store);
        configure();
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(wait(1, actest::kPatience)) << d_->output();
    }

    bool journal_has(const std::string &line, std::chrono::milliseconds t = actest::kPatience)
    {
        return actest::wait_until(
            [&] {
                const auto j = root_->journal();
                return std::find(j.begin(), j.end(), line) != j.end();
            },
            t);
    }

    size_t journal_count(const std::string &line)
    {
        const auto j = root_->journal();
        return static_cast<size_t>(std::count(j.begin(), j.end(), line));
    }

    bool store_has(const std::string &line)
    {
        return actest::wait_until([&] { return root_->read("/etc/cfm.conf").find(line + "\n") != std::string::npos; });
    }

    size_t notices() { return master_->count([](const actest::LinkPacket &p) { return p.msg_type() == 12; }); }

};

TEST_F(AcLinkSys, TimeChangeSetsClockSynchronisationAndTheAps)
{
    run("sys.timezone=0\nsys.timeindex=0\nsys.timesyn=0\nsys.timefixper=24\nsys.overtime=30\n"
        "sys.username=admin\nsys.userpass=s3cret\n");
    auto &emu = emulate({apemu::ApSpec::make(0, "10.77.0.60")});
    const size_t from = emu.event_count();

    // Zone 8 from 0, synchronisation on, time-out changed.
    const Bytes rec = cat({Bytes(32, 0), text("8", 8), text("12", 8), text("on", 8), text("60", 8), le32(1000000000)});
    auto ack = relay(0x0105, 83, 0, rec);
    ASSERT_TRUE(ack) << d_->output();
    EXPECT_EQ(ack->data, Bytes{0});
    EXPECT_TRUE(journal_has("settimeofday 1000028800")) << d_->output();
    EXPECT_TRUE(journal_has("send_msg_to_netctrl 24 op=3"));
    EXPECT_EQ(journal_count("killall -9 httpd"), 1u);
    for (const char *kv : {"sys.timezone=8", "sys.timeindex=0", "sys.timesyn=1", "sys.timefixper=12",
                           "sys.overtime=60"})
        EXPECT_TRUE(store_has(kv)) << kv;
    // The APs are told the time: one broadcast time frame (message 13).
    EXPECT_TRUE(emu.wait_event(
        [](const apemu::Event &e) {
            return e.kind == apemu::Event::Frame && e.bytes.size() >= 102 && e.bytes[12] == 0x57 &&
                   e.bytes[28] == 13;
        },
        actest::kPatience, from));

    // Read back: the zone, period, switch and time-out as stored, timep 0.
    auto got = relay(0x0005, 84, 0, {});
    ASSERT_TRUE(got);
    ASSERT_EQ(got->data.size(), 68u);
    EXPECT_EQ(got->data[4], '-');
    EXPECT_EQ(Bytes(got->data.begin() + 32, got->data.end()),
              cat({text("8", 8), text("12", 8), text("1", 8), text("60", 8), le32(0)}));

    // The account is answered without its password.
    auto user = relay(0x0005, 86, 0, {});
    ASSERT_TRUE(user);
    EXPECT_EQ(user->data, cat({text("admin", 64), Bytes(192, 0)}));
    EXPECT_EQ(d_->output().find("s3cret"), std::string::npos);
}

TEST_F(AcLinkSys, LanChangeMovesThePoolAndMarksTheSlaveDown)
{
    run("lan.ip=192.168.0.1\nlan.mask=255.255.255.0\ndhcpsforap.start=192.168.0.100\n"
        "dhcpsforap.end=192.168.0.200\n");
    EXPECT_EQ(notices(), 0u);
    auto ack = relay(0x0105, 103, 0, cat({text("10.0.0.1", 32), text("255.255.0.0", 32), Bytes(96, 0)}));
    ASSERT_TRUE(ack) << d_->output();
    EXPECT_TRUE(journal_has("send_msg_to_netctrl 1 op=0")) << d_->output();
    for (const char *kv : {"lan.ip=10.0.0.1", "lan.mask=255.255.0.0", "dhcpsforap.start=10.0.0.2",
                           "dhcpsforap.end=10.0.255.254"})
        EXPECT_TRUE(store_has(kv)) << kv;
    auto notice = master_->wait_for([](const actest::LinkPacket &p) { return p.msg_type() == 12; }, actest::kPatience);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->data, Bytes{0});

    auto lan = relay(0x0005, 104, 0, {});
    ASSERT_TRUE(lan);
    EXPECT_EQ(lan->data, cat({text("10.0.0.1", 32), text("255.255.0.0", 32), Bytes(96, 0)}));
    auto pool = relay(0x0005, 91, 0, {});
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->data, cat({text("10.0.0.1", 32), text("255.255.0.0", 32), Bytes(32, 0), text("10.0.0.2", 32),
                               text("10.0.255.254", 32), Bytes(128, 0)}));

    // A malformed LAN record changes nothing and sends nothing.
    const std::string store = root_->read("/etc/cfm.conf");
    const size_t lines = root_->journal().size();
    ASSERT_TRUE(relay(0x0105, 103, 0, cat({text("10.0.0.1", 32), text("255.0.255.0", 32)})));
    EXPECT_TRUE(d_->wait_output("refused lan_mask"));
    EXPECT_EQ(root_->read("/etc/cfm.conf"), store);
    EXPECT_EQ(root_->journal().size(), lines);
    EXPECT_EQ(notices(), 1u);
}

TEST_F(AcLinkSys, WorkModeRebootAndRestore)
{
    run("ac.workmode=slave\nac.host=127.0.0.1\nac.port=6000\nac.tftpport=8080\nsys.name=ac-one\n");
    const auto mode = [](const std::string &m, const std::string &port) {
        return cat({Bytes(96, 0), text(m, 32), text("10.1.1.1", 32), text(port, 32), text("8081", 32),
                    text("ac-two", 32)});
    };
    // Same mode: stored, the service restarted, nothing wiped.
    ASSERT_TRUE(relay(0x0105, 81, 0, mode("slave", "6001")));
    EXPECT_TRUE(journal_has("send_msg_to_netctrl 40 op=3")) << d_->output();
    for (const char *kv : {"ac.host=10.1.1.1", "ac.port=6001", "ac.tftpport=8081", "sys.name=ac-two",
                           "dhcpsforap.en=1"})
        EXPECT_TRUE(store_has(kv)) << kv;
    EXPECT_TRUE(root_->exists(apmgrd_test::kApDb));
    auto got = relay(0x0005, 82, 0, {});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, mode("slave", "6001"));

    // Reboot: the notice, then the reboot (pid 1 told to end).
    EXPECT_EQ(notices(), 0u);
    ASSERT_TRUE(relay(0x0105, 101, 0, {}));
    ASSERT_TRUE(master_->wait_for([](const actest::LinkPacket &p) { return p.msg_type() == 12; }, actest::kPatience));
    EXPECT_TRUE(journal_has("kill -15 1")) << d_->output();
    // Restore: the notice, the factory settings, the reboot.
    ASSERT_TRUE(relay(0x0105, 102, 0, {}));
    EXPECT_TRUE(actest::wait_until([&] { return notices() == 2; }));
    EXPECT_TRUE(journal_has("cfm Restore"));
    EXPECT_TRUE(actest::wait_until([&] { return journal_count("kill -15 1") == 2; }));

    // Another mode: both flash directories emptied (a link inside is
    // removed, not followed), then the reboot.
    root_->write("/tmp/outside/keep", "x");
    ASSERT_EQ(::symlink(root_->path("/tmp/outside").c_str(), root_->path("/mnt/s_brcmnand/link").c_str()), 0);
    root_->write("/mnt/s_brcmnand/pics/a.jpg", "x");
    ASSERT_TRUE(relay(0x0105, 81, 0, mode("master", "6001")));
    EXPECT_TRUE(actest::wait_until([&] { return journal_count("kill -15 1") == 3; })) << d_->output();
    EXPECT_TRUE(store_has("ac.workmode=master"));
    EXPECT_TRUE(store_has("dhcpsforap.en=0"));
    for (const char *dir : {"/mnt/l_brcmnand", "/mnt/s_brcmnand"}) {
        EXPECT_TRUE(root_->exists(dir));
        EXPECT_TRUE(std::filesystem::is_empty(root_->path(dir))) << dir;
    }
    EXPECT_EQ(root_->read("/tmp/outside/keep"), "x");
    EXPECT_EQ(journal_count("send_msg_to_netctrl 40 op=3"), 1u);
}

} // namespace
} // namespace batch_test
