// libmxu's LAN apply and system tools: the exact command lines they journal,
// the texts they refuse, the status record from seeded kernel and version
// files, the diagnostics' argument vectors and the log list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "mxu_sys.h"
#include "mxu_sys_test_env.h"

using mxutest::clear_journal;
using mxutest::journal;
using mxutest::root;
using Lines = std::vector<std::string>;

namespace {

// Builds a config from plain texts. The struct starts zeroed and strncpy stops one byte short of
// each field, so a longer text is cut but stays terminated.
MXU_LAN_CFG lan(const char *ip, const char *mask, const char *ifname, const char *gw,
                const char *dns1, const char *dns2)
{
    MXU_LAN_CFG c{};
    std::strncpy(c.ip, ip, sizeof c.ip - 1);
    std::strncpy(c.mask, mask, sizeof c.mask - 1);
    std::strncpy(c.ifname, ifname, sizeof c.ifname - 1);
    std::strncpy(c.gateway, gw, sizeof c.gateway - 1);
    std::strncpy(c.dns1, dns1, sizeof c.dns1 - 1);
    std::strncpy(c.dns2, dns2, sizeof c.dns2 - 1);
    return c;
}

// Looks for one whole line, not a part of it. The vector returned by journal() lives until the
// loop ends, because the range-for binds it.
bool journal_has(const std::string &line)
{
    for (const auto &l : journal())
        if (l == line)
            return true;
    return false;
}

} // namespace

TEST(LanApply, ExactCommandLines)
{
    struct Case {
        const char *name;
        MXU_LAN_CFG cfg;
        Lines expected;
    } cases[] = {
        {"everything set",
         lan("192.168.0.1", "255.255.255.0", "br0", "192.168.0.254", "8.8.8.8", "8.8.4.4"),
         {"ifconfig br0  192.168.0.1 netmask 255.255.255.0 2> /etc/null",
          "route del default",
          "route add default gw 192.168.0.254 dev br0",
          "echo \"nameserver 8.8.8.8\" > /etc/resolv.conf",
          "mkdir -p /etc/dnrd",
          "killall -9 dnrd",
          "dnrd --cache=off -b -R /etc/dnrd -r 3 -s 8.8.8.8 &",
          "echo \"nameserver 8.8.4.4\" >> /etc/resolv.conf"}},
        {"no gateway, no DNS", lan("10.0.0.2", "255.0.0.0", "eth0.1", "", "", ""),
         {"ifconfig eth0.1  10.0.0.2 netmask 255.0.0.0 2> /etc/null"}},
        {"6 characters mean not set", lan("10.0.0.2", "255.0.0.0", "br0", "1.2.3.", "1.2.3", ""),
         {"ifconfig br0  10.0.0.2 netmask 255.0.0.0 2> /etc/null"}},
        {"second DNS alone", lan("10.0.0.2", "255.0.0.0", "br0", "", "", "1.1.1.1"),
         {"ifconfig br0  10.0.0.2 netmask 255.0.0.0 2> /etc/null",
          "echo \"nameserver 1.1.1.1\" >> /etc/resolv.conf"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The journal grows from call to call, so it is emptied per row; otherwise the comparison
        // would also see the lines of earlier rows.
        clear_journal();
        EXPECT_EQ(mxu_lan_change(&c.cfg), 0);
        EXPECT_EQ(journal(), c.expected);
    }
}

// A row spoils a single field and keeps the others valid, so the refusal can be pinned to that
// field. The rows with a bad gateway or DNS text matter most: the ifconfig line would come first,
// so an empty journal shows that all fields are checked before the first command runs.
TEST(LanApply, BadTextsRunNothing)
{
    MXU_LAN_CFG cases[] = {
        lan("192.168.0.1;reboot", "255.255.255.0", "br0", "", "", ""),
        lan("192.168.0.256", "255.255.255.0", "br0", "", "", ""),
        lan("192.168.0.1", "255.255.255", "br0", "", "", ""),
        lan("192.168.0.1", "255.255.255.0", "br0 up", "", "", ""),
        lan("192.168.0.1", "255.255.255.0", "-a", "", "", ""),
        lan("192.168.0.1", "255.255.255.0", "br0\n", "", "", ""),
        lan("192.168.0.1", "255.255.255.0", "", "", "", ""),
        lan("192.168.0.1", "255.255.255.0", "br0", "10.0.0.1`id`", "", ""),
        lan("192.168.0.1", "255.255.255.0", "br0", "", "8.8.8.8 &", ""),
        lan("192.168.0.1", "255.255.255.0", "br0", "", "", "$(reboot)"),
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.ip) + "|" + c.ifname + "|" + c.gateway + "|" + c.dns1 + "|" + c.dns2);
        clear_journal();
        EXPECT_EQ(mxu_lan_change(&c), 1002);
        EXPECT_TRUE(journal().empty());
    }
    // An address field without its terminating zero is not a text.
    MXU_LAN_CFG full = lan("", "255.255.255.0", "br0", "", "", "");
    // Fills the field to its last byte, so no zero ends the text; the check has to stop at the
    // field's size and refuse it.
    std::memset(full.ip, '1', sizeof full.ip);
    clear_journal();
    EXPECT_EQ(mxu_lan_change(&full), 1002);
    EXPECT_TRUE(journal().empty());
    // A null pointer has its own code, 1001, apart from 1002 for a bad text.
    EXPECT_EQ(mxu_lan_change(nullptr), 1001);
    EXPECT_EQ(mxu_lan_dump(nullptr), 1001);
}

