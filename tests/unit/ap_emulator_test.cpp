// The AP emulator's own frames, checked against bytes written out by hand
// from the protocol, and its state machine against a minimal scripted
// controller on a veth pair.
#include "ap_emulator.h"
#include "ac_test_support.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace apemu;
using namespace std::chrono_literals;

namespace {

// The first byte 0x02 marks a locally administered unicast address. The bytes are asserted again
// as smac in the discovery header.
const Mac kMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const Ip4 kIp{10, 77, 0, 77};

// Joins byte blocks in order, so an expected frame can be written as header, text, padding and
// numbers with one braced list per field group.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes zeros(size_t n) { return Bytes(n, 0); }

} // namespace

TEST(ApEmulatorWire, DiscoveryRequestOfKindTwo)
{
    // Value-initialised, so the bytes of ap_name after "x1" and any field not set below are zero.
    // The expected bytes depend on that.
    ProductInfo info{};
    std::memcpy(info.ap_name, "x1", 2);
    info.product_id = 0x01020304;
    info.ssid_num_24g = 1;
    info.ssid_num_5g = 0;
    info.rf_num = 1;
    info.ap_type = 70;

    const Bytes header = {
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // dmac: broadcast
        0x02, 0x00, 0x00, 0x00, 0x00, 0x01,  // smac: the AP
        0x58, 0x58,                          // ethertype
        0x05,                                // seq_num
        0x02,                                // reserve: request kind 2
        0xff, 0xff, 0xff, 0xff,              // dip
        10, 77, 0, 77,                       // sip
        0x46, 0x00,                          // ap_type 70
        0x88, 0x17,                          // vendor 6024
        0x02, 0x00,                          // msg_type 2
        0x2c, 0x00,                          // msg_length 44
    };
    // The 44 data bytes are 32 of name, 4 of product_id, 4 single-byte fields and 4 that start
    // with the AP type. Multi-byte numbers go out low byte first: 0x01020304 becomes 04 03 02 01.
    const Bytes with_info = cat({header, {'x', '1'}, zeros(30),
                                 {0x04, 0x03, 0x02, 0x01,  // product_id
                                  0x01, 0x00, 0x01, 0x00,  // 2.4G SSIDs, 5G SSIDs, radios, crc flag
                                  0x46, 0x00, 0x00, 0x00}});
    EXPECT_EQ(discovery_request(kMac, kIp, 2, 5, 70, &info), with_info);

    Bytes bare = header;
    // Offset 30 is the low byte of msg_length in the 32-byte header, and the high byte is already
    // 0. A null info must leave every other header byte unchanged.
    bare[30] = 0;  // msg_length 0, nothing follows
    EXPECT_EQ(discovery_request(kMac, kIp, 2, 5, 70, nullptr), bare);
}

