/*
 * Records copied out of the AP table for control requests and the master
 * AC. The table's texts carry their own length bytes, which come from the
 * APs' reports: every copy is bounded by the destination field as well.
 */
#include "acwtp_records.h"

#include <string.h>

#include <mutex>

namespace {

/* Copies a text of `len` bytes from a source field of `src_size` bytes
 * into a field of `field_size`: bounded by both fields, since the length
 * byte comes from the AP. The field is cleared first so that a shorter
 * text leaves no trace of an earlier one written to the same slot. */
void put_text(uint8_t *field, size_t field_size, const uint8_t *src, size_t src_size, size_t len)
{
    // The smallest of the three lengths wins: len 200 with a source of 64 and a field of 32 copies
    // 32 bytes. A text that fills the field has no terminator, so readers must go by the field's
    // size.
    if (len > src_size)
        len = src_size;
    if (len > field_size)
        len = field_size;
    memset(field, 0, field_size);
    memcpy(field, src, len);
}

void put_ap_name(uint8_t *field, size_t field_size, const APCONFIG *node)
{
    const CONFIG_APNAME &n = node->info_basic.apname;
    put_text(field, field_size, n.ap_name, sizeof(n.ap_name), n.ap_name_length);
}

void put_version(uint8_t *field, size_t field_size, const APCONFIG *node)
{
    const CONFIG_VERSION &v = node->info_basic.version;
    put_text(field, field_size, v.version, sizeof(v.version), v.version_length);
}

void put_model_name(uint8_t *field, size_t field_size, const APCONFIG *node)
{
    // The model name has no length byte, so its length is found by looking for the terminator
    // within the field.
    put_text(field, field_size, node->product_name, sizeof(node->product_name),
             strnlen(reinterpret_cast<const char *>(node->product_name), sizeof(node->product_name)));
}

void put_ssid(uint8_t *field, size_t field_size, const CONFIG_WL_BASIC &wl)
{
    put_text(field, field_size, wl.ssid.ssid, sizeof(wl.ssid.ssid), wl.ssid.ssid_length);
}

const PRODUCT_AP *model_of(const APCONFIG *node)
{
    // Guards the index into the model table. A type beyond it gives null, and callers then leave
    // the model's figures unset.
    return node->ap_type < AP_PRODUCT_MAX ? &g_ap_product[node->ap_type] : nullptr;
}

bool rf_on(const struct config_wl_rf_list *rf)
{
    // A missing radio counts as off, so callers may pass the result of a failed lookup.
    return rf && (rf->wl_rf.RF_basic_setting & RF_ON_BIT);
}

bool wl_enabled(const CONFIG_WL_BASIC &wl)
{
    return wl.wl_basic_set & WL_BASIC_EN_BIT;
}

bool online(const APCONFIG *node)
{
    // An AP that has just finished an upgrade counts as away, just like one whose link is down.
    return node->status != AP_LINK_DOWN && node->status != AP_UPGRAD_SUCCESS;
}

/* Calls fn(node) for every record in bucket order, each chain from its
 * front, until fn returns false. */
template <typename Fn>
void walk_table(Fn fn) REQUIRES(g_apconfig_mutex)
{
    for (auto &head : apconfig_hash_table.table) {
        struct hlist_node *pos;
        hlist_for_each(pos, &head) {
            // fn must not unlink the record it is given, since the walk goes on from that record's
            // link.
            if (!fn(hlist_entry(pos, APCONFIG, apconfig_node)))
                return;
        }
    }
}

/* Fills at most cap records of buf from the table, under its lock, in
 * bucket order. fill(node, record) returns 1 when it wrote the record, 0 to
 * pass over the AP, -1 to stop the walk. Returns the number written. */
template <typename T, typename Fill>
int collect(T *buf, int cap, Fill fill)
{
    int n = 0;
    // Held for the whole walk, so the records do not change under fill. Pointers into the table
    // must not outlive the call.
    ac_lock_guard lock(g_apconfig_mutex);
    walk_table([&](APCONFIG *node) {
        // Tested before fill is called, so buf[n] is within the array; a cap of zero or less
        // writes nothing.
        if (n >= cap)
            return false;
        // n moves on only for a written record, so a skipped AP leaves its slot to the next one:
        // with the second of three APs passed over, the third lands in slot 1. fill must therefore
        // write nothing before it returns 0. Fields it leaves alone keep what the caller's buffer
        // held, so the buffer should arrive cleared.
        int r = fill(node, &buf[n]);
        if (r < 0)
            return false;
        n += r;
        return true;
    });
    return n;
}

/* Calls fn(entry) for every SSID entry of a record, in list order. */
template <typename Fn>
void each_wl(const APCONFIG *node, Fn fn)
{
    // The list is circular and ends where it meets its own head; an empty one ends at once.
    for (const struct list_node *pos = node->list_wl.next; pos != &node->list_wl; pos = pos->next)
        fn(list_entry(pos, struct config_wl_basic_list, list)->wl_basic);
}

void fill_wtp_table(AC_WTP_WTP_TABLE *r, APCONFIG *node, const struct config_wl_rf_list *rf0,
                    const struct config_wl_rf_list *rf1)
{
    put_model_name(r->apName, sizeof(r->apName), node);
    put_ap_name(r->text, sizeof(r->text), node);
#ifdef AC_CLOUD_EDITION
    /* Behind NAT the configured address says little: show where the AP
     * was last heard from. */
    memcpy(r->ipAddr, node->ip, sizeof(r->ipAddr));
#else
    memcpy(r->ipAddr, node->info_basic.ip.ip, sizeof(r->ipAddr));
#endif
    memcpy(r->macAddr, node->ethaddr, 6);

    // SSID ids 0 to 7 belong to the first radio and those from 8 to the second, so the two client
    // totals come from separate halves of one array.
    uint8_t sum = 0;
    for (int i = 0; i < 8; i++)
        sum = static_cast<uint8_t>(sum + node->main_ssid_client[i]);
    r->clientNum = sum;
    // Without a second radio the 5 GHz fields are left as they were in the buffer.
    if (rf1) {
        sum = 0;
        for (int i = 8; i < AP_SSID_MAX; i++)
            sum = static_cast<uint8_t>(sum + node->main_ssid_client[i]);
        r->clientNum_5g = sum;
    }
    // Ids 0 and 8 are the first SSID of each radio. The client limits shown are those of these two
    // alone, not sums over the radio's SSIDs.
    struct config_wl_basic_list *wl0 = apconfig_find_wlbasic_node(&node->list_wl, 0);
    struct config_wl_basic_list *wl8 = apconfig_find_wlbasic_node(&node->list_wl, 8);
    if (wl0)
        r->maxNum = wl0->wl_basic.client_number;
    if (wl8)
        r->maxNum_5g = wl8->wl_basic.client_number;

    /* With the 2.4 GHz radio off the page still names the AP's main SSID. */
    if (!rf_on(rf0)) {
        r->ssid_status = 0;
        if (wl0)
            put_ssid(r->ssid[0], sizeof(r->ssid[0]), wl0->wl_basic);
    } else {
        r->ssid_status = 1;
    }
    // Runs whatever the radio's state, so enabled SSIDs are listed even with the radio off. The id
    // indexes the array and is therefore checked; slots of disabled SSIDs are not written.
    each_wl(node, [&](const CONFIG_WL_BASIC &wl) {
        if (wl_enabled(wl) && wl.ssid_id < AP_SSID_MAX)
            put_ssid(r->ssid[wl.ssid_id], sizeof(r->ssid[0]), wl);
    });

    // rf0 must not be null from here on; apconfig_Traversal passes over APs without it.
    r->real_channel = rf0->wl_rf.channel;
    r->tx_pwr = rf0->wl_rf.TXpower;
    r->rssi = rf0->wl_rf.rssi;
    r->country_code = rf0->wl_rf.country_code;
    r->bandwidth = rf0->wl_rf.bandwidth;
    if (rf1) {
        r->real_channel_5g = rf1->wl_rf.channel;
        r->tx_pwr_5g = rf1->wl_rf.TXpower;
        r->rssi_5g = rf1->wl_rf.rssi;
        r->precedence_5g = (rf1->wl_rf.RF_basic_setting & RF_PREFER_5G_BIT) ? 1 : 0;
        r->ssid_status_5g = rf_on(rf1) ? 1 : 0;
    }
    put_version(r->fversion, sizeof(r->fversion), node);
    r->currentststus = node->status;
    // An unknown model leaves the three counts as they were.
    if (const PRODUCT_AP *m = model_of(node)) {
        r->ssid_num_24g = m->ssid_num_24g;
        r->ssid_num_5g = m->ssid_num_5g;
        r->rf_num = m->rf_num;
    }
}

void fill_advance(AC_WTP_ADVANCE_CONFIG *r, const APCONFIG *node)
{
    put_model_name(r->type, sizeof(r->type), node);
    put_ap_name(r->name, sizeof(r->name), node);
    memcpy(r->macAddr, node->ethaddr, 6);
    each_wl(node, [&](const CONFIG_WL_BASIC &wl) {
        if (!wl_enabled(wl))
            return;
        // The two radios have separate arrays here, so the second one starts again at zero: id 9
        // goes to ssid_5g[1].
        if (wl.ssid_id < 8)
            put_ssid(r->ssid[wl.ssid_id], sizeof(r->ssid[0]), wl);
        else if (wl.ssid_id < AP_SSID_MAX)
            put_ssid(r->ssid_5g[wl.ssid_id - 8], sizeof(r->ssid_5g[0]), wl);
    });
    r->led = node->info_basic.led_status;
    r->status = node->status;
    // Policy names are copied at their full fixed length without looking for an end, so both sides
    // must hold AP_POLICY_NAME_LEN bytes.
    memcpy(r->reboot_policy, node->p_reboot_name, AP_POLICY_NAME_LEN);
    memcpy(r->alarm_policy, node->p_alarm_name, AP_POLICY_NAME_LEN);
    memcpy(r->pass_policy, node->p_pass_name, AP_POLICY_NAME_LEN);
    memcpy(r->wl_deploy_policy, node->p_wl_deploy_name, AP_POLICY_NAME_LEN);
    memcpy(r->qvlan_policy, node->p_qvlan_name, AP_POLICY_NAME_LEN);
    // The SSID and radio policies are arrays in the table; the record takes the first entry of
    // each.
    memcpy(r->wl_basic_policy, node->p_wl_basic_policy_name[0], AP_POLICY_NAME_LEN);
    memcpy(r->wl_rf_policy, node->p_wl_rf_policy_name[0], AP_POLICY_NAME_LEN);
    if (const PRODUCT_AP *m = model_of(node)) {
        r->ssid_num_24g = m->ssid_num_24g;
        r->ssid_num_5g = m->ssid_num_5g;
        r->rf_num = m->rf_num;
    }
}

void fill_ssid_cfg(AC_WTP_Ssid_Cfg_t *r, const APCONFIG *node, const struct config_wl_rf_list *rf0,
                   const struct config_wl_rf_list *rf1)
{
    put_model_name(r->apName, sizeof(r->apName), node);
    put_ap_name(r->text, sizeof(r->text), node);
    memcpy(r->macAddr, node->ethaddr, 6);
    memcpy(r->clientNum, node->main_ssid_client, sizeof(r->clientNum));
    each_wl(node, [&](const CONFIG_WL_BASIC &wl) {
        if (!wl_enabled(wl) || wl.ssid_id >= AP_SSID_MAX)
            return;
        // Picks the radio that carries the SSID. For id 9 on an AP with one radio this is null,
        // and rf_on then leaves the SSID out.
        const struct config_wl_rf_list *rf = wl.ssid_id < 8 ? rf0 : rf1;
        if (!rf_on(rf))
            return;
        put_ssid(r->ssid[wl.ssid_id], sizeof(r->ssid[0]), wl);
        r->maxNum[wl.ssid_id] = wl.client_number;
        // A channel is set only through an SSID that was listed, so a radio that is on but has no
        // enabled SSID reports none.
        if (wl.ssid_id < 8)
            r->real_channel = rf->wl_rf.channel;
        else
            r->real_channel_5g = rf->wl_rf.channel;
    });
}

void fill_remote(CONFIG_REMOTE_AP *r, const APCONFIG *node, const CONFIG_WL_BASIC &wl0)
{
    r->ap_type = node->ap_type;
    memcpy(r->ip, node->info_basic.ip.ip, sizeof(r->ip));
    memcpy(r->mac, node->ethaddr, sizeof(r->mac));
    put_ap_name(r->name, sizeof(r->name), node);
    // Clients and limit are those of SSID 0 alone, not of the whole AP.
    r->clients = node->main_ssid_client[0];
    r->limits = wl0.client_number;
    put_version(r->version, sizeof(r->version), node);
    // Narrowed to 32 bits first and then copied as bytes in host order. The record's time field
    // must not be larger than these four bytes.
    const uint32_t accepted = node->time;
    memcpy(r->time, &accepted, sizeof r->time);
}

APCONFIG *find_locked(const uint8_t *ethaddr) REQUIRES(g_apconfig_mutex)
{
    // A null address gives the same answer as an unknown AP, so the public functions need no test
    // of their own.
    return ethaddr ? apconfig_hnode_find(ethaddr, apconfig_hash_func(ethaddr)) : nullptr;
}

} // namespace

