// The cloud AP header: a header filled field by field must give the 28
// bytes written out by hand (little-endian, MAC first, CRC last), the CRC is
// zlib's crc32 from 0, and the receive checks drop exactly the datagrams
// they should, in their order.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "cloud_ap_proto.h"

namespace {

using Bytes = std::vector<uint8_t>;

// "123456789" and its CRC-32, the check value of the algorithm.
const Bytes kPayload = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
constexpr uint32_t kCheck = 0xCBF43926;

// An echo of AP 00:11:22:33:44:55, protocol 4, seq 7, model 3, with the
// payload above and its CRC, written byte by byte.
const Bytes kEchoBytes = {
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, // ap_mac
    0x04, 0x00,                         // ap_proto_type 4
    0x07, 0x00,                         // seq_num 7
    0x58, 0x58,                         // pkt_type 0x5858
    0x00, 0x00,                         // reserve
    0x03, 0x00,                         // ap_type 3
    0x88, 0x17,                         // vendor 6024
    0x00, 0x01,                         // msg_type 0x0100
    0x09, 0x00, 0x00, 0x00,             // msg_length 9
    0x26, 0x39, 0xF4, 0xCB,             // crc
    '1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(CloudPkt, HeaderFieldsLandOnTheirBytes)
{
    uint8_t buf[CLOUD_AP_HDR_LEN + 9];
    CLOUD_AP_UDP_PKT h{};
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(h.ap_mac, mac, 6);
    h.ap_proto_type = 4;
    h.seq_num = 7;
    h.pkt_type = CLOUD_PKT_ORDINARY;
    h.ap_type = 3;
    h.vendor = CLOUD_AP_VENDOR;
    h.msg_type = CLOUD_LINK_DOWN_MSG;
    h.msg_length = 9;
    h.crc = cloud_ap_crc(kPayload.data(), 9);
    std::memcpy(buf, &h, CLOUD_AP_HDR_LEN);
    std::memcpy(buf + CLOUD_AP_HDR_LEN, kPayload.data(), 9);
    EXPECT_EQ(Bytes(buf, buf + sizeof buf), kEchoBytes);
    EXPECT_EQ(h.crc, kCheck);
}

TEST(CloudPkt, ReceiveChecksInOrder)
{
    struct Case {
        const char *what;
        Bytes bytes;
        cloud_rx_verdict want;
    };
    auto with = [](size_t at, std::initializer_list<uint8_t> v) {
        Bytes b = kEchoBytes;
        std::copy(v.begin(), v.end(), b.begin() + at);
        return b;
    };
    Bytes cut = kEchoBytes;
    cut.resize(CLOUD_AP_HDR_LEN + 8); // one payload byte missing
    Bytes header_only(kEchoBytes.begin(), kEchoBytes.begin() + CLOUD_AP_HDR_LEN);
    const Case cases[] = {
        {"intact, CRC checked", kEchoBytes, CLOUD_RX_OK},
        {"27 bytes", Bytes(kEchoBytes.begin(), kEchoBytes.begin() + 27), CLOUD_RX_SHORT},
        {"vendor 6025", with(16, {0x89, 0x17}), CLOUD_RX_VENDOR},
        {"all-zero MAC", with(0, {0, 0, 0, 0, 0, 0}), CLOUD_RX_ZERO_MAC},
        {"vendor checked before the MAC", with(0, {0, 0, 0, 0, 0, 0, 4, 0, 7, 0, 0x58, 0x58, 0, 0, 3, 0, 1, 1}),
         CLOUD_RX_VENDOR},
        {"msg_length beyond the datagram", cut, CLOUD_RX_LENGTH},
        {"msg_length 0xFFFFFFFF", with(20, {0xFF, 0xFF, 0xFF, 0xFF}), CLOUD_RX_LENGTH},
        {"one payload bit flipped", with(28, {'0'}), CLOUD_RX_CRC},
        {"crc 0: not checked", with(24, {0, 0, 0, 0, '0'}), CLOUD_RX_OK},
        {"msg_length 0 with a crc: not checked", with(20, {0, 0, 0, 0}), CLOUD_RX_OK},
        {"header alone, msg_length 9", header_only, CLOUD_RX_LENGTH},
    };
    for (const auto &c : cases) {
        CLOUD_AP_UDP_PKT h{};
        EXPECT_EQ(cloud_ap_recv_check(c.bytes.data(), c.bytes.size(), &h), c.want) << c.what;
    }
}

} // namespace
