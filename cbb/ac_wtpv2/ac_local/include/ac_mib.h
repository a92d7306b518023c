/*
 * The AP table: one `apconfig` record per managed AP, in 199 hash chains
 * keyed by the AP's MAC, guarded by g_apconfig_mutex; the AP model table
 * that every record's ap_type indexes; and the value checks applied to
 * configuration reports.
 *
 * Locking rule: a record (or one of its radio/SSID nodes) found by a lookup
 * is valid only while g_apconfig_mutex is held. The lookups do not take the
 * mutex themselves; the caller holds it from the lookup to its last use of
 * the record, and copies whatever it needs afterwards. Another thread may
 * free the record (deletion, pruning, clearing of the table) as soon as the
 * mutex is released.
 */
#ifndef AC_MIB_H
#define AC_MIB_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "ac_text_fields.h"
#include "ac_thread_safety.h"
#include "acwtp.h"
#include "vos_list.h"

#define APCONFIG_HTABLE_SIZE 199   /* buckets of the AP table */
#define AP_PRODUCT_MAX 200         /* rows of the AP model table */
#define AP_SSID_MAX 12             /* SSID numbers 0..11 (0..7 on 2.4 GHz, 8..11 on 5 GHz) */
#define AP_RF_MAX 2                /* bands: 0 = 2.4 GHz, 1 = 5 GHz */
#define AP_SSID_24G_MAX 8          /* SSID numbers of the 2.4 GHz band */
#define AP_SSID_5G_MAX 4           /* SSID numbers of the 5 GHz band */
#define AP_ONLINE_CLIENT_MAX 64    /* client MACs kept per AP */
#define AP_POLICY_NAME_LEN 32
#define AP_UNONLINE_KEEP_MAX 2000  /* offline records kept before pruning */
#define AP_UNONLINE_CHECK_GAP 50   /* seconds between two pruning runs */

/* Status of an AP in the table. Online: neither AP_LINK_DOWN nor
 * AP_UPGRAD_SUCCESS. Offline for pruning: AP_LINK_DOWN. */
enum ap_status {
    AP_LINK_DOWN = 0,
    AP_LINK_UP = 1,
    AP_UPGRAD_RCV_WAIT = 2,
#ifdef AC_CLOUD_EDITION
    AP_UPGRAD_RCVING = 3,      /* accepted the request, fetching the image */
#else
    AP_UPGRAD_RCV_IMAGE = 3,
#endif
    AP_UPGRADING = 4,
    AP_UPGRAD_SUCCESS = 5,
    AP_UPGRAD_FAILED = 6,
};

/*
 * Nested records. They travel in AP configuration reports and answers and
 * in control requests, so their layout is byte-exact (little-endian, gaps
 * are padding). Addresses are 4 bytes in network order.
 */
struct config_ip {
    uint8_t mode;
    uint8_t ip[4];
    uint8_t mask[4];
    uint8_t gateway[4];
    uint8_t hostdns[4];
    uint8_t dns[4];
};
typedef struct config_ip CONFIG_IP;
static_assert(sizeof(struct config_ip) == 21);
static_assert(offsetof(struct config_ip, dns) == 17);

/* config_apname, config_version: ac_text_fields.h. */

struct config_basic {
    uint8_t led_status;
    struct config_ip ip;
    struct config_apname apname;
    struct config_version version;
};
typedef struct config_basic CONFIG_BASIC;
static_assert(sizeof(struct config_basic) == 88);
static_assert(offsetof(struct config_basic, ip) == 1);
static_assert(offsetof(struct config_basic, apname) == 22);
static_assert(offsetof(struct config_basic, version) == 55);

struct config_sched_reboot {
    uint8_t reboot_en;
    uint8_t reboot_type;
    uint16_t time;
};
typedef struct config_sched_reboot CONFIG_SCHED_REBOOT;
static_assert(sizeof(struct config_sched_reboot) == 4);
static_assert(offsetof(struct config_sched_reboot, time) == 2);

