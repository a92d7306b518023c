// The system-state report of a slave: the kernel texts it reads, the port
// links sampled 20 times each, the AP counts, and the whole 268-byte record
// against bytes written out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "aclink_slave_env.h"
#include "acwtp_client.h"
#include "acwtp_client_state.h"
#include "cfm.h"
#include "nvram.h"

namespace {

using Bytes = std::vector<uint8_t>;


Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Bytes text(const std::string &s, size_t width)
{
    Bytes b(width, 0);
    std::memcpy(b.data(), s.data(), std::min(s.size(), width));
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The link summary register's answers, one per read, in read order (port 0's
// 20 reads first); the last one stays for any further read.
void script_links(const std::vector<uint32_t> &answers)
{
    std::ostringstream s;
    for (uint32_t a : answers)
        s << "0x" << std::hex << a << "\n";
    slavetest::root().write("/var/board/eth0/0x89fe/0x00010000", s.str());
}

std::vector<std::string> links_left()
{
    std::istringstream in(slavetest::root().read("/var/board/eth0/0x89fe/0x00010000"));
    std::vector<std::string> left;
    for (std::string w; in >> w;)
        left.push_back(w);
    return left;
}

TEST(SysStateTexts, MeminfoAndStatReadings)
{
    struct Mem {
        const char *text;
        bool ok;
        uint32_t percent;
    } mems[] = {
        {"MemTotal:       1000 kB\nMemFree:         250 kB\n", true, 75},
        {"MemTotal: 16304760 kB\nMemFree: 8152380 kB\nMemAvailable: 12000000 kB\n", true, 50},
        {"MemFree: 250 kB\nMemTotal: 1000 kB\n", true, 75},
        {"MemTotal: 1000 kB\n", false, 0},
        {"MemTotal: kB\nMemFree: 1 kB\n", false, 0},
        {"XMemTotal: 1000 kB\nMemFree: 250 kB\n", false, 0},
        {"", false, 0},
    };
    for (const auto &m : mems) {
        SCOPED_TRACE(m.text);
        long long total = -1, free_kb = -1;
        ASSERT_EQ(ac_meminfo_parse(m.text, &total, &free_kb), m.ok);
        if (m.ok) {
            EXPECT_EQ(ac_mem_percent(total, free_kb), m.percent);
        }
    }
    EXPECT_EQ(ac_mem_percent(0, 0), 0u);
    EXPECT_EQ(ac_mem_percent(1000, 2000), 0u);

    // user nice system idle iowait irq softirq steal guest guest_nice:
    // busy is all but idle and iowait, guest time already in user.
    ac_cpu_sample a{}, b{};
    ASSERT_TRUE(ac_cpu_sample_parse("cpu  100 20 50 700 30 40 50 10 99 99\ncpu0 1 2 3 4\n", &a));
    EXPECT_EQ(a.total, 1000u);
    EXPECT_EQ(a.busy, 270u);
    ASSERT_TRUE(ac_cpu_sample_parse("cpu  130 20 60 760 30 40 50 10 0 0\n", &b));
    EXPECT_EQ(ac_cpu_percent(a, b), 40u);   // 40 busy of 100
    EXPECT_EQ(ac_cpu_percent(a, a), 27u);   // no time between: since boot
    ac_cpu_sample c{};
    ASSERT_TRUE(ac_cpu_sample_parse("cpu 1 2 3 4\n", &c)); // an old kernel's four counters
    EXPECT_EQ(c.total, 10u);
    EXPECT_FALSE(ac_cpu_sample_parse("cpu0 1 2 3 4 5\n", &c));
    EXPECT_FALSE(ac_cpu_sample_parse("cpu 1 2 3\n", &c));
    EXPECT_FALSE(ac_cpu_sample_parse("intr 1 2 3 4 5\n", &c));
}

TEST(SysState, PortLinkMustHoldOnAllTwentyReads)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> answers;
        int want;
    } cases[] = {
        {"up on every read", std::vector<uint32_t>(20, 0x1), 1},
        {"drops on the 13th read", [] {
             std::vector<uint32_t> a(20, 0x1f);
             a[12] = 0x1e;
             return a;
         }(), 0},
        {"drops on the last read", [] {
             std::vector<uint32_t> a(20, 0x1);
             a[19] = 0x0;
             return a;
         }(), 0},
        {"another port's bit", std::vector<uint32_t>(20, 0x2), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> a = c.answers;
        a.push_back(0x99); // not read
        script_links(a);
        EXPECT_EQ(__check_all_lan_phy_link(0), c.want);
        EXPECT_EQ(links_left(), std::vector<std::string>{"0x99"});
    }
}

TEST(SysState, RecordCarriesTheSeededValues)
{
    // LAN settings with dns2 empty, MAC, firmware version (libmxu keeps the
    // line feed), and 100 port reads: port 1 drops once, port 3 never up.
    ASSERT_EQ(SetValue("lan.ip", "192.168.10.1"), 0);
    ASSERT_EQ(SetValue("lan.mask", "255.255.255.0"), 0);
    ASSERT_EQ(SetValue("lan.gw", "192.168.10.254"), 0);
    ASSERT_EQ(SetValue("lan.dns1", "192.168.10.253"), 0);
    ASSERT_EQ(SetValue("lan.dns2", ""), 0);
    ASSERT_EQ(bcm_nvram_set("et0macaddr", "00:90:4C:12:34:56"), 0);
    slavetest::root().write("/etc_ro/fireversion.cfg", "fireversion=V3.1.0(1234)_cn\n");
    std::vector<uint32_t> reads(100, 0x17);
    reads[29] = 0x15; // port 1's tenth read
    reads.push_back(0x99);
    script_links(reads);

    // 10 APs in the table, 7 running with 3 clients each.
    apconfig_htable_init();
    for (int i = 0; i < 10; ++i) {
        APCONFIG *node = apconfig_alloc();
        ASSERT_NE(node, nullptr);
        const uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x00, static_cast<uint8_t>(i + 1)};
        std::memcpy(node->ethaddr, mac, 6);
        node->status = i < 7 ? AP_LINK_UP : AP_LINK_DOWN;
        node->info_client.num = i < 7 ? 3 : 5;
        ac_lock_guard hold(g_apconfig_mutex);
        apconfig_hnode_add(node);
    }
    wtp_online_num_count = 7;

