/*
 * The eight policy kinds of the policy database (`policy_db`): their records,
 * the stores that add, modify by difference, delete and read them by name,
 * the list reads that turn a kind's rows into one array of records with the
 * number of users of each, and the queries over the AP rows of `db` that find
 * the APs (or an AP's SSID policies) naming a policy.
 *
 * Every record here crosses the control socket as it stands, so its layout
 * is byte-exact: little-endian numbers, gaps are padding (zero in records the
 * store builds).
 *
 * Values from requests never become statement text: names, SSIDs, keys and
 * every other text or number are bound as statement parameters. Only table
 * and column names, which are the program's own, are written into the text.
 *
 * Locks: each operation holds one connection's lock at a time (policy_db for
 * the policy tables, db for the AP rows); a list read selects under
 * policy_db's lock, lets it go, then counts each record's users under db's
 * lock. No state is kept between calls: any thread may call any operation.
 */
#ifndef AC_SQL_POLICY_H
#define AC_SQL_POLICY_H

#include <stddef.h>
#include <stdint.h>

#include "ac_config_report.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "acwtp.h"

/* The operation of a policy request (the control request's `action`). */
enum ac_op_type {
    AC_OP_ADD = 0,
    AC_OP_DEL = 1,
    AC_OP_MODIFY = 2,
};
typedef enum ac_op_type AC_OP_TYPE;

/* ---- The eight policy records ---- */

/* Combined SSID and radio policy (table wl_policy); only ever read. */
struct config_wl_policy {
    uint8_t enable;
    uint8_t name[33];
    struct config_wl_rf info_rf[2];     /* 2.4 GHz, 5 GHz */
    struct config_wl_basic info_basic;
};
typedef struct config_wl_policy CONFIG_WL_POLICY;
static_assert(sizeof(struct config_wl_policy) == 200);
static_assert(offsetof(struct config_wl_policy, info_rf) == 34);
static_assert(offsetof(struct config_wl_policy, info_basic) == 90);

/* SSID policy (table wl_basic_policy). */
struct config_wl_basic_policy {
    uint8_t enable;
    uint8_t name[33];
    struct config_wl_basic_all info_basic;
};
typedef struct config_wl_basic_policy CONFIG_WL_BASIC_POLICY;
static_assert(sizeof(struct config_wl_basic_policy) == 152);
static_assert(offsetof(struct config_wl_basic_policy, info_basic) == 34);
static_assert(offsetof(struct config_wl_basic_policy, info_basic.wlSecure.wpa_secure_mode.radius_port) == 150);

/* Radio policy (table wl_radio_policy): 2.4 GHz radio first. */
struct config_wl_rf_policy {
    uint8_t enable;
    uint8_t name[33];
    struct config_wl_rf_v2 info_rf[2];
};
typedef struct config_wl_rf_policy CONFIG_WL_RF_POLICY;
static_assert(sizeof(struct config_wl_rf_policy) == 54);
static_assert(offsetof(struct config_wl_rf_policy, info_rf) == 34);

/* Reboot policy (table reboot_policy); `type` is not stored. */
struct config_reboot_policy {
    uint8_t type;
    uint8_t enable;
    uint8_t led_status;
    uint8_t name[32];
    uint8_t pad;
    struct config_sched_reboot info_reboot;
};
typedef struct config_reboot_policy CONFIG_REBOOT_POLICY;
static_assert(sizeof(struct config_reboot_policy) == 40);
static_assert(offsetof(struct config_reboot_policy, name) == 3);
static_assert(offsetof(struct config_reboot_policy, info_reboot) == 36);

/* Alarm policy (table alarm_policy); `type` is not stored. info_event
 * holds the mail account's password, a setting stored as entered. */
struct config_alarm_policy {
    uint8_t type;
    uint8_t enable;
    uint8_t name[32];
    uint8_t pad[2];
    struct acwtp_event_mode_cfg info_event;
    struct config_alarm info_alarm;
};
typedef struct config_alarm_policy CONFIG_ALARM_POLICY;
static_assert(sizeof(struct config_alarm_policy) == 120);
static_assert(offsetof(struct config_alarm_policy, info_event) == 36);
static_assert(offsetof(struct config_alarm_policy, info_event.pcIpAddr) == 108);
static_assert(offsetof(struct config_alarm_policy, info_alarm) == 112);

