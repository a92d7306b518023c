/*
 * The cloud edition's protocol sender: the main thread drains the outgoing
 * message list and turns each record into cloud packets, one datagram per
 * AP at the address and UDP port recorded for it; where the local edition
 * broadcasts, every AP record of the table gets its own datagram. Pushes
 * that must be acknowledged are recorded on the awaiting-ack list with
 * their resend callout; portal pushes and the station-down order are sent
 * once.
 *
 * Locks: the records are read under g_apconfig_mutex through lookups that
 * copy what the packet needs; send_pkt_to_all_ap sends while holding it.
 */
#ifndef CLOUD_PUSH_H
#define CLOUD_PUSH_H

#include <stdint.h>

#include "ac_mib.h"
#include "acwtp_msg.h"
#include "cloud_ap_proto.h"

#define CLOUD_VENDOR 6024
#define CLOUD_PKT_TYPE 0x5858
/* Payload of a portal broadcast of the ad (50, 51) and of the global
 * settings (52), and the room of its packet. */
#define CLOUD_PORTAL_AD_LEN 675
#define CLOUD_PORTAL_GLOBAL_LEN 312

/* Seconds to the first resend: 3, or 5 for a push to more than 128 APs. */
extern int g_msged_interval;
extern int g_maxed_num_interval;

/* One run of the protocol sender: every record on the outgoing list, oldest
 * first. The last handler's result (255 when the list was empty). */
int acprotocol_signal_handle(void);

/* Senders of one record: 0 sent (*seq_num set), 255 refused or nothing
 * sent; send_ap_simple_conf returns the send's result. */
int set_ap_config(ACWTP_MSG_TABLE *rec, uint32_t *seq_num);
int send_ap_simple_conf(ACWTP_MSG_TABLE *rec, uint32_t *seq_num);
int set_ap_portal(ACWTP_MSG_TABLE *rec, uint32_t *seq_num);
int set_online_user_down(ACWTP_MSG_TABLE *rec, uint32_t *seq_num);
/* A portal broadcast (codes 50, 51, 52, 67, 68) to every AP record: 0, or
 * 255 for another code or a failed allocation. */
int portal_manage_broadcast_pkt_to_ap(ACWTP_MSG_TABLE *rec, int code);

/* Sends the packet once to every AP record (whatever its status), with that
 * record's MAC, AP type and protocol in the header; send failures are
 * ignored. 1001 for a null packet, else 0. */
int send_pkt_to_all_ap(CLOUD_AP_UDP_PKT *pkt) EXCLUDES(g_apconfig_mutex);

#endif /* CLOUD_PUSH_H */
