/*
 * Policy handlers: store a policy, find the APs that name it, push it to
 * them and change their records.
 */
#include "cgi_policy.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ac_env.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "acwtp.h"
#include "acwtp_msg.h"
#include "cgi_ap_ops.h"
#include "config_ap_type.h"

namespace {

// Bytes per MAC. Records carry their MACs back to back with no separator, so the payload of n APs
// starts at n * 6.
constexpr size_t kMac = 6;
constexpr size_t kName = AP_POLICY_NAME_LEN;

/* Selectors of the AP-table changes. */
constexpr uint16_t kSelSsids = (16u << 8) | SET_AP_CONFIG_REQ;              /* 0x1012 */
// The low byte of a selector is the command code and the high byte says which part of the AP's
// record changes. Here 0x20 goes with code 0x12.
constexpr uint16_t kSelRadio = (32u << 8) | SET_AP_CONFIG_REQ;              /* 0x2012 */
constexpr uint16_t kSelReboot = (0x40u << 8) | SET_AP_CONFIG_ADVANCE_REQ;   /* 0x4004 */
constexpr uint16_t kSelAlarm = (0x80u << 8) | SET_AP_CONFIG_ADVANCE_REQ;    /* 0x8004 */
constexpr uint16_t kSelLed = (0x04u << 8) | SET_AP_CONFIG_ADVANCE_REQ;      /* 0x0404 */
// Combines the high bytes of kSelReboot and kSelLed (0x40 | 0x04 = 0x44). One push carries both
// settings, while the AP table takes them as two separate changes.
constexpr uint16_t kPushReboot = (0x44u << 8) | SET_AP_CONFIG_ADVANCE_REQ;  /* 0x4404 */

/* The AP login and VLAN pushes carry 65 bytes. */
constexpr size_t kLoginPayload = 65;
// The settings fill the front of the payload and the remaining bytes are sent as zeros.
constexpr size_t kQvlanPayload = 65;

/* A policy name as a zero-padded 32-byte field (what the AP table keeps). */
struct name_field {
    // A name of the full 32 characters leaves no room for a terminator, so read this field by its
    // length and not as a C string. A null name gives all zeros.
    uint8_t b[kName] = {0};
    explicit name_field(const char *name)
    {
        if (name)
            memcpy(b, name, strnlen(name, kName));
    }
};

/* The name at most 32 bytes long, terminated. */
std::string name32(const void *field, size_t size = kName)
{
    // Reads at most the smaller of the field's size and 32 bytes, so a field without a terminator
    // is not overrun. A 64-byte field with no zero in it yields its first 32 characters.
    const auto *t = static_cast<const char *>(field);
    return std::string(t, strnlen(t, size < kName ? size : kName));
}

/*
 * The APs that name the policy in `column` of ap_basic, or (ssid) the
 * distinct APs of ap_ssid rows naming it; at most 512, in the database's
 * order. Null when memory is short.
 */
AP_MACS *find_users(const char *sql, const char *name)
{
    // Zeroed, so the count is 0 if the query adds nothing. The caller owns the list and must free
    // it on every path.
    auto *list = static_cast<AP_MACS *>(calloc(1, sizeof(AP_MACS)));
    if (!list) {
        perror("malloc");
        return nullptr;
    }
    query_policy_used_by_aplist(list, sql, name);
    // Callers convert the count to unsigned. A count of -1 would turn into 4294967295 and send
    // their loops far past the array.
    if (list->mac_num < 0)
        list->mac_num = 0;
    // The same loops index mac[] up to the count, so it must not exceed the array.
    if (list->mac_num > AP_LIST_MAC_MAX)
        list->mac_num = AP_LIST_MAC_MAX;
    return list;
}

/* Reads the request's record whole into `rec`; false ("error") when the
 * data is shorter. */
template <typename Rec>
bool take_record(const AC_MSG_PKT *req, Rec *rec)
{
    // Longer data is accepted and the excess ignored. The record is copied out, not used in place,
    // so the caller can change fields such as enable without touching the request.
    if (acmsg_data_len(req) < sizeof(Rec)) {
        AC_ERR("error\n");
        return false;
    }
    memcpy(rec, req->data, sizeof(Rec));
    return true;
}

/* Deletion of the request's `ap_num` names (as many as its data holds). */
int delete_named(const AC_MSG_PKT *req, const char *table)
{
    // The count comes from the client, so it is limited to the whole names present. With ap_num 5
    // and 70 bytes of data, 70 / 32 gives 2, and two names are deleted.
    unsigned n = req->ap_num;
    const unsigned have = acmsg_data_len(req) / kName;
    if (n > have)
        n = have;
    return sqlite_del_policy(table, "name", static_cast<int>(n), req->data);
}

/* The users of an ap_basic policy column. */
AP_MACS *basic_users(const char *column, const char *name)
{
    /* The column is one of the program's own; the name is bound. */
    const std::string sql = std::string("select apmac  from ap_basic where ") + column + "=?1";
    return find_users(sql.c_str(), name);
}

} // namespace