struct config_alarm {
    uint8_t alarm_switch;
    uint8_t hostnum_limit;
    uint8_t pad[2];
    uint32_t stream_limit;
};
typedef struct config_alarm CONFIG_ALARM;
static_assert(sizeof(struct config_alarm) == 8);
static_assert(offsetof(struct config_alarm, stream_limit) == 4);

/* Alarm delivery: mail and PC datagram. mailPwd is the mail account's
 * password, a setting. */
struct acwtp_event_mode_cfg {
    uint8_t mailEnable;
    uint8_t mailName[33];
    uint8_t mailPwd[33];
    uint8_t pad0;
    uint16_t mailInterTime;    /* minutes */
    uint8_t pcEnable;
    uint8_t pad1;
    uint32_t pcIpAddr;
};
typedef struct acwtp_event_mode_cfg CONFIG_ALARM_EVENT;
static_assert(sizeof(struct acwtp_event_mode_cfg) == 76);
static_assert(offsetof(struct acwtp_event_mode_cfg, mailPwd) == 34);
static_assert(offsetof(struct acwtp_event_mode_cfg, mailInterTime) == 68);
static_assert(offsetof(struct acwtp_event_mode_cfg, pcEnable) == 70);
static_assert(offsetof(struct acwtp_event_mode_cfg, pcIpAddr) == 72);

/* Bits of RF_basic_setting. Other bits are carried unchanged. */
#define RF_BAND_BIT 0x01       /* 0 = 2.4 GHz, 1 = 5 GHz: the radio node's identity */
#define RF_ON_BIT 0x02         /* the radio is switched on */
#define RF_VLAN_EN_BIT 0x20    /* the AP's VLAN settings are enabled */
#define RF_PREFER_5G_BIT 0x40  /* 5 GHz preferred (read from the 5 GHz radio) */

/* One radio. */
struct config_wl_rf {
    uint8_t RF_basic_setting;
    uint8_t expand_channel;
    uint8_t country_code;
    uint8_t network_mode;
    uint8_t bandwidth;
    uint8_t TXpower;
    uint8_t channel;
    uint8_t rssi;              /* a magnitude */
    uint8_t interface_mode;
    uint8_t sta_timeout;
    uint16_t lan_num;
    uint16_t lan0_vlanid;
    uint16_t lan1_vlanid;
    uint16_t lan2_vlanid;
    uint8_t qvlan_truck_port[10];
};
typedef struct config_wl_rf CONFIG_WL_RF;
static_assert(sizeof(struct config_wl_rf) == 28);
static_assert(offsetof(struct config_wl_rf, lan_num) == 10);
static_assert(offsetof(struct config_wl_rf, lan2_vlanid) == 16);
static_assert(offsetof(struct config_wl_rf, qvlan_truck_port) == 18);

struct config_ssid {
    uint8_t ssid[32];
    uint8_t ssid_length;
};

/* The SSID's pre-shared key, a setting. */
struct config_key {
    uint8_t key[64];
    uint8_t key_length;
};

struct wpapsk_auth {
    uint8_t auth_type;
    struct config_key key;
    uint8_t key_time[4];
};

struct config_wl_secure {
    uint8_t secure_mode;
    struct wpapsk_auth wpapsk_secure_mode;
};
static_assert(sizeof(struct config_wl_secure) == 71);

/* Bit of wl_basic_set: the SSID is enabled. Other bits are carried. */
#define WL_BASIC_EN_BIT 0x02

/* One SSID. ssid_id 0..7 belong to the 2.4 GHz radio, 8..11 to the 5 GHz
 * radio; 0 and 8 are each radio's main SSID. */
