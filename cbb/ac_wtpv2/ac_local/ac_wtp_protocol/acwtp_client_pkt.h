/*
 * AC-link packets: builders that lay out a whole packet (header, payload,
 * trailer) in a caller's buffer, and the receive checks of the slave end.
 * Nothing here touches a socket, a global or a lock, so the slave link and
 * the master's agent share it; the caller supplies the sequence number and
 * the slave's model type.
 */
#ifndef ACWTP_CLIENT_PKT_H
#define ACWTP_CLIENT_PKT_H

#include <stddef.h>
#include <stdint.h>

#include "ac_link_proto.h"

/* The header fields a sender chooses; the rest are fixed or computed. */
struct ac_link_hdr_fields {
    uint16_t msg_type;
    uint16_t pkt_type;
    uint16_t seq_num;
    uint16_t reserve;
    uint16_t type;
};

enum ac_link_form {
    AC_LINK_FORM_RAW,     /* carried as it is, crc 0 */
    AC_LINK_FORM_RAW_CRC, /* carried as it is, crc set */
    AC_LINK_FORM_ZLIB,    /* compressed, crc set */
};

/*
 * Builds one packet ready for the wire into buf (room bytes): the header,
 * the payload in the given form, then the trailer, with msg_len counting
 * both. An empty payload gives a header-only packet in any form. The
 * compressed form must fit the room left and AC_LINK_SEND_MAX.
 * Returns the bytes to send (32 + msg_len), or -1 when the plain data
 * exceeds AC_LINK_SEND_MAX or the packet does not fit.
 */
long ac_link_build(uint8_t *buf, size_t room, const ac_link_hdr_fields *f, const void *data,
                   size_t data_len, ac_link_form form);

/* Header-only request of pkt_type 0x5A5A (echo, client sync, id sync);
 * returns the wire length (34) or -1. */
long assem_req_data(uint8_t *buf, size_t room, uint16_t msgtype, uint16_t seq_num, uint16_t own_type);

/* The join record: swtich 1, the MAC, the fixed counts, name and version
 * (each 1 to 32 characters). 255 when a text is missing or too long, else 0. */
int ac_link_fill_config_ac(config_ac *rec, const uint8_t mac[6], const char *name, const char *version);

/* The join packet: the record compressed into the 128-byte join area.
 * Returns the wire length, or -1 (texts refused, no room). */
long assem_discover_data(uint8_t *buf, size_t room, const uint8_t mac[6], const char *name,
                         const char *version, uint16_t seq_num, uint16_t own_type);

/*
 * First check of a received packet (received bytes in buf): exactly
 * 32 + msg_len bytes, at most AC_LINK_RECV_MAX, ending in 0xFF 0xFF.
 * On success removes the trailer (msg_len less 2, its bytes cleared) and
 * returns 0, else 255.
 */
int ac_link_trailer_check(uint8_t *buf, size_t received);

/*
 * The receive check of the slave, on a packet that passed
 * ac_link_trailer_check (room = bytes of buf). Identity, packet class, size
 * limit, checksum, then the payload is taken raw or inflated into
 * inflate_buf (AC_LINK_DATA_MAX bytes; null makes every compressed packet
 * fail) and copied back over the carried bytes. Returns 0 when the packet may
 * be handled (its payload then holds data_len plain bytes), 255 otherwise.
 */
int remote_udp_data_check(uint8_t *buf, size_t room, uint16_t own_type, uint8_t *inflate_buf);

/* pkt_type is one of 0x5858, 0x5959, 0x5A5A. */
bool ac_link_pkt_type_known(uint16_t pkt_type);

/*
 * The payload part of the receive check, shared by both ends: data_len at
 * most data_max; no payload only with data_len 0 (else the data error);
 * carried and plain bytes inside room; the checksum when it is not 0; then
 * the payload taken raw (msg_len equal to data_len and not flagged
 * compressed) or inflated into inflate_buf (data_max bytes at most, and
 * exactly data_len) and copied back over the carried bytes. buf holds a
 * header and room >= 32. On OK, data_len is the number of plain bytes that
 * arrived.
 */
enum ac_link_payload_result {
    AC_LINK_PAYLOAD_OK,
    AC_LINK_PAYLOAD_TOO_LARGE,
    AC_LINK_PAYLOAD_BEYOND_ROOM,
    AC_LINK_PAYLOAD_CRC,
    AC_LINK_PAYLOAD_INFLATE,
};
ac_link_payload_result ac_link_payload_check(uint8_t *buf, size_t room, uint32_t data_max,
                                             uint8_t *inflate_buf);

/*
 * Readers of a packet that passed remote_udp_data_check (buf of room
 * bytes). Each counts only the plain bytes that arrived: none for a
 * header-only packet whatever its data_len, never more than the buffer.
 */
/* The plain payload bytes that arrived. */
size_t ac_link_plain_len(const uint8_t *buf, size_t room);

/*
 * The relayed control message of a kind-5 packet: the ac_msg_pkt at the
 * start of the payload, its msg_data_len lowered in place to the data that
 * arrived (0 for a negative value), so that a handler never reads past it.
 * Null when fewer than 20 bytes arrived.
 */
struct ac_msg_pkt *ac_link_relay_msg(uint8_t *buf, size_t room);

/* What a kind-6 packet asks of the slave. */
enum ac_link_syn_kind {
    AC_LINK_SYN_IGNORE = 0,
    AC_LINK_SYN_SESSIONS_ASK,  /* flag 0x08: session queries */
    AC_LINK_SYN_CLIENT_IDS,    /* flag 0x01 with exactly 8 bytes: two ids */
    AC_LINK_SYN_SESSIONS_FROM, /* flag 0x04: sessions above an id */
};
/* Sorts a kind-6 packet by its flags; ids[0], ids[1] get the u32s it
 * carries (0 when they did not arrive). */
ac_link_syn_kind ac_link_client_syn_parse(const uint8_t *buf, size_t room, uint32_t ids[2]);

/* The session queries of a 0x0806 packet copied to out (at most `cap`);
 * their number, or -1 when the data is not a whole number of 12-byte
 * records. */
int ac_link_session_queries(const uint8_t *buf, size_t room, config_sim_time_client *out, int cap);

#endif
