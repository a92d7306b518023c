/*
 * Control-socket handlers of the policies: storing a policy and bringing the
 * APs that name it up to date (the push to them and their records), reading
 * the policies back as lists or by name, applying the advanced policies
 * (reboot, alarm, AP login, deployment, VLAN) to lists of APs, the advanced
 * view of all APs, and deleting advanced policies.
 *
 * A push goes out in a fixed order: one outgoing record for the users goes
 * to the engine, then each user's record in the AP table is changed (which
 * queues its database rows). The handlers also serve requests a master AC
 * relays; each checks the request's data length before reading it. Every
 * request given here holds 20 + max(msg_data_len, 0) bytes.
 */
#ifndef CGI_POLICY_H
#define CGI_POLICY_H

#include <stddef.h>
#include <stdint.h>

#include "ac_sql_policy.h"
#include "cgi_batch.h"
#include "cgi_socket_handle.h"

/* The web interface's SSID-policy record. */
struct wifi_basic_full_param_cfg {
    uint8_t enable;
    uint8_t policy_name[33];
    uint8_t ssid[33];
    uint8_t sec_mode;
    uint8_t cipher_type;
    uint8_t password[65];
    uint32_t interval_time;
    uint8_t radius_server[4];   /* network order */
    uint16_t radius_port;
    uint8_t maxNum;
    uint8_t sta_isolation;
    uint8_t hide;
    uint16_t vlan_id;
};
static_assert(sizeof(struct wifi_basic_full_param_cfg) == 152);
static_assert(offsetof(struct wifi_basic_full_param_cfg, interval_time) == 136);
static_assert(offsetof(struct wifi_basic_full_param_cfg, radius_port) == 144);
static_assert(offsetof(struct wifi_basic_full_param_cfg, maxNum) == 146);
static_assert(offsetof(struct wifi_basic_full_param_cfg, vlan_id) == 150);

/* ---- Store and push (codes 27, 28, 29, 124, 131, 134, 139) ----
 * Each returns the store's result (0 success, 255 failure; 1001 when a
 * record cannot be had); the acknowledgement went out before. A request
 * whose data is shorter than its record is refused (255, "error"). */
int set_reboot_policy(const AC_MSG_PKT *req);
int set_alarm_policy(const AC_MSG_PKT *req);
int set_password_policy(const AC_MSG_PKT *req);
int set_wl_deploy_policy(const AC_MSG_PKT *req);
int set_wl_basic_policy(const AC_MSG_PKT *req);
int set_wl_rf_policy(const AC_MSG_PKT *req);
int set_qvlan_policy(const AC_MSG_PKT *req);

/*
 * The second half: find the APs naming the policy (name: at most 32 bytes)
 * and push it to them. 0 (also with no user); 255 or -1 when the policy
 * cannot be read, 255 when memory or the engine refuses.
 */
int set_ap_config_reboot_policy_after_modified(const char *name);
int set_ap_config_alarm_policy_after_modified(const char *name);
int set_ap_config_password_policy_after_modified(const char *name);
int set_ap_config_wl_deploy_policy_after_modified(const char *name);
int set_ap_config_wl_basic_policy_after_modified(const char *name);
int set_ap_config_wl_rf_policy_after_modified(const char *name);
int set_ap_config_qvlan_policy_after_modified(const char *name);

/* ---- Reads (codes 30, 31, 32, 126, 132, 135, 140) ---- */

/* The list of a kind (codes 30, 31, 32, 126, 132, 135, 140) into *msg
 * (malloc'ed, the caller frees it) and *len: the store's result; 255 for a
 * code without a list. */
ac_ret policy_list_obtain(unsigned code, uint8_t **msg, unsigned *len);

/* The largest record a read by name gives (the SSID policy's web form). */
#define POLICY_BY_NAME_MAX 256
/* One policy by name into out (room bytes): for the stored kinds the record,
 * all zero when none is stored; for the SSID and radio kinds their web form,
 * nothing when the store fails. The bytes written, 0 for nothing or an
 * unknown code. */
