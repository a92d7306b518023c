/*
 * The client table and the APs' client reports (see ac_clients_info.h).
 */
#include "ac_clients_info.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ac_mib_update.h"
#include "ac_ratelimit.h"
#include "ac_sql_client.h"
#include "acwtp_timer.h"
#include "config_ap_type.h"

// Keeps one node per client MAC in a chained hash table guarded by this mutex. Client reports are
// parsed into a local batch without the lock. The batch is then merged into the table, and session
// rows are collected as copies and written to the database once the lock is released. Where the AP
// table's lock is held together with this one, this one is taken first. A node pointer is valid
// only while the mutex is held.
ac_mutex g_ac_client_mutex;
// Nodes with status 1 are online. Nodes with status 0 have left but are kept for a while so that a
// returning client can resume its login.
struct config_ac_htable g_ac_client_htable;

namespace {
// Null selects ac_time(). It is atomic because one thread may replace the clock while others read
// it.
std::atomic<time_t (*)(void)> g_clock{nullptr};
} // namespace

time_t ac_clients_now(void)
{
    // Loaded once into a local, so the pointer that is tested is also the one that is called.
    time_t (*fn)(void) = g_clock.load();
    return fn ? fn() : ac_time();
}

void ac_clients_set_clock(time_t (*clock_fn)(void))
{
    g_clock.store(clock_fn);
}

