/*
 * The AP rows of the first database file (`db`): one ap_basic row per AP,
 * one ap_ssid row per SSID of an AP, one ap_product_info row per learned AP
 * model; how they are written from an AP record, the start-up load back
 * into the AP table and the model table, and the statements that the
 * database writer runs for each kind of queued write.
 *
 * The row writers and statements run on the database writer thread with
 * g_apconfig_mutex held (the record and its lists cannot change under them);
 * each takes db's connection lock for its statements, and holds it across a
 * count that decides between an insert and an update.
 *
 * Texts reach SQL only through encode_sql_ssid, quoted over at most their
 * field's size.
 */
#ifndef AC_SQL_AP_H
#define AC_SQL_AP_H

#include <stdint.h>

#include "ac_mib.h"
#include "acwtp.h"
#include "vos_list.h"

#define AP_BASIC_TABLE "ap_basic"
#define AP_SSID_TABLE "ap_ssid"
#define AP_PRODUCT_TABLE "ap_product_info"
#define AP_PRODUCT_TABLE_COL_LEN 7

/* Start-up counters of the load: SSIDs the loaded APs' models provide, and
 * SSID rows loaded. 0 at process start, never reset. */
extern int g_ap_ssid_num;
extern int g_real_ssid_num;

/* ---- Counts ---- */

/* Rows of ap_basic / ap_ssid with that MAC text; 0 when the statement fails. */
int query_apbasic_exist(const char *mac_text);
int query_apssid_exist(const char *mac_text);
/* Rows of ap_product_info with that type; 0 when the statement fails. */
int query_ap_type_exist(int ap_type);

/* ---- Row writers ---- */

/*
 * Writes the AP's ap_basic row: an update of every column when the row
 * exists, else an insert. ap_name_length and version_length above 32 are
 * set to 32 in *info_basic first. Returns 1001 for a null argument, 255
 * when the statement fails (the failure is also printed), else 0.
 * The cloud edition's row also holds router_ip, the 4-byte address (network
 * order) the AP was last heard from, written like the other addresses.
 */
ac_ret sqlite_add_apbasic(const uint8_t *mac,
#ifdef AC_CLOUD_EDITION
                          const uint8_t *router_ip,
#endif
                          CONFIG_BASIC *info_basic,
                          const CONFIG_SCHED_REBOOT *info_reboot, const CONFIG_ALARM *info_alarm,
                          const CONFIG_ALARM_EVENT *info_event, const uint8_t *reboot_name,
                          const uint8_t *alarm_name, uint16_t ap_type, uint8_t status,
                          const uint8_t *config_version, const uint8_t *pass_name,
                          const uint8_t *wl_deploy_name, const uint8_t *qvlan_name,
                          uint32_t product_id, const uint8_t *product_name);

/*
 * Writes the AP's ap_ssid rows from its SSID list (list_wl) and radio list
 * (list_rf): one insert of all rows when the AP has none, else an update of
 * each SSID's existing row (a failed update is printed and the next SSID
 * written). ssid_length above 32 and key_length above 64 are set to the
 * field size in the SSID records first. 0, or 255 when the insert fails
 * (an empty SSID list makes an insert without rows, which fails) or the
 * statement's buffer cannot be had.
 */
ac_ret sqlite_add_apssid(const uint8_t *mac, struct list_node *list_wl, struct list_node *list_rf,
                         const uint8_t (*wl_basic_names)[AP_POLICY_NAME_LEN],
                         const uint8_t (*rf_names)[AP_POLICY_NAME_LEN]);

/*
 * Stores a learned model unless a row of that type exists ("already exist",
 * 0). 255 for ap_type 0 or a failed insert. Runs on the discovery thread.
 */
ac_ret sqlite_add_ap_type(uint16_t ap_type, const uint8_t *ap_name, uint32_t product_id,
                          uint8_t ssid_num_24g, uint8_t ssid_num_5g, uint8_t rf_num,
                          uint8_t flag_old_crc);

/* ---- Start-up load (before any other thread exists) ---- */

/*
 * Loads the stored models into g_ap_product, the ap_basic rows as AP records
 * (status AP_LINK_DOWN, sql_flag 0) and the ap_ssid rows into their SSID and
 * radio lists, then the portal lists. A damaged row (a model type outside
 * 1..199 or NULL, a MAC that is NULL or not a MAC, an SSID number that is NULL
 * or outside 0..11, an SSID row whose AP has no row) is skipped with an error
 * line and every other row still loads. 0, or 255 when a step fails (a table
 * with the wrong column count), a row was skipped, or the SSIDs loaded differ
 * from what the models provide; what was loaded stays.
 */
int load_apconfig_from_flash(void) EXCLUDES(g_apconfig_mutex);
int load_apconfig_ap_product(void);
/* The AP and SSID steps fill the AP table: the caller holds g_apconfig_mutex. */
int load_apconfig_basic(void) REQUIRES(g_apconfig_mutex);
int load_apconfig_wl_basic(void) REQUIRES(g_apconfig_mutex);
/* SQLite row callbacks of the three steps; non-zero aborts the select. */
int load_ap_product_callback(void *arg, int ncol, char **values, char **names);
int load_apconfig_basic_callback(void *arg, int ncol, char **values, char **names)
    REQUIRES(g_apconfig_mutex);
