/*
 * AP configuration report (AP message 8), protocol versions 1 to 3: the
 * parsers that turn a report into the AP's record in the AP table, and the
 * builders of the controller's answer.
 *
 * Offsets count from the first payload byte (after the 16-byte ap_udp_pkt
 * header). The older versions carry shorter radio entries and keep the LAN
 * and VLAN settings in a tail; the records built from them always hold the
 * full 28-byte radio entry.
 */
#ifndef AC_CONFIG_REPORT_H
#define AC_CONFIG_REPORT_H

#include <stddef.h>
#include <stdint.h>

#include "ac_mib.h"
#include "ap_udp_proto.h"

/* Sections of a report, for the offset functions. */
enum ac_mib_bit {
    B_INFO_BASIC = 1,
    B_INFO_REBOOT = 2,
    B_INFO_ALARM = 3,
    B_INFO_WL_RF = 4,
    B_INFO_WL = 5,
    B_INFO_TAIL = 6,
    B_INFO_OPTION = 7,
};

#define AC_CFG_OFF_NONE 0xFFFFFFFFu /* section absent in this layout */

/* Fixed places of the common head. */
#define AC_CFG_OFF_VERSION 0
#define AC_CFG_OFF_BASIC 2
#define AC_CFG_OFF_REBOOT 90
#define AC_CFG_OFF_ALARM 96
#define AC_CFG_OFF_RF 104

/* Version 2 radio entry: the first ten fields of config_wl_rf. */
struct config_wl_rf_v2 {
    uint8_t RF_basic_setting;
    uint8_t expand_channel;
    uint8_t country_code;
    uint8_t network_mode;
    uint8_t bandwidth;
    uint8_t TXpower;
    uint8_t channel;
    uint8_t rssi;
    uint8_t interface_mode;
    uint8_t sta_timeout;
};
typedef struct config_wl_rf_v2 CONFIG_WL_RF_V2;
static_assert(sizeof(struct config_wl_rf_v2) == 10);

/* Version 1 radio entry: the first seven fields of config_wl_rf. */
struct config_wl_rf_v1 {
    uint8_t RF_basic_setting;
    uint8_t expand_channel;
    uint8_t country_code;
    uint8_t network_mode;
    uint8_t bandwidth;
    uint8_t TXpower;
    uint8_t channel;
};
typedef struct config_wl_rf_v1 CONFIG_WL_RF_V1;
static_assert(sizeof(struct config_wl_rf_v1) == 7);

/* Version 2 LAN/VLAN tail; present when lan_num is 1 or 2. */
struct config_wl_rf_v2_tail {
    uint16_t lan_num;
    uint16_t lan0_vlanid;
    uint16_t lan1_vlanid;
    uint16_t lan2_vlanid;
    uint8_t qvlan_truck_port[10];
};
static_assert(sizeof(struct config_wl_rf_v2_tail) == 18);
static_assert(offsetof(struct config_wl_rf_v2_tail, qvlan_truck_port) == 8);

/* Version 1 per-radio tail; present when the first tail's sta_timeout is
 * 1, 5, 10 or 15. rssi travels negated. */
struct config_wl_rf_v1_tail {
    uint8_t sta_timeout;
    uint8_t pad[3];
    int32_t rssi;
    int32_t manage_vlanid;
    int32_t lan_num;
    int32_t lan0_vlanid;
    int32_t lan1_vlanid;
    int32_t lan2_vlanid;
    int32_t qvlan_pvid;
    uint8_t qvlan_truck_port[32];
};
static_assert(sizeof(struct config_wl_rf_v1_tail) == 64);
static_assert(offsetof(struct config_wl_rf_v1_tail, rssi) == 4);
static_assert(offsetof(struct config_wl_rf_v1_tail, lan_num) == 12);
static_assert(offsetof(struct config_wl_rf_v1_tail, qvlan_pvid) == 28);
static_assert(offsetof(struct config_wl_rf_v1_tail, qvlan_truck_port) == 32);

/* Fixed tail places of the two-radio layouts. */
#define AC_CFG_V2_TAIL_2RF 1444        /* version 2 tail, report */
#define AC_CFG_V1_RPT_TAIL_2RF 1568    /* version 1 first tail, report */
#define AC_CFG_V1_ANS_TAIL1_2RF 1504   /* version 1 answer: first radio's tail */
/* (the second radio's tail of a version 1 answer lies at B_INFO_TAIL, 1440) */

/* Room the management channel gives an answer: header and payload. */
#define AC_CFG_RESP_BUF_LEN 1738

/*
 * Offset of a section in the layout of a model (ap_type): AC_CFG_OFF_NONE
 * for a section the layout does not have, an unknown section, or a model
 * whose radio count is neither 1 nor 2.
 */
