/*
 * AP configuration report, protocol versions 1 to 3.
 *
 * The three versions share one head and differ in the size of a radio
 * entry, where the SSID entries start and where the LAN/VLAN tail lies, so
 * one parser and one answer builder serve all three, driven by a small
 * description of each layout.
 *
 * Reports come from the network: every section is read only after the
 * received length has been checked to hold it, and always with memcpy.
 */
#include "ac_config_report.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "ac_ratelimit.h"

namespace {

constexpr size_t kWlEntryLen = sizeof(CONFIG_WL_BASIC); /* 110 */
constexpr size_t kV1TailLen = sizeof(struct config_wl_rf_v1_tail);
constexpr size_t kV2TailLen = sizeof(struct config_wl_rf_v2_tail);
/* The bytes of a radio entry up to sta_timeout; the rest are LAN/VLAN. */
constexpr size_t kRfHeadLen = offsetof(CONFIG_WL_RF, lan_num);

struct layout {
    int version;              /* the record's proto_vendor */
    unsigned (*offset)(uint16_t, int);
    size_t rf_entry_len;      /* 7, 10 or 28 */
    const char *eol;          /* versions 1 and 2 end their messages with a line break */
    const char *parser;       /* name in the version-check line */
    /* The cloud protocols 3 and 4 use the layouts of versions 2 and 3 but
     * carry no LAN/VLAN tail: a short radio entry leaves those fields 0. */
    bool cloud = false;
};

const layout kV1 = {1, get_offsetof_member_v1, sizeof(CONFIG_WL_RF_V1), "\n", "apconfig_mib_add_v1"};
const layout kV2 = {2, get_offsetof_member_v2, sizeof(CONFIG_WL_RF_V2), "\n", "apconfig_mib_add_v2"};
const layout kV3 = {3, get_offsetof_member_v3, sizeof(CONFIG_WL_RF), "", "apconfig_mib_add_v3"};
#ifdef AC_CLOUD_EDITION
const layout kC3 = {3, get_offsetof_member_v2, sizeof(CONFIG_WL_RF_V2), "", "apconfig_mib_add", true};
const layout kC4 = {4, get_offsetof_member_v3, sizeof(CONFIG_WL_RF), "", "apconfig_mib_add_v2", true};
#endif

/* Radio count of a model without the getters' own messages for an
 * out-of-range model (the callers print theirs). */
int model_rf_len(uint16_t ap_type)
{
    return ap_type < AP_PRODUCT_MAX ? get_rf_len(ap_type) : 0;
}

int model_ssid_len(uint16_t ap_type)
{
    return ap_type < AP_PRODUCT_MAX ? get_ssid_len(ap_type) : 0;
}

/* Common offsets of the three layouts; NONE for the version-specific ones. */
unsigned common_offset(int section)
{
    switch (section) {
    case B_INFO_BASIC:
        return AC_CFG_OFF_BASIC;
    case B_INFO_REBOOT:
        return AC_CFG_OFF_REBOOT;
    case B_INFO_ALARM:
        return AC_CFG_OFF_ALARM;
    case B_INFO_WL_RF:
        return AC_CFG_OFF_RF;
    default:
        return AC_CFG_OFF_NONE;
    }
}

/* The configuration version as a number: leading ASCII digits of the two
 * bytes; an empty or non-digit field reads as 0. */
int config_version_value(const uint8_t v[2])
{
    int n = 0;
    for (int i = 0; i < 2 && v[i] >= '0' && v[i] <= '9'; i++)
        n = n * 10 + (v[i] - '0');
    return n;
}

/* An SSID text as the policy carry-over compares it: its length byte's
 * worth of bytes (at most 32), zero-padded to 32. */
void ssid_text32(const CONFIG_WL_BASIC &wl, uint8_t out[32])
{
    size_t n = wl.ssid.ssid_length;
    if (n > sizeof(wl.ssid.ssid))
        n = sizeof(wl.ssid.ssid);
    memset(out, 0, 32);
    memcpy(out, wl.ssid.ssid, n);
}

/* What a replaced record hands on to its successor. */
struct kept_settings {
    uint8_t p_reboot_name[AP_POLICY_NAME_LEN];
    uint8_t p_alarm_name[AP_POLICY_NAME_LEN];
    uint8_t p_pass_name[AP_POLICY_NAME_LEN];
    uint8_t p_wl_deploy_name[AP_POLICY_NAME_LEN];
    uint8_t p_qvlan_name[AP_POLICY_NAME_LEN];
    struct acwtp_event_mode_cfg info_event;
    uint8_t p_wl_basic_policy_name[AP_SSID_MAX][AP_POLICY_NAME_LEN];
    uint8_t p_wl_rf_policy_name[AP_RF_MAX][AP_POLICY_NAME_LEN];
    uint8_t ssid_text[AP_SSID_MAX][32];
};

void keep_from(const APCONFIG *old, kept_settings *k)
{
    memcpy(k->p_reboot_name, old->p_reboot_name, sizeof(k->p_reboot_name));
    memcpy(k->p_alarm_name, old->p_alarm_name, sizeof(k->p_alarm_name));
    memcpy(k->p_pass_name, old->p_pass_name, sizeof(k->p_pass_name));
    memcpy(k->p_wl_deploy_name, old->p_wl_deploy_name, sizeof(k->p_wl_deploy_name));
    memcpy(k->p_qvlan_name, old->p_qvlan_name, sizeof(k->p_qvlan_name));
    k->info_event = old->info_event;
    memcpy(k->p_wl_basic_policy_name, old->p_wl_basic_policy_name, sizeof(k->p_wl_basic_policy_name));
    memcpy(k->p_wl_rf_policy_name, old->p_wl_rf_policy_name, sizeof(k->p_wl_rf_policy_name));
    struct list_node *pos;
    list_for_each(pos, &old->list_wl) {
        const auto *wl = list_entry(pos, struct config_wl_basic_list, list);
        if (wl->wl_basic.ssid_id < AP_SSID_MAX)
            ssid_text32(wl->wl_basic, k->ssid_text[wl->wl_basic.ssid_id]);
    }
}

/* Radio entry of the older versions widened to a full record, with the
 * defaults the AP left out. */
void widen_rf(const layout &lay, const uint8_t *entry, CONFIG_WL_RF *rf)
{
    memset(rf, 0, sizeof(*rf));
    if (lay.cloud || lay.version == 3) {
        memcpy(rf, entry, lay.rf_entry_len);
        return;
    }
    memcpy(rf, entry, lay.rf_entry_len);
    if (lay.version == 1) {
        rf->rssi = 90;
        rf->interface_mode = 2;
        rf->sta_timeout = 5;
    }
    rf->lan_num = 0;
    rf->lan0_vlanid = 1;
    rf->lan1_vlanid = 1;
    rf->lan2_vlanid = 1;
    rf->qvlan_truck_port[0] = '1';
}

bool v1_tail_present(uint8_t sta_timeout)
{
    return sta_timeout == 1 || sta_timeout == 5 || sta_timeout == 10 || sta_timeout == 15;
}

/* Applies the LAN/VLAN tail of the older versions when it was received
 * whole and marks itself present; a tail cut off is taken as absent. */
void apply_tail(const layout &lay, const uint8_t *data, size_t len, int rf_len, int ssid_len,
                unsigned ssid_off, CONFIG_WL_RF *rf)
{
    size_t after_ssids = static_cast<size_t>(ssid_off) + kWlEntryLen * static_cast<size_t>(ssid_len);
    if (lay.version == 2) {
        size_t off = rf_len == 1 ? after_ssids : AC_CFG_V2_TAIL_2RF;
        if (off + kV2TailLen > len)
            return;
        struct config_wl_rf_v2_tail t;
        memcpy(&t, data + off, sizeof(t));
        if (t.lan_num != 1 && t.lan_num != 2)
            return;
        rf[0].lan_num = t.lan_num;
        rf[0].lan0_vlanid = t.lan0_vlanid;
        rf[0].lan1_vlanid = t.lan1_vlanid;
        rf[0].lan2_vlanid = t.lan2_vlanid;
        memcpy(rf[0].qvlan_truck_port, t.qvlan_truck_port, sizeof(rf[0].qvlan_truck_port));
    } else if (lay.version == 1) {
        size_t off = rf_len == 1 ? after_ssids : AC_CFG_V1_RPT_TAIL_2RF;
        if (off + kV1TailLen * static_cast<size_t>(rf_len) > len)
            return;
        if (!v1_tail_present(data[off]))
            return;
        for (int i = 0; i < rf_len; i++) {
            struct config_wl_rf_v1_tail t;
            memcpy(&t, data + off + kV1TailLen * static_cast<size_t>(i), sizeof(t));
            /* Magnitude in unsigned arithmetic: INT32_MIN must not overflow. */
            uint32_t mag = t.rssi < 0 ? 0u - static_cast<uint32_t>(t.rssi) : static_cast<uint32_t>(t.rssi);
            rf[i].sta_timeout = t.sta_timeout;
            rf[i].rssi = static_cast<uint8_t>(mag & 0xFF);
            rf[i].lan_num = static_cast<uint16_t>(t.lan_num);
            rf[i].lan0_vlanid = static_cast<uint16_t>(t.lan0_vlanid);
            rf[i].lan1_vlanid = static_cast<uint16_t>(t.lan1_vlanid);
            rf[i].lan2_vlanid = static_cast<uint16_t>(t.lan2_vlanid);
            memcpy(rf[i].qvlan_truck_port, t.qvlan_truck_port, sizeof(rf[i].qvlan_truck_port));
        }
    }
}

/* src_ip and src_port: where a cloud AP's report came from (unused by
 * the local edition). */
int parse_report(const layout &lay, const uint8_t *ethaddr, uint16_t ap_type, const uint8_t *data,
                 size_t len, const uint8_t *src_ip = nullptr, uint16_t src_port = 0)
{
    if (!ethaddr || !data) {
        AC_ERR("null pointer\n");
        return AC_RET_ERROR;
    }
    /* Reports come from the network, any host's: the lines of each kind
     * are limited. */
    static ac_ratelimit s_rf_lines, s_ssid_lines, s_short_lines, s_wl_lines, s_older_lines;
    /* The caller's MAC may lie in memory the table frees (a record). */
    uint8_t mac[6];
    memcpy(mac, ethaddr, sizeof(mac));

    int rf_len = model_rf_len(ap_type);
    unsigned rf_off = lay.offset(ap_type, B_INFO_WL_RF);
    if (ap_type >= AP_PRODUCT_MAX || rf_len == 0 || rf_off == AC_CFG_OFF_NONE) {
        if (lay.cloud && lay.version == 4)
            AC_ERR_LIMITED(s_rf_lines, "rf_len:%d,aptype:%d", rf_len, ap_type);
        else
            AC_ERR_LIMITED(s_rf_lines, "rf_len:%d%s", rf_len, lay.eol);
        return AC_RET_ERROR;
    }
    int ssid_len = model_ssid_len(ap_type);
    unsigned ssid_off = lay.offset(ap_type, B_INFO_WL);
    if (ssid_len <= 0 || ssid_len > AP_SSID_MAX || ssid_off == AC_CFG_OFF_NONE) {
        if (!lay.cloud || lay.version == 4) /* the cloud protocol 3 refuses silently */
            AC_ERR_LIMITED(s_ssid_lines, "ssid_len:%d%s", ssid_len, lay.eol);
        return AC_RET_ERROR;
    }
    /* Radio entries end before the SSID entries begin, so the SSID entries
     * mark the least a report must hold; the tails are optional. */
    size_t need = static_cast<size_t>(ssid_off) + kWlEntryLen * static_cast<size_t>(ssid_len);
    if (len < need) {
        AC_ERR_LIMITED(s_short_lines, "config report too short:%zu need:%zu%s", len, need, lay.eol);
        return AC_RET_ERROR;
    }

    CONFIG_WL_RF rf[AP_RF_MAX];
    for (int i = 0; i < rf_len; i++) {
        widen_rf(lay, data + rf_off + lay.rf_entry_len * static_cast<size_t>(i), &rf[i]);
        validate_rf(&rf[i], i);
    }

    CONFIG_WL_BASIC wl[AP_SSID_MAX];
    for (int i = 0; i < ssid_len; i++) {
        memcpy(&wl[i], data + ssid_off + kWlEntryLen * static_cast<size_t>(i), kWlEntryLen);
        if (validate_wl(&wl[i]) != AC_RET_OK) {
            AC_ERR_LIMITED(s_wl_lines, "config wl error%s", lay.eol);
            return AC_RET_ERROR;
        }
    }

    if (!lay.cloud)
        apply_tail(lay, data, len, rf_len, ssid_len, ssid_off, rf);

    const PRODUCT_AP &model = g_ap_product[ap_type];
    kept_settings kept;
    memset(&kept, 0, sizeof(kept));

    ac_lock_guard lock(g_apconfig_mutex);
    APCONFIG *old = apconfig_hnode_find(mac, apconfig_hash_func(mac));
    if (old) {
        if (config_version_value(data + AC_CFG_OFF_VERSION) < config_version_value(old->AP_config_version)) {
            if (lay.cloud)
                AC_ERR_LIMITED(s_older_lines, "AC_RET_CONFIG_TIME_OUT");
            else
                AC_COLOUR_LIMITED(s_older_lines, "1;31", "%s(%d): AC_RET_CONFIG_TIME_OUT\n", lay.parser, __LINE__);
            return AC_RET_CONFIG_TIME_OUT;
        }
        if (old->restore == 0)
            keep_from(old, &kept);
        if (apconfig_mib_node_del_locked(mac) != AC_RET_OK) {
            AC_ERR("delete error%s", lay.eol);
            return AC_RET_ERROR;
        }
    }

    APCONFIG *node = apconfig_alloc();
    if (!node)
        return AC_RET_NULL_POINTER;
#ifdef AC_CLOUD_EDITION
    if (src_ip)
        memcpy(node->ip, src_ip, sizeof(node->ip));
    node->port = src_port;
#else
    (void)src_ip;
    (void)src_port;
#endif

    memcpy(node->p_reboot_name, kept.p_reboot_name, sizeof(node->p_reboot_name));
    memcpy(node->p_alarm_name, kept.p_alarm_name, sizeof(node->p_alarm_name));
    memcpy(node->p_pass_name, kept.p_pass_name, sizeof(node->p_pass_name));
    memcpy(node->p_wl_deploy_name, kept.p_wl_deploy_name, sizeof(node->p_wl_deploy_name));
    node->info_event = kept.info_event;
    memcpy(node->product_name, model.ap_name, sizeof(node->product_name));
    node->product_id = model.product_id;
    node->ap_type = ap_type;
    node->status = AP_LINK_UP;
    node->sql_flag = 0;
    node->restore = 0;
    memcpy(node->ethaddr, mac, sizeof(node->ethaddr));
    memcpy(node->AP_config_version, data + AC_CFG_OFF_VERSION, sizeof(node->AP_config_version));
    node->time = static_cast<uint32_t>(ac_time());
    memcpy(&node->info_basic, data + AC_CFG_OFF_BASIC, sizeof(node->info_basic));
    memcpy(&node->info_reboot, data + AC_CFG_OFF_REBOOT, sizeof(node->info_reboot));
    memcpy(&node->info_alarm, data + AC_CFG_OFF_ALARM, sizeof(node->info_alarm));

    for (int i = 0; i < rf_len; i++) {
        struct config_wl_rf_list *n = rfconfig_alloc();
        if (!n) {
            AC_ERR("null pointer%s", lay.eol);
            free_list_node(node);
            free(node);
            return AC_RET_ERROR;
        }
        n->wl_rf = rf[i];
        /* The older versions have one LAN/VLAN setting for the AP: every
         * radio carries the first radio's. */
        if (!lay.cloud && lay.version != 3)
            memcpy(reinterpret_cast<uint8_t *>(&n->wl_rf) + kRfHeadLen,
                   reinterpret_cast<const uint8_t *>(&rf[0]) + kRfHeadLen, sizeof(CONFIG_WL_RF) - kRfHeadLen);
        list_add_tail(&n->list, &node->list_rf);
    }

    for (int i = 0; i < ssid_len; i++) {
        struct config_wl_basic_list *n = wlconfig_alloc();
        if (!n) {
            AC_ERR("null pointer%s", lay.eol);
            free_list_node(node);
            free(node);
            return AC_RET_ERROR;
        }
        n->wl_basic = wl[i];
        list_add_tail(&n->list, &node->list_wl);
        uint8_t id = wl[i].ssid_id; /* < 12: validate_wl passed */
        uint8_t text[32];
        ssid_text32(wl[i], text);
        if (memcmp(text, kept.ssid_text[id], sizeof(text)) == 0)
            memcpy(node->p_wl_basic_policy_name[id], kept.p_wl_basic_policy_name[id], AP_POLICY_NAME_LEN);
    }

    memcpy(node->p_qvlan_name, kept.p_qvlan_name, sizeof(node->p_qvlan_name));
    memcpy(node->p_wl_rf_policy_name, kept.p_wl_rf_policy_name, sizeof(node->p_wl_rf_policy_name));
    node->proto_vendor = static_cast<uint16_t>(lay.version);

    apconfig_hnode_add(node);
    return AC_RET_OK;
}

/* Writes the version 1 tail of one radio node at `out`. */
void put_v1_tail(const CONFIG_WL_RF &rf, uint8_t *out)
{
    struct config_wl_rf_v1_tail t;
    memset(&t, 0, sizeof(t));
    t.sta_timeout = rf.sta_timeout;
    t.rssi = -static_cast<int32_t>(rf.rssi);
    t.manage_vlanid = 0;
    t.lan_num = rf.lan_num;
    t.lan0_vlanid = rf.lan0_vlanid;
    t.lan1_vlanid = rf.lan1_vlanid;
    t.lan2_vlanid = rf.lan2_vlanid;
    t.qvlan_pvid = 0;
    memcpy(t.qvlan_truck_port, rf.qvlan_truck_port, sizeof(rf.qvlan_truck_port));
    memcpy(out, &t, sizeof(t));
}

unsigned build_answer(const layout &lay, AP_UDP_PKT *pkt, int flag, const uint8_t *ap_mac, size_t pkt_size)
{
    if (!pkt || pkt_size < AP_UDP_HDR_LEN + 1) {
        AC_ERR("null pointer\n");
        return AC_RET_ERROR;
    }
    pkt->msg_type = VARNO_APConfigUpdateResp;
    if (flag == AC_RET_OK) {
        pkt->msg_data[0] = 0;
        pkt->msg_length = 1;
        return AC_RET_OK;
    }
    if (flag != AC_RET_CONFIG_TIME_OUT) {
        pkt->msg_data[0] = 1;
        pkt->msg_length = 1;
        return AC_RET_CONFIG_ERROR;
    }
    if (!ap_mac) {
        AC_ERR("ap_mac is NULL.\n");
        return AC_RET_ERROR;
    }
    size_t cap = pkt_size - AP_UDP_HDR_LEN;
    uint8_t *out = pkt->msg_data;

    ac_lock_guard lock(g_apconfig_mutex);
    APCONFIG *node = apconfig_hnode_find(ap_mac, apconfig_hash_func(ap_mac));
    if (!node) {
        AC_ERR("node is null pointer\n");
        return AC_RET_ERROR;
    }
    int rf_len = model_rf_len(node->ap_type);
    int ssid_len = model_ssid_len(node->ap_type);
    unsigned ssid_off = lay.offset(node->ap_type, B_INFO_WL);
    if (rf_len == 0 || ssid_len == 0 || ssid_len > AP_SSID_MAX || ssid_off == AC_CFG_OFF_NONE)
        return AC_RET_ERROR;

    /* The layout has room for the model's radios and SSIDs: more nodes
     * would run into the next section, so no more are written. */
    size_t rf_nodes = 0, wl_nodes = 0;
    struct list_node *pos;
    list_for_each(pos, &node->list_rf) {
        if (rf_nodes < static_cast<size_t>(rf_len))
            rf_nodes++;
    }
    list_for_each(pos, &node->list_wl) {
        if (wl_nodes < static_cast<size_t>(ssid_len))
            wl_nodes++;
    }
    size_t tails = lay.version == 1 ? rf_nodes : 0;
    size_t v1_tail1_off = rf_len == 1 ? ssid_off + kWlEntryLen * static_cast<size_t>(ssid_len)
                                      : static_cast<size_t>(AC_CFG_V1_ANS_TAIL1_2RF);
    size_t v1_tail2_off = lay.offset(node->ap_type, B_INFO_TAIL);

    /* A cloud answer is the cloud report's record: the radios at 104, then
     * the SSIDs, nothing after them. */
    size_t msg_length = lay.cloud ? AC_CFG_OFF_RF + lay.rf_entry_len * rf_nodes + kWlEntryLen * wl_nodes
                                  : 102 + lay.rf_entry_len * rf_nodes + kWlEntryLen * wl_nodes + kV1TailLen * tails + 10;
    size_t end = ssid_off + kWlEntryLen * wl_nodes;
    if (tails >= 1 && v1_tail1_off + kV1TailLen > end)
        end = v1_tail1_off + kV1TailLen;
    if (tails >= 2 && v1_tail2_off + kV1TailLen > end)
        end = v1_tail2_off + kV1TailLen;
    if (msg_length > end)
        end = msg_length;
    if (end > cap || msg_length > 0xFFFF) {
        AC_ERR("answer needs %zu bytes, room %zu\n", end, cap);
        return AC_RET_ERROR;
    }

    memcpy(out + AC_CFG_OFF_VERSION, node->AP_config_version, sizeof(node->AP_config_version));
    memcpy(out + AC_CFG_OFF_BASIC, &node->info_basic, sizeof(node->info_basic));
    memcpy(out + AC_CFG_OFF_REBOOT, &node->info_reboot, sizeof(node->info_reboot));
    memcpy(out + AC_CFG_OFF_ALARM, &node->info_alarm, sizeof(node->info_alarm));

    size_t i = 0;
    list_for_each(pos, &node->list_rf) {
        if (i == rf_nodes)
            break;
        const auto *rf = list_entry(pos, struct config_wl_rf_list, list);
        memcpy(out + AC_CFG_OFF_RF + lay.rf_entry_len * i, &rf->wl_rf, lay.rf_entry_len);
        if (lay.version == 1) {
            /* Two radios: the second radio's tail comes first. */
            size_t off = (rf_len == 2 && i == 1) ? v1_tail2_off : v1_tail1_off;
            put_v1_tail(rf->wl_rf, out + off);
        }
        i++;
    }
    i = 0;
    list_for_each(pos, &node->list_wl) {
        if (i == wl_nodes)
            break;
        const auto *wl = list_entry(pos, struct config_wl_basic_list, list);
        memcpy(out + ssid_off + kWlEntryLen * i, &wl->wl_basic, kWlEntryLen);
        i++;
    }
    pkt->msg_length = static_cast<uint16_t>(msg_length);
    return AC_RET_OK;
}

} // namespace

