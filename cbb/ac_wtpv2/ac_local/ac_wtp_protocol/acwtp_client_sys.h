/*
 * A slave's system settings as the master reads and changes them over the AC
 * link: time and its synchronisation, the administrator account, the LAN
 * address with the APs' DHCP pool, the portal internet block, the work mode,
 * reboot and factory restore.
 *
 * Every value lives in the platform's configuration store; the records
 * below exist only on the link. Each is a row of zero-terminated text fields
 * (rest zero), little-endian where a number travels. Set handlers check every
 * field they use before anything reaches the store, a command or a file: a
 * record with one bad field changes nothing and says which field it was.
 *
 * All handlers run on the AC-link thread, one request at a time; they keep
 * no state of their own.
 */
#ifndef ACWTP_CLIENT_SYS_H
#define ACWTP_CLIENT_SYS_H

#include <stddef.h>
#include <stdint.h>

struct ac_msg_pkt;

#define AC_SYS_TEXT_LEN 32
#define AC_SYS_SHORT_LEN 8
#define AC_SYS_USER_LEN 64
#define AC_SYS_DEVNAME_MAX 32

/* GET_SYS_TIME answer and SET_SYS_TIME data. */
struct acwtp_time_data {
    uint8_t time[AC_SYS_TEXT_LEN];          /* "YYYY-MM-DD hh:mm:ss" (answer only) */
    uint8_t timeZone[AC_SYS_SHORT_LEN];     /* "8", or "8,03" with time zone index 3 */
    uint8_t checkPeriod[AC_SYS_SHORT_LEN];
    uint8_t enNtp[AC_SYS_SHORT_LEN];        /* "on" switches synchronisation on */
    uint8_t timeOut[AC_SYS_SHORT_LEN];      /* the web interface's time-out */
    uint32_t timep;                         /* seconds since the epoch; <= 10 keeps the clock */
};
typedef struct acwtp_time_data AC_WTP_Time_Data_t;
static_assert(sizeof(struct acwtp_time_data) == 68);
static_assert(offsetof(struct acwtp_time_data, timeZone) == 32);
static_assert(offsetof(struct acwtp_time_data, checkPeriod) == 40);
static_assert(offsetof(struct acwtp_time_data, enNtp) == 48);
static_assert(offsetof(struct acwtp_time_data, timeOut) == 56);
static_assert(offsetof(struct acwtp_time_data, timep) == 64);

/* GET_USER_INFO answer (name only) and SET_USER_INFO data. */
struct acwtp_user_data {
    uint8_t oldUserName[AC_SYS_USER_LEN];
    uint8_t oldPassword[AC_SYS_USER_LEN];
    uint8_t newUserName[AC_SYS_USER_LEN];
    uint8_t newPassword[AC_SYS_USER_LEN];
};
typedef struct acwtp_user_data AC_WTP_User_Data_t;
static_assert(sizeof(struct acwtp_user_data) == 256);
static_assert(offsetof(struct acwtp_user_data, oldPassword) == 64);
static_assert(offsetof(struct acwtp_user_data, newUserName) == 128);
static_assert(offsetof(struct acwtp_user_data, newPassword) == 192);

/* The LAN address and the portal internet block, dotted addresses. */
struct acwtp_lan_data {
    uint8_t lan_ip[AC_SYS_TEXT_LEN];
    uint8_t lan_mask[AC_SYS_TEXT_LEN];
    uint8_t gateway[AC_SYS_TEXT_LEN];
    uint8_t dns1[AC_SYS_TEXT_LEN];
    uint8_t dns2[AC_SYS_TEXT_LEN];
};
typedef struct acwtp_lan_data AC_WTP_Lan_Data_t;
static_assert(sizeof(struct acwtp_lan_data) == 160);
static_assert(offsetof(struct acwtp_lan_data, lan_mask) == 32);
static_assert(offsetof(struct acwtp_lan_data, gateway) == 64);
static_assert(offsetof(struct acwtp_lan_data, dns1) == 96);
static_assert(offsetof(struct acwtp_lan_data, dns2) == 128);

