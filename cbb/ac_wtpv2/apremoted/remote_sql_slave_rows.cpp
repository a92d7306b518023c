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
 * The slaves of one source address together keep at most
 * REMOTE_ADDR_CLIENT_ROWS and REMOTE_ADDR_SESSION_ROWS (acip: the address of
 * the link each row was stored from), trimmed the same way, their oldest
 * first: fresh identities from one host cost no more than four slaves. A
 * slave that moves keeps its earlier rows counted at the address they came
 * from; what it stores now counts at its new one.
 *
 * Cheap, since batches run on the receive thread: an index on acmac lets the
 * count and the trim seek to the slave's own rows, the trim walks only the
 * rows it removes, and what is known of each slave's and each address's rows
 * says when anything is due at all:
 *   - sessions are only ever inserted by a batch, so their number is kept
 *     exact from one count on (at the slave's first batch), raised by each
 *     batch and lowered by each trim; every other removal of rows (clean-up,
 *     history reset, a batch rolled back, a new connection) forgets it;
 *   - a client record may update a row that is already the slave's, or take
 *     over another slave's, so its number is only an upper estimate (raised
 *     by every record) and the slave's client rows are counted before a trim:
 *     at most a few thousand index entries;
 *   - an address's rows are known the same way; every removal that may take
 *     rows of other addresses (a slave's trim, an address's trim, a history
 *     reset) reads back what it removed (RETURNING), so the counts of the
 *     addresses and slaves concerned stay exact without counting again.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ac_env.h"
#include "ac_ratelimit.h"
#include "remote_sql_db.h"

