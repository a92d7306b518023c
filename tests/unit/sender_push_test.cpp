// Pushes of the protocol sender: single settings, client-down orders and
// portal settings for listed APs or every AP. Expected bytes are written
// out from the protocol's layouts.
#include <cstring>

#include "ac_mib.h"
#include "acwtp_send.h"
#include "acwtp_timer.h"
#include "config_ap_type.h"
#include "sender_fakes.h"

using namespace snd;

namespace {

// Low byte first: 0x0210 becomes 10 02. Bits above the low 16 are lost.
Bytes le16(unsigned v)
{
    return {static_cast<uint8_t>(v & 0xff), static_cast<uint8_t>(v >> 8)};
}

// Draws a number, so the sender's next draw gives the returned one; 255 is followed by 0. Call it
// directly before the send, since another draw in between would shift the expected number.
uint8_t next_seq()
{
    return static_cast<uint8_t>((get_seq_num() + 1) % 256);
}

// The fields before the mask take 32 bytes, with the sequence number at offset 14, the message
// type at 28 and the length at 30. The mask must be 64 bytes long to make the 96-byte header that
// the capture assumes.
Bytes brc_header(uint8_t seq, uint8_t reserve, unsigned msg_type, unsigned len, const Bytes &mask)
{
    return cat({Bytes(6, 0xff), mac_bytes(kAcMac), {0x57, 0x57}, {seq, reserve}, zeros(4),
                ip_bytes(kAcIp), {0x00, 0x00}, {0x88, 0x17}, le16(msg_type), le16(len), mask});
}

// Sixteen bytes, with the sequence number at offset 2, the message type at 12 and the length at
// 14, where the capture reads it.
Bytes udp_header(unsigned proto, uint8_t seq, unsigned ap_type, unsigned msg_type, unsigned len)
{
    return cat({le16(proto), {seq, 0x00}, {0x58, 0x58}, {0x00, 0x00}, le16(ap_type), {0x88, 0x17},
                le16(msg_type), le16(len)});
}

class PushTest : public SenderTest {};

// A single setting goes with protocol version 3 whatever the AP reported,
// also to an upgrading AP, and is awaited with a resend callout.
TEST_F(PushTest, SingleSettingsAreSentAndAwaited)
{
    add_ap({.n = 1, .status = AP_UPGRADING, .proto = 1, .ap_type = 0x21});
    const struct {
        uint16_t code;
        Bytes payload;
        unsigned msg_type;
    } cases[] = {
        {SET_AP_CLI_LIMIT, {0x08, 0x20}, 0x0210},     // ssid_id 8, limit 32
        {SET_AP_CHANNEL, {0x01, 0x00, 0x95}, 0x0110}, // radio, expand, channel 149
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        clear_sent();
        Rec r(c.code, {1}, c.payload);
        uint8_t seq = next_seq();
        EXPECT_EQ(queue_and_drain(r), 0);
        auto s = sent();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].via, Via::Udp);
        EXPECT_EQ(s[0].to, ip_of(1));
        EXPECT_EQ(s[0].bytes, cat({udp_header(3, seq, 0x21, c.msg_type, c.payload.size()), c.payload}));
        EXPECT_EQ(awaited_macs(seq), std::vector<Mac>{mac_of(1)});
    }
    // No answer arrives in this test, so the callouts of both cases are still armed: one for each
    // message, not one for the AP.
    int armed = 0;
    for (int_callout *c = msged_callout_list; c; c = c->c_next)
        armed++;
    EXPECT_EQ(armed, 2);
}

