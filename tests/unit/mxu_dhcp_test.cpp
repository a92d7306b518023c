// libmxu's DHCP servers and LAN DHCP client: configuration files and lease
// records against hand-written ones, the refusal of bad texts, the programs
// started and stopped, the lease applied.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "libcommon.h"
#include "mxu_dhcp.h"
#include "mxu_dhcp_internal.h"
#include "mxu_sys_test_env.h"

using mxutest::clear_journal;
using mxutest::journal;
using mxutest::root;
using Lines = std::vector<std::string>;

namespace {

// Zeroes the whole field before copying, so the bytes after the text are known. At most size - 1
// bytes are copied, which keeps the last byte zero: a longer text is cut without notice, and a
// test that needs an unterminated field has to fill it with memset instead.
void set(char *field, size_t size, const char *text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text, strnlen(text, size - 1));
}
// Takes the width from sizeof, so f must be a char array; with a pointer it would be the size of
// the pointer.
#define SET(f, t) set(f, sizeof(f), t)

// A configuration that dhcps_save_config accepts. Tests take a copy and change single fields, so a
// different result comes from the changed field.
MXU_DHCPS_CFG lan_server()
{
    MXU_DHCPS_CFG c;
    std::memset(&c, 0x7f, sizeof c);   // bytes libmxu does not read stay junk
    c.lease = 86400;
    SET(c.ifname, "br0");
    SET(c.mask, "255.255.255.0");
    SET(c.start, "192.168.0.100");
    SET(c.end, "192.168.0.200");
    SET(c.gateway, "192.168.0.1");
    SET(c.dns1, "1.2.3.4");
    SET(c.dns2, "");
    // Each slot has to be emptied by hand, since the 0x7f fill would otherwise stand in it as text
    // without an end.
    for (auto &b : c.bind) {
        SET(b.mac, "");
        SET(b.ip, "");
    }
    return c;
}

// The counterpart for the second server, with the opposite choices: no gateway, so no dhcp-option
// line is expected, and both DNS servers set.
MXU_DHCPSFORAP_CFG ap_server()
{
    MXU_DHCPSFORAP_CFG c;
    std::memset(&c, 0x7f, sizeof c);
    c.lease = 3600;
    SET(c.ifname, "br1");
    SET(c.mask, "255.255.0.0");
    SET(c.start, "10.1.0.10");
    SET(c.end, "10.1.0.250");
    SET(c.gateway, "");
    SET(c.dns1, "10.1.0.1");
    SET(c.dns2, "8.8.4.4");
    return c;
}

// A process that check_app finds under the given name.
class FakeProgram {
public:
    // Runs sleep with name as its argv[0], which is what check_app has to find. The constructor
    // returns once check_app sees it, because between fork and exec the child still looks like the
    // test program. The object's scope is thus the time during which the program counts as
    // running.
    explicit FakeProgram(const char *name)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sleep", name, "60", static_cast<char *>(nullptr));
            // Reached when exec fails. _exit ends the child without running the exit handlers and
            // buffer flushes it inherited from the test program.
            _exit(127);
        }
        EXPECT_TRUE(actest::wait_until([name] { return check_app(name) != 0; }));
    }
    // The waitpid after the kill reaps the child, so no zombie with that name is left for a later
    // check_app.
    ~FakeProgram()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_;
};

std::string messages() { return root().read("/var/log/messages"); }

} // namespace

