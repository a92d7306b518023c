// Host platform: programs started with an argument vector, signals to a
// process by number, and the configuration command's file operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ac_test_support.h"
#include "libcommon.h"
#include "plat_proc.h"

namespace {

// Programs and commands are issued through the platform library while AC_ROOT points at a scratch
// directory, and the tests compare return codes, output buffers, files and the command journal
// with fixed expectations. The environment object creates that directory before the first test
// runs, and the helpers and tests share it. Journal checks compare the whole file, so a test must
// clear it before the calls it wants to count.
std::unique_ptr<actest::ScratchRoot> g_root;

class RootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (g_root)
            return;
        g_root = std::make_unique<actest::ScratchRoot>();
        ::setenv("AC_ROOT", g_root->dir().c_str(), 1);
    }
    void TearDown() override { g_root.reset(); }
};

// Registration happens during static initialization, before the tests start. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

void clear_journal() { g_root->write("/var/log/system_cmd.log", ""); }

int mode_of(const std::string &p)
{
    struct stat st;
    // The mask keeps just the permission bits; -1 for a missing file cannot equal a real mode.
    return ::stat(g_root->path(p).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

} // namespace

TEST(Programs, ArgumentVectorJournalledNotRun)
{
    clear_journal();
    // Arguments with a space or quote must be quoted in the journal: x'y becomes 'x'\''y', which
    // closes the quote, adds an escaped one and reopens.
    const char *fg[] = {"ping", "a b", "x'y", "-c", "3", "tcp[20:2]=0x4745", nullptr};
    char out[32] = "untouched";
    EXPECT_EQ(doSystemExec(fg, 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    const char *bg[] = {"/usr/tcpdump", "-i", "eth0", "-w", "/tmp/tcpdump.pcap", nullptr};
    EXPECT_EQ(doSystemExec(bg, 1, nullptr, 0), 0);
    // A vector without a program name is refused like a null one, and neither adds a journal line.
    const char *empty[] = {nullptr};
    EXPECT_EQ(doSystemExec(empty, 0, nullptr, 0), -1);
    EXPECT_EQ(doSystemExec(nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(signal_pid(1, 15), 0);
    EXPECT_EQ(g_root->journal(), (std::vector<std::string>{
                                     "ping 'a b' 'x'\\''y' -c 3 tcp[20:2]=0x4745",
                                     "/usr/tcpdump -i eth0 -w /tmp/tcpdump.pcap &",
                                     "kill -15 1"}));
}

TEST(Programs, StandInOutputIsCutToTheBuffer)
{
    ::setenv("AC_PROGRAM_STANDIN", "/bin/echo", 1);
    const char *argv[] = {"traceroute", "10.0.0.1", "-p", "33434", nullptr};
    char out[64];
    EXPECT_EQ(doSystemExec(argv, 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "traceroute 10.0.0.1 -p 33434\n");
    // Eight bytes hold seven characters and the terminator; a cut result still returns 0.
    char small[8];
    EXPECT_EQ(doSystemExec(argv, 0, small, sizeof small), 0);
    EXPECT_STREQ(small, "tracero");
    // A background start never runs the stand-in.
    EXPECT_EQ(doSystemExec(argv, 1, nullptr, 0), 0);
    ::unsetenv("AC_PROGRAM_STANDIN");
}

TEST(ConfigCommand, ShowUrlshowAndUpload)
{
    g_root->write("/etc/cfm.conf", "lan.ip=192.168.0.1\n");
    g_root->write("/etc/cfm_url.conf", "url.a=b\n");
    // A file made with mode 0600 keeps it; a new one gets 0600.
    g_root->write("/etc/out.cfg", "old old old");
    ::chmod(g_root->path("/etc/out.cfg").c_str(), 0600);
    clear_journal();
    EXPECT_EQ(doSystemCmd("cfm show %s", "/etc/out.cfg"), 0);
    EXPECT_EQ(g_root->read("/etc/out.cfg"), "lan.ip=192.168.0.1\n");
    EXPECT_EQ(mode_of("/etc/out.cfg"), 0600);
    EXPECT_EQ(doSystemCmd("cfm urlshow /etc/url.cfg"), 0);
    EXPECT_EQ(g_root->read("/etc/url.cfg"), "url.a=b\n");
    EXPECT_EQ(mode_of("/etc/url.cfg"), 0600);
    // Paths that are not plain are left alone (the line is still journalled).
    EXPECT_EQ(doSystemCmd("cfm show /etc/../x.cfg"), 0);
    // Splitting at the space would create /etc/a, and following the dots above would create
    // /x.cfg.
    EXPECT_EQ(doSystemCmd("cfm show /etc/a b"), 0);
    EXPECT_FALSE(g_root->exists("/x.cfg"));
    EXPECT_FALSE(g_root->exists("/etc/a"));

    // These values differ from the current ones, so the copy into /etc is visible.
    g_root->write("/webroot/default.cfg", "lan.ip=10.0.0.1\n");
    g_root->write("/webroot/default_url.cfg", "url.c=d\n");
    EXPECT_EQ(doSystemCmd("cfm Upload"), 0);
    EXPECT_EQ(g_root->read("/etc/cfm.conf"), "lan.ip=10.0.0.1\n");
    EXPECT_EQ(g_root->read("/etc/cfm_url.conf"), "url.c=d\n");
    EXPECT_EQ(g_root->journal(), (std::vector<std::string>{"cfm show /etc/out.cfg", "cfm urlshow /etc/url.cfg",
                                                           "cfm show /etc/../x.cfg", "cfm show /etc/a b",
                                                           "cfm Upload"}));
}