namespace {

constexpr size_t kMac = 6;
constexpr size_t kPtMsgLen = 616;        /* ap_pt_msg */
constexpr size_t kPtClientMacOff = 52;   /* its client_mac, char[18] */
// The SSID follows the 18-byte MAC text directly: 52 + 18 = 70.
constexpr size_t kPtSsidOff = 70;        /* its ssid, char[33] */

// The portal counts as on while its flag file exists. The file is looked up on every call, so a
// change takes effect with the next report. A path that cannot be built counts as off.
bool portal_enabled()
{
    char path[512];
    struct stat st;
    return ac_path(path, sizeof path, AC_PORTAL_FLAG_FILE) == 0 && stat(path, &st) == 0;
}

bool mac_eq(const uint8_t *a, const uint8_t *b)
{
    return memcmp(a, b, kMac) == 0;
}

/* What a report needs of its AP, copied under the AP table's lock. */
struct ssid_view {
    uint8_t ssid_id;
    uint8_t wl_basic_set;
    uint8_t ssid[32];
    size_t ssid_len;
};

// Holds values only and no pointers into the APCONFIG, so it stays usable after the AP table's
// lock is released and the record changes or goes away.
struct ap_copy {
    uint16_t proto_vendor = 0;
    uint16_t ap_type = 0;
    uint8_t name[32] = {0};
    size_t name_len = 0;
    uint8_t product_name[32] = {0};
    std::vector<ssid_view> ssids;
};

// Returns false when no AP with this MAC is in the table; the output then keeps its defaults. The
// lock ends with this function, so a caller may take the client table's lock afterwards without
// reversing the lock order.
bool copy_ap(const uint8_t *mac, ap_copy *out) EXCLUDES(g_apconfig_mutex)
{
    ac_lock_guard hold(g_apconfig_mutex);
    APCONFIG *ap = apconfig_hnode_find(mac, apconfig_hash_func(mac));
    if (!ap)
        return false;
    out->proto_vendor = ap->proto_vendor;
    out->ap_type = ap->ap_type;
    // The stored length is capped at the size of the destination, so a larger value cannot make
    // the copy run past the 32 bytes.
    out->name_len = ap->info_basic.apname.ap_name_length > 32 ? 32 : ap->info_basic.apname.ap_name_length;
    memcpy(out->name, ap->info_basic.apname.ap_name, out->name_len);
    memcpy(out->product_name, ap->product_name, sizeof out->product_name);
    struct list_node *pos;
    list_for_each(pos, &ap->list_wl) {
        auto *wn = list_entry(pos, struct config_wl_basic_list, list);
        ssid_view v;
        v.ssid_id = wn->wl_basic.ssid_id;
        v.wl_basic_set = wn->wl_basic.wl_basic_set;
        v.ssid_len = wn->wl_basic.ssid.ssid_length > 32 ? 32 : wn->wl_basic.ssid.ssid_length;
        memset(v.ssid, 0, sizeof v.ssid);
        memcpy(v.ssid, wn->wl_basic.ssid.ssid, v.ssid_len);
        out->ssids.push_back(v);
    }
    return true;
}

// The result points into ap.ssids, so it is valid only while that vector exists and is not
// changed.
const ssid_view *find_ssid(const ap_copy &ap, uint8_t id)
{
    for (const ssid_view &v : ap.ssids)
        if (v.ssid_id == id)
            return &v;
    return nullptr;
}

// The caller holds g_ac_client_mutex and must not touch the node afterwards. A loop that calls
// this has to fetch the next link first, as hlist_for_each_safe does.
void unlink_free(CONFIG_AC_CLIENT_HNODE *n)
{
    hlist_del(&n->hnode);
    free(n);
}

/* Applies a report of entry size `entry` (56, or 20 for protocol 1). */
int apply_report(const uint8_t *msg, size_t len, const uint8_t *ap_mac, const ap_copy &ap, size_t entry)
{
    /* Reports come from the network, any host's: the lines are limited. */
    static ac_ratelimit s_data_lines, s_max_lines;
    // The entry size alone tells the two formats apart. A message is the 6-byte AP MAC, then one
    // block per SSID: id byte, client count byte, then that many entries. One block with two
    // clients takes 6 + 2 + 2 * 20 = 48 bytes in protocol 1 and 6 + 2 + 2 * 56 = 120 bytes
    // otherwise.
    const bool v1 = entry == sizeof(CLIENT_IP_V1);
    const bool int_flow = check_ap_product_name(ap.product_name) == 0;
    CONFIG_AC_CLIENT batch[AC_CLIENT_REPORT_MAX];
    uint8_t macs[AC_CLIENT_REPORT_MAX][kMac];
    memset(batch, 0, sizeof batch);
    memset(macs, 0, sizeof macs);
    // Counts clients over all blocks together, so the limit below applies to the whole report and
    // not to a single SSID.
    int n = 0;
    size_t pos = kMac;
    const int blocks = get_ssid_len(ap.ap_type);
    for (int j = 0; j < blocks; ++j) {
        if (pos + 2 > len) {
            AC_ERR_LIMITED(s_data_lines, "data error.\n");
            return AC_RET_ERROR;
        }
        const uint8_t ssid_id = msg[pos];
        const uint8_t client_num = msg[pos + 1];
        pos += 2;
        const uint8_t count[2] = {static_cast<uint8_t>(j), client_num};
        // Passed on as each block is read. If a later block turns out bad, the counts sent so far
        // stand, but no client of the report reaches the table.
        apconfig_mib_update(SET_AP_MAIN_SSID_NUM_REQ, ap_mac, count);
        const ssid_view *sv = find_ssid(ap, ssid_id);
        if (!sv) {
            AC_ERR_LIMITED(s_data_lines, "data error.\n");
            return AC_RET_ERROR;
        }
        for (int i = 0; i < client_num; ++i) {
            if (n >= AC_CLIENT_REPORT_MAX) {
                AC_ERR_LIMITED(s_max_lines, "max client\n");
                return AC_RET_ERROR;
            }
            // The block claims more entries than the datagram carried.
            if (pos + entry > len) {
                AC_ERR_LIMITED(s_data_lines, "data error.\n");
                return AC_RET_ERROR;
            }
            CONFIG_AC_CLIENT &r = batch[n];
            memcpy(r.apmac, ap_mac, kMac);
            // The batch was zeroed, so the bytes behind the SSID stay 0. Later steps compare the
            // whole field with memcmp and rely on that padding.
            memcpy(r.ssid, sv->ssid, sv->ssid_len);
            memcpy(r.name, ap.name, ap.name_len);
            r.status = 1;
            // Only the lowest bit selects the radio: 0x03 gives 1, 0x02 gives 0.
            r.radio = sv->wl_basic_set & 0x01;
            // A protocol 1 entry fills just the first 20 bytes of client_info. The fields it does
            // not carry are set below.
            memcpy(&r.client_info, msg + pos, entry);
            if (v1) {
                r.client_info.auth_type = AC_CLIENT_AUTH_NO_PORTAL;
                r.client_info.client_type = 5;
                r.client_info.call_auth_flag = 0;
                r.client_info.internet_time = r.client_info.time;
                r.client_info.last_flow_time = 0;
                r.client_info.last_flow = 0;
            }
            // This model sends its flow counters as 32-bit integers in the place of floats. The
            // raw bits are taken out and converted by value: 0x00000400 becomes 1024.0, where
            // reading the same bits as a float would give almost zero.
            if (int_flow) {
                uint32_t f;
                memcpy(&f, &r.client_info.flow, 4);
                r.client_info.flow = static_cast<float>(f);
                if (!v1) {
                    memcpy(&f, &r.client_info.last_flow, 4);
                    r.client_info.last_flow = static_cast<float>(f);
                }
            }
            memcpy(macs[n], r.client_info.mac, kMac);
            ++n;
            pos += entry;
        }
    }
    // The order matters. The AP's stored online list is compared with the report before
    // apconfig_mib_update_client is handed the new MACs. The table is updated next, because the
    // idle check at the end looks up the nodes that ac_client_info_add creates. A report without
    // clients passes through here too and takes every listed client offline.
    sort_offline_client_info(batch, n, ap_mac);
    apconfig_mib_update_client(ap_mac, macs, n);
    ac_client_info_add(batch, n);
    if (!v1)
        ap_portal_client_no_qos(batch, n);
    return AC_RET_OK;
}

int update_data(ACWTP_MSG_TABLE *info_msg, bool force_v1)
{
    // The message must hold at least the AP's MAC, and its bytes may sit in either msg or shared.
    if (!info_msg || info_msg->length < kMac || (!info_msg->msg && !info_msg->shared)) {
        AC_ERR("data is null\n");
        return AC_RET_ERROR;
    }
    // A private contiguous copy lets the parser use plain offsets whichever way the message is
    // stored.
    std::vector<uint8_t> msg(info_msg->length);
    if (!acwtp_msg_read(info_msg, 0, msg.data(), info_msg->length)) {
        AC_ERR("data is null\n");
        return AC_RET_ERROR;
    }
    uint8_t ap_mac[kMac];
    memcpy(ap_mac, msg.data(), kMac);
    ap_copy ap;
    if (!copy_ap(ap_mac, &ap)) {
        AC_ERR("error\n");
        return AC_RET_ERROR;
    }
    // The short format applies when the entry point demands it or when the AP is recorded as
    // protocol 1.
    const bool v1 = force_v1 || ap.proto_vendor == 1;
    return apply_report(msg.data(), msg.size(), ap_mac, ap, v1 ? sizeof(CLIENT_IP_V1) : sizeof(CLIENT_IP));
}

const char *dev_name(uint8_t client_type)
{
    switch (client_type) {
    case 1:
        return "Android";
    case 2:
    case 3:
        return "IOS";
    case 4:
        return "WPhone";
    case 6:
        return "PC";
    default:
        return "Other"; /* 5, and kinds without a name of their own */
    }
}

} // namespace

