/*
 * libmxu's captive-portal engine as the controller daemons call it: the
 * portal-check record the APs send, the authentication tables (web users,
 * access codes, MAC white list, phone black list) with their verdicts, the
 * expiry sweeps with their notices to the APs, the portal DNAT chain and the
 * publishing of the ad files.
 *
 * Records are byte-exact (host byte order, the gaps of their alignment):
 * they cross the control socket, the AP protocol and the library boundary.
 * Every operation takes its table's lock; none throws. Results: 0 success,
 * 255 failure, or an AP_MSG_TYPE verdict.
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

#define MXU_PORTAL_OK 0
#define MXU_PORTAL_FAIL 255

/* ------------------------------------------------------------------ records */

/* Kinds of portal check (requests) and verdicts (answers). */
typedef enum {
    AP_MSG_MIN = 0,
    C_LINK_UP = 1,
    C_LINK_DOWN = 2,
    C_NO_RATE_DOWN = 3,
    C_WEB_AUTH_CHECK = 4,
    C_WEB_AUTH_MODIFY_USER_STATE = 5,
    C_PH_BLACK_CHECK = 6,
    C_AUTHED = 7,
    C_UNAUTHED = 8,
    C_IS_MAC_WHITE = 9,
    C_ADD_PHONE_USER = 10,
    C_CHECK_PHONE_USER = 11,
    WEB_USER_ERROR = 12,
    WEB_USER_TIMEOUT = 13,
    WEB_USER_MAC_ERROR = 14,
    WEB_USER_OK = 15,
    PHONE_USER_ERROR = 16,
    PHONE_USER_OK = 17,
    PHONE_NUM_IS_BLACK = 18,
    PHONE_NUM_IS_WHITE = 19,
    IS_ERROR = 20,
    C_ACCESS_CODE_AUTH_CHECK = 21,
    C_ACCESS_CODE_AUTH_MODIFY_USER_STATE = 22,
    ACCESS_CODE_ERROR = 23,
    ACCESS_CODE_USE_TIMEOUT = 24,
    ACCESS_CODE_EXPIRE_TIMEOUT = 25,
    ACCESS_CODE_OK = 26,
    ACCESS_CODE_NUM_LIMIT = 27,
    WEB_USER_NUM_LIMIT = 28,
    C_TWICE_AUTH_TIMEOUT = 29,
    AP_MSG_MAX = 30
} AP_MSG_TYPE;

/* Client authentication kinds carried in ap_pt_msg.auth_type. */
#define MXU_AUTH_WEB_USER 1
#define MXU_AUTH_PHONE 16
#define MXU_AUTH_NO_PORTAL 32
#define MXU_AUTH_ACCESS_CODE 128

#define MXU_MAC_TEXT_LEN 18 /* "xx:xx:xx:xx:xx:xx" and its terminator */

/*
 * The portal-check record (AP message 24), 616 bytes. Texts from an AP need
 * not be terminated within their fields: read them bounded.
 */
typedef struct ap_pt_msg {
    int32_t msg_type;       /* AP_MSG_TYPE: the check, or the verdict */
    uint8_t auth_type;
    uint8_t os_type;
    uint8_t pad0[2];
    uint64_t ph_num;
    uint32_t ph_psword;     /* SMS code typed by the user */
    char username[16];
    char password[16];      /* also carries an access code */
    char client_mac[MXU_MAC_TEXT_LEN];
    char ssid[33];
    char url[512];
    uint8_t pad1;
} AP_PT_MSG;

static_assert(sizeof(AP_PT_MSG) == 616, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, ph_num) == 8, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, ph_psword) == 16, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, username) == 20, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, password) == 36, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, client_mac) == 52, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, ssid) == 70, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, url) == 103, "ap_pt_msg layout");

#define MXU_WEB_MAC_NUM 20
#define MXU_PORTAL_ADD_MAX 1000

