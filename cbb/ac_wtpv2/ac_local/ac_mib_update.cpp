/*
 * Change dispatcher of the AP table: applies a change named by a control
 * code to an AP's record and queues the matching database write; the small
 * updaters it uses; the online-client list; and two queries.
 */
#include "ac_mib_update.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "acwtp_msg.h"
#include "config_ap_type.h"

namespace {

/* The upgrade module's call (ac_change_set_ops). */
std::atomic<int (*)(const uint8_t *, uint16_t)> s_upgrade_mac_del{nullptr};

/* Sub-options (high byte of the code; exact values, not bits). */
enum : uint8_t {
    // The low byte of a code names the change and the high byte the sub-option, so 0x0212 is code
    // 18 with sub-option 2. The high byte is compared whole: 3 is not 1 and 2 together but matches
    // nothing, and no change is made.
    ADVANCE_LED = 4,
    ADVANCE_REBOOT = 64,
    ADVANCE_ALARM = 128,
    CONFIG_IP_SET = 1,
    CONFIG_WLRF = 2,
    CONFIG_APNAME_SET = 8,
    CONFIG_WL_BASIC_ALL_SET = 16,
    CONFIG_RF_ONE = 32,
};

/* Layout of code 18 with sub-option 2: name block, S, R, R radio entries,
 * S SSID entries; with 16: name block, S, S 118-byte entries; with 32:
 * radio entry, 16-byte text, policy name. */
constexpr size_t WLRF_HEAD = AC_SSID_NAME_BLOCK_SIZE + 2;
// The count is the last byte of the head, at index WL_ALL_HEAD - 1. In WLRF_HEAD, S and R are its
// last two bytes.
constexpr size_t WL_ALL_HEAD = AC_SSID_NAME_BLOCK_SIZE + 1;
constexpr size_t RF_ONE_SIZE = AC_WL_RF_ENTRY_SIZE + AC_RF_POLICY_TEXT_SIZE + AP_POLICY_NAME_LEN;

/* Radio entry bytes. */
enum {
    // The order is the byte order of the received entry, numbered from 0. A name inserted in the
    // middle shifts every later field.
    RF_E_SETTING, RF_E_EXPAND, RF_E_COUNTRY, RF_E_NETMODE, RF_E_BANDWIDTH, RF_E_TXPOWER,
    RF_E_CHANNEL, RF_E_RSSI, RF_E_IFMODE, RF_E_STA_TIMEOUT,
};
// The last index is 9, so this ties the entry size to 10 bytes. It catches a changed number of
// fields, not a changed order.
static_assert(RF_E_STA_TIMEOUT + 1 == AC_WL_RF_ENTRY_SIZE);

/* The configuration version read as a decimal number: its leading digits;
 * an empty or non-digit field reads as 0. */
int version_number(const uint8_t *v)
{
    // Reads at most two digits: '1','2' gives 12, and '1' followed by a zero byte gives 1.
    int n = 0;
    for (int i = 0; i < 2 && v[i] >= '0' && v[i] <= '9'; i++)
        n = n * 10 + (v[i] - '0');
    return n;
}

// The record may be freed by another thread once the mutex is released, so the pointer must not
// outlive the lock.
APCONFIG *find_locked(const uint8_t *mac) REQUIRES(g_apconfig_mutex)
{
    return apconfig_hnode_find(mac, apconfig_hash_func(mac));
}

/* Received texts are kept within their fields. */
void clamp_ssid(struct config_ssid &s)
{
    // Cuts the length, not the text: whoever later copies ssid_length bytes then stays inside the
    // array.
    if (s.ssid_length > sizeof(s.ssid))
        s.ssid_length = sizeof(s.ssid);
}

// The same bound for a key, applied after the key is copied into the record.
void clamp_key(struct config_key &k)
{
    if (k.key_length > sizeof(k.key))
        k.key_length = sizeof(k.key);
}

void set_apname(APCONFIG *n, const uint8_t *d)
{
    // Copied whole first and bounded afterwards, in the record, so the received buffer is not
    // altered. The caller holds the mutex, so nobody sees the unbounded length.
    memcpy(&n->info_basic.apname, d, sizeof(n->info_basic.apname));
    CONFIG_APNAME &an = n->info_basic.apname;
    if (an.ap_name_length > sizeof(an.ap_name))
        an.ap_name_length = sizeof(an.ap_name);
}

/* An SSID entry whose enable bit is clear only disables the SSID; the main
 * SSID of a radio takes its radio down with it. */
void disable_ssid(APCONFIG *n, CONFIG_WL_BASIC &w, uint8_t ssid_id) REQUIRES(g_apconfig_mutex)
{
    // Only the enable bit is cleared; name, VLAN and security settings stay in the record. SSID 0
    // is the main SSID of band 0 and SSID 8 that of band 1, so disabling SSID 3 leaves both radios
    // on.
    w.wl_basic_set &= static_cast<uint8_t>(~WL_BASIC_EN_BIT);
    if (ssid_id == 0)
        apconfig_mib_update_rf_radio(n, 0, 0);
    else if (ssid_id == 8)
        apconfig_mib_update_rf_radio(n, 1, 0);
}

} // namespace

