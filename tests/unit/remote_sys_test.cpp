// A slave's system settings as the master changes them: the APs' DHCP pool
// moved with a new LAN address, the time zone text both ways, the
// administrator account (never answered, compared whole), and the refusal of
// every malformed field before anything reaches the store or the journal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ac_test_support.h"
#include "acwtp_client_sys.h"
#include "cfm.h"
#include "cgi_socket_handle.h"
#include "config_ap_type.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the scratch root on the first call and hands the same one to every later caller, so the
// tests in this process share one store and one journal. The reference stays valid until exit.
actest::ScratchRoot &root()
{
    // Destroyed at exit, which removes it.
    static actest::ScratchRoot r;
    // A static initialiser runs once, so the variable is set exactly once, on the first call.
    // Store code that runs before that call would not see the scratch directory, which is why the
    // fixture calls root() before it touches a key.
    static const bool set = ::setenv("AC_ROOT", r.dir().c_str(), 1) == 0; // read once, on first use
    (void)set;
    return r;
}

// Returns a std::string, so EXPECT_EQ compares the text and not a pointer into a local buffer.
std::string value(const char *key)
{
    char v[256];
    GetValue(key, v, sizeof v);
    return v;
}

// Stores the keys and then commits them, so that the file agrees with the store before a test
// starts to compare. An ASSERT that fails here leaves this helper, not the test that called it.
void set(const std::map<std::string, std::string> &kv)
{
    for (const auto &[k, v] : kv)
        ASSERT_EQ(SetValue(k.c_str(), v.c_str()), 0) << k;
    ASSERT_EQ(CommitCfm(), 0);
}

// Text fields of a record: each zero-padded to its width.
Bytes fields(const std::vector<std::pair<std::string, size_t>> &f)
{
    Bytes b;
    for (const auto &[text, width] : f) {
        Bytes one(width, 0);
        // Copies at most width bytes and adds no terminator. A text as long as its field therefore
        // arrives unterminated: "12345678" in an 8-byte field leaves no zero byte, which the
        // unterminated zone case depends on.
        std::memcpy(one.data(), text.data(), std::min(text.size(), width));
        b.insert(b.end(), one.begin(), one.end());
    }
    return b;
}

