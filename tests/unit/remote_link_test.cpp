// apremoted's receive checks: a table of packets written out by hand from the
// header table (little-endian, 32 bytes; the trailer already taken off), each
// accepted or refused, and the plain payload the handlers then read.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "acwtp.h"
#include "remote_udp.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes hdr(uint16_t pkt_type, uint16_t msg_type, uint32_t data_len, uint32_t msg_len, uint32_t crc, uint32_t flag,
          uint16_t proto = 3, uint16_t vendor = 6024)
{
    Bytes b = cat(le16(proto), le16(9));
    b = cat(b, le16(pkt_type));
    b = cat(b, le16(0));
    b = cat(b, le16(4));
    b = cat(b, le16(vendor));
    b = cat(b, le16(msg_type));
    b = cat(b, {0, 0});
    b = cat(b, le32(data_len));
    b = cat(b, le32(msg_len));
    b = cat(b, le32(crc));
    return cat(b, le32(flag));
}

uint32_t crc_of(const Bytes &b)
{
    return static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size())));
}

Bytes zlib(const Bytes &plain)
{
    uLongf n = compressBound(plain.size());
    Bytes out(n);
    compress(out.data(), &n, plain.data(), plain.size());
    out.resize(n);
    return out;
}

struct Case {
    const char *what;
    Bytes pkt;
    bool accepted;
    Bytes plain; // what follows the header after the check (accepted only)
};

std::vector<Case> cases()
{
    const Bytes raw = {'a', 'b', 'c', 'd'};
    const Bytes z = zlib(Bytes(300, 'x'));
    // A stream that inflates far beyond what any packet may carry.
    const Bytes bomb = zlib(Bytes(600000, 0));
    return {
        {"header only", hdr(0x5A5A, 1, 0, 0, 0, 0), true, {}},
        {"raw payload, no crc", cat(hdr(0x5858, 2, 4, 4, 0, 0), raw), true, raw},
        {"raw payload, crc right", cat(hdr(0x5858, 2, 4, 4, crc_of(raw), 0), raw), true, raw},
        {"raw payload, crc wrong", cat(hdr(0x5858, 2, 4, 4, crc_of(raw) ^ 1, 0), raw), false, {}},
        {"zlib payload", cat(hdr(0x5959, 5, 300, uint32_t(z.size()), crc_of(z), 1), z), true, Bytes(300, 'x')},
        {"zlib, flag 0 but lengths differ: inflated", cat(hdr(0x5959, 5, 300, uint32_t(z.size()), 0, 0), z), true,
         Bytes(300, 'x')},
        {"zlib, data_len not what inflates", cat(hdr(0x5959, 5, 299, uint32_t(z.size()), 0, 1), z), false, {}},
        {"not zlib at all", cat(hdr(0x5858, 3, 100, 4, 0, 1), raw), false, {}},
        {"vendor wrong", hdr(0x5858, 1, 0, 0, 0, 0, 3, 6025), false, {}},
        {"proto_type wrong", hdr(0x5858, 1, 0, 0, 0, 0, 4), false, {}},
        {"pkt_type unknown", hdr(0x5757, 1, 0, 0, 0, 0), false, {}},
        {"data_len 471040 is the most", cat(hdr(0x5858, 2, 471041, 4, 0, 1), raw), false, {}},
        {"inflation bounded", cat(hdr(0x5858, 2, 471040, uint32_t(bomb.size()), 0, 1), bomb), false, {}},
        {"msg_len beyond what was received", cat(hdr(0x5858, 2, 4, 400, 0, 0), raw), false, {}},
        // No payload but a claim of plain data: the handlers would read the
        // buffer's old contents as three AP records.
        {"no payload, data_len 246", hdr(0x5959, 2, 246, 0, 0, 0), false, {}},
        {"no payload, data_len 1, flagged compressed", hdr(0x5959, 10, 1, 0, 0, 1), false, {}},
        {"no payload, data_len 0", hdr(0x5959, 2, 0, 0, 0, 0), true, {}},
    };
}

TEST(RemoteLinkCheck, TableOfPackets)
{
    std::vector<uint8_t> inflate(REMOTE_UNCOMPRESS_BUF_LEN);
    for (const Case &c : cases()) {
        Bytes buf = c.pkt;
        // The receive buffer holds the packet and room for its plain data.
        const size_t room = buf.size() + (c.plain.size() > buf.size() ? c.plain.size() : 0);
        buf.resize(room);
        const int rc = remote_link_data_check(buf.data(), room, inflate.data());
        EXPECT_EQ(rc == AC_RET_OK, c.accepted) << c.what;
        if (rc == AC_RET_OK && c.accepted) {
            EXPECT_EQ(Bytes(buf.begin() + 32, buf.begin() + 32 + long(c.plain.size())), c.plain) << c.what;
        }
    }
}

TEST(RemoteLinkCheck, PlainDataLargerThanTheBufferIsRefusedNotCut)
{
    std::vector<uint8_t> inflate(REMOTE_UNCOMPRESS_BUF_LEN);
    const Bytes z = zlib(Bytes(5000, 'y'));
    Bytes buf = cat(hdr(0x5959, 5, 5000, uint32_t(z.size()), 0, 1), z);
    // Room for the compressed bytes only, not for the 5000 plain ones.
    EXPECT_EQ(remote_link_data_check(buf.data(), buf.size(), inflate.data()), AC_RET_ERROR);
}

TEST(RemoteLinkText, AddressTextBothWays)
{
    uint8_t ip[4];
    ASSERT_TRUE(remote_ip_parse("10.77.0.12", ip));
    EXPECT_EQ(Bytes(ip, ip + 4), (Bytes{10, 77, 0, 12}));
    char text[16];
    remote_ip_text(ip, text);
    EXPECT_STREQ(text, "10.77.0.12");
    for (const char *bad : {"10.77.0", "10.77.0.256", "10.77.0.1x", "", "a.b.c.d"})
        EXPECT_FALSE(remote_ip_parse(bad, ip)) << bad;
}

} // namespace
