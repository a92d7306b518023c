// Stand-in for a daemon in the harness's own test: prints the settings it was
// given, optionally its network interfaces, creates a file, then waits for
// SIGTERM and exits 0 (or CODE, or aborts, as a leak found at a sanitizer
// build's stop does).
//   ac_test_echo_env [--env NAME] [--ifs] [--touch PATH] [--spawn]
//                    [--exit CODE] [--ignore-term] [--term-exit CODE] [--term-abort]
// PATH is an appliance path, created under AC_ROOT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

namespace {

void print_var(const char *name)
{
    const char *v = std::getenv(name);
    std::printf("%s=%s\n", name, v != nullptr ? v : "(unset)");
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);

    print_var("AC_ROOT");
    print_var("AC_LAN_IF");
    print_var("AC_TIME_SCALE");

    bool ignore_term = false, term_abort = false;
    int term_status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--env" && next != nullptr) {
            print_var(next);
            ++i;
        } else if (a == "--ifs") {
            if (struct if_nameindex *ifs = if_nameindex()) {
                for (struct if_nameindex *p = ifs; p->if_index != 0; ++p)
                    std::printf("if: %s\n", p->if_name);
                if_freenameindex(ifs);
            }
        } else if (a == "--touch" && next != nullptr) {
            const char *root = std::getenv("AC_ROOT");
            const std::string path = std::string(root != nullptr ? root : "") + next;
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0)
                std::printf("touch %s: %s\n", path.c_str(), std::strerror(errno));
            else
                close(fd);
            ++i;
        } else if (a == "--spawn") {
            // A child of its own, as daemons start helpers; it only waits.
            pid_t pid = fork();
            if (pid == 0) {
                for (;;)
                    pause();
            }
            std::printf("child %d\n", static_cast<int>(pid));
        } else if (a == "--exit" && next != nullptr) {
            std::printf("exiting %s\n", next);
            return std::atoi(next);
        } else if (a == "--ignore-term") {
            ignore_term = true;
        } else if (a == "--term-exit" && next != nullptr) {
            term_status = std::atoi(next);
            ++i;
        } else if (a == "--term-abort") {
            term_abort = true;
        } else {
            std::printf("unknown argument %s\n", a.c_str());
            return 2;
        }
    }

    std::printf("ready\n");
    if (ignore_term) {
        signal(SIGTERM, SIG_IGN);
        sigprocmask(SIG_UNBLOCK, &term, nullptr);
        for (;;)
            pause();
    }
    int sig = 0;
    sigwait(&term, &sig);
    std::printf("terminated\n");
    if (term_abort)
        std::abort();
    return term_status;
}
