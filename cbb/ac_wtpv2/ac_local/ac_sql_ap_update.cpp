/*
 * AP-row statements of the database write queue: for each kind of queued
 * write, the few columns of the AP's ap_basic row or ap_ssid rows it names;
 * the full write and the deletion of an AP's rows.
 */
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ac_mib.h"
#include "ac_sql.h"
#include "ac_sql_ap.h"
#include "ac_sql_ap_text.h"

using sqlap::fmt;
using sqlap::quote;
using sqlap::quote_text;

namespace {

// sqlap::run fills both texts with an int and then a string, so an edited text has to keep one %d
// followed by one %s.
const char UPDATE_FAIL[] = "update,Error code:%d,Reason:%s\n";
const char DELETE_FAIL[] = "delete error,Error code:%d,Reason:%s\n";

// Folds each SQLite code other than SQLITE_OK into AC_RET_ERROR. The exact code is still to be had
// from sqlap::take_failure() on the same thread.
ac_ret result(int rc)
{
    return rc == SQLITE_OK ? AC_RET_OK : AC_RET_ERROR;
}

/* Runs one statement built by `make`; a statement that cannot be built
 * (memory short) counts as failed. */
template <typename F>
ac_ret run_built(F make, const char *fn, int line, const char *fail_fmt)
{
    // make() is called inside the try, so a std::bad_alloc from fmt, quote or mac_text ends here
    // and not in the caller. When building throws, run() has not been reached and the row stays as
    // it was.
    try {
        return result(sqlap::run(make(), fn, line, fail_fmt));
    } catch (const std::bad_alloc &) {
        perror("malloc");
        return AC_RET_ERROR;
    }
}

// The lambda puts off evaluating `expr` until run_built is inside its try. __func__ and __LINE__
// stand outside the lambda, so the error line names the update function; inside it, __func__ would
// name the lambda's call operator.
#define RUN_UPDATE(expr) run_built([&] { return (expr); }, __func__, __LINE__, UPDATE_FAIL)

// With a max of 32, a length of 40 becomes 32 and 12 stays 12. `max` is a uint8_t too, so this
// suits arrays of up to 255 bytes; a sizeof of 256 would arrive as 0.
uint8_t capped(uint8_t len, uint8_t max)
{
    return len > max ? max : len;
}

} // namespace

ac_ret update_led(const uint8_t *mac, uint8_t led_status)
{
    // The string from mac_text is a temporary that lives until the whole expression ends, so its
    // c_str() stays valid while fmt copies it. The other statements here rely on the same rule;
    // keeping such a pointer in a variable first would leave it dangling.
    return RUN_UPDATE(fmt("update %s set ledstatus=%d where apmac='%s'", AP_BASIC_TABLE,
                          led_status, sqlap::mac_text(mac).c_str()));
}

ac_ret update_status(const uint8_t *mac, uint8_t status)
{
    return RUN_UPDATE(fmt("update %s set status=%d where apmac='%s'", AP_BASIC_TABLE, status,
                          sqlap::mac_text(mac).c_str()));
}

ac_ret update_ip(const uint8_t *mac, const CONFIG_IP *ip)
{
    return RUN_UPDATE(fmt("update %s set ipmode=%d,ip=%d,\t\tmask=%d,gateway=%d,hostdns=%d,dns=%d "
                          "where apmac='%s'",
                          AP_BASIC_TABLE, ip->mode, sqlap::addr_int(ip->ip),
                          sqlap::addr_int(ip->mask), sqlap::addr_int(ip->gateway),
                          sqlap::addr_int(ip->hostdns), sqlap::addr_int(ip->dns),
                          sqlap::mac_text(mac).c_str()));
}

/* The stored length is the quoted text's: the two never disagree in the row. */
ac_ret update_apname(const uint8_t *mac, const CONFIG_APNAME *apname)
{
    // One `len` feeds both quote() and apname_len. A rename to "lobby" with a length byte of 0
    // gives 5 here, so five characters and the number 5 are stored.
    uint8_t len = sqlap::apname_row_len(*apname);
    return RUN_UPDATE(fmt("update %s set apname='%s',apname_len=%d where apmac='%s'",
                          AP_BASIC_TABLE,
                          quote(apname->ap_name, len, sizeof(apname->ap_name)).c_str(), len,
                          sqlap::mac_text(mac).c_str()));
}

