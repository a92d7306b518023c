/*
 * Batch SSID and radio settings, one AP's radio edit, and the AP lists.
 */
#include "cgi_batch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "ac_mib.h"
#include "ac_mib_update.h"
#include "ac_sql.h"
#include "ac_sql_ap.h"
#include "acwtp.h"
#include "acwtp_msg.h"
#include "acwtp_records.h"
#include "cgi_ap_ops.h"
#include "ac_sql_policy.h"
#include "config_ap_type.h"

namespace {

constexpr size_t kMacLen = 6;
constexpr size_t kNameLen = AC_POLICY_NAME_FIELD;
constexpr size_t kSsidNames = AP_SSID_MAX * kNameLen; /* 384 */
constexpr size_t kRfEntry = sizeof(CONFIG_WL_RF_V2);   /* 10 */
constexpr size_t kWlEntry = sizeof(CONFIG_WL_BASIC_ALL); /* 118 */
static_assert(kSsidNames == AC_SSID_NAME_BLOCK_SIZE);
static_assert(kRfEntry == AC_WL_RF_ENTRY_SIZE);

/* Selectors of the AP-table changes: SET_AP_CONFIG_REQ with the SSID
 * section (16) or the one-radio section (32) in the high byte. */
constexpr uint16_t kSelSsids = (16u << 8) | SET_AP_CONFIG_REQ; /* 0x1012 */
constexpr uint16_t kSelRadio = (32u << 8) | SET_AP_CONFIG_REQ; /* 0x2012 */
/* Data of kSelRadio: the radio entry, a 16-byte text, a policy name. */
constexpr size_t kRadioBlock = kRfEntry + AC_RF_POLICY_TEXT_SIZE + AP_POLICY_NAME_LEN;

constexpr size_t kWtpTableSize = sizeof(AC_WTP_WTP_TABLE);
constexpr size_t kSsidCfgSize = sizeof(AC_WTP_Ssid_Cfg_t);

/* The request's 32-byte name field as a terminated text. */
void name_text(const uint8_t *field, char out[kNameLen + 1])
{
    memset(out, 0, kNameLen + 1);
    memcpy(out, field, strnlen(reinterpret_cast<const char *>(field), kNameLen));
}

bool name_empty(const uint8_t *field)
{
    return field[0] == '\0';
}

/* Copies `len` bytes (the MACs first) into one CGI_MSG record at the tail of
 * the outgoing list. The engine's result. */
int queue_record(uint16_t type, uint16_t ap_num, uint16_t num_flag, uint8_t *data, uint32_t len)
{
    ACWTP_MSG_TABLE rec;
    memset(&rec, 0, sizeof rec);
    INIT_LIST_HEAD(&rec.list);
    rec.type = type;
    rec.flags = CGI_MSG;
    rec.ap_num = ap_num;
    rec.num_flag = num_flag;
    rec.send_times = 0;
    rec.length = len;
    rec.msg = data;
    return acmsg_to_acprotocol(&rec, 1);
}

/* An outgoing record: the MAC list, two count bytes, then the entries. */
uint8_t *assemble(const uint8_t *macs, size_t macs_len, uint8_t n_ssid, uint8_t n_rf, const void *entries,
                  size_t entries_len, size_t *len)
{
    *len = macs_len + 2 + entries_len;
    auto *msg = static_cast<uint8_t *>(malloc(*len));
    if (!msg) {
        perror("malloc");
        return nullptr;
    }
    memcpy(msg, macs, macs_len);
    msg[macs_len] = n_ssid;
    msg[macs_len + 1] = n_rf;
    memcpy(msg + macs_len + 2, entries, entries_len);
    return msg;
}

/* The AP list and the SSID overview: a header of `type` and the records the
 * builder writes, in one block and one write. */
template <typename Rec, typename Build>
int send_ap_records(int fd, uint16_t type, Build build)
{
    int cap;
    {
        ac_lock_guard hold(g_apconfig_mutex);
        cap = (g_acwtp_joined_ap_num > 0 ? g_acwtp_joined_ap_num : 0) + AP_RECORDS_SPARE;
    }
    size_t size = AC_MSG_HDR_LEN + static_cast<size_t>(cap) * sizeof(Rec);
    auto *block = static_cast<uint8_t *>(calloc(1, size));
    if (!block) {
        perror("malloc");
        AC_ERR("malloc failed\n");
        return -1;
    }
    int count = 0;
    build(reinterpret_cast<Rec *>(block + AC_MSG_HDR_LEN), cap, &count);
    if (count < 0 || count > cap)
        count = 0;
    AC_MSG_PKT hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.ac_msg_type = type;
    hdr.ap_num = static_cast<uint16_t>(count);
    hdr.msg_data_len = static_cast<int32_t>(static_cast<size_t>(count) * sizeof(Rec));
    memcpy(block, &hdr, AC_MSG_HDR_LEN);
    int total = AC_MSG_HDR_LEN + hdr.msg_data_len;
    int ret = AC_RET_OK;
    if (acmsg_sendto_cgi(fd, block, total) != total) {
        AC_ERR("send response error\n");
        ret = AC_RET_ERROR;
    }
    free(block);
    return ret;
}

} // namespace