/* ---- Table ---- */

unsigned ac_client_hash_func(const uint8_t *m)
{
    // For 00:11:22:33:44:55, a = (0x00 ^ 0x11) | 0x55 = 0x55 and b = (0x33 ^ 0x44) | 0x22 = 0x77.
    // The final mask gives an even spread only if the table size is a power of two. The rnd value
    // must not change while nodes are stored, or they would no longer be found in their chains.
    const uint32_t a = static_cast<uint8_t>((m[0] ^ m[1]) | m[5]);
    const uint32_t b = static_cast<uint8_t>((m[3] ^ m[4]) | m[2]);
    return jhash_2words(a, b, g_ac_client_htable.rnd) & (AC_CLIENT_HTABLE_SIZE - 1);
}

// The caller holds g_ac_client_mutex, and key must be the hash of the same address, since only
// that chain is searched. A null address or a key outside the table yields null.
CONFIG_AC_CLIENT_HNODE *ac_client_info_find(unsigned key, const uint8_t *ethaddr)
{
    if (!ethaddr || key >= AC_CLIENT_HTABLE_SIZE)
        return nullptr;
    struct hlist_node *pos;
    hlist_for_each(pos, &g_ac_client_htable.table[key]) {
        auto *n = hlist_entry(pos, CONFIG_AC_CLIENT_HNODE, hnode);
        if (mac_eq(n->client.client_info.mac, ethaddr))
            return n;
    }
    return nullptr;
}