/* ---- Shared ---- */

int policy_queue_record(uint16_t type, const uint8_t *macs, unsigned ap_num, const void *payload,
                        size_t payload_len)
{
    // The layout is all MACs first, then one payload shared by every AP named. Two APs with the
    // 11-byte reboot payload make 2 * 6 + 11 = 23 bytes.
    const size_t len = ap_num * kMac + payload_len;
    // malloc(0) may return null, which would look like a shortage of memory, so an empty record
    // still asks for one byte.
    auto *data = static_cast<uint8_t *>(malloc(len ? len : 1));
    if (!data) {
        perror("malloc");
        return AC_RET_ERROR;
    }
    // The two length checks let a caller pass a null pointer for a part it does not have, since
    // memcpy must not be given null even for zero bytes.
    if (ap_num)
        memcpy(data, macs, ap_num * kMac);
    if (payload_len)
        memcpy(data + ap_num * kMac, payload, payload_len);
    ACWTP_MSG_TABLE rec;
    memset(&rec, 0, sizeof rec);
    INIT_LIST_HEAD(&rec.list);
    rec.type = type;
    rec.flags = CGI_MSG;
    // The field has 16 bits. The callers here pass 1 or a count that find_users has limited.
    rec.ap_num = static_cast<uint16_t>(ap_num);
    rec.num_flag = 0;
    rec.send_times = 0;
    rec.length = static_cast<uint32_t>(len);
    rec.msg = data;
    int rc = acmsg_to_acprotocol(&rec, 1);
    free(data);
    return rc;
}

uint16_t policy_time_zone(void)
{
    // Starts empty, so a path that cannot be built or a file that cannot be opened gives zone 0
    // through atoi.
    char text[8] = "";
    char path[512];
    if (ac_path(path, sizeof path, "/etc/time_zone") == 0) {
        if (FILE *f = fopen(path, "r")) {
            // At most 7 characters are read. When the file is empty, the buffer is reset so that
            // atoi still sees a terminated string.
            if (!fgets(text, sizeof text, f))
                text[0] = '\0';
            fclose(f);
        }
    }
    // A negative zone wraps into 16 bits: "-5" is returned as 65531.
    return static_cast<uint16_t>(atoi(text));
}

/* ---- Companions: the users of a changed policy ---- */

