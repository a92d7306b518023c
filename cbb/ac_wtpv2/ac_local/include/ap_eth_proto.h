/*
 * Layer-2 frames between the controller and its APs on the LAN.
 *
 * Both frames are sent and received whole on raw packet sockets, so the
 * Ethernet header is part of the record. Multi-byte fields other than
 * addresses are little-endian; IPv4 addresses are 4 bytes in network order.
 * Never cast received bytes to these records: check the length, memcpy.
 */
#ifndef AP_ETH_PROTO_H
#define AP_ETH_PROTO_H

#include <stddef.h>
#include <stdint.h>

#include "ap_udp_proto.h"

/* Ethernet types, as numbers (send them with htons). */
#define AP_ETH_TYPE_DISCOVERY 0x5858 /* ap_eth_pkt */
#define AP_ETH_TYPE_BRC       0x5757 /* ap_brc_eth_pkt */

/* The `vendor` field of every frame: 6024, bytes 0x88 0x17. */
#define AP_ETH_VENDOR 6024

#define AP_ETH_FRAME_MAX   1514 /* whole frame, Ethernet header included */
#define AP_ETH_HDR_LEN     32
#define AP_ETH_DATA_MAX    (AP_ETH_FRAME_MAX - AP_ETH_HDR_LEN)      /* 1482 */
#define AP_BRC_TAG_BYTES   64                                        /* 512 bits */
#define AP_BRC_HDR_LEN     (AP_ETH_HDR_LEN + AP_BRC_TAG_BYTES)       /* 96 */
#define AP_BRC_DATA_MAX    (AP_ETH_FRAME_MAX - AP_BRC_HDR_LEN)       /* 1418 */

/* Tags: 1..512; a tag selects one AP in ap_brc_eth_pkt.tag. */
#define AP_TAG_MIN 1
#define AP_TAG_MAX 512

/* Message types (low byte of `msg_type`) are acwtp_msg_type of
 * ap_udp_proto.h: VARNO_APDiscoveryScan 1, VARNO_APDiscoveryReq 2,
 * VARNO_APDiscoveryResp 3 and the pushes carried in ap_brc_eth_pkt. */

/* `reserve` of a discovery request: the request kind. */
#define AP_DISC_KIND_1 1 /* always refused */
#define AP_DISC_KIND_2 2 /* refused when sip is 0.0.0.0 or out of subnet */
#define AP_DISC_KIND_3 3 /* refused when sip is out of subnet */

/* `reserve` of a discovery answer and of a scan. */
#define AP_DISC_RESP_RESERVE 1
#define AP_DISC_SCAN_RESERVE 0

/* `reserve` of an ap_brc_eth_pkt. */
#define AP_BRC_TO_TAGGED 1 /* the APs whose bits are set in `tag` */
#define AP_BRC_TO_ALL    3 /* every AP; `tag` all zero */

/* Ethertype 0x5858 frame: 32-byte header, then msg_length data bytes. */
struct ap_eth_pkt {
    uint8_t dmac[6];
    uint8_t smac[6];
    uint16_t eth_pkt_type;  /* 0x5858; both bytes equal, so order does not matter */
    uint8_t seq_num;
    uint8_t reserve;        /* request kind / 1 in an answer / 0 in a scan */
    uint8_t dip[4];
    uint8_t sip[4];
    uint16_t ap_type;       /* index of the AP model table */
    uint16_t vendor;        /* AP_ETH_VENDOR */
    uint16_t msg_type;      /* low byte acwtp_msg_type, high byte sub-flags */
    uint16_t msg_length;    /* data bytes that follow */
    uint8_t msg_data[AP_ETH_DATA_MAX];
};
typedef struct ap_eth_pkt AP_ETH_PKT;
static_assert(sizeof(struct ap_eth_pkt) == AP_ETH_FRAME_MAX);
static_assert(offsetof(struct ap_eth_pkt, smac) == 6);
static_assert(offsetof(struct ap_eth_pkt, eth_pkt_type) == 12);
static_assert(offsetof(struct ap_eth_pkt, seq_num) == 14);
static_assert(offsetof(struct ap_eth_pkt, reserve) == 15);
static_assert(offsetof(struct ap_eth_pkt, dip) == 16);
static_assert(offsetof(struct ap_eth_pkt, sip) == 20);
static_assert(offsetof(struct ap_eth_pkt, ap_type) == 24);
static_assert(offsetof(struct ap_eth_pkt, vendor) == 26);
static_assert(offsetof(struct ap_eth_pkt, msg_type) == 28);
static_assert(offsetof(struct ap_eth_pkt, msg_length) == 30);
static_assert(offsetof(struct ap_eth_pkt, msg_data) == AP_ETH_HDR_LEN);

