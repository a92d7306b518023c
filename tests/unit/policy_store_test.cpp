// The policy stores: each kind stored and read back byte for byte, the rows
// they write, modify by difference, deletes, the lists with their use
// counts, and the queries for a policy's users. Records and rows are written
// out by hand here, never taken from the code under test.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "ac_sql.h"
#include "ac_sql_policy.h"
#include "sql_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sqltest::kApFile;
using sqltest::kPolicyFile;
using sqltest::raw_column;
using sqltest::raw_exec;

Bytes text(const std::string &s, size_t width)
{
    Bytes b(width, 0);
    std::memcpy(b.data(), s.data(), s.size() < width ? s.size() : width);
    return b;
}
Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
// A record of `size` zero bytes with the given pieces at their offsets.
Bytes rec(size_t size, std::initializer_list<std::pair<size_t, Bytes>> parts)
{
    Bytes b(size, 0);
    for (const auto &p : parts) {
        EXPECT_LE(p.first + p.second.size(), size);
        std::memcpy(b.data() + p.first, p.second.data(), p.second.size());
    }
    return b;
}
// Every column of every row of a select, '|'-joined, NULL as "<null>";
// read through a connection of the test's own.
int join_row(void *arg, int n, char **v, char **)
{
    std::string r;
    for (int i = 0; i < n; i++)
        r += std::string(i ? "|" : "") + (v[i] ? v[i] : "<null>");
    static_cast<std::vector<std::string> *>(arg)->push_back(r);
    return 0;
}
std::vector<std::string> rows(const char *file, const std::string &sql)
{
    std::vector<std::string> out;
    sqlite3 *h = nullptr;
    EXPECT_EQ(sqlite3_open(sqltest::root().path(file).c_str(), &h), SQLITE_OK);
    sqlite3_busy_timeout(h, 60000);
    char *err = nullptr;
    EXPECT_EQ(sqlite3_exec(h, sql.c_str(), join_row, &out, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(h);
    return out;
}

// ---- The records, by hand ----

Bytes reboot_rec(uint8_t type, const std::string &name, uint16_t time)
{
    return rec(40, {{0, {type, 1, 1}}, {3, text(name, 32)}, {36, {1, 2}}, {38, le16(time)}});
}
Bytes alarm_rec(uint8_t type, const std::string &name)
{
    return rec(120, {{0, {type, 1}},
                     {2, text(name, 32)},
                     {36, {1}},
                     {37, text("a@b.c", 33)},
                     {70, text("pw'x", 33)},
                     {104, le16(30)},
                     {106, {1}},
                     {108, {192, 168, 0, 254}},
                     {112, {3, 50}},
                     {116, le32(100000)}});
}
Bytes password_rec(uint8_t enable, const std::string &name)
{
    return rec(101, {{0, {enable}}, {1, text("admin", 33)}, {34, text("s3cret", 33)}, {67, text(name, 33)}, {100, {1}}});
}
Bytes qvlan_rec(const std::string &name)
{
    return rec(54, {{0, {1}},
                    {1, text(name, 32)},
                    {33, {1}},
                    {34, le16(10)},
                    {36, le16(20)},
                    {38, le16(30)},
                    {40, le16(40)},
                    {42, le16(50)},
                    {44, text("1234567890", 10)}});
}
Bytes deploy_rec(const std::string &name, uint8_t a, uint8_t b, uint8_t c)
{
    return rec(36, {{0, {1}}, {1, text(name, 32)}, {33, {a, b, c}}});
}
Bytes ssid_rec(const std::string &name, uint8_t clients, const std::string &ssid, const std::string &key)
{
    return rec(152, {{0, {1}},
                     {1, text(name, 33)},
                     {34, {0, 0x02, clients}},
                     {38, le16(5)},
                     {40, text(ssid, 32)},
                     {72, {static_cast<uint8_t>(ssid.size())}},
                     {74, {4}},
                     {76, {2}},
                     {77, text(key, 64)},
                     {141, {static_cast<uint8_t>(key.size())}},
                     {142, le32(3600)},
                     {146, {10, 0, 0, 1}},
                     {150, le16(1812)}});
}
Bytes radio_rec(const std::string &name, uint8_t rf1_setting, uint8_t interface_mode)
{
    return rec(54, {{0, {1}},
                    {1, text(name, 33)},
                    {34, {0x06, 1, 2, 3, 4, 15, 11, 80, interface_mode, 7}},
                    {44, {rf1_setting, 0, 1, 5, 2, 17, 149, 70, interface_mode, 5}}});
}

class PolicyStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sqltest::fresh_files());
    }
    void TearDown() override { sqltest::remove_files(); }
};

