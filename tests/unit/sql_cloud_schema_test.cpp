// The cloud edition's ap_basic layout (the same sources built with the
// edition switch).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_sql.h"
#include "sql_test_util.h"

namespace {

using sqltest::kApFile;

// 35 columns, router_ip as the 31st, as the cloud edition documents them.
const char kCloudApBasic[] =
    "`apmac` char(32), `ledstatus` char(1), `ipmode` char(1), `ip` interger, `mask` interger, "
    "`gateway` interger, `hostdns` interger, `dns` interger, `apname` char(64), "
    "`apname_len` char(1), `version` char(64), `version_len` char(1), `reboot_en` char(1), "
    "`reboot_type` char(1), `time` smallint, `alarm_switch` char(1), `hostnum_limit` char(1), "
    "`stream_limit` interger, `mailEnable` char(1), `mailName` char(64), `mailPwd` char(64), "
    "`mailInterTime` interger, `pcEnable` char(1), `pcIpAddr` interger, `reboot_name` char(64), "
    "`alarm_name` char(64), `aptype` smallint, `status` char(1), `config_version` char(4), "
    "`pass_name` char(34), `router_ip` interger, `wl_deploy_name` char(64), "
    "`qvlan_name` char(64), `product_id` interger, `product_name` char(32)";

// Runs the start-up pair sqlite_init and sqlite_create_table on real files and compares the
// resulting ap_basic with the column text above. Both tests parse that one string: the first
// expects an exact match on an empty start, the second builds a table that lacks router_ip
// beforehand and expects start-up to keep it. The files are removed before and after each test, so
// what is on disk at sqlite_init is decided by the test body.
class SqlCloudSchema : public ::testing::Test {
protected:
    void SetUp() override { sqltest::remove_files(); }
    void TearDown() override { sqltest::remove_files(); }
};

TEST_F(SqlCloudSchema, FirstStartCreatesTheCloudApBasic)
{
    // Stops the build, not just the test, if the column constant is compiled with another value
    // than the 35 checked below.
    static_assert(AP_BASIC_TABLE_COL_LEN == 35);
    ASSERT_EQ(sqlite_init(), AC_RET_OK);
    ASSERT_EQ(sqlite_create_table(), AC_RET_OK);
    auto want = sqltest::parse_columns(kCloudApBasic);
    ASSERT_EQ(want.size(), 35u);
    EXPECT_EQ(sqltest::describe(sqltest::table_info(kApFile, "ap_basic")), sqltest::describe(want));
    EXPECT_EQ(sqltest::object_names(kApFile, "table").size(), 5u);
}

TEST_F(SqlCloudSchema, LocalEditionApBasicIsLeftAsItIs)
{
    // No step adds router_ip: a 34-column table stays as it was.
    auto cols = sqltest::parse_columns(kCloudApBasic);
    std::string defs;
    // The comma goes in only once defs holds something, so the list has no leading comma even if
    // the skipped column came first.
    for (const auto &c : cols) {
        if (c.name == "router_ip")
            continue;
        defs += (defs.empty() ? "" : ",") + c.name + " " + c.type;
    }
    // Has to come before sqlite_init, so that start-up finds ap_basic already there.
    sqltest::raw_exec(kApFile, "create table ap_basic(" + defs + ")");
    ASSERT_EQ(sqlite_init(), AC_RET_OK);
    ASSERT_EQ(sqlite_create_table(), AC_RET_OK);
    // 35 parsed columns less router_ip gives 34; a step that added the column would make it 35.
    EXPECT_EQ(sqltest::table_info(kApFile, "ap_basic").size(), 34u);
}

} // namespace