// A null ops removes the hook, and a failed upgrade is then recorded without a call to the upgrade
// module.
void ac_change_set_ops(const struct ac_change_ops *ops)
{
    s_upgrade_mac_del.store(ops ? ops->upgrade_mac_del : nullptr, std::memory_order_release);
}

/* ---- Updaters (caller holds g_apconfig_mutex) ---- */

int apconfig_mib_update_rf(APCONFIG *node, const void *data, int count)
{
    // data must hold count entries of 10 bytes; this is not checked here but by the size check in
    // front of the dispatcher.
    if (!node || !data)
        return AC_RET_ERROR;
    auto *p = static_cast<const uint8_t *>(data);
    for (int i = 0; i < count; i++, p += AC_WL_RF_ENTRY_SIZE) {
        // The entry's own band bit picks the radio. An entry for a radio the record lacks is
        // logged and skipped, and the next one is still applied.
        struct config_wl_rf_list *r = apconfig_find_rf_node(&node->list_rf, p[RF_E_SETTING] & RF_BAND_BIT);
        if (!r) {
#ifdef AC_CLOUD_EDITION
            AC_ERR("node is not exited\n");
#else
            AC_ERR("node is non-existent\n");
#endif
            continue;
        }
        CONFIG_WL_RF &rf = r->wl_rf;
        rf.bandwidth = p[RF_E_BANDWIDTH];
        if (p[RF_E_CHANNEL] != 255) { /* 255 keeps the channel */
            rf.channel = p[RF_E_CHANNEL];
            rf.expand_channel = p[RF_E_EXPAND];
        }
        rf.country_code = p[RF_E_COUNTRY];
        rf.network_mode = p[RF_E_NETMODE];
        // The whole byte is replaced, so the on bit and the VLAN enable bit take the entry's
        // values too. The band bit cannot change, as the radio was found by it.
        rf.RF_basic_setting = p[RF_E_SETTING];
        rf.TXpower = p[RF_E_TXPOWER];
        rf.rssi = p[RF_E_RSSI];
        rf.interface_mode = p[RF_E_IFMODE];
        rf.sta_timeout = p[RF_E_STA_TIMEOUT];
    }
    // The number of entries read, including skipped ones, so it does not tell how many radios
    // changed.
    return count;
}

// Switches one radio of the record on or off through RF_ON_BIT and leaves its other settings
// alone. It fails on a null node or when the record has no radio of that band.
int apconfig_mib_update_rf_radio(APCONFIG *node, int band, int on)
{
    struct config_wl_rf_list *r = node ? apconfig_find_rf_node(&node->list_rf, band) : nullptr;
    if (!r)
        return AC_RET_ERROR;
    if (on)
        r->wl_rf.RF_basic_setting |= RF_ON_BIT;
    else
        r->wl_rf.RF_basic_setting &= static_cast<uint8_t>(~RF_ON_BIT);
    return AC_RET_OK;
}