struct config_wl_basic {
    uint8_t ssid_id;
    uint8_t wl_basic_set;
    uint8_t client_number;     /* client limit of the SSID */
    uint8_t pad;
    uint16_t vlan_id;
    struct config_ssid ssid;
    struct config_wl_secure wlSecure;
};
typedef struct config_wl_basic CONFIG_WL_BASIC;
static_assert(sizeof(struct config_wl_basic) == 110);
static_assert(offsetof(struct config_wl_basic, vlan_id) == 4);
static_assert(offsetof(struct config_wl_basic, ssid) == 6);
static_assert(offsetof(struct config_wl_basic, ssid.ssid_length) == 38);
static_assert(offsetof(struct config_wl_basic, wlSecure) == 39);
static_assert(offsetof(struct config_wl_basic, wlSecure.wpapsk_secure_mode.auth_type) == 40);
static_assert(offsetof(struct config_wl_basic, wlSecure.wpapsk_secure_mode.key) == 41);
static_assert(offsetof(struct config_wl_basic, wlSecure.wpapsk_secure_mode.key.key_length) == 105);
static_assert(offsetof(struct config_wl_basic, wlSecure.wpapsk_secure_mode.key_time) == 106);

/* Nodes of a record's radio and SSID lists. */
struct config_wl_rf_list {
    struct list_node list;
    struct config_wl_rf wl_rf;
};

struct config_wl_basic_list {
    struct list_node list;
    struct config_wl_basic wl_basic;
};

/* The MACs of an AP's online clients. */
struct config_online_client {
    int32_t num;               /* 0..64 */
    uint8_t online_client[AP_ONLINE_CLIENT_MAX][6];
};
typedef struct config_online_client CONFIG_ONLIENT_CLIENT;

/*
 * One AP. In memory only (the database rows and the control-socket records
 * are made from it field by field).
 *
 * The nodes of all four lists begin with their list link and come from
 * malloc; they belong to the record and are freed with it. list_pmk holds
 * the PMK-R0 records the AP uploaded, list_neighbor `mac_list` nodes with
 * the MACs of its neighbour APs.
 */
struct apconfig {
    struct hlist_node apconfig_node;
    uint16_t proto_vendor;     /* protocol version of the report: 1..3; 0 = loaded */
    uint16_t ap_type;          /* index into g_ap_product */
    uint8_t status;            /* enum ap_status */
    uint16_t tag;              /* tag in the joined-AP table (local edition) */
#ifdef AC_CLOUD_EDITION
    uint16_t port;             /* UDP source port of the AP's latest packets; 0 = not heard yet */
#endif
    uint32_t time;             /* when built from a report; 0 = loaded */
    uint8_t sql_flag;          /* 1 once the database writer has written it in full */
    uint8_t restore;           /* 1 after a restore request */
    uint8_t main_ssid_client[AP_SSID_MAX];
#ifdef AC_CLOUD_EDITION
    uint8_t ip[4];             /* source address of the AP's latest packets, network order */
#endif
    uint8_t ethaddr[6];        /* the key */
    uint8_t AP_config_version[2]; /* two ASCII digits, no terminator */
    uint32_t product_id;
    uint8_t product_name[32];
    struct config_basic info_basic;
    struct config_sched_reboot info_reboot;
    struct config_alarm info_alarm;
    struct acwtp_event_mode_cfg info_event;
    uint8_t p_reboot_name[AP_POLICY_NAME_LEN];
    uint8_t p_alarm_name[AP_POLICY_NAME_LEN];
    uint8_t p_pass_name[AP_POLICY_NAME_LEN];
    uint8_t p_wl_deploy_name[AP_POLICY_NAME_LEN];
    uint8_t p_qvlan_name[AP_POLICY_NAME_LEN];
    uint8_t p_wl_basic_policy_name[AP_SSID_MAX][AP_POLICY_NAME_LEN];
    uint8_t p_wl_rf_policy_name[AP_RF_MAX][AP_POLICY_NAME_LEN];
    struct config_online_client info_client;
    struct list_node list_rf;       /* config_wl_rf_list, report (or load) order */
    struct list_node list_wl;       /* config_wl_basic_list, report (or load) order */
    struct list_node list_pmk;      /* PMK-R0 records */
    struct list_node list_neighbor; /* mac_list, each MAC once */
};
typedef struct apconfig APCONFIG;