TEST(DhcpServer, LanConfigurationFile)
{
    MXU_DHCPS_CFG c = lan_server();
    SET(c.bind[0].mac, "00:11:22:33:44:55");
    SET(c.bind[0].ip, "192.168.0.10");
    // Mixed case on purpose: the MAC is expected in the file exactly as given, not folded to one
    // case.
    SET(c.bind[1].mac, "AA:bb:CC:dd:EE:ff");
    SET(c.bind[1].ip, "192.168.0.11");
    SET(c.bind[2].mac, "00:00:00:00:00:01");
    SET(c.bind[2].ip, "192.168.0.12");
    SET(c.bind[4].mac, "00:00:00:00:00:02");   // after the empty one: not read
    SET(c.bind[4].ip, "192.168.0.14");
    ASSERT_EQ(dhcps_save_config(&c), 0);
    EXPECT_EQ(root().read("/etc/dhcps.conf"),
              "interface=br0\n"
              "dhcp-range=192.168.0.100,192.168.0.200,255.255.255.0,86400\n"
              "dhcp-option=3,192.168.0.1\n"
              "dhcp-host=00:11:22:33:44:55,192.168.0.10\n"
              "dhcp-host=AA:bb:CC:dd:EE:ff,192.168.0.11\n"
              "dhcp-host=00:00:00:00:00:01,192.168.0.12\n"
              "dnsserver=1.2.3.4\n");

    // Every binding slot used, no gateway, both DNS servers.
    MXU_DHCPS_CFG full = lan_server();
    // An empty gateway drops the dhcp-option line altogether, rather than leaving one without a
    // value.
    SET(full.gateway, "");
    SET(full.dns2, "192.168.100.200");
    std::string hosts;
    // Each slot gets its own pair, the index as two hex digits and 20 plus the index as the last
    // address byte: slot 4 gives 02:00:00:00:00:04 and 192.168.0.24. The expected lines are
    // gathered in slot order, so a swapped or skipped slot shows.
    for (int i = 0; i < MXU_DHCPS_BINDINGS; ++i) {
        char mac[18], ip[16];
        std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02x", i);
        std::snprintf(ip, sizeof ip, "192.168.0.%d", 20 + i);
        SET(full.bind[i].mac, mac);
        SET(full.bind[i].ip, ip);
        hosts += std::string("dhcp-host=") + mac + "," + ip + "\n";
    }
    ASSERT_EQ(dhcps_save_config(&full), 0);
    EXPECT_EQ(root().read("/etc/dhcps.conf"),
              "interface=br0\ndhcp-range=192.168.0.100,192.168.0.200,255.255.255.0,86400\n" + hosts +
                  "dnsserver=1.2.3.4\ndnsserver=192.168.100.200\n");
}

TEST(DhcpServer, ApConfigurationFile)
{
    MXU_DHCPSFORAP_CFG c = ap_server();
    ASSERT_EQ(dhcpsforap_save_config(&c), 0);
    EXPECT_EQ(root().read("/etc/dhcpsforap.conf"),
              "interface=br1\ndhcp-range=10.1.0.10,10.1.0.250,255.255.0.0,3600\n"
              "dnsserver=10.1.0.1\ndnsserver=8.8.4.4\n");
    // A null pointer has its own code, 1001, apart from the 1002 for a bad field.
    EXPECT_EQ(dhcpsforap_save_config(nullptr), 1001);
    EXPECT_EQ(dhcps_save_config(nullptr), 1001);
}

