/*
 * Keeps the sessions of joined APs in a fixed array, guarded by one mutex. Insertion fills the
 * lowest free slot and arms a configuration callout; incoming traffic then updates the slot's
 * counters and state through update_wtp_jioned_list_status. Callouts only raise flags or counts
 * inside a slot, and the periodic sweep in check_joined_list_status turns those into removals and
 * alarms. Work that needs other modules' locks is decided under the mutex on copied data and
 * carried out after its release. In the cloud edition the last part also decides which source
 * address and port an entry answers to.
 */
#include "ac_joined_list.h"
#include "config_ap_type.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ac_mib.h"
#include "ac_mib_update.h"
#include "acwtp.h"
#include "acwtp_timer.h"
#include "ac_ratelimit.h"
#include "pc_alarm.h"

ac_mutex g_apjioned_mutex;
// Null until acwtp_joined_htable_init has run; the entry points test for that or reach the table
// through a lookup that does.
ACWTP_JIONED_HTABLE *g_online_list = nullptr;
// Only lowered in this code: by the sweep when a configured AP stops echoing, and by
// cloud_joined_drop.
std::atomic<int> wtp_online_num_count{0};

namespace {

/* The slot's configuration exchange must complete within this many seconds. */
#ifdef AC_CLOUD_EDITION
constexpr int kConfigTimeoutSecs = 60;
#else
constexpr int kConfigTimeoutSecs = 20;
#endif
/* Missed echo intervals after which a running AP is dropped. */
constexpr int kEchoTimeoutMax = 5;
/* echo_times and discover_num stop counting past these. */
constexpr int kEchoTimesMax = 3;
// Both limits are tested with <= before the increment, so the counters come to rest one higher:
// echo_times at 4 and discover_num at 13.
constexpr int kDiscoverNumMax = 12;
// Compared for equality, so the alarm is raised once on the way up. Insertion sets discover_num to
// 1, so the ninth further request reaches 10.
constexpr int kDiscoverAlarmAt = 10;

/* Calls into the modules above (acwtp_joined_set_ops). */
std::atomic<int (*)(int)> s_release_tag{nullptr};
std::atomic<void (*)(const uint8_t *)> s_arp_unbind{nullptr};
// This and the next pointer are never called here. They serve to name a callout when it is
// cancelled, so they must be the same functions that the timers were armed with.
std::atomic<void (*)(void *)> s_echo_timeout{nullptr};
std::atomic<void (*)(void *)> s_upgrade_timeout{nullptr};

void release_tag_of(int tag)
{
    // Loaded once into a local, so a concurrent acwtp_joined_set_ops cannot turn the pointer null
    // between the test and the call.
    if (auto fn = s_release_tag.load(std::memory_order_acquire))
        fn(tag);
}

void arp_unbind_of(const uint8_t *ip)
{
    if (auto fn = s_arp_unbind.load(std::memory_order_acquire))
        fn(ip);
}

/* Cancels one callout of a module above; nothing when it is not set. */
void untimeout_of(const std::atomic<void (*)(void *)> &func, void *arg)
{
    if (auto fn = func.load(std::memory_order_acquire))
        acwtp_echo_untimeout(fn, arg);
}

/* Whether the slot is the one the lookup key names: its address, or in the
 * cloud edition its MAC. */
bool key_equal(const ACWTP_JOIN_LIST *s, const uint8_t *key)
{
#ifdef AC_CLOUD_EDITION
    // Six bytes are read from the key here and four in the other edition, so a caller must pass a
    // buffer of the length its edition uses.
    return memcmp(s->ap_mac, key, 6) == 0;
#else
    return memcmp(s->ap_ip, key, 4) == 0;
#endif
}

// No range check: the index must lie in 0 to ACWTP_JOINED_MAX - 1, and the table must exist.
ACWTP_JOIN_LIST *slot(int i) REQUIRES(g_apjioned_mutex)
{
    return &g_online_list->online_list[i];
}

/* Cancels the echo-list callouts that point into the slot, before it is
 * cleared: a callout left behind would count or flag for whichever AP
 * reuses the slot. The timer lock nests inside the table's. */
void cancel_slot_callouts(ACWTP_JOIN_LIST *s) REQUIRES(g_apjioned_mutex)
{
    // A callout is named by its function together with the address of the slot field it works on,
    // so each of the three is cancelled with its own field.
    untimeout_of(s_echo_timeout, &s->timeout_num);
    acwtp_echo_untimeout(config_timeout, &s->config_timeout);
    untimeout_of(s_upgrade_timeout, &s->upgrade_timeout);
}

// Maps the address of any field to the slot that contains it: a byte offset of two slot sizes plus
// 8 divides down to index 2. The spare slots from ACWTP_JOINED_MAX upwards count as outside.
bool slot_index_of(const void *field, int *index) REQUIRES(g_apjioned_mutex)
{
    // Compared as integers, because ordering pointers that may not belong to the same array has no
    // dependable result in C++.
    const auto p = reinterpret_cast<uintptr_t>(field);
    const auto base = reinterpret_cast<uintptr_t>(g_online_list->online_list);
    if (p < base || p >= base + sizeof(ACWTP_JOIN_LIST) * ACWTP_JOINED_MAX)
        return false;
    *index = static_cast<int>((p - base) / sizeof(ACWTP_JOIN_LIST));
    return true;
}

void set_ap_status(const uint8_t *mac, uint8_t status)
{
    apconfig_mib_update(SET_AP_STATUS_REQ, mac, &status);
}

#ifdef AC_CLOUD_EDITION
// Raised before use, so the first admission gets 1. It may wrap, which is why its values are
// compared by difference.
uint32_t s_joined_seq GUARDED_BY(g_apjioned_mutex) = 0;

// Wall clock in milliseconds: 5 s and 250000 us give 5250. The clock can be set back, so users of
// this value test a time difference against the window on both sides of zero.
int64_t now_ms()
{
    struct timeval tv;
    ac_gettimeofday(&tv);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

/* With every slot in use: the entry that has waited longest for its
 * configuration report, cleared for a new AP; null when every entry is
 * running or upgrading. */
ACWTP_JOIN_LIST *pending_to_displace() REQUIRES(g_apjioned_mutex)
{
    static ac_ratelimit s_lines;
    ACWTP_JOIN_LIST *oldest = nullptr;
    for (int i = 0; i < ACWTP_JOINED_MAX; i++) {
        ACWTP_JOIN_LIST *s = slot(i);
        // Unsigned subtraction keeps the order across a wrap. With oldest at 9 and this slot at 5
        // the difference is 4294967292, above half the range, so this slot is older; with the two
        // swapped it is 4 and oldest stays.
        if (s->ap_status != 0 && s->current_status == AC_CONFIG_UPGRADE &&
            (!oldest || s->joined_seq - oldest->joined_seq > UINT32_MAX / 2))
            oldest = s;
    }
    if (!oldest)
        return nullptr;
    AC_ERR_LIMITED(s_lines, "joined list full: unconfigured ap mac[" MAC_FMT "] gives up its slot\n",
                   MAC_ARG(oldest->ap_mac));
    // The callouts go first, while the slot still belongs to the old AP. No tag is released,
    // because this edition leaves tag at 0.
    cancel_slot_callouts(oldest);
    memset(oldest, 0, sizeof(*oldest));
    return oldest;
}
#endif

} // namespace

void acwtp_joined_set_ops(const struct acwtp_joined_ops *ops)
{
    // Each member is published by its own store, so the four do not change as one step for a
    // reader on another thread.
    s_release_tag.store(ops ? ops->release_tag : nullptr, std::memory_order_release);
    s_arp_unbind.store(ops ? ops->arp_unbind : nullptr, std::memory_order_release);
    s_echo_timeout.store(ops ? ops->echo_timeout : nullptr, std::memory_order_release);
    s_upgrade_timeout.store(ops ? ops->upgrade_timeout : nullptr, std::memory_order_release);
}

void acwtp_joined_htable_init(void)
{
    // Zeroed memory is a valid empty table, since ap_status 0 marks a slot as free.
    auto *t = static_cast<ACWTP_JIONED_HTABLE *>(calloc(1, sizeof(ACWTP_JIONED_HTABLE)));
    if (!t) {
        AC_ERR("malloc failed\n");
        exit(0);
    }
    g_online_list = t;
}

int acwtp_joined_hash_func(void)
{
    return 0;
}

void acwtp_joined_slot_clear_locked(ACWTP_JOIN_LIST *s)
{
    // The order matters: callouts are cancelled and the tag is read before the zeroing wipes it.
    // Zeroing ap_status is what frees the slot for the next insertion.
    cancel_slot_callouts(s);
    release_tag_of(s->tag);
    memset(s, 0, sizeof(*s));
}

bool acwtp_joined_callout_current(const void *field)
{
    int i;
    // The tests run left to right, so the index is computed only for an existing table, and it is
    // set whenever the last line is reached.
    if (!field || !g_online_list || acwtp_echo_firing_cancelled() || !slot_index_of(field, &i))
        return false;
    return slot(i)->ap_status == 1;
}

ACWTP_JOIN_LIST *acwtp_joined_node_find_locked(const uint8_t *ip)
{
    if (!ip || !g_online_list)
        return nullptr;
    for (int i = 0; i < ACWTP_JOINED_MAX; i++) {
        ACWTP_JOIN_LIST *s = slot(i);
        // Lookups want exactly 1, while insertion and the sweep treat any nonzero ap_status as
        // occupied. A slot given another nonzero value through UPDATE_STATUS is therefore
        // invisible here yet stays taken.
        if (s->ap_status == 1 && key_equal(s, ip))
            return s;
    }
    return nullptr;
}

ACWTP_JOIN_LIST *acwtp_joined_node_find(const uint8_t *ip, int /*key*/)
{
    ac_lock_guard hold(g_apjioned_mutex);
    return acwtp_joined_node_find_locked(ip);
}

uint8_t *acwtp_join_find_ip(const uint8_t *mac, uint8_t *ip)
{
    if (!mac || !ip || !g_online_list)
        return nullptr;
    // The address is copied out within this hold, so the caller gets a consistent value even if
    // the slot is reused right afterwards. The search is by MAC in both editions.
    ac_lock_guard hold(g_apjioned_mutex);
    for (int i = 0; i < ACWTP_JOINED_MAX; i++) {
        ACWTP_JOIN_LIST *s = slot(i);
        if (s->ap_status == 1 && memcmp(s->ap_mac, mac, 6) == 0) {
            memcpy(ip, s->ap_ip, 4);
            return ip;
        }
    }
    return nullptr;
}

// Does not look for an existing entry of the same AP: a caller must do that first, or the AP takes
// a second slot and lookups keep returning the lower one.
int insert_to_wtp_listinfo(const ACWTP_JOIN_LIST *entry)
{
    static const uint8_t zero_mac[6] = {0};
    if (!entry || !g_online_list)
        return AC_RET_NULL_POINTER;
    if (memcmp(entry->ap_mac, zero_mac, 6) == 0) {
        // The caller has already taken a tag for this entry; it goes back to the pool here,
        // because no slot will hold it and no later clearing would release it.
        release_tag_of(entry->tag);
        return AC_RET_ERROR;
    }

    ac_lock_guard hold(g_apjioned_mutex);
    for (int i = 0; i < ACWTP_JOINED_MAX; i++) {
        ACWTP_JOIN_LIST *s = slot(i);
        if (s->ap_status != 0) {
#ifdef AC_CLOUD_EDITION
            // Displacement is tried only at the last index, when all lower slots have proved
            // taken. A displaced slot may lie anywhere in the table and replaces s for the filling
            // below.
            if (i < ACWTP_JOINED_MAX - 1 || !(s = pending_to_displace()))
                continue;
#else
            continue;
#endif
        }
        memcpy(s->ap_ip, entry->ap_ip, 4);
        memcpy(s->ap_mac, entry->ap_mac, 6);
        s->ap_status = entry->ap_status;
        s->current_status = entry->current_status;
        s->tag = entry->tag;
#ifdef AC_CLOUD_EDITION
        s->port = entry->port;
#endif
        // Reset explicitly, because UPDATE_STATUS can free a slot by storing 0 without zeroing its
        // other fields.
        s->timeout_num = 0;
        s->echo_times = 0;
        s->upgrade_timeout = 0;
        s->config_timeout = 0;
        // Starts at 1 so that the discovery request that led to this insertion is counted.
        s->discover_num = 1;
#ifdef AC_CLOUD_EDITION
        s->heard_ms = now_ms();
        memset(s->former_ip, 0, 4);
        s->former_port = 0;
        memset(s->cand_ip, 0, 4);
        s->cand_port = 0;
        s->cand_ms = 0;
        s->joined_seq = ++s_joined_seq;
#endif
        // Armed last and under the mutex. The callout takes the same mutex, so however soon it
        // fires it finds a complete slot.
        acwtp_echo_timeout(config_timeout, &s->config_timeout, kConfigTimeoutSecs, 0);
        break;
    }
    return AC_RET_OK;
}

namespace {

/* Clears the slot in use with that key; the state it had, or -1 when there
 * was none. */
int clear_slot_of(const uint8_t *key)
{
    // Search and clearing share one hold, so of several threads removing the same AP just one gets
    // a state back and the others get -1.
    ac_lock_guard hold(g_apjioned_mutex);
    ACWTP_JOIN_LIST *s = acwtp_joined_node_find_locked(key);
    if (!s)
        return -1;
    // Read before the clearing zeroes it. The states run from 0 to 5, so -1 cannot be mistaken for
    // one.
    const int state = s->current_status;
    acwtp_joined_slot_clear_locked(s);
    return state;
}

bool clear_slot_at(const uint8_t *ip)
{
    return clear_slot_of(ip) >= 0;
}

} // namespace

void undo_wtp_listinfo_insert(const ACWTP_JOIN_LIST *entry)
{
    if (!entry || !g_online_list)
        return;
    ac_lock_guard hold(g_apjioned_mutex);
#ifdef AC_CLOUD_EDITION
    ACWTP_JOIN_LIST *s = acwtp_joined_node_find_locked(entry->ap_mac);
#else
    ACWTP_JOIN_LIST *s = acwtp_joined_node_find_locked(entry->ap_ip);
#endif
    // The key alone is not enough: the slot may have been cleared and filled again since the
    // insertion, so the tag and MAC must also be those of the entry being taken back.
    if (!s || s->tag != entry->tag || memcmp(s->ap_mac, entry->ap_mac, 6) != 0)
        return;
    acwtp_joined_slot_clear_locked(s);
}

int delete_wtp_listinfo(const uint8_t *ip)
{
    if (!ip)
        return AC_RET_OK;
    // Done before the clearing and whether or not a slot exists, unlike
    // delete_wtp_listinfo_if_joined below.
    arp_unbind_of(ip);
    clear_slot_at(ip);
    return AC_RET_OK;
}

bool delete_wtp_listinfo_if_joined(const uint8_t *ip)
{
    // Clearing comes first and decides the rest: only the thread that emptied the slot goes on to
    // remove the ARP entry.
    if (!ip || !clear_slot_at(ip))
        return false;
    arp_unbind_of(ip);
    return true;
}

int update_wtp_jioned_list_status(const uint8_t *ip, int status, int flag)
{
    bool queue_add_ap = false;
    bool alarm_linkup = false;
    bool alarm_discover = false;
    uint8_t mac[6];
    {
        ac_lock_guard hold(g_apjioned_mutex);
        // A null key also ends up here as not found, since the lookup returns null for it.
        ACWTP_JOIN_LIST *s = acwtp_joined_node_find_locked(ip);
        if (!s) {
#ifdef AC_CLOUD_EDITION
            AC_ERR("this ap is not exist\n");
#else
            AC_ERR("this ip is not exited\n");
#endif
            return AC_RET_NULL_POINTER;
        }
        // Copied because the calls at the end run without the mutex, when the slot may already
        // belong to another AP.
        memcpy(mac, s->ap_mac, 6);
        switch (flag) {
        case UPDATE_CURRENT_STATUS:
            s->current_status = status;
            break;
        case UPDATE_STATUS:
            s->ap_status = status;
            break;
        case UPDATE_ECHO_STATUS:
            // The caller supplies the new count of missed intervals; passing 0 restarts the
            // supervision.
            s->timeout_num = status;
            // The value before the increment is tested. The first echo only moves it from 0 to 1,
            // the second queues the AP for storage, the third raises the link-up alarm, and later
            // ones do neither.
            if (s->echo_times == 1)
                queue_add_ap = true;
            else if (s->echo_times == 2)
                alarm_linkup = true;
            if (s->echo_times <= kEchoTimesMax)
                s->echo_times++;
            break;
        case UPDATE_DISCOVER_NUM:
            if (s->discover_num <= kDiscoverNumMax) {
                s->discover_num++;
                if (s->discover_num == kDiscoverAlarmAt)
                    alarm_discover = true;
            }
            break;
        case 4:
            // Counting restarts from 0 here, not from 1 as after insertion, so the alarm then
            // needs ten further requests.
            s->discover_num = 0;
            break;
        default:
            break;
        }
    }
    // The write queue and the alarm take their own locks: after ours.
    if (queue_add_ap)
        sql_flash_queue_in(CONFIG_SQL_ADD_AP, 0, mac);
    if (alarm_linkup)
        trigger_assem_logs(VARNO_ALARM_STATUS_LINKUP, mac);
    if (alarm_discover)
        trigger_assem_logs(VARNO_ALARM_AP_DISCOVER_FAILED, mac);
    return AC_RET_OK;
}

void config_timeout(void *arg)
{
    // The flag lives in a slot that other threads read under the table's lock.
    ac_lock_guard hold(g_apjioned_mutex);
    // Only the flag is set. The removal is left to the sweep, which can make its calls to other
    // modules outside the mutex.
    if (acwtp_joined_callout_current(arg))
        *static_cast<int *>(arg) = 1;
}

void check_joined_list_status(void)
{
    if (!g_online_list)
        return;
    // The mutex is taken anew for each slot, so other threads can use the table between slots and
    // while the slow calls for one AP run.
    for (int i = 0; i < ACWTP_JOINED_MAX; i++) {
        bool upgrade_out = false;
        bool echo_out = false;
        bool config_out = false;
        bool was_config = false;
        ACWTP_JOIN_LIST copy;
        {
            ac_lock_guard hold(g_apjioned_mutex);
            ACWTP_JOIN_LIST *s = slot(i);
            if (s->ap_status == 0)
                continue;
            // Missing echoes never time out an upgrading AP.
            if (s->current_status == AC_UPGRADE)
                s->timeout_num = 0;
            // The missed-echo count was zeroed just above while the state was still AC_UPGRADE, so
            // an AP returned to AC_RUNNING here starts with a fresh count instead of being dropped
            // in the same pass.
            if (s->upgrade_timeout == 1) {
                s->upgrade_timeout = 0;
                s->current_status = AC_RUNNING;
                upgrade_out = true;
            }
            // A count of 5 is still tolerated; 6 drops the AP. This test comes before the
            // configuration one, so an entry that meets both is treated as an echo time-out.
            if (s->timeout_num > kEchoTimeoutMax) {
                echo_out = true;
                // Remembered because an entry still waiting for its configuration was never
                // counted as online, and must not lower the count below.
                was_config = s->current_status == AC_CONFIG_UPGRADE;
            } else if (s->current_status == AC_CONFIG_UPGRADE && s->config_timeout) {
                // The flag matters only while the configuration is pending; an AP that has moved
                // on to another state ignores it.
                config_out = true;
            }
            // Taken after the state changes above but before the clearing, which would leave
            // nothing to report.
            copy = *s;
            // Cleared under the lock, so a slot reused meanwhile is never
            // cleared by mistake; the calls below work on the copy.
            if (echo_out || config_out) {
                acwtp_joined_slot_clear_locked(s);
            }
        }
        const uint8_t *ip = copy.ap_ip;
        if (upgrade_out) {
            AC_ERR("ip:[%u.%u.%u.%u] stat:%d upgrade time out\n", ip[0], ip[1], ip[2], ip[3],
                   copy.ap_status);
            set_ap_status(copy.ap_mac, AP_UPGRAD_FAILED);
        }
        if (echo_out) {
            AC_ERR("ip:[%u.%u.%u.%u] echo time out\n", ip[0], ip[1], ip[2], ip[3]);
            // Only an AP that got past configuration has a link-down status, an online count, an
            // ARP entry and clients to undo. The slot was cleared in this pass, so the count drops
            // once for it.
            if (!was_config) {
                set_ap_status(copy.ap_mac, AP_LINK_DOWN);
                wtp_online_num_count.fetch_sub(1);
                arp_unbind_of(copy.ap_ip);
                trigger_assem_logs(VARNO_ALARM_ECHO_FAILED, copy.ap_mac);
                turn_online_client_down(copy.ap_mac, 1);
            }
        } else if (config_out) {
            /* Any host's discovery request makes such an entry: limited. */
            static ac_ratelimit s_config_lines;
            AC_ERR_LIMITED(s_config_lines, "ip:[%u.%u.%u.%u] config time out\n", ip[0], ip[1], ip[2], ip[3]);
        }
    }
}

int acwtp_join_list_print(void)
{
    char path[512];
    // A path or file that cannot be had is not reported: the dump is a debugging aid and the
    // result is 0 either way.
    if (ac_path(path, sizeof(path), "/var/tag.cfg") != 0)
        return AC_RET_OK;
    FILE *fp = fopen(path, "w");
    if (!fp)
        return AC_RET_OK;
    {
        ac_lock_guard hold(g_apjioned_mutex);
        // The table is tested in the loop condition, so without one the file is still created,
        // empty.
        for (int i = 0; g_online_list && i < ACWTP_JOINED_MAX; i++) {
            const ACWTP_JOIN_LIST *s = slot(i);
            if (s->ap_status == 0)
                continue;
#ifdef AC_CLOUD_EDITION
            fprintf(fp, "MAC:[" MAC_FMT "]\tip:[%u.%u.%u.%u]\tstatus=[%d]\n", MAC_ARG(s->ap_mac),
                    s->ap_ip[0], s->ap_ip[1], s->ap_ip[2], s->ap_ip[3], s->current_status);
#else
            fprintf(fp, "MAC:[" MAC_FMT "]\tip:[%u.%u.%u.%u]\ttag=[%d]\tstatus=[%d]\n",
                    MAC_ARG(s->ap_mac), s->ap_ip[0], s->ap_ip[1], s->ap_ip[2], s->ap_ip[3],
                    s->tag, s->current_status);
#endif
        }
        fclose(fp);
    }
    return AC_RET_OK;
}

void acwtp_join_list_del_all(void)
{
    if (!g_online_list)
        return;
    ac_lock_guard hold(g_apjioned_mutex);
    // Walks all allocated slots, including the spare ones beyond ACWTP_JOINED_MAX. Neither the
    // online count nor any ARP entry changes here.
    for (int i = 0; i < ACWTP_JOINED_SLOTS; i++) {
        ACWTP_JOIN_LIST *s = &g_online_list->online_list[i];
        if (s->ap_status != 0) {
            // Otherwise the tags stay taken for good and the slots' callouts
            // keep counting on whichever AP reuses the slot.
            acwtp_joined_slot_clear_locked(s);
        }
    }
    // Also wipes what is left in slots that were already marked free, which the loop passes over.
    memset(g_online_list, 0, sizeof(*g_online_list));
}

#ifdef AC_CLOUD_EDITION
namespace {

// Port 0 is what marks the candidate as absent; the address and time are zeroed along with it.
void forget_candidate(ACWTP_JOIN_LIST *s)
{
    memset(s->cand_ip, 0, 4);
    s->cand_port = 0;
    s->cand_ms = 0;
}

/* A move's lines, limited by kind: an established source that went silent
 * is followed wherever the next datagram comes from. */
ac_ratelimit s_ip_lines, s_port_lines;

// Address and port are tested separately, so a move that changes both prints two lines, and one
// that changes only the port prints just the second.
void print_move(const char *func, int line, const uint8_t *old_ip, int old_port, const uint8_t *ip, int port,
                bool discovery)
{
    if (memcmp(old_ip, ip, 4) != 0) {
        if (discovery)
            AC_COLOUR_LIMITED(s_ip_lines, "34", "%s[%d]ip:%u.%u.%u.%u,port:%d, now::%u.%u.%u.%u,port:%d\n\n", func,
                              line, old_ip[0], old_ip[1], old_ip[2], old_ip[3], old_port, ip[0], ip[1], ip[2], ip[3],
                              port);
        else
            AC_COLOUR_LIMITED(s_ip_lines, "34", "%s[%d]ip:%u.%u.%u.%u, now::%u.%u.%u.%u\n\n", func, line, old_ip[0],
                              old_ip[1], old_ip[2], old_ip[3], ip[0], ip[1], ip[2], ip[3]);
    }
    if (old_port != port)
        AC_COLOUR_LIMITED(s_port_lines, "34", "%s[%d]port:%d,now:%d.\n\n", func, line, old_port, port);
}

} // namespace

int cloud_joined_source_peek(const ACWTP_JOIN_LIST *s, const uint8_t *ip, int port, int64_t now, int64_t window_ms,
                             bool may_follow)
{
    // Both address and port must match: APs behind one NAT share an address and differ only in the
    // port.
    if (memcmp(s->ap_ip, ip, 4) == 0 && s->port == port)
        return CLOUD_SOURCE_OWN;
    if (!may_follow)
        return CLOUD_SOURCE_ELSEWHERE;
    if (s->current_status == AC_RUNNING || s->current_status == AC_UPGRADE) {
        // Tested before the silence window, so the former source gets the entry back even while
        // the present one is still being heard.
        if (s->former_port != 0 && memcmp(s->former_ip, ip, 4) == 0 && s->former_port == port)
            return CLOUD_SOURCE_FOLLOWED;
        // With a window of 30000 and heard_ms at 100000, a new source at 120000 is refused and one
        // at 130000 is followed. A clock set back by a whole window or more also counts as
        // silence, so a future heard_ms cannot hold the entry.
        const int64_t since = now - s->heard_ms;
        if (since < window_ms && since > -window_ms)
            return CLOUD_SOURCE_ELSEWHERE;
    }
    return CLOUD_SOURCE_FOLLOWED;
}

int cloud_joined_source_note(ACWTP_JOIN_LIST *s, const uint8_t *ip, int port, int64_t now, int64_t window_ms,
                             bool may_follow)
{
    // The verdict is reached before anything is stored, so asking and noting cannot disagree for
    // the same input.
    const int verdict = cloud_joined_source_peek(s, ip, port, now, window_ms, may_follow);
    if (verdict == CLOUD_SOURCE_ELSEWHERE) {
        // A datagram that may not move the entry must not become a candidate either, or the later
        // settling would follow it after all.
        if (may_follow) {
            memcpy(s->cand_ip, ip, 4);
            s->cand_port = port;
            s->cand_ms = now;
        }
        return verdict;
    }
    if (verdict == CLOUD_SOURCE_FOLLOWED) {
        // Anything kept aside was heard against the source now being left, so it must not move the
        // entry again.
        forget_candidate(s);
        if (s->current_status == AC_RUNNING || s->current_status == AC_UPGRADE) {
            // For moves from A to B to C and back to A: leaving A stores it as former, going on to
            // C keeps A, and the return to A clears it. B is never remembered.
            if (s->former_port != 0 && memcmp(s->former_ip, ip, 4) == 0 && s->former_port == port) {
                memset(s->former_ip, 0, 4);
                s->former_port = 0;
            } else if (s->former_port == 0) {
                /* The first source left stays the former one: a source
                 * taken in a silence may be anyone's. */
                memcpy(s->former_ip, s->ap_ip, 4);
                s->former_port = s->port;
            }
        }
        memcpy(s->ap_ip, ip, 4);
        s->port = port;
    }
    // Reached for the entry's own source and for a followed one, so a new source starts with a
    // full window of its own.
    s->heard_ms = now;
    return verdict;
}

bool cloud_joined_candidate_settle(ACWTP_JOIN_LIST *s, int64_t now, int64_t window_ms)
{
    // A pending entry needs no settling, since it follows each new source at once when the
    // datagram is allowed to move it.
    if (s->cand_port == 0 || (s->current_status != AC_RUNNING && s->current_status != AC_UPGRADE))
        return false;
    const int64_t since = now - s->heard_ms, cand_since = now - s->cand_ms;
    // With a window of 30000, heard_ms 100000 and cand_ms 115000: at 120000 the old source is not
    // yet silent, at 131000 the entry moves, and at 146000 the candidate itself is too old.
    if ((since < window_ms && since > -window_ms) || s->cand_ms <= s->heard_ms || cand_since >= window_ms ||
        cand_since <= -window_ms)
        return false;
    if (s->former_port == 0) {
        /* As a move at a datagram: the first source left stays the former
         * one. */
        memcpy(s->former_ip, s->ap_ip, 4);
        s->former_port = s->port;
    }
    memcpy(s->ap_ip, s->cand_ip, 4);
    s->port = s->cand_port;
    // The time of the candidate's datagram, not the present: the silence of the new source is
    // measured from when it was really heard.
    s->heard_ms = s->cand_ms;
    forget_candidate(s);
    return true;
}

void cloud_joined_establish_locked(ACWTP_JOIN_LIST *s, const uint8_t *ip, int port)
{
    memcpy(s->ap_ip, ip, 4);
    s->port = port;
    s->heard_ms = now_ms();
    // Sources seen before the report was accepted lose their claim; a former source kept here
    // could take the running entry back at once.
    memset(s->former_ip, 0, 4);
    s->former_port = 0;
    forget_candidate(s);
}

int cloud_joined_source(const uint8_t *mac, const uint8_t *ip, int port, int64_t window_ms, bool may_follow,
                        bool note, bool discovery, int *state)
{
    // Set before the search, so the caller finds a defined value on every path.
    if (state)
        *state = -1;
    ac_lock_guard hold(g_apjioned_mutex);
    ACWTP_JOIN_LIST *s = acwtp_joined_node_find_locked(mac);
    if (!s)
        return -1;
    if (state)
        *state = s->current_status;
    // Read while holding the mutex, so time spent waiting for it does not make the stamp older
    // than the change it belongs to.
    const int64_t now = now_ms();
    if (!note)
        return cloud_joined_source_peek(s, ip, port, now, window_ms, may_follow);
    // Saved beforehand, because noting overwrites the slot's source and the printed line needs
    // both.
    const uint8_t old_ip[4] = {s->ap_ip[0], s->ap_ip[1], s->ap_ip[2], s->ap_ip[3]};
    const int old_port = s->port;
    const int verdict = cloud_joined_source_note(s, ip, port, now, window_ms, may_follow);
    if (verdict == CLOUD_SOURCE_FOLLOWED)
        print_move(__func__, __LINE__, old_ip, old_port, ip, port, discovery);
    return verdict;
}

bool cloud_joined_follow(const uint8_t *mac, int64_t window_ms, uint8_t *ip, int *port)
{
    ac_lock_guard hold(g_apjioned_mutex);
    ACWTP_JOIN_LIST *s = acwtp_joined_node_find_locked(mac);
    if (!s)
        return false;
    const uint8_t old_ip[4] = {s->ap_ip[0], s->ap_ip[1], s->ap_ip[2], s->ap_ip[3]};
    const int old_port = s->port;
    if (!cloud_joined_candidate_settle(s, now_ms(), window_ms))
        return false;
    print_move(__func__, __LINE__, old_ip, old_port, s->ap_ip, s->port, false);
    // The outputs are written only after a move; on false the caller's address and port keep their
    // old values.
    memcpy(ip, s->ap_ip, 4);
    *port = s->port;
    return true;
}

bool cloud_joined_del(const uint8_t *mac)
{
    // Leaves wtp_online_num_count alone, unlike cloud_joined_drop.
    return mac && clear_slot_at(mac);
}

bool cloud_joined_drop(const uint8_t *mac)
{
    if (!mac)
        return false;
    const int state = clear_slot_of(mac);
    // Covers the -1 of a missing entry as well. False can also mean that a pending entry was
    // removed, so it does not tell the caller that the table is unchanged.
    if (state != AC_RUNNING && state != AC_UPGRADE)
        return false;
    wtp_online_num_count.fetch_sub(1);
    return true;
}
#endif