namespace {

/* Applies count SSID entries of `size` bytes each to the record: an entry
 * whose enable bit is clear disables its SSID; otherwise the common fields
 * are copied and `secure` copies the entry's security part. */
template <typename Entry, typename Secure>
void apply_ssid_entries(APCONFIG *node, const void *data, int count, size_t size, Secure secure)
    REQUIRES(g_apconfig_mutex)
{
    auto *p = static_cast<const uint8_t *>(data);
    // Steps by the entry size of the message, which the caller gives, not by the size of the
    // struct.
    for (int i = 0; i < count; i++, p += size) {
        Entry e;
        // Copied out first, since entries follow each other in a byte buffer and need not be
        // aligned for the struct.
        memcpy(&e, p, sizeof(e));
        // Only SSIDs already in the record are updated; no node is created for an unknown ssid_id.
        struct config_wl_basic_list *wn = apconfig_find_wlbasic_node(&node->list_wl, e.ssid_id);
        if (!wn) {
            AC_ERR("node is not exited\n");
            continue;
        }
        CONFIG_WL_BASIC &w = wn->wl_basic;
        if (!(e.wl_basic_set & WL_BASIC_EN_BIT)) {
            // The rest of a disabled entry is ignored, so the SSID gets its old settings back when
            // only the bit is set again in the record.
            disable_ssid(node, w, e.ssid_id);
            continue;
        }
        w.client_number = e.client_number;
        w.ssid_id = e.ssid_id;
        w.vlan_id = e.vlan_id;
        w.wl_basic_set = e.wl_basic_set;
        w.ssid = e.ssid;
        // Must follow the assignment above, which brings in the length as received.
        clamp_ssid(w.ssid);
        secure(w, e);
    }
}

} // namespace

// Takes entries whose security part has the record's own layout, so it is copied in one piece and
// only the key length is bounded. Returns AC_RET_OK even if entries were skipped.
int apconfig_mib_update_wl(APCONFIG *node, const void *data, int count)
{
    if (!node || !data)
        return AC_RET_ERROR;
    apply_ssid_entries<CONFIG_WL_BASIC>(node, data, count, AC_WL_BASIC_ENTRY_SIZE,
                                        [](CONFIG_WL_BASIC &w, const CONFIG_WL_BASIC &e) {
                                            w.wlSecure = e.wlSecure;
                                            clamp_key(w.wlSecure.wpapsk_secure_mode.key);
                                        });
    return AC_RET_OK;
}

// Takes the larger entries, whose security part is laid out differently from the record's. The
// shared fields are therefore picked one by one.
int apconfig_mib_update_wl_basic_all(APCONFIG *node, const void *data, int count)
{
    if (!node || !data)
        return AC_RET_ERROR;
    apply_ssid_entries<CONFIG_WL_BASIC_ALL>(
        node, data, count, AC_WL_BASIC_ALL_ENTRY_SIZE, [](CONFIG_WL_BASIC &w, const CONFIG_WL_BASIC_ALL &e) {
            /* The record keeps no RADIUS server. */
            struct wpapsk_auth &a = w.wlSecure.wpapsk_secure_mode;
            w.wlSecure.secure_mode = e.wlSecure.secure_mode;
            a.auth_type = e.wlSecure.wpa_secure_mode.auth_type;
            a.key = e.wlSecure.wpa_secure_mode.key;
            clamp_key(a.key);
            memcpy(a.key_time, e.wlSecure.wpa_secure_mode.key_time, sizeof(a.key_time));
        });
    return AC_RET_OK;
}