// Each case spoils one part of a valid configuration. Saving and starting must both refuse it
// before touching anything: the old file stays and no command is run.
TEST(DhcpServer, BadTextsRefusedAndFileLeftAsItWas)
{
    struct Case {
        const char *name;
        // A plain function pointer is enough, as the lambdas capture nothing.
        void (*spoil)(MXU_DHCPS_CFG &);
    } cases[] = {
        {"line break in interface", [](MXU_DHCPS_CFG &c) { SET(c.ifname, "br0\ninterface=eth1"); }},
        {"shell in interface", [](MXU_DHCPS_CFG &c) { SET(c.ifname, "br0;reboot"); }},
        {"option as interface", [](MXU_DHCPS_CFG &c) { SET(c.ifname, "-d"); }},
        {"empty interface", [](MXU_DHCPS_CFG &c) { SET(c.ifname, ""); }},
        {"unterminated interface", [](MXU_DHCPS_CFG &c) { std::memset(c.ifname, 'a', sizeof c.ifname); }},
        {"negative lease", [](MXU_DHCPS_CFG &c) { c.lease = -1; }},
        {"bad mask", [](MXU_DHCPS_CFG &c) { SET(c.mask, "255.255.255"); }},
        {"empty pool start", [](MXU_DHCPS_CFG &c) { SET(c.start, ""); }},
        {"pool end with a line", [](MXU_DHCPS_CFG &c) { SET(c.end, "1.2.3.4\nx=y"); }},
        {"bad gateway", [](MXU_DHCPS_CFG &c) { SET(c.gateway, "gw"); }},
        {"short DNS that is no address", [](MXU_DHCPS_CFG &c) { SET(c.dns1, "1.2.3"); }},
        {"bad second DNS", [](MXU_DHCPS_CFG &c) { SET(c.dns2, "8.8.8.8,9"); }},
        {"bad binding MAC", [](MXU_DHCPS_CFG &c) {
             // The address beside it is valid, so the refusal can only come from the MAC, whose
             // last digit g is not hexadecimal.
             SET(c.bind[0].mac, "00:11:22:33:44:5g");
             SET(c.bind[0].ip, "192.168.0.10");
         }},
        {"bad binding address", [](MXU_DHCPS_CFG &c) {
             SET(c.bind[0].mac, "00:11:22:33:44:55");
             // The reverse: a good MAC with an address whose last byte, 300, is above 255.
             SET(c.bind[0].ip, "192.168.0.300");
         }},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Written anew for each case, so that a truncated or half-written file is caught in the
        // case that caused it.
        root().write("/etc/dhcps.conf", "previous\n");
        clear_journal();
        MXU_DHCPS_CFG c = lan_server();
        k.spoil(c);
        EXPECT_EQ(dhcps_save_config(&c), 1002);
        EXPECT_EQ(dhcps_start(&c, 0), 1002);
        EXPECT_EQ(root().read("/etc/dhcps.conf"), "previous\n");
        EXPECT_TRUE(journal().empty());
    }
    MXU_DHCPSFORAP_CFG ap = ap_server();
    SET(ap.ifname, "br1\n");
    root().write("/etc/dhcpsforap.conf", "previous\n");
    clear_journal();
    EXPECT_EQ(dhcpsforap_save_config(&ap), 1002);
    // Unlike dhcps_start, which passes on 1002, this start reports the refusal as 255.
    EXPECT_EQ(dhcpsforap_start(&ap), 255);
    EXPECT_EQ(root().read("/etc/dhcpsforap.conf"), "previous\n");
    EXPECT_TRUE(journal().empty());
}

