/*
 * Policy lists with their use counts, and the queries over the AP rows that
 * find the users of a policy or an AP's SSID policies.
 *
 * A list read collects the kind's rows in a list private to the call (so
 * reads of one kind from the control-socket and AC-link threads never
 * share a list), then counts each policy's users: the select holds
 * policy_db's lock, each count db's lock afterwards, one at a time.
 */
#include "ac_sql_policy.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ac_sql.h"
#include "ac_sql_policy_kinds.h"

using namespace policy_store;

namespace {

// Table and column names cannot be bound as SQL parameters, so callers paste them into the
// statement text after this check. Only ASCII letters, digits and underscores pass: "ap_ssid"
// does, "ap ssid" does not, and neither does a null or empty name.
bool plain_identifier(const char *s)
{
    if (!s || !*s)
        return false;
    for (; *s; s++)
        if (!((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z') || (*s >= '0' && *s <= '9') || *s == '_'))
            return false;
    return true;
}

// Gives 0 or 1, with bit 0 the lowest: for v = 0x0A, b = 3 gives 1 and b = 2 gives 0.
uint8_t bit(uint8_t v, int b)
{
    return static_cast<uint8_t>((v >> b) & 1u);
}

/* Where a list record's count comes from and where it goes. */
struct count_src {
    // A null table skips the query, but the byte at `at` is still written, with 0.
    const char *table;  /* null: no users are counted (the combined kind) */
    const char *column;
    size_t at;          /* offset of the count byte in the list record */
};

/*
 * The list read of a kind: every row into a record, the records in reverse
 * select order, each built into `out_size` bytes by `build` and given its
 * use count.
 */
template <typename Rec, typename Build>
ac_ret list_read(const kind &k, size_t out_size, bool skip_enable, count_src cnt, Build build, uint8_t **msg,
                 unsigned *len, const char *fn, int line)
{
    // The length is cleared before the arguments are checked, so a caller that passed it reads 0
    // after every failure. *msg is assigned only on success with at least one row; an empty table
    // returns AC_RET_OK without touching it, so the caller should preset it to null.
    if (len)
        *len = 0;
    if (!msg || !len)
        return AC_RET_NULL_POINTER;
    std::vector<Rec> recs;
    std::string err;
    int rc;
    {
        ac_sql_hold hold(policy_db);
        // "select *" ties this read to the table's column order: fill() takes the values by
        // position, in the order of the kind's description.
        rc = run(hold.handle(), std::string("select * from ") + k.table, {},
                 [&](const row_t &row) {
                     // A row of another width cannot be matched to the description. Returning
                     // false makes run() end with SQLITE_ABORT, so the whole list fails and the
                     // records already collected are dropped.
                     if (static_cast<int>(row.size()) != k.ncols) {
                         report_bad_cols(k, true, static_cast<int>(row.size()), fn, line);
                         return false;
                     }
                     Rec r;
                     // fill() writes only the stored fields, so the record has to start at zero.
                     // With skip_enable this also settles column 0, whose field then stays 0.
                     memset(&r, 0, sizeof r);
                     fill(k, row, reinterpret_cast<uint8_t *>(&r), skip_enable, false);
                     recs.push_back(r);
                     return true;
                 },
                 &err);
    }
    if (rc != SQLITE_OK) {
        AC_ERR_AT(fn, line, "select error,ret=%d,errmsg=%s\n", rc, select_errmsg(rc, err));
        return AC_RET_ERROR;
    }
    if (recs.empty())
        return AC_RET_OK;
    // One block holds all the records and passes to the caller, who releases it with free(). It
    // starts zeroed, and calloc itself refuses a size product that would overflow.
    auto *out = static_cast<uint8_t *>(calloc(recs.size(), out_size));
    if (!out) {
        AC_ERR_AT(fn, line, "malloc failed\n");
        return AC_RET_ERROR;
    }
    uint8_t *slot = out;
    // Walking the rows backwards while the slot moves forwards puts the last row first: rows A, B,
    // C become records C, B, A.
    for (auto it = recs.rbegin(); it != recs.rend(); ++it, slot += out_size) {
        char name[AP_POLICY_NAME_LEN + 1] = {0};
        // The builder fills the slot and also hands back the name as terminated text, because a
        // name field that is completely full has no NUL to end the lookup below.
        build(*it, slot, name);
        uint8_t count = 0;
        if (cnt.table)
            query_policy_used_info(cnt.table, cnt.column, name, &count);
        // Stored after build(), so it replaces whatever the builder left in that byte. The offset
        // must lie inside out_size.
        slot[cnt.at] = count;
    }
    *msg = out;
    *len = static_cast<unsigned>(recs.size() * out_size);
    return AC_RET_OK;
}

/* The policy's name as a terminated text. */
void name_text(const uint8_t *field, size_t size, char out[AP_POLICY_NAME_LEN + 1])
{
    // The scan stops at the smaller of the field's size and AP_POLICY_NAME_LEN, so a field without
    // a NUL is not read past its end and the output keeps room for its terminator.
    size_t n = strnlen(reinterpret_cast<const char *>(field), size < AP_POLICY_NAME_LEN ? size : AP_POLICY_NAME_LEN);
    memcpy(out, field, n);
    out[n] = '\0';
}

/* Copies a whole record of one of the five kinds sent as stored. */
template <typename Rec>
auto copy_as_is(int type_byte)
{
    // The returned builder keeps type_byte by value. Zero or more overwrites byte 0 of the copy,
    // and a negative value leaves the byte as read. It copies sizeof(Rec) bytes, so list_read must
    // be given an out_size of at least that.
    return [type_byte](const Rec &r, uint8_t *out, char *name) {
        memcpy(out, &r, sizeof r);
        if (type_byte >= 0)
            out[0] = static_cast<uint8_t>(type_byte);
        name_text(r.name, sizeof r.name, name);
    };
}

/* Runs a select on db whose first column is an AP MAC text; appends MACs. */
int collect_macs(uint8_t (*mac)[6], int32_t *mac_num, const char *sql, const char *name, std::string *err)
{
    ac_sql_hold hold(db);
    return run(hold.handle(), sql ? sql : "",
               [&](sqlite3_stmt *st) {
                   // A query without a parameter is allowed: binding index 1 there would fail with
                   // SQLITE_RANGE and stop the select. With a parameter but a null name, the
                   // parameter stays NULL, and an "=" comparison against it matches no row.
                   if (!name || sqlite3_bind_parameter_count(st) < 1)
                       return static_cast<int>(SQLITE_OK);
                   return bind_name(st, 1, name);
               },
               [&](const row_t &row) {
                   // MACs are added behind those already in the list, so the caller must set
                   // mac_num before the first query. A negative count is taken as an empty list.
                   if (*mac_num < 0)
                       *mac_num = 0;
                   // The select runs on to its end instead of being stopped: returning false would
                   // give SQLITE_ABORT, which both callers treat as an error.
                   if (*mac_num >= AP_LIST_MAC_MAX)
                       return true; /* the list is full: further users are not taken */
                   const std::string text = !row.empty() && row[0] ? *row[0] : std::string();
                   if (row.empty() || !row[0])
                       printf("Bad mac address '%s'\n", text.c_str());
                   else
                       ethaddr_aton(text.c_str(), mac[*mac_num]);
                   (*mac_num)++;
                   return true;
               },
               err);
}

} // namespace

/* ---- Lists ---- */

ac_ret sqlite_wl_policy_obtain(uint8_t **msg, unsigned *len)
{
    /* No AP row names a combined policy, so its count stays 0. */
    return list_read<CONFIG_WL_POLICY>(
        K_WL, sizeof(AC_WTP_Ssid_Info_t), false, {nullptr, nullptr, 0},
        [](const CONFIG_WL_POLICY &p, uint8_t *o, char *name) {
            // Built in a zeroed local record and copied out whole, so fields not assigned here,
            // and any padding, reach the caller as 0.
            AC_WTP_Ssid_Info_t r;
            memset(&r, 0, sizeof r);
            const CONFIG_WL_BASIC &b = p.info_basic;
            const CONFIG_WL_RF &rf0 = p.info_rf[0];
            // The name is copied by the size of the destination, the SSID and password by the size
            // of the source. Changing the length of a field on either side therefore needs a look
            // at the other.
            memcpy(r.policy_name, p.name, sizeof r.policy_name);
            memcpy(r.ssid, b.ssid.ssid, sizeof b.ssid.ssid);
            r.cipher_type = b.wlSecure.secure_mode;
            r.sec_mode = b.wlSecure.wpapsk_secure_mode.auth_type;
            memcpy(r.password, b.wlSecure.wpapsk_secure_mode.key.key, sizeof b.wlSecure.wpapsk_secure_mode.key.key);
            memcpy(&r.interval_time, b.wlSecure.wpapsk_secure_mode.key_time, sizeof r.interval_time);
            r.maxNum = b.client_number;
            // The flags are unpacked from one byte: 0x0A gives sta_isolation 1 (bit 3), hide 0
            // (bit 2) and ssid_enable 1 (bit 1).
            r.sta_isolation = bit(b.wl_basic_set, 3);
            r.hide = bit(b.wl_basic_set, 2);
            r.rf_param.ssid_enable = bit(b.wl_basic_set, 1);
            r.rf_param.band = bit(rf0.RF_basic_setting, 0);
            r.rf_param.wl_mode = rf0.network_mode;
            // The band bit is 0 or 1 and serves as the index of the radio entry. Bandwidth,
            // channel and power come from that entry, while the mode and the flag bits are taken
            // from entry 0 whichever band is chosen.
            const CONFIG_WL_RF &sel = p.info_rf[r.rf_param.band];
            r.rf_param.bandwidth = sel.bandwidth;
            r.rf_param.channel = sel.channel;
            r.rf_param.tx_pwr = sel.TXpower;
            r.rf_param.wmm = bit(rf0.RF_basic_setting, 2);
            r.rf_param.apsd = bit(rf0.RF_basic_setting, 3);
            r.rf_param.ap_isolation = bit(rf0.RF_basic_setting, 4);
            r.rf_param.vlanEn = bit(rf0.RF_basic_setting, 5);
            r.rf_param.vlan = b.vlan_id;
            memcpy(o, &r, sizeof r);
            name_text(p.name, sizeof p.name, name);
        },
        msg, len, __func__, __LINE__);
}

ac_ret sqlite_wl_basic_policy_obtain(uint8_t **msg, unsigned *len)
{
    // Users are counted in ap_ssid, so query_policy_used_info adds its condition on enabled SSIDs.
    // The radio list below counts the same way through another column.
    return list_read<CONFIG_WL_BASIC_POLICY>(
        K_WL_BASIC, sizeof(AC_WTP_CGI_GENERAL_WL_BASIC), false, {"ap_ssid", "wl_basic_name", 0},
        [](const CONFIG_WL_BASIC_POLICY &p, uint8_t *o, char *name) {
            AC_WTP_CGI_GENERAL_WL_BASIC r;
            memset(&r, 0, sizeof r);
            const CONFIG_WL_BASIC_ALL &b = p.info_basic;
            memcpy(r.policy_name, p.name, sizeof r.policy_name);
            memcpy(r.ssid, b.ssid.ssid, sizeof b.ssid.ssid);
            /* The handler stores the web interface's sec_mode as auth_type
             * and its cipher_type as secure_mode: each goes back in place. */
            r.sec_mode = b.wlSecure.wpa_secure_mode.auth_type;
            r.cipher_type = b.wlSecure.secure_mode;
            memcpy(r.password, b.wlSecure.wpa_secure_mode.key.key, sizeof b.wlSecure.wpa_secure_mode.key.key);
            r.maxNum = b.client_number;
            r.vlan = b.vlan_id;
            r.sta_isolation = bit(b.wl_basic_set, 3);
            r.hide = bit(b.wl_basic_set, 2);
            memcpy(o, &r, sizeof r);
            name_text(p.name, sizeof p.name, name);
        },
        msg, len, __func__, __LINE__);
}

ac_ret sqlite_wl_rf_policy_obtain(uint8_t **msg, unsigned *len)
{
    return list_read<CONFIG_WL_RF_POLICY>(
        K_WL_RF, sizeof(AC_WTP_CGI_GENERAL_WL_RF), false, {"ap_ssid", "wl_rf_name", 0},
        [](const CONFIG_WL_RF_POLICY &p, uint8_t *o, char *name) {
            AC_WTP_CGI_GENERAL_WL_RF r;
            memset(&r, 0, sizeof r);
            memcpy(r.policy_name, p.name, sizeof r.policy_name);
            for (int i = 0; i < 2; i++) {
                const CONFIG_WL_RF_V2 &rf = p.info_rf[i];
                // Each radio has its own setting byte: 0x52 has bits 1, 4 and 6 set, giving wlEn,
                // ap_isolation and g5_priority 1 and portManage 0.
                r.wlEn[i] = bit(rf.RF_basic_setting, 1);
                r.ap_isolation[i] = bit(rf.RF_basic_setting, 4);
                r.g5_priority[i] = bit(rf.RF_basic_setting, 6);
                r.portManage[i] = bit(rf.RF_basic_setting, 7);
                r.wl_mode[i] = rf.network_mode;
                r.bandwidth[i] = rf.bandwidth;
                r.channel[i] = rf.channel;
                r.sta_timeout[i] = rf.sta_timeout;
                r.country_code[i] = rf.country_code;
                r.tx_pwr[i] = rf.TXpower;
            }
            memcpy(o, &r, sizeof r);
            name_text(p.name, sizeof p.name, name);
        },
        msg, len, __func__, __LINE__);
}

ac_ret sqlite_reboot_policy_obtain(uint8_t **msg, unsigned *len)
{
    // Byte 0 of each record carries the type, 0 here and 1 in the alarm list, which is why these
    // two kinds put the use count in byte 1 and the others in byte 0.
    return list_read<CONFIG_REBOOT_POLICY>(K_REBOOT, sizeof(CONFIG_REBOOT_POLICY), false,
                                           {"ap_basic", "reboot_name", 1}, copy_as_is<CONFIG_REBOOT_POLICY>(0),
                                           msg, len, __func__, __LINE__);
}

ac_ret sqlite_alarm_policy_obtain(uint8_t **msg, unsigned *len)
{
    return list_read<CONFIG_ALARM_POLICY>(K_ALARM, sizeof(CONFIG_ALARM_POLICY), false,
                                          {"ap_basic", "alarm_name", 1}, copy_as_is<CONFIG_ALARM_POLICY>(1),
                                          msg, len, __func__, __LINE__);
}

ac_ret sqlite_password_policy_obtain(uint8_t **msg, unsigned *len)
{
    // Column 0 is left unread, and byte 0 of each record carries the use count instead.
    return list_read<CONFIG_PASSWORD_POLICY>(K_PASSWORD, sizeof(CONFIG_PASSWORD_POLICY), true,
                                             {"ap_basic", "pass_name", 0},
                                             copy_as_is<CONFIG_PASSWORD_POLICY>(-1), msg, len, __func__,
                                             __LINE__);
}

ac_ret sqlite_qvlan_policy_obtain(uint8_t **msg, unsigned *len)
{
    return list_read<CONFIG_QVLAN_POLICY>(K_QVLAN, sizeof(CONFIG_QVLAN_POLICY), true, {"ap_basic", "qvlan_name", 0},
                                          copy_as_is<CONFIG_QVLAN_POLICY>(-1), msg, len, __func__, __LINE__);
}

ac_ret sqlite_wl_deploy_policy_obtain(uint8_t **msg, unsigned *len)
{
    // Column 0 is read here, unlike in the password and QVLAN lists, but byte 0 still ends up
    // holding the use count.
    return list_read<CONFIG_WL_DEPLOY_POLICY>(K_DEPLOY, sizeof(CONFIG_WL_DEPLOY_POLICY), false,
                                              {"ap_basic", "wl_deploy_name", 0},
                                              copy_as_is<CONFIG_WL_DEPLOY_POLICY>(-1), msg, len, __func__,
                                              __LINE__);
}

/* ---- Use count and AP queries ---- */

int query_policy_used_info(const char *table, const char *column, const char *name, uint8_t *count)
{
    // The result is AC_RET_OK in every case, including refused arguments and a failed query. A
    // count of 0 can therefore mean no users or no answer, and only the log tells them apart.
    if (count)
        *count = 0;
    if (!count || !name || !plain_identifier(table) || !plain_identifier(column))
        return AC_RET_OK;
    std::string sql = std::string("select count(*) from ") + table + " where " + column + "=?1";
    if (strcmp(table, "ap_ssid") == 0)
        sql += " and ssid_en=2"; /* only enabled SSIDs use their policy */
    std::string err;
    int n = 0;
    int rc;
    {
        ac_sql_hold hold(db);
        rc = run(hold.handle(), sql, [&](sqlite3_stmt *st) { return bind_name(st, 1, name); },
                 [&](const row_t &row) {
                     n = !row.empty() && row[0] ? atoi(row[0]->c_str()) : 0;
                     // The aggregate gives a single row, so the select is stopped after it. That
                     // makes SQLITE_ABORT a normal outcome, accepted as success below.
                     return false;
                 },
                 &err);
    }
    if (rc == SQLITE_OK || rc == SQLITE_ABORT)
        *count = static_cast<uint8_t>(n);
    else
        AC_ERR("select error,ret=%d,errmsg=%s\n", rc, err.c_str());
    return AC_RET_OK;
}

int query_policy_use_apmac_by_name(APMAC_LIST *list, const char *sql, const char *name)
{
    if (!list)
        return AC_RET_OK;
    // Remembers where the new entries begin, so that only they are logged: with 3 MACs in the list
    // and 2 found, entries 3 and 4 are printed.
    const int32_t from = list->mac_num < 0 ? 0 : list->mac_num;
    std::string err;
    int rc = collect_macs(list->mac, &list->mac_num, sql, name, &err);
    if (rc != SQLITE_OK)
        AC_ERR("Error code:%d,Reason:%s\n", rc, err.c_str());
    // collect_macs does not lower a count that was already above the limit, so the end is capped
    // here to keep the loop inside the array.
    const int32_t to = list->mac_num < AP_LIST_MAC_MAX ? list->mac_num : AP_LIST_MAC_MAX;
    for (int32_t i = from; i < to; i++)
        AC_COLOUR("1;31", "%s[%d]The Ap mac is %02x:%02x:%02x:%02x:%02x:%02x\n", __func__, __LINE__,
                  MAC_ARG(list->mac[i]));
    return AC_RET_OK;
}

int query_policy_used_by_aplist(AP_MACS *list, const char *sql, const char *name)
{
    if (!list)
        return AC_RET_ERROR;
    AC_COLOUR("1;31", "%s[%d]cmd:%s\n", __func__, __LINE__, sql ? sql : "");
    std::string err;
    int rc = collect_macs(list->mac, &list->mac_num, sql, name, &err);
    // Unlike query_policy_use_apmac_by_name, a failure is returned to the caller. MACs appended
    // before it stay in the list.
    if (rc != SQLITE_OK) {
        AC_ERR("insert error ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

int query_all_ssid_name(APSSID_LIST *list, const char *mac_text)
{
    if (!list || !mac_text)
        return AC_RET_OK;
    std::string err;
    int rc;
    {
        ac_sql_hold hold(db);
        rc = run(hold.handle(), "select wl_basic_name  from ap_ssid where apmac=?1",
                 [&](sqlite3_stmt *st) {
                     // A MAC text such as "aa:bb:cc:dd:ee:ff" has 17 characters; no more are read,
                     // so the argument may be a fixed field without a NUL.
                     return sqlite3_bind_text(st, 1, mac_text, static_cast<int>(strnlen(mac_text, 17)),
                                              SQLITE_TRANSIENT);
                 },
                 [&](const row_t &row) {
                     if (list->ssid_num < 0)
                         list->ssid_num = 0;
                     if (list->ssid_num >= AP_LIST_SSID_MAX)
                         return true;
                     uint8_t *slot = list->ssid[list->ssid_num];
                     // The slot is cleared and at most its size less one is copied, so the name is
                     // terminated even when cut. A NULL name still takes a slot, as an empty text.
                     memset(slot, 0, sizeof list->ssid[0]);
                     if (!row.empty() && row[0])
                         memcpy(slot, row[0]->c_str(), strnlen(row[0]->c_str(), sizeof list->ssid[0] - 1));
                     list->ssid_num++;
                     return true;
                 },
                 &err);
    }
    if (rc != SQLITE_OK)
        AC_ERR("Error code:%d,Reason:%s\n", rc, err.c_str());
    return AC_RET_OK;
}

int query_ssid_names_by_slot(const uint8_t *mac, char names[AP_SSID_MAX][AP_POLICY_NAME_LEN + 1])
{
    if (!mac || !names)
        return AC_RET_ERROR;
    // An array parameter is really a pointer, so sizeof names would give only a pointer's size;
    // the full array type is spelled out to clear every slot.
    memset(names, 0, sizeof(char[AP_SSID_MAX][AP_POLICY_NAME_LEN + 1]));
    char text[18];
    snprintf(text, sizeof text, MAC_FMT, MAC_ARG(mac));
    std::string err;
    int rc;
    {
        ac_sql_hold hold(db);
        // The order decides between duplicates: when two rows share an ssid_id, the one with the
        // higher rowid is written last and wins.
        rc = run(hold.handle(), "select ssid_id, wl_basic_name from ap_ssid where apmac=?1 order by rowid",
                 [&](sqlite3_stmt *st) { return sqlite3_bind_text(st, 1, text, -1, SQLITE_TRANSIENT); },
                 [&](const row_t &row) {
                     if (row.size() < 2 || !row[0])
                         return true;
                     const int id = atoi(row[0]->c_str());
                     // ssid_id indexes the caller's array directly, so rows outside 0 to
                     // AP_SSID_MAX - 1 are passed over without ending the read.
                     if (id < 0 || id >= AP_SSID_MAX)
                         return true;
                     memset(names[id], 0, AP_POLICY_NAME_LEN + 1);
                     if (row[1])
                         memcpy(names[id], row[1]->c_str(), strnlen(row[1]->c_str(), AP_POLICY_NAME_LEN));
                     return true;
                 },
                 &err);
    }
    if (rc != SQLITE_OK) {
        AC_ERR("Error code:%d,Reason:%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

int sqlite_del_apconfig_multi(const char *table, int n, const uint8_t *macs)
{
    if (!macs || n <= 0 || !plain_identifier(table))
        return AC_RET_ERROR;
    // SQLite limits both the bound parameters of a statement and the depth of an expression, and a
    // chain of "or" terms uses up both. Deleting 1200 APs thus takes three statements, of 500, 500
    // and 200 terms.
    constexpr int kChunk = 500;
    // Held across all the chunks, so that statements of other threads on this connection do not
    // land inside the transaction.
    ac_sql_hold hold(db);
    sqlite3 *h = hold.handle();
    std::string err = h ? "" : AC_SQL_CLOSED_MSG;
    // A single delete is atomic by itself, so a transaction is opened only when there is more than
    // one chunk. A closed handle becomes SQLITE_MISUSE, which skips the loop and the commit and
    // leads to the error return.
    int rc = !h ? SQLITE_MISUSE : (n > kChunk ? run(h, "begin", {}, {}, &err) : SQLITE_OK);
    for (int from = 0; rc == SQLITE_OK && from < n; from += kChunk) {
        const int m = n - from < kChunk ? n - from : kChunk;
        std::string sql = std::string("delete from ") + table + " where ";
        for (int i = 0; i < m; i++)
            sql += i ? " or apmac=?" : "apmac=?";
        rc = run(h, sql, [&](sqlite3_stmt *st) {
            int r = SQLITE_OK;
            for (int i = 0; i < m && r == SQLITE_OK; i++) {
                char text[18];
                // Parameters count from 1 within each statement, while the MAC comes from the
                // whole array, 6 bytes apiece: in the second chunk (from = 500), i = 2 reads at
                // byte 3012 and binds parameter 3.
                snprintf(text, sizeof text, MAC_FMT, MAC_ARG(macs + static_cast<size_t>(from + i) * 6));
                r = sqlite3_bind_text(st, i + 1, text, -1, SQLITE_TRANSIENT);
            }
            return r;
        }, {}, &err);
    }
    // No error text is collected here, so err still holds the message of the delete that failed
    // when it is logged below.
    if (h && n > kChunk)
        run(h, rc == SQLITE_OK ? "commit" : "rollback", {}, {}, nullptr);
    if (rc != SQLITE_OK) {
        AC_ERR("delete error,ret=%d,errmsg=%s\n", rc, err.c_str());
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Executes the text exactly as given, with nothing bound, so the caller must have composed and
// quoted it completely. A failure is only logged and the result stays AC_RET_OK.
int sqlite_exec_buf(const char *sql)
{
    char *errmsg = nullptr;
    int rc = ac_sql_exec(db, sql, nullptr, nullptr, &errmsg);
    if (rc != SQLITE_OK)
        AC_ERR("delete error,ret=%d,errmsg=%s\n", rc, errmsg ? errmsg : "");
    sqlite3_free(errmsg);
    return AC_RET_OK;
}

// Deletes the rows of ap_client; the table itself remains. As in sqlite_exec_buf, a failure shows
// only in the log.
int sqlite_drop_ap_client(void)
{
    char *errmsg = nullptr;
    int rc = ac_sql_exec(db, "delete from ap_client", nullptr, nullptr, &errmsg);
    if (rc != SQLITE_OK)
        AC_ERR("delete error,Error code:%d,Reason:%s\n", rc, errmsg ? errmsg : "");
    sqlite3_free(errmsg);
    return AC_RET_OK;
}
