/*
 * Advanced AP settings: named reboot, alarm, AP-login, deployment and VLAN
 * policies applied to lists of APs, the advanced view of all APs with the
 * names of all those policies, and the deletion of advanced policies.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ac_env.h"
#include "ac_mib_update.h"
#include "acwtp_records.h"
#include "cgi_ap_ops.h"
#include "cgi_policy.h"
#include "config_ap_type.h"

namespace {

constexpr size_t kMac = 6;
constexpr size_t kName = AP_POLICY_NAME_LEN;
/* Names of code 4 after the MACs. */
constexpr size_t kRebootAt = 0, kAlarmAt = 32, kLoginAt = 64, kDeployAt = 96, kNamesLen = 128;

// Section bits of an advanced record. They travel in the high byte of the message type and tell
// which parts the payload holds.
constexpr uint8_t kSecAlarm = 0x80, kSecReboot = 0x40, kSecLed = 0x04;

/* A name field that means "leave this setting as it is". */
bool no_change(const uint8_t *field)
{
    // The marker has to match the whole name, so a policy whose name merely begins with it still
    // counts as a real name.
    return field[0] == '\0' || ac_policy_name_is(field, ac_cn_utf8(AC_NO_POLICY_MARKER).c_str());
}

// A field may use all 32 bytes without a terminator; the extra byte of the output guarantees one
// for the database lookups.
void name_text(const uint8_t *field, char out[kName + 1])
{
    memset(out, 0, kName + 1);
    memcpy(out, field, strnlen(reinterpret_cast<const char *>(field), kName));
}

/* True when the request names 1..512 APs and holds their MACs plus `more`
 * bytes. */
bool request_holds(const AC_MSG_PKT *req, size_t more)
{
    // Zero is refused here because acmsg_named_aps_ok accepts a request that names no AP.
    if (req->ap_num == 0 || !acmsg_named_aps_ok(req, AC_MSG_MAX_NAMED_APS))
        return false;
    // For example, 3 APs and one policy name need 3 * 6 + 32 = 50 data bytes.
    return acmsg_data_len(req) >= req->ap_num * kMac + more;
}

void append(std::vector<uint8_t> &v, const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    v.insert(v.end(), b, b + n);
}

/* The names of a list read, one 32-byte field each: the list's records are
 * `rec` bytes long with the name at `at` (`size` bytes of field). */
template <typename Obtain>
bool list_names(Obtain obtain, size_t rec, size_t at, size_t size, std::vector<uint8_t> &names, uint32_t *count)
{
    // The reader hands back a block that is freed here. A failed read counts as an empty list, so
    // one unreadable table leaves its section empty and the rest of the view is still built.
    uint8_t *msg = nullptr;
    unsigned len = 0;
    *count = 0;
    if (obtain(&msg, &len) != AC_RET_OK)
        len = 0;
    // The division drops an incomplete record at the end.
    const uint32_t n = static_cast<uint32_t>(len / rec);
    for (uint32_t i = 0; i < n; i++) {
        uint8_t field[kName] = {0};
        const uint8_t *name = msg + i * rec + at;
        // Stops at the field's own size or at 32 bytes, whichever is smaller: the 33-byte login
        // name field is cut to 32. The zeroed target pads shorter names.
        memcpy(field, name, strnlen(reinterpret_cast<const char *>(name), size < kName ? size : kName));
        append(names, field, kName);
    }
    free(msg);
    *count = n;
    return true;
}