TEST(DhcpServer, StartStopRestartAndLogLines)
{
    MXU_DHCPS_CFG c = lan_server();
    clear_journal();
    // A second argument of 1 is accepted but runs nothing, while 7 is refused; the empty journal
    // below covers all these calls.
    EXPECT_EQ(dhcps_start(&c, 1), 0);
    EXPECT_EQ(dhcps_start(&c, 7), 1002);
    EXPECT_EQ(dhcps_stop(7), 1002);
    EXPECT_EQ(dhcps_restart(&c, 7), 1002);
    EXPECT_EQ(mxu_dhcps_handle(3, 0, &c), 1002);
    EXPECT_TRUE(journal().empty());

    root().write("/var/log/messages", "");
    // The first argument picks the action: 1 starts, 0 stops, 2 restarts. Each of them adds its
    // own log line, even the stop that finds nothing running.
    EXPECT_EQ(mxu_dhcps_handle(1, 0, &c), 0);
    EXPECT_EQ(journal(), Lines{"dhcps &"});
    // Not running: the stop removes nothing.
    root().write("/etc/dhcps.leases", "x");
    EXPECT_EQ(mxu_dhcps_handle(0, 0, &c), 0);
    EXPECT_TRUE(root().exists("/etc/dhcps.leases"));
    EXPECT_EQ(mxu_dhcps_handle(2, 0, &c), 0);
    EXPECT_EQ(messages(), "1\tDHCP Server Start\n1\tDHCP Server Stop\n1\tDHCP Server Restart\n");

    {
        FakeProgram running("dhcps");
        root().write("/etc/dhcps.pid", "1");
        clear_journal();
        // With the program running, the stop half kills it by name and removes the pid and lease
        // files before the start half runs. The order of the journal lines matters: reversed, the
        // new server would be killed.
        EXPECT_EQ(dhcps_restart(&c, 0), 0);
        // The extra parentheses keep the preprocessor from splitting the braced list at its comma.
        EXPECT_EQ(journal(), (Lines{"killall -9 dhcps", "dhcps &"}));
        EXPECT_FALSE(root().exists("/etc/dhcps.pid"));
        EXPECT_FALSE(root().exists("/etc/dhcps.leases"));
        // Written again by the start.
        EXPECT_TRUE(root().exists("/etc/dhcps.conf"));
    }

    MXU_DHCPSFORAP_CFG ap = ap_server();
    root().write("/etc/dhcpsforap.leases", "x");
    clear_journal();
    // Nothing runs under the name yet, so the stop returns 2 and leaves the leases alone.
    EXPECT_EQ(dhcpsforap_stop(), 2);
    EXPECT_TRUE(root().exists("/etc/dhcpsforap.leases"));
    EXPECT_TRUE(journal().empty());
    root().write("/var/log/messages", "");
    EXPECT_EQ(mxu_dhcpsforap_handle(1, &ap), 0);
    EXPECT_EQ(journal(), Lines{"dhcpsAP &"});
    {
        FakeProgram running("dhcpsAP");
        clear_journal();
        EXPECT_EQ(mxu_dhcpsforap_handle(0, &ap), 0);
        EXPECT_EQ(journal(), Lines{"killall -9 dhcpsAP"});
        // A plain stop removes the configuration too; nothing writes it again as a restart would.
        EXPECT_FALSE(root().exists("/etc/dhcpsforap.conf"));
        EXPECT_FALSE(root().exists("/etc/dhcpsforap.leases"));
    }
    // An unknown action is refused and leaves no log line, which the comparison below confirms.
    EXPECT_EQ(mxu_dhcpsforap_handle(9, &ap), 1002);
    EXPECT_EQ(messages(), "1\tDHCP(for ap) Server Start\n1\tDHCP(for ap) Server Stop\n");
    EXPECT_EQ(dhcpsforap_dump(0), 1001);
    EXPECT_EQ(dhcps_dump(nullptr), 1001);
}