int apconfig_Traversal(AC_WTP_WTP_TABLE *buf, int cap, int *count)
{
    if (!buf) {
        AC_ERR("malloc failed\n");
        return AC_RET_ERROR;
    }
    int n = collect(buf, cap, [](APCONFIG *node, AC_WTP_WTP_TABLE *rec) {
        struct config_wl_rf_list *rf0 = apconfig_find_rf_node(&node->list_rf, 0);
        // fill_wtp_table reads the first radio without a test, so an AP lacking it gets no record.
        // A missing second radio is accepted.
        if (!rf0)
            return 0;
        fill_wtp_table(rec, node, rf0, apconfig_find_rf_node(&node->list_rf, 1));
        return 1;
    });
    if (count)
        *count = n;
    // Returns the number of records, where the two functions after this one return AC_RET_OK and
    // report the number through count alone.
    return n;
}

int apconfig_advance_obtain(AC_WTP_ADVANCE_CONFIG *buf, int cap, int *count)
{
    if (!buf) {
        AC_ERR("no buffer given\n");
        return AC_RET_ERROR;
    }
    int n = collect(buf, cap, [](APCONFIG *node, AC_WTP_ADVANCE_CONFIG *rec) {
        // An AP that lacks SSID 0 or the first radio is logged and passed over, and the walk goes
        // on.
        if (!apconfig_find_wlbasic_node(&node->list_wl, 0) || !apconfig_find_rf_node(&node->list_rf, 0)) {
            AC_ERR("\n");
            return 0;
        }
        fill_advance(rec, node);
        return 1;
    });
    if (count)
        *count = n;
    return AC_RET_OK;
}

