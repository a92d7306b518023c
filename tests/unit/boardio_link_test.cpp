// libboardio's port link, speed, mirroring, LEDs and switch registers,
// against register answers seeded under the root and the command journal.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "boardio.h"
#include "boardio_test_util.h"

using boardtest::eth_left;
using boardtest::journal;
using boardtest::journal_since;
using boardtest::seed_eth;
using boardtest::stdout_of;

namespace {

// seed_eth and eth_left name a queue of register answers by driver request and register word, so a
// test has to use the same pair to seed samples and to count what is left.
constexpr unsigned long kSwitchRead = 0x89fe;
constexpr unsigned long kPhyRead = 0x89f9;
// The page sits above the low 16 bits and the register within them: 1 << 16 plus 0.
constexpr unsigned kLinkSummary = 0x00010000;   // page 1, register 0

// The trailing space after each item lets callers append more samples directly: repeat("1", 20) +
// "0 0" holds 22 words, where without the space the last 1 and the first 0 would merge into "10".
std::string repeat(const std::string &item, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += item + " ";
    return s;
}

// Counts seeded answers by the step from blank to non-blank, so trailing or doubled spaces add
// nothing and an empty string gives 0. Only space and newline separate words.
int words(const std::string &s)
{
    int n = 0;
    bool in = false;
    for (char c : s) {
        bool ws = c == ' ' || c == '\n';
        // A word counts at its first character. This must run before `in` is updated, since it
        // needs the state of the previous character.
        n += !ws && !in;
        in = !ws;
    }
    return n;
}

} // namespace

// Port p is bit p of the summary: 0x15 is 10101 in binary, so ports 0, 2 and 4 read 1. One seeded
// word serves all six reads here, which means the last answer in a queue stays available.
TEST(BoardLink, PortBitsOfTheLinkSummary)
{
    seed_eth(kSwitchRead, kLinkSummary, "0x15");   // ports 0, 2 and 4 up
    const int want[5] = {1, 0, 1, 0, 1};
    for (int p = 0; p < 5; ++p)
        EXPECT_EQ(__GetPortLink(p), want[p]) << p;
    // Arguments 7 and 9 match neither page 1 nor register 0, yet the whole summary word is
    // expected back, undivided into port bits.
    EXPECT_EQ(mdio_read(7, 9), 0x15);
}

// The return value alone would prove little, as bit 5 of 0x1f is 0 anyway. The two seeded words
// still being there shows that the port range is checked before the driver is asked.
TEST(BoardLink, PortOutsideTheSwitchAsksNothing)
{
    seed_eth(kSwitchRead, kLinkSummary, "0x1f 0x1f");
    EXPECT_EQ(__GetPortLink(5), 0);
    EXPECT_EQ(__GetPortLink(-1), 0);
    EXPECT_EQ(eth_left(kSwitchRead, kLinkSummary), "0x1f 0x1f");
}

// With nothing seeded the requests fail, and callers get 0, the same value as a link that is down.
TEST(BoardLink, FailedDriverRequestsReadAsZero)
{
    EXPECT_EQ(mdio_read(0, 0), 0);
    EXPECT_EQ(__GetPortLink(0), 0);
    EXPECT_EQ(phy_reg_read(0x00120003), 0);
    // The argument of phy_reg_read is itself the register word: what is seeded under 0x00120003
    // comes back for that argument.
    seed_eth(kPhyRead, 0x00120003, "0x796d");
    EXPECT_EQ(phy_reg_read(0x00120003), 0x796d);
    EXPECT_EQ(mdio_write(1, 2, 3), 0);
}

