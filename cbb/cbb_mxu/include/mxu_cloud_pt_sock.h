/*
 * The cloud family's time-out queues and UDP notices: expired clients sorted
 * by the AP they logged in through (512 APs of 64 MACs), then one notice per
 * AP. The sweeps of mxu_ap_portal.h drive them; exported for the cloud
 * controller's own use.
 */
#ifndef MXU_CLOUD_PT_SOCK_H
#define MXU_CLOUD_PT_SOCK_H

#include <stdint.h>

#include "cloud_ap_proto.h"
#include "mxu_ap_portal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MXU_TIMEOUT_AP_NUM 512
#define MXU_TIMEOUT_AP_MACS 64

/* 0 queued; 255 when no slot or the AP's 64 places are taken. */
int list_add_mac_node(const uint8_t *mac, const uint8_t *ip, uint16_t port, uint16_t ap_type,
                      uint16_t ap_proto_type);
int list_add_mac_node_access_code(const uint8_t *mac, const uint8_t *ip, uint16_t port,
                                  uint16_t ap_type, uint16_t ap_proto_type);
/* Slot 0-511 of the AP (a free one is taken for it); -1 when all 512 are
 * taken. */
int ap_list_find(const uint8_t *ip, uint16_t port, uint16_t ap_type, uint16_t ap_proto_type);
int ap_list_find_access_code(const uint8_t *ip, uint16_t port, uint16_t ap_type,
                             uint16_t ap_proto_type);
/* One notice per queued AP, then the queue emptied: 0; 255 when never made. */
int send_timeout_packets_to_cloud_ap(MXU_USER_WEB_TIMEOUT *blk);
int access_code_send_timeout_packets_to_cloud_ap(MXU_USER_WEB_TIMEOUT *blk);
/* One UDP notice of blk->num MACs to an AP. */
int mxu_portal_timeout_pkt_to_ap(MXU_USER_WEB_TIMEOUT *blk, const uint8_t *ip, uint16_t port,
                                 uint16_t ap_type, uint16_t ap_proto_type);
/* 0 sent, 255 send failed, 1001 no packet. */
int send_layer3_udp_data_to_ap(int sock, const uint8_t *ip, uint16_t port,
                               const CLOUD_AP_UDP_PKT *pkt);
void cloud_user_mac_queque_init(void);
void cloud_access_code_mac_queque_init(void);

#ifdef __cplusplus
}
#endif

#endif /* MXU_CLOUD_PT_SOCK_H */