// The row is chosen by MAC and by the band bit of RF_basic_setting, not by SSID, so one call
// changes all rows the AP has for that radio. The caller must therefore fill in RF_basic_setting
// correctly even when only another setting changed.
ac_ret update_rf(const uint8_t *mac, const CONFIG_WL_RF *rf, const uint8_t *policy_name)
{
    return RUN_UPDATE(fmt("update %s set RF_basic_setting=%d,\t\texpand_channel=%d,country_code=%d,"
                          "network_mode=%d,\t\tbandwidth=%d,TXpower=%d,channel='%d',rssi=%d,"
                          "interface_mode=%d,sta_timeout=%d,\t\twl_rf_name='%s' where apmac='%s' "
                          "and radio=%d",
                          AP_SSID_TABLE, rf->RF_basic_setting, rf->expand_channel,
                          rf->country_code, rf->network_mode, rf->bandwidth, rf->TXpower,
                          rf->channel, rf->rssi, rf->interface_mode, rf->sta_timeout,
                          quote(policy_name, AP_POLICY_NAME_LEN, AP_POLICY_NAME_LEN).c_str(),
                          sqlap::mac_text(mac).c_str(), rf->RF_basic_setting & RF_BAND_BIT));
}

ac_ret update_wl_basic(const uint8_t *mac, const CONFIG_WL_BASIC *wl)
{
    // The key columns come from this member whatever secure_mode says, so they are rewritten in
    // the other modes as well.
    const struct wpapsk_auth &auth = wl->wlSecure.wpapsk_secure_mode;
    // The length bytes come from the configuration and may exceed their arrays. Capping them first
    // bounds what quote() reads and keeps the stored lengths within the field.
    uint8_t ssid_len = capped(wl->ssid.ssid_length, sizeof(wl->ssid.ssid));
    uint8_t key_len = capped(auth.key.key_length, sizeof(auth.key.key));
    // ssid_en is cut out of wl_basic_set, so the two columns agree; it holds the masked bit's own
    // value, which is 1 only if the mask is 1. key_time is four bytes in network order: 00 00 0e
    // 10 is stored as 3600. ssid_id only selects the row and is not changed.
    return RUN_UPDATE(fmt("update '%s' set wl_basic_set=%d,\t\tclient_number=%d,vlan_id=%d,ssid='%s',"
                          "\t\tssid_length=%d,secure_mode=%d,auth_type='%d',\t\tkey='%s',"
                          "key_length=%d,key_time=%d,ssid_en=%d where apmac='%s' and ssid_id=%d",
                          AP_SSID_TABLE, wl->wl_basic_set, wl->client_number, wl->vlan_id,
                          quote(wl->ssid.ssid, ssid_len, sizeof(wl->ssid.ssid)).c_str(), ssid_len,
                          wl->wlSecure.secure_mode, auth.auth_type,
                          quote(auth.key.key, key_len, sizeof(auth.key.key)).c_str(), key_len,
                          sqlap::addr_int(auth.key_time), wl->wl_basic_set & WL_BASIC_EN_BIT,
                          sqlap::mac_text(mac).c_str(), wl->ssid_id));
}

ac_ret update_reboot(const uint8_t *mac, const CONFIG_SCHED_REBOOT *reboot)
{
    // The cast matches %hd, so `time` is stored as a signed 16-bit number: 1380 stays 1380, while
    // a value above 32767 would come out negative.
    return RUN_UPDATE(fmt("update %s set reboot_en=%d,reboot_type=%d,\t\ttime=%hd where apmac='%s'",
                          AP_BASIC_TABLE, reboot->reboot_en, reboot->reboot_type,
                          static_cast<short>(reboot->time), sqlap::mac_text(mac).c_str()));
}

ac_ret update_alarm(const uint8_t *mac, const CONFIG_ALARM *alarm)
{
    // The cast gives the variadic call the int that %d expects, whatever the width of the field.
    return RUN_UPDATE(fmt("update %s set alarm_switch=%d,hostnum_limit=%d,\t\tstream_limit=%d "
                          "where apmac='%s'",
                          AP_BASIC_TABLE, alarm->alarm_switch, alarm->hostnum_limit,
                          static_cast<int>(alarm->stream_limit), sqlap::mac_text(mac).c_str()));
}

