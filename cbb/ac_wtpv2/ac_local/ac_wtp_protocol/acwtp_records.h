/*
 * Fixed-size records copied out of the AP table for the web interface's AP
 * pages (over the control socket) and for the master AC (over the AC link),
 * and per-AP copies of SSID entries, radio entries and IP settings.
 *
 * The records are byte-exact: peers read these bytes. Multi-byte numbers
 * are little-endian; texts are copied with their source's length, at most
 * the field's size, unterminated when they fill it; every byte a builder
 * does not write stays as the caller left it (the caller zeroes the buffer).
 *
 * Every builder takes g_apconfig_mutex for its whole walk (the caller must
 * not hold it) and writes at most `cap` records from the start of the
 * caller's buffer, walking buckets 0..198, each chain from its front.
 */
#ifndef ACWTP_RECORDS_H
#define ACWTP_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "ac_config_report.h"
#include "ac_link_proto.h"
#include "ac_mib.h"

/* The AP list: one per AP that has a 2.4 GHz radio. */
struct acwtp_wtp_table {
    uint8_t apName[33];        /* model name */
    uint8_t text[33];          /* AP name */
    uint8_t pad0[2];
    uint8_t ipAddr[4];         /* network order */
    uint8_t macAddr[7];
    uint8_t clientNum;
    uint8_t clientNum_5g;
    uint8_t maxNum;
    uint8_t maxNum_5g;
    uint8_t ssid[AP_SSID_MAX][33];
    uint8_t real_channel;
    uint8_t real_channel_5g;
    uint8_t tx_pwr;
    uint8_t tx_pwr_5g;
    uint8_t rssi;
    uint8_t rssi_5g;
    uint8_t precedence_5g;
    uint8_t fversion[32];
    uint8_t currentststus;
    uint8_t country_code;
    uint8_t bandwidth;
    uint8_t ssid_status;
    uint8_t ssid_status_5g;
    uint8_t ssid_num_24g;
    uint8_t ssid_num_5g;
    uint8_t rf_num;
    uint8_t pad1[2];
};
typedef struct acwtp_wtp_table AC_WTP_WTP_TABLE;
static_assert(sizeof(struct acwtp_wtp_table) == 528);
static_assert(offsetof(struct acwtp_wtp_table, ipAddr) == 68);
static_assert(offsetof(struct acwtp_wtp_table, macAddr) == 72);
static_assert(offsetof(struct acwtp_wtp_table, clientNum) == 79);
static_assert(offsetof(struct acwtp_wtp_table, ssid) == 83);
static_assert(offsetof(struct acwtp_wtp_table, real_channel) == 479);
static_assert(offsetof(struct acwtp_wtp_table, fversion) == 486);
static_assert(offsetof(struct acwtp_wtp_table, currentststus) == 518);
static_assert(offsetof(struct acwtp_wtp_table, rf_num) == 525);

/* The advanced settings list: one per AP that has SSID 0 and a 2.4 GHz radio. */
struct acwtp_advance_config {
    uint8_t type[33];          /* model name */
    uint8_t name[33];          /* AP name */
    uint8_t macAddr[7];
    uint8_t ssid[8][33];       /* enabled SSIDs 0..7 */
    uint8_t ssid_5g[4][33];    /* enabled SSIDs 8..11 */
    uint8_t led;
    uint8_t deploy;            /* not written */
    uint8_t status;
    uint8_t reboot_policy[33];
    uint8_t alarm_policy[33];
    uint8_t pass_policy[33];
    uint8_t wl_deploy_policy[33];
    uint8_t qvlan_policy[33];
    uint8_t wl_basic_policy[33];
    uint8_t wl_rf_policy[33];
    uint8_t ssid_status_5g;    /* not written */
    uint8_t ssid_num_24g;
    uint8_t ssid_num_5g;
    uint8_t rf_num;
};
typedef struct acwtp_advance_config AC_WTP_ADVANCE_CONFIG;
static_assert(sizeof(struct acwtp_advance_config) == 707);
static_assert(offsetof(struct acwtp_advance_config, ssid) == 73);
static_assert(offsetof(struct acwtp_advance_config, ssid_5g) == 337);
static_assert(offsetof(struct acwtp_advance_config, led) == 469);
static_assert(offsetof(struct acwtp_advance_config, reboot_policy) == 472);
static_assert(offsetof(struct acwtp_advance_config, wl_rf_policy) == 670);
static_assert(offsetof(struct acwtp_advance_config, ssid_status_5g) == 703);