TEST(ApEmulatorWire, EchoTimeAndPushAnswer)
{
    // A UDP header is 16 bytes, and an echo or time request has nothing after it. The sequence
    // number 0x0102 has two different bytes, so a swapped byte order would show up as 01 02
    // instead of 02 01.
    EXPECT_EQ(echo_request(3, 0x0102, 70),
              (Bytes{0x03, 0x00, 0x02, 0x01, 0x58, 0x58, 0x00, 0x00, 0x46, 0x00, 0x88, 0x17,
                     0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(time_request(1, 7, 70),
              (Bytes{0x01, 0x00, 0x07, 0x00, 0x58, 0x58, 0x00, 0x00, 0x46, 0x00, 0x88, 0x17,
                     0x0d, 0x00, 0x00, 0x00}));

    // The answer is built from the header of the push itself: version, sequence number, AP type,
    // vendor and message type come back unchanged. Only msg_length changes, from 0 to 1, to cover
    // the result byte appended at the end.
    UdpHeader reboot{};
    reboot.ap_proto_type = 3;
    reboot.seq_num = 9;
    reboot.pkt_type = 0x5858;
    reboot.ap_type = 70;
    reboot.vendor = 6024;
    reboot.msg_type = 0x0004;
    EXPECT_EQ(push_answer(reboot, 0),
              (Bytes{0x03, 0x00, 0x09, 0x00, 0x58, 0x58, 0x00, 0x00, 0x46, 0x00, 0x88, 0x17,
                     0x04, 0x00, 0x01, 0x00, 0x00}));
}

TEST(ApEmulatorWire, UpgradeStageReport)
{
    // Message 22 with the stage as its one data byte.
    EXPECT_EQ(upgrade_report(3, 0x0102, 70, kStageReceiving),
              (Bytes{0x03, 0x00, 0x02, 0x01, 0x58, 0x58, 0x00, 0x00, 0x46, 0x00, 0x88, 0x17,
                     0x16, 0x00, 0x01, 0x00, 0x03}));
    EXPECT_EQ(upgrade_report(2, 7, 3, kStageSucceeded),
              (Bytes{0x02, 0x00, 0x07, 0x00, 0x58, 0x58, 0x00, 0x00, 0x03, 0x00, 0x88, 0x17,
                     0x16, 0x00, 0x01, 0x00, 0x02}));
}

// Portal check, PMK-R0 upload and neighbour upload: header, then the records
// at the offsets the protocol gives.
TEST(ApEmulatorWire, PortalCheckKeyAndNeighbourUploads)
{
    PortalCheck pc{};
    pc.msg_type = 4;
    pc.ph_num = 0x0102030405060708ULL;
    memcpy(pc.username, "anna", 4);
    memcpy(pc.password, "pw", 2);
    memcpy(pc.client_mac, "a0:b1:c2:d3:e4:f5", 17);
    memcpy(pc.ssid, "guest", 5);
    Bytes d = portal_check(3, 0x0a0b, 70, pc);
    // This must be an ASSERT, because the iterator ranches below rely on the size. 616 is 0x0268,
    // hence 68 02 in the length field.
    ASSERT_EQ(d.size(), 16u + 616u);
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 16),
              (Bytes{0x03, 0x00, 0x0b, 0x0a, 0x58, 0x58, 0x00, 0x00, 0x46, 0x00, 0x88, 0x17,
                     0x18, 0x00, 0x68, 0x02}));
    // The expected record starts all zero, so the gaps are checked too: bytes 1 to 7 between
    // msg_type and ph_num, and the unused tail of each text field.
    Bytes rec(616, 0);
    rec[0] = 4;
    // ph_num is 8 bytes at offset 8, low byte first. For i = 0 the value is 8 and for i = 7 it is
    // 1, which spells 0x0102030405060708 backwards.
    for (int i = 0; i < 8; ++i)
        rec[8 + i] = static_cast<uint8_t>(8 - i);
    memcpy(&rec[20], "anna", 4);
    memcpy(&rec[36], "pw", 2);
    memcpy(&rec[52], "a0:b1:c2:d3:e4:f5", 17);
    memcpy(&rec[70], "guest", 5);
    EXPECT_EQ(Bytes(d.begin() + 16, d.end()), rec);

    // Each byte of the key record holds its own index, so a shifted, swapped or dropped byte shows
    // up at its exact position. The cast works on the raw layout and relies on the struct being at
    // least 54 bytes.
    PmkR0 key{};
    for (int i = 0; i < 54; ++i)
        reinterpret_cast<uint8_t *>(&key)[i] = static_cast<uint8_t>(i);
    d = pmk_r0_upload(2, 1, 70, key);
    ASSERT_EQ(d.size(), 16u + 54u);
    EXPECT_EQ(Bytes(d.begin() + 12, d.begin() + 16), (Bytes{0x26, 0x00, 0x36, 0x00}));
    for (int i = 0; i < 54; ++i)
        EXPECT_EQ(d[16 + i], i);

    // An entry is 38 bytes: a 6-byte address and a 32-byte name padded with zeros. Two entries
    // give 76, or 0x4c, and the second starts at 38. The empty name of b checks that its field is
    // still sent, as zeros.
    NeighborEntry a{{1, 2, 3, 4, 5, 6}, {'g', 'u', 'e', 's', 't'}}, b{{7, 8, 9, 10, 11, 12}, {}};
    d = neighbor_upload(3, 2, 70, {a, b});
    ASSERT_EQ(d.size(), 16u + 76u);
    EXPECT_EQ(Bytes(d.begin() + 12, d.begin() + 16), (Bytes{0x27, 0x00, 0x4c, 0x00}));
    Bytes entries(76, 0);
    for (int i = 0; i < 6; ++i) {
        entries[i] = static_cast<uint8_t>(1 + i);
        entries[38 + i] = static_cast<uint8_t>(7 + i);
    }
    memcpy(&entries[6], "guest", 5);
    EXPECT_EQ(Bytes(d.begin() + 16, d.end()), entries);
}

// Report header and the bytes at the offsets the controller reads, for each
// version and radio count.
TEST(ApEmulatorWire, ConfigReportLayouts)
{
    struct Case {
        uint16_t proto;
        uint8_t rf, s24, s5;
        uint16_t length;       // msg_length
        size_t ssid_off;       // first SSID entry
        size_t second_rf;      // offset of the second radio entry (0: none)
    };
    // An SSID entry takes 110 bytes. In version 3 the length includes unused entries: 132 + 8 *
    // 110 = 1012 for one radio, 160 + 12 * 110 = 1480 for two. With one radio, versions 1 and 2
    // carry just the SSID in use, followed by a tail of 64 or 18 bytes.
    const Case cases[] = {
        {3, 1, 1, 0, 1012, 132, 0},
        {3, 2, 1, 1, 1480, 160, 132},
        {2, 1, 1, 0, 114 + 110 + 18, 114, 0},
        {2, 2, 1, 1, 1462, 124, 114},
        {1, 1, 1, 0, 112 + 110 + 64, 112, 0},
        {1, 2, 1, 1, 1696, 118, 111},
    };
    for (const auto &c : cases) {
        // Labels a failure with the version and radio count, since all six layouts run through the
        // same assertions.
        SCOPED_TRACE("version " + std::to_string(c.proto) + ", radios " + std::to_string(c.rf));
        ReportSpec s;
        s.proto = c.proto;
        s.version[0] = '0';
        s.version[1] = '7';
        s.rf_num = c.rf;
        s.ssid_24g = c.s24;
        s.ssid_5g = c.s5;
        s.ip = kIp;
        s.mask = {255, 255, 255, 0};
        s.gateway = {10, 77, 0, 1};
        const Bytes d = config_report(0x0203, 70, s);
        // Stops the test on a wrong size, because the checks below read through a raw pointer at
        // fixed offsets.
        ASSERT_EQ(d.size(), 16u + c.length);
        const Bytes header = {static_cast<uint8_t>(c.proto), 0x00, 0x03, 0x02, 0x58, 0x58, 0x00, 0x00,
                              0x46, 0x00, 0x88, 0x17, 0x08, 0x00,
                              static_cast<uint8_t>(c.length & 0xff), static_cast<uint8_t>(c.length >> 8)};
        EXPECT_EQ(Bytes(d.begin(), d.begin() + 16), header);
        // From here on offsets count from the start of the payload, as in the table, not from the
        // start of the datagram.
        const uint8_t *p = d.data() + 16;
        EXPECT_EQ(p[0], '0');
        EXPECT_EQ(p[1], '7');
        EXPECT_EQ(Bytes(p + 4, p + 8), (Bytes{10, 77, 0, 77}));    // config_basic ip
        EXPECT_EQ(Bytes(p + 8, p + 12), (Bytes{255, 255, 255, 0}));
        // Only the lowest bit of a radio entry is compared: 0 for 2.4 GHz, 1 for 5 GHz. The first
        // radio entry is at 104 in every layout, while the second moves with the version.
        EXPECT_EQ(p[104] & 1, 0);                                  // first radio: 2.4 GHz
        if (c.second_rf) {
            EXPECT_EQ(p[c.second_rf] & 1, 1);                      // second radio: 5 GHz
        }
        EXPECT_EQ(p[c.ssid_off], 0);                               // ssid_id 0
        // The name field takes 32 bytes from offset 6 of the entry, which puts the length at 6 +
        // 32 = 38.
        EXPECT_EQ(p[c.ssid_off + 38], 5);                          // ssid_length of "emu-0"
        EXPECT_EQ(std::memcmp(p + c.ssid_off + 6, "emu-0", 5), 0);
        if (c.s5) {
            // Entries are packed in order of use, not placed by number: SSID 8 comes straight
            // after SSID 0, 110 bytes on.
            EXPECT_EQ(p[c.ssid_off + 110], 8);                     // the 5 GHz SSID is number 8
        }
        if (c.proto == 2) {
            // With two radios the tail has a fixed place after 12 entries, 124 + 12 * 110 = 1444,
            // however many SSIDs are in use. With one radio it follows the single entry directly.
            const size_t tail = c.rf == 2 ? 1444 : c.ssid_off + 110;
            EXPECT_EQ(Bytes(p + tail, p + tail + 2), (Bytes{0x01, 0x00}));  // lan_num 1
        }
        if (c.proto == 1) {
            const size_t tail = c.rf == 2 ? 1568 : c.ssid_off + 110;
            EXPECT_EQ(p[tail], 5);                                          // sta_timeout
            // -90 as a signed 32-bit number is 0xffffffa6, sent low byte first.
            EXPECT_EQ(Bytes(p + tail + 4, p + tail + 8), (Bytes{0xa6, 0xff, 0xff, 0xff}));  // rssi -90
            if (c.rf == 2) {
                // The second radio has its own 64-byte block after the first, at 1568 + 64 = 1632,
                // and it starts with the same time-out.
                EXPECT_EQ(p[1632], 5);
            }
        }
    }
}

TEST(ApEmulatorWire, ClientReportsOfEachVersion)
{
    ClientSpec c;
    c.mac = {0x5c, 0xcf, 0x7f, 0x01, 0x02, 0x03};
    c.ip = {192, 168, 7, 20};
    c.ssid_id = 8;
    c.signal = 0x0141;
    c.flow = 1.0f;                 // 0x3f800000
    c.time = 0x01020304;
    c.auth_type = 16;
    c.client_type = 6;
    c.auth_info = "13800000000";
    c.internet_time = 0x0a0b;
    c.call_auth_flag = 1;
    // The fields add up to 56 bytes. Signal sits at 10, flow at 12 and time at 16, and the
    // 11-character auth_info is padded to 16 bytes. The two zeros after it bring internet_time to
    // offset 40.
    const Bytes v3_entry = cat({{192, 168, 7, 20}, {0x5c, 0xcf, 0x7f, 0x01, 0x02, 0x03}, {0x41, 0x01},
                                {0x00, 0x00, 0x80, 0x3f}, {0x04, 0x03, 0x02, 0x01}, {16, 6},
                                {'1', '3', '8', '0', '0', '0', '0', '0', '0', '0', '0', 0, 0, 0, 0, 0}, {0, 0},
                                {0x0b, 0x0a, 0, 0}, {1, 0, 0, 0}, zeros(8)});
    ASSERT_EQ(v3_entry.size(), 56u);
    // Blocks for SSIDs 0 and 8: the client is listed in the second.
    const Bytes v3 = client_report_payload(3, {0, 8}, {c});
    // Each block starts with the SSID number and its client count. SSID 0 has no clients but still
    // gets a heading, so the payload is 2 + 2 + 56 = 60 bytes.
    EXPECT_EQ(v3, cat({{0, 0}, {8, 1}, v3_entry}));
    const Bytes v1 = client_report_payload(1, {8}, {c});
    // A version 1 entry is the first 20 bytes of the version 3 entry and ends after the time
    // field.
    EXPECT_EQ(v1, cat({{8, 1}, Bytes(v3_entry.begin(), v3_entry.begin() + 20)}));
    // The integer-counter model sends the flow as an unsigned integer.
    c.int_flow = true;
    c.flow = 70000.0f;
    const Bytes counted = client_report_payload(1, {8}, {c});
    // Skips the 2-byte block heading, then reads the flow at offset 12 of the entry. 70000 is
    // 0x00011170, so the bytes are 70 11 01 00; as a float they would differ.
    EXPECT_EQ(Bytes(counted.begin() + 2 + 12, counted.begin() + 2 + 16), (Bytes{0x70, 0x11, 0x01, 0x00}));

    // Plain: header with msg_length = payload; compressed: reserve holds the
    // inflated length and the payload inflates to the plain one.
    const Bytes plain = client_report(2, 7, 70, v3, false);
    // The payload is passed in ready-made, so the version in the header does not affect its
    // layout: here a version 2 header carries version 3 entries.
    EXPECT_EQ(plain, cat({{2, 0, 7, 0, 0x58, 0x58, 0, 0, 70, 0, 0x88, 0x17, 9, 0, 60, 0}, v3}));
    const Bytes z = client_report(2, 7, 70, v3, true);
    auto h = read_udp(z);
    // Guards the dereferences below, since read_udp can come back empty.
    ASSERT_TRUE(h);
    EXPECT_EQ(h->reserve, 60);
    // msg_length counts the bytes really sent after the header, while reserve keeps the plain 60.
    // Their being unequal shows that the payload did not go out at its plain size.
    EXPECT_EQ(h->msg_length, z.size() - 16);
    EXPECT_NE(h->msg_length, h->reserve);
}

TEST(ApEmulatorWire, TagMaskBits)
{
    Bytes f(96, 0);
    // The mask fills bytes 32 to 95, one bit per tag from 1 to 512, lowest bit first. Tag t is bit
    // (t - 1) % 8 of byte 32 + (t - 1) / 8, so tag 9 is bit 0 of byte 33 and tag 512 is bit 7 of
    // byte 95.
    f[32] = 0x01;
    f[33] = 0x01;
    f[95] = 0x80;
    for (int t : {1, 9, 512})
        EXPECT_TRUE(tag_selected(f, t)) << t;
    // Covers the neighbours of the set bits and the values just outside the range, 0 and 513,
    // which must be refused.
    for (int t : {0, 2, 8, 10, 511, 513})
        EXPECT_FALSE(tag_selected(f, t)) << t;
    // One byte short of the full mask is refused outright, even though the byte holding tag 1 is
    // there and set.
    EXPECT_FALSE(tag_selected(Bytes(95, 0xff), 1));
}

// ----------------------------------------------------------------------------
// The state machine against a scripted controller: discovery answer with a
// tag, report answer 0, echo answers, then a tagged restart that the AP
// acknowledges over UDP.

namespace {

// Owns its three sockets. -1 marks one that was not opened, so the destructor can run after an
// early exit from the test.
struct FakeController {
    int raw = -1, tagged = -1, udp = -1, ifindex = 0;
    Mac mac{0x02, 0xac, 0, 0, 0, 1};
    ~FakeController()
    {
        for (int fd : {raw, tagged, udp})
            if (fd >= 0)
                ::close(fd);
    }
    // A packet socket stays in the network namespace where it was created, so this must be called
    // while the thread is inside the controller's. Binding to the interface limits it to frames of
    // one ethertype on that link. Returns -1 on failure.
    static int open_raw(uint16_t type, int ifindex)
    {
        int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(type));
        sockaddr_ll sll{};
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(type);
        sll.sll_ifindex = ifindex;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // The frame must already hold its Ethernet header; its first 6 bytes also fill the link
    // address. A failed ASSERT here returns only from this function, and the calling test goes on.
    void send_frame(int fd, const Bytes &f)
    {
        sockaddr_ll sll{};
        sll.sll_family = AF_PACKET;
        sll.sll_ifindex = ifindex;
        sll.sll_halen = 6;
        std::memcpy(sll.sll_addr, f.data(), 6);
        ASSERT_EQ(::sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&sll), sizeof sll),
                  static_cast<ssize_t>(f.size()));
    }
    // Receives one message within the time-out into `out`; false on time-out.
    static bool recv(int fd, Bytes &out, sockaddr_in *from = nullptr, int ms = 60000)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return false;
        // Makes room before the read and trims to the received size afterwards. The largest
        // message expected in this test is the report, 16 + 1012 = 1028 bytes.
        out.resize(2048);
        socklen_t fl = sizeof(sockaddr_in);
        ssize_t n = ::recvfrom(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(from),
                               from ? &fl : nullptr);
        if (n < 0)
            return false;
        out.resize(static_cast<size_t>(n));
        return true;
    }
};

} // namespace