Bytes le32(uint32_t v)
{
    // Low byte first: 3600 is 0x0E10 and becomes 10 0E 00 00.
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// A relayed request block: the 20-byte header and the data.
struct Request {
    std::vector<uint8_t> block;
    // Only two header fields are filled, the code at offset 4 and the data length at offset 16;
    // the other header bytes stay zero. Empty data gives a bare 20-byte block with length 0, which
    // is what the no-data cases send.
    Request(uint16_t code, const Bytes &data) : block(20 + data.size())
    {
        const uint16_t type = code;
        const int32_t len = static_cast<int32_t>(data.size());
        std::memcpy(block.data() + 4, &type, 2);
        std::memcpy(block.data() + 16, &len, 4);
        // The data pointer of an empty vector may be null, and memcpy must not be given a null
        // pointer even for zero bytes.
        if (!data.empty())
            std::memcpy(block.data() + 20, data.data(), data.size());
    }
    // Points into block, so the Request has to outlive every use of the packet; the tests keep it
    // in a local variable across the handler call.
    const AC_MSG_PKT *pkt() const { return reinterpret_cast<const AC_MSG_PKT *>(block.data()); }
};

// Builds the 68-byte time record: 32 bytes for the clock text, left empty here, then zone at 32,
// period at 40, synchronisation at 48, time-out at 56 and the 4-byte timep at 64.
Bytes time_rec(const std::string &zone, const std::string &period, const std::string &ntp,
               const std::string &timeout, uint32_t timep)
{
    Bytes b = fields({{"", 32}, {zone, 8}, {period, 8}, {ntp, 8}, {timeout, 8}});
    Bytes t = le32(timep);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

// Four 64-byte fields, 256 bytes in all: current name, current password, new name, new password.
// The account answer has the same layout, so this also builds the expected reply.
Bytes user_rec(const std::string &on, const std::string &op, const std::string &nn, const std::string &np)
{
    return fields({{on, 64}, {op, 64}, {nn, 64}, {np, 64}});
}

// Five 32-byte fields, 160 bytes. Gateway and DNS servers left out become all-zero fields, that
// is, empty texts.
Bytes lan_rec(const std::string &ip, const std::string &mask, const std::string &gw = "",
              const std::string &d1 = "", const std::string &d2 = "")
{
    return fields({{ip, 32}, {mask, 32}, {gw, 32}, {d1, 32}, {d2, 32}});
}

// Nine 32-byte fields, 288 bytes. The first three stay empty in a request; in the answer they hold
// the LAN address, the mask and the enabled flag.
Bytes dhcp_rec(const std::string &start, const std::string &end, const std::string &lease,
               const std::string &gw = "", const std::string &d1 = "", const std::string &d2 = "")
{
    return fields({{"", 32}, {"", 32}, {"", 32}, {start, 32}, {end, 32}, {lease, 32}, {gw, 32}, {d1, 32}, {d2, 32}});
}

// 96 blank bytes and five 32-byte fields, 256 bytes. The name comes last, so a byte appended to
// the record directly follows the name field.
Bytes mode_rec(const std::string &mode, const std::string &host, const std::string &port, const std::string &tftp,
               const std::string &name)
{
    return fields({{"", 96}, {mode, 32}, {host, 32}, {port, 32}, {tftp, 32}, {name, 32}});
}

// Puts the same starting values in the store before every test. The journal is not cleared between
// tests, so a test notes its size first and looks only at what was added afterwards.
class RemoteSys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before set(): this call points AC_ROOT at the scratch directory. Keys
        // missing from the list below, such as dhcpsforap.gw, are not reset and keep what an
        // earlier test stored.
        root();
        set({{"lan.ip", "192.168.0.1"},
             {"lan.mask", "255.255.255.0"},
             {"dhcpsforap.start", "192.168.0.100"},
             {"dhcpsforap.end", "192.168.0.200"},
             {"dhcpsforap.leasetime", "3600"},
             {"dhcpsforap.en", "1"},
             {"ap.portal.lan.ip", "172.16.0.1"},
             {"ap.portal.lan.mask", "255.255.0.0"},
             {"sys.timezone", "8"},
             {"sys.timeindex", "0"},
             {"sys.timesyn", "1"},
             {"sys.timefixper", "24"},
             {"sys.overtime", "30"},
             {"sys.username", "admin"},
             {"sys.userpass", "s3cret"},
             {"ac.workmode", "slave"},
             {"ac.host", "10.9.9.9"},
             {"ac.port", "6000"},
             {"ac.tftpport", "8080"},
             {"sys.name", "ac-one"}});
    }

    size_t journal_size() const { return root().journal().size(); }
    std::vector<std::string> journal_from(size_t n) const
    {
        // One local copy supplies both iterators, which must belong to the same vector. The min()
        // turns a count past the end into an empty result.
        auto all = root().journal();
        return {all.begin() + static_cast<long>(std::min(n, all.size())), all.end()};
    }
};