TEST_F(PushTest, SingleSettingRefusals)
{
    add_ap({.n = 1, .status = AP_LINK_DOWN});
    // Three ways to be refused: an AP missing from the table, one whose link is down, and a record
    // that names no AP.
    Rec unknown(SET_AP_CLI_LIMIT, {9}, {1, 2});
    Rec down(SET_AP_CLI_LIMIT, {1}, {1, 2});
    Rec empty(SET_AP_CLI_LIMIT, {}, {});
    uint32_t seq = 0;
    EXPECT_EQ(send_ap_simple_conf(&unknown.t, &seq), 255);
    EXPECT_EQ(send_ap_simple_conf(&down.t, &seq), 255);
    EXPECT_EQ(send_ap_simple_conf(&empty.t, &seq), 255);
    // The drain passes the refusal on as its own result, and a refused message leaves neither a
    // record nor a callout behind, so it is not retried.
    EXPECT_EQ(queue_and_drain(down), 255);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(awaited_count(), 0);
    EXPECT_EQ(msged_callout_list, nullptr);
}

TEST_F(PushTest, ClientDownSkipsUnknownApsAndSharesOneNumber)
{
    add_ap({.n = 1, .ap_type = 0x11});
    add_ap({.n = 3, .ap_type = 0x33});
    const Mac c1 = {0xc0, 0, 0, 0, 0, 1}, c2 = {0xc0, 0, 0, 0, 0, 2}, c3 = {0xc0, 0, 0, 0, 0, 3};
    // Each pair is 12 bytes, the AP's MAC and then the client's. AP 2 is deliberately left out of
    // the table.
    Bytes pairs = cat({mac_bytes(mac_of(1)), mac_bytes(c1), mac_bytes(mac_of(2)), mac_bytes(c2),
                       mac_bytes(mac_of(3)), mac_bytes(c3)});
    Rec r(SET_ONLINE_USER_DOWN, {}, pairs);
    // The constructor counted zero APs because the addresses are in the payload, so the number of
    // pairs is set by hand.
    r.t.ap_num = 3; // three pairs
    uint8_t seq = next_seq();
    testing::internal::CaptureStdout();
    EXPECT_EQ(queue_and_drain(r), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("node null mac=[02:00:00:00:00:02]"), std::string::npos) << out;

    auto s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].to, ip_of(1));
    // Only the client's MAC travels, hence length 6; the AP's MAC just selects the destination.
    // Both datagrams carry the same seq, and the skipped pair uses up no number.
    EXPECT_EQ(s[0].bytes, cat({udp_header(3, seq, 0x11, 0x002a, 6), mac_bytes(c1)}));
    EXPECT_EQ(s[1].to, ip_of(3));
    EXPECT_EQ(s[1].bytes, cat({udp_header(3, seq, 0x33, 0x002a, 6), mac_bytes(c3)}));
    auto downs = client_downs();
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0].client, c1);
    EXPECT_EQ(downs[0].ap, mac_of(1));
    EXPECT_EQ(downs[0].num, 1);
    EXPECT_EQ(downs[0].interval, 0);
    EXPECT_EQ(downs[1].client, c3);
    EXPECT_EQ(downs[1].ap, mac_of(3));
    // Client-down orders are not awaited, so a lost one is not resent.
    EXPECT_EQ(awaited_count(), 0);

    // Pairs are bounded by the bytes present: two counted, one there.
    clear_sent();
    // 12 bytes hold one pair although ap_num says 2. The sender must stop after the first rather
    // than read beyond the data.
    Rec short_rec(SET_ONLINE_USER_DOWN, {}, cat({mac_bytes(mac_of(1)), mac_bytes(c1)}));
    short_rec.t.ap_num = 2;
    uint32_t sq = 0;
    EXPECT_EQ(set_online_user_down(&short_rec.t, &sq), 0);
    EXPECT_EQ(sent().size(), 1u);

    // With no pair left to deliver the result is 255, whereas the mixed record above still gave 0.
    Rec none(SET_ONLINE_USER_DOWN, {}, cat({mac_bytes(mac_of(2)), mac_bytes(c2)}));
    none.t.ap_num = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_online_user_down(&none.t, &sq), 255);
    testing::internal::GetCapturedStdout();
}