/* The SSID overview: one per AP that is not down and has a radio on. */
struct acwtp_wtp_ssid_cfg {
    uint8_t apName[33];
    uint8_t text[33];
    uint8_t real_channel;
    uint8_t real_channel_5g;
    uint8_t macAddr[7];
    uint8_t ssid[AP_SSID_MAX][33];
    uint8_t clientNum[AP_SSID_MAX];
    uint8_t maxNum[AP_SSID_MAX];
};
typedef struct acwtp_wtp_ssid_cfg AC_WTP_Ssid_Cfg_t;
static_assert(sizeof(struct acwtp_wtp_ssid_cfg) == 495);
static_assert(offsetof(struct acwtp_wtp_ssid_cfg, macAddr) == 68);
static_assert(offsetof(struct acwtp_wtp_ssid_cfg, ssid) == 75);
static_assert(offsetof(struct acwtp_wtp_ssid_cfg, clientNum) == 471);
static_assert(offsetof(struct acwtp_wtp_ssid_cfg, maxNum) == 483);

/* One online AP for the master AC: config_remote_ap of ac_link_proto.h. */

/* The AC link uploads at most this many APs. */
#define REMOTE_AP_MAX 512
/* Room callers add to the table's count for the AP list, the advanced
 * settings list and the SSID overview. */
#define AP_RECORDS_SPARE 100

/*
 * AP list: one record per AP with a 2.4 GHz radio, whatever its status.
 * Sets *count (when given) and returns it; 255 after "malloc failed" for a
 * null buffer.
 */
int apconfig_Traversal(AC_WTP_WTP_TABLE *buf, int cap, int *count) EXCLUDES(g_apconfig_mutex);

/*
 * Advanced settings list: one record per AP with SSID 0 and a 2.4 GHz
 * radio; an AP lacking either prints the error line and is skipped.
 * Sets *count (when given) to the records written. Returns 0; 255 for a
 * null buffer.
 */
int apconfig_advance_obtain(AC_WTP_ADVANCE_CONFIG *buf, int cap, int *count)
    EXCLUDES(g_apconfig_mutex);

/*
 * SSID overview: one record per AP whose status is not AP_LINK_DOWN and
 * that has its 2.4 GHz or 5 GHz radio switched on (an AP without a 2.4 GHz
 * radio node counts as having that radio off). Sets *count (when given);
 * 0, or 255 after "malloc failed" for a null buffer.
 */
unsigned apconfig_ssid_scan_obtain(AC_WTP_Ssid_Cfg_t *buf, int cap, int *count)
    EXCLUDES(g_apconfig_mutex);

/*
 * Master-AC upload: one record per online AP, at most min(cap, 512).
 * Sets *count; 0. An online AP without SSID 0 ends the walk with 255 and
 * *count unset (the records written stay). 255 for a null array.
 */
unsigned remote_ac_apconfig_collect(CONFIG_REMOTE_AP *array, int cap, int *count)
    EXCLUDES(g_apconfig_mutex);

/*
 * Per-AP copies (the arrays have fixed sizes). Each takes g_apconfig_mutex
 * from the lookup to the last byte copied.
 */
/* Each SSID entry to the element of its SSID number; the number copied,
 * 0 for an unknown AP. */
int obtain_apconfig_all_ssid(const uint8_t *ethaddr, CONFIG_WL_BASIC wl[AP_SSID_MAX])
    EXCLUDES(g_apconfig_mutex);
/* Each radio entry to the element of its band; the number copied, 0 for
 * an unknown AP. */
int obtain_apconfig_all_rf(const uint8_t *ethaddr, CONFIG_WL_RF rf[AP_RF_MAX])
    EXCLUDES(g_apconfig_mutex);
/* The same with the first 10 bytes of each radio entry. */
int obtain_apconfig_all_rf_v2(const uint8_t *ethaddr, CONFIG_WL_RF_V2 rf[AP_RF_MAX])
    EXCLUDES(g_apconfig_mutex);
/* The AP's IP settings: 1, or 0 for an unknown AP. */
int obtain_apconfig_ip(const uint8_t *ethaddr, CONFIG_IP *ip) EXCLUDES(g_apconfig_mutex);

#endif /* ACWTP_RECORDS_H */