// __GetPortLink asks the switch, while GetPortLink reads the state stored in /var/portN. The
// content may or may not end in a newline, and a missing file counts as down.
TEST(BoardLink, StoredPortStates)
{
    boardtest::root().write("/var/port1", "1\n");
    boardtest::root().write("/var/port3", "0");
    EXPECT_EQ(GetPortLink(1), 1);
    EXPECT_EQ(GetPortLink(3), 0);
    EXPECT_EQ(GetPortLink(2), 0);   // missing
    // get_phy_link follows the WAN table to the switch port's file.
    ASSERT_EQ(pre_init_vlan(1, "0 1 0 0 0"), 5);   // WAN entry 0 = switch port 1
    // Codes from 10 up select WAN entry code - 10. Code 10 gives entry 0, which holds port 1, so
    // /var/port1 is read; taking the entry number for the port would read the missing /var/port0
    // and give 0.
    EXPECT_EQ(get_phy_link(10), 1);
    EXPECT_EQ(get_phy_link(11), 0);   // WAN entry 1 unset
    // 9 and 15 lie just outside the codes 10 to 14 of the five WAN entries and read as down.
    EXPECT_EQ(get_phy_link(9), 0);
    EXPECT_EQ(get_phy_link(15), 0);
}

namespace {

// One run of the debounced link check. The answer is 1 or 0 when the link has settled in a new
// state and 2 when there is no change to report; a new state is also stored through a shell
// command, which the journal records.
struct DebounceCase {
    const char *name;
    int wan;                 // WAN index (WAN wan+1 sits on switch port wan)
    const char *stored;      // content of /var/portN, nullptr = missing
    std::string samples;     // link summaries, one a sample
    int answer;
    // An unchanged link ends the check after 2 samples, while a suspected change takes 20.
    int used;                // samples taken
    const char *journalled;  // or nullptr
};

// Port masks, 1 << 0 and 1 << 2. kUp0 | 0x1a is 0x1b, every one of the five ports except port 2,
// so a check of port 2 must still see it down.
const unsigned kUp0 = 0x01, kUp2 = 0x04;

// A change counts when all 20 samples disagree with the stored state: 19 ups and then a down give
// 2 and store nothing. The rows seed more samples than the check should take, so reading too many
// shows in the count. A stored 7 is neither state, and even 20 steady ups then give 2.
std::vector<DebounceCase> debounce_cases()
{
    return {
        {"unchanged_down", 0, "0\n", repeat("0", 25), 2, 2, nullptr},
        {"unchanged_up", 0, "1\n", repeat("1", 25), 2, 2, nullptr},
        {"came_up", 0, "0\n", repeat("1", 20) + "0 0", 1, 20, "echo 1 > /var/port0"},
        {"went_down", 0, "1\n", repeat("0", 20) + "1 1", 0, 20, "echo 0 > /var/port0"},
        {"flap_nineteen_up", 0, "0\n", repeat("1", 19) + "0 1 1", 2, 20, nullptr},
        {"flap_first_and_last", 0, "1\n", "0 " + repeat("0", 18) + "1 0 0", 2, 20, nullptr},
        {"stored_seven", 0, "7\n", repeat("1", 25), 2, 20, nullptr},
        {"missing_file_is_down", 0, nullptr, repeat("1", 22), 1, 20, "echo 1 > /var/port0"},
        {"third_wan_port", 2, "0", repeat(std::to_string(kUp2), 20) + "0 0", 1, 20, "echo 1 > /var/port2"},
        {"other_ports_do_not_count", 2, "0", repeat(std::to_string(kUp0 | 0x1a), 25), 2, 2, nullptr},
    };
}

// Test names carry the case; nothing else is printed.
void PrintTo(const DebounceCase &c, std::ostream *os) { *os << c.name; }

class BoardDebounce : public ::testing::TestWithParam<DebounceCase> {};

} // namespace

