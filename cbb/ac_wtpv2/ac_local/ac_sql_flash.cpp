/*
 * The database write queue and its writer thread. Producers (any thread,
 * possibly holding g_apconfig_mutex) queue (kind, index, MAC) entries taken
 * from a preallocated pool. The writer drains them in order, many in one
 * transaction: holding g_apconfig_mutex and then db's lock, it copies what
 * each entry reads from its AP's record (the current values), lets the table
 * go and runs the AP-row statements of every entry between one begin and one
 * commit, holding only db's lock. An entry leaves the queue only once its transaction is committed;
 * when the transaction fails (a lock held past the time-out, a full disk)
 * every entry of it stays due and is written by a later drain.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ac_env.h"
#include "ac_mib_update.h"
#include "ac_sql.h"
#include "ac_sql_ap.h"
#include "ac_sql_ap_text.h"
#include "acwtp_main.h"

struct list_node g_sql_flash_queue = LIST_HEAD_INIT(g_sql_flash_queue);
ac_mutex g_sql_flash_mutex;
std::counting_semaphore<> sql_flash_sig(0);

namespace {

CWMemoryPool s_sql_flash_pool;
std::once_flag s_pool_once;

/* Writes one entry for a record found under g_apconfig_mutex (held). */
void write_kind(APCONFIG *n, int type, int index)
{
    switch (type) {
    case CONFIG_SQL_LED:
        sqlite_apconfig_update(type, n->ethaddr, &n->info_basic);
        break;
    case CONFIG_SQL_STATUS:
        sqlite_apconfig_update(type, n->ethaddr, &n->status);
        break;
    case CONFIG_SQL_IP:
        sqlite_apconfig_update(type, n->ethaddr, &n->info_basic.ip);
        break;
    case CONFIG_SQL_APNAME:
        sqlite_apconfig_update(type, n->ethaddr, &n->info_basic.apname);
        break;
    case CONFIG_SQL_RF: {
        struct config_wl_rf_list *r = apconfig_find_rf_node(&n->list_rf, index);
        if (!r) {
            printf("index:%d\n", index);
            break;
        }
        struct ap_rf_update u;
        u.wl_rf = r->wl_rf;
        memcpy(u.policy_name, n->p_wl_rf_policy_name[r->wl_rf.RF_basic_setting & RF_BAND_BIT],
               sizeof(u.policy_name));
        sqlite_apconfig_update(type, n->ethaddr, &u);
        break;
    }
    case CONFIG_SQL_WL_BASIC:
    case CONFIG_SQL_CLI_LIMIT: {
        struct config_wl_basic_list *w =
            index >= 0 && index <= 255
                ? apconfig_find_wlbasic_node(&n->list_wl, static_cast<uint8_t>(index))
                : nullptr;
        if (w)
            sqlite_apconfig_update(type, n->ethaddr, &w->wl_basic);
        break;
    }
    case CONFIG_SQL_REBOOT:
        sqlite_apconfig_update(type, n->ethaddr, &n->info_reboot);
        break;
    case CONFIG_SQL_ALARM:
        sqlite_apconfig_update(type, n->ethaddr, &n->info_alarm);
        break;
    case CONFIG_SQL_VERSION:
        sqlite_apconfig_update(type, n->ethaddr, n->AP_config_version);
        break;
    case CONFIG_SQL_ALARM_EVENT:
        sqlite_apconfig_update(type, n->ethaddr, &n->info_event);
        break;
    case CONFIG_SQL_ALARM_NAME:
        sqlite_apconfig_update(type, n->ethaddr, n->p_alarm_name);
        break;
    case CONFIG_SQL_REBOOT_NAME:
        sqlite_apconfig_update(type, n->ethaddr, n->p_reboot_name);
        break;
    case CONFIG_SQL_ADD_AP:
        /* A full write that fails leaves the record to be written in full
         * again at its next change. */
        n->sql_flag = sqlite_apconfig_add(n) == AC_RET_OK;
        break;
    case CONFIG_SQL_WLRF:
    case CONFIG_SQL_ADVANCE:
#ifndef AC_CLOUD_EDITION
    case CONFIG_SQL_QVLAN:
#endif
        sqlite_apconfig_update(type, n->ethaddr, n);
        break;
    case CONFIG_SQL_CHANNEL: {
        struct config_wl_rf_list *r = apconfig_find_rf_node(&n->list_rf, index);
        if (!r) {
            printf("\n");
            break;
        }
        sqlite_apconfig_update(type, n->ethaddr, &r->wl_rf);
        break;
    }
    case CONFIG_SQL_WL_POLICY_NAME: {
        struct wl_policy_name_info info;
        memset(&info, 0, sizeof(info));
        info.index = static_cast<uint8_t>(index);
        sqlite_apconfig_update(type, n->ethaddr, &info);
        break;
    }
    case CONFIG_SQL_PASSWORD_NAME:
        sqlite_apconfig_update(type, n->ethaddr, n->p_pass_name);
        break;
    case CONFIG_SQL_QVLAN_NAME:
        sqlite_apconfig_update(type, n->ethaddr, n->p_qvlan_name);
        break;
    case CONFIG_SQL_WL_DEPLOY_NAME:
        sqlite_apconfig_update(type, n->ethaddr, n->p_wl_deploy_name);
        break;
    default:
        printf("write flash msg_type err\n");
        break;
    }
}

