/*
 * Policy stores: add, modify by difference, add-or-modify by operation,
 * delete by names and read by name, for the eight kinds, on `policy_db`.
 * Each kind is a table of column descriptions (ac_sql_policy_kinds.h); every
 * value goes into its statement as a bound parameter.
 */
#include "ac_sql_policy.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ac_sql.h"
#include "ac_sql_policy_kinds.h"

namespace policy_store {

namespace {

// The longest policy name in bytes. It caps name parameters, serves as the write limit of most
// text columns and is the distance between names in the packed array given to sqlite_del_policy,
// so changing it changes that array's layout as well.
constexpr uint16_t kName = AP_POLICY_NAME_LEN;

// These macros fill a `col` in the order name, offset, type, mode, field size, write limit, offset
// of the length. Numbers leave the last three at 0. Offsets are cast to 16 bits, so a described
// member must lie within the first 65536 bytes of its record.
#define U8(n, T, f, m) {n, static_cast<uint16_t>(offsetof(T, f)), C_U8, m, 0, 0, 0}
#define U16(n, T, f, m) {n, static_cast<uint16_t>(offsetof(T, f)), C_U16, m, 0, 0, 0}
#define S16(n, T, f, m) {n, static_cast<uint16_t>(offsetof(T, f)), C_S16, m, 0, 0, 0}
#define I32(n, T, f, m) {n, static_cast<uint16_t>(offsetof(T, f)), C_I32, m, 0, 0, 0}
// `sz` is the member's size, which a read zeroes and may fill; `w` is the most bytes a write takes
// from it. The two may differ, as with a 33-byte name written up to kName.
#define TXT(n, T, f, sz, w, m) {n, static_cast<uint16_t>(offsetof(T, f)), C_TEXT, m, sz, w, 0}
// A text whose length sits in another one-byte member, `l` of T2. Writes stop at that length, and
// so do reads when fill is called with by_length.
#define LTXT(n, T, f, sz, T2, l, m) \
    {n, static_cast<uint16_t>(offsetof(T, f)), C_LTEXT, m, sz, sz, static_cast<uint16_t>(offsetof(T2, l))}

/* The seven radio columns of a config_wl_rf / config_wl_rf_v2 at `r`. */
#define RADIO(T, r, sfx)                                                   \
    U8("RF_basic_setting" sfx, T, r.RF_basic_setting, M_CMP),               \
    U8("expand_channel" sfx, T, r.expand_channel, M_CMP),                   \
    U8("country_code" sfx, T, r.country_code, M_CMP),                       \
    U8("network_mode" sfx, T, r.network_mode, M_CMP),                       \
    U8("bandwidth" sfx, T, r.bandwidth, M_CMP),                             \
    U8("TXpower" sfx, T, r.TXpower, M_CMP),                                 \
    U8("channel" sfx, T, r.channel, M_CMP)

using WL = CONFIG_WL_POLICY;
// The order must be that of the table's columns: the insert names no columns and `select *` is
// read back by position. Enable must stay first, since insert_row and fill treat index 0 as
// enable. The text of ssid and key and their lengths are all M_ALWAYS, so an update writes text
// and length together.
const col kWlCols[] = {
    U8("enable", WL, enable, M_CMP),
    U8("ssid_id", WL, info_basic.ssid_id, M_CMP),
    U8("wl_basic_set", WL, info_basic.wl_basic_set, M_CMP),
    U8("client_number", WL, info_basic.client_number, M_CMP),
    S16("vlan_id", WL, info_basic.vlan_id, M_CMP),
    LTXT("ssid", WL, info_basic.ssid.ssid, 32, WL, info_basic.ssid.ssid_length, M_ALWAYS),
    U8("ssid_length", WL, info_basic.ssid.ssid_length, M_ALWAYS),
    U8("secure_mode", WL, info_basic.wlSecure.secure_mode, M_CMP),
    U8("auth_type", WL, info_basic.wlSecure.wpapsk_secure_mode.auth_type, M_CMP),
    LTXT("key", WL, info_basic.wlSecure.wpapsk_secure_mode.key.key, 64, WL,
         info_basic.wlSecure.wpapsk_secure_mode.key.key_length, M_ALWAYS),
    U8("key_length", WL, info_basic.wlSecure.wpapsk_secure_mode.key.key_length, M_ALWAYS),
    I32("key_time", WL, info_basic.wlSecure.wpapsk_secure_mode.key_time, M_ALWAYS),
    RADIO(WL, info_rf[0], "_24g"),
    RADIO(WL, info_rf[1], "_5g"),
    TXT("name", WL, name, 33, kName, M_NONE),
    U8("rssi_24g", WL, info_rf[0].rssi, M_CMP),
    U8("rssi_5g", WL, info_rf[1].rssi, M_CMP),
    U8("sta_timeout_24g", WL, info_rf[0].sta_timeout, M_CMP),
    U8("sta_timeout_5g", WL, info_rf[1].sta_timeout, M_CMP),
};

using WB = CONFIG_WL_BASIC_POLICY;
// Auth type, key and key time come from wpa_secure_mode here, where kWlCols takes them from
// wpapsk_secure_mode. The two radius columns exist only in this kind. Since several columns are
// M_ALWAYS, a modify updates a matching row even when no compared column differs.
const col kWlBasicCols[] = {
    U8("enable", WB, enable, M_CMP),
    TXT("name", WB, name, 33, kName, M_NONE),
    U8("ssid_id", WB, info_basic.ssid_id, M_CMP),
    U8("wl_basic_set", WB, info_basic.wl_basic_set, M_CMP),
    U8("client_number", WB, info_basic.client_number, M_CMP),
    S16("vlan_id", WB, info_basic.vlan_id, M_CMP),
    LTXT("ssid", WB, info_basic.ssid.ssid, 32, WB, info_basic.ssid.ssid_length, M_ALWAYS),
    U8("ssid_length", WB, info_basic.ssid.ssid_length, M_ALWAYS),
    U8("secure_mode", WB, info_basic.wlSecure.secure_mode, M_CMP),
    U8("auth_type", WB, info_basic.wlSecure.wpa_secure_mode.auth_type, M_CMP),
    LTXT("key", WB, info_basic.wlSecure.wpa_secure_mode.key.key, 64, WB,
         info_basic.wlSecure.wpa_secure_mode.key.key_length, M_ALWAYS),
    U8("key_length", WB, info_basic.wlSecure.wpa_secure_mode.key.key_length, M_ALWAYS),
    I32("key_time", WB, info_basic.wlSecure.wpa_secure_mode.key_time, M_ALWAYS),
    I32("radius_server", WB, info_basic.wlSecure.wpa_secure_mode.radius_server, M_ALWAYS),
    U16("radius_port", WB, info_basic.wlSecure.wpa_secure_mode.radius_port, M_ALWAYS),
};

using WR = CONFIG_WL_RF_POLICY;
// The radio half of kWlCols without the basic settings. Nothing here is M_ALWAYS, so a modify with
// equal values runs no update.
const col kWlRfCols[] = {
    U8("enable", WR, enable, M_CMP),
    TXT("name", WR, name, 33, kName, M_NONE),
    RADIO(WR, info_rf[0], "_24g"),
    RADIO(WR, info_rf[1], "_5g"),
    U8("rssi_24g", WR, info_rf[0].rssi, M_CMP),
    U8("rssi_5g", WR, info_rf[1].rssi, M_CMP),
    U8("sta_timeout_24g", WR, info_rf[0].sta_timeout, M_CMP),
    U8("sta_timeout_5g", WR, info_rf[1].sta_timeout, M_CMP),
};

using RB = CONFIG_REBOOT_POLICY;
// The name is the third column here and the second in most other kinds; name_of finds it by its
// column name, so the position is free as long as it matches the table.
const col kRebootCols[] = {
    U8("enable", RB, enable, M_CMP),
    U8("led_status", RB, led_status, M_CMP),
    TXT("name", RB, name, 32, kName, M_NONE),
    U8("reboot_en", RB, info_reboot.reboot_en, M_CMP),
    U8("reboot_type", RB, info_reboot.reboot_type, M_CMP),
    S16("time", RB, info_reboot.time, M_CMP),
};

using AL = CONFIG_ALARM_POLICY;
// The three switches mailEnable, pcEnable and alarm_switch are written at every modify; the
// settings that go with them are written only when they differ from the row.
const col kAlarmCols[] = {
    U8("enable", AL, enable, M_CMP),
    TXT("name", AL, name, 32, kName, M_NONE),
    U8("mailEnable", AL, info_event.mailEnable, M_ALWAYS),
    TXT("mailName", AL, info_event.mailName, 33, kName, M_CMP),
    TXT("mailPwd", AL, info_event.mailPwd, 33, kName, M_CMP),
    U16("mailInterTime", AL, info_event.mailInterTime, M_CMP),
    U8("pcEnable", AL, info_event.pcEnable, M_ALWAYS),
    I32("pcIpAddr", AL, info_event.pcIpAddr, M_CMP),
    U8("alarm_switch", AL, info_alarm.alarm_switch, M_ALWAYS),
    U8("hostnum_limit", AL, info_alarm.hostnum_limit, M_CMP),
    I32("stream_limit", AL, info_alarm.stream_limit, M_CMP),
};

/* The AP login and VLAN kinds modify every column but enable and name. */
using PW = CONFIG_PASSWORD_POLICY;
// update_all takes just the M_ALWAYS columns and does no comparison, so a column marked M_CMP in
// this table would be inserted and read but not updated.
const col kPasswordCols[] = {
    U8("enable", PW, enable, M_NONE),
    TXT("name", PW, name, 33, kName, M_NONE),
    TXT("user", PW, username, 33, kName, M_ALWAYS),
    TXT("pwd", PW, password, 33, kName, M_ALWAYS),
    U8("web_on_off", PW, web_on_off, M_ALWAYS),
};

using QV = CONFIG_QVLAN_POLICY;
// Updated through update_all as well, so each changeable column has to be M_ALWAYS. The port text
// may use all 10 bytes of its member without a terminating NUL, as the write is bounded by the
// size.
const col kQvlanCols[] = {
    U8("enable", QV, enable, M_NONE),
    TXT("name", QV, name, 32, kName, M_NONE),
    U8("open_qvlan", QV, vlan_en, M_ALWAYS),
    U16("qvlan_pvid", QV, qvlan_pvid, M_ALWAYS),
    U16("manage_vlan", QV, manage_vlan, M_ALWAYS),
    U16("lan0_vlanid", QV, lan0_vlanid, M_ALWAYS),
    U16("lan1_vlanid", QV, lan1_vlanid, M_ALWAYS),
    U16("lan2_vlanid", QV, lan2_vlanid, M_ALWAYS),
    TXT("qvlan_truck_port", QV, qvlan_truck_port, 10, 10, M_ALWAYS),
};

using DP = CONFIG_WL_DEPLOY_POLICY;
// Compared columns only: a modify that changes just drivpwr writes that one column.
const col kDeployCols[] = {
    U8("enable", DP, enable, M_CMP),
    TXT("name", DP, name, 32, kName, M_NONE),
    U8("penetration", DP, penetration, M_CMP),
    U8("deploy", DP, deploy, M_CMP),
    U8("drivpwr", DP, drivpwr, M_CMP),
};

// The column count comes from sizeof, so `c` must be the array itself, not a pointer to it. The
// record size is what get_by_name zeroes when `clear` is set.
#define KIND(t, c, r, clear) {t, c, static_cast<int>(sizeof(c) / sizeof(c[0])), sizeof(r), clear}

/* The bytes of a text the store writes: to the first NUL, at most `max`. */
size_t text_len(const uint8_t *t, size_t max)
{
    return strnlen(reinterpret_cast<const char *>(t), max);
}

/* The bytes of a text column of the record as written. */
std::string rec_text(const col &c, const uint8_t *rec)
{
    // The shortest of three bounds wins: the write limit, the length member for a C_LTEXT, and the
    // first NUL. An ssid member holding \"abcdefgh\" with length 5 gives \"abcde\"; a length of 40
    // is held to the limit of 32; a length of 0 gives an empty text.
    size_t max = c.wmax;
    if (c.type == C_LTEXT) {
        size_t l = rec[c.len_off];
        if (l < max)
            max = l;
    }
    return std::string(reinterpret_cast<const char *>(rec + c.off), text_len(rec + c.off, max));
}

} // namespace

// With the last argument true, a read zeroes the whole record before filling it, so members
// without a column end as 0. With false, such members keep what the caller had in them.
// report_bad_cols tells kinds apart by address, so pass these objects on by reference and don't
// copy them.
const kind K_WL = KIND("wl_policy", kWlCols, CONFIG_WL_POLICY, true);
const kind K_WL_BASIC = KIND("wl_basic_policy", kWlBasicCols, CONFIG_WL_BASIC_POLICY, true);
const kind K_WL_RF = KIND("wl_radio_policy", kWlRfCols, CONFIG_WL_RF_POLICY, true);
const kind K_REBOOT = KIND("reboot_policy", kRebootCols, CONFIG_REBOOT_POLICY, false);
const kind K_ALARM = KIND("alarm_policy", kAlarmCols, CONFIG_ALARM_POLICY, false);
const kind K_PASSWORD = KIND("password_policy", kPasswordCols, CONFIG_PASSWORD_POLICY, false);
const kind K_QVLAN = KIND("qvlan_policy", kQvlanCols, CONFIG_QVLAN_POLICY, false);
const kind K_DEPLOY = KIND("wl_deploy_policy", kDeployCols, CONFIG_WL_DEPLOY_POLICY, false);

// Runs one statement from prepare to finalize. `bind` and `on_row` may be empty; rows are then
// stepped over. The result is SQLITE_OK when the statement ran to its end, SQLITE_ABORT when
// `on_row` returned false, otherwise SQLite's code. *err is written on failure except for
// SQLITE_ABORT, so callers start with an empty string.
int run(sqlite3 *h, const std::string &sql, const std::function<int(sqlite3_stmt *)> &bind,
        const std::function<bool(const row_t &)> &on_row, std::string *err)
{
    // A closed store is reported here with a message of its own, since there is no handle to ask
    // for one.
    if (!h) {
        if (err)
            *err = AC_SQL_CLOSED_MSG;
        return SQLITE_MISUSE;
    }
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
    // A failed bind skips the stepping, so a statement with missing parameters is not executed.
    if (rc == SQLITE_OK && bind)
        rc = bind(st);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (!on_row)
                continue;
            const int n = sqlite3_column_count(st);
            row_t row(static_cast<size_t>(n));
            for (int i = 0; i < n; i++) {
                // The text is fetched before the byte count: sqlite3_column_text may convert the
                // value, and sqlite3_column_bytes then gives the size of the converted form. A
                // NULL column yields a null pointer and stays an empty optional, distinct from an
                // empty text.
                const unsigned char *t = sqlite3_column_text(st, i);
                if (t)
                    row[i] = std::string(reinterpret_cast<const char *>(t),
                                         static_cast<size_t>(sqlite3_column_bytes(st, i)));
            }
            // The callback refused the row: stop stepping and let the caller see SQLITE_ABORT.
            if (!on_row(row)) {
                rc = SQLITE_ABORT;
                break;
            }
        }
        // The normal end of stepping is SQLITE_DONE; turning it into SQLITE_OK gives callers a
        // single value to test.
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    // The message is copied before the finalize, because it belongs to the connection and later
    // calls on it may replace it.
    if (rc != SQLITE_OK && rc != SQLITE_ABORT && err)
        *err = sqlite3_errmsg(h);
    // Reached on every path that tried to prepare. After a failed prepare `st` is null, which
    // sqlite3_finalize accepts as a no-op.
    sqlite3_finalize(st);
    return rc;
}

