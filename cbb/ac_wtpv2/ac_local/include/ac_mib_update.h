/*
 * Change dispatcher of the AP table and the database write queue.
 *
 * Every change to an AP's record after it was built goes through
 * apconfig_mib_update(), which changes the record under g_apconfig_mutex and
 * queues the matching write of the AP's database rows. One thread, the
 * database writer (thread_write_flash), drains the queue: for each entry it
 * reads the record's current values under g_apconfig_mutex and runs the
 * AP-row statements (ac_sql_ap.h). So handlers never wait for the database
 * and the writes for one AP happen in the order of the changes.
 *
 * Locks and their order: DESIGN.md. A drain holds g_apconfig_mutex only
 * while it copies the records' values (then db's lock too), and db's lock
 * alone while its transaction runs.
 */
#ifndef AC_MIB_UPDATE_H
#define AC_MIB_UPDATE_H

#include <stddef.h>
#include <stdint.h>

#include <semaphore>

#include "ac_mib.h"
#include "acwtp_mempool.h"
#include "vos_list.h"

/* ---- Data layouts of the changes (byte-exact: control requests and AP
 * messages carry them; little-endian, gaps are padding) ---- */

struct config_channel {
    uint8_t radio;             /* band: 0 = 2.4 GHz, 1 = 5 GHz */
    uint8_t expand_channel;
    uint8_t channel;
};
typedef struct config_channel CONFIG_CHANNEL;
static_assert(sizeof(struct config_channel) == 3);

struct config_cli_limit {
    uint8_t ssid_id;
    uint8_t limit;
};
typedef struct config_cli_limit CONFIG_CLI_LIMIT;
static_assert(sizeof(struct config_cli_limit) == 2);

struct config_qvlan {
    uint8_t vlan_en;
    uint8_t pad;
    uint16_t qvlan_pvid;
    uint16_t manage_vlan;
    uint16_t lan0_vlanid;
    uint16_t lan1_vlanid;
    uint16_t lan2_vlanid;
    uint8_t qvlan_truck_port[10];
};
typedef struct config_qvlan CONFIG_QVLAN;
static_assert(sizeof(struct config_qvlan) == 22);
static_assert(offsetof(struct config_qvlan, qvlan_pvid) == 2);
static_assert(offsetof(struct config_qvlan, lan0_vlanid) == 6);
static_assert(offsetof(struct config_qvlan, lan2_vlanid) == 10);
static_assert(offsetof(struct config_qvlan, qvlan_truck_port) == 12);

/* The SSID entry of a policy push: config_wl_basic with the RADIUS server
 * added to its security block (which the record does not keep). */
struct wpa_auth_all {
    uint8_t auth_type;
    struct config_key key;
    uint8_t key_time[4];
    uint8_t radius_server[4];
    uint16_t radius_port;
};

struct config_wl_secure_all {
    uint8_t secure_mode;
    uint8_t pad;
    struct wpa_auth_all wpa_secure_mode;
};

struct config_wl_basic_all {
    uint8_t ssid_id;
    uint8_t wl_basic_set;
    uint8_t client_number;
    uint8_t pad0;
    uint16_t vlan_id;
    struct config_ssid ssid;
    uint8_t pad1;
    struct config_wl_secure_all wlSecure;
};
typedef struct config_wl_basic_all CONFIG_WL_BASIC_ALL;
static_assert(sizeof(struct config_wl_basic_all) == 118);
static_assert(offsetof(struct config_wl_basic_all, vlan_id) == 4);
static_assert(offsetof(struct config_wl_basic_all, ssid) == 6);
static_assert(offsetof(struct config_wl_basic_all, wlSecure) == 40);
static_assert(offsetof(struct config_wl_basic_all, wlSecure.wpa_secure_mode.auth_type) == 42);
static_assert(offsetof(struct config_wl_basic_all, wlSecure.wpa_secure_mode.key) == 43);
static_assert(offsetof(struct config_wl_basic_all, wlSecure.wpa_secure_mode.key_time) == 108);
static_assert(offsetof(struct config_wl_basic_all, wlSecure.wpa_secure_mode.radius_server) == 112);
static_assert(offsetof(struct config_wl_basic_all, wlSecure.wpa_secure_mode.radius_port) == 116);

/* Sizes of the entries the updaters apply. A radio entry is the 10-byte
 * config_wl_rf_v2 of the configuration report: RF_basic_setting,
 * expand_channel, country_code, network_mode, bandwidth, TXpower, channel
 * (255 = keep channel and expand_channel), rssi, interface_mode,
 * sta_timeout. */
#define AC_WL_RF_ENTRY_SIZE 10
#define AC_WL_BASIC_ENTRY_SIZE ((size_t)sizeof(struct config_wl_basic))         /* 110 */
#define AC_WL_BASIC_ALL_ENTRY_SIZE ((size_t)sizeof(struct config_wl_basic_all)) /* 118 */
/* The leading block of code 18 with sub-options 2 and 16: twelve SSID
 * policy names of 32 bytes. */
