// libboardio's switch port layout: port-role texts into port tables, VLAN
// interfaces and bridges (as command-journal lines), interface names, MAC
// addresses in nvram.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "boardio.h"
#include "boardio_test_util.h"

using boardtest::journal;
using boardtest::journal_since;
using boardtest::stdout_of;

namespace {

// get_wan_id is given no buffer size, so the caller must provide enough room. An int takes at most
// 11 characters plus a space, so five entries and the terminator fit in 5 * 12 + 1 = 61 bytes.
std::string wan_ids()
{
    char buf[61];
    get_wan_id(buf);
    return buf;
}

std::string lan_ids()
{
    char buf[61];
    get_lan_id(buf);
    return buf;
}

// Bytes 0xeb and 0xf5 have the top bit set and would print wrongly if handled as signed; 0x00 and
// 0x0a need their leading zero.
const unsigned char kMac[6] = {0x00, 0x0a, 0xeb, 0x12, 0x34, 0xf5};

// Expected journal of init_eth. The address is set on eth0 between down and up, and the VLANs
// follow in group order. Repeated numbers stay repeated: {2, 1, 2} expects the add of VLAN 2
// twice.
std::vector<std::string> eth_lines(const std::vector<int> &vlans)
{
    std::vector<std::string> l = {
        "ifconfig eth0 down",          "ifconfig eth0 hw ether 00:0a:eb:12:34:f5", "ifconfig eth0 up",
        "ifconfig eth0.1 hw ether 00:0a:eb:12:34:f5", "ifconfig eth0.1 up",
    };
    for (int v : vlans)
        l.push_back("vconfig add eth0 " + std::to_string(v));
    return l;
}

// Expected commands for one bridge, in order: the member interface comes up first and the bridge
// itself last.
std::vector<std::string> bridge_lines(const std::string &br, const std::string &ifname)
{
    return {"ifconfig " + ifname + " up", "brctl addbr " + br,          "brctl setfd " + br + " 0",
            "brctl stp " + br + " on",    "brctl addif " + br + " " + ifname, "ifconfig " + br + " up"};
}

// One role text with the tables, interfaces and bridges it must lead to. Both id strings show all
// five table entries, with -1 for an unset one.
struct LayoutCase {
    const char *name;
    int wans;
    const char *text;
    const char *wan_ids;
    const char *lan_ids;
    // A group with value v becomes VLAN v + 1, so values 1, 0, 1 give 2, 1, 2. A group with value
    // -1, a port left out, gets no VLAN.
    std::vector<int> vlans;           // vconfig add, in order
    std::vector<int> bridge_vlans;    // bridges over eth0.N above threshold 0, after br0
    const char *printed;              // a piece of the printed output
};

// WAN ports fill their table from entry 0 up, LAN ports theirs downwards from an entry set by the
// WAN count: entry 3 for one WAN, entry 2 for two. So "1 1 0 0 0" with one WAN puts ports 2, 3, 4
// in LAN entries 3, 2, 1. A port left out still uses up its LAN entry.
const LayoutCase kLayouts[] = {
    {"default_one_wan", 1, "1 1 0 0 0", "0 1 -1 -1 -1 ", "-1 4 3 2 -1 ", {2, 1, 2}, {2, 2},
     "vlan_array[2]: value 1  index_num 1 index[0] 1  "},
    {"two_wans_split", 2, "1 1 0 0 0", "0 1 -1 -1 -1 ", "4 3 2 -1 -1 ", {2, 1, 3}, {2, 3},
     "vlan_array[2]: value 2  index_num 1 index[0] 1  "},
    {"suffix_on_last_port", 1, "0 0 0 0 1t", "4 -1 -1 -1 -1 ", "3 2 1 0 -1 ", {1, 2}, {2},
     "vlan_array[1]: value 1  index_num 1 index[0] 4t "},
    {"port_left_out", 1, "-1 1 0 0 0", "1 -1 -1 -1 -1 ", "4 3 2 -1 -1 ", {2, 1}, {2},
     "vlan_array[0]: value -1  index_num 1 index[0] 0  "},
    {"empty_text_is_default", 1, "", "0 1 -1 -1 -1 ", "-1 4 3 2 -1 ", {2, 1, 2}, {2, 2}, "left wan[1]:1\n"},
    {"missing_items_default", 1, "1", "0 1 -1 -1 -1 ", "-1 4 3 2 -1 ", {2, 1, 2}, {2, 2}, "right lan[3]:2\n"},
    {"sixth_item_ignored", 1, "1 1 0 0 0 junk", "0 1 -1 -1 -1 ", "-1 4 3 2 -1 ", {2, 1, 2}, {2, 2},
     "wans.location is more than max ports MAX_PORTS,others more than MAX_PORTS will be ignored\n"},
    {"wan_above_count_is_lan", 1, "2 1 0 0 0", "1 -1 -1 -1 -1 ", "4 3 2 0 -1 ", {3, 2, 1}, {3, 2},
     "right lan[3]:0\n"},
};

// Test names carry the case; nothing else is printed.
void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

class BoardLayout : public ::testing::TestWithParam<LayoutCase> {};

} // namespace

