/*
 * File operations of the portal store (see portal_files.h).
 */
#include "portal_files.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "ac_env.h"

namespace {

// Copies, replaces and removes files for the portal store. The public functions put their paths
// under the root, and the helpers below take paths that are already rooted. Writes and copies all
// end in write_replacing, which calls a fill function on a temporary file and renames it over the
// target only if every step succeeded. Removal by time id walks a directory and uses this callback
// to empty matching subdirectories.
int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path); // a failure leaves that entry; the walk goes on
    return 0;
}

/* An appliance path under the root. */
std::string rooted(const char *path)
{
    return ac_path(std::string_view(path));
}

/* Writes `to` whole or not at all: into a temporary file beside it, then
 * renamed over it, so a reader never finds half a file. */
int write_replacing(const std::string &to, const std::function<int(int)> &fill)
{
    std::string tmp = to + ".tmp";
    // O_TRUNC clears what an interrupted run may have left, and O_NOFOLLOW refuses a link under
    // the temporary name.
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0)
        return -1;
    int rc = fill(out);
    // close can report a write error that came late, so it is checked before the rename makes the
    // data visible.
    if (close(out) != 0)
        rc = -1;
    if (rc == 0 && rename(tmp.c_str(), to.c_str()) != 0)
        rc = -1;
    if (rc != 0)
        unlink(tmp.c_str());
    return rc;
}

int write_all(int fd, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        // write may take only part of the data: if 5000 of 8192 bytes go out, the loop continues
        // with the remaining 3192. A result of 0 counts as failure, or the loop might never end.
        ssize_t n = write(fd, p, len);
        if (n <= 0)
            return -1;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

int copy_one(const std::string &from, const std::string &to)
{
    // Opened before the temporary file is created, so a missing source leaves the target directory
    // untouched.
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return -1;
    int rc = write_replacing(to, [in](int out) {
        char buf[8192];
        for (;;) {
            ssize_t n = read(in, buf, sizeof buf);
            if (n == 0)
                return 0;
            if (n < 0 || write_all(out, buf, static_cast<size_t>(n)) != 0)
                return -1;
        }
    });
    close(in);
    return rc;
}

} // namespace

bool portal_name_has_time_id(const char *name, const char *time_id)
{
    // An empty id is refused because strstr would find it in every name.
    if (!name || !time_id || !time_id[0])
        return false;
    size_t n = strlen(time_id);
    // Later occurrences count too. With id 100, "1100_100.jpg" fails at the first match, which
    // follows a digit, and passes at the second.
    for (const char *p = strstr(name, time_id); p; p = strstr(p + 1, time_id)) {
        bool digit_before = p > name && isdigit((unsigned char)p[-1]);
        bool digit_after = isdigit((unsigned char)p[n]);
        if (!digit_before && !digit_after)
            return true;
    }
    return false;
}

int portal_remove_by_time_id(const char *dir, const char *time_id)
{
    std::string base = rooted(dir);
    DIR *d = opendir(base.c_str());
    if (!d)
        return 0;
    int removed = 0;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..") || !portal_name_has_time_id(e->d_name, time_id))
            continue;
        std::string path = base + "/" + e->d_name;
        struct stat st;
        // lstat describes a link itself, so a link to a directory goes to unlink and its target's
        // contents stay.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        // FTW_DEPTH visits contents before their directory, which must be empty to be removed;
        // FTW_PHYS keeps the walk from following links.
        if (S_ISDIR(st.st_mode))
            nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
        else
            unlink(path.c_str());
        removed++;
    }
    closedir(d);
    return removed;
}

int portal_copy_dir_files(const char *src, const char *dst)
{
    std::string from = rooted(src);
    std::string to = rooted(dst);
    DIR *d = opendir(from.c_str());
    if (!d)
        return -1;
    int copied = 0;
    while (struct dirent *e = readdir(d)) {
        std::string path = from + "/" + e->d_name;
        struct stat st;
        // This also drops "." and "..", subdirectories and links.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A file that fails to copy is left out of the count and the loop goes on, so a result of
        // 0 or more does not prove that all were copied.
        if (copy_one(path, to + "/" + e->d_name) == 0)
            copied++;
    }
    closedir(d);
    return copied;
}

int portal_write_file(const char *path, const char *text)
{
    return portal_write_data(path, text, strlen(text));
}

int portal_write_data(const char *path, const void *data, size_t len)
{
    return write_replacing(rooted(path), [data, len](int out) { return write_all(out, data, len); });
}

int portal_copy_file(const char *src, const char *dst)
{
    return copy_one(rooted(src), rooted(dst));
}

int portal_remove_file(const char *path)
{
    std::string p = rooted(path);
    // errno is read only after unlink has failed; a file already absent counts as removed.
    return unlink(p.c_str()) == 0 || errno == ENOENT ? 0 : -1;
}