TEST_F(RemoteSys, PoolFollowsTheNewLanAddress)
{
    struct Case {
        const char *what;
        const char *ip, *mask;     // new LAN
        const char *start, *end;   // pool before (old LAN 192.168.0.1/24)
        const char *want_start, *want_end;
    } cases[] = {
        {"new network, same mask", "10.0.0.1", "255.255.255.0", "192.168.0.100", "192.168.0.200", "10.0.0.100",
         "10.0.0.200"},
        {"new network, wider mask", "10.0.0.1", "255.255.0.0", "192.168.0.100", "192.168.0.200", "10.0.0.2",
         "10.0.255.254"},
        {"start on the new address", "10.0.0.100", "255.255.255.0", "192.168.0.100", "192.168.0.200", "10.0.0.101",
         "10.0.0.200"},
        {"end on the new address", "10.0.0.200", "255.255.255.0", "192.168.0.100", "192.168.0.200", "10.0.0.100",
         "10.0.0.199"},
        {"same address, narrower mask", "192.168.0.1", "255.255.255.128", "192.168.0.100", "192.168.0.200",
         "192.168.0.2", "192.168.0.126"},
        {"mask change, last address taken", "192.168.0.126", "255.255.255.128", "192.168.0.100", "192.168.0.200",
         "192.168.0.1", "192.168.0.125"},
        {"nothing changed", "192.168.0.1", "255.255.255.0", "192.168.0.100", "192.168.0.200", "192.168.0.100",
         "192.168.0.200"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        set({{"dhcpsforap.start", c.start}, {"dhcpsforap.end", c.end}});
        // The arguments carry the new LAN and then the old one, but not the pool: that goes in
        // through the store and is read back from there.
        EXPECT_EQ(change_dhcpsforap_addr_pool(c.ip, c.mask, "192.168.0.1", "255.255.255.0"), 0);
        EXPECT_EQ(value("dhcpsforap.start"), c.want_start);
        EXPECT_EQ(value("dhcpsforap.end"), c.want_end);
    }
}

TEST_F(RemoteSys, TimeZoneTextBothWays)
{
    // Index "0" or an empty index gives the zone alone. Any other index follows a comma and a
    // literal zero, which is not padding to two digits: 3 gives "8,03" and 12 gives "-5,012".
    struct Join {
        const char *zone, *index, *want;
    } joins[] = {{"8", "0", "8"}, {"8", "3", "8,03"}, {"8", "", "8"}, {"-5", "12", "-5,012"}};
    for (const auto &j : joins) {
        char out[16];
        ac_sys_join_time_zone(j.zone, j.index, out, sizeof out);
        EXPECT_STREQ(out, j.want);
    }
    // The reverse direction. Signs other than a minus on the zone, trailing blanks, a second
    // comma, an empty index and values out of range are refused. For refused texts the zone and
    // index columns are fillers and are not compared.
    struct Split {
        const char *text;
        bool ok;
        const char *zone;
        int index;
    } splits[] = {
        {"8", true, "8", 0},      {"8,03", true, "8", 3},  {"-5,012", true, "-5", 12}, {"0", true, "0", 0},
        {"", false, "", 0},       {"8,", false, "", 0},    {"x", false, "", 0},        {"15", false, "", 0},
        {"-13", false, "", 0},    {"8,100", false, "", 0}, {"8,-1", false, "", 0},     {"+8", false, "", 0},
        {"8 ", false, "", 0},     {"8,03,1", false, "", 0},
    };
    for (const auto &s : splits) {
        SCOPED_TRACE(s.text);
        char zone[8] = "";
        // Starts at -1 so that an expected index of 0 has to be written by the call and cannot be
        // a leftover.
        int index = -1;
        ASSERT_EQ(ac_sys_split_time_zone(s.text, zone, sizeof zone, &index), s.ok);
        if (s.ok) {
            EXPECT_STREQ(zone, s.zone);
            EXPECT_EQ(index, s.index);
        }
    }

    // The answer's zone 8 with index 3 goes back in a change unchanged; no
    // clock change for a timep of 10 or less, the time-out kept so the web
    // server is left alone, synchronisation stopped.
    set({{"sys.timeindex", "3"}});
    uint8_t buf[68];
    uint32_t len = 0;
    ASSERT_EQ(remote_get_ac_sys_time(buf, &len), 0);
    ASSERT_EQ(len, 68u);
    // The first 32 bytes hold the current clock text, which differs from run to run, so the exact
    // comparison starts at the zone field.
    const Bytes got(buf + 32, buf + 68);
    const Bytes want = time_rec("8,03", "24", "1", "30", 0);
    EXPECT_EQ(got, Bytes(want.begin() + 32, want.end()));
    // The year takes bytes 0 to 3, so a dash stands at 4. The whole text is 19 characters long,
    // which puts its terminator at 19.
    EXPECT_EQ(buf[4], '-'); // "YYYY-MM-DD hh:mm:ss"
    EXPECT_EQ(buf[19], 0);
    set({{"sys.timezone", "0"}, {"sys.timeindex", "0"}});
    // Counted after set(), so that nothing the preparation may have journalled is taken for an
    // effect of the request.
    const size_t before = journal_size();
    Request r(SET_SYS_TIME, time_rec("8,03", "24", "off", "30", 10));
    EXPECT_EQ(remote_set_ac_sys_time(r.pkt()), 0);
    EXPECT_EQ(value("sys.timezone"), "8");
    EXPECT_EQ(value("sys.timeindex"), "3");
    EXPECT_EQ(value("sys.timesyn"), "0");
    // Comparing the whole list also shows what did not happen: a web server restart or another
    // command would appear as a further entry.
    EXPECT_EQ(journal_from(before), std::vector<std::string>{"send_msg_to_netctrl 24 op=2"});
}

TEST_F(RemoteSys, AccountNeverAnsweredAndChangedOnlyWithTheCurrentPair)
{
    uint8_t buf[256];
    uint32_t len = 0;
    ASSERT_EQ(remote_get_ac_user_info(buf, &len), 0);
    ASSERT_EQ(len, 256u);
    // All 256 bytes are compared, so beyond the name not one byte may differ from zero, and the
    // stored password cannot turn up in any field.
    EXPECT_EQ(Bytes(buf, buf + 256), user_rec("admin", "", "", ""));

    testing::internal::CaptureStdout();
    // Each refused pair differs from the stored one as little as possible: one letter's case, one
    // character short, one letter in the name. The prefix case would pass if only the received
    // length were compared. The accepted pair has to stay last, because it replaces the account
    // that the other rows are measured against.
    struct Case {
        const char *what;
        Bytes rec;
        int rc;
        const char *name, *pass;
    } cases[] = {
        {"wrong password", user_rec("admin", "s3creT", "root", "n3w"), 255, "admin", "s3cret"},
        {"password prefix", user_rec("admin", "s3cre", "root", "n3w"), 255, "admin", "s3cret"},
        {"wrong name", user_rec("admim", "s3cret", "root", "n3w"), 255, "admin", "s3cret"},
        {"current pair", user_rec("admin", "s3cret", "root", "n3w pass"), 0, "root", "n3w pass"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = journal_size();
        Request r(SET_USER_INFO, c.rec);
        EXPECT_EQ(remote_set_user_info(r.pkt()), c.rc);
        EXPECT_EQ(value("sys.username"), c.name);
        EXPECT_EQ(value("sys.userpass"), c.pass);
        // A successful change restarts the web server; a refused one must leave the journal
        // untouched.
        EXPECT_EQ(journal_from(before),
                  c.rc == 0 ? std::vector<std::string>{"killall -9 httpd"} : std::vector<std::string>{});
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // Covers the stored password, the new one and a wrong attempt: none of them may be printed,
    // whether the request succeeds or is refused.
    for (const char *secret : {"s3cret", "n3w pass", "s3creT"})
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

TEST_F(RemoteSys, PortalBlockAndApPoolStoredAnnouncedAndReadBack)
{
    using Set = int (*)(const AC_MSG_PKT *);
    using Get = int (*)(uint8_t *, uint32_t *);
    // One row takes a setting through its whole course: request, stored keys, the message to
    // netctrl, and the answer of the matching get function. The DHCP answer differs from its
    // request, because its first three fields come from lan.ip, lan.mask and dhcpsforap.en.
    struct Case {
        const char *what;
        Set set_fn;
        uint16_t code;
        Bytes rec;
        std::map<std::string, std::string> stored;
        const char *announced;
        Get get_fn;
        Bytes answer;
    } cases[] = {
        {"portal internet block", remote_set_internet_lan_info, SET_REMOTE_AC_INTERNET_LAN_REQ,
         lan_rec("172.17.0.1", "255.255.0.0", "172.17.0.254", "8.8.8.8", ""),
         {{"ap.portal.lan.ip", "172.17.0.1"},
          {"ap.portal.lan.mask", "255.255.0.0"},
          {"ap.portal.lan.gw", "172.17.0.254"},
          {"ap.portal.lan.dns1", "8.8.8.8"},
          {"ap.portal.lan.dns2", ""}},
         "send_msg_to_netctrl 1 op=14", remote_get_internet_lan_info,
         lan_rec("172.17.0.1", "255.255.0.0", "172.17.0.254", "8.8.8.8", "")},
        {"APs' DHCP server", remote_set_dhcp_for_ap, SET_REMOTE_DHCP_FOR_AP_REQ,
         dhcp_rec("192.168.0.20", "192.168.0.90", "7200", "192.168.0.1", "192.168.0.1", "9.9.9.9"),
         {{"dhcpsforap.start", "192.168.0.20"},
          {"dhcpsforap.end", "192.168.0.90"},
          {"dhcpsforap.leasetime", "7200"},
          {"dhcpsforap.gw", "192.168.0.1"},
          {"dhcpsforap.dns1", "192.168.0.1"},
          {"dhcpsforap.dns2", "9.9.9.9"},
          {"dhcpsforap.en", "1"}},
         "send_msg_to_netctrl 39 op=3", remote_get_dhcp_for_ap,
         fields({{"192.168.0.1", 32}, {"255.255.255.0", 32}, {"1", 32}, {"192.168.0.20", 32}, {"192.168.0.90", 32},
                 {"7200", 32}, {"192.168.0.1", 32}, {"192.168.0.1", 32}, {"9.9.9.9", 32}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = journal_size();
        Request r(c.code, c.rec);
        EXPECT_EQ(c.set_fn(r.pkt()), 0);
        for (const auto &[k, v] : c.stored)
            EXPECT_EQ(value(k.c_str()), v) << k;
        // Looks in the file itself, since value() alone would not show that the handler committed.
        // One key is enough: the map is sorted, so for the portal block it is the line
        // ap.portal.lan.dns1=8.8.8.8.
        EXPECT_NE(root().read("/etc/cfm.conf").find(c.stored.begin()->first + "=" + c.stored.begin()->second + "\n"),
                  std::string::npos);
        EXPECT_EQ(journal_from(before), std::vector<std::string>{c.announced});
        // Sized for the larger answer, nine fields of 32 bytes; the portal block uses 160 of them.
        uint8_t buf[288];
        uint32_t len = 0;
        ASSERT_EQ(c.get_fn(buf, &len), 0);
        // The length reported by the handler sets the size of the left side, so a wrong length
        // fails the comparison as well.
        EXPECT_EQ(Bytes(buf, buf + len), c.answer);
    }
}

TEST_F(RemoteSys, MalformedFieldChangesNothing)
{
    using Set = int (*)(const AC_MSG_PKT *);
    const std::string long_name(40, 'n');
    struct Case {
        const char *what;
        Set fn;
        uint16_t code;
        Bytes rec;
        const char *field; // named in the output; nullptr: the empty-data line
    } cases[] = {
        {"zone with a separator", remote_set_ac_sys_time, SET_SYS_TIME, time_rec("8;x", "24", "on", "30", 0),
         "timeZone"},
        {"zone out of range", remote_set_ac_sys_time, SET_SYS_TIME, time_rec("99", "24", "on", "30", 0), "timeZone"},
        {"zone unterminated", remote_set_ac_sys_time, SET_SYS_TIME, time_rec("12345678", "24", "on", "30", 0),
         "timeZone"},
        {"period not a number", remote_set_ac_sys_time, SET_SYS_TIME, time_rec("8", "1a", "on", "30", 0),
         "checkPeriod"},
        {"negative time-out", remote_set_ac_sys_time, SET_SYS_TIME, time_rec("8", "24", "on", "-1", 0), "timeOut"},
        {"name with a line end", remote_set_user_info, SET_USER_INFO, user_rec("admin", "s3cret", "a\nb", "x"),
         "newUserName"},
        {"empty new password", remote_set_user_info, SET_USER_INFO, user_rec("admin", "s3cret", "root", ""),
         "newPassword"},
        {"address out of range", remote_set_lan_info, SET_REMOTE_AC_LAN_REQ, lan_rec("192.168.0.300", "255.255.255.0"),
         "lan_ip"},
        {"address with a line end", remote_set_lan_info, SET_REMOTE_AC_LAN_REQ,
         lan_rec("10.0.0.1\nlan.ip=1", "255.255.255.0"), "lan_ip"},
        {"mask with a hole", remote_set_lan_info, SET_REMOTE_AC_LAN_REQ, lan_rec("10.0.0.1", "255.0.255.0"),
         "lan_mask"},
        {"mask of one address", remote_set_lan_info, SET_REMOTE_AC_LAN_REQ, lan_rec("10.0.0.1", "255.255.255.255"),
         "lan_mask"},
        {"short dns", remote_set_internet_lan_info, SET_REMOTE_AC_INTERNET_LAN_REQ,
         lan_rec("172.17.0.1", "255.255.0.0", "172.17.0.254", "8.8.8"), "dns1"},
        {"gateway a name", remote_set_internet_lan_info, SET_REMOTE_AC_INTERNET_LAN_REQ,
         lan_rec("172.17.0.1", "255.255.0.0", "gw.local"), "gateway"},
        {"start with a command", remote_set_dhcp_for_ap, SET_REMOTE_DHCP_FOR_AP_REQ,
         dhcp_rec("10.0.0.1;reboot", "10.0.0.9", "3600"), "dhcpsStart"},
        {"lease with a unit", remote_set_dhcp_for_ap, SET_REMOTE_DHCP_FOR_AP_REQ,
         dhcp_rec("10.0.0.2", "10.0.0.9", "12h"), "dhcpsLeaseTime"},
        {"mode with a line end", remote_set_ac_workmode, SET_AC_WORKMODE,
         mode_rec("slave\nx", "10.1.1.1", "6000", "8080", "n"), "workMode"},
        {"mode with =", remote_set_ac_workmode, SET_AC_WORKMODE, mode_rec("a=b", "10.1.1.1", "6000", "8080", "n"),
         "workMode"},
        {"master a command", remote_set_ac_workmode, SET_AC_WORKMODE,
         mode_rec("slave", "host;reboot", "6000", "8080", "n"), "masterACAddr"},
        {"port 0", remote_set_ac_workmode, SET_AC_WORKMODE, mode_rec("slave", "10.1.1.1", "0", "8080", "n"), "acPort"},
        {"port too big", remote_set_ac_workmode, SET_AC_WORKMODE,
         mode_rec("slave", "10.1.1.1", "6000", "65536", "n"), "tftpPort"},
        {"name with a quote", remote_set_ac_workmode, SET_AC_WORKMODE,
         mode_rec("slave", "10.1.1.1", "6000", "8080", "ac\"two"), "devName"},
        {"time, no data", remote_set_ac_sys_time, SET_SYS_TIME, {}, nullptr},
        {"user, no data", remote_set_user_info, SET_USER_INFO, {}, nullptr},
        {"lan, no data", remote_set_lan_info, SET_REMOTE_AC_LAN_REQ, {}, nullptr},
        {"portal lan, no data", remote_set_internet_lan_info, SET_REMOTE_AC_INTERNET_LAN_REQ, {}, nullptr},
        {"dhcp, no data", remote_set_dhcp_for_ap, SET_REMOTE_DHCP_FOR_AP_REQ, {}, nullptr},
        {"mode, no data", remote_set_ac_workmode, SET_AC_WORKMODE, {}, nullptr},
    };
    const std::string store = root().read("/etc/cfm.conf");
    // An empty baseline would let the later comparisons succeed without proving anything.
    ASSERT_FALSE(store.empty());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = journal_size();
        Request r(c.code, c.rec);
        // Captured afresh for each row, so a field name printed for an earlier row cannot satisfy
        // this one.
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.fn(r.pkt()), 255);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.field)
            EXPECT_NE(out.find(std::string("refused ") + c.field + ":"), std::string::npos) << out;
        else
            EXPECT_NE(out.find("--error\n"), std::string::npos) << out;
        EXPECT_EQ(journal_size(), before);
        // Nothing stored: a commit now would write the same file.
        ASSERT_EQ(CommitCfm(), 0);
        EXPECT_EQ(root().read("/etc/cfm.conf"), store);
    }
}

TEST_F(RemoteSys, SameWorkModeKeepsTheDataAndRestartsTheService)
{
    // A marker file: it must still be there after the change, because the mode stays "slave".
    root().write("/mnt/s_brcmnand/keep.db", "x");
    // A 33-character name runs on behind the record: ignored, the rest stored.
    Bytes rec = mode_rec("slave", "10.1.1.1", "6001", "8081", std::string(32, 'n'));
    // 32 letters fill the name field and this one lands behind it, making the record 257 bytes
    // long. The length in the request header grows with it, so the handler can tell this name from
    // one of exactly 32.
    rec.push_back('n');
    const size_t before = journal_size();
    Request r(SET_AC_WORKMODE, rec);
    EXPECT_EQ(remote_set_ac_workmode(r.pkt()), 0);
    // The name is the one field passed over; the host and both ports of the same request are
    // stored.
    EXPECT_EQ(value("sys.name"), "ac-one");
    EXPECT_EQ(value("ac.host"), "10.1.1.1");
    EXPECT_EQ(value("ac.port"), "6001");
    EXPECT_EQ(value("ac.tftpport"), "8081");
    EXPECT_EQ(value("dhcpsforap.en"), "1");
    EXPECT_EQ(journal_from(before), std::vector<std::string>{"send_msg_to_netctrl 40 op=3"});
    EXPECT_TRUE(root().exists("/mnt/s_brcmnand/keep.db"));

    uint8_t buf[256];
    uint32_t len = 0;
    // Exactly 32 letters and nothing behind them: this name is accepted, unlike the one before.
    Request named(SET_AC_WORKMODE, mode_rec("slave", "10.1.1.2", "6001", "8081", std::string(32, 'm')));
    EXPECT_EQ(remote_set_ac_workmode(named.pkt()), 0);
    ASSERT_EQ(remote_get_ac_workmode(buf, &len), 0);
    ASSERT_EQ(len, 256u);
    // A 32-character name fills its field without a terminator.
    EXPECT_EQ(Bytes(buf, buf + 256), mode_rec("slave", "10.1.1.2", "6001", "8081", std::string(31, 'm')));
    // The store keeps all 32 letters, while the answer compared above carries 31 and a closing
    // zero byte.
    EXPECT_EQ(value("sys.name"), std::string(32, 'm'));
}

} // namespace
