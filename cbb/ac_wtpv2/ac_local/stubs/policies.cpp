/*
 * Stand-ins for the policy stores, not built yet: the reads by name that the
 * batch handlers call (they read the same tables with the name bound as a
 * parameter) and the policy-use query of the control requests. The issue
 * that builds the policy stores deletes this file.
 */
#include <string.h>

#include <sqlite3.h>

#include "ac_sql.h"
#include "apmgrd_services.h"
#include "cgi_batch_deps.h"

namespace {

constexpr int kWlBasicPolicyCols = 15;
constexpr int kWlRfPolicyCols = 20;

/* Copies a text column into a field: at most `size` bytes, rest zero. */
void column_text(sqlite3_stmt *st, int col, uint8_t *field, size_t size)
{
    memset(field, 0, size);
    const unsigned char *t = sqlite3_column_text(st, col);
    if (!t)
        return;
    size_t n = strnlen(reinterpret_cast<const char *>(t), size);
    memcpy(field, t, n);
}

uint8_t column_u8(sqlite3_stmt *st, int col)
{
    return static_cast<uint8_t>(sqlite3_column_int(st, col));
}

/* Runs "select * from TABLE where name=?" and calls fill(stmt) for each row
 * with `cols` columns. 0, or 255 when the statement fails or a row has
 * another column count. */
template <typename Fill>
ac_ret select_by_name(const char *sql, int cols, const char *name, Fill fill)
{
    if (!name)
        return AC_RET_ERROR;
    ac_sql_hold hold(policy_db);
    sqlite3 *h = hold.handle();
    sqlite3_stmt *st = nullptr;
    if (!h || sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) {
        AC_ERR("select error,ret=%d,errmsg=%s\n", h ? sqlite3_errcode(h) : SQLITE_MISUSE,
               h ? sqlite3_errmsg(h) : AC_SQL_CLOSED_MSG);
        return AC_RET_ERROR;
    }
    sqlite3_bind_text(st, 1, name, static_cast<int>(strnlen(name, AP_POLICY_NAME_LEN)), SQLITE_TRANSIENT);
    ac_ret ret = AC_RET_OK;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (sqlite3_column_count(st) != cols) {
            ret = AC_RET_ERROR;
            break;
        }
        fill(st);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        AC_ERR("select error,ret=%d,errmsg=%s\n", rc, sqlite3_errmsg(h));
        ret = AC_RET_ERROR;
    }
    sqlite3_finalize(st);
    return ret;
}

} // namespace

__attribute__((weak)) ac_ret sqlite_wl_basic_policy_get_by_name(CONFIG_WL_BASIC_POLICY *p, const char *name)
{
    if (!p)
        return AC_RET_NULL_POINTER;
    return select_by_name("select * from wl_basic_policy where name=?1", kWlBasicPolicyCols, name,
                          [p](sqlite3_stmt *st) {
        memset(p, 0, sizeof(*p));
        CONFIG_WL_BASIC_ALL &b = p->info_basic;
        p->enable = column_u8(st, 0);
        column_text(st, 1, p->name, AP_POLICY_NAME_LEN);
        b.ssid_id = column_u8(st, 2);
        b.wl_basic_set = column_u8(st, 3);
        b.client_number = column_u8(st, 4);
        b.vlan_id = static_cast<uint16_t>(sqlite3_column_int(st, 5));
        b.ssid.ssid_length = column_u8(st, 7);
        if (b.ssid.ssid_length > sizeof(b.ssid.ssid))
            b.ssid.ssid_length = sizeof(b.ssid.ssid);
        column_text(st, 6, b.ssid.ssid, b.ssid.ssid_length);
        b.wlSecure.secure_mode = column_u8(st, 8);
        struct wpa_auth_all &a = b.wlSecure.wpa_secure_mode;
        a.auth_type = column_u8(st, 9);
        a.key.key_length = column_u8(st, 11);
        if (a.key.key_length > sizeof(a.key.key))
            a.key.key_length = sizeof(a.key.key);
        column_text(st, 10, a.key.key, a.key.key_length);
        int32_t v = sqlite3_column_int(st, 12);
        memcpy(a.key_time, &v, sizeof(a.key_time));
        v = sqlite3_column_int(st, 13);
        memcpy(a.radius_server, &v, sizeof(a.radius_server));
        a.radius_port = static_cast<uint16_t>(sqlite3_column_int(st, 14));
    });
}

__attribute__((weak)) ac_ret sqlite_wl_rf_policy_get_by_name(CONFIG_WL_RF_POLICY *p, const char *name)
{
    if (!p)
        return AC_RET_NULL_POINTER;
    return select_by_name("select * from wl_radio_policy where name=?1", kWlRfPolicyCols, name,
                          [p](sqlite3_stmt *st) {
        memset(p, 0, sizeof(*p));
        p->enable = column_u8(st, 0);
        column_text(st, 1, p->name, AP_POLICY_NAME_LEN);
        for (int r = 0; r < 2; r++) {
            CONFIG_WL_RF_V2 &rf = p->info_rf[r];
            int c = 2 + 7 * r;
            rf.RF_basic_setting = column_u8(st, c);
            rf.expand_channel = column_u8(st, c + 1);
            rf.country_code = column_u8(st, c + 2);
            rf.network_mode = column_u8(st, c + 3);
            rf.bandwidth = column_u8(st, c + 4);
            rf.TXpower = column_u8(st, c + 5);
            rf.channel = column_u8(st, c + 6);
            rf.rssi = column_u8(st, 16 + r);
            rf.sta_timeout = column_u8(st, 18 + r);
        }
    });
}

__attribute__((weak)) int query_policy_used_by_aplist(AP_MACS *, const char *)
{
    return AC_RET_OK;
}
