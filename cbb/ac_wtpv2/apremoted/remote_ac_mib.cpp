/*
 * The slave registry and its echo supervision (remote_ac_mib.h).
 */
#include "remote_ac_mib.h"

#include <endian.h>
#include <zlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <memory>
#include <vector>

#include "ac_env.h"
#include "acwtp.h"
#include "acwtp_process.h"
#include "jhash.h"
#include "remote_ac_msg.h"
#include "remote_ac_sql.h"
#include "remote_main.h"
#include "remote_udp.h"
#include "remote_upgrade.h"

// Keeps one node per slave in a hash table chained by IP address, under one mutex that also guards
// the echo keys and the order in which slaves were heard. A join enters through ac_config_add,
// which makes room at the address, drops earlier nodes of the same link and MAC, and inserts a
// fresh one; stored slaves enter through ac_config_load as link-down. Echo callouts count silent
// periods, and check_ac_echo_failed_times turns too many into a link-down. Other functions copy
// nodes out into rows or views, so no node pointer is used after the lock is released. The upgrade
// queue is called only with this lock released.
ac_mutex g_ac_config_mutex;
CONFIG_AC_HTABLE g_ac_config_htable;
// Number of linked nodes, raised in insert_node and lowered in node_unlink_free. acconfig_rows
// sizes its buffer by it and ac_count_info_obtain derives the offline count from it, so a node
// must not be linked or unlinked any other way.
int g_ac_num = 0;

namespace {

/* Next echo key; 0 is never given out. Under g_ac_config_mutex. */
uint32_t g_next_echo_key GUARDED_BY(g_ac_config_mutex) = 0;

/* What was heard last (heard): after every stored join time. */
uint64_t g_heard GUARDED_BY(g_ac_config_mutex) = uint64_t{1} << 32;

// Callouts carry the key instead of a node pointer, so one that fires late finds no node rather
// than freed memory. Arming and cancelling must both build the argument here, because a callout is
// cancelled by its function and argument.
void *echo_arg(uint32_t key)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(key));
}

// Visits nodes chain by chain until f returns false, which ends the whole walk and not just the
// current chain. The safe iterator reads the next link before f runs, so f may unlink the node it
// was given.
template <class F>
void for_each_node(F f) REQUIRES(g_ac_config_mutex)
{
    for (unsigned i = 0; i < AC_HASH_CHAINS; i++) {
        struct hlist_node *pos, *n;
        hlist_for_each_safe(pos, n, &g_ac_config_htable.table[i]) {
            if (!f(hlist_entry(pos, CONFIG_AC_HNODE, acconfig_node)))
                return;
        }
    }
}

// Scans every chain, because the table is hashed by address and the key says nothing about the
// chain.
CONFIG_AC_HNODE *node_by_key(uint32_t key) REQUIRES(g_ac_config_mutex)
{
    CONFIG_AC_HNODE *found = nullptr;
    for_each_node([&](CONFIG_AC_HNODE *n) {
        if (n->echo_key == key) {
            found = n;
            return false;
        }
        return true;
    });
    return found;
}

// Also a full scan, since a slave may have come back under another address. The first match is
// returned.
CONFIG_AC_HNODE *node_by_mac(const uint8_t mac[6]) REQUIRES(g_ac_config_mutex)
{
    CONFIG_AC_HNODE *found = nullptr;
    for_each_node([&](CONFIG_AC_HNODE *n) {
        if (memcmp(n->info_basic.mac, mac, 6) == 0) {
            found = n;
            return false;
        }
        return true;
    });
    return found;
}

/* Unlinks and frees a node whose callout and links the caller dealt with. */
void node_unlink_free(CONFIG_AC_HNODE *n) REQUIRES(g_ac_config_mutex)
{
    hlist_del(&n->acconfig_node);
    free(n);
    g_ac_num--;
}

// Cancels the echo callout and unregisters the link, but leaves the node in the table;
// ac_config_update_status relies on that. It reads the key, address and port from the node, so it
// must run before node_unlink_free.
void stop_node(CONFIG_AC_HNODE *n) REQUIRES(g_ac_config_mutex)
{
    remote_ac_echo_untimeout(remote_echo_timeout, echo_arg(n->echo_key));
    unregister_fd_ip(n->ip, n->port);
}

