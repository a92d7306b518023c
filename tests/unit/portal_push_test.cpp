// The portal pushes to the APs: the records handed to the outgoing list
// (captured here in place of the engine's list), byte for byte against
// records written out by hand, and the order of an AP's portal requests.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_sql.h"
#include "ac_sql_portal.h"
#include "acwtp_msg.h"
#include "acwtp_portal_push.h"
#include "ap_udp_proto.h"
#include "main.h"
#include "sql_test_util.h"

namespace {

// One captured record. It owns a copy of the bytes, so a test can look at it after the push has
// returned, whatever has become of the record itself.
struct Queued {
    uint16_t type;
    uint16_t flags;
    uint16_t num_flag;
    uint16_t ap_num;
    // The flag given with the record: 1 appends it to the list, 0 puts it in front of what is
    // waiting.
    int at_tail;
    std::vector<uint8_t> bytes; // length bytes: the MACs, then the payload
};
// Filled in the order of the calls and shared by the tests, so SetUp has to empty it.
std::vector<Queued> g_queued;

} // namespace

// Stands outside the unnamed namespace because the push code calls it by this name and the linker
// must find it.
int acmsg_to_acprotocol(ACWTP_MSG_TABLE *rec, int flag)
{
    // The length counts the MAC addresses as well as the payload, so copying that many bytes from
    // msg captures both.
    g_queued.push_back({rec->type, rec->flags, rec->num_flag, rec->ap_num, flag,
                        std::vector<uint8_t>(rec->msg, rec->msg + rec->length)});
    // Reports success, which the pushes pass on; the tests check them for 0.
    return 0;
}