// Both 16-bit types come back unsigned, in 0 to 65535: a vlan_id of -1 gives 65535. differs masks
// the stored number in the same way, and bind_col restores the sign. A text column gives 0.
long rec_number(const col &c, const uint8_t *rec)
{
    switch (c.type) {
    case C_U8:
        return rec[c.off];
    case C_U16:
    case C_S16: {
        // Copied bytewise, as `rec` is a plain byte pointer and the access should not depend on
        // alignment or type.
        uint16_t v;
        memcpy(&v, rec + c.off, sizeof v);
        return v;
    }
    case C_I32: {
        int32_t v;
        memcpy(&v, rec + c.off, sizeof v);
        return v;
    }
    default:
        return 0;
    }
}

// Binds column `c` of the record to parameter `idx`, which SQLite counts from 1. Numbers go in as
// integers and texts with an explicit size, so the text needs no terminating NUL.
int bind_col(sqlite3_stmt *st, int idx, const col &c, const uint8_t *rec)
{
    if (c.type == C_TEXT || c.type == C_LTEXT) {
        std::string t = rec_text(c, rec);
        // `t` is gone when this function returns, while the statement runs later; SQLITE_TRANSIENT
        // makes SQLite take its own copy.
        return sqlite3_bind_text(st, idx, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
    long v = rec_number(c, rec);
    // rec_number returned the bits unsigned. A C_S16 is stored with its sign, so 65535 goes in as
    // -1, while a C_U16 of 65535 stays 65535.
    if (c.type == C_S16)
        v = static_cast<int16_t>(static_cast<uint16_t>(v));
    return sqlite3_bind_int(st, idx, static_cast<int>(v));
}

// Takes at most kName bytes, so a name that fills its slot without a NUL does not run into the
// next one.
int bind_name(sqlite3_stmt *st, int idx, const void *name)
{
    const auto *t = static_cast<const char *>(name);
    return sqlite3_bind_text(st, idx, t, static_cast<int>(strnlen(t, kName)), SQLITE_TRANSIENT);
}

// Writes a row into a record by position. The row must hold at least k.ncols values: the caller
// checks that, as this function does not. `skip_enable` leaves the record's enable as it was, and
// `by_length` cuts length-bound texts to their stored length.
void fill(const kind &k, const row_t &row, uint8_t *rec, bool skip_enable, bool by_length)
{
    /* Numbers first: a length-bound text reads its length from the record. */
    for (int pass = 0; pass < 2; pass++) {
        for (int i = skip_enable ? 1 : 0; i < k.ncols; i++) {
            const col &c = k.cols[i];
            const bool text = c.type == C_TEXT || c.type == C_LTEXT;
            // The first pass takes the numbers, the second the texts.
            if (text != (pass == 1))
                continue;
            const std::optional<std::string> &v = row[static_cast<size_t>(i)];
            if (!text) {
                // NULL and text that is no number both become 0. The value is then narrowed to the
                // member's width: 300 in a C_U8 column becomes 44.
                const int n = v ? atoi(v->c_str()) : 0;
                if (c.type == C_U8) {
                    rec[c.off] = static_cast<uint8_t>(n);
                } else if (c.type == C_I32) {
                    const int32_t x = n;
                    memcpy(rec + c.off, &x, sizeof x);
                } else {
                    const uint16_t x = static_cast<uint16_t>(n);
                    memcpy(rec + c.off, &x, sizeof x);
                }
                continue;
            }
            // The whole member is cleared first, so no tail of an earlier, longer value remains
            // and a NULL column leaves an empty text.
            memset(rec + c.off, 0, c.field);
            if (!v)
                continue;
            size_t max = c.field;
            // With a stored ssid \"office\" and length 4, four bytes are copied: \"offi\". A
            // length at or above the member's size leaves the limit at that size. A text that
            // fills the member has no NUL behind it.
            if (c.type == C_LTEXT && by_length && rec[c.len_off] < max)
                max = rec[c.len_off];
            const size_t n = strnlen(v->c_str(), v->size() < max ? v->size() : max);
            memcpy(rec + c.off, v->data(), n);
        }
    }
    /* A length above the field counts as the field's size. */
    for (int i = 0; i < k.ncols; i++) {
        const col &c = k.cols[i];
        if (c.type == C_LTEXT && by_length && rec[c.len_off] > c.field)
            rec[c.len_off] = static_cast<uint8_t>(c.field);
    }
}

// Logs a row whose column count does not match the kind. `listing` selects between the two
// wordings. Kinds and cases not named here log nothing, so the caller must still report the
// failure itself, as modify does with its select error line.
void report_bad_cols(const kind &k, bool listing, int found, const char *fn, int line)
{
    if (&k == &K_WL_BASIC) {
        if (listing)
            AC_ERR_AT(fn, line, "%d,%d", found, k.ncols);
        else
            AC_ERR_AT(fn, line, "");
    } else if (&k == &K_WL_RF) {
        if (listing)
            AC_ERR_AT(fn, line, "n_column:%d,%d", found, k.ncols);
        else
            AC_ERR_AT(fn, line, "%d,%d\n", found, k.ncols);
    } else if (listing && &k == &K_QVLAN) {
        AC_ERR_AT(fn, line, "%d,%d", found, k.ncols);
    } else if (listing && &k == &K_DEPLOY) {
        AC_ERR_AT(fn, line, "n_column is %d\n", found);
    }
}

// run leaves the message empty when a row callback stopped it, so the text for the code is used
// instead. The result may point into `err`, which has to outlive its use.
const char *select_errmsg(int rc, const std::string &err)
{
    return err.empty() ? sqlite3_errstr(rc) : err.c_str();
}

} // namespace policy_store

using namespace policy_store;

namespace {

/* Insert of one record: all columns in the table's order, bound (with
 * `enable_one`, enable is written as 1). With `fn`, the statement is first
 * printed as the debug line of that function and line. SQLite's result;
 * *err its message. */
int insert_row(const kind &k, const uint8_t *rec, std::string *err, bool enable_one = false,
               const char *fn = nullptr, int line = 0)
{
    // Builds one placeholder per column, for instance \"insert into wl_deploy_policy
    // values(?,?,?,?,?)\". As no column names are given, SQLite refuses the insert if the table
    // has another number of columns.
    std::string sql = std::string("insert into ") + k.table + " values(";
    for (int i = 0; i < k.ncols; i++)
        sql += i ? ",?" : "?";
    sql += ")";
    // The printed statement contains question marks in place of the values, so no key or password
    // of the record reaches the log.
    if (fn)
        AC_COLOUR("34", "%s[%d]cmd:%s\n", fn, line, sql.c_str());
    // The hold lives until the return and so covers the whole statement.
    ac_sql_hold hold(policy_db);
    return run(hold.handle(), sql, [&](sqlite3_stmt *st) {
        int r = SQLITE_OK;
        // Column i goes to parameter i + 1. With `enable_one` the record's own enable is not read.
        // The first failed bind ends the loop and its code goes back through run.
        for (int i = 0; i < k.ncols && r == SQLITE_OK; i++)
            r = (i == 0 && enable_one) ? sqlite3_bind_int(st, 1, 1) : bind_col(st, i + 1, k.cols[i], rec);
        return r;
    }, {}, err);
}

/* The add of the kinds table: the insert, its failure reported as such. */
ac_ret insert(const kind &k, const uint8_t *rec, const char *fn, int line, bool show = false)
{
    std::string err;
    // Just a caller that asks with `show` gets the statement printed; `fn` and `line` are those of
    // the public function, so log lines point there.
    int rc = insert_row(k, rec, &err, false, show ? fn : nullptr, line);
    if (rc != SQLITE_OK) {
        AC_ERR_AT(fn, line, "insert error,ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

/* Whether the record's value of column c differs from the row's. */
bool differs(const col &c, const uint8_t *rec, const std::optional<std::string> &stored)
{
    // NULL counts as different from any value, so the update replaces it even by 0 or an empty
    // text.
    if (!stored)
        return true;
    // The record's side is cut as bind_col would write it, so the comparison is against the text
    // that would be stored, over at most kName bytes.
    if (c.type == C_TEXT || c.type == C_LTEXT)
        return strncmp(stored->c_str(), rec_text(c, rec).c_str(), kName) != 0;
    // The stored number is reduced to the column's width before comparing, to match rec_number. A
    // C_S16 stored as -1 becomes 65535 and equals a record holding -1; without the mask it would
    // look changed at every modify.
    long s = atoi(stored->c_str());
    switch (c.type) {
    case C_U8:
        s &= 0xff;
        break;
    case C_U16:
    case C_S16:
        s &= 0xffff;
        break;
    default:
        s = static_cast<int32_t>(s);
        break;
    }
    return s != rec_number(c, rec);
}

// Finds the name inside the record through the column table, as its place differs between kinds.
// Each kind here has a \"name\" column; the start of the record is just the fallback.
const uint8_t *name_of(const kind &k, const uint8_t *rec)
{
    for (int i = 0; i < k.ncols; i++)
        if (strcmp(k.cols[i].name, "name") == 0)
            return rec + k.cols[i].off;
    return rec;
}

/* Runs "update T set <cols> where name=?" for the columns of `which`. */
int update_cols(sqlite3 *h, const kind &k, const uint8_t *rec, const std::vector<int> &which, std::string *err,
                const char *fn, int line, const char *debug_label)
{
    // For K_DEPLOY and columns 2 and 4 this gives \"update wl_deploy_policy set
    // penetration=?,drivpwr=? where name=?\". `which` must not be empty, as SQL has no update with
    // an empty set list; modify skips that case.
    std::string sql = std::string("update ") + k.table + " set ";
    for (size_t j = 0; j < which.size(); j++) {
        sql += j ? "," : "";
        sql += k.cols[which[j]].name;
        sql += "=?";
    }
    sql += " where name=?";
    if (debug_label)
    {
        // The label's first letter picks the colour of the debug line: \"msg_head\" takes the
        // first branch, \"tmp_buf\" the second.
        if (debug_label[0] == 'm')
            AC_COLOUR("1;31", "%s[%d]%s:%s\n", fn, line, debug_label, sql.c_str());
        else
            AC_COLOUR("34", "%s[%d]%s:%s\n", fn, line, debug_label, sql.c_str());
    }
    const uint8_t *name = name_of(k, rec);
    return run(h, sql, [&](sqlite3_stmt *st) {
        int r = SQLITE_OK;
        // Parameters follow the order of `which`, and the name comes last: with two columns they
        // are 1 and 2, the name is 3.
        int idx = 1;
        for (int i : which) {
            if (r == SQLITE_OK)
                r = bind_col(st, idx, k.cols[i], rec);
            idx++;
        }
        return r == SQLITE_OK ? bind_name(st, idx, name) : r;
    }, {}, err);
}

/*
 * Modify by difference: for every row of the record's name, the compared
 * columns that differ and the always-written ones. An empty change runs no
 * update: the row already holds the record's values.
 */
ac_ret modify(const kind &k, const uint8_t *rec, const char *fn, int line, const char *debug_label = nullptr)
{
    const uint8_t *name = name_of(k, rec);
    ac_sql_hold hold(policy_db);
    sqlite3 *h = hold.handle();
    // The rows are gathered first and updated after the select has been finalized, so the table is
    // not changed while it is being read.
    std::vector<row_t> rows;
    std::string err;
    int rc = run(h, std::string("select * from ") + k.table + " where name=?1",
                 [&](sqlite3_stmt *st) { return bind_name(st, 1, name); },
                 [&](const row_t &row) {
                     // Columns are compared by position, so a row of another width cannot be
                     // matched up. Refusing it makes run return SQLITE_ABORT, and then no row is
                     // updated.
                     if (static_cast<int>(row.size()) != k.ncols) {
                         report_bad_cols(k, false, static_cast<int>(row.size()), fn, line);
                         return false;
                     }
                     rows.push_back(row);
                     return true;
                 },
                 &err);
    // No row of that name means no pass through the loop and AC_RET_OK. If several rows share the
    // name, each is compared with its own copy read above, while an update reaches all of them; a
    // later pass may thus write the same values again.
    for (const row_t &row : rows) {
        if (rc != SQLITE_OK)
            break;
        std::vector<int> which;
        for (int i = 0; i < k.ncols; i++) {
            const col &c = k.cols[i];
            if (c.mode == M_ALWAYS || (c.mode == M_CMP && differs(c, rec, row[static_cast<size_t>(i)])))
                which.push_back(i);
        }
        if (which.empty())
            continue;
        std::string uerr;
        int urc = update_cols(h, k, rec, which, &uerr, fn, line, debug_label);
        if (urc != SQLITE_OK) {
            AC_ERR_AT(fn, line, "update error,ret=%d,errmsg=%s\n", urc, uerr.c_str());
            // Ends the loop at the next row and makes the modify fail. The select error line below
            // is then logged too, after the update error.
            rc = SQLITE_ABORT;
        }
    }
    if (rc != SQLITE_OK) {
        AC_ERR_AT(fn, line, "select error,ret=%d,errmsg=%s\n", rc, select_errmsg(rc, err));
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

/* Full update of the AP login and VLAN kinds: every column but enable and
 * name, for the rows of the record's name. */
int update_all(const kind &k, const uint8_t *rec, std::string *err)
{
    // Unlike modify this reads nothing first, and an update that matches no row still returns
    // SQLITE_OK.
    std::vector<int> which;
    for (int i = 0; i < k.ncols; i++)
        if (k.cols[i].mode == M_ALWAYS)
            which.push_back(i);
    ac_sql_hold hold(policy_db);
    return update_cols(hold.handle(), k, rec, which, err, __func__, __LINE__, nullptr);
}

/* Read by name: every row of the name fills the record (the last wins). */
ac_ret get_by_name(const kind &k, uint8_t *rec, const char *name, const char *fn, int line)
{
    // The public read functions leave the null check of their record to this one.
    if (!rec)
        return AC_RET_NULL_POINTER;
    // A null name is searched as an empty one. A longer name is cut to kName bytes, the same limit
    // bind_name applies to names being compared.
    char key[kName + 1] = {0};
    if (name)
        memcpy(key, name, strnlen(name, kName));
    std::string err;
    int rc;
    {
        // The inner block ends the hold before any error is logged.
        ac_sql_hold hold(policy_db);
        rc = run(hold.handle(), std::string("select * from ") + k.table + " where name=?1",
                 [&](sqlite3_stmt *st) { return bind_name(st, 1, key); },
                 [&](const row_t &row) {
                     if (static_cast<int>(row.size()) != k.ncols)
                         return false;
                     // Done per matching row and not up front: when no row has the name, the
                     // record stays untouched and the result is still AC_RET_OK, so the return
                     // value does not tell the caller whether the policy exists.
                     if (k.clear_on_read)
                         memset(rec, 0, k.rec_size);
                     fill(k, row, rec, false, true);
                     return true;
                 },
                 &err);
    }
    if (rc != SQLITE_OK) {
        AC_ERR_AT(fn, line, "select error,ret=%d,errmsg=%s\n", rc, select_errmsg(rc, err));
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Table and column names cannot be bound as parameters and go into the SQL text itself, so they
// are held to ASCII letters, digits and underscores. Null and empty names are refused.
bool plain_identifier(const char *s)
{
    if (!s || !*s)
        return false;
    for (; *s; s++)
        if (!((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z') || (*s >= '0' && *s <= '9') || *s == '_'))
            return false;
    return true;
}

const uint8_t *bytes(const void *p)
{
    return static_cast<const uint8_t *>(p);
}

} // namespace

/* ---- Add ---- */

#define NULL_CHECK(p)                   \
    do {                                \
        if (!(p))                       \
            return AC_RET_NULL_POINTER; \
    } while (0)

// The add functions differ in their kind alone. None looks for an existing row of the same name;
// whether a duplicate is accepted is up to the table.
ac_ret sqlite_wl_policy_add(const CONFIG_WL_POLICY *p)
{
    NULL_CHECK(p);
    return insert(K_WL, bytes(p), __func__, __LINE__);
}

ac_ret sqlite_wl_basic_policy_add(const CONFIG_WL_BASIC_POLICY *p)
{
    NULL_CHECK(p);
    return insert(K_WL_BASIC, bytes(p), __func__, __LINE__);
}

ac_ret sqlite_wl_rf_policy_add(const CONFIG_WL_RF_POLICY *p)
{
    NULL_CHECK(p);
    // The one add that also prints its statement.
    return insert(K_WL_RF, bytes(p), __func__, __LINE__, true);
}

ac_ret sqlite_reboot_policy_add(const CONFIG_REBOOT_POLICY *p)
{
    NULL_CHECK(p);
    return insert(K_REBOOT, bytes(p), __func__, __LINE__);
}

ac_ret sqlite_alarm_policy_add(const CONFIG_ALARM_POLICY *p)
{
    NULL_CHECK(p);
    return insert(K_ALARM, bytes(p), __func__, __LINE__);
}

ac_ret sqlite_wl_deploy_policy_add(const CONFIG_WL_DEPLOY_POLICY *p)
{
    NULL_CHECK(p);
    return insert(K_DEPLOY, bytes(p), __func__, __LINE__);
}

/* ---- Modify ---- */

ac_ret sqlite_wl_policy_modify(const CONFIG_WL_POLICY *p)
{
    NULL_CHECK(p);
    return modify(K_WL, bytes(p), __func__, __LINE__);
}

ac_ret sqlite_wl_basic_policy_modify(const CONFIG_WL_BASIC_POLICY *p)
{
    NULL_CHECK(p);
    return modify(K_WL_BASIC, bytes(p), __func__, __LINE__);
}

ac_ret sqlite_wl_rf_policy_modify(const CONFIG_WL_RF_POLICY *p)
{
    NULL_CHECK(p);
    // The label turns on the debug print of the update statement, here and in the deploy kind.
    return modify(K_WL_RF, bytes(p), __func__, __LINE__, "msg_head");
}

ac_ret sqlite_reboot_policy_modify(const CONFIG_REBOOT_POLICY *p)
{
    NULL_CHECK(p);
    return modify(K_REBOOT, bytes(p), __func__, __LINE__);
}

ac_ret sqlite_alarm_policy_modify(const CONFIG_ALARM_POLICY *p)
{
    NULL_CHECK(p);
    return modify(K_ALARM, bytes(p), __func__, __LINE__);
}

ac_ret sqlite_wl_deploy_policy_modify(const CONFIG_WL_DEPLOY_POLICY *p)
{
    NULL_CHECK(p);
    return modify(K_DEPLOY, bytes(p), __func__, __LINE__, "tmp_buf");
}

/* ---- Add-or-modify ---- */

#define DISPATCH(add, mod)                   \
    do {                                     \
        if (type == AC_OP_ADD)               \
            return add(p);                   \
        if (type == AC_OP_MODIFY)            \
            return mod(p);                   \
        AC_ERR("\n");                        \
        return AC_RET_ERROR;                 \
    } while (0)

// Other operations than add and modify are logged and fail. The null check sits in the called
// function, so a null record with an unknown operation gives AC_RET_ERROR, not
// AC_RET_NULL_POINTER.
ac_ret sqlite_wl_policy_handle(int type, const CONFIG_WL_POLICY *p)
{
    DISPATCH(sqlite_wl_policy_add, sqlite_wl_policy_modify);
}

ac_ret sqlite_wl_basic_policy_handle(int type, const CONFIG_WL_BASIC_POLICY *p)
{
    DISPATCH(sqlite_wl_basic_policy_add, sqlite_wl_basic_policy_modify);
}

ac_ret sqlite_wl_rf_policy_handle(int type, const CONFIG_WL_RF_POLICY *p)
{
    DISPATCH(sqlite_wl_rf_policy_add, sqlite_wl_rf_policy_modify);
}

ac_ret sqlite_reboot_policy_handle(int type, const CONFIG_REBOOT_POLICY *p)
{
    DISPATCH(sqlite_reboot_policy_add, sqlite_reboot_policy_modify);
}

ac_ret sqlite_alarm_policy_handle(int type, const CONFIG_ALARM_POLICY *p)
{
    DISPATCH(sqlite_alarm_policy_add, sqlite_alarm_policy_modify);
}

ac_ret sqlite_wl_deploy_policy_handle(int type, const CONFIG_WL_DEPLOY_POLICY *p)
{
    DISPATCH(sqlite_wl_deploy_policy_add, sqlite_wl_deploy_policy_modify);
}

// Differs from the DISPATCH handlers in two ways: the record is checked before the operation, and
// an unknown operation returns AC_RET_OK without touching the store.
ac_ret sqlite_password_policy_handle(int type, const CONFIG_PASSWORD_POLICY *p)
{
    NULL_CHECK(p);
    if (type != AC_OP_ADD && type != AC_OP_MODIFY)
        return AC_RET_OK;
    std::string err;
    // A new row gets enable 1 whatever the record says; a modify leaves the stored enable alone,
    // as that column is M_NONE.
    int rc = type == AC_OP_ADD ? insert_row(K_PASSWORD, bytes(p), &err, true)
                               : update_all(K_PASSWORD, bytes(p), &err);
    if (rc != SQLITE_OK) {
        AC_ERR("select error,ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

ac_ret sqlite_qvlan_policy_handle(int type, const CONFIG_QVLAN_POLICY *p)
{
    NULL_CHECK(p);
    if (type != AC_OP_ADD && type != AC_OP_MODIFY)
        return AC_RET_OK;
    std::string err;
    // Here the record's own enable is inserted, unlike in the password kind.
    int rc = type == AC_OP_ADD ? insert_row(K_QVLAN, bytes(p), &err) : update_all(K_QVLAN, bytes(p), &err);
    if (rc != SQLITE_OK) {
        AC_ERR("insert or update qvlan_policy error,ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

/* ---- Read by name ---- */

ac_ret sqlite_wl_policy_get_by_name(CONFIG_WL_POLICY *p, const char *name)
{
    return get_by_name(K_WL, reinterpret_cast<uint8_t *>(p), name, __func__, __LINE__);
}

ac_ret sqlite_wl_basic_policy_get_by_name(CONFIG_WL_BASIC_POLICY *p, const char *name)
{
    return get_by_name(K_WL_BASIC, reinterpret_cast<uint8_t *>(p), name, __func__, __LINE__);
}

ac_ret sqlite_wl_rf_policy_get_by_name(CONFIG_WL_RF_POLICY *p, const char *name)
{
    return get_by_name(K_WL_RF, reinterpret_cast<uint8_t *>(p), name, __func__, __LINE__);
}

ac_ret sqlite_reboot_policy_obtain_by_name(CONFIG_REBOOT_POLICY *p, const char *name)
{
    // This kind is not cleared on read, so members without a column keep the caller's contents.
    return get_by_name(K_REBOOT, reinterpret_cast<uint8_t *>(p), name, __func__, __LINE__);
}

ac_ret sqlite_alarm_policy_obtain_by_name(CONFIG_ALARM_POLICY *p, const char *name)
{
    return get_by_name(K_ALARM, reinterpret_cast<uint8_t *>(p), name, __func__, __LINE__);
}

ac_ret sqlite_get_password_policy_by_name(CONFIG_PASSWORD_POLICY *p, const char *name)
{
    return get_by_name(K_PASSWORD, reinterpret_cast<uint8_t *>(p), name, __func__, __LINE__);
}

ac_ret sqlite_get_qvlan_policy_by_name(CONFIG_QVLAN_POLICY *p, const char *name)
{
    return get_by_name(K_QVLAN, reinterpret_cast<uint8_t *>(p), name, __func__, __LINE__);
}

ac_ret sqlite_get_wl_deploy_policy_by_name(CONFIG_WL_DEPLOY_POLICY *p, const char *name)
{
    return get_by_name(K_DEPLOY, reinterpret_cast<uint8_t *>(p), name, __func__, __LINE__);
}

/* ---- Delete by names ---- */

ac_ret sqlite_del_policy(const char *table, const char *column, int n, const uint8_t *names)
{
    // `names` is a packed array of n slots of kName bytes each, so name i starts at i * kName;
    // shorter names end at their NUL. An empty list is an error, not a delete of nothing.
    if (!names || n <= 0)
        return AC_RET_ERROR;
    if (!plain_identifier(table) || !plain_identifier(column)) {
        AC_ERR("\n");
        return AC_RET_ERROR;
    }
    /* Bound names, a few hundred per statement, all in one transaction. */
    constexpr int kChunk = 500;
    // The ap_client table is reached through `db`, the others through `policy_db`. The check above
    // has already ruled out a null `table`.
    const bool on_db = strcmp(table, "ap_client") == 0;
    ac_sql_hold hold(on_db ? db : policy_db);
    sqlite3 *h = hold.handle();
    std::string err;
    // Up to kChunk names fit one statement, which SQLite applies as a whole, so a transaction is
    // opened just for longer lists.
    int rc = n > kChunk ? run(h, "begin", {}, {}, &err) : (h ? SQLITE_OK : SQLITE_MISUSE);
    // With a short list and a closed store run is not called at all, so the message is set here.
    if (!h)
        err = AC_SQL_CLOSED_MSG;
    for (int from = 0; rc == SQLITE_OK && from < n; from += kChunk) {
        // 1200 names go in chunks of 500, 500 and 200. Each name adds a parameter and a level to
        // the chain of \"or\" terms, and SQLite limits both per statement.
        const int m = n - from < kChunk ? n - from : kChunk;
        std::string sql = std::string("delete from ") + table + " where ";
        for (int i = 0; i < m; i++)
            sql += std::string(i ? " or " : "") + column + "=?";
        rc = run(h, sql, [&](sqlite3_stmt *st) {
            int r = SQLITE_OK;
            for (int i = 0; i < m && r == SQLITE_OK; i++)
                r = bind_name(st, i + 1, names + static_cast<size_t>(from + i) * kName);
            return r;
        }, {}, &err);
    }
    // A failure in a later chunk takes back the chunks before it. No error string is passed, so
    // `err` keeps the message of the statement that failed.
    if (n > kChunk && h)
        run(h, rc == SQLITE_OK ? "commit" : "rollback", {}, {}, nullptr);
    if (rc != SQLITE_OK) {
        AC_ERR("delete error,ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}