unsigned get_offsetof_member_v1(uint16_t ap_type, int section);
unsigned get_offsetof_member_v2(uint16_t ap_type, int section);
unsigned get_offsetof_member_v3(uint16_t ap_type, int section);

/*
 * Parsers of a report. `data` is the report's payload and `len` the number
 * of payload bytes actually received (never more than the datagram holds;
 * a negative length reads as 0). No socket is involved: the function reads
 * only data[0 .. len-1].
 *
 * 0: accepted, the AP's record replaced or created;
 * AC_RET_CONFIG_TIME_OUT (3): the table holds a newer configuration version,
 *   nothing changed;
 * 255: refused (unknown model, bad SSID entry, report shorter than its
 *   radio and SSID entries, a node that could not be allocated);
 * 1001: the new record could not be allocated.
 * Takes g_apconfig_mutex; the caller must not hold it.
 */
#ifdef AC_CLOUD_EDITION
/*
 * The cloud edition's parsers: apconfig_mib_add for AP protocol 3 (the
 * layout of version 2: 10-byte radio entries, SSIDs at 114 or 124) and
 * apconfig_mib_add_v2 for protocol 4 (the layout of version 3: 28-byte
 * radio entries, SSIDs at 132 or 160). There is no LAN/VLAN tail: a
 * protocol 3 record's LAN and VLAN fields are 0. The new record also holds
 * the report's source address `ip` (4 bytes, network order) and UDP `port`,
 * and proto_vendor 3 or 4. Results as above.
 */
int apconfig_mib_add(const uint8_t *ethaddr, const uint8_t *ip, uint16_t port, uint16_t ap_type,
                     const uint8_t *data, int len) EXCLUDES(g_apconfig_mutex);
int apconfig_mib_add_v2(const uint8_t *ethaddr, const uint8_t *ip, uint16_t port, uint16_t ap_type,
                        const uint8_t *data, int len) EXCLUDES(g_apconfig_mutex);
#else
int apconfig_mib_add_v1(const uint8_t *ethaddr, uint16_t ap_type, const uint8_t *data, int len)
    EXCLUDES(g_apconfig_mutex);
int apconfig_mib_add_v2(const uint8_t *ethaddr, uint16_t ap_type, const uint8_t *data, int len)
    EXCLUDES(g_apconfig_mutex);
int apconfig_mib_add_v3(const uint8_t *ethaddr, uint16_t ap_type, const uint8_t *data, int len)
    EXCLUDES(g_apconfig_mutex);
#endif

/*
 * Answer builders (v1, v2, and assem_config_resp_pkt for version 3). `pkt`
 * is the management channel's answer buffer of AC_CFG_RESP_BUF_LEN bytes,
 * header filled and payload zeroed. Sets msg_type 8 and fills msg_length
 * and the payload from the parse result `flag`:
 *   0          -> one byte 0, returns 0;
 *   3          -> the AP's stored configuration in the version's layout,
 *                 returns 0; 255 for a null MAC, an AP without record, a
 *                 model whose radio or SSID count is 0, or a layout that
 *                 would not fit the buffer;
 *   any other  -> one byte 1, returns AC_RET_CONFIG_ERROR (4).
 * Send the answer unless the result is 255. Takes g_apconfig_mutex.
 */
unsigned assem_config_resp_pkt_v1(AP_UDP_PKT *pkt, int flag, const uint8_t *ap_mac)
    EXCLUDES(g_apconfig_mutex);
unsigned assem_config_resp_pkt_v2(AP_UDP_PKT *pkt, int flag, const uint8_t *ap_mac)
    EXCLUDES(g_apconfig_mutex);
unsigned assem_config_resp_pkt(AP_UDP_PKT *pkt, int flag, const uint8_t *ap_mac)
    EXCLUDES(g_apconfig_mutex);
#ifdef AC_CLOUD_EDITION
/* The same answer for a cloud AP of protocol 3 or 4 (else 255): its full
 * configuration is the cloud report's record, 104 + radio bytes + SSID
 * bytes long. */
unsigned assem_config_resp_pkt_cloud(AP_UDP_PKT *pkt, int flag, const uint8_t *ap_mac, uint16_t proto)
    EXCLUDES(g_apconfig_mutex);
#endif

/* Radio entry check: accepts every entry (0). */
int validate_rf(const CONFIG_WL_RF *rf, int band);
/* SSID entry check: 0 when ssid_id passes "ssid_id" and ssid_length passes
 * "common_length", else 255. */
unsigned validate_wl(const CONFIG_WL_BASIC *wl);

#endif /* AC_CONFIG_REPORT_H */
