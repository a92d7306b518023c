/*
 * AC-link packet builders and the slave's receive checks.
 *
 * A received header is copied out before it is read, and every length in it
 * is held against the bytes that arrived and the link's limits before the
 * payload is touched; inflation never writes past AC_LINK_DATA_MAX bytes.
 */
#include "acwtp_client_pkt.h"

#include <string.h>

#include <zlib.h>

#include "ac_env.h"
#include "acwtp.h"
#include "cgi_socket_handle.h"

namespace {

// Fixed counts that go into every join record; they are not measured from the running system.
constexpr uint32_t kJoinClients = 300;
constexpr uint16_t kJoinAps = 100;

// The header is assembled in a local struct and copied in whole, so buf needs no particular
// alignment and fields not set here go out as zero. The msg_len given here is provisional: finish
// overwrites it.
void put_header(uint8_t *buf, const ac_link_hdr_fields *f, uint32_t data_len, uint32_t msg_len,
                uint32_t crc, uint32_t compress_flag)
{
    ac_udp_pkt hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.proto_type = AC_LINK_PROTO_TYPE;
    hdr.seq_num = f->seq_num;
    hdr.pkt_type = f->pkt_type;
    hdr.reserve = f->reserve;
    hdr.type = f->type;
    hdr.vendor = AC_LINK_VENDOR;
    hdr.msg_type = f->msg_type;
    hdr.data_len = data_len;
    hdr.msg_len = msg_len;
    hdr.crc = crc;
    hdr.compress_flag = compress_flag;
    memcpy(buf, &hdr, sizeof(hdr));
}

// Closes a packet whose header and payload are in place. The msg_len on the wire counts the
// trailer too: 10 payload bytes give msg_len 12, and the return value is the header length plus
// 12, the number of bytes to send. The caller must have left room for the trailer.
long finish(uint8_t *buf, size_t carried)
{
    buf[AC_LINK_HDR_LEN + carried] = AC_LINK_TRAILER_BYTE;
    buf[AC_LINK_HDR_LEN + carried + 1] = AC_LINK_TRAILER_BYTE;
    uint32_t msg_len = static_cast<uint32_t>(carried + AC_LINK_TRAILER_LEN);
    memcpy(buf + offsetof(ac_udp_pkt, msg_len), &msg_len, sizeof(msg_len));
    return static_cast<long>(AC_LINK_HDR_LEN + msg_len);
}

// Accepts 1 to 32 characters. Scanning stops at 33, which is enough to tell a text that is too
// long without reading further into one that may not end.
bool text_fits(const char *text, size_t *len)
{
    if (!text)
        return false;
    *len = strnlen(text, 33);
    return *len > 0 && *len <= 32;
}

} // namespace

// Builds a whole packet in buf and returns its total length, or -1 when the arguments or the room
// do not allow it. The payload is written first, then the header, then finish adds the trailer and
// the final msg_len.
long ac_link_build(uint8_t *buf, size_t room, const ac_link_hdr_fields *f, const void *data,
                   size_t data_len, ac_link_form form)
{
    if (!buf || !f || (data_len && !data) || data_len > AC_LINK_SEND_MAX)
        return -1;
    // Must come before the subtraction below, which is unsigned and would wrap to a huge space for
    // a short buffer.
    if (room < AC_LINK_HDR_LEN + AC_LINK_TRAILER_LEN)
        return -1;
    const size_t space = room - AC_LINK_HDR_LEN - AC_LINK_TRAILER_LEN;
    uint8_t *payload = buf + AC_LINK_HDR_LEN;

    if (data_len == 0) {
        put_header(buf, f, 0, 0, 0, 0);
        return finish(buf, 0);
    }
    if (form == AC_LINK_FORM_ZLIB) {
        // Going in, out_len is the room compress may fill; coming out, it is the compressed size.
        // Since space already leaves out the trailer, finish can always add it.
        uLongf out_len = space < AC_LINK_SEND_MAX ? space : AC_LINK_SEND_MAX;
        if (compress(payload, &out_len, static_cast<const Bytef *>(data), data_len) != Z_OK) {
            AC_ERR("compress failed: %zu bytes do not fit %zu\n", data_len, space);
            return -1;
        }
        // The checksum covers the compressed bytes, so the receiver can check it before inflating.
        // data_len keeps the plain size, which the receiver compares with what inflation yields.
        uint32_t crc = static_cast<uint32_t>(crc32(0L, payload, static_cast<uInt>(out_len)));
        put_header(buf, f, static_cast<uint32_t>(data_len), static_cast<uint32_t>(out_len), crc, 1);
        return finish(buf, out_len);
    }
    if (data_len > space)
        return -1;
    // The data may already lie inside buf, hence memmove, and hence the header is written only
    // afterwards: writing it first could overwrite data not yet moved.
    memmove(payload, data, data_len);
    // A crc of 0 tells ac_link_payload_check to skip the comparison, so the plain raw form travels
    // without a checksum.
    uint32_t crc = 0;
    if (form == AC_LINK_FORM_RAW_CRC)
        crc = static_cast<uint32_t>(crc32(0L, payload, static_cast<uInt>(data_len)));
    put_header(buf, f, static_cast<uint32_t>(data_len), static_cast<uint32_t>(data_len), crc, 0);
    return finish(buf, data_len);
}

