/*
 * Batch SSID and radio settings, one AP's radio edit, and the AP lists of
 * the web interface's AP pages.
 *
 * A setting reaches three places in a fixed order: one outgoing record for
 * all named APs goes to the engine, then the stored rows are put right
 * where needed, then each AP's record in the AP table is changed (which
 * queues its database write).
 *
 * Every request given here is a block holding 20 + max(msg_data_len, 0)
 * bytes; the handlers check that length against what they read before they
 * read it (they also serve requests relayed by a master AC).
 */
#ifndef CGI_BATCH_H
#define CGI_BATCH_H

#include <stddef.h>
#include <stdint.h>

#include "ac_cn_text.h"
#include "ac_config_report.h"
#include "cgi_socket_handle.h"

/*
 * The two marker names of the batch and advanced settings: "disabled"
 * switches the slot or radio off, "no policy" leaves it as it is. Held in
 * the edition's form (ac_cn_text.h); ac_cn_utf8 gives the UTF-8 text the web
 * interface sends and the replies carry. A request's 32-byte name field
 * matches a marker when its text (up to the first NUL, at most 32 bytes)
 * equals that UTF-8 text.
 */
#ifdef AC_CLOUD_EDITION
#define AC_DISABLED_MARKER "\xbd\xfb\xd3\xc3"             /* 禁用, GB2312 */
#define AC_NO_POLICY_MARKER "\xce\xde\xb2\xdf\xc2\xd4"  /* 无策略, GB2312 */
#else
#define AC_DISABLED_MARKER "\xe7\xa6\x81\xe7\x94\xa8"             /* 禁用 */
#define AC_NO_POLICY_MARKER "\xe6\x97\xa0\xe7\xad\x96\xe7\x95\xa5" /* 无策略 */
#endif
#define AC_POLICY_NAME_FIELD 32

/* 1 when the name field (AC_POLICY_NAME_FIELD bytes) holds exactly `marker`. */
int ac_policy_name_is(const uint8_t *field, const char *marker);

/* The web interface's radio record: each field holds index 0 (2.4 GHz) and
 * index 1 (5 GHz). */
struct wifi_rf_cfg_param {
    uint8_t wlEn[2];
    uint8_t country[2];
    uint8_t bandwidth[2];
    uint8_t channel[2];
    uint8_t extend_channel[2];
    uint8_t tx_pwr[2];
    uint8_t netmode[2];
    uint8_t rssi[2];
    uint8_t interface_mode[2];
    uint8_t sta_timeout[2];
    uint8_t wmm[2];
    uint8_t ssid_isolation[2];
    uint8_t apsd[2];
    uint8_t g5_priority[2];
};
static_assert(sizeof(struct wifi_rf_cfg_param) == 28);
static_assert(offsetof(struct wifi_rf_cfg_param, sta_timeout) == 18);
static_assert(offsetof(struct wifi_rf_cfg_param, g5_priority) == 26);

/* One AP's settings as the web interface sees them (GET_AP_CONFIG_REQ's
 * reply; the data of SET_AP_CONFIG_REQ after the MAC). */
struct acwtp_wtp_cfg {
    uint8_t text[33];          /* AP name (zero in replies) */
    uint8_t ip_acq_mode;
    uint8_t pad0[2];
    uint8_t ipAddr[4];         /* network order */
    uint8_t ip_mask[4];
    uint8_t gateway[4];
    uint8_t dns1[4];
    uint8_t dns2[4];
    uint8_t macAddr[7];        /* zero in replies */
    struct wifi_rf_cfg_param rf;
    uint8_t pad1;
};
typedef struct acwtp_wtp_cfg AC_WTP_WTP_CFG;
static_assert(sizeof(struct acwtp_wtp_cfg) == 92);
static_assert(offsetof(struct acwtp_wtp_cfg, ip_acq_mode) == 33);
static_assert(offsetof(struct acwtp_wtp_cfg, ipAddr) == 36);
static_assert(offsetof(struct acwtp_wtp_cfg, dns2) == 52);
static_assert(offsetof(struct acwtp_wtp_cfg, macAddr) == 56);
static_assert(offsetof(struct acwtp_wtp_cfg, rf) == 63);

