// AC-link packets: the builders' bytes are compared with packets written out
// by hand from the header table (little-endian, 32 bytes, trailer FF FF), and
// a table of malformed packets must be refused by the receive checks.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "ac_link_models.h"
#include "acwtp_client_pkt.h"
#include "cgi_socket_handle.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Composes AC-link packets from small byte helpers and uses them in two directions: as the
// expected output of the packet builders, and as input to the receive checks and the readers
// behind them. cat, le16, le32 and hdr lay out the bytes, and stored_zlib adds compressed payloads
// whose bytes are known in advance. Received packets go through check(), which runs the trailer
// check and then the data check on one buffer, as the second relies on the first. The reader tests
// start from checked(), which produces a packet in the state those two checks leave behind.
Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The casts keep the low byte of each shift and are needed because braces refuse narrowing. 6024
// is 0x1788 and gives 88 17.
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A header written field by field, in table order.
Bytes hdr(uint16_t seq, uint16_t pkt_type, uint16_t reserve, uint16_t type, uint16_t msg_type,
          uint32_t data_len, uint32_t msg_len, uint32_t crc, uint32_t flag, uint16_t proto = 3,
          uint16_t vendor = 6024)
{
    // Offsets in the result: protocol 0, sequence 2, packet type 4, reserve 6, type 8, vendor 10,
    // message type 12, data_len 16, msg_len 20, crc 24, flag 28.
    Bytes b = cat(le16(proto), le16(seq));
    b = cat(b, le16(pkt_type));
    b = cat(b, le16(reserve));
    b = cat(b, le16(type));
    b = cat(b, le16(vendor));
    b = cat(b, le16(msg_type));
    // Two zero bytes at 14 and 15 bring data_len to offset 16.
    b = cat(b, {0, 0});
    b = cat(b, le32(data_len));
    b = cat(b, le32(msg_len));
    b = cat(b, le32(crc));
    return cat(b, le32(flag));
}

// The trailer counts towards msg_len in a packet on the wire, so a packet without payload carries
// msg_len 2.
const Bytes kTrailer = {0xFF, 0xFF};
const uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// A builder reports failure as a negative length; it becomes an empty packet here, so the
// comparison fails without a negative length being used as a range.
Bytes built(long n, const uint8_t *buf) { return n < 0 ? Bytes{} : Bytes(buf, buf + n); }

// ---- Builders ----

TEST(AcLinkBuild, EchoIs34BytesWithTrailer)
{
    uint8_t buf[64];
    long n = assem_req_data(buf, sizeof buf, VARNO_ACEchoReq, 0x07, 2);
    // Written as plain bytes and not through hdr(), so a field misplaced in hdr() cannot hide the
    // same mistake in the builder.
    Bytes want = {0x03, 0x00, 0x07, 0x00, 0x5A, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x88, 0x17, 0x01, 0x00, 0x00, 0x00,
                  0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0xFF, 0xFF};
    EXPECT_EQ(built(n, buf), want);
}

