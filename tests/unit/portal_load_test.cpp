// The start-up load of the portal's web users, white list and black list
// from the policy database into libmxu (recording fakes here).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_sql.h"
#include "ac_sql_portal_auth.h"
#include "mxu_ap_portal.h"
#include "sql_test_util.h"

namespace {

// The fakes below write into one shared record everything the loader hands to libmxu, and the
// tests compare that record with the rows they put in the policy database. Calls are logged by
// name in order, while the data is copied out so it can be checked after the load returns. The two
// handed flags tell an empty list that was passed on from a list that was never passed.
struct Loaded {
    std::vector<std::string> order;       // calls, in order
    std::vector<ac_web_user> users;   // as handed to the add
    std::vector<std::string> white;       // null = not handed over
    bool white_handed = false;
    std::vector<uint64_t> black;
    bool black_handed = false;
    int add_count = 0;                    // the count of the last add
};
Loaded g;

} // namespace

extern "C" {
int mxu_get_web_mac_from_file(ac_web_user *u)
{
    g.order.push_back(std::string("macs ") + u->username);
    // A MAC is filled in only for a use limit of 0, so anna's entry must show it in the copy taken
    // by the add, while bob, with limit 3, must keep an empty one.
    if (u->uselimit == 0)
        strcpy(u->web_mac[0], "00:11:22:33:44:55");
    return 0;
}
int mxu_ap_portal_add_web_user(int count, const ac_web_user *users)
{
    // Reads the first user whatever the count is, so this fake needs a count of at least 1.
    g.order.push_back(std::string("add ") + users[0].username);
    g.add_count = count;
    g.users.insert(g.users.end(), users, users + count);
    return 0;
}
int mxu_init_white_mac_list(const mac_white_list *list)
{
    g.order.push_back("white");
    g.white_handed = true;
    // Looks at no more than 18 bytes, a 17-character MAC plus its terminator; an unterminated
    // entry would come out 18 long and fail the comparison.
    for (int i = 0; i < list->num; i++)
        g.white.emplace_back(list->mac[i], strnlen(list->mac[i], 18));
    return 0;
}
int mxu_ap_portal_init_black_list(const phone_black_list *list)
{
    g.order.push_back("black");
    g.black_handed = true;
    g.black.assign(list->phone_num, list->phone_num + list->black_num);
    return 0;
}
} // extern "C"

namespace {

void exec(const std::string &sql)
{
    // A fatal assertion returns only from this helper: the test is marked failed, but its next
    // statements still run.
    char *err = nullptr;
    ASSERT_EQ(ac_sql_exec(policy_db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
}

class PortalLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The record is a global that outlives each test, so calls left from an earlier one would
        // break the order and count checks.
        g = Loaded{};
        ASSERT_TRUE(sqltest::fresh_files());
    }
    void TearDown() override { sqltest::remove_files(); }
};

TEST_F(PortalLoad, WebUsersThenWhiteListThenBlackListReachLibmxu)
{
    // The doubled quote is SQL escaping, so the stored password is pw'1.
    exec("insert into portal_ad_web(user_name,psward,describe,time,use_limit,state) values"
         "('anna','pw''1','front desk','2030-1-2 03:04',0,1),"
         "('bob','x','','00:00',3,2),"
         "('a_name_longer_than_fifteen','p',NULL,NULL,NULL,0)");
    exec("insert into portal_ad_mac values('aa:bb:cc:dd:ee:ff'),('00:11:22:33:44:55:66:77')");
    exec("insert into portal_ad_phone values('13800138000'),('139001390001234'),('abc')");

    EXPECT_EQ(load_ap_portal_ad_config(), 0);
    EXPECT_EQ(g.order, (std::vector<std::string>{"macs anna", "add anna", "macs bob", "add bob",
                                                 "macs a_name_longer_t", "add a_name_longer_t", "white",
                                                 "black"}));
    ASSERT_EQ(g.users.size(), 3u);
    EXPECT_EQ(g.add_count, 1);
    const ac_web_user &a = g.users[0];
    EXPECT_STREQ(a.username, "anna");
    EXPECT_STREQ(a.password, "pw'1");
    EXPECT_STREQ(a.describle, "front desk");
    EXPECT_STREQ(a.time, "2030-1-2 03:04");
    // A dated time sets the flag. Of these three rows only "00:00" clears it; the NULL time reads
    // as an empty string and still gives 1.
    EXPECT_EQ(a.time_flag, 1);
    EXPECT_EQ(a.uselimit, 0);
    EXPECT_EQ(a.state, 0);                   // the stored state is not used
    EXPECT_STREQ(a.web_mac[0], "00:11:22:33:44:55"); // read back before the add
    EXPECT_EQ(a.last_username[0], '\0');
    const ac_web_user &b = g.users[1];
    EXPECT_EQ(b.time_flag, 0);               // "00:00": no expiry
    EXPECT_EQ(b.uselimit, 3);
    EXPECT_EQ(b.web_mac[0][0], '\0');
    const ac_web_user &c = g.users[2];
    EXPECT_STREQ(c.username, "a_name_longer_t"); // cut to the field, terminated
    EXPECT_STREQ(c.describle, "");
    EXPECT_STREQ(c.time, "");
    EXPECT_EQ(c.time_flag, 1);

    EXPECT_EQ(g.white, (std::vector<std::string>{"aa:bb:cc:dd:ee:ff", "00:11:22:33:44:55"}));
    // Numbers are cut to 11 digits, so 139001390001234 becomes 13900139000, and text without
    // digits becomes 0 but keeps its place in the list.
    EXPECT_EQ(g.black, (std::vector<uint64_t>{13800138000ULL, 13900139000ULL, 0}));
}

TEST_F(PortalLoad, ListsStopAtTheirSizes)
{
    // One statement each: a VALUES list is limited to 500 rows.
    std::string rows = "begin;";
    // One row more than the 1000 expected. The index is spread over the last two bytes, so the
    // last row kept, 999 or 0x3e7, ends in 03:e7.
    for (int i = 0; i < 1001; i++) {
        char m[80];
        snprintf(m, sizeof m, "insert into portal_ad_mac values('02:00:00:00:%02x:%02x');", i >> 8, i & 0xff);
        rows += m;
    }
    for (int i = 0; i < 151; i++)
        rows += "insert into portal_ad_phone values('" + std::to_string(13000000000ULL + i) + "');";
    exec(rows + "commit;");
    EXPECT_EQ(load_ap_portal_ad_config(), 0);
    ASSERT_EQ(g.white.size(), 1000u);
    EXPECT_EQ(g.white.back(), "02:00:00:00:03:e7");
    ASSERT_EQ(g.black.size(), 150u);
    EXPECT_EQ(g.black.back(), 13000000149ULL);
}

TEST_F(PortalLoad, FailedReadsLoadNothingButAnEmptyWhiteList)
{
    exec("insert into portal_ad_web(user_name,psward,describe,time,use_limit,state) "
         "values('anna','pw','','00:00',0,0)");
    exec("drop table portal_ad_web");
    exec("drop table portal_ad_mac");
    exec("drop table portal_ad_phone");
    // The direct call reports the failed read as 255, while the full load over the same missing
    // tables still returns 0.
    EXPECT_EQ(load_ap_portal_web_users(), 255);
    EXPECT_EQ(load_ap_portal_ad_config(), 0);
    EXPECT_TRUE(g.users.empty());
    EXPECT_TRUE(g.white_handed);
    EXPECT_TRUE(g.white.empty());
    EXPECT_FALSE(g.black_handed);
}

} // namespace