/* What an entry's statements read from its AP's record, copied under
 * g_apconfig_mutex so that the statements run without it. */
struct record_copy {
    APCONFIG rec;
    std::vector<struct config_wl_rf_list> rf;
    std::vector<struct config_wl_basic_list> wl;
};

/* The record's over-long lengths are capped in the record itself, as the full
 * writers do, so the copy and the record agree. */
std::unique_ptr<record_copy> copy_record(APCONFIG *n) REQUIRES(g_apconfig_mutex)
{
    CONFIG_BASIC &b = n->info_basic;
    if (b.apname.ap_name_length > sizeof(b.apname.ap_name))
        b.apname.ap_name_length = sizeof(b.apname.ap_name);
    if (b.version.version_length > sizeof(b.version.version))
        b.version.version_length = sizeof(b.version.version);

    auto c = std::make_unique<record_copy>();
    memcpy(&c->rec, n, sizeof(*n));
    INIT_LIST_HEAD(&c->rec.list_rf);
    INIT_LIST_HEAD(&c->rec.list_wl);
    INIT_LIST_HEAD(&c->rec.list_pmk);
    INIT_LIST_HEAD(&c->rec.list_neighbor);
    struct list_node *pos;
    list_for_each(pos, &n->list_rf)
        c->rf.push_back(*list_entry(pos, struct config_wl_rf_list, list));
    list_for_each(pos, &n->list_wl)
        c->wl.push_back(*list_entry(pos, struct config_wl_basic_list, list));
    /* Linked only once the vectors are complete: they do not move again. */
    for (auto &r : c->rf)
        list_add_tail(&r.list, &c->rec.list_rf);
    for (auto &w : c->wl)
        list_add_tail(&w.list, &c->rec.list_wl);
    return c;
}

/* One entry of a drain, planned under g_apconfig_mutex. */
struct planned {
    const struct sql_flash_queue *e;
    APCONFIG *node = nullptr;            /* the record when planned (compared, never used) */
    std::unique_ptr<record_copy> copy;   /* null: a deletion, or no record */
    bool full = false;                   /* the record is written in full */
    bool full_ok = false;
};

/* At most this many entries go into one transaction, which bounds the copies
 * a drain holds. */
constexpr size_t kMaxDrain = SQL_FLASH_DRAIN_MAX;

/* Failures that say nothing about the entry but about the moment: another
 * connection's lock held past the time-out, a full disk, an I/O error, memory
 * short, the file unwritable, the connection closed. The entries stay due. */
bool transient(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PROTOCOL:
    case SQLITE_MISUSE:
        return true;
    default:
        return false;
    }
}

/* The first entries of the queue. They stay on it until written: only the
 * writer takes entries off, so they stay valid and in place meanwhile. */
std::vector<const struct sql_flash_queue *> first_entries() EXCLUDES(g_sql_flash_mutex)
{
    std::vector<const struct sql_flash_queue *> taken;
    ac_lock_guard lock(g_sql_flash_mutex);
    struct list_node *pos;
    list_for_each(pos, &g_sql_flash_queue) {
        if (taken.size() == kMaxDrain)
            break;
        taken.push_back(list_entry(pos, struct sql_flash_queue, list));
    }
    return taken;
}

/* Plans the entries: each entry's record copied as it stands. Caller holds
 * g_apconfig_mutex. */