int set_ap_config_reboot_policy_after_modified(const char *name)
{
    AP_MACS *users = basic_users("reboot_name", name);
    if (!users)
        return AC_RET_ERROR;
    const unsigned n = static_cast<unsigned>(users->mac_num);
    int ret = AC_RET_OK;
    if (n > 0) {
        const uint16_t zone = policy_time_zone();
        const uint32_t now = static_cast<uint32_t>(ac_time());
        CONFIG_REBOOT_POLICY p;
        memset(&p, 0, sizeof p);
        // Reads what the database holds now, not what the request said, so the APs get the stored
        // state even when the store step before it failed.
        if (sqlite_reboot_policy_obtain_by_name(&p, name) != AC_RET_OK) {
            free(users);
            return -1;
        }
        // Bytes 0 to 3 hold the reboot settings, 4 to 7 the current time, 8 to 9 the time zone and
        // 10 the LED status: 4 + 4 + 2 + 1 = 11.
        uint8_t payload[11];
        memcpy(payload, &p.info_reboot, 4);
        memcpy(payload + 4, &now, 4);
        memcpy(payload + 8, &zone, 2);
        payload[10] = p.led_status;
        ret = policy_queue_record(kPushReboot, users->mac[0], n, payload, sizeof payload);
        // The records change only once the push has been queued. Otherwise the AP table would show
        // settings that were never on their way to the AP.
        if (ret == AC_RET_OK) {
            const name_field nf(name);
            for (unsigned i = 0; i < n; i++) {
                apconfig_mib_update(SET_REBOOT_POLICY_NAME, users->mac[i], nf.b);
                apconfig_mib_update(kSelReboot, users->mac[i], &p.info_reboot);
                apconfig_mib_update(kSelLed, users->mac[i], &p.led_status);
            }
        }
    }
    free(users);
    return ret;
}

int set_ap_config_alarm_policy_after_modified(const char *name)
{
    AP_MACS *users = basic_users("alarm_name", name);
    if (!users)
        return AC_RET_ERROR;
    const unsigned n = static_cast<unsigned>(users->mac_num);
    int ret = AC_RET_OK;
    if (n > 0) {
        CONFIG_ALARM_POLICY p;
        memset(&p, 0, sizeof p);
        if (sqlite_alarm_policy_obtain_by_name(&p, name) != AC_RET_OK) {
            AC_ERR(".\n");
            free(users);
            return -1;
        }
        /* The APs get the thresholds only; the mail and PC settings go into
         * the records, where the controller's own alarm delivery reads them. */
        ret = policy_queue_record(kSelAlarm, users->mac[0], n, &p.info_alarm, sizeof p.info_alarm);
        if (ret == AC_RET_OK) {
            const name_field nf(name);
            for (unsigned i = 0; i < n; i++) {
                apconfig_mib_update(SET_ALARM_POLICY_NAME, users->mac[i], nf.b);
                apconfig_mib_update(kSelAlarm, users->mac[i], &p.info_alarm);
                // The event settings are written to the record only; they were not part of the
                // payload queued above.
                apconfig_mib_update(SET_ALARM_EVENT, users->mac[i], &p.info_event);
            }
        }
    }
    free(users);
    return ret;
}

int set_ap_config_password_policy_after_modified(const char *name)
{
    AP_MACS *users = basic_users("pass_name", name);
    if (!users)
        return AC_RET_ERROR;
    const unsigned n = static_cast<unsigned>(users->mac_num);
    int ret = AC_RET_OK;
    if (n > 0) {
        CONFIG_PASSWORD_POLICY p;
        memset(&p, 0, sizeof p);
        if (sqlite_get_password_policy_by_name(&p, name) != AC_RET_OK) {
            AC_ERR(".\n");
            free(users);
            return AC_RET_ERROR;
        }
        // User name at 0, password at 32, web switch at 64, which makes 65 bytes. Both texts are
        // copied at full width, so their offsets do not depend on their lengths.
        uint8_t payload[kLoginPayload] = {0};
        memcpy(payload, p.username, 32);
        memcpy(payload + 32, p.password, 32);
        payload[64] = p.web_on_off;
        // The same type serves twice with different contents: the push carries the login data,
        // while the table change below carries just the policy name.
        ret = policy_queue_record(SET_PASSWORD_NAME, users->mac[0], n, payload, sizeof payload);
        if (ret == AC_RET_OK) {
            const name_field nf(name);
            for (unsigned i = 0; i < n; i++)
                apconfig_mib_update(SET_PASSWORD_NAME, users->mac[i], nf.b);
        }
    }
    free(users);
    return ret;
}

