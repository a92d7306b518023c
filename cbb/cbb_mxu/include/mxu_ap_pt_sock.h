/*
 * libmxu's links to the parts of the captive portal outside the controller
 * daemons: the portal kernel module (netlink protocol 29, 30720-byte
 * messages), the local portal service's socket, the portal interface, a
 * controller's portal checks asked from an AP, and the SMS codes of phone
 * logins. Results: 0 success, 255 failure unless said otherwise.
 */
#ifndef MXU_AP_PT_SOCK_H
#define MXU_AP_PT_SOCK_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
#endif

#include "mxu_ap_portal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Terminal kinds (mxu_portal_info.os_type). */
enum {
    AP_DEVICE_TYPE_INIT = 0,
    AP_DEVICE_TYPE_ANDROID = 1,
    AP_DEVICE_TYPE_IPAD = 2,
    AP_DEVICE_TYPE_IPHONE = 3,
    AP_DEVICE_TYPE_WPHOHE = 4,
    AP_DEVICE_TYPE_UNKNOWN = 5,
    AP_DEVICE_TYPE_PC = 6,
    AP_DEVICE_TYPE_ROUTER = 7,
    AP_DEVICE_TYPE_MAX = 8
};

/* One client as the kernel module knows it, 112 bytes. */
typedef struct mxu_portal_info {
    uint8_t ethaddr[6];
    uint8_t pad0[2];
    uint32_t ip;
    uint8_t state;
    uint8_t auth_type;      /* 16 for a phone login */
    uint8_t os_type;
    uint8_t pad1;
    uint32_t first_time;
    uint32_t login_time;
    uint32_t live_time;
    uint32_t alive_time;
    uint64_t ph_num;
    char username[32];
    char ssid[33];
    uint8_t pad2[7];
} MXU_PORTAL_INFO;

static_assert(sizeof(MXU_PORTAL_INFO) == 112, "mxu_portal_info layout");
static_assert(offsetof(MXU_PORTAL_INFO, ip) == 8, "mxu_portal_info layout");
static_assert(offsetof(MXU_PORTAL_INFO, first_time) == 16, "mxu_portal_info layout");
static_assert(offsetof(MXU_PORTAL_INFO, ph_num) == 32, "mxu_portal_info layout");
static_assert(offsetof(MXU_PORTAL_INFO, username) == 40, "mxu_portal_info layout");
static_assert(offsetof(MXU_PORTAL_INFO, ssid) == 72, "mxu_portal_info layout");

enum jump_page_mode {
    JUMP_TO_SUCCESS_AUTH_PAGE = 0,
    SAME_WITH_THE_FIRST_TIME = 1,
    JUMP_TO_APPOINT_PAGE = 2,
    JUMP_PAGE_MODE_MAX = 3
};

enum ip_auth_mode {
    PART_IP_AUTH_MODE = 0,
    EXCEPT_IP_AUTH_MODE = 1,
    ALL_IP_AUTH_MODE = 2,
    IP_AUTH_MODE_MAX = 3
};

typedef struct ip_auth {
    uint32_t startip;       /* host order */
    uint32_t endip;
} MXU_IP_AUTH;

/* Authorisation limits, 312 bytes. */
typedef struct auth_limit {
    uint32_t ip_auth_num;
    uint32_t dx_auth_once;
    uint32_t interval_auth_time;
    uint32_t no_rate_time;
    uint32_t twice_jump_mode;   /* enum jump_page_mode */
    uint32_t ip_auth_mode;      /* enum ip_auth_mode */
    MXU_IP_AUTH ip_list[20];
    char third_auth[128];
} MXU_AUTH_LIMIT;

static_assert(sizeof(MXU_AUTH_LIMIT) == 312, "auth_limit layout");
static_assert(offsetof(MXU_AUTH_LIMIT, ip_list) == 24, "auth_limit layout");
static_assert(offsetof(MXU_AUTH_LIMIT, third_auth) == 184, "auth_limit layout");

/* Netlink message to and from the kernel module. */
#define MXU_PORTAL_NETLINK 29
#define MXU_PORTAL_NL_MSG_LEN 30720
#define MXU_PORTAL_NL_HDR_LEN 16
#define MXU_PORTAL_NL_START_LEN 68
#define MXU_PORTAL_NL_URL_LEN 20736
#define MXU_PORTAL_NL_INFO_MAX 274  /* (30720 - 20) / 112 */
#define MXU_PORTAL_NL_DEL_MAX 5116  /* (30720 - 20) / 6 */

