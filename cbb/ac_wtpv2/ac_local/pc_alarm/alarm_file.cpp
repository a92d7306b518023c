/*
 * The alarm file of an alarm policy: "/var/" followed by the policy's name,
 * numbered entries appended by the main thread, read and cut by the mail
 * check of the housekeeping thread, every step under g_mail_mutex.
 *
 * The name comes from a setting and the file sits among the system's own
 * files in "/var": it must be one file-name component and none of theirs
 * (ac_var_files.h), and the file is never reached through a symbolic link.
 * Any other byte of the name (blanks, GB2312 text) stays as it is. A policy
 * refused a file keeps its entries here in memory instead, for its mail.
 * "/var" is memory, and a failed mail keeps its entries for the next try:
 * a file (or the entries held in memory) holds at most ALARM_FILE_MAX
 * bytes, its oldest entries going first.
 *
 * Alarms come from APs' datagrams, which any host can forge: the lines of a
 * file at its bound, or of one that cannot be written, are limited by kind.
 */
#include "pc_alarm.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "ac_env.h"
#include "ac_ratelimit.h"
#include "ac_var_files.h"
#include "acwtp.h"
#include "libcommon.h"
#include "mail_alarm.h"

namespace {

constexpr const char kVarDir[] = "/var/";
/* The file name is the policy name cut to this many characters. */
constexpr size_t kFileNameMax = AP_POLICY_NAME_LEN - 1;

/* The policy's file name (cut to its 31 characters). */
std::string_view file_name_of(const char *policy_name)
{
    return std::string_view(policy_name, strnlen(policy_name, kFileNameMax));
}

/* The side file of a replace: the file's name followed by this. */
constexpr char kSideSuffix = '~';
/* Policies refused a file whose entries are held in memory at once; the
 * policies of a site are far fewer. */
constexpr size_t kHeldMax = 64;

/* The entries of the policies refused a file, by their account's path. */
std::map<std::string, std::string> s_held GUARDED_BY(g_mail_mutex);
/* The names already reported as refused a file: one line per policy. */
std::set<std::string> s_refused GUARDED_BY(g_mail_mutex);

} // namespace