int set_ap_config_wl_deploy_policy_after_modified(const char *name)
{
    AP_MACS *users = basic_users("wl_deploy_name", name);
    if (!users)
        return AC_RET_ERROR;
    const unsigned n = static_cast<unsigned>(users->mac_num);
    int ret = AC_RET_OK;
    if (n > 0) {
        CONFIG_WL_DEPLOY_POLICY p;
        memset(&p, 0, sizeof p);
        if (sqlite_get_wl_deploy_policy_by_name(&p, name) != AC_RET_OK) {
            AC_ERR(".\n");
            free(users);
            return AC_RET_ERROR;
        }
        // The order of the three bytes is the message format, so it must not follow a reordering
        // of the struct. Only the policy name goes into the AP records.
        const uint8_t payload[3] = {p.penetration, p.deploy, p.drivpwr};
        ret = policy_queue_record(SET_WL_DEPLOY_POLICY_NAME, users->mac[0], n, payload, sizeof payload);
        if (ret == AC_RET_OK) {
            const name_field nf(name);
            for (unsigned i = 0; i < n; i++)
                apconfig_mib_update(SET_WL_DEPLOY_POLICY_NAME, users->mac[i], nf.b);
        }
    }
    free(users);
    return ret;
}

int set_ap_config_qvlan_policy_after_modified(const char *name)
{
    AP_MACS *users = basic_users("qvlan_name", name);
    if (!users)
        return AC_RET_ERROR;
    const unsigned n = static_cast<unsigned>(users->mac_num);
    int ret = AC_RET_OK;
    if (n > 0) {
        CONFIG_QVLAN_POLICY p;
        memset(&p, 0, sizeof p);
        if (sqlite_get_qvlan_policy_by_name(&p, name) != AC_RET_OK) {
            AC_ERR(".\n");
            free(users);
            return AC_RET_ERROR;
        }
        // Filled field by field, because the policy record also holds the name and the enable
        // flag, which are not part of the settings sent.
        CONFIG_QVLAN q;
        memset(&q, 0, sizeof q);
        q.vlan_en = p.vlan_en;
        q.qvlan_pvid = p.qvlan_pvid;
        q.manage_vlan = p.manage_vlan;
        q.lan0_vlanid = p.lan0_vlanid;
        q.lan1_vlanid = p.lan1_vlanid;
        q.lan2_vlanid = p.lan2_vlanid;
        memcpy(q.qvlan_truck_port, p.qvlan_truck_port, sizeof q.qvlan_truck_port);
        uint8_t payload[kQvlanPayload] = {0};
        memcpy(payload, &q, sizeof q);
        ret = policy_queue_record(SET_AP_CONFIG_QVLAN_REQ, users->mac[0], n, payload, sizeof payload);
        if (ret == AC_RET_OK) {
            const name_field nf(name);
            for (unsigned i = 0; i < n; i++) {
                apconfig_mib_update(SET_AP_CONFIG_QVLAN_REQ, users->mac[i], nf.b);
                // The table takes the name and the values as two changes. It gets the bare
                // structure, without the padding of the push.
                apconfig_mib_update(SET_AP_CONFIG_QVLAN_PARA_REQ, users->mac[i], &q);
            }
        }
    }
    free(users);
    return ret;
}