// Each case in its own process (the tables keep entries a call does not write).
TEST_P(BoardLayout, TablesInterfacesAndBridges)
{
    const LayoutCase &c = GetParam();
    int rc = 0;
    // Must run before init_eth and init_bridge, whose commands follow from the groups it builds.
    std::string out = stdout_of([&] { rc = pre_init_vlan(c.wans, c.text); });
    // The result is the number of ports, 5, even where the text has fewer or more items. The later
    // checks mean nothing without a layout, hence the ASSERT.
    ASSERT_EQ(rc, 5) << out;
    EXPECT_EQ(wan_ids(), c.wan_ids);
    EXPECT_EQ(lan_ids(), c.lan_ids);
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;

    size_t before = journal().size();
    std::string eth_out = stdout_of([&] { EXPECT_EQ(init_eth(kMac), 0); });
    EXPECT_EQ(journal_since(before), eth_lines(c.vlans));
    EXPECT_NE(eth_out.find("### set br0 mac [00:0a:eb:12:34:f5]###\n"), std::string::npos);

    before = journal().size();
    EXPECT_EQ(init_bridge(0), 0);
    // br0 over eth0.1 comes first whatever the order of the groups, and the other bridges follow
    // in group order, duplicates included.
    std::vector<std::string> want = bridge_lines("br0", "eth0.1");
    for (int v : c.bridge_vlans) {
        auto more = bridge_lines("br" + std::to_string(v), "eth0." + std::to_string(v));
        want.insert(want.end(), more.begin(), more.end());
    }
    EXPECT_EQ(journal_since(before), want);
}

INSTANTIATE_TEST_SUITE_P(Roles, BoardLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto &p) { return std::string(p.param.name); });

// Two WANs on "1 1 0 0 0": port 1 gets a VLAN of its own (3), written out whole.
TEST(BoardLayout, TwoWansJournalWrittenOut)
{
    ASSERT_EQ(pre_init_vlan(2, "1 1 0 0 0"), 5);
    size_t before = journal().size();
    init_eth(kMac);
    // The threshold is compared with the group value: value 1 (VLAN 2) is not above 1 and gets no
    // bridge, while value 2 (VLAN 3) gets br3.
    init_bridge(1);
    const std::vector<std::string> want = {
        "ifconfig eth0 down",
        "ifconfig eth0 hw ether 00:0a:eb:12:34:f5",
        "ifconfig eth0 up",
        "ifconfig eth0.1 hw ether 00:0a:eb:12:34:f5",
        "ifconfig eth0.1 up",
        "vconfig add eth0 2",
        "vconfig add eth0 1",
        "vconfig add eth0 3",
        "ifconfig eth0.1 up",
        "brctl addbr br0",
        "brctl setfd br0 0",
        "brctl stp br0 on",
        "brctl addif br0 eth0.1",
        "ifconfig br0 up",
        "ifconfig eth0.3 up",
        "brctl addbr br3",
        "brctl setfd br3 0",
        "brctl stp br3 on",
        "brctl addif br3 eth0.3",
        "ifconfig br3 up",
    };
    EXPECT_EQ(journal_since(before), want);
}

