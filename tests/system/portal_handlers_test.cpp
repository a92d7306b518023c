// The captive portal's control requests against the real apmgrd: ads with
// their rows, pages and files, placements reaching an emulated AP as its
// pushes, the language switch of the default ad, the portal switch, and web
// users and lists that decide the first portal checks after a restart.
// Every record is written out by hand at the offsets its layout gives.
#include "apmgrd_rig.h"
#include "discovery_rig.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

using namespace disc;
using apemu::ApSpec;
using apemu::Event;
using Bytes = std::vector<uint8_t>;

namespace {

namespace fs = std::filesystem;

constexpr const char *PORTAL_FLAG = "/mnt/s_brcmnand/acPortalFileFlag";

// Control codes of the requests used here.
enum : uint16_t {
    kSetAd = 48, kDelAds = 53, kAdSummaries = 54, kGetAd = 55, kModifyAd = 56,
    kAddPut = 57, kGetPuts = 58, kModifyPut = 59, kDelPut = 60,
    kSetLimits = 61, kGetLimits = 62, kModifyWebUser = 63, kAddWebUser = 64, kDelWebUser = 65,
    kGetWebUsers = 66,
    kPortalOn = 67, kPortalOff = 68, kPortalState = 69, kSysLang = 43,
};

// Writes `text` at `off` of `b` (the field's bytes after it stay zero).
void put(Bytes &b, size_t off, const std::string &text)
{
    std::memcpy(b.data() + off, text.data(), text.size());
}

void put32(Bytes &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const Bytes &b, size_t off)
{
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

std::string text_at(const Bytes &b, size_t off, size_t n)
{
    return std::string(reinterpret_cast<const char *>(b.data() + off), strnlen(reinterpret_cast<const char *>(b.data() + off), n));
}

// An ad as the web interface sends it (2308 bytes): the fields this test
// sets, at their offsets.
struct Ad {
    std::string time_id, name, mould_url = "ad3_en.tpl", logo, qrcode, picture0, pic_name0, pic_link0,
        nav_name0, nav0, jump, copyright;
    uint8_t mould = 1, auth_type = 1;

    Bytes bytes() const
    {
        Bytes b(2308, 0);
        b[1] = mould;
        b[2] = auth_type;
        put(b, 4, mould_url);
        put(b, 36, name);
        put(b, 260, qrcode);
        put(b, 324, logo);
        put(b, 356, picture0);
        put(b, 484, pic_name0);
        put(b, 612, pic_link0);
        put(b, 1124, nav_name0);
        put(b, 1252, nav0);
        put(b, 1764, jump);
        put(b, 2020, copyright);
        put(b, 2276, time_id);
        return b;
    }
    std::string page() const { return "portal_ap_" + time_id + ".html"; }
};

Ad ad_a()
{
    Ad a;
    a.time_id = "1700000000001";
    a.name = "Cafe 'Blue'";
    a.logo = "img_L_1700000000001.png";
    a.qrcode = "img_Q_1700000000001.png";
    a.picture0 = "img_P_1700000000001_0.jpg";
    a.pic_name0 = "Terrace <1>";
    a.pic_link0 = "https://example.org/terrace";
    a.nav_name0 = "Menu";
    a.nav0 = "https://example.org/menu";
    a.jump = "https://example.org/";
    a.copyright = "(c) Cafe \"Blue\"";
    return a;
}

// A second ad whose time id contains the first one's digits.
Ad ad_b()
{
    Ad b = ad_a();
    b.time_id = "11700000000001";
    b.name = "Bakery";
    b.logo = "img_L_11700000000001.png";
    b.qrcode = "";
    b.picture0 = "img_P_11700000000001_0.jpg";
    return b;
}

// A placement (376 bytes).
Bytes placement(uint32_t os_type, const std::string &time_id, const std::string &last_ad, const std::string &ad,
                const std::string &ssid, uint8_t wechat, const std::string &app_id, const std::string &shop_id,
                const std::string &key)
{
    Bytes b(376, 0);
    put32(b, 0, os_type);
    put(b, 4, time_id);
    put(b, 36, last_ad);
    put(b, 68, ad);
    put(b, 100, ssid);
    b[261] = wechat;
    put(b, 262, app_id);
    put(b, 294, shop_id);
    put(b, 310, key);
    return b;
}

// The ad record the APs get (675 bytes) followed by the placement's WeChat
// part (113 bytes).
Bytes ap_ad(const Ad &a, uint8_t os_type, const std::string &ssid, uint8_t wechat, const std::string &app_id,
            const std::string &shop_id, const std::string &key)
{
    Bytes b(675 + 113, 0);
    b[0] = os_type;
    put(b, 2, ssid);
    put(b, 35, a.page());
    put(b, 195, a.qrcode);
    put(b, 259, a.logo);
    put(b, 291, a.picture0);
    put(b, 419, a.jump);
    b[675] = wechat;
    put(b, 676, app_id);
    put(b, 708, shop_id);
    put(b, 724, key);
    return b;
}

// A request's data: a u32 count, then the entries.
Bytes list(const std::vector<Bytes> &entries)
{
    Bytes b(4, 0);
    put32(b, 0, static_cast<uint32_t>(entries.size()));
    for (const auto &e : entries)
        b.insert(b.end(), e.begin(), e.end());
    return b;
}

Bytes field(const std::string &text, size_t n)
{
    Bytes b(n, 0);
    put(b, 0, text);
    return b;
}

class PortalHandlers : public Rig {
protected:
    // One request; the whole reply (empty when the daemon closed without one).
    Bytes ask(uint16_t type, const Bytes &data, uint16_t ap_num = 0, uint16_t ap_flag = 0)
    {
        return apmgrd_test::exchange(root_->path("/var/ac_socket"),
                                     apmgrd_test::request(type, ap_num, data, std::nullopt, ap_flag));
    }
    // An acknowledged request.
    void acked(uint16_t type, const Bytes &data, uint16_t ap_num = 0)
    {
        EXPECT_EQ(ask(type, data, ap_num), apmgrd_test::ack(static_cast<uint16_t>(type + 1))) << "code " << type;
    }
    std::string db(const std::string &sql) { return apmgrd_test::sqlite(*root_, apmgrd_test::kPolicyDb, sql); }
    // The data of a reply whose header carries `type` and the data length.
    Bytes data_of(const Bytes &reply, uint16_t type)
    {
        if (reply.size() < 20) {
            ADD_FAILURE() << "no reply to code " << type;
            return {};
        }
        EXPECT_EQ(reply[4] | reply[5] << 8, type);
        EXPECT_EQ(get32(reply, 16), reply.size() - 20);
        return Bytes(reply.begin() + 20, reply.end());
    }

    static bool is_frame_of(const Event &e, uint16_t ap_msg)
    {
        return e.kind == Event::Frame && e.bytes.size() >= 96 && e.bytes[12] == 0x57 && e.bytes[13] == 0x57 &&
               (e.bytes[28] | e.bytes[29] << 8) == ap_msg;
    }
};

} // namespace

// Added ads have their rows and pages, are listed and read back byte for
// byte; a change rewrites row and page and keeps the use count; deleting
// one removes its row and files and leaves the ad whose id contains its
// digits, with its files, intact.
TEST_F(PortalHandlers, AdsAreStoredListedChangedAndDeleted)
{
    start_daemon();
    ASSERT_FALSE(HasFailure());
    const Ad a = ad_a(), b = ad_b();
    for (const Ad *ad : {&a, &b}) {
        // Pictures as the web interface leaves them.
        root_->write("/webroot/images/push_images/" + ad->picture0, "jpg");
        root_->write("/mnt/s_brcmnand/" + ad->picture0, "jpg");
    }
    acked(kSetAd, a.bytes());
    acked(kSetAd, b.bytes());

    EXPECT_EQ(db("select name, status, user_num, mould_url from portal_ad_config where time_id='" + a.time_id + "'"),
              "Cafe 'Blue'|0|0|" + a.page() + "\n");
    for (const char *dir : {"/mnt/s_brcmnand/", "/webroot/"}) {
        const std::string page = root_->read(std::string(dir) + a.page());
        EXPECT_NE(page.find("Cafe &#39;Blue&#39;"), std::string::npos) << dir << ": " << page.substr(0, 400);
    }

    // Summaries: the default ad first, then the two, 322 bytes each.
    Bytes sums = data_of(ask(kAdSummaries, {}), kAdSummaries);
    ASSERT_EQ(sums.size(), 4u + 3 * 322);
    EXPECT_EQ(get32(sums, 0), 3u);
    Bytes want_sum(322, 0);
    want_sum[0] = a.mould;
    want_sum[1] = 0;
    put(want_sum, 2, a.time_id);
    put(want_sum, 34, a.page());
    put(want_sum, 66, a.name);
    put(want_sum, 98, a.page());
    put(want_sum, 130, a.logo);
    put(want_sum, 162, a.qrcode);
    put(want_sum, 194, a.picture0);
    EXPECT_EQ(Bytes(sums.begin() + 4 + 322, sums.begin() + 4 + 2 * 322), want_sum);

    // Read back whole: the request's bytes with the row id and the page name.
    const std::string id = db("select id from portal_ad_config where time_id='" + a.time_id + "'");
    Bytes want = a.bytes();
    want[0] = static_cast<uint8_t>(std::stoi(id));
    std::fill(want.begin() + 4, want.begin() + 36, 0);
    put(want, 4, a.page());
    EXPECT_EQ(data_of(ask(kGetAd, field(a.time_id, 32)), kGetAd), want);
    EXPECT_EQ(data_of(ask(kGetAd, field("1799999999999", 32)), kGetAd), Bytes(2308, 0));

    // A change: new name and footer in row and page; status, count, id kept.
    db("update portal_ad_config set user_num=2, status=1 where time_id='" + a.time_id + "'");
    Ad a2 = a;
    a2.name = "Cafe Green";
    a2.copyright = "(c) Green & co";
    acked(kModifyAd, a2.bytes());
    EXPECT_EQ(db("select id, name, copyright, status, user_num from portal_ad_config where time_id='" + a.time_id + "'"),
              id.substr(0, id.size() - 1) + "|Cafe Green|(c) Green & co|1|2\n");
    EXPECT_NE(root_->read("/webroot/" + a.page()).find("(c) Green &amp; co"), std::string::npos);

    // A count of 0 changes nothing; a count beyond the data deletes only the
    // ids the data holds.
    acked(kDelAds, list({}));
    EXPECT_EQ(db("select count(*) from portal_ad_config"), "3\n");
    Bytes del = list({field(a.time_id, 32)});
    put32(del, 0, 5);
    acked(kDelAds, del);
    EXPECT_EQ(db("select time_id from portal_ad_config order by id"), "1000000000000\n" + b.time_id + "\n");
    for (const char *p : {"/mnt/s_brcmnand/", "/webroot/", "/webroot/images/push_images/"})
        EXPECT_FALSE(root_->exists(std::string(p) + a.picture0) || root_->exists(std::string(p) + a.page()))
            << p << " still holds a file of the deleted ad";
    for (const char *p : {"/mnt/s_brcmnand/", "/webroot/images/push_images/"})
        EXPECT_TRUE(root_->exists(std::string(p) + b.picture0)) << p << b.picture0;
    EXPECT_TRUE(root_->exists("/webroot/" + b.page()));
    EXPECT_TRUE(root_->exists("/webroot/portal_ap_1000000000000.html"));
}

// A placement on an SSID of a running AP reaches that AP as the ad with the
// placement's WeChat part, then the limits; it is listed and counts on its
// ad; deleting it uncounts the ad and tells the APs of its SSID. A delete
// without data gets no reply.
TEST_F(PortalHandlers, PlacementReachesTheApsOfItsSsid)
{
    start_daemon();
    ASSERT_FALSE(HasFailure());
    auto &emu = emulate({ApSpec::make(0, "10.77.0.101")}, test_options());
    emu.start(0);
    DISC_REQUIRE_ANSWER(wait_admitted(0) && wait_running(0), "admit and configure the AP");
    // The AP's report has stored its SSID as enabled.
    ASSERT_TRUE(actest::wait_until(
        [&] {
            return apmgrd_test::sqlite(*root_, apmgrd_test::kApDb,
                                       "select count(*) from ap_ssid where ssid='emu-0' and ssid_en=2") == "1\n";
        }));
    const Ad a = ad_a();
    acked(kSetAd, a.bytes());

    const Bytes put_rec = placement(3, "1700000000100", "", a.name, "emu-0", 1, "wx-app", "shop-1", "s3cret");
    Bytes req = mac_bytes(emu.conf(0).mac);
    req.insert(req.end(), put_rec.begin(), put_rec.end());
    const size_t mark = emu.event_count();
    acked(kAddPut, req, 1);

    auto ad_frame = emu.wait_event([](const Event &e) { return is_frame_of(e, 26); }, actest::kPatience, mark);
    ASSERT_TRUE(ad_frame) << daemon_->output();
    EXPECT_TRUE(apemu::tag_selected(ad_frame->bytes, emu.tag(0)));
    EXPECT_EQ(Bytes(ad_frame->bytes.begin() + 96, ad_frame->bytes.end()),
              ap_ad(a, 3, "emu-0", 1, "wx-app", "shop-1", "s3cret"));
    auto limits = emu.wait_event([](const Event &e) { return is_frame_of(e, 27); }, actest::kPatience, mark);
    ASSERT_TRUE(limits);
    Bytes want_limits(312, 0);
    put32(want_limits, 16, 1);   // SAME_WITH_THE_FIRST_TIME
    put32(want_limits, 20, 2);   // ALL_IP_AUTH_MODE
    EXPECT_EQ(Bytes(limits->bytes.begin() + 96, limits->bytes.end()), want_limits);

    EXPECT_EQ(db("select status, user_num from portal_ad_config where time_id='" + a.time_id + "'"), "1|1\n");
    const Bytes puts = data_of(ask(kGetPuts, {}), kGetPuts);
    EXPECT_EQ(puts, list({put_rec}));

    EXPECT_TRUE(ask(kDelPut, {}, 1).empty());
    const size_t mark2 = emu.event_count();
    acked(kDelPut, field("1700000000100", 32), 1);
    auto gone = emu.wait_event([](const Event &e) { return is_frame_of(e, 28); }, actest::kPatience, mark2);
    ASSERT_TRUE(gone) << daemon_->output();
    EXPECT_EQ(gone->bytes.size(), 96u);
    EXPECT_TRUE(apemu::tag_selected(gone->bytes, emu.tag(0)));
    EXPECT_EQ(db("select status, user_num from portal_ad_config where time_id='" + a.time_id + "'"), "0|0\n");
    EXPECT_EQ(db("select count(*) from portal_ad_put"), "0\n");
}

// The portal switch: the flag file follows enable and disable, and the
// state request reports it as a 32-byte text.
TEST_F(PortalHandlers, PortalSwitchFollowsTheFlagFile)
{
    start_daemon();
    ASSERT_FALSE(HasFailure());
    auto state = [&] {
        Bytes d = data_of(ask(kPortalState, {}), kPortalState);
        return d.size() == 32 ? text_at(d, 0, 32) + (std::all_of(d.begin() + 5, d.end(), [](uint8_t c) { return c == 0; }) ? "" : "+junk")
                              : "size " + std::to_string(d.size());
    };
    EXPECT_EQ(state(), "false");
    acked(kPortalOn, Bytes(4, 0));
    EXPECT_EQ(root_->read(PORTAL_FLAG), "1\n");
    EXPECT_EQ(state(), "true");
    acked(kPortalOff, Bytes(4, 0));
    EXPECT_FALSE(root_->exists(PORTAL_FLAG));
    EXPECT_EQ(state(), "false");
}

// The language switch: the live default ad becomes the other language's
// copy (the old one kept as that language's backup) and its page is
// written anew; the same language again changes nothing.
TEST_F(PortalHandlers, LanguageSwitchSwapsTheDefaultAd)
{
    start_daemon();
    ASSERT_FALSE(HasFailure());
    const std::string where = " where time_id='1000000000000'";
    const std::string cn_name = db("select name from portal_ad_config" + where);
    const std::string en_name = db("select name from portal_ad_config_en_back" + where);
    ASSERT_NE(cn_name, en_name);
    ASSERT_EQ(root_->read("/mnt/s_brcmnand/cur_ad_lang"), "cn\n");
    const std::string page = "portal_ap_1000000000000.html";
    const std::string cn_page = root_->read("/webroot/" + page);
    ASSERT_FALSE(cn_page.empty());

    // No reply: the request is done once the language file says so.
    EXPECT_TRUE(ask(kSysLang, field("en", 2)).empty());
    ASSERT_TRUE(actest::wait_until([&] { return root_->read("/mnt/s_brcmnand/cur_ad_lang") == "en\n"; }));
    EXPECT_EQ(db("select name from portal_ad_config" + where), en_name);
    EXPECT_EQ(db("select name from portal_ad_config_cn_back" + where), cn_name);
    EXPECT_EQ(db("select count(*) from portal_ad_config" + where), "1\n");
    for (const char *dir : {"/mnt/s_brcmnand/", "/webroot/"}) {
        const std::string now = root_->read(dir + page);
        EXPECT_NE(now, cn_page) << dir;
        EXPECT_NE(now.find(en_name.substr(0, en_name.size() - 1)), std::string::npos) << dir;
    }
    const std::string en_page = root_->read("/webroot/" + page);
    EXPECT_TRUE(ask(kSysLang, field("en", 2)).empty());
    EXPECT_EQ(ask(kPortalState, {}).size(), 52u);   // the switch request is done
    EXPECT_EQ(root_->read("/webroot/" + page), en_page);
    EXPECT_EQ(db("select name from portal_ad_config" + where), en_name);
}

// An ad stored under the time id "1" (no real one: those are 13 digits) is
// deleted with its row only; the files whose names hold that digit are no
// ad's and stay.
TEST_F(PortalHandlers, ShortTimeIdDeletesTheAdsRowButNoFile)
{
    start_daemon();
    ASSERT_FALSE(HasFailure());
    const std::vector<std::string> kept = {"/webroot/jquery-1.js", "/webroot/v1.css",
                                           "/webroot/images/push_images/logo_1.png", "/mnt/s_brcmnand/backup_1.cfg"};
    for (const std::string &f : kept)
        root_->write(f, "keep");
    Ad one = ad_a();
    one.time_id = "1";
    one.logo = one.qrcode = one.picture0 = "";
    const std::string row = "select count(*) from portal_ad_config where time_id='1';";
    acked(kSetAd, one.bytes());
    ASSERT_TRUE(actest::wait_until([&] { return db(row) == "1\n"; })) << db(row);
    acked(kDelAds, list({field("1", 32)}));
    EXPECT_TRUE(actest::wait_until([&] { return db(row) == "0\n"; })) << db(row);
    for (const std::string &f : kept)
        EXPECT_EQ(root_->read(f), "keep") << f;
}

namespace {

// A web user (488 bytes).
Bytes web_user(const std::string &name, const std::string &password, const std::string &describe,
               const std::string &time, uint32_t uselimit)
{
    Bytes b(488, 0);
    put32(b, 8, uselimit);
    put32(b, 12, time == "00:00" ? 0 : 1);
    put(b, 16, time);
    put(b, 64, name);
    put(b, 80, password);
    put(b, 96, describe);
    return b;
}

// The same with the account's current name (a change or a delete).
Bytes web_user_named(const std::string &last, const std::string &name)
{
    Bytes b = web_user(name, "pw", "", "00:00", 5);
    put(b, 48, last);
    return b;
}

} // namespace

// A list of web users is stored whole, past the 1000 accounts the reply has
// room for: added, renamed and deleted, every record the request carries.
TEST_F(PortalHandlers, WebUserListsAreAppliedWhole)
{
    start_daemon();
    ASSERT_FALSE(HasFailure());
    constexpr int kUsers = 1001;
    std::vector<Bytes> add, rename, del;
    for (int i = 0; i < kUsers; ++i) {
        const std::string n = std::to_string(i);
        add.push_back(web_user_named("", "u" + n));
        rename.push_back(web_user_named("u" + n, "v" + n));
        del.push_back(web_user_named("v" + n, ""));
    }
    auto rows = [&](const std::string &like) {
        return db("select count(*) from portal_ad_web where user_name like '" + like + "';");
    };
    const std::string all = std::to_string(kUsers) + "\n";

    acked(kAddWebUser, list(add));
    EXPECT_TRUE(actest::wait_until([&] { return rows("u%") == all; })) << rows("u%");
    // The reply carries the first 1000.
    Bytes users = data_of(ask(kGetWebUsers, {}), kGetWebUsers);
    ASSERT_EQ(users.size(), 4u + 1000u * 488u);
    EXPECT_EQ(get32(users, 0), 1000u);

    acked(kModifyWebUser, list(rename));
    EXPECT_TRUE(actest::wait_until([&] { return rows("v%") == all; })) << rows("v%");
    EXPECT_EQ(rows("u%"), "0\n");

    acked(kDelWebUser, list(del));
    EXPECT_TRUE(actest::wait_until([&] { return rows("%") == "0\n"; })) << rows("%");
}

// Two web users where the database refuses the second: the first stays
// stored, is listed by code 66 and is known to libmxu (a login with it is
// accepted at the AP); the second is neither listed nor accepted.
TEST_F(PortalHandlers, RefusedSecondWebUserLeavesTheFirstStoredListedAndKnown)
{
    start_daemon();
    ASSERT_FALSE(HasFailure());
    auto &emu = emulate({ApSpec::make(0, "10.77.0.101")}, test_options());
    emu.start(0);
    DISC_REQUIRE_ANSWER(wait_admitted(0) && wait_running(0), "admit and configure the AP");

    db("create trigger refuse before insert on portal_ad_web when new.user_name='bea' "
       "begin select raise(abort,'refused'); end;");
    const Bytes anna = web_user("anna", "pw1", "desk", "00:00", 5);
    const Bytes bea = web_user("bea", "pw2", "desk", "00:00", 5);
    acked(kAddWebUser, list({anna, bea}));
    ASSERT_TRUE(daemon_->wait_output("insert error ret=19,errmsg=refused\n")) << daemon_->output();

    EXPECT_EQ(data_of(ask(kGetWebUsers, {}), kGetWebUsers), list({anna}));
    EXPECT_EQ(db("select user_name from portal_ad_web;"), "anna\n");
    expect_portal_verdicts(emu, 0, *daemon_,
                           {{"the stored user", portal_check_of(4, "anna", "pw1"), 15},
                            {"the refused user", portal_check_of(4, "bea", "pw2"), 12}});
}

// Web users and lists given over the control socket are read back as
// stored, and after a restart decide the very first portal checks: the
// start-up hands them to libmxu before any AP is heard.
TEST_F(PortalHandlers, UsersAndListsGivenBeforeARestartDecideTheFirstChecks)
{
    start_daemon();
    ASSERT_FALSE(HasFailure());
    const Bytes anna = web_user("anna", "pw1", "desk", "00:00", 5);
    acked(kAddWebUser, list({anna}));
    Bytes users = data_of(ask(kGetWebUsers, {}), kGetWebUsers);
    EXPECT_EQ(users, list({anna}));

    // Limits: re-authentication 5 min, no-traffic 2 min, then one range, one
    // phone number, one MAC.
    Bytes limits(148, 0);
    put32(limits, 0, 1);
    put32(limits, 4, 5);
    put32(limits, 8, 2);
    put32(limits, 12, 0);
    put32(limits, 16, 1);
    put(limits, 20, "third");
    Bytes req = limits;
    for (const Bytes &l : {list({field("10.0.0.1-10.0.0.9", 32)}), list({field("13800138000", 32)}),
                           list({field("a0:b1:c2:d3:e4:f5", 32)})})
        req.insert(req.end(), l.begin(), l.end());
    acked(kSetLimits, req);
    EXPECT_EQ(data_of(ask(kGetLimits, {}), kGetLimits), req);

    ASSERT_TRUE(daemon_->stop());
    std::filesystem::remove(root_->path("/etc/ac_conf"));
    std::filesystem::remove(root_->path("/var/ac_socket"));
    start_daemon();
    ASSERT_FALSE(HasFailure());
    auto &emu = emulate({ApSpec::make(0, "10.77.0.101")}, test_options());
    emu.start(0);
    DISC_REQUIRE_ANSWER(wait_admitted(0) && wait_running(0), "admit and configure the AP");

    expect_stored_portal_verdicts(emu, 0, *daemon_);
}
