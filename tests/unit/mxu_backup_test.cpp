// libmxu's policy export and import and the configuration backup: export
// files and the backup written out by hand, export then import of all seven
// tables byte for byte, the round trip through "/etc/tmp.cfg", refusal of a
// truncated backup, all-or-nothing per table, file modes, a busy database.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "ac_sql.h"
#include "cfm.h"
#include "mxu_backup.h"
#include "mxu_backup_parse.h"
#include "mxu_sys.h"
#include "mxu_sys_test_env.h"

using mxutest::clear_journal;
using mxutest::journal;
using mxutest::mode_of;
using mxutest::root;
using Lines = std::vector<std::string>;

namespace {

// The order is part of the tests: dump_all() returns tables in this order, so before[0] is
// wl_basic_policy, before[4] alarm_policy and before[5] password_policy. Reordering the list
// shifts those indexes without a compile error.
const char *const kTables[] = {"wl_basic_policy", "wl_radio_policy", "qvlan_policy", "reboot_policy",
                               "alarm_policy",    "password_policy", "wl_deploy_policy"};
// Same order as kTables, but the names do not always match: wl_radio_policy is exported to
// wl_rf_policy.cfg. Tests delete these files before an export, so that a leftover from an earlier
// test cannot stand in for a file the export should have written.
const char *const kExportFiles[] = {"/etc/wl_basic_policy.cfg", "/etc/wl_rf_policy.cfg",
                                    "/etc/qvlan_policy.cfg",    "/etc/reboot_policy.cfg",
                                    "/etc/alarm_policy.cfg",    "/etc/password_policy.cfg",
                                    "/etc/wl_deploy_policy.cfg"};

// A connection of the test's own to the policy file.
class Raw {
public:
    Raw()
    {
        EXPECT_EQ(sqlite3_open(root().path(AC_SQL_POLICY_DB_PATH).c_str(), &h_), SQLITE_OK);
        // The library under test opens the same database file, so a statement here can meet a
        // lock. With the timeout SQLite retries for up to a minute instead of returning
        // SQLITE_BUSY at once.
        sqlite3_busy_timeout(h_, 60000);
    }
    ~Raw() { sqlite3_close(h_); }
    void exec(const std::string &sql)
    {
        char *err = nullptr;
        EXPECT_EQ(sqlite3_exec(h_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << sql << ": " << (err ? err : "");
        sqlite3_free(err);
    }
    // Every row of a table as "type:text|type:text|...", in select order.
    std::vector<std::string> dump(const std::string &table)
    {
        std::vector<std::string> rows;
        sqlite3_stmt *st = nullptr;
        // Preparing fails when the table does not exist. The marker row keeps that case apart from
        // a table that exists but has no rows, which gives an empty vector.
        if (sqlite3_prepare_v2(h_, ("select * from " + table).c_str(), -1, &st, nullptr) != SQLITE_OK)
            return {"<no table>"};
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char *t = sqlite3_column_text(st, i);
                // sqlite3_column_text returns a null pointer for an SQL NULL, which must not reach
                // std::string. The substitute text also keeps NULL distinct from an empty string.
                row += std::to_string(sqlite3_column_type(st, i)) + ":" +
                       (t ? reinterpret_cast<const char *>(t) : "<null>") + "|";
            }
            rows.push_back(row);
        }
        // An unfinalized statement would make sqlite3_close in the destructor fail and leave the
        // connection open.
        sqlite3_finalize(st);
        return rows;
    }
    std::vector<std::vector<std::string>> dump_all()
    {
        std::vector<std::vector<std::string>> all;
        for (const char *t : kTables)
            all.push_back(dump(t));
        return all;
    }
    int columns(const std::string &table)
    {
        sqlite3_stmt *st = nullptr;
        // Preparing is enough to learn the column count, as no row has to be read. If the table is
        // missing, st stays null, the result is 0 and finalizing null does nothing.
        sqlite3_prepare_v2(h_, ("select * from " + table).c_str(), -1, &st, nullptr);
        int n = st ? sqlite3_column_count(st) : 0;
        sqlite3_finalize(st);
        return n;
    }
    sqlite3 *handle() { return h_; }

private:
    sqlite3 *h_ = nullptr;
};

// Builds an SQL text literal by doubling each single quote: k'1 becomes 'k''1'.
std::string quote(const std::string &v)
{
    std::string q = "'";
    for (char c : v) {
        q += c;
        if (c == '\'')
            q += '\'';
    }
    return q + "'";
}

// Fresh schema (the controller's own creators), no rows.
void fresh_schema()
{
    // Call this before constructing a Raw. A connection opened earlier would stay attached to the
    // deleted file and never see the new tables.
    sqlite_exit();
    std::remove(root().path(AC_SQL_POLICY_DB_PATH).c_str());
    std::remove(root().path(AC_SQL_AP_DB_PATH).c_str());
    // A failing ASSERT returns from this helper only. The calling test is marked as failed but
    // still runs on.
    ASSERT_EQ(sqlite_init(), 0);
    ASSERT_EQ(sqlite_create_table(), 0);
    sqlite_exit();
}

// Rows with what a text column may hold: quotes, blanks (after the first
// column), punctuation, UTF-8, empty texts, numbers.
void seed_every_table(Raw &raw)
{
    // Three rows per table, with the kind of value picked by (c + r) % 4, so a column holds a
    // different kind in each row. In row 0, column 1 gets "100" and column 3 the punctuation text;
    // in row 1, column 2 gives 3 and therefore the empty text. The column count is read from the
    // schema, so the insert fits whatever the creators made.
    for (const char *t : kTables) {
        const int n = raw.columns(t);
        for (int r = 0; r < 3; ++r) {
            std::string sql = std::string("insert into ") + t + " values(";
            for (int c = 0; c < n; ++c) {
                std::string v;
                if (c == 0)
                    v = std::to_string(r);   // the first value ends at a blank
                else if ((c + r) % 4 == 0)
                    v = "it's a \"key\" = x;y";
                else if ((c + r) % 4 == 1)
                    v = std::to_string(c * 100 + r);
                else if ((c + r) % 4 == 2)
                    v = "\xe4\xb8\xad\xe6\x96\x87 SSID";
                else
                    v = r == 1 ? "" : "p@ss:w0rd/#1";
                // Numbers are quoted too, so every value is handed over as text and the column's
                // affinity decides how it is stored.
                sql += (c ? "," : "") + quote(v);
            }
            raw.exec(sql + ")");
        }
    }
}

void write_root(const char *path, const std::string &text) { root().write(path, text); }

} // namespace

