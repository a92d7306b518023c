/*
 * Control-socket handlers of the captive portal and of the client history:
 * ads, ad placements, the global portal limits with their lists, web users,
 * access codes, the WeChat page, the portal switch and the purge of offline
 * clients.
 *
 * Every request given here is a block holding 20 + max(msg_data_len, 0)
 * bytes; nothing is read beyond msg_data_len. A request shorter than its
 * counts announce is handled as far as its data reaches, and list replies
 * carry at most the records their room holds, the count telling how many
 * follow. The acknowledge-first handlers are acknowledged by the dispatch
 * table before they run.
 */
#ifndef CGI_PORTAL_H
#define CGI_PORTAL_H

#include <stdint.h>

#include "cgi_socket_handle.h"

/* Sizes of the records these requests and replies carry (the records
 * themselves are the store's, ac_sql_portal.h). */
#define PORTAL_AD_INFO_LEN 2308
#define PORTAL_AD_SUMMARY_LEN 322
#define PORTAL_AD_PUT_LEN 376
#define PORTAL_LIST_TEXT_LEN 32
#define PORTAL_WEB_USER_LEN 488
#define PORTAL_ACCESS_CODE_CONF_LEN 460
#define PORTAL_ACCESS_CODE_USER_LEN 92
#define PORTAL_WEIXIN_CONF_LEN 1560
#define PORTAL_AUTH_LIMIT_LEN 148

/*
 * A u32 count at byte `off` of the request's data followed by entries of
 * `entry` bytes: the count clamped to `cap` and to the whole entries the
 * data holds after it; *first points at the first entry. 0 (and *first
 * null) when the data does not reach past the count.
 */
uint32_t portal_req_list(const AC_MSG_PKT *req, uint32_t off, uint32_t entry, uint32_t cap,
                         const uint8_t **first);

/*
 * Copies the request's data from byte `off` into `out` (size bytes), as far
 * as the data reaches; the rest of `out` is zero. The bytes copied.
 */
uint32_t portal_req_record(const AC_MSG_PKT *req, uint32_t off, void *out, uint32_t size);

/*
 * A copy of a request made of ap_num MACs and one record of `record` bytes,
 * with ap_num cut to the MACs its data holds (and to `most`) and the record
 * zero-filled where the data ends early, so that whatever reads it further
 * finds every byte its layout names. Newly allocated (the caller frees it);
 * null when no memory.
 */
AC_MSG_PKT *portal_req_with_record(const AC_MSG_PKT *req, uint32_t record, uint32_t most);

/* The handlers, by command code. */
int set_portal_info(int fd, const AC_MSG_PKT *req);           /* 48 */
int del_portal_ad(int fd, const AC_MSG_PKT *req);             /* 53 */
int get_portal_ad_info_simple(int fd, const AC_MSG_PKT *req); /* 54 */
int get_portal_ad_info_modify(int fd, const AC_MSG_PKT *req); /* 55 */
int updata_portal_ad_by_name(int fd, const AC_MSG_PKT *req);  /* 56 */
int add_portal_ad_put(int fd, const AC_MSG_PKT *req);         /* 57 */
int get_portal_ad_put(int fd, const AC_MSG_PKT *req);         /* 58 */
int modify_portal_ad_put(int fd, const AC_MSG_PKT *req);      /* 59 */
int del_portal_ad_put(int fd, const AC_MSG_PKT *req);         /* 60: checks, then acks */
int set_portal_ad_global_cfg(int fd, const AC_MSG_PKT *req);  /* 61 */
int get_portal_ad_global_cfg(int fd, const AC_MSG_PKT *req);  /* 62 */
int updata_portal_web_user(int fd, int code, const AC_MSG_PKT *req); /* 63, 64, 65 */
int get_portal_web_user(int fd, const AC_MSG_PKT *req);       /* 66 */
int change_ap_portal_able(int fd, const AC_MSG_PKT *req);     /* 67, 68: always 255 */
int get_portal_enable(int fd, const AC_MSG_PKT *req);         /* 69 */
int set_portal_weixin_config(int fd, const AC_MSG_PKT *req);  /* 73 */
int get_portal_weixin_config(int fd, const AC_MSG_PKT *req);  /* 74 */
int clear_customer_analyse(int fd, const AC_MSG_PKT *req);    /* 129 */
int set_portal_access_code_conf(int fd, const AC_MSG_PKT *req); /* 144 */
int get_portal_access_code_conf(int fd, const AC_MSG_PKT *req); /* 145 */
int add_portal_access_code(int fd, const AC_MSG_PKT *req);    /* 146 */

/*
 * The parts of the handlers above that the AC link's twins run as well
 * (acwtp_client_portal.cpp): the same work without the control socket.
 *
 * Replies built but not sent: the whole reply block (header with the
 * request's type, msg_data_len the data's length), newly allocated (the
 * caller frees it); null, printed, when no memory.
 */
AC_MSG_PKT *portal_ad_summaries_reply(const AC_MSG_PKT *req); /* 54 */
AC_MSG_PKT *portal_ad_reply(const AC_MSG_PKT *req);           /* 55 */
AC_MSG_PKT *portal_ad_puts_reply(const AC_MSG_PKT *req);      /* 58 */
AC_MSG_PKT *portal_limits_reply(const AC_MSG_PKT *req);       /* 62 */
AC_MSG_PKT *portal_web_users_reply(const AC_MSG_PKT *req);    /* 66 */
AC_MSG_PKT *portal_weixin_reply(const AC_MSG_PKT *req);       /* 74 */
AC_MSG_PKT *portal_access_code_reply(const AC_MSG_PKT *req);  /* 145 */

/* Whether the portal switch file exists (69). */
bool portal_switch_on(void);

/* 56: the ad stored with its page regenerated; the default ad is withdrawn
 * from the APs first and pushed again after, its page in the interface
 * language when `default_in_lang`, else like any ad's. */
int portal_modify_ad(const AC_MSG_PKT *req, bool default_in_lang);

/* 60 after the request was accepted: each named placement deleted and
 * withdrawn from its APs. */
int portal_del_ad_puts(const AC_MSG_PKT *req);

/* 73 in two steps: the request's record (texts cut) stored and returned in
 * *cfg; then its store_web pushed to the APs carrying its SSID (nothing
 * when none does), `trace` printing each AP's MAC; *aps (when given) the
 * number of those APs. */
struct weixin_wifi_config;
int portal_weixin_store(const AC_MSG_PKT *req, weixin_wifi_config *cfg);
int portal_weixin_push(const weixin_wifi_config *cfg, uint16_t num_flag, bool trace, int *aps);

#endif /* CGI_PORTAL_H */