// Hands out a copy made under the lock, so the caller never holds a pointer to a node that another
// thread may free.
bool ac_client_info_get(const uint8_t *ethaddr, CONFIG_AC_CLIENT *out)
{
    if (!ethaddr || !out)
        return false;
    ac_lock_guard hold(g_ac_client_mutex);
    CONFIG_AC_CLIENT_HNODE *n = ac_client_info_find(ac_client_hash_func(ethaddr), ethaddr);
    if (!n)
        return false;
    *out = n->client;
    return true;
}

int ac_client_info_add(const CONFIG_AC_CLIENT *info, int num)
{
    if (!info || num <= 0)
        return AC_RET_OK;
    // Read once before the loop, so that one report is treated the same way from its first client
    // to its last.
    const bool portal_on = portal_enabled();
    std::vector<CONFIG_AC_CLIENT> batch;
    std::vector<CONFIG_AC_CLIENT> moved;
    batch.reserve(AC_CLIENT_REPORT_MAX);
    {
        ac_lock_guard hold(g_ac_client_mutex);
        for (int i = 0; i < num; ++i) {
            // Only clients that need a new history row count here; clients that merely refresh
            // their node do not.
            if (batch.size() >= AC_CLIENT_REPORT_MAX) {
                AC_ERR("num large.\n");
                break;
            }
            CONFIG_AC_CLIENT r = info[i];
            if (portal_on && r.client_info.auth_type == AC_CLIENT_AUTH_NONE)
                continue; /* while the portal is on only authenticated clients enter */
            const uint8_t *mac = r.client_info.mac;
            const unsigned key = ac_client_hash_func(mac);
            CONFIG_AC_CLIENT_HNODE *n = ac_client_info_find(key, mac);
            bool to_batch = false;
            if (!n) {
                n = static_cast<CONFIG_AC_CLIENT_HNODE *>(malloc(sizeof *n));
                if (!n) {
                    AC_ERR("malloc failed\n");
                    return AC_RET_NULL_POINTER; /* nothing reaches the client history */
                }
                n->client = r;
                hlist_add_head(&n->hnode, &g_ac_client_htable.table[key]);
                to_batch = true;
            } else if (n->client.status == 0) {
                to_batch = true;
                CONFIG_AC_CLIENT &c = n->client;
                // On another SSID the old login no longer applies and the whole record is
                // replaced. On the same SSID the node is updated field by field, so that stored
                // login data can survive.
                if (memcmp(c.ssid, r.ssid, sizeof c.ssid) != 0) {
                    c = r;
                } else {
                    c.status = 1;
                    c.client_info.time = r.client_info.time;
                    c.client_info.flow = r.client_info.flow;
                    c.client_info.signal = r.client_info.signal;
                    memcpy(c.client_info.ip, r.client_info.ip, 4);
                    // Back on the same AP, the report's login state is taken over. On a different
                    // AP the stored auth_type and internet_time are kept, which carries the login
                    // across the move.
                    if (mac_eq(c.apmac, r.apmac)) {
                        c.client_info.auth_type = r.client_info.auth_type;
                        c.client_info.internet_time = r.client_info.internet_time;
                    } else {
                        memcpy(c.apmac, r.apmac, kMac);
                    }
                }
            } else if (n->client.status == 1) {
                CONFIG_AC_CLIENT &c = n->client;
                // An online client has moved when its AP or SSID differs. The old record has to be
                // copied before the memcpy below overwrites it.
                if (!mac_eq(c.apmac, r.apmac) || memcmp(c.ssid, r.ssid, sizeof c.ssid) != 0) {
                    moved.push_back(c); /* its open session closes before the new one opens */
                    to_batch = true;
                }
                // Copies only the leading part of the record. Fields placed behind
                // AC_CLIENT_REPORTED_LEN keep their stored values, so the order of the fields in
                // CONFIG_AC_CLIENT matters here.
                memcpy(&c, &r, AC_CLIENT_REPORTED_LEN);
            } else {
                continue;
            }
            // Without a portal there is no login, so online time equals connection time. Both the
            // node and the history record are changed, which keeps table and database in
            // agreement.
            if (!portal_on) {
                n->client.client_info.auth_type = AC_CLIENT_AUTH_NO_PORTAL;
                n->client.client_info.internet_time = n->client.client_info.time;
                r.client_info.auth_type = AC_CLIENT_AUTH_NO_PORTAL;
                r.client_info.internet_time = r.client_info.time;
            }
            if (to_batch)
                batch.push_back(r);
        }
    }
    // Written after the lock is released, so that database work does not hold up other users of
    // the table.
    for (const CONFIG_AC_CLIENT &c : moved)
        sqlite_update_client(&c, 1);
    if (!batch.empty())
        sqlite_add_client(batch.data(), static_cast<int>(batch.size()));
    return AC_RET_OK;
}