TEST_P(BoardDebounce, SamplesAnswerAndStoredState)
{
    const DebounceCase &c = GetParam();
    // Nothing here deletes the file, so the row with a missing file needs a root where no earlier
    // case has left /var/port0.
    std::string file = "/var/port" + std::to_string(c.wan);
    if (c.stored)
        boardtest::root().write(file, c.stored);
    seed_eth(kSwitchRead, kLinkSummary, c.samples);
    size_t before = journal().size();
    EXPECT_EQ(__check_phy_link(c.wan, 0), c.answer);
    // Samples taken are the words seeded less the words left: for "came_up" 22 - 2 = 20.
    EXPECT_EQ(words(c.samples) - words(eth_left(kSwitchRead, kLinkSummary)), c.used);
    auto lines = journal_since(before);
    // The stored state is checked through the command that writes it, not by reading the file
    // back. Answer 2 must run no command at all.
    if (c.journalled)
        EXPECT_EQ(lines, std::vector<std::string>{c.journalled});
    else
        EXPECT_TRUE(lines.empty());
}

// The case name becomes part of the test name, so googletest needs it unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Link, BoardDebounce, ::testing::ValuesIn(debounce_cases()),
                         [](const auto &p) { return std::string(p.param.name); });

// The same sampling, but the previous state comes from the caller and nothing is stored, so the
// caller has to remember the answer. The word 8 is bit 3, port 3: against state 0 it takes 20
// samples and answers 1, against state 1 it stops after 2 and answers 2.
TEST(BoardLink, SwitchPortCheckAgainstCallersState)
{
    seed_eth(kSwitchRead, kLinkSummary, repeat("8", 20) + "0 0");
    size_t before = journal().size();
    EXPECT_EQ(__check_phy_link_switch(3, 0), 1);
    EXPECT_EQ(eth_left(kSwitchRead, kLinkSummary), "0 0");
    seed_eth(kSwitchRead, kLinkSummary, "8 8 8");
    EXPECT_EQ(__check_phy_link_switch(3, 1), 2);
    EXPECT_EQ(eth_left(kSwitchRead, kLinkSummary), "8");
    EXPECT_TRUE(journal_since(before).empty());
}

// ---------------------------------------------------------------- speed

namespace {

struct SpeedCase {
    int port, code;
    const char *printed;
    std::vector<std::string> lines;
};

// The lines are compared as text and in order, including the doubled space before 0x30. Each port
// has its own switch page, 0x10 + port. In the fixed modes 0x2000 stands for 100 Mbit/s and 0x0100
// for full duplex, so 100FULL is 0x2100 and 10HALF is 0. Codes -1 and 4 both end in AUTO.
const SpeedCase kSpeeds[] = {
    {0, 0, "set port 0 to 10FULL\n", {"et robowr 0x92 0 0", "et robowr 0x10  0x30 0xf277", "et robowr 0x10 0 0x0100"}},
    {1, 1, "set port 1 to 10HALF\n", {"et robowr 0x92 0 0", "et robowr 0x11  0x30 0xf277", "et robowr 0x11 0 0x0000"}},
    {2, 2, "set port 2 to 100FULL\n", {"et robowr 0x92 0 0", "et robowr 0x12  0x30 0xf277", "et robowr 0x12 0 0x2100"}},
    {3, 3, "set port 3 to 100HALF\n", {"et robowr 0x92 0 0", "et robowr 0x13  0x30 0xf277", "et robowr 0x13 0 0x2000"}},
    {4, 5, "set port 4 to 1000FULL\n",
     {"et robowr 0x92 0 0", "et -i eth0 phywr 4 9 0x0e00", "et -i eth0 phywr 4 4 0x0c01", "et -i eth0 phywr 4 0 0x1340",
      "et robowr 0x14 0 0x9140"}},
    {1, -1, "set port 1 to AUTO\n", {"et robowr 0x92 0 0", "et -i eth0 phywr 1 0 0x9140", "et robowr 0x11 0 0x9140"}},
    {0, 4, "set port 0 to AUTO\n", {"et robowr 0x92 0 0", "et -i eth0 phywr 0 0 0x9140", "et robowr 0x10 0 0x9140"}},
};

} // namespace

