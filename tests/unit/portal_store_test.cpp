// The portal store on a real policy database: ads with their files, the
// default ads of both languages and the language switch, the authentication
// settings and the placements. libmxu's tables and the page generator are
// recording fakes here.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_sql.h"
#include "ac_sql_portal.h"
#include "main.h"
#include "mxu_ap_portal.h"
#include "portal_page.h"
#include "sql_test_util.h"

namespace {

// What the fakes below have been told, kept in one global that SetUp replaces. Page and engine
// calls share the one list, so a test can check their order against each other and not just that
// they happened.
struct Seen {
    std::vector<std::string> calls;       // engine and page calls, in order
    std::function<void()> while_adding;   // run inside the engine's add, when set
    std::vector<uint64_t> black;
    std::vector<std::string> white;
    std::string page_state;               // "missing" makes the fake page fail
};
Seen g;

} // namespace

// Stands in for the page generator. It logs the mould_url it was given and then overwrites it with
// the name of the finished page, so the log shows whether the store passed a template such as
// ad3.tpl or a page that had been made before.
void recombine_ad_lang_html(portal_ad_info *ad, const char *lang, int flag)
{
    // Two characters of the language are enough and drop a trailing newline: "en\n" is logged as
    // "en". The line must come before mould_url is cleared below.
    g.calls.push_back("page " + std::string(lang).substr(0, 2) + " " + std::to_string(flag) + " " + ad->mould_url);
    // The length is bounded by the field, so a time id that fills it without a terminator is still
    // read within its bounds.
    std::string page = "portal_ap_" + std::string(ad->time_id, strnlen(ad->time_id, sizeof ad->time_id)) + ".html";
    memset(ad->mould_url, 0, sizeof ad->mould_url);
    memcpy(ad->mould_url, page.data(), std::min(page.size(), sizeof ad->mould_url - 1));
}

extern "C" {
// Gives an address to users with uselimit 0 and to no others. In the reply test anna (limit 0)
// therefore comes back with a MAC and bob (limit 5) with an empty one.
int mxu_get_web_mac_from_file(ac_web_user *u)
{
    if (u->uselimit == 0)
        strcpy(u->web_mac[0], "00:11:22:33:44:55");
    return 0;
}
int mxu_get_web_state(ac_web_user *u)
{
    // The rows in the reply test hold state 0 and 2, so a 1 in anna's reply shows that the
    // engine's answer wins over the stored column.
    u->state = 1;
    return 0;
}
int mxu_ap_portal_add_web_user(int count, const ac_web_user *users)
{
    // The hook is taken out of the global before it runs, so it fires for one add only. The
    // moved-out function lives until the call ends, which keeps its captures valid meanwhile. It
    // runs before the add is logged, so an engine call that slips in during the hook appears ahead
    // of the add.
    if (g.while_adding)
        std::exchange(g.while_adding, nullptr)();
    g.calls.push_back("add " + std::to_string(count) + " " + users[0].username);
    return 0;
}
int mxu_ap_portal_update_web_user(const ac_web_user *u)
{
    // Both names are logged because last_username says which user is meant and username what it is
    // called from now on: "update anna>bea".
    g.calls.push_back(std::string("update ") + u->last_username + ">" + u->username);
    return 0;
}
int mxu_ap_portal_del_web_user(const ac_web_user *u)
{
    // A delete carries its user in last_username; username is left empty by the tests that delete.
    g.calls.push_back(std::string("del ") + u->last_username);
    return 0;
}
int mxu_init_white_mac_list(const mac_white_list *list)
{
    g.calls.push_back("white");
    // The engine's list is replaced as a whole, so an empty list from the store must leave this
    // one empty too.
    g.white.clear();
    for (int i = 0; i < list->num; i++)
        g.white.emplace_back(list->mac[i], strnlen(list->mac[i], 18));
    // The fake accepts what it gets; the tests make failures happen in the database instead, by
    // triggers and a commit hook.
    return 0;
}
int mxu_ap_portal_init_black_list(const phone_black_list *list)
{
    g.calls.push_back("black");
    // Phones reach the engine as 64-bit numbers although the table keeps them as text;
    // 1390013900012345 would not fit in 32 bits.
    g.black.assign(list->phone_num, list->phone_num + list->black_num);
    return 0;
}
} // extern "C"

