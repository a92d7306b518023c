/*
 * Helpers shared by the sender's builders (acwtp_send.cpp, acwtp_push.cpp):
 * AP-record snapshots, record checks, tag selection, frame and datagram
 * construction, and the send primitives behind the test seam.
 */
#ifndef ACWTP_SEND_FRAME_H
#define ACWTP_SEND_FRAME_H

#include <stdint.h>

#include "acwtp_send.h"

namespace acwtp_send {

constexpr uint32_t kMacLen = 6;

/* What the sender needs of an AP record, copied under g_apconfig_mutex. */
struct ap_view {
    uint8_t status;
    uint16_t tag;
    uint16_t proto_vendor;
    uint16_t ap_type;
    uint8_t ip[4]; /* info_basic address, network order */
};

/* Copies the AP's fields; false when the AP has no record. */
bool ap_lookup(const uint8_t *mac, ap_view *out);

/* A record whose msg really holds its ap_num MACs (and data when length
 * is not 0). Producers guarantee it; the builders check before reading. */
bool record_ok(const ACWTP_MSG_TABLE *rec);

/* The payload: the bytes after the record's ap_num MACs (for a split
 * message, in the copy its records share). */
inline uint32_t payload_len(const ACWTP_MSG_TABLE *rec)
{
    return acwtp_msg_payload_len(rec);
}
inline const uint8_t *payload(const ACWTP_MSG_TABLE *rec)
{
    return acwtp_msg_payload(rec);
}

/* The APs of a record that a tagged frame can address. */
struct tag_selection {
    uint8_t mask[AP_BRC_TAG_BYTES];
    uint8_t macs[AP_TAG_MAX][6]; /* selected MACs, list order */
    int count;
};

/*
 * Walks the record's MACs in order: skips (with its line) an AP that is not
 * in the AP table, that is link-down, or whose tag is outside 1..512; sets
 * the tag of every other one and keeps its MAC (at most 512).
 */
void select_tagged_aps(const ACWTP_MSG_TABLE *rec, tag_selection *sel);

/*
 * A zeroed 0x5757 frame with its 32-byte header filled (broadcast dmac, own
 * MAC and address, dip 0.0.0.0, a new sequence number, vendor 6024), the
 * mask (null: all zero) and `len` data bytes. Null when len exceeds the
 * frame's data capacity or memory is short. Free with free().
 */
struct ap_brc_eth_pkt *brc_frame_new(uint8_t reserve, uint16_t ap_type, uint16_t msg_type,
                                     const uint8_t *mask, const uint8_t *data, uint32_t len);

/* Bytes of a frame as sent: 96 + msg_length. */
uint32_t brc_frame_size(const struct ap_brc_eth_pkt *frame);

/*
 * A datagram of 16 header bytes and `len` payload bytes, header filled with
 * vendor 6024 and the given fields (little-endian). Null when len does not
 * fit msg_length or memory is short. Free with free().
 */
struct ap_udp_pkt *udp_pkt_new(uint16_t proto, uint16_t seq, uint16_t pkt_type, uint16_t ap_type,
                               uint16_t msg_type, const uint8_t *data, uint32_t len);

/* The send primitives (test seam of acwtp_send_set_ops). */
int brc_send(const struct ap_brc_eth_pkt *frame);
int disc_send(const struct ap_eth_pkt *frame);
int udp_send(const uint8_t *ip, const struct ap_udp_pkt *pkt);

/* Takes one client of an AP offline in the client table, through the
 * sender's ops (acwtp_sender_set_ops); nothing when they have none. */
void client_down(const uint8_t *client_mac, const uint8_t *ap_mac);

} // namespace acwtp_send

#endif /* ACWTP_SEND_FRAME_H */