// Returns a zeroed node that is not yet in the table and has no echo key, so the failure count and
// AP list start empty. The caller owns it and must either pass it to insert_node or free it.
CONFIG_AC_HNODE *node_alloc(uint16_t type, const uint8_t ip[4], uint16_t port, const config_ac *rec)
{
    auto *n = static_cast<CONFIG_AC_HNODE *>(calloc(1, sizeof(CONFIG_AC_HNODE)));
    if (!n) {
        perror("malloc");
        AC_ERR("malloc error\n");
        return nullptr;
    }
    INIT_HLIST_NODE(&n->acconfig_node);
    n->type = type;
    memcpy(n->ip, ip, 4);
    n->port = port;
    memcpy(&n->info_basic, rec, sizeof n->info_basic);
    return n;
}

// Gives the node its key and puts it at the head of its chain, after which the table owns it. The
// chain follows from n->ip, so the address must not change while the node is linked.
void insert_node(CONFIG_AC_HNODE *n) REQUIRES(g_ac_config_mutex)
{
    n->echo_key = ++g_next_echo_key;
    // When the counter wraps from 4294967295 to 0, the second increment hands out 1 instead.
    if (n->echo_key == 0)
        n->echo_key = ++g_next_echo_key;
    g_ac_num++;
    hlist_add_head(&n->acconfig_node, &g_ac_config_htable.table[ac_config_hash_func(n->ip)]);
}

