// Configuration backup and restore, and the export and import of the seven
// policy tables, on a connection of libmxu's own to the policy database.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "ac_env.h"
#include "ac_sql_open.h"
#include "cfm.h"
#include "libcommon.h"
#include "mxu_backup.h"
#include "mxu_backup_parse.h"
#include "mxu_sys_internal.h"

namespace {

// Saves the running configuration and the policy tables as one text file, and restores both from
// such a text. A backup runs platform commands, exports each table row by row into its own file
// and joins the pieces with marker lines. A restore splits the text at those markers, writes the
// sections back to files, imports the policy files and then starts the platform's own upload.
// kMasterTables, kDelete and the callback list are indexed by the same kind number as
// mxu::kPolicy, so their orders must agree.
constexpr const char *kBackup = "/etc/tmp.cfg";
constexpr const char *kUrlShow = "/etc/tmp_url.cfg";

// Column lists with which a master AC creates the tables it imports into.
// The password and deploy tables lack the columns that later firmware added.
struct MasterTable {
    // Printf format that takes the table name and then the column list. The first three entries
    // accept an existing table; with the other four the statement fails, and import_table ignores
    // that.
    const char *create;   // "create table ..." form
    const char *columns;
};
// SQLite takes a column's affinity from its declared type: "int" anywhere in it, as in "interger",
// gives integer, and "char" gives text. Lengths in brackets are not enforced. The inserts name no
// columns, so the order here must be the order of the values in a row.
const MasterTable kMasterTables[mxu::kPolicyKinds] = {
    {"create table if not exists %s(%s)",
     "enable char(1),name char(34),ssid_id char(1),wl_basic_set char(1),client_number char(1),"
     "vlan_id smallint,ssid char(64),ssid_length char(1),secure_mode char(1),auth_type char(1),"
     "key char(65),key_length char(1),key_time int,radius_server interger,radius_port smallint"},
    {"create table if not exists %s(%s)",
     "enable char(1),name char(34),RF_basic_setting_24g char(1),expand_channel_24g char(1),"
     "country_code_24g char(1),network_mode_24g char(1),bandwidth_24g char(1),TXpower_24g char(1),"
     "channel_24g char(1),RF_basic_setting_5g char(1),expand_channel_5g char(1),"
     "country_code_5g char(1),network_mode_5g char(1),bandwidth_5g char(1),TXpower_5g char(1),"
     "channel_5g char(1),rssi_24g int,rssi_5g int,sta_timeout_24g int,sta_timeout_5g int"},
    {"create table if not exists %s(%s)",
     "enable interger,name char(32),open_qvlan interger,qvlan_pvid interger,manage_vlan interger,"
     "lan0_vlanid interger,lan1_vlanid interger,lan2_vlanid interger,qvlan_truck_port char(10)"},
    {"create table %s(%s)",
     "enable char(1),led_status char(1),name char(64),reboot_en char(1),reboot_type char(1),"
     "time smallint"},
    {"create table %s(%s)",
     "enable interger,name char(64),mailEnable interger,mailName char(64),mailPwd char(64),"
     "mailInterTime interger,pcEnable interger,pcIpAddr interger,alarm_switch interger,"
     "hostnum_limit interger,stream_limit interger"},
    {"create table %s(%s)", "enable int,name char(34),user char(34),pwd char(34)"},
    {"create table %s(%s)", "enable interger,name char(64),penetration interger,deploy interger"},
};

// The delete statements of a non-master import, as the tables are emptied.
const char *const kDelete[mxu::kPolicyKinds] = {
    "delete from wl_basic_policy", "delete from wl_radio_policy", "delete from qvlan_policy",
    "delete  from reboot_policy",  "delete  from alarm_policy",   "delete  from password_policy",
    "delete  from wl_deploy_policy",
};

// Export order of the selects (the backup's order differs: reboot before alarm).
const size_t kExportOrder[mxu::kPolicyKinds] = {0, 1, 2, 4, 3, 5, 6};

// Runs once per result row and opens the kind's file in append mode each time, so rows collect in
// query order and a table without rows creates no file. A nonzero return makes sqlite3_exec stop
// with SQLITE_ABORT, which ends the export.
int export_row(size_t kind, int ncol, char **values, char **names)
{
    const mxu::PolicyKind &k = mxu::kPolicy[kind];
    int fd = mxu::open_secret(k.file, true);
    if (fd < 0) {
        AC_ERR("open %s failed\n", k.file);
        return -1;
    }
    std::string rec = "\r\n" + mxu::export_row_line(k.tag, ncol, values, names);
    bool ok = mxu::write_all(fd, rec.data(), rec.size());
    // The close stands left of the && so that it also runs after a failed write.
    ok = ::close(fd) == 0 && ok;
    return ok ? 0 : -1;
}

bool append_text(int fd, std::string_view text) { return mxu::write_all(fd, text.data(), text.size()); }

bool append_file(int fd, const char *appliance_path)
{
    std::string text;
    if (!mxu::read_whole(appliance_path, text))
        return true;   // a kind without rows left no file: an empty section
    return append_text(fd, text);
}

void remove_exports()
{
    for (const auto &k : mxu::kPolicy)
        mxu::remove_file(k.file);
}

int exec(sqlite3 *h, const char *sql)
{
    char *err = nullptr;
    int rc = sqlite3_exec(h, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK)
        printf("%s,%d,errmsg=%s,ret=%d\n", __func__, __LINE__, err ? err : "", rc);
    // SQLite allocated the message; freeing null does nothing, so success needs no branch.
    sqlite3_free(err);
    return rc;
}

// Inserts the rows with bound values: "insert into T values (?, ...)" with
// one parameter per value, so a row whose value count does not match the
// table fails as the statement would.
int insert_rows(sqlite3 *h, const char *table, const std::vector<std::vector<std::string>> &rows)
{
    // Stops at the first row that fails and leaves the earlier ones inserted, so the caller must
    // hold a transaction to undo them. A row of three values gives "insert into T values(?,?,?)".
    for (const auto &row : rows) {
        std::string sql = std::string("insert into ") + table + " values(";
        for (size_t i = 0; i < row.size(); ++i)
            sql += i ? ",?" : "?";
        sql += ")";
        sqlite3_stmt *st = nullptr;
        // A table name cannot be a parameter, so it is part of the text. A wrong value count
        // already fails here, and so does a row without values, as a syntax error.
        int rc = sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
        // Parameters count from 1, hence i + 1. Everything is bound as text; a column with integer
        // affinity stores "12" as the number 12.
        for (size_t i = 0; rc == SQLITE_OK && i < row.size(); ++i)
            rc = sqlite3_bind_text(st, static_cast<int>(i + 1), row[i].data(),
                                   static_cast<int>(row[i].size()), SQLITE_TRANSIENT);
        if (rc == SQLITE_OK) {
            // An insert yields no rows, so SQLITE_DONE is its success code. Mapping it to
            // SQLITE_OK lets one check cover prepare, bind and step.
            rc = sqlite3_step(st);
            if (rc == SQLITE_DONE)
                rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK)
            printf("%s,%d,errmsg=%s,ret=%d\n", __func__, __LINE__, sqlite3_errmsg(h), rc);
        sqlite3_finalize(st);
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

// Replaces one table's rows with those of its export file, all or nothing.
void import_table(sqlite3 *h, size_t kind, bool master)
{
    const mxu::PolicyKind &k = mxu::kPolicy[kind];
    std::string text;
    std::vector<std::vector<std::string>> rows;
    // Reading and parsing finish before the database is touched, so a missing or malformed file
    // costs no rows.
    if (!mxu::read_whole(k.file, text) || !mxu::parse_policy_rows(text, k.tag, rows)) {
        AC_ERR("%s: export file unreadable, rows kept\n", k.table);
        return;
    }
    // This runs outside the transaction, so a table created here stays even when its rows are
    // rolled back. The longest column list has about 420 characters and fits the buffer.
    if (master) {
        char sql[1024];
        std::snprintf(sql, sizeof sql, kMasterTables[kind].create, k.table, kMasterTables[kind].columns);
        exec(h, sql);   // fails harmlessly when the table exists
    }
    // Takes the write lock at once, so a database locked by another connection fails here, before
    // the delete.
    if (exec(h, "begin immediate") != SQLITE_OK)
        return;
    // The delete belongs to the transaction, so a failed insert later brings the old rows back.
    int rc = master ? SQLITE_OK : exec(h, kDelete[kind]);
    if (rc == SQLITE_OK)
        rc = insert_rows(h, k.table, rows);
    if (rc == SQLITE_OK)
        rc = exec(h, "commit");
    // A failed commit ends here too. The transaction must not stay open, because the next table
    // begins its own on the same connection.
    if (rc != SQLITE_OK) {
        AC_ERR("%s: import failed, previous rows kept\n", k.table);
        exec(h, "rollback");
    }
}

} // namespace

// sqlite3_exec does not tell its callback which table a row comes from, so each of these functions
// fixes the kind index itself.
extern "C" int wl_basic_policy_callback(void *, int n, char **v, char **c) { return export_row(0, n, v, c); }
extern "C" int wl_rf_policy_callback(void *, int n, char **v, char **c) { return export_row(1, n, v, c); }
extern "C" int qvlan_policy_callback(void *, int n, char **v, char **c) { return export_row(2, n, v, c); }
extern "C" int reboot_policy_callback(void *, int n, char **v, char **c) { return export_row(3, n, v, c); }
extern "C" int alarm_policy_callback(void *, int n, char **v, char **c) { return export_row(4, n, v, c); }
extern "C" int password_policy_callback(void *, int n, char **v, char **c) { return export_row(5, n, v, c); }
extern "C" int wl_deploy_policy_callback(void *, int n, char **v, char **c) { return export_row(6, n, v, c); }

// Rows are appended, so the caller must remove earlier export files first. The first select that
// fails ends the loop, and the kinds after it get no file.
extern "C" int download_ac_policy(void)
{
    // Indexed by kind, not by position in the export: the fourth pass has kind 4 and calls
    // alarm_policy_callback.
    static int (*const callbacks[mxu::kPolicyKinds])(void *, int, char **, char **) = {
        wl_basic_policy_callback, wl_rf_policy_callback,    qvlan_policy_callback,
        reboot_policy_callback,   alarm_policy_callback,    password_policy_callback,
        wl_deploy_policy_callback,
    };
    sqlite3 *h = ac_sql_open(AC_SQL_POLICY_DB_PATH);
    if (!h) {
        AC_ERR("sql open error\n");
        return AC_RET_ERROR;
    }
    int ret = AC_RET_OK;
    for (size_t kind : kExportOrder) {
        std::string sql = std::string("select * from ") + mxu::kPolicy[kind].table;
        char *err = nullptr;
        int rc = sqlite3_exec(h, sql.c_str(), callbacks[kind], nullptr, &err);
        if (rc != SQLITE_OK) {
            AC_ERR("%s: %s\n", sql.c_str(), err ? err : sqlite3_errstr(rc));
            sqlite3_free(err);
            ret = AC_RET_ERROR;
            break;
        }
    }
    sqlite3_close_v2(h);
    return ret;
}

// Expects the export files to be in place. Each table has its own transaction, so one that fails
// is logged and the next still runs; the result reports only whether the database could be opened.
extern "C" int upload_ac_policy(void)
{
    mxu::remove_file(AC_SQL_AP_DB_PATH);
    sqlite3 *h = ac_sql_open(AC_SQL_POLICY_DB_PATH);
    if (!h) {
        AC_ERR("sql open error\n");
        return AC_RET_ERROR;
    }
    char mode[32] = "";
    // A missing value or anything but exactly "master" selects the import that empties the tables
    // first.
    const bool master = GetValue("ac.workmode", mode, sizeof mode) && std::strcmp(mode, "master") == 0;
    // The import order of the tables.
    static const size_t order[mxu::kPolicyKinds] = {0, 1, 2, 3, 4, 5, 6};
    for (size_t kind : order)
        import_table(h, kind, master);
    sqlite3_close_v2(h);
    return AC_RET_OK;
}

// dest receives the path of the backup, not its contents, and needs 13 bytes. Each marker closes
// the section before it: configuration, URL configuration, then one section per policy kind.
extern "C" int mxu_sys_cfg_download(char *dest)
{
    if (!dest)
        return AC_RET_NULL_POINTER;
    // Made first with mode 0600: the platform's command writes into them
    // and the file keeps its mode.
    for (const char *f : {kBackup, kUrlShow}) {
        int fd = mxu::open_secret(f);
        if (fd < 0) {
            AC_ERR("open %s failed\n", f);
            return AC_RET_ERROR;
        }
        ::close(fd);
    }
    doSystemCmd("cfm show /etc/tmp.cfg");
    // Opened again after the command has written the file; append mode keeps that output and puts
    // the marker behind it.
    int fd = mxu::open_secret(kBackup, true);
    if (fd < 0) {
        AC_ERR("open %s failed\n", kBackup);
        return AC_RET_ERROR;
    }
    bool ok = append_text(fd, std::string("\n") + mxu::kPublicMarker + "\n\n");
    doSystemCmd("cfm urlshow /etc/tmp_url.cfg");
    // Once ok is false nothing more is appended, while the remaining commands and the cleanup
    // still run.
    ok = ok && append_file(fd, kUrlShow);
    // Files left by an earlier run would otherwise put their old rows in front of the new ones.
    remove_exports();
    download_ac_policy();
    ok = ok && append_text(fd, std::string("\n") + mxu::kUrlMarker + "\n\n");
    // The marker is written for an empty table too, so the number of sections stays fixed.
    for (const auto &k : mxu::kPolicy) {
        ok = ok && append_file(fd, k.file);
        ok = ok && append_text(fd, std::string("\n") + k.marker + "\n\n");
    }
    ok = ::close(fd) == 0 && ok;
    remove_exports();
    if (!ok) {
        AC_ERR("write %s failed\n", kBackup);
        return AC_RET_ERROR;
    }
    ac_sleep(1);
    std::strcpy(dest, kBackup);
    return AC_RET_OK;
}

extern "C" int mxu_sys_cfg_upload(const char *data, int size)
{
    if (!data || size <= 0)
        return -1;
    // The sections are views into data, which must stay valid until they are written. Splitting
    // comes first, so a refused backup leaves the files as they were.
    std::string_view text(data, static_cast<size_t>(size));
    std::array<std::string_view, mxu::kSections> sections;
    if (!mxu::split_backup(text, sections)) {
        AC_ERR("configuration backup lacks its end markers: refused\n");
        return -1;
    }
    std::array<const char *, mxu::kSections> files{"/webroot/default.cfg", "/webroot/default_url.cfg"};
    // The two configuration files take places 0 and 1, so kind 3 is section 5, the same order in
    // which the backup wrote them.
    for (size_t k = 0; k < mxu::kPolicyKinds; ++k)
        files[2 + k] = mxu::kPolicy[k].file;
    std::array<int, mxu::kSections> fds;
    // With -1 for files not yet opened, the error path closes just the descriptors it has.
    fds.fill(-1);
    for (size_t i = 0; i < mxu::kSections; ++i) {
        fds[i] = mxu::open_secret(files[i]);
        if (fds[i] < 0) {
            AC_ERR("open %s failed\n", files[i]);
            for (int fd : fds)
                if (fd >= 0)
                    ::close(fd);
            return -1;
        }
    }
    bool ok = true;
    for (size_t i = 0; i < mxu::kSections; ++i) {
        // The calls stand left of && so that after a failure the other sections are still written
        // and their descriptors closed.
        ok = mxu::write_all(fds[i], sections[i].data(), sections[i].size()) && ok;
        ok = ::close(fds[i]) == 0 && ok;
    }
    if (!ok) {
        AC_ERR("writing the restored sections failed\n");
        remove_exports();
        return -1;
    }
    // The import reads the policy files just closed, so it must run before they are removed. The
    // two /webroot files are not removed and are still there when "cfm Upload" runs.
    upload_ac_policy();
    remove_exports();
    ac_sleep(2);
    doSystemCmd("cfm Upload");
    return 0;
}