namespace {

using sqltest::kApFile;
using sqltest::kPolicyFile;
using sqltest::raw_column;
using sqltest::raw_exec;

actest::ScratchRoot &root()
{
    return sqltest::root();
}

// Fills a fixed text field. N comes from the array type, so a plain pointer does not compile here.
// Text is cut to N-1 bytes, which keeps the terminator, and the rest of the field is zero, which
// the memcmp checks on whole records depend on.
template <size_t N>
void put(char (&field)[N], const std::string &text)
{
    memset(field, 0, N);
    memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// An ad with every text field set, with quotes and non-ASCII among them.
portal_ad_info sample_ad(const std::string &time_id, const std::string &name)
{
    portal_ad_info ad;
    // Clears padding and the fields not set below as well, since a record read back is compared
    // byte by byte.
    memset(&ad, 0, sizeof ad);
    ad.index = 0;
    ad.mould = 3;
    ad.auth_type = 0x93;
    ad.call_serv = 2;
    put(ad.mould_url, "portal_ap_" + time_id + ".html");
    put(ad.ad_name, name);
    // A single quote would end an SQL literal early if the store pasted the text into a statement
    // unescaped.
    put(ad.call_passwd, "pw'd");
    put(ad.call_id, "id-1");
    put(ad.weixin_id, "wx'id");
    // Two bytes of UTF-8 for one letter. The space after them is no hex digit and so ends the \xa9
    // escape.
    put(ad.weixin_name, "Caf\xc3\xa9 <b>");
    put(ad.weixin_qrcode, "img_P_" + time_id + "_q.jpg");
    put(ad.call_signature, "sig");
    put(ad.logo_link, "img_P_" + time_id + "_l.jpg");
    for (int i = 0; i < 4; i++) {
        put(ad.picture[i], "img_P_" + time_id + "_" + std::to_string(i) + ".jpg");
        put(ad.pic_name[i], "cap \"" + std::to_string(i) + "\"");
        put(ad.pic_link[i], "https://example.org/" + std::to_string(i));
        put(ad.navigation_name[i], "nav" + std::to_string(i));
        put(ad.navigation[i], "http://n/" + std::to_string(i));
    }
    put(ad.jump_link, "https://jump/");
    // Must come back unchanged; a store that used the text as a printf format would lose the %s.
    put(ad.call_content, "code %s");
    // A long value, so that a store that shortens long text fails the whole-record comparison.
    put(ad.copyright, std::string(255, 'c'));
    put(ad.time_id, time_id);
    return ad;
}

std::string one(const std::string &sql)
{
    auto v = raw_column(kPolicyFile, sql);
    return v.empty() ? "<none>" : v[0];
}

class PortalStore : public ::testing::Test {
protected:
    // The language is process-wide and some tests change it, so it is put back to Chinese here
    // rather than left to the test before. If the files can't be made, the fatal assertion keeps
    // the test body from running.
    void SetUp() override
    {
        g = Seen{};
        ASSERT_TRUE(sqltest::fresh_files());
        ac_sys_lang_set("cn");
    }
    void TearDown() override { sqltest::remove_files(); }
};

// ------------------------------------------------------------------ ads

TEST_F(PortalStore, AdIsStoredAndReadBackWholeWithItsStatus)
{
    portal_ad_info ad = sample_ad("1712345678901", "Bob's ad");
    ASSERT_EQ(sqlite_portal_ad_config(&ad), 0);
    portal_ad_info def = sample_ad(PORTAL_DEFAULT_TIME_ID, "default");
    ASSERT_EQ(sqlite_portal_ad_config(&def), 0);

    // A new ad starts unused, with status 0. The ad with the default time id starts with status 1
    // although its use count is 0 as well.
    EXPECT_EQ(one("select status||'/'||user_num from portal_ad_config where time_id='1712345678901'"), "0/0");
    EXPECT_EQ(one("select status||'/'||user_num from portal_ad_config where time_id='1000000000000'"), "1/0");

    // Both lookups, by time id and by name, must fill the record in the same way, so one
    // expectation serves for the two.
    for (int by_name = 0; by_name < 2; by_name++) {
        portal_ad_info got;
        memset(&got, 0, sizeof got);
        ASSERT_EQ(by_name ? sqlite_get_portal_ad_by_name(&got, "Bob's ad")
                          : sqlite_get_portal_ad_by_time_id(&got, "1712345678901"),
                  0);
        portal_ad_info want = ad;
        // The ad was stored with index 0; as the first row of a fresh table it gets id 1, and that
        // is what the lookup reports.
        want.index = 1; // the row id
        EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << "by_name " << by_name;
    }

    // A missing row leaves the record alone.
    portal_ad_info none;
    // 0x5a is a byte the store would not write by itself, so finding it afterwards proves the
    // record untouched. A missing row also returns 0: callers can't tell "not found" from the
    // result and must preset the record to recognise it.
    memset(&none, 0x5a, sizeof none);
    EXPECT_EQ(sqlite_get_portal_ad_by_time_id(&none, "999"), 0);
    EXPECT_EQ(none.ad_name[0], 0x5a);

    char url[32] = {0};
    char jump[128] = {0};
    EXPECT_EQ(sqlite_get_portal_ad_url_by_name(url, "Bob's ad"), 0);
    EXPECT_STREQ(url, "portal_ap_1712345678901.html");
    EXPECT_EQ(sqlite_get_portal_ad_jump_link_by_name(jump, "Bob's ad"), 0);
    EXPECT_STREQ(jump, "https://jump/");
}

TEST_F(PortalStore, ModifyChangesTheAdButNotItsIdStatusOrCount)
{
    portal_ad_info ad = sample_ad("1712345678901", "A");
    ASSERT_EQ(sqlite_portal_ad_config(&ad), 0);
    // Values an ad edit doesn't own are set behind the store's back; if modify wrote the whole
    // row, they would fall back from 1 and 4.
    raw_exec(kPolicyFile, "update portal_ad_config set status=1,user_num=4");
    put(ad.ad_name, "A'2");
    put(ad.copyright, "new");
    // The row is found by its time id. An index of 77 in the request must neither pick another row
    // nor change the id, which stays 1.
    ad.index = 77;
    ASSERT_EQ(sqlite_portal_ad_info_modify(&ad), 0);
    EXPECT_EQ(one("select id||'/'||name||'/'||copyright||'/'||status||'/'||user_num from portal_ad_config"),
              "1/A'2/new/1/4");
    // A time id without a row is no error and does not insert one, so the table still holds one
    // ad.
    portal_ad_info other = sample_ad("55", "x");
    EXPECT_EQ(sqlite_portal_ad_info_modify(&other), 0);
    EXPECT_EQ(one("select count(*) from portal_ad_config"), "1");
}

TEST_F(PortalStore, DamagedRowsReadAsEmptyCutAndZero)
{
    // SQLite stores a value of the wrong type in a column, so a reader must cope with it. This row
    // has text where numbers belong, a NULL, a name longer than its field, and columns that are
    // not given at all.
    raw_exec(kPolicyFile, "insert into portal_ad_config(id,name,mould,mould_url,auth_type,time_id) values"
                          "(300,'" + std::string(60, 'n') + "','x',NULL,'9z','7')");
    portal_ad_info got;
    memset(&got, 0, sizeof got);
    ASSERT_EQ(sqlite_get_portal_ad_by_time_id(&got, "7"), 0);
    // The index field keeps the low byte of the row id: 300 is 256 + 44, so 44 is read.
    EXPECT_EQ(got.index, 300 & 0xff);
    // The 60 characters are cut to 31, which leaves the last byte of the field for the terminator.
    EXPECT_EQ(std::string(got.ad_name), std::string(31, 'n'));
    EXPECT_EQ(got.mould, 0);
    // Numbers are read up to the first character that isn't a digit: "9z" gives 9, and "x" above
    // gives 0.
    EXPECT_EQ(got.auth_type, 9);
    EXPECT_STREQ(got.mould_url, "");
    EXPECT_STREQ(got.copyright, "");
}

TEST_F(PortalStore, SummariesAndFileNamesInTableOrderUpToTheReplysRoom)
{
    // Preset to -1, so the 0 expected for an empty table has to be written by the call.
    int count = -1;
    portal_ad_info_simple_with_pic_name sum[PORTAL_AD_SIMPLE_MAX];
    ASSERT_EQ(sqlite_get_portal_ad_info_simple_with_pic_name(&count, sum), 0);
    EXPECT_EQ(count, 0);

    // Twelve ads are more than a summary reply takes but fit the picture list, so the same table
    // shows the cut in the first and the full count in the second.
    for (int i = 0; i < 12; i++) {
        portal_ad_info ad = sample_ad(std::to_string(100 + i), "ad" + std::to_string(i));
        ASSERT_EQ(sqlite_portal_ad_config(&ad), 0);
    }
    raw_exec(kPolicyFile, "update portal_ad_config set status=1 where time_id='101'");
    ASSERT_EQ(sqlite_get_portal_ad_info_simple_with_pic_name(&count, sum), 0);
    ASSERT_EQ(count, PORTAL_AD_SIMPLE_MAX);
    EXPECT_STREQ(sum[1].ad_name, "ad1");
    EXPECT_STREQ(sum[1].time_id, "101");
    EXPECT_EQ(sum[1].mould, 3);
    EXPECT_EQ(sum[1].state, 1);
    EXPECT_EQ(sum[0].state, 0);
    // The order within pic_name is fixed: the page, the logo, the QR code, then the four pictures.
    const char *files[7] = {"portal_ap_101.html", "img_P_101_l.jpg", "img_P_101_q.jpg", "img_P_101_0.jpg",
                            "img_P_101_1.jpg",    "img_P_101_2.jpg", "img_P_101_3.jpg"};
    for (int i = 0; i < 7; i++)
        EXPECT_STREQ(sum[1].pic_name[i], files[i]) << i;

    portal_ad_info_simple simple[PORTAL_AD_SIMPLE_MAX];
    ASSERT_EQ(sqlite_get_portal_ad_ifno_simple(&count, simple), 0);
    EXPECT_EQ(count, PORTAL_AD_SIMPLE_MAX);
    EXPECT_STREQ(simple[9].ad_name, "ad9");

    // Cleared first, because the call fills in the file names and leaves the other fields alone;
    // the empty ad_name below relies on that.
    std::vector<portal_ad_info> pics(PORTAL_AD_PIC_MAX);
    memset(pics.data(), 0, pics.size() * sizeof pics[0]);
    ASSERT_EQ(sqlite_get_portal_all_ad_pic_info(&count, pics.data()), 0);
    EXPECT_EQ(count, 12);
    EXPECT_STREQ(pics[11].weixin_qrcode, "img_P_111_q.jpg");
    EXPECT_STREQ(pics[11].ad_name, ""); // only the file names
    portal_ad_info one_ad;
    memset(&one_ad, 0, sizeof one_ad);
    // The id here is the time id and not the row id: the twelve rows have ids 1 to 12, and "105"
    // is the sixth ad.
    ASSERT_EQ(sqlite_get_portal_ad_pic_by_id("105", &one_ad), 0);
    EXPECT_STREQ(one_ad.picture[3], "img_P_105_3.jpg");
    EXPECT_STREQ(one_ad.pic_name[0], "");
}

// Files of two ads whose ids contain each other's digits, and the default
// ad's, in the three directories.
void make_ad_files()
{
    // The longer id ends in the shorter one, so a delete that looked for the digits anywhere in a
    // name would take the other ad's files with it.
    for (const char *dir : {"/mnt/s_brcmnand/", "/webroot/", "/webroot/images/push_images/"}) {
        for (const char *id : {"1712345678901", "91712345678901", "1712345678901", PORTAL_DEFAULT_TIME_ID}) {
            root().write(std::string(dir) + "img_P_" + id + "_0.jpg", "x");
            root().write(std::string(dir) + "portal_ap_" + id + ".html", "x");
        }
    }
    // A directory with the id in its name and a file inside, so removing it takes a recursive
    // delete.
    root().write("/webroot/1712345678901_dir/inner.txt", "x");
    // Carries no time id and has to outlive the deletes in the same directory.
    root().write("/mnt/s_brcmnand/cur_ad_lang", "cn\n");
}

TEST_F(PortalStore, DeleteRemovesTheAdsOwnFilesOnly)
{
    make_ad_files();
    portal_ad_info a = sample_ad("1712345678901", "a");
    portal_ad_info b = sample_ad("91712345678901", "b");
    portal_ad_info d = sample_ad(PORTAL_DEFAULT_TIME_ID, "d");
    for (auto *ad : {&a, &b, &d})
        ASSERT_EQ(sqlite_portal_ad_config(ad), 0);

    // The delete takes a count and a pointer to the first of several 32-byte slots lying one after
    // another, hence the two-dimensional array and ids[0] below.
    char ids[3][32] = {};
    put(ids[0], "1712345678901");
    put(ids[1], "4242"); // no row: nothing removed
    // Deleting the default ad drops its row but keeps its files: the checks below find those files
    // in the three directories while the table holds just the 9171... ad.
    put(ids[2], PORTAL_DEFAULT_TIME_ID);
    ASSERT_EQ(sqlite_portal_ad_del(3, ids[0]), 0);

    for (const char *dir : {"/mnt/s_brcmnand/", "/webroot/", "/webroot/images/push_images/"}) {
        SCOPED_TRACE(dir);
        EXPECT_FALSE(root().exists(std::string(dir) + "img_P_1712345678901_0.jpg"));
        EXPECT_FALSE(root().exists(std::string(dir) + "portal_ap_1712345678901.html"));
        EXPECT_TRUE(root().exists(std::string(dir) + "img_P_91712345678901_0.jpg"));
        EXPECT_TRUE(root().exists(std::string(dir) + "portal_ap_91712345678901.html"));
        EXPECT_TRUE(root().exists(std::string(dir) + "img_P_1000000000000_0.jpg"));
        EXPECT_TRUE(root().exists(std::string(dir) + "portal_ap_1000000000000.html"));
    }
    EXPECT_FALSE(root().exists("/webroot/1712345678901_dir"));
    EXPECT_TRUE(root().exists("/mnt/s_brcmnand/cur_ad_lang"));
    EXPECT_EQ(raw_column(kPolicyFile, "select time_id from portal_ad_config"),
              std::vector<std::string>{"91712345678901"});
}

// A time id shorter than a real one (13 digits, at least 10 taken) still
// deletes its ad's row, but names no file: its digits are in the names of
// files that are no ad's.
TEST_F(PortalStore, ShortTimeIdDeletesTheRowButNoFile)
{
    // Each of these names contains the digit 1, so a plain substring search for the time id "1"
    // would remove all six.
    const std::vector<std::string> files = {
        "/webroot/jquery-1.js", "/webroot/v1.css", "/webroot/images/push_images/logo_1.png",
        "/mnt/s_brcmnand/backup_1.cfg", "/webroot/img_123456789.png", "/webroot/img_1234567890.png"};
    struct Case {
        const char *id;
        std::vector<bool> stays; // per file
    } cases[] = {
        {"1", {true, true, true, true, true, true}},
        {"123456789", {true, true, true, true, true, true}},
        {"1234567890", {true, true, true, true, true, false}},
    };
    // The files are written again in each round, so a file removed in one case can't distort the
    // next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        for (const std::string &f : files)
            root().write(f, "x");
        portal_ad_info ad = sample_ad(c.id, c.id);
        ASSERT_EQ(sqlite_portal_ad_config(&ad), 0);
        char id[32] = {};
        put(id, c.id);
        ASSERT_EQ(sqlite_portal_ad_del(1, id), 0);
        EXPECT_EQ(one(std::string("select count(*) from portal_ad_config where time_id='") + c.id + "'"), "0");
        // With the ten-digit id only img_1234567890.png goes. img_123456789.png is one digit short
        // of it and stays. The nine-digit id is found in both names yet removes neither, because
        // it is too short to be used for files.
        for (size_t i = 0; i < files.size(); i++)
            EXPECT_EQ(root().exists(files[i]), c.stays[i]) << files[i];
    }
}

TEST_F(PortalStore, DeleteStopsAtTheFirstFailingStatement)
{
    for (const char *id : {"11", "22", "33"}) {
        portal_ad_info ad = sample_ad(id, id);
        ASSERT_EQ(sqlite_portal_ad_config(&ad), 0);
    }
    // The trigger makes the database refuse the second of three deletes. The first is already done
    // and is not taken back, the third is not tried, and the caller gets 255, so the rows 22 and
    // 33 remain.
    raw_exec(kPolicyFile, "create trigger keep22 before delete on portal_ad_config when old.time_id='22' "
                          "begin select raise(abort,'kept'); end");
    char ids[3][32] = {"11", "22", "33"};
    EXPECT_EQ(sqlite_portal_ad_del(3, ids[0]), 255);
    EXPECT_EQ(raw_column(kPolicyFile, "select time_id from portal_ad_config order by id"),
              (std::vector<std::string>{"22", "33"}));
}

// ------------------------------------------------- default ad, language

TEST_F(PortalStore, FirstStartCreatesTheDefaultAdsAndASecondChangesNothing)
{
    // The default picture starts out in the web directory; the check near the end finds its
    // content under /mnt/s_brcmnand, so creating the default ad also copies it there.
    root().write("/webroot/images/push_images/img_P_1000000000000_0.jpg", "pic0");
    // The newline is there on purpose: the language text may end in one, and choosing the table
    // and template must work all the same.
    ac_sys_lang_set("en\n");
    // Six calls but three logged pages: in the second round each table already has its default
    // row, and nothing is generated again.
    for (int start = 0; start < 2; start++) {
        EXPECT_EQ(init_default_portal_ad_config("cn", PORTAL_AD_TABLE_CN_BACK), 0);
        EXPECT_EQ(init_default_portal_ad_config("en", PORTAL_AD_TABLE_EN_BACK), 0);
        EXPECT_EQ(init_default_portal_ad_config(ac_sys_lang_get().text, PORTAL_AD_TABLE), 0);
    }
    // The third entry is the live table, which takes the current language and hence the English
    // template. The flag is 0 when an ad is created and 1 when a language switch rebuilds its
    // page.
    EXPECT_EQ(g.calls, (std::vector<std::string>{"page cn 0 ad3.tpl", "page en 0 ad3_en.tpl",
                                                 "page en 0 ad3_en.tpl"}));
    // The stored mould_url is the finished page and not the template, so the row must be written
    // with what the generator left in the record. File numbers start at 0, which is why the third
    // picture ends in _2.
    for (const char *t : {PORTAL_AD_TABLE, PORTAL_AD_TABLE_CN_BACK, PORTAL_AD_TABLE_EN_BACK})
        EXPECT_EQ(one(std::string("select count(*)||'/'||max(status)||'/'||mould||'/'||auth_type||'/'||mould_url||"
                                  "'/'||picture_three from ") + t + " where time_id='1000000000000'"),
                  "1/1/2/8/portal_ap_1000000000000.html/img_P_1000000000000_2.jpg")
            << t;
    EXPECT_EQ(one("select name from portal_ad_config"), "Default ad");
    EXPECT_NE(one("select name from portal_ad_config_cn_back"), "Default ad");
    EXPECT_EQ(root().read("/mnt/s_brcmnand/cur_ad_lang"), "en\n");
    EXPECT_EQ(root().read("/mnt/s_brcmnand/img_P_1000000000000_0.jpg"), "pic0");
    // A missing language has its own result, 1001, apart from the 255 that refused requests and
    // database failures give.
    EXPECT_EQ(init_default_portal_ad_config(nullptr, PORTAL_AD_TABLE), 1001);
}

TEST_F(PortalStore, LanguageSwitchSwapsTheLiveDefaultAd)
{
    ASSERT_EQ(init_default_portal_ad_config("cn", PORTAL_AD_TABLE_CN_BACK), 0);
    ASSERT_EQ(init_default_portal_ad_config("en", PORTAL_AD_TABLE_EN_BACK), 0);
    ASSERT_EQ(init_default_portal_ad_config("cn", PORTAL_AD_TABLE), 0);
    // The live ad was edited and placed: the edit goes to the backup, the
    // use count stays with the live row.
    raw_exec(kPolicyFile, "update portal_ad_config set copyright='edited',status=1,user_num=3");
    // Read from the table before the switch, to be compared with the backup and with the live ad
    // after switching back.
    const std::string cn_name = one("select name from portal_ad_config");
    // The three set-up calls have logged pages; without this the checks below would count them
    // too.
    g.calls.clear();

    ac_sys_lang_set("en");
    // The question is answered by comparing the current language with the one in cur_ad_lang,
    // which still says cn at this point.
    EXPECT_EQ(check_need_update_default_ad(), 1);
    EXPECT_EQ(default_portal_ad_config_update(), 0);
    // The name comes from the English backup, while status 1 and use count 3 are those of the live
    // row. Placements refer to the live ad whatever its language, so a switch must not reset its
    // count.
    EXPECT_EQ(one("select name||'/'||status||'/'||user_num from portal_ad_config"), "Default ad/1/3");
    EXPECT_EQ(one("select count(*)||'/'||name||'/'||copyright from portal_ad_config_cn_back"),
              "1/" + cn_name + "/edited");
    // The ad already has a page, so the generator gets that page's name instead of a template,
    // along with flag 1.
    EXPECT_EQ(g.calls, (std::vector<std::string>{"page en 1 portal_ap_1000000000000.html"}));
    EXPECT_EQ(root().read("/mnt/s_brcmnand/cur_ad_lang"), "en\n");

    // Same language again: nothing.
    EXPECT_EQ(check_need_update_default_ad(), 0);
    // The update makes the language check itself; calling it without need returns 0 and generates
    // no page.
    EXPECT_EQ(default_portal_ad_config_update(), 0);
    EXPECT_EQ(g.calls.size(), 1u);

    // A missing language file switches even so, and back to Chinese.
    unlink(root().path("/mnt/s_brcmnand/cur_ad_lang").c_str());
    EXPECT_EQ(check_need_update_default_ad(), 1);
    ac_sys_lang_set("cn");
    EXPECT_EQ(default_portal_ad_config_update(), 0);
    // The edit made before the first switch comes back from the Chinese backup, so switching there
    // and back loses nothing.
    EXPECT_EQ(one("select name||'/'||copyright from portal_ad_config"), cn_name + "/edited");
    // Saving the live ad over an existing backup must replace the row; a count of 2 would mean it
    // had been added beside the old one.
    EXPECT_EQ(one("select count(*)||'/'||name from portal_ad_config_en_back"), "1/Default ad");
    EXPECT_EQ(root().read("/mnt/s_brcmnand/cur_ad_lang"), "cn\n");
}

// --------------------------------------------- authentication settings

ac_web_user user(const std::string &last, const std::string &name, const std::string &time, int limit)
{
    ac_web_user u;
    memset(&u, 0, sizeof u);
    // The name under which modify and delete look for the user; an add leaves it empty.
    put(u.last_username, last);
    put(u.username, name);
    put(u.password, "p'w");
    put(u.describle, "desk");
    put(u.time, time);
    u.uselimit = limit;
    return u;
}

TEST_F(PortalStore, WebUsersGoToTheTableThenTheEngine)
{
    ac_web_user add[2] = {user("", "anna", "2030-1-2 03:04", 0), user("", "carl", "00:00", 2)};
    ASSERT_EQ(sqlite_portal_web_user_modify(ADD_WEB_USER, 2, add), 0);
    // The second record names a user that isn't in the table. That is no error: the table stays as
    // it is, but the engine is still told, as "update nobody>x" in the log shows.
    ac_web_user ren[2] = {user("anna", "bea", "00:00", 0), user("nobody", "x", "00:00", 0)};
    ASSERT_EQ(sqlite_portal_web_user_modify(MODIFY_WEB_USER, 2, ren), 0);
    // A modify replaces the other fields along with the name: anna's date has become 00:00.
    EXPECT_EQ(raw_column(kPolicyFile, "select user_name||'/'||psward||'/'||time||'/'||state from portal_ad_web"),
              (std::vector<std::string>{"bea/p'w/00:00/0", "carl/p'w/00:00/0"}));
    ac_web_user del = user("carl", "", "", 0);
    ASSERT_EQ(sqlite_portal_web_user_modify(DEL_WEB_USER, 1, &del), 0);
    // A code with nothing to change returns 0 and adds no engine call to the log.
    EXPECT_EQ(sqlite_portal_web_user_modify(GET_WEB_USER, 1, &del), 0);
    // The engine gets one record at a time, so a request for two users appears as two adds with
    // count 1.
    EXPECT_EQ(g.calls, (std::vector<std::string>{"add 1 anna", "add 1 carl", "update anna>bea", "update nobody>x",
                                                 "del carl"}));
}

// A list whose second record the database refuses: the first stays applied,
// in the table and in the engine, the second and third are not, and the
// answer is 255; whatever the code.
TEST_F(PortalStore, WebUserListStopsAtTheFirstRefusedRecordKeepingThoseBefore)
{
    // One kind of change, the trigger that refuses its second record, and what must then be in the
    // table and in the engine's log. The table is listed in name order, because the check sorts by
    // user_name.
    struct Case {
        const char *what;
        int code;
        const char *trigger;
        std::vector<ac_web_user> users;
        std::vector<std::string> table;
        std::vector<std::string> engine;
    } cases[] = {
        {"add", ADD_WEB_USER, "before insert on portal_ad_web when new.user_name='bad2'",
         {user("", "dora", "00:00", 1), user("", "bad2", "00:00", 1), user("", "emil", "00:00", 1)},
         {"anna", "bad", "carl", "dora"},
         {"add 1 dora"}},
        {"modify", MODIFY_WEB_USER, "before update on portal_ad_web when old.user_name='bad'",
         {user("anna", "anna2", "00:00", 1), user("bad", "bad3", "00:00", 1), user("carl", "carl2", "00:00", 1)},
         {"anna2", "bad", "carl"},
         {"update anna>anna2"}},
        {"delete", DEL_WEB_USER, "before delete on portal_ad_web when old.user_name='bad'",
         {user("anna", "", "", 0), user("bad", "", "", 0), user("carl", "", "", 0)},
         {"bad", "carl"},
         {"del anna"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every round starts from the same three users; anna and carl stand around the one the
        // trigger protects, so both the part before and the part after the refusal can be seen.
        raw_exec(kPolicyFile, "delete from portal_ad_web;"
                              "insert into portal_ad_web(user_name,psward,describe,time,use_limit,state) values"
                              "('anna','pw','d','00:00',1,0),('bad','pw','d','00:00',1,0),"
                              "('carl','pw','d','00:00',1,0)");
        g.calls.clear();
        // Created after the rows are in place, and under a fixed name, so it has to be dropped
        // before the next round can create its own.
        raw_exec(kPolicyFile, std::string("create trigger refuse ") + c.trigger +
                                  " begin select raise(abort,'no'); end");
        EXPECT_EQ(sqlite_portal_web_user_modify(c.code, static_cast<int>(c.users.size()), c.users.data()), 255);
        EXPECT_EQ(raw_column(kPolicyFile, "select user_name from portal_ad_web order by user_name"), c.table);
        EXPECT_EQ(g.calls, c.engine);
        raw_exec(kPolicyFile, "drop trigger refuse");
        // The store is usable again at once: no transaction was left open.
        ac_web_user more = user("", "fred", "00:00", 1);
        ASSERT_EQ(sqlite_portal_web_user_modify(ADD_WEB_USER, 1, &more), 0);
        ac_web_user gone = user("fred", "", "", 0);
        ASSERT_EQ(sqlite_portal_web_user_modify(DEL_WEB_USER, 1, &gone), 0);
    }
}

// Two requests at once (the control socket's and the AC link's): an add,
// and a delete of the same user that commits while the add is still telling
// the engine. The engine hears of them in the order they committed, so it
// ends without the user, as the table does. The delete is given a second to
// overtake; in commit order it cannot, and runs once the add is done.
TEST_F(PortalStore, ConcurrentWebUserRequestsReachTheEngineInCommitOrder)
{
    std::mutex mu;
    std::condition_variable cv;
    bool deleted = false;
    std::thread deleter;
    // Runs on the test's own thread from inside the fake engine's add, at a moment when the table
    // already holds the user but the engine hasn't finished taking it.
    g.while_adding = [&] {
        deleter = std::thread([&] {
            ac_web_user del = user("anna", "", "", 0);
            EXPECT_EQ(sqlite_portal_web_user_modify(DEL_WEB_USER, 1, &del), 0);
            // The flag changes under the mutex that the waiting side checks it with, so the
            // notification can't be lost between its check and its sleep.
            std::lock_guard<std::mutex> hold(mu);
            deleted = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> hold(mu);
        // When the order is kept the wait runs its full second and gives up, which lets the add
        // finish and the delete follow; a passing run therefore takes about that long. The result
        // is ignored, as the order in the log decides the test.
        cv.wait_for(hold, std::chrono::seconds(1), [&] { return deleted; });
    };
    ac_web_user add = user("", "anna", "00:00", 1);
    ASSERT_EQ(sqlite_portal_web_user_modify(ADD_WEB_USER, 1, &add), 0);
    // The log and the table may be read only after the delete has finished, and the thread uses
    // locals of this function.
    deleter.join();
    EXPECT_EQ(raw_column(kPolicyFile, "select count(*) from portal_ad_web"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(g.calls, (std::vector<std::string>{"add 1 anna", "del anna"}));
}

// A commit that fails leaves the table and the engine as they were: the
// engine hears of the records only once the table holds them.
TEST_F(PortalStore, WebUsersWhoseCommitFailsReachNeitherTableNorEngine)
{
    {
        // The hold is confined to a block so that the database is released before the store is
        // called, which needs it for its own work.
        ac_sql_hold hold(policy_db);
        ASSERT_NE(hold.handle(), nullptr);
        // A commit hook that returns non-zero makes SQLite turn the commit into a rollback. The
        // inserts themselves succeed, so the failure comes at the last possible moment.
        sqlite3_commit_hook(hold.handle(), [](void *) { return 1; }, nullptr);
    }
    ac_web_user add[2] = {user("", "anna", "00:00", 1), user("", "bea", "00:00", 1)};
    EXPECT_EQ(sqlite_portal_web_user_modify(ADD_WEB_USER, 2, add), 255);
    {
        ac_sql_hold hold(policy_db);
        // The hook belongs to the connection and would go on refusing later commits, including the
        // retry below.
        sqlite3_commit_hook(hold.handle(), nullptr, nullptr);
    }
    EXPECT_EQ(raw_column(kPolicyFile, "select count(*) from portal_ad_web"), (std::vector<std::string>{"0"}));
    EXPECT_TRUE(g.calls.empty()) << ::testing::PrintToString(g.calls);
    // The same two records go through now, so the failed attempt left neither rows nor an open
    // transaction behind.
    ASSERT_EQ(sqlite_portal_web_user_modify(ADD_WEB_USER, 2, add), 0);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"add 1 anna", "add 1 bea"}));
}

// A reply with room for the part, its data preset to `used` bytes.
std::vector<uint8_t> reply_buf(size_t room, int used)
{
    // The 0xee filling shows which bytes a getter has not written: data in front of its part must
    // keep it, and padding inside its part must not.
    std::vector<uint8_t> buf(sizeof(AC_MSG_PKT) + room, 0xee);
    reinterpret_cast<AC_MSG_PKT *>(buf.data())->msg_data_len = used;
    return buf;
}

TEST_F(PortalStore, RepliesAppendUsersPhonesAndMacsAtTheEnd)
{
    raw_exec(kPolicyFile, "insert into portal_ad_web(user_name,psward,describe,time,use_limit,state) values"
                          "('anna','pw','d','2030-1-2 03:04',0,0),('bob','x',NULL,'00:00',5,2)");
    raw_exec(kPolicyFile, "insert into portal_ad_phone values('13800138000'),('139001390001234')");
    raw_exec(kPolicyFile, "insert into portal_ad_mac values('aa:bb:cc:dd:ee:ff'),('00:11:22:33:44:55:66')");

    // Room for 8 bytes already in the reply plus the largest size of the three parts, which the
    // getters append one after another while moving msg_data_len on.
    auto buf = reply_buf(8 + PORTAL_WEB_USER_REPLY_SIZE + PORTAL_PHONE_REPLY_SIZE + PORTAL_MAC_REPLY_SIZE, 8);
    auto *reply = reinterpret_cast<AC_MSG_PKT *>(buf.data());
    ASSERT_EQ(sqlite_portal_web_user_get(reply), 0);
    // The 8 bytes present, a 4-byte count and two records of 488 bytes: 988.
    ASSERT_EQ(reply->msg_data_len, 8 + 4 + 2 * 488);
    EXPECT_EQ(reply->data[0], 0xee); // what was there stays
    uint32_t n = 0;
    memcpy(&n, reply->data + 8, 4);
    EXPECT_EQ(n, 2u);
    // Copied out instead of cast in place, because the records start 12 bytes into the data, where
    // their alignment isn't assured.
    ac_web_user u[2];
    memcpy(u, reply->data + 12, sizeof u);
    EXPECT_STREQ(u[0].username, "anna");
    // A real date sets the flag; 00:00 stands for no end time and leaves it 0, as bob's record
    // shows.
    EXPECT_EQ(u[0].time_flag, 1);
    EXPECT_EQ(u[0].state, 1);
    EXPECT_STREQ(u[0].web_mac[0], "00:11:22:33:44:55");
    EXPECT_STREQ(u[1].time, "00:00");
    EXPECT_EQ(u[1].time_flag, 0);
    EXPECT_EQ(u[1].uselimit, 5);
    EXPECT_STREQ(u[1].web_mac[0], "");
    EXPECT_STREQ(u[1].last_username, "");

    int at = reply->msg_data_len;
    ASSERT_EQ(sqlite_get_portal_ad_black_ph_info(reply), 0);
    ASSERT_EQ(sqlite_get_portal_ad_white_mac_info(reply), 0);
    ASSERT_EQ(reply->msg_data_len, at + 4 + 64 + 4 + 64);
    // Expected bytes of both lists: a count, then two 32-byte entries, twice over, so counts at 0
    // and 68 and entries at 4, 36, 72 and 104. The rest must be zero and not the 0xee of the
    // buffer.
    std::vector<uint8_t> want(4 + 64 + 4 + 64, 0);
    want[0] = 2;
    memcpy(&want[4], "13800138000", 11);
    // The stored number has 15 digits and is cut to 11 in the reply; the second MAC below is cut
    // to 17 characters in the same way.
    memcpy(&want[36], "13900139000", 11);
    want[68] = 2;
    memcpy(&want[72], "aa:bb:cc:dd:ee:ff", 17);
    memcpy(&want[104], "00:11:22:33:44:55", 17);
    EXPECT_EQ(std::vector<uint8_t>(reply->data + at, reply->data + reply->msg_data_len), want);
}

TEST_F(PortalStore, AccessCodeAndWechatPageKeepOneRow)
{
    access_code_config ac;
    memset(&ac, 0, sizeof ac);
    ac.type = 2;
    ac.use_time = 30;
    ac.expire_time = 7;
    put(ac.des, "it's a code");
    put(ac.logo_pic_name, "logo.png");
    ASSERT_EQ(sqlite_set_portal_access_code_conf(&ac), 0);
    // Saving a second time with another type must replace the row: one row is left, with type 3.
    ac.type = 3;
    ASSERT_EQ(sqlite_set_portal_access_code_conf(&ac), 0);
    access_code_config got;
    memset(&got, 0, sizeof got);
    // Preset to show that the getter leaves url alone.
    put(got.url, "kept");
    ASSERT_EQ(sqlite_get_portal_access_code_conf(&got), 0);
    EXPECT_EQ(one("select count(*) from portal_ad_access_code"), "1");
    EXPECT_EQ(got.type, 3);
    EXPECT_EQ(got.use_time, 30);
    EXPECT_STREQ(got.des, "it's a code");
    EXPECT_STREQ(got.url, "kept");

    weixin_wifi_config wx;
    memset(&wx, 0, sizeof wx);
    // 32 bytes is the longest SSID that Wi-Fi allows.
    put(wx.ssid, std::string(32, 's'));
    put(wx.store_name, "shop'1");
    wx.store_web.ad_module = 4;
    put(wx.store_web.title_url, std::string(128, 'u'));
    put(wx.store_web.pic_info[2].pic_name, "p3.jpg");
    put(wx.store_web.pic_info[1].pic_title_second, "second");
    put(wx.store_web.dev_no, "dev");
    put(wx.store_web.logo_pic, "logo.jpg");
    ASSERT_EQ(sqlite_set_portal_ad_weixin(&wx), 0);
    ASSERT_EQ(sqlite_set_portal_ad_weixin(&wx), 0);
    EXPECT_EQ(one("select count(*) from portal_ad_weixin"), "1");
    weixin_wifi_config back;
    memset(&back, 0, sizeof back);
    ASSERT_EQ(sqlite_get_portal_ad_weixin_cfg(&back), 0);
    // The comparison covers the nested page and picture texts too, including those left empty,
    // which must come back as zeros.
    EXPECT_EQ(memcmp(&back, &wx, sizeof wx), 0);
    image_wechat img;
    memset(&img, 0, sizeof img);
    sqlite_get_portal_ad_weixin_pic_name(&img);
    EXPECT_STREQ(img.log_name, "logo.jpg");
    // The picture names count from 1 and the array from 0, so pic_info[2] is returned as
    // ad_3_name.
    EXPECT_STREQ(img.ad_3_name, "p3.jpg");
}

// A limits request: the limits, then the three lists.
std::vector<uint8_t> limits_request(uint32_t no_rate, const std::vector<std::string> &ips,
                                    const std::vector<std::string> &phones, const std::vector<std::string> &macs)
{
    std::vector<uint8_t> data(sizeof(ac_auth_limit), 0);
    ac_auth_limit lim;
    memset(&lim, 0, sizeof lim);
    lim.dx_auth_once = 1;
    lim.interval_auth_time = 5;
    lim.no_rate_time = no_rate;
    lim.twice_jump_mode = 2;
    lim.ip_auth_mode = 0;
    put(lim.third_auth, "third'");
    memcpy(data.data(), &lim, sizeof lim);
    // The order in the request is addresses, phones, MACs. Each list is a 4-byte count in host
    // order and 32 bytes per entry, so lists of 2, 2 and 1 add 3 * 4 + 5 * 32 = 172 bytes after
    // the limits.
    for (const auto *list : {&ips, &phones, &macs}) {
        uint32_t n = (uint32_t)list->size();
        data.insert(data.end(), (uint8_t *)&n, (uint8_t *)&n + 4);
        for (const auto &t : *list) {
            // Entries are padded with zeros; a text of 32 bytes or more fills its slot and has no
            // terminator.
            uint8_t e[32] = {0};
            memcpy(e, t.data(), std::min<size_t>(t.size(), 32));
            data.insert(data.end(), e, e + 32);
        }
    }
    std::vector<uint8_t> buf(sizeof(AC_MSG_PKT) + data.size(), 0);
    auto *req = reinterpret_cast<AC_MSG_PKT *>(buf.data());
    req->msg_data_len = (int32_t)data.size();
    memcpy(req->data, data.data(), data.size());
    return buf;
}

TEST_F(PortalStore, LimitsRequestReplacesLimitsListsAndTheEnginesLists)
{
    auto buf = limits_request(5, {"10.0.0.5", "10.0.0.1-10.0.0.9"}, {"13800138000", "1390013900012345"},
                              {"aa:bb:cc:dd:ee:ff"});
    ASSERT_EQ(sqlite_set_portal_ad_global_cfg(reinterpret_cast<AC_MSG_PKT *>(buf.data())), 0);
    // no_rate_time is multiplied by 60 for the running check: 5 gives 300.
    EXPECT_EQ(portal_qos_check_time.load(), 300);
    // The column names differ from the fields: the 2 of twice_jump_mode is in interval_auth_type,
    // the 0 of ip_auth_mode in ip_auth_type and the 1 of dx_auth_once in call_auth_type.
    EXPECT_EQ(one("select interval_auth_time||'/'||no_rate_time||'/'||interval_auth_type||'/'||ip_auth_type||'/'||"
                  "call_auth_type||'/'||third_auth from portal_ad_limit"),
              "5/5/2/0/1/third'");
    EXPECT_EQ(raw_column(kPolicyFile, "select phone_num from portal_ad_phone"),
              (std::vector<std::string>{"13800138000", "1390013900012345"}));
    EXPECT_EQ(g.black, (std::vector<uint64_t>{13800138000ull, 1390013900012345ull}));
    EXPECT_EQ(g.white, (std::vector<std::string>{"aa:bb:cc:dd:ee:ff"}));
    ac_ip_auth ip;
    memset(&ip, 0, sizeof ip);
    ASSERT_EQ(sqlite_get_portal_ad_ip_info(&ip), 0);
    EXPECT_EQ(ip.num, 2);
    EXPECT_STREQ(ip.ip_range[1], "10.0.0.1-10.0.0.9");
    ac_auth_limit lim;
    memset(&lim, 0, sizeof lim);
    ASSERT_EQ(sqlite_get_portal_ad_global_info(&lim), 0);
    EXPECT_EQ(lim.twice_jump_mode, 2u);
    EXPECT_STREQ(lim.third_auth, "third'");

    // Empty lists empty the tables and the engine's lists.
    g.calls.clear();
    // Empty lists are an order to clear, not a sign that nothing changed, so the engine must be
    // called for both of its lists even so.
    buf = limits_request(0, {}, {}, {});
    ASSERT_EQ(sqlite_set_portal_ad_global_cfg(reinterpret_cast<AC_MSG_PKT *>(buf.data())), 0);
    // Four counts in a row: no addresses, phones or MACs, and still one limits row, which was
    // replaced and not added to.
    EXPECT_EQ(one("select count(*) from portal_ad_ip") + one("select count(*) from portal_ad_phone") +
                  one("select count(*) from portal_ad_mac") + one("select count(*) from portal_ad_limit"),
              "0001");
    EXPECT_EQ(g.calls, (std::vector<std::string>{"black", "white"}));
    EXPECT_TRUE(g.black.empty());
    EXPECT_TRUE(g.white.empty());
    EXPECT_EQ(portal_qos_check_time.load(), 0);
}

TEST_F(PortalStore, LimitsRequestsThatOverrunTheirDataOrListsAreRefused)
{
    std::vector<std::vector<uint8_t>> bad = {
        limits_request(1, std::vector<std::string>(21, "1.1.1.1"), {}, {}),
        limits_request(1, {}, std::vector<std::string>(151, "1"), {}),
    };
    auto cut = limits_request(1, {"1.1.1.1"}, {"1"}, {"aa:bb:cc:dd:ee:ff"});
    // One byte less in the stated length puts the end of the last MAC outside the data, although
    // the buffer still holds it; the stated length is what counts.
    reinterpret_cast<AC_MSG_PKT *>(cut.data())->msg_data_len -= 1;
    bad.push_back(cut);
    auto short_req = limits_request(1, {}, {}, {});
    // Ends the data too early for a request that has no list entries at all.
    reinterpret_cast<AC_MSG_PKT *>(short_req.data())->msg_data_len = 100;
    bad.push_back(short_req);
    for (size_t i = 0; i < bad.size(); i++) {
        EXPECT_EQ(sqlite_set_portal_ad_global_cfg(reinterpret_cast<AC_MSG_PKT *>(bad[i].data())), 255) << i;
    }
    // A refusal must come before the first change: no engine call was made and no limits row was
    // written.
    EXPECT_TRUE(g.calls.empty());
    EXPECT_EQ(one("select count(*) from portal_ad_limit"), "0");
}

TEST_F(PortalStore, StartUpLimitsDefaultRowOrStoredPeriod)
{
    // The period is a global that outlives a test, so it may still hold the value of an earlier
    // one.
    portal_qos_check_time = 0;
    ASSERT_EQ(init_portal_ad_global_config(), 0);
    EXPECT_EQ(one("select interval_auth_time||','||no_rate_time||','||interval_auth_type||','||ip_auth_type||','||"
                  "call_auth_type||','||third_auth from portal_ad_limit"),
              "0,0,1,2,0,");
    EXPECT_EQ(portal_qos_check_time.load(), 0);
    raw_exec(kPolicyFile, "update portal_ad_limit set no_rate_time=2");
    // With a row present, start-up keeps it and loads its period: 2 becomes 120, and there is
    // still one row.
    ASSERT_EQ(init_portal_ad_global_config(), 0);
    EXPECT_EQ(portal_qos_check_time.load(), 120);
    EXPECT_EQ(one("select count(*) from portal_ad_limit"), "1");
}

// ----------------------------------------------------------- placements

ac_ad_put placement(const std::string &time_id, const std::string &ad, const std::string &ssid)
{
    ac_ad_put p;
    memset(&p, 0, sizeof p);
    p.os_type = 6;
    put(p.time_id, time_id);
    put(p.ad_name, ad);
    put(p.ssid, ssid);
    p.wechat_enable = 1;
    put(p.appId, "app");
    put(p.shopId, "shop");
    put(p.secretKey, "key'");
    return p;
}

TEST_F(PortalStore, PlacementsKeepTheirAdsUseCounts)
{
    for (const char *name : {"A", "B"}) {
        // The ads' names tie placements to use counts; the time ids 1 and 2 just keep the rows
        // apart.
        portal_ad_info ad = sample_ad(std::string(name) == "A" ? "1" : "2", name);
        ASSERT_EQ(sqlite_portal_ad_config(&ad), 0);
    }
    // Status and use count in row order, so A comes first and B second.
    auto counts = [] { return raw_column(kPolicyFile, "select status||'/'||user_num from portal_ad_config order by id"); };

    ac_ad_put p = placement("900", "A", "guest's");
    ASSERT_EQ(sqlite_add_portal_ad_put(&p), 0);
    // Storing a placement and counting it are two calls, and the caller makes both. The first use
    // also sets the ad's status to 1.
    ASSERT_EQ(sqlite_update_portal_ad_state(PORTAL_AD_PUT_GAINED, &p), 0);
    EXPECT_EQ(counts(), (std::vector<std::string>{"1/1", "0/0"}));

    // Changed from A to B: the store, then A loses one, then B gains one.
    ac_ad_put moved = placement("900", "B", "other");
    moved.os_type = 1;
    moved.wechat_enable = 0;
    // The move needs both names: PORTAL_AD_PUT_MOVED_OFF takes one from last_ad_name,
    // PORTAL_AD_PUT_GAINED adds one to ad_name. A falls to 0 and gets status 0 again.
    put(moved.last_ad_name, "A");
    ASSERT_EQ(sqlite_modify_portal_ad_put(&moved), 0);
    ASSERT_EQ(sqlite_update_portal_ad_state(PORTAL_AD_PUT_MOVED_OFF, &moved), 0);
    ASSERT_EQ(sqlite_update_portal_ad_state(PORTAL_AD_PUT_GAINED, &moved), 0);
    EXPECT_EQ(counts(), (std::vector<std::string>{"0/0", "1/1"}));

    int n = 0;
    ac_ad_put all[PORTAL_AD_PUT_MAX];
    memset(all, 0, sizeof all);
    ASSERT_EQ(sqlite_get_portal_ad_put(&n, all), 0);
    ASSERT_EQ(n, 1);
    // The change asked for SSID "other" and os_type 1, but a modify keeps both as first stored and
    // takes over the ad and the wechat switch.
    EXPECT_STREQ(all[0].ssid, "guest's"); // SSID and terminal types stay
    EXPECT_EQ(all[0].os_type, 6);
    EXPECT_STREQ(all[0].ad_name, "B");
    EXPECT_EQ(all[0].wechat_enable, 0);
    EXPECT_STREQ(all[0].secretKey, "key'");

    ac_ad_put read;
    memset(&read, 0, sizeof read);
    ASSERT_EQ(sqlite_ad_put_obtain_cgi("900", &read), 0);
    EXPECT_STREQ(read.ad_name, "B");
    EXPECT_STREQ(read.ssid, "guest's");

    // A decrement below zero, and a name with no row, change nothing more.
    put(read.last_ad_name, "A");
    ASSERT_EQ(sqlite_update_portal_ad_state(PORTAL_AD_PUT_REMOVED, &read), 0);
    put(read.last_ad_name, "nobody");
    ASSERT_EQ(sqlite_update_portal_ad_state(PORTAL_AD_PUT_REMOVED, &read), 0);
    EXPECT_EQ(counts(), (std::vector<std::string>{"0/0", "1/1"}));

    // 901 has no row; the delete passes over it and still returns 0.
    char ids[2][32] = {"900", "901"};
    ASSERT_EQ(sqlite_del_portal_ad_put(2, ids[0]), 0);
    // The ad that loses the placement is named by the caller in last_ad_name; B's count then drops
    // from 1 to 0 and its status with it.
    put(read.last_ad_name, "B");
    ASSERT_EQ(sqlite_update_portal_ad_state(PORTAL_AD_PUT_REMOVED, &read), 0);
    EXPECT_EQ(counts(), (std::vector<std::string>{"0/0", "0/0"}));
    EXPECT_EQ(one("select count(*) from portal_ad_put"), "0");
}

TEST_F(PortalStore, LookupsComeInReverseOrderAndEmptyLeavesTheBuffer)
{
    // With no rows the call returns 0 and leaves the pointer and the length alone, so callers must
    // preset both to see an empty result.
    online_ssid_info *ssids = nullptr;
    int len = 0;
    ASSERT_EQ(sqlite_online_ssid_obtain_cgi(&ssids, &len), 0);
    EXPECT_EQ(ssids, nullptr);
    EXPECT_EQ(len, 0);

    raw_exec(kApFile, "insert into ap_basic(apmac,apname,product_name) values"
                      "('00:00:00:00:00:01','ap1','M1'),('00:00:00:00:00:02','ap2','M2')");
    // One SSID is on both access points, which must give one entry in the SSID list and two in the
    // list by name. The row with ssid_en 1 must appear in neither. The doubled quote is SQL's way
    // to write one quote.
    raw_exec(kApFile, "insert into ap_ssid(apmac,ssid,ssid_en) values"
                      "('00:00:00:00:00:01','X',2),('00:00:00:00:00:01','Y''s',2),('00:00:00:00:00:02','Y''s',2),"
                      "('00:00:00:00:00:02','Z',2),('00:00:00:00:00:02','off',1)");
    ASSERT_EQ(sqlite_online_ssid_obtain_cgi(&ssids, &len), 0);
    // The length is in bytes and not in records.
    ASSERT_EQ(len, 3 * (int)sizeof(online_ssid_info));
    EXPECT_STREQ(ssids[0].ap_ssid, "Z");
    EXPECT_STREQ(ssids[1].ap_ssid, "Y's");
    EXPECT_STREQ(ssids[2].ap_ssid, "X");
    // The array is allocated by the call and belongs to the caller, who frees it with free().
    free(ssids);

    online_ssid_info_v3 *aps = nullptr;
    len = 0;
    // The name is passed as it is, quote included, so the store must keep it from ending the SQL
    // text. The result is in reverse order again: ap2 before ap1.
    ASSERT_EQ(sqlite_apname_ssid_obtain_cgi(&aps, "Y's", &len), 0);
    ASSERT_EQ(len, 2 * (int)sizeof(online_ssid_info_v3));
    EXPECT_STREQ(aps[0].ap_text, "ap2");
    EXPECT_STREQ(aps[0].product_name, "M2");
    EXPECT_STREQ(aps[1].ap_mac, "00:00:00:00:00:01");
    EXPECT_STREQ(aps[1].ap_ssid, "Y's");
    free(aps);
    aps = nullptr;
    len = 0;
    // The SSID exists, but its ssid_en is 1, so the result is the same as for an unknown name.
    ASSERT_EQ(sqlite_apname_ssid_obtain_cgi(&aps, "off", &len), 0);
    EXPECT_EQ(aps, nullptr);

    ad_info *ads = nullptr;
    len = 0;
    ASSERT_EQ(sqlite_ad_info_obtain_cgi(&ads, &len), 0);
    EXPECT_EQ(ads, nullptr);
    for (const char *id : {"5", "6"}) {
        portal_ad_info ad = sample_ad(id, std::string("ad") + id);
        ASSERT_EQ(sqlite_portal_ad_config(&ad), 0);
    }
    ASSERT_EQ(sqlite_ad_info_obtain_cgi(&ads, &len), 0);
    ASSERT_EQ(len, 2 * (int)sizeof(ad_info));
    // Stored as 5 and then 6, the ads come back with 6 first.
    EXPECT_STREQ(ads[0].time_id, "6");
    EXPECT_STREQ(ads[1].ad_name, "ad5");
    free(ads);
}

} // namespace