namespace {

using sqltest::kPolicyFile;
using sqltest::raw_exec;

// Zeroes the whole field before copying, since these structs are compared and sent as raw bytes. A
// text is cut to N - 1 bytes, which leaves the last byte 0.
template <size_t N>
void put(char (&field)[N], const std::string &text)
{
    memset(field, 0, N);
    memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Writes `text` at `off` of the hand-made record.
void at(std::vector<uint8_t> &rec, size_t off, const std::string &text)
{
    // A text that would run past the record fails the test and is not written. ASSERT returns from
    // this helper alone, so the caller goes on.
    ASSERT_LE(off + text.size(), rec.size());
    memcpy(rec.data() + off, text.data(), text.size());
}
// The lowest byte comes first: 0x0A000005 is written as 05 00 00 0A. The caller must leave four
// bytes from off, as nothing checks it.
void at_u32(std::vector<uint8_t> &rec, size_t off, uint32_t v)
{
    // Host order of the controller: little-endian.
    for (int i = 0; i < 4; i++)
        rec[off + i] = (uint8_t)(v >> (8 * i));
}

const uint8_t kMac1[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kMac2[6] = {0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};

// An ad whose every field pushed differs from the fields not pushed.
void store_ad(const std::string &time_id, const std::string &name)
{
    portal_ad_info ad;
    memset(&ad, 0, sizeof ad);
    ad.call_serv = 7;
    put(ad.mould_url, "portal_ap_" + time_id + ".html");
    // A placement finds its ad by this name. It is not part of the record, so ad_record() does not
    // take it.
    put(ad.ad_name, name);
    put(ad.call_passwd, "secret");
    put(ad.call_id, "acct");
    put(ad.weixin_id, "not-pushed-id");
    put(ad.weixin_qrcode, "qr.jpg");
    put(ad.call_signature, "sig");
    put(ad.logo_link, "logo.jpg");
    put(ad.picture[0], "p0.jpg");
    // Slots 1 and 2 stay empty, which shows that a picture keeps its slot and does not move up.
    put(ad.picture[3], "p3.jpg");
    put(ad.jump_link, "https://after/");
    put(ad.call_content, "code");
    put(ad.copyright, "not pushed");
    put(ad.time_id, time_id);
    ASSERT_EQ(sqlite_portal_ad_config(&ad), 0);
}

// The 675 bytes of that ad as written out from the record's table.
std::vector<uint8_t> ad_record(uint8_t os_type, const std::string &ssid, const std::string &time_id)
{
    // The record is a run of fixed fields padded with zeros. The gaps between offsets give their
    // sizes: 33 bytes for the SSID at 2, 32 for the page's name at 35, 128 each for the last two,
    // ending at 547 + 128 = 675.
    std::vector<uint8_t> r(675, 0);
    r[0] = os_type;
    r[1] = 7;
    at(r, 2, ssid);
    at(r, 35, "portal_ap_" + time_id + ".html");
    at(r, 67, "secret");
    at(r, 131, "acct");
    at(r, 195, "qr.jpg");
    at(r, 227, "sig");
    at(r, 259, "logo.jpg");
    at(r, 291, "p0.jpg");
    // Picture slots are 32 bytes wide, so number 3 starts at 291 + 3 * 32 = 387 and ends where the
    // jump link begins, at 419.
    at(r, 291 + 96, "p3.jpg");
    at(r, 419, "https://after/");
    at(r, 547, "code");
    return r;
}

ac_ad_put placement(const std::string &ad, const std::string &ssid, int os_type)
{
    ac_ad_put p;
    memset(&p, 0, sizeof p);
    p.os_type = os_type;
    // No stored ad has this id. A push that looked the ad up by it, and not by name, would find
    // nothing.
    put(p.time_id, "777");
    put(p.ad_name, ad);
    put(p.ssid, ssid);
    p.wechat_enable = 1;
    put(p.appId, "wxapp");
    put(p.shopId, "shop9");
    put(p.secretKey, "k3y");
    return p;
}

// The 113-byte WeChat part of placement() by hand.
std::vector<uint8_t> wechat_part()
{
    // One byte for the switch, then fields of 32, 16 and 64 bytes: 1 + 32 + 16 + 64 = 113.
    std::vector<uint8_t> w(113, 0);
    w[0] = 1;
    at(w, 1, "wxapp");
    at(w, 33, "shop9");
    at(w, 49, "k3y");
    return w;
}

// Joins the parts in order with no padding, as they lie in a record.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes an array of exactly six bytes, so another length does not compile.
std::vector<uint8_t> mac(const uint8_t (&m)[6])
{
    return std::vector<uint8_t>(m, m + 6);
}

// Gives each test an empty queue and new database files, so the counts and orders it expects come
// from its own pushes.
class PortalPush : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_queued.clear();
        // A fatal failure here keeps the test's body from running.
        ASSERT_TRUE(sqltest::fresh_files());
    }
    void TearDown() override { sqltest::remove_files(); }
};

TEST_F(PortalPush, AdRecordsOfEveryPushByteForByte)
{
    store_ad(PORTAL_DEFAULT_TIME_ID, "default");
    store_ad("1712345678901", "shop ad");
    // The os_type does not fit the record's single byte: 0x1206 has to go out as 0x06. The SSID
    // has the full 32 characters, which leaves one zero in its 33 bytes.
    ac_ad_put p = placement("shop ad", std::string(32, 'S'), 0x1206);

    // An ad is named in one of two ways: by time id with no placement, or by a placement with no
    // time id. Without a placement the record has os_type 15, an empty SSID and no WeChat part.
    ASSERT_EQ(put_ad_to_single_ap(kMac1, nullptr, PORTAL_DEFAULT_TIME_ID), 0);
    ASSERT_EQ(put_ad_to_single_ap(kMac1, &p, nullptr), 0);
    ASSERT_EQ(put_ad_to_ap_by_time_id("1712345678901"), 0);
    ASSERT_EQ(del_ad_to_ap_by_time_id("1712345678901"), 0);
    // A time id with no ad goes out empty to the one AP.
    ASSERT_EQ(put_ad_to_single_ap(kMac2, nullptr, "4242"), 0);
    // Must be fatal, since the loop below indexes the queue.
    ASSERT_EQ(g_queued.size(), 5u);

    struct Want {
        uint16_t type;
        uint16_t ap_num;
        int at_tail;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> empty(675, 0);
    // Even for an unknown ad the os_type is filled in; the rest of the 675 bytes is zero.
    empty[0] = 15;
    // Pushes by time id alone carry six zero bytes in place of a MAC address and still count one
    // AP. The deletion, type 51, goes to the front of the list and has os_type 0 where the others
    // have 15.
    const std::vector<Want> want = {
        {48, 1, 1, cat({mac(kMac1), ad_record(15, "", PORTAL_DEFAULT_TIME_ID)})},
        {48, 1, 1, cat({mac(kMac1), ad_record(0x06, std::string(32, 'S'), "1712345678901"), wechat_part()})},
        {50, 1, 1, cat({std::vector<uint8_t>(6, 0), ad_record(15, "", "1712345678901")})},
        {51, 1, 0, cat({std::vector<uint8_t>(6, 0), ad_record(0, "", "1712345678901")})},
        {48, 1, 1, cat({mac(kMac2), empty})},
    };
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_queued[i].type, want[i].type);
        EXPECT_EQ(g_queued[i].flags, CGI_MSG);
        EXPECT_EQ(g_queued[i].num_flag, 0);
        EXPECT_EQ(g_queued[i].ap_num, want[i].ap_num);
        EXPECT_EQ(g_queued[i].at_tail, want[i].at_tail);
        EXPECT_EQ(g_queued[i].bytes, want[i].bytes);
    }
    EXPECT_EQ(g_queued[1].bytes.size(), 6u + 675 + 113);
}

