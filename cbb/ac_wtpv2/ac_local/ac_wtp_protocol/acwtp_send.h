/*
 * Protocol sender: turns the records of the outgoing message list into AP
 * protocol packets, on apmgrd's main thread.
 *
 * Configuration messages go to one AP as a unicast UDP datagram (port 5246,
 * from the management socket) or to several APs as one tagged 0x5757 frame;
 * each such send is recorded on the awaiting-ack list with a resend callout
 * (msged_timeout, acwtp_msg.h), five sends in all. Portal pushes, single
 * settings and client-down orders are in acwtp_push.cpp; the controller-wide
 * frames and the discovery scan are here.
 *
 * Threads: acprotocol_signal_handle and every builder run on the main
 * thread. get_seq_num is called from every thread (and from libmxu), so its
 * step is atomic. AP records are read under g_apconfig_mutex and copied out;
 * nothing is sent and nothing sleeps while a lock is held.
 */
#ifndef ACWTP_SEND_H
#define ACWTP_SEND_H

#include <stdint.h>

#include "acwtp_msg.h"
#include "acwtp_upgrade.h"
#include "ap_eth_proto.h"
#include "ap_udp_proto.h"
#include "acwtp_process.h"


/* Resend delays in seconds (configuration messages, upgrade requests). */
extern int g_msged_interval;
extern int g_upgrade_interval;

/*
 * Drains the outgoing list: takes each record off it, hands it to the
 * routine for its code and frees it. Returns the last handler's result, 255
 * when the list was empty. Main thread only; sleeps one second before each
 * configuration record.
 */
int acprotocol_signal_handle(void);

/*
 * Sends a configuration message (one AP: unicast; several: one tagged
 * frame), records it on the awaiting-ack list and arms its resend callout
 * g_msged_interval seconds ahead. 0; 255 when nothing could be sent; or the
 * non-zero result of list_add_msged_queue.
 */
int set_ap_config(const ACWTP_MSG_TABLE *rec);

/*
 * One tagged configuration frame (reserve 1) carrying the record's payload
 * (the bytes after its ap_num MACs) for the APs selected in `tag` (64 bytes,
 * AP_BRC_TAG_BYTES). The frame's sequence number goes to *seq_out. 0 (the
 * send's own result is not looked at); 255 when the frame cannot be built
 * (bad record, payload beyond the frame's 1418 data bytes). _v1 also
 * refuses payloads over 1536 bytes.
 */
int send_br_config_msg_v2(const ACWTP_MSG_TABLE *rec, uint32_t *seq_out, const uint8_t *tag);
int send_br_config_msg_v1(const ACWTP_MSG_TABLE *rec, uint32_t *seq_out, const uint8_t *tag);

/*
 * One configuration datagram to the AP at `ip` (4 bytes, network order) for
 * a record naming one AP: version proto_vendor, the AP's ap_type, the
 * record's payload. The sequence number goes to *seq_out. 0 (the send's own
 * result is not looked at); 255 when the datagram cannot be built.
 */
int send_unicast_config_msg(const ACWTP_MSG_TABLE *rec, uint16_t proto_vendor, uint16_t ap_type,
                            int32_t *seq_out, const uint8_t *ip);

/* The frame to every AP for SET_AC_LAN_IP_REQ (37) or SET_AP_TIME_REQ (38):
 * 0 when sent; 255 when the send failed or for any other code. */
int manage_broadcast_pkt_to_ap(int code);

/* Fills a discovery scan frame: 1; 0 for null. */
int assem_scan_broadcast(struct ap_eth_pkt *frame);

/*
 * Builds and sends the discovery scan: the bytes sent (32), -1 when the send
 * failed, 255 when the frame cannot be built. The void(void *) form is the
 * echo-list callout (armed 10 s after the engine start).
 */
int set_scan_broadcast(void);
void set_scan_broadcast(void *unused);

/* ---- Pushes (acwtp_push.cpp) ---- */

/* Single setting (codes 44, 45) to the record's first AP by UDP: 0 when the
 * datagram was sent, 255 otherwise. *seq_out: its sequence number. */
int send_ap_simple_conf(const ACWTP_MSG_TABLE *rec, uint32_t *seq_out);

/* Client-down orders (code 130): msg holds (AP MAC, client MAC) pairs; one
 * datagram per pair, all with one sequence number (*seq_out), and the client
 * taken off its AP. 0 when at least one pair was handled, else 255. */
int set_online_user_down(const ACWTP_MSG_TABLE *rec, uint32_t *seq_out);

/* Portal settings for the listed APs as one tagged frame: the send's result
 * (0 or 255); 255 when no listed AP can be addressed. */
int set_ap_portal(const ACWTP_MSG_TABLE *rec, uint32_t *seq_out);

/* Portal settings for every AP (codes 50, 51, 52, 67, 68): the send's
 * result; 255 for another code or a record too short for its data. The
 * record is not read for 67 and 68 (may be null). */
int portal_manage_broadcast_pkt_to_ap(const ACWTP_MSG_TABLE *rec, int code);

/*
 * Test seam: the three send primitives the builders call. By default the
 * layer-2 sends of the discovery module (send_brc_pkt_layer2 on the 0x5757
 * socket, send_pkt_to_ap_layer2 on the 0x5858 socket) and the management
 * channel's send_layer3_udp_data. A null ops, or a null member, restores
 * the default. The daemons never call it.
 */
struct acwtp_send_ops {
    int (*brc_send)(const struct ap_brc_eth_pkt *frame);
    int (*disc_send)(const struct ap_eth_pkt *frame);
    int (*udp_send)(const uint8_t *ip, const struct ap_udp_pkt *pkt);
};
void acwtp_send_set_ops(const struct acwtp_send_ops *ops);

/*
 * The modules above the sender that its records reach, filled in by the
 * program at start-up. The upgrade module (acwtp_upgrade.h), which builds its
 * packets with the sender's, sends a SET_AP_UPGRADE_REQ record and records
 * what must answer (send_upgrade_req, list_add_msged_queue_for_upgrade); the
 * client table (ac_clients_info.h) applies a queued client report
 * (manage_apclient_update_data) and takes a client offline once its AP was
 * told to drop it (ac_client_info_down); the alarm module (pc_alarm.h)
 * processes a queued alarm (manage_proto_alarm_req). Unset (a null ops or
 * member), such a record fails with AC_RET_ERROR (an upgrade request with an
 * error line) and a dropped client stays in the table. The table is kept by
 * its address: it must live as long as the program (a static one).
 */
struct acwtp_sender_ops {
    int (*upgrade_req)(ACWTP_MSG_TABLE *elem, uint32_t *seq_num);
    int (*upgrade_msged_add)(ACWTP_MSG_TABLE *elem, uint32_t seq, int flag);
    int (*client_report)(ACWTP_MSG_TABLE *info_msg);
    int (*client_info_down)(const uint8_t *client_mac, int num, const uint8_t *eth_mac, int interval);
    int (*alarm_req)(ACWTP_MSG_TABLE *rec);
};
void acwtp_sender_set_ops(const struct acwtp_sender_ops *ops);

#endif /* ACWTP_SEND_H */
