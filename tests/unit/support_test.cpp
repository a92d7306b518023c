// The test harness itself: scratch roots, the launcher, the namespace pair.
#include "ac_test_support.h"

#include <gtest/gtest-spi.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace actest;

namespace {

const char *const kHelper = "ac_test_echo_env";

bool keep_root_set()
{
    const char *k = std::getenv("AC_KEEP_ROOT");
    return k != nullptr && *k != '\0';
}

// Gone, or a zombie nobody has reaped yet (a container's init may not reap).
bool process_gone(pid_t pid)
{
    const char s = actest::proc_state("/proc/" + std::to_string(pid) + "/stat");
    return s == '\0' || s == 'Z';
}

ino_t netns_inode()
{
    struct stat st {};
    ::stat("/proc/thread-self/ns/net", &st);
    return st.st_ino;
}

int udp_socket(const std::string &addr, uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (!addr.empty()) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

} // namespace

// CTest hands every test both trees (run by hand, a test gets neither and
// the harness falls back on the trees it was built from); either way they
// are this build's.
TEST(Trees, CtestHandsEveryTestBothTreesOrNeither)
{
    const char *build = std::getenv("AC_BUILD_DIR");
    const char *source = std::getenv("AC_SOURCE_DIR");
    EXPECT_EQ(build != nullptr, source != nullptr)
        << "AC_BUILD_DIR=" << (build ? build : "(unset)") << " AC_SOURCE_DIR=" << (source ? source : "(unset)");
    namespace fs = std::filesystem;
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(source_dir() + "/tests/unit/support_test.cpp", __FILE__, ec)) << source_dir();
    EXPECT_TRUE(fs::exists(build_dir() + "/bin/" + kHelper, ec)) << build_dir();
}

TEST(ScratchRoot, HasTheApplianceDirectoriesAndIsRemoved)
{
    std::string dir;
    {
        ScratchRoot root;
        dir = root.dir();
        // Room for socket names under the root within the 107-byte limit.
        EXPECT_LT(dir.size(), 32u);
        for (const char *d : {"/etc", "/etc_ro", "/var", "/var/log", "/var/flash", "/tmp",
                              "/mnt/l_brcmnand", "/mnt/s_brcmnand", "/webroot",
                              "/webroot/images/push_images", "/webroot/templates", "/bin",
                              "/lib/modules", "/dev"})
            EXPECT_TRUE(root.exists(d)) << d;
        EXPECT_EQ(root.path("/var/ac_socket"), dir + "/var/ac_socket");

        EXPECT_EQ(root.read("/etc/missing"), "");
        root.write("/etc/new/cfm.conf", "lan.ifname=ac0\n");
        EXPECT_EQ(root.read("/etc/new/cfm.conf"), "lan.ifname=ac0\n");

        EXPECT_TRUE(root.journal().empty());
        root.write("/var/log/system_cmd.log", "arp -s 10.0.0.2 00:11:22:33:44:55\niptables -F\n");
        EXPECT_EQ(root.journal(),
                  (std::vector<std::string>{"arp -s 10.0.0.2 00:11:22:33:44:55", "iptables -F"}));
    }
    struct stat st {};
    if (!keep_root_set()) {
        EXPECT_NE(::stat(dir.c_str(), &st), 0) << dir << " left behind";
    }
}