int set_ap_config_wl_rf_policy_after_modified(const char *name)
{
    AP_MACS *users = find_users("select distinct apmac  from ap_ssid where wl_rf_name=?1", name);
    if (!users)
        return AC_RET_ERROR;
    const unsigned n = static_cast<unsigned>(users->mac_num);
    int ret = AC_RET_OK;
    if (n > 0) {
        CONFIG_WL_RF_POLICY p;
        memset(&p, 0, sizeof p);
        if (sqlite_wl_rf_policy_get_by_name(&p, name) != AC_RET_OK) {
            AC_ERR(".\n");
            free(users);
            return AC_RET_ERROR;
        }
        /* Both bands go out, whichever band of a user names the policy. */
        p.info_rf[0].interface_mode = 2;
        p.info_rf[1].interface_mode = 2;
        // Two lead bytes, 0 and 2, come before the two band entries. The SSID push further down
        // starts with its entry count and 0 instead.
        uint8_t payload[2 + 2 * sizeof(CONFIG_WL_RF_V2)] = {0, 2};
        memcpy(payload + 2, p.info_rf, sizeof p.info_rf);
        ret = policy_queue_record(SET_AP_CONFIG_WL_RF_REQ, users->mac[0], n, payload, sizeof payload);
        if (ret == AC_RET_OK) {
            for (int r = 0; r < 2; r++) {
                // Three parts at fixed offsets: the radio entry, a text field and the policy name.
                // The zero fill pads the text, which is copied without its terminator.
                uint8_t block[AC_WL_RF_ENTRY_SIZE + AC_RF_POLICY_TEXT_SIZE + kName] = {0};
                memcpy(block, &p.info_rf[r], AC_WL_RF_ENTRY_SIZE);
                memcpy(block + AC_WL_RF_ENTRY_SIZE, AC_SET_RF_POLICY_TEXT, sizeof(AC_SET_RF_POLICY_TEXT) - 1);
                memcpy(block + AC_WL_RF_ENTRY_SIZE + AC_RF_POLICY_TEXT_SIZE, name_field(name).b, kName);
                // The block depends on the band but not on the AP, so it is built once per band
                // and applied to all users.
                for (unsigned i = 0; i < n; i++)
                    apconfig_mib_update(kSelRadio, users->mac[i], block);
            }
        }
    }
    free(users);
    return ret;
}

int set_ap_config_wl_basic_policy_after_modified(const char *name)
{
    AP_MACS *users = find_users("select distinct apmac  from ap_ssid where wl_basic_name =?1", name);
    if (!users)
        return AC_RET_ERROR;
    const unsigned n = static_cast<unsigned>(users->mac_num);
    int ret = AC_RET_OK;
    // One record per AP, unlike the other companions, because each AP has its own set of SSIDs and
    // so its own payload.
    for (unsigned u = 0; u < n; u++) {
        const uint8_t *mac = users->mac[u];
        /* Every configured SSID of the AP goes out, not only the changed
         * one. A slot is the SSID number of its row. */
        char slots[AP_SSID_MAX][kName + 1];
        query_ssid_names_by_slot(mac, slots);
        CONFIG_WL_BASIC_ALL entries[AP_SSID_MAX];
        unsigned count = 0;
        for (unsigned i = 0; i < AP_SSID_MAX; i++) {
            if (!slots[i][0])
                continue;
            CONFIG_WL_BASIC_POLICY p;
            memset(&p, 0, sizeof p);
            // A slot is left out of the entries when its policy cannot be read or has an empty
            // SSID. Entries are therefore packed and may be fewer than the named slots, which is
            // why each one carries its slot number.
            if (sqlite_wl_basic_policy_get_by_name(&p, slots[i]) != AC_RET_OK || !p.info_basic.ssid.ssid[0])
                continue;
            CONFIG_WL_BASIC_ALL e = p.info_basic;
            // set_wl_basic_policy stores policies with ssid_id 0, since a policy is not tied to a
            // slot. The number is filled in here for this AP.
            e.ssid_id = static_cast<uint8_t>(i);
            // Bit 0 is replaced by the half the slot lies in: 0 for slots 0 to 7, 1 from slot 8
            // on. A stored 0x05 becomes 0x04 in slot 3 and stays 0x05 in slot 9.
            e.wl_basic_set = static_cast<uint8_t>((e.wl_basic_set & ~1u) | (i > 7 ? 1u : 0u));
            entries[count++] = e;
        }
        if (count == 0) {
            AC_ERR("nothing changed\n");
            break;
        }
        std::vector<uint8_t> payload(2 + count * sizeof(CONFIG_WL_BASIC_ALL));
        payload[0] = static_cast<uint8_t>(count);
        payload[1] = 0;
        memcpy(payload.data() + 2, entries, count * sizeof(CONFIG_WL_BASIC_ALL));
        ret = policy_queue_record(SET_AP_CONFIG_WL_BASIC_REQ, mac, 1, payload.data(), payload.size());
        // A push that cannot be queued ends the loop. APs handled before it keep their new
        // records, and this AP's record is left as it was.
        if (ret != AC_RET_OK)
            break;
        del_stale_ssid_rows(mac, 1);
        // Names first, each at its slot number times 32, then the count byte, then the packed
        // entries. The names are found by position, the entries by their ssid_id.
        std::vector<uint8_t> block(AC_SSID_NAME_BLOCK_SIZE + 1 + count * sizeof(CONFIG_WL_BASIC_ALL), 0);
        for (unsigned i = 0; i < AP_SSID_MAX; i++)
            memcpy(block.data() + i * kName, slots[i], strnlen(slots[i], kName));
        block[AC_SSID_NAME_BLOCK_SIZE] = static_cast<uint8_t>(count);
        memcpy(block.data() + AC_SSID_NAME_BLOCK_SIZE + 1, entries, count * sizeof(CONFIG_WL_BASIC_ALL));
        // The size is passed because this block grows with the number of entries, while the other
        // changes in this file have fixed sizes.
        apconfig_mib_update(kSelSsids, mac, block.data(), block.size());
    }
    free(users);
    return ret;
}

