// Test harness: scratch roots, a private network namespace pair with a veth
// LAN, and a launcher for the real programs in build/bin/.
//
// A daemon on the veth LAN, with the test's fake APs on the other side:
//   AC_REQUIRE_ROOT();
//   actest::NetPair net;                  // first: outlives the processes
//   actest::ScratchRoot root;
//   actest::Process d;
//   actest::Process::Options o;
//   o.root = root.dir(); o.lan_if = actest::NetPair::ac_if;
//   o.netns = net.ac_ns(); o.time_scale = "0.05";
//   d.start("apmgrd", o);
//   ASSERT_TRUE(d.wait_path(root.path("/var/ac_socket"))) << d.output();
//   net.add_ap_addr("10.77.0.2");
//   { actest::NetPair::Enter in(net.ap_ns()); /* open the APs' sockets */ }
// Unix sockets under the root are reachable from any namespace; IP and raw
// sockets must be opened inside the right one (Enter).
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scratch_root.h"

namespace actest {

using namespace std::chrono_literals;

// Whether every capability a test may need is known to be present
// (AC_REQUIRE_ALL set, as scripts/test does when running as root with
// network namespaces): a missing capability is then a failure, not a skip.
bool require_all();

// Skips the current test, saying which capability of the machine is
// missing; fails it instead under require_all(). The only way a test may
// skip. Use at the top level of a test body or SetUp.
#define AC_SKIP_MISSING(reason)                                                  \
    do {                                                                         \
        if (::actest::require_all())                                             \
            FAIL() << "missing capability (AC_REQUIRE_ALL is set): " << reason;  \
        GTEST_SKIP() << reason;                                                  \
    } while (0)

// Skips (see AC_SKIP_MISSING) unless running as root.
#define AC_REQUIRE_ROOT()                                                        \
    do {                                                                         \
        if (::geteuid() != 0)                                                    \
            AC_SKIP_MISSING("needs root (network namespaces, raw sockets)");     \
    } while (0)

// Directory of the build tree (AC_BUILD_DIR, set by CTest; else the tree
// this harness was built in).
std::string build_dir();
// Directory of the source tree (AC_SOURCE_DIR, set by CTest; else the tree
// this harness was built from).
std::string source_dir();

// The deadline of every wait on a program's own signal: a bound on a hang,
// never a measure of speed, so generous enough that a machine whose every
// core is busy still sees the signal well within it.
inline constexpr std::chrono::milliseconds kPatience = 60s;

// Polls `cond` every ~10 ms until it holds (true) or the time-out passes
// (false). For events that leave no output line or file of their own.
bool wait_until(const std::function<bool()> &cond, std::chrono::milliseconds timeout = kPatience);

// The local time now in `format` (strftime), as the daemons write times in
// their rows: "%Y-%m-%d %H:%M:%S", "%Y-%m-%d".
std::string local_now(const char *format);

// The scheduler's state letter of a process or thread, from its stat file
// ("/proc/<pid>/stat", "/proc/self/task/<tid>/stat"): 'S' asleep, 'Z' a
// zombie...; '\0' when the file cannot be read, '?' when it makes no sense.
char proc_state(const std::string &stat_path);

// Two private network namespaces joined by a veth pair: the controller's side
// (interface "ac0", address ac_addr/24) and the APs' side (interface "ap0",
// no address until added); loopback is up in both. Removed on destruction.
// Needs root. Declare it before the Process objects that run inside it, so
// they are stopped first.
class NetPair {
public:
    // Creates the namespaces; throws std::runtime_error on failure.
    explicit NetPair(const std::string &ac_addr = "10.77.0.1");
    ~NetPair();
    NetPair(const NetPair &) = delete;
    NetPair &operator=(const NetPair &) = delete;

    const std::string &ac_ns() const { return ac_ns_; }
    const std::string &ap_ns() const { return ap_ns_; }
    static constexpr const char *ac_if = "ac0";
    static constexpr const char *ap_if = "ap0";
    const std::string &ac_addr() const { return ac_addr_; }

    // Adds an address (dotted, /24) to ap0 in the APs' namespace.
    void add_ap_addr(const std::string &addr);
    // Runs `ip -n <ns> <args>` (args split on blanks, no shell); returns ip's
    // exit code (0 = success), -1 when it could not run or was killed.
    int ip_in(const std::string &ns, const std::string &args);

    // Moves the calling thread into a namespace for as long as the guard lives
    // (sockets created meanwhile stay in that namespace); throws
    // std::runtime_error when it cannot.
    class Enter {
    public:
        explicit Enter(const std::string &ns);
        ~Enter();
        Enter(const Enter &) = delete;
        Enter &operator=(const Enter &) = delete;