// Sets the channel and its extension on one radio and nothing else. Unlike in a radio entry, 255
// has no special meaning here.
int apconfig_mib_update_channel(APCONFIG *node, const CONFIG_CHANNEL *ch)
{
    if (!node || !ch)
        return AC_RET_ERROR;
    AC_COLOUR("1;31", "ch:%d,exch:%d,radio:%d\n", ch->channel, ch->expand_channel, ch->radio);
    /* Only bands 0 and 1 can match: the band is a single bit. */
    struct config_wl_rf_list *r =
        ch->radio <= 1 ? apconfig_find_rf_node(&node->list_rf, ch->radio) : nullptr;
    if (!r) {
        AC_ERR("node is not exited\n");
        return AC_RET_ERROR;
    }
    r->wl_rf.channel = ch->channel;
    r->wl_rf.expand_channel = ch->expand_channel;
    return AC_RET_OK;
}

// Sets the client limit of one SSID, and fails if the record does not have that SSID.
int apconfig_mib_update_limit(APCONFIG *node, const CONFIG_CLI_LIMIT *limit)
{
    if (!node || !limit)
        return AC_RET_ERROR;
    struct config_wl_basic_list *wn = apconfig_find_wlbasic_node(&node->list_wl, limit->ssid_id);
    if (!wn) {
        AC_ERR("node is not exited\n");
        return AC_RET_ERROR;
    }
    wn->wl_basic.client_number = limit->limit;
    return AC_RET_OK;
}

/* ---- Dispatcher ---- */

long apconfig_mib_update_data_size(uint16_t code, const void *data, size_t len)
{
    // Gives the number of bytes apply_change reads for this code, so both switches must be kept in
    // step. It returns -1 if the message is too short to hold its own entry counts, and 0 for a
    // code that reads no data.
    const uint8_t high = static_cast<uint8_t>(code >> 8);
    auto *d = static_cast<const uint8_t *>(data);
    switch (code & 0xff) {
    case SET_AP_CONFIG_ADVANCE_REQ:
        switch (high) {
        case ADVANCE_REBOOT:
            return sizeof(CONFIG_SCHED_REBOOT);
        case ADVANCE_ALARM:
            return sizeof(CONFIG_ALARM);
        case ADVANCE_LED:
            return 1;
        default:
            return 0;
        }
    case SET_AP_STATUS_REQ:
        return 1;
    case SET_AP_REMARK_REQ:
        return sizeof(CONFIG_APNAME);
    case SET_AP_MAIN_SSID_NUM_REQ:
        return 2;
    // The size is asked for in either edition, although the cloud edition then ignores the tag.
    case SET_AP_TAG:
        return sizeof(uint16_t);
    case SET_REBOOT_POLICY_NAME:
    case SET_ALARM_POLICY_NAME:
    case SET_PASSWORD_NAME:
    case SET_WL_DEPLOY_POLICY_NAME:
    case SET_AP_CONFIG_QVLAN_REQ:
        return AP_POLICY_NAME_LEN;
    case SET_ALARM_EVENT:
        return sizeof(CONFIG_ALARM_EVENT);
    case SET_AP_CONFIG_REQ:
        switch (high) {
        case CONFIG_IP_SET:
            return sizeof(CONFIG_IP);
        case CONFIG_WLRF:
            // The counts lie at the end of the head, so the head must be complete before they are
            // read.
            if (!d || len < WLRF_HEAD)
                return -1;
            // With R = 2 and S = 8 this is the head, 20 bytes of radio entries and eight SSID
            // entries. Each count is one byte, so the sum stays small.
            return static_cast<long>(WLRF_HEAD + d[WLRF_HEAD - 1] * AC_WL_RF_ENTRY_SIZE +
                                     d[WLRF_HEAD - 2] * AC_WL_BASIC_ENTRY_SIZE);
        case CONFIG_APNAME_SET:
            return sizeof(CONFIG_APNAME);
        case CONFIG_WL_BASIC_ALL_SET:
            if (!d || len < WL_ALL_HEAD)
                return -1;
            // With S = 3 this is the head plus 3 * 118 = 354 bytes.
            return static_cast<long>(WL_ALL_HEAD + d[WL_ALL_HEAD - 1] * AC_WL_BASIC_ALL_ENTRY_SIZE);
        case CONFIG_RF_ONE:
            return RF_ONE_SIZE;
        default:
            return 0;
        }
    case SET_AP_VERSION:
        return 1;
    case SET_AP_CLI_LIMIT:
        return sizeof(CONFIG_CLI_LIMIT);
    case SET_AP_CHANNEL:
        return sizeof(CONFIG_CHANNEL);
    case SET_WL_POLICY_NAME:
        return 1;
    case SET_AP_CONFIG_QVLAN_PARA_REQ:
        return sizeof(CONFIG_QVLAN);
    default: /* SET_RESEND_FAILED_AP, SET_RESTORE_FLAG and codes without a change */
        return 0;
    }
}

