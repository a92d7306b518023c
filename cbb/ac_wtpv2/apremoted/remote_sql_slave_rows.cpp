/*
 * Each slave's share of the store: a slave's uploads cost only its own rows
 * (remote_sql_db.h).
 *
 * A slave keeps at most REMOTE_SLAVE_CLIENT_ROWS client rows and
 * REMOTE_SLAVE_SESSION_ROWS session rows of its own (acmac). A batch that
 * takes it past its bound removes its oldest rows (lowest id: stored first)
 * in the same transaction, so no commit ever leaves it above the bound, and
 * down to a thirty-second below the bound: a slave that goes on uploading
 * is trimmed once in a thirty-second of its bound, not at every batch.
 * Removing many rows at once touches each page of the client-MAC index
 * about once; a thousand at every batch would touch most of them every
 * time, and a whole sixteenth at once stalls the receive thread longer.
 *
 * Cheap, since batches run on the receive thread: an index on acmac lets the
 * count and the trim seek to the slave's own rows, the trim walks only the
 * rows it removes, and what is known of each slave's rows says when anything
 * is due at all:
 *   - sessions are only ever inserted by a batch, so their number is kept
 *     exact from one count on (at the slave's first batch), raised by each
 *     batch and lowered by each trim; every other removal of rows (clean-up,
 *     history reset, a batch rolled back, a new connection) forgets it;
 *   - a client record may update a row that is already the slave's, or take
 *     over another slave's, so its number is only an upper estimate (raised
 *     by every record) and the slave's client rows are counted before a trim:
 *     at most a few thousand index entries.
 */
#include <cstdint>
#include <string>
#include <unordered_map>

#include "ac_env.h"
#include "ac_ratelimit.h"
#include "remote_sql_db.h"

namespace {

struct slave_table {
    const char *name;
    const char *count_sql;
    /* ?1 the slave, ?2 the number of rows to remove less one: the newest row
     * to go is found by walking from the slave's oldest, and it goes with
     * every older row of the slave. */
    const char *trim_sql;
    int64_t bound;
    /* Rows come only from a batch's inserts: the number kept is exact. */
    bool exact;
};

const slave_table kTables[REMOTE_SLAVE_TABLES] = {
    {"client",
     "select count(*) from " REMOTE_CLIENT_TABLE " where acmac=?",
     "delete from " REMOTE_CLIENT_TABLE " where acmac=?1 and id<=(select id from " REMOTE_CLIENT_TABLE
     " where acmac=?1 order by id limit 1 offset ?2)",
     REMOTE_SLAVE_CLIENT_ROWS, false},
    {"session",
     "select count(*) from " REMOTE_TIME_TABLE " where acmac=?",
     "delete from " REMOTE_TIME_TABLE " where acmac=?1 and id<=(select id from " REMOTE_TIME_TABLE
     " where acmac=?1 order by id limit 1 offset ?2)",
     REMOTE_SLAVE_SESSION_ROWS, true},
};

/* Rows a trim leaves: a month of a site of 4,096 clients (245,760
 * sessions) is still whole after a trim. */
constexpr int64_t keep_of(int64_t bound)
{
    return bound - bound / 32;
}

/* What is known of each slave's rows per table; -1 nothing (counted at its
 * next batch). All forgotten at once when it would hold more slaves than
 * this: every slave is then counted again, nothing else is lost. */
constexpr size_t kMaxSlaves = 1024;
struct known_rows {
    int64_t rows[REMOTE_SLAVE_TABLES] = {-1, -1};
};
std::unordered_map<std::string, known_rows> g_known GUARDED_BY(g_remote_sql_lock);

ac_ratelimit g_trim_lines;

} // namespace

int remote_slave_rows_added(sqlite3 *h, remote_slave_table t, const std::string &acmac, size_t added,
                            std::string *err)
{
    const slave_table &tab = kTables[t];
    auto it = g_known.find(acmac);
    if (it == g_known.end()) {
        if (g_known.size() >= kMaxSlaves)
            g_known.clear();
        it = g_known.emplace(acmac, known_rows{}).first;
    }
    int64_t &rows = it->second.rows[t];
    if (rows >= 0)
        rows += static_cast<int64_t>(added);
    if (rows >= 0 && rows <= tab.bound)
        return SQLITE_OK;
    if (rows < 0 || !tab.exact) {
        int n = 0;
        const int rc = remote_sql_count(h, tab.count_sql, {acmac}, &n, err);
        if (rc != SQLITE_OK) {
            rows = -1;
            return rc;
        }
        rows = n;
        if (rows <= tab.bound)
            return SQLITE_OK;
    }
    const int64_t excess = rows - keep_of(tab.bound);
    const int rc = remote_sql_run(h, tab.trim_sql, {acmac, static_cast<long long>(excess - 1)}, {}, err);
    if (rc != SQLITE_OK) {
        rows = -1;
        return rc;
    }
    const int removed = sqlite3_changes(h);
    rows -= removed;
    unsigned held = 0;
    if (ac_ratelimit_allow(&g_trim_lines, &held)) {
        if (held)
            AC_DBG("%u lines like the next held back\n", held);
        AC_DBG("slave %s passed its %lld %s rows: its %d oldest removed\n", acmac.c_str(),
               static_cast<long long>(tab.bound), tab.name, removed);
    }
    return SQLITE_OK;
}

void remote_slave_rows_forget(const std::string &acmac)
{
    g_known.erase(acmac);
}

void remote_slave_rows_forget_all(void)
{
    g_known.clear();
}