/* AP login policy (table password_policy): the login the APs are given. */
struct config_password_policy {
    uint8_t enable;
    uint8_t username[33];
    uint8_t password[33];
    uint8_t name[33];
    uint8_t web_on_off;
};
typedef struct config_password_policy CONFIG_PASSWORD_POLICY;
static_assert(sizeof(struct config_password_policy) == 101);
static_assert(offsetof(struct config_password_policy, name) == 67);

/* VLAN policy (table qvlan_policy). */
struct config_qvlan_policy {
    uint8_t enable;
    uint8_t name[32];
    uint8_t vlan_en;
    uint16_t qvlan_pvid;
    uint16_t manage_vlan;
    uint16_t lan0_vlanid;
    uint16_t lan1_vlanid;
    uint16_t lan2_vlanid;
    uint8_t qvlan_truck_port[10];   /* no terminator when full */
};
typedef struct config_qvlan_policy CONFIG_QVLAN_POLICY;
static_assert(sizeof(struct config_qvlan_policy) == 54);
static_assert(offsetof(struct config_qvlan_policy, qvlan_pvid) == 34);
static_assert(offsetof(struct config_qvlan_policy, qvlan_truck_port) == 44);

/* Wireless deployment policy (table wl_deploy_policy): three values
 * carried, not interpreted. */
struct config_wl_deploy_policy {
    uint8_t enable;
    uint8_t name[32];
    uint8_t penetration;
    uint8_t deploy;
    uint8_t drivpwr;
};
typedef struct config_wl_deploy_policy CONFIG_WL_DEPLOY_POLICY;
static_assert(sizeof(struct config_wl_deploy_policy) == 36);

/* ---- List records of the three kinds not listed as stored ---- */

struct wifi_rf_public_param {
    uint8_t ssid_enable;
    uint8_t band;
    uint8_t wl_mode;
    uint8_t bandwidth;
    uint8_t channel;
    uint8_t tx_pwr;
    uint8_t wmm;
    uint8_t ap_isolation;
    uint8_t apsd;
    uint8_t vlanEn;
    uint16_t vlan;
};
static_assert(sizeof(struct wifi_rf_public_param) == 12);

/* Combined kind; `enable` is the use count. */
struct acwtp_cfg_ssid {
    uint8_t enable;
    uint8_t policy_name[33];
    uint8_t ssid[33];
    uint8_t sec_mode;
    uint8_t cipher_type;
    uint8_t password[65];
    uint32_t interval_time;
    uint8_t maxNum;
    uint8_t sta_isolation;
    uint8_t hide;
    struct wifi_rf_public_param rf_param;
};
typedef struct acwtp_cfg_ssid AC_WTP_Ssid_Info_t;
static_assert(sizeof(struct acwtp_cfg_ssid) == 156);
static_assert(offsetof(struct acwtp_cfg_ssid, interval_time) == 136);
static_assert(offsetof(struct acwtp_cfg_ssid, rf_param) == 144);
static_assert(offsetof(struct acwtp_cfg_ssid, rf_param.vlan) == 154);

/* SSID kind; `enable` is the use count. */
struct acwtp_cgi_general_wl_basic {
    uint8_t enable;
    uint8_t policy_name[33];
    uint8_t ssid[33];
    uint8_t sec_mode;
    uint8_t cipher_type;
    uint8_t password[65];
    uint8_t maxNum;
    uint16_t vlan;
    uint8_t sta_isolation;
    uint8_t hide;
};
typedef struct acwtp_cgi_general_wl_basic AC_WTP_CGI_GENERAL_WL_BASIC;
static_assert(sizeof(struct acwtp_cgi_general_wl_basic) == 140);
static_assert(offsetof(struct acwtp_cgi_general_wl_basic, maxNum) == 134);
static_assert(offsetof(struct acwtp_cgi_general_wl_basic, vlan) == 136);

/* Radio kind; `enable` is the use count; index 0 2.4 GHz, 1 5 GHz. */
struct acwtp_cgi_general_wl_rf {
    uint8_t enable;
    uint8_t policy_name[33];
    uint8_t wlEn[2];
    uint8_t wl_mode[2];
    uint8_t bandwidth[2];
    uint8_t channel[2];
    uint8_t tx_pwr[2];
    uint8_t ap_isolation[2];
    uint8_t sta_timeout[2];
    uint8_t g5_priority[2];
    uint8_t portManage[2];
    uint8_t country_code[2];
};
typedef struct acwtp_cgi_general_wl_rf AC_WTP_CGI_GENERAL_WL_RF;
static_assert(sizeof(struct acwtp_cgi_general_wl_rf) == 54);
static_assert(offsetof(struct acwtp_cgi_general_wl_rf, country_code) == 52);