std::string alarm_printable(std::string_view s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

namespace {

/* Opens an alarm file (root applied) without following a symbolic link;
 * anything but a regular file is refused. -1 with errno set on failure. */
int open_alarm_file(const char *path, int flags)
{
    int fd = open(ac_path(path).c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool read_all(int fd, std::string *out)
{
    out->clear();
    char buf[4096];
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(out->size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out->append(buf, static_cast<size_t>(n));
    }
}

/* A regular file takes a write whole, short only when its file system is
 * full ("/var" is memory): that fails. */
bool write_at(int fd, const char *p, size_t n, off_t at)
{
    ssize_t w = n ? pwrite(fd, p, n, at) : 0;
    if (w >= 0 && static_cast<size_t>(w) != n)
        errno = ENOSPC;
    return w >= 0 && static_cast<size_t>(w) == n;
}

/* Replaces the file at `path` by `text` from `from` on, plus `tail`: written
 * to a side file and renamed over it, so a reader (the web interface, the
 * mail check) sees the old file or the new one, never one half-rewritten.
 * The side name ends in '~', which no policy's file name and none of the
 * system's files in "/var" has. */
bool replace_file(const char *path, const std::string &text, size_t from, const std::string &tail)
{
    const std::string real = ac_path(path);
    const std::string side = real + kSideSuffix;
    unlink(side.c_str()); // left by a stop in the middle of a replace
    int fd = open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write_at(fd, text.data() + from, text.size() - from, 0) &&
              write_at(fd, tail.data(), tail.size(), static_cast<off_t>(text.size() - from));
    int err = errno;
    close(fd);
    if (ok && rename(side.c_str(), real.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        unlink(side.c_str());
        errno = err;
    }
    return ok;
}

/* Whether an entry ("<number>.\t\t") begins at `pos`. */
bool entry_at(const std::string &text, size_t pos)
{
    size_t digits = 0;
    while (pos + digits < text.size() && text[pos + digits] >= '0' && text[pos + digits] <= '9')
        digits++;
    return digits > 0 && text.compare(pos + digits, 3, ".\t\t") == 0;
}

/* The first entry boundary at or after `need` (an entry begins after the two
 * empty lines that end the one before it), or the end of the text; counts
 * the entries before it. */
size_t entry_boundary(const std::string &text, size_t need, int *entries)
{
    *entries = 0;
    size_t pos = 0;
    for (;;) {
        if (pos >= need && (pos == text.size() || entry_at(text, pos)))
            return pos;
        size_t end = text.find("\n\n\n", pos);
        while (end != std::string::npos && end + 3 < text.size() && !entry_at(text, end + 3))
            end = text.find("\n\n\n", end + 1);
        (*entries)++;
        if (end == std::string::npos)
            return text.size();
        pos = end + 3;
    }
}

bool name_may_be_file(std::string_view n)
{
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
           n.back() != kSideSuffix && !ac_var::reserved(n);
}

/* Whether an account's path names a file, or entries held in memory. */
bool path_is_file(const char *path)
{
    const std::string_view p(path);
    return p.substr(0, sizeof kVarDir - 1) == kVarDir && name_may_be_file(p.substr(sizeof kVarDir - 1));
}

/* One numbered entry. The counter is the main thread's. */
std::string make_entry(const char *line)
{
    char when[32];
    alarm_local_time(ac_time(), when, sizeof when);
    ++g_alarm_entry_num;
    char head[64];
    snprintf(head, sizeof head, "%u.\t\t%s\t", g_alarm_entry_num, when);
    return std::string(head) + line + "\n\n\n";
}

/* The policy refused a file: its entry joins those held in memory, within
 * the same bound as a file. */
void hold_entry(const char *path, const std::string &entry) REQUIRES(g_mail_mutex)
{
    auto it = s_held.find(path);
    if (it == s_held.end()) {
        if (s_held.size() >= kHeldMax) {
            static ac_ratelimit s_lines;
            AC_ERR_LIMITED(s_lines, "alarms of %s not kept: %zu policies without an alarm file hold entries already\n",
                           alarm_printable(path).c_str(), s_held.size());
            return;
        }
        it = s_held.emplace(path, std::string()).first;
    }
    std::string &text = it->second;
    if (text.size() + entry.size() > ALARM_FILE_MAX) {
        int dropped = 0;
        const size_t cut = entry_boundary(text, text.size() + entry.size() - ALARM_FILE_MAX, &dropped);
        text.erase(0, cut);
        mail_file_front_dropped(path, cut);
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "alarms of %s keep at most %zu bytes: dropped the %d oldest entries (%zu bytes)\n",
                       alarm_printable(path).c_str(), static_cast<size_t>(ALARM_FILE_MAX), dropped, cut);
    }
    text += entry;
    mail_mark_file(path);
}

} // namespace

bool alarm_policy_name_ok(const char *name)
{
    return name && name_may_be_file(file_name_of(name));
}

bool alarm_file_path(const char *policy_name, char *out, size_t n)
{
    if (n)
        out[0] = '\0';
    if (!policy_name || !policy_name[0])
        return false;
    const std::string_view name = file_name_of(policy_name);
    int len = snprintf(out, n, "%s%.*s", kVarDir, static_cast<int>(name.size()), name.data());
    return len > 0 && static_cast<size_t>(len) < n;
}

int produce_alarm_logfile(const char *line, const char *policy_name)
{
    if (!line || !line[0] || !policy_name || !policy_name[0])
        return 0;
    char path[64];
    if (!alarm_file_path(policy_name, path, sizeof path))
        return 0;
    if (!alarm_policy_name_ok(policy_name)) {
        const std::string entry = make_entry(line);
        ac_lock_guard hold(g_mail_mutex);
        const std::string name(file_name_of(policy_name));
        if (s_refused.insert(name).second) {
            if (s_refused.size() > kHeldMax) // a bound, at the cost of a repeated line
                s_refused = {name};
            AC_ERR("alarm policy \"%s\": not a file name, or the name of one of the system's files in /var; "
                   "no alarm file, its alarms are mailed from memory\n",
                   alarm_printable(name).c_str());
        }
        hold_entry(path, entry);
        return 0;
    }

    ac_lock_guard hold(g_mail_mutex);
    int fd = open_alarm_file(path, O_RDWR | O_CREAT);
    if (fd < 0) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "fopen the file failed: %s: %s\n", alarm_printable(path).c_str(), strerror(errno));
        return 0;
    }
    const std::string entry = make_entry(line);

    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    const size_t size = ok ? static_cast<size_t>(st.st_size) : 0;
    std::string text;
    if (ok && size + entry.size() > ALARM_FILE_MAX && (ok = read_all(fd, &text))) {
        int dropped = 0;
        const size_t cut = entry_boundary(text, text.size() + entry.size() - ALARM_FILE_MAX, &dropped);
        ok = replace_file(path, text, cut, entry);
        if (ok) {
            mail_file_front_dropped(path, cut);
            static ac_ratelimit s_lines;
            AC_ERR_LIMITED(s_lines,
                           "alarm file %s keeps at most %zu bytes: dropped its %d oldest entries (%zu bytes)\n",
                           alarm_printable(path).c_str(), static_cast<size_t>(ALARM_FILE_MAX), dropped, cut);
        }
    } else if (ok) {
        ok = write_at(fd, entry.data(), entry.size(), static_cast<off_t>(size));
    }
    int err = errno;
    close(fd);
    if (!ok) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "write %s failed: %s\n", alarm_printable(path).c_str(), strerror(err));
        return 0;
    }
    mail_mark_file(path);
    return 1;
}