long assem_req_data(uint8_t *buf, size_t room, uint16_t msgtype, uint16_t seq_num, uint16_t own_type)
{
    const ac_link_hdr_fields f = {msgtype, AC_LINK_PKT_SHORT, seq_num, 0, own_type};
    return ac_link_build(buf, room, &f, nullptr, 0, AC_LINK_FORM_RAW);
}

// Both texts are checked before rec is touched, so a refused name or version leaves the record as
// it was. Each text's length goes into its own field, and the bytes behind it stay zero.
int ac_link_fill_config_ac(config_ac *rec, const uint8_t mac[6], const char *name, const char *version)
{
    size_t name_len = 0;
    size_t version_len = 0;
    if (!rec || !mac || !text_fits(name, &name_len) || !text_fits(version, &version_len))
        return AC_RET_ERROR;
    memset(rec, 0, sizeof(*rec));
    rec->swtich = 1;
    memcpy(rec->mac, mac, sizeof(rec->mac));
    memcpy(rec->online_client_num, &kJoinClients, sizeof(rec->online_client_num));
    memcpy(rec->name.ap_name, name, name_len);
    rec->name.ap_name_length = static_cast<uint8_t>(name_len);
    rec->online_ap_num = kJoinAps;
    memcpy(rec->version.version, version, version_len);
    rec->version.version_length = static_cast<uint8_t>(version_len);
    return AC_RET_OK;
}

long assem_discover_data(uint8_t *buf, size_t room, const uint8_t mac[6], const char *name,
                         const char *version, uint16_t seq_num, uint16_t own_type)
{
    config_ac rec;
    if (ac_link_fill_config_ac(&rec, mac, name, version) != AC_RET_OK)
        return -1;
    // Caps the room at the join limit even when buf is larger: a record that does not compress
    // into AC_LINK_JOIN_ROOM bytes gives -1 rather than a longer packet.
    const size_t join_room = AC_LINK_HDR_LEN + AC_LINK_JOIN_ROOM + AC_LINK_TRAILER_LEN;
    const ac_link_hdr_fields f = {VARNO_ACDiscoveryReq, AC_LINK_PKT_NORMAL, seq_num, 0, own_type};
    return ac_link_build(buf, room < join_room ? room : join_room, &f, &rec, sizeof(rec), AC_LINK_FORM_ZLIB);
}

// Checks the trailer and takes it off, rewriting msg_len in buf to the payload alone: with 10
// payload bytes, 12 becomes 10. It has to run once, before ac_link_payload_check, whose crc and
// size comparisons expect msg_len without the trailer. A second run on the same packet fails,
// because msg_len no longer matches the received size.
int ac_link_trailer_check(uint8_t *buf, size_t received)
{
    if (!buf || received < AC_LINK_HDR_LEN + AC_LINK_TRAILER_LEN || received > AC_LINK_RECV_MAX)
        return AC_RET_ERROR;
    uint32_t msg_len;
    memcpy(&msg_len, buf + offsetof(ac_udp_pkt, msg_len), sizeof(msg_len));
    if (msg_len < AC_LINK_TRAILER_LEN || msg_len != received - AC_LINK_HDR_LEN)
        return AC_RET_ERROR;
    if (buf[received - 2] != AC_LINK_TRAILER_BYTE || buf[received - 1] != AC_LINK_TRAILER_BYTE)
        return AC_RET_ERROR;
    msg_len -= AC_LINK_TRAILER_LEN;
    // Cleared so that the bytes behind the payload read as zero.
    buf[received - 2] = 0;
    buf[received - 1] = 0;
    memcpy(buf + offsetof(ac_udp_pkt, msg_len), &msg_len, sizeof(msg_len));
    return AC_RET_OK;
}

