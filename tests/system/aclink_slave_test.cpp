// The real apmgrd as the slave of a fake master AC: VLAN rules relayed as
// requests 90 and 89 become the exact nvram and store settings (a malformed
// rule changes nothing), and the system-state report (88) carries the
// values seeded in the slave's root. Expected bytes are written by hand.
#include "aclink_rig.h"

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <sstream>

namespace batch_test {
namespace {

using Settings = std::map<std::string, std::string>;

class AcLinkSlave : public AcLink {
protected:
    // Configures the link and starts the daemon; returns once it echoes.
    void start_slave()
    {
        configure();
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(wait(1, actest::kPatience)) << d_->output();
    }

    // A relayed request in the answered form; the answer's data.
    std::optional<Bytes> answer_of(uint16_t code, const Bytes &data)
    {
        auto p = relay(0x0005, code, 0, data);
        if (!p || !p->inflated_ok || p->header[6] != code)
            return std::nullopt;
        return p->data;
    }

    // Request 90: ID, action, port, vlan at 0, 32, 64, 96 of 352 bytes.
    std::string vlan_rule(const std::string &id, const std::string &action, const std::string &port,
                          const std::string &vlan)
    {
        auto a = answer_of(90, cat({text(id, 32), text(action, 32), text(port, 32), text(vlan, 256)}));
        return a ? std::string(a->begin(), a->end()) : "<no answer>";
    }

    // The VLAN keys of a committed store file.
    Settings vlan_keys(const char *file)
    {
        Settings s;
        std::istringstream in(root_->read(file));
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos && (line.rfind("qvlan", 0) == 0 || line.rfind("vlan", 0) == 0))
                s[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return s;
    }

    ino_t inode(const char *file)
    {
        struct stat st{};
        return ::stat(root_->path(file).c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

TEST_F(AcLinkSlave, VlanRulesReachNvramAndTheStore)
{
    ASSERT_NO_FATAL_FAILURE(start_slave());
    const std::string ok = "{\"errCode\":\"0\"}";
    EXPECT_EQ(vlan_rule("", "add", "13", "10"), ok);
    EXPECT_EQ(vlan_rule("", "add", "2", "10,20-21"), ok);
    const Settings nvram = {{"vlan10ports", "1t 0t 2t 5*"}, {"vlan20ports", "1t 5*"},  {"vlan21ports", "1t 5*"},
                            {"qvlan0_vlanid", "10"},        {"qvlan1_vlanid", "20"},   {"qvlan2_vlanid", "21"},
                            {"qvlan49_vlanid", "1"},        {"vlan1ports", "0 1 2 3 4 5*"}};
    const Settings store = {{"vlan_conf_num", "2"}, {"vlan_conf_1", "13;10"}, {"vlan_conf_2", "2;10,20-21"}};
    EXPECT_EQ(vlan_keys("/etc/nvram.conf"), nvram);
    EXPECT_EQ(vlan_keys("/etc/cfm.conf"), store);
    EXPECT_EQ(vlan_rule("", "add", "1", "1-49"), "vlan_num_over");
    auto list = answer_of(89, {});
    ASSERT_TRUE(list);
    EXPECT_EQ(std::string(list->begin(), list->end()),
              "[{\"vlan\":\"10\",\"port\":\"13\"},{\"vlan\":\"10,20-21\",\"port\":\"2\"}]");

    // A rule with a separator smuggled into its ports changes and commits
    // nothing.
    const ino_t nv = inode("/etc/nvram.conf"), cfm = inode("/etc/cfm.conf");
    EXPECT_EQ(vlan_rule("", "add", "1;9", "30"), "{\"errCode\":\"1\"}");
    EXPECT_EQ(vlan_rule("", "add", "1", "30\nx=1"), "{\"errCode\":\"1\"}");
    EXPECT_EQ(inode("/etc/nvram.conf"), nv);
    EXPECT_EQ(inode("/etc/cfm.conf"), cfm);
    EXPECT_EQ(vlan_keys("/etc/nvram.conf"), nvram);
    EXPECT_EQ(vlan_keys("/etc/cfm.conf"), store);

    // Deleting rule 1 takes ports 0 and 2 out of VLAN 10; rule 2 moves up.
    EXPECT_EQ(vlan_rule("1", "del", "", ""), ok);
    Settings nvram2 = nvram;
    nvram2["vlan10ports"] = "1t 5*";
    EXPECT_EQ(vlan_keys("/etc/nvram.conf"), nvram2);
    EXPECT_EQ(vlan_keys("/etc/cfm.conf"), (Settings{{"vlan_conf_num", "1"}, {"vlan_conf_1", "2;10,20-21"}}));
}

TEST_F(AcLinkSlave, StateReportCarriesTheSeededValues)
{
    prepare();
    SeedAp a, b;
    a.mac = mac_of(0);
    b.mac = mac_of(1);
    seed({a, b});
    root_->write("/etc/cfm.conf", "lan.ip=10.88.0.1\nlan.mask=255.255.255.0\nlan.gw=10.88.0.254\n"
                                  "lan.dns1=10.88.0.53\nlan.dns2=\n");
    root_->write("/etc/nvram.conf", "et0macaddr=02:AC:11:22:33:44\n");
    root_->write("/etc_ro/fireversion.cfg", "fireversion=V2.1.0\n");
    root_->write("/var/board/eth0/0x89fe/0x00010000", "0x15\n"); // ports 0, 2 and 4 up
    ASSERT_NO_FATAL_FAILURE(start_slave());

    // One emulated AP runs with one client: 3 APs in the table, 1 online.
    auto &emu = emulate({apemu::ApSpec::make(2, "10.77.0.60")});
    emu.start_all();
    ASSERT_TRUE(emu.wait_for([&] { return emu.count_in(apemu::ApState::Running) == 1; }, actest::kPatience));
    apemu::ClientSpec c;
    c.mac = {0x5c, 0xcf, 0x7f, 0, 0, 1};
    c.ip = {192, 168, 7, 11};
    emu.set_clients(0, {c});
    emu.send_clients(0, false);
    ASSERT_TRUE(actest::wait_until([&] { return ask(20, 0, {}).size() == 20 + 192; }));

    auto st = answer_of(88, {});
    ASSERT_TRUE(st) << d_->output();
    ASSERT_EQ(st->size(), 268u);
    const Bytes &r = *st;
    uint32_t up, cpu, ram;
    std::memcpy(&up, &r[32], 4);
    std::memcpy(&cpu, &r[36], 4);
    std::memcpy(&ram, &r[40], 4);
    EXPECT_GT(up, 0u);
    EXPECT_LE(cpu, 100u);
    EXPECT_GT(ram, 0u);
    EXPECT_LE(ram, 100u);
    const Bytes want = cat({le32(1), le32(0), le32(1), le32(0), le32(1), le32(1), le32(2), le32(1), le32(up),
                            le32(cpu), le32(ram), text("10.88.0.1", 32), text("255.255.255.0", 32),
                            text("10.88.0.254", 32), text("10.88.0.53", 32), Bytes(32, 0),
                            text("02:AC:11:22:33:44", 32), text("V2.1.0\n", 32)});
    EXPECT_EQ(r, want);
}

} // namespace
} // namespace batch_test
