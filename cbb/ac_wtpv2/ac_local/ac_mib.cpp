/*
 * The AP table: records, hash chains, lookups, releases, counters, the AP
 * model table's getters (its built-in rows: ac_mib_models.cpp) and the
 * value checks of configuration reports.
 *
 * Nothing here hands a record pointer to a caller that does not hold
 * g_apconfig_mutex: the functions that take the mutex themselves return
 * counts or copies only.
 */
#include "ac_mib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>

#include "ac_ratelimit.h"

// Keeps one heap record per AP on hash chains chosen by the AP's MAC, and answers lookups and
// counts by walking those chains. A record is allocated, filled in, then added; deletion frees its
// inner lists before the record itself. The mutex below covers the chains, the records and the
// joined count, so a pointer from a lookup is good only while it is held. Work that leaves the
// table, such as dropping clients, goes through hooks set by ac_mib_set_ops and runs on copied
// MACs. The value checks at the end are separate: they look a rule up by name and touch no record.
struct apconfig_htable apconfig_hash_table;
ac_mutex g_apconfig_mutex;
// Number of records on the chains, whatever their status; it is not the number of APs online. It
// moves with each insert and release, under the mutex.
int g_acwtp_joined_ap_num = 0;

/* The list nodes are freed through their link, so the link must come first. */
static_assert(offsetof(struct config_wl_rf_list, list) == 0);
// free_nodes passes the link's address straight to free(), which is the address malloc returned
// only when the link sits at offset 0.
static_assert(offsetof(struct config_wl_basic_list, list) == 0);
static_assert(offsetof(struct mac_list, list) == 0);

/* ---- Value checks ---- */

static const char *const range_tx_power[] = {"1", "99", nullptr};
static const char *const range_common_length[] = {"1", "32", nullptr};
static const char *const range_ssid_id[] = {"0", "11", nullptr};

// ac_validate walks AC_VALID_RULE_NUM rows and hands each name to strcmp, so that constant must
// equal the number of rows: an unfilled row would have a null name. Both limits are inclusive, so
// ssid_id accepts the twelve values 0 to 11.
const AC_VALIDATION g_ac_valid[AC_VALID_RULE_NUM] = {
    {"tx_power_24g", range_tx_power, validate_range},
    {"tx_power_5g", range_tx_power, validate_range},
    {"common_length", range_common_length, validate_range},
    {"ssid_id", range_ssid_id, validate_range},
};

namespace {

// An AP that has just finished an upgrade counts as offline here, as does one whose link is down;
// any other status is online.
bool ap_online(uint8_t status)
{
    return status != AP_LINK_DOWN && status != AP_UPGRAD_SUCCESS;
}

/* Frees every node of a list whose nodes begin with their link. */
void free_nodes(struct list_node *head)
{
    struct list_node *pos, *n;
    // The safe form of the loop fetches the next node before the body runs, since the current one
    // is freed there.
    list_for_each_safe(pos, n, head) {
        free(pos);
    }
    // The head still points at freed nodes after the loop; resetting it leaves a valid empty list,
    // so a second call does no harm.
    INIT_LIST_HEAD(head);
}

/* Unlinks and frees one record with its lists. */
void release_record(APCONFIG *node) REQUIRES(g_apconfig_mutex)
{
    // The inner lists go first, because their heads lie inside the record and are lost once it is
    // freed. The record must be on a chain: the unlink and the count below rely on it.
    free_list_node(node);
    hlist_del(&node->apconfig_node);
    free(node);
    g_acwtp_joined_ap_num--;
}

/* Decimal value of a text; out-of-range texts saturate instead of
 * overflowing. */
long text_value(const char *s)
{
    // Parsing stops at the first character that is not a digit, and a text without a number gives
    // 0.
    return strtol(s, nullptr, 10);
}

/* Time of the last pruning run; 0 before the first. */
time_t s_unonline_last_check = 0;

// Both hooks stay null until ac_mib_set_ops runs. They are atomic so that they can be read without
// g_apconfig_mutex.
std::atomic<int (*)(int, int, const uint8_t *)> s_sql_queue_in{nullptr};
std::atomic<int (*)(const uint8_t *, int, const uint8_t *, int)> s_client_info_down{nullptr};

/* A deleted record's row goes through the change module's write queue. */
void queue_row_delete(const uint8_t *mac)
{
    // Loaded once into a local, so the pointer tested is the one called even if the hooks change
    // in between. Without a hook the deletion stays in memory only.
    auto fn = s_sql_queue_in.load(std::memory_order_acquire);
    if (fn)
        fn(CONFIG_SQL_DELETE_AP, 0, mac);
}

} // namespace