TEST(BoardSpeed, CodesAsRegisterWrites)
{
    for (const auto &c : kSpeeds) {
        size_t before = journal().size();
        // Starts at a value other than the expected 0, so the result must come from the call.
        int rc = 1;
        std::string out = stdout_of([&] { rc = et_set_speed(c.port, c.code); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, c.printed);
        EXPECT_EQ(journal_since(before), c.lines) << "port " << c.port << " code " << c.code;
    }
    // A port outside 0 to 4 is refused before the first register write, so no half-done sequence
    // is left behind.
    size_t before = journal().size();
    EXPECT_EQ(et_set_speed(5, 0), -1);
    EXPECT_EQ(et_set_speed(-1, 0), -1);
    EXPECT_TRUE(journal_since(before).empty());
}

// Duplex 1 is full and 2 is half; speeds 0, 1 and 2 are 10, 100 and 1000 Mbit/s. Duplex 0 selects
// AUTO whatever the speed, so {0, 3} succeeds while {1, 3} is refused with nothing written.
TEST(BoardSpeed, ChoicesToCodes)
{
    struct Case {
        int duplex, speed, rc;
        std::string last_line;   // the control word written last; "" = nothing written
    };
    const std::vector<Case> cases = {
        {1, 0, 1, "et robowr 0x12 0 0x0100"}, {2, 0, 1, "et robowr 0x12 0 0x0000"},
        {1, 1, 1, "et robowr 0x12 0 0x2100"}, {2, 1, 1, "et robowr 0x12 0 0x2000"},
        {1, 2, 1, "et robowr 0x12 0 0x9140"}, {0, 1, 1, "et robowr 0x12 0 0x9140"},
        {0, 3, 1, "et robowr 0x12 0 0x9140"}, {1, 3, -1, ""}, {2, -1, -1, ""},
    };
    for (const auto &c : cases) {
        size_t before = journal().size();
        std::string out = stdout_of([&] { EXPECT_EQ(set_eth_mode_speed(2, c.duplex, c.speed), c.rc); });
        auto lines = journal_since(before);
        if (c.last_line.empty()) {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(out, "ERR:wrong speed selection!\n");
        } else {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), c.last_line) << c.duplex << "/" << c.speed;
        }
    }
    // 1000 Mbit/s goes through the PHY first.
    size_t before = journal().size();
    set_eth_mode_speed(2, 1, 2);
    // 1000FULL and AUTO both end in 0x9140, so the last line cannot tell them apart. Entry 0 is
    // the write common to all codes; entry 1 is the first that differs.
    EXPECT_EQ(journal_since(before).at(1), "et -i eth0 phywr 2 9 0x0e00");
}

TEST(BoardMirror, CaptureWordAndMasks)
{
    struct Case {
        int on, mask, port, rc;
        std::vector<std::string> lines;
    };
    // The capture word is 0x8000 plus the capture port, and that port is taken out of the mirrored
    // mask: 0x1f without bit 2 is 0x1b. Bit 16 of 0x1001e is dropped, but 0x20 is refused.
    // Switching off writes zeros and does not check the port, so 9 passes.
    const std::vector<Case> cases = {
        {1, 0x1f, 2, 1, {"et robowr 02 0x10 0x00008002", "et robowr 02 0x12 0x0000001b", "et robowr 02 0x1c 0x0000001b"}},
        {1, 0x03, 4, 1, {"et robowr 02 0x10 0x00008004", "et robowr 02 0x12 0x00000003", "et robowr 02 0x1c 0x00000003"}},
        {1, 0x1001e, 0, 1, {"et robowr 02 0x10 0x00008000", "et robowr 02 0x12 0x0000001e", "et robowr 02 0x1c 0x0000001e"}},
        {0, 0x1f, 9, 1, {"et robowr 02 0x10 0x00000000", "et robowr 02 0x12 0x00000000", "et robowr 02 0x1c 0x00000000"}},
        {1, 0x20, 2, 0, {}},
        {1, 0x1f, 5, 0, {}},
        {1, 0x1f, -1, 0, {}},
    };
    for (const auto &c : cases) {
        size_t before = journal().size();
        EXPECT_EQ(set_port_mirror(c.on, c.mask, c.port), c.rc);
        EXPECT_EQ(journal_since(before), c.lines) << c.on << " " << c.mask << " " << c.port;
    }
}

