// The portal requests of the master AC on real databases under a scratch
// root: the overview of ads and SSIDs, the portal switch's answer, the
// WeChat settings' answer, and the pictures the master sends (a record too
// large or with a name that is not a plain file name is skipped).
// Expected bytes and texts are written out by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ac_sql_portal.h"
#include "acwtp.h"
#include "acwtp_client_portal.h"
#include "sql_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sqltest::kApFile;
using sqltest::kPolicyFile;
using sqltest::raw_exec;

// A relayed request: 20-byte header and data, in an exact-size block so a
// read past the data shows under the sanitizers.
struct Req {
    AC_MSG_PKT *p;
    Req(uint16_t type, uint16_t ap_num, const Bytes &data)
    {
        p = static_cast<AC_MSG_PKT *>(std::calloc(1, AC_MSG_HDR_LEN + data.size()));
        p->ac_msg_type = type;
        p->ap_num = ap_num;
        p->msg_data_len = static_cast<int32_t>(data.size());
        if (!data.empty())
            std::memcpy(p->data, data.data(), data.size());
    }
    ~Req() { std::free(p); }
};

void put(Bytes &b, size_t off, const std::string &text)
{
    std::memcpy(b.data() + off, text.data(), text.size());
}

void put32(Bytes &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

template <size_t N> void set(char (&field)[N], const std::string &text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

class RemotePortal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sqltest::fresh_files());
        area_.assign(4096, 0xEE);
    }
    void TearDown() override { sqltest::remove_files(); }

    void add_ad(const std::string &time_id, const std::string &name)
    {
        portal_ad_info ad;
        std::memset(&ad, 0, sizeof ad);
        set(ad.ad_name, name);
        set(ad.time_id, time_id);
        ASSERT_EQ(sqlite_portal_ad_config(&ad), 0);
    }
    // An AP with the SSIDs it has on (ssid_en 2) and off (1).
    void add_ap(const std::string &mac, const std::string &model, const std::string &name,
                const std::vector<std::pair<std::string, int>> &ssids)
    {
        raw_exec(kApFile, "insert into ap_basic(apmac, product_name, apname) values('" + mac + "','" + model + "','" +
                              name + "');");
        int id = 0;
        for (const auto &[ssid, en] : ssids)
            raw_exec(kApFile, "insert into ap_ssid(apmac, ssid_id, ssid, ssid_en) values('" + mac + "'," +
                                  std::to_string(id++) + ",'" + ssid + "'," + std::to_string(en) + ");");
    }
    std::string answer(uint32_t n) const { return std::string(area_.begin(), area_.begin() + n); }

    Bytes area_;
};

// The ads leave out the default ad even when it comes first in the list
// (the list reads back in reverse, so it is inserted last); each SSID that
// is on somewhere lists the APs carrying it.
TEST_F(RemotePortal, OverviewListsAdsButTheDefaultAndTheApsOfEachSsid)
{
    add_ad("1700000000001", "Cafe");
    add_ad("1700000000002", "Bakery");
    add_ad(PORTAL_DEFAULT_TIME_ID, "default");
    add_ap("00:1a:2b:3c:00:01", "AP-2S1R", "hall", {{"guest", 2}, {"staff", 1}});
    add_ap("00:1a:2b:3c:00:02", "AP-1S", "yard", {{"guest", 2}});

    Req r(GET_REMOTE_ALL_AD_INFO_REQ, 0, {});
    const uint32_t n = remote_get_all_ad_info(r.p, area_.data(), area_.size());
    const std::string want_head = R"({"terminal":["IOS","Android","WP","PC"],"ads":["Bakery","Cafe"],)";
    const std::string ap1 = R"({"ap_type":"AP-2S1R","ap_name":"hall","ap_mac":"00:1a:2b:3c:00:01"})";
    const std::string ap2 = R"({"ap_type":"AP-1S","ap_name":"yard","ap_mac":"00:1a:2b:3c:00:02"})";
    // The APs of one SSID come in either order (no order is asked of the
    // store's join).
    const std::string a = want_head + R"("ssidInfo":[{"ssid":"guest","ap_info":[)" + ap1 + "," + ap2 + "]}]}";
    const std::string b = want_head + R"("ssidInfo":[{"ssid":"guest","ap_info":[)" + ap2 + "," + ap1 + "]}]}";
    const std::string got = answer(n);
    EXPECT_TRUE(got == a || got == b) << got;
    EXPECT_EQ(area_[n], 0xEE) << "no terminating zero is written";

    // An answer that does not fit the room is left empty.
    EXPECT_EQ(remote_get_all_ad_info(r.p, area_.data(), n - 1), 0u);
}