void ac_mib_set_ops(const struct ac_mib_ops *ops)
{
    // A null ops clears both hooks. The release order pairs with the acquire loads at the places
    // that call them.
    s_sql_queue_in.store(ops ? ops->sql_queue_in : nullptr, std::memory_order_release);
    s_client_info_down.store(ops ? ops->client_info_down : nullptr, std::memory_order_release);
}

/* ---- Table and records ---- */

int apconfig_htable_init(void)
{
    // Empties the chains without freeing what hangs on them, so it has to run before the first
    // record is added.
    ac_lock_guard lock(g_apconfig_mutex);
    for (auto &h : apconfig_hash_table.table)
        INIT_HLIST_HEAD(&h);
    // The seed enters every chain number. Changing it while records are stored would make lookups
    // search the wrong chains.
    apconfig_hash_table.rnd = static_cast<uint32_t>(rand());
    return 0;
}

// Folds the six bytes into two words and mixes them with the seed; the remainder keeps the result
// below APCONFIG_HTABLE_SIZE. The same MAC gives the same chain as long as the seed stays.
unsigned apconfig_hash_func(const uint8_t *ethaddr)
{
    uint32_t a = static_cast<uint32_t>((ethaddr[0] ^ ethaddr[1]) | ethaddr[5]);
    uint32_t b = static_cast<uint32_t>((ethaddr[3] ^ ethaddr[4]) | ethaddr[2]);
    return jhash_2words(a, b, apconfig_hash_table.rnd) % APCONFIG_HTABLE_SIZE;
}

// Returns a zeroed record that is on no chain yet, or null. The caller fills in ethaddr before
// apconfig_hnode_add.
APCONFIG *apconfig_alloc(void)
{
    auto *node = static_cast<APCONFIG *>(calloc(1, sizeof(APCONFIG)));
    if (!node) {
        AC_ERR("malloc failed\n");
        return nullptr;
    }
    INIT_HLIST_NODE(&node->apconfig_node);
    // Zeroed memory is not an empty list: an empty head points at itself, and the list walks would
    // follow a null link otherwise.
    INIT_LIST_HEAD(&node->list_rf);
    INIT_LIST_HEAD(&node->list_wl);
    INIT_LIST_HEAD(&node->list_pmk);
    INIT_LIST_HEAD(&node->list_neighbor);
    return node;
}

// Unlike apconfig_alloc this does not clear the memory: only the link is set. The caller must fill
// wl_basic before linking the node, since lookups compare its ssid_id.
struct config_wl_basic_list *wlconfig_alloc(void)
{
    auto *node = static_cast<struct config_wl_basic_list *>(malloc(sizeof(struct config_wl_basic_list)));
    if (!node) {
        AC_ERR("malloc failed\n");
        return nullptr;
    }
    INIT_LIST_HEAD(&node->list);
    return node;
}

// Here too only the link is set, so wl_rf must be filled in before the node is linked.
struct config_wl_rf_list *rfconfig_alloc(void)
{
    auto *node = static_cast<struct config_wl_rf_list *>(malloc(sizeof(struct config_wl_rf_list)));
    if (!node) {
        // Logging may change errno, so the allocation's value is saved and put back for perror.
        int err = errno;
        AC_ERR("malloc failed\n");
        errno = err;
        perror("malloc");
        return nullptr;
    }
    INIT_LIST_HEAD(&node->list);
    return node;
}

// The key must be apconfig_hash_func of the same address. Another valid key searches a different
// chain and finds nothing, and one out of range is refused before it indexes the table.
APCONFIG *apconfig_hnode_find(const uint8_t *ethaddr, unsigned key)
{
    if (!ethaddr || key >= APCONFIG_HTABLE_SIZE)
        return nullptr;
    struct hlist_node *pos;
    hlist_for_each(pos, &apconfig_hash_table.table[key]) {
        APCONFIG *node = hlist_entry(pos, APCONFIG, apconfig_node);
        if (compare_ether_addr(node->ethaddr, ethaddr) == 0)
            return node;
    }
    return nullptr;
}