#define AC_SSID_NAME_BLOCK_SIZE (AP_SSID_MAX * AP_POLICY_NAME_LEN)             /* 384 */
/* Code 18, sub-option 32: radio entry, this 16-byte text, a policy name. */
#define AC_SET_RF_POLICY_TEXT "set_rf_policy"
#define AC_RF_POLICY_TEXT_SIZE 16

/* ---- Change dispatcher ---- */

/*
 * A status change to AP_UPGRAD_FAILED, or to AP_LINK_DOWN while the AP was
 * taking its image, takes the AP off the upgrade queue (list_del_upgrade_mac
 * of the upgrade module, acwtp_upgrade.h, above this one; called with
 * g_apconfig_mutex held). The program fills this at start-up; unset (a null
 * ops or member), the queue is left alone.
 */
struct ac_change_ops {
    int (*upgrade_mac_del)(const uint8_t *ethaddr, uint16_t ap_type);
};
void ac_change_set_ops(const struct ac_change_ops *ops);

/*
 * Bytes of data that the change `code` (control code in the low byte,
 * sub-option in the high byte) reads, given the `len` bytes received at
 * `data`. For code 18 with sub-option 2 or 16 the entry counts inside the
 * data decide the size; they are read only when they lie within len. A code
 * that changes nothing reads 0 bytes. Returns -1 when len does not even hold
 * the counts. A handler passes its request's data length here (or to the
 * four-argument apconfig_mib_update) before the change is applied.
 */
long apconfig_mib_update_data_size(uint16_t code, const void *data, size_t len);

/*
 * Applies the change named by `code` to the AP's record and queues its
 * write (kind, index, MAC) after releasing g_apconfig_mutex; an offline AP
 * whose configuration version reads 0 gets version "1" and a second write
 * of it. Returns 0, also when the code matches no change; 255 with "mac is
 * not exited" when the AP has no record, with "data is null" when data is
 * null. Takes g_apconfig_mutex; never call it while holding it.
 *
 * The three-argument form trusts `data` to hold the change's whole layout:
 * for callers that build the data themselves. Data that came from outside
 * goes through the four-argument form, which refuses (255, nothing changed
 * or queued) data shorter than apconfig_mib_update_data_size().
 */
int apconfig_mib_update(uint16_t code, const uint8_t *ethaddr, const void *data)
    EXCLUDES(g_apconfig_mutex);
int apconfig_mib_update(uint16_t code, const uint8_t *ethaddr, const void *data, size_t len)
    EXCLUDES(g_apconfig_mutex);

/*
 * The updaters the dispatcher uses. The caller holds g_apconfig_mutex and
 * `node` is a record found under it.
 */
/* Applies `count` 10-byte radio entries (a missing band: "node is
 * non-existent", entry skipped). Returns count; 255 for null node or data. */
int apconfig_mib_update_rf(APCONFIG *node, const void *data, int count) REQUIRES(g_apconfig_mutex);
/* Sets (on != 0) or clears the switched-on bit of the band's radio: 0, or
 * 255 when the AP has no radio of that band. */
int apconfig_mib_update_rf_radio(APCONFIG *node, int band, int on) REQUIRES(g_apconfig_mutex);
/* Applies `count` 110-byte config_wl_basic entries: 0; 255 for null node or
 * data. An entry whose enable bit is clear only clears the SSID's enable bit
 * (and switches radio 0 off for SSID 0, radio 1 for SSID 8). */
int apconfig_mib_update_wl(APCONFIG *node, const void *data, int count) REQUIRES(g_apconfig_mutex);
/* The same for 118-byte config_wl_basic_all entries. */
int apconfig_mib_update_wl_basic_all(APCONFIG *node, const void *data, int count)
    REQUIRES(g_apconfig_mutex);
/* Sets channel and expand_channel of the radio of band `radio`: 0, or 255
 * with "node is not exited". */
int apconfig_mib_update_channel(APCONFIG *node, const CONFIG_CHANNEL *ch) REQUIRES(g_apconfig_mutex);
/* Sets the SSID's client limit: 0, or 255 with "node is not exited". */
int apconfig_mib_update_limit(APCONFIG *node, const CONFIG_CLI_LIMIT *limit) REQUIRES(g_apconfig_mutex);

/*
 * Replaces the AP's online-client list with the first min(count, 64) MACs
 * of `data` (6 bytes each; the caller's data holds count MACs). Always 255.
 * Takes g_apconfig_mutex.
 */
int apconfig_mib_update_client(const uint8_t *ethaddr, const void *data, int count)
    EXCLUDES(g_apconfig_mutex);

