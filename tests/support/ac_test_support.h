// Test harness: scratch roots, a private network namespace pair with a veth
// LAN, and a launcher for the real programs in build/bin/.
#pragma once

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace actest {

using namespace std::chrono_literals;

// Skips the current test with a clear message unless running as root.
#define AC_REQUIRE_ROOT()                                                        \
    do {                                                                         \
        if (::geteuid() != 0)                                                    \
            GTEST_SKIP() << "needs root (network namespaces, raw sockets)";      \
    } while (0)

// Directory of the build tree (AC_BUILD_DIR, set by CTest; else ./build).
std::string build_dir();
// Directory of the source tree (AC_SOURCE_DIR, set by CTest).
std::string source_dir();

// A short scratch directory that stands in for the appliance's root, with
// the directories the daemons expect (etc, var, var/log, tmp, mnt/l_brcmnand,
// mnt/s_brcmnand, webroot, ...). Removed with everything in it on destruction
// unless AC_KEEP_ROOT is set in the environment.
class ScratchRoot {
public:
    ScratchRoot();
    ~ScratchRoot();
    ScratchRoot(const ScratchRoot &) = delete;
    ScratchRoot &operator=(const ScratchRoot &) = delete;

    const std::string &dir() const { return dir_; }
    // Root + appliance path, e.g. path("/var/ac_socket").
    std::string path(const std::string &appliance_path) const;
    bool exists(const std::string &appliance_path) const;
    std::string read(const std::string &appliance_path) const;   // "" when missing
    void write(const std::string &appliance_path, const std::string &content) const;
    // Lines of the command journal /var/log/system_cmd.log.
    std::vector<std::string> journal() const;

private:
    std::string dir_;
};

// Two private network namespaces joined by a veth pair: the controller's side
// (interface "ac0", address ac_addr/24) and the APs' side (interface "ap0",
// no address until added). Removed on destruction.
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
    // Runs an `ip` command line inside one of the namespaces; returns its status.
    int ip_in(const std::string &ns, const std::string &args);

    // Moves the calling thread into a namespace for as long as the guard lives
    // (sockets created meanwhile stay in that namespace).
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
// network namespace.
class Process {
public:
    struct Options {
        std::string root;                 // AC_ROOT
        std::string lan_if = "lo";        // AC_LAN_IF
        std::string time_scale = "1";     // AC_TIME_SCALE
        std::string netns;                // empty: the caller's namespace
        std::vector<std::string> args;    // argv[1..]
        std::map<std::string, std::string> env;  // further variables
    };

    Process() = default;
    ~Process();   // SIGKILL if still running
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Starts build/bin/<program>; throws std::runtime_error when it cannot.
    void start(const std::string &program, const Options &opt);
    pid_t pid() const { return pid_; }
    bool running();

    // Everything the program wrote to stdout and stderr so far.
    std::string output() const;
    // Waits until the output contains `text`; false on time-out.
    bool wait_output(const std::string &text, std::chrono::milliseconds timeout = 10s);
    // Waits until a path (absolute, already under the root) exists.
    bool wait_path(const std::string &path, std::chrono::milliseconds timeout = 10s);
    // Sends a signal.
    void signal(int sig);
    // Sends SIGTERM and waits; returns the wait status, or nullopt on time-out
    // (the process is then killed).
    std::optional<int> stop(std::chrono::milliseconds timeout = 10s);
    // Waits for the process to end by itself; wait status or nullopt.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s);

private:
    pid_t pid_ = -1;
    std::string out_path_;
    std::optional<int> status_;
};

// Runs build/bin/<program> to completion (same environment rules); returns
// the wait status and fills `out` with its output.
int run_program(const std::string &program, const Process::Options &opt, std::string *out = nullptr,
                std::chrono::milliseconds timeout = 10s);

} // namespace actest