// The SSIDs of an AP use the n addresses that follow its own MAC. With a last byte of 0x10 and n =
// 12, 0x11 to 0x1c match, while 0x10 itself does not.
int ether_addr_match(const uint8_t *ap_mac, const uint8_t *bssid, int n)
{
    if (memcmp(ap_mac, bssid, 5) != 0)
        return 0;
    // Computed as int, so a smaller BSSID byte gives a negative difference instead of wrapping
    // into the range.
    int d = static_cast<int>(bssid[5]) - static_cast<int>(ap_mac[5]);
    return d >= 1 && d <= n;
}

// The chain follows from the AP's MAC, which a BSSID does not reveal, so the whole table is
// scanned. The model's SSID count sets the width of the match; a type with no SSIDs matches
// nothing.
APCONFIG *apconfig_hnode_find_by_bssid(const uint8_t *bssid)
{
    if (!bssid)
        return nullptr;
    for (auto &h : apconfig_hash_table.table) {
        struct hlist_node *pos;
        hlist_for_each(pos, &h) {
            APCONFIG *node = hlist_entry(pos, APCONFIG, apconfig_node);
            if (ether_addr_match(node->ethaddr, bssid, get_ssid_len(node->ap_type)))
                return node;
        }
    }
    return nullptr;
}

struct config_wl_rf_list *apconfig_find_rf_node(struct list_node *head, int band)
{
    if (!head)
        return nullptr;
    struct list_node *pos;
    list_for_each(pos, head) {
        auto *rf = list_entry(pos, struct config_wl_rf_list, list);
        // The band is compared as the masked bit, so callers pass 0 or 1, 1 being the 5 GHz radio.
        if ((rf->wl_rf.RF_basic_setting & RF_BAND_BIT) == band)
            return rf;
    }
    return nullptr;
}

struct config_wl_basic_list *apconfig_find_wlbasic_node(struct list_node *head, uint8_t ssid_id)
{
    if (!head)
        return nullptr;
    struct list_node *pos;
    list_for_each(pos, head) {
        auto *wl = list_entry(pos, struct config_wl_basic_list, list);
        if (wl->wl_basic.ssid_id == ssid_id)
            return wl;
    }
    return nullptr;
}

// ethaddr must be final by now, as it selects the chain and later lookups depend on it. Duplicates
// are not checked for: look the MAC up first, under the same hold of the mutex.
void apconfig_hnode_add(APCONFIG *node)
{
    hlist_add_head(&node->apconfig_node, &apconfig_hash_table.table[apconfig_hash_func(node->ethaddr)]);
    g_acwtp_joined_ap_num++;
}

// Empties the four lists but leaves the record allocated and on its chain.
void free_list_node(APCONFIG *node)
{
    if (!node)
        return;
    free_nodes(&node->list_rf);
    free_nodes(&node->list_wl);
    free_nodes(&node->list_pmk);
    free_nodes(&node->list_neighbor);
}

// For callers that already hold the mutex. It queues no database delete; that is left to the
// caller.
unsigned apconfig_mib_node_del_locked(const uint8_t *ethaddr)
{
    if (!ethaddr)
        return AC_RET_NULL_POINTER;
    APCONFIG *node = apconfig_hnode_find(ethaddr, apconfig_hash_func(ethaddr));
    if (!node)
        return AC_RET_NULL_POINTER;
    release_record(node);
    return AC_RET_OK;
}

// Takes the mutex itself. A non-zero flag also queues the deletion of the database row, and only
// after the record was really removed; an unknown MAC returns AC_RET_NULL_POINTER.
unsigned apconfig_mib_node_del(const uint8_t *ethaddr, int flag)
{
    if (!ethaddr) {
        AC_ERR("no MAC given\n");
        return AC_RET_NULL_POINTER;
    }
    /* The caller's MAC may lie in the record about to be freed. */
    uint8_t mac[6];
    memcpy(mac, ethaddr, sizeof(mac));

    unsigned ret;
    {
        ac_lock_guard lock(g_apconfig_mutex);
        ret = apconfig_mib_node_del_locked(mac);
    }
    if (ret != AC_RET_OK) {
        AC_ERR("\n");
        return AC_RET_NULL_POINTER;
    }
    if (flag)
        queue_row_delete(mac);
    return AC_RET_OK;
}

// Frees the records in memory only: no row deletes are queued, so the database keeps its rows.
int apconfig_del_all(void)
{
    ac_lock_guard lock(g_apconfig_mutex);
    for (auto &h : apconfig_hash_table.table) {
        struct hlist_node *pos, *n;
        hlist_for_each_safe(pos, n, &h) {
            APCONFIG *node = hlist_entry(pos, APCONFIG, apconfig_node);
            free_list_node(node);
            hlist_del(&node->apconfig_node);
            free(node);
        }
    }
    /* Cleared under the mutex: a record inserted right after the release
     * must still be counted. */
    g_acwtp_joined_ap_num = 0;
    return 0;
}