/* ---- Offsets ---- */

unsigned get_offsetof_member_v1(uint16_t ap_type, int section)
{
    int rf = model_rf_len(ap_type);
    if (rf != 1 && rf != 2)
        return AC_CFG_OFF_NONE;
    switch (section) {
    case B_INFO_WL:
        return rf == 1 ? 112 : 118;
    case B_INFO_TAIL:
        return rf == 1 ? 992 : 1440;
    case B_INFO_OPTION:
        return AC_CFG_OFF_NONE;
    default:
        return common_offset(section);
    }
}

unsigned get_offsetof_member_v2(uint16_t ap_type, int section)
{
    int rf = model_rf_len(ap_type);
    if (rf != 1 && rf != 2)
        return AC_CFG_OFF_NONE;
    switch (section) {
    case B_INFO_WL:
        return rf == 1 ? 114 : 124;
    case B_INFO_TAIL:
    case B_INFO_OPTION:
        return AC_CFG_OFF_NONE;
    default:
        return common_offset(section);
    }
}

unsigned get_offsetof_member_v3(uint16_t ap_type, int section)
{
    int rf = model_rf_len(ap_type);
    if (rf != 1 && rf != 2)
        return AC_CFG_OFF_NONE;
    switch (section) {
    case B_INFO_WL:
        return rf == 1 ? 132 : 160;
    case B_INFO_TAIL:
        return AC_CFG_OFF_NONE;
    case B_INFO_OPTION:
        return rf == 1 ? 1012 : 1480;
    default:
        return common_offset(section);
    }
}