namespace {

/* Applies the change to the record; returns the write kind to queue (-1 for
 * none) and its index in *index. */
int apply_change(APCONFIG *n, uint16_t code, const uint8_t *d, int *index) REQUIRES(g_apconfig_mutex)
{
    // Data is read without further length checks, so it must be as long as
    // apconfig_mib_update_data_size says. A result of -1 means that nothing is written to the
    // database, not that the change failed: some changes live in memory only.
    const uint8_t high = static_cast<uint8_t>(code >> 8);
    *index = 0;
    switch (code & 0xff) {
    case SET_AP_CONFIG_ADVANCE_REQ:
        switch (high) {
        case ADVANCE_REBOOT:
            memcpy(&n->info_reboot, d, sizeof(n->info_reboot));
            return CONFIG_SQL_REBOOT;
        case ADVANCE_ALARM:
            memcpy(&n->info_alarm, d, sizeof(n->info_alarm));
            return CONFIG_SQL_ALARM;
        case ADVANCE_LED:
            n->info_basic.led_status = d[0];
            return CONFIG_SQL_LED;
        default:
            return -1;
        }
    case SET_AP_STATUS_REQ: {
        const uint8_t status = d[0];
#ifdef AC_CLOUD_EDITION
        /* The cloud upgrade scheduler notices status changes itself. */
        n->status = status;
        return CONFIG_SQL_STATUS;
#else
        // Compares with the old status, so it has to come before the assignment below. A link lost
        // while the AP waits for or receives an image counts as a failed upgrade; in other states
        // it is an ordinary disconnect.
        if (status == AP_UPGRAD_FAILED ||
            (status == AP_LINK_DOWN &&
             (n->status == AP_UPGRAD_RCV_WAIT || n->status == AP_UPGRAD_RCV_IMAGE))) {
            printf("AP_UPGRAD_RCV_WAIT time out\n");
            // The hook runs with g_apconfig_mutex held, so it must not wait for a thread that
            // needs that mutex.
            if (auto del = s_upgrade_mac_del.load(std::memory_order_acquire))
                del(n->ethaddr, n->ap_type);
        }
        n->status = status;
        return CONFIG_SQL_STATUS;
#endif
    }
    case SET_AP_REMARK_REQ:
        set_apname(n, d);
        return CONFIG_SQL_APNAME;
    case SET_AP_MAIN_SSID_NUM_REQ:
        // The first byte is the SSID's index and the second its client count. An index past the
        // array is ignored.
        if (d[0] < AP_SSID_MAX)
            n->main_ssid_client[d[0]] = d[1];
        return -1;
#ifndef AC_CLOUD_EDITION /* no layer-2 tags in the cloud edition */
    case SET_AP_TAG:
        memcpy(&n->tag, d, sizeof(n->tag));
        return -1;
#endif
    case SET_REBOOT_POLICY_NAME:
        // The name fields are copied at their full fixed length, so any padding sent behind the
        // name is stored with it.
        memcpy(n->p_reboot_name, d, AP_POLICY_NAME_LEN);
        return CONFIG_SQL_REBOOT_NAME;
    case SET_ALARM_POLICY_NAME:
        memcpy(n->p_alarm_name, d, AP_POLICY_NAME_LEN);
        return CONFIG_SQL_ALARM_NAME;
    case SET_ALARM_EVENT:
        memcpy(&n->info_event, d, sizeof(n->info_event));
        return CONFIG_SQL_ALARM_EVENT;
    case SET_AP_CONFIG_REQ:
        switch (high) {
        case CONFIG_IP_SET:
            memcpy(&n->info_basic.ip, d, sizeof(n->info_basic.ip));
            return CONFIG_SQL_IP;
        case CONFIG_WLRF: {
            const uint8_t s = d[WLRF_HEAD - 2];
            const uint8_t r = d[WLRF_HEAD - 1];
            // Radios first, SSIDs second. An SSID entry that disables a main SSID clears the
            // radio's on bit, and a radio entry applied afterwards would set it again. With radio
            // 0 sent as on and SSID 0 as disabled, the radio ends up off.
            apconfig_mib_update_rf(n, d + WLRF_HEAD, r);
            // The SSID entries begin after the R radio entries: with R = 2, 20 bytes past the
            // head.
            apconfig_mib_update_wl(n, d + WLRF_HEAD + r * AC_WL_RF_ENTRY_SIZE, s);
            return CONFIG_SQL_WLRF;
        }
        case CONFIG_APNAME_SET:
            set_apname(n, d);
            return CONFIG_SQL_APNAME;
        case CONFIG_WL_BASIC_ALL_SET: {
            const uint8_t s = d[WL_ALL_HEAD - 1];
            const uint8_t *e = d + WL_ALL_HEAD;
            // Entries are applied one at a time because each also brings a policy name, stored
            // under its ssid_id.
            for (unsigned i = 0; i < s; i++, e += AC_WL_BASIC_ALL_ENTRY_SIZE) {
                apconfig_mib_update_wl_basic_all(n, e, 1);
                const uint8_t ssid_id = e[0];
                // The name block is indexed by ssid_id, not by the entry's position: a single
                // entry for SSID 8 takes the name at 8 * AP_POLICY_NAME_LEN. An id past the array
                // stores no name.
                if (ssid_id < AP_SSID_MAX)
                    memcpy(n->p_wl_basic_policy_name[ssid_id], d + ssid_id * AP_POLICY_NAME_LEN,
                           AP_POLICY_NAME_LEN);
            }
            return CONFIG_SQL_WLRF;
        }
        case CONFIG_RF_ONE: {
            // The band is 0 or 1 and serves as the index both of the policy name and of the queued
            // write.
            const int band = d[RF_E_SETTING] & RF_BAND_BIT;
            apconfig_mib_update_rf(n, d, 1);
            const char *text = reinterpret_cast<const char *>(d + AC_WL_RF_ENTRY_SIZE);
            // The policy name counts only if the text field holds exactly the expected word;
            // otherwise the radio settings are applied and the old name stays. The bounded length
            // allows a text that fills its field without a terminator.
            if (strnlen(text, AC_RF_POLICY_TEXT_SIZE) == strlen(AC_SET_RF_POLICY_TEXT) &&
                memcmp(text, AC_SET_RF_POLICY_TEXT, strlen(AC_SET_RF_POLICY_TEXT)) == 0)
                memcpy(n->p_wl_rf_policy_name[band],
                       d + AC_WL_RF_ENTRY_SIZE + AC_RF_POLICY_TEXT_SIZE, AP_POLICY_NAME_LEN);
            *index = band;
            return CONFIG_SQL_RF;
        }
        default:
            return -1;
        }
    case SET_AP_VERSION:
        n->AP_config_version[0] = d[0];
        return -1;
    case SET_RESEND_FAILED_AP:
        // Marks the AP as down with version 1. As the version is then no longer 0,
        // apconfig_mib_update does not queue a second version write for it.
        n->status = AP_LINK_DOWN;
        n->AP_config_version[0] = '1';
        n->AP_config_version[1] = '\0';
        return CONFIG_SQL_VERSION;
    case SET_RESTORE_FLAG:
        n->restore = 1;
        return -1;
    case SET_AP_CLI_LIMIT: {
        CONFIG_CLI_LIMIT cl;
        // Copied to a local struct because the data need not be aligned for it.
        memcpy(&cl, d, sizeof(cl));
        apconfig_mib_update_limit(n, &cl);
        *index = cl.ssid_id;
        return CONFIG_SQL_CLI_LIMIT;
    }
    case SET_AP_CHANNEL: {
        CONFIG_CHANNEL ch;
        memcpy(&ch, d, sizeof(ch));
        apconfig_mib_update_channel(n, &ch);
        *index = ch.radio;
        return CONFIG_SQL_CHANNEL;
    }
    case SET_PASSWORD_NAME:
        memcpy(n->p_pass_name, d, AP_POLICY_NAME_LEN);
        return CONFIG_SQL_PASSWORD_NAME;
    case SET_WL_POLICY_NAME:
        *index = d[0];
        return CONFIG_SQL_WL_POLICY_NAME;
    case SET_WL_DEPLOY_POLICY_NAME:
        memcpy(n->p_wl_deploy_name, d, AP_POLICY_NAME_LEN);
        return CONFIG_SQL_WL_DEPLOY_NAME;
    case SET_AP_CONFIG_QVLAN_REQ:
        memcpy(n->p_qvlan_name, d, AP_POLICY_NAME_LEN);
        return CONFIG_SQL_QVLAN_NAME;
#ifndef AC_CLOUD_EDITION /* the cloud edition keeps no per-radio VLAN parameters */
    case SET_AP_CONFIG_QVLAN_PARA_REQ: {
        CONFIG_QVLAN q;
        memcpy(&q, d, sizeof(q));
        struct list_node *pos;
        // One set of VLAN parameters goes to every radio of the record; the other bits of the
        // setting byte are kept.
        list_for_each(pos, &n->list_rf) {
            CONFIG_WL_RF &rf = list_entry(pos, struct config_wl_rf_list, list)->wl_rf;
            if (q.vlan_en)
                rf.RF_basic_setting |= RF_VLAN_EN_BIT;
            else
                rf.RF_basic_setting &= static_cast<uint8_t>(~RF_VLAN_EN_BIT);
            rf.lan0_vlanid = q.lan0_vlanid;
            rf.lan1_vlanid = q.lan1_vlanid;
            rf.lan2_vlanid = q.lan2_vlanid;
            memcpy(rf.qvlan_truck_port, q.qvlan_truck_port, sizeof(rf.qvlan_truck_port));
        }
        return CONFIG_SQL_QVLAN;
    }
#endif
    default:
        // Unknown codes are accepted silently: no change and no write, and the caller still gets
        // AC_RET_OK.
        return -1;
    }
}

} // namespace