TEST(AcLinkBuild, FormsAgainstHandWrittenPackets)
{
    // crc32 of "123456789" is the published check value 0xCBF43926.
    const std::string nine = "123456789";
    const Bytes nine_b(nine.begin(), nine.end());
    struct Case {
        const char *what;
        // The fields are given as message type, packet type, sequence, reserve, type, which is not
        // their order on the wire.
        ac_link_hdr_fields f;
        Bytes data;
        // The raw form leaves crc and flag at 0, and the crc form fills in the crc alone. The
        // relay row asks for zlib with no data and still expects flag 0 and msg_len 2: nothing is
        // compressed when there is nothing to send.
        ac_link_form form;
        Bytes want;
    } cases[] = {
        {"client sync request, header only", {AC_LINK_MSG_CLIENT_SYN, 0x5A5A, 9, 0, 3}, {}, AC_LINK_FORM_RAW,
         cat(hdr(9, 0x5A5A, 0, 3, 0x0106, 0, 2, 0, 0), kTrailer)},
        {"reboot notice, raw 1 byte", {VARNO_ACRebootReq, 0x5858, 200, 0, 5}, {0}, AC_LINK_FORM_RAW,
         cat(cat(hdr(200, 0x5858, 0, 5, 12, 1, 3, 0, 0), {0}), kTrailer)},
        {"id sync, raw with crc", {VARNO_ACClientIdSynReq, 0x5A5A, 1, 0, 1}, nine_b, AC_LINK_FORM_RAW_CRC,
         cat(cat(hdr(1, 0x5A5A, 0, 1, 13, 9, 11, 0xCBF43926, 0), nine_b), kTrailer)},
        {"relay answer keeps reserve", {VARNO_ACRemoteLoginResp, 0x5959, 0x1234, 0x0221, 4}, {}, AC_LINK_FORM_ZLIB,
         cat(hdr(0x1234, 0x5959, 0x0221, 4, 5, 0, 2, 0, 0), kTrailer)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t buf[128];
        // For a row without data the pointer may be null, and the size is then 0.
        long n = ac_link_build(buf, sizeof buf, &c.f, c.data.data(), c.data.size(), c.form);
        EXPECT_EQ(built(n, buf), c.want);
    }
}

// The join record written out from its table: swtich, MAC, 300, name and
// its length, 100, version and its length, one zero byte.
Bytes join_record()
{
    // 300 is 0x012C, so it appears as 2C 01 with zeros behind it.
    Bytes r = {1, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x2C, 0x01, 0x00, 0x00};
    // 32 bytes of zero-padded text and the length in the 33rd. The whole record is 11 + 33 + 2 +
    // 33 + 1 = 80 bytes, the data_len the join packet announces.
    Bytes name(33, 0);
    memcpy(name.data(), "slave-7", 7);
    name[32] = 7;
    Bytes version(33, 0);
    memcpy(version.data(), "V1.0.2", 6);
    version[32] = 6;
    r = cat(r, name);
    r = cat(r, {100, 0});
    r = cat(r, version);
    return cat(r, {0});
}

TEST(AcLinkBuild, JoinPacketCarriesTheCompressedRecord)
{
    uint8_t buf[512];
    long n = assem_discover_data(buf, sizeof buf, kMac, "slave-7", "V1.0.2", 42, 3);
    // Header and trailer alone take 34 bytes; a shorter or failed result would make the
    // subtraction below wrap around.
    ASSERT_GT(n, 34);
    Bytes pkt = built(n, buf);
    const uint32_t carried = uint32_t(n) - 34;
    // The crc covers the compressed bytes as carried, not the record they unpack to.
    const uint32_t crc = uint32_t(crc32(0L, pkt.data() + 32, carried));
    // data_len is the plain size, 80, while msg_len is the compressed size plus the trailer. The
    // compressed bytes are not compared directly, since zlib's output may differ between its
    // releases; they are unpacked below.
    EXPECT_EQ(Bytes(pkt.begin(), pkt.begin() + 32), hdr(42, 0x5858, 0, 3, 0, 80, carried + 2, crc, 1));
    EXPECT_EQ(Bytes(pkt.end() - 2, pkt.end()), kTrailer);
    Bytes plain(128);
    // In and out: the room on entry, the unpacked length on return. 128 leaves space for a record
    // longer than 80 to show up in the comparison.
    uLongf plain_len = plain.size();
    ASSERT_EQ(uncompress(plain.data(), &plain_len, pkt.data() + 32, carried), Z_OK);
    plain.resize(plain_len);
    EXPECT_EQ(plain, join_record());
}

TEST(AcLinkBuild, RefusesWhatDoesNotFit)
{
    // Longer than the send limit, so the call that passes one byte too many still points at memory
    // that exists.
    static uint8_t big[AC_LINK_SEND_MAX + 64];
    uint8_t buf[64];
    const ac_link_hdr_fields f = {VARNO_ACAPConfigUpgradeReq, 0x5959, 1, 0, 1};
    EXPECT_EQ(ac_link_build(buf, sizeof buf, &f, big, AC_LINK_SEND_MAX + 1, AC_LINK_FORM_ZLIB), -1);
    EXPECT_EQ(ac_link_build(buf, sizeof buf, &f, big, 31, AC_LINK_FORM_RAW), -1) << "31 + 34 > 64";
    // An empty packet needs 34 bytes, one more than the room given.
    EXPECT_EQ(ac_link_build(buf, 33, &f, nullptr, 0, AC_LINK_FORM_RAW), -1);
    // Random bytes do not shrink: the compressed form must fit the room.
    for (size_t i = 0; i < 200; i++)
        big[i] = uint8_t(i * 97 + 13);
    // 97 is odd, so the 200 values are all different and deflate finds no repeats; the room left
    // for them is 64 - 34 = 30 bytes.
    EXPECT_EQ(ac_link_build(buf, sizeof buf, &f, big, 200, AC_LINK_FORM_ZLIB), -1);

    // Empty, null and 33-character texts, each tried as name and as version.
    struct {
        const char *name;
        const char *version;
    } texts[] = {{"", "V1"}, {"n", ""}, {nullptr, "V1"}, {"n", nullptr},
                 {"123456789012345678901234567890123", "V1"}, {"n", "123456789012345678901234567890123"}};
    uint8_t jbuf[256];
    for (const auto &t : texts) {
        // A null name must not reach the trace message as a string.
        SCOPED_TRACE(t.name ? t.name : "(null)");
        config_ac rec;
        EXPECT_EQ(ac_link_fill_config_ac(&rec, kMac, t.name, t.version), 255);
        EXPECT_EQ(assem_discover_data(jbuf, sizeof jbuf, kMac, t.name, t.version, 1, 1), -1);
    }
    config_ac rec;
    // 32 characters are the longest name accepted. They fill the field with no zero behind them,
    // so a reader has to go by the length byte.
    EXPECT_EQ(ac_link_fill_config_ac(&rec, kMac, "12345678901234567890123456789012", "V"), 0);
    EXPECT_EQ(rec.name.ap_name_length, 32);
}

// ---- Receive checks ----

// A zlib stream written by hand: header 78 01, one stored final block with
// its length and complement, then the Adler-32 of the data.
Bytes stored_zlib(const Bytes &data)
{
    // A stored block has a 16-bit length, so the data may not exceed 65,535 bytes; the longest
    // used here is 49,153.
    uint16_t len = uint16_t(data.size());
    // The third byte marks the block as final and stored. The framing adds 11 bytes in all, so 8
    // bytes of data become 19.
    Bytes z = {0x78, 0x01, 0x01};
    z = cat(z, le16(len));
    z = cat(z, le16(uint16_t(~len)));
    z = cat(z, data);
    // Adler-32 starts from 1 and 0. For the data 1, 2 the first sum goes 2, 4 and the second 2, 6,
    // which gives 0x00060004.
    uint32_t a = 1, b = 0;
    for (uint8_t c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    uint32_t adler = (b << 16) | a;
    // zlib stores this checksum high byte first, unlike the numbers in the packet header.
    return cat(z, {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)});
}

// Runs both checks as the link does on a received packet.
int check(Bytes pkt, uint16_t own_type, Bytes *payload = nullptr)
{
    static uint8_t inflate[AC_LINK_DATA_MAX];
    // The buffer is at least as large as the link's receive buffer, because the data check puts
    // the unpacked payload back into it and that may be longer than what arrived.
    Bytes buf(std::max<size_t>(pkt.size(), AC_LINK_RECV_MAX), 0);
    memcpy(buf.data(), pkt.data(), pkt.size());
    // The trailer check gets the length that arrived, the data check below the room of the buffer.
    // 254 is this helper's own code and tells a refusal here from the 255 of the second check.
    if (ac_link_trailer_check(buf.data(), pkt.size()) != 0)
        return 254;
    int rc = remote_udp_data_check(buf.data(), buf.size(), own_type, inflate);
    if (rc == 0 && payload) {
        uint32_t data_len, msg_len;
        memcpy(&data_len, buf.data() + 16, 4);
        memcpy(&msg_len, buf.data() + 20, 4);
        // After a successful check the plain payload stands right behind the header, so data_len
        // bytes are taken even if the packet came compressed. msg_len 0 means that only a header
        // arrived, whatever data_len says.
        payload->assign(buf.begin() + 32, buf.begin() + 32 + (msg_len ? data_len : 0));
        // The trailer is gone: nothing but zeros behind the payload.
        EXPECT_EQ(buf[32 + std::max(msg_len, data_len)], 0);
        EXPECT_EQ(buf[33 + std::max(msg_len, data_len)], 0);
    }
    return rc;
}

TEST(AcLinkRecv, AcceptsTheKindsTheMasterSends)
{
    const Bytes relay = {0x21, 0x02, 0, 0, 0, 0, 0, 0};
    const Bytes z = stored_zlib(relay);
    // Taken over the compressed stream. The relayed row thus carries data_len 8 and msg_len 19 + 2
    // = 21.
    const uint32_t zcrc = uint32_t(crc32(0L, z.data(), uInt(z.size())));
    const Bytes ids = cat(le32(77), le32(1234));
    struct Case {
        const char *what;
        Bytes pkt;
        Bytes payload;
    } cases[] = {
        {"echo answer", cat(hdr(5, 0x5A5A, 0, 2, 1, 0, 2, 0, 0), kTrailer), {}},
        {"link down, header only", cat(hdr(5, 0x5858, 0, 2, 9, 0, 2, 0, 0), kTrailer), {}},
        {"join answer, raw 1 byte", cat(cat(hdr(5, 0x5858, 0, 2, 0, 1, 3, 0, 0), {0}), kTrailer), {0}},
        {"client ids, raw with crc", cat(cat(hdr(6, 0x5858, 0, 2, 0x0106, 8, 10, uint32_t(crc32(0L, ids.data(), 8)), 0), ids), kTrailer),
         ids},
        {"relayed request, zlib", cat(cat(hdr(7, 0x5959, 0, 2, 5, 8, uint32_t(z.size()) + 2, zcrc, 1), z), kTrailer), relay},
        {"compressed without crc", cat(cat(hdr(7, 0x5959, 0, 2, 5, 8, uint32_t(z.size()) + 2, 0, 1), z), kTrailer), relay},
        {"crc 0 passes whatever the payload", cat(cat(hdr(8, 0x5959, 0, 2, 7, 3, 5, 0, 0), {9, 9, 9}), kTrailer),
         {9, 9, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes got;
        // The own type 2 matches the type in each header of the table, which the data check
        // insists on.
        EXPECT_EQ(check(c.pkt, 2, &got), 0);
        EXPECT_EQ(got, c.payload);
    }
}

TEST(AcLinkRecv, RefusesMalformedPackets)
{
    const Bytes relay = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes z = stored_zlib(relay);
    // 19 bytes of stream and the trailer, 21 in all.
    const uint32_t zl = uint32_t(z.size()) + 2;
    // One byte more than a payload may have. Its row claims only 49,152, and the packet stays
    // under 49,280 bytes, so the excess shows only while inflating.
    const Bytes big_z = stored_zlib(Bytes(49153, 0x41));
    // Each row is meant to fail for one reason, with the other lengths kept consistent. The
    // oversized packet is 32 + 49,247 + 2 = 49,281 bytes, one too many. The cut stream lacks its 4
    // checksum bytes, but msg_len is lowered by 4 as well, so it passes the trailer check and
    // fails on inflating.
    struct Case {
        const char *what;
        Bytes pkt;
        int rc; // 254: refused by the trailer check
    } cases[] = {
        {"shorter than a header", Bytes(20, 0), 254},
        {"no trailer", hdr(5, 0x5A5A, 0, 2, 1, 0, 0, 0, 0), 254},
        {"trailer bytes wrong", cat(hdr(5, 0x5A5A, 0, 2, 1, 0, 2, 0, 0), {0xFF, 0xFE}), 254},
        {"msg_len beyond what arrived", cat(hdr(5, 0x5A5A, 0, 2, 1, 0, 3, 0, 0), kTrailer), 254},
        {"msg_len short of what arrived", cat(cat(hdr(5, 0x5A5A, 0, 2, 1, 0, 2, 0, 0), {0}), kTrailer), 254},
        {"msg_len huge", cat(hdr(5, 0x5A5A, 0, 2, 1, 0, 0xFFFFFFFF, 0, 0), kTrailer), 254},
        {"packet over 49,280 bytes", cat(cat(hdr(5, 0x5959, 0, 2, 5, 49247, 49249, 0, 0), Bytes(49247, 1)), kTrailer), 254},
        {"foreign vendor", cat(hdr(5, 0x5A5A, 0, 2, 1, 0, 2, 0, 0, 3, 6025), kTrailer), 255},
        {"protocol 2", cat(hdr(5, 0x5A5A, 0, 2, 1, 0, 2, 0, 0, 2), kTrailer), 255},
        {"another model's type", cat(hdr(5, 0x5A5A, 0, 3, 1, 0, 2, 0, 0), kTrailer), 255},
        {"unknown packet class", cat(hdr(5, 0x5757, 0, 2, 1, 0, 2, 0, 0), kTrailer), 255},
        {"data_len over 49,152", cat(hdr(5, 0x5A5A, 0, 2, 1, 49153, 2, 0, 0), kTrailer), 255},
        // No payload, yet it claims plain data that the handlers would read.
        {"header only claiming 246 bytes", cat(hdr(5, 0x5959, 0, 2, 2, 246, 2, 0, 0), kTrailer), 255},
        {"header only claiming 49,152 bytes", cat(hdr(5, 0x5858, 0, 2, 5, 49152, 2, 0, 0), kTrailer), 255},
        {"header only claiming 1 byte, compressed", cat(hdr(5, 0x5959, 0, 2, 10, 1, 2, 0, 1), kTrailer), 255},
        {"crc wrong", cat(cat(hdr(5, 0x5959, 0, 2, 5, 8, zl, 0x12345678, 1), z), kTrailer), 255},
        {"raw whose msg_len differs from data_len", cat(cat(hdr(5, 0x5959, 0, 2, 7, 4, 5, 0, 0), {1, 2, 3}), kTrailer),
         255},
        {"inflates to another length", cat(cat(hdr(5, 0x5959, 0, 2, 5, 9, zl, 0, 1), z), kTrailer), 255},
        {"flagged compressed, not zlib", cat(cat(hdr(5, 0x5959, 0, 2, 5, 3, 5, 0, 1), {1, 2, 3}), kTrailer), 255},
        {"zlib cut short", cat(cat(hdr(5, 0x5959, 0, 2, 5, 8, zl - 4, 0, 1), Bytes(z.begin(), z.end() - 4)), kTrailer),
         255},
        {"inflates past 49,152 bytes", cat(cat(hdr(5, 0x5959, 0, 2, 5, 49152, uint32_t(big_z.size()) + 2, 0, 1), big_z),
                                            kTrailer),
         255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(c.pkt, 2), c.rc);
    }
}

TEST(AcLinkRecv, WithoutInflateBufferCompressedPacketsFail)
{
    Bytes z = stored_zlib({1, 2});
    Bytes pkt = cat(cat(hdr(5, 0x5959, 0, 2, 5, 2, uint32_t(z.size()) + 2, 0, 1), z), kTrailer);
    // Must succeed first, so that the 255 below comes from the missing inflate buffer and not from
    // the framing.
    ASSERT_EQ(ac_link_trailer_check(pkt.data(), pkt.size()), 0);
    EXPECT_EQ(remote_udp_data_check(pkt.data(), pkt.size(), 2, nullptr), 255);
}

TEST(AcLinkRecv, PlainDataLargerThanTheBufferIsRefused)
{
    // The carried bytes fit the caller's buffer, the 1000 plain bytes would not.
    Bytes plain(1000, 0);
    // 1000 zeros compress to far less than 64 bytes; zlen then holds the real length and the
    // vector is cut to it.
    Bytes z(64);
    uLongf zlen = z.size();
    ASSERT_EQ(compress(z.data(), &zlen, plain.data(), plain.size()), Z_OK);
    z.resize(zlen);
    Bytes pkt = cat(cat(hdr(5, 0x5959, 0, 2, 5, 1000, uint32_t(z.size()) + 2, 0, 1), z), kTrailer);
    ASSERT_EQ(ac_link_trailer_check(pkt.data(), pkt.size()), 0);
    static uint8_t inflate[AC_LINK_DATA_MAX];
    // Unlike check(), this passes the packet's exact size as the room. data_len 1000 is well below
    // the general limit of 49,152, so what refuses it is the lack of space for the plain bytes.
    EXPECT_EQ(remote_udp_data_check(pkt.data(), pkt.size(), 2, inflate), 255);
}

TEST(AcLinkRecv, BuiltPacketsPassTheCheck)
{
    Bytes rec = join_record();
    uint8_t buf[AC_LINK_RECV_MAX];
    const ac_link_hdr_fields f = {VARNO_ACAPConfigUpgradeReq, 0x5959, 3, 0, 4};
    // The builder's output is fed to the receive checks with nothing written by hand in between,
    // so both sides have to agree on lengths, crc and compression.
    long n = ac_link_build(buf, sizeof buf, &f, rec.data(), rec.size(), AC_LINK_FORM_ZLIB);
    ASSERT_GT(n, 0);
    Bytes got;
    EXPECT_EQ(check(Bytes(buf, buf + n), 4, &got), 0);
    EXPECT_EQ(got, rec);
}


// ---- Readers of checked packets ----

// A checked packet (trailer removed) in a buffer of `room` bytes.
Bytes checked(uint16_t msg_type, uint32_t data_len, const Bytes &payload, size_t room = 512)
{
    // msg_len is the payload alone, as the trailer no longer counts. data_len is passed separately
    // so that a test can make the two disagree.
    Bytes b = cat(hdr(9, 0x5959, 0, 1, msg_type, data_len, static_cast<uint32_t>(payload.size()), 0, 0), payload);
    // Zeros fill the rest of the room, so a reader that goes past the payload gets zeros and wrong
    // results, not foreign memory.
    b.resize(std::max(room, b.size()), 0);
    return b;
}

TEST(AcLinkRead, RelayedMessageLengthIsClampedToWhatArrived)
{
    struct Case {
        const char *what;
        // Signed, because the field on the wire is signed and a negative length has to come out as
        // 0.
        int32_t announced;
        size_t data_bytes;  // behind the 20-byte header
        bool header_only;   // msg_len 0: nothing arrived
        int32_t want;       // msg_data_len seen by the handler; -1: no message
    };
    const Case cases[] = {
        {"as announced", 6, 6, false, 6},
        {"announced beyond the packet", 4000, 10, false, 10},
        {"negative", -5, 3, false, 0},
        {"shorter than announced, zero data", 8, 0, false, 0},
        {"header-only packet with a data_len", 20, 0, true, -1},
    };
    for (const Case &c : cases) {
        // Four 16-bit fields and 8 zero bytes make 16, so the announced length added next is at
        // offset 16 and the data begins at 20.
        Bytes msg = cat(cat(cat(le16(0), le16(0)), cat(le16(10), le16(1))), Bytes(8, 0));
        msg = cat(cat(msg, le32(static_cast<uint32_t>(c.announced))), Bytes(c.data_bytes, 0xAB));
        // The header-only packet keeps a data_len of 20 but has msg_len 0, so a reader going by
        // data_len alone would find a message of zeros.
        Bytes pkt = c.header_only ? checked(0x0005, static_cast<uint32_t>(msg.size()), {})
                                  : checked(0x0005, static_cast<uint32_t>(msg.size()), msg);
        ac_msg_pkt *m = ac_link_relay_msg(pkt.data(), pkt.size());
        if (c.want < 0) {
            EXPECT_EQ(m, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.what;
        int32_t seen;
        // The clamped length is written back into the packet itself, at 16 behind the 32-byte
        // header: 4000 announced with 10 bytes present becomes 10. It is copied out because the
        // address need not be aligned.
        std::memcpy(&seen, pkt.data() + 32 + 16, 4);
        EXPECT_EQ(seen, c.want) << c.what;
    }
    // One byte short of the 20-byte message header, so there is no message to return.
    Bytes shortmsg = checked(0x0005, 19, Bytes(19, 0));
    EXPECT_EQ(ac_link_relay_msg(shortmsg.data(), shortmsg.size()), nullptr);
}

TEST(AcLinkRead, ClientSyncIsSortedByItsFlags)
{
    struct Case {
        uint16_t msg_type;
        Bytes payload;
        uint32_t data_len;
        ac_link_syn_kind want;
        // Expected even when the packet is ignored: a number is read if its 4 bytes arrived and is
        // 0 otherwise.
        uint32_t id0, id1;
    };
    const Case cases[] = {
        {0x0106, cat(le32(7), le32(9)), 8, AC_LINK_SYN_CLIENT_IDS, 7, 9},
        {0x0106, le32(7), 4, AC_LINK_SYN_IGNORE, 7, 0},           // ids need exactly 8 bytes
        {0x0106, {}, 8, AC_LINK_SYN_IGNORE, 0, 0},               // header only: nothing arrived
        {0x0406, le32(42), 4, AC_LINK_SYN_SESSIONS_FROM, 42, 0},
        {0x0806, Bytes(24, 1), 24, AC_LINK_SYN_SESSIONS_ASK, 0x01010101, 0x01010101},
        {0x0906, Bytes(12, 0), 12, AC_LINK_SYN_SESSIONS_ASK, 0, 0}, // 0x08 wins
        {0x0006, cat(le32(1), le32(2)), 8, AC_LINK_SYN_IGNORE, 1, 2},
    };
    for (const Case &c : cases) {
        Bytes pkt = checked(c.msg_type, c.data_len, c.payload);
        // Started at 99 so that an entry the parser leaves untouched is noticed.
        uint32_t ids[2] = {99, 99};
        EXPECT_EQ(ac_link_client_syn_parse(pkt.data(), pkt.size(), ids), c.want) << std::hex << c.msg_type;
        EXPECT_EQ(ids[0], c.id0);
        EXPECT_EQ(ids[1], c.id1);
    }
}

TEST(AcLinkRead, SessionQueriesAreWholeRecordsWithinTheCap)
{
    config_sim_time_client out[3];
    // A record is 12 bytes: the id, the 6-byte MAC and 2 zero bytes.
    const Bytes one = cat(le32(5), {0x5c, 0xcf, 0x7f, 0, 0, 1, 0, 0});
    Bytes two = checked(0x0806, 24, cat(one, one));
    EXPECT_EQ(ac_link_session_queries(two.data(), two.size(), out, 3), 2);
    EXPECT_EQ(out[1].id, 5u);
    // The last MAC byte of the second record is right only if the reader advances by exactly 12
    // bytes.
    EXPECT_EQ(out[1].cli_mac[5], 1);
    Bytes odd = checked(0x0806, 13, Bytes(13, 0));
    // 13 bytes are one record and a stray byte; the whole list is refused, not cut to one record.
    EXPECT_EQ(ac_link_session_queries(odd.data(), odd.size(), out, 3), -1);
    Bytes four = checked(0x0806, 48, Bytes(48, 0));
    // Four records arrived but the array holds three, so the rest is dropped without an error.
    EXPECT_EQ(ac_link_session_queries(four.data(), four.size(), out, 3), 3);
    Bytes none = checked(0x0806, 0, {});
    EXPECT_EQ(ac_link_session_queries(none.data(), none.size(), out, 3), 0);
}

TEST(AcLinkModels, SixNamesFiveTypes)
{
    // The README's table, written out: name -> type, and type -> the name a
    // master shows.
    const struct {
        const char *name;
        uint16_t type;
    } names[] = {{"ACM100", 1}, {"ACM200", 2}, {"ACM300", 3}, {"ACM500", 4}, {"ACM500E", 4}, {"ACM1000", 5}};
    for (const auto &n : names)
        EXPECT_EQ(ac_link_model_type(n.name), n.type) << n.name;
    // Indexed by type. 0 and 6 lie just outside the range and have no name; type 4 belongs to two
    // names and shows the one without the E.
    const char *shown[] = {nullptr, "ACM100", "ACM200", "ACM300", "ACM500", "ACM1000", nullptr};
    for (uint16_t t = 0; t <= 6; ++t) {
        if (!shown[t]) {
            EXPECT_EQ(ac_link_model_name(t), nullptr) << t;
            continue;
        }
        ASSERT_NE(ac_link_model_name(t), nullptr) << t;
        EXPECT_STREQ(ac_link_model_name(t), shown[t]) << t;
    }
    EXPECT_EQ(ac_link_model_count, 6u);
    EXPECT_EQ(AC_LINK_MODEL_TYPE_MAX, 5);
    // The match is exact: other case, a trailing blank, a mere prefix and a longer name all give
    // 0, which no model uses as its type.
    for (const char *bad : {"acm100", "ACM100 ", "ACM", "ACM5000", ""})
        EXPECT_EQ(ac_link_model_type(bad), 0) << bad;
    EXPECT_EQ(ac_link_model_type(nullptr), 0);
}

} // namespace
