// Host build of the program starts and process signals: journalled, not
// done; a test may name a harmless stand-in that is run in the program's
// place so that callers reading a program's output can be exercised.
#include "plat_proc.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ac_env.h"
#include "plat_io.h"

using namespace ac::platform;

namespace {

bool plain_word(const char *s)
{
    // An empty argument must be quoted as '' or it would vanish from the journalled line.
    if (!*s)
        return false;
    for (; *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (!(std::isalnum(c) || std::strchr("._-/:=,@%+[]", c)))
            return false;
    }
    return true;
}

std::string quoted(const char *s)
{
    if (plain_word(s))
        return s;
    std::string q = "'";
    for (; *s; ++s) {
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and reopens them: it's becomes 'it'\''s'.
        if (*s == '\'')
            q += "'\\''";
        else
            q += *s;
    }
    return q + "'";
}

// Runs the stand-in with the vector as its arguments and collects its output.
int run_standin(const char *standin, const char *const argv[], char *out, size_t out_size)
{
    std::vector<const char *> av{standin};
    for (size_t i = 0; argv[i]; ++i)
        av.push_back(argv[i]);
    av.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::execv(standin, const_cast<char *const *>(av.data()));
        _exit(127);
    }
    ::close(fds[1]);
    size_t used = 0;
    char buf[4096];
    for (;;) {
        ssize_t r = ::read(fds[0], buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        if (out && out_size > 0 && used < out_size - 1) {
            size_t n = std::min(static_cast<size_t>(r), out_size - 1 - used);
            std::memcpy(out + used, buf, n);
            used += n;
        }
    }
    ::close(fds[0]);
    if (out && out_size > 0)
        out[used] = '\0';
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A failed exec shows up as 127, and an end by signal as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

extern "C" int doSystemExec(const char *const argv[], int background, char *out, size_t out_size)
{
    if (out && out_size > 0)
        out[0] = '\0';
    if (!argv || !argv[0] || !*argv[0])
        return -1;
    std::string line;
    for (size_t i = 0; argv[i]; ++i) {
        if (i)
            line += ' ';
        line += quoted(argv[i]);
    }
    if (background)
        line += " &";
    if (!journal(line))
        return -1;
    const char *standin = std::getenv("AC_PROGRAM_STANDIN");
    if (background || !standin || !*standin)
        return 0;
    return run_standin(standin, argv, out, out_size);
}

// No signal is sent; the result tells only whether the line was journalled.
extern "C" int signal_pid(int pid, int sig)
{
    return journal("kill -" + std::to_string(sig) + " " + std::to_string(pid)) ? 0 : -1;
}