/* The advanced view's data: counts, names, then one record per AP. */
bool build_advance_view(std::vector<uint8_t> &out)
{
    std::vector<uint8_t> names;
    // The counts stand in the order of the calls below, and the names follow in that same order,
    // so a reader finds each group by adding up the counts. With counts 2, 1, 0, 0, 1 the names
    // take 4 * 32 = 128 bytes after the 20 count bytes, and the AP records start at byte 148.
    // Reordering the calls changes the reply's layout.
    uint32_t counts[5];
    list_names(sqlite_alarm_policy_obtain, sizeof(CONFIG_ALARM_POLICY), offsetof(CONFIG_ALARM_POLICY, name), 32,
               names, &counts[0]);
    list_names(sqlite_reboot_policy_obtain, sizeof(CONFIG_REBOOT_POLICY), offsetof(CONFIG_REBOOT_POLICY, name), 32,
               names, &counts[1]);
    list_names(sqlite_password_policy_obtain, sizeof(CONFIG_PASSWORD_POLICY),
               offsetof(CONFIG_PASSWORD_POLICY, name), 33, names, &counts[2]);
    list_names(sqlite_wl_deploy_policy_obtain, sizeof(CONFIG_WL_DEPLOY_POLICY),
               offsetof(CONFIG_WL_DEPLOY_POLICY, name), 32, names, &counts[3]);
    list_names(sqlite_qvlan_policy_obtain, sizeof(CONFIG_QVLAN_POLICY), offsetof(CONFIG_QVLAN_POLICY, name), 32,
               names, &counts[4]);

    int in_table;
    {
        // The lock covers only the count. The number of APs may change before the records are
        // built, which is why spare places are added and the capacity is passed along.
        ac_lock_guard hold(g_apconfig_mutex);
        in_table = g_acwtp_joined_ap_num > 0 ? g_acwtp_joined_ap_num : 0;
    }
    const int cap = in_table + AP_RECORDS_SPARE;
    auto *recs = static_cast<AC_WTP_ADVANCE_CONFIG *>(calloc(static_cast<size_t>(cap), sizeof(AC_WTP_ADVANCE_CONFIG)));
    if (!recs) {
        perror("malloc");
        return false;
    }
    int written = 0;
    apconfig_advance_obtain(recs, cap, &written);
    // A count outside the buffer is treated as no records, so the copy below cannot run past the
    // allocation.
    if (written < 0 || written > cap)
        written = 0;
    /* An AP skipped by the builder leaves its place at the end zero. */
    const int places = written > in_table ? written : in_table;
    out.clear();
    append(out, counts, sizeof counts);
    append(out, names.data(), names.size());
    // With 5 APs in the table and 4 records written, 5 places are sent and the last is all zero,
    // thanks to calloc. With 6 written, 6 are sent.
    append(out, recs, static_cast<size_t>(places) * sizeof(AC_WTP_ADVANCE_CONFIG));
    free(recs);
    return true;
}

} // namespace

int set_wtp_password_config(const AC_MSG_PKT *req)
{
    // The login name is the third of the four names, so 64 + 32 = 96 bytes must follow the MACs;
    // the deployment name after it is not needed here.
    if (!request_holds(req, kLoginAt + kName))
        return AC_RET_ERROR;
    const unsigned n = req->ap_num;
    const uint8_t *field = req->data + n * kMac + kLoginAt;
    // Leaving the setting alone is a success: nothing is queued and no AP record changes.
    if (no_change(field))
        return AC_RET_OK;
    char name[kName + 1];
    name_text(field, name);
    CONFIG_PASSWORD_POLICY p;
    memset(&p, 0, sizeof p);
    if (sqlite_get_password_policy_by_name(&p, name) != AC_RET_OK) {
        AC_ERR(".\n");
        return AC_RET_ERROR;
    }
    // Fixed layout: user name in bytes 0 to 31, password in 32 to 63, the web switch in byte 64.
    uint8_t payload[65] = {0};
    memcpy(payload, p.username, 32);
    memcpy(payload + 32, p.password, 32);
    payload[64] = p.web_on_off;
    // Queued before the AP records are touched, so a refused message leaves them with the old
    // policy name.
    if (policy_queue_record(SET_PASSWORD_NAME, req->data, n, payload, sizeof payload) != AC_RET_OK)
        return AC_RET_ERROR;
    // The APs receive the policy's values, while their records here get the name field from the
    // request.
    for (unsigned i = 0; i < n; i++)
        apconfig_mib_update(SET_PASSWORD_NAME, req->data + i * kMac, field);
    return AC_RET_OK;
}

// Works like set_wtp_password_config, with the fourth name and a payload of three setting bytes.
int set_wl_deploy_config(const AC_MSG_PKT *req)
{
    if (!request_holds(req, kDeployAt + kName))
        return AC_RET_ERROR;
    const unsigned n = req->ap_num;
    const uint8_t *field = req->data + n * kMac + kDeployAt;
    if (no_change(field))
        return AC_RET_OK;
    char name[kName + 1];
    name_text(field, name);
    AC_COLOUR("1;31", "%s[%d]deploy name:%s\n", __func__, __LINE__, name);
    CONFIG_WL_DEPLOY_POLICY p;
    memset(&p, 0, sizeof p);
    if (sqlite_get_wl_deploy_policy_by_name(&p, name) != AC_RET_OK) {
        AC_ERR(".\n");
        return AC_RET_ERROR;
    }
    const uint8_t payload[3] = {p.penetration, p.deploy, p.drivpwr};
    if (policy_queue_record(SET_WL_DEPLOY_POLICY_NAME, req->data, n, payload, sizeof payload) != AC_RET_OK)
        return AC_RET_ERROR;
    for (unsigned i = 0; i < n; i++)
        apconfig_mib_update(SET_WL_DEPLOY_POLICY_NAME, req->data + i * kMac, field);
    return AC_RET_OK;
}

