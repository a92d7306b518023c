// Host platform libraries: command journal, configuration store and nvram
// files, INI and key files, interface queries, system log, firmware calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ac_test_support.h"
#include "cfm.h"
#include "kv_store.h"
#include "libcommon.h"
#include "nvram.h"
#include "vos_util.h"

namespace fs = std::filesystem;

namespace {

// Host platform calls are driven inside a scratch root and judged by what they leave behind:
// return codes, buffers, files, journal lines and message queue records. The environment creates
// the root, seeds the configuration file and exports AC_ROOT before any library call, because the
// libraries read the root once. The file helpers prefix that root, so tests name paths as the
// libraries do. The process-wide stores and log files carry over between tests, so checks look at
// differences or the last lines, and a second KvStore object shows what was really committed.
std::string g_root;
std::unique_ptr<actest::ScratchRoot> g_scratch;   // removed at exit

// The scratch root must be in AC_ROOT before anything asks for the root,
// which every library reads once per process.
class RootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (g_scratch) // --gtest_repeat: the libraries keep the first root
            return;
        g_scratch = std::make_unique<actest::ScratchRoot>();
        g_root = g_scratch->dir();
        // The seed must be on disk before the first GetValue, since the store loads on first use;
        // later tests also check that commits preserve it.
        g_scratch->write("/etc/cfm.conf", "seed.key=seed value\n");
        ::setenv("AC_ROOT", g_root.c_str(), 1);
        ::unsetenv("AC_LAN_IF");
    }
};

// Static initialization registers the environment before the tests start, and GoogleTest then owns
// the object.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

std::string rooted(const std::string &path) { return g_root + path; }