// client_mac is a packed array of num addresses of 6 bytes, so entry 2 starts at byte 12. A
// non-zero interval keeps the nodes as offline for a while, and zero removes them at once. It acts
// as a switch only; the time kept is computed below.
int ac_client_info_down(const uint8_t *client_mac, int num, const uint8_t *eth_mac, int interval)
{
    if (!client_mac || !eth_mac || num <= 0)
        return AC_RET_ERROR;
    // With the portal off there is no login worth keeping, so the nodes go immediately.
    if (!portal_enabled())
        interval = 0;
    const int qos = portal_qos_check_time;
    const int keep = qos != 0 ? qos : AC_CLIENT_DEFAULT_KEEP;
    std::vector<CONFIG_AC_CLIENT> closed;
    {
        ac_lock_guard hold(g_ac_client_mutex);
        int taken = 0;
        for (int i = 0; i < num; ++i) {
            if (taken >= AC_CLIENT_REPORT_MAX) {
                AC_ERR("offline num[%d] error.\n", taken);
                break;
            }
            const uint8_t *mac = client_mac + static_cast<size_t>(i) * kMac;
            CONFIG_AC_CLIENT_HNODE *n = ac_client_info_find(ac_client_hash_func(mac), mac);
            if (!n) {
                AC_ERR("node not exited\n");
                continue;
            }
            if (!mac_eq(n->client.apmac, eth_mac))
                continue; /* the client is on another AP now */
            // Copied before the status is cleared or the node freed, so the history sees the
            // record as it was while online.
            closed.push_back(n->client);
            ++taken;
            if (interval != 0) {
                n->client.status = 0;
                // The timer gets its own copy of the MAC instead of the node pointer, because the
                // node may be gone when it fires. client_timeout frees the copy.
                auto *copy = static_cast<uint8_t *>(malloc(kMac));
                if (copy) {
                    memcpy(copy, mac, kMac);
                    acwtp_echo_timeout(client_timeout, copy, keep, 0);
                }
            } else {
                unlink_free(n);
            }
        }
    }
    if (!closed.empty())
        sqlite_update_client(closed.data(), static_cast<int>(closed.size()));
    return AC_RET_ERROR; /* callers use no result */
}

// Removes the node whatever its status and writes nothing to the client history.
int ac_client_info_delete(const uint8_t *client_mac)
{
    if (!client_mac)
        return AC_RET_ERROR;
    ac_lock_guard hold(g_ac_client_mutex);
    CONFIG_AC_CLIENT_HNODE *n = ac_client_info_find(ac_client_hash_func(client_mac), client_mac);
    if (!n)
        return AC_RET_ERROR;
    unlink_free(n);
    return AC_RET_OK;
}

// Timer callback that owns arg and frees it in each case. The client is looked up afresh: it may
// have come back (status 1) or been deleted since the timer was set, and then nothing is removed.
// A non-zero call_auth_flag also keeps the node.
void client_timeout(void *arg)
{
    auto *mac = static_cast<uint8_t *>(arg);
    if (!mac)
        return;
    {
        ac_lock_guard hold(g_ac_client_mutex);
        CONFIG_AC_CLIENT_HNODE *n = ac_client_info_find(ac_client_hash_func(mac), mac);
        if (n && n->client.status == 0 && n->client.client_info.call_auth_flag == 0)
            unlink_free(n);
    }
    free(mac);
}