// ---------------------------------------------------------------- status

TEST(BoardStatus, SpeedAndDuplexFromTheSwitchTool)
{
    // The output of a command is seeded in a file named after it, with underscores for the spaces.
    // Speeds take two bits a port: for port 3, 0x249 >> 6 is 9, and its low two bits give 1.
    boardtest::root().write("/var/board/cmd/et_robord_0x01_0x04", "0x00000249\n");   // 01 00 10 01 00 10 ...
    // Read as hex even without a prefix: 0x12 is 10010 in binary, bits 1 and 4.
    boardtest::root().write("/var/board/cmd/et_robord_0x01_0x08", "12\n");           // ports 1 and 4 full
    struct Case {
        int port, speed, duplex;
    };
    // 0x249 = 10 01 00 10 01: ports 0..4 speeds 1, 2, 0, 1, 2.
    const Case cases[] = {{0, 1, 0}, {1, 2, 1}, {2, 0, 0}, {3, 1, 0}, {4, 2, 1}, {5, 0, 0}};
    for (const auto &c : cases) {
        size_t before = journal().size();
        // -9 is no valid result, so an expected 0 must really have been written.
        int speed = -9, duplex = -9;
        std::string out = stdout_of([&] { EXPECT_EQ(get_eth_status(c.port, &speed, &duplex), 0); });
        EXPECT_EQ(speed, c.speed) << c.port;
        EXPECT_EQ(duplex, c.duplex) << c.port;
        EXPECT_EQ(journal_since(before), (std::vector<std::string>{"et robord 0x01 0x04", "et robord 0x01 0x08"}));
        EXPECT_EQ(out.rfind("++++++++++++++++++++\net robord 0x01 0x04\n", 0), 0u) << out;
        EXPECT_NE(out.find(std::to_string(c.speed) + "," + std::to_string(c.duplex) + "\n"), std::string::npos);
    }
    int s = 0, d = 0;
    size_t before = journal().size();
    // The accepted range is 0 to 5, one port more than et_set_speed takes; 6 and -1 are refused
    // before either command runs.
    EXPECT_EQ(get_eth_status(6, &s, &d), -1);
    EXPECT_EQ(get_eth_status(-1, &s, &d), -1);
    EXPECT_TRUE(journal_since(before).empty());
}

TEST(BoardStatus, UnreadableSummaries)
{
    int s = -9, d = -9;
    std::string out = stdout_of([&] { EXPECT_EQ(get_eth_status(1, &s, &d), -4); });
    EXPECT_NE(out.find("Popen failed\n"), std::string::npos);
    EXPECT_NE(out.find("get_cmd_ret failed\n"), std::string::npos);
    EXPECT_EQ(s, -9);
    // Now the speed command answers and the duplex command still fails. Speed is stored as soon as
    // it is known (0x8 >> 2 = 2), so after -4 a caller may find speed changed and duplex
    // untouched.
    boardtest::root().write("/var/board/cmd/et_robord_0x01_0x04", "0x8\n");
    out = stdout_of([&] { EXPECT_EQ(get_eth_status(1, &s, &d), -4); });
    EXPECT_EQ(s, 2);
    EXPECT_EQ(d, -9);
}

TEST(BoardStatus, CommandOutputAsHexNumber)
{
    boardtest::root().write("/var/board/cmd/et_robord_0x02_0x10", "1f\nsecond line\n");
    std::string out = stdout_of([] { EXPECT_EQ(get_cmd_ret("et robord 0x02 0x10"), 0x1f); });
    EXPECT_EQ(out, "cmd:et robord 0x02 0x10,buf:1f\n-------------\n");
    // Empty output is a valid 0, while a command that cannot be run gives -1, as does a null
    // command.
    boardtest::root().write("/var/board/cmd/et_robord_0x02_0x12", "");
    EXPECT_EQ(get_cmd_ret("et robord 0x02 0x12"), 0);
    out = stdout_of([] { EXPECT_EQ(get_cmd_ret("et robord 0x02 0x14"), -1); });
    EXPECT_EQ(out, "Popen failed\n");
    EXPECT_EQ(get_cmd_ret(nullptr), -1);
}

