/*
 * AP firmware upgrade: the upgrade queue (one group of AP MACs per AP model
 * type), the upgrade request to the APs (one datagram or one tagged frame)
 * and its awaiting-ack record, the APs' stage reports with their time
 * limits, and the sweep of image files that no upgrade needs any more.
 *
 * Threads: the request and its recording run on the main thread, answers
 * and reports on the management thread, the time limits and the sweep on
 * the housekeeping thread; the control-socket thread asks whether a model is
 * being upgraded, and discovery and the change dispatcher take APs off the
 * queue. acwtp_upgrade_mutex guards the queue alone and nothing is taken
 * under it (DESIGN.md).
 */
#ifndef ACWTP_UPGRADE_H
#define ACWTP_UPGRADE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "ac_thread_safety.h"
#include "acwtp_upgrade_image.h"
#include "acwtp_msg.h"
#include "ap_udp_proto.h"
#include "vos_list.h"

/* One group of the upgrade queue: the APs of one model type. */
typedef struct acwtp_upgrade_queue {
    uint16_t ap_type;
    struct list_node mac;  /* mac_list nodes of the group's APs */
    struct list_node list; /* link in g_upgrade_queue */
} ACWTP_UPGRADE_QUEUE;

extern ac_mutex acwtp_upgrade_mutex;
extern struct list_node g_upgrade_queue GUARDED_BY(acwtp_upgrade_mutex);

/* 1 after an upgrade request was sent: the housekeeping tick then runs the
 * image sweep, which clears it once no image is in use. */
extern std::atomic<int> flag_check_upgrade;

/* Time limits of an accepted upgrade, in seconds. */
#define UPGRADE_LIMIT_ACCEPTED 600
#define UPGRADE_LIMIT_RECEIVING 120
#define UPGRADE_LIMIT_WRITING 100

/* Stage reports (first data byte of message 22). */
enum upgrade_stage {
    UPGRADE_STAGE_WRITING = 0,
    UPGRADE_STAGE_FAILED = 1,
    UPGRADE_STAGE_SUCCESS = 2,
    UPGRADE_STAGE_RECEIVING = 3,
};

/* ---- Upgrade queue ---- */

/*
 * Puts the AP into the group of ap_type (a new group at the end of the
 * queue when there is none). An AP already in its group is not added again:
 * a resent request must not leave a second node that no stage report ever
 * removes. 0, or 255 after "malloc error.".
 */
int list_add_upgrade_queque(const uint8_t *ethaddr, uint16_t ap_type) EXCLUDES(acwtp_upgrade_mutex);

/* Takes the AP off the upgrade queue group of ap_type (the group goes when
 * it is empty): 0, or 255 when no group of that type exists. */
int list_del_upgrade_mac(const uint8_t *ethaddr, uint16_t ap_type) EXCLUDES(acwtp_upgrade_mutex);

/* 1 when the queue has a group of that type, else 0. */
int check_ap_type_upgrading(uint16_t ap_type) EXCLUDES(acwtp_upgrade_mutex);

/* Helpers for a caller that holds acwtp_upgrade_mutex. */
ACWTP_UPGRADE_QUEUE *acwtp_upgrade_aptype_list_find(uint16_t ap_type) REQUIRES(acwtp_upgrade_mutex);
struct mac_list *acwtp_upgrade_mac_list_find(const uint8_t *ethaddr, struct list_node *head)
    REQUIRES(acwtp_upgrade_mutex);
int get_upgrade_ap_num(struct list_node *head) REQUIRES(acwtp_upgrade_mutex);

/* ---- Request and its awaiting-ack record (main thread) ---- */

/*
 * Sends the upgrade request of a SET_AP_UPGRADE_REQ record: one AP by
 * datagram, several by one tagged frame; the selected APs join the upgrade
 * queue. Writes the sequence number used to *seq_num. 0 sent, 255 when no
 * AP could be asked.
 */
int send_upgrade_req(ACWTP_MSG_TABLE *elem, uint32_t *seq_num);

/* acwtp_msged_list_add_for_upgrade, printing "Insert list failed." when it
 * is not 0. */
int list_add_msged_queue_for_upgrade(ACWTP_MSG_TABLE *elem, uint32_t seq, int flag);

/*
 * Records a sent upgrade request: every named AP that is known, not
 * link-down and of the staged image's model type must answer. 0 (also when
 * no AP is listed: nothing recorded), 255 when a MAC node cannot be
 * allocated, 1001 for a bad record or a failed allocation.
 */
int acwtp_msged_list_add_for_upgrade(ACWTP_MSG_TABLE *elem, uint32_t seq, int flag);

/* ---- The APs' answers and reports (management thread) ---- */

/* A datagram of an AP whose joined-AP slot is in AC_UPGRADE. 0 handled;
 * 255 when the AP is unknown or link-down. */
int manage_upgrade_package_handle(const uint8_t *ethaddr, const uint8_t *ip, const ap_udp_pkt *pkt);

/* Acknowledges a report with message 23 (the report's header, no data).
 * The send's result; 255 for a null packet. */
int send_upgrade_ack_resp(const uint8_t *ip, const ap_udp_pkt *pkt);

/* Strikes the AP from the upgrade request's awaiting-ack record. */
int manage_upgrade_response(const uint8_t *ethaddr, uint32_t seq_num);

/* A successful upgrade: status AP_UPGRAD_SUCCESS, joined-AP entry removed. 0. */
int manage_upgrade_ack(const uint8_t *ethaddr, uint32_t seq_num, const uint8_t *ip);

/* Echo-list callout of the time limits: sets the slot's flag to 1. */
void upgrade_timeout(void *arg);

/* ---- Image sweep (housekeeping thread) ---- */

/* Deletes the image files of models that no upgrade uses any more (at the
 * second sweep after the last AP of the model left the queue). 0. */
int delete_upgrade_file_not_using(void);

#endif /* ACWTP_UPGRADE_H */
