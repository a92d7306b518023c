// AP rows and learned models on real database files: full writes, the
// repair of a failed first write, the start-up load after a restart, and
// the model store.
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_mib_update.h"
#include "ac_sql.h"
#include "ac_sql_ap.h"
#include "change_bytes.h"
#include "change_test_util.h"
#include "config_ap_type.h"

using namespace chtest;

namespace {

const Mac kMac2 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

class Rows : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_db();
        g_ap_ssid_num = 0;
        g_real_ssid_num = 0;
    }
    void TearDown() override
    {
        remove_db();
        memset(&g_ap_product[150], 0, sizeof(g_ap_product[150]));
    }

    // Closes and reopens the files with an empty AP table, as a new process
    // would find them, and runs the start-up load.
    int restart()
    {
        sqlite_exit();
        apconfig_del_all();
        g_ap_ssid_num = 0;
        g_real_ssid_num = 0;
        EXPECT_EQ(sqlite_init(), AC_RET_OK);
        EXPECT_EQ(sqlite_create_table(), AC_RET_OK);
        return load_apconfig_from_flash();
    }

    static void write_in_full(const Mac &mac)
    {
        ASSERT_EQ(sql_flash_queue_in(CONFIG_SQL_ADD_AP, 0, mac.data()), 0);
        sql_flash_queue_out();
    }
};

// Every stored value but the MAC.
Snapshot without_mac(Snapshot s)
{
    for (auto it = s.begin(); it != s.end();)
        it = it->first.size() > 6 && it->first.substr(it->first.size() - 6) == ".apmac" ? s.erase(it)
                                                                                        : ++it;
    return s;
}

std::string text_of(const uint8_t *p, size_t n)
{
    return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), n));
}

TEST_F(Rows, FirstWriteIsFullAndLaterOnesPartial)
{
    raw_exec("create table trail(what text)");
    raw_exec("create trigger ti after insert on ap_basic begin insert into trail values('i'); end");
    raw_exec("create trigger tu after update on ap_basic begin insert into trail values('u'); end");
    raw_exec("create trigger ts after insert on ap_ssid begin insert into trail values('s'); end");
    add_reference_ap();
    const uint8_t led = 0;
    ASSERT_EQ(apconfig_mib_update(0x0404, kMac.data(), &led), 0);
    ASSERT_EQ(apconfig_mib_update(0x000e, kMac.data(), text("A2", 32).data()), 0);
    sql_flash_queue_out();
    // One insert of the basic row and of four SSID rows, then one update.
    EXPECT_EQ(raw_column("select group_concat(what, '') from trail"),
              std::vector<std::string>{"issssu"});
    Snapshot s = snapshot();
    EXPECT_EQ(s["basic.ledstatus"], "0");
    EXPECT_EQ(s["basic.alarm_name"], "A2");
    with_record(kMac, [](APCONFIG *n) { EXPECT_EQ(n->sql_flag, 1); });
}

// A failed first full write must leave the record to be written in full
// again: otherwise the next change updates a row that does not exist.
TEST_F(Rows, FailedFirstWriteIsRepairedAtTheNextChange)
{
    for (const char *table : {"ap_basic", "ap_ssid"}) {
        SCOPED_TRACE(table);
        SetUp();
        add_reference_ap(kMac2); // written without trouble: the reference rows
        write_in_full(kMac2);
        add_reference_ap();
        raw_exec(std::string("create trigger fail_once before insert on ") + table +
                 " begin select raise(abort, 'disk full'); end");
        const uint8_t led = 1;
        ASSERT_EQ(apconfig_mib_update(0x0404, kMac.data(), &led), 0);
        sql_flash_queue_out();
        with_record(kMac, [](APCONFIG *n) { EXPECT_EQ(n->sql_flag, 0); });
        raw_exec("drop trigger fail_once");

        // One column changes; the whole record arrives with it.
        ASSERT_EQ(apconfig_mib_update(0x000e, kMac.data(), text("A'1", 32).data()), 0);
        sql_flash_queue_out();
        with_record(kMac, [](APCONFIG *n) { EXPECT_EQ(n->sql_flag, 1); });
        Snapshot got = snapshot(kMac);
        EXPECT_EQ(got.size(), 34u + 4 * 31u);
        EXPECT_EQ(without_mac(got), without_mac(snapshot(kMac2)));
        TearDown();
    }
}