// Applies one change under the mutex and queues the database writes after releasing it. It cannot
// check the length of data, so callers with received data use the overload that takes len. data
// must not be null even for codes that read none.
int apconfig_mib_update(uint16_t code, const uint8_t *ethaddr, const void *data)
{
    if (!data) {
        AC_ERR("data is null\n");
        return AC_RET_ERROR;
    }
    if (!ethaddr) {
        AC_ERR("mac is not exited\n");
        return AC_RET_ERROR;
    }
    uint8_t mac[6];
    // The writes are queued after the mutex is released, when memory inside a record may already
    // be gone, so the MAC is kept in a local.
    memcpy(mac, ethaddr, sizeof(mac));
    int kind, index;
    bool raised = false;
    {
        ac_lock_guard lock(g_apconfig_mutex);
        APCONFIG *n = find_locked(mac);
        if (!n) {
            AC_ERR("mac is not exited\n");
            return AC_RET_ERROR;
        }
        // Runs before the version test below, which needs the status as the change leaves it.
        kind = apply_change(n, code, static_cast<const uint8_t *>(data), &index);
        /* An offline AP changed here gets version 1, so that its next report
         * (version 0) is answered with the stored configuration. */
        if (kind >= 0 && kind != CONFIG_SQL_STATUS && n->status == AP_LINK_DOWN &&
            version_number(n->AP_config_version) == 0) {
            // Written as the digit '1' and a terminator, the form version_number reads back as 1.
            n->AP_config_version[0] = '1';
            n->AP_config_version[1] = '\0';
            raised = true;
        }
    }
    if (kind >= 0) {
        // The write for the change is queued ahead of the one for the version it raised.
        sql_flash_queue_in(kind, index, mac);
        if (raised)
            sql_flash_queue_in(CONFIG_SQL_VERSION, index, mac);
    }
    return AC_RET_OK;
}