TEST(PolicyExport, FileFormatAndMode)
{
    fresh_schema();
    Raw raw;
    raw.exec("insert into reboot_policy values('1','0','nightly','1','2',300)");
    raw.exec("insert into reboot_policy values('0','1','it''s late','0','1',45)");
    for (const char *f : kExportFiles)
        std::remove(root().path(f).c_str());
    ASSERT_EQ(download_ac_policy(), 0);
    // Each row begins with a line end and its tag, fields are separated by tabs, and nothing
    // follows the last row. The doubled quote was only SQL escaping: the file holds a plain it's.
    EXPECT_EQ(root().read("/etc/reboot_policy.cfg"),
              "\r\nreboot_policy:enable=1\tled_status=0\tname=nightly\treboot_en=1\treboot_type=2\ttime=300"
              "\r\nreboot_policy:enable=0\tled_status=1\tname=it's late\treboot_en=0\treboot_type=1\ttime=45");
    EXPECT_EQ(mode_of("/etc/reboot_policy.cfg"), 0600);
    // A table without rows leaves no rows in its file.
    EXPECT_EQ(root().read("/etc/alarm_policy.cfg"), "");
}

TEST(PolicyExport, ExportThenImportRestoresAllSevenTablesByteForByte)
{
    fresh_schema();
    Raw raw;
    seed_every_table(raw);
    const auto before = raw.dump_all();
    // Without this check the final comparison could pass with empty tables on both sides.
    for (const auto &t : before)
        ASSERT_EQ(t.size(), 3u);

    for (const char *f : kExportFiles)
        std::remove(root().path(f).c_str());
    ASSERT_EQ(download_ac_policy(), 0);

    // The tables are emptied and one stray row is added, so the comparison below fails both if the
    // import restores nothing and if it merely adds to what is there.
    for (const char *t : kTables)
        raw.exec(std::string("delete from ") + t);
    raw.exec("insert into qvlan_policy values('9','stray','0','0','0','0','0','0','x')");
    ASSERT_EQ(upload_ac_policy(), 0);
    EXPECT_EQ(raw.dump_all(), before);
    // The import removes the AP database, which the controller makes anew.
    EXPECT_FALSE(root().exists(AC_SQL_AP_DB_PATH));
}