// Unlike client_timeout this ignores call_auth_flag. Timers still pending for the removed clients
// find no node and just free their MAC.
int ac_client_info_del_offline(void)
{
    ac_lock_guard hold(g_ac_client_mutex);
    for (auto &head : g_ac_client_htable.table) {
        struct hlist_node *pos, *next;
        hlist_for_each_safe(pos, next, &head) {
            auto *n = hlist_entry(pos, CONFIG_AC_CLIENT_HNODE, hnode);
            if (n->client.status == 0)
                unlink_free(n);
        }
    }
    return AC_RET_OK;
}

void ac_client_info_del_all(void)
{
    ac_lock_guard hold(g_ac_client_mutex);
    for (auto &head : g_ac_client_htable.table) {
        struct hlist_node *pos, *next;
        hlist_for_each_safe(pos, next, &head)
            unlink_free(hlist_entry(pos, CONFIG_AC_CLIENT_HNODE, hnode));
    }
}

/* ---- Portal checks ---- */

int query_client_auth_staus_change(const uint8_t *client)
{
    if (!client)
        return -1;
    ac_lock_guard hold(g_ac_client_mutex);
    CONFIG_AC_CLIENT_HNODE *n = ac_client_info_find(ac_client_hash_func(client), client);
    if (!n)
        return -1;
    // The login is dropped only while call_auth_flag is 0. The result is 1 for any known client,
    // whether or not its state changed.
    if (n->client.client_info.call_auth_flag == 0)
        n->client.client_info.auth_type = AC_CLIENT_AUTH_NONE;
    return 1;
}

int client_twice_auth_timeout(const char *client_mac)
{
    char text[18] = {0};
    unsigned m[6];
    uint8_t mac[kMac];
    bool ok = client_mac != nullptr;
    if (ok) {
        memcpy(text, client_mac, strnlen(client_mac, 17)); /* the field may lack a terminator */
        // Parsed into unsigned ints because %x stores a whole unsigned int; the values are
        // narrowed to bytes afterwards. Fewer than six parts counts as an unknown client.
        ok = sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6;
    }
    if (ok) {
        for (int i = 0; i < 6; ++i)
            mac[i] = static_cast<uint8_t>(m[i]);
        ac_lock_guard hold(g_ac_client_mutex);
        CONFIG_AC_CLIENT_HNODE *n = ac_client_info_find(ac_client_hash_func(mac), mac);
        if (n) {
            // Resets the login regardless of call_auth_flag, unlike
            // query_client_auth_staus_change.
            n->client.client_info.auth_type = AC_CLIENT_AUTH_NONE;
            return 1;
        }
    }
    AC_ERR("No such client...\n");
    return -1;
}

/* ---- Reports ---- */

int manage_apclient_update_data(ACWTP_MSG_TABLE *info_msg)
{
    return update_data(info_msg, false);
}

int manage_apclient_update_data_v1(ACWTP_MSG_TABLE *info_msg)
{
    return update_data(info_msg, true);
}

// Returns 0 when the address is in the list and 1 when it is missing, so a non-zero result means
// the client has left.
int check_client_status_info(const uint8_t *ethaddr, const CONFIG_AC_CLIENT *clients, int num)
{
    if (!ethaddr || !clients)
        return 1;
    for (int i = 0; i < num; ++i)
        if (mac_eq(clients[i].client_info.mac, ethaddr))
            return 0;
    return 1;
}

int sort_offline_client_info(const CONFIG_AC_CLIENT *clients, int num, const uint8_t *ethaddr)
{
    // A full report (64 clients) still names every client of the AP: the
    // ones it leaves out have left.
    if (!ethaddr || num > AC_CLIENT_REPORT_MAX || num < 0)
        return AC_RET_ERROR;
    uint8_t online[AP_ONLINE_CLIENT_MAX][kMac];
    int online_num = 0;
    uint16_t proto = 0;
    {
        // The online list is copied out and this lock released before ac_client_info_down takes
        // the client table's lock. Nesting them here would reverse the order used by
        // ac_online_client_info_obtain.
        ac_lock_guard hold(g_apconfig_mutex);
        APCONFIG *ap = apconfig_hnode_find(ethaddr, apconfig_hash_func(ethaddr));
        if (!ap) {
            AC_ERR("data error.\n");
            return AC_RET_ERROR;
        }
        online_num = ap->info_client.num;
        if (online_num < 0)
            online_num = 0;
        if (online_num > AP_ONLINE_CLIENT_MAX)
            online_num = AP_ONLINE_CLIENT_MAX;
        memcpy(online, ap->info_client.online_client, static_cast<size_t>(online_num) * kMac);
        proto = ap->proto_vendor;
    }
    uint8_t gone[AP_ONLINE_CLIENT_MAX][kMac];
    int n = 0;
    // With A, B and C stored and a report naming A and C, only B ends up in gone.
    for (int i = 0; i < online_num; ++i)
        if (check_client_status_info(online[i], clients, num) != 0)
            memcpy(gone[n++], online[i], kMac);
    // Clients of a protocol 1 AP are removed at once; the others may be kept as offline.
    if (n > 0)
        ac_client_info_down(&gone[0][0], n, ethaddr, proto == 1 ? 0 : 1);
    return AC_RET_OK;
}

