/*
 * The captive portal's store in the policy database: ads (portal_ad_config
 * and the two backup tables of the default ad), the authentication settings
 * (web users, access code, WeChat page, limits and lists) and the ad
 * placements with the use counts of their ads.
 *
 * Every function runs its statements on policy_db (the lookups of enabled
 * SSIDs on db) and takes no lock of its own: each statement is serialised by
 * its connection's lock; the multi-statement operations are not atomic.
 * Callable from the control-socket thread, the AC-link thread and start-up.
 * Results are ac_ret codes (0, 255, 1001 for a missing argument) unless said
 * otherwise. Texts are NUL-terminated within their fixed fields; a time id
 * argument is a 32-byte field. The records below cross the control socket
 * and the AC link as they are laid out here.
 */
#ifndef AC_SQL_PORTAL_H
#define AC_SQL_PORTAL_H

#include <stddef.h>
#include <stdint.h>

#include "ac_sql_portal_auth.h"
#include "cgi_socket_handle.h"
#include "config_ap_type.h"
#include "mxu_ap_portal.h"
#include "portal_qos.h" /* portal_qos_check_time, set by this store */

/* ------------------------------------------------------------- ads */

#define PORTAL_TIME_ID_LEN 32
/* Time id of the default ad. */
#define PORTAL_DEFAULT_TIME_ID "1000000000000"
/* The three ad tables (the only table names the ad writers take). */
#define PORTAL_AD_TABLE "portal_ad_config"
#define PORTAL_AD_TABLE_CN_BACK "portal_ad_config_cn_back"
#define PORTAL_AD_TABLE_EN_BACK "portal_ad_config_en_back"

/* One ad as the web interface gives and gets it, 2308 bytes. */
typedef struct portal_ad_info {
    uint8_t index;       /* low 8 bits of the row id */
    uint8_t mould;       /* template style, not interpreted here */
    uint8_t auth_type;   /* login methods: 1 web, 2 WeChat, 4 QQ, 8, 16 SMS, 128 access code */
    uint8_t call_serv;   /* SMS service selector */
    char mould_url[32];  /* template name; after generation the page's name */
    char ad_name[32];
    char call_passwd[64];
    char call_id[64];
    char weixin_id[32];
    char weixin_name[32];
    char weixin_qrcode[32];
    char call_signature[32];
    char logo_link[32];
    char picture[4][32];
    char pic_name[4][32];
    char pic_link[4][128];
    char navigation_name[4][32];
    char navigation[4][128];
    char jump_link[128];
    char call_content[128];
    char copyright[256];
    char time_id[PORTAL_TIME_ID_LEN];
} MXU_PORTAL_AD_INFO;

static_assert(sizeof(MXU_PORTAL_AD_INFO) == 2308, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, mould_url) == 4, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, ad_name) == 36, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, call_passwd) == 68, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, call_id) == 132, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, weixin_id) == 196, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, weixin_qrcode) == 260, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, call_signature) == 292, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, logo_link) == 324, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, picture) == 356, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, pic_name) == 484, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, pic_link) == 612, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, navigation_name) == 1124, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, navigation) == 1252, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, jump_link) == 1764, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, call_content) == 1892, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, copyright) == 2020, "portal_ad_info layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO, time_id) == 2276, "portal_ad_info layout");

/* Summary of an ad with its seven file names (page, logo, QR code, four
 * pictures), 322 bytes. */
typedef struct portal_ad_info_simple_with_pic_name {
    uint8_t mould;
    uint8_t state;       /* column status */
    char time_id[PORTAL_TIME_ID_LEN];
    char mould_url[32];
    char ad_name[32];
    char pic_name[7][32];
} MXU_PORTAL_AD_INFO_SIMPLE_WITH_PIC_NAME;