// Applies the four names of one request. Alarm and reboot share a single message, while login and
// deployment go through their own handlers, which read their names from the same request. Once the
// size check has passed the result is AC_RET_OK, so a caller cannot tell from it whether each
// policy was found and queued.
int set_wtp_advance_config(const AC_MSG_PKT *req)
{
    const bool clear = req->action == 1;
    // A clear request carries no names and needs just one byte after the MACs; otherwise all 128
    // name bytes must be there.
    if (!request_holds(req, 1) || (!clear && !request_holds(req, kNamesLen)))
        return AC_RET_ERROR;
    const unsigned n = req->ap_num;
    const uint8_t *macs = req->data;
    const uint16_t zone = policy_time_zone();
    const uint32_t now = static_cast<uint32_t>(ac_time());

    uint8_t sections = 0;
    CONFIG_ALARM_POLICY alarm;
    CONFIG_REBOOT_POLICY reboot;
    // A clear request looks up no policy, so these zeroed structures and the empty names are
    // exactly what it sends and stores.
    memset(&alarm, 0, sizeof alarm);
    memset(&reboot, 0, sizeof reboot);
    uint8_t alarm_name[kName] = {0};
    uint8_t reboot_name[kName] = {0};
    bool failed = false;

    if (clear) {
        // The LED section stays out, so clearing leaves the LED setting of the APs as it is.
        sections = kSecAlarm | kSecReboot;
    } else {
        set_wtp_password_config(req);
        const uint8_t *names = macs + n * kMac;
        if (!no_change(names + kAlarmAt)) {
            char text[kName + 1];
            name_text(names + kAlarmAt, text);
            if (sqlite_alarm_policy_obtain_by_name(&alarm, text) != AC_RET_OK) {
                AC_ERR(".\n");
                failed = true;
            } else {
                sections |= kSecAlarm;
                memcpy(alarm_name, names + kAlarmAt, kName);
            }
        }
        // An unknown alarm name skips the reboot lookup, and an unknown reboot name also holds
        // back an alarm section already found: the two are sent together or not at all.
        if (!failed && !no_change(names + kRebootAt)) {
            char text[kName + 1];
            name_text(names + kRebootAt, text);
            if (sqlite_reboot_policy_obtain_by_name(&reboot, text) != AC_RET_OK) {
                failed = true;
            } else {
                // The LED state is part of the reboot policy, so a named reboot policy brings it
                // along.
                sections |= kSecReboot | kSecLed;
                memcpy(reboot_name, names + kRebootAt, kName);
            }
        }
    }

    if (!failed && !(sections & (kSecAlarm | kSecReboot)))
        AC_ERR("data error\n");
    if (!failed && (sections & (kSecAlarm | kSecReboot))) {
        // The parts are appended without lengths or tags, in the order alarm, reboot, LED. Only
        // the section bits say which are present, so this order must stay in step with the
        // receiver.
        std::vector<uint8_t> payload;
        if (sections & kSecAlarm)
            append(payload, &alarm.info_alarm, sizeof alarm.info_alarm);
        if (sections & kSecReboot) {
            append(payload, &reboot.info_reboot, sizeof reboot.info_reboot);
            // The controller's time and zone accompany the reboot settings, in clear requests too.
            append(payload, &now, sizeof now);
            append(payload, &zone, sizeof zone);
        }
        if (sections & kSecLed)
            append(payload, &reboot.led_status, 1);
        // Alarm, reboot and LED together give 0x80 + 0x40 + 0x04 = 0xC4 in the high byte; a clear
        // request gives 0xC0.
        const uint16_t type = static_cast<uint16_t>(sections << 8 | SET_AP_CONFIG_ADVANCE_REQ);
        if (policy_queue_record(type, macs, n, payload.data(), payload.size()) == AC_RET_OK) {
            for (unsigned i = 0; i < n; i++) {
                const uint8_t *mac = macs + i * kMac;
                if (sections & kSecAlarm) {
                    apconfig_mib_update(SET_ALARM_POLICY_NAME, mac, alarm_name);
                    // The AP record is changed one section at a time, so each call carries a
                    // single section bit instead of the combined type that was queued.
                    apconfig_mib_update((kSecAlarm << 8) | SET_AP_CONFIG_ADVANCE_REQ, mac, &alarm.info_alarm);
                    // The event settings are kept in the AP's record only; they are not in the
                    // payload above.
                    apconfig_mib_update(SET_ALARM_EVENT, mac, &alarm.info_event);
                }
                if (sections & kSecReboot) {
                    apconfig_mib_update(SET_REBOOT_POLICY_NAME, mac, reboot_name);
                    apconfig_mib_update((kSecReboot << 8) | SET_AP_CONFIG_ADVANCE_REQ, mac, &reboot.info_reboot);
                }
                if (sections & kSecLed)
                    apconfig_mib_update((kSecLed << 8) | SET_AP_CONFIG_ADVANCE_REQ, mac, &reboot.led_status);
            }
        }
    }
    // Runs even when an alarm or reboot name was unknown, since deployment has its own message.
    if (!clear)
        set_wl_deploy_config(req);
    return AC_RET_OK;
}