/* One web-user account as the portal store keeps it, 488 bytes. */
typedef struct ac_web_user {
    int32_t index;
    int32_t state;          /* 0 idle, 1 online, 2 expired */
    int32_t uselimit;       /* 0 bound MACs only; 1-99 clients at a time */
    int32_t time_flag;      /* non-zero: `time` ends the validity */
    char time[32];          /* "%d-%d-%d %d:%d", local time */
    char last_username[16]; /* key of update and delete */
    char username[16];
    char password[16];
    char describle[32];
    char web_mac[MXU_WEB_MAC_NUM][MXU_MAC_TEXT_LEN];
} MXU_WEB_USER;

static_assert(sizeof(MXU_WEB_USER) == 488, "ac_web_user layout");
static_assert(offsetof(MXU_WEB_USER, time) == 16, "ac_web_user layout");
static_assert(offsetof(MXU_WEB_USER, web_mac) == 128, "ac_web_user layout");

/* One access code, 92 bytes. */
typedef struct ac_access_code_user {
    int32_t state;
    int32_t type;
    int32_t use_time;       /* seconds of use after a login; 0 no limit */
    char expire_time[32];   /* as ac_web_user.time, or "00:00" for none */
    char access_code[16];
    char user_id[32];
} MXU_ACCESS_CODE_USER;

static_assert(sizeof(MXU_ACCESS_CODE_USER) == 92, "ac_access_code_user layout");
static_assert(offsetof(MXU_ACCESS_CODE_USER, access_code) == 44, "ac_access_code_user layout");

#define MXU_WHITE_MAC_NUM 1000
#define MXU_BLACK_PHONE_NUM 150

typedef struct mac_white_list {
    int32_t num;
    char mac[MXU_WHITE_MAC_NUM][MXU_MAC_TEXT_LEN];
} MXU_MAC_WHITE_LIST;

static_assert(sizeof(MXU_MAC_WHITE_LIST) == 18004, "mac_white_list layout");

typedef struct phone_black_list {
    uint32_t black_num;
    uint32_t pad;
    uint64_t phone_num[MXU_BLACK_PHONE_NUM];
} MXU_PHONE_BLACK_LIST;

static_assert(sizeof(MXU_PHONE_BLACK_LIST) == 1208, "phone_black_list layout");
static_assert(offsetof(MXU_PHONE_BLACK_LIST, phone_num) == 8, "phone_black_list layout");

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

/* The same records under the names the daemon's portal code uses. */
typedef MXU_WEB_USER MXU_AC_WEB_USER;
typedef MXU_MAC_WHITE_LIST MXU_WHITE_LIST;
typedef MXU_PHONE_BLACK_LIST MXU_PH_BLACK_LIST;
#define MXU_WEB_MAC_MAX MXU_WEB_MAC_NUM
#define MXU_WHITE_MAC_MAX MXU_WHITE_MAC_NUM
#define MXU_BLACK_PHONE_MAX MXU_BLACK_PHONE_NUM
#define MXU_ADD_MAX MXU_PORTAL_ADD_MAX

/* ------------------------------------------------ tables (local family) */

int mxu_ap_portal_add_web_user(int count, const MXU_WEB_USER *users);
int mxu_ap_portal_update_web_user(const MXU_WEB_USER *user);
int mxu_ap_portal_del_web_user(const MXU_WEB_USER *user);
/* Overwrites user->state with the live state of the account `username`. */
int mxu_get_web_state(MXU_WEB_USER *user);
/* Fills user->web_mac from the account's bound-MAC file (uselimit 0 only). */
int mxu_get_web_mac_from_file(MXU_WEB_USER *user);
/* Verdict 12, 13, 14, 15 or 28; adds client_mac to the account on 15. */
int mxu_ap_portal_check_web_user(const AP_PT_MSG *msg);
/* msg_type 5 (client left) or 1 (link-up): 0 when the client was listed. */
int mxu_ap_portal_modify_web_user_state(const AP_PT_MSG *msg);

int mxu_ap_portal_add_access_code(int count, const MXU_ACCESS_CODE_USER *codes);
/* The code in msg->password. Verdict 23, 24, 26 or 27. */
int mxu_ap_portal_check_access_code_user(const AP_PT_MSG *msg);
/* msg_type 22 (client left) or 1 (link-up): 0 when the client was listed. */
int mxu_ap_portal_modify_access_code_user_state(const AP_PT_MSG *msg);
/* Chain 0-198 of a code text (16-byte field). */
int access_code_hash(const char *code);

