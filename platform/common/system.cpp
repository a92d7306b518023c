// Host build of libcommon's shell, process and file calls. Whatever would
// change the host is journalled instead of done.
#include "libcommon.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "ac_env.h"
#include "cfm_cmd.h"
#include "plat_io.h"

using namespace ac::platform;

// Formats the command, journals it and then hands the same text to host_cfm_command; no shell is
// started here. The journal write comes first and must succeed: if it fails, the result is -1 and
// host_cfm_command is not called.
extern "C" int doSystemCmd(const char *fmt, ...)
{
    if (!fmt)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    std::string line = vformat(fmt, ap);
    va_end(ap);
    if (!journal(line))
        return -1;
    host_cfm_command(line);
    return 0;
}

// Sends no signal: "httpd" with 15 is recorded as "killall -15 httpd". The result tells whether
// the line was written, not whether such a process exists.
extern "C" int send_signal(const char *name, int sig)
{
    if (!name)
        return -1;
    return journal("killall -" + std::to_string(sig) + " " + name) ? 0 : -1;
}

extern "C" int set_system_clock(long long secs)
{
    return journal("settimeofday " + std::to_string(secs)) ? 0 : -1;
}

extern "C" int send_msg_to_netctrl(int module, const char *msg)
{
    if (!msg)
        return -1;
    return journal("send_msg_to_netctrl " + std::to_string(module) + " " + msg) ? 0 : -1;
}

// Unlike the calls above, this one writes a real file, at the path ac_path gives. Mode 0 replaces
// the content and mode 1 appends; other modes fail before the file is touched. Directories are not
// created, so a missing one makes the open fail.
extern "C" int do_file_cmd(const char *path, int mode, const char *fmt, ...)
{
    if (!path || !fmt || (mode != 0 && mode != 1))
        return -1;
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == 0 ? O_TRUNC : O_APPEND);
    int fd = ::open(ac_path(path).c_str(), flags, 0644);
    if (fd < 0)
        return -1;
    const char *p = text.data();
    size_t n = text.size();
    int rc = 0;
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            rc = -1;
            break;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    // close can report a late write error, so its result counts too.
    if (::close(fd) != 0)
        rc = -1;
    return rc;
}

extern "C" int check_file_exist(const char *path)
{
    // A directory counts as existing; a symbolic link is followed, so a dangling one gives 0.
    struct stat st;
    return path && ::stat(ac_path(path).c_str(), &st) == 0 ? 1 : 0;
}

namespace {

// Content of a small /proc file ("" when it cannot be read).
std::string proc_text(const std::string &path)
{
    auto text = read_file(path);
    if (!text)
        return {};
    return *text;
}

// A process that ends while it is being looked at yields empty texts, hence no match rather than
// an error.
bool process_named(const char *pid, const char *name)
{
    std::string dir = std::string("/proc/") + pid;
    std::string comm = proc_text(dir + "/comm");
    if (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    if (comm == name)
        return true;
    // The kernel cuts the command name to 15 characters; argv[0] has it whole.
    std::string cmdline = proc_text(dir + "/cmdline");
    // NUL bytes separate the arguments in cmdline, so the first piece is argv[0];
    // "/usr/sbin/httpd" is then cut to "httpd".
    std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    size_t slash = argv0.rfind('/');
    if (slash != std::string::npos)
        argv0.erase(0, slash + 1);
    return !argv0.empty() && argv0 == name;
}

} // namespace

extern "C" int check_app(const char *name)
{
    if (!name || !*name)
        return 0;
    DIR *d = ::opendir("/proc");
    if (!d)
        return 0;
    int found = 0;
    while (struct dirent *e = ::readdir(d)) {
        // Processes are the all-digit entries of /proc; the others, such as "self", are skipped.
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        if (std::strspn(e->d_name, "0123456789") != std::strlen(e->d_name))
            continue;
        if (process_named(e->d_name, name)) {
            found = 1;
            break;
        }
    }
    ::closedir(d);
    return found;
}

extern "C" long get_uptime(void)
{
    struct sysinfo si;
    if (::sysinfo(&si) != 0)
        return 0;
    return si.uptime;
}