// Six pairs of hex digits and five colons make 17 characters, plus the terminator: exactly the 18
// bytes of out.
void mac_text(const uint8_t mac[6], char out[18])
{
    snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// Copies text from a field that may lack a terminator: it stops at the first NUL or at src_len,
// whichever comes first, then cuts to fit. Twenty characters into a 16-byte dst leave 15 and the
// NUL. dst_size must be at least 1.
void bounded_copy(char *dst, size_t dst_size, const uint8_t *src, size_t src_len)
{
    size_t n = strnlen(reinterpret_cast<const char *>(src), src_len);
    if (n >= dst_size)
        n = dst_size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Builds one web row with its integers in little-endian order. The callers hold the registry lock,
// so the client count query runs under it once for each node that is not link-down.
void fill_ac_row(remote_ac_cgi_data *row, const CONFIG_AC_HNODE *n)
{
    memset(row, 0, sizeof *row);
    row->status = n->status;
    memcpy(row->ip, n->ip, 4);
    row->port = htole16(n->port);
    row->time = htole32(n->time);
    snprintf(row->ac_type, sizeof row->ac_type, "%s", remote_ac_type_name(n->type));
    row->info_basic = n->info_basic;
    uint16_t aps = 0;
    uint32_t clients = 0;
    // A link-down slave reports zero APs and clients, whatever its node or the database still
    // holds.
    if (n->status != AC_LINK_DOWN) {
        aps = static_cast<uint16_t>(n->ap_list_num);
        sqlite_query_ac_online_client_num(n->info_basic.mac, &clients);
    }
    row->info_basic.online_ap_num = htole16(aps);
    clients = htole32(clients);
    memcpy(row->info_basic.online_client_num, &clients, 4);
}

} // namespace

// Must run before any other use of the table. The random value feeds the hash, so changing it
// later would leave linked nodes in chains where lookups no longer search; the heads are reset
// without freeing anything.
void ac_config_htable_init(void)
{
    ac_lock_guard hold(g_ac_config_mutex);
    for (auto &h : g_ac_config_htable.table)
        INIT_HLIST_HEAD(&h);
    g_ac_config_htable.rnd = static_cast<uint32_t>(rand());
    g_ac_num = 0;
}

// The port is left out on purpose of the key: all slaves of one address share a chain, which lets
// room_at and ac_config_load count them by walking that chain alone.
unsigned ac_config_hash_func(const uint8_t ip[4])
{
    uint32_t word;
    memcpy(&word, ip, 4);
    return jhash_1word(word, g_ac_config_htable.rnd) % AC_HASH_CHAINS;
}

// Takes no lock itself. The caller holds g_ac_config_mutex and may use the returned node only
// while it does.
CONFIG_AC_HNODE *ac_config_hnode_find(uint16_t port, const uint8_t ip[4], unsigned idx)
{
    if (idx >= AC_HASH_CHAINS)
        return nullptr;
    struct hlist_node *pos;
    hlist_for_each(pos, &g_ac_config_htable.table[idx]) {
        auto *n = hlist_entry(pos, CONFIG_AC_HNODE, acconfig_node);
        if (n->port == port && memcmp(n->ip, ip, 4) == 0)
            return n;
    }
    return nullptr;
}

CONFIG_AC_HNODE *ac_config_node_lookup(const uint8_t ip[4], uint16_t port)
{
    return ac_config_hnode_find(port, ip, ac_config_hash_func(ip));
}

// Copies the fields out under the lock so that callers need no node pointer. Returns 1 when found;
// otherwise returns 0 and leaves out untouched.
int ac_config_view(const uint8_t ip[4], uint16_t port, struct ac_node_view *out)
{
    ac_lock_guard hold(g_ac_config_mutex);
    CONFIG_AC_HNODE *n = ac_config_node_lookup(ip, port);
    if (!n)
        return 0;
    out->type = n->type;
    out->status = n->status;
    memcpy(out->mac, n->info_basic.mac, 6);
    // The length is part of the slave's record and may exceed the array, so it is clamped before
    // bounded_copy reads that far.
    size_t len = n->info_basic.name.ap_name_length;
    if (len > sizeof n->info_basic.name.ap_name)
        len = sizeof n->info_basic.name.ap_name;
    bounded_copy(out->name, sizeof out->name, n->info_basic.name.ap_name, len);
    return 1;
}

namespace {

/* Which nodes a removal takes. */
enum class removal {
    any,     /* a join replacing the node of its link */
    offline, /* the web's delete: only a node whose status is offline */
    down,    /* a new slave of its address taking its place: offline, or
              * without a link (its peer closed) */
};

// The states in which room_at and ac_config_del_by_mac drop the slave's upgrade queue entry before
// they remove its node.
bool upgrading(uint8_t status)
{
    return status == AC_WAITING_UPGRADE || status == AC_RECIEVING_IMAGE || status == AC_UPGRADING;
}

/* Whether port is among the n open link ports. */
bool port_open(const uint16_t *ports, size_t n, uint16_t port)
{
    for (size_t i = 0; i < n; i++)
        if (ports[i] == port)
            return true;
    return false;
}

/* Up: online and its link open; anything else is down. */
bool node_up(const CONFIG_AC_HNODE *n, const uint16_t *ports, size_t nports)
{
    return ac_status_online(n->status) && port_open(ports, nports, n->port);
}

/* Removes the node of this address and port with its row, when `how`
 * allows. Its echo callout is cancelled in any case (also for an offline
 * node, whose callout should be gone already): none may outlive its node.
 * The one path by which the web's delete and a slave taking another's
 * place remove a node. */
int remove_node(const uint8_t ip[4], uint16_t port, removal how)
{
    uint16_t ports[REMOTE_MAX_LINKS];
    // The open ports are fetched before the registry lock is taken, and only for removal::down,
    // the one mode that looks at them.
    const size_t nports = how == removal::down ? remote_link_ports(ip, ports, REMOTE_MAX_LINKS) : 0;
    uint8_t mac[6];
    {
        ac_lock_guard hold(g_ac_config_mutex);
        CONFIG_AC_HNODE *n = ac_config_node_lookup(ip, port);
        if (!n)
            return AC_RET_NULL_POINTER;
        // A node that may not be removed also yields AC_RET_OK, so the result does not tell
        // whether it is gone. room_at therefore counts again instead of relying on it.
        if ((how == removal::offline && ac_status_online(n->status)) ||
            (how == removal::down && node_up(n, ports, nports)))
            return AC_RET_OK;
        // Saved before the node is freed, because the row is deleted by MAC after the lock is
        // released.
        memcpy(mac, n->info_basic.mac, 6);
        stop_node(n);
        node_unlink_free(n);
    }
    sqlite_del_ac_node(mac);
    return AC_RET_OK;
}

/* What a join needs to know of a slave of its address that is down. */
struct down_slave {
    uint16_t port;
    uint8_t status;
};

/*
 * Room at address ip for a slave joining on port under mac: the other slaves
 * of the address (not this link's node, not the joining MAC's: both are
 * replaced) must be fewer than AC_SLAVES_PER_ADDR, else the one of them that
 * has been down longest is removed. 0 with room; 255 when all are up. The
 * receive thread alone adds joined slaves, so the room stays until it
 * inserts.
 */
int room_at(const uint8_t ip[4], uint16_t port, const uint8_t mac[6])
{
    // A node that another thread changes meanwhile (it comes up, or goes)
    // only makes the next try look again.
    for (int tries = 0; tries < 4; tries++) {
        uint16_t ports[REMOTE_MAX_LINKS];
        const size_t nports = remote_link_ports(ip, ports, REMOTE_MAX_LINKS);
        down_slave victim{};
        {
            ac_lock_guard hold(g_ac_config_mutex);
            int others = 0;
            const CONFIG_AC_HNODE *oldest = nullptr;
            // One address hashes to one chain: only its nodes are looked at.
            struct hlist_node *pos;
            hlist_for_each(pos, &g_ac_config_htable.table[ac_config_hash_func(ip)]) {
                const auto *n = hlist_entry(pos, CONFIG_AC_HNODE, acconfig_node);
                // Both kinds of skipped node are about to be replaced by ac_config_add, so
                // counting them would evict another slave for no gain when a known one rejoins.
                if (memcmp(n->ip, ip, 4) != 0 || n->port == port || memcmp(n->info_basic.mac, mac, 6) == 0)
                    continue;
                others++;
                // The smallest heard value was silent longest. Loaded nodes carry a 32-bit stored
                // time while live ones count on from 4294967296, so a slave not heard since
                // loading, say 1700000000, goes before any that was.
                if (!node_up(n, ports, nports) && (!oldest || n->heard < oldest->heard))
                    oldest = n;
            }
            // Strictly fewer, because the joining slave needs a place too: with a limit of 4,
            // three others leave room and four do not.
            if (others < AC_SLAVES_PER_ADDR)
                return AC_RET_OK;
            if (!oldest)
                return AC_RET_ERROR;
            // Copied because oldest may be freed by another thread as soon as the lock is
            // released.
            victim = {oldest->port, oldest->status};
        }
        // The upgrade queue's lock comes before the registry's.
        if (upgrading(victim.status))
            remote_ac_update_list_del(ip, victim.port);
        // Checks again under the lock with a fresh port list, so a victim that came up in the
        // meantime is spared and the next try picks another.
        remove_node(ip, victim.port, removal::down);
    }
    // Four tries without room refuse the join.
    return AC_RET_ERROR;
}

} // namespace

// Registers a slave that joined over a link, replacing its earlier nodes. The order matters: room
// is checked first, so a refused join leaves the existing node of this link alone, and old rows
// are deleted before the new one is written. No echo callout is started here.
int ac_config_add(uint16_t type, const uint8_t ip[4], uint16_t port, const config_ac *rec)
{
    if (!rec)
        return AC_RET_NULL_POINTER;
    if (room_at(ip, port, rec->mac) != AC_RET_OK)
        return AC_RET_ERROR;
    bool exists;
    {
        ac_lock_guard hold(g_ac_config_mutex);
        exists = ac_config_node_lookup(ip, port) != nullptr;
    }
    if (exists)
        ac_config_del(ip, port);
    CONFIG_AC_HNODE *n = node_alloc(type, ip, port, rec);
    if (!n)
        return AC_RET_NULL_POINTER;
    n->status = AC_LINK_UP;
    n->time = static_cast<uint32_t>(ac_time());
    // Drops the slave's node from another address or port together with its row. It has to come
    // before sqlite_add_ac, since that deletion goes by MAC and would otherwise hit the new row.
    // An error only means there was no such node, the normal case for a first join.
    ac_config_del_by_mac(rec->mac);

    // The row is written from a copy: once the lock is released another
    // thread may remove the node.
    std::unique_ptr<CONFIG_AC_HNODE> row(new (std::nothrow) CONFIG_AC_HNODE);
    // Taken before insertion, so heard and echo_key are still zero in the copy.
    if (row)
        memcpy(row.get(), n, sizeof *n);
    {
        ac_lock_guard hold(g_ac_config_mutex);
        // A running number, not a time: only its order against other nodes counts. Each join or
        // echo takes the next value and so becomes the most recently heard.
        n->heard = ++g_heard;
        insert_node(n);
    }
    if (row)
        sqlite_add_ac(row.get());
    return AC_RET_OK;
}

// Puts a slave from the store into the table as link-down, without a callout and without writing a
// row. Unlike a join it evicts nobody: a full address gives AC_CONFIG_ADDR_FULL, and an address
// and port or a MAC already present gives AC_RET_ERROR.
int ac_config_load(uint16_t type, const uint8_t ip[4], uint16_t port, uint32_t time, const config_ac *rec)
{
    if (!rec)
        return AC_RET_NULL_POINTER;
    CONFIG_AC_HNODE *n = node_alloc(type, ip, port, rec);
    if (!n)
        return AC_RET_NULL_POINTER;
    n->status = AC_LINK_DOWN;
    n->time = time;
    // A 32-bit time stays below the start of g_heard, so loaded slaves rank by their stored time
    // and behind all slaves heard since.
    n->heard = time;
    ac_lock_guard hold(g_ac_config_mutex);
    // The link accepts joins while the store loads: a slave that joined
    // meanwhile keeps its live node, and its stored row adds no second one.
    if (ac_config_node_lookup(ip, port) || node_by_mac(rec->mac)) {
        free(n);
        return AC_RET_ERROR;
    }
    // Every node of the address counts here, because the check above has already ruled out one
    // with the same port or MAC.
    int at_addr = 0;
    struct hlist_node *pos;
    hlist_for_each(pos, &g_ac_config_htable.table[ac_config_hash_func(ip)]) {
        if (memcmp(hlist_entry(pos, CONFIG_AC_HNODE, acconfig_node)->ip, ip, 4) == 0)
            at_addr++;
    }
    if (at_addr >= AC_SLAVES_PER_ADDR) {
        free(n);
        return AC_CONFIG_ADDR_FULL;
    }
    insert_node(n);
    return AC_RET_OK;
}

int ac_config_update_status(const uint8_t ip[4], uint16_t port, uint8_t status)
{
    ac_lock_guard hold(g_ac_config_mutex);
    CONFIG_AC_HNODE *n = ac_config_node_lookup(ip, port);
    if (!n)
        return AC_RET_ERROR;
    // Link-down is final for a node: a late status message cannot revive it. The slave returns
    // only through a join, which makes a new node.
    if (n->status != AC_LINK_DOWN)
        n->status = status;
    // Tests the requested status, so supervision also stops when the node was already down. The
    // node stays listed as offline until it is deleted or replaced.
    if (status == AC_LINK_DOWN || status == AC_UPGRADE_SUCCESS)
        stop_node(n);
    return AC_RET_OK;
}

// Called for a sign of life: clears the failure count and marks the slave as heard last. The
// callout is not touched, since remote_echo_timeout re-arms itself while the count is within the
// limit.
int ac_config_update_echo_failed_times(const uint8_t ip[4], uint16_t port)
{
    ac_lock_guard hold(g_ac_config_mutex);
    CONFIG_AC_HNODE *n = ac_config_node_lookup(ip, port);
    if (!n)
        return AC_RET_ERROR;
    n->echo_failed_times = 0;
    n->heard = ++g_heard;
    return AC_RET_OK;
}

int ac_config_del(const uint8_t ip[4], uint16_t port)
{
    return remove_node(ip, port, removal::any);
}

// An online slave is left in place and AC_RET_OK is still returned; AC_RET_NULL_POINTER means no
// such node.
int ac_unline_config_del(const uint8_t ip[4], uint16_t port)
{
    return remove_node(ip, port, removal::offline);
}

// Works in two locked steps with the upgrade queue call between them. Address, port and status are
// copied out in the first step because the node may not be used once the lock is dropped.
int ac_config_del_by_mac(const uint8_t mac[6])
{
    uint8_t ip[4];
    uint16_t port;
    uint8_t status;
    {
        ac_lock_guard hold(g_ac_config_mutex);
        CONFIG_AC_HNODE *n = node_by_mac(mac);
        if (!n)
            return AC_RET_ERROR;
        memcpy(ip, n->ip, 4);
        port = n->port;
        status = n->status;
    }
    // The upgrade queue's lock comes before the registry's: its entry is
    // dropped first, with the registry lock released.
    if (upgrading(status)) {
        AC_COLOUR("1;33", "%s[%d]drop upgrade entry, status=%d\n", __func__, __LINE__, status);
        remote_ac_update_list_del(ip, port);
    }
    {
        ac_lock_guard hold(g_ac_config_mutex);
        // Looked up afresh: the node seen in the first step may have been freed or replaced while
        // the lock was released.
        CONFIG_AC_HNODE *n = node_by_mac(mac);
        if (!n)
            return AC_RET_ERROR;
        stop_node(n);
        node_unlink_free(n);
    }
    sqlite_del_ac_node(mac);
    return AC_RET_OK;
}

// Replaces the slave's whole AP list. Clearing the array first keeps old records from showing
// behind a shorter list, and records beyond AC_REMOTE_AP_MAX are dropped.
void ap_node_upgrade(const uint8_t ip[4], uint16_t port, const config_remote_ap *recs, size_t count)
{
    ac_lock_guard hold(g_ac_config_mutex);
    CONFIG_AC_HNODE *n = ac_config_node_lookup(ip, port);
    if (!n)
        return;
    memset(n->info_ap, 0, sizeof n->info_ap);
    if (count > AC_REMOTE_AP_MAX)
        count = AC_REMOTE_AP_MAX;
    if (recs && count)
        memcpy(n->info_ap, recs, count * sizeof *recs);
    n->ap_list_num = static_cast<uint32_t>(count);
}

// Starts echo supervision. It must follow the insertion of the node, since the callout needs its
// key; an unknown address is ignored.
void remote_add_echo_interval(const uint8_t ip[4], uint16_t port)
{
    ac_lock_guard hold(g_ac_config_mutex);
    CONFIG_AC_HNODE *n = ac_config_node_lookup(ip, port);
    if (!n)
        return;
    // One callout per node, also when a slave joins again over its link.
    remote_ac_echo_untimeout(remote_echo_timeout, echo_arg(n->echo_key));
    remote_ac_echo_timeout(remote_echo_timeout, echo_arg(n->echo_key), AC_ECHO_INTERVAL_SECS, 0);
}

void remote_echo_timeout(void *arg)
{
    const auto key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    ac_lock_guard hold(g_ac_config_mutex);
    // Found by key under the lock: a node removed meanwhile is simply gone.
    CONFIG_AC_HNODE *n = node_by_key(key);
    if (!n)
        return;
    // Held at 255 so that the count cannot wrap round and make a silent slave look healthy.
    if (n->echo_failed_times < 255)
        n->echo_failed_times++;
    // The expiry that passes the limit is the last. With a limit of 3, the fourth expiry in a row
    // without an echo sets the count to 4 and does not re-arm; check_ac_echo_failed_times then
    // acts on it.
    if (n->echo_failed_times <= AC_ECHO_FAILED_MAX)
        remote_ac_echo_timeout(remote_echo_timeout, arg, AC_ECHO_INTERVAL_SECS, 0);
}

// Takes down slaves whose count passed the limit. Only AC_LINK_UP is judged, so a slave in an
// upgrade state is left alone however long it is silent.
void check_ac_echo_failed_times(void)
{
    // MACs are collected under the lock and the client handlers run on them after it is released.
    std::vector<std::array<uint8_t, 6>> down;
    {
        ac_lock_guard hold(g_ac_config_mutex);
        for_each_node([&](CONFIG_AC_HNODE *n) {
            if (n->status != AC_LINK_UP || n->echo_failed_times <= AC_ECHO_FAILED_MAX)
                return true;
            // Also keeps the next pass from reporting the same slave again.
            n->status = AC_LINK_DOWN;
            AC_ERR("%s,%d,ip[%u.%u.%u.%u],port=%d\n", __func__, __LINE__, n->ip[0], n->ip[1], n->ip[2],
                   n->ip[3], n->port);
            remote_trigger_assem_logs(VARNO_ALARM_ECHO_FAILED, n->ip, n->port);
            n->ap_list_num = 0;
            memset(n->info_ap, 0, sizeof n->info_ap);
            // The callout needs no cancelling here, because the expiry that passed the limit did
            // not re-arm it.
            unregister_fd_ip(n->ip, n->port);
            std::array<uint8_t, 6> mac;
            memcpy(mac.data(), n->info_basic.mac, 6);
            down.push_back(mac);
            return true;
        });
    }
    for (auto &mac : down) {
        handle_linkdown_ac_time_client(mac.data(), 0);
        handle_linkdown_ac_client(mac.data(), 0);
    }
}

// Fills at most max rows, which buf must have room for, and returns how many were written.
int acconfig_Traversal(remote_ac_cgi_data *buf, int max)
{
    ac_lock_guard hold(g_ac_config_mutex);
    int i = 0;
    for_each_node([&](CONFIG_AC_HNODE *n) {
        if (i >= max)
            return false;
        fill_ac_row(&buf[i++], n);
        return true;
    });
    return i;
}

// Returns a buffer the caller must free. Null with a count of 0 stands for an empty registry as
// well as a failed allocation.
remote_ac_cgi_data *acconfig_rows(int *count)
{
    *count = 0;
    ac_lock_guard hold(g_ac_config_mutex);
    if (g_ac_num <= 0)
        return nullptr;
    // Allocated under the same lock as the walk, so the number of nodes cannot change between
    // sizing and filling.
    auto *buf = static_cast<remote_ac_cgi_data *>(calloc(static_cast<size_t>(g_ac_num), sizeof(remote_ac_cgi_data)));
    if (!buf)
        return nullptr;
    int i = 0;
    const int max = g_ac_num;
    for_each_node([&](CONFIG_AC_HNODE *n) {
        if (i >= max)
            return false;
        fill_ac_row(&buf[i++], n);
        return true;
    });
    *count = i;
    return buf;
}

// Lists the APs of all online slaves, one row each. The function gets no buffer size, so buf must
// hold AC_AP_ROWS_MAX rows; count may be null, as the total is also returned.
int remote_ap_config_obtain(remote_ap_cgi_data *buf, int *count)
{
    ac_lock_guard hold(g_ac_config_mutex);
    int i = 0;
    for_each_node([&](CONFIG_AC_HNODE *n) {
        if (!ac_status_online(n->status))
            return true;
        const char *ac_name = remote_ac_type_name(n->type);
        for (uint32_t k = 0; k < n->ap_list_num && k < AC_REMOTE_AP_MAX; k++) {
            // Ends the walk over all slaves, not just this one's APs.
            if (i >= AC_AP_ROWS_MAX)
                return false;
            const config_remote_ap &ap = n->info_ap[k];
            remote_ap_cgi_data *row = &buf[i++];
            memset(row, 0, sizeof *row);
            snprintf(row->ap_type, sizeof row->ap_type, "%s", remote_ap_type_name(le16toh(ap.ap_type)));
            bounded_copy(row->ap_name, sizeof row->ap_name, ap.name, sizeof ap.name);
            snprintf(row->ac_name, sizeof row->ac_name, "%s", ac_name);
            memcpy(row->ip, ap.ip, 4);
            memcpy(row->mac, ap.mac, 6);
            row->client = static_cast<int32_t>(htole32(ap.clients));
            row->limit = static_cast<int32_t>(htole32(ap.limits));
            bounded_copy(row->version, sizeof row->version, ap.version, sizeof ap.version);
            memcpy(&row->time, ap.time, 4);
        }
        return true;
    });
    if (count)
        *count = i;
    return i;
}

// Offline is whatever is not online: 5 nodes with 3 online give 2, so slaves that are link-down
// are included.
void ac_count_info_obtain(int *online, int *offline, int *aps)
{
    ac_lock_guard hold(g_ac_config_mutex);
    int on = 0, ap = 0;
    for_each_node([&](CONFIG_AC_HNODE *n) {
        if (ac_status_online(n->status)) {
            on++;
            ap += static_cast<int>(n->ap_list_num);
        }
        return true;
    });
    *online = on;
    *offline = g_ac_num - on;
    *aps = ap;
}

// Runs periodically by re-arming itself, asking each linked slave about the clients whose records
// need an update. A failure for one slave only skips to the next.
void check_time_client_update_info(int)
{
    handle_update_client_status();
    {
        ac_lock_guard hold(g_ac_config_mutex);
        for_each_node([&](CONFIG_AC_HNODE *n) {
            if (n->status != AC_LINK_UP)
                return true;
            char mac[18];
            mac_text(n->info_basic.mac, mac);
            uint32_t num = 0;
            if (sqlite_query_need_update_client_num(mac, &num) != AC_RET_OK || num == 0)
                return true;
            // Room for 100 more than counted, as rows may be added between the two queries: a
            // count of 40 gives a buffer of 140.
            const uint32_t room = num + 100;
            std::unique_ptr<config_sim_time_client[]> buf(new (std::nothrow) config_sim_time_client[room]());
            if (!buf)
                return true;
            uint32_t got = 0;
            sqlite_query_need_update_client(mac, buf.get(), room, &got);
            if (got > room)
                got = room;
            if (got)
                send_need_update_client_info(n->ip, n->port, n->type, buf.get(), got);
            return true;
        });
    }
    // Armed at the end and outside the lock, so the 60 seconds start after the work is done.
    remote_ac_msged_timeout(check_time_client_update_info, 0, 60, 0);
}

// Splits the records into compressed packets that share one sequence number. A failed send is
// remembered while the remaining packets still go out; a failed compression stops at once, with
// earlier packets already sent. A count of 0 sends nothing and returns AC_RET_OK.
int send_need_update_client_info(const uint8_t ip[4], uint16_t port, uint16_t type,
                                 const config_sim_time_client *recs, size_t count)
{
    constexpr size_t kOut = 1024;
    const uint16_t seq = static_cast<uint16_t>(get_seq_num());
    int rc = AC_RET_OK;
    for (size_t off = 0; off < count; off += AC_LINK_SIM_PER_PKT) {
        // The last packet takes the remainder: 25 records at 10 per packet go out as 10, 10 and 5.
        const size_t n = count - off < AC_LINK_SIM_PER_PKT ? count - off : AC_LINK_SIM_PER_PKT;
        uint8_t buf[AC_LINK_HDR_LEN + kOut + AC_LINK_TRAILER_LEN] = {0};
        ac_udp_pkt h{};
        h.proto_type = AC_LINK_PROTO_TYPE;
        h.seq_num = seq;
        h.pkt_type = AC_LINK_PKT_NORMAL;
        h.type = type;
        h.vendor = AC_LINK_VENDOR;
        h.msg_type = AC_LINK_MSG_SESSIONS_ASK;
        h.data_len = static_cast<uint32_t>(n * sizeof *recs);
        // Holds the output capacity going in and the compressed size coming out. Data that does
        // not fit makes compress fail rather than overrun buf.
        uLongf out = kOut;
        if (compress(buf + AC_LINK_HDR_LEN, &out, reinterpret_cast<const Bytef *>(recs + off), h.data_len) != Z_OK)
            return AC_RET_ERROR;
        // msg_len is the compressed size and data_len the size before compression. The checksum
        // covers the compressed bytes, so it can only be computed now.
        h.msg_len = static_cast<uint32_t>(out);
        h.compress_flag = 1;
        h.crc = static_cast<uint32_t>(crc32(0L, buf + AC_LINK_HDR_LEN, static_cast<uInt>(out)));
        // The header goes in last because its length and checksum depend on the payload behind it.
        memcpy(buf, &h, sizeof h);
        if (send_remote_udp_data(ip, port, reinterpret_cast<ac_udp_pkt *>(buf)) != AC_RET_OK)
            rc = AC_RET_ERROR;
    }
    return rc;
}