void alarm_held_clear(void)
{
    s_held.clear();
    s_refused.clear();
}

bool alarm_file_exists(const char *path)
{
    if (!path_is_file(path)) {
        auto it = s_held.find(path);
        return it != s_held.end() && !it->second.empty();
    }
    return check_file_exist(path);
}

bool alarm_file_read(const char *path, std::string *out)
{
    if (!path_is_file(path)) {
        auto it = s_held.find(path);
        if (it == s_held.end())
            return false;
        *out = it->second;
        return true;
    }
    int fd = open_alarm_file(path, O_RDONLY);
    if (fd < 0)
        return false;
    bool ok = read_all(fd, out);
    close(fd);
    return ok;
}

void alarm_file_cut_front(const char *path, size_t n)
{
    if (n == 0)
        return;
    if (!path_is_file(path)) {
        auto it = s_held.find(path);
        if (it != s_held.end() && it->second.size() <= n)
            s_held.erase(it);
        else if (it != s_held.end())
            it->second.erase(0, n);
        return;
    }
    int fd = open_alarm_file(path, O_RDWR);
    std::string text;
    if (fd < 0 || !read_all(fd, &text)) {
        AC_ERR("rewrite %s failed: %s\n", alarm_printable(path).c_str(), strerror(errno));
        if (fd >= 0)
            close(fd);
        return;
    }
    if (text.size() <= n) {
        // All of it was mailed: the file goes, and the next entry starts a new one.
        close(fd);
        if (unlink(ac_path(path).c_str()) != 0)
            AC_ERR("remove %s failed: %s\n", alarm_printable(path).c_str(), strerror(errno));
        return;
    }
    close(fd);
    if (!replace_file(path, text, n, std::string()))
        AC_ERR("rewrite %s failed: %s\n", alarm_printable(path).c_str(), strerror(errno));
}