// Checks the length, then hands over to the overload above. A status change with len 0 needs one
// byte and is refused before the record is looked up.
int apconfig_mib_update(uint16_t code, const uint8_t *ethaddr, const void *data, size_t len)
{
    if (!data) {
        AC_ERR("data is null\n");
        return AC_RET_ERROR;
    }
    long need = apconfig_mib_update_data_size(code, data, len);
    // The negative case is tested first, since -1 cast to size_t would be a huge number and not a
    // meaningful size.
    if (need < 0 || static_cast<size_t>(need) > len) {
        AC_ERR("data is short: code %u needs %ld bytes, got %zu\n", code, need, len);
        return AC_RET_ERROR;
    }
    return apconfig_mib_update(code, ethaddr, data);
}

/* ---- Client list and queries ---- */

int apconfig_mib_update_client(const uint8_t *ethaddr, const void *data, int count)
{
    if (!data) {
        AC_ERR("data is null\n");
        return AC_RET_ERROR;
    }
    if (!ethaddr) {
        AC_ERR("mac is not exited\n");
        return AC_RET_ERROR;
    }
    // Lookup and copy share one hold of the mutex, so readers of the client list never see it half
    // replaced.
    ac_lock_guard lock(g_apconfig_mutex);
    APCONFIG *n = find_locked(ethaddr);
    if (!n) {
        AC_ERR("mac is not exited\n");
        return AC_RET_ERROR;
    }
    // The new list replaces the old one; cleared first, so no earlier client remains behind a
    // shorter list.
    memset(&n->info_client, 0, sizeof(n->info_client));
    // Held between 0 and AP_ONLINE_CLIENT_MAX: a negative count empties the list, and clients
    // beyond the maximum are dropped.
    int num = count < 0 ? 0 : count > AP_ONLINE_CLIENT_MAX ? AP_ONLINE_CLIENT_MAX : count;
    memcpy(n->info_client.online_client, data, static_cast<size_t>(num) * 6);
    n->info_client.num = num;
    return AC_RET_ERROR; /* callers ignore it */
}