int load_apconfig_wl_basic_callback(void *arg, int ncol, char **values, char **names)
    REQUIRES(g_apconfig_mutex);

/* ---- Statements of the write queue ----
 * They read the writer's own copy of a record, so no table lock is needed. */

/* The data of a CONFIG_SQL_RF write: the radio and its radio policy name. */
struct ap_rf_update {
    struct config_wl_rf wl_rf;
    uint8_t policy_name[AP_POLICY_NAME_LEN];
};
static_assert(sizeof(struct ap_rf_update) == 60);

/* The data of a CONFIG_SQL_WL_POLICY_NAME write (which writes nothing). */
struct wl_policy_name_info {
    uint8_t index;
    uint8_t policy_name[AP_POLICY_NAME_LEN];
};

/*
 * Carries out one kind of write (enum config_sql_type) for the AP `mac`
 * with the part of its record the kind names:
 *   LED: CONFIG_BASIC (its led_status)      STATUS: uint8_t status
 *   IP: CONFIG_IP                           APNAME: CONFIG_APNAME
 *   RF: struct ap_rf_update                 WL_BASIC, CLI_LIMIT: CONFIG_WL_BASIC
 *   REBOOT: CONFIG_SCHED_REBOOT             ALARM: CONFIG_ALARM
 *   VERSION: uint8_t[2]                     ALARM_EVENT: CONFIG_ALARM_EVENT
 *   ALARM_NAME, REBOOT_NAME, PASSWORD_NAME, QVLAN_NAME, WL_DEPLOY_NAME:
 *     uint8_t[32]
 *   WLRF, ADVANCE, QVLAN: APCONFIG (the whole record)
 *   CHANNEL: CONFIG_WL_RF                   WL_POLICY_NAME: nothing written
 * Returns the statement's result (0 or 255); 0 with "type=%d" for a kind it
 * does not carry out (DELETE_AP and ADD_AP included). The whole-record
 * kinds cap over-long lengths in the record, hence the non-const data.
 */
ac_ret sqlite_apconfig_update(int type, const uint8_t *mac, void *data);

/*
 * Writes the record in full: its ap_basic row, then its ap_ssid rows.
 * 0 when both were written; 255 when the basic row failed or the SSID rows
 * of an AP that has SSIDs failed, so that the caller writes it in full again
 * later instead of updating rows that may not exist.
 */
ac_ret sqlite_apconfig_add(APCONFIG *node);

/* Deletes the AP's ap_basic row, then its ap_ssid rows; the second's result. */
ac_ret sqlite_apconfig_del(const uint8_t *mac);
ac_ret sqlite_apbasic_del(const uint8_t *mac);
ac_ret sqlite_apwlbasic_del(const uint8_t *mac);

/* The single statements: 0, or 255 when the statement fails (printed). */
ac_ret update_led(const uint8_t *mac, uint8_t led_status);
ac_ret update_status(const uint8_t *mac, uint8_t status);
ac_ret update_ip(const uint8_t *mac, const CONFIG_IP *ip);
ac_ret update_apname(const uint8_t *mac, const CONFIG_APNAME *apname);
ac_ret update_rf(const uint8_t *mac, const CONFIG_WL_RF *rf, const uint8_t *policy_name);
ac_ret update_wl_basic(const uint8_t *mac, const CONFIG_WL_BASIC *wl);
ac_ret update_reboot(const uint8_t *mac, const CONFIG_SCHED_REBOOT *reboot);
ac_ret update_alarm(const uint8_t *mac, const CONFIG_ALARM *alarm);
ac_ret update_version(const uint8_t *mac, const uint8_t *config_version);
ac_ret update_alarm_event(const uint8_t *mac, const CONFIG_ALARM_EVENT *event);
ac_ret update_alarm_policy_name(const uint8_t *mac, const uint8_t *name);
ac_ret update_reboot_policy_name(const uint8_t *mac, const uint8_t *name);
/* These four also return 255 for null data. */
ac_ret update_password_name(const uint8_t *mac, const uint8_t *name);
ac_ret update_qvlan_name(const uint8_t *mac, const uint8_t *name);
ac_ret update_wl_deploy(const uint8_t *mac, const uint8_t *name);
ac_ret update_ap_qvlan_config(const uint8_t *mac, struct list_node *list_rf);
ac_ret update_client_num(const uint8_t *mac, const CONFIG_WL_BASIC *wl);
ac_ret update_channel(const uint8_t *mac, const CONFIG_WL_RF *rf);

/* Loads the portal web users, MAC white list and phone black list into
 * libmxu (ac_sql_portal_auth.h). 0. */
int load_ap_portal_ad_config(void);

#endif /* AC_SQL_AP_H */
