/*
 * Cloud AP protocol: the 28-byte header of every packet between a cloud
 * controller and its APs over UDP (and of libmxu's portal notices to them).
 * Host byte order (little-endian); the payload follows at byte 28.
 */
#ifndef CLOUD_AP_PROTO_H
#define CLOUD_AP_PROTO_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
#endif

#define CLOUD_AP_HDR_LEN 28
#define CLOUD_AP_RECV_MAX 2048      /* largest datagram received */

typedef struct cloud_ap_pkt {
    uint8_t ap_mac[6];
    uint16_t ap_proto_type;  /* 3 or 4 */
    uint16_t seq_num;
    uint16_t pkt_type;       /* 0x5858 ordinary */
    uint16_t reserve;
    uint16_t ap_type;
    uint16_t vendor;         /* 6024 */
    uint16_t msg_type;
    uint32_t msg_length;
    uint32_t crc;            /* zlib crc32 from 0 of the payload; 0 = none */
    uint8_t msg_data[];
} CLOUD_AP_UDP_PKT;

static_assert(sizeof(CLOUD_AP_UDP_PKT) == CLOUD_AP_HDR_LEN, "cloud_ap_pkt layout");
static_assert(offsetof(CLOUD_AP_UDP_PKT, ap_proto_type) == 6, "cloud_ap_pkt layout");
static_assert(offsetof(CLOUD_AP_UDP_PKT, seq_num) == 8, "cloud_ap_pkt layout");
static_assert(offsetof(CLOUD_AP_UDP_PKT, pkt_type) == 10, "cloud_ap_pkt layout");
static_assert(offsetof(CLOUD_AP_UDP_PKT, reserve) == 12, "cloud_ap_pkt layout");
static_assert(offsetof(CLOUD_AP_UDP_PKT, ap_type) == 14, "cloud_ap_pkt layout");
static_assert(offsetof(CLOUD_AP_UDP_PKT, vendor) == 16, "cloud_ap_pkt layout");
static_assert(offsetof(CLOUD_AP_UDP_PKT, msg_type) == 18, "cloud_ap_pkt layout");
static_assert(offsetof(CLOUD_AP_UDP_PKT, msg_length) == 20, "cloud_ap_pkt layout");
static_assert(offsetof(CLOUD_AP_UDP_PKT, crc) == 24, "cloud_ap_pkt layout");

#endif /* CLOUD_AP_PROTO_H */