// The switch answers exactly "true" or "false", by the flag file.
TEST_F(RemotePortal, SwitchStateIsFourOrFiveBytes)
{
    const std::string flag = sqltest::root().path("/mnt/s_brcmnand/acPortalFileFlag");
    std::filesystem::remove(flag);
    Req r(GET_AP_PORTAL_ENABLE, 0, {});
    uint32_t n = remote_get_portal_enable(r.p, area_.data(), area_.size());
    EXPECT_EQ(answer(n), "false");
    sqltest::root().write("/mnt/s_brcmnand/acPortalFileFlag", "1\n");
    area_.assign(area_.size(), 0xEE);
    n = remote_get_portal_enable(r.p, area_.data(), area_.size());
    EXPECT_EQ(answer(n), "true");
    EXPECT_EQ(area_[4], 0xEE) << "nothing written after the 4 bytes";
    std::filesystem::remove(flag);
}

// The WeChat record, then the count of the SSIDs offered (policies in use
// and open) and their 32-byte names; the room is that of every policy.
TEST_F(RemotePortal, WechatSettingsAnswerOffersOpenSsidsInUse)
{
    weixin_wifi_config cfg;
    std::memset(&cfg, 0, sizeof cfg);
    set(cfg.ssid, "guest");
    set(cfg.store_name, "Cafe");
    set(cfg.store_web.logo_pic, "wx_logo.png");
    ASSERT_EQ(sqlite_set_portal_ad_weixin(&cfg), 0);
    // open and in use; encrypted and in use; open and unused.
    raw_exec(kPolicyFile, "insert into wl_basic_policy(name, ssid, secure_mode) values('p-open','guest',0),"
                          "('p-wpa','staff',1),('p-idle','spare',0);");
    raw_exec(kApFile, "insert into ap_ssid(apmac, ssid_id, ssid_en, wl_basic_name) values"
                      "('00:1a:2b:3c:00:01',0,2,'p-open'),('00:1a:2b:3c:00:01',1,2,'p-wpa');");

    Req r(GET_PORTAL_WEIXIN_AUTH, 0, {});
    const uint32_t n = remote_get_portal_weixin_config(r.p, area_.data(), area_.size());
    ASSERT_EQ(n, 1560u + 4 + 3 * 32);
    Bytes want(n, 0);
    put(want, 0, "guest");
    put(want, 33, "Cafe");
    put(want, 292 + 36, "wx_logo.png");
    put32(want, 1560, 1);
    put(want, 1564, "guest");
    for (size_t i = 0; i < n; ++i)
        if (area_[i] != want[i]) {
            ADD_FAILURE() << "first difference at byte " << i;
            break;
        }
}

// Records back to back: one whose size exceeds a picture's room and one
// whose name climbs out of the directory are skipped, the others are
// written on flash and beside the pages; a last record cut short is not
// taken.
TEST_F(RemotePortal, PicturesFromTheMasterAreWrittenWhenWholeAndPlainlyNamed)
{
    constexpr size_t kRec = 131108;
    auto record = [](uint32_t size, const std::string &name, const std::string &content) {
        Bytes b(kRec, 0);
        put32(b, 0, size);
        put(b, 4, name);
        put(b, 36, content);
        return b;
    };
    Bytes data;
    for (const Bytes &r : {record(3, "a.png", "AAAx"), record(131073, "big.png", "BBB"),
                           record(3, "../escape.png", "EEE"), record(131072, "full.jpg", "FFF")}) {
        data.insert(data.end(), r.begin(), r.end());
    }
    const Bytes cut = record(3, "cut.png", "CCC");
    data.insert(data.end(), cut.begin(), cut.end() - 1);
    Req r(SET_REMOTE_PORTAL_AD_IMG, 5, data);
    EXPECT_EQ(remote_set_ad_images(r.p), 255);

    const actest::ScratchRoot &root = sqltest::root();
    for (const char *dir : {"/mnt/s_brcmnand/", "/webroot/images/push_images/"}) {
        EXPECT_EQ(root.read(std::string(dir) + "a.png"), "AAA") << dir;
        EXPECT_EQ(root.read(std::string(dir) + "full.jpg").size(), 131072u) << dir;
        EXPECT_FALSE(root.exists(std::string(dir) + "big.png")) << dir;
        EXPECT_FALSE(root.exists(std::string(dir) + "cut.png")) << dir;
    }
    EXPECT_FALSE(root.exists("/mnt/escape.png"));
    EXPECT_FALSE(root.exists("/webroot/images/escape.png"));
}

} // namespace
