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
#include <mutex>

#include "ac_env.h"

namespace {

/* Room for this many cache lines of 4 KiB pages (about 4.5 MiB: the default
 * caches of two connections and the temporary b-trees of a statement); only
 * the lines ever used take memory. */
constexpr int kCacheLines = 1024;
constexpr int kCachePage = 4096;
alignas(16) unsigned char g_page_cache[kCacheLines * (kCachePage + 512)];

/*
 * SQLite's page cache from one static area. The daemons set malloc's mmap
 * threshold to 2048 bytes, so each page SQLite took from malloc (the files'
 * cache lines, the temporary b-trees of a count(distinct)) was an mmap and a
 * munmap of its own: the two-hour slots of the client statistics took twice
 * as long for it.
 * Lines beyond the area, or of larger pages, still come from malloc. SQLite
 * takes this only before it is initialised, that is before the process's
 * first connection; later it is refused and nothing changes.
 */
void use_static_page_cache()
{
    static std::once_flag once;
    std::call_once(once, [] {
        int header = 0;
        if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK)
            return;
        const int line = kCachePage + ((header + 15) & ~15);
        if (header < 0 || static_cast<size_t>(line) * kCacheLines > sizeof g_page_cache)
            return;
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, g_page_cache, line, kCacheLines);
    });
}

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
    use_static_page_cache();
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