namespace {

struct slave_table {
    const char *name;
    const char *table;
    const char *count_sql;
    /* ?1 the slave, ?2 the number of rows to remove less one: the newest row
     * to go is found by walking from the slave's oldest, and it goes with
     * every older row of the slave. Returns the address of each. */
    const char *trim_sql;
    /* The same for an address (?1); returns the slave of each row. */
    const char *addr_count_sql;
    const char *addr_trim_sql;
    /* Every row of a slave, returning the address of each. */
    const char *delete_sql;
    const char *addr_index_sql;
    int64_t bound;
    int64_t addr_bound;
    /* Rows come only from a batch's inserts: the number kept is exact. */
    bool exact;
};

#define ROWS_OF(T, col) "select count(*) from " T " where " col "=?"
#define TRIM_OF(T, col, ret)                                                                                        \
    "delete from " T " where " col "=?1 and id<=(select id from " T " where " col                                  \
    "=?1 order by id limit 1 offset ?2) returning " ret

const slave_table kTables[REMOTE_SLAVE_TABLES] = {
    {"client", REMOTE_CLIENT_TABLE, ROWS_OF(REMOTE_CLIENT_TABLE, "acmac"),
     TRIM_OF(REMOTE_CLIENT_TABLE, "acmac", "acip"), ROWS_OF(REMOTE_CLIENT_TABLE, "acip"),
     TRIM_OF(REMOTE_CLIENT_TABLE, "acip", "acmac"),
     "delete from " REMOTE_CLIENT_TABLE " where acmac=? returning acip",
     "create index if not exists remote_client_by_addr on " REMOTE_CLIENT_TABLE "(acip)", REMOTE_SLAVE_CLIENT_ROWS,
     REMOTE_ADDR_CLIENT_ROWS, false},
    {"session", REMOTE_TIME_TABLE, ROWS_OF(REMOTE_TIME_TABLE, "acmac"), TRIM_OF(REMOTE_TIME_TABLE, "acmac", "acip"),
     ROWS_OF(REMOTE_TIME_TABLE, "acip"), TRIM_OF(REMOTE_TIME_TABLE, "acip", "acmac"),
     "delete from " REMOTE_TIME_TABLE " where acmac=? returning acip",
     "create index if not exists remote_time_by_addr on " REMOTE_TIME_TABLE "(acip)", REMOTE_SLAVE_SESSION_ROWS,
     REMOTE_ADDR_SESSION_ROWS, true},
};

#undef ROWS_OF
#undef TRIM_OF

/* Rows a trim leaves: a month of a site of 4,096 clients (245,760
 * sessions) is still whole after a trim, and so are four such sites behind
 * one address. */
constexpr int64_t keep_of(int64_t bound)
{
    return bound - bound / 32;
}

/* What is known of each slave's and each address's rows per table; -1
 * nothing (counted at its next batch). A map is forgotten at once when it
 * would hold more than this: each is then counted again, nothing else is
 * lost. */
constexpr size_t kMaxKnown = 1024;
struct known_rows {
    int64_t rows[REMOTE_SLAVE_TABLES] = {-1, -1};
};
std::unordered_map<std::string, known_rows> g_known GUARDED_BY(g_remote_sql_lock);
std::unordered_map<int64_t, known_rows> g_known_addr GUARDED_BY(g_remote_sql_lock);

ac_ratelimit g_trim_lines;

template <class Map, class Key>
known_rows &entry(Map &m, const Key &k)
{
    auto it = m.find(k);
    if (it == m.end()) {
        if (m.size() >= kMaxKnown)
            m.clear();
        it = m.emplace(k, known_rows{}).first;
    }
    return it->second;
}

/* n rows of table t that a removal took from what is known of key. */
template <class Map, class Key>
void rows_gone(Map &m, const Key &k, remote_slave_table t, int64_t n) REQUIRES(g_remote_sql_lock)
{
    auto it = m.find(k);
    if (it == m.end() || it->second.rows[t] < 0)
        return;
    it->second.rows[t] = it->second.rows[t] > n ? it->second.rows[t] - n : 0;
}

/* Runs a removal that returns one column of each row it removed (the
 * address, or the slave), tallied; the rows removed in *removed. */
template <class Key>
int run_removal(sqlite3 *h, const char *sql, std::initializer_list<remote_sql_arg> args,
                std::unordered_map<Key, int64_t> *tally, int64_t *removed, std::string *err)
{
    *removed = 0;
    return remote_sql_run(
        h, sql, args,
        [&](sqlite3_stmt *st) {
            ++*removed;
            if (sqlite3_column_type(st, 0) == SQLITE_NULL)
                return true; /* a row of a file of an older version */
            if constexpr (std::is_same_v<Key, int64_t>)
                ++(*tally)[sqlite3_column_int64(st, 0)];
            else {
                const unsigned char *t = sqlite3_column_text(st, 0);
                ++(*tally)[Key(reinterpret_cast<const char *>(t))];
            }
            return true;
        },
        err);
}

void trim_line(const char *who, const std::string &id, const slave_table &tab, int64_t bound, int64_t removed)
{
    unsigned held = 0;
    if (ac_ratelimit_allow(&g_trim_lines, &held)) {
        if (held)
            AC_DBG("%u lines like the next held back\n", held);
        AC_DBG("%s %s passed its %lld %s rows: its %lld oldest removed\n", who, id.c_str(),
               static_cast<long long>(bound), tab.name, static_cast<long long>(removed));
    }
}

std::string addr_text(int64_t addr)
{
    const int32_t v = static_cast<int32_t>(addr);
    uint8_t ip[4];
    memcpy(ip, &v, 4);
    char t[16];
    snprintf(t, sizeof t, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return t;
}

/* Holds a slave (or address) to its bound: `rows` what is known of it,
 * `count_sql`/`trim_sql` its statements on key. The removed rows' other
 * column goes to `tally`. */
template <class Key>
int hold_to_bound(sqlite3 *h, const slave_table &tab, int64_t &rows, int64_t bound, const char *count_sql,
                  const char *trim_sql, remote_sql_arg key, int64_t *removed, std::unordered_map<Key, int64_t> *tally,
                  std::string *err)
{
    *removed = 0;
    if (rows >= 0 && rows <= bound)
        return SQLITE_OK;
    if (rows < 0 || !tab.exact) {
        int n = 0;
        const int rc = remote_sql_count(h, count_sql, {key}, &n, err);
        if (rc != SQLITE_OK) {
            rows = -1;
            return rc;
        }
        rows = n;
        if (rows <= bound)
            return SQLITE_OK;
    }
    const int64_t excess = rows - keep_of(bound);
    const int rc = run_removal<Key>(h, trim_sql, {key, static_cast<long long>(excess - 1)}, tally, removed, err);
    if (rc != SQLITE_OK) {
        rows = -1;
        return rc;
    }
    rows -= *removed;
    return SQLITE_OK;
}

} // namespace

int64_t remote_addr_value(const uint8_t ip[4])
{
    int32_t v;
    memcpy(&v, ip, 4);
    return v;
}

int remote_slave_rows_added(sqlite3 *h, remote_slave_table t, const std::string &acmac, int64_t addr,
                            size_t added, std::string *err)
{
    const slave_table &tab = kTables[t];
    int64_t &slave = entry(g_known, acmac).rows[t];
    int64_t &at_addr = entry(g_known_addr, addr).rows[t];
    if (slave >= 0)
        slave += static_cast<int64_t>(added);
    if (at_addr >= 0)
        at_addr += static_cast<int64_t>(added);

    // The slave's trim may take rows it stored from other addresses: each
    // address concerned is lowered by its own.
    int64_t removed = 0;
    std::unordered_map<int64_t, int64_t> by_addr;
    int rc = hold_to_bound<int64_t>(h, tab, slave, tab.bound, tab.count_sql, tab.trim_sql, acmac, &removed, &by_addr,
                                    err);
    if (rc != SQLITE_OK)
        return rc;
    for (const auto &kv : by_addr)
        rows_gone(g_known_addr, kv.first, t, kv.second);
    if (removed)
        trim_line("slave", acmac, tab, tab.bound, removed);

    // The address's trim takes rows of its slaves: each is lowered by its own.
    std::unordered_map<std::string, int64_t> by_slave;
    rc = hold_to_bound<std::string>(h, tab, at_addr, tab.addr_bound, tab.addr_count_sql, tab.addr_trim_sql,
                                    static_cast<long long>(addr), &removed, &by_slave, err);
    if (rc != SQLITE_OK)
        return rc;
    for (const auto &kv : by_slave)
        rows_gone(g_known, kv.first, t, kv.second);
    if (removed)
        trim_line("address", addr_text(addr), tab, tab.addr_bound, removed);
    return SQLITE_OK;
}

int remote_slave_rows_delete(sqlite3 *h, remote_slave_table t, const std::string &acmac, std::string *err)
{
    std::unordered_map<int64_t, int64_t> tally;
    int64_t removed = 0;
    const int rc = run_removal<int64_t>(h, kTables[t].delete_sql, {acmac}, &tally, &removed, err);
    if (rc != SQLITE_OK) {
        // What went before the failure is not known: every address is
        // counted again.
        g_known_addr.clear();
        return rc;
    }
    for (const auto &kv : tally)
        rows_gone(g_known_addr, kv.first, t, kv.second);
    return SQLITE_OK;
}

void remote_slave_rows_forget(const std::string &acmac)
{
    g_known.erase(acmac);
}

void remote_slave_rows_forget_all(void)
{
    g_known.clear();
    g_known_addr.clear();
}

void remote_rows_address_column(sqlite3 *h, remote_slave_table t)
{
    const slave_table &tab = kTables[t];
    std::string err;
    int has = 0;
    int rc = remote_sql_count(h, "select count(*) from pragma_table_info(?) where name='acip'", {tab.table}, &has,
                              &err);
    if (rc == SQLITE_OK && !has) {
        const std::string alter = std::string("alter table ") + tab.table + " add column acip int";
        rc = remote_sql_run(h, alter.c_str(), {}, {}, &err);
        if (rc == SQLITE_OK) {
            // Rows stored before: the address their slave was last stored
            // with, so a host's earlier rows count toward its bound too.
            std::vector<std::pair<std::string, int64_t>> slaves;
            remote_sql_run(h, "select mac,ip from " REMOTE_AC_TABLE, {}, [&slaves](sqlite3_stmt *st) {
                const unsigned char *m = sqlite3_column_text(st, 0);
                if (m)
                    slaves.emplace_back(reinterpret_cast<const char *>(m), sqlite3_column_int64(st, 1));
                return true;
            });
            const std::string fill = std::string("update ") + tab.table + " set acip=? where acmac=? and acip is null";
            remote_sql_run(h, "begin transaction", {});
            for (const auto &s : slaves)
                remote_sql_run(h, fill.c_str(), {static_cast<long long>(s.second), s.first});
            rc = remote_sql_run(h, "commit transaction", {}, {}, &err);
            if (rc != SQLITE_OK)
                remote_sql_run(h, "rollback transaction", {});
        }
    }
    if (rc == SQLITE_OK)
        rc = remote_sql_run(h, tab.addr_index_sql, {}, {}, &err);
    if (rc != SQLITE_OK)
        AC_ERR("Create table failue ,Error code:%d,Reason:%s\n", rc, err.c_str());
}