// ---------------------------------------------------------------- misc

TEST(BoardPorts, RestartNegotiationAndLoadDrivers)
{
    size_t before = journal().size();
    EXPECT_EQ(down_phy_connect(3), 0);
    load_kernel_modules();
    // Adds no line to the expected list: this call must run no journalled command.
    set_internet_led(1);
    const std::vector<std::string> want = {
        "et phywr 3 0x0 0x1340",
        "et robowr 0x13 0x0 0x1340",
        "insmod /lib/modules/2.6.36.4brcmarm/kernel/drivers/net/et/et.ko",
        "insmod /lib/modules/2.6.36.4brcmarm/kernel/drivers/net/proxyarp/proxyarp.ko",
        "echo 2 > /proc/irq/163/smp_affinity",
        "echo 2 > /proc/irq/169/smp_affinity",
    };
    EXPECT_EQ(journal_since(before), want);
}

// Modes 0 to 3 act as two bits: bit 0 fills register 0x18 and bit 1 fills 0x1a. -1 has both bits
// set and gives the same writes as 3. Both registers are written in each mode, so a LED left on by
// an earlier mode is cleared.
TEST(BoardLeds, PortLedModes)
{
    const std::vector<std::pair<int, std::vector<std::string>>> cases = {
        {0, {"et robowr 0x0 0x18 0x0", "et robowr 0x0 0x1a 0x0"}},
        {1, {"et robowr 0x0 0x18 0x01ff", "et robowr 0x0 0x1a 0x0"}},
        {2, {"et robowr 0x0 0x18 0x0", "et robowr 0x0 0x1a 0x01ff"}},
        {3, {"et robowr 0x0 0x18 0x01ff", "et robowr 0x0 0x1a 0x01ff"}},
        {-1, {"et robowr 0x0 0x18 0x01ff", "et robowr 0x0 0x1a 0x01ff"}},
    };
    for (const auto &[mode, lines] : cases) {
        size_t before = journal().size();
        set_eth_led(mode);
        EXPECT_EQ(journal_since(before), lines) << mode;
    }
}

// The GPIO device is opened first; if that fails, the call returns -1 before touching radios or
// LEDs.
TEST(BoardLeds, AllLedsNeedTheGpioDevice)
{
    size_t before = journal().size();
    std::string out = stdout_of([] { EXPECT_EQ(set_all_led(1), -1); });
    EXPECT_EQ(out, "bcm47xxx_reg_gpio_tokernel(open): failed .\n");
    EXPECT_TRUE(journal_since(before).empty());

    boardtest::root().write("/dev/gpio", "");
    // The radio commands come before the LED registers. Mode 7 leaves the radios alone and still
    // sets both registers.
    const std::vector<std::pair<int, std::vector<std::string>>> cases = {
        {0, {"wl -i eth1 down", "wl -i eth2 down", "et robowr 0x0 0x18 0x0", "et robowr 0x0 0x1a 0x0"}},
        {1, {"wl -i eth1 up", "wl -i eth2 up", "et robowr 0x0 0x18 0x01ff", "et robowr 0x0 0x1a 0x0"}},
        {2, {"wl -i eth1 ", "wl -i eth2 ", "et robowr 0x0 0x18 0x01ff", "et robowr 0x0 0x1a 0x01ff"}},
        {7, {"et robowr 0x0 0x18 0x01ff", "et robowr 0x0 0x1a 0x01ff"}},
    };
    for (const auto &[mode, lines] : cases) {
        before = journal().size();
        EXPECT_EQ(set_all_led(mode), 0);
        EXPECT_EQ(journal_since(before), lines) << mode;
    }
}