int check_ap_product_name(const uint8_t *product_name)
{
    if (!product_name)
        return AC_RET_ERROR;
    // The whole name has to match, so a longer name that merely starts with the model does not
    // count. strnlen stops at 32 because the field may be full and have no terminator.
    const size_t n = strlen(AC_INTEGER_FLOW_MODEL);
    return strnlen(reinterpret_cast<const char *>(product_name), 32) == n &&
                   memcmp(product_name, AC_INTEGER_FLOW_MODEL, n) == 0
               ? AC_RET_OK
               : AC_RET_ERROR;
}

int ap_portal_client_no_qos(const CONFIG_AC_CLIENT *info, int num)
{
    // One setting serves as both the window in seconds and the least flow expected within it. With
    // 300, a sample of 500 taken at time 1000 is next judged after time 1300: a flow of 700 has
    // moved 200 and is idle, 900 has moved 400 and is not.
    const int qos = portal_qos_check_time;
    if (qos == 0 || !info)
        return AC_RET_OK;
    const time_t now = ac_clients_now();
    std::vector<const CONFIG_AC_CLIENT *> idle;
    {
        ac_lock_guard hold(g_ac_client_mutex);
        for (int i = 0; i < num; ++i) {
            const CONFIG_AC_CLIENT &r = info[i];
            CONFIG_AC_CLIENT_HNODE *n = ac_client_info_find(ac_client_hash_func(r.client_info.mac), r.client_info.mac);
            if (!n || n->client.status != 1)
                continue;
            CLIENT_IP &c = n->client.client_info;
            // A last_flow of 0 means that no sample exists yet, so this report only sets the
            // starting point.
            if (c.last_flow == 0.0f) {
                c.last_flow_time = static_cast<int32_t>(now);
                c.last_flow = r.client_info.flow;
                continue;
            }
            // The absolute difference lets a clock that was set back by more than the window end
            // it as well.
            if (std::llabs(static_cast<long long>(now) - c.last_flow_time) <= qos)
                continue;
            if (memcmp(n->client.ssid, r.ssid, sizeof r.ssid) != 0)
                continue;
            const long long moved = static_cast<long long>(std::fabs(static_cast<double>(r.client_info.flow) - c.last_flow));
            // Points into the caller's array and not at the node, so it remains valid after the
            // lock is released.
            if (moved < qos)
                idle.push_back(&r);
            c.last_flow_time = static_cast<int32_t>(now);
            c.last_flow = r.client_info.flow;
        }
    }
    // Queued after the table's lock is released: the outgoing list's lock
    // is a leaf.
    for (const CONFIG_AC_CLIENT *r : idle) {
        // Six bytes of AP MAC precede the message, which puts the client MAC text at 6 + 52 = 58
        // and the SSID at 6 + 70 = 76. The zero fill supplies the terminator behind the 17
        // characters of MAC text.
        uint8_t data[kMac + kPtMsgLen] = {0};
        memcpy(data, r->apmac, kMac);
        char text[18];
        snprintf(text, sizeof text, MAC_FMT, MAC_ARG(r->client_info.mac));
        memcpy(data + kMac + kPtClientMacOff, text, 17);
        memcpy(data + kMac + kPtSsidOff, r->ssid, sizeof r->ssid);
        ACWTP_MSG_TABLE rec;
        memset(&rec, 0, sizeof rec);
        INIT_LIST_HEAD(&rec.list);
        rec.type = SET_PORTAL_NO_QOS;
        rec.flags = CGI_MSG;
        rec.ap_num = 1;
        rec.length = sizeof data;
        rec.msg = data;
        // Only this result ends the loop; after other results the remaining clients are still
        // queued.
        if (acmsg_to_acprotocol(&rec, 1) == AC_RET_NULL_POINTER)
            return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

/* ---- Readers ---- */

int ac_online_client_info_obtain(AC_WTP_Sta_Info_t *online_buf, int *num)
{
    // No buffer size is passed, so online_buf must have room for AC_CLIENT_EXPORT_MAX records. The
    // incoming value of *num is not read.
    if (!online_buf || !num)
        return AC_RET_ERROR;
    int count = 0;
    ac_lock_guard hold(g_ac_client_mutex);
    ac_lock_guard ap_hold(g_apconfig_mutex); /* client table first, AP table second */
    for (auto &head : g_ac_client_htable.table) {
        struct hlist_node *pos;
        hlist_for_each(pos, &head) {
            // Leaves only the current chain. The outer loop goes on, but each further chain stops
            // here as well, so nothing more is added.
            if (count >= AC_CLIENT_EXPORT_MAX)
                break;
            const CONFIG_AC_CLIENT &c = hlist_entry(pos, CONFIG_AC_CLIENT_HNODE, hnode)->client;
            if (c.status == 0)
                continue;
            APCONFIG *ap = apconfig_hnode_find(c.apmac, apconfig_hash_func(c.apmac));
            if (!ap) {
                // One client whose AP is gone is left out; the others are
                // still listed.
                AC_ERR("ap " MAC_FMT " of client " MAC_FMT " is not exited\n", MAC_ARG(c.apmac),
                       MAC_ARG(c.client_info.mac));
                continue;
            }
            AC_WTP_Sta_Info_t &o = online_buf[count++];
            memset(&o, 0, sizeof o);
            memcpy(o.ssid, c.ssid, sizeof c.ssid);
            snprintf(reinterpret_cast<char *>(o.devType), sizeof o.devType, "%s", dev_name(c.client_info.client_type));
            memcpy(o.ap_text, c.name, sizeof c.name);
            memcpy(&o.ipAddr, c.client_info.ip, 4);
            snprintf(reinterpret_cast<char *>(o.macAddr), sizeof o.macAddr, MAC_FMT, MAC_ARG(c.client_info.mac));
            snprintf(reinterpret_cast<char *>(o.ap_macAddr), sizeof o.ap_macAddr, MAC_FMT, MAC_ARG(c.apmac));
            o.downStreamStatis = c.client_info.flow;
            o.sigStreagth = c.client_info.signal;
            o.linkTime = c.client_info.internet_time;
            o.currentststus = 1;
            o.authType = c.client_info.auth_type;
            // The type indexes g_ap_product, so a value outside the table is skipped and the field
            // stays zeroed.
            if (ap->ap_type < AP_PRODUCT_MAX)
                memcpy(o.ap_type, g_ap_product[ap->ap_type].ap_name, sizeof g_ap_product[0].ap_name);
            o.radio = c.radio;
        }
    }
    *num = count;
    return AC_RET_OK;
}

int ac_online_client_info_debug(void)
{
    char path[512];
    if (ac_path(path, sizeof path, "/var/user.cfg") != 0)
        return AC_RET_OK;
    // Each call overwrites the previous dump. Offline nodes are listed too, and a file that cannot
    // be opened is not reported as an error.
    FILE *f = fopen(path, "w");
    if (!f)
        return AC_RET_OK;
    {
        ac_lock_guard hold(g_ac_client_mutex);
        for (auto &head : g_ac_client_htable.table) {
            struct hlist_node *pos;
            hlist_for_each(pos, &head) {
                const CONFIG_AC_CLIENT &c = hlist_entry(pos, CONFIG_AC_CLIENT_HNODE, hnode)->client;
                fprintf(f, "mac(" MAC_FMT "),status(%d),auth_type(%d)\n", MAC_ARG(c.client_info.mac), c.status,
                        c.client_info.auth_type);
            }
        }
    }
    fclose(f);
    return AC_RET_OK;
}
