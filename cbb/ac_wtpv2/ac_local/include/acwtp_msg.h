/*
 * The engine's two message lists.
 *
 * Outgoing message list (g_msg_queue, acwtp_mutex): work for the APs and the
 * few engine jobs that run on the main thread. Any thread hands a record to
 * acmsg_to_acprotocol, which copies it onto the list and posts sem_protocol;
 * the protocol sender on the main thread alone consumes the list.
 *
 * Awaiting-ack list (g_msged_queue, acwtp_msged_mutex): one record per sent
 * message that APs must acknowledge, holding the MACs still missing. The
 * management thread strikes APs as they answer; the resend callout
 * (msged_timeout) queues the message again for the missing APs, and after
 * the fifth send gives them up.
 *
 * Ownership: both lists own their records and the records' data. A record
 * taken off the outgoing list with acwtp_msg_list_take_first belongs to the
 * caller, who frees it with acwtp_msg_free; nobody else can reach it then,
 * so emptying the list (acwtp_msg_list_del_all) never frees a record that is
 * being sent. The records a long message is split into share one copy of
 * its data, counted by references: whichever thread frees the last of them
 * frees the copy. What the list's records hold is bounded
 * (ACWTP_MSG_QUEUE_MAX_BYTES); work beyond it is refused.
 *
 * An answer can come back before its record is in the list: the sender
 * holds acwtp_msged_gate from the send until the record is linked, and an
 * acknowledgement's lookup takes the gate first, so it waits for the record
 * instead of missing it.
 *
 * Locks: acwtp_mutex is held only to link, unlink and free records, never
 * while sending or sleeping; acwtp_msged_mutex is never held while another
 * lock is taken; acwtp_msged_gate is taken with no other lock held. Their
 * place in the lock order: DESIGN.md.
 */
#ifndef ACWTP_MSG_H
#define ACWTP_MSG_H

#include <stddef.h>
#include <stdint.h>

#include <semaphore>

#include "ac_thread_safety.h"
#include "acwtp.h"
#include "vos_list.h"

/* Kind of an outgoing record. */
enum msg_flag {
    CGI_MSG = 1,         /* work from a control request, addressed to APs */
    CGI_UPGRADE_MSG = 2, /* declared; nothing produces it */
    PROTO_MSG = 3,       /* engine job run by the main thread (client reports, alarms) */
};

/*
 * One copy of a message's data shared by the records it was split into (the
 * chunks of a long MAC list, the per-AP resend copies): all their MACs, then
 * the payload once. Freed with the last record that refers to it.
 */
struct acwtp_msg_shared;

/*
 * A queued message: ap_num 6-byte AP MACs, then the payload (length - 6 *
 * ap_num bytes). With shared null, msg holds all length bytes and belongs to
 * the record (null when length is 0). With shared set, the record belongs to
 * a split message: msg points at its MACs inside the shared copy and the
 * payload is elsewhere in it, so the bytes are not one block; read the
 * payload with acwtp_msg_payload and other bytes with acwtp_msg_read.
 */
typedef struct acwtp_msg_table {
    uint8_t send_times; /* sends before this one: 0 for new work */
    uint16_t type;      /* CGI_MSG: control code (low byte) + sub-option (high byte);
                           PROTO_MSG: AP message type */
    uint16_t num_flag;  /* 1: meant for every online AP */
    uint16_t ap_num;
    uint16_t flags;     /* enum msg_flag */
    uint32_t length;    /* bytes of the message, MACs included */
    uint8_t *msg;
    struct list_node list;
    struct acwtp_msg_shared *shared; /* null: msg is the record's own */
} ACWTP_MSG_TABLE;

/* The payload: the bytes after the record's ap_num MACs (null when there is
 * no data). */
const uint8_t *acwtp_msg_payload(const ACWTP_MSG_TABLE *rec);
static inline uint32_t acwtp_msg_payload_len(const ACWTP_MSG_TABLE *rec)
{
    return rec->length - 6u * rec->ap_num;
}

/* Copies n bytes of the message from offset off (the MACs then the payload,
 * as one run of length bytes) to out. False, nothing copied, when the range
 * is not within length or the record has no data. */