TEST_F(PortalPush, LimitsRecordWithSecondsAndHostOrderRanges)
{
    raw_exec(kPolicyFile, "insert into portal_ad_limit values(5,2,0,1,1,'third')");
    // Four kinds of entry: a single address, a range, a range whose end is unreadable, and a text
    // that is no address.
    raw_exec(kPolicyFile, "insert into portal_ad_ip values('10.0.0.5'),('10.0.0.1-10.0.0.9'),"
                          "('192.168.0.1-junk'),('not an address')");
    ASSERT_EQ(put_ad_global_config_to_single_ap(kMac1), 0);
    // Must carry the same 312 bytes as the push to one AP, with type 52 and a zero MAC address.
    ASSERT_EQ(set_ad_default_global_info(), 0);
    ASSERT_EQ(g_queued.size(), 2u);

    std::vector<uint8_t> lim(312, 0);
    // The unreadable entries are counted too, so the number is 4 and not 2.
    at_u32(lim, 0, 4);          // ranges
    at_u32(lim, 4, 1);          // dx_auth_once
    at_u32(lim, 8, 300);        // 5 minutes
    at_u32(lim, 12, 120);       // 2 minutes
    at_u32(lim, 16, 0);         // JUMP_TO_SUCCESS_AUTH_PAGE
    at_u32(lim, 20, 1);         // EXCEPT_IP_AUTH_MODE
    at_u32(lim, 24, 0x0A000005);
    at_u32(lim, 28, 0x0A000005);
    at_u32(lim, 32, 0x0A000001);
    at_u32(lim, 36, 0x0A000009);
    at_u32(lim, 40, 0xC0A80001);
    at_u32(lim, 44, 0xFFFFFFFF);
    at_u32(lim, 48, 0xFFFFFFFF);
    at_u32(lim, 52, 0xFFFFFFFF);
    // The ranges start at 24 and take 8 bytes each, so there is room for (184 - 24) / 8 = 20 of
    // them before this text.
    at(lim, 184, "third");

    EXPECT_EQ(g_queued[0].type, 61);
    EXPECT_EQ(g_queued[0].at_tail, 1);
    EXPECT_EQ(g_queued[0].bytes, cat({mac(kMac1), lim}));
    EXPECT_EQ(g_queued[1].type, 52);
    EXPECT_EQ(g_queued[1].at_tail, 1);
    EXPECT_EQ(g_queued[1].bytes, cat({std::vector<uint8_t>(6, 0), lim}));
}