TEST(BoardLayout, PrintedTableOfDefaultText)
{
    // The three LAN ports share one group and each WAN port has its own. Unused groups print value
    // -2 with a count of 0, which keeps them apart from -1, a port left out.
    std::string out = stdout_of([] { pre_init_vlan(1, "1 1 0 0 0"); });
    const std::string want =
        "left wan[0]:0\n"
        "left wan[1]:1\n"
        "right lan[3]:2\n"
        "right lan[2]:3\n"
        "right lan[1]:4\n"
        "vlan_array[0]: value 1  index_num 1 index[0] 0  index[1] -1  index[2] -1  index[3] -1  index[4] -1  \n"
        "vlan_array[1]: value 0  index_num 3 index[0] 2  index[1] 3  index[2] 4  index[3] -1  index[4] -1  \n"
        "vlan_array[2]: value 1  index_num 1 index[0] 1  index[1] -1  index[2] -1  index[3] -1  index[4] -1  \n"
        "vlan_array[3]: value -2  index_num 0 index[0] -1  index[1] -1  index[2] -1  index[3] -1  index[4] -1  \n"
        "vlan_array[4]: value -2  index_num 0 index[0] -1  index[1] -1  index[2] -1  index[3] -1  index[4] -1  \n";
    EXPECT_EQ(out, want);
}

// Holds only in a process where no layout has been made yet, as the tables live as long as the
// process.
TEST(BoardLayout, TablesBeforeAnyLayoutAreEmpty)
{
    EXPECT_EQ(wan_ids(), "-1 -1 -1 -1 -1 ");
    EXPECT_EQ(lan_ids(), "-1 -1 -1 -1 -1 ");
}

// The second text has a single WAN port, so it rewrites WAN entry 0 with 4 and leaves the 1 in
// entry 1 from the first call. Its four LAN ports overwrite entries 3 to 0.
TEST(BoardLayout, SecondCallKeepsEntriesItDoesNotWrite)
{
    ASSERT_EQ(pre_init_vlan(1, "1 1 0 0 0"), 5);
    ASSERT_EQ(pre_init_vlan(1, "0 0 0 0 1"), 5);
    EXPECT_EQ(wan_ids(), "4 1 -1 -1 -1 ");
    EXPECT_EQ(lan_ids(), "3 2 1 0 -1 ");
}

// A malformed role text is refused as a whole: no table, group or output of
// the layout changes.
TEST(BoardLayout, MalformedTextsAreRefused)
{
    // The accepted form is single spaces between items, each item being -1 or a short number with
    // at most one letter after it: "1t" passes, "1tt" and "1ab" do not. Signs, tabs, commas, and
    // blanks at either end are refused too.
    const std::vector<std::string> bad = {
        "x",        "1 x",      "1  1",   " 1",     "1 ",       "1ab",     "1tt",     "-",
        "-2",       "-10",      "1234567890", "+1", "1\t1",     "1,1",     "\x01",    "t1",
        "1\n",      "0 0 0 0 -", std::string(300, '1'), "1 1 0 0 0\x7f",
    };
    // A layout unlike the default, which would show WAN ports "0 1", so a bad text that fell back
    // to the default would be noticed.
    ASSERT_EQ(pre_init_vlan(1, "0 0 0 1 1"), 5);
    for (const auto &t : bad) {
        int rc = 0;
        std::string out = stdout_of([&] { rc = pre_init_vlan(1, t.c_str()); });
        EXPECT_EQ(rc, -1) << "text: [" << t << "]";
        EXPECT_EQ(out.find("vlan_array"), std::string::npos) << t;
        EXPECT_EQ(wan_ids(), "3 4 -1 -1 -1 ") << t;
        EXPECT_EQ(lan_ids(), "-1 2 1 0 -1 ") << t;
    }
    size_t before = journal().size();
    init_eth(kMac);
    // The VLAN groups have no getter here, so init_eth shows them: values 0, 1, 1 must still give
    // VLANs 1, 2, 2.
    EXPECT_EQ(journal_since(before), eth_lines({1, 2, 2})) << "groups changed by a refused text";
}