// A command runs when type and value agree: 1 with "1" starts the daemon, 0 with "0" kills it.
// When they disagree the call still answers 0 but runs nothing, and a type outside 0 and 1 gives
// 1002.
TEST(Telnet, SwitchCases)
{
    struct Case {
        int type;
        const char *value;
        int rc;
        Lines expected;
    } cases[] = {
        {1, "1", 0, {"telnetd &"}},
        {0, "0", 0, {"killall -9 telnetd"}},
        {1, "0", 0, {}},
        {0, "1", 0, {}},
        {2, "1", 1002, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "," + c.value);
        clear_journal();
        EXPECT_EQ(mxu_telnet_handle(c.type, c.value), c.rc);
        EXPECT_EQ(journal(), c.expected);
    }
}

// The reboot case stands last on purpose of order: its commands arrive after the call has
// returned, and placed earlier they could land in the journal that the refused types expect to be
// empty.
TEST(SysTool, RestoreRebootAndInvalidTypes)
{
    clear_journal();
    EXPECT_EQ(mxu_systool_handle(MXU_RESTORE), 0);
    EXPECT_EQ(journal(), Lines{"cfm Restore"});

    clear_journal();
    EXPECT_EQ(mxu_systool_handle(7), 1002);
    EXPECT_EQ(mxu_upfile_handle(5, "x", 1), 1002);
    char dest[64] = "";
    EXPECT_EQ(mxu_downfile_handle(1, dest), 1002);
    EXPECT_TRUE(journal().empty());

    // The delayed reboot: PPP program, multi-WAN program, then process 1.
    EXPECT_EQ(mxu_systool_handle(MXU_REBOOT), 0);
    // Waits for three lines before comparing, since the call returns before its commands are
    // journaled. The exact comparison that follows also checks their order.
    ASSERT_TRUE(actest::wait_until([] { return journal().size() >= 3; }));
    EXPECT_EQ(journal(), (Lines{"killall -1 xl2tppppd", "killall -15 multiWAN", "kill -15 1"}));
}

TEST(SysTool, FirmwareUploadChecksThenWrites)
{
    // Of the three WANs, 1 and 3 have connect type 2 and 2 has type 1. The journal below therefore
    // holds ManualDown1 and ManualDown3 and nothing for WAN 2.
    root().write("/etc/cfm.conf", "wans.flag=3\nwan1.connecttype=2\nwan2.connecttype=1\n"
                                  "wan3.connecttype=2\n");
    clear_journal();
    // An empty image is refused by the check: its code comes back, the file
    // stays written and no write starts.
    EXPECT_EQ(mxu_upfile_handle(SIMPLE_UPGRADE, "", 0), -2);
    EXPECT_TRUE(root().exists("/var/image"));
    EXPECT_TRUE(journal().empty());

    // The control bytes show that the image is copied as raw data, with its length passed beside
    // the pointer.
    const std::string image = "IMAGE\x01\x02 bytes";
    ASSERT_EQ(mxu_upfile_handle(SIMPLE_UPGRADE, image.data(), static_cast<int>(image.size())), 0);
    EXPECT_EQ(root().read("/var/image"), image);
    // Waits for the last command of the sequence; once it is journaled, the earlier lines are
    // there too and the full list can be compared.
    ASSERT_TRUE(actest::wait_until([] { return journal_has("kill -15 1"); }));
    EXPECT_EQ(journal(), (Lines{"cfm Post multiWAN ManualDown1 &", "cfm Post multiWAN ManualDown3 &",
                                "killall -9 netctrl", "upgradefw /var/image 1 > /var/flash/image",
                                "kill -15 1"}));
    // The upgrade command sends its output to this file, so equal contents show that the image
    // went through the command unchanged.
    EXPECT_EQ(root().read("/var/flash/image"), image);
}