/* ---- Model table ---- */

int get_ssid_num_24g(uint16_t ap_type)
{
    // Types past the table give 0, as do rows nobody has filled, so callers can use the result as
    // a loop bound.
    if (ap_type >= AP_PRODUCT_MAX)
        return 0;
    return g_ap_product[ap_type].ssid_num_24g;
}

int get_ssid_num_5g(uint16_t ap_type)
{
    if (ap_type >= AP_PRODUCT_MAX)
        return 0;
    return g_ap_product[ap_type].ssid_num_5g;
}

// Sum of both bands, and the address range used for BSSID matching. Built-in type 5, with 8 and 4
// SSIDs, gives 12.
int get_ssid_len(uint16_t ap_type)
{
    if (ap_type >= AP_PRODUCT_MAX) {
        AC_ERR("aptype:%d", ap_type);
        return 0;
    }
    return g_ap_product[ap_type].ssid_num_24g + g_ap_product[ap_type].ssid_num_5g;
}

int get_rf_len(uint16_t ap_type)
{
    if (ap_type >= AP_PRODUCT_MAX) {
        AC_ERR("aptype:%d is big than Max:%d", ap_type, AP_PRODUCT_MAX);
        return 0;
    }
    return g_ap_product[ap_type].rf_num;
}

/* ---- Counters and small queries ---- */

int obtain_ap_num(int *total, int *online)
{
    // Adds to the caller's counters instead of setting them, so they must start at 0. Either
    // pointer may be null.
    ac_lock_guard lock(g_apconfig_mutex);
    for (auto &h : apconfig_hash_table.table) {
        struct hlist_node *pos;
        hlist_for_each(pos, &h) {
            APCONFIG *node = hlist_entry(pos, APCONFIG, apconfig_node);
            if (total)
                (*total)++;
            if (online && ap_online(node->status))
                (*online)++;
        }
    }
    return 0;
}

int obtain_online_client_num(int *num)
{
    // Summed in a local, so *num is overwritten, not added to, and is written after the mutex is
    // released.
    int sum = 0;
    {
        ac_lock_guard lock(g_apconfig_mutex);
        for (auto &h : apconfig_hash_table.table) {
            struct hlist_node *pos;
            hlist_for_each(pos, &h) {
                APCONFIG *node = hlist_entry(pos, APCONFIG, apconfig_node);
                if (ap_online(node->status))
                    sum += node->info_client.num;
            }
        }
    }
    if (num)
        *num = sum;
    return 0;
}

// Appends copies of the MACs to the caller's list; the caller frees the nodes. Returns the number
// added, or -1 when memory runs out, in which case the nodes added so far stay on the list.
int get_apmac_from_mib(struct list_node *head)
{
    if (!head)
        return 0;
    int added = 0;
    bool short_of_memory = false;
    {
        ac_lock_guard lock(g_apconfig_mutex);
        for (auto &h : apconfig_hash_table.table) {
            struct hlist_node *pos;
            hlist_for_each(pos, &h) {
                APCONFIG *node = hlist_entry(pos, APCONFIG, apconfig_node);
                // Only a down link is skipped, so an AP in AP_UPGRAD_SUCCESS is listed although
                // ap_online counts it as offline.
                if (node->status == AP_LINK_DOWN)
                    continue;
                auto *m = static_cast<struct mac_list *>(malloc(sizeof(struct mac_list)));
                if (!m) {
                    short_of_memory = true;
                    // Leaves the inner loop only; the flag ends the outer one.
                    break;
                }
                memcpy(m->ethaddr, node->ethaddr, sizeof(m->ethaddr));
                list_add(&m->list, head);
                added++;
            }
            if (short_of_memory)
                break;
        }
    }
    if (short_of_memory) {
        errno = ENOMEM;
        perror("malloc");
        return -1;
    }
    return added;
}