/* The table: buckets, then the hash seed. */
struct apconfig_htable {
    struct hlist_head table[APCONFIG_HTABLE_SIZE];
    uint32_t rnd;
};

/* Guards the buckets, every field of every record, the records' lists and
 * g_acwtp_joined_ap_num. Plain, not recursive. Its place in the lock order:
 * DESIGN.md. */
extern ac_mutex g_apconfig_mutex;
extern struct apconfig_htable apconfig_hash_table GUARDED_BY(g_apconfig_mutex);
/* Number of records in the table. */
extern int g_acwtp_joined_ap_num GUARDED_BY(g_apconfig_mutex);

/*
 * AP model table. A row describes a model when its own ap_type equals its
 * index; any other row is free. Row 0 is empty.
 */
struct product_ap {
    uint8_t ap_name[32];
    uint32_t product_id;
    uint8_t ssid_num_24g;      /* at most 8 */
    uint8_t ssid_num_5g;       /* at most 4 */
    uint8_t rf_num;            /* 1 or 2 */
    uint8_t flag_old_crc;
    uint16_t ap_type;
    uint8_t image_name[32];    /* "/var/%s_image" with the model name */
    int32_t flag_image_file_using;
    int32_t checked_image_file_using;
};
typedef struct product_ap PRODUCT_AP;
static_assert(sizeof(struct product_ap) == 84);
static_assert(offsetof(struct product_ap, product_id) == 32);
static_assert(offsetof(struct product_ap, ap_type) == 40);
static_assert(offsetof(struct product_ap, image_name) == 42);
static_assert(offsetof(struct product_ap, flag_image_file_using) == 76);

extern PRODUCT_AP g_ap_product[AP_PRODUCT_MAX];

/* 1 when the model name (up to its first NUL, at most n bytes) is a
 * non-empty plain name: letters, digits, '.', '-', '_'. Learned names
 * become image file names, so nothing else is learned. */
int ap_model_name_plain(const uint8_t *name, size_t n);

/*
 * Learns a model announced in a discovery request into row `index` (1 to
 * 199): name (a plain name only, else nothing is learned), image file name,
 * product id, SSID and radio counts (kept within the bands' limits), the
 * old-CRC flag when take_crc_flag, and last the record's ap_type. The row is
 * written completely before its ap_type is set, since other threads read
 * the table without a lock. True when the row was written.
 */
struct ap_product_info;
bool ap_product_learn(uint16_t index, const struct ap_product_info *info, bool take_crc_flag);

/*
 * Whether model row `type` (1 to 199) is known to be in the database: it
 * was loaded from there, or stored since it was learned. A discovery of a
 * model so marked is answered from memory, with no statement; a row whose
 * store failed stays unmarked and is stored at its next discovery.
 * ap_product_learn unmarks the row it rewrites. Any thread.
 */
bool ap_product_stored(uint16_t type);
void ap_product_mark_stored(uint16_t type);

/* Value checks applied to configuration reports. */
typedef int (*ac_validate_fn)(const char *value, const char *const *agrv);

struct ac_validatation {
    char name[128];
    const char *const *agrv;   /* null-terminated */
    ac_validate_fn validate;
};
typedef struct ac_validatation AC_VALIDATION;

#define AC_VALID_RULE_NUM 4
extern const AC_VALIDATION g_ac_valid[AC_VALID_RULE_NUM];

/* ---- Table and records ---- */

/* Empties the buckets and draws the seed from rand(). Once, at start-up,
 * before any record exists. Returns 0. */
int apconfig_htable_init(void) EXCLUDES(g_apconfig_mutex);

/* Bucket of a MAC (6 bytes): 0..198. Reads the table's seed. */
unsigned apconfig_hash_func(const uint8_t *ethaddr) REQUIRES(g_apconfig_mutex);