TEST(Status, RecordFromSeededFiles)
{
    root().write("/proc/stat", "cpu  100 0 100 800 0 0 0\ncpu0 1 2 3 4 5 6 7\n");
    root().write("/proc/meminfo", "MemTotal:        1000 kB\nMemFree:          250 kB\nBuffers: 1 kB\n");
    root().write("/proc/net/arp",
                 "IP address       HW type     Flags       HW address            Mask     Device\n"
                 "192.168.0.10     0x1         0x2         00:11:22:33:44:55     *        br0\n"
                 "192.168.0.11     0x1         0x2         00:11:22:33:44:66     *        br0\n"
                 "192.168.0.12     0x1         0x0         00:00:00:00:00:00     *        br0\n"
                 "10.0.0.5         0x1         0x2         00:11:22:33:44:77     *        eth1\n");
    root().write("/etc_ro/fireversion.cfg", "fireversion=V2.1.0.7(1234)_cn\nother=x\n");

    MXU_SYS_STATUS st;
    // Fills the record with a non-zero pattern, so a field the call fails to set shows up as
    // garbage instead of passing as zero.
    std::memset(&st, 0x5a, sizeof st);
    ASSERT_EQ(mxu_sys_status_get(nullptr, &st), 0);
    EXPECT_EQ(st.clients, 2);
    EXPECT_EQ(st.cpu, 0);   // the first sample of the process
    // Used memory in percent: (1000 - 250) / 1000 = 75. The Buffers line does not enter into it.
    EXPECT_EQ(st.mem, 75);
    EXPECT_TRUE(std::regex_match(st.time, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << st.time;
    // The version is the text after the '=', and the line end stays in it. A caller that prints it
    // has to expect the newline.
    EXPECT_STREQ(st.version, "V2.1.0.7(1234)_cn\n");
    EXPECT_GT(st.uptime, 0);

    // Over the interval: 800 more jiffies of which 600 idle: 25 %.
    root().write("/proc/stat", "cpu  200 0 200 1400 0 0 0\n");
    ASSERT_EQ(mxu_get_sys_info(&st), 0);
    EXPECT_EQ(st.cpu, 25);
    // No time between two samples.
    ASSERT_EQ(mxu_get_sys_info(&st), 0);
    EXPECT_EQ(st.cpu, 100);
    // The next interval is measured against the older slot again.
    root().write("/proc/stat", "cpu  200 0 200 2200 0 0 0\n");
    ASSERT_EQ(mxu_get_sys_info(&st), 0);
    // Since the previous sample the total rose from 1800 to 2600 and idle from 1400 to 2200: all
    // 800 new jiffies were idle, hence 0. Measured against the very first sample, 200 of 1600
    // would have been busy.
    EXPECT_EQ(st.cpu, 0);

    root().write("/proc/stat", "intr 1 2 3\n");
    // Without a cpu line there is nothing to sample, and the call reports 255.
    EXPECT_EQ(mxu_get_sys_info(&st), 255);

    root().write("/proc/meminfo", "MemTotal: x\n");
    int32_t mem = -1;
    // MemTotal carries no number here and MemFree is absent, so a code of its own, 100, comes
    // back.
    EXPECT_EQ(mxu_get_memInfo(&mem), 100);

    struct {
        const char *file;
        const char *expected;
    } versions[] = {
        {"fireversion=V1=rest\n", "V1"},
        {"fireversion=V3", "V3"},
        {"version=V1\n", "unchanged"},
        {"no equals sign\n", "unchanged"},
    };
    // The rows show where the text ends: at a second '=', as "V1=rest" gives "V1", or at the end
    // of the file.
    for (auto &v : versions) {
        root().write("/etc_ro/fireversion.cfg", v.file);
        // Preset because the call answers 0 even when it finds no version and then leaves the
        // buffer alone. A caller cannot tell that from the return code and must preset the buffer
        // itself.
        char dest[128] = "unchanged";
        EXPECT_EQ(mxu_get_product_version("ac", dest), 0);
        EXPECT_STREQ(dest, v.expected) << v.file;
    }

    std::remove(root().path("/proc/net/arp").c_str());
    EXPECT_EQ(mxu_sys_status_get(nullptr, &st), 255);
}

namespace {

// The numbers reappear in the journal line checked below: family 4 as -4, count as -c, size as -s
// and wait as -W.
MXU_PING_REQ ping(const char *host)
{
    MXU_PING_REQ r{};
    r.family = 4;
    r.count = 3;
    r.size = 56;
    r.wait = 2;
    std::strncpy(r.host, host, sizeof r.host - 1);
    return r;
}

// The counterpart for traceroute: port becomes -p, max_hops -m, queries -q and wait -w.
MXU_TRACEROUTE_REQ trace(const char *host)
{
    MXU_TRACEROUTE_REQ r{};
    r.max_hops = 30;
    r.queries = 3;
    r.wait = 5;
    r.port = 33434;
    std::strncpy(r.host, host, sizeof r.host - 1);
    return r;
}

} // namespace

TEST(Diagnostics, ShellAndOptionCharactersRefusedBeforeAnythingRuns)
{
    // Three sorts of bad host: characters with a meaning to a shell, texts that start with a dash
    // and would be read as an option by the program, and the empty text. Both tools have to refuse
    // the whole list.
    const char *bad[] = {"8.8.8.8;reboot", "-f", "--help", "a b", "$(id)", "`id`", "h|x",
                         "h&", "a>b", "h\nx", "h'x", "h\"x", "", "h\\x", "h*"};
    for (const char *host : bad) {
        SCOPED_TRACE(host);
        clear_journal();
        char out[64] = "untouched";
        MXU_PING_REQ p = ping(host);
        EXPECT_EQ(mxu_get_ping_output(&p, out, sizeof out), 1002);
        MXU_TRACEROUTE_REQ t = trace(host);
        EXPECT_EQ(mxu_get_traceroute_output(&t, out, sizeof out), 1002);
        EXPECT_TRUE(journal().empty());
    }
    // A host field without its terminating zero.
    MXU_PING_REQ p = ping("");
    // Overwrites the terminator that ping() left, so the field holds no end of text at all.
    std::memset(p.host, 'a', sizeof p.host);
    char out[16];
    clear_journal();
    EXPECT_EQ(mxu_get_ping_output(&p, out, sizeof out), 1002);
    EXPECT_TRUE(journal().empty());
}

TEST(Diagnostics, ArgumentVectorsAndOutput)
{
    clear_journal();
    char out[256];
    MXU_PING_REQ p = ping("gw.example-1.net");
    EXPECT_EQ(mxu_get_ping_output(&p, out, sizeof out), 0);
    MXU_TRACEROUTE_REQ t = trace("10.0.0.1");
    EXPECT_EQ(mxu_get_traceroute_output(&t, out, sizeof out), 0);
    // The host stands ahead of the options in both lines, and numbers are written in plain
    // decimal.
    EXPECT_EQ(journal(), (Lines{"ping gw.example-1.net -4 -c 3 -s 56 -W 2",
                                "traceroute 10.0.0.1 -p 33434 -m 30 -q 3 -w 5"}));

    // The output is read back through the program's pipe and cut to the
    // buffer: a stand-in that prints its arguments plays the program.
    ::setenv("AC_PROGRAM_STANDIN", "/bin/echo", 1);
    char small[10];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(mxu_get_ping_output(&p, small, sizeof small), 0);
    // Ten bytes hold nine characters and the zero: "ping gw.e" is the first nine of the echoed
    // line.
    EXPECT_STREQ(small, "ping gw.e");
    EXPECT_EQ(mxu_get_traceroute_output(&t, out, sizeof out), 0);
    EXPECT_STREQ(out, "traceroute 10.0.0.1 -p 33434 -m 30 -q 3 -w 5\n");
    ::unsetenv("AC_PROGRAM_STANDIN");
}

// One row per mix of kind, MAC and port. Kind 2 leaves the port out even when one is given (53
// does not appear in its line). Kinds 1, 3 and 4 put the MAC filter ahead of the port, kind 5 the
// port ahead of the MAC. Unknown kinds such as 0 and 6 answer 0 and start nothing.
TEST(Diagnostics, CaptureCommandsByKind)
{
    struct Case {
        int kind;
        const char *mac;
        int port;
        const char *expected;   // "" = nothing started
    } cases[] = {
        {1, "", 0, "/usr/tcpdump -i eth0 tcp[20:2]=0x4745 or tcp[20:2]=0x4854 -w /tmp/tcpdump.pcap &"},
        {1, "", 80, "/usr/tcpdump -i eth0 tcp[20:2]=0x4745 or tcp[20:2]=0x4854 and port 80 -w /tmp/tcpdump.pcap &"},
        {1, "00:11:22:aa:bb:cc", 0, "/usr/tcpdump -i eth0 tcp[20:2]=0x4745 or tcp[20:2]=0x4854 and ether src or dst 00:11:22:aa:bb:cc -w /tmp/tcpdump.pcap &"},
        {1, "00:11:22:aa:bb:cc", 8080, "/usr/tcpdump -i eth0 tcp[20:2]=0x4745 or tcp[20:2]=0x4854 and ether src or dst 00:11:22:aa:bb:cc and port 8080 -w /tmp/tcpdump.pcap &"},
        {2, "", 53, "/usr/tcpdump arp -i eth0 -w /tmp/tcpdump.pcap &"},
        {2, "00:11:22:aa:bb:cc", 0, "/usr/tcpdump arp -i eth0 and ether src or dst 00:11:22:aa:bb:cc -w /tmp/tcpdump.pcap &"},
        {3, "", 0, "/usr/tcpdump udp -i eth0 -w /tmp/tcpdump.pcap &"},
        {3, "", 53, "/usr/tcpdump udp -i eth0 and port 53 -w /tmp/tcpdump.pcap &"},
        {3, "00:11:22:aa:bb:cc", 0, "/usr/tcpdump udp -i eth0 and ether src or dst 00:11:22:aa:bb:cc -w /tmp/tcpdump.pcap &"},
        {3, "00:11:22:aa:bb:cc", 53, "/usr/tcpdump udp -i eth0 and ether src or dst 00:11:22:aa:bb:cc and port 53 -w /tmp/tcpdump.pcap &"},
        {4, "", 0, "/usr/tcpdump tcp -i eth0 -w /tmp/tcpdump.pcap &"},
        {4, "", 22, "/usr/tcpdump tcp -i eth0 and port 22 -w /tmp/tcpdump.pcap &"},
        {4, "00:11:22:aa:bb:cc", 0, "/usr/tcpdump tcp -i eth0 and ether src or dst 00:11:22:aa:bb:cc -w /tmp/tcpdump.pcap &"},
        {4, "00:11:22:aa:bb:cc", 22, "/usr/tcpdump tcp -i eth0 and ether src or dst 00:11:22:aa:bb:cc and port 22 -w /tmp/tcpdump.pcap &"},
        {5, "", 0, "/usr/tcpdump -i eth0 -w /tmp/tcpdump.pcap &"},
        {5, "", 22, "/usr/tcpdump -i eth0 port 22 -w /tmp/tcpdump.pcap &"},
        {5, "00:11:22:aa:bb:cc", 0, "/usr/tcpdump -i eth0 and ether src or dst 00:11:22:aa:bb:cc -w /tmp/tcpdump.pcap &"},
        {5, "00:11:22:aa:bb:cc", 22, "/usr/tcpdump -i eth0 port 22 and ether src or dst 00:11:22:aa:bb:cc -w /tmp/tcpdump.pcap &"},
        {6, "", 0, ""},
        {0, "", 0, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.mac + " " + std::to_string(c.port));
        MXU_TCPDUMP_REQ r{};
        r.kind = c.kind;
        r.port = c.port;
        std::strcpy(r.ifname, "eth0");
        std::strcpy(r.mac, c.mac);
        clear_journal();
        EXPECT_EQ(mxu_get_tcpdump_output(&r), 0);
        // An empty expectation has to become an empty list; a list with one empty string would not
        // equal an empty journal.
        EXPECT_EQ(journal(), *c.expected ? Lines{c.expected} : Lines{});
    }
    // Rows that must be refused. "00:11:22:aa:bb:c;" has 17 characters like a valid MAC, so a
    // check of the length alone would let it through; the separators must be colons as well.
    struct Bad {
        const char *ifname;
        const char *mac;
    } bad[] = {{"eth0;x", ""}, {"-w", ""}, {"", ""}, {"eth0", "00:11:22:aa:bb"},
               {"eth0", "00:11:22:aa:bb:c;"}, {"eth0", "00:11:22:aa:bb:c -"}, {"eth0", "00-11-22-aa-bb-cc"}};
    for (auto &b : bad) {
        SCOPED_TRACE(std::string(b.ifname) + "|" + b.mac);
        MXU_TCPDUMP_REQ r{};
        // Kind 5 starts a capture for good input, so the empty journal below is due to the refusal
        // and not to an unknown kind.
        r.kind = 5;
        std::strncpy(r.ifname, b.ifname, sizeof r.ifname - 1);
        std::strncpy(r.mac, b.mac, sizeof r.mac - 1);
        clear_journal();
        EXPECT_EQ(mxu_get_tcpdump_output(&r), 1002);
        EXPECT_TRUE(journal().empty());
    }
}

// Type 1 starts, 0 stops and 2 restarts. A restart has to kill first and start second, because
// killall goes by name and would otherwise end the new process too. The three config numbers go
// onto the command line in their stored order.
TEST(Sntp, StartStopRestart)
{
    MXU_SNTP_CFG cfg{{8, 3600, -1}};
    struct Case {
        int type;
        int rc;
        Lines expected;
    } cases[] = {
        {1, 0, {"sntp 8 3600 -1 &"}},
        {0, 0, {"killall -9 sntp"}},
        {2, 0, {"killall -9 sntp", "sntp 8 3600 -1 &"}},
        {3, 1002, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.type);
        clear_journal();
        EXPECT_EQ(mxu_sntp_handle(c.type, &cfg), c.rc);
        EXPECT_EQ(journal(), c.expected);
    }
}

TEST(LogList, FilterTypesAndCapacity)
{
    std::string text;
    // The loop counter is the last digit of the minute, so it must stay below 10 for the time to
    // keep its fixed width.
    for (int i = 0; i < 10; ++i)
        text += "2026-12-17 08:0" + std::to_string(i) + ":00;2;blocked site " + std::to_string(i) + "\n";
    text = "2026-12-17 07:00:00;1;system up\n"
           "2026-12-17 07:01:00;9;not a listed type\n"
           "2026-12-17 07:02:00;6;wan4 down\n" +
           text + "garbage line\n2026-12-17 09:00:00;1;after the garbage\n";
    root().write("/var/logs.txt", text);

    MXU_SYSLOG_REC recs[20];
    int32_t count = -1;
    ASSERT_EQ(mxu_syslog_get_lists(recs, 0, &count, 20), 0);
    // One line of type 1, one of type 6 and ten of type 2 make 12. The valid line after the
    // garbage is not reached.
    ASSERT_EQ(count, 12);   // type 9 skipped, stops at the line that does not match
    EXPECT_STREQ(recs[0].type, "system");
    EXPECT_STREQ(recs[0].time, "2026-12-17 07:00:00");
    EXPECT_STREQ(recs[0].text, "system up");
    // Type numbers come back as names: 1 is "system", 2 "Web Filter" and 6 "wan4".
    EXPECT_STREQ(recs[1].type, "wan4");
    EXPECT_STREQ(recs[2].type, "Web Filter");
    for (char b : recs[0].reserved)
        EXPECT_EQ(b, 0);

    // Filter 2 with room for three: ten lines match and the first three in file order are
    // returned, sites 0 to 2. The count tells how many were stored, not how many matched.
    ASSERT_EQ(mxu_syslog_get_lists(recs, 2, &count, 3), 0);
    EXPECT_EQ(count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(recs[i].type, "Web Filter");
        EXPECT_EQ(std::string(recs[i].text), "blocked site " + std::to_string(i));
    }

    std::remove(root().path("/var/logs.txt").c_str());
    // A missing log file gives 255, not an empty list.
    EXPECT_EQ(mxu_syslog_get_lists(recs, 0, &count, 3), 255);
}
