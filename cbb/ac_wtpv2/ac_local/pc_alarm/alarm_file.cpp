/*
 * The alarm file of an alarm policy: "/var/" followed by the policy's name,
 * numbered entries appended by the main thread, read and cut by the mail
 * check of the housekeeping thread, every step under g_mail_mutex.
 *
 * The name comes from a setting and the file sits among the system's own
 * files in "/var": it must be a plain name and none of theirs
 * (ac_var_files.h), and the file is never reached through a symbolic link.
 * "/var" is memory, and a failed mail keeps its entries for the next try:
 * a file holds at most ALARM_FILE_MAX bytes, its oldest entries going first.
 */
#include "pc_alarm.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "ac_env.h"
#include "ac_var_files.h"
#include "acwtp.h"
#include "mail_alarm.h"
#include "portal_page_text.h"

namespace {

constexpr const char kVarDir[] = "/var/";
/* The file name is the policy name cut to this many characters. */
constexpr size_t kFileNameMax = AP_POLICY_NAME_LEN - 1;

/* The policy's file name (cut to its 31 characters). */
std::string_view file_name_of(const char *policy_name)
{
    return std::string_view(policy_name, strnlen(policy_name, kFileNameMax));
}

/* A name for an error line: bytes outside printable ASCII as \xNN. */
std::string printable(std::string_view s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c > 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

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
 * The side name ends in '~', which no plain policy name and none of the
 * system's files in "/var" has. */
bool replace_file(const char *path, const std::string &text, size_t from, const std::string &tail)
{
    const std::string real = ac_path(path);
    const std::string side = real + "~";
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

} // namespace

bool alarm_policy_name_ok(const char *name)
{
    if (!name)
        return false;
    const std::string_view n = file_name_of(name);
    return portal_plain_name(n) && !ac_var::reserved(n);
}

bool alarm_file_path(const char *policy_name, char *out, size_t n)
{
    if (n)
        out[0] = '\0';
    if (!alarm_policy_name_ok(policy_name))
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
    if (!alarm_file_path(policy_name, path, sizeof path)) {
        AC_ERR("alarm policy \"%s\": not a plain file name, or the name of one of the system's files in /var; "
               "no alarm file\n",
               printable(file_name_of(policy_name)).c_str());
        return 0;
    }
    char when[32];
    alarm_local_time(ac_time(), when, sizeof when);

    ac_lock_guard hold(g_mail_mutex);
    int fd = open_alarm_file(path, O_RDWR | O_CREAT);
    if (fd < 0) {
        AC_ERR("fopen the file failed: %s: %s\n", path, strerror(errno));
        return 0;
    }
    ++g_alarm_entry_num;
    char head[64];
    snprintf(head, sizeof head, "%u.\t\t%s\t", g_alarm_entry_num, when);
    const std::string entry = std::string(head) + line + "\n\n\n";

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
            AC_ERR("alarm file %s keeps at most %zu bytes: dropped its %d oldest entries (%zu bytes)\n", path,
                   static_cast<size_t>(ALARM_FILE_MAX), dropped, cut);
        }
    } else if (ok) {
        ok = write_at(fd, entry.data(), entry.size(), static_cast<off_t>(size));
    }
    int err = errno;
    close(fd);
    if (!ok) {
        AC_ERR("write %s failed: %s\n", path, strerror(err));
        return 0;
    }
    mail_mark_file(path);
    return 1;
}

bool alarm_file_read(const char *path, std::string *out)
{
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
    int fd = open_alarm_file(path, O_RDWR);
    std::string text;
    if (fd < 0 || !read_all(fd, &text)) {
        AC_ERR("rewrite %s failed: %s\n", path, strerror(errno));
        if (fd >= 0)
            close(fd);
        return;
    }
    if (text.size() <= n) {
        // All of it was mailed: the file goes, and the next entry starts a new one.
        close(fd);
        if (unlink(ac_path(path).c_str()) != 0)
            AC_ERR("remove %s failed: %s\n", path, strerror(errno));
        return;
    }
    close(fd);
    if (!replace_file(path, text, n, std::string()))
        AC_ERR("rewrite %s failed: %s\n", path, strerror(errno));
}