unsigned apconfig_ssid_scan_obtain(AC_WTP_Ssid_Cfg_t *buf, int cap, int *count)
{
    if (!buf) {
        AC_ERR("malloc failed\n");
        return AC_RET_ERROR;
    }
    int n = collect(buf, cap, [](APCONFIG *node, AC_WTP_Ssid_Cfg_t *rec) {
        // Only a lost link excludes an AP here; one that has just finished an upgrade is still
        // listed.
        if (node->status == AP_LINK_DOWN)
            return 0;
        struct config_wl_rf_list *rf0 = apconfig_find_rf_node(&node->list_rf, 0);
        struct config_wl_rf_list *rf1 = apconfig_find_rf_node(&node->list_rf, 1);
        // One radio that is on is enough. fill_ssid_cfg then leaves out the SSIDs of the other.
        if (!rf_on(rf0) && !rf_on(rf1))
            return 0;
        fill_ssid_cfg(rec, node, rf0, rf1);
        return 1;
    });
    if (count)
        *count = n;
    return AC_RET_OK;
}

unsigned remote_ac_apconfig_collect(CONFIG_REMOTE_AP *array, int cap, int *count)
{
    if (!array) {
        AC_ERR("malloc failed\n");
        return AC_RET_ERROR;
    }
    unsigned ret = AC_RET_OK;
    // The caller's cap is lowered to REMOTE_AP_MAX when it is larger; APs beyond that are left out
    // without an error.
    int n = collect(array, cap < REMOTE_AP_MAX ? cap : REMOTE_AP_MAX,
                    [&ret](APCONFIG *node, CONFIG_REMOTE_AP *rec) {
                        if (!online(node))
                            return 0;
                        struct config_wl_basic_list *wl0 = apconfig_find_wlbasic_node(&node->list_wl, 0);
                        if (!wl0) {
                            AC_ERR("AP " MAC_FMT " has no SSID 0\n", MAC_ARG(node->ethaddr));
                            // ret is captured by reference because collect reports just a number
                            // and cannot tell a stop from a normal end.
                            ret = AC_RET_ERROR;
                            return -1;
                        }
                        fill_remote(rec, node, wl0->wl_basic);
                        return 1;
                    });
    // After a failure *count is left alone, although the array may already hold the records
    // written before the faulty AP.
    if (ret == AC_RET_OK && count)
        *count = n;
    return ret;
}