// Copies the AP's client list under the mutex, then reports the clients through the hook without
// it. The list in the record is left as it is.
void turn_online_client_down(const uint8_t *ethaddr, int interval)
{
    if (!ethaddr) {
        AC_ERR("no MAC given\n");
        return;
    }
    uint8_t ap_mac[6];
    uint8_t clients[AP_ONLINE_CLIENT_MAX][6];
    int num = 0;
    bool found = false;
    memcpy(ap_mac, ethaddr, sizeof(ap_mac));
    {
        ac_lock_guard lock(g_apconfig_mutex);
        APCONFIG *node = apconfig_hnode_find(ap_mac, apconfig_hash_func(ap_mac));
        if (node) {
            found = true;
            num = node->info_client.num;
            // Bounded on both sides before the copy: a count of -1 would turn into a huge size in
            // the cast below.
            if (num < 0)
                num = 0;
            if (num > AP_ONLINE_CLIENT_MAX)
                num = AP_ONLINE_CLIENT_MAX;
            memcpy(clients, node->info_client.online_client, static_cast<size_t>(num) * 6);
        }
    }
    if (!found) {
        AC_ERR("\n");
        return;
    }
    /* After the release: the client table's lock comes first (DESIGN.md). */
    auto down = s_client_info_down.load(std::memory_order_acquire);
    if (num > 0 && down)
        down(&clients[0][0], num, ap_mac, interval);
}

void apconfig_check_unonline_num_at(time_t now)
{
    // The distance is taken in both directions, so a clock set far back also triggers a run
    // instead of blocking pruning until the old time returns.
    time_t gap = now > s_unonline_last_check ? now - s_unonline_last_check : s_unonline_last_check - now;
    if (gap <= AP_UNONLINE_CHECK_GAP)
        return;
    // Stored before counting, so a run that finds nothing to prune also starts a new waiting
    // period.
    s_unonline_last_check = now;

    int total = 0, online = 0;
    // Called before the lock below is taken, because it locks the mutex itself.
    obtain_ap_num(&total, &online);
    int offline = total - online;
    if (offline <= AP_UNONLINE_KEEP_MAX)
        return;

    /* Records in AP_UPGRAD_SUCCESS count as offline above but are kept. */
    int surplus = offline - AP_UNONLINE_KEEP_MAX;
    ac_lock_guard lock(g_apconfig_mutex);
    for (auto &h : apconfig_hash_table.table) {
        struct hlist_node *pos, *n;
        // Records go in chain order, not by age. With three too many, the walk stops after the
        // third release; if fewer links are down, it ends with the table.
        hlist_for_each_safe(pos, n, &h) {
            APCONFIG *node = hlist_entry(pos, APCONFIG, apconfig_node);
            if (node->status != AP_LINK_DOWN)
                continue;
            uint8_t mac[6];
            // The row delete needs the MAC after the record that holds it has been freed.
            memcpy(mac, node->ethaddr, sizeof(mac));
            release_record(node);
            queue_row_delete(mac);
            if (--surplus == 0)
                return;
        }
    }
}

void apconfig_check_unonline_num(void)
{
    apconfig_check_unonline_num_at(ac_time());
}

/* ---- Value checks ---- */

unsigned ac_validate(const char *name, int value)
{
    if (!name)
        return AC_RET_ERROR;
    /* The values checked come from APs' reports, any host's: the lines of
     * each rule are limited. */
    static ac_ratelimit s_lines[AC_VALID_RULE_NUM];
    char buf[256];
    // The validators work on text, so the number is printed first.
    snprintf(buf, sizeof(buf), "%d", value);
    for (size_t i = 0; i < AC_VALID_RULE_NUM; i++) {
        const AC_VALIDATION &rule = g_ac_valid[i];
        // A name without a rule falls out of the loop and is refused without a log line.
        if (strcmp(rule.name, name) != 0)
            continue;
        int ret = rule.validate(buf, rule.agrv);
        if (ret == AC_RET_ERROR)
            AC_ERR_LIMITED(s_lines[i], "validation[%s]=[%d] failed\n", name, value);
        return static_cast<unsigned>(ret);
    }
    return AC_RET_ERROR;
}

// Needs two limits in agrv, lower first, and accepts both ends: for "0" and "11" the text "11"
// passes and "12" fails.
int validate_range(const char *value, const char *const *agrv)
{
    if (!value || !agrv || !agrv[0] || !agrv[1])
        return AC_RET_ERROR;
    long v = text_value(value);
    if (v >= text_value(agrv[0]) && v <= text_value(agrv[1]))
        return AC_RET_OK;
    return AC_RET_ERROR;
}

// Exact, case-sensitive match against a list that must end with a null pointer.
int validate_choice(const char *value, const char *const *agrv)
{
    if (!value || !agrv)
        return AC_RET_ERROR;
    for (const char *const *p = agrv; *p; p++) {
        if (strcmp(value, *p) == 0)
            return AC_RET_OK;
    }
    return AC_RET_ERROR;
}