int set_wtp_qvlan_config(const AC_MSG_PKT *req)
{
    if (!request_holds(req, kName))
        return AC_RET_ERROR;
    const unsigned n = req->ap_num;
    // Here the single name follows the MACs directly, without the offsets of the four-name
    // request.
    const uint8_t *field = req->data + n * kMac;
    char name[kName + 1];
    name_text(field, name);
    AC_COLOUR("1;31", "%s[%d]qvlan_name=%s,rev->ap_num:%d\n\n", __func__, __LINE__, name, static_cast<int>(n));
    if (no_change(field))
        return AC_RET_OK;
    CONFIG_QVLAN_POLICY p;
    memset(&p, 0, sizeof p);
    if (sqlite_get_qvlan_policy_by_name(&p, name) != AC_RET_OK) {
        AC_ERR(".\n");
        return AC_RET_ERROR;
    }
    // Only these settings go to the AP; the policy's name stays behind.
    CONFIG_QVLAN q;
    memset(&q, 0, sizeof q);
    q.vlan_en = p.vlan_en;
    q.qvlan_pvid = p.qvlan_pvid;
    q.manage_vlan = p.manage_vlan;
    q.lan0_vlanid = p.lan0_vlanid;
    q.lan1_vlanid = p.lan1_vlanid;
    q.lan2_vlanid = p.lan2_vlanid;
    memcpy(q.qvlan_truck_port, p.qvlan_truck_port, sizeof q.qvlan_truck_port);
    // The message has a fixed length of 65 bytes, padded with zeros, so CONFIG_QVLAN must not grow
    // beyond that.
    uint8_t payload[65] = {0};
    memcpy(payload, &q, sizeof q);
    if (policy_queue_record(SET_AP_CONFIG_QVLAN_REQ, req->data, n, payload, sizeof payload) != AC_RET_OK)
        return AC_RET_ERROR;
    for (unsigned i = 0; i < n; i++) {
        printf("\n\n------qvlan--times=%u-----------\n\n", i);
        // Two changes for each AP: first the policy's name, then the settings themselves.
        apconfig_mib_update(SET_AP_CONFIG_QVLAN_REQ, req->data + i * kMac, field);
        apconfig_mib_update(SET_AP_CONFIG_QVLAN_PARA_REQ, req->data + i * kMac, &q);
    }
    return AC_RET_OK;
}

// On entry *len is the room in buf, on return the bytes written. It is 0 after a failure, and a
// view that does not fit is refused rather than cut.
int get_wtp_advace_config_buf(uint8_t *buf, int *len)
{
    if (!len)
        return AC_RET_ERROR;
    const int room = *len;
    *len = 0;
    std::vector<uint8_t> data;
    if (!buf || !build_advance_view(data) || data.size() > static_cast<size_t>(room > 0 ? room : 0))
        return AC_RET_ERROR;
    memcpy(buf, data.data(), data.size());
    *len = static_cast<int>(data.size());
    return AC_RET_OK;
}

int get_wtp_advance_config(int fd)
{
    std::vector<uint8_t> data;
    int rc;
    // A view that cannot be built is still answered, with an empty reply.
    if (!build_advance_view(data))
        rc = send_msg_to_cgi(fd, GET_AP_CONFIG_ADVANCE_REQ, nullptr, 0);
    else
        rc = send_msg_to_cgi(fd, GET_AP_CONFIG_ADVANCE_REQ, data.data(), static_cast<int>(data.size()));
    return rc == AC_RET_OK ? AC_RET_OK : AC_RET_ERROR;
}

int del_advance_policy(int fd, const AC_MSG_PKT *req)
{
    // Acknowledged before the check, so the requester gets the same answer for a malformed list;
    // the outcome goes only to the caller.
    send_response_to_cgi(fd, req->ac_msg_type);
    // The length must match exactly: 3 names take 96 bytes. The count in ap_num is of policy names
    // here, not of APs.
    if (req->ap_num == 0 || req->msg_data_len != static_cast<int32_t>(kName * req->ap_num))
        return AC_RET_ERROR;
    return delete_advance_policies(req->ap_num, req->data);
}

// The caller must supply n fields of 32 bytes each.
int delete_advance_policies(int n, const uint8_t *names)
{
    if (n <= 0 || !names)
        return AC_RET_ERROR;
    // The request does not say which kind a name belongs to, so the whole list is tried on each
    // table, and a name used in two of them is deleted from both. VLAN policies are not covered.
    for (const char *table : {"reboot_policy", "alarm_policy", "password_policy", "wl_deploy_policy"})
        sqlite_del_policy(table, "name", n, names);
    return AC_RET_OK;
}