int obtain_apconfig_all_ssid(const uint8_t *ethaddr, CONFIG_WL_BASIC wl[AP_SSID_MAX])
{
    if (!wl)
        return 0;
    int n = 0;
    ac_lock_guard lock(g_apconfig_mutex);
    APCONFIG *node = find_locked(ethaddr);
    if (!node)
        return 0;
    each_wl(node, [&](const CONFIG_WL_BASIC &e) {
        if (e.ssid_id >= AP_SSID_MAX)
            return;
        // Slots follow the SSID id, not the list order. An AP with ids 0 and 8 returns 2 with
        // wl[0] and wl[8] set, so the number does not say which slots are valid; the others keep
        // the caller's content.
        wl[e.ssid_id] = e;
        n++;
    });
    return n;
}

namespace {

/* Copies the first sizeof(T) bytes of each radio's settings of one AP into
 * rf[band], under the table's lock; the number of radios, 0 for an unknown AP. */
template <typename T>
int copy_radios(const uint8_t *ethaddr, T rf[AP_RF_MAX])
{
    // Ensures that the copy stays inside the source. T must also match the leading fields of
    // CONFIG_WL_RF, which the size alone does not prove.
    static_assert(sizeof(T) <= sizeof(CONFIG_WL_RF));
    if (!rf)
        return 0;
    int n = 0;
    ac_lock_guard lock(g_apconfig_mutex);
    APCONFIG *node = find_locked(ethaddr);
    if (!node)
        return 0;
    struct list_node *pos;
    list_for_each(pos, &node->list_rf) {
        const auto *e = list_entry(pos, struct config_wl_rf_list, list);
        // The band bit of the settings chooses the slot, so the result is ordered by band whatever
        // the order of the list. A band without a radio keeps the caller's content.
        memcpy(&rf[e->wl_rf.RF_basic_setting & RF_BAND_BIT], &e->wl_rf, sizeof(T));
        n++;
    }
    return n;
}

} // namespace

int obtain_apconfig_all_rf(const uint8_t *ethaddr, CONFIG_WL_RF rf[AP_RF_MAX])
{
    return copy_radios(ethaddr, rf);
}

int obtain_apconfig_all_rf_v2(const uint8_t *ethaddr, CONFIG_WL_RF_V2 rf[AP_RF_MAX])
{
    // Same copy with the other record type: the template takes as many leading bytes as
    // CONFIG_WL_RF_V2 holds.
    return copy_radios(ethaddr, rf);
}

int obtain_apconfig_ip(const uint8_t *ethaddr, CONFIG_IP *ip)
{
    if (!ip)
        return 0;
    // The structure is copied whole under the lock, so its fields belong to one state of the AP.
    // The result is 1 when *ip was set; with 0 it is untouched.
    ac_lock_guard lock(g_apconfig_mutex);
    APCONFIG *node = find_locked(ethaddr);
    if (!node)
        return 0;
    *ip = node->info_basic.ip;
    return 1;
}
