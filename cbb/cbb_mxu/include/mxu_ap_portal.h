/*
 * libmxu's portal services that the controller daemons call: the verdicts
 * on the APs' portal checks and the tables behind them, the portal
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

/*
 * The portal-check record that APs, the controller daemons and the library
 * exchange (AP message 24), 616 bytes, numbers in host order (little-endian
 * on the wire). Texts are NUL-terminated within their fields when they are
 * shorter; a peer's record is never trusted to hold the terminator.
 */
typedef struct ap_pt_msg {
    int32_t msg_type;       /* AP_MSG_TYPE: the check, or the verdict */
    uint8_t auth_type;      /* 1 web user, 16 phone, 128 access code, 32 no portal */
    uint8_t os_type;        /* the client's terminal kind */
    uint8_t pad0[2];
    uint64_t ph_num;        /* phone number */
    uint32_t ph_psword;     /* phone verification code */
    char username[16];
    char password[16];      /* or the access code */
    char client_mac[18];    /* "%02x:%02x:%02x:%02x:%02x:%02x" */
    char ssid[33];
    char url[512];
    uint8_t pad1;
} AP_PT_MSG;

static_assert(sizeof(AP_PT_MSG) == 616, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, auth_type) == 4, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, os_type) == 5, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, ph_num) == 8, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, ph_psword) == 16, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, username) == 20, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, password) == 36, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, client_mac) == 52, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, ssid) == 70, "ap_pt_msg layout");
static_assert(offsetof(AP_PT_MSG, url) == 103, "ap_pt_msg layout");

/* Kinds of portal check and their verdicts; both sides share the values. */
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
    AP_MSG_MAX = 30,
} AP_MSG_TYPE;

#define MXU_WEB_MAC_MAX 20
#define MXU_WHITE_MAC_MAX 1000
#define MXU_BLACK_PHONE_MAX 150
#define MXU_ADD_MAX 1000 /* records per add call */

/* One portal web-user account as the portal store keeps it, 488 bytes. */
typedef struct ac_web_user {
    int32_t index;
    int32_t state;          /* 0 idle, 1 online, 2 expired */
    int32_t uselimit;       /* 0 bound MACs only; 1..99 clients at a time; else none */
    int32_t time_flag;      /* 1 when `time` holds an expiry */
    char time[32];          /* "%d-%d-%d %d:%d" local time, or "00:00" */
    char last_username[16];
    char username[16];
    char password[16];
    char describle[32];
    char web_mac[MXU_WEB_MAC_MAX][18];
} MXU_AC_WEB_USER;

static_assert(sizeof(MXU_AC_WEB_USER) == 488, "ac_web_user layout");
static_assert(offsetof(MXU_AC_WEB_USER, time) == 16, "ac_web_user layout");
static_assert(offsetof(MXU_AC_WEB_USER, username) == 64, "ac_web_user layout");
static_assert(offsetof(MXU_AC_WEB_USER, web_mac) == 128, "ac_web_user layout");

/* The client MAC white list (MAC texts). */
typedef struct mac_white_list {
    int32_t num;
    char mac[MXU_WHITE_MAC_MAX][18];
} MXU_WHITE_LIST;

static_assert(sizeof(MXU_WHITE_LIST) == 18004, "mac_white_list layout");

/* The phone black list. */
typedef struct phone_black_list {
    uint32_t black_num;
    uint8_t pad[4];
    uint64_t phone_num[MXU_BLACK_PHONE_MAX];
} MXU_PH_BLACK_LIST;

static_assert(sizeof(MXU_PH_BLACK_LIST) == 1208, "phone_black_list layout");
static_assert(offsetof(MXU_PH_BLACK_LIST, phone_num) == 8, "phone_black_list layout");

/*
 * Portal tables of the local edition. Each call takes its table's lock for
 * its whole run; the results are the AP_MSG_TYPE verdicts or 0 / 255.
 */
/* Account login (username, password, client_mac): 12, 13, 14, 15 or 28. */
int mxu_ap_portal_check_web_user(const AP_PT_MSG *msg);
/* A web user's client went down (msg_type 5) or came up (1): 0 when the
 * client was listed under the account, else 255. */
int mxu_ap_portal_modify_web_user_state(const AP_PT_MSG *msg);
/* Access-code login (code in password, client_mac): 23, 24, 26 or 27. */
int mxu_ap_portal_check_access_code_user(const AP_PT_MSG *msg);
/* An access-code client went down (22) or came up (1): 0 or 255. */
int mxu_ap_portal_modify_access_code_user_state(const AP_PT_MSG *msg);
/* 9 when the MAC text (18 bytes) is on the white list, else 0. */
int mxu_check_white_mac(const char *mac);
/* 18 when ph_num is on the black list, else 19. */
int mxu_check_black_list(const AP_PT_MSG *msg);
/* Copies the live state of the account named by `username` into `state`:
 * 0, or 255 when there is no such account. */
int mxu_get_web_state(MXU_AC_WEB_USER *user);
/* Adds `count` accounts (at most 1000, else 255 and none). 0. */
int mxu_ap_portal_add_web_user(int count, const MXU_AC_WEB_USER *users);
/* For uselimit 0, reads the account's bound MACs from its file into
 * web_mac: 0, or 255 when the file cannot be opened. */
int mxu_get_web_mac_from_file(MXU_AC_WEB_USER *user);
/* Replace the white list / black list with a copy. 0. */
int mxu_init_white_mac_list(const MXU_WHITE_LIST *list);
int mxu_ap_portal_init_black_list(const MXU_PH_BLACK_LIST *list);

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