TEST_F(PortalPush, SwitchAndWechatPageRecords)
{
    weixin_wifi_config wx;
    memset(&wx, 0, sizeof wx);
    put(wx.ssid, "not sent");
    // Four different bytes, so a wrong byte order would show.
    wx.store_web.ad_module = 0x01020304;
    put(wx.store_web.dev_no, "dev");
    put(wx.store_web.brand_name, std::string(32, 'b'));
    put(wx.store_web.ad_url, "https://ad/");
    // Entries 1 and 2 are filled and 0 is left empty, to check the distance between entries: 1038
    // - 811 = 227 bytes.
    put(wx.store_web.pic_info[1].pic_title_url, "https://t/");
    put(wx.store_web.pic_info[2].pic_name, "p.jpg");
    ASSERT_EQ(put_weixin_ad_to_single_ap(kMac2, &wx), 0);
    ASSERT_EQ(put_ad_enable_to_single_ap(kMac1, 70), 0);
    ASSERT_EQ(put_ad_enable_to_single_ap(kMac1, 71), 0);

    std::vector<uint8_t> web(1268, 0);
    at_u32(web, 0, 0x01020304);
    at(web, 4, "dev");
    at(web, 100, std::string(32, 'b'));
    at(web, 328, "https://ad/");
    at(web, 811 + 66, "https://t/");
    at(web, 1038 + 195, "p.jpg");
    ASSERT_EQ(g_queued.size(), 3u);
    EXPECT_EQ(g_queued[0].type, 73);
    EXPECT_EQ(g_queued[0].at_tail, 1);
    EXPECT_EQ(g_queued[0].bytes, cat({mac(kMac2), web}));
    EXPECT_EQ(g_queued[1].type, 70);
    EXPECT_EQ(g_queued[1].at_tail, 0);
    // The payload is a 32-bit number, lowest byte first: 1 for type 70, and -1, four 0xff bytes,
    // for type 71.
    EXPECT_EQ(g_queued[1].bytes, cat({mac(kMac1), {1, 0, 0, 0}}));
    EXPECT_EQ(g_queued[2].type, 71);
    EXPECT_EQ(g_queued[2].bytes, cat({mac(kMac1), {0xff, 0xff, 0xff, 0xff}}));
}

// An ADD_PORTAL_AD_PUT request: the MACs, then the placement.
std::vector<uint8_t> add_put_request(const std::vector<std::vector<uint8_t>> &macs, const ac_ad_put &p, int cut = 0)
{
    std::vector<uint8_t> data;
    for (const auto &m : macs)
        data.insert(data.end(), m.begin(), m.end());
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&p);
    data.insert(data.end(), raw, raw + sizeof p);
    data.resize(data.size() - cut);
    std::vector<uint8_t> buf(sizeof(AC_MSG_PKT) + data.size(), 0);
    auto *req = reinterpret_cast<AC_MSG_PKT *>(buf.data());
    req->ap_flag = 0;
    req->ap_num = (uint16_t)macs.size();
    // Set after the cut, so the header tells the true, short length while ap_num still promises
    // all the MAC addresses.
    req->msg_data_len = (int32_t)data.size();
    memcpy(req->data, data.data(), data.size());
    return buf;
}

TEST_F(PortalPush, PlacementRequestPushesItsAdThenTheLimitsAhead)
{
    store_ad("55", "shop ad");
    raw_exec(kPolicyFile, "insert into portal_ad_limit values(1,0,1,2,0,'')");
    ac_ad_put p = placement("shop ad", "guest", 3);
    auto buf = add_put_request({mac(kMac1), mac(kMac2)}, p);
    ASSERT_EQ(put_ad_to_ap(reinterpret_cast<AC_MSG_PKT *>(buf.data())), 0);
    ASSERT_EQ(g_queued.size(), 2u);
    // One record serves both APs: their addresses stand in front in the order of the request, and
    // the ad follows once.
    EXPECT_EQ(g_queued[0].type, 48);
    EXPECT_EQ(g_queued[0].ap_num, 2);
    EXPECT_EQ(g_queued[0].at_tail, 1);
    EXPECT_EQ(g_queued[0].bytes, cat({mac(kMac1), mac(kMac2), ad_record(3, "guest", "55"), wechat_part()}));
    EXPECT_EQ(g_queued[1].type, 61);
    EXPECT_EQ(g_queued[1].ap_num, 2);
    // Handed over second but with flag 0, so it goes ahead of the ad already in the list.
    EXPECT_EQ(g_queued[1].at_tail, 0);
    ASSERT_EQ(g_queued[1].bytes.size(), 12u + 312);
    // 12 bytes of MAC addresses, then offset 8 of the limits. The value 60 fits the lowest byte,
    // so one byte is enough to check.
    EXPECT_EQ(g_queued[1].bytes[12 + 8], 60); // one minute in seconds

    // A request shorter than its MACs and placement pushes nothing.
    g_queued.clear();
    buf = add_put_request({mac(kMac1), mac(kMac2)}, p, 1);
    EXPECT_EQ(put_ad_to_ap(reinterpret_cast<AC_MSG_PKT *>(buf.data())), 255);
    EXPECT_TRUE(g_queued.empty());
}

