/*
 * libmxu's portal services that the controller daemons call: the portal
 * DNAT chain for the controller's address, the publishing of the ad files,
 * and the portal-user time-out sweeps with their notices to the APs.
 *
 * The user_web_timeout block is shared between a daemon and the library, so
 * both are built from this one declaration.
 */
#ifndef MXU_AP_PORTAL_H
#define MXU_AP_PORTAL_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Room for client MACs in one block: 170 MACs of 6 bytes. */
#define MXU_USER_MAC_BYTES 1024

/*
 * The daemon fills msg_type, sock, ac_vendor, ac_ip and ac_mac (num 0);
 * the sweeps use num and user_mac as their work area and clear both at the
 * start of every call.
 */
typedef struct user_web_timeout {
    int32_t msg_type;       /* 35 web users, 41 access codes */
    int32_t num;            /* MACs in user_mac */
    int32_t sock;           /* the daemon's socket for the notices */
    uint16_t ac_vendor;     /* 6024 */
    uint8_t ac_ip[4];       /* controller address, network order */
    uint8_t ac_mac[6];      /* controller MAC */
    uint8_t user_mac[MXU_USER_MAC_BYTES];
} MXU_USER_WEB_TIMEOUT;

static_assert(offsetof(MXU_USER_WEB_TIMEOUT, ac_vendor) == 12, "user_web_timeout layout");
static_assert(offsetof(MXU_USER_WEB_TIMEOUT, ac_ip) == 14, "user_web_timeout layout");
static_assert(offsetof(MXU_USER_WEB_TIMEOUT, ac_mac) == 18, "user_web_timeout layout");
static_assert(offsetof(MXU_USER_WEB_TIMEOUT, user_mac) == 24, "user_web_timeout layout");

/* Rebuilds the portal DNAT chain for the controller's address (4 bytes,
 * network order). 0. */
int mxu_ap_portal_ac_nat_rule(const uint8_t *ac_ip);

/* Copies the stored portal pictures and pages back into the web root. */
void mxu_move_ad_image_and_html_to_webroot(void);

/* Expiry sweeps of the local portal tables; each passes at most once a
 * minute and announces the affected client MACs to the APs on blk->sock. */
void mxu_web_user_timeout(MXU_USER_WEB_TIMEOUT *blk);
void mxu_access_code_user_timeout(MXU_USER_WEB_TIMEOUT *blk);

#ifdef __cplusplus
}
#endif

#endif /* MXU_AP_PORTAL_H */