// One kind as the tests drive it: its add-or-modify, its read by name.
struct Kind {
    const char *label;
    const char *table;
    ac_ret (*handle)(int, const void *);
    ac_ret (*get)(void *, const char *);
};

template <typename R>
Kind kind(const char *label, const char *table, ac_ret (*h)(int, const R *), ac_ret (*g)(R *, const char *))
{
    return {label, table, reinterpret_cast<ac_ret (*)(int, const void *)>(h),
            reinterpret_cast<ac_ret (*)(void *, const char *)>(g)};
}

const Kind kReboot = kind("reboot", "reboot_policy", sqlite_reboot_policy_handle, sqlite_reboot_policy_obtain_by_name);
const Kind kAlarm = kind("alarm", "alarm_policy", sqlite_alarm_policy_handle, sqlite_alarm_policy_obtain_by_name);
const Kind kPassword =
    kind("login", "password_policy", sqlite_password_policy_handle, sqlite_get_password_policy_by_name);
const Kind kQvlan = kind("vlan", "qvlan_policy", sqlite_qvlan_policy_handle, sqlite_get_qvlan_policy_by_name);
const Kind kDeploy =
    kind("deploy", "wl_deploy_policy", sqlite_wl_deploy_policy_handle, sqlite_get_wl_deploy_policy_by_name);
const Kind kSsid = kind("ssid", "wl_basic_policy", sqlite_wl_basic_policy_handle, sqlite_wl_basic_policy_get_by_name);
const Kind kRadio = kind("radio", "wl_radio_policy", sqlite_wl_rf_policy_handle, sqlite_wl_rf_policy_get_by_name);