uint32_t policy_read_by_name(unsigned code, const void *name, int length, uint8_t *out, size_t room);

/* The list of a kind as one data reply of type `type`. 0 when sent, 255
 * when the send failed or the code has no list. Code 20 hands over to the
 * online-client list (ac_get_ac_online_client) and gives 0. */
int ac_get_data_from_database(int fd, int type);

/* One policy by name (the first min(length, 32) bytes of `name`, to its
 * first NUL): the record, all zero when none is stored. 0 when sent, 255
 * ("msg send error") otherwise. */
int get_reboot_policy_by_name(int fd, const void *name, int length);
int get_alarm_policy_by_name(int fd, const void *name, int length);
int get_password_policy_by_name(int fd, const void *name, int length);
int get_qvlan_policy_by_name(int fd, const void *name, int length);
int get_wl_deploy_policy_by_name(int fd, const void *name, int length);
/* The SSID or radio policy in its web form; a header-only reply of the
 * type when the store fails. 0. */
int get_wl_basic_policy_by_name(int fd, const void *name, int length);
int get_wl_rf_policy_by_name(int fd, const void *name, int length);

/* The stored SSID / radio policy of that name in its web form (152 / 61
 * bytes) in `out`: 0, or 255 with `out` untouched when the store fails. */
int assem_wl_basic_policy_by_name(const void *name, int length, struct wifi_basic_full_param_cfg *out);
int assem_wl_rf_policy_by_name(const void *name, int length, struct wifi_rf_full_param_cfg *out);
/* One stored radio entry into column `radio` (0, 1) of the web form. */
void put_policy_rf_full_data(int radio, const CONFIG_WL_RF_V2 *entry, struct wifi_rf_full_param_cfg *form);

/* ---- Advanced settings (codes 2, 4, 22, 141) ---- */

/* Code 4: reboot, alarm, AP-login and deployment policy names (32 bytes
 * each) after the MACs; action 1 clears the alarm and reboot settings.
 * 0, or 255 for a malformed request. */
int set_wtp_advance_config(const AC_MSG_PKT *req);
/* The AP-login and deployment steps of code 4. 0 when done or nothing to
 * do, 255 on failure. */
int set_wtp_password_config(const AC_MSG_PKT *req);
int set_wl_deploy_config(const AC_MSG_PKT *req);
/* Code 141: a VLAN policy name after the MACs. 0 or 255. */
int set_wtp_qvlan_config(const AC_MSG_PKT *req);

/*
 * The data of code 22's reply into `buf`: *len holds the room on entry and
 * the data length on return. 0, or 255 (with *len 0) when it does not fit
 * or memory is short.
 */
int get_wtp_advace_config_buf(uint8_t *buf, int *len);
/* Code 22: the reply of type 22 (header only when memory is short). */
int get_wtp_advance_config(int fd);

/* Code 2: acknowledges (type 3), then deletes the named reboot, alarm,
 * AP-login and deployment policies. 0, or 255 for a malformed request. */
int del_advance_policy(int fd, const AC_MSG_PKT *req);
/* Deletes the reboot, alarm, AP-login and deployment policies named by the
 * n 32-byte names. 0, or 255 for no names. */
int delete_advance_policies(int n, const uint8_t *names);

/* ---- Shared by the handlers ---- */

/* A CGI_MSG record of `type` naming `ap_num` APs (num_flag 0) whose data is
 * the MAC list then `payload`, copied to the tail of the outgoing list.
 * The engine's result; 255 when memory is short. */
int policy_queue_record(uint16_t type, const uint8_t *macs, unsigned ap_num, const void *payload,
                        size_t payload_len);

/* The zone number on the first line of "/etc/time_zone" (at most 7
 * characters read; 0 without the file), low 16 bits. */
uint16_t policy_time_zone(void);

#endif /* CGI_POLICY_H */