    // Asked as the master asks: code 88 through the relayed get table.
    uint8_t req[20] = {0};
    req[4] = 88;
    std::vector<uint8_t> buf(AC_LINK_POOL_BLOCK, 0xee);
    uint32_t len = 0;
    char image[64];
    ASSERT_TRUE(remote_get_answer(reinterpret_cast<const AC_MSG_PKT *>(req), buf.data(), buf.size(), &len, image));
    apconfig_del_all();
    wtp_online_num_count = 0;
    ASSERT_EQ(len, 268u);
    EXPECT_EQ(links_left(), std::vector<std::string>{"0x99"});

    // Uptime, CPU and memory are the machine's: checked for range, then
    // taken into the expected bytes.
    uint32_t up, cpu, ram;
    std::memcpy(&up, &buf[32], 4);
    std::memcpy(&cpu, &buf[36], 4);
    std::memcpy(&ram, &buf[40], 4);
    EXPECT_GT(up, 0u);
    EXPECT_LE(cpu, 100u);
    EXPECT_GT(ram, 0u);
    EXPECT_LE(ram, 100u);
    const Bytes want = cat({le32(1), le32(0), le32(1), le32(0), le32(1), le32(7), le32(3), le32(21), le32(up),
                            le32(cpu), le32(ram), text("192.168.10.1", 32), text("255.255.255.0", 32),
                            text("192.168.10.254", 32), text("192.168.10.253", 32), Bytes(32, 0),
                            text("00:90:4C:12:34:56", 32), text("V3.1.0(1234)_cn\n", 32)});
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 268), want);

    // Over-long texts are cut to 31 characters and stay terminated.
    ASSERT_EQ(bcm_nvram_set("et0macaddr", std::string(40, 'M').c_str()), 0);
    slavetest::root().write("/etc_ro/fireversion.cfg", "fireversion=" + std::string(100, 'V') + "\n");
    remote_get_sys_state_info(buf.data(), &len);
    EXPECT_EQ(len, 268u);
    EXPECT_EQ(Bytes(buf.begin() + 204, buf.begin() + 236), text(std::string(31, 'M'), 32));
    EXPECT_EQ(Bytes(buf.begin() + 236, buf.begin() + 268), text(std::string(31, 'V'), 32));
}

} // namespace