/* ---- Checks ---- */

int validate_rf(const CONFIG_WL_RF *, int)
{
    return AC_RET_OK;
}

unsigned validate_wl(const CONFIG_WL_BASIC *wl)
{
    if (!wl)
        return AC_RET_ERROR;
    if (ac_validate("ssid_id", wl->ssid_id) != AC_RET_OK)
        return AC_RET_ERROR;
    if (ac_validate("common_length", wl->ssid.ssid_length) != AC_RET_OK)
        return AC_RET_ERROR;
    return AC_RET_OK;
}

/* ---- Parsers ---- */

#ifdef AC_CLOUD_EDITION
int apconfig_mib_add(const uint8_t *ethaddr, const uint8_t *ip, uint16_t port, uint16_t ap_type,
                     const uint8_t *data, int len)
{
    return parse_report(kC3, ethaddr, ap_type, data, len > 0 ? static_cast<size_t>(len) : 0, ip, port);
}

int apconfig_mib_add_v2(const uint8_t *ethaddr, const uint8_t *ip, uint16_t port, uint16_t ap_type,
                        const uint8_t *data, int len)
{
    return parse_report(kC4, ethaddr, ap_type, data, len > 0 ? static_cast<size_t>(len) : 0, ip, port);
}
#else
int apconfig_mib_add_v1(const uint8_t *ethaddr, uint16_t ap_type, const uint8_t *data, int len)
{
    return parse_report(kV1, ethaddr, ap_type, data, len > 0 ? static_cast<size_t>(len) : 0);
}