// Tells whether a message for this code may be sent to the AP: 1 for yes, 0 for a null or unknown
// MAC, an offline AP or a type its protocol version does not know.
int get_ap_msged_condition(const uint8_t *ethaddr, uint16_t code)
{
    if (!ethaddr)
        return 0;
    uint16_t proto_vendor;
    {
        ac_lock_guard lock(g_apconfig_mutex);
        APCONFIG *n = find_locked(ethaddr);
        if (!n || n->status == AP_LINK_DOWN || n->status == AP_UPGRAD_SUCCESS)
            return 0;
        // Copied out so that the mutex is not held while the message type is worked out.
        proto_vendor = n->proto_vendor;
    }
    if (proto_vendor == 1) {
        /* Version 1 APs know message types up to 23, and not the simple
         * configuration message with sub-flag 4. */
        uint16_t t = get_configap_msgtype(code);
        uint8_t low = t & 0xff;
        // The type's low byte is the message and its high byte the sub-flags. 0x0410 is message 16
        // with flag 4 and is refused, 0x0110 passes, and message 24 is refused whatever its flags.
        uint8_t high = static_cast<uint8_t>(t >> 8);
        if (low > 23 || (low == 16 && (high & 4)))
            return 0;
    }
    return 1;
}

// Takes the mutex itself, so it must not be called with it held. A null or unknown MAC gives 0.
int get_ap_status(const uint8_t *ethaddr)
{
    if (!ethaddr)
        return 0;
    ac_lock_guard lock(g_apconfig_mutex);
    APCONFIG *n = find_locked(ethaddr);
    return n ? n->status : 0;
}
