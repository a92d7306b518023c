// The cloud edition's store on real database files: router_ip written by an
// insert and by an update, loaded back into the record's address; its change
// table (the cloud's write kinds, the changes it does not make).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_mib_update.h"
#include "ac_sql.h"
#include "ac_sql_ap.h"
#include "change_test_util.h"
#include "config_ap_type.h"

using namespace chtest;

namespace {

// The integer that the bytes 203, 0, 113, 7 make in host (little-endian) order.
const std::string kFromInt = std::to_string(7 * 16777216 + 113 * 65536 + 0 * 256 + 203);

// Sets the source address and port of a record already in the table, as a report from the AP
// would. The database is not touched; a write has to be queued and drained for that.
void set_source(const Mac &mac, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port)
{
    with_record(mac, [&](APCONFIG *n) {
        n->ip[0] = a;
        n->ip[1] = b;
        n->ip[2] = c;
        n->ip[3] = d;
        n->port = port;
    });
}

// Every test starts on a database of its own and removes it afterwards, so no test depends on the
// rows of another.
class CloudStore : public ::testing::Test {
protected:
    void SetUp() override { fresh_db(); }
    void TearDown() override { remove_db(); }
};

TEST_F(CloudStore, RouterIpIsWrittenUpdatedAndLoadedBack)
{
    add_reference_ap();
    set_source(kMac, 203, 0, 113, 7, 40123);
    // Queuing alone writes nothing. The drain on the next line does, so the snapshot has to come
    // after it.
    ASSERT_EQ(sql_flash_queue_in(CONFIG_SQL_ADD_AP, 0, kMac.data()), 0);
    sql_flash_queue_out();

    Snapshot first = snapshot();
    // Checked first because at() throws for a missing key, which would hide the real reason for
    // the failure.
    ASSERT_EQ(first.count("basic.router_ip"), 1u);
    // The bytes 203, 0, 113, 7 give 124846283, the first one being the lowest.
    EXPECT_EQ(first.at("basic.router_ip"), kFromInt);
    // The apostrophe would end an SQL string early if it were written unescaped, so the name
    // coming back whole shows that it is quoted properly.
    EXPECT_EQ(first.at("basic.apname"), "it's AP");
    EXPECT_EQ(first.at("basic.wl_deploy_name"), "D1");
    EXPECT_EQ(first.at("basic.qvlan_name"), "Q1");
    EXPECT_EQ(raw_column("select count(*) from pragma_table_info('ap_basic')"),
              std::vector<std::string>{"35"});

    // A full write of an existing row updates router_ip to the record's
    // current address, the value an insert would write; nothing else moves.
    set_source(kMac, 198, 51, 100, 9, 5000);
    ASSERT_EQ(sql_flash_queue_in(CONFIG_SQL_ADVANCE, 0, kMac.data()), 0);
    sql_flash_queue_out();
    Snapshot second = snapshot();
    // Compares the full set of changed columns. The port went from 40123 to 5000 as well and must
    // not show up anywhere in the row.
    EXPECT_EQ(changed(first, second), (std::set<std::string>{"basic.router_ip"}));
    // That is 157561798 for 198.51.100.9.
    EXPECT_EQ(second.at("basic.router_ip"), std::to_string(9 * 16777216 + 100 * 65536 + 51 * 256 + 198));

    // Loaded at start: the address the AP was last heard from, port 0 until
    // it is heard again, and link-down whatever the row says.
    ASSERT_EQ(sqlite_add_ap_type(150, reinterpret_cast<const uint8_t *>("PN-150"), 0x1234, 2, 2, 2, 0),
              AC_RET_OK);
    // Empties the table in memory, so whatever is found below was read from the database.
    apconfig_del_all();
    ASSERT_EQ(load_apconfig_from_flash(), 0);
    with_record(kMac, [](APCONFIG *n) {
        EXPECT_EQ(std::vector<uint8_t>(n->ip, n->ip + 4), (std::vector<uint8_t>{198, 51, 100, 9}));
        EXPECT_EQ(n->port, 0);
        EXPECT_EQ(n->status, AP_LINK_DOWN);
        // Compared over its 7 characters, without relying on a terminating zero after the name.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(n->info_basic.apname.ap_name), 7), "it's AP");
        EXPECT_STREQ(reinterpret_cast<char *>(n->p_wl_deploy_name), "D1");
    });
}

TEST_F(CloudStore, ALocalEditionTableLoadsNoAp)
{
    // A 34-column ap_basic (no router_ip) is left as it is and stops the load.
    remove_db();
    // The old table has to exist before sqlite_create_table runs, so the store is opened by hand
    // here in place of the database made by SetUp.
    ASSERT_EQ(sqlite_init(), AC_RET_OK);
    raw_exec("create table ap_basic(apmac char(32), ledstatus char(1), ipmode char(1), ip interger, "
             "mask interger, gateway interger, hostdns interger, dns interger, apname char(64), "
             "apname_len char(1), version char(64), version_len char(1), reboot_en char(1), "
             "reboot_type char(1), time smallint, alarm_switch char(1), hostnum_limit char(1), "
             "stream_limit interger, mailEnable char(1), mailName char(64), mailPwd char(64), "
             "mailInterTime interger, pcEnable char(1), pcIpAddr interger, reboot_name char(64), "
             "alarm_name char(64), aptype smallint, status char(1), config_version char(4), "
             "pass_name char(34), wl_deploy_name char(64), qvlan_name char(64), product_id interger, "
             "product_name char(32))");
    // One row, so the load has an AP it could wrongly accept; with an empty table the final lookup
    // would prove nothing.
    raw_exec("insert into ap_basic(apmac) values('00:11:22:33:44:55')");
    // Creating the tables still succeeds with the narrower one present; it is the load that
    // notices and fails.
    ASSERT_EQ(sqlite_create_table(), AC_RET_OK);
    EXPECT_NE(load_apconfig_from_flash(), 0);
    ac_lock_guard lock(g_apconfig_mutex);
    EXPECT_EQ(find_locked(kMac), nullptr);
}

TEST_F(CloudStore, ChangeTableOfTheCloudEdition)
{
    std::vector<uint8_t> name = field("deploy-1", 32);
    struct Case {
        const char *what;
        uint16_t code;
        std::vector<uint8_t> data;
        // The writes expected in the queue, each as its kind and an index. The index is the SSID
        // for a client limit, 9 in that row, and 0 in the others; an empty list means that nothing
        // is to be stored.
        std::vector<std::pair<int, int>> queued;
    } cases[] = {
        {"deployment policy name is kind 21", SET_WL_DEPLOY_POLICY_NAME, name, {{21, 0}}},
        {"VLAN policy name is kind 20", SET_AP_CONFIG_QVLAN_REQ, name, {{20, 0}}},
        {"client limit of SSID 9", SET_AP_CLI_LIMIT, {9, 33}, {{CONFIG_SQL_CLI_LIMIT, 9}}},
        {"a status change alone", SET_AP_STATUS_REQ, {AP_UPGRAD_FAILED}, {{CONFIG_SQL_STATUS, 0}}},
        {"tags change nothing", SET_AP_TAG, {7, 0}, {}},
        {"per-radio VLAN parameters change nothing", SET_AP_CONFIG_QVLAN_PARA_REQ,
         std::vector<uint8_t>(22, 0x5A), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_db();
        add_reference_ap();
        // The 28 bytes of radio 0 before the change. They must be the same afterwards in every
        // case, which matters most for the per-radio VLAN parameters, whose 0x5A bytes would show
        // up here.
        std::vector<uint8_t> rf_before;
        with_record(kMac, [&](APCONFIG *n) {
            auto *r = apconfig_find_rf_node(&n->list_rf, 0);
            rf_before.assign(reinterpret_cast<uint8_t *>(&r->wl_rf),
                             reinterpret_cast<uint8_t *>(&r->wl_rf) + 28);
        });
        // Codes that change nothing still return 0, so only the queue and the record show that
        // they were ignored.
        ASSERT_EQ(apconfig_mib_update(c.code, kMac.data(), c.data.data(), c.data.size()), 0);
        EXPECT_EQ(queued(), c.queued);
        with_record(kMac, [&](APCONFIG *n) {
            auto *r = apconfig_find_rf_node(&n->list_rf, 0);
            EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(&r->wl_rf),
                                           reinterpret_cast<uint8_t *>(&r->wl_rf) + 28),
                      rf_before);
            if (c.code == SET_AP_STATUS_REQ) {
                // The new status has to be in the record at once; the queued write only carries it
                // on to the database.
                EXPECT_EQ(n->status, AP_UPGRAD_FAILED);
            }
        });
    }
    // The drain writes kind 21 into wl_deploy_name.
    fresh_db();
    add_reference_ap();
    // The row is inserted and drained first, so the later write of kind 21 has a row to update.
    ASSERT_EQ(sql_flash_queue_in(CONFIG_SQL_ADD_AP, 0, kMac.data()), 0);
    sql_flash_queue_out();
    ASSERT_EQ(apconfig_mib_update(SET_WL_DEPLOY_POLICY_NAME, kMac.data(), name.data(), name.size()), 0);
    // Taken after the change but before the drain, so the difference found below is the work of
    // the drain alone.
    Snapshot before = snapshot();
    sql_flash_queue_out();
    Snapshot after = snapshot();
    EXPECT_EQ(changed(before, after), (std::set<std::string>{"basic.wl_deploy_name"}));
    EXPECT_EQ(after.at("basic.wl_deploy_name"), "deploy-1");
}

} // namespace