/* The web interface's radio-policy record. */
struct wifi_rf_full_param_cfg {
    uint8_t wlEn[2];
    uint8_t policy_name[33];
    uint8_t country_code[2];
    uint8_t wl_mode[2];
    uint8_t bandwidth[2];
    uint8_t channel[2];
    uint8_t extend_channel[2];
    uint8_t tx_pwr[2];
    uint8_t wmm[2];
    uint8_t ap_isolation[2];
    uint8_t apsd[2];
    uint8_t g5_priority[2];
    uint8_t portManage[2];
    uint8_t rssi[2];
    uint8_t sta_timeout[2];
};
static_assert(sizeof(struct wifi_rf_full_param_cfg) == 61);
static_assert(offsetof(struct wifi_rf_full_param_cfg, country_code) == 35);
static_assert(offsetof(struct wifi_rf_full_param_cfg, sta_timeout) == 59);

/* Bits of RF_basic_setting the web records carry (band and "on" are in
 * ac_mib.h). */
#define RF_WMM_BIT 0x04
#define RF_APSD_BIT 0x08
#define RF_ISOLATION_BIT 0x10
#define RF_PORT_MANAGE_BIT 0x80

/* ---- Conversions (radio r: 0 = 2.4 GHz, 1 = 5 GHz; other values do
 *      nothing) ---- */

/* Web record index r into the AP's radio record. `rec` comes in holding the
 * stored record: its VLAN and port-management bits (5 and 7) stay. */
void put_cgi_rf(int radio, CONFIG_WL_RF_V2 *rec, const struct wifi_rf_cfg_param *web);
/* The AP's radio record into index r of the web record. */
void put_rf_data(int radio, const CONFIG_WL_RF_V2 *rec, struct wifi_rf_cfg_param *web);
/* Index r of a radio policy into an AP radio record (fields it does not
 * name are left as they are). */
void assem_policy_rf_data(int radio, CONFIG_WL_RF_V2 *rec, const struct wifi_rf_full_param_cfg *policy);

/*
 * Puts the stored SSID rows of the n named APs (6-byte MACs) in line with
 * their records before their new SSID list is queued: the rows of SSID
 * numbers a record no longer has are deleted; the others stay, and the
 * queued write updates them. An AP's rows are never all gone at once, so a
 * process that dies before the writer has run still finds every AP's
 * radios and SSIDs at its next start. Takes the AP table's mutex and then
 * db's connection lock (the lock order: DESIGN.md), one transaction.
 */
void del_stale_ssid_rows(const uint8_t *macs, unsigned n) EXCLUDES(g_apconfig_mutex);

/* ---- Request handlers ---- */

/*
 * SET_AP_CONFIG_WL_BASIC_REQ (133): ap_num MACs, then twelve 32-byte SSID
 * policy names (one per slot). 0; 255 for a request naming more than
 * AC_MSG_MAX_NAMED_APS APs, a short request ("no data"), nothing to change
 * ("nothing changed") or a failed hand-over.
 */
int set_wtp_wl_basic_mult(const AC_MSG_PKT *req);

/*
 * SET_AP_CONFIG_WL_RF_REQ (136): ap_num MACs, then two 32-byte radio
 * policy names (2.4 GHz, 5 GHz). 0 or 255 as above. A name that names no
 * stored policy leaves that radio as it is.
 */
int set_wtp_wl_rf_mult(const AC_MSG_PKT *req);

/*
 * SET_AP_CONFIG_REQ (18): one MAC, then an acwtp_wtp_cfg whose radios are
 * applied (its name and addresses are not used). 0; 255 when malformed,
 * for an AP without record or radios, or when nothing changed.
 */
int set_wtp_config(const AC_MSG_PKT *req);

/*
 * Fills `buf` (len bytes, at least sizeof(AC_WTP_WTP_CFG)) with the
 * settings of the AP whose MAC starts the request's data. 0; 255 when the
 * request holds no MAC, the buffer is short or the AP has no record.
 */
int get_wtp_config_only(const AC_MSG_PKT *req, void *buf, int len);

/* GET_AP_CONFIG_REQ (24): the reply of type 24 with the 92 bytes, or with
 * no data for an unknown AP. The reply's result. */
int get_wtp_config(int fd, const AC_MSG_PKT *req);

/* GET_AP_ALL_REQ (19): header of type 24 and one acwtp_wtp_table per AP
 * with a 2.4 GHz radio. 0; 255 when the write fails; -1 without a reply
 * when the block cannot be allocated. */
int acmsg_get_all_ap_config(int fd);

/* GET_AP_SSID_ALL_REQ (25): header of type 25 and one acwtp_wtp_ssid_cfg
 * per online AP with a radio on. Results as above. */
int acmsg_get_all_ap_ssid_config(int fd);

#endif /* CGI_BATCH_H */
