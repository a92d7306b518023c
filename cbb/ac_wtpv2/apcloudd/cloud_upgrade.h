/*
 * The cloud edition's AP firmware upgrade: one AP at a time. The main
 * thread puts the ordered APs on the upgrade queue (one group per AP model
 * type); the upgrade thread's scheduler asks the current AP, by a cloud
 * upgrade request naming the model's image file and its length, and moves
 * on once that AP writes its image; the APs' answers come in on the packet
 * worker; callouts on the echo timer list (housekeeping thread) resend the
 * request and watch the long stages; a sweep deletes image files that no
 * queued upgrade needs.
 *
 * Locks: acwtp_upgrade_mutex guards the queue and every node's time_out.
 * It is taken before g_apconfig_mutex, the joined-AP table's lock and the
 * echo timer list's lock, never after them (DESIGN.md).
 */
#ifndef CLOUD_UPGRADE_H
#define CLOUD_UPGRADE_H

#include <stdint.h>

#include <semaphore>

#include "ac_mib.h"
#include "acwtp_msg.h"
#include "acwtp_upgrade.h"
#include "cloud_ap_proto.h"

/* One AP of a group. While the AP is AP_UPGRAD_RCV_WAIT, time_out counts
 * the expired 5-second request time-outs; while it fetches or writes its
 * image, 1 means the long watch expired. &time_out is the argument of the
 * node's callouts. */
struct upgrade_mac_list {
    struct list_node list;
    uint8_t time_out;
    uint8_t ethaddr[6];
};

/* The 68-byte payload of the upgrade request. */
struct image_info {
    char file_path[64];   /* the model's image_name, NUL-padded */
    uint32_t file_len;    /* the file's size when the request is built */
};
static_assert(sizeof(struct image_info) == 68);
static_assert(offsetof(struct image_info, file_len) == 64);

#define CLOUD_UPGRADE_PKT_TYPE 0x5959
#define CLOUD_UPGRADE_REQ_LEN (CLOUD_AP_HDR_LEN + sizeof(struct image_info)) /* 96 */
#define CLOUD_UPGRADE_REQ_SECS 5        /* request time-out */
#define CLOUD_UPGRADE_FETCH_SECS 300    /* accepted, fetching the image */
#define CLOUD_UPGRADE_WRITE_SECS 240    /* writing the image */
#define CLOUD_UPGRADE_SWEEP_GAP_SECS 50

/* What a packet to one cloud AP needs of its record: a copy taken under
 * g_apconfig_mutex (the pushes use it too). */
struct cloud_ap_view {
    uint8_t status;
    uint16_t ap_type;
    uint16_t proto;   /* the record's proto_vendor: 3 or 4 */
    uint8_t ip[4];    /* where the AP was last heard from */
    uint16_t port;
};
/* False when the MAC has no record. The address and port are where the
 * controller sends to the AP: read after cloud_record_follow_locked. */
bool cloud_ap_lookup(const uint8_t *mac, struct cloud_ap_view *out) EXCLUDES(g_apconfig_mutex);

/*
 * Before the controller sends to an AP (its record, under the AP table's
 * lock): the AP's joined entry follows the newer source it has heard once
 * its established source has been silent for the window
 * (cloud_joined_follow), and the record's address and port go with it. An
 * AP whose NAT mapping changed is then sent to at its new source from that
 * moment on, not only after its next datagram. Takes the joined-AP table's
 * lock under the AP table's.
 */
void cloud_record_follow_locked(APCONFIG *ap) REQUIRES(g_apconfig_mutex);

/* Wakes the upgrade thread (one scheduler run per post). */
extern std::counting_semaphore<> upgrade_ctrl_sig;

/* The main thread's step for an outgoing record of code 9: checks each
 * named AP and queues it (status AP_UPGRAD_RCV_WAIT). 0 when the AP (one)
 * or at least one AP (several) was queued, else 255. seq_num is not
 * written. The caller sets flag_check_upgrade and, on 0, posts
 * upgrade_ctrl_sig. */
int manage_upgrade_req(ACWTP_MSG_TABLE *elem, uint32_t *seq_num) EXCLUDES(acwtp_upgrade_mutex);

/* The node of the MAC in one group's list, or null. Caller holds the lock. */
struct upgrade_mac_list *acwtp_upgrade_mac_list_find_by_mac(const uint8_t *ethaddr, struct list_node *head)
    REQUIRES(acwtp_upgrade_mutex);

/* Copies the first model row of ap_type's 32-byte image_name into name: 0,
 * or 255 when no row matches or name is null. */
int get_image_name_by_aptype(uint16_t ap_type, uint8_t *name);

/* Builds and sends one upgrade request to ip and port: 0 sent, else 255 or
 * the send's result. Only an image name that is a plain name is sent. */
int send_upgrade_req(const uint8_t *ip, uint16_t port, const uint8_t *mac, uint16_t ap_type, uint16_t proto);

/* Callouts on the echo timer list; arg is a node's &time_out. */
void upgrade_req_timeout(void *arg) EXCLUDES(acwtp_upgrade_mutex);
void upgrade_general_timeout(void *arg) EXCLUDES(acwtp_upgrade_mutex);

/* One scheduler run. */
void handle_upgrade_queue(void) EXCLUDES(acwtp_upgrade_mutex);

/* The AP's answer to the request (message 6), from an AP in AC_RUNNING,
 * with its record's port. */
int manage_upgrade_resp(const uint8_t *mac, const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *pkt)
    EXCLUDES(acwtp_upgrade_mutex);

/* Every packet of an AP whose joined-AP entry is AC_UPGRADE: 0 when the AP
 * and its node were found, else 255. */
int manage_upgrade_pkt(const uint8_t *mac, const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *pkt)
    EXCLUDES(acwtp_upgrade_mutex);
/* The same for a packet from a source other than the entry's established
 * one while that source is heard: the record's address and port stay, a
 * result is acknowledged where it came from. */
int cloud_upgrade_pkt_elsewhere(const uint8_t *mac, const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *pkt)
    EXCLUDES(acwtp_upgrade_mutex);

/* A finished AP: status AP_UPGRAD_SUCCESS, joined-AP entry removed. 0. */
int manage_upgrade_ack(const uint8_t *ethaddr, uint32_t seq_num, const uint8_t *ip);

/* The upgrade thread's body and its creation (1 created, 0 not). */
void *ap_upgrade_thread(void *arg);
int creat_ap_upgrade_thread(void);

#endif /* CLOUD_UPGRADE_H */
