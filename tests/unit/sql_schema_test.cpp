// Schema of the configuration database files: a first start, a later start,
// and the upgrade of tables left by older firmware.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_sql.h"
#include "sql_test_util.h"

namespace {

using sqltest::Column;
using sqltest::kApFile;
using sqltest::kPolicyFile;

// One documented table. The schema tests compare the live database with these entries, and the
// upgrade tests derive their old layouts from them, so a change here moves both the expected
// result and the starting point.
struct TableSpec {
    const char *name;
    // Counted apart from the text, so that a column dropped from or doubled in `columns` shows up
    // in DocumentedTablesAreComplete before it misleads the other tests.
    size_t count;
    // parse_columns and declarations both read this text. Names must stand in backquotes and
    // entries must be parted by a comma and one blank; the case of a type matters where the stored
    // CREATE statement is compared.
    const char *columns; // as documented: "`name` type, ..."
};

// Every table of the two files, columns and declared types in order, as the
// documentation lists them. The first five are in the first file.
const TableSpec kTables[] = {
    {"ap_basic", 34,
     R"(`apmac` char(32), `ledstatus` char(1), `ipmode` char(1), `ip` interger, `mask` interger, `gateway` interger, `hostdns` interger, `dns` interger, `apname` char(64), `apname_len` char(1), `version` char(64), `version_len` char(1), `reboot_en` char(1), `reboot_type` char(1), `time` smallint, `alarm_switch` char(1), `hostnum_limit` char(1), `stream_limit` interger, `mailEnable` char(1), `mailName` char(64), `mailPwd` char(64), `mailInterTime` interger, `pcEnable` char(1), `pcIpAddr` interger, `reboot_name` char(64), `alarm_name` char(64), `aptype` smallint, `status` char(1), `config_version` char(4), `pass_name` char(34), `wl_deploy_name` char(64), `qvlan_name` char(64), `product_id` interger, `product_name` char(32))"},
    {"ap_ssid", 31,
     R"(`apmac` char(32), `ssid_id` char(1), `wl_basic_set` char(1), `client_number` char(1), `vlan_id` smallint, `ssid` char(64), `ssid_length` char(1), `secure_mode` char(1), `auth_type` char(1), `key` char(65), `key_length` char(1), `key_time` int, `radio` char(1), `RF_basic_setting` char(1), `expand_channel` char(1), `country_code` char(1), `network_mode` char(1), `bandwidth` char(1), `TXpower` char(1), `channel` char(1), `ssid_en` char(1), `rssi` char(1), `interface_mode` char(1), `sta_timeout` char(1), `lan_num` interger, `lan0_vlanid` interger, `lan1_vlanid` interger, `lan2_vlanid` interger, `qvlan_truck_port` char(10), `wl_basic_name` char(70), `wl_rf_name` char(70))"},
    {"ap_client", 15,
     R"(`id` INTEGER PRIMARY KEY, `apmac` char(18), `cli_mac` char(18), `cli_ip` interger, `status` char(1), `apname` char(34), `ssid` char(34), `signel` smallint, `auth_type` char(1), `auth_info` char(18), `client_type` char(1), `auth_index` char(1), `login_time` char(24), `times` int, `radio` char(1))"},
    {"client_time", 10,
     R"(`id` INTEGER PRIMARY KEY, `cli_mac` char(18), `day` int, `month` char(32), `my_date` char(32), `login_time` char(32), `logout_time` char(32), `link_time` int, `flow` float, `internet_time` int)"},
    {"ap_product_info", 7,
     R"(`ap_type` interger primary key, `ap_name` char(32), `product_id` interger, `ssid_number_24g` char(1), `ssid_number_5g` char(1), `rf_number` char(1), `flag_old_crc` char(1))"},
    {"wl_policy", 31,
     R"(`enable` char(1), `ssid_id` char(1), `wl_basic_set` char(1), `client_number` char(1), `vlan_id` smallint, `ssid` char(64), `ssid_length` char(1), `secure_mode` char(1), `auth_type` char(1), `key` char(65), `key_length` char(1), `key_time` int, `RF_basic_setting_24g` char(1), `expand_channel_24g` char(1), `country_code_24g` char(1), `network_mode_24g` char(1), `bandwidth_24g` char(1), `TXpower_24g` char(1), `channel_24g` char(1), `RF_basic_setting_5g` char(1), `expand_channel_5g` char(1), `country_code_5g` char(1), `network_mode_5g` char(1), `bandwidth_5g` char(1), `TXpower_5g` char(1), `channel_5g` char(1), `name` char(34), `rssi_24g` int, `rssi_5g` int, `sta_timeout_24g` int, `sta_timeout_5g` int)"},
    {"password_policy", 5,
     R"(`enable` int, `name` char(34), `user` char(34), `pwd` char(34), `web_on_off` interger)"},
    {"qvlan_policy", 9,
     R"(`enable` interger, `name` char(32), `open_qvlan` interger, `qvlan_pvid` interger, `manage_vlan` interger, `lan0_vlanid` interger, `lan1_vlanid` interger, `lan2_vlanid` interger, `qvlan_truck_port` char(10))"},
    {"wl_basic_policy", 15,
     R"(`enable` char(1), `name` char(34), `ssid_id` char(1), `wl_basic_set` char(1), `client_number` char(1), `vlan_id` smallint, `ssid` char(64), `ssid_length` char(1), `secure_mode` char(1), `auth_type` char(1), `key` char(65), `key_length` char(1), `key_time` int, `radius_server` interger, `radius_port` smallint)"},
    {"wl_radio_policy", 20,
     R"(`enable` char(1), `name` char(34), `RF_basic_setting_24g` char(1), `expand_channel_24g` char(1), `country_code_24g` char(1), `network_mode_24g` char(1), `bandwidth_24g` char(1), `TXpower_24g` char(1), `channel_24g` char(1), `RF_basic_setting_5g` char(1), `expand_channel_5g` char(1), `country_code_5g` char(1), `network_mode_5g` char(1), `bandwidth_5g` char(1), `TXpower_5g` char(1), `channel_5g` char(1), `rssi_24g` int, `rssi_5g` int, `sta_timeout_24g` int, `sta_timeout_5g` int)"},
    {"reboot_policy", 6,
     R"(`enable` char(1), `led_status` char(1), `name` char(64), `reboot_en` char(1), `reboot_type` char(1), `time` smallint)"},
    {"alarm_policy", 11,
     R"(`enable` interger, `name` char(64), `mailEnable` interger, `mailName` char(64), `mailPwd` char(64), `mailInterTime` interger, `pcEnable` interger, `pcIpAddr` interger, `alarm_switch` interger, `hostnum_limit` interger, `stream_limit` interger)"},
    {"wl_deploy_policy", 5,
     R"(`enable` interger, `name` char(64), `penetration` interger, `deploy` interger, `drivpwr` interger)"},
    {"portal_ad_config", 39,
     R"(`id` INTEGER PRIMARY KEY, `name` char(32), `mould` interger, `mould_url` char(32), `jumplink` char(128), `logo` char(32), `copyright` char(256), `picture_one` char(32), `picture_two` char(32), `picture_three` char(32), `picture_four` char(32), `pic_name_one` char(32), `pic_name_two` char(32), `pic_name_three` char(32), `pic_name_four` char(32), `pic_link_one` char(128), `pic_link_two` char(128), `pic_link_three` char(128), `pic_link_four` char(128), `navigation_name_one` char(32), `navigation_name_two` char(32), `navigation_name_three` char(32), `navigation_name_four` char(32), `navigation_one` char(128), `navigation_two` char(128), `navigation_three` char(128), `navigation_four` char(128), `auth_type` interger, `duanxin_ser` interger, `duanxin_id` char(64), `duanxin_pswd` char(64), `duanxin_signature` char(32), `duanxin_content` char(128), `weixin_id` char(32), `weixin_name` char(32), `weixin_qrcode` char(32), `time_id` char(32), `status` interger, `user_num` int)"},
    {"portal_ad_config_cn_back", 39,
     R"(`id` INTEGER PRIMARY KEY, `name` char(32), `mould` interger, `mould_url` char(32), `jumplink` char(128), `logo` char(32), `copyright` char(256), `picture_one` char(32), `picture_two` char(32), `picture_three` char(32), `picture_four` char(32), `pic_name_one` char(32), `pic_name_two` char(32), `pic_name_three` char(32), `pic_name_four` char(32), `pic_link_one` char(128), `pic_link_two` char(128), `pic_link_three` char(128), `pic_link_four` char(128), `navigation_name_one` char(32), `navigation_name_two` char(32), `navigation_name_three` char(32), `navigation_name_four` char(32), `navigation_one` char(128), `navigation_two` char(128), `navigation_three` char(128), `navigation_four` char(128), `auth_type` interger, `duanxin_ser` interger, `duanxin_id` char(64), `duanxin_pswd` char(64), `duanxin_signature` char(32), `duanxin_content` char(128), `weixin_id` char(32), `weixin_name` char(32), `weixin_qrcode` char(32), `time_id` char(32), `status` interger, `user_num` int)"},
    {"portal_ad_config_en_back", 39,
     R"(`id` INTEGER PRIMARY KEY, `name` char(32), `mould` interger, `mould_url` char(32), `jumplink` char(128), `logo` char(32), `copyright` char(256), `picture_one` char(32), `picture_two` char(32), `picture_three` char(32), `picture_four` char(32), `pic_name_one` char(32), `pic_name_two` char(32), `pic_name_three` char(32), `pic_name_four` char(32), `pic_link_one` char(128), `pic_link_two` char(128), `pic_link_three` char(128), `pic_link_four` char(128), `navigation_name_one` char(32), `navigation_name_two` char(32), `navigation_name_three` char(32), `navigation_name_four` char(32), `navigation_one` char(128), `navigation_two` char(128), `navigation_three` char(128), `navigation_four` char(128), `auth_type` interger, `duanxin_ser` interger, `duanxin_id` char(64), `duanxin_pswd` char(64), `duanxin_signature` char(32), `duanxin_content` char(128), `weixin_id` char(32), `weixin_name` char(32), `weixin_qrcode` char(32), `time_id` char(32), `status` interger, `user_num` int)"},
    {"portal_ad_put", 9,
     R"(`id` INTEGER PRIMARY KEY, `ssid` char(32), `os_type` interger, `name` char(32), `time_id` char(32), `wechat_enable` char, `app_id` char(32), `shop_id` char(16), `secretkey` char(64))"},
    {"portal_ad_limit", 6,
     R"(`interval_auth_time` interger, `no_rate_time` interger, `interval_auth_type` interger, `ip_auth_type` interger, `call_auth_type` interger, `third_auth` char(128))"},
    {"portal_ad_ip", 1,
     R"(`ip` char(32))"},
    {"portal_ad_phone", 1,
     R"(`phone_num` char(12))"},
    {"portal_ad_mac", 1,
     R"(`white_mac` char(18))"},
    {"portal_ad_web", 7,
     R"(`id` INTEGER PRIMARY KEY, `user_name` char(16), `psward` char(16), `describe` char(32), `time` char(32), `use_limit` int, `state` int)"},
    {"portal_ad_weixin", 27,
     R"(`ssid` char(32), `store_name` char(32), `qrcode_url` char(128), `bar_id` char(32), `brand_name` char(32), `action_code` char(32), `ad_module` int, `logo_pic` char(32), `back_pic` char(32), `web_brand_name` char(32), `weixin_name` char(32), `title` char(32), `title_url` char(128), `ad_url` char(256), `pic_title_first_1` char(32), `pic_title_first_2` char(32), `pic_title_first_3` char(32), `pic_title_second_1` char(32), `pic_title_second_2` char(32), `pic_title_second_3` char(32), `pic_title_url_1` char(128), `pic_title_url_2` char(128), `pic_title_url_3` char(128), `pic_name_1` char(32), `pic_name_2` char(32), `pic_name_3` char(32), `dev_no` char(32))"},
    {"portal_ad_access_code", 5,
     R"(`type` INTEGER, `use_time` INTEGER, `expire_time` INTEGER, `describe` char(128), `logo_pic_name` char(64))"},
};

// Splits kTables by position: indexes 0 to 4 belong to kApFile, 5 and up to kPolicyFile. A table
// added to the first file must go before wl_policy and raise this number, or the tests look for it
// in the wrong file.
const size_t kApTables = 5;

// Finds the file by the table's index in kTables, e.g. ap_product_info at index 4 gives kApFile
// and wl_policy at index 5 gives kPolicyFile. An unlisted name gives a null pointer, so callers
// pass only names from the list.
const char *file_of(const std::string &table)
{
    for (size_t i = 0; i < std::size(kTables); i++) {
        if (table == kTables[i].name)
            return i < kApTables ? kApFile : kPolicyFile;
    }
    return nullptr;
}

// Parses the documented text afresh at each call. An unlisted table gives an empty list instead of
// an error, so a misspelt name surfaces later as a mismatch or a failed statement.
std::vector<Column> expected(const std::string &table)
{
    for (const TableSpec &t : kTables) {
        if (table == t.name)
            return sqltest::parse_columns(t.columns);
    }
    return {};
}

// Drops the types, for comparing upgraded tables: a column added by an upgrade may be declared
// differently from the same column in a fresh table.
std::vector<std::string> names_of(const std::vector<Column> &cols)
{
    std::vector<std::string> out;
    for (const Column &c : cols)
        out.push_back(c.name);
    return out;
}

// Permission bits of a database file under the scratch root. The mask removes the file type bits,
// so a regular file with mode 0100600 yields 0600. A failed stat yields 0, which makes a missing
// file fail the comparison with 0600.
mode_t file_mode(const char *file)
{
    struct stat st {};
    if (::stat(sqltest::root().path(file).c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Both library calls in the order a real start needs: open the files, then create or upgrade the
// tables. The ASSERT macros need a void function, and a failure leaves only this helper; the
// calling test goes on.
void start()
{
    ASSERT_EQ(sqlite_init(), AC_RET_OK);
    ASSERT_EQ(sqlite_create_table(), AC_RET_OK);
}

// Each test begins and ends with the library closed and both files gone, so a test that needs an
// older database must write it before its first sqlite_init.
class SqlSchema : public ::testing::Test {
protected:
    void SetUp() override { sqltest::remove_files(); }
    void TearDown() override { sqltest::remove_files(); }
};

TEST_F(SqlSchema, DocumentedTablesAreComplete)
{
    // Guards the hand-written list itself against a slip in transcription.
    for (const TableSpec &t : kTables)
        EXPECT_EQ(sqltest::parse_columns(t.columns).size(), t.count) << t.name;
}

TEST_F(SqlSchema, FirstStartCreatesExactlyTheDocumentedSchema)
{
    ::umask(0); // the files must come out 0600 whatever the umask
    // A strict umask could hide a wrong mode: 0644 created under 077 comes out as 0600. With the
    // umask at 0 nothing is masked away, so the final mode is the library's own doing.
    start();
    ::umask(022);

    // Sets compared for equality catch a missing table as well as an unexpected one, whatever the
    // order of creation.
    std::set<std::string> ap, policy;
    for (size_t i = 0; i < std::size(kTables); i++)
        (i < kApTables ? ap : policy).insert(kTables[i].name);
    auto ap_names = sqltest::object_names(kApFile, "table");
    auto policy_names = sqltest::object_names(kPolicyFile, "table");
    EXPECT_EQ(std::set<std::string>(ap_names.begin(), ap_names.end()), ap);
    EXPECT_EQ(std::set<std::string>(policy_names.begin(), policy_names.end()), policy);

    for (const TableSpec &t : kTables) {
        // Both sides pass through describe, which turns a column into a line such as "id integer
        // pk", so a mismatch prints readable text and the case of the type plays no part here.
        auto have = sqltest::table_info(file_of(t.name), t.name);
        EXPECT_EQ(sqltest::describe(have), sqltest::describe(expected(t.name))) << t.name;
        // The documented list has no default values, so a DEFAULT clause in the schema is an error
        // even where name and type agree.
        for (const Column &c : have)
            EXPECT_FALSE(c.has_default) << t.name << "." << c.name;
        // The declared types exactly as written ("interger" included): the
        // file keeps the creation statement's text.
        EXPECT_EQ(sqltest::raw_column(file_of(t.name), std::string("select sql from sqlite_master "
                                                                   "where name='") + t.name + "'"),
                  std::vector<std::string>{std::string("CREATE TABLE ") + t.name + "(" +
                                           sqltest::declarations(t.columns) + ")"});
    }

    // The documented indexes, the writer's lookups of an AP's rows by MAC,
    // and the client statistics' indexes.
    EXPECT_EQ(sqltest::object_names(kApFile, "index"),
              (std::vector<std::string>{"ap_basic_apmac", "ap_client_by_auth", "ap_client_by_times",
                                        "ap_client_by_type", "ap_ssid_apmac", "client_time_by_client",
                                        "client_time_by_date", "client_time_by_login", "client_time_by_month",
                                        "search_index", "time_index"}));
    // The primary keys in this file are declared INTEGER, which SQLite maps to the row id without
    // building an index. The "interger" key of ap_product_info in the other file does get an
    // automatic one, which object_names filters out.
    EXPECT_TRUE(sqltest::object_names(kPolicyFile, "index").empty());
    for (const char *ix : {"ap_basic_apmac", "ap_ssid_apmac"})
        EXPECT_EQ(sqltest::raw_column(kApFile, std::string("select name from pragma_index_info('") + ix + "')"),
                  std::vector<std::string>{"apmac"}) << ix;
    // An index name is unique within a database file but says nothing about its table, so the
    // owner is checked separately.
    EXPECT_EQ(sqltest::raw_column(kApFile, "select tbl_name from sqlite_master where name='search_index'"),
              std::vector<std::string>{"ap_client"});
    // The column order is part of the check: with cli_mac first, the index serves a search by
    // client alone as well as one by client and login time.
    EXPECT_EQ(sqltest::raw_column(kApFile, "select name from pragma_index_info('search_index')"),
              (std::vector<std::string>{"cli_mac", "login_time"}));
    EXPECT_EQ(sqltest::raw_column(kApFile, "select name from pragma_index_info('time_index')"),
              (std::vector<std::string>{"cli_mac", "login_time", "logout_time"}));

    EXPECT_EQ(file_mode(kApFile), 0600u);
    EXPECT_EQ(file_mode(kPolicyFile), 0600u);
}

// Puts one row into each file between two starts, then checks the messages, the schema and the
// rows after the second one.
TEST_F(SqlSchema, LaterStartKeepsTablesAndRows)
{
    start();
    // Closes the library's connections first, so the rows are written from outside and the next
    // sqlite_init really opens the files again.
    ASSERT_EQ(sqlite_exit(), 0);
    // A positional insert, so it needs exactly seven values in the documented order: 70 is
    // ap_type, 'm' is ap_name and the last 0 is flag_old_crc.
    sqltest::raw_exec(kApFile, "insert into ap_product_info values(70,'m',1,4,4,2,0)");
    sqltest::raw_exec(kPolicyFile, "insert into portal_ad_ip values('10.0.0.1')");

    ::testing::internal::CaptureStdout();
    ASSERT_EQ(sqlite_init(), AC_RET_OK);
    // EXPECT lets the test go on after a failure here, so the captured output is still fetched and
    // shown by the checks below.
    EXPECT_EQ(sqlite_create_table(), AC_RET_OK);
    std::string out = ::testing::internal::GetCapturedStdout();

    // The index statement runs at every start and its "already exists" is
    // printed; the existing ap_product_info is not an error.
    EXPECT_NE(out.find("Create idnex failue ,Error code:1,Reason:index time_index already exists"),
              std::string::npos) << out;
    EXPECT_EQ(out.find("ap_type_table"), std::string::npos) << out;
    EXPECT_EQ(out.find("buf:select"), std::string::npos) << out; // every probe found its column

    // The second start runs over complete tables, so any difference from the documented layout now
    // would come from an upgrade step that fired without need.
    for (const TableSpec &t : kTables) {
        EXPECT_EQ(sqltest::describe(sqltest::table_info(file_of(t.name), t.name)),
                  sqltest::describe(expected(t.name))) << t.name;
    }
    EXPECT_EQ(sqltest::raw_column(kApFile, "select ap_name from ap_product_info"),
              std::vector<std::string>{"m"});
    EXPECT_EQ(sqltest::raw_column(kPolicyFile, "select ip from portal_ad_ip"),
              std::vector<std::string>{"10.0.0.1"});
    // ap_type is a unique key, not the row id.
    EXPECT_ANY_THROW(sqltest::raw_exec(kApFile, "insert into ap_product_info values(70,'n',2,1,1,1,0)"));
}

// Covers files that already exist with a wider mode, where the mode given at creation no longer
// has a say.
TEST_F(SqlSchema, ExistingFileModeIsNarrowed)
{
    for (const char *f : {kApFile, kPolicyFile}) {
        // Writing through SQLite directly creates the file before the library sees it. The chmod
        // then fixes the starting mode at 0644 whatever the umask was.
        sqltest::raw_exec(f, "create table keep(a)");
        ASSERT_EQ(::chmod(sqltest::root().path(f).c_str(), 0644), 0);
    }
    // Only sqlite_init runs, so the narrowing has to happen on opening. Without
    // sqlite_create_table the file also holds no table but "keep", which the exact comparison at
    // the end relies on.
    ASSERT_EQ(sqlite_init(), AC_RET_OK);
    EXPECT_EQ(file_mode(kApFile), 0600u);
    EXPECT_EQ(file_mode(kPolicyFile), 0600u);
    // Opening keeps what the file holds.
    EXPECT_EQ(sqltest::object_names(kApFile, "table"), std::vector<std::string>{"keep"});
}

// ---- Upgrade of older files -------------------------------------------------

// Writes a table as an older firmware left it: the documented columns without
// the given ones, and at most one extra ordering step: `moved` columns
// (documented ones) placed at the end in the given order. One row with the
// value "x_<column>" in every column but an integer key (7).
void write_old_table(const std::string &table, const std::set<std::string> &lacks,
                     const std::vector<std::string> &moved = {})
{
    // `cols` keeps the documented order while `tail` collects the moved columns, which are
    // appended once the walk is over.
    std::vector<Column> cols;
    std::vector<Column> tail;
    for (const Column &c : expected(table)) {
        // Tested before `moved`, so a column named in both is left out altogether.
        if (lacks.count(c.name))
            continue;
        if (std::find(moved.begin(), moved.end(), c.name) != moved.end())
            tail.push_back(c);
        else
            cols.push_back(c);
    }
    // The outer loop runs over `moved`, so the caller's order decides how the tail is laid out,
    // not the documented one. A name that the table does not have matches nothing and is dropped.
    for (const std::string &m : moved) {
        for (const Column &c : tail)
            if (c.name == m)
                cols.push_back(c);
    }
    // The three lists grow in step, one entry per column, so the n-th value always belongs to the
    // n-th name. An empty `defs` marks the first column, which takes no comma.
    std::string defs, names, values;
    for (const Column &c : cols) {
        if (!defs.empty()) {
            defs += ",";
            names += ",";
            values += ",";
        }
        // parse_columns took the key words off the type, so they are put back here: ap_client
        // starts with "id INTEGER PRIMARY KEY".
        defs += c.name + " " + c.type + (c.pk ? " PRIMARY KEY" : "");
        names += c.name;
        // SQLite keeps text that is no number unchanged even in an integer column and does not
        // enforce char lengths, so the marker reads back as written everywhere. An INTEGER PRIMARY
        // KEY accepts only integers, hence the 7.
        values += c.pk ? "7" : "'x_" + c.name + "'";
    }
    const char *f = file_of(table);
    sqltest::raw_exec(f, "create table " + table + "(" + defs + ")");
    sqltest::raw_exec(f, "insert into " + table + "(" + names + ") values(" + values + ")");
}

// The table has the documented columns in the documented order and its one
// row kept every old value; the added columns read as `added` says.
void expect_upgraded(const std::string &table, const std::set<std::string> &lacked,
                     const std::map<std::string, std::string> &added)
{
    const char *f = file_of(table);
    auto want = expected(table);
    // Only names and their order are compared, since an added column keeps the type from its own
    // ALTER statement.
    EXPECT_EQ(names_of(sqltest::table_info(f, table)), names_of(want)) << table;
    // A rebuild copies rows from one table to another; a count of 1 rules out both a lost row and
    // one copied twice.
    EXPECT_EQ(sqltest::raw_column(f, "select count(*) from " + table),
              std::vector<std::string>{"1"}) << table;
    for (const Column &c : want) {
        // A missing column makes the statement throw, and an empty table makes at(0) throw, so
        // either ends the test with an error instead of a silent pass.
        std::string v = sqltest::raw_column(f, "select " + c.name + " from " + table).at(0);
        // The key is tested first because it holds 7 and not a marker. For a lacked column at()
        // throws if the caller gave no expected value, so `added` must cover every name in
        // `lacked`.
        if (c.pk)
            EXPECT_EQ(v, "7") << table << "." << c.name;
        else if (lacked.count(c.name))
            EXPECT_EQ(v, added.at(c.name)) << table << "." << c.name;
        else
            EXPECT_EQ(v, "x_" + c.name) << table << "." << c.name;
    }
}

// The columns of one upgrade group of ap_ssid. A set carries no order; where they belong, between
// sta_timeout and wl_basic_name, comes from kTables.
const std::set<std::string> kVlan = {"lan_num", "lan0_vlanid", "lan1_vlanid", "lan2_vlanid",
                                     "qvlan_truck_port"};
// The second group, which ends the documented table. The tests combine it with kVlan to form
// several generations of ap_ssid.
const std::set<std::string> kNames = {"wl_basic_name", "wl_rf_name"};

// Union of the sets; a name found in more than one appears once.
std::set<std::string> join(std::initializer_list<std::set<std::string>> sets)
{
    std::set<std::string> out;
    for (const auto &s : sets)
        out.insert(s.begin(), s.end());
    return out;
}

// Expected values for columns that an upgrade fills with an empty string. That differs from NULL,
// which raw_column reports as "<null>".
std::map<std::string, std::string> blank(const std::set<std::string> &cols)
{
    std::map<std::string, std::string> out;
    for (const auto &c : cols)
        out[c] = "";
    return out;
}

// Writes seven tables in older layouts, runs one start and expects each to reach the documented
// order with its row intact. A second start then has to leave the result alone.
TEST_F(SqlSchema, OlderTablesGainTheirColumnsInOneStartAndKeepRows)
{
    // What older files lack, table by table. Where the documented layout has
    // later columns after the added ones (ap_basic's product columns,
    // ap_client's radio), the older table ends with those columns.
    write_old_table("ap_basic", {"wl_deploy_name", "qvlan_name"});
    // Leaves 24 columns, ending in sta_timeout. Both missing groups belong behind it, so appending
    // the VLAN columns and then the names gives the documented order.
    write_old_table("ap_ssid", join({kVlan, kNames}));
    // The old table ends in `radio`. Appending `times` would put it last, but the documented place
    // is before `radio`, so this case needs the table rebuilt.
    write_old_table("ap_client", {"times"});
    // SQLite drops a table's indexes together with the table, so a rebuild would lose this one
    // unless it is created again; the check on search_index further down depends on it.
    sqltest::raw_exec(kApFile, "create index search_index on ap_client(cli_mac,login_time)");
    // The two missing columns are the last documented ones, so appending them in order is enough.
    write_old_table("wl_policy", {"sta_timeout_24g", "sta_timeout_5g"});
    write_old_table("password_policy", {"web_on_off"});
    write_old_table("wl_deploy_policy", {"drivpwr"});
    write_old_table("portal_ad_put", {"wechat_enable", "app_id", "shop_id", "secretkey"});

    // Besides the upgrades this start must create what is absent: four policy tables were written
    // above, so fifteen more are needed to reach the 19 expected below.
    start();

    // The fill value differs by column: one of the two added here reads as NULL and the other as
    // an empty string. Code that reads upgraded rows has to cope with both.
    expect_upgraded("ap_basic", {"wl_deploy_name", "qvlan_name"},
                    {{"wl_deploy_name", "<null>"}, {"qvlan_name", ""}});
    // All seven added columns read as empty strings, the numeric VLAN ones included.
    expect_upgraded("ap_ssid", join({kVlan, kNames}), blank(join({kVlan, kNames})));
    expect_upgraded("ap_client", {"times"}, {{"times", "<null>"}});
    expect_upgraded("wl_policy", {"sta_timeout_24g", "sta_timeout_5g"},
                    {{"sta_timeout_24g", "<null>"}, {"sta_timeout_5g", "<null>"}});
    expect_upgraded("password_policy", {"web_on_off"}, {{"web_on_off", ""}});
    expect_upgraded("wl_deploy_policy", {"drivpwr"}, {{"drivpwr", ""}});
    expect_upgraded("portal_ad_put", {"wechat_enable", "app_id", "shop_id", "secretkey"},
                    blank({"wechat_enable", "app_id", "shop_id", "secretkey"}));

    // Columns added at the end keep the declarations of their statements.
    auto ssid = sqltest::table_info(kApFile, "ap_ssid");
    // Position 28 counts from zero: 24 older columns, then four lan columns at 24 to 27. The type
    // here is "interger" although a fresh table declares char(10), which is why expect_upgraded
    // compares names only.
    EXPECT_EQ(ssid.at(28).name, "qvlan_truck_port");
    EXPECT_EQ(ssid.at(28).type, "interger");
    // The rebuilt ap_client kept its index; the AP tables gained their
    // lookups and the client tables the statistics' indexes.
    EXPECT_EQ(sqltest::raw_column(kApFile, "select name from pragma_index_info('search_index')"),
              (std::vector<std::string>{"cli_mac", "login_time"}));
    // Table and index name are joined into one string because raw_column returns just the first
    // column of each row.
    EXPECT_EQ(sqltest::raw_column(kApFile, "select tbl_name||' '||name from sqlite_master where type='index' and "
                                           "(name like 'ap_client_by_%' or name like 'client_time_by_%') order by name"),
              (std::vector<std::string>{"ap_client ap_client_by_auth", "ap_client ap_client_by_times",
                                        "ap_client ap_client_by_type", "client_time client_time_by_client",
                                        "client_time client_time_by_date", "client_time client_time_by_login",
                                        "client_time client_time_by_month"}));
    EXPECT_EQ(sqltest::raw_column(kApFile, "select tbl_name from sqlite_master where name in "
                                           "('ap_basic_apmac','ap_ssid_apmac') order by name"),
              (std::vector<std::string>{"ap_basic", "ap_ssid"}));
    // The tables the old files did not have at all were created.
    EXPECT_EQ(sqltest::object_names(kPolicyFile, "table").size(), 19u);

    // A second start finds nothing to do.
    ASSERT_EQ(sqlite_exit(), 0);
    ::testing::internal::CaptureStdout();
    // Runs over the upgraded files, so any probe that still misses its column would print its
    // "buf:select" line into the captured output.
    start();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("buf:select"), std::string::npos) << out;
    // Repeating the check shows that the second start neither refilled the added columns nor
    // touched the old values.
    expect_upgraded("ap_basic", {"wl_deploy_name", "qvlan_name"},
                    {{"wl_deploy_name", "<null>"}, {"qvlan_name", ""}});
}

// The longest upgrade path of ap_ssid: eight columns are missing, starting with sta_timeout, so
// only 23 are left.
TEST_F(SqlSchema, OldestSsidTableComesOutInTheCurrentOrder)
{
    // Lacks all three groups: the documented order needs them added together.
    auto lacks = join({{"sta_timeout"}, kVlan, kNames});
    write_old_table("ap_ssid", lacks);
    start();
    auto added = blank(join({kVlan, kNames}));
    // sta_timeout is the exception among the eight, as it is left NULL while the others get an
    // empty string. It is put into the map separately because blank covers only the two later
    // groups.
    added["sta_timeout"] = "<null>";
    expect_upgraded("ap_ssid", lacks, added);
}

// The name columns already exist and hold data, but the VLAN columns belong in front of them, so
// appending cannot reach the documented order.
TEST_F(SqlSchema, MisorderedSsidTableIsRebuiltInTheCurrentOrder)
{
    // Left by a firmware that added the name columns before the VLAN ones.
    write_old_table("ap_ssid", kVlan, {"wl_basic_name", "wl_rf_name"});
    start();
    // Only the VLAN columns count as added, so the name columns must still hold their markers.
    // wl_basic_name moves from position 24 to 29, which means the rows have to be carried over by
    // column name and not by position.
    expect_upgraded("ap_ssid", kVlan, blank(kVlan));
}

TEST_F(SqlSchema, ForeignTableLayoutIsNotRearranged)
{
    // A column set that is not ours (here an extra column) is left as found.
    sqltest::raw_exec(kApFile, "create table ap_client(id INTEGER PRIMARY KEY, extra, apmac)");
    // Both calls must succeed although the table lacks cli_mac and login_time, the columns
    // search_index is built on.
    start();
    // The missing `times` is still appended, but `extra` stays and nothing moves: a rebuild to the
    // documented layout would have no place for a foreign column and would lose its data.
    EXPECT_EQ(names_of(sqltest::table_info(kApFile, "ap_client")),
              (std::vector<std::string>{"id", "extra", "apmac", "times"}));
}

} // namespace