TEST(BoardLayout, MissingTextIsRefusedWithItsMessage)
{
    // A null text differs from an empty one: empty selects the default layout, null is refused and
    // leaves the tables unset.
    std::string out = stdout_of([] { EXPECT_EQ(pre_init_vlan(1, nullptr), -1); });
    EXPECT_EQ(out, "error:wan not change!please set mib value wans.location,like \"1 1 0 0 0\"\n");
    EXPECT_EQ(wan_ids(), "-1 -1 -1 -1 -1 ");
}

// A text with no terminator within the longest role text ends at a page
// that cannot be read: the parser must stop before it.
TEST(BoardLayout, UnterminatedTextIsNotReadPast)
{
    long page = sysconf(_SC_PAGESIZE);
    // Two pages, the second made unreadable below, so reading one byte beyond the first ends the
    // test with a fault.
    char *mem = static_cast<char *>(mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mem, MAP_FAILED);
    ASSERT_EQ(mprotect(mem + page, static_cast<size_t>(page), PROT_NONE), 0);
    // The text fills the last 256 bytes of the readable page and has no terminator. Its items are
    // well formed, so the refusal must come from the length limit; an unbounded strlen would run
    // into the guard page.
    char *text = mem + page - 256;
    for (int i = 0; i < 256; ++i)
        text[i] = (i % 2) ? ' ' : '1';
    EXPECT_EQ(pre_init_vlan(1, text), -1);
    munmap(mem, static_cast<size_t>(2 * page));
}

// Numbers 10 to 13 map to eth0.(n - 8), so 10 is eth0.2. An unknown number gives an empty string
// and not a null pointer, which EXPECT_STREQ would tell apart.
TEST(BoardLayout, InterfaceNames)
{
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "br0"},     {1, "br1"},     {6, "eth0.1"},  {10, "eth0.2"}, {11, "eth0.3"}, {12, "eth0.4"},
        {13, "eth0.5"}, {51, "br10"},   {55, "br20"},   {7, ""},        {-1, ""},       {2, ""},
        {14, ""},       {56, ""},
    };
    for (const auto &[num, name] : cases)
        EXPECT_STREQ(get_eth_name(num), name.c_str()) << num;
}

// The names become part of command lines, so a name with other characters, a null one or one too
// long stops the call before any command. Linux interface names have at most 15 characters; the
// long one here has 26.
TEST(BoardLayout, BridgeNamesMustBeInterfaceNames)
{
    size_t before = journal().size();
    init_one_bridge("br5; reboot", "eth0.5");
    init_one_bridge("br5", "../eth0");
    init_one_bridge(nullptr, "eth0.5");
    init_one_bridge("br5", "a-very-long-interface-name");
    EXPECT_TRUE(journal_since(before).empty());
    // A valid pair shows that the calls above were refused because of their names.
    init_one_bridge("br5", "eth0.5");
    EXPECT_EQ(journal_since(before), bridge_lines("br5", "eth0.5"));
}

// ---------------------------------------------------------------- MACs

namespace {

// 18 bytes hold six two-digit bytes, five colons and the terminator.
std::string mac_of(const unsigned char *m)
{
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return buf;
}

} // namespace