/* ---- Store step ---- */

int set_reboot_policy(const AC_MSG_PKT *req)
{
    CONFIG_REBOOT_POLICY p;
    if (!take_record(req, &p))
        return AC_RET_ERROR;
    // Set here whatever the request says, so a client cannot choose the flag. The action then
    // tells the store what to do with the record.
    p.enable = 1;
    int ret = sqlite_reboot_policy_handle(req->action, &p);
    // The push runs whatever the store returned, and its own result is dropped: the caller sees
    // only the outcome of the store. name32 is needed because the name in the request may fill its
    // field without a terminator.
    set_ap_config_reboot_policy_after_modified(name32(p.name).c_str());
    return ret;
}

int set_alarm_policy(const AC_MSG_PKT *req)
{
    CONFIG_ALARM_POLICY p;
    if (!take_record(req, &p))
        return AC_RET_ERROR;
    p.enable = 1;
    int ret = sqlite_alarm_policy_handle(req->action, &p);
    set_ap_config_alarm_policy_after_modified(name32(p.name).c_str());
    return ret;
}

int set_password_policy(const AC_MSG_PKT *req)
{
    CONFIG_PASSWORD_POLICY p;
    if (!take_record(req, &p))
        return AC_RET_ERROR;
    p.enable = 0; /* the store writes 1 into a new row */
    int ret = sqlite_password_policy_handle(req->action, &p);
    // The field's own size is passed, so that a field narrower than 32 bytes is not read past its
    // end.
    set_ap_config_password_policy_after_modified(name32(p.name, sizeof p.name).c_str());
    return ret;
}

int set_wl_deploy_policy(const AC_MSG_PKT *req)
{
    CONFIG_WL_DEPLOY_POLICY p;
    if (!take_record(req, &p))
        return AC_RET_ERROR;
    p.enable = 1;
    // Unlike the reboot, alarm and password policies, a failed store ends the request here and
    // nothing is pushed to the APs.
    if (sqlite_wl_deploy_policy_handle(req->action, &p) != AC_RET_OK) {
        AC_ERR("failed\n");
        return AC_RET_ERROR;
    }
    set_ap_config_wl_deploy_policy_after_modified(name32(p.name).c_str());
    return AC_RET_OK;
}

