/*
 * Portal settings pushed to the APs: ads, limits, the WeChat page and the
 * portal switch, built from the portal store and handed to the engine's
 * outgoing list as CGI_MSG records (AP MACs, then the payload). Pushes are
 * sent once and never awaited or resent; an AP that misses one gets the
 * settings again when it next asks.
 *
 * Callable from any thread (the control-socket, AC-link and management
 * threads); they share only the store and the outgoing list, whose lock the
 * queueing takes. Results: 0, the queueing's error, a store read's failure
 * as stated, or 255 when a record cannot be allocated.
 */
#ifndef ACWTP_PORTAL_PUSH_H
#define ACWTP_PORTAL_PUSH_H

#include <stddef.h>
#include <stdint.h>

#include "ac_sql_portal.h"
#include "ap_udp_proto.h"
#include "cgi_socket_handle.h"
#include "mxu_ap_pt_sock.h"

/* An ad as the APs get it, 675 bytes, no padding. */
typedef struct portal_ad_info_ap {
    uint8_t os_type;     /* terminal types: the placement's, 15 all, 0 withdrawal */
    uint8_t call_serv;
    char ssid[33];       /* the placement's SSID; empty without one */
    char mould_url[32];
    char call_passwd[64];
    char call_id[64];
    char weixin_qrcode[32];
    char call_signature[32];
    char logo_link[32];
    char picture[4][32];
    char jump_link[128];
    char call_content[128];
} MXU_PORTAL_AD_INFO_AP;

static_assert(sizeof(MXU_PORTAL_AD_INFO_AP) == 675, "portal_ad_info_ap layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO_AP, ssid) == 2, "portal_ad_info_ap layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO_AP, mould_url) == 35, "portal_ad_info_ap layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO_AP, call_passwd) == 67, "portal_ad_info_ap layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO_AP, call_id) == 131, "portal_ad_info_ap layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO_AP, weixin_qrcode) == 195, "portal_ad_info_ap layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO_AP, call_signature) == 227, "portal_ad_info_ap layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO_AP, logo_link) == 259, "portal_ad_info_ap layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO_AP, picture) == 291, "portal_ad_info_ap layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO_AP, jump_link) == 419, "portal_ad_info_ap layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO_AP, call_content) == 547, "portal_ad_info_ap layout");

/* os_type of the default-ad and by-time-id pushes: every terminal type. */
#define PORTAL_OS_TYPE_ALL 15

/* Portal switch values of codes 67/70 (+1) and 68/71 (-1). */
#define PORTAL_SWITCH_ON 1
#define PORTAL_SWITCH_OFF (-1)

/* The portal switch file: present while the portal is enabled. */
#define AC_PORTAL_FLAG_FILE "/mnt/s_brcmnand/acPortalFileFlag"

/* ---- Records ---- */

/* Zeroes *out, then sets os_type, ssid (at most 32 bytes; null: empty) and
 * copies the ad's fields. */
void portal_ad_info_ap_build(portal_ad_info_ap *out, const portal_ad_info *ad, uint8_t os_type,
                             const char *ssid);
/* Appends the placement's 113-byte WeChat part at out. */
void portal_ad_put_wechat_copy(uint8_t out[AC_AD_PUT_WECHAT_LEN], const ac_ad_put *put);
/* Builds the limits record from the store: intervals in seconds, the IP
 * ranges as host-order pairs. 255 when the ranges cannot be read. */
int portal_auth_limit_build(MXU_AUTH_LIMIT *out);

/*
 * Queues one CGI_MSG record of control code `code`: the ap_num MACs (null
 * with ap_num 1: the zero slot of a push to all APs), then `len` bytes of
 * payload and `len2` bytes of a second part (may be null). num_flag as the
 * record's; at_tail 1 tail, 0 head. 255 when out of memory, else the
 * queueing's result.
 */
int portal_push_queue(uint16_t code, uint16_t num_flag, const uint8_t *macs, uint16_t ap_num,
                      const void *payload, uint32_t len, const void *payload2, uint32_t len2,
                      int at_tail);

/* ---- Pushes ---- */

/* One ad to one AP (code 48, tail): with time_id (put null) that ad for all
 * terminal types, without SSID (a missing ad goes out empty); with a
 * placement (time_id null) the ad named by put->ad_name with the
 * placement's os_type, SSID and WeChat part (a failing read queues
 * nothing and is returned). */
int put_ad_to_single_ap(const uint8_t *mac, const ac_ad_put *put, const char *time_id);
/* The WeChat page's store_web to one AP (code 73, tail). */
int put_weixin_ad_to_single_ap(const uint8_t *mac, const weixin_wifi_config *conf);
/* Portal switch to one AP (code 70: +1, other codes -1; the record carries
 * `code`; head). */
int put_ad_enable_to_single_ap(const uint8_t *mac, int code);
/* The limits to one AP (code 61, tail). */
int put_ad_global_config_to_single_ap(const uint8_t *mac);
/* The limits to all APs (code 52, tail). */
int set_ad_default_global_info(void);
/* The ad with that time id to all APs (code 50, tail, os_type 15). */
int put_ad_to_ap_by_time_id(const char *time_id);
/* Withdrawal of the ad with that time id to all APs (code 51, head). */
int del_ad_to_ap_by_time_id(const char *time_id);
/* ADD_PORTAL_AD_PUT request (ap_num MACs, then the placement, within
 * msg_data_len): the placement's ad to the MACs (code 48, tail), then the
 * limits (code 61, head). 0, or 255 when the limits record cannot be made;
 * the ad push's result is not returned. */
int put_ad_to_ap(const AC_MSG_PKT *req);
/* The ad part of put_ad_to_ap; `offset` is the MAC list's offset in the
 * request's data. */
int put_ad_to_ap_by_name(const AC_MSG_PKT *req, int offset);

/* ---- An AP's portal requests (management thread) ---- */

/* AP message 32 (payload: 32-byte SSIDs). Queues the limits, the default
 * ad, then per SSID the WeChat page when it is the page's SSID and the ad
 * of every placement on it. 255 without a node; else the result of the
 * WeChat page's read (the last store read), 0 when it was read. */
int put_ad_config_to_ap(const uint8_t *ethaddr, udp_skb_info *udp_node);
/* AP message 36: the portal switch by the portal switch file. */
int put_ad_enable_to_ap(const uint8_t *ethaddr);

#endif /* ACWTP_PORTAL_PUSH_H */