ac_ret update_version(const uint8_t *mac, const uint8_t *config_version)
{
    // At most two bytes are read, so the version needs no terminating NUL.
    return RUN_UPDATE(fmt("update %s set config_version='%s' where apmac='%s'", AP_BASIC_TABLE,
                          quote_text(config_version, 2).c_str(), sqlap::mac_text(mac).c_str()));
}

ac_ret update_alarm_event(const uint8_t *mac, const CONFIG_ALARM_EVENT *event)
{
    // pcIpAddr is already an integer and is stored as the structure holds it, without the
    // byte-order step that addr_int does for update_ip. The mail name and password may fill all 32
    // bytes without a NUL.
    return RUN_UPDATE(fmt("update %s set mailEnable=%d,mailName='%s',\t\tmailPwd='%s',"
                          "mailInterTime=%d,pcEnable=%d,pcIpAddr=%d where apmac='%s'",
                          AP_BASIC_TABLE, event->mailEnable, quote(event->mailName, 32, 32).c_str(),
                          quote(event->mailPwd, 32, 32).c_str(), event->mailInterTime,
                          event->pcEnable, static_cast<int>(event->pcIpAddr),
                          sqlap::mac_text(mac).c_str()));
}

ac_ret update_alarm_policy_name(const uint8_t *mac, const uint8_t *name)
{
    // There is no null check in this function; sqlite_apconfig_update refuses null data before it
    // gets here, and a direct caller has to do the same.
    return RUN_UPDATE(fmt("update %s set alarm_name='%s' where apmac='%s'", AP_BASIC_TABLE,
                          quote_text(name, AP_POLICY_NAME_LEN).c_str(),
                          sqlap::mac_text(mac).c_str()));
}

ac_ret update_reboot_policy_name(const uint8_t *mac, const uint8_t *name)
{
    return RUN_UPDATE(fmt("update %s set reboot_name='%s' where apmac='%s'", AP_BASIC_TABLE,
                          quote_text(name, AP_POLICY_NAME_LEN).c_str(),
                          sqlap::mac_text(mac).c_str()));
}

ac_ret update_password_name(const uint8_t *mac, const uint8_t *name)
{
    // Through sqlite_apconfig_update the name is never null; this check serves direct callers.
    if (!name)
        return AC_RET_ERROR;
    // SQLite accepts a quoted string where a table name is expected, so '%s' around the table
    // works like the bare name used in other statements. An empty name sets the column to empty
    // text.
    return RUN_UPDATE(fmt("update '%s' set pass_name='%s' where apmac='%s'", AP_BASIC_TABLE,
                          quote(name, AP_POLICY_NAME_LEN, AP_POLICY_NAME_LEN).c_str(),
                          sqlap::mac_text(mac).c_str()));
}

ac_ret update_qvlan_name(const uint8_t *mac, const uint8_t *name)
{
    if (!name)
        return AC_RET_ERROR;
    return RUN_UPDATE(fmt("update '%s' set qvlan_name='%s' where apmac='%s'", AP_BASIC_TABLE,
                          quote(name, AP_POLICY_NAME_LEN, AP_POLICY_NAME_LEN).c_str(),
                          sqlap::mac_text(mac).c_str()));
}

ac_ret update_wl_deploy(const uint8_t *mac, const uint8_t *name)
{
    if (!name)
        return AC_RET_ERROR;
    // Passing the field size as the length too lets the name run to its first NUL or to the full
    // field, the same text quote_text would give.
    return RUN_UPDATE(fmt("update %s set wl_deploy_name='%s' where apmac='%s'", AP_BASIC_TABLE,
                          quote(name, AP_POLICY_NAME_LEN, AP_POLICY_NAME_LEN).c_str(),
                          sqlap::mac_text(mac).c_str()));
}