TEST(PolicyImport, EachTableAllOrNothing)
{
    fresh_schema();
    Raw raw;
    seed_every_table(raw);
    const auto before = raw.dump_all();

    // password_policy: one good row, one row short of a value: the table
    // keeps its previous rows. reboot_policy: an empty file, the table
    // empties. alarm_policy: no file, the table keeps its rows. The others
    // take their one new row.
    for (const char *f : kExportFiles)
        std::remove(root().path(f).c_str());
    write_root("/etc/wl_basic_policy.cfg",
               "\r\nwl_basic_policy:enable=1\tname=n\tssid_id=0\twl_basic_set=1\tclient_number=8\tvlan_id=1"
               "\tssid=Guest Net\tssid_length=9\tsecure_mode=0\tauth_type=0\tkey=k'1\tkey_length=3"
               "\tkey_time=0\tradius_server=0\tradius_port=1812");
    write_root("/etc/wl_rf_policy.cfg",
               "\r\nwl_rf_policy:enable=1\tname=rf\tRF_basic_setting_24g=1\texpand_channel_24g=0\t"
               "country_code_24g=1\tnetwork_mode_24g=1\tbandwidth_24g=0\tTXpower_24g=3\tchannel_24g=6\t"
               "RF_basic_setting_5g=1\texpand_channel_5g=0\tcountry_code_5g=1\tnetwork_mode_5g=1\t"
               "bandwidth_5g=0\tTXpower_5g=3\tchannel_5g=36\trssi_24g=-80\trssi_5g=-80\t"
               "sta_timeout_24g=300\tsta_timeout_5g=300");
    write_root("/etc/qvlan_policy.cfg",
               "\r\nqvlan_policy:enable=1\tname=q\topen_qvlan=1\tqvlan_pvid=1\tmanage_vlan=1\t"
               "lan0_vlanid=10\tlan1_vlanid=20\tlan2_vlanid=30\tqvlan_truck_port=1,2");
    write_root("/etc/reboot_policy.cfg", "");
    write_root("/etc/password_policy.cfg",
               "\r\npassword_policy:enable=1\tname=a\tuser=admin\tpwd=x\tweb_on_off=1"
               "\r\npassword_policy:enable=1\tname=b\tuser=admin\tpwd=y");
    write_root("/etc/wl_deploy_policy.cfg",
               "\r\nwl_deploy_policy:enable=1\tname=d\tpenetration=2\tdeploy=1\tdrivpwr=0");
    // The call reports success even though the password file is refused, so the return value does
    // not tell whether each table took its new rows.
    ASSERT_EQ(upload_ac_policy(), 0);

    // Every field arrives as text, yet vlan_id, key_time, radius_server and radius_port must be
    // stored as integers (type 1) and the rest as text (type 3). The quote in the key and the
    // blank in the SSID must survive unchanged.
    EXPECT_EQ(raw.dump("wl_basic_policy"),
              (std::vector<std::string>{"3:1|3:n|3:0|3:1|3:8|1:1|3:Guest Net|3:9|3:0|3:0|3:k'1|3:3|1:0|1:0|1:1812|"}));
    EXPECT_EQ(raw.dump("wl_radio_policy").size(), 1u);
    EXPECT_EQ(raw.dump("qvlan_policy").size(), 1u);
    EXPECT_TRUE(raw.dump("reboot_policy").empty());
    EXPECT_EQ(raw.dump("alarm_policy"), before[4]);
    EXPECT_EQ(raw.dump("password_policy"), before[5]);
    EXPECT_EQ(raw.dump("wl_deploy_policy"), (std::vector<std::string>{"1:1|3:d|1:2|1:1|1:0|"}));
}