std::vector<planned> plan_drain(const std::vector<const struct sql_flash_queue *> &taken)
    REQUIRES(g_apconfig_mutex)
{
    std::vector<planned> plan;
    plan.reserve(taken.size());
    std::vector<APCONFIG *> full_here; /* records written in full earlier in this drain */
    for (const struct sql_flash_queue *e : taken) {
        planned p;
        p.e = e;
        if (e->type != CONFIG_SQL_DELETE_AP) {
            APCONFIG *n = apconfig_hnode_find(e->ethaddr, apconfig_hash_func(e->ethaddr));
            if (!n) {
                printf("type=[%d]--[" MAC_FMT "]--error\n", e->type, MAC_ARG(e->ethaddr));
            } else {
                p.node = n;
                bool earlier = std::find(full_here.begin(), full_here.end(), n) != full_here.end();
                /* The record's rows may not exist yet: its first write is a
                 * full one, whatever the kind. */
                p.full = e->type == CONFIG_SQL_ADD_AP || (n->sql_flag == 0 && !earlier);
                if (p.full && !earlier)
                    full_here.push_back(n);
                p.copy = copy_record(n);
            }
        }
        plan.push_back(std::move(p));
    }
    return plan;
}

/* Runs one planned entry inside the transaction; SQLite's first failure. */
int write_planned(planned &p)
{
    sqlap::take_failure();
    const struct sql_flash_queue *e = p.e;
    if (e->type == CONFIG_SQL_DELETE_AP)
        sqlite_apconfig_del(e->ethaddr);
    else if (p.full)
        p.full_ok = sqlite_apconfig_add(&p.copy->rec) == AC_RET_OK;
    else if (p.copy)
        write_kind(&p.copy->rec, e->type, e->index);
    return sqlap::take_failure();
}

int run_plain(sqlite3 *h, const char *sql)
{
    char *err = nullptr;
    int rc = sqlite3_exec(h, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK)
        AC_ERR("%s,Error code:%d,Reason:%s\n", sql, rc, err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    return rc;
}

/* Writes the planned entries between one begin and one commit on the held
 * connection; false (rolled back) when the transaction failed as a whole. */
bool drain_in_transaction(sqlite3 *h, std::vector<planned> &plan)
{
    if (run_plain(h, "begin immediate") != SQLITE_OK)
        return false;
    bool ok = true;
    for (planned &p : plan) {
        int rc = write_planned(p);
        if (transient(rc) || sqlite3_get_autocommit(h)) {
            ok = false;
            break;
        }
    }
    if (ok)
        ok = run_plain(h, "commit") == SQLITE_OK;
    if (!ok && !sqlite3_get_autocommit(h))
        run_plain(h, "rollback");
    return ok;
}

/*
 * One drain: plans the queue's first entries and writes them in one
 * transaction. Returns the number of entries written (and taken off the
 * queue), or -1 when the transaction failed and they all stay due.
 */
/* The table's lock is let go and taken again around a conditional hold of
 * db's lock, which the analysis cannot follow; the order is as DESIGN.md. */
int drain_once() NO_THREAD_SAFETY_ANALYSIS
{
    std::unique_lock<ac_mutex> table(g_apconfig_mutex, std::defer_lock);
    std::optional<ac_sql_hold> hold;
    std::vector<const struct sql_flash_queue *> taken;
    for (;;) {
        table.lock();
        taken = first_entries();
        if (taken.empty())
            return 0;
        /* db's lock is taken before the table's is let go, so that no other
         * statement on the file comes between the copies and their writes.
         * Another thread may hold the connection for a while (a statement
         * waiting for a reader of the file): the writer waits for it without
         * the table's lock, so the engine is not held meanwhile. */
        hold.emplace(db, std::try_to_lock);
        if (hold->owns())
            break;
        hold.reset();
        table.unlock();
        ac_sql_hold wait(db);
    }
    std::vector<planned> plan = plan_drain(taken);
    table.unlock();
    if (plan.empty())
        return 0;

    bool ok = false;
    sqlite3 *h = hold->handle();
    if (!h) {
        AC_ERR("write error,Error code:%d,Reason:%s\n", SQLITE_MISUSE, AC_SQL_CLOSED_MSG);
    } else {
        /* The connection is shared: a commit that waits for a reader of the
         * file holds every other thread's statement on it. The writer waits
         * in short turns instead and tries again later, so others get their
         * turn in between and the file's readers see gaps. */
        sqlite3_busy_timeout(h, SQL_FLASH_LOCK_WAIT_MS);
        ok = drain_in_transaction(h, plan);
        sqlite3_busy_timeout(h, AC_SQL_BUSY_TIMEOUT_MS);
    }
    hold.reset(); /* the table's lock is never taken after a connection's */

    {
        ac_lock_guard lock(g_apconfig_mutex);
        for (const planned &p : plan) {
            if (!p.full)
                continue;
            APCONFIG *n = apconfig_hnode_find(p.e->ethaddr, apconfig_hash_func(p.e->ethaddr));
            /* Only a full write that is in the file lets later entries
             * update single columns; a failed one is written in full again. */
            if (n == p.node)
                n->sql_flag = ok && p.full_ok;
        }
    }
    if (!ok) {
        AC_ERR("%zu queued writes stay due\n", plan.size());
        return -1;
    }
    CWMemoryPool *pool = sql_flash_pool();
    ac_lock_guard lock(g_sql_flash_mutex);
    for (const planned &p : plan) {
        auto *e = const_cast<struct sql_flash_queue *>(p.e);
        list_del(&e->list);
        CWPool_free(pool, e);
    }
    return static_cast<int>(plan.size());
}

/* Set while entries stay due after a failed drain: the writer tries again
 * after a pause even when nothing new is queued. Writer thread only. */
bool s_due = false;

} // namespace

