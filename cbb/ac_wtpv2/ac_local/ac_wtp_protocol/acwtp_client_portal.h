/*
 * The captive portal run by the master AC over the AC link: the twins of
 * the control socket's portal handlers (cgi_portal.h), which they call for
 * the work itself, plus the picture traffic of the link. Pictures named in
 * a record from the master are fetched from its file service before the
 * record is stored; pictures the master asks for go to it as kind-10
 * packets.
 *
 * Picture names from the master are plain file names (letters, digits,
 * ".", "_", "-", shorter than their field); a name that is not is skipped:
 * neither fetched, written, sent nor removed.
 *
 * Set handlers take the relayed message and return 0 or 255 (the link
 * ignores it); get handlers write their answer into `buf` (at most `room`
 * bytes) and return its length, 0 for an empty answer. All run on the
 * AC-link thread.
 */
#ifndef ACWTP_CLIENT_PORTAL_H
#define ACWTP_CLIENT_PORTAL_H

#include <stddef.h>
#include <stdint.h>

#include "ac_link_proto.h"

struct ac_msg_pkt;

/* Where pictures live: kept on flash, copied beside the portal pages. */
#define AC_PIC_FLASH_DIR "/mnt/s_brcmnand/"
#define AC_PIC_WEB_DIR "/webroot/images/push_images/"
/* The master's pictures, under its file service. */
#define AC_PIC_MASTER_DIR "webroot/images/push_images/"
/* Seconds one picture fetch may take before it is given up (wget's read
 * time-out and the whole fetch); the up to seven pictures of one request
 * stay within the 200 s the link's echo count allows. */
#define AC_PIC_FETCH_SECS 20

/* ---- Set requests ---- */
int remote_set_portal_info(const ac_msg_pkt *rev);         /* 48 */
int remote_del_portal_ad(const ac_msg_pkt *rev);           /* 53 */
int remote_modify_portal_info(const ac_msg_pkt *rev);      /* 56 */
int remote_add_portal_ad_put(const ac_msg_pkt *rev);       /* 57 */
int remote_modify_portal_ad_put(const ac_msg_pkt *rev);    /* 59 */
int remote_del_portal_ad_put(const ac_msg_pkt *rev);       /* 60 */
int remote_set_ad_global_info(const ac_msg_pkt *rev);      /* 61 */
int remote_set_web_user_info(int type, const ac_msg_pkt *rev); /* 63, 64, 65 */
int remote_change_ap_portal_able(const ac_msg_pkt *rev);   /* 67, 68: always 255 */
int remote_set_portal_weixin_config(const ac_msg_pkt *rev); /* 73 */
int remote_set_ad_images(const ac_msg_pkt *rev);           /* 95: always 255 */
int remote_set_portal_access_code_conf(const ac_msg_pkt *rev); /* 144 */
int remote_generage_access_code_url(const ac_msg_pkt *rev); /* 147 */

/* ---- Get requests ---- */
uint32_t remote_get_portal_ad_info_simple(const ac_msg_pkt *rev, uint8_t *buf, size_t room); /* 54 */
uint32_t remote_get_portal_ad_info_modify(const ac_msg_pkt *rev, uint8_t *buf, size_t room); /* 55 */
uint32_t remote_get_portal_ad_put(const ac_msg_pkt *rev, uint8_t *buf, size_t room);         /* 58 */
uint32_t remote_get_ad_global_info(const ac_msg_pkt *rev, uint8_t *buf, size_t room);        /* 62 */
uint32_t remote_get_ad_web_info(const ac_msg_pkt *rev, uint8_t *buf, size_t room);           /* 66 */
/* "true" (4 bytes) or "false" (5 bytes). */
uint32_t remote_get_portal_enable(const ac_msg_pkt *rev, uint8_t *buf, size_t room);         /* 69 */
uint32_t remote_get_portal_weixin_config(const ac_msg_pkt *rev, uint8_t *buf, size_t room);  /* 74 */
/* JSON text without its terminating zero. */
uint32_t remote_get_all_ad_info(const ac_msg_pkt *rev, uint8_t *buf, size_t room);           /* 93 */
/* Sends the logo picture first. */
uint32_t remote_get_portal_access_code_conf(const ac_msg_pkt *rev, uint8_t *buf, size_t room); /* 145 */
uint32_t remote_get_portal_access_code_url(const ac_msg_pkt *rev, uint8_t *buf, size_t room);  /* 148 */

/* 97: the pictures asked for, as kind-10 packets; nothing else is sent.
 * Sub-option not 0: the WeChat page's; 0: the ad's whose time id is the
 * first 32 data bytes. */
void remote_get_ad_images(const ac_msg_pkt *rev);
void remote_get_wechat_image(void);
void remote_get_portal_ad_images_by_id(const ac_msg_pkt *rev);

/* ---- Pictures ---- */

/* Fetches picture `picname` (a field of `field` bytes, read to its first
 * zero) from the master into the flash directory and copies it beside the
 * pages. Whether the fetch worked is not checked. Returns the name's first
 * character, 0 for an empty or refused name. */
int remote_tftp_ad_pic(const char *picname, size_t field);

/* Sends the flash directory's picture named by the first 32 bytes of
 * `filename` as one kind-10 record, built in *ad_pic_info. 0 when sent; -1
 * for an empty or refused name, a missing file (printed) or one larger than
 * the record holds. */
int read_ad_pic_file(const char *filename, acwtp_ad_info_data *ad_pic_info);

/* Size of the file at appliance path `filename`; 0 when there is none. */
uint32_t get_file_size(const char *filename);

#endif /* ACWTP_CLIENT_PORTAL_H */