ac_ret update_ap_qvlan_config(const uint8_t *mac, struct list_node *list_rf)
{
    if (!list_rf)
        return AC_RET_ERROR;
    struct list_node *pos;
    // Runs one statement per radio in the list; an empty list runs none and returns AC_RET_OK.
    list_for_each(pos, list_rf) {
        const CONFIG_WL_RF &r = list_entry(pos, struct config_wl_rf_list, list)->wl_rf;
        ac_ret ret = RUN_UPDATE(
            fmt("update '%s' set RF_basic_setting=%d,lan0_vlanid=%d,lan1_vlanid=%d,lan2_vlanid=%d,"
                "qvlan_truck_port='%s'         where apmac='%s' and radio=%d",
                AP_SSID_TABLE, r.RF_basic_setting, r.lan0_vlanid, r.lan1_vlanid, r.lan2_vlanid,
                quote_text(r.qvlan_truck_port, sizeof(r.qvlan_truck_port)).c_str(),
                sqlap::mac_text(mac).c_str(), r.RF_basic_setting & RF_BAND_BIT));
        // Stops at the first failure, and radios already written keep their new values. Running
        // the whole list again is harmless, since each statement sets fixed values.
        if (ret != AC_RET_OK)
            return ret;
    }
    return AC_RET_OK;
}

ac_ret update_client_num(const uint8_t *mac, const CONFIG_WL_BASIC *wl)
{
    // Touches one column, so the caller needs to fill only client_number and ssid_id; the SSID and
    // key in the row are left alone, unlike in update_wl_basic.
    return RUN_UPDATE(fmt("update '%s' set client_number=%d where apmac='%s' and ssid_id=%d",
                          AP_SSID_TABLE, wl->client_number, sqlap::mac_text(mac).c_str(),
                          wl->ssid_id));
}

ac_ret update_channel(const uint8_t *mac, const CONFIG_WL_RF *rf)
{
    // RF_basic_setting serves only to pick the radio's rows here and is not written; power,
    // bandwidth and policy name stay as they are.
    return RUN_UPDATE(fmt("update %s set expand_channel=%d,channel=%d where apmac='%s' and radio=%d",
                          AP_SSID_TABLE, rf->expand_channel, rf->channel,
                          sqlap::mac_text(mac).c_str(), rf->RF_basic_setting & RF_BAND_BIT));
}

/* ---- Full write and deletion ---- */

namespace {

// Used by both the full write and CONFIG_SQL_ADVANCE. The argument list grows by one under
// AC_CLOUD_EDITION, so the declaration of sqlite_add_apbasic has to change under the same macro.
ac_ret add_apbasic_of(APCONFIG *n)
{
    return sqlite_add_apbasic(n->ethaddr,
#ifdef AC_CLOUD_EDITION
                              n->ip, /* router_ip: where the AP was last heard from */
#endif
                              &n->info_basic, &n->info_reboot, &n->info_alarm,
                              &n->info_event, n->p_reboot_name, n->p_alarm_name, n->ap_type,
                              n->status, n->AP_config_version, n->p_pass_name,
                              n->p_wl_deploy_name, n->p_qvlan_name, n->product_id,
                              n->product_name);
}

// Hands over the node's own lists by address, so they must not change until the call returns.
ac_ret add_apssid_of(APCONFIG *n)
{
    return sqlite_add_apssid(n->ethaddr, &n->list_wl, &n->list_rf, n->p_wl_basic_policy_name,
                             n->p_wl_rf_policy_name);
}

} // namespace

ac_ret sqlite_apconfig_add(APCONFIG *node)
{
    if (!node)
        return AC_RET_NULL_POINTER;
    // Both writes are attempted before either result is judged, so a failed basic row does not
    // keep the SSID rows from being written.
    ac_ret basic = add_apbasic_of(node);
    ac_ret ssid = add_apssid_of(node);
    /* An AP without SSIDs has no SSID row to miss, so only its basic row
     * decides; otherwise both must have been written. */
    if (basic != AC_RET_OK || (ssid != AC_RET_OK && !list_empty(&node->list_wl)))
        return AC_RET_ERROR;
    return AC_RET_OK;
}

ac_ret sqlite_apbasic_del(const uint8_t *mac)
{
    // Calls run_built directly because RUN_UPDATE would print the update text on failure. Deleting
    // an AP that has no row is no error to SQLite.
    return run_built([&] { return fmt("delete from %s where apmac='%s'", AP_BASIC_TABLE,
                                      sqlap::mac_text(mac).c_str()); },
                     __func__, __LINE__, DELETE_FAIL);
}

ac_ret sqlite_apwlbasic_del(const uint8_t *mac)
{
    // The condition names only the MAC, so the SSID rows of all the AP's radios go at once.
    return run_built([&] { return fmt("delete from %s where apmac='%s'", AP_SSID_TABLE,
                                      sqlap::mac_text(mac).c_str()); },
                     __func__, __LINE__, DELETE_FAIL);
}