TEST_F(PushTest, PortalSettingForOneTaggedAp)
{
    add_ap({.n = 1, .tag = 5});
    Rec r(SIGNLE_AP_PORTAL_ENABLE, {1}, {0x01, 0x00, 0x00, 0x00});
    uint8_t seq = next_seq();
    EXPECT_EQ(queue_and_drain(r), 0);
    Bytes mask = zeros(64);
    mask[0] = 0x10; // tag 5: bit 4
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].via, Via::Brc);
    // Even a single AP is addressed by a tagged frame here, with reserve 1 and its bit in the
    // mask, unlike the datagrams used for single settings.
    EXPECT_EQ(s[0].bytes, cat({brc_header(seq, 1, 0x001d, 4, mask), {0x01, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(awaited_count(), 0); // portal pushes are sent once
    EXPECT_EQ(msged_callout_list, nullptr);

    // No addressable AP: nothing sent; a failed send is the result.
    clear_sent();
    Rec nobody(SET_PORTAL_NO_QOS, {7}, {1});
    testing::internal::CaptureStdout();
    EXPECT_EQ(queue_and_drain(nobody), 255);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sent().empty());
    // The capture still records the frame and only the reported result changes, so this checks
    // that set_ap_portal passes the send's failure on.
    set_brc_result(255);
    uint32_t sq = 0;
    EXPECT_EQ(set_ap_portal(&r.t, &sq), 255);
}

TEST_F(PushTest, PortalSettingsForEveryAp)
{
    Bytes ad(675), limits(312);
    // Neighbouring bytes differ, so data copied from a shifted offset would not match. Values wrap
    // at 256: index 37 gives 259, stored as 3.
    for (size_t i = 0; i < ad.size(); i++)
        ad[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < limits.size(); i++)
        limits[i] = static_cast<uint8_t>(i * 3 + 1);
    // The slot must not reach the wire. If it did, the data would begin with 0xee instead of 0x00
    // for the ad or 0x01 for the limits.
    const Bytes slot = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee}; // the MAC slot
    const struct {
        const char *name;
        uint16_t code;
        Bytes record; // the record's data
        unsigned msg_type;
        Bytes want_data;
    } cases[] = {
        {"enable", AP_PORTAL_ENABLE, {}, 0x001d, {0x01, 0x00, 0x00, 0x00}},
        {"disable", AP_PORTAL_DISABLE, {}, 0x001e, {0xff, 0xff, 0xff, 0xff}},
        {"ad info", SET_PORTAL_AD_INFO_BROADCAST, cat({slot, ad}), 0x001a, ad},
        {"ad delete", DEL_PORTAL_AD_INFO_BROADCAST, cat({slot, ad, {0x42}}), 0x001c, ad},
        {"limits", SET_PORTAL_AD_GLOBAL_INFO_BROADCAST, cat({slot, limits}), 0x001b, limits},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clear_sent();
        Rec r(c.code, {}, c.record);
        uint8_t seq = next_seq();
        EXPECT_EQ(queue_and_drain(r), 0);
        auto s = sent();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].via, Via::Brc);
        // Reserve 3 with an empty mask marks a frame for every AP, so no AP has to be in the
        // table. The ad frames come to 96 + 675 = 771 bytes.
        EXPECT_EQ(s[0].bytes, cat({brc_header(seq, 3, c.msg_type, c.want_data.size(), zeros(64)), c.want_data}));
    }

    // Data shorter than the MAC slot and the record: nothing sent.
    clear_sent();
    // 6 + 311 = 317 bytes, one short of the 318 needed, so this tests the exact limit.
    Rec short_limits(SET_PORTAL_AD_GLOBAL_INFO_BROADCAST, {}, cat({slot, Bytes(311, 1)}));
    EXPECT_EQ(portal_manage_broadcast_pkt_to_ap(&short_limits.t, SET_PORTAL_AD_GLOBAL_INFO_BROADCAST), 255);
    // A null record is refused with 255 for both codes, before anything is sent.
    EXPECT_EQ(portal_manage_broadcast_pkt_to_ap(nullptr, SET_PORTAL_AD_INFO_BROADCAST), 255);
    EXPECT_EQ(portal_manage_broadcast_pkt_to_ap(nullptr, SET_PORTAL_AD_INFO), 255);
    EXPECT_TRUE(sent().empty());
}

} // namespace