/* Ethertype 0x5757 frame: the same 32-byte header (dmac broadcast, dip
 * 0.0.0.0), the 512-bit tag mask, then msg_length data bytes. */
struct ap_brc_eth_pkt {
    uint8_t dmac[6];
    uint8_t smac[6];
    uint16_t eth_pkt_type;  /* 0x5757 */
    uint8_t seq_num;
    uint8_t reserve;        /* AP_BRC_TO_TAGGED or AP_BRC_TO_ALL */
    uint8_t dip[4];
    uint8_t sip[4];
    uint16_t ap_type;
    uint16_t vendor;
    uint16_t msg_type;
    uint16_t msg_length;
    /* Eight little-endian 64-bit words; tag t is bit (t-1)%8 of byte
     * (t-1)/8. Kept as bytes so the layout needs no 8-byte alignment. */
    uint8_t tag[AP_BRC_TAG_BYTES];
    uint8_t msg_data[AP_BRC_DATA_MAX];
};
typedef struct ap_brc_eth_pkt AP_BRC_ETH_PKT;
static_assert(sizeof(struct ap_brc_eth_pkt) == AP_ETH_FRAME_MAX);
static_assert(offsetof(struct ap_brc_eth_pkt, eth_pkt_type) == 12);
static_assert(offsetof(struct ap_brc_eth_pkt, reserve) == 15);
static_assert(offsetof(struct ap_brc_eth_pkt, dip) == 16);
static_assert(offsetof(struct ap_brc_eth_pkt, sip) == 20);
static_assert(offsetof(struct ap_brc_eth_pkt, ap_type) == 24);
static_assert(offsetof(struct ap_brc_eth_pkt, vendor) == 26);
static_assert(offsetof(struct ap_brc_eth_pkt, msg_type) == 28);
static_assert(offsetof(struct ap_brc_eth_pkt, msg_length) == 30);
static_assert(offsetof(struct ap_brc_eth_pkt, tag) == AP_ETH_HDR_LEN);
static_assert(offsetof(struct ap_brc_eth_pkt, msg_data) == AP_BRC_HDR_LEN);

/* Selects tag t (1..512) in a tag mask; other values select nothing. */
static inline void ap_brc_tag_set(uint8_t *tag, int t)
{
    if (t >= AP_TAG_MIN && t <= AP_TAG_MAX)
        tag[(t - 1) / 8] |= (uint8_t)(1u << ((t - 1) % 8));
}

/* 1 when tag t is selected in the mask, 0 otherwise. */
static inline int ap_brc_tag_isset(const uint8_t *tag, int t)
{
    if (t < AP_TAG_MIN || t > AP_TAG_MAX)
        return 0;
    return (tag[(t - 1) / 8] >> ((t - 1) % 8)) & 1;
}

/* Data of a discovery request: the AP's model. */
struct ap_product_info {
    uint8_t ap_name[32];    /* model name, NUL-padded, maybe unterminated */
    uint32_t product_id;
    uint8_t ssid_num_24g;
    uint8_t ssid_num_5g;
    uint8_t rf_num;
    uint8_t flag_old_crc;
    uint16_t ap_type;
    uint8_t pad[2];
};
typedef struct ap_product_info AP_PRODUCT_INFO;
static_assert(sizeof(struct ap_product_info) == 44);
static_assert(offsetof(struct ap_product_info, product_id) == 32);
static_assert(offsetof(struct ap_product_info, ssid_num_24g) == 36);
static_assert(offsetof(struct ap_product_info, ssid_num_5g) == 37);
static_assert(offsetof(struct ap_product_info, rf_num) == 38);
static_assert(offsetof(struct ap_product_info, flag_old_crc) == 39);
static_assert(offsetof(struct ap_product_info, ap_type) == 40);

#endif /* AP_ETH_PROTO_H */