/* The DHCP server that serves the APs. */
struct acwtp_dhcp_for_ap_data {
    uint8_t ip[AC_SYS_TEXT_LEN];
    uint8_t mask[AC_SYS_TEXT_LEN];
    uint8_t dhcpsEn[AC_SYS_TEXT_LEN];
    uint8_t dhcpsStart[AC_SYS_TEXT_LEN];
    uint8_t dhcpsEnd[AC_SYS_TEXT_LEN];
    uint8_t dhcpsLeaseTime[AC_SYS_TEXT_LEN];
    uint8_t dhcpsGw[AC_SYS_TEXT_LEN];
    uint8_t dhcpsDns1[AC_SYS_TEXT_LEN];
    uint8_t dhcpsDns2[AC_SYS_TEXT_LEN];
};
typedef struct acwtp_dhcp_for_ap_data AC_WTP_Dhcp_For_Ap_Data_t;
static_assert(sizeof(struct acwtp_dhcp_for_ap_data) == 288);
static_assert(offsetof(struct acwtp_dhcp_for_ap_data, dhcpsStart) == 96);
static_assert(offsetof(struct acwtp_dhcp_for_ap_data, dhcpsLeaseTime) == 160);
static_assert(offsetof(struct acwtp_dhcp_for_ap_data, dhcpsDns2) == 256);

/* The work mode with the master's address, and this controller's name. */
struct acwtp_sys_mode_data {
    uint8_t reserved[96];
    uint8_t workMode[AC_SYS_TEXT_LEN];
    uint8_t masterACAddr[AC_SYS_TEXT_LEN];
    uint8_t acPort[AC_SYS_TEXT_LEN];
    uint8_t tftpPort[AC_SYS_TEXT_LEN];
    uint8_t devName[AC_SYS_TEXT_LEN];
};
typedef struct acwtp_sys_mode_data AC_WTP_Sys_Mode_Data_t;
static_assert(sizeof(struct acwtp_sys_mode_data) == 256);
static_assert(offsetof(struct acwtp_sys_mode_data, workMode) == 96);
static_assert(offsetof(struct acwtp_sys_mode_data, masterACAddr) == 128);
static_assert(offsetof(struct acwtp_sys_mode_data, acPort) == 160);
static_assert(offsetof(struct acwtp_sys_mode_data, tftpPort) == 192);
static_assert(offsetof(struct acwtp_sys_mode_data, devName) == 224);

/*
 * Get handlers: the record, filled from the store, written at buf (which
 * holds at least the record), its size into *len. 0.
 * The user answer carries the administrator's name and an all-zero password
 * field: the password never travels back over the link.
 */
int remote_get_ac_sys_time(uint8_t *buf, uint32_t *len);
int remote_get_ac_user_info(uint8_t *buf, uint32_t *len);
int remote_get_lan_info(uint8_t *buf, uint32_t *len);
int remote_get_internet_lan_info(uint8_t *buf, uint32_t *len);
int remote_get_dhcp_for_ap(uint8_t *buf, uint32_t *len);
int remote_get_ac_workmode(uint8_t *buf, uint32_t *len);

/*
 * Set handlers: the relayed request, whose msg_data_len is no more than
 * what arrived; missing record bytes count as zero. 0, or 255 for no data, a
 * refused field, a wrong current account or a failed commit.
 */
int remote_set_ac_sys_time(const struct ac_msg_pkt *rev);
int remote_set_user_info(const struct ac_msg_pkt *rev);
int remote_set_lan_info(const struct ac_msg_pkt *rev);
int remote_set_internet_lan_info(const struct ac_msg_pkt *rev);
int remote_set_dhcp_for_ap(const struct ac_msg_pkt *rev);
int remote_set_ac_workmode(const struct ac_msg_pkt *rev);
int remote_set_ac_reboot(const struct ac_msg_pkt *rev);
int remote_set_ac_restore(const struct ac_msg_pkt *rev);

/*
 * Moves the APs' DHCP pool (dhcpsforap.start/end) into the network of the
 * new LAN address ip/mask, from the old oip/omask (checked dotted texts).
 * Stores without committing; the caller commits. 0, or 255 when ip or mask
 * is not a dotted address.
 */
int change_dhcpsforap_addr_pool(const char *ip, const char *mask, const char *oip, const char *omask);

/* ---- Text forms, shared with the tests ---- */

/* "8" / "8,03": zone text and index. False when the zone is not a decimal
 * in -12..14 or the index not a decimal in 0..99. */
bool ac_sys_split_time_zone(const char *text, char *zone, size_t zone_size, int *index);
/* The answer's form: zone, then ",0" and the index when the index text is
 * set and not "0". */
void ac_sys_join_time_zone(const char *zone, const char *index, char *out, size_t out_size);

/* A dotted IPv4 address; a contiguous mask of 1 to 30 bits. */
bool ac_sys_ipv4_ok(const char *text);
bool ac_sys_mask_ok(const char *text);
/* A decimal of at most 9 digits within lo..hi. */
bool ac_sys_decimal_ok(const char *text, long lo, long hi);
/* Printable ASCII without line ends, "=", ";" or quotes. */
bool ac_sys_plain_text_ok(const char *text);

#endif /* ACWTP_CLIENT_SYS_H */