/* A zeroed record with an empty hash link and four empty lists; null (after
 * "malloc failed") when memory is short. Free an unlinked record with
 * free_list_node() and free(). */
APCONFIG *apconfig_alloc(void);
/* A node with its list link initialised and the rest undefined; null when
 * memory is short. */
struct config_wl_basic_list *wlconfig_alloc(void);
struct config_wl_rf_list *rfconfig_alloc(void);

/*
 * Lookups. The caller holds g_apconfig_mutex and uses the result only
 * while it holds it.
 */
/* The record with that MAC in bucket `key` (= apconfig_hash_func(mac)). */
APCONFIG *apconfig_hnode_find(const uint8_t *ethaddr, unsigned key) REQUIRES(g_apconfig_mutex);
/* The AP that owns a BSSID: first record in bucket order whose MAC matches
 * (ether_addr_match with the model's SSID count). */
APCONFIG *apconfig_hnode_find_by_bssid(const uint8_t *bssid) REQUIRES(g_apconfig_mutex);
/* First radio node of a list_rf whose band bit equals `band`. */
struct config_wl_rf_list *apconfig_find_rf_node(struct list_node *head, int band);
/* First SSID node of a list_wl with that ssid_id. */
struct config_wl_basic_list *apconfig_find_wlbasic_node(struct list_node *head, uint8_t ssid_id);

/* 1 when the first five bytes are equal and the BSSID's last byte exceeds
 * the AP's by 1..n (no carry into the fifth byte); else 0. */
int ether_addr_match(const uint8_t *ap_mac, const uint8_t *bssid, int n);

/* Links a record at the front of its bucket and counts it. The caller holds
 * g_apconfig_mutex (or runs before any other thread exists). */
void apconfig_hnode_add(APCONFIG *node) REQUIRES(g_apconfig_mutex);

/* Removes the AP's record with its four lists: 0, or 1001 after the error
 * line when there is none. With a non-zero flag the deletion of its database
 * rows is queued afterwards. Takes g_apconfig_mutex. */
unsigned apconfig_mib_node_del(const uint8_t *ethaddr, int flag) EXCLUDES(g_apconfig_mutex);
/* The same removal for a caller that already holds g_apconfig_mutex (a
 * report replacing the record); queues nothing. */
unsigned apconfig_mib_node_del_locked(const uint8_t *ethaddr) REQUIRES(g_apconfig_mutex);

/* Frees every node of the record's four lists and leaves them empty.
 * The caller holds g_apconfig_mutex or owns the record alone. */
void free_list_node(APCONFIG *node);

/* Removes every record; g_acwtp_joined_ap_num becomes 0. Returns 0. */
int apconfig_del_all(void) EXCLUDES(g_apconfig_mutex);

/* ---- Model table ---- */

int get_ssid_num_24g(uint16_t ap_type);
int get_ssid_num_5g(uint16_t ap_type);
/* 2.4 GHz + 5 GHz SSID count; 0 (with a message) for ap_type >= 200. */
int get_ssid_len(uint16_t ap_type);
/* Radio count; 0 (with a message) for ap_type >= 200. */
int get_rf_len(uint16_t ap_type);

/* ---- Counters and small queries (each takes g_apconfig_mutex) ---- */

/* Adds the number of records to *total and of online records to *online.
 * The caller zeroes both first. Returns 0. */
int obtain_ap_num(int *total, int *online) EXCLUDES(g_apconfig_mutex);
/* Sets *num to the sum of info_client.num over the online records. 0. */
int obtain_online_client_num(int *num) EXCLUDES(g_apconfig_mutex);
/* Puts a new mac_list node at the front of `head` for every record whose
 * status is not AP_LINK_DOWN; the number added, or -1 when memory runs out
 * (the nodes added so far stay). The caller frees the nodes. */