TEST(DhcpServer, LeaseRecordsMatchHandWrittenOnes)
{
    root().write("/etc/dhcps.leases",
                 "1734400000 00:11:22:33:44:55 192.168.0.101 * 01:00:11:22:33:44:55 laptop-1\n"
                 "1734400100 aa:bb:cc:dd:ee:ff 192.168.0.102 * * " + std::string(80, 'h') + "\n"
                 "  7 02:00:00:00:00:01 192.168.0.103 a b phone\n"
                 "8 02:00:00:00:00:02 192.168.0.104 a b four\n"
                 "9 02:00:00:00:00:03 192.168.0.105 a b five\n");
    // One record more than the max of 3 passed below; the 0x55 fill in the fourth shows any write
    // past the limit, although the file holds five leases.
    MXU_DHCP_CLIENT recs[4];
    std::memset(recs, 0x55, sizeof recs);
    ASSERT_EQ(mxu_dhcps_clients_list(recs, 0, 3), 0);

    // The first record, byte by byte.
    unsigned char want[112] = {};
    std::memcpy(want + 8, "00:11:22:33:44:55", 17);
    std::memcpy(want + 26, "192.168.0.101", 13);
    const unsigned char expiry[4] = {0x00, 0xd8, 0x60, 0x67};   // 1734400000, little-endian
    std::memcpy(want + 44, expiry, 4);
    std::memcpy(want + 48, "laptop-1", 8);
    EXPECT_EQ(0, std::memcmp(&recs[0], want, sizeof want));

    EXPECT_EQ(recs[1].expiry, 1734400100);
    // The 80-character name is cut to 63, leaving room for the terminator.
    EXPECT_EQ(std::string(recs[1].hostname), std::string(63, 'h'));
    EXPECT_STREQ(recs[2].mac, "02:00:00:00:00:01");
    EXPECT_STREQ(recs[2].hostname, "phone");
    // Only max records are cleared and filled.
    EXPECT_EQ(reinterpret_cast<unsigned char *>(&recs[3])[0], 0x55);

    // With 1 as the second argument the call succeeds but gives only cleared records, though the
    // lease file is still there.
    ASSERT_EQ(mxu_dhcps_clients_list(recs, 1, 3), 0);
    for (size_t i = 0; i < 3 * sizeof(MXU_DHCP_CLIENT); ++i)
        ASSERT_EQ(reinterpret_cast<unsigned char *>(recs)[i], 0) << i;

    // A missing lease file is an error, 255, not an empty list.
    std::remove(root().path("/etc/dhcpsforap.leases").c_str());
    EXPECT_EQ(mxu_dhcps_for_ap_clients_list(recs, 0, 3), 255);
    root().write("/etc/dhcpsforap.leases", "5 02:00:00:00:00:09 10.1.0.20 x y ap-1\n");
    ASSERT_EQ(mxu_dhcps_for_ap_clients_list(recs, 0, 3), 0);
    EXPECT_EQ(recs[0].expiry, 5);
    EXPECT_STREQ(recs[0].ip, "10.1.0.20");
    EXPECT_STREQ(recs[0].hostname, "ap-1");
    EXPECT_EQ(recs[1].mac[0], 0);

    // Fields longer than their widths run into the next field, as the
    // platform's reader takes them; nothing overflows.
    MXU_DHCP_CLIENT one[2] = {};
    // The expiry takes the first 10 of the 14 digits, and the remaining 1234 becomes the MAC. The
    // address takes 15 of the 40 letters; the other 25 do not reach the host name, which stays
    // empty. It still counts as one record.
    EXPECT_EQ(mxu::parse_leases("12345678901234 " + std::string(40, 'm'), one, 2), 1);
    EXPECT_EQ(one[0].expiry, 1234567890);
    EXPECT_STREQ(one[0].mac, "1234");
    EXPECT_EQ(std::string(one[0].ip), std::string(15, 'm'));
    EXPECT_STREQ(one[0].hostname, "");
}