TEST(ApEmulatorLoop, JoinsEchoesAndAcknowledgesATaggedRestart)
{
    AC_REQUIRE_ROOT();
    actest::NetPair net;
    net.add_ap_addr("10.77.0.77");
    FakeController ac;
    {
        // Only the sockets need the controller's namespace. They keep it after this scope ends, so
        // the rest of the test can use them from outside.
        actest::NetPair::Enter in(net.ac_ns());
        ac.ifindex = static_cast<int>(::if_nametoindex("ac0"));
        ac.raw = FakeController::open_raw(0x5858, ac.ifindex);
        ac.tagged = FakeController::open_raw(0x5757, ac.ifindex);
        ac.udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(5247);
        sa.sin_addr.s_addr = htonl(0x0a4d0001);
        ASSERT_EQ(::bind(ac.udp, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    }
    ASSERT_GE(ac.raw, 0);
    ASSERT_GE(ac.tagged, 0);

    Emulator::Options o;
    o.netns = net.ap_ns();
    // A short interval keeps the wait for the first echo brief.
    o.echo_interval = 100ms;
    Emulator emu({ApSpec::make(0, "10.77.0.77")}, o);
    emu.start(0);

    // Discovery request arrives; answer with tag 5.
    Bytes req;
    ASSERT_TRUE(FakeController::recv(ac.raw, req));
    ASSERT_EQ(req.size(), 32u + 44u);
    EXPECT_EQ(req[15], 2);
    // 32 header bytes and a 2-byte tag. Bytes not set below stay zero, including the high bytes of
    // the type, the length and the tag.
    Bytes ans(34, 0);
    // The answer goes to the request's source address and, further down, to its source IP, which
    // moves from offset 20 to the destination at 16. The sequence number is copied as well.
    std::memcpy(&ans[0], &req[6], 6);
    std::memcpy(&ans[6], ac.mac.data(), 6);
    ans[12] = ans[13] = 0x58;
    ans[14] = req[14];
    ans[15] = 1;
    std::memcpy(&ans[16], &req[20], 4);
    const uint8_t acip[4] = {10, 77, 0, 1};
    std::memcpy(&ans[20], acip, 4);
    ans[24] = 70;
    ans[26] = 0x88;
    ans[27] = 0x17;
    ans[28] = 3;
    ans[30] = 2;
    ans[32] = 5;
    ac.send_frame(ac.raw, ans);

    // Report (version 3, one radio) arrives over UDP; accept it.
    Bytes rep;
    sockaddr_in from{};
    ASSERT_TRUE(FakeController::recv(ac.udp, rep, &from));
    ASSERT_EQ(rep.size(), 16u + 1012u);
    EXPECT_EQ(rep[12], 8);
    EXPECT_EQ(ntohs(from.sin_port), 5246);
    // Reuses the report's header, which keeps its sequence number and message type 8. Both length
    // bytes must be replaced, since 1012 is 0x03f4, and the appended 0 is the result.
    Bytes ok(rep.begin(), rep.begin() + 16);
    ok[14] = 1;
    ok[15] = 0;
    ok.push_back(0);
    ASSERT_EQ(::sendto(ac.udp, ok.data(), ok.size(), 0, reinterpret_cast<sockaddr *>(&from), sizeof from),
              static_cast<ssize_t>(ok.size()));
    // The state changes while the test runs, so wait for Running before reading the tag and the
    // controller address.
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Running; }, actest::kPatience))
        << state_name(emu.state(0));
    EXPECT_EQ(emu.tag(0), 5);
    EXPECT_EQ(emu.controller_mac(), ac.mac);

    // Echo requests follow at the interval.
    Bytes echo;
    ASSERT_TRUE(FakeController::recv(ac.udp, echo, &from));
    EXPECT_EQ(echo.size(), 16u);
    EXPECT_EQ(echo[12], 0);

    // A tagged restart for tags 5 and 9: the AP answers with type 4, the
    // frame's sequence number and result 0, then goes idle.
    Bytes push(96, 0);
    std::memset(&push[0], 0xff, 6);
    std::memcpy(&push[6], ac.mac.data(), 6);
    push[12] = push[13] = 0x57;
    push[14] = 0x2a;
    push[15] = 1;
    push[26] = 0x88;
    push[27] = 0x17;
    push[28] = 4;
    // Tag 5 is bit 4 of the first mask byte, hence 0x10. Tag 9 is not this AP's and shows that a
    // mask may name several.
    push[32] = 0x10;   // tag 5
    push[33] = 0x01;   // tag 9
    ac.send_frame(ac.tagged, push);
    Bytes ack;
    // Echo requests keep arriving on the same socket every 100 ms, so other messages are skipped
    // until one of type 4 turns up. If none does within 20, the comparison below fails.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(FakeController::recv(ac.udp, ack, &from));
        if (ack.size() >= 16 && ack[12] == 4)
            break;
    }
    EXPECT_EQ(ack, (Bytes{0x03, 0x00, 0x2a, 0x00, 0x58, 0x58, 0x00, 0x00, 0x46, 0x00, 0x88, 0x17,
                          0x04, 0x00, 0x01, 0x00, 0x00}));
    EXPECT_TRUE(emu.wait_for([&] { return emu.state(0) == ApState::Idle; }, actest::kPatience));
    // Exactly one acknowledgement: neither the discovery answer nor the report answer may count as
    // one.
    EXPECT_EQ(emu.stats(0).acks_sent, 1u);

    // Everything received was recorded: the answer frame and the restart.
    auto evs = emu.events();
    ASSERT_GE(evs.size(), 2u);
    // The discovery answer must come first and be stored whole, Ethernet header included. The
    // restart is searched for instead, because its position among the later events is not fixed.
    EXPECT_EQ(evs.front().kind, Event::Frame);
    EXPECT_EQ(evs.front().ap, 0);
    EXPECT_EQ(evs.front().bytes, ans);
    EXPECT_TRUE(std::any_of(evs.begin(), evs.end(),
                            [&](const Event &e) { return e.kind == Event::Frame && e.bytes == push; }));
}