/*
 * 1 when a configuration message of control code `code` is to be sent to
 * the AP and its answer awaited; 0 for an unknown AP, a status of
 * AP_LINK_DOWN or AP_UPGRAD_SUCCESS, or (protocol version 1 APs) a message
 * type that version does not know. Takes g_apconfig_mutex.
 */
int get_ap_msged_condition(const uint8_t *ethaddr, uint16_t code) EXCLUDES(g_apconfig_mutex);

/* The record's status; 0 when the AP has no record. Takes g_apconfig_mutex. */
int get_ap_status(const uint8_t *ethaddr) EXCLUDES(g_apconfig_mutex);

/* ---- Database write queue ---- */

/* One queued write. Lives in a block of the writer's pool. */
struct sql_flash_queue {
    struct list_node list;
    int type;                  /* enum config_sql_type */
    int index;                 /* band or SSID number, as the kind needs; else 0 */
    uint8_t ethaddr[6];
};

/* Blocks of the writer's pool. */
#define SQL_FLASH_POOL_BLOCKS 1000
#define SQL_FLASH_POOL_BLOCK_SIZE 64
static_assert(sizeof(struct sql_flash_queue) <= SQL_FLASH_POOL_BLOCK_SIZE);

/* The queue, first in first out; guarded by g_sql_flash_mutex together with
 * the writer's pool. */
extern ac_mutex g_sql_flash_mutex ACQUIRED_AFTER(g_apconfig_mutex);
extern struct list_node g_sql_flash_queue GUARDED_BY(g_sql_flash_mutex);
/* Posted once per queued entry. Starts at 0 when the program is loaded, so
 * start-up has nothing to initialise. */
extern std::counting_semaphore<> sql_flash_sig;

/*
 * The writer's pool (1000 blocks of 64 bytes, growing by 16). It is made on
 * first use by whichever comes first, a producer queuing or the writer
 * starting, so an entry queued before the writer thread runs still gets a
 * block. Never null.
 */
CWMemoryPool *sql_flash_pool(void);

/* Declared with the AP table (ac_mib.h), defined here:
 * int sql_flash_queue_in(int type, int index, const uint8_t *ethaddr);
 * queues one write: 0, or 255 (after perror "malloc") when no block can be
 * had. May be called with g_apconfig_mutex held. */

/*
 * The writer thread's entry: fills slot PTHREAD_AC_SQL of g_ac_pthread
 * (with the pool as its mempool), writes its start line, then waits on
 * sql_flash_sig and drains the queue for ever. Never returns.
 */
void *thread_write_flash(void *arg) EXCLUDES(g_apconfig_mutex, g_sql_flash_mutex);

/*
 * Writes every queued entry, in queue order, until the queue is empty: up to
 * SQL_FLASH_DRAIN_MAX entries per transaction, each entry reading its AP's
 * values at the time of the drain. An entry is taken off the queue only once
 * its transaction is committed; when a transaction fails for a reason of the
 * moment (a lock held past the busy time-out, a full disk, an I/O error), it
 * is rolled back, the drain stops and its entries stay queued, to be written
 * by the next drain (the writer tries again after SQL_FLASH_RETRY_MS, scaled,
 * or as soon as something new is queued). Within a drain the writer waits at
 * most SQL_FLASH_LOCK_WAIT_MS for a lock another connection holds: it does
 * not keep the shared connection from the other threads while a reader of
 * the file holds it, and tries again instead. A statement that fails for any
 * other reason is reported and its entry is done; a record whose full write
 * failed is written in full again at its next entry. Called only by the
 * writer thread (tests call it directly). Takes g_apconfig_mutex, then db's
 * lock, then g_sql_flash_mutex; never holds the table's mutex while a
 * statement runs.
 */
void sql_flash_queue_out(void) EXCLUDES(g_apconfig_mutex, g_sql_flash_mutex);

#define SQL_FLASH_DRAIN_MAX 512
#define SQL_FLASH_RETRY_MS 2000
/* The writer's own wait for a lock on the file within one drain: short, as
 * the connection is shared and the drain is tried again anyway. */
#define SQL_FLASH_LOCK_WAIT_MS 250

/* True while a write for the AP is queued, being written, or failed and due:
 * the AP's rows may differ from its record. A handler that drops a request
 * whose value equals the record's asks this first. Takes g_sql_flash_mutex. */
bool sql_flash_pending(const uint8_t *ethaddr);

/* True when nothing is queued or due. Takes g_sql_flash_mutex. */
bool sql_flash_queue_empty(void);

/*
 * For an orderly stop: wakes the writer until every queued entry is written
 * or `bound_ms` milliseconds (real time) have passed. True when the queue
 * was emptied. Any thread but the writer's; takes no lock across the wait.
 */
bool sql_flash_drain_for_exit(int bound_ms);

#endif /* AC_MIB_UPDATE_H */