// An AP message 32 node carrying the SSIDs, 32 bytes each.
std::vector<uint8_t> ssid_request(const std::vector<std::string> &ssids)
{
    std::vector<uint8_t> payload;
    for (const auto &s : ssids) {
        // The slot is zero-filled and has no room for a terminator: a name of 32 characters takes
        // it completely.
        uint8_t e[32] = {0};
        memcpy(e, s.data(), std::min<size_t>(s.size(), 32));
        payload.insert(payload.end(), e, e + 32);
    }
    std::vector<uint8_t> node(sizeof(udp_skb_info) + sizeof(ap_udp_pkt) + payload.size(), 0);
    auto *n = reinterpret_cast<udp_skb_info *>(node.data());
    // The two lengths must agree with the payload: the outer one adds the fixed base to it, the
    // inner one is the payload alone.
    n->toltal_len = (uint32_t)(UDP_SKB_LEN_BASE + payload.size());
    auto *pkt = reinterpret_cast<ap_udp_pkt *>(n->udp_pkt);
    pkt->msg_length = (uint16_t)payload.size();
    memcpy(pkt->msg_data, payload.data(), payload.size());
    return node;
}

TEST_F(PortalPush, JoiningApGetsLimitsDefaultAdThenPerSsidPageAndPlacements)
{
    store_ad(PORTAL_DEFAULT_TIME_ID, "default");
    store_ad("2", "ad alpha");
    store_ad("3", "ad beta");
    store_ad("4", "ad gamma");
    weixin_wifi_config wx;
    memset(&wx, 0, sizeof wx);
    // Only beta has a WeChat page, so one record of type 73 is expected, ahead of beta's ad.
    put(wx.ssid, "beta");
    ASSERT_EQ(sqlite_set_portal_ad_weixin(&wx), 0);
    // Stored in the reverse of the order in which the AP names its SSIDs, so the expected order
    // can come from the request alone. gamma is not requested and must not be pushed.
    for (const auto &[ad, ssid] : std::vector<std::pair<std::string, std::string>>{
             {"ad gamma", "gamma"}, {"ad beta", "beta"}, {"ad alpha", "alpha"}}) {
        ac_ad_put p = placement(ad, ssid, 1);
        ASSERT_EQ(sqlite_add_portal_ad_put(&p), 0);
    }
    // The third SSID has no placement and fills its slot without a terminator; it must add
    // nothing.
    auto node = ssid_request({"alpha", "beta", std::string(32, 'L')});
    ASSERT_EQ(put_ad_config_to_ap(kMac1, reinterpret_cast<udp_skb_info *>(node.data())), 0);

    std::vector<std::string> seen;
    for (const auto &q : g_queued) {
        std::string what = std::to_string(q.type);
        // For an ad the page's name is added, to tell the ads apart. It lies at 35 in the record,
        // after the 6 bytes of the MAC address.
        if (q.type == 48)
            what += " " + std::string(reinterpret_cast<const char *>(q.bytes.data() + 6 + 35));
        seen.push_back(what);
        EXPECT_EQ(std::vector<uint8_t>(q.bytes.begin(), q.bytes.begin() + 6), mac(kMac1));
    }
    // The limits and the default ad come first, once each. Then each SSID is served in turn: alpha
    // with its ad, beta with its page and then its ad.
    EXPECT_EQ(seen, (std::vector<std::string>{"61", "48 portal_ap_1000000000000.html", "48 portal_ap_2.html", "73",
                                              "48 portal_ap_3.html"}));
}

TEST_F(PortalPush, PortalStateFollowsTheFlagFile)
{
    ASSERT_EQ(put_ad_enable_to_ap(kMac1), 0);
    // The file is empty, so its presence alone switches the state.
    sqltest::root().write(AC_PORTAL_FLAG_FILE, "");
    ASSERT_EQ(put_ad_enable_to_ap(kMac1), 0);
    // Removed again so that the flag does not outlast this test.
    unlink(sqltest::root().path(AC_PORTAL_FLAG_FILE).c_str());
    ASSERT_EQ(g_queued.size(), 2u);
    // Without the file the AP is told 71 with -1, with it 70 with 1.
    EXPECT_EQ(g_queued[0].type, 71);
    EXPECT_EQ(g_queued[0].bytes, cat({mac(kMac1), {0xff, 0xff, 0xff, 0xff}}));
    EXPECT_EQ(g_queued[1].type, 70);
    EXPECT_EQ(g_queued[1].bytes, cat({mac(kMac1), {1, 0, 0, 0}}));
    EXPECT_EQ(g_queued[1].at_tail, 0);
}

} // namespace