bool acwtp_msg_read(const ACWTP_MSG_TABLE *rec, uint32_t off, void *out, uint32_t n);

/*
 * A sent message waiting for acknowledgements. msg holds the payload only
 * (no MACs); mac lists the mac_list nodes of the APs that have not answered.
 */
typedef struct acwtp_msged_queue {
    uint8_t send_times; /* sends so far, 1 to 5 */
    uint16_t type;
    uint16_t flags;
    uint16_t ap_num;    /* MACs still on mac */
    uint32_t seq_num;
    uint32_t length;    /* payload bytes */
    uint8_t *msg;
    struct list_node mac;
    struct list_node list;
} ACWTP_MSGED_QUEUE;

typedef enum send_signal_dir {
    ACWTP_SIGNAL_SEND_MSG = 0,
    ACWTP_SIGNAL_SEND_PROTOCOL = 1,
} ACMsgDir;

/* At most this many MACs per queued record; longer lists are split. */
#define ACWTP_MSG_MAX_MAC 100
/*
 * Memory the outgoing list may hold: records, MACs and payloads, from the
 * hand-over until the sender frees them. 512 APs' largest legitimate pushes
 * fit many times over (a per-AP resend of a full tagged frame to 512 APs is
 * about 0.8 MiB, a client report of each of 512 APs about 2 MiB); beyond it
 * new work is refused, not queued.
 */
#define ACWTP_MSG_QUEUE_MAX_BYTES (8u * 1024u * 1024u)
/* A message is sent at most this many times. */
#define ACWTP_MSG_MAX_SEND 5

extern ac_mutex acwtp_mutex;
extern struct list_node g_msg_queue GUARDED_BY(acwtp_mutex);
extern ac_mutex acwtp_msged_mutex;
extern struct list_node g_msged_queue GUARDED_BY(acwtp_msged_mutex);
/* Held from a request's send until its awaiting-ack record is linked. */
extern ac_mutex acwtp_msged_gate ACQUIRED_BEFORE(acwtp_msged_mutex);
/* Wakes the protocol sender; posted once per hand-over. */
extern std::counting_semaphore<> sem_protocol;

/* ---- Outgoing list ---- */

/*
 * Copies acmsg onto the outgoing list (flag 1: tail, 0: head) and posts
 * sem_protocol. 0; or the error of acwtp_msg_list_add after "Insert list
 * failed." (nothing posted; parts of a split record already queued stay).
 * The caller keeps and frees acmsg.
 */
int acmsg_to_acprotocol(ACWTP_MSG_TABLE *acmsg, int flag) EXCLUDES(acwtp_mutex, acwtp_msged_mutex);

/*
 * Copies new_node onto the list, split into records of at most 100 MACs
 * (each with the whole payload, one copy shared by them) when it names APs,
 * carries a payload and is not a PROTO_MSG. 0; 1001 for a null or
 * inconsistent record (fewer bytes than its MACs need), a failed allocation,
 * or when the list would then hold more than ACWTP_MSG_QUEUE_MAX_BYTES
 * (nothing queued); 255 when the data copy of an unsplit record cannot be
 * allocated.
 */
int acwtp_msg_list_add(ACWTP_MSG_TABLE *new_node, int flag) EXCLUDES(acwtp_mutex, acwtp_msged_mutex);

/* Hands an AP's message (a client report) to the main thread as a PROTO_MSG
 * record of `type` for one AP: its MAC, then the len payload bytes. The
 * queuing's result; 255 when memory is short. */
int acmsg_queue_ap_message(const uint8_t *mac, uint16_t type, const uint8_t *payload, uint32_t len)
    EXCLUDES(acwtp_mutex, acwtp_msged_mutex);

/* Bytes the outgoing list's records hold now (queued or being sent). */
size_t acwtp_msg_list_bytes(void);

/* Posts sem_protocol for ACWTP_SIGNAL_SEND_PROTOCOL; nothing otherwise. */
void acwtp_send_signal_semaphore(unsigned dir);

/*
 * Unlinks the first record of the outgoing list under acwtp_mutex and hands
 * it to the caller (null when the list is empty). The protocol sender
 * consumes the list only through this, then frees the record with
 * acwtp_msg_free.
 */