ac_ret sqlite_apconfig_del(const uint8_t *mac)
{
    // The two deletions do not check the pointer themselves, so it is done here before mac_text
    // reads the address.
    if (!mac)
        return AC_RET_NULL_POINTER;
    sqlite_apbasic_del(mac);
    return sqlite_apwlbasic_del(mac);
}

/* ---- The kinds ---- */

ac_ret sqlite_apconfig_update(int type, const uint8_t *mac, void *data)
{
    // This kind has nothing to store, and it is answered before the pointer check so that an entry
    // without MAC or data still succeeds.
    if (type == CONFIG_SQL_WL_POLICY_NAME)
        return AC_RET_OK;
    // The cases below cast `data` by `type` alone and dereference it, so null has to be stopped
    // here; a type paired with the wrong structure cannot be detected. If both pointers are null,
    // the line names the MAC.
    if (!mac || !data) {
        AC_ERR("type=%d without %s\n", type, mac ? "data" : "MAC");
        return AC_RET_ERROR;
    }
    // Only a view of `data` as bytes, used by the kinds whose data is bare text; the cast reads
    // nothing, so it does no harm for the others.
    auto *name = static_cast<const uint8_t *>(data);
    switch (type) {
    case CONFIG_SQL_LED:
        return update_led(mac, static_cast<const CONFIG_BASIC *>(data)->led_status);
    case CONFIG_SQL_STATUS:
        return update_status(mac, *static_cast<const uint8_t *>(data));
    case CONFIG_SQL_IP:
        return update_ip(mac, static_cast<const CONFIG_IP *>(data));
    case CONFIG_SQL_APNAME:
        return update_apname(mac, static_cast<const CONFIG_APNAME *>(data));
    case CONFIG_SQL_RF: {
        // The settings and the policy name travel in one structure because update_rf writes both
        // in a single statement.
        auto *rf = static_cast<const struct ap_rf_update *>(data);
        return update_rf(mac, &rf->wl_rf, rf->policy_name);
    }
    case CONFIG_SQL_WL_BASIC:
        return update_wl_basic(mac, static_cast<const CONFIG_WL_BASIC *>(data));
    case CONFIG_SQL_REBOOT:
        return update_reboot(mac, static_cast<const CONFIG_SCHED_REBOOT *>(data));
    case CONFIG_SQL_ALARM:
        return update_alarm(mac, static_cast<const CONFIG_ALARM *>(data));
    case CONFIG_SQL_VERSION:
        return update_version(mac, name);
    case CONFIG_SQL_ALARM_EVENT:
        return update_alarm_event(mac, static_cast<const CONFIG_ALARM_EVENT *>(data));
    case CONFIG_SQL_ALARM_NAME:
        return update_alarm_policy_name(mac, name);
    case CONFIG_SQL_REBOOT_NAME:
        return update_reboot_policy_name(mac, name);
    // This kind and CONFIG_SQL_ADVANCE take a whole APCONFIG, and the rows are keyed by its
    // ethaddr; `mac` is only checked for null.
    case CONFIG_SQL_WLRF:
        return add_apssid_of(static_cast<APCONFIG *>(data));
    case CONFIG_SQL_ADVANCE:
        return add_apbasic_of(static_cast<APCONFIG *>(data));
    case CONFIG_SQL_CLI_LIMIT:
        return update_client_num(mac, static_cast<const CONFIG_WL_BASIC *>(data));
    case CONFIG_SQL_CHANNEL:
        return update_channel(mac, static_cast<const CONFIG_WL_RF *>(data));
    case CONFIG_SQL_PASSWORD_NAME:
        return update_password_name(mac, name);
    case CONFIG_SQL_QVLAN_NAME:
        return update_qvlan_name(mac, name);
#ifndef AC_CLOUD_EDITION
    // Under AC_CLOUD_EDITION this case is left out, and the kind ends in the default branch.
    case CONFIG_SQL_QVLAN:
        return update_ap_qvlan_config(
            mac, &static_cast<APCONFIG *>(data)->list_rf);
#endif
    case CONFIG_SQL_WL_DEPLOY_NAME:
        return update_wl_deploy(mac, name);
    default:
        // An unknown kind is logged but reported as AC_RET_OK, so the caller does not see it as a
        // failed write.
        AC_ERR("type=%d\n", type);
        return AC_RET_OK;
    }
}