TEST_F(PolicyStore, EachKindIsStoredInItsColumnsAndReadBackByName)
{
    struct Case {
        Kind k;
        const char *name;
        Bytes in;        // the record added
        std::string row; // the row it makes
        Bytes before;    // the record read into (its unstored bytes stay)
        Bytes out;       // what the read leaves in it
    };
    Bytes reboot_before(40, 0), alarm_before(120, 0);
    reboot_before[0] = 7;
    alarm_before[0] = 9;
    Bytes reboot_out = reboot_rec(7, "night", 40000);
    Bytes alarm_out = alarm_rec(9, "ops");
    const Case cases[] = {
        // time 40000 is written as the signed 16-bit number it makes
        {kReboot, "night", reboot_rec(5, "night", 40000), "1|1|night|1|2|-25536", reboot_before, reboot_out},
        // the PC address 192.168.0.254 as the host-order integer of its bytes
        {kAlarm, "ops", alarm_rec(4, "ops"), "1|ops|1|a@b.c|pw'x|30|1|-33511232|3|50|100000", alarm_before,
         alarm_out},
        // a new AP login policy is stored enabled whatever the record says
        {kPassword, "login", password_rec(0, "login"), "1|login|admin|s3cret|1", Bytes(101, 0),
         password_rec(1, "login")},
        // ten trunk ports fill the field: no terminator
        {kQvlan, "v", qvlan_rec("v"), "1|v|1|10|20|30|40|50|1234567890", Bytes(54, 0), qvlan_rec("v")},
        {kDeploy, "d", deploy_rec("d", 1, 2, 3), "1|d|1|2|3", Bytes(36, 0), deploy_rec("d", 1, 2, 3)},
        {kSsid, "corp", ssid_rec("corp", 20, "corp-net", "k'ey12345"),
         "1|corp|0|2|20|5|corp-net|8|4|2|k'ey12345|9|3600|16777226|1812", Bytes(152, 0xee),
         ssid_rec("corp", 20, "corp-net", "k'ey12345")},
        // interface_mode is not stored
        {kRadio, "fast", radio_rec("fast", 0xC3, 2), "1|fast|6|1|2|3|4|15|11|195|0|1|5|2|17|149|80|70|7|5",
         Bytes(54, 0xee), radio_rec("fast", 0xC3, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.k.label);
        EXPECT_EQ(c.k.handle(AC_OP_ADD, c.in.data()), AC_RET_OK);
        EXPECT_EQ(rows(kPolicyFile, std::string("select * from ") + c.k.table), std::vector<std::string>{c.row});
        Bytes got = c.before;
        EXPECT_EQ(c.k.get(got.data(), c.name), AC_RET_OK);
        EXPECT_EQ(got, c.out);
        // A name without a row leaves the record as it was.
        Bytes untouched = c.before;
        EXPECT_EQ(c.k.get(untouched.data(), "nosuch"), AC_RET_OK);
        EXPECT_EQ(untouched, c.before);
    }
}

// Each operation prints its own lines: SQLite's code and message, each
// kind's own text for a row of another layout, and the radio add's
// statement with its placeholders, never the values.
TEST_F(PolicyStore, EachOperationPrintsItsOwnLines)
{
    Bytes radio = radio_rec("air-net", 0x07, 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(kRadio.handle(AC_OP_ADD, radio.data()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    std::string placeholders = "?";
    for (int i = 1; i < 20; i++)
        placeholders += ",?";
    EXPECT_NE(out.find("]cmd:insert into wl_radio_policy values(" + placeholders + ")\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("air-net"), std::string::npos) << out;

    // Rows of another layout: one more column in five tables.
    Bytes ssid = ssid_rec("corp", 20, "corp-net", "k");
    Bytes reboot = reboot_rec(0, "nightly", 120);
    Bytes vlan = qvlan_rec("v10");
    Bytes deploy = deploy_rec("dense", 1, 2, 3);
    ASSERT_EQ(kSsid.handle(AC_OP_ADD, ssid.data()), 0);
    ASSERT_EQ(kReboot.handle(AC_OP_ADD, reboot.data()), 0);
    ASSERT_EQ(kQvlan.handle(AC_OP_ADD, vlan.data()), 0);
    ASSERT_EQ(kDeploy.handle(AC_OP_ADD, deploy.data()), 0);
    for (const char *t : {"wl_basic_policy", "wl_radio_policy", "reboot_policy", "qvlan_policy", "wl_deploy_policy"})
        raw_exec(kPolicyFile, std::string("alter table ") + t + " add column extra integer");
    raw_exec(kPolicyFile, "create trigger refuse before insert on password_policy begin select raise(abort,'refused'); end");
    Bytes login = password_rec(1, "ops");
    Bytes vlan2 = qvlan_rec("v20");
    uint8_t *list = nullptr;
    unsigned len = 0;
    const std::string stopped = "--select error,ret=4,errmsg=query aborted\n";

    struct Case {
        const char *what;
        std::function<ac_ret()> op;
        std::vector<std::string> has;
        std::vector<std::string> lacks;
    } cases[] = {
        {"login add", [&] { return kPassword.handle(AC_OP_ADD, login.data()); },
         {"--select error,ret=19,errmsg=refused\n"}, {"insert error"}},
        {"vlan add", [&] { return kQvlan.handle(AC_OP_ADD, vlan2.data()); },
         {"--insert or update qvlan_policy error,ret=1,errmsg=table qvlan_policy has 10 columns but 9 values were "
          "supplied\n"},
         {"insert error", "insert failed"}},
        {"ssid modify", [&] { return kSsid.handle(AC_OP_MODIFY, ssid.data()); }, {"--Error->", stopped}, {"16,15"}},
        {"radio modify", [&] { return kRadio.handle(AC_OP_MODIFY, radio.data()); }, {"--21,20\n", stopped}, {}},
        {"reboot modify", [&] { return kReboot.handle(AC_OP_MODIFY, reboot.data()); }, {stopped},
         {"7,6", "--Error->"}},
        {"ssid list", [&] { return sqlite_wl_basic_policy_obtain(&list, &len); }, {"--16,15Error->", stopped}, {}},
        {"radio list", [&] { return sqlite_wl_rf_policy_obtain(&list, &len); }, {"--n_column:21,20Error->"}, {}},
        {"vlan list", [&] { return sqlite_qvlan_policy_obtain(&list, &len); }, {"--10,9Error->"}, {}},
        {"deploy list", [&] { return sqlite_wl_deploy_policy_obtain(&list, &len); }, {"--n_column is 6\n", stopped},
         {}},
        {"reboot list", [&] { return sqlite_reboot_policy_obtain(&list, &len); }, {stopped}, {"7,6", "--Error->"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        const ac_ret rc = c.op();
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 255);
        for (const std::string &h : c.has)
            EXPECT_NE(out.find(h), std::string::npos) << "no \"" << h << "\" in " << out;
        for (const std::string &l : c.lacks)
            EXPECT_EQ(out.find(l), std::string::npos) << "\"" << l << "\" in " << out;
    }
    EXPECT_EQ(list, nullptr);
}

TEST_F(PolicyStore, ModifyWritesWhatDiffersAndWhatIsAlwaysWritten)
{
    // Stored texts that read as the record's numbers are left alone; the
    // always-written columns are rewritten whatever they hold.
    Bytes p = ssid_rec("corp", 20, "corp-net", "key");
    ASSERT_EQ(sqlite_wl_basic_policy_handle(AC_OP_ADD, reinterpret_cast<const CONFIG_WL_BASIC_POLICY *>(p.data())),
              AC_RET_OK);
    raw_exec(kPolicyFile, "update wl_basic_policy set client_number='020', ssid_length='08', enable='01'");
    ASSERT_EQ(sqlite_wl_basic_policy_handle(AC_OP_MODIFY, reinterpret_cast<const CONFIG_WL_BASIC_POLICY *>(p.data())),
              AC_RET_OK);
    EXPECT_EQ(rows(kPolicyFile, "select enable, client_number, ssid_length from wl_basic_policy"),
              std::vector<std::string>{"01|020|8"});
    // A changed compared column is written.
    p[36] = 21;
    ASSERT_EQ(sqlite_wl_basic_policy_handle(AC_OP_MODIFY, reinterpret_cast<const CONFIG_WL_BASIC_POLICY *>(p.data())),
              AC_RET_OK);
    EXPECT_EQ(rows(kPolicyFile, "select client_number from wl_basic_policy"), std::vector<std::string>{"21"});

    // A radio policy equal to its row changes nothing and succeeds; a
    // changed one is written; the name is never assigned.
    Bytes r = radio_rec("fast", 0xC3, 0);
    auto rf = [&] { return reinterpret_cast<const CONFIG_WL_RF_POLICY *>(r.data()); };
    ASSERT_EQ(sqlite_wl_rf_policy_handle(AC_OP_ADD, rf()), AC_RET_OK);
    EXPECT_EQ(sqlite_wl_rf_policy_handle(AC_OP_MODIFY, rf()), AC_RET_OK);
    r[40] = 1; // 2.4 GHz channel
    EXPECT_EQ(sqlite_wl_rf_policy_handle(AC_OP_MODIFY, rf()), AC_RET_OK);
    EXPECT_EQ(rows(kPolicyFile, "select name, channel_24g from wl_radio_policy"), std::vector<std::string>{"fast|1"});

    // A name stored twice: the update reaches both rows; read by name
    // returns the last row read.
    auto dp = [](const Bytes &b) { return reinterpret_cast<const CONFIG_WL_DEPLOY_POLICY *>(b.data()); };
    const Bytes d1 = deploy_rec("d", 1, 2, 3), d2 = deploy_rec("d", 4, 5, 6), d3 = deploy_rec("d", 7, 8, 9);
    ASSERT_EQ(sqlite_wl_deploy_policy_handle(AC_OP_ADD, dp(d1)), AC_RET_OK);
    ASSERT_EQ(sqlite_wl_deploy_policy_handle(AC_OP_ADD, dp(d2)), AC_RET_OK);
    EXPECT_EQ(rows(kPolicyFile, "select deploy from wl_deploy_policy"), (std::vector<std::string>{"2", "5"}));
    Bytes got(36, 0);
    EXPECT_EQ(sqlite_get_wl_deploy_policy_by_name(reinterpret_cast<CONFIG_WL_DEPLOY_POLICY *>(got.data()), "d"),
              AC_RET_OK);
    EXPECT_EQ(got, d2);
    ASSERT_EQ(sqlite_wl_deploy_policy_handle(AC_OP_MODIFY, dp(d3)), AC_RET_OK);
    EXPECT_EQ(rows(kPolicyFile, "select penetration, deploy, drivpwr from wl_deploy_policy"),
              (std::vector<std::string>{"7|8|9", "7|8|9"}));

    // The AP login kind keeps enable on modify; the VLAN kind rewrites all
    // but enable and name. Neither acts on a delete; the SSID kind refuses it.
    Bytes pw = password_rec(0, "login");
    auto pwp = [&] { return reinterpret_cast<const CONFIG_PASSWORD_POLICY *>(pw.data()); };
    ASSERT_EQ(sqlite_password_policy_handle(AC_OP_ADD, pwp()), AC_RET_OK);
    pw[100] = 0;
    ASSERT_EQ(sqlite_password_policy_handle(AC_OP_MODIFY, pwp()), AC_RET_OK);
    EXPECT_EQ(rows(kPolicyFile, "select * from password_policy"), std::vector<std::string>{"1|login|admin|s3cret|0"});
    Bytes q = qvlan_rec("v");
    auto qp = [&] { return reinterpret_cast<const CONFIG_QVLAN_POLICY *>(q.data()); };
    ASSERT_EQ(sqlite_qvlan_policy_handle(AC_OP_ADD, qp()), AC_RET_OK);
    q[0] = 0;
    q[34] = 99;
    ASSERT_EQ(sqlite_qvlan_policy_handle(AC_OP_MODIFY, qp()), AC_RET_OK);
    EXPECT_EQ(rows(kPolicyFile, "select enable, qvlan_pvid from qvlan_policy"), std::vector<std::string>{"1|99"});
    EXPECT_EQ(sqlite_password_policy_handle(AC_OP_DEL, pwp()), AC_RET_OK);
    EXPECT_EQ(sqlite_qvlan_policy_handle(AC_OP_DEL, qp()), AC_RET_OK);
    EXPECT_EQ(sqlite_wl_basic_policy_handle(AC_OP_DEL, reinterpret_cast<const CONFIG_WL_BASIC_POLICY *>(p.data())),
              AC_RET_ERROR);
    EXPECT_EQ(rows(kPolicyFile, "select count(*) from password_policy"), std::vector<std::string>{"1"});

    // Modifying a name without a row changes nothing.
    const Bytes none = reboot_rec(0, "none", 1);
    EXPECT_EQ(sqlite_reboot_policy_handle(AC_OP_MODIFY, reinterpret_cast<const CONFIG_REBOOT_POLICY *>(none.data())),
              AC_RET_OK);
    EXPECT_EQ(rows(kPolicyFile, "select count(*) from reboot_policy"), std::vector<std::string>{"0"});
    EXPECT_EQ(sqlite_alarm_policy_add(nullptr), AC_RET_NULL_POINTER);
    EXPECT_EQ(sqlite_password_policy_handle(AC_OP_ADD, nullptr), AC_RET_NULL_POINTER);
}

TEST_F(PolicyStore, QuotesAndLengthsStayInsideTheirValues)
{
    // A name with quotes is stored, found, modified and deleted under it; an
    // SSID length over 32 stores 32 bytes; a key of 64 quotes is kept whole.
    const std::string name = "it's 'q'";
    Bytes p = ssid_rec(name, 20, std::string(32, 's'), std::string(64, '\''));
    p[72] = 40;
    auto sp = [&] { return reinterpret_cast<const CONFIG_WL_BASIC_POLICY *>(p.data()); };
    ASSERT_EQ(sqlite_wl_basic_policy_handle(AC_OP_ADD, sp()), AC_RET_OK);
    EXPECT_EQ(rows(kPolicyFile, "select name, length(ssid), ssid_length, length(key), "
                                "length(replace(key, char(39), '')), key_length from wl_basic_policy"),
              std::vector<std::string>{"it's 'q'|32|40|64|0|64"});
    Bytes got(152, 0);
    ASSERT_EQ(sqlite_wl_basic_policy_get_by_name(reinterpret_cast<CONFIG_WL_BASIC_POLICY *>(got.data()), name.c_str()),
              AC_RET_OK);
    Bytes want = p;
    want[72] = 32; // a length above the field counts as the field
    EXPECT_EQ(got, want);
    p[36] = 7;
    ASSERT_EQ(sqlite_wl_basic_policy_handle(AC_OP_MODIFY, sp()), AC_RET_OK);
    EXPECT_EQ(rows(kPolicyFile, "select client_number from wl_basic_policy"), std::vector<std::string>{"7"});
    ASSERT_EQ(sqlite_del_policy("wl_basic_policy", "name", 1, text(name, 32).data()), AC_RET_OK);
    EXPECT_EQ(rows(kPolicyFile, "select count(*) from wl_basic_policy"), std::vector<std::string>{"0"});
}

void add_reboot(const std::string &name)
{
    const Bytes r = reboot_rec(0, name, 1);
    ASSERT_EQ(sqlite_reboot_policy_add(reinterpret_cast<const CONFIG_REBOOT_POLICY *>(r.data())), AC_RET_OK);
}

TEST_F(PolicyStore, DeleteByNames)
{
    for (const char *n : {"a", "b", "c", "d"})
        add_reboot(n);
    Bytes names;
    for (const char *n : {"a", "c", "zz"}) {
        Bytes f = text(n, 32);
        names.insert(names.end(), f.begin(), f.end());
    }
    EXPECT_EQ(sqlite_del_policy("reboot_policy", "name", 0, names.data()), AC_RET_ERROR);
    EXPECT_EQ(sqlite_del_policy("reboot_policy", "name", 3, nullptr), AC_RET_ERROR);
    EXPECT_EQ(sqlite_del_policy("reboot_policy; drop table x", "name", 3, names.data()), AC_RET_ERROR);
    EXPECT_EQ(rows(kPolicyFile, "select count(*) from reboot_policy"), std::vector<std::string>{"4"});
    EXPECT_EQ(sqlite_del_policy("reboot_policy", "name", 3, names.data()), AC_RET_OK);
    EXPECT_EQ(rows(kPolicyFile, "select name from reboot_policy"), (std::vector<std::string>{"b", "d"}));

    // More names than one statement binds: all go, in one transaction.
    Bytes many;
    for (int i = 0; i < 1200; i++) {
        Bytes f = text("n" + std::to_string(i), 32);
        many.insert(many.end(), f.begin(), f.end());
        if (i % 300 == 0)
            add_reboot("n" + std::to_string(i));
    }
    EXPECT_EQ(sqlite_del_policy("reboot_policy", "name", 1200, many.data()), AC_RET_OK);
    EXPECT_EQ(rows(kPolicyFile, "select name from reboot_policy"), (std::vector<std::string>{"b", "d"}));

    // "ap_client" is a table of the first file.
    raw_exec(kApFile, "insert into ap_client(apmac) values('a')");
    EXPECT_EQ(sqlite_del_policy("ap_client", "apmac", 1, text("a", 32).data()), AC_RET_OK);
    EXPECT_EQ(rows(kApFile, "select count(*) from ap_client"), std::vector<std::string>{"0"});
}

// An ap_ssid row naming SSID and radio policies, enabled (2) or not.
void ssid_row(const std::string &mac, int id, const std::string &basic, const std::string &rf, int en)
{
    raw_exec(kApFile, "insert into ap_ssid(apmac, ssid_id, ssid_en, wl_basic_name, wl_rf_name) values('" + mac +
                          "'," + std::to_string(id) + "," + std::to_string(en) + ",'" + basic + "','" + rf + "')");
}
void basic_row(const std::string &mac, const std::string &column, const std::string &name)
{
    raw_exec(kApFile, "insert into ap_basic(apmac, " + column + ") values('" + mac + "','" + name + "')");
}
// n ap_basic rows naming `name` in `column`.
void basic_rows(int n, const std::string &column, const std::string &name)
{
    raw_exec(kApFile, "with recursive k(i) as (select 1 union all select i+1 from k where i<" + std::to_string(n) +
                          ") insert into ap_basic(apmac, " + column +
                          ") select printf('00:00:00:00:%02x:%02x', i/256, i%256), '" + name + "' from k");
}

template <typename Obtain>
Bytes list_of(Obtain obtain)
{
    uint8_t *msg = nullptr;
    unsigned len = 0;
    EXPECT_EQ(obtain(&msg, &len), AC_RET_OK);
    Bytes out(msg, msg + len);
    free(msg);
    return out;
}

TEST_F(PolicyStore, ListsCarryTheirUseCountsNewestFirst)
{
    // Empty table: nothing allocated, length 0.
    uint8_t sentinel = 0;
    uint8_t *msg = &sentinel;
    unsigned len = 99;
    EXPECT_EQ(sqlite_wl_basic_policy_obtain(&msg, &len), AC_RET_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(msg, &sentinel);

    // SSID policies: the third added comes first; p2 is named by two
    // enabled rows and a disabled one.
    for (const char *n : {"p1", "p2", "p3"}) {
        const Bytes b = ssid_rec(n, 20, std::string("s-") + n, "key");
        ASSERT_EQ(sqlite_wl_basic_policy_add(reinterpret_cast<const CONFIG_WL_BASIC_POLICY *>(b.data())), AC_RET_OK);
    }
    ssid_row("00:00:00:00:00:01", 0, "p2", "r", 2);
    ssid_row("00:00:00:00:00:01", 1, "p2", "r", 2);
    ssid_row("00:00:00:00:00:02", 0, "p2", "r", 0);
    auto list_rec = [](uint8_t users, const std::string &n) {
        // count, name, SSID, sec_mode (auth_type 2), cipher_type (secure_mode
        // 4), key, client limit 20, VLAN 5, isolation 0, hidden 0
        return rec(140, {{0, {users}}, {1, text(n, 33)}, {34, text("s-" + n, 33)}, {67, {2, 4}},
                         {69, text("key", 65)}, {134, {20}}, {136, le16(5)}});
    };
    Bytes want;
    for (const Bytes &r : {list_rec(0, "p3"), list_rec(2, "p2"), list_rec(0, "p1")})
        want.insert(want.end(), r.begin(), r.end());
    EXPECT_EQ(list_of(sqlite_wl_basic_policy_obtain), want);

    // Radio policy: the 5 GHz setting 0xC2 lists radio on, 5 GHz priority
    // and port management, no isolation; named on one enabled row.
    const Bytes r = radio_rec("r", 0xC2, 0);
    ASSERT_EQ(sqlite_wl_rf_policy_add(reinterpret_cast<const CONFIG_WL_RF_POLICY *>(r.data())), AC_RET_OK);
    // wlEn, wl_mode, bandwidth, channel, tx_pwr, ap_isolation, sta_timeout,
    // g5_priority, portManage, country_code: each 2.4 GHz then 5 GHz
    EXPECT_EQ(list_of(sqlite_wl_rf_policy_obtain),
              rec(54, {{0, {2}}, {1, text("r", 33)}, {34, {1, 1, 3, 5, 4, 2, 11, 149, 15, 17, 0, 0, 7, 5, 0, 1, 0, 1, 2, 1}}}));

    // Reboot policy named by 300 APs: 300 mod 256 in its second byte, type
    // 0. Alarm records have type 1.
    const Bytes rb = reboot_rec(5, "n", 9);
    ASSERT_EQ(sqlite_reboot_policy_add(reinterpret_cast<const CONFIG_REBOOT_POLICY *>(rb.data())), AC_RET_OK);
    basic_rows(300, "reboot_name", "n");
    want = reboot_rec(0, "n", 9);
    want[1] = 44;
    EXPECT_EQ(list_of(sqlite_reboot_policy_obtain), want);

    const Bytes al = alarm_rec(0, "al");
    ASSERT_EQ(sqlite_alarm_policy_add(reinterpret_cast<const CONFIG_ALARM_POLICY *>(al.data())), AC_RET_OK);
    basic_row("00:00:00:00:09:01", "alarm_name", "al");
    want = alarm_rec(1, "al");
    want[1] = 1;
    EXPECT_EQ(list_of(sqlite_alarm_policy_obtain), want);

    // AP login and VLAN policies stored enabled and used by no AP list 0 in
    // their first byte; a deployment policy counts its APs there.
    const Bytes pw = password_rec(1, "l"), q = qvlan_rec("v"), d = deploy_rec("d", 1, 2, 3);
    ASSERT_EQ(sqlite_password_policy_handle(AC_OP_ADD, reinterpret_cast<const CONFIG_PASSWORD_POLICY *>(pw.data())),
              AC_RET_OK);
    ASSERT_EQ(sqlite_qvlan_policy_handle(AC_OP_ADD, reinterpret_cast<const CONFIG_QVLAN_POLICY *>(q.data())),
              AC_RET_OK);
    ASSERT_EQ(sqlite_wl_deploy_policy_add(reinterpret_cast<const CONFIG_WL_DEPLOY_POLICY *>(d.data())), AC_RET_OK);
    basic_rows(3, "wl_deploy_name", "d");
    EXPECT_EQ(list_of(sqlite_password_policy_obtain), password_rec(0, "l"));
    want = qvlan_rec("v");
    want[0] = 0;
    EXPECT_EQ(list_of(sqlite_qvlan_policy_obtain), want);
    want = d;
    want[0] = 3;
    EXPECT_EQ(list_of(sqlite_wl_deploy_policy_obtain), want);

    // A table of another layout: 255 and nothing returned; the next read
    // after the table is right again starts afresh.
    raw_exec(kPolicyFile, "alter table wl_deploy_policy rename to keep; create table wl_deploy_policy(a,b,c,d); "
                          "insert into wl_deploy_policy values(1,2,3,4)");
    msg = nullptr;
    EXPECT_EQ(sqlite_wl_deploy_policy_obtain(&msg, &len), AC_RET_ERROR);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(len, 0u);
    raw_exec(kPolicyFile, "drop table wl_deploy_policy; alter table keep rename to wl_deploy_policy");
    want = d;
    want[0] = 3;
    EXPECT_EQ(list_of(sqlite_wl_deploy_policy_obtain), want);
}

TEST_F(PolicyStore, CombinedPolicyIsReadAndListed)
{
    // A row from before the station time-outs were added (NULL there).
    raw_exec(kPolicyFile, "insert into wl_policy values(1,3,14,9,5,'ssid-x',6,4,2,'secret',6,3600,"
                          "7,1,2,3,4,15,11, 8,0,1,5,2,17,149, 'combo',80,70,NULL,NULL)");
    Bytes got(200, 0xee);
    ASSERT_EQ(sqlite_wl_policy_get_by_name(reinterpret_cast<CONFIG_WL_POLICY *>(got.data()), "combo"), AC_RET_OK);
    // enable, name, radios (28 bytes each: 7 settings, rssi, interface
    // mode, station time-out, rest), then the SSID (110 bytes)
    const Bytes want = rec(200, {{0, {1}},
                                 {1, text("combo", 33)},
                                 {34, {7, 1, 2, 3, 4, 15, 11, 80, 0, 0}},
                                 {62, {8, 0, 1, 5, 2, 17, 149, 70, 0, 0}},
                                 {90, {3, 14, 9, 0}},
                                 {94, le16(5)},
                                 {96, text("ssid-x", 32)},
                                 {128, {6, 4, 2}},
                                 {131, text("secret", 64)},
                                 {195, {6}},
                                 {196, le32(3600)}});
    EXPECT_EQ(got, want);
    // count 0; band from radio 0 (bit 0 of 7 is 1: the 5 GHz radio's
    // bandwidth, channel and power), mode from radio 0, bits of radio 0
    EXPECT_EQ(list_of(sqlite_wl_policy_obtain), rec(156, {{1, text("combo", 33)},
                                                          {34, text("ssid-x", 33)},
                                                          {67, {2, 4}},
                                                          {69, text("secret", 65)},
                                                          {136, le32(3600)},
                                                          {140, {9, 1, 1}},
                                                          {144, {1, 1, 3, 2, 149, 17, 1, 0, 0, 0}},
                                                          {154, le16(5)}}));
}

TEST_F(PolicyStore, UserQueriesCollectMacs)
{
    basic_row("00:1a:2B:3c:4d:5e", "pass_name", "pswd");
    basic_row("zz:zz", "pass_name", "pswd");
    basic_row("00:00:00:00:00:09", "pass_name", "other");
    AP_MACS list;
    std::memset(&list, 0, sizeof list);
    EXPECT_EQ(query_policy_used_by_aplist(&list, "select apmac  from ap_basic where pass_name=?1", "pswd"), AC_RET_OK);
    ASSERT_EQ(list.mac_num, 2);
    EXPECT_EQ(Bytes(list.mac[0], list.mac[0] + 6), (Bytes{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
    EXPECT_EQ(Bytes(list.mac[1], list.mac[1] + 6), Bytes(6, 0)); // a bad text still takes its slot

    // A failed statement: 255 and the list as it was; the other form says 0.
    EXPECT_EQ(query_policy_used_by_aplist(&list, "select apmac from nosuch", nullptr), AC_RET_ERROR);
    EXPECT_EQ(list.mac_num, 2);
    APMAC_LIST other;
    std::memset(&other, 0, sizeof other);
    EXPECT_EQ(query_policy_use_apmac_by_name(&other, "select apmac from nosuch"), AC_RET_OK);
    EXPECT_EQ(other.mac_num, 0);

    // At most 512 MACs are kept.
    basic_rows(600, "alarm_name", "al");
    std::memset(&list, 0, sizeof list);
    EXPECT_EQ(query_policy_used_by_aplist(&list, "select apmac  from ap_basic where alarm_name=?1", "al"), AC_RET_OK);
    EXPECT_EQ(list.mac_num, 512);

    // SSID policy names of one AP, in row order and by SSID number.
    ssid_row("00:00:00:00:00:01", 0, "a", "r", 2);
    ssid_row("00:00:00:00:00:01", 8, "b", "r", 2);
    APSSID_LIST names;
    std::memset(&names, 0, sizeof names);
    EXPECT_EQ(query_all_ssid_name(&names, "00:00:00:00:00:01"), AC_RET_OK);
    ASSERT_EQ(names.ssid_num, 2);
    EXPECT_STREQ(reinterpret_cast<char *>(names.ssid[0]), "a");
    EXPECT_STREQ(reinterpret_cast<char *>(names.ssid[1]), "b");
    char slots[AP_SSID_MAX][AP_POLICY_NAME_LEN + 1];
    const uint8_t mac1[6] = {0, 0, 0, 0, 0, 1};
    EXPECT_EQ(query_ssid_names_by_slot(mac1, slots), AC_RET_OK);
    EXPECT_STREQ(slots[0], "a");
    EXPECT_STREQ(slots[1], "");
    EXPECT_STREQ(slots[8], "b");

    // The rows of two APs go in one delete; none for n = 0.
    ssid_row("00:00:00:00:00:02", 0, "a", "r", 2);
    ssid_row("00:00:00:00:00:03", 0, "a", "r", 2);
    const uint8_t two[12] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2};
    EXPECT_EQ(sqlite_del_apconfig_multi("ap_ssid", 0, two), AC_RET_ERROR);
    EXPECT_EQ(sqlite_del_apconfig_multi("ap_ssid", 2, two), AC_RET_OK);
    EXPECT_EQ(rows(kApFile, "select apmac from ap_ssid"), std::vector<std::string>{"00:00:00:00:00:03"});

    // After the connections are closed every query takes its failure path.
    sqlite_exit();
    uint8_t count = 9;
    EXPECT_EQ(query_policy_used_info("ap_ssid", "wl_basic_name", "a", &count), AC_RET_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(query_policy_used_by_aplist(&list, "select apmac from ap_ssid", nullptr), AC_RET_ERROR);
    const Bytes x = reboot_rec(0, "x", 1);
    EXPECT_EQ(sqlite_reboot_policy_add(reinterpret_cast<const CONFIG_REBOOT_POLICY *>(x.data())), AC_RET_ERROR);
}

} // namespace