TEST(Process, PassesSettingsAndStopsOnSigterm)
{
    ScratchRoot root;
    Process p;
    Process::Options opt;
    opt.root = root.dir();
    opt.time_scale = "0.05";
    opt.env = {{"AC_EXTRA", "a b"}};
    opt.args = {"--env", "AC_EXTRA", "--env", "AC_TEST_INHERITED", "--touch", "/var/flag"};
    ::setenv("AC_TEST_INHERITED", "yes", 1);
    p.start(kHelper, opt);

    ASSERT_TRUE(p.wait_output("ready\n")) << p.output();
    const std::string out = p.output();
    EXPECT_NE(out.find("AC_ROOT=" + root.dir() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("AC_LAN_IF=lo\n"), std::string::npos) << out;
    EXPECT_NE(out.find("AC_TIME_SCALE=0.05\n"), std::string::npos) << out;
    EXPECT_NE(out.find("AC_EXTRA=a b\n"), std::string::npos) << out;
    EXPECT_NE(out.find("AC_TEST_INHERITED=yes\n"), std::string::npos) << out;
    EXPECT_TRUE(p.wait_path(root.path("/var/flag")));
    EXPECT_TRUE(p.running());
    EXPECT_FALSE(p.wait_path(root.path("/var/never"), 50ms));

    auto st = p.stop();
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << *st;
    EXPECT_FALSE(p.running());
    EXPECT_NE(p.output().find("terminated\n"), std::string::npos);
    EXPECT_EQ(p.stop(), st);   // stopping again reports the same end
}

TEST(Process, RunToCompletionAndStartFailures)
{
    ScratchRoot root;
    Process::Options opt;
    opt.root = root.dir();
    opt.args = {"--exit", "3"};
    std::string out;
    const int st = run_program(kHelper, opt, &out);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3) << st;
    EXPECT_NE(out.find("exiting 3\n"), std::string::npos) << out;

    // A program that ended does not keep wait_output waiting.
    Process p;
    p.start(kHelper, opt);
    EXPECT_FALSE(p.wait_output("never printed", 60s));
    EXPECT_TRUE(p.wait_output("exiting 3"));

    Process missing;
    EXPECT_THROW(missing.start("ac_no_such_program", opt), std::runtime_error);
    opt.netns = "acr_no_such_namespace";
    EXPECT_THROW(missing.start(kHelper, opt), std::runtime_error);

    opt.netns.clear();
    opt.args = {"--ignore-term"};
    EXPECT_THROW(run_program(kHelper, opt, nullptr, 100ms), std::runtime_error);
}

TEST(Process, KillsWhatIsLeftOnTimeoutAndDestruction)
{
    ScratchRoot root;
    Process::Options opt;
    opt.root = root.dir();
    opt.args = {"--spawn", "--ignore-term"};

    pid_t pid = -1, child = -1;
    {
        Process p;
        p.start(kHelper, opt);
        ASSERT_TRUE(p.wait_output("ready\n")) << p.output();
        const std::string out = p.output();
        child = std::atoi(out.substr(out.find("child ") + 6).c_str());
        ASSERT_GT(child, 0);
        // SIGTERM is ignored: stop gives up, kills the program and its helper.
        EXPECT_FALSE(p.stop(100ms).has_value());
        EXPECT_FALSE(p.running());
        EXPECT_TRUE(wait_until([&] { return process_gone(child); }));

        p.start(kHelper, opt);   // a finished Process can be started again
        ASSERT_TRUE(p.wait_output("ready\n"));
        pid = p.pid();
    }
    EXPECT_TRUE(process_gone(pid));
}