TEST_F(Rows, RestartLoadsApsSsidsAndModels)
{
    ASSERT_EQ(sqlite_add_ap_type(150, reinterpret_cast<const uint8_t *>("PN-150"), 0x1234, 2, 2, 2,
                                 1),
              AC_RET_OK);
    add_reference_ap();
    with_record(kMac, [](APCONFIG *n) {
        n->info_basic.apname.ap_name_length = 40; // capped to the field, in the record too
        memset(n->info_basic.apname.ap_name, 'n', 32);
    });
    write_in_full(kMac);
    with_record(kMac, [](APCONFIG *n) { EXPECT_EQ(n->info_basic.apname.ap_name_length, 32); });
    // Copies: the restart frees the record and its nodes.
    APCONFIG before;
    std::vector<CONFIG_WL_BASIC> before_wl;
    CONFIG_WL_RF before_rf[2];
    with_record(kMac, [&](APCONFIG *n) {
        memcpy(&before, n, sizeof(before));
        struct list_node *pos;
        list_for_each(pos, &n->list_wl) {
            before_wl.push_back(list_entry(pos, struct config_wl_basic_list, list)->wl_basic);
        }
        list_for_each(pos, &n->list_rf) {
            const CONFIG_WL_RF &r = list_entry(pos, struct config_wl_rf_list, list)->wl_rf;
            before_rf[r.RF_basic_setting & 1] = r;
        }
    });
    memset(&g_ap_product[150], 0, sizeof(g_ap_product[150]));

    ASSERT_EQ(restart(), 0);
    EXPECT_EQ(g_real_ssid_num, 4);

    const PRODUCT_AP &p = g_ap_product[150];
    EXPECT_EQ(p.ap_type, 150);
    EXPECT_EQ(text_of(p.ap_name, 32), "PN-150");
    EXPECT_EQ(text_of(p.image_name, 32), "/var/PN-150_image");
    EXPECT_EQ(p.product_id, 0x1234u);
    EXPECT_EQ(p.ssid_num_24g + p.ssid_num_5g, 4);
    EXPECT_EQ(p.rf_num, 2);
    EXPECT_EQ(p.flag_old_crc, 1);

    EXPECT_EQ(g_acwtp_joined_ap_num, 1);
    with_record(kMac, [&](APCONFIG *n) {
        EXPECT_EQ(n->status, AP_LINK_DOWN);
        EXPECT_EQ(n->sql_flag, 0);
        EXPECT_EQ(n->proto_vendor, 0);
        EXPECT_EQ(memcmp(n->AP_config_version, before.AP_config_version, 2), 0);
        EXPECT_EQ(n->ap_type, 150);
        EXPECT_EQ(n->product_id, 0x1234u);
        EXPECT_EQ(memcmp(n->product_name, before.product_name, 32), 0);
        EXPECT_EQ(memcmp(&n->info_basic, &before.info_basic, sizeof(CONFIG_BASIC)), 0);
        EXPECT_EQ(memcmp(&n->info_reboot, &before.info_reboot, sizeof(CONFIG_SCHED_REBOOT)), 0);
        EXPECT_EQ(n->info_alarm.alarm_switch, before.info_alarm.alarm_switch);
        EXPECT_EQ(n->info_alarm.stream_limit, before.info_alarm.stream_limit);
        EXPECT_EQ(memcmp(&n->info_event, &before.info_event, sizeof(CONFIG_ALARM_EVENT)), 0);
        for (auto f : {&APCONFIG::p_reboot_name, &APCONFIG::p_alarm_name, &APCONFIG::p_pass_name,
                       &APCONFIG::p_wl_deploy_name, &APCONFIG::p_qvlan_name})
            EXPECT_EQ(memcmp(n->*f, before.*f, 32), 0);
        EXPECT_EQ(memcmp(n->p_wl_basic_policy_name, before.p_wl_basic_policy_name,
                         sizeof(before.p_wl_basic_policy_name)), 0);
        EXPECT_EQ(memcmp(n->p_wl_rf_policy_name, before.p_wl_rf_policy_name,
                         sizeof(before.p_wl_rf_policy_name)), 0);

        // Load order reversed: SSIDs 9, 8, 1, 0; radios of SSIDs 8 and 0.
        std::vector<int> ids;
        struct list_node *pos;
        list_for_each(pos, &n->list_wl) {
            const CONFIG_WL_BASIC &w = list_entry(pos, struct config_wl_basic_list, list)->wl_basic;
            ids.push_back(w.ssid_id);
            const CONFIG_WL_BASIC *orig = nullptr;
            for (const CONFIG_WL_BASIC &o : before_wl)
                if (o.ssid_id == w.ssid_id)
                    orig = &o;
            ASSERT_NE(orig, nullptr);
            EXPECT_EQ(memcmp(&w, orig, sizeof(w)), 0) << int(w.ssid_id);
        }
        EXPECT_EQ(ids, (std::vector<int>{9, 8, 1, 0}));
        std::vector<int> bands;
        list_for_each(pos, &n->list_rf) {
            const CONFIG_WL_RF &r = list_entry(pos, struct config_wl_rf_list, list)->wl_rf;
            bands.push_back(r.RF_basic_setting & 1);
            EXPECT_EQ(memcmp(&r, &before_rf[r.RF_basic_setting & 1], sizeof(r)), 0);
        }
        EXPECT_EQ(bands, (std::vector<int>{1, 0}));
    });
}