int get_apmac_from_mib(struct list_node *head) EXCLUDES(g_apconfig_mutex);
/* Takes the AP's online clients offline in the client table: their MACs
 * are copied under g_apconfig_mutex and handed over after it is released. */
void turn_online_client_down(const uint8_t *ethaddr, int interval) EXCLUDES(g_apconfig_mutex);
/* Pruning of surplus offline records; at most one run per 50 seconds.
 * Called by the housekeeping tick. */
void apconfig_check_unonline_num(void) EXCLUDES(g_apconfig_mutex);
/* The same with the clock reading given: now is the current time in
 * seconds (the plain form passes ac_time()). */
void apconfig_check_unonline_num_at(time_t now) EXCLUDES(g_apconfig_mutex);

/* ---- Value checks ---- */

/* 0 accepted, 255 refused (with "validation[%s]=[%d] failed"), 255 without
 * a message for a name that has no rule. */
unsigned ac_validate(const char *name, int value);
/* 0 when the decimal value lies in [agrv[0], agrv[1]]; else 255. */
int validate_range(const char *value, const char *const *agrv);
/* 0 when the text equals one of the null-terminated agrv; else 255. */
int validate_choice(const char *value, const char *const *agrv);

/* ---- Calls into modules above the AP table ---- */

/*
 * The AP table queues the row deletion of a record it drops through the
 * change module's write queue, and takes an AP's clients offline in the
 * client table; both modules sit above it, so the program fills this at
 * start-up. Unset (a null ops or member), nothing is queued or taken
 * offline.
 */
struct ac_mib_ops {
    /* sql_flash_queue_in (ac_mib_update.h). May be called with
     * g_apconfig_mutex held. */
    int (*sql_queue_in)(int type, int index, const uint8_t *ethaddr);
    /* ac_client_info_down (ac_clients_info.h): takes `num` clients (6-byte
     * MACs) of the AP `eth_mac` offline and closes their sessions. Never
     * called with g_apconfig_mutex held. */
    int (*client_info_down)(const uint8_t *client_mac, int num, const uint8_t *eth_mac, int interval);
};
void ac_mib_set_ops(const struct ac_mib_ops *ops);

/* Kinds of database write (change dispatcher and write queue). */
enum config_sql_type {
    CONFIG_SQL_LED = 0,
    CONFIG_SQL_STATUS = 1,
    CONFIG_SQL_IP = 2,
    CONFIG_SQL_APNAME = 3,
    CONFIG_SQL_RF = 4,
    CONFIG_SQL_WL_BASIC = 5,
    CONFIG_SQL_REBOOT = 6,
    CONFIG_SQL_ALARM = 7,
    CONFIG_SQL_VERSION = 8,
    CONFIG_SQL_ALARM_EVENT = 9,
    CONFIG_SQL_ALARM_NAME = 10,
    CONFIG_SQL_REBOOT_NAME = 11,
    CONFIG_SQL_DELETE_AP = 12,
    CONFIG_SQL_ADD_AP = 13,
    CONFIG_SQL_WLRF = 14,
    CONFIG_SQL_ADVANCE = 15,
    CONFIG_SQL_CLI_LIMIT = 16,
    CONFIG_SQL_CHANNEL = 17,
    CONFIG_SQL_WL_POLICY_NAME = 18,
    CONFIG_SQL_PASSWORD_NAME = 19,
    CONFIG_SQL_QVLAN_NAME = 20,
#ifdef AC_CLOUD_EDITION
    /* The cloud edition has no per-radio VLAN write. */
    CONFIG_SQL_WL_DEPLOY_NAME = 21,
#else
    CONFIG_SQL_QVLAN = 21,
    CONFIG_SQL_WL_DEPLOY_NAME = 22,
#endif
};
/* The change module's write queue: queues one database write (kind, index,
 * AP MAC): 0, or 255. May be called with g_apconfig_mutex held. */
int sql_flash_queue_in(int type, int index, const uint8_t *ethaddr);

#endif /* AC_MIB_H */