TEST(PolicyImport, LineRulesOfTheExportFile)
{
    // Lines without the tag, a first field without a name, a further field
    // without "=" or with an empty name are passed over; the first value
    // ends at its first blank, later values keep theirs.
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(mxu::parse_policy_rows("##the url configure end##\n\n\r\n"
                                       "reboot_policy:enable=1 trailing\ta=b c\tc=\r\n"
                                       "reboot_policy:=1\ta=b\r\n"
                                       "reboot_policy:enable=1\tnoequals\r\n"
                                       "reboot_policy:enable=1\t=v\r\n"
                                       "other_tag:enable=5\n"
                                       "reboot_policy:x=\ty=2\n",
                                       "reboot_policy:", rows));
    // Only the first and the last tagged lines yield rows. A bad later field drops its whole line,
    // not just the field; otherwise the noequals line would have left a row {"1"}. An empty value
    // is kept as an empty string, as c= and x= show.
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"1", "b c", ""}, {"", "2"}}));
    // Over-long values make the whole file unusable rather than cut.
    EXPECT_FALSE(mxu::parse_policy_rows("reboot_policy:a=" + std::string(300, 'x'), "reboot_policy:", rows));
    // For a value after the first, 256 characters are already too many.
    EXPECT_FALSE(mxu::parse_policy_rows("reboot_policy:a=1\tb=" + std::string(256, 'x'), "reboot_policy:", rows));
}

TEST(PolicyImport, MasterCreatesTablesAndKeepsRows)
{
    fresh_schema();
    Raw raw;
    seed_every_table(raw);
    const auto before = raw.dump_all();
    for (const char *f : kExportFiles)
        std::remove(root().path(f).c_str());
    ASSERT_EQ(download_ac_policy(), 0);
    // Gives the import a missing table to create, while the other six still hold their rows.
    raw.exec("drop table password_policy");

    ASSERT_EQ(SetValue("ac.workmode", "master"), 0);
    ASSERT_EQ(upload_ac_policy(), 0);
    // The setting outlives this test, so it is removed to let later imports run in the default
    // mode, where existing rows are replaced.
    ASSERT_EQ(UnSetValue("ac.workmode"), 0);

    // Rows already there stay and the exported ones are added.
    auto doubled = before[0];
    // Three rows were there and the same three come from the export file, so six are expected,
    // with the imported ones last.
    doubled.insert(doubled.end(), before[0].begin(), before[0].end());
    EXPECT_EQ(raw.dump("wl_basic_policy"), doubled);
    // Made with four columns, the five-value rows do not go in.
    EXPECT_EQ(raw.columns("password_policy"), 4);
    EXPECT_TRUE(raw.dump("password_policy").empty());
}

TEST(PolicyImport, WaitsForABusyDatabase)
{
    fresh_schema();
    Raw raw;
    seed_every_table(raw);
    const auto before = raw.dump_all();
    for (const char *f : kExportFiles)
        std::remove(root().path(f).c_str());
    ASSERT_EQ(download_ac_policy(), 0);
    for (const char *t : kTables)
        raw.exec(std::string("delete from ") + t);

    // Another program holds the write lock for a while.
    Raw holder;
    // "immediate" takes the write lock at once. A plain begin would wait for the first write, and
    // the import would meet no lock at all.
    holder.exec("begin immediate");
    // The lock is released from a second thread because upload_ac_policy blocks this one. The
    // import has to wait out roughly 300 ms and still return 0.
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.exec("commit");
    });
    EXPECT_EQ(upload_ac_policy(), 0);
    // Must happen before holder goes out of scope, since the thread uses it by reference, and
    // destroying a thread that was not joined ends the process.
    release.join();
    EXPECT_EQ(raw.dump_all(), before);
}