CWMemoryPool *sql_flash_pool(void)
{
    std::call_once(s_pool_once, [] {
        CWPool_init(&s_sql_flash_pool, SQL_FLASH_POOL_BLOCKS, SQL_FLASH_POOL_BLOCK_SIZE);
    });
    return &s_sql_flash_pool;
}

int sql_flash_queue_in(int type, int index, const uint8_t *ethaddr)
{
    if (!ethaddr)
        return AC_RET_ERROR;
    CWMemoryPool *pool = sql_flash_pool();
    struct sql_flash_queue *e;
    {
        ac_lock_guard lock(g_sql_flash_mutex);
        e = static_cast<struct sql_flash_queue *>(CWPool_alloc(pool, sizeof(*e)));
    }
    if (!e) {
        perror("malloc");
        return AC_RET_ERROR;
    }
    INIT_LIST_HEAD(&e->list);
    e->type = type;
    e->index = index;
    memcpy(e->ethaddr, ethaddr, sizeof(e->ethaddr));
    {
        ac_lock_guard lock(g_sql_flash_mutex);
        list_add_tail(&e->list, &g_sql_flash_queue);
    }
    sql_flash_sig.release();
    return AC_RET_OK;
}

void sql_flash_queue_out(void)
{
    for (;;) {
        int n = drain_once();
        if (n <= 0) {
            s_due = n < 0;
            return;
        }
    }
}

bool sql_flash_pending(const uint8_t *ethaddr)
{
    if (!ethaddr)
        return false;
    ac_lock_guard lock(g_sql_flash_mutex);
    struct list_node *pos;
    list_for_each(pos, &g_sql_flash_queue) {
        const auto *e = list_entry(pos, struct sql_flash_queue, list);
        if (memcmp(e->ethaddr, ethaddr, sizeof(e->ethaddr)) == 0)
            return true;
    }
    return false;
}

bool sql_flash_queue_empty(void)
{
    ac_lock_guard lock(g_sql_flash_mutex);
    return list_empty(&g_sql_flash_queue);
}

bool sql_flash_drain_for_exit(int bound_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    for (;;) {
        if (sql_flash_queue_empty())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        /* A drain now, and another try of writes that failed. */
        sql_flash_sig.release();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void *thread_write_flash(void *)
{
    acwtp_thread_register(PTHREAD_AC_SQL, "thread_write_flash pid:%d pthread_id:%d\n");
    g_ac_pthread[PTHREAD_AC_SQL].mempool = sql_flash_pool();
    g_ac_pthread[PTHREAD_AC_SQL].mempool_1 = nullptr;
    for (;;) {
        if (s_due) {
            /* Writes that failed are tried again after a pause, or at once
             * when something new is queued. */
            auto pause = std::chrono::duration<double, std::milli>(SQL_FLASH_RETRY_MS * ac_time_scale());
            (void)sql_flash_sig.try_acquire_for(pause);
        } else {
            sql_flash_sig.acquire();
        }
        sql_flash_queue_out();
    }
    return nullptr;
}