bool ac_link_pkt_type_known(uint16_t pkt_type)
{
    return pkt_type == AC_LINK_PKT_NORMAL || pkt_type == AC_LINK_PKT_UPLOAD || pkt_type == AC_LINK_PKT_SHORT;
}

// Leaves the plain data in place behind the header, inflating through inflate_buf when needed. The
// caller guarantees a non-null buf with room for a header, and an inflate_buf of at least data_max
// bytes. The header is not updated after inflation, so msg_len still gives the compressed size and
// data_len is the one to read by.
ac_link_payload_result ac_link_payload_check(uint8_t *buf, size_t room, uint32_t data_max,
                                              uint8_t *inflate_buf)
{
    ac_udp_pkt hdr;
    memcpy(&hdr, buf, sizeof(hdr));
    if (hdr.data_len > data_max)
        return AC_LINK_PAYLOAD_TOO_LARGE;
    // No payload arrived: a packet that still claims plain data would have
    // the handlers read data_len bytes it never carried.
    if (hdr.msg_len == 0)
        return hdr.data_len == 0 ? AC_LINK_PAYLOAD_OK : AC_LINK_PAYLOAD_INFLATE;
    // The carried bytes and the plain data must both lie inside the buffer.
    const size_t payload_room = room - AC_LINK_HDR_LEN;
    // data_len is held to the room as well, because inflated data is copied back over the payload
    // and is usually longer than what arrived.
    if (hdr.msg_len > payload_room || hdr.data_len > payload_room)
        return AC_LINK_PAYLOAD_BEYOND_ROOM;
    uint8_t *payload = buf + AC_LINK_HDR_LEN;
    if (hdr.crc != 0 && static_cast<uint32_t>(crc32(0L, payload, hdr.msg_len)) != hdr.crc)
        return AC_LINK_PAYLOAD_CRC;
    // Different sizes mean a compressed payload even without the flag: msg_len 40 with data_len
    // 100 is inflated. The flag decides only when both sizes are equal, as a compressed stream can
    // happen to be as long as its plain data.
    if (hdr.msg_len == hdr.data_len && hdr.compress_flag != 1)
        return AC_LINK_PAYLOAD_OK;
    // Inflation stops at data_max bytes, whatever the stream claims.
    uLongf out_len = data_max;
    if (!inflate_buf || uncompress(inflate_buf, &out_len, payload, hdr.msg_len) != Z_OK ||
        out_len != hdr.data_len)
        return AC_LINK_PAYLOAD_INFLATE;
    // Clears the compressed bytes first, so that none remain behind plain data shorter than they
    // were: 20 carried bytes inflating to 12 leave 8 zero bytes.
    memset(payload, 0, hdr.msg_len);
    memcpy(payload, inflate_buf, hdr.data_len);
    return AC_LINK_PAYLOAD_OK;
}

// Accepts a packet only when vendor, protocol and device type match and the payload passes its
// check; on success the payload in buf is plain. The local header copy stays valid for the
// messages below, since the payload check does not change the header.
int remote_udp_data_check(uint8_t *buf, size_t room, uint16_t own_type, uint8_t *inflate_buf)
{
    if (!buf || room < AC_LINK_HDR_LEN)
        return AC_RET_ERROR;
    ac_udp_pkt hdr;
    memcpy(&hdr, buf, sizeof(hdr));
    if (hdr.vendor != AC_LINK_VENDOR || hdr.proto_type != AC_LINK_PROTO_TYPE || hdr.type != own_type) {
        AC_ERR("data check error.\n");
        return AC_RET_ERROR;
    }
    if (!ac_link_pkt_type_known(hdr.pkt_type)) {
        AC_ERR("data check error.\n");
        return AC_RET_ERROR;
    }
    switch (ac_link_payload_check(buf, room, AC_LINK_DATA_MAX, inflate_buf)) {
    case AC_LINK_PAYLOAD_OK:
        return AC_RET_OK;
    case AC_LINK_PAYLOAD_TOO_LARGE:
        AC_ERR("data is larger than buf\n");
        break;
    case AC_LINK_PAYLOAD_BEYOND_ROOM:
        AC_ERR("msg_len %u or data_len %u beyond the %zu bytes received\n", hdr.msg_len, hdr.data_len,
               room - AC_LINK_HDR_LEN);
        break;
    case AC_LINK_PAYLOAD_CRC:
        AC_ERR("crc error\n");
        break;
    case AC_LINK_PAYLOAD_INFLATE:
        AC_ERR("data error\n");
        break;
    }
    return AC_RET_ERROR;
}

