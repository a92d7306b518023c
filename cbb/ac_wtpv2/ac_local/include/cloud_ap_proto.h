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
#define CLOUD_AP_VENDOR 6024
#define CLOUD_PKT_ORDINARY 0x5858   /* pkt_type of ordinary packets */
#define CLOUD_PKT_UPGRADE 0x5959    /* the controller's upgrade request */
#define CLOUD_PKT_LINK_DOWN 0x5A5A  /* the link-down answer */
#define CLOUD_LINK_DOWN_MSG 0x0100  /* its msg_type: type 0, sub-flag 1 */
#define CLOUD_AP_INFLATE_MAX 3072   /* a compressed client report inflated */
#define CLOUD_AP_DEFAULT_PORT 5000  /* when the settings file gives none */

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

/*
 * CRC-32 of a payload as the header carries it (zlib's crc32 started at 0).
 * A header whose msg_length or crc is 0 carries no CRC to check.
 */
uint32_t cloud_ap_crc(const uint8_t *payload, uint32_t len);

/* Why a received datagram is dropped; CLOUD_RX_OK when it is taken. */
enum cloud_rx_verdict {
    CLOUD_RX_OK = 0,
    CLOUD_RX_SHORT = 1,    /* fewer than 28 bytes */
    CLOUD_RX_VENDOR = 2,   /* vendor not 6024 */
    CLOUD_RX_ZERO_MAC = 3, /* all-zero ap_mac */
    CLOUD_RX_LENGTH = 4,   /* msg_length claims more than was received */
    CLOUD_RX_CRC = 5,      /* both msg_length and crc set and they disagree */
};

/*
 * The receive checks of one datagram of len bytes: the header is copied
 * out into *hdr (when len allows), then vendor, MAC, the payload length
 * against what arrived and the CRC are checked in that order. Reads only
 * the len bytes given; a verdict other than CLOUD_RX_OK drops the datagram.
 */
enum cloud_rx_verdict cloud_ap_recv_check(const uint8_t *buf, size_t len, CLOUD_AP_UDP_PKT *hdr);

#endif /* CLOUD_AP_PROTO_H */