TEST_F(Rows, VlanSettingsFollowEachRadiosRowsWhateverTheListOrder)
{
    ASSERT_EQ(sqlite_add_ap_type(150, reinterpret_cast<const uint8_t *>("PN-150"), 1, 2, 2, 2, 0),
              AC_RET_OK);
    add_reference_ap();
    write_in_full(kMac);
    ASSERT_EQ(restart(), 0); // the loaded radio list holds radio 1 before radio 0
    write_in_full(kMac);     // its first write after the load
    Bytes qvlan = cat({{1, 0}, u16(5), u16(6), u16(30), u16(31), u16(32), text("9", 10)});
    ASSERT_EQ(apconfig_mib_update(143, kMac.data(), qvlan.data(), qvlan.size()), 0);
    sql_flash_queue_out();
    Snapshot s = snapshot();
    for (int id : {0, 1})
        EXPECT_EQ(s["ssid" + std::to_string(id) + ".RF_basic_setting"], "34");
    for (int id : {8, 9})
        EXPECT_EQ(s["ssid" + std::to_string(id) + ".RF_basic_setting"], "35");
}

TEST_F(Rows, LearnedModelsAreStoredOnce)
{
    const auto *name = reinterpret_cast<const uint8_t *>("M'x-160 with a name of 40 bytes.......");
    EXPECT_EQ(sqlite_add_ap_type(160, name, 7, 4, 0, 1, 1), AC_RET_OK);
    // Storing it again is an ordinary event (every rediscovery of the model):
    // a debug line with the fixed text, never an error line.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(sqlite_add_ap_type(160, name, 8, 4, 0, 1, 1), AC_RET_OK);
    const std::string again = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(again.find("Debug->"), std::string::npos) << again;
    EXPECT_NE(again.find("--this ap M'x-160 with a name of 40 bytes. already exist;\n"), std::string::npos) << again;
    EXPECT_EQ(again.find("Error->"), std::string::npos) << again;
    EXPECT_EQ(sqlite_add_ap_type(0, name, 8, 4, 0, 1, 1), AC_RET_ERROR);
    EXPECT_EQ(raw_column("select count(*) from ap_product_info"), std::vector<std::string>{"1"});
    EXPECT_EQ(raw_column("select ap_name from ap_product_info"),
              std::vector<std::string>{"M'x-160 with a name of 40 bytes."});
    EXPECT_EQ(raw_column("select product_id from ap_product_info"), std::vector<std::string>{"7"});
    EXPECT_EQ(query_ap_type_exist(160), 1);

    PRODUCT_AP saved = g_ap_product[160];
    EXPECT_EQ(load_apconfig_ap_product(), 0);
    EXPECT_EQ(text_of(g_ap_product[160].ap_name, 32), "M'x-160 with a name of 40 bytes.");
    EXPECT_EQ(text_of(g_ap_product[160].image_name, 32), "/var/M'x-160 with a name of 40 ");
    EXPECT_EQ(g_ap_product[160].ssid_num_24g, 4);
    g_ap_product[160] = saved;
}