/* ---- AP lists the queries fill (the caller clears them; queries append) ---- */

#define AP_LIST_MAC_MAX 512
#define AP_LIST_SSID_MAX 12

typedef struct apmac_list {
    uint8_t mac[AP_LIST_MAC_MAX][6];
    int32_t mac_num;
} APMAC_LIST;
static_assert(sizeof(APMAC_LIST) == 3076);

typedef struct ap_macs {
    uint8_t mac[AP_LIST_MAC_MAX][6];
    int32_t mac_num;
} AP_MACS;
static_assert(sizeof(AP_MACS) == 3076);

typedef struct apssid_list {
    uint8_t ssid[AP_LIST_SSID_MAX][64];
    int32_t ssid_num;
} APSSID_LIST;
static_assert(sizeof(APSSID_LIST) == 772);

/* ---- Stores (0 AC_RET_OK, 255 AC_RET_ERROR, 1001 AC_RET_NULL_POINTER) ---- */

/* Add: a new row (a name stored twice gives two rows). */
ac_ret sqlite_wl_policy_add(const CONFIG_WL_POLICY *p);
ac_ret sqlite_wl_basic_policy_add(const CONFIG_WL_BASIC_POLICY *p);
ac_ret sqlite_wl_rf_policy_add(const CONFIG_WL_RF_POLICY *p);
ac_ret sqlite_reboot_policy_add(const CONFIG_REBOOT_POLICY *p);
ac_ret sqlite_alarm_policy_add(const CONFIG_ALARM_POLICY *p);
ac_ret sqlite_wl_deploy_policy_add(const CONFIG_WL_DEPLOY_POLICY *p);

/* Modify by difference: every row of the record's name gets the columns
 * that differ (and those always written). 0 also when no row has the name
 * or nothing differs. */
ac_ret sqlite_wl_policy_modify(const CONFIG_WL_POLICY *p);
ac_ret sqlite_wl_basic_policy_modify(const CONFIG_WL_BASIC_POLICY *p);
ac_ret sqlite_wl_rf_policy_modify(const CONFIG_WL_RF_POLICY *p);
ac_ret sqlite_reboot_policy_modify(const CONFIG_REBOOT_POLICY *p);
ac_ret sqlite_alarm_policy_modify(const CONFIG_ALARM_POLICY *p);
ac_ret sqlite_wl_deploy_policy_modify(const CONFIG_WL_DEPLOY_POLICY *p);

/* Add-or-modify by operation. The six kinds above: 255 for another
 * operation. AP login (enable stored as 1 on add; modify writes user, pwd,
 * web_on_off) and VLAN (modify writes all but enable and name): nothing
 * done and 0 for another operation. */
ac_ret sqlite_wl_policy_handle(int type, const CONFIG_WL_POLICY *p);
ac_ret sqlite_wl_basic_policy_handle(int type, const CONFIG_WL_BASIC_POLICY *p);
ac_ret sqlite_wl_rf_policy_handle(int type, const CONFIG_WL_RF_POLICY *p);
ac_ret sqlite_reboot_policy_handle(int type, const CONFIG_REBOOT_POLICY *p);
ac_ret sqlite_alarm_policy_handle(int type, const CONFIG_ALARM_POLICY *p);
ac_ret sqlite_password_policy_handle(int type, const CONFIG_PASSWORD_POLICY *p);
ac_ret sqlite_qvlan_policy_handle(int type, const CONFIG_QVLAN_POLICY *p);
ac_ret sqlite_wl_deploy_policy_handle(int type, const CONFIG_WL_DEPLOY_POLICY *p);

/*
 * Read one by name (read over at most 32 bytes). A row found fills the
 * record: the combined, SSID and radio kinds clear it first, the others
 * fill the stored fields only (`type` stays as the caller set it). No row:
 * the record is left as it was, 0. Several rows: the last one read wins.
 */