/* Empty a table (every entry freed). */
int mxu_ap_portal_clear_web_user(void);
int mxu_ap_portal_clear_access_code(void);

/* ------------------------------------------------ tables (cloud family) */
/* The same rules; the check and state-change calls also take the AP the
 * client came through (address network order, UDP port host order), which
 * the cloud expiry notices go to. */

int mxu_cloud_ap_portal_add_web_user(int count, const MXU_WEB_USER *users);
int mxu_cloud_ap_portal_update_web_user(const MXU_WEB_USER *user);
int mxu_cloud_ap_portal_del_web_user(const MXU_WEB_USER *user);
int mxu_cloud_get_web_state(MXU_WEB_USER *user);
int mxu_cloud_ap_portal_check_web_user(const AP_PT_MSG *msg, const uint8_t *ap_ip, uint16_t ap_port,
                                       uint16_t ap_type, uint16_t ap_proto_type);
int mxu_cloud_ap_portal_modify_web_user_state(const AP_PT_MSG *msg, const uint8_t *ap_ip,
                                              uint16_t ap_port, uint16_t ap_type,
                                              uint16_t ap_proto_type);
int mxu_cloud_ap_portal_add_access_code(int count, const MXU_ACCESS_CODE_USER *codes);
int mxu_cloud_ap_portal_check_access_code_user(const AP_PT_MSG *msg, const uint8_t *ap_ip,
                                               uint16_t ap_port, uint16_t ap_type,
                                               uint16_t ap_proto_type);
int mxu_cloud_ap_portal_modify_access_code_user_state(const AP_PT_MSG *msg, const uint8_t *ap_ip,
                                                      uint16_t ap_port, uint16_t ap_type,
                                                      uint16_t ap_proto_type);
int mxu_cloud_ap_portal_clear_web_user(void);
int mxu_cloud_ap_portal_clear_access_code(void);

/* ------------------------------------------------ shared lists */

int mxu_init_white_mac_list(const MXU_MAC_WHITE_LIST *list);
/* 9 (C_IS_MAC_WHITE) when the 18-byte MAC text is listed (case matters), else 0. */
int mxu_check_white_mac(const char *mac);
int mxu_ap_portal_init_black_list(const MXU_PHONE_BLACK_LIST *list);
/* 18 (PHONE_NUM_IS_BLACK) when msg->ph_num is listed, else 19. */
int mxu_check_black_list(const AP_PT_MSG *msg);

/* ------------------------------------------------ expiry sweeps */

/* Each passes at most once a minute and announces the affected client MACs
 * to the APs on blk->sock: layer-2 broadcast frames (local), one UDP notice
 * per AP (cloud). */
void mxu_web_user_timeout(MXU_USER_WEB_TIMEOUT *blk);
void mxu_access_code_user_timeout(MXU_USER_WEB_TIMEOUT *blk);
void mxu_cloud_web_user_timeout(MXU_USER_WEB_TIMEOUT *blk);
void mxu_cloud_access_code_user_timeout(MXU_USER_WEB_TIMEOUT *blk);

/* One layer-2 notice of blk->num MACs to every AP: 0 when sent whole. */
int mxu_portal_broadcast_pkt_to_ap(MXU_USER_WEB_TIMEOUT *blk);

/* ------------------------------------------------ NAT rule and ad files */

/* Rebuilds the portal DNAT chain for the controller's address (4 bytes,
 * network order). 0. */
int mxu_ap_portal_ac_nat_rule(const uint8_t *ac_ip);

/* The same chain for a device outside the controller: both dotted IPv4
 * addresses, else 255 before anything runs. */
int mxu_ap_portal_nat_rule(const char *ip1, const char *ip2);

/* Copies the stored portal pictures and pages back into the web root. */
void mxu_move_ad_image_and_html_to_webroot(void);

#ifdef __cplusplus
}
#endif

#endif /* MXU_AP_PORTAL_H */