void del_stale_ssid_rows(const uint8_t *macs, unsigned n) EXCLUDES(g_apconfig_mutex)
{
    ac_lock_guard table(g_apconfig_mutex);
    ac_sql_hold hold(db);
    sqlite3 *h = hold.handle();
    if (!h) {
        AC_ERR("delete error,ret=%d,errmsg=%s\n", SQLITE_MISUSE, AC_SQL_CLOSED_MSG);
        return;
    }
    sqlite3_exec(h, "begin", nullptr, nullptr, nullptr);
    for (unsigned i = 0; i < n; i++) {
        const uint8_t *mac = macs + i * kMacLen;
        APCONFIG *ap = apconfig_hnode_find(mac, apconfig_hash_func(mac));
        if (!ap)
            continue;
        /* The numbers are the record's own integers; the MAC is bound. */
        std::string sql = "delete from " AP_SSID_TABLE " where apmac=?1 and cast(ssid_id as integer) not in (";
        bool first = true;
        for (struct list_node *pos = ap->list_wl.next; pos != &ap->list_wl; pos = pos->next) {
            const auto *w = list_entry(pos, struct config_wl_basic_list, list);
            if (!first)
                sql += ',';
            sql += std::to_string(w->wl_basic.ssid_id);
            first = false;
        }
        sql += ')';
        char mac_text[18];
        snprintf(mac_text, sizeof mac_text, MAC_FMT, MAC_ARG(mac));
        sqlite3_stmt *st = nullptr;
        int rc = sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(st, 1, mac_text, -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(st);
            if (rc == SQLITE_DONE)
                rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK)
            AC_ERR("delete error,ret=%d,errmsg=%s\n", rc, sqlite3_errmsg(h));
        sqlite3_finalize(st);
    }
    if (sqlite3_exec(h, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) {
        AC_ERR("delete error,ret=%d,errmsg=%s\n", sqlite3_errcode(h), sqlite3_errmsg(h));
        sqlite3_exec(h, "rollback", nullptr, nullptr, nullptr);
    }
}

int ac_policy_name_is(const uint8_t *field, const char *marker)
{
    if (!field || !marker)
        return 0;
    size_t n = strnlen(reinterpret_cast<const char *>(field), kNameLen);
    return n == strlen(marker) && memcmp(field, marker, n) == 0;
}

/* ---- Conversions ---- */

void put_cgi_rf(int radio, CONFIG_WL_RF_V2 *rec, const struct wifi_rf_cfg_param *web)
{
    if (!rec || !web || radio < 0 || radio > 1)
        return;
    const int r = radio;
    rec->bandwidth = web->bandwidth[r];
    rec->channel = web->channel[r];
    rec->expand_channel = web->extend_channel[r];
    rec->TXpower = web->tx_pwr[r];
    rec->network_mode = web->netmode[r];
    rec->country_code = web->country[r];
    rec->rssi = web->rssi[r];
    rec->interface_mode = web->interface_mode[r];
    rec->sta_timeout = web->sta_timeout[r];
    uint8_t s = rec->RF_basic_setting & (RF_VLAN_EN_BIT | RF_PORT_MANAGE_BIT);
    s |= static_cast<uint8_t>(r);
    if (web->wlEn[r])
        s |= RF_ON_BIT;
    if (web->wmm[r])
        s |= RF_WMM_BIT;
    if (web->apsd[r])
        s |= RF_APSD_BIT;
    if (web->ssid_isolation[r])
        s |= RF_ISOLATION_BIT;
    if (web->g5_priority[r])
        s |= RF_PREFER_5G_BIT;
    rec->RF_basic_setting = s;
}

void put_rf_data(int radio, const CONFIG_WL_RF_V2 *rec, struct wifi_rf_cfg_param *web)
{
    if (!rec || !web || radio < 0 || radio > 1)
        return;
    const int r = radio;
    const uint8_t s = rec->RF_basic_setting;
    web->bandwidth[r] = rec->bandwidth;
    web->channel[r] = rec->channel;
    web->extend_channel[r] = rec->expand_channel;
    web->tx_pwr[r] = rec->TXpower;
    web->netmode[r] = rec->network_mode;
    web->country[r] = rec->country_code;
    web->rssi[r] = rec->rssi;
    web->interface_mode[r] = rec->interface_mode;
    web->sta_timeout[r] = rec->sta_timeout;
    web->wlEn[r] = (s & RF_ON_BIT) ? 1 : 0;
    web->wmm[r] = (s & RF_WMM_BIT) ? 1 : 0;
    web->apsd[r] = (s & RF_APSD_BIT) ? 1 : 0;
    web->ssid_isolation[r] = (s & RF_ISOLATION_BIT) ? 1 : 0;
    web->g5_priority[r] = (s & RF_PREFER_5G_BIT) ? 1 : 0;
}

void assem_policy_rf_data(int radio, CONFIG_WL_RF_V2 *rec, const struct wifi_rf_full_param_cfg *p)
{
    if (!rec || !p || radio < 0 || radio > 1)
        return;
    const int r = radio;
    rec->bandwidth = p->bandwidth[r];
    rec->channel = p->channel[r];
    rec->network_mode = p->wl_mode[r];
    rec->TXpower = p->tx_pwr[r];
    rec->country_code = p->country_code[r];
    rec->expand_channel = p->extend_channel[r];
    rec->rssi = p->rssi[r];
    rec->sta_timeout = p->sta_timeout[r];
    rec->RF_basic_setting = static_cast<uint8_t>(r + 2 * p->wlEn[r] + 4 * p->wmm[r] + 8 * p->apsd[r] +
                                                 16 * p->ap_isolation[r] + 64 * p->g5_priority[r] +
                                                 128 * p->portManage[r]);
}

/* ---- Batch SSID and radio assignments ---- */

namespace {

/*
 * The skeleton of both batch assignments. The request holds ap_num MACs,
 * then `slots` policy names of 32 bytes. Each slot named by the disabled
 * marker or a policy gets its entry from `entry_of`(slot, name, disabled,
 * entry), which gives false to leave the slot as it is; the no-policy
 * marker and an empty name leave it too. With no slot changed the request
 * is refused; else one outgoing record for all named APs carries the
 * changed entries (their count in the SSID byte, or with `radios` in the
 * radio byte), and `apply`(MACs, ap_num, names, entries, slots) then changes
 * the rows and the AP table. Lines carry the handler's name and line.
 */
template <typename Entry, typename EntryOf, typename Apply>
int batch_assign(const AC_MSG_PKT *req, unsigned slots, bool radios, EntryOf entry_of, Apply apply, const char *fn,
                 int line)
{
    const unsigned n = req->ap_num;
    const size_t macs_len = n * kMacLen;
    if (!acmsg_named_aps_ok(req, AC_MSG_MAX_NAMED_APS))
        return AC_RET_ERROR;
    if (n == 0 || acmsg_data_len(req) < macs_len + slots * kNameLen) {
        AC_ERR_AT(fn, line, "no data\n");
        return AC_RET_ERROR;
    }
    const uint8_t *macs = req->data;
    const uint8_t *names = req->data + macs_len;
    const std::string disabled = ac_cn_utf8(AC_DISABLED_MARKER);
    const std::string no_policy = ac_cn_utf8(AC_NO_POLICY_MARKER);

    std::vector<Entry> entries;
    std::vector<unsigned> changed_slots;
    for (unsigned i = 0; i < slots; i++) {
        const uint8_t *name = names + i * kNameLen;
        const bool off = ac_policy_name_is(name, disabled.c_str());
        if (!off && (name_empty(name) || ac_policy_name_is(name, no_policy.c_str())))
            continue;
        Entry e;
        memset(&e, 0, sizeof e);
        if (!entry_of(i, name, off, &e))
            continue;
        entries.push_back(e);
        changed_slots.push_back(i);
    }
    if (entries.empty()) {
        AC_ERR_AT(fn, line, "nothing changed\n");
        return AC_RET_ERROR;
    }
    const auto changed = static_cast<uint8_t>(entries.size());
    if (radios)
        AC_COLOUR("1;31", "%s[%d]rf_num:%d\n", fn, line, static_cast<int>(changed));

    size_t len;
    uint8_t *msg = assemble(macs, macs_len, radios ? 0 : changed, radios ? changed : 0, entries.data(),
                            entries.size() * sizeof(Entry), &len);
    if (!msg)
        return AC_RET_ERROR;
    int rc = queue_record(req->ac_msg_type, static_cast<uint16_t>(n), req->ap_flag, msg,
                          static_cast<uint32_t>(len));
    free(msg);
    if (rc != AC_RET_OK) {
        AC_ERR_AT(fn, line, "the engine refused the record: %d\n", rc);
        return AC_RET_ERROR;
    }
    apply(macs, n, names, entries, changed_slots);
    return AC_RET_OK;
}

} // namespace

int set_wtp_wl_basic_mult(const AC_MSG_PKT *req)
{
    auto entry_of = [](unsigned i, const uint8_t *name, bool off, CONFIG_WL_BASIC_ALL *e) {
        /* Disabled: an all-zero entry, the SSID switched off. */
        if (!off) {
            char text[kNameLen + 1];
            name_text(name, text);
            CONFIG_WL_BASIC_POLICY policy;
            memset(&policy, 0, sizeof policy);
            if (sqlite_wl_basic_policy_get_by_name(&policy, text) != AC_RET_OK ||
                policy.info_basic.ssid.ssid[0] == '\0')
                return false;
            *e = policy.info_basic;
        }
        e->ssid_id = static_cast<uint8_t>(i);
        e->wl_basic_set = static_cast<uint8_t>((e->wl_basic_set & ~1u) | (i >= 8 ? 1u : 0u));
        return true;
    };
    auto apply = [](const uint8_t *macs, unsigned n, const uint8_t *names,
                    const std::vector<CONFIG_WL_BASIC_ALL> &entries, const std::vector<unsigned> &) {
        del_stale_ssid_rows(macs, n);
        /* The AP-table change: the request's names, the count, the entries. */
        uint8_t block[kSsidNames + 1 + AP_SSID_MAX * kWlEntry];
        memcpy(block, names, kSsidNames);
        block[kSsidNames] = static_cast<uint8_t>(entries.size());
        memcpy(block + kSsidNames + 1, entries.data(), entries.size() * kWlEntry);
        const size_t block_len = kSsidNames + 1 + entries.size() * kWlEntry;
        for (unsigned i = 0; i < n; i++)
            apconfig_mib_update(kSelSsids, macs + i * kMacLen, block, block_len);
    };
    return batch_assign<CONFIG_WL_BASIC_ALL>(req, AP_SSID_MAX, false, entry_of, apply, __func__, __LINE__);
}

int set_wtp_wl_rf_mult(const AC_MSG_PKT *req)
{
    auto entry_of = [](unsigned r, const uint8_t *name, bool off, CONFIG_WL_RF_V2 *rec) {
        if (off) {
            rec->RF_basic_setting = static_cast<uint8_t>(r);
            return true;
        }
        char text[kNameLen + 1];
        name_text(name, text);
        CONFIG_WL_RF_POLICY policy;
        memset(&policy, 0, sizeof policy);
        /* A name without a stored policy leaves the radio alone: its
         * all-zero record would switch the radio off, and for the
         * 5 GHz radio would land on the 2.4 GHz one. */
        if (sqlite_wl_rf_policy_get_by_name(&policy, text) != AC_RET_OK || policy.name[0] == '\0')
            return false;
        *rec = policy.info_rf[r];
        return true;
    };
    auto apply = [](const uint8_t *macs, unsigned n, const uint8_t *names, const std::vector<CONFIG_WL_RF_V2> &recs,
                    const std::vector<unsigned> &radios) {
        for (size_t k = 0; k < recs.size(); k++) {
            uint8_t block[kRadioBlock] = {0};
            memcpy(block, &recs[k], kRfEntry);
            memcpy(block + kRfEntry, AC_SET_RF_POLICY_TEXT, sizeof(AC_SET_RF_POLICY_TEXT) - 1);
            memcpy(block + kRfEntry + AC_RF_POLICY_TEXT_SIZE, names + radios[k] * kNameLen, kNameLen);
            for (unsigned i = 0; i < n; i++)
                apconfig_mib_update(kSelRadio, macs + i * kMacLen, block, sizeof block);
        }
    };
    return batch_assign<CONFIG_WL_RF_V2>(req, AP_RF_MAX, true, entry_of, apply, __func__, __LINE__);
}

/* ---- One AP's radio edit ---- */

int set_wtp_config(const AC_MSG_PKT *req)
{
    if (req->ap_num != 1 || acmsg_data_len(req) < kMacLen + sizeof(AC_WTP_WTP_CFG))
        return AC_RET_ERROR;
    const uint8_t *mac = req->data;
    AC_WTP_WTP_CFG cfg;
    memcpy(&cfg, req->data + kMacLen, sizeof cfg);

    CONFIG_WL_RF_V2 stored[AP_RF_MAX];
    memset(stored, 0, sizeof stored);
    int nrf = obtain_apconfig_all_rf_v2(mac, stored);
    if (nrf <= 0)
        return AC_RET_ERROR;

    CONFIG_WL_RF_V2 cand[AP_RF_MAX];
    unsigned changed = 0;
    /* While a write of the AP is pending or failed its rows may still hold
     * older values: every radio is taken again, not only the changed ones. */
    const bool pending = sql_flash_pending(mac);
    for (int r = 0; r < (nrf >= 2 ? 2 : 1); r++) {
        CONFIG_WL_RF_V2 c = stored[r];
        put_cgi_rf(r, &c, &cfg.rf);
        if (pending || memcmp(&c, &stored[r], kRfEntry) != 0)
            cand[changed++] = c;
    }
    if (changed == 0) {
        AC_ERR("nothing changed\n");
        return AC_RET_ERROR;
    }

    uint8_t msg[kMacLen + 1 + AP_RF_MAX * kRfEntry];
    memcpy(msg, mac, kMacLen);
    msg[kMacLen] = static_cast<uint8_t>(changed);
    memcpy(msg + kMacLen + 1, cand, changed * kRfEntry);
    int rc = queue_record(kSelRadio, 1, 0, msg, static_cast<uint32_t>(kMacLen + 1 + changed * kRfEntry));
    if (rc != AC_RET_OK) {
        AC_ERR("the engine refused the record: %d\n", rc);
        return AC_RET_ERROR;
    }
    /* The change reads a whole radio block; a text other than the policy
     * tag keeps the AP's radio-policy names. */
    for (unsigned k = 0; k < changed; k++) {
        uint8_t block[kRadioBlock] = {0};
        memcpy(block, &cand[k], kRfEntry);
        apconfig_mib_update(kSelRadio, mac, block, sizeof block);
    }
    return AC_RET_OK;
}

/* ---- One AP's configuration ---- */

int get_wtp_config_only(const AC_MSG_PKT *req, void *buf, int len)
{
    if (!req || !buf || len < static_cast<int>(sizeof(AC_WTP_WTP_CFG)) || acmsg_data_len(req) < kMacLen) {
        AC_ERR("no request, no room for the reply or no MAC in the request\n");
        return AC_RET_ERROR;
    }
    const uint8_t *mac = req->data;
    AC_WTP_WTP_CFG cfg;
    memset(&cfg, 0, sizeof cfg);
    {
        ac_lock_guard hold(g_apconfig_mutex);
        APCONFIG *ap = apconfig_hnode_find(mac, apconfig_hash_func(mac));
        if (!ap) {
            AC_ERR("\n");
            return AC_RET_ERROR;
        }
        const CONFIG_IP &ip = ap->info_basic.ip;
        cfg.ip_acq_mode = ip.mode;
        memcpy(cfg.ipAddr, ip.ip, 4);
        memcpy(cfg.ip_mask, ip.mask, 4);
        memcpy(cfg.gateway, ip.gateway, 4);
        memcpy(cfg.dns1, ip.hostdns, 4);
        memcpy(cfg.dns2, ip.dns, 4);
        CONFIG_WL_RF_V2 v2;
        if (struct config_wl_rf_list *rf0 = apconfig_find_rf_node(&ap->list_rf, 0)) {
            memcpy(&v2, &rf0->wl_rf, kRfEntry);
            put_rf_data(0, &v2, &cfg.rf);
        }
        bool two = ap->ap_type < AP_PRODUCT_MAX && g_ap_product[ap->ap_type].rf_num >= 2;
        struct config_wl_rf_list *rf1 = two ? apconfig_find_rf_node(&ap->list_rf, 1) : nullptr;
        if (rf1) {
            memcpy(&v2, &rf1->wl_rf, kRfEntry);
            put_rf_data(1, &v2, &cfg.rf);
        }
    }
    memcpy(buf, &cfg, sizeof cfg);
    return AC_RET_OK;
}

int get_wtp_config(int fd, const AC_MSG_PKT *req)
{
    AC_WTP_WTP_CFG cfg;
    if (get_wtp_config_only(req, &cfg, sizeof cfg) != AC_RET_OK)
        return send_msg_to_cgi(fd, GET_AP_CONFIG_REQ, nullptr, 0);
    return send_msg_to_cgi(fd, GET_AP_CONFIG_REQ, &cfg, sizeof cfg);
}

/* ---- AP lists ---- */

int acmsg_get_all_ap_config(int fd)
{
    static_assert(kWtpTableSize == 528);
    return send_ap_records<AC_WTP_WTP_TABLE>(fd, GET_AP_CONFIG_REQ,
                                             [](AC_WTP_WTP_TABLE *buf, int cap, int *count) {
        apconfig_Traversal(buf, cap, count);
    });
}

int acmsg_get_all_ap_ssid_config(int fd)
{
    static_assert(kSsidCfgSize == 495);
    return send_ap_records<AC_WTP_Ssid_Cfg_t>(fd, GET_AP_SSID_ALL_REQ,
                                              [](AC_WTP_Ssid_Cfg_t *buf, int cap, int *count) {
        apconfig_ssid_scan_obtain(buf, cap, count);
    });
}