ac_ret sqlite_wl_policy_get_by_name(CONFIG_WL_POLICY *p, const char *name);
ac_ret sqlite_wl_basic_policy_get_by_name(CONFIG_WL_BASIC_POLICY *p, const char *name);
ac_ret sqlite_wl_rf_policy_get_by_name(CONFIG_WL_RF_POLICY *p, const char *name);
ac_ret sqlite_reboot_policy_obtain_by_name(CONFIG_REBOOT_POLICY *p, const char *name);
ac_ret sqlite_alarm_policy_obtain_by_name(CONFIG_ALARM_POLICY *p, const char *name);
ac_ret sqlite_get_password_policy_by_name(CONFIG_PASSWORD_POLICY *p, const char *name);
ac_ret sqlite_get_qvlan_policy_by_name(CONFIG_QVLAN_POLICY *p, const char *name);
ac_ret sqlite_get_wl_deploy_policy_by_name(CONFIG_WL_DEPLOY_POLICY *p, const char *name);

/*
 * Deletes the rows of `table` whose `column` equals any of the n names
 * (32-byte fields one after another, unterminated when full), all or none.
 * Runs on db for "ap_client", on policy_db otherwise. 255 for null names,
 * n <= 0, or a table or column name that is not a plain identifier.
 */
ac_ret sqlite_del_policy(const char *table, const char *column, int n, const uint8_t *names);

/* ---- Lists (Part of the same store) ---- */

/*
 * All rows of a kind as one array of records, newest last row first
 * (reverse select order), each with its use count in the count byte. On
 * success *msg is an array the caller frees and *len its size; with no
 * rows nothing is allocated, *msg is left as it was and *len is 0. 255 on a
 * failed select or a row of another layout (*msg untouched, *len 0).
 */
ac_ret sqlite_wl_policy_obtain(uint8_t **msg, unsigned *len);
ac_ret sqlite_wl_basic_policy_obtain(uint8_t **msg, unsigned *len);
ac_ret sqlite_wl_rf_policy_obtain(uint8_t **msg, unsigned *len);
ac_ret sqlite_reboot_policy_obtain(uint8_t **msg, unsigned *len);
ac_ret sqlite_alarm_policy_obtain(uint8_t **msg, unsigned *len);
ac_ret sqlite_password_policy_obtain(uint8_t **msg, unsigned *len);
ac_ret sqlite_qvlan_policy_obtain(uint8_t **msg, unsigned *len);
ac_ret sqlite_wl_deploy_policy_obtain(uint8_t **msg, unsigned *len);

/*
 * The number of AP rows of `table` (a table of db) whose `column` names the
 * policy (at most 32 bytes of `name`), its low 8 bits in *count; on
 * "ap_ssid" only enabled SSIDs (ssid_en 2) count. *count is 0 when the
 * query fails. Returns 0.
 */
int query_policy_used_info(const char *table, const char *column, const char *name, uint8_t *count);

/*
 * Run a select on db whose first column is an AP MAC text and append each
 * row's MAC (at most AP_LIST_MAC_MAX; a text that is no MAC prints "Bad mac
 * address" and still takes a slot). `name`, when given, is bound to the
 * statement's parameter ?1 (at most 32 bytes). query_policy_use_apmac_by_name
 * returns 0 always, query_policy_used_by_aplist 255 when the statement fails.
 */
int query_policy_use_apmac_by_name(APMAC_LIST *list, const char *sql, const char *name = nullptr);
int query_policy_used_by_aplist(AP_MACS *list, const char *sql, const char *name = nullptr);

/* Appends the SSID policy name of each ap_ssid row of the AP (MAC text), in
 * row order, at most AP_LIST_SSID_MAX. Returns 0. */
int query_all_ssid_name(APSSID_LIST *list, const char *mac_text);

/*
 * The SSID policy names of the AP's ap_ssid rows by SSID number: names[i]
 * (a terminated text of at most 32 characters) is the name on the row of
 * ssid_id i, empty for a number without a row. 0, or 255 when the select
 * fails (the names found before stay).
 */
int query_ssid_names_by_slot(const uint8_t *mac, char names[AP_SSID_MAX][AP_POLICY_NAME_LEN + 1]);

/* Deletes the rows of `table` (a table of db with an apmac column) of the n
 * APs (6-byte MACs). 0, or 255 for null MACs, n <= 0 or a failed delete. */
int sqlite_del_apconfig_multi(const char *table, int n, const uint8_t *macs);

/* Runs a statement of the program's own on db (printed when it fails); 0. */
int sqlite_exec_buf(const char *sql);
/* Empties ap_client (printed when it fails); 0. */
int sqlite_drop_ap_client(void);

#endif /* AC_SQL_POLICY_H */
