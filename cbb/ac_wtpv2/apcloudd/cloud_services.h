/*
 * What the cloud edition's pushes and upgrade call of the cloud transport,
 * the joined-AP table and the answers to the APs (built beside them): each
 * AP is reached at the address and UDP port of its latest datagrams, and its
 * joined-AP entry is keyed by its MAC.
 */
#ifndef CLOUD_SERVICES_H
#define CLOUD_SERVICES_H

#include <stdint.h>

#include <atomic>

#include "cloud_ap_proto.h"

/* Sends pkt->msg_length + 28 bytes of pkt once to ip (4 bytes, network
 * order) and UDP port: 0 sent, 255 send failed, 1001 null packet. The caller
 * has filled every header field, crc included where it is wanted. */
int send_layer3_udp_data(const uint8_t *ip, uint16_t port, CLOUD_AP_UDP_PKT *pkt);

/* Header-only acknowledgement (message 23) of an AP's upgrade answer or
 * result: the request's header with msg_length 0 and crc 0, to ip and port.
 * The send's result; 255 for a null request. */
int send_upgrade_ack_resp(const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *req);

/* Changes one field of the joined-AP entry of the MAC (selector as
 * UPDATE_CURRENT_STATUS, ...): 0, or 1001 when the MAC has no entry. */
int update_wtp_jioned_list_status(const uint8_t *mac, int value, int flag);

/* Removes the MAC's joined-AP entry with its callouts, if any. 0. */
int manage_joined_list_del(const uint8_t *mac);

/* APs in the running state. */
extern std::atomic<int> wtp_online_num_count;

/* The next protocol sequence number (every thread). */
extern "C" int get_seq_num(void);

#endif /* CLOUD_SERVICES_H */