ACWTP_MSG_TABLE *acwtp_msg_list_take_first(void) EXCLUDES(acwtp_mutex);

/* Frees a record taken off the list, with its data (a shared copy with the
 * last record that refers to it). Null is ignored. */
void acwtp_msg_free(ACWTP_MSG_TABLE *node);

/* Frees every record still on the outgoing list, under acwtp_mutex. */
void acwtp_msg_list_del_all(void) EXCLUDES(acwtp_mutex);

/* Walks the list under its lock; prints nothing (debug hook). */
void acwtp_msg_list_print(void) EXCLUDES(acwtp_mutex);

/* ---- Awaiting-ack list ---- */

/* acwtp_msged_list_add, printing "Insert list failed." when it is not 0. */
int list_add_msged_queue(ACWTP_MSG_TABLE *elem, uint32_t seq, int flag) EXCLUDES(acwtp_msged_mutex);

/*
 * Records a sent message (flag 1: tail, 0: head). 0 when recorded, or when
 * no named AP answers this message type (nothing recorded); 255 when a
 * num_flag message finds no online AP or a MAC node cannot be allocated;
 * 1001 for a bad record or a failed allocation of the record or its payload.
 */
int acwtp_msged_list_add(ACWTP_MSG_TABLE *elem, uint32_t seq, int flag) EXCLUDES(acwtp_msged_mutex);

/*
 * An AP's acknowledgement: strikes mac from the record of seq and frees the
 * record when no MAC is left. 0, or 255 when no record has that number.
 */
int acwtp_msged_list_del_mac(uint32_t seq, const uint8_t *mac) EXCLUDES(acwtp_msged_gate, acwtp_msged_mutex);

/* Frees the record of seq, if any. 0. */
int acwtp_msged_list_del_node(uint32_t seq) EXCLUDES(acwtp_msged_mutex);

/* The record of seq, or null. Caller holds acwtp_msged_mutex throughout its use. */
ACWTP_MSGED_QUEUE *acwtp_msged_list_find(uint32_t seq) REQUIRES(acwtp_msged_mutex);

/*
 * Links a complete awaiting-ack record (flag 1: tail, 0: head) under
 * acwtp_msged_mutex; the list owns it from then on. For the upgrade
 * request's variant of recording.
 */
void acwtp_msged_list_insert(ACWTP_MSGED_QUEUE *node, int flag) EXCLUDES(acwtp_msged_mutex);

/* Frees an unlinked awaiting-ack record with its MAC nodes and payload. */
void acwtp_msged_free(ACWTP_MSGED_QUEUE *node);

/*
 * Queues the resend copies of an (unlinked) awaiting-ack record on the
 * outgoing list (flag 1: tail): after the first send one record for all
 * missing APs, later one record per missing AP. 0 or 1001.
 */
int acwtp_msged_list_backto_unmsg(ACWTP_MSGED_QUEUE *node, int flag)
    EXCLUDES(acwtp_mutex, acwtp_msged_mutex);

/* Resend callout of a sent message, armed on the retransmission list. */
void msged_timeout(int seq) EXCLUDES(acwtp_mutex, acwtp_msged_mutex);

/* Give-up actions for the MACs of a mac_list list. */
void msged_queue_upgrade_failed(struct list_node *mac_head) EXCLUDES(acwtp_msged_mutex);
void msged_queue_mac_status_change(struct list_node *mac_head) EXCLUDES(acwtp_msged_mutex);

/* Frees every record of the awaiting-ack list, under acwtp_msged_mutex. */
void acwtp_msged_list_del_all(void) EXCLUDES(acwtp_msged_mutex);

/* Walks the list and each MAC list under the lock; prints nothing. */
void acwtp_msged_list_print(void) EXCLUDES(acwtp_msged_mutex);

/* The AP message type (sub-flags in the high byte) for a control code; only
 * the code's low byte selects; 0 for codes without one (acwtp_msgtype.cpp). */
uint16_t get_configap_msgtype(uint16_t code);

#endif /* ACWTP_MSG_H */
