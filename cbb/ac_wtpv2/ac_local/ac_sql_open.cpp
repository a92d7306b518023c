/*
 * Opening a database file: mode 0600 and the busy time-out, for every
 * connection of every program.
 */
#include "ac_sql_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ac_env.h"

namespace {

/*
 * The files hold keys and passwords: make the file ourselves with mode 0600
 * before SQLite opens it (SQLite's journal takes the database's mode), and
 * narrow the mode of a file left by an older firmware.
 */
bool prepare_file(const char *path)
{
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        AC_ERR("open %s: %s\n", path, strerror(errno));
        return false;
    }
    if (fchmod(fd, 0600) != 0)
        AC_ERR("chmod %s: %s\n", path, strerror(errno));
    close(fd);
    return true;
}

} // namespace

sqlite3 *ac_sql_open(const char *appliance_path)
{
    char path[512];
    if (!appliance_path || ac_path(path, sizeof(path), appliance_path) != 0 || !prepare_file(path))
        return nullptr;
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(path, &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(h); // SQLite may hand back a handle even when the open fails
        return nullptr;
    }
    /* An operator's sqlite3, a backup or another program may hold a lock on
     * the file at any time: wait for it rather than fail the statement. */
    sqlite3_busy_timeout(h, AC_SQL_BUSY_TIMEOUT_MS);
    return h;
}