namespace {

// Both texts end in a line end of their own. The markers add another in front, which is why
// restored files are compared with an extra "\n".
const std::string kPublic = "lan.ip=192.168.0.1\nsys.username=admin\nwl.key=se'cret\n";
const std::string kUrl = "url.filter=example.com\n";

// Known rows in two tables, the others empty, so the backup can be written
// out by hand.
void seed_small(Raw &raw)
{
    // expected_backup() spells out exactly these two rows, so a change here needs the same change
    // there. The password carries a blank and a quote to check that neither is cut or escaped in
    // the file.
    raw.exec("insert into reboot_policy values('1','0','nightly','1','2',300)");
    raw.exec("insert into password_policy values(1,'ap','admin','pa ss''wd',1)");
}

// The layout is the public settings, the url settings, then the seven tables in kTables order,
// each closed by a line end, its marker and two more line ends. A table without rows contributes
// its marker alone.
std::string expected_backup()
{
    return kPublic + "\n##the public configure end##\n\n" + kUrl + "\n##the url configure end##\n\n" +
           "\n##the wl basic configure end##\n\n" + "\n##the wl rf configure end##\n\n" +
           "\n##the qvlan configure end##\n\n" +
           "\r\nreboot_policy:enable=1\tled_status=0\tname=nightly\treboot_en=1\treboot_type=2\ttime=300" +
           "\n##the reboot configure end##\n\n" + "\n##the alarm configure end##\n\n" +
           "\r\npassword_policy:enable=1\tname=ap\tuser=admin\tpwd=pa ss'wd\tweb_on_off=1" +
           "\n##the password configure end##\n\n" + "\n##the wldeploy configure end##\n\n";
}

} // namespace

TEST(Backup, RoundTripThroughTmpCfg)
{
    fresh_schema();
    Raw raw;
    seed_small(raw);
    const auto before = raw.dump_all();
    write_root("/etc/cfm.conf", kPublic);
    write_root("/etc/cfm_url.conf", kUrl);
    // An old file with looser permissions is already in place, so the download has to replace the
    // content and also tighten the mode to 0600.
    write_root("/etc/tmp.cfg", "stale");
    ::chmod(root().path("/etc/tmp.cfg").c_str(), 0644);

    clear_journal();
    char dest[64] = "";
    ASSERT_EQ(mxu_downfile_handle(SYS_CFG_DOWNLOAD, dest), 0);
    EXPECT_STREQ(dest, "/etc/tmp.cfg");
    EXPECT_EQ(journal(), (Lines{"cfm show /etc/tmp.cfg", "cfm urlshow /etc/tmp_url.cfg"}));
    const std::string backup = root().read("/etc/tmp.cfg");
    EXPECT_EQ(backup, expected_backup());
    EXPECT_EQ(mode_of("/etc/tmp.cfg"), 0600);
    // The per-table files are only intermediate steps of the backup and must be gone once it is
    // assembled.
    for (const char *f : kExportFiles)
        EXPECT_FALSE(root().exists(f)) << f;

    // Everything changes; the restore brings it back.
    for (const char *t : kTables)
        raw.exec(std::string("delete from ") + t);
    // This table is empty in the backup. The stray row checks that an empty section empties its
    // table instead of leaving it alone.
    raw.exec("insert into alarm_policy values(1,'x',0,'','',0,0,0,0,0,0)");
    write_root("/etc/cfm.conf", "lan.ip=10.0.0.1\n");
    write_root("/etc/cfm_url.conf", "");

    clear_journal();
    ASSERT_EQ(mxu_upfile_handle(SYS_CFG_UPGRADE, backup.data(), static_cast<int>(backup.size())), 0);
    // Each section runs from marker to marker, line ends around them included.
    EXPECT_EQ(root().read("/webroot/default.cfg"), kPublic + "\n");
    // The two leading line ends are those that follow the public marker, and the last one precedes
    // the url marker.
    EXPECT_EQ(root().read("/webroot/default_url.cfg"), "\n\n" + kUrl + "\n");
    EXPECT_EQ(mode_of("/webroot/default.cfg"), 0600);
    EXPECT_EQ(mode_of("/webroot/default_url.cfg"), 0600);
    for (const char *f : kExportFiles)
        EXPECT_FALSE(root().exists(f)) << f;
    EXPECT_EQ(raw.dump_all(), before);
    EXPECT_EQ(journal(), Lines{"cfm Upload"});
    // The platform took the restored settings over.
    EXPECT_EQ(root().read("/etc/cfm.conf"), kPublic + "\n");
    EXPECT_EQ(root().read("/etc/cfm_url.conf"), "\n\n" + kUrl + "\n");
}