// A damaged row is skipped and reported; every other row still loads, and
// the load reports that it was not clean.
TEST_F(Rows, DamagedRowsAreSkippedAndTheOthersLoad)
{
    struct Case {
        const char *name;
        const char *sql;
        int ssids_loaded; // of the reference AP's four
    };
    const Case cases[] = {
        {"model of type 0", "insert into ap_product_info values(0,'z',1,1,0,1,0)", 4},
        {"model of type 200", "insert into ap_product_info values(200,'z',1,1,0,1,0)", 4},
        {"model of type NULL", "insert into ap_product_info values(NULL,'z',1,1,0,1,0)", 4},
        {"model of type -3", "insert into ap_product_info values(-3,'z',1,1,0,1,0)", 4},
        {"AP with a bad MAC", "insert into ap_basic(apmac) values('00:11:zz:33:44:55')", 4},
        {"AP with a NULL MAC", "insert into ap_basic(apmac,aptype) values(NULL,150)", 4},
        {"SSID row without AP", "insert into ap_ssid(apmac,ssid_id) values('00:00:00:00:00:99',0)", 4},
        {"SSID row with a NULL number", "insert into ap_ssid(apmac,ssid_id) values('00:11:22:33:44:55',NULL)", 4},
        {"SSID row with number 12", "insert into ap_ssid(apmac,ssid_id) values('00:11:22:33:44:55',12)", 4},
        {"SSID row with a bad MAC", "insert into ap_ssid(apmac,ssid_id) values('nonsense',1)", 4},
        {"fewer SSIDs than the model has", "delete from ap_ssid where ssid_id=9", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_EQ(sqlite_add_ap_type(150, reinterpret_cast<const uint8_t *>("PN-150"), 1, 2, 2, 2, 0),
                  AC_RET_OK);
        add_reference_ap();
        write_in_full(kMac);
        raw_exec(c.sql);
        EXPECT_EQ(restart(), 255);
        EXPECT_EQ(g_acwtp_joined_ap_num, 1);
        EXPECT_EQ(g_ap_product[150].ap_type, 150); // the good model row loaded
        int ssids = 0;
        with_record(kMac, [&](APCONFIG *n) {
            struct list_node *pos;
            list_for_each(pos, &n->list_wl)
                ssids++;
        });
        EXPECT_EQ(ssids, c.ssids_loaded);
        TearDown();
    }
}

TEST_F(Rows, SsidRowsNeedSsidRecords)
{
    add_reference_ap();
    with_record(kMac, [](APCONFIG *n) {
        struct list_node *pos, *tmp;
        list_for_each_safe(pos, tmp, &n->list_wl) {
            list_del(pos);
            free(pos);
        }
        INIT_LIST_HEAD(&n->list_wl);
        // An insert without rows fails...
        EXPECT_EQ(sqlite_add_apssid(n->ethaddr, &n->list_wl, &n->list_rf, n->p_wl_basic_policy_name,
                                    n->p_wl_rf_policy_name),
                  AC_RET_ERROR);
        // ...but an AP without SSIDs is still written in full.
        EXPECT_EQ(sqlite_apconfig_add(n), AC_RET_OK);
    });
    EXPECT_EQ(raw_column("select count(*) from ap_basic"), std::vector<std::string>{"1"});
}

// While the file refuses writes (here: no file may grow, as on a full disk)
// a drain fails as a whole and every entry of it stays queued, the AP's
// writes count as pending, and a record's failed first write stays a full
// one; once the file takes writes again the next drain writes them all,
// with the values the records hold by then.
TEST_F(Rows, FailedDrainKeepsItsEntriesDueUntilTheFileTakesThem)
{
    add_reference_ap();
    write_in_full(kMac);
    add_reference_ap(kMac2); // never written: its first write is a full one
    const Snapshot stored = snapshot();

    auto rename = [](const Mac &mac, const char *name) {
        CONFIG_APNAME an;
        memset(&an, 0, sizeof an);
        memcpy(an.ap_name, name, strlen(name));
        an.ap_name_length = static_cast<uint8_t>(strlen(name));
        ASSERT_EQ(apconfig_mib_update(SET_AP_REMARK_REQ, mac.data(), &an, sizeof an), 0);
    };
    rename(kMac, "first");
    rename(kMac2, "second");
    EXPECT_TRUE(sql_flash_pending(kMac.data()));

    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = {0, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    sql_flash_queue_out();
    sql_flash_queue_out(); // a second try fails the same way and loses nothing
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

    EXPECT_EQ(queued().size(), 2u); // the two renames
    EXPECT_TRUE(sql_flash_pending(kMac.data()));
    EXPECT_TRUE(sql_flash_pending(kMac2.data()));
    EXPECT_EQ(snapshot(), stored);
    EXPECT_TRUE(raw_column("select apmac from ap_basic where apmac='00:11:22:33:44:66'").empty());
    with_record(kMac2, [](APCONFIG *n) { EXPECT_EQ(n->sql_flag, 0); });

    // A later change is read as it stands when the drain finally runs.
    rename(kMac, "final");
    sql_flash_queue_out();
    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(sql_flash_pending(kMac.data()));
    EXPECT_EQ(snapshot()["basic.apname"], "final");
    EXPECT_EQ(snapshot(kMac2)["basic.apname"], "second");
    EXPECT_EQ(snapshot(kMac2).count("ssid9.apmac"), 1u); // written in full
    with_record(kMac2, [](APCONFIG *n) { EXPECT_EQ(n->sql_flag, 1); });
}

} // namespace