// A file that cannot be opened reads as an empty string, so a journal that does not exist yet
// counts as zero lines.
std::string read_text(const std::string &path)
{
    std::ifstream in(rooted(path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::string &path, const std::string &text)
{
    fs::create_directories(fs::path(rooted(path)).parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next call reads it.
    std::ofstream(rooted(path), std::ios::binary) << text;
}

std::vector<std::string> lines_of(const std::string &path)
{
    std::vector<std::string> out;
    std::istringstream in(read_text(path));
    // A last line without a newline still counts, and empty text gives no lines.
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

std::vector<std::string> journal() { return lines_of("/var/log/system_cmd.log"); }

} // namespace

// ---------------------------------------------------------------- journal

TEST(Journal, HostChangingCallsAreJournalledNotRun)
{
    const std::string marker = rooted("/tmp/should_not_exist");
    struct Case {
        std::function<int()> call;
        std::string line;
    };
    // Calls are stored as functions so the loop can measure the journal around each one. The echo
    // case shows the one-line rule: the inner newline becomes a space and the final one is
    // dropped.
    const std::vector<Case> cases = {
        {[&] { return doSystemCmd("touch %s", marker.c_str()); }, "touch " + marker},
        {[] { return doSystemCmd("et robowr 0x%02x 0x%02x 0x%02x", 0x31, 0, 0x21); }, "et robowr 0x31 0x00 0x21"},
        {[] { return doSystemCmd("echo a\necho b\n"); }, "echo a echo b"},
        // Were this real, the test process itself would be terminated.
        {[] { return send_signal("platform_test", SIGTERM); }, "killall -15 platform_test"},
        {[] { return send_msg_to_netctrl(40, "op=3"); }, "send_msg_to_netctrl 40 op=3"},
        {[] { return set_system_clock(1000028800); }, "settimeofday 1000028800"},
        {[] { return envram_set_value("et0macaddr", "00:01:02:03:04:05"); }, "envram set et0macaddr=00:01:02:03:04:05"},
        {[] { return envram_submit(0); }, "envram submit 0"},
        {[] { return RestoreMTD(1); }, "RestoreMTD 1"},
    };
    for (const auto &c : cases) {
        size_t before = journal().size();
        EXPECT_EQ(c.call(), 0) << c.line;
        auto after = journal();
        // Exactly one new line is required, and the assertion also guards the back() call below
        // against an empty journal.
        ASSERT_EQ(after.size(), before + 1) << c.line;
        EXPECT_EQ(after.back(), c.line);
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST(Journal, ConcurrentWritersKeepLinesWhole)
{
    constexpr int kThreads = 8, kLines = 200;
    size_t before = journal().size();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                doSystemCmd("arp -s 10.0.%d.%d 00:00:00:00:00:%02x", t, i, i % 256);
        });
    for (auto &th : threads)
        th.join();
    auto lines = journal();
    // Eight threads with 200 calls each must add 1600 lines; a lost or split line changes the
    // total.
    ASSERT_EQ(lines.size(), before + kThreads * kLines);
    std::vector<int> per_thread(kThreads);
    for (size_t k = before; k < lines.size(); ++k) {
        int t = -1, i = -1, m = -1;
        ASSERT_EQ(std::sscanf(lines[k].c_str(), "arp -s 10.0.%d.%d 00:00:00:00:00:%x", &t, &i, &m), 3) << lines[k];
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // Lines of different threads may interleave freely. The counter holds the next number
        // expected from thread t, so each thread's own lines must run 0, 1, 2 and so on.
        EXPECT_EQ(i, per_thread[t]++) << "lines of one thread out of order";
    }
}

// ------------------------------------------------------------ config store

TEST(ConfigStore, LoadsOnFirstUseAndMissingKeysGiveZero)
{
    char buf[32] = "junk";
    EXPECT_EQ(GetValue("seed.key", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "seed value");
    EXPECT_EQ(GetValue("seed.key", buf, 5), 1); // cut to size - 1
    EXPECT_STREQ(buf, "seed");

    std::strcpy(buf, "junk");
    // The buffer is emptied on a miss, so a caller that ignores the 0 does not read stale text.
    EXPECT_EQ(GetValue("PortIsolation.missing", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(GetValue(nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(GetValue("seed.key", buf, 0), 0);

    // The file holds one key=value pair per line, so an equals sign in a key or a line break in
    // either part would change how it reads back. The failure message replaces a null key because
    // streaming a null character pointer is undefined.
    for (auto [key, value] : std::vector<std::pair<const char *, const char *>>{
             {"", "x"}, {"a=b", "x"}, {"a\nb", "x"}, {"k", "v\nw"}, {"k", "v\rw"}, {nullptr, "x"}, {"k", nullptr}})
        EXPECT_EQ(SetValue(key, value), -1) << (key ? key : "(null)");
    EXPECT_EQ(UnSetValue("bad=key"), -1);
}

TEST(ConfigStore, RoundTripThroughCommitAndFreshReload)
{
    ASSERT_EQ(SetValue("rt.a", "1"), 0);
    // Splitting at the first equals sign and keeping the blanks is what lets this value survive
    // the round trip.
    ASSERT_EQ(SetValue("rt.b", " spaced = value "), 0);
    ASSERT_EQ(SetValue("rt.c", "gone soon"), 0);
    ASSERT_EQ(SetValue("rt.empty", ""), 0);
    ASSERT_EQ(CommitCfm(), 0);
    // The key was committed just above, so the next commit has to remove it from the file as well
    // as from memory.
    ASSERT_EQ(UnSetValue("rt.c"), 0);
    char buf[64];
    EXPECT_EQ(GetValue("rt.c", buf, sizeof buf), 0);
    // An empty value is still a stored value: 1 here, against 0 for the key that was unset.
    EXPECT_EQ(GetValue("rt.empty", buf, sizeof buf), 1);
    ASSERT_EQ(CommitCfm(), 0);

    // Reading through a separate store checks the file rather than the memory behind SetValue. The
    // "?" fallback tells a missing key from an empty one.
    ac::platform::KvStore fresh("/etc/cfm.conf");
    EXPECT_EQ(fresh.get("rt.a").value_or("?"), "1");
    EXPECT_EQ(fresh.get("rt.b").value_or("?"), " spaced = value ");
    EXPECT_EQ(fresh.get("rt.empty").value_or("?"), "");
    EXPECT_EQ(fresh.get("seed.key").value_or("?"), "seed value");
    EXPECT_FALSE(fresh.get("rt.c"));
}

TEST(ConfigStore, CommitKeepsKeysAnotherProcessCommitted)
{
    // A second store object on the same file plays the other process.
    ac::platform::KvStore other("/etc/cfm.conf");
    ASSERT_TRUE(other.set("other.key", "from elsewhere"));
    ASSERT_TRUE(other.commit());

    ASSERT_EQ(SetValue("mine.key", "here"), 0);
    // Writing out just this store's own view could drop other.key, so the commit has to merge with
    // what is on disk.
    ASSERT_EQ(CommitCfm(), 0);

    ac::platform::KvStore fresh("/etc/cfm.conf");
    EXPECT_EQ(fresh.get("other.key").value_or("?"), "from elsewhere");
    EXPECT_EQ(fresh.get("mine.key").value_or("?"), "here");
}

TEST(ConfigStore, StaleTemporaryFileFromACrashIsIgnored)
{
    ASSERT_EQ(SetValue("crash.stale", "old"), 0);
    ASSERT_EQ(CommitCfm(), 0);
    const std::string before = read_text("/etc/cfm.conf");
    // What a crash between write and rename leaves: a half-written sibling.
    write_text("/etc/cfm.conf.Xq9Z2a", "crash.stale=ne");

    ac::platform::KvStore fresh("/etc/cfm.conf");
    EXPECT_EQ(fresh.get("crash.stale").value_or("?"), "old");
    EXPECT_EQ(read_text("/etc/cfm.conf"), before);

    // The leftover sibling is still there, and a later commit must succeed in spite of it.
    ASSERT_EQ(SetValue("crash.stale", "new"), 0);
    ASSERT_EQ(CommitCfm(), 0);
    EXPECT_EQ(ac::platform::KvStore("/etc/cfm.conf").get("crash.stale").value_or("?"), "new");
}

TEST(ConfigStore, KillDuringCommitsLeavesAWholeFile)
{
    // A 64 KiB value makes each commit large, giving the kill a better chance of landing inside
    // one.
    constexpr size_t kPad = 64 * 1024;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child loops until it is killed and so never returns into the test runner. One
        // generation number sets all three values before each commit; generation 27, for example,
        // pads with 'b' because 27 % 26 is 1.
        for (int gen = 1;; ++gen) {
            std::string g = std::to_string(gen);
            SetValue("crash.gen", g.c_str());
            SetValue("crash.pad", std::string(kPad, static_cast<char>('a' + gen % 26)).c_str());
            SetValue("crash.check", g.c_str());
            CommitCfm();
        }
    }
    // Let a few dozen commits land, then kill the writer wherever it is.
    auto deadline = std::chrono::steady_clock::now() + actest::kPatience;
    int seen = 0;
    // Each pass opens a new store and so sees the latest committed file. The deadline keeps a
    // stuck writer from hanging the test.
    while (seen < 30 && std::chrono::steady_clock::now() < deadline) {
        seen = std::atoi(ac::platform::KvStore("/etc/cfm.conf").get("crash.gen").value_or("0").c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // This check comes after the child is killed and reaped, so a failure does not leave a writer
    // running.
    ASSERT_GE(seen, 30) << "writer made no progress";

    ac::platform::KvStore fresh("/etc/cfm.conf");
    std::string gen = fresh.get("crash.gen").value_or("");
    ASSERT_FALSE(gen.empty());
    // Equal numbers and matching padding show that the file comes from a single generation, not a
    // mixture of two.
    EXPECT_EQ(fresh.get("crash.check").value_or(""), gen);
    EXPECT_EQ(fresh.get("crash.pad").value_or(""), std::string(kPad, static_cast<char>('a' + std::atoi(gen.c_str()) % 26)));
    EXPECT_EQ(fresh.get("seed.key").value_or("?"), "seed value");
}

TEST(Nvram, RoundTripAndStablePointers)
{
    // Unsetting first gives a known start when tests are repeated, and it returns 0 even if the
    // key was absent.
    ASSERT_EQ(bcm_nvram_unset("qvlan0_vlanid"), 0);
    EXPECT_EQ(bcm_nvram_get("qvlan0_vlanid"), nullptr);
    ASSERT_EQ(bcm_nvram_set("qvlan0_vlanid", "10"), 0);
    ASSERT_EQ(bcm_nvram_set("vlan10ports", "0t 1t 5*"), 0);
    ASSERT_EQ(bcm_nvram_set("gone", "x"), 0);
    const char *slot = bcm_nvram_get("qvlan0_vlanid");
    ASSERT_NE(slot, nullptr);
    // The old pointer is still held here, so the new value must not overwrite the text it points
    // to.
    ASSERT_EQ(bcm_nvram_set("qvlan0_vlanid", "20"), 0);
    EXPECT_STREQ(slot, "10") << "a pointer handed out must not change under the caller";
    EXPECT_STREQ(bcm_nvram_get("qvlan0_vlanid"), "20");
    ASSERT_EQ(bcm_nvram_unset("gone"), 0);
    EXPECT_EQ(bcm_nvram_get("gone"), nullptr);
    EXPECT_EQ(bcm_nvram_set("bad=name", "x"), -1);
    ASSERT_EQ(bcm_nvram_commit(), 0);

    ac::platform::KvStore fresh("/etc/nvram.conf");
    EXPECT_EQ(fresh.get("qvlan0_vlanid").value_or("?"), "20");
    EXPECT_EQ(fresh.get("vlan10ports").value_or("?"), "0t 1t 5*");
    EXPECT_FALSE(fresh.get("gone"));
}

TEST(Nvram, WanToSwitchPort)
{
    // WAN numbers 1 to 5 map to the port one lower; the values outside that range give -1.
    for (auto [wan, port] : std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {5, 4}, {0, -1}, {6, -1}, {-1, -1}})
        EXPECT_EQ(wanid_to_sw_port(wan), port) << "wan " << wan;
}

// --------------------------------------------------------- INI and key files

TEST(IniFile, ReadsOneKeyTolerantly)
{
    // The lines cover comments, a section header, blanks around key and value, a carriage return
    // and an empty value. Port appears twice, and the first one, 5252, must win over 9999.
    write_text("/var/config_ac.cfg", "# link settings\n"
                                     "; written by the web server\n"
                                     "[link]\n"
                                     "  host = 10.0.0.9  \n"
                                     "port=5252\r\n"
                                     "name=\n"
                                     "\n"
                                     "version = V1.0 = beta\n"
                                     "hostname=wrong\n"
                                     "port=9999\n");
    struct Case {
        const char *key;
        size_t size;
        int rc;
        const char *value;
    };
    // The size counts the terminator, so 4 leaves "10." of the host. A prefix such as "ho" and the
    // section name "link" must not match as keys.
    for (const Case &c : std::vector<Case>{{"host", 128, 1, "10.0.0.9"},
                                           {"port", 128, 1, "5252"},
                                           {"name", 128, 1, ""},
                                           {"version", 128, 1, "V1.0 = beta"},
                                           {"host", 4, 1, "10."},
                                           {"ho", 128, 0, ""},
                                           {"link", 128, 0, ""},
                                           {"targets", 128, 0, ""}}) {
        char buf[128];
        std::strcpy(buf, "junk");
        EXPECT_EQ(GetIniFileValue("/var/config_ac.cfg", c.key, buf, c.size), c.rc) << c.key;
        EXPECT_STREQ(buf, c.value) << c.key;
    }
    char buf[16] = "junk";
    EXPECT_EQ(GetIniFileValue("/var/config_master_ac.cfg", "port", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

TEST(VosUtil, ValueFromFile)
{
    // The last line has no newline and a value longer than the limit, so both edge cases meet in
    // dns2.
    write_text("/etc/lan.ini", "ip=192.168.0.5\n"
                               " mask = 255.255.255.0 \n"
                               "gateway=\n"
                               "dns1=8.8.8.8\r\n"
                               "dns2=0123456789abcdefXYZ");
    struct Case {
        const char *key;
        int rc;
        const char *raw;
        const char *trimmed;
    };
    // The raw column shows that the reader drops the carriage return but keeps blanks around the
    // value, leaving those to vos_str_trim.
    for (const Case &c : std::vector<Case>{{"ip", 0, "192.168.0.5", "192.168.0.5"},
                                           {"mask", 0, " 255.255.255.0 ", "255.255.255.0"},
                                           {"gateway", 0, "", ""},
                                           {"dns1", 0, "8.8.8.8", "8.8.8.8"},
                                           {"dns2", 0, "0123456789abcde", "0123456789abcde"}, // at most 15
                                           {"dns", -1, "", ""}}) {
        char buf[16];
        std::memset(buf, 'Z', sizeof buf);
        // Here 15 limits the characters and the sixteenth byte takes the terminator, whereas
        // GetIniFileValue counts the terminator in its size. Results differ too: 0 means found and
        // -1 missing.
        EXPECT_EQ(vos_get_value_from_file("/etc/lan.ini", c.key, buf, 15), c.rc) << c.key;
        EXPECT_STREQ(buf, c.raw) << c.key;
        EXPECT_STREQ(vos_str_trim(buf), c.trimmed) << c.key;
    }
    char buf[16] = "junk";
    EXPECT_EQ(vos_get_value_from_file("/etc/no_such.ini", "ip", buf, 15), -1);
    EXPECT_STREQ(buf, "");
}

TEST(VosUtil, TextHelpers)
{
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"   ", ""}, {" a b ", "a b"}, {"\t\nx\r\n", "x"}, {"abc", "abc"}}) {
        // Trimming takes a modifiable buffer, so the text is copied and given its own terminator.
        std::vector<char> buf(in.begin(), in.end());
        buf.push_back('\0');
        EXPECT_STREQ(vos_str_trim(buf.data()), out.c_str()) << '"' << in << '"';
    }
    EXPECT_EQ(vos_str_trim(nullptr), nullptr);

    char field[8];
    std::memset(field, 'Z', sizeof field);
    // Unlike strncpy, an overlong source still ends in a terminator: seven of the ten characters
    // fit in eight bytes.
    vos_strncpy(field, "abcdefghij", sizeof field);
    EXPECT_STREQ(field, "abcdefg");
    vos_strncpy(field, "ab", sizeof field);
    // The unused tail must be zeroed. Comparing eight bytes by explicit length sees past the first
    // terminator.
    EXPECT_EQ(std::string(field, sizeof field), std::string("ab\0\0\0\0\0\0", 8));

    EXPECT_EQ(vos_strlen(nullptr), 0u);
    EXPECT_EQ(vos_strlen("abc"), 3u);
    // A null string compares equal to an empty one.
    EXPECT_EQ(vos_strcmp(nullptr, ""), 0);
    EXPECT_LT(vos_strcmp("a", "b"), 0);
    EXPECT_EQ(vos_strncmp("abcX", "abcY", 3), 0);
    EXPECT_EQ(vos_memset(nullptr, 0, 4), nullptr);
}

// -------------------------------------------------------------- interfaces

namespace {
// A failed assertion or a skip returns from the test early; the destructor still removes the
// variable, so later tests do not inherit it.
struct LanIfGuard {
    ~LanIfGuard() { ::unsetenv("AC_LAN_IF"); }
};
} // namespace

TEST(Interfaces, LoopbackQueries)
{
    char ip[LIBCOMMON_IP_TEXT_LEN] = "";
    ASSERT_EQ(getIfIp("lo", ip), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    ASSERT_EQ(getIfNetmask("lo", ip), 0);
    EXPECT_STREQ(ip, "255.0.0.0");
    // Loopback has an all-zero hardware address, so the array starts with ones to show that it was
    // written.
    unsigned char mac[6] = {1, 1, 1, 1, 1, 1};
    ASSERT_EQ(getIfNetMac("lo", mac), 0);
    EXPECT_EQ(std::vector<unsigned char>(mac, mac + 6), std::vector<unsigned char>(6, 0));

    // The names are an unknown interface, an empty one and one of 32 characters, which does not
    // fit the 16 bytes of IFNAMSIZ and must fail.
    for (const char *bad : {"nosuch0", "", "a_name_far_too_long_for_ifnamsiz"}) {
        std::strcpy(ip, "junk");
        EXPECT_EQ(getIfIp(bad, ip), -1) << bad;
        EXPECT_STREQ(ip, "");
        EXPECT_EQ(getIfNetmask(bad, ip), -1) << bad;
        EXPECT_EQ(getIfNetMac(bad, mac), -1) << bad;
    }
}

TEST(Interfaces, CheckNetworkFollowsTheLanInterface)
{
    LanIfGuard guard;
    char buf[LIBCOMMON_NETWORK_TEXT_LEN];
    ::setenv("AC_LAN_IF", "lo", 1);
    std::memset(buf, 0, sizeof buf);
    EXPECT_GE(check_network(buf), 1);
    EXPECT_STREQ(buf, "127.0.0.1");
    ::setenv("AC_LAN_IF", "nosuch0", 1);
    std::strcpy(buf, "junk");
    EXPECT_EQ(check_network(buf), 0);
    EXPECT_STREQ(buf, "");
}

// Up counts, an address does not: checked in a fresh network namespace whose
// loopback starts down.
TEST(Interfaces, CheckNetworkNeedsUpNotAnAddress)
{
    AC_REQUIRE_ROOT();
    if (::system("command -v ip >/dev/null 2>&1") != 0)
        AC_SKIP_MISSING("needs the ip tool");
    LanIfGuard guard;
    ::setenv("AC_LAN_IF", "lo", 1);
    // Only the child enters the new network namespace, so the parent keeps its own interfaces.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Codes 1 to 3 report a wrong result and 10 to 12 a setup that could not be made, which the
    // parent turns into a skip. Leaving by _exit avoids static destructors, which would remove the
    // scratch root the parent still uses.
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(10);
        char buf[LIBCOMMON_NETWORK_TEXT_LEN] = "";
        if (check_network(buf) != 0)
            ::_exit(1); // down must not count
        // Linux gives loopback its usual address when it comes up, so the flush is needed to reach
        // the state under test.
        if (::system("ip link set lo up && ip addr flush dev lo") != 0)
            ::_exit(11);
        char ip[LIBCOMMON_IP_TEXT_LEN];
        if (getIfIp("lo", ip) == 0)
            ::_exit(12);
        if (check_network(buf) < 1)
            ::_exit(2); // up without an address counts
        // With no address to show, the interface name takes its place in the buffer.
        if (std::strcmp(buf, "lo") != 0)
            ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) >= 10)
        AC_SKIP_MISSING("cannot set up a network namespace here (" << WEXITSTATUS(status) << ")");
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Interfaces, LanIfNamePrecedence)
{
    LanIfGuard guard;
    ::unsetenv("AC_LAN_IF");
    // The order checked is AC_LAN_IF, then the stored lan.ifname, then br0. An empty variable
    // counts as unset.
    ASSERT_EQ(UnSetValue("lan.ifname"), 0);
    EXPECT_STREQ(getLanIfName(), "br0");
    ASSERT_EQ(SetValue("lan.ifname", "eth9"), 0);
    EXPECT_STREQ(getLanIfName(), "eth9");
    ::setenv("AC_LAN_IF", "lo", 1);
    EXPECT_STREQ(getLanIfName(), "lo");
    ::setenv("AC_LAN_IF", "", 1);
    EXPECT_STREQ(getLanIfName(), "eth9");
    // The store is shared by the whole process, so the key is removed again.
    ASSERT_EQ(UnSetValue("lan.ifname"), 0);
}

// -------------------------------------------------------------- system log

TEST(SystemLog, MessagesFileLine)
{
    qxSyslog(9, "%s %d offline\n", "AP", 3);
    qxSyslog(1, "DHCP Server Start");
    qxSyslog(0, ":%s ", "ap text");
    // Earlier calls may have logged too, so the last three lines are compared. One trailing
    // newline is dropped from the message, but a trailing blank stays.
    auto lines = lines_of("/var/log/messages");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "9\tAP 3 offline");
    EXPECT_EQ(lines[lines.size() - 2], "1\tDHCP Server Start");
    EXPECT_EQ(lines[lines.size() - 1], "0\t:ap text ");
}

TEST(SystemLog, SendsToAnExistingQueueAndNeverCreatesOne)
{
    // ftok derives the key from an existing file, so this must be created first. The messages
    // arrive only if the library uses the same path and number.
    write_text("/bin/logkeeperd", "");
    key_t key = ::ftok(rooted("/bin/logkeeperd").c_str(), 0);
    ASSERT_NE(key, static_cast<key_t>(-1));

    qxSyslog(9, "before the queue");
    errno = 0;
    // Without IPC_CREAT this call just looks the queue up, so ENOENT proves that logging did not
    // create one.
    EXPECT_EQ(::msgget(key, 0), -1);
    EXPECT_EQ(errno, ENOENT);

    // IPC_EXCL makes the call fail rather than adopt a queue that already exists under this key.
    int id = ::msgget(key, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0)
        AC_SKIP_MISSING("no SysV message queues here: " << std::strerror(errno));
    // System V messages start with a long type, which the sizes passed to msgrcv leave out.
    struct {
        long type;
        char text[256];
    } rec;
    const std::string long_text(300, 'x');
    qxSyslog(9, "alarm %d", 7);
    qxSyslog(1, "%s", long_text.c_str());
    qxSyslog(0, "type 0 is never sent");

    // Type 0 takes the oldest message whatever its type, and IPC_NOWAIT fails rather than waits.
    // Even the short "alarm 7" arrives as a full 256-byte record.
    ASSERT_EQ(::msgrcv(id, &rec, sizeof rec.text, 0, IPC_NOWAIT), static_cast<ssize_t>(sizeof rec.text));
    EXPECT_EQ(rec.type, 9);
    EXPECT_STREQ(rec.text, "alarm 7");
    ASSERT_EQ(::msgrcv(id, &rec, sizeof rec.text, 0, IPC_NOWAIT), static_cast<ssize_t>(sizeof rec.text));
    EXPECT_EQ(rec.type, 1);
    // The 300 characters are cut to 255, leaving the last byte for the terminator.
    EXPECT_EQ(std::string(rec.text, strnlen(rec.text, sizeof rec.text)), long_text.substr(0, 255));
    // An empty queue shows that the type 0 message was not sent; System V requires a positive
    // type.
    EXPECT_EQ(::msgrcv(id, &rec, sizeof rec.text, 0, IPC_NOWAIT), -1);
    ::msgctl(id, IPC_RMID, nullptr);
}

// ------------------------------------------------------- files and firmware

TEST(Files, DoFileCmdModes)
{
    struct Step {
        int mode;
        const char *text;
        int rc;
        const char *content;
    };
    // The steps share one file and must run in this order: mode 0 replaces, mode 1 appends, and
    // mode 2 is refused with the content unchanged.
    for (const Step &s : std::vector<Step>{{0, "aa:bb\n", 0, "aa:bb\n"},
                                           {1, "cc:dd\n", 0, "aa:bb\ncc:dd\n"},
                                           {0, "ee\n", 0, "ee\n"},
                                           {2, "ff\n", -1, "ee\n"}}) {
        EXPECT_EQ(do_file_cmd("/var/mac_web_test", s.mode, "%s", s.text), s.rc) << s.mode;
        EXPECT_EQ(read_text("/var/mac_web_test"), s.content) << s.mode;
    }
    EXPECT_EQ(check_file_exist("/var/mac_web_test"), 1);
    EXPECT_EQ(check_file_exist("/var/no_such_file"), 0);
    // A missing parent directory is an error and is not created.
    EXPECT_EQ(do_file_cmd("/no_such_dir/x", 0, "x"), -1);
}

TEST(Firmware, ChecksAndFlashWrite)
{
    // Leftovers from a repeated run would hide the missing-file result, so both paths are cleared
    // first.
    fs::remove(rooted("/var/image"));
    fs::remove_all(rooted("/var/flash"));   // the write makes the directory
    int type = 0;
    EXPECT_EQ(check_fw("/var/image", &type), -1);
    write_text("/var/image", "");
    // A missing image gives -1 and an empty one -2; neither touches the type.
    EXPECT_EQ(check_fw("/var/image", &type), -2);
    EXPECT_EQ(check_ap_fw("/var/image", &type, 0), -2);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(upgradefw("/var/image", 1), -1);

    write_text("/var/image", "IMAGE-BYTES");
    EXPECT_EQ(check_fw("/var/image", &type), 0);
    EXPECT_EQ(type, 1);
    // Resetting the type shows that check_ap_fw sets it itself.
    type = 0;
    EXPECT_EQ(check_ap_fw("/var/image", &type, 1), 0);
    EXPECT_EQ(type, 1);

    // Success is 1 here, while the two checks above return 0 for it.
    ASSERT_EQ(upgradefw("/var/image", 1), 1);
    EXPECT_EQ(read_text("/var/flash/image"), "IMAGE-BYTES");
    EXPECT_EQ(journal().back(), "upgradefw /var/image 1 > /var/flash/image");
}

TEST(Processes, CheckAppUptimeMacText)
{
    // The test finds itself in the process list, so this depends on the binary being named
    // platform_test.
    EXPECT_EQ(check_app("platform_test"), 1);
    EXPECT_EQ(check_app("no_such_program_here"), 0);
    EXPECT_EQ(check_app(""), 0);
    EXPECT_GT(get_uptime(), 0);

    const unsigned char mac[6] = {0x00, 0x1a, 0xBC, 0xde, 0xF0, 0x09};
    char text[LIBCOMMON_MAC_TEXT_LEN];
    // Bytes print in lower case with two digits, so 0x09 gives "09".
    EXPECT_STREQ(ethaddr_ntoa(mac, text), "00:1a:bc:de:f0:09");
    EXPECT_EQ(ethaddr_ntoa(nullptr, text), nullptr);
}