// Counts the plain payload bytes that may be read, capped at the room behind the header. A msg_len
// of 0 gives 0 whatever data_len claims. For a compressed packet the result is meaningful only
// after remote_udp_data_check has inflated it.
size_t ac_link_plain_len(const uint8_t *buf, size_t room)
{
    if (!buf || room < AC_LINK_HDR_LEN)
        return 0;
    ac_udp_pkt hdr;
    memcpy(&hdr, buf, sizeof(hdr));
    if (hdr.msg_len == 0)
        return 0;
    const size_t most = room - AC_LINK_HDR_LEN;
    return hdr.data_len < most ? hdr.data_len : most;
}

// Returns a pointer into buf, not a copy, so the message lives only as long as the buffer. The
// length inside the message is corrected in place so that later readers stay within what arrived:
// 200 announced with 50 present becomes 50, and a negative length becomes 0.
ac_msg_pkt *ac_link_relay_msg(uint8_t *buf, size_t room)
{
    const size_t plain = ac_link_plain_len(buf, room);
    if (plain < AC_MSG_HDR_LEN)
        return nullptr;
    auto *msg = reinterpret_cast<ac_msg_pkt *>(buf + AC_LINK_HDR_LEN);
    int32_t announced;
    memcpy(&announced, buf + AC_LINK_HDR_LEN + offsetof(ac_msg_pkt, msg_data_len), sizeof(announced));
    const size_t arrived = plain - AC_MSG_HDR_LEN;
    int32_t len = announced < 0 ? 0 : announced;
    if (static_cast<size_t>(len) > arrived)
        len = static_cast<int32_t>(arrived);
    memcpy(buf + AC_LINK_HDR_LEN + offsetof(ac_msg_pkt, msg_data_len), &len, sizeof(len));
    return msg;
}

// The high byte of msg_type holds flag bits, tested in a fixed order: 0x08, then 0x01, then 0x04.
// A msg_type of 0x0900 has both 0x08 and 0x01 set and is taken as a sessions ask. ids must not be
// null; it is filled from whatever arrived, even when the result is to ignore the packet.
ac_link_syn_kind ac_link_client_syn_parse(const uint8_t *buf, size_t room, uint32_t ids[2])
{
    ids[0] = ids[1] = 0;
    if (!buf || room < AC_LINK_HDR_LEN)
        return AC_LINK_SYN_IGNORE;
    uint16_t msg_type;
    uint32_t data_len;
    memcpy(&msg_type, buf + offsetof(ac_udp_pkt, msg_type), sizeof(msg_type));
    memcpy(&data_len, buf + offsetof(ac_udp_pkt, data_len), sizeof(data_len));
    const size_t plain = ac_link_plain_len(buf, room);
    const unsigned flags = msg_type >> 8;
    const uint8_t *p = buf + AC_LINK_HDR_LEN;
    if (plain >= 4)
        memcpy(&ids[0], p, 4);
    if (plain >= 8)
        memcpy(&ids[1], p + 4, 4);
    if (flags & 0x08)
        return AC_LINK_SYN_SESSIONS_ASK;
    // Both lengths must be 8: data_len alone could claim two ids that did not arrive. A wrong
    // length ends here and does not fall through to the 0x04 test.
    if (flags & 0x01)
        return data_len == 8 && plain == 8 ? AC_LINK_SYN_CLIENT_IDS : AC_LINK_SYN_IGNORE;
    if (flags & 0x04)
        return AC_LINK_SYN_SESSIONS_FROM;
    return AC_LINK_SYN_IGNORE;
}

// Copies whole records only: a payload that is not a multiple of the record size gives -1, an
// empty one 0. Records beyond cap are dropped without an error, so 10 records with a cap of 8
// return 8.
int ac_link_session_queries(const uint8_t *buf, size_t room, config_sim_time_client *out, int cap)
{
    const size_t plain = ac_link_plain_len(buf, room);
    if (!out || cap < 0 || plain % sizeof(config_sim_time_client) != 0)
        return -1;
    size_t n = plain / sizeof(config_sim_time_client);
    if (n > static_cast<size_t>(cap))
        n = static_cast<size_t>(cap);
    memcpy(out, buf + AC_LINK_HDR_LEN, n * sizeof(config_sim_time_client));
    return static_cast<int>(n);
}