TEST(BoardMac, EthernetMacFromNvramOrDefault)
{
    // nvram is read on first use: seed it before.
    boardtest::root().write("/etc/nvram.conf",
                            "et0macaddr= 0A:1b:2C:3d:4E:5f \n0:macaddr=00:11:22:33:44:55\n1:macaddr=\n");
    unsigned char m[6];
    // Blanks around the value and mixed-case digits are accepted.
    EXPECT_EQ(get_mac(m), 1);
    EXPECT_EQ(mac_of(m), "0a:1b:2c:3d:4e:5f");
    EXPECT_EQ(get_mac(nullptr), 0);

    // 23 reads 0:macaddr and 27 reads 1:macaddr. The latter is empty, so the default address is
    // stored and 0 returned.
    EXPECT_EQ(get_wlan_mac(23, m), 1);
    EXPECT_EQ(mac_of(m), "00:11:22:33:44:55");
    // The fill makes sure that all six default bytes are written by the call.
    std::memset(m, 0xee, sizeof m);
    std::string out = stdout_of([&] { EXPECT_EQ(get_wlan_mac(27, m), 0); });
    EXPECT_EQ(mac_of(m), "00:01:02:03:04:05");
    EXPECT_NE(out.find("get_wlan_mac "), std::string::npos);
    EXPECT_NE(out.find(": get macaddr from nvram error\n"), std::string::npos) << out;

    std::memset(m, 0xee, sizeof m);
    // A number that is not supported also stores the default, and only the message differs. After
    // a 0 with a non-null buffer the caller still holds a complete address.
    out = stdout_of([&] { EXPECT_EQ(get_wlan_mac(24, m), 0); });
    EXPECT_NE(out.find(": the rate is error\n"), std::string::npos) << out;
    EXPECT_EQ(mac_of(m), "00:01:02:03:04:05");
    EXPECT_EQ(get_wlan_mac(23, nullptr), 0);
}

// Unlike get_wlan_mac, get_mac returns 1 even when it falls back to the default, so its result
// does not tell whether nvram held an address.
TEST(BoardMac, MissingEthernetMacGivesDefault)
{
    unsigned char m[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(get_mac(m), 1);
    EXPECT_EQ(mac_of(m), "00:01:02:03:04:05");
}

// Bytes that do not parse keep what the buffer held.
TEST(BoardMac, TextThatIsNotAMacLeavesTheRest)
{
    // Parsing stops at "zz": the first two bytes are stored, and the valid digits after it are not
    // picked up.
    boardtest::root().write("/etc/nvram.conf", "et0macaddr=12:34:zz:56:78:9a\n");
    unsigned char m[6];
    std::memset(m, 0xee, sizeof m);
    EXPECT_EQ(get_mac(m), 1);
    EXPECT_EQ(mac_of(m), "12:34:ee:ee:ee:ee");
}

// The address goes to nvram and, through two envram commands, to a second store; the set must come
// before the submit.
TEST(BoardMac, SetMacWritesNvramAndTheSecondStore)
{
    size_t before = journal().size();
    EXPECT_EQ(set_mac(kMac), 1);
    EXPECT_EQ(journal_since(before),
              (std::vector<std::string>{"envram set et0macaddr=00:0a:eb:12:34:f5", "envram submit 0"}));
    EXPECT_NE(boardtest::root().read("/etc/nvram.conf").find("et0macaddr=00:0a:eb:12:34:f5\n"), std::string::npos);
    unsigned char m[6];
    get_mac(m);
    EXPECT_EQ(mac_of(m), "00:0a:eb:12:34:f5");
    EXPECT_EQ(set_mac(nullptr), 0);
    unsigned char untouched[6] = {9, 9, 9, 9, 9, 9};
    // On failure get_mfg_mac leaves the buffer as it was, where get_wlan_mac would fill in the
    // default, so callers must check the result.
    EXPECT_EQ(get_mfg_mac(untouched), 0);
    EXPECT_EQ(mac_of(untouched), "09:09:09:09:09:09");
}
