/*
 * The database write queue and its writer thread. Producers (any thread,
 * possibly holding g_apconfig_mutex) queue (kind, index, MAC) entries taken
 * from a preallocated pool; the writer takes them in order, reads the AP's
 * current values under g_apconfig_mutex and runs the AP-row statements.
 */
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ac_mib_update.h"
#include "ac_sql_ap.h"
#include "acwtp_main.h"

struct list_node g_sql_flash_queue = LIST_HEAD_INIT(g_sql_flash_queue);
std::mutex g_sql_flash_mutex;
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
    case CONFIG_SQL_QVLAN:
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

void write_entry(const struct sql_flash_queue *e)
{
    if (e->type == CONFIG_SQL_DELETE_AP) {
        sqlite_apconfig_del(e->ethaddr);
        return;
    }
    /* Held until the statement has run: the data lies in the record. */
    std::lock_guard<std::mutex> lock(g_apconfig_mutex);
    APCONFIG *n = apconfig_hnode_find(e->ethaddr, apconfig_hash_func(e->ethaddr));
    if (!n) {
        printf("type=[%d]--[" MAC_FMT "]--error\n", e->type, MAC_ARG(e->ethaddr));
        return;
    }
    if (n->sql_flag == 0) {
        /* The record's rows may not exist yet: its first write is a full
         * one, whatever the kind. Only a full write that succeeded lets the
         * later entries update single columns. */
        n->sql_flag = sqlite_apconfig_add(n) == AC_RET_OK;
        return;
    }
    write_kind(n, e->type, e->index);
}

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
        std::lock_guard<std::mutex> lock(g_sql_flash_mutex);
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
        std::lock_guard<std::mutex> lock(g_sql_flash_mutex);
        list_add_tail(&e->list, &g_sql_flash_queue);
    }
    sql_flash_sig.release();
    return AC_RET_OK;
}

void sql_flash_queue_out(void)
{
    CWMemoryPool *pool = sql_flash_pool();
    for (;;) {
        struct sql_flash_queue *e;
        {
            std::lock_guard<std::mutex> lock(g_sql_flash_mutex);
            if (list_empty(&g_sql_flash_queue))
                return;
            e = list_entry(g_sql_flash_queue.next, struct sql_flash_queue, list);
            list_del(&e->list);
        }
        write_entry(e);
        std::lock_guard<std::mutex> lock(g_sql_flash_mutex);
        CWPool_free(pool, e);
    }
}

void *thread_write_flash(void *)
{
    acwtp_thread_register(PTHREAD_AC_SQL, "thread_write_flash pid:%d pthread_id:%d\n");
    g_ac_pthread[PTHREAD_AC_SQL].mempool = sql_flash_pool();
    g_ac_pthread[PTHREAD_AC_SQL].mempool_1 = nullptr;
    for (;;) {
        sql_flash_sig.acquire();
        sql_flash_queue_out();
    }
    return nullptr;
}