TEST(Backup, TruncatedOrMisorderedBackupChangesNothing)
{
    fresh_schema();
    Raw raw;
    seed_small(raw);
    const std::string good = expected_backup();
    // The backup has no qvlan rows, so if a refused backup were imported even in part, this row
    // could vanish and the comparison would show it.
    raw.exec("insert into qvlan_policy values(1,'keep',0,0,0,0,0,0,'')");
    const auto before = raw.dump_all();
    write_root("/etc/cfm.conf", "lan.ip=10.0.0.1\n");

    std::vector<std::string> bad;
    // Cut anywhere before the last marker is whole.
    const size_t last = good.rfind("##the wldeploy configure end##");
    // The cuts cover an empty text, one inside the public settings, one just before a marker, one
    // in the middle of a marker, one without the last marker, and one lacking only its final
    // character: that marker is 30 characters long, so last + 29 drops a single "#".
    for (size_t cut : {size_t{0}, size_t{10}, good.find("##the url"), good.find("##the reboot") + 5,
                       last, last + 29})
        bad.push_back(good.substr(0, cut));
    // A marker missing, or two sections swapped.
    std::string no_url = good;
    no_url.erase(no_url.find("##the url configure end##"), 25);
    bad.push_back(no_url);
    std::string swapped = good;
    const size_t a = swapped.find("##the alarm configure end##");
    const size_t r = swapped.find("##the reboot configure end##");
    // The later position is replaced first. The new marker is one character longer, which would
    // have moved a had the earlier one at r been changed before it.
    swapped.replace(a, 27, "##the reboot configure end##");
    swapped.replace(r, 28, "##the alarm configure end##");
    bad.push_back(swapped);

    for (const auto &text : bad) {
        SCOPED_TRACE(text.size());
        // An earlier test may have left these files behind, and their absence is what shows that
        // the refusal came before anything was written.
        std::remove(root().path("/webroot/default.cfg").c_str());
        std::remove(root().path("/webroot/default_url.cfg").c_str());
        clear_journal();
        EXPECT_EQ(mxu_sys_cfg_upload(text.data(), static_cast<int>(text.size())), -1);
        EXPECT_FALSE(root().exists("/webroot/default.cfg"));
        EXPECT_FALSE(root().exists("/webroot/default_url.cfg"));
        for (const char *f : kExportFiles)
            EXPECT_FALSE(root().exists(f)) << f;
        EXPECT_TRUE(journal().empty());
        EXPECT_EQ(raw.dump_all(), before);
        EXPECT_EQ(root().read("/etc/cfm.conf"), "lan.ip=10.0.0.1\n");
    }
    EXPECT_EQ(mxu_sys_cfg_upload(nullptr, 10), -1);
}

TEST(Backup, SplitterSections)
{
    std::array<std::string_view, mxu::kSections> s;
    const std::string good = expected_backup();
    // The sections are string_views, which own no text, so the backup is held in a named string
    // that outlives them.
    ASSERT_TRUE(mxu::split_backup(good, s));
    EXPECT_EQ(s[0], kPublic + "\n");
    EXPECT_EQ(s[1], "\n\n" + kUrl + "\n");
    // From index 2 on, a section starts with the marker that closed the previous one, unlike the
    // url section at index 1. The row parser skips lines without its tag, so the marker does no
    // harm there. The three line ends are two after the url marker and one before the next.
    EXPECT_EQ(s[2], "##the url configure end##\n\n\n");
    // Index 5 is the reboot table: public and url come first, then basic, rf and qvlan.
    EXPECT_EQ(s[5], "##the qvlan configure end##\n\n"
                    "\r\nreboot_policy:enable=1\tled_status=0\tname=nightly\treboot_en=1\treboot_type=2\ttime=300\n");
    EXPECT_EQ(s[8], "##the password configure end##\n\n\n");
}
