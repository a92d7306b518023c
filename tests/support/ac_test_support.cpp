/*
 * Support code that gives tests a private two-ended network and runs the product's programs in it
 * as child processes. NetPair builds two joined network namespaces; the name of one can be passed
 * in Process::Options, and Process::start moves the child into it before exec. From then on a
 * Process is described by pid_, status_ and stop_sent_: the waiting and stopping calls go through
 * reap(), which fills in status_ and judges an orderly stop. The timed waits here share
 * wait_until(), except the control socket's, which uses poll. The last functions combine these
 * parts to run a program to its end, collect a probe's dump file or ask the control socket.
 */
#include "ac_test_support.h"

#include <sys/un.h>

#include <sys/socket.h>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>

extern char **environ;

namespace fs = std::filesystem;

namespace actest {
namespace {

// Pause between two tries in wait_until(), so a change is noticed up to about this much late.
constexpr auto kPoll = 10ms;

// A variable that is set but empty counts as unset and gives the fallback.
std::string env_or(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : fallback;
}

// Reads errno at the time of the call, so call it before any cleanup such as close(), which may
// overwrite the error.
std::string errno_text(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// The `ip` program; PATH may lack the sbin directories under some runners.
std::string ip_program()
{
    for (const char *p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(p, X_OK) == 0)
            return p;
    // Left to the PATH search of execvp in run_argv().
    return "ip";
}

// Argument vector of pointers into `v` (which must outlive it).
std::vector<char *> c_argv(std::vector<std::string> &v)
{
    // The pointers go stale if `v` or one of its strings is changed afterwards, so fill `v`
    // completely first. The closing null is what the exec calls need to find the end, hence the
    // one extra place reserved.
    std::vector<char *> out;
    out.reserve(v.size() + 1);
    for (auto &s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Runs a helper command (no shell) and collects what it printed. Returns the
// exit code, or -1 when it could not run or died of a signal.
int run_argv(std::vector<std::string> argv, std::string *out)
{
    // `argv` is this function's own copy, so the pointers stay valid and the caller's vector is
    // untouched. Built before fork, as the child should not allocate.
    auto av = c_argv(argv);
    int pfd[2];
    if (::pipe2(pfd, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pfd[0]);
        ::close(pfd[1]);
        return -1;
    }
    // dup2 clears close-on-exec on the copies, so the program keeps descriptors 1 and 2 while both
    // pipe ends vanish at exec. If exec fails, the caller sees exit code 127, as from a shell that
    // finds no such command.
    if (pid == 0) {
        ::dup2(pfd[1], STDOUT_FILENO);
        ::dup2(pfd[1], STDERR_FILENO);
        ::execvp(av[0], av.data());
        ::_exit(127);
    }
    ::close(pfd[1]);
    // The parent's write end had to be closed first: while it is open, read() would never report
    // the end of the output.
    std::string text;
    char buf[512];
    // Drain the pipe before waiting. A child that prints more than the pipe holds blocks until
    // someone reads, and waitpid would then never return.
    for (;;) {
        ssize_t n = ::read(pfd[0], buf, sizeof buf);
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pfd[0]);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (out != nullptr)
        *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string join(const std::vector<std::string> &v)
{
    std::string s;
    for (const auto &a : v)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

// Runs `ip <args>` and throws with ip's own message when it fails.
void ip_or_throw(std::vector<std::string> args)
{
    // Both `args` and run_argv's parameter are copies, so `args` still holds the full command for
    // the message.
    args.insert(args.begin(), ip_program());
    std::string out;
    if (run_argv(args, &out) != 0)
        throw std::runtime_error("NetPair: `" + join(args) + "` failed: " + out);
}

// The file under which `ip netns add` keeps a namespace; opening it gives the descriptor setns()
// wants.
std::string netns_file(const std::string &ns)
{
    return "/var/run/netns/" + ns;
}

} // namespace

// Unset, empty and "0" mean no; any other text means yes, even "no".
bool require_all()
{
    const char *v = std::getenv("AC_REQUIRE_ALL");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// The environment overrides the built-in directory, so the same tests can be pointed at another
// build tree.
std::string build_dir()
{
    return env_or("AC_BUILD_DIR", AC_TEST_BUILD_DIR);
}

std::string source_dir()
{
    return env_or("AC_SOURCE_DIR", AC_TEST_SOURCE_DIR);
}

// Gives '\0' when no line can be read, for example because the process is gone, and '?' when the
// line is too short or has no ')'. For "12 (a) b) S 1" the last ')' is at index 8, so the state is
// the 'S' at index 10; searching for the first ')' would have given 'b'.
char proc_state(const std::string &stat_path)
{
    std::ifstream in(stat_path);
    std::string stat;
    if (!std::getline(in, stat))
        return '\0';
    // The name in parentheses may hold anything: the state follows the last ')'.
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// strftime returns 0 when the text does not fit the 64 bytes, and the result is then an empty
// string.
std::string local_now(const char *format)
{
    const time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char s[64];
    return strftime(s, sizeof s, format, &tm) ? s : "";
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout and
// gets a last try after the final sleep. The call can overrun the timeout by one pause plus the
// time the condition takes. The steady clock keeps changes of the system time out of it.
bool wait_until(const std::function<bool()> &cond, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
}

// -------------------------------------------------------------------- NetPair

NetPair::NetPair(const std::string &ac_addr) : ac_addr_(ac_addr)
{
    // The counter keeps several pairs of one process apart: process 4321 gets acc4321_0 and
    // acp4321_0, then acc4321_1 and acp4321_1.
    static std::atomic<unsigned> counter{0};
    const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(counter++);
    ac_ns_ = "acc" + tag;
    ap_ns_ = "acp" + tag;
    // Names with this process's id can only be left by an earlier process of
    // the same id that was killed before its destructors ran: reclaim them,
    // or the add below fails.
    run_argv({ip_program(), "netns", "del", ap_ns_}, nullptr);
    run_argv({ip_program(), "netns", "del", ac_ns_}, nullptr);

    // The destructor does not run when the constructor throws: undo here.
    bool ac_made = false, ap_made = false;
    try {
        ip_or_throw({"netns", "add", ac_ns_});
        ac_made = true;
        ip_or_throw({"netns", "add", ap_ns_});
        ap_made = true;
        // The pair is created inside the AC namespace with its peer placed straight into the AP
        // one, so neither interface shows up in the caller's namespace. Only the AC end gets an
        // address here; the AP end has none until add_ap_addr().
        ip_or_throw({"-n", ac_ns_, "link", "add", ac_if, "type", "veth", "peer", "name", ap_if,
                     "netns", ap_ns_});
        ip_or_throw({"-n", ac_ns_, "addr", "add", ac_addr_ + "/24", "dev", ac_if});
        ip_or_throw({"-n", ac_ns_, "link", "set", "lo", "up"});
        ip_or_throw({"-n", ap_ns_, "link", "set", "lo", "up"});
        ip_or_throw({"-n", ac_ns_, "link", "set", ac_if, "up"});
        ip_or_throw({"-n", ap_ns_, "link", "set", ap_if, "up"});
    } catch (...) {
        if (ap_made)
            run_argv({ip_program(), "netns", "del", ap_ns_}, nullptr);
        if (ac_made)
            run_argv({ip_program(), "netns", "del", ac_ns_}, nullptr);
        throw;
    }
}

NetPair::~NetPair()
{
    // Deleting either namespace removes the veth pair with it.
    run_argv({ip_program(), "netns", "del", ap_ns_}, nullptr);
    run_argv({ip_program(), "netns", "del", ac_ns_}, nullptr);
}

void NetPair::add_ap_addr(const std::string &addr)
{
    const std::string cidr = addr.find('/') == std::string::npos ? addr + "/24" : addr;
    ip_or_throw({"-n", ap_ns_, "addr", "add", cidr, "dev", ap_if});
}

// Unlike the set-up calls this returns the exit code and only prints a failure, leaving the
// verdict to the caller. `args` is split at white space without any quoting, so an argument cannot
// contain a blank.
int NetPair::ip_in(const std::string &ns, const std::string &args)
{
    std::vector<std::string> argv{ip_program(), "-n", ns};
    std::istringstream in(args);
    for (std::string w; in >> w;)
        argv.push_back(w);
    std::string out;
    int rc = run_argv(argv, &out);
    if (rc != 0)
        std::fprintf(stderr, "[ %s: %s ]\n", join(argv).c_str(), out.c_str());
    return rc;
}

// setns() moves only the calling thread, which is why the old namespace is taken from thread-self.
// The object must therefore be destroyed on the thread that made it; threads and processes started
// meanwhile inherit the entered namespace.
NetPair::Enter::Enter(const std::string &ns)
{
    old_fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (old_fd_ < 0)
        throw std::runtime_error(errno_text("NetPair::Enter: current namespace"));
    int fd = ::open(netns_file(ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        // Compose the text before the close() calls below, which could change errno.
        std::string msg = errno_text("NetPair::Enter: namespace " + ns);
        if (fd >= 0)
            ::close(fd);
        ::close(old_fd_);
        throw std::runtime_error(msg);
    }
    ::close(fd);
}

NetPair::Enter::~Enter()
{
    if (::setns(old_fd_, CLONE_NEWNET) != 0) {
        // Carrying on in the wrong namespace would poison every later test.
        std::fprintf(stderr, "NetPair::Enter: cannot return to the original namespace: %s\n",
                     std::strerror(errno));
        std::abort();
    }
    ::close(old_fd_);
}

// -------------------------------------------------------------------- Process

Process::~Process()
{
    // Programs with an orderly stop get the chance to end by themselves, so that a bad exit status
    // is still reported as a test failure. The rest are killed at once, together with their
    // process group.
    if (pid_ > 0 && !status_ && has_orderly_stop(program_))
        stop(kStopDeadline);
    if (pid_ > 0 && !status_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    // Must come before the file is unlinked below, since output() reads it. Of 10000 bytes only
    // the last 4000 are shown.
    if (pid_ > 0 && ::testing::Test::HasFailure()) {
        // The program's own words are usually what explains a failed test.
        std::string out = output();
        constexpr size_t kTail = 4000;
        if (out.size() > kTail)
            out = "...\n" + out.substr(out.size() - kTail);
        std::fprintf(stderr, "[ output of %s (pid %d) ]\n%s\n[ end of output ]\n", program_.c_str(),
                     static_cast<int>(pid_), out.c_str());
    }
    if (!out_path_.empty()) {
        if (keep_root())
            std::fprintf(stderr, "[ output kept: %s ]\n", out_path_.c_str());
        else
            ::unlink(out_path_.c_str());
    }
}

// An object can be started again once its last program is known to have ended. That knowledge
// comes from status_, which only reap() sets: a program that ended unnoticed still counts as
// running here until running(), wait_exit() or stop() has looked.
void Process::start(const std::string &program, const Options &opt)
{
    if (pid_ > 0 && !status_)
        throw std::runtime_error("Process: " + program_ + " is still running");
    if (!out_path_.empty() && !keep_root())
        ::unlink(out_path_.c_str());
    // Until the fork succeeds the object is idle, so if one of the steps below throws, the
    // destructor finds nothing to kill.
    pid_ = -1;
    status_.reset();
    stop_sent_ = false;
    out_path_.clear();

    const std::string path = program.starts_with('/') ? program : build_dir() + "/bin/" + program;
    // The bare file name, because has_orderly_stop() compares against it even when an absolute
    // path was given.
    program_ = fs::path(path).filename().string();
    if (::access(path.c_str(), X_OK) != 0)
        throw std::runtime_error(errno_text("Process: " + path));

    // Everything the child needs is prepared before fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::map<std::string, std::string> envm;
    // Later entries win: the inherited environment, then the three settings from the options, then
    // opt.env. The map ensures each name reaches the program once.
    for (char **e = environ; *e != nullptr; ++e) {
        const char *eq = std::strchr(*e, '=');
        if (eq != nullptr)
            envm[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    envm["AC_ROOT"] = opt.root;
    envm["AC_LAN_IF"] = opt.lan_if;
    envm["AC_TIME_SCALE"] = opt.time_scale;
    for (const auto &[k, v] : opt.env)
        envm[k] = v;
    std::vector<std::string> envs;
    for (const auto &[k, v] : envm)
        envs.push_back(k + "=" + v);
    auto envp = c_argv(envs);

    std::vector<std::string> args{path};
    args.insert(args.end(), opt.args.begin(), opt.args.end());
    auto argv = c_argv(args);

    // The output file sits next to the scratch root, so a kept root keeps it.
    std::string tmpl = (opt.root.empty() ? std::string("/tmp/acr") : opt.root) + "." + program_ +
                       ".XXXXXX";
    // mkostemp replaces the X's in place, so `tmpl` then holds the real name. A root of /tmp/acr1
    // and program apmgrd give /tmp/acr1.apmgrd. plus six characters.
    int out_fd = ::mkostemp(tmpl.data(), O_APPEND | O_CLOEXEC);
    if (out_fd < 0)
        throw std::runtime_error(errno_text("Process: output file " + tmpl));
    out_path_ = tmpl;

    int ns_fd = -1;
    if (!opt.netns.empty()) {
        ns_fd = ::open(netns_file(opt.netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns_fd < 0) {
            ::close(out_fd);
            throw std::runtime_error(errno_text("Process: namespace " + opt.netns));
        }
    }

    // Reports a failure in the child before exec (errno); closed by exec.
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_fd);
        if (ns_fd >= 0)
            ::close(ns_fd);
        throw std::runtime_error(errno_text("Process: pipe"));
    }

    const char *hosts_file = opt.hosts_file.empty() ? nullptr : opt.hosts_file.c_str();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // errno is stored before write() can change it. Two ints are far below the size a pipe
        // writes atomically, so the parent gets the report whole.
        auto fail = [&](int stage) {
            int report[2] = {stage, errno};
            ssize_t ignored = ::write(err_pipe[1], report, sizeof report);
            (void)ignored;
            ::_exit(127);
        };
        ::setpgid(0, 0);
        // The child leads its own process group by now, so kill(-pid_) also reaches what it
        // starts. The death signal is tied to the thread that forked, not the whole test process:
        // call start() from a thread that outlives the program.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            fail(1);
        if (::getppid() != parent)   // the test died before prctl took hold
            ::_exit(127);
        // Blocked and ignored signals survive exec. Without this reset a program could inherit a
        // blocked SIGTERM from the test and never see its stop.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
            ::sigaction(s, &dfl, nullptr);
        if (ns_fd >= 0) {
            if (::setns(ns_fd, CLONE_NEWNET) != 0)
                fail(2);
            // Like `ip netns exec`: a private /sys that shows this namespace's
            // interfaces (best effort: the ioctls work without it), and the
            // namespace's own hosts file when one is given.
            const bool own_mounts = ::unshare(CLONE_NEWNS) == 0 &&
                                    ::mount(nullptr, "/", nullptr, MS_SLAVE | MS_REC, nullptr) == 0;
            // Comes after setns(), because a new sysfs mount shows the network namespace of the
            // process that mounts it. The slave propagation set above keeps these mounts from
            // reaching the host.
            if (own_mounts && ::umount2("/sys", MNT_DETACH) == 0)
                ::mount("sysfs", "/sys", "sysfs", 0, nullptr);
            // Fatal, unlike /sys: otherwise the program would quietly resolve names from the
            // host's file. The hosts file takes effect only together with a namespace.
            if (hosts_file && (!own_mounts || ::mount(hosts_file, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0))
                fail(5);
        }
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, STDIN_FILENO);
        if (::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(out_fd, STDERR_FILENO) < 0)
            fail(3);
        // No test socket or file may leak into the program.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when execve failed. The descriptors were merely marked close-on-exec, not
        // closed, so the report pipe still works here.
        fail(4);
    }
    const int fork_errno = errno;
    ::close(err_pipe[1]);
    ::close(out_fd);
    if (ns_fd >= 0)
        ::close(ns_fd);
    if (pid < 0) {
        ::close(err_pipe[0]);
        errno = fork_errno;
        throw std::runtime_error(errno_text("Process: fork"));
    }
    ::setpgid(pid, pid);   // either side may win the race; both set the same

    int report[2] = {0, 0};
    ssize_t n;
    // Blocks until the child reports or exec closes its write end; zero bytes therefore mean the
    // program is running. The parent's own write end had to be closed first, or this would hang.
    while ((n = ::read(err_pipe[0], report, sizeof report)) < 0 && errno == EINTR) {
    }
    ::close(err_pipe[0]);
    pid_ = pid;
    if (n > 0) {
        // The child has already given up, so this wait is short and leaves no zombie behind.
        reap(true);
        // Indexed by the stage number passed to fail(); keep the two in step.
        static const char *const kStage[] = {"", "prctl", "setns", "redirect", "exec", "hosts file"};
        const int stage = (report[0] >= 1 && report[0] <= 5) ? report[0] : 4;
        throw std::runtime_error("Process: " + path + ": " + kStage[stage] + " failed: " +
                                 std::strerror(report[1]));
    }
}

// Returns true once the end is known, and may be called again after that. False means never
// started, still running (only without `block`) or a failed wait.
bool Process::reap(bool block)
{
    if (pid_ <= 0)
        return false;
    if (status_)
        return true;
    // Look first without reaping, so the group id cannot be reused while the
    // leftovers of the group (children the program started) are killed.
    siginfo_t si{};
    for (;;) {
        int r = ::waitid(P_PID, static_cast<id_t>(pid_), &si,
                         WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
        if (r == 0)
            break;
        if (errno != EINTR)
            return false;
    }
    // With WNOHANG, waitid also returns 0 when nothing has ended; si was zeroed, so si_pid is then
    // still 0.
    if (si.si_pid != pid_)
        return false;   // still running
    ::kill(-pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    // This is the raw wait status, not the exit code: exit code 1 is stored as 256. Callers need
    // WIFEXITED and WEXITSTATUS.
    status_ = st;
    if (stop_sent_ && !(WIFEXITED(st) && WEXITSTATUS(st) == 0)) {
        // A leak report of the sanitizer build ends the stop this way.
        ADD_FAILURE() << program_ << " (pid " << pid_ << ") ended its orderly stop with "
                      << (WIFEXITED(st) ? "status " + std::to_string(WEXITSTATUS(st))
                                        : "signal " + std::to_string(WTERMSIG(st)))
                      << " instead of status 0; its output says why";
    }
    return true;
}

bool Process::has_orderly_stop(const std::string &program)
{
    for (const char *p : {"apmgrd", "apcloudd", "apremoted", "logkeeperd"})
        if (program == p)
            return true;
    return false;
}

// More than a query: when the program has ended, this reaps it, kills the rest of its group and
// may record a test failure.
bool Process::running()
{
    return pid_ > 0 && !reap(false);
}

std::string Process::output() const
{
    return out_path_.empty() ? std::string() : read_file(out_path_);
}

// Gives up before the timeout when the program ends without having written the text.
bool Process::wait_output(const std::string &text, std::chrono::milliseconds timeout)
{
    bool ended = false;
    const bool found = wait_until(
        [&] {
            if (output().find(text) != std::string::npos)
                return true;
            if (!running()) {
                ended = true;
                return true;
            }
            return false;
        },
        timeout);
    // Whatever was written before the end is in the file now.
    return found && (!ended || output().find(text) != std::string::npos);
}

// lstat does not follow links, so a symbolic link counts even when its target does not exist.
bool Process::wait_path(const std::string &path, std::chrono::milliseconds timeout)
{
    struct stat st;
    return wait_until([&] { return ::lstat(path.c_str(), &st) == 0; }, timeout);
}

// running() comes first so that no signal goes to a process already reaped, whose id may belong to
// another by now. For a program with an orderly stop, the three signals named here commit it to
// ending with status 0, which reap() checks.
void Process::signal(int sig)
{
    if (running()) {
        if (sig == SIGTERM || sig == SIGUSR1 || sig == SIGUSR2)
            stop_sent_ = stop_sent_ || has_orderly_stop(program_);
        ::kill(pid_, sig);
    }
}

// An empty result means either never started or still running at the timeout; otherwise it is the
// raw wait status.
std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return std::nullopt;
    if (wait_until([&] { return !running(); }, timeout))
        return status_;
    return std::nullopt;
}

// An empty result also covers a program that had to be killed, though status_ is set by then. A
// program that ended earlier just gives its old status again.
std::optional<int> Process::stop(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return std::nullopt;
    if (status_)
        return status_;
    // Set before the signal and the wait, because reap() consults it as soon as it sees the end.
    stop_sent_ = has_orderly_stop(program_);
    ::kill(pid_, SIGTERM);
    if (auto st = wait_exit(timeout))
        return st;
    if (stop_sent_) {
        ADD_FAILURE() << program_ << " (pid " << pid_ << ") did not end within " << timeout.count()
                      << " ms of SIGTERM";
        stop_sent_ = false;   // the kill below is ours, not its stop
    }
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap(true);
    return std::nullopt;
}

// Returns the raw wait status, as wait_exit() does. `out` is filled even when the program overruns
// its time and this throws.
int run_program(const std::string &program, const Process::Options &opt, std::string *out,
                std::chrono::milliseconds timeout)
{
    Process p;
    p.start(program, opt);
    auto st = p.wait_exit(timeout);
    if (out != nullptr)
        *out = p.output();
    if (!st) {
        // With no time allowed, SIGTERM is followed almost at once by SIGKILL.
        p.stop(0ms);
        throw std::runtime_error("run_program: " + program + " did not end within " +
                                 std::to_string(timeout.count()) + " ms");
    }
    return *st;
}

// The old file is removed first, or the wait below could be satisfied by an earlier dump. The
// probe's exit status is not looked at; the file appearing is what counts.
std::vector<std::string> probe_dump(const ScratchRoot &root, const std::string &kind, const std::string &file)
{
    ::unlink(root.path(file).c_str());
    Process::Options o;
    o.root = root.dir();
    o.args = {kind};
    run_program("ctlprobe", o);
    wait_until([&] { return root.exists(file); });
    std::vector<std::string> lines;
    std::istringstream in(root.read(file));
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::optional<std::vector<uint8_t>> control_request(const ScratchRoot &root, uint16_t type, uint16_t ap_flag,
                                                    uint16_t ap_num, const std::vector<uint8_t> &data, size_t want)
{
    // The request header as the control socket defines it: ap_flag, action,
    // ac_msg_type, ap_num, ip[4], port, reserve, msg_data_len (i32).
    auto le16 = [](uint16_t v) { return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; };
    // The header takes 20 bytes, low byte first. Only the low 16 bits of the data length are
    // filled in, so `data` must stay below 65536 bytes: 300 bytes give 2c 01 00 00.
    std::vector<uint8_t> req;
    for (const auto &part : {le16(ap_flag), le16(0), le16(type), le16(ap_num), std::vector<uint8_t>{0, 0, 0, 0},
                             le16(0), le16(0),
                             std::vector<uint8_t>{static_cast<uint8_t>(data.size()),
                                                  static_cast<uint8_t>(data.size() >> 8), 0, 0},
                             data})
        req.insert(req.end(), part.begin(), part.end());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::string path = root.path("/var/ac_socket");
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    std::optional<std::vector<uint8_t>> reply;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        std::vector<uint8_t> got;
        uint8_t buf[256];
        // kPatience applies to each wait, not to the whole reply. A timeout, an error or a closed
        // connection ends the loop, and a reply shorter than `want` is dropped entirely; surplus
        // bytes are cut off. With `want` 0 nothing is read, and an empty vector means the request
        // was sent.
        while (got.size() < want) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(kPatience.count())) != 1)
                break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        if (got.size() >= want)
            reply = std::vector<uint8_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want));
    }
    ::close(fd);
    return reply;
}

} // namespace actest