TEST(LanDhcpClient, StartStopApply)
{
    MXU_LAN_DHCPC_REQ req{};
    SET(req.ifname, "br0");
    char host[256] = "";
    // The size passed is one short, so the zeroed last byte always ends the name.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);

    req.status = 3;
    clear_journal();
    // Status 3 records itself in lan.cfg and issues the start command. The result is 0 even though
    // no client comes up, whereas lan_dhcpc_start itself reports that as 255.
    EXPECT_EQ(mxu_lan_dhcpc_process(&req), 0);
    EXPECT_EQ(root().read("/etc/lan.cfg"), "3");
    EXPECT_EQ(journal(), Lines{std::string("dhcpcd_lan -c /etc/lan.ini -m lan_dhcp br0 -h ") + host + " &"});
    EXPECT_EQ(lan_dhcpc_start(&req), 255);   // nothing really starts on the host

    {
        // The running client is looked for as dhcpcd_ac, not under the dhcpcd_lan name used in the
        // start command.
        FakeProgram running("dhcpcd_ac");
        req.status = 5;
        clear_journal();
        // Already running gives 1 and no second start command.
        EXPECT_EQ(lan_dhcpc_start(&req), 1);
        EXPECT_EQ(mxu_lan_dhcpc_process(&req), 0);
        EXPECT_TRUE(journal().empty());

        root().write("/etc/lan.ini", "ip=1.2.3.4\n");
        req.status = 4;
        // Status 4 stops the client with signals 1, 3 and 9 in that order, then drops its lan.ini.
        EXPECT_EQ(mxu_lan_dhcpc_process(&req), 0);
        EXPECT_EQ(journal(), (Lines{"killall -1 dhcpcd_ac", "killall -3 dhcpcd_ac", "killall -9 dhcpcd_ac"}));
        EXPECT_FALSE(root().exists("/etc/lan.ini"));
        EXPECT_EQ(root().read("/etc/lan.cfg"), "4");
    }
    req.status = 0;
    clear_journal();
    EXPECT_EQ(mxu_lan_dhcpc_process(&req), 0);
    EXPECT_TRUE(journal().empty());
    req.status = 9;
    EXPECT_EQ(mxu_lan_dhcpc_process(&req), 0);
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(mxu_lan_dhcpc_process(nullptr), 1001);

    // No lease held: the record stays as it was.
    MXU_LAN_LEASE lease;
    std::memset(&lease, 0x33, sizeof lease);
    root().write("/etc/lan.cfg", "3");
    EXPECT_EQ(mxu_lan_dhcpc_get_ipinfo_and_status(&lease), 255);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(&lease)[0], 0x33);

    // With 1 in lan.cfg the lease is read from lan.ini. Blanks around keys and values are trimmed,
    // and an empty dns2 gives an empty string.
    root().write("/etc/lan.cfg", "1");
    root().write("/etc/lan.ini",
                 "ip=192.168.1.5\nmask = 255.255.255.0\ngateway= 192.168.1.1 \ndns1=1.1.1.1\ndns2=\n");
    ASSERT_EQ(mxu_lan_dhcpc_get_ipinfo_and_status(&lease), 0);
    EXPECT_STREQ(lease.ip, "192.168.1.5");
    EXPECT_STREQ(lease.mask, "255.255.255.0");
    EXPECT_STREQ(lease.gateway, "192.168.1.1");
    EXPECT_STREQ(lease.dns1, "1.1.1.1");
    EXPECT_STREQ(lease.dns2, "");

    // Route and name servers are checked apart from each other. A bad gateway or interface leaves
    // out both route commands, so the old default route is not deleted without a new one, yet
    // resolv.conf is still written. Bad servers are dropped one by one while the route is still
    // set.
    struct Case {
        const char *name;
        const char *ini;
        const char *ifname;
        Lines route;
        const char *resolv;
    } cases[] = {
        {"one server", "gateway=192.168.1.1\ndns1=1.1.1.1\ndns2=\n", "br0",
         {"route del default", "route add default gw 192.168.1.1 dev br0"}, "nameserver 1.1.1.1\n"},
        {"two servers", "gateway=192.168.1.1\ndns1=1.1.1.1\ndns2=9.9.9.9\n", "eth1",
         {"route del default", "route add default gw 192.168.1.1 dev eth1"},
         "nameserver 1.1.1.1\nnameserver 9.9.9.9\n"},
        {"servers that are no addresses", "gateway=192.168.1.1\ndns1=1.1.1.1;x\ndns2=a b c d\n", "br0",
         {"route del default", "route add default gw 192.168.1.1 dev br0"}, ""},
        {"gateway that is no address", "gateway=1.1.1.1 && reboot\ndns1=1.1.1.1\n", "br0", {},
         "nameserver 1.1.1.1\n"},
        {"interface that is no name", "gateway=192.168.1.1\ndns1=1.1.1.1\n", "br0 x", {},
         "nameserver 1.1.1.1\n"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        root().write("/etc/lan.cfg", "1");
        root().write("/etc/lan.ini", k.ini);
        // Old content that must be gone in each case, even where no server is valid and the file
        // ends up empty.
        root().write("/etc/resolv.conf", "old\n");
        MXU_LAN_DHCPC_REQ r{};
        r.status = 1;
        SET(r.ifname, k.ifname);
        clear_journal();
        EXPECT_EQ(mxu_lan_dhcpc_process(&r), 0);
        EXPECT_EQ(journal(), k.route);
        EXPECT_EQ(root().read("/etc/resolv.conf"), k.resolv);
    }
}