    private:
        int old_fd_ = -1;
    };

private:
    std::string ac_ns_, ap_ns_, ac_addr_;
};

// Starts one program from build/bin/ with AC_ROOT, AC_LAN_IF and AC_TIME_SCALE
// set, its standard output and error captured to a file, optionally inside a
// network namespace. The child runs in its own process group and dies with
// the thread that started it (start it from the test's own thread). Wait
// statuses are those of waitpid(): use WIFEXITED/WEXITSTATUS/WTERMSIG.
//
// The daemons with an orderly stop (has_orderly_stop) are held to it: one
// still running when its Process goes is stopped with SIGTERM, not killed,
// and one that ends other than with status 0 after a stop signal fails the
// test. So a leak found at the stop (the sanitizer build checks every
// orderly stop) or a crash while stopping fails whichever test ran it.
class Process {
public:
    struct Options {
        std::string root;                 // AC_ROOT
        std::string lan_if = "lo";        // AC_LAN_IF
        std::string time_scale = "1";     // AC_TIME_SCALE
        std::string netns;                // empty: the caller's namespace
        std::vector<std::string> args;    // argv[1..]
        std::map<std::string, std::string> env;  // further variables
        std::string hosts_file;           // with netns: bound over /etc/hosts for the
                                          // program and its children (name lookups)
    };

    Process() = default;
    ~Process();   // SIGKILL if still running
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Starts build/bin/<program> (or `program` itself when it is an absolute
    // path); throws std::runtime_error when it cannot (missing program, bad
    // namespace, already running).
    void start(const std::string &program, const Options &opt);
    pid_t pid() const { return pid_; }
    bool running();

    // Everything the program wrote to stdout and stderr so far.
    std::string output() const;
    // The file that holds it (next to the scratch root; kept with AC_KEEP_ROOT).
    const std::string &output_path() const { return out_path_; }
    // Waits until the output contains `text`; false on time-out, or at once
    // when the program has ended without writing it.
    bool wait_output(const std::string &text, std::chrono::milliseconds timeout = kPatience);
    // Waits until a path (absolute, already under the root) exists.
    bool wait_path(const std::string &path, std::chrono::milliseconds timeout = kPatience);
    // Sends a signal.
    void signal(int sig);
    // Sends SIGTERM and waits; returns the wait status, or nullopt on time-out
    // (the process is then killed; for a daemon with an orderly stop that
    // fails the test). After the program has ended, whatever is
    // left of its process group is killed.
    std::optional<int> stop(std::chrono::milliseconds timeout = kStopDeadline);
    // Waits for the process to end by itself; wait status or nullopt.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = kPatience);

    // Whether a program of build/bin ends in order on SIGTERM, SIGUSR1 and
    // SIGUSR2 with status 0 (the four daemons).
    static bool has_orderly_stop(const std::string &program);
    // How long an orderly stop may take before it counts as hung.
    static constexpr std::chrono::milliseconds kStopDeadline{kPatience};

private:
    // Reaps the child if it has ended (kills the rest of its group first).
    bool reap(bool block);

    pid_t pid_ = -1;
    std::string program_;
    std::string out_path_;
    std::optional<int> status_;
    bool stop_sent_ = false;   // a stop signal went to a program with an orderly stop
};

// Runs build/bin/<program> to completion (same environment rules); returns
// the wait status and fills `out` with its output. On time-out the program is
// killed and std::runtime_error thrown.
int run_program(const std::string &program, const Process::Options &opt, std::string *out = nullptr,
                std::chrono::milliseconds timeout = kPatience);

// One control request to the daemon of `root` on "/var/ac_socket": the
// 20-byte header (ap_flag, action 0, type, ap_num, address and port 0, the
// data length), then `data`. Returns the reply's first `want` bytes (its
// header by default) or nullopt when the daemon closed the connection first,
// or they did not come within kPatience.
std::optional<std::vector<uint8_t>> control_request(const ScratchRoot &root, uint16_t type, uint16_t ap_flag,
                                                    uint16_t ap_num, const std::vector<uint8_t> &data,
                                                    size_t want = 20);

// Runs "ctlprobe <kind>" against the daemon of `root` and returns the lines
// of the dump file it has the daemon write (appliance path, e.g.
// "/var/tag.cfg"); the file is removed first, so an old dump never counts.
std::vector<std::string> probe_dump(const ScratchRoot &root, const std::string &kind, const std::string &file);

} // namespace actest