static_assert(sizeof(MXU_PORTAL_AD_INFO_SIMPLE_WITH_PIC_NAME) == 322, "summary layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO_SIMPLE_WITH_PIC_NAME, time_id) == 2, "summary layout");
static_assert(offsetof(MXU_PORTAL_AD_INFO_SIMPLE_WITH_PIC_NAME, pic_name) == 98, "summary layout");

typedef struct portal_ad_info_simple {
    uint8_t mould;
    uint8_t state;
    char time_id[PORTAL_TIME_ID_LEN];
    char mould_url[32];
    char ad_name[32];
} MXU_PORTAL_AD_INFO_SIMPLE;

static_assert(sizeof(MXU_PORTAL_AD_INFO_SIMPLE) == 98, "portal_ad_info_simple layout");

/* Picture names of the WeChat page, 320 bytes (32 bytes of each column). */
typedef struct image_wechat {
    char log_name[64];
    char back_name[64];
    char ad_1_name[64];
    char ad_2_name[64];
    char ad_3_name[64];
} IMAGE_WECHAT;

static_assert(sizeof(IMAGE_WECHAT) == 320, "image_wechat layout");

/* Rows the callers' replies hold: summaries (web interface, AC link) and
 * file-name records (the AC link's picture sync). Further rows are dropped. */
#define PORTAL_AD_SIMPLE_MAX 10
#define PORTAL_AD_PIC_MAX 20

/* Insert as a new row of portal_ad_config (status 1 for the default ad, else
 * 0; user_num 0). 0 also when the statement fails (printed). */
int sqlite_portal_ad_config(const portal_ad_info *ad);
/* The same into `table`, one of the three ad tables (else 255). */
int sqlite_portal_ad_config_table(const portal_ad_info *ad, const char *table);
/* Overwrites all but id, time_id, status and user_num of the row with the
 * ad's time id. 0 (also for no such row), 255 when the statement fails. */
int sqlite_portal_ad_info_modify(const portal_ad_info *ad);
/* Deletes `count` ads, time ids as consecutive 32-byte fields, each with its
 * files. 0, or 255 at the first failing statement (earlier ads stay deleted). */
int sqlite_portal_ad_del(int count, const char *time_ids);
/* Removes the files of an ad read from the table: every entry of the flash
 * directory, the web root and its picture directory whose name carries the
 * ad's whole time id. Nothing for the default time id, nor for one that is
 * not 10 digits or more (a real one has 13): such a text is no ad's own. */
int del_ad_info(const portal_ad_info *ad);

/* Fill the caller's zeroed record from the (last) row with that time id or
 * name; no row leaves it as it was. 0, or 255 when the statement fails. */
int sqlite_get_portal_ad_by_time_id(portal_ad_info *ad, const char *time_id);
int sqlite_get_portal_ad_by_name(portal_ad_info *ad, const char *name);
/* mould_url (32 bytes) or jumplink (128 bytes) of the ad with that name. */
int sqlite_get_portal_ad_url_by_name(char *url, const char *name);
int sqlite_get_portal_ad_jump_link_by_name(char *link, const char *name);

/* Every ad in table order, at most PORTAL_AD_SIMPLE_MAX records into `out`;
 * *count the records written (0 when the query fails). Returns 0. */
int sqlite_get_portal_ad_info_simple_with_pic_name(int *count, portal_ad_info_simple_with_pic_name *out);
int sqlite_get_portal_ad_ifno_simple(int *count, portal_ad_info_simple *out);
/* mould_url, logo_link, weixin_qrcode and the four pictures of every ad, at
 * most PORTAL_AD_PIC_MAX zeroed records into `out`. Returns 0. */
int sqlite_get_portal_all_ad_pic_info(int *count, portal_ad_info *out);
/* The same seven names of the ad with that time id into a zeroed record. */
int sqlite_get_portal_ad_pic_by_id(const char *time_id, portal_ad_info *ad);
/* The five picture names of the WeChat page. */
int sqlite_get_portal_ad_weixin_pic_name(image_wechat *img);

/* Creates the default ad of `lang` ("cn..." Chinese, else English) in
 * `table` unless it has one: page generated, row inserted, pictures copied
 * to flash, "cur_ad_lang" written. 1001 for a null argument, else 0. */
int init_default_portal_ad_config(const char *lang, const char *table);
/* 1 when the live default ad's language (file "cur_ad_lang", missing: 1)
 * differs from g_sys_lang on the first two characters, else 0. */
int check_need_update_default_ad(void);
/* Switches the live default ad to g_sys_lang's language (SET_SYS_LANG):
 * backs the live copy up, loads the other language's copy, regenerates its
 * page. 0, or 255 when the backup copy or the source read fails. */
int default_portal_ad_config_update(void);

/* ------------------------------------------- authentication settings */

/* Access-code settings, 460 bytes; url is not stored. */
typedef struct access_code_config {
    int32_t type;
    int32_t use_time;
    int32_t expire_time;
    char des[128];
    char logo_pic_name[64];
    char url[256];
} MXU_ACCESS_CODE_CONFIG;

static_assert(sizeof(MXU_ACCESS_CODE_CONFIG) == 460, "access_code_config layout");
static_assert(offsetof(MXU_ACCESS_CODE_CONFIG, des) == 12, "access_code_config layout");
static_assert(offsetof(MXU_ACCESS_CODE_CONFIG, logo_pic_name) == 140, "access_code_config layout");
static_assert(offsetof(MXU_ACCESS_CODE_CONFIG, url) == 204, "access_code_config layout");

/* One picture of the WeChat page, 227 bytes. */
typedef struct pic_ad_info {
    char pic_title_first[33];
    char pic_title_second[33];
    char pic_title_url[129];
    char pic_name[32];
} PIC_AD_INFO;

static_assert(sizeof(PIC_AD_INFO) == 227, "pic_ad_info layout");
static_assert(offsetof(PIC_AD_INFO, pic_title_url) == 66, "pic_ad_info layout");
static_assert(offsetof(PIC_AD_INFO, pic_name) == 195, "pic_ad_info layout");

/* The WeChat page as the APs get it, 1268 bytes. */
typedef struct store_web_info {
    int32_t ad_module;
    char dev_no[32];
    char logo_pic[32];
    char back_pic[32];
    char brand_name[33];
    char weixin_name[33];
    char title[33];
    char title_url[129];
    char ad_url[256];
    PIC_AD_INFO pic_info[3];
} STORE_WEB_INFO;

static_assert(sizeof(STORE_WEB_INFO) == 1268, "store_web_info layout");
static_assert(offsetof(STORE_WEB_INFO, dev_no) == 4, "store_web_info layout");
static_assert(offsetof(STORE_WEB_INFO, logo_pic) == 36, "store_web_info layout");
static_assert(offsetof(STORE_WEB_INFO, back_pic) == 68, "store_web_info layout");
static_assert(offsetof(STORE_WEB_INFO, brand_name) == 100, "store_web_info layout");
static_assert(offsetof(STORE_WEB_INFO, weixin_name) == 133, "store_web_info layout");
static_assert(offsetof(STORE_WEB_INFO, title) == 166, "store_web_info layout");
static_assert(offsetof(STORE_WEB_INFO, title_url) == 199, "store_web_info layout");
static_assert(offsetof(STORE_WEB_INFO, ad_url) == 328, "store_web_info layout");
static_assert(offsetof(STORE_WEB_INFO, pic_info) == 584, "store_web_info layout");

/* The WeChat Wi-Fi page with the SSID whose APs get it, 1560 bytes. */
typedef struct weixin_wifi_config {
    char ssid[33];
    char store_name[33];
    char qrcode_url[128];
    char bar_id[32];
    char brand_name[32];
    char action_code[32];
    STORE_WEB_INFO store_web;
} WEIXIN_WIFI_CONFIG;

static_assert(sizeof(WEIXIN_WIFI_CONFIG) == 1560, "weixin_wifi_config layout");
static_assert(offsetof(WEIXIN_WIFI_CONFIG, store_name) == 33, "weixin_wifi_config layout");
static_assert(offsetof(WEIXIN_WIFI_CONFIG, qrcode_url) == 66, "weixin_wifi_config layout");
static_assert(offsetof(WEIXIN_WIFI_CONFIG, bar_id) == 194, "weixin_wifi_config layout");
static_assert(offsetof(WEIXIN_WIFI_CONFIG, action_code) == 258, "weixin_wifi_config layout");
static_assert(offsetof(WEIXIN_WIFI_CONFIG, store_web) == 292, "weixin_wifi_config layout");

/* Global limits as stored, 148 bytes. */
typedef struct ac_auth_limit {
    uint32_t dx_auth_once;
    uint32_t interval_auth_time; /* minutes */
    uint32_t no_rate_time;       /* minutes */
    uint32_t twice_jump_mode;    /* enum jump_page_mode */
    uint32_t ip_auth_mode;       /* enum ip_auth_mode */
    char third_auth[128];
} MXU_AC_AUTH_LIMIT;

static_assert(sizeof(MXU_AC_AUTH_LIMIT) == 148, "ac_auth_limit layout");
static_assert(offsetof(MXU_AC_AUTH_LIMIT, third_auth) == 20, "ac_auth_limit layout");

#define PORTAL_IP_RANGE_MAX 20
#define PORTAL_LIST_ENTRY_LEN 32 /* one list entry of the requests and replies */

/* Client IP ranges ("a.b.c.d" or "a.b.c.d-e.f.g.h"), 644 bytes. */
typedef struct ac_ip_auth {
    int32_t num;
    char ip_range[PORTAL_IP_RANGE_MAX][32];
} MXU_AC_IP_AUTH;

static_assert(sizeof(MXU_AC_IP_AUTH) == 644, "ac_ip_auth layout");

/* Entries the reply parts below append at most (the rest is dropped); the
 * reply's data must have room for msg_data_len plus the part's size. */
#define PORTAL_WEB_USER_REPLY_MAX 1000
#define PORTAL_WEB_USER_REPLY_SIZE (4 + PORTAL_WEB_USER_REPLY_MAX * sizeof(ac_web_user))
#define PORTAL_PHONE_REPLY_SIZE (4 + MXU_BLACK_PHONE_NUM * PORTAL_LIST_ENTRY_LEN)
#define PORTAL_MAC_REPLY_SIZE (4 + MXU_WHITE_MAC_NUM * PORTAL_LIST_ENTRY_LEN)

/* Applies `count` web-user records with ADD_, DEL_ or MODIFY_WEB_USER (other
 * codes: nothing, 0), in array order: to the table (one transaction, a
 * savepoint per record), then, once committed, to libmxu. 255 when a record's
 * statement fails: the records before it stay applied, in the table and in
 * libmxu, that one and the rest are not; also when the commit fails (then
 * none is). */
int sqlite_portal_web_user_modify(int code, int count, const ac_web_user *users);
/* Appends the web users (u32 count, 488-byte records) at the reply's end. */
int sqlite_portal_web_user_get(AC_MSG_PKT *reply);

int sqlite_set_portal_access_code_conf(const access_code_config *conf);
/* Leaves url as the caller set it. */
int sqlite_get_portal_access_code_conf(access_code_config *conf);

int sqlite_set_portal_ad_weixin(const weixin_wifi_config *conf);
/* No row leaves the record as the caller zeroed it. */
int sqlite_get_portal_ad_weixin_cfg(weixin_wifi_config *conf);

/* The request's data: a 148-byte ac_auth_limit, then three lists (u32 count
 * and 32-byte texts: IP ranges, phone numbers, MACs), read within
 * msg_data_len. Replaces the limits and lists, hands the phone and MAC
 * lists to libmxu, sets portal_qos_check_time. 255 for a request too short
 * or with more entries than a list holds (20, 150, 1000). */
int sqlite_set_portal_ad_global_cfg(const AC_MSG_PKT *req);
int sqlite_get_portal_ad_global_info(ac_auth_limit *limit);
/* num = rows read (at most 20). 0, or 255 when the query fails (num 0). */
int sqlite_get_portal_ad_ip_info(ac_ip_auth *ip);
/* Append the phone list (first 11 characters of each) or the MAC list at
 * the reply's end. Return 0. */
int sqlite_get_portal_ad_black_ph_info(AC_MSG_PKT *reply);
int sqlite_get_portal_ad_white_mac_info(AC_MSG_PKT *reply);
/* Start-up: loads the limits (sets portal_qos_check_time) or inserts the
 * default row. 0, or 255 when that insert fails. */
int init_portal_ad_global_config(void);

/* ------------------------------------------------------- placements */

/* One placement, 376 bytes; the tail from wechat_enable on is the 113-byte
 * WeChat part sent to the APs. */
typedef struct ac_ad_put {
    int32_t os_type;
    char time_id[PORTAL_TIME_ID_LEN];
    char last_ad_name[32]; /* not stored; set by the handlers */
    char ad_name[32];
    char ssid[33];
    char jump_link[128];   /* not stored */
    char wechat_enable;
    char appId[32];
    char shopId[16];
    char secretKey[64];
} MXU_AD_PUT;

static_assert(sizeof(MXU_AD_PUT) == 376, "ac_ad_put layout");
static_assert(offsetof(MXU_AD_PUT, time_id) == 4, "ac_ad_put layout");
static_assert(offsetof(MXU_AD_PUT, last_ad_name) == 36, "ac_ad_put layout");
static_assert(offsetof(MXU_AD_PUT, ad_name) == 68, "ac_ad_put layout");
static_assert(offsetof(MXU_AD_PUT, ssid) == 100, "ac_ad_put layout");
static_assert(offsetof(MXU_AD_PUT, jump_link) == 133, "ac_ad_put layout");
static_assert(offsetof(MXU_AD_PUT, wechat_enable) == 261, "ac_ad_put layout");
static_assert(offsetof(MXU_AD_PUT, appId) == 262, "ac_ad_put layout");
static_assert(offsetof(MXU_AD_PUT, shopId) == 294, "ac_ad_put layout");
static_assert(offsetof(MXU_AD_PUT, secretKey) == 310, "ac_ad_put layout");

/* Bytes of the WeChat part (wechat_enable to secretKey). */
#define AC_AD_PUT_WECHAT_LEN 113
static_assert(offsetof(MXU_AD_PUT, secretKey) + 64 - offsetof(MXU_AD_PUT, wechat_enable) ==
              AC_AD_PUT_WECHAT_LEN, "ac_ad_put WeChat part");

/* Placements the callers give room for; further rows are dropped. */
#define PORTAL_AD_PUT_MAX 40

typedef struct online_ssid_info {
    int32_t ap_type;
    char ap_text[64];
    char ap_mac[32];
    char ap_ssid[64];
} ONLINE_SSID_INFO;

static_assert(sizeof(ONLINE_SSID_INFO) == 164, "online_ssid_info layout");
static_assert(offsetof(ONLINE_SSID_INFO, ap_ssid) == 100, "online_ssid_info layout");

typedef struct online_ssid_info_v3 {
    char product_name[32];
    char ap_text[64];
    char ap_mac[32];
    char ap_ssid[64];
} ONLINE_SSID_INFO_V3;

static_assert(sizeof(ONLINE_SSID_INFO_V3) == 192, "online_ssid_info_v3 layout");
static_assert(offsetof(ONLINE_SSID_INFO_V3, ap_mac) == 96, "online_ssid_info_v3 layout");

typedef struct ad_info {
    char time_id[PORTAL_TIME_ID_LEN];
    char ad_name[64];
} AD_INFO;

static_assert(sizeof(AD_INFO) == 96, "ad_info layout");

/* Kinds of sqlite_update_portal_ad_state. */
enum portal_ad_state_kind {
    PORTAL_AD_PUT_REMOVED = 2,   /* last_ad_name lost a deleted placement */
    PORTAL_AD_PUT_GAINED = 3,    /* ad_name gained a placement */
    PORTAL_AD_PUT_MOVED_OFF = 4, /* last_ad_name lost a changed placement */
};

int sqlite_add_portal_ad_put(const ac_ad_put *put);
/* Changes name and the WeChat part of the rows with the placement's time id;
 * SSID and terminal types stay. */
int sqlite_modify_portal_ad_put(const ac_ad_put *put);
/* Deletes `count` placements, time ids as consecutive 32-byte fields. 255 at
 * the first failing delete. */
int sqlite_del_portal_ad_put(int count, const char *time_ids);
/* Every placement in table order, at most PORTAL_AD_PUT_MAX into `puts`
 * (last_ad_name and jump_link untouched); *count the records. Returns 0. */
int sqlite_get_portal_ad_put(int *count, ac_ad_put *puts);
/* ssid, os_type and ad_name of the placement with that time id. 0, or -1
 * when the query fails. */
int sqlite_ad_put_obtain_cgi(const char *time_id, ac_ad_put *put);
/* Adjusts user_num and status of one ad (enum portal_ad_state_kind). */
int sqlite_update_portal_ad_state(int kind, const ac_ad_put *put);

/*
 * Lookups. 0 with *buf a new array (free() it) and *len its bytes; with no
 * record 0 and *buf, *len as the caller preset them (null, 0); -1 with *buf
 * null when the query fails. Records come in the reverse of the query order.
 */
int sqlite_online_ssid_obtain_cgi(online_ssid_info **buf, int *len);
int sqlite_apname_ssid_obtain_cgi(online_ssid_info_v3 **buf, const char *ssid, int *len);
int sqlite_ad_info_obtain_cgi(ad_info **buf, int *len);

#endif /* AC_SQL_PORTAL_H */