// The daemons are held to their orderly stop: one that ends it otherwise
// than with status 0 (a leak report of the sanitizer build ends it with an
// abort or the sanitizer's exit code) or does not end it fails the test that
// stopped it, by stop(), by a signal, or by leaving it to the Process.
TEST(Process, DaemonEndingItsOrderlyStopBadlyFailsTheTest)
{
    ScratchRoot root;
    // The helper under a daemon's name: the harness knows the daemons by name.
    const std::string daemon = root.dir() + "/apmgrd";
    ASSERT_EQ(::symlink((build_dir() + "/bin/" + kHelper).c_str(), daemon.c_str()), 0);
    ASSERT_TRUE(Process::has_orderly_stop("apmgrd"));
    ASSERT_FALSE(Process::has_orderly_stop(kHelper));
    Process::Options opt;
    opt.root = root.dir();

    struct Case {
        std::vector<std::string> args;
        const char *failure;   // null: the stop is sound
    } cases[] = {
        {{"--term-exit", "0"}, nullptr},
        {{"--term-exit", "23"}, "ended its orderly stop with status 23"},
        {{"--term-abort"}, "ended its orderly stop with signal 6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        opt.args = c.args;
        for (int how = 0; how < 3; ++how) {
            SCOPED_TRACE(how == 0 ? "stop()" : how == 1 ? "signal" : "destructor");
            auto run = [&] {
                Process p;
                p.start(daemon, opt);
                ASSERT_TRUE(p.wait_output("ready\n")) << p.output();
                if (how == 0) {
                    p.stop();
                } else if (how == 1) {
                    p.signal(SIGTERM);
                    EXPECT_TRUE(p.wait_exit(Process::kStopDeadline).has_value());
                }
            };
            if (c.failure)
                EXPECT_NONFATAL_FAILURE(run(), c.failure);
            else
                run();
        }
    }

    // A stop that never ends is killed at its deadline, and fails too.
    opt.args = {"--ignore-term"};
    Process hung;
    hung.start(daemon, opt);
    ASSERT_TRUE(hung.wait_output("ready\n")) << hung.output();
    EXPECT_NONFATAL_FAILURE(hung.stop(100ms), "did not end within 100 ms of SIGTERM");
    EXPECT_FALSE(hung.running());
}

TEST(NetPair, ControllerSideReachesTheApSide)
{
    AC_REQUIRE_ROOT();
    const ino_t home = netns_inode();
    std::string ac_ns;
    {
        NetPair net("10.77.0.1");
        ac_ns = net.ac_ns();
        EXPECT_NE(net.ac_ns(), net.ap_ns());
        net.add_ap_addr("10.77.0.2");
        ASSERT_EQ(net.ip_in(net.ap_ns(), "addr add 10.77.0.3/24 dev ap0"), 0);

        for (const char *ap_addr : {"10.77.0.2", "10.77.0.3"}) {
            SCOPED_TRACE(ap_addr);
            int rx, tx;
            {
                NetPair::Enter in(net.ap_ns());
                EXPECT_NE(netns_inode(), home);
                rx = udp_socket(ap_addr, 5246);
            }
            {
                NetPair::Enter in(net.ac_ns());
                tx = udp_socket(net.ac_addr(), 0);
            }
            EXPECT_EQ(netns_inode(), home);
            ASSERT_GE(rx, 0);
            ASSERT_GE(tx, 0);

            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(5246);
            ::inet_pton(AF_INET, ap_addr, &to.sin_addr);
            ASSERT_EQ(::sendto(tx, "hello", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 5);

            pollfd pfd{rx, POLLIN, 0};
            ASSERT_EQ(::poll(&pfd, 1, static_cast<int>(kPatience.count())), 1) << "datagram never arrived";
            char buf[16];
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            const ssize_t n =
                ::recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &flen);
            EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "hello");
            char src[INET_ADDRSTRLEN] = "";
            ::inet_ntop(AF_INET, &from.sin_addr, src, sizeof src);
            EXPECT_STREQ(src, "10.77.0.1");
            ::close(rx);
            ::close(tx);
        }
    }
    struct stat st {};
    EXPECT_NE(::stat(("/var/run/netns/" + ac_ns).c_str(), &st), 0) << "namespace left behind";
}

// A test process killed by its deadline leaves its namespaces behind; a
// later process with the same id must not fail on the names.
TEST(NetPair, NamesLeftByAKilledProcessOfTheSameIdAreReclaimed)
{
    AC_REQUIRE_ROOT();
    const std::string pid = std::to_string(::getpid());
    // The names of the next pairs this process makes (it makes fewer).
    constexpr int kLeft = 8;
    auto each_left = [&](const char *verb) {
        for (int k = 0; k < kLeft; ++k)
            for (const char *side : {"acc", "acp"})
                (void)std::system(("ip netns " + std::string(verb) + " " + side + pid + "_" + std::to_string(k) +
                                   " >/dev/null 2>&1")
                                      .c_str());
    };
    each_left("add");
    std::string ac_ns;
    EXPECT_NO_THROW({
        NetPair net;
        ac_ns = net.ac_ns();
        EXPECT_EQ(net.ip_in(net.ac_ns(), "link show ac0"), 0);
    });
    EXPECT_EQ(ac_ns.rfind("acc" + pid + "_", 0), 0u) << ac_ns;
    each_left("del");
}

TEST(NetPair, ProgramRunsInTheControllerNamespace)
{
    AC_REQUIRE_ROOT();
    NetPair net;
    ScratchRoot root;
    Process p;
    Process::Options opt;
    opt.root = root.dir();
    opt.lan_if = NetPair::ac_if;
    opt.netns = net.ac_ns();
    opt.args = {"--ifs"};
    p.start(kHelper, opt);
    ASSERT_TRUE(p.wait_output("ready\n")) << p.output();
    const std::string out = p.output();
    EXPECT_NE(out.find("AC_LAN_IF=ac0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("if: ac0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("if: lo\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("if: ap0\n"), std::string::npos) << out;
    auto st = p.stop();
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0);
}