enum mxu_portal_nl_type {
    MXU_PORTAL_NL_START_STOP = 20,
    MXU_PORTAL_NL_USER_ADD = 21,
    MXU_PORTAL_NL_SET_URL = 22,
    MXU_PORTAL_NL_SET_LIMIT = 23,
    MXU_PORTAL_NL_TMP_AUTH = 24,
    MXU_PORTAL_NL_GET_NODES = 27
};

/*
 * The records last received from the kernel module (count from the last
 * successful fetch or removal). A program that loads libmxu and defines its
 * own portal_info supplies the one in use.
 */
extern MXU_PORTAL_INFO *portal_info;

/* Kind 0 stop, 1 start (loads the module first), 3/4 authorise a client,
 * 5 URL block, 6 limits, 7 authorise for a while; other kinds do nothing.
 * 0 always. */
int mxu_ap_portal_handle(unsigned int kind, const void *payload);

/* Asks the module to drop n clients by MAC (message type `type`); 0 when
 * its answer lists records (then in portal_info), else 255. */
int mxu_ap_portal_del_mac(int n, const uint8_t *macs, int type);

/* Fetches the module's clients: 0 with *count set (records in portal_info
 * when not 0), 255 on failure. */
int mxu_ap_portal_get_node_info(int *count);

/* One exchange with the local portal service: writes the 616-byte record and
 * reads the answer over it. 0 when an answer was read, else 255 (also when the
 * service's end belongs to another user: it is sent nothing). */
int mxu_connect_with_ap_mng_svr(AP_PT_MSG *msg);

/* The local portal service's socket. /tmp is open to every user, so the
 * record goes only to a service that runs as root or as this process's user. */
#define MXU_AP_PORTAL_SVR_SOCKET "/tmp/ap_portal.socket"

/* Portal interface record: address text at 0 (66 bytes), gateway at 66,
 * first name server at 82, second at 98 (16 bytes each). */
#define MXU_PT_INET_ADDR 0
#define MXU_PT_INET_GW 66
#define MXU_PT_INET_DNS1 82
#define MXU_PT_INET_DNS2 98
#define MXU_PT_INET_LEN 114
int mxu_init_ap_portal_internet(const char *rec);

/* ------------------------------------------- portal checks put to a controller */

/* Over the AP protocol to the controller's port 5247: the answer's msg_type;
 * 0 for a kind other than 1-6 (nothing sent); 20 (IS_ERROR) on failure;
 * 255 without a record. */
int mxu_interaction_ac(const char *ac_ip, AP_PT_MSG *msg);
/* The same over the cloud AP protocol to ac_ip:port; -1 when the answer
 * fails its checks. */
int mxu_cloud_interaction_ac(const char *ac_ip, AP_PT_MSG *msg, uint16_t port);
/* The device's AP type from its configured model name ("ap.apname"):
 * 0 (*type untouched when no model matches); -1 when the name is empty. */
int catch_ap_type(uint16_t *type);
/* A new IPv4 UDP socket, or -1. */
int init_net_udp_sock(void);

/* ------------------------------------------------------------ SMS codes */

/* SMS settings, 292 bytes. */
typedef struct ph_public_cfg {
    uint32_t call_serv;         /* 1: build the gateway request */
    char call_id[64];
    char call_passwd[64];
    char call_signature[32];
    char call_content[128];
} MXU_PH_PUBLIC_CFG;

static_assert(sizeof(MXU_PH_PUBLIC_CFG) == 292, "ph_public_cfg layout");

/* Host and port of the SMS gateway service (configuration keys). */
#define MXU_SMS_GATEWAY_HOST_KEY "portal.sms.host"
#define MXU_SMS_GATEWAY_PORT_KEY "portal.sms.port"

int mxu_ap_portal_init_public_info(const MXU_PH_PUBLIC_CFG *cfg);
/* Issues a code for msg->ph_num; with call_serv 1 writes the gateway request
 * into msg->url. 0, or 255 when no entry could be made. */
int mxu_ap_portal_add_phone_list(AP_PT_MSG *msg);
/* 0 with msg_type 17 (client authorised in the kernel module), or 255 with
 * msg_type 16. */
int mxu_ap_portal_check_phone(AP_PT_MSG *msg);
/* Drops one code older than 120 seconds. 0. */
int mxu_phone_username_timeout(void);

#ifdef __cplusplus
}
#endif

#endif /* MXU_AP_PT_SOCK_H */