int apconfig_mib_add_v2(const uint8_t *ethaddr, uint16_t ap_type, const uint8_t *data, int len)
{
    return parse_report(kV2, ethaddr, ap_type, data, len > 0 ? static_cast<size_t>(len) : 0);
}

int apconfig_mib_add_v3(const uint8_t *ethaddr, uint16_t ap_type, const uint8_t *data, int len)
{
    return parse_report(kV3, ethaddr, ap_type, data, len > 0 ? static_cast<size_t>(len) : 0);
}
#endif

/* ---- Answers ---- */

unsigned assem_config_resp_pkt_v1(AP_UDP_PKT *pkt, int flag, const uint8_t *ap_mac)
{
    return build_answer(kV1, pkt, flag, ap_mac, AC_CFG_RESP_BUF_LEN);
}

unsigned assem_config_resp_pkt_v2(AP_UDP_PKT *pkt, int flag, const uint8_t *ap_mac)
{
    return build_answer(kV2, pkt, flag, ap_mac, AC_CFG_RESP_BUF_LEN);
}

unsigned assem_config_resp_pkt(AP_UDP_PKT *pkt, int flag, const uint8_t *ap_mac)
{
    return build_answer(kV3, pkt, flag, ap_mac, AC_CFG_RESP_BUF_LEN);
}

#ifdef AC_CLOUD_EDITION
unsigned assem_config_resp_pkt_cloud(AP_UDP_PKT *pkt, int flag, const uint8_t *ap_mac, uint16_t proto)
{
    if (proto != 3 && proto != 4)
        return AC_RET_ERROR;
    return build_answer(proto == 3 ? kC3 : kC4, pkt, flag, ap_mac, AC_CFG_RESP_BUF_LEN);
}
#endif