int set_wl_basic_policy(const AC_MSG_PKT *req)
{
    if (acmsg_data_len(req) == 0) {
        AC_ERR("error\n");
        return AC_RET_ERROR;
    }
    // Must come before take_record: a deletion carries a list of 32-byte names, which may well be
    // shorter than a full parameter record.
    if (req->action == AC_OP_DEL)
        return delete_named(req, "wl_basic_policy");
    struct wifi_basic_full_param_cfg w;
    if (!take_record(req, &w))
        return AC_RET_ERROR;
    CONFIG_WL_BASIC_POLICY p;
    memset(&p, 0, sizeof p);
    CONFIG_WL_BASIC_ALL &b = p.info_basic;
    p.enable = 1;
    memcpy(p.name, w.policy_name, strnlen(reinterpret_cast<const char *>(w.policy_name), kName));
    b.ssid_id = 0;
    // hide becomes bit 2 and sta_isolation bit 3; any non-zero value counts as 1. With both set
    // they add 0x04 | 0x08 = 0x0C to the enable bit.
    b.wl_basic_set = static_cast<uint8_t>(WL_BASIC_EN_BIT | (w.hide ? 1u : 0u) << 2 | (w.sta_isolation ? 1u : 0u) << 3);
    b.client_number = w.maxNum;
    b.vlan_id = w.vlan_id;
    // An SSID may fill its field without a terminator, so its length is measured within the field
    // and stored next to it. The key below is handled the same way.
    const size_t ssid_len = strnlen(reinterpret_cast<const char *>(w.ssid), sizeof b.ssid.ssid);
    memcpy(b.ssid.ssid, w.ssid, ssid_len);
    b.ssid.ssid_length = static_cast<uint8_t>(ssid_len);
    b.wlSecure.secure_mode = w.cipher_type;
    b.wlSecure.wpa_secure_mode.auth_type = w.sec_mode;
    const size_t key_len = strnlen(reinterpret_cast<const char *>(w.password), sizeof b.wlSecure.wpa_secure_mode.key.key);
    memcpy(b.wlSecure.wpa_secure_mode.key.key, w.password, key_len);
    b.wlSecure.wpa_secure_mode.key.key_length = static_cast<uint8_t>(key_len);
    memcpy(b.wlSecure.wpa_secure_mode.key_time, &w.interval_time, 4);
    memcpy(b.wlSecure.wpa_secure_mode.radius_server, w.radius_server, 4);
    b.wlSecure.wpa_secure_mode.radius_port = w.radius_port;
    int ret = sqlite_wl_basic_policy_handle(req->action, &p);
    set_ap_config_wl_basic_policy_after_modified(name32(p.name).c_str());
    return ret;
}

int set_wl_rf_policy(const AC_MSG_PKT *req)
{
    if (acmsg_data_len(req) == 0) {
        AC_ERR("error\n");
        return AC_RET_ERROR;
    }
    if (req->action == AC_OP_DEL)
        return delete_named(req, "wl_radio_policy");
    struct wifi_rf_full_param_cfg w;
    if (!take_record(req, &w))
        return AC_RET_ERROR;
    CONFIG_WL_RF_POLICY p;
    memset(&p, 0, sizeof p);
    p.enable = 1;
    memcpy(p.name, w.policy_name, strnlen(reinterpret_cast<const char *>(w.policy_name), kName));
    for (int r = 0; r < 2; r++) {
        assem_policy_rf_data(r, &p.info_rf[r], &w);
        // Comes after assem_policy_rf_data so that the stored value is 0 whatever that call wrote.
        // The companion puts 2 there just before it pushes the policy.
        p.info_rf[r].interface_mode = 0;
    }
    int ret = sqlite_wl_rf_policy_handle(req->action, &p);
    set_ap_config_wl_rf_policy_after_modified(name32(p.name).c_str());
    return ret;
}

int set_qvlan_policy(const AC_MSG_PKT *req)
{
    // No check for empty data is needed first: delete_named limits the count to the names present,
    // which is 0 here, and take_record refuses a short record for the other actions.
    if (req->action == AC_OP_DEL)
        return delete_named(req, "qvlan_policy");
    CONFIG_QVLAN_POLICY p;
    if (!take_record(req, &p))
        return AC_RET_ERROR;
    p.enable = 0;
    int ret = sqlite_qvlan_policy_handle(req->action, &p);
    set_ap_config_qvlan_policy_after_modified(name32(p.name).c_str());
    return ret;
}
