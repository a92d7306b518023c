// apremoted's store: bound values, the client and session batches with their
// transactions, the online and offline rules, the clean-up, the client-sync
// queries and the statistics answers, checked against rows read back through
// a connection of the test's own and against reply bytes written by hand.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_test_support.h"
#include "acwtp.h"
#include "remote_ac_mib.h"
#include "remote_ac_sql.h"

// The store's clock: the test program's own time(), which the store's calls
// reach instead of the C library's. Local time is UTC (set below).
static time_t g_now = 0;
// External "C" linkage outside the unnamed namespace is what lets this definition stand in for the
// C library's symbol. The value moves only when a test assigns g_now, so two calls within one test
// step give the same second and stamped times can be compared as exact text.
extern "C" time_t time(time_t *out)
{
    // time() may be called with a null pointer, in which case the return value alone carries the
    // answer.
    if (out)
        *out = g_now;
    return g_now;
}

namespace {

// Absolute path of the database as the store names it. The tests pass it through g_root->path() to
// reach the same file below the scratch directory, so it must be the path the store itself opens.
const char kDb[] = "/mnt/l_brcmnand/Hrv_database.db";
// Valid from RootEnv::SetUp to RootEnv::TearDown. The fixtures and raw() dereference it without a
// check, so nothing may call them during static initialisation.
actest::ScratchRoot *g_root = nullptr;

// Runs once around the whole program, before the first fixture. The environment variables have to
// be in place before the first sqlite_init(), which RemoteSql::SetUp calls.
class RootEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_root = new actest::ScratchRoot;
        ::setenv("AC_ROOT", g_root->dir().c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        // Makes the new TZ take effect at once. localtime_r() is not required to read the variable
        // itself, so without this call the times the store formats could be in the machine's own
        // zone and differ from the expected texts.
        tzset();
    }
    void TearDown() override
    {
        // The store lets go of its database file before the scratch root it lies under is deleted.
        sqlite_exit();
        delete g_root;
    }
};
// Registered by a static initialiser, so it is in place before the tests run. GoogleTest takes
// ownership of the object and deletes it; the pointer is kept merely to give the call a place to
// stand.
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RootEnv);

// Turns "YYYY-MM-DD HH:MM:SS" into seconds, read as UTC whatever TZ says. With TZ set to UTC this
// is the inverse of formatting local time, so at("2026-03-20 13:14:15") assigned to g_now comes
// back from the store as that same text. The text has to match the format in full.
time_t at(const char *text)
{
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    strptime(text, "%Y-%m-%d %H:%M:%S", &tm);
    return timegm(&tm);
}

// Rows of a select through the test's own connection, columns joined by "|",
// NULL as "<null>".
std::vector<std::string> raw(const std::string &sql)
{
    // A new connection for each call, closed again before returning, so no lock of the test's
    // stays on the file between store calls. Because it is separate from the store's connection,
    // it sees committed rows only: a transaction left open by the store would show up as missing
    // rows.
    sqlite3 *h = nullptr;
    if (sqlite3_open(g_root->path(kDb).c_str(), &h) != SQLITE_OK)
        throw std::runtime_error("open");
    std::vector<std::string> rows;
    char *err = nullptr;
    // sqlite3_exec() runs all statements in the string in turn, so the helper also serves for
    // schema changes and inserts; those yield no rows and the result stays empty.
    const int rc = sqlite3_exec(
        h, sql.c_str(),
        [](void *arg, int n, char **v, char **) {
            // The lambda captures nothing, which is what allows it to convert to the plain
            // function pointer SQLite expects; the vector travels through arg. Returning 0 tells
            // SQLite to go on with the next row.
            std::string row;
            for (int i = 0; i < n; ++i)
                row += std::string(i ? "|" : "") + (v[i] ? v[i] : "<null>");
            static_cast<std::vector<std::string> *>(arg)->push_back(row);
            return 0;
        },
        &rows, &err);
    // The message is copied before SQLite's buffer is freed, and the handle is closed before the
    // throw, so the failing path releases the same things as the good one. sqlite3_free() accepts
    // null.
    std::string e = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(h);
    if (rc != SQLITE_OK)
        throw std::runtime_error(sql + ": " + e);
    return rows;
}

// The two slaves differ in the last byte alone. The kSlave...Text constants below are the same
// addresses in the lower-case form the acmac column holds and must be changed together with these.
const uint8_t kSlaveA[6] = {0x00, 0x90, 0x4c, 0x00, 0x00, 0x0a};
const uint8_t kSlaveB[6] = {0x00, 0x90, 0x4c, 0x00, 0x00, 0x0b};
// The address of the slaves' links.
const uint8_t kSlaveIp[4] = {10, 0, 0, 9};
const char kSlaveAText[] = "00:90:4c:00:00:0a";
const char kSlaveBText[] = "00:90:4c:00:00:0b";

config_remote_client client(uint8_t last, uint8_t status, uint8_t type, uint8_t auth, const char *auth_info,
                            const char *ap, const char *first, uint32_t id)
{
    config_remote_client r;
    memset(&r, 0, sizeof r);
    r.status = status;
    const uint8_t ip[4] = {192, 168, 1, last};
    memcpy(r.ip, ip, 4);
    const uint8_t mac[6] = {0xaa, 0xbb, 0xcc, 0x00, 0x00, last};
    memcpy(r.mac, mac, 6);
    r.client_type = type;
    r.auth_type = auth;
    // strnlen() limits each copy to its field. A shorter text is ended by the zeroes from the
    // memset; one that fills the field has no terminator.
    memcpy(r.auth_info, auth_info, strnlen(auth_info, sizeof r.auth_info));
    memcpy(r.name, ap, strnlen(ap, sizeof r.name));
    memcpy(r.first_login, first, strnlen(first, sizeof r.first_login));
    r.id = id;
    return r;
}

// Builds one session record. The word "NULL" as logout text marks a session that is still open;
// the tests and the store compare against that text, not an SQL NULL. "id" is the slave's own
// session number, so two slaves may both use 1.
config_remote_time_client session(uint32_t id, uint8_t last, const char *login, const char *logout,
                                  uint32_t secs, float flow)
{
    config_remote_time_client r;
    memset(&r, 0, sizeof r);
    r.id = id;
    memcpy(r.login_time, login, strnlen(login, sizeof r.login_time));
    memcpy(r.logout_time, logout, strnlen(logout, sizeof r.logout_time));
    const uint8_t mac[6] = {0xaa, 0xbb, 0xcc, 0x00, 0x00, last};
    memcpy(r.cli_mac, mac, 6);
    r.internet_time = secs;
    r.flow = flow;
    return r;
}

std::string mac_of(uint8_t last)
{
    // 17 characters and the terminator. The hex digits are lower case because the result is
    // compared as text with the cli_mac column.
    char t[18];
    snprintf(t, sizeof t, "aa:bb:cc:00:00:%02x", last);
    return t;
}

// Bytes written by hand: fields put at their documented offsets.
struct Bytes {
    // Starts as all zeroes, so a byte no setter touches is expected to be zero, gaps between
    // fields included. The setters return the object for chaining and do not check the offset:
    // offset plus length must stay within the size given to the constructor.
    std::vector<uint8_t> b;
    explicit Bytes(size_t n) : b(n, 0) {}
    Bytes &text(size_t off, const char *s)
    {
        // No terminator is copied; the zero after the text comes from the initial fill.
        memcpy(&b[off], s, strlen(s));
        return *this;
    }
    Bytes &u8(size_t off, uint8_t v)
    {
        b[off] = v;
        return *this;
    }
    Bytes &u32(size_t off, uint32_t v)
    {
        // Writes the low byte first by shifting, so the expected bytes do not depend on the host's
        // own order: u32(0, 0x01020304) gives 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            b[off + i] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    // Takes the float's bit pattern through memcpy(), the defined way to reinterpret it, and
    // stores it like an integer: 0.5f is 0x3f000000 and becomes 00 00 00 3f.
    Bytes &f32(size_t off, float v)
    {
        uint32_t u;
        memcpy(&u, &v, 4);
        return u32(off, u);
    }
};

// Copies the object's memory as it lies, padding included, so a comparison also catches padding
// the store left unset.
std::vector<uint8_t> as_bytes(const void *p, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return {b, b + n};
}

// The 52-byte statistics reply: thirteen little-endian i32.
std::vector<uint8_t> reply52(std::initializer_list<int32_t> counts)
{
    // Counts that are not given stay zero: reply52({3, 1, 1, 3}) fills bytes 0 to 15 and leaves 16
    // to 51 at zero. At most thirteen values fit.
    Bytes r(52);
    size_t off = 0;
    for (int32_t c : counts) {
        r.u32(off, static_cast<uint32_t>(c));
        off += 4;
    }
    return r.b;
}

// Gives each test an empty database with the store's tables in it and the clock at noon on 20
// March 2026. Only the file and the clock are reset: the in-memory register of slaves lives on
// between tests.
class RemoteSql : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before the unlink, since an open connection would go on working on the
        // deleted file. The result is ignored because the test before may have closed the store
        // already.
        sqlite_exit();
        // A rollback journal left beside a new database of the same name could be taken by SQLite
        // for that database's own and played back into it.
        for (const char *suffix : {"", "-journal"})
            ::unlink((g_root->path(kDb) + suffix).c_str());
        g_now = at("2026-03-20 12:00:00");
        ASSERT_EQ(sqlite_init(), AC_RET_OK);
        create_table();
    }
};

// Index names share one namespace per database file, not per table. As time_index is already taken
// by the other table here, the store's session index must carry another name, or its creation
// would fail.
TEST_F(RemoteSql, TablesAndIndexesBesideApmgrdsHistory)
{
    // apmgrd's own client history index lives in the same file.
    sqlite_exit();
    // The fixture has already made the store's tables, so the file is removed once more to start
    // from one that holds nothing but the other daemon's table.
    for (const char *suffix : {"", "-journal"})
        ::unlink((g_root->path(kDb) + suffix).c_str());
    raw("create table client_time(id INTEGER PRIMARY KEY,cli_mac char(18),login_time char(32),logout_time "
        "char(32)); create index time_index on client_time(cli_mac,login_time,logout_time)");
    ASSERT_EQ(sqlite_init(), AC_RET_OK);
    // create_table() reports a failing statement on standard output, so an empty capture means
    // that none failed.
    testing::internal::CaptureStdout();
    create_table();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(raw("select name from sqlite_master where type='index' order by name"),
              (std::vector<std::string>{"client_index", "remote_client_by_addr", "remote_client_by_slave",
                                        "remote_time_by_addr", "remote_time_by_slave", "remote_time_index",
                                        "time_index"}));
    // In LIKE the underscore matches any one character, but the leading "ac" still keeps
    // client_time out of the result.
    EXPECT_EQ(raw("select name from sqlite_master where type='table' and name like 'ac_%' order by name"),
              (std::vector<std::string>{"ac_client", "ac_client_time", "ac_info"}));

    // A second start: three tables and two indexes exist.
    testing::internal::CaptureStdout();
    create_table();
    const std::string out = testing::internal::GetCapturedStdout();
    size_t n = 0;
    // The search resumes one character past the last hit, which counts each message once and ends
    // at npos. Of the store's nine tables and indexes listed above, five give a message when they
    // exist already and four do not.
    for (size_t p = out.find("Create table failue"); p != std::string::npos; p = out.find("Create table failue", p + 1))
        ++n;
    EXPECT_EQ(n, 5u) << out;
}

// Stores a slave with hostile-looking text, reads the row back raw, then loads it into the
// register and compares field by field, so both directions of the mapping between record and row
// are covered.
TEST_F(RemoteSql, SlaveRowsAreBoundAndLoadBack)
{
    auto node = std::make_unique<config_ac_hnode>();
    memset(node.get(), 0, sizeof *node);
    node->status = AC_LINK_UP;
    const uint8_t ip[4] = {10, 0, 0, 7};
    memcpy(node->ip, ip, 4);
    node->port = 40001;
    node->type = 3;
    node->time = 1700000000;
    config_ac &rec = node->info_basic;
    rec.swtich = 1;
    memcpy(rec.mac, kSlaveA, 6);
    // Little-endian 5 in a byte array; the row must show it as the number 5, and loading must put
    // 5 back in the first byte.
    const uint8_t online[4] = {5, 0, 0, 0};
    memcpy(rec.online_client_num, online, 4);
    // Pasted into an SQL string, the quote would end the literal and the rest would run as a
    // statement. As a bound value it is plain text of 29 characters, which is why 29 appears in
    // the checks below.
    const char name[] = "it's'); drop table ac_info;--";
    memcpy(rec.name.ap_name, name, sizeof name - 1);
    rec.name.ap_name_length = 200; // longer than the field: cut to 32, then to the text
    rec.online_ap_num = 12;
    memcpy(rec.version.version, "V1.0'x", 6);
    rec.version.version_length = 6;
    ASSERT_EQ(sqlite_add_ac(node.get()), AC_RET_OK);

    int32_t raw_ip;
    memcpy(&raw_ip, ip, 4);
    EXPECT_EQ(raw("select status,ip,port,ac_switch,mac,online_client,acname,oline_ap_num,version,type,login_time "
                  "from ac_info"),
              (std::vector<std::string>{"1|" + std::to_string(raw_ip) + "|40001|1|00:90:4c:00:00:0a|5|" +
                                        std::string(name, 29) + "|12|V1.0'x|3|1700000000"}));

    // At start every stored slave is registered, down.
    ac_config_htable_init();
    // Needs the hash table initialised just before, since the loaded slaves are put into it.
    ASSERT_EQ(load_acconfig_from_flash(), AC_RET_OK);
    {
        // Guards both the count and the node: the pointer returned by the lookup is used only
        // while the lock is held. The braces end that hold before the next store call.
        ac_lock_guard g(g_ac_config_mutex);
        ASSERT_EQ(g_ac_num, 1);
        const CONFIG_AC_HNODE *r = ac_config_node_lookup(ip, 40001);
        ASSERT_NE(r, nullptr);
        // The row was written with the link up, but a stored status says nothing about a
        // connection after a start, so the loaded slave waits as down until it reports again.
        EXPECT_EQ(r->status, AC_LINK_DOWN);
        EXPECT_EQ(r->type, 3);
        EXPECT_EQ(r->time, 1700000000u);
        EXPECT_EQ(r->info_basic.swtich, 1);
        EXPECT_EQ(as_bytes(r->info_basic.mac, 6), as_bytes(kSlaveA, 6));
        // The length comes from the stored text, not from the 200 given on input.
        EXPECT_EQ(r->info_basic.name.ap_name_length, 29);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(r->info_basic.name.ap_name), 29),
                  std::string(name, 29));
        EXPECT_EQ(r->info_basic.version.version_length, 6);
        EXPECT_EQ(r->info_basic.online_ap_num, 12);
        EXPECT_EQ(r->info_basic.online_client_num[0], 5);
    }

    // The select below also shows that ac_info itself still exists: had the name's text run as
    // SQL, raw() would throw here.
    ASSERT_EQ(sqlite_del_ac_node(kSlaveA), AC_RET_OK);
    EXPECT_TRUE(raw("select * from ac_info").empty());
}

// A client is identified by its MAC across all slaves. When another slave reports it, the row is
// changed in place and not added a second time.
TEST_F(RemoteSql, ClientRowFollowsItsClientToAnotherSlave)
{
    const config_remote_client first[] = {
        client(1, 1, 1, 2, "bob'--", "ap-'one", "2026-03-01 08:00:00", 41),
        client(2, 1, 6, 4, "carol", "ap-two", "2026-03-02 09:00:00", 42),
    };
    ASSERT_EQ(handle_client_update_data(first, 2, kSlaveA, "slave-a", kSlaveIp),
              AC_RET_OK);
    // Client 1 moves to slave B, reported there with its own id and times.
    const config_remote_client moved[] = {client(1, 0, 3, 8, "bob2", "ap-three", "2026-03-15 10:00:00", 7)};
    // The second report replaces slave, status, name, type and authentication, while first_login
    // and ac_id keep the values of the first one: 2026-03-01 and 41 remain, although slave B sent
    // 2026-03-15 and 7.
    ASSERT_EQ(handle_client_update_data(moved, 1, kSlaveB, "slave-b", kSlaveIp),
              AC_RET_OK);
    EXPECT_EQ(raw("select acmac,acname,cli_mac,status,apname,auth_type,auth_info,client_type,first_login,ac_id "
                  "from ac_client order by cli_mac"),
              (std::vector<std::string>{
                  std::string(kSlaveBText) + "|slave-b|" + mac_of(1) + "|0|ap-three|8|bob2|3|2026-03-01 08:00:00|41",
                  std::string(kSlaveAText) + "|slave-a|" + mac_of(2) + "|1|ap-two|4|carol|6|2026-03-02 09:00:00|42",
              }));
    // Starts at a value that cannot be the right answer, so the check fails if the call leaves it
    // untouched.
    uint32_t n = 99;
    ASSERT_EQ(check_count_of_mac_str(mac_of(1).c_str(), &n), AC_RET_OK);
    EXPECT_EQ(n, 1);
}

TEST_F(RemoteSql, FailingStatementRollsTheWholeBatchBack)
{
    // The trigger lets rows 1 to 4 in and aborts on the fifth, so the failure falls in the middle
    // of the batch with work already done. SQLite notices the schema change made through this
    // other connection and prepares its statements anew.
    raw("create trigger refuse_fifth before insert on ac_client_time when new.ac_id=5 "
        "begin select raise(abort,'refused'); end");
    std::vector<config_remote_time_client> batch;
    for (uint32_t id = 1; id <= 10; ++id)
        batch.push_back(session(id, 1, "2026-03-20 08:00:00", "NULL", 10, 1.0f));
    testing::internal::CaptureStdout();
    EXPECT_EQ(handle_time_client_update_data(batch.data(), 10, kSlaveA, kSlaveIp), AC_RET_ERROR);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("add client error"), std::string::npos);
    // The four rows inserted before the failure must be gone as well. Without one transaction
    // around the batch, this select would find them.
    EXPECT_TRUE(raw("select * from ac_client_time").empty());

    raw("drop trigger refuse_fifth");
    // The same batch goes through once the trigger is dropped, which shows that the failed attempt
    // left no transaction open and no count or statement in a bad state.
    ASSERT_EQ(handle_time_client_update_data(batch.data(), 10, kSlaveA, kSlaveIp), AC_RET_OK);
    EXPECT_EQ(raw("select count(*) from ac_client_time"), std::vector<std::string>{"10"});
}

// Day, month and date are derived from the login text by position: the first seven characters are
// the month, the first ten the date. "not a time" is exactly ten long, so it gives "not a t" and
// "not a time", and a day of 0.
TEST_F(RemoteSql, SessionRowsTakeTheirDayMonthAndDate)
{
    const config_remote_time_client s[] = {
        session(9, 3, "2026-03-05 23:10:00", "2026-03-05 23:50:00", 2400, 12.345f),
        session(10, 3, "not a time", "NULL", 0, 0.0f),
    };
    ASSERT_EQ(handle_time_client_update_data(s, 2, kSlaveA, kSlaveIp), AC_RET_OK);
    // The traffic is rounded to two decimals: 12.345f lies slightly above 12.345 and becomes
    // 12.35.
    EXPECT_EQ(raw("select ac_id,acmac,cli_mac,day,month,my_date,login_time,logout_time,internet_time,flow "
                  "from ac_client_time order by id"),
              (std::vector<std::string>{
                  "9|" + std::string(kSlaveAText) + "|" + mac_of(3) +
                      "|5|2026-03|2026-03-05|2026-03-05 23:10:00|2026-03-05 23:50:00|2400|12.35",
                  "10|" + std::string(kSlaveAText) + "|" + mac_of(3) + "|0|not a t|not a time|not a time|NULL|0|0.0",
              }));
    uint32_t id = 0;
    ASSERT_EQ(sqlite_query_client_table_last_id(kSlaveAText, "ac_client_time", &id), AC_RET_OK);
    EXPECT_EQ(id, 10u);
    id = 77;
    ASSERT_EQ(sqlite_query_client_table_last_id(kSlaveAText, "ac_client", &id), AC_RET_OK);
    EXPECT_EQ(id, 77u); // no row: the caller's value stands
    // A table name cannot be bound as a value in SQL, so a name other than the known tables has to
    // be refused before a statement is built from it.
    EXPECT_EQ(sqlite_query_client_table_last_id(kSlaveAText, "ac_info; drop table ac_client", &id), AC_RET_ERROR);
}

// Follows a client's status through three events in order: a session update, the periodic pass and
// the loss of the slave. Each step builds on the rows the one before left, so the steps cannot be
// reordered.
TEST_F(RemoteSql, OnlineAndOfflineRules)
{
    const config_remote_client c[] = {
        client(1, 0, 1, 1, "", "ap", "2026-03-01 08:00:00", 1),
        client(2, 1, 1, 1, "", "ap", "2026-03-01 08:00:00", 2),
    };
    ASSERT_EQ(handle_client_update_data(c, 2, kSlaveA, "a", kSlaveIp), AC_RET_OK);
    const config_remote_time_client s[] = {
        session(1, 1, "2026-03-20 08:00:00", "2026-03-20 09:00:00", 3600, 1.0f),
        session(2, 1, "2026-03-20 10:00:00", "NULL", 0, 0.0f),
        session(3, 2, "2026-03-20 10:00:00", "2026-03-20 11:00:00", 3600, 1.0f),
    };
    ASSERT_EQ(handle_time_client_update_data(s, 3, kSlaveA, kSlaveIp), AC_RET_OK);

    // An update that leaves session 2 open brings client 1 online.
    const config_remote_time_client upd[] = {session(2, 1, "", "NULL", 600, 2.5f)};
    // The login text is left empty, so the row to change is found by slave and session number, not
    // by its time.
    ASSERT_EQ(handle_time_client_update_data_syn(upd, 1, kSlaveA), AC_RET_OK);
    // Client 2 still shows online although its one session is closed: the update touches the
    // clients it names and leaves the others to the pass below.
    EXPECT_EQ(raw("select status from ac_client order by cli_mac"), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(raw("select logout_time,internet_time,flow from ac_client_time where ac_id=2"),
              std::vector<std::string>{"NULL|600|2.5"});

    // The sync pass: client 1 keeps its open session, client 2 has none.
    ASSERT_EQ(handle_update_client_status(), AC_RET_OK);
    EXPECT_EQ(raw("select status from ac_client order by cli_mac"), (std::vector<std::string>{"1", "0"}));
    uint32_t online = 0;
    ASSERT_EQ(sqlite_query_ac_online_client_num(kSlaveA, &online), AC_RET_OK);
    EXPECT_EQ(online, 1u);

    // The slave goes silent: its open sessions are stamped, closed ones keep
    // their time, its clients go offline.
    g_now = at("2026-03-20 13:14:15");
    // The last argument 0 limits the call to the given slave; RestartClosesEveryOpenSession passes
    // 1 for all slaves. Session 2 is the only one whose logout is still "NULL", so it alone takes
    // 13:14:15.
    ASSERT_EQ(handle_linkdown_ac_time_client(kSlaveA, 0), AC_RET_OK);
    ASSERT_EQ(handle_linkdown_ac_client(kSlaveA, 0), AC_RET_OK);
    EXPECT_EQ(raw("select logout_time from ac_client_time order by ac_id"),
              (std::vector<std::string>{"2026-03-20 09:00:00", "2026-03-20 13:14:15", "2026-03-20 11:00:00"}));
    EXPECT_EQ(raw("select status from ac_client"), (std::vector<std::string>{"0", "0"}));
    ASSERT_EQ(sqlite_remote_get_online_client_count(&online), AC_RET_OK);
    EXPECT_EQ(online, 0u);

    // The history reset of a slave removes its rows of both tables only.
    const config_remote_client other[] = {client(9, 1, 1, 1, "", "ap", "2026-03-01 08:00:00", 9)};
    // A client of slave B is added so the delete below has a row that it must leave alone.
    ASSERT_EQ(handle_client_update_data(other, 1, kSlaveB, "b", kSlaveIp), AC_RET_OK);
    ASSERT_EQ(handle_del_client_by_ac_mac(kSlaveAText), AC_RET_OK);
    EXPECT_EQ(raw("select cli_mac from ac_client"), std::vector<std::string>{mac_of(9)});
    EXPECT_TRUE(raw("select * from ac_client_time").empty());
}

// After a restart no slave is connected, so what was open before is closed for all slaves with the
// current time, in contrast to the one-slave case above.
TEST_F(RemoteSql, RestartClosesEveryOpenSession)
{
    const config_remote_client c[] = {client(1, 1, 1, 1, "", "ap", "2026-03-01 08:00:00", 1)};
    ASSERT_EQ(handle_client_update_data(c, 1, kSlaveA, "a", kSlaveIp), AC_RET_OK);
    // The same client MAC again, so this moves the one row to slave B; that is why a single status
    // is expected at the end. The sessions of both slaves stay apart, though both use number 1.
    ASSERT_EQ(handle_client_update_data(c, 1, kSlaveB, "b", kSlaveIp), AC_RET_OK);
    const config_remote_time_client a[] = {session(1, 1, "2026-03-20 08:00:00", "NULL", 0, 0.0f)};
    const config_remote_time_client b[] = {session(1, 1, "2026-03-20 07:00:00", "2026-03-20 07:30:00", 0, 0.0f),
                                           session(2, 1, "2026-03-20 09:00:00", "NULL", 0, 0.0f)};
    ASSERT_EQ(handle_time_client_update_data(a, 1, kSlaveA, kSlaveIp), AC_RET_OK);
    ASSERT_EQ(handle_time_client_update_data(b, 2, kSlaveB, kSlaveIp), AC_RET_OK);
    // With the flag at 1 the address does not select anything: all zeroes match neither slave, yet
    // both slaves' open sessions are closed.
    const uint8_t zero[6] = {0};
    ASSERT_EQ(handle_linkdown_ac_time_client(zero, 1), AC_RET_OK);
    ASSERT_EQ(handle_linkdown_ac_client(zero, 1), AC_RET_OK);
    // Ordered by the table's own id, that is by insertion: first slave A's session, then the two
    // of slave B. The one already closed at 07:30:00 keeps its time.
    EXPECT_EQ(raw("select logout_time from ac_client_time order by id"),
              (std::vector<std::string>{"2026-03-20 12:00:00", "2026-03-20 07:30:00", "2026-03-20 12:00:00"}));
    EXPECT_EQ(raw("select status from ac_client"), std::vector<std::string>{"0"});
}

// What goes is exactly the calendar month before the current one. January rows stay although they
// are older, and a session belongs to the month of its login: number 1 began on 28 February and
// goes, despite its logout in March.
TEST_F(RemoteSql, MonthlyCleanUpRemovesLastMonthOnceInFiveHours)
{
    const config_remote_client c[] = {
        client(1, 0, 1, 1, "", "ap", "2026-02-10 08:00:00", 1),
        client(2, 0, 1, 1, "", "ap", "2026-03-10 08:00:00", 2),
        client(3, 0, 1, 1, "", "ap", "2026-01-10 08:00:00", 3),
    };
    ASSERT_EQ(handle_client_update_data(c, 3, kSlaveA, "a", kSlaveIp), AC_RET_OK);
    const config_remote_time_client s[] = {
        session(1, 1, "2026-02-28 23:00:00", "2026-03-01 01:00:00", 0, 0.0f),
        session(2, 2, "2026-03-01 00:00:00", "2026-03-01 01:00:00", 0, 0.0f),
        session(3, 3, "2026-01-31 00:00:00", "2026-01-31 01:00:00", 0, 0.0f),
    };
    ASSERT_EQ(handle_time_client_update_data(s, 3, kSlaveA, kSlaveIp), AC_RET_OK);

    // The first call acts: on the 31st of March, February goes.
    g_now = at("2026-03-31 10:00:00");
    // The 31st is the awkward date for stepping back a month: "31 February" normalises to 3 March
    // in 2026, which would leave the month unchanged and remove the March rows.
    ASSERT_EQ(clear_month_remote_client_data(), AC_RET_OK);
    EXPECT_EQ(raw("select cli_mac from ac_client order by cli_mac"), (std::vector<std::string>{mac_of(2), mac_of(3)}));
    EXPECT_EQ(raw("select ac_id from ac_client_time order by ac_id"), (std::vector<std::string>{"2", "3"}));

    // Within 18,000 s nothing more happens; then a new February row goes.
    const config_remote_client feb[] = {client(4, 0, 1, 1, "", "ap", "2026-02-11 08:00:00", 4)};
    ASSERT_EQ(handle_client_update_data(feb, 1, kSlaveA, "a", kSlaveIp), AC_RET_OK);
    // Exactly five hours (5 * 3600) after the last run is still too early; the second added below
    // is the first moment at which the clean-up acts again. Until then the new February client is
    // the third row.
    g_now += 18000;
    ASSERT_EQ(clear_month_remote_client_data(), AC_RET_OK);
    EXPECT_EQ(raw("select count(*) from ac_client"), std::vector<std::string>{"3"});
    g_now += 1;
    ASSERT_EQ(clear_month_remote_client_data(), AC_RET_OK);
    EXPECT_EQ(raw("select cli_mac from ac_client order by cli_mac"), (std::vector<std::string>{mac_of(2), mac_of(3)}));
}

// The window starts at the beginning of the current hour less sixteen minutes: at 12:40:00 that is
// 12:00:00 - 16 min = 11:44:00. The limit itself is included, one second earlier is not, and
// closed sessions count like open ones.
TEST_F(RemoteSql, ClientSyncListsSessionsSinceSixteenMinutesBeforeTheHour)
{
    g_now = at("2026-03-20 12:40:00");
    const config_remote_time_client s[] = {
        session(1, 1, "2026-03-20 11:43:59", "NULL", 0, 0.0f),
        session(2, 2, "2026-03-20 11:44:00", "NULL", 0, 0.0f),
        session(3, 3, "2026-03-20 12:30:00", "2026-03-20 12:35:00", 0, 0.0f),
    };
    ASSERT_EQ(handle_time_client_update_data(s, 3, kSlaveA, kSlaveIp), AC_RET_OK);
    uint32_t n = 0;
    ASSERT_EQ(sqlite_query_need_update_client_num(kSlaveAText, &n), AC_RET_OK);
    EXPECT_EQ(n, 2u);
    config_sim_time_client out[3];
    // The number passed in is the room in "out"; n returns how many entries were written, not how
    // many were found.
    ASSERT_EQ(sqlite_query_need_update_client(kSlaveAText, out, 1, &n), AC_RET_OK);
    ASSERT_EQ(n, 1u); // the buffer's room
    // Twelve bytes per entry: the session number in 0 to 3, the MAC in 4 to 9 and two zero bytes
    // of padding, which must be cleared as they are part of the comparison.
    EXPECT_EQ(as_bytes(&out[0], 12), (Bytes(12).u32(0, 2).u8(4, 0xaa).u8(5, 0xbb).u8(6, 0xcc).u8(9, 2).b));
    ASSERT_EQ(sqlite_query_need_update_client(kSlaveAText, out, 3, &n), AC_RET_OK);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(sqlite_query_need_update_client_num(kSlaveBText, &n), AC_RET_OK);
    EXPECT_EQ(n, 0u);
}

// Rows a slave reported before, written through the test's own connection
// (one statement, fast): sessions with ac_id from..to, or clients with ac_id
// from..to and a MAC of their own each.
void seed_sessions(const char *acmac, int from, int to, const std::string &acip = "null")
{
    // The recursive query yields one row per number from "from" to "to", both included, and at
    // least one. The rows bypass the store, so any count it already holds for the slave would miss
    // them; the tests seed before a slave's first batch or while the store is closed. "acip" goes
    // in as bare SQL: a number or null.
    raw("with recursive n(i) as (select " + std::to_string(from) + " union all select i+1 from n where i<" +
        std::to_string(to) +
        ") insert into ac_client_time(ac_id,acmac,cli_mac,day,month,my_date,login_time,logout_time,internet_time,"
        "flow,acip) select i,'" + acmac +
        "','aa:bb:cc:00:00:01',20,'2026-03','2026-03-20','2026-03-20 08:00:00','NULL',0,'0.00'," + acip + " from n");
}

// The store's value of an address (its 4 bytes as a host-order integer).
std::string addr_of(const uint8_t ip[4])
{
    int32_t v;
    memcpy(&v, ip, 4);
    return std::to_string(v);
}

void seed_clients(const char *acmac, int from, int to)
{
    // The number is spread over the last three MAC bytes, so each row gets an address of its own:
    // 1 gives c0:00:00:00:00:01 and 100001 (0x186a1) gives c0:00:00:01:86:a1. They never meet the
    // aa:bb:cc addresses of client().
    raw("with recursive n(i) as (select " + std::to_string(from) + " union all select i+1 from n where i<" +
        std::to_string(to) +
        ") insert into ac_client(acmac,acname,cli_mac,cli_ip,status,apname,auth_type,auth_info,client_type,"
        "first_login,ac_id) select '" + acmac +
        "','s',printf('c0:00:00:%02x:%02x:%02x',i/65536,(i/256)%256,i%256),0,0,'ap',1,'','1',"
        "'2026-03-20 08:00:00',i from n");
}

std::string slave_rows(const char *table, const char *acmac)
{
    // Gives "count lowest highest" in one text. An aggregate without grouping returns one row even
    // for an empty table, so [0] exists; with no match the NULL minimum turns the whole text into
    // "<null>".
    return raw(std::string("select count(*)||' '||min(ac_id)||' '||max(ac_id) from ") + table +
               " where acmac='" + acmac + "'")[0];
}

// Trimming happens in steps: passing the bound cuts the slave back to 31/32 of it, so the next
// rows fit without another delete. With a bound of 3,200, for example, row 3,201 triggers a cut to
// 3,100.
TEST_F(RemoteSql, EachSlaveKeepsItsNewestSessionsUpToItsBound)
{
    constexpr int kBound = REMOTE_SLAVE_SESSION_ROWS;
    constexpr int kKeep = kBound - kBound / 32; // what a trim leaves
    seed_sessions(kSlaveBText, 1, 100);
    // Leaves room for exactly two more rows, so the first batch ends right on the bound and the
    // next row is the first one over it.
    seed_sessions(kSlaveAText, 1, kBound - 2);
    auto batch = [](uint32_t first, uint32_t n) {
        std::vector<config_remote_time_client> b;
        for (uint32_t id = first; id < first + n; ++id)
            b.push_back(session(id, 1, "2026-03-20 09:00:00", "NULL", 10, 1.0f));
        return b;
    };
    auto add = [&](uint32_t first, uint32_t n) {
        const auto b = batch(first, n);
        return handle_time_client_update_data(b.data(), b.size(), kSlaveA, kSlaveIp);
    };
    auto count_of = [](int n, int lo, int hi) {
        return std::to_string(n) + " " + std::to_string(lo) + " " + std::to_string(hi);
    };

    // Up to the bound every row stays.
    ASSERT_EQ(add(kBound - 1, 2), AC_RET_OK);
    EXPECT_EQ(slave_rows("ac_client_time", kSlaveAText), count_of(kBound, 1, kBound));
    // Past it the oldest go, the newest stay; the other slave keeps all.
    ASSERT_EQ(add(kBound + 1, 1), AC_RET_OK);
    // The newest kKeep of numbers 1 to kBound + 1 begin at kBound + 2 - kKeep. With the bound of
    // 3,200 that is 102 to 3,201.
    EXPECT_EQ(slave_rows("ac_client_time", kSlaveAText), count_of(kKeep, kBound + 2 - kKeep, kBound + 1));
    EXPECT_EQ(slave_rows("ac_client_time", kSlaveBText), count_of(100, 1, 100));
    ASSERT_EQ(add(kBound + 2, 3), AC_RET_OK);
    EXPECT_EQ(slave_rows("ac_client_time", kSlaveAText), count_of(kKeep + 3, kBound + 2 - kKeep, kBound + 4));

    // After a restart the rows the slave holds are counted again, not taken
    // from before: here it reached its bound meanwhile.
    sqlite_exit();
    // Written while the store is closed, and just enough to reach the bound: kKeep + 3 rows are
    // there and kBound - kKeep - 3 are added. A store that kept its old count would see room for
    // more and skip the trim below.
    seed_sessions(kSlaveAText, kBound + 5, kBound + 5 + (kBound - kKeep - 3) - 1);
    ASSERT_EQ(sqlite_init(), AC_RET_OK);
    const int last = kBound + 5 + (kBound - kKeep - 3);
    EXPECT_EQ(slave_rows("ac_client_time", kSlaveAText), count_of(kBound, kBound + 2 - kKeep, last - 1));
    // One row over the recounted bound, so the cut must come now. The range again ends at the
    // newest number and starts kKeep - 1 below it.
    ASSERT_EQ(add(last, 1), AC_RET_OK);
    EXPECT_EQ(slave_rows("ac_client_time", kSlaveAText), count_of(kKeep, last + 1 - kKeep, last));
    EXPECT_EQ(slave_rows("ac_client_time", kSlaveBText), count_of(100, 1, 100));
}

// A second bound covers all slaves that share an address, so one host cannot fill the table by
// reporting under many MACs. The trim looks at the age of the rows, not at which slave sent the
// last batch.
TEST_F(RemoteSql, TheSlavesOfOneAddressKeepTheirNewestSessionsUpToItsBound)
{
    constexpr int kSlave = REMOTE_SLAVE_SESSION_ROWS, kAddr = REMOTE_ADDR_SESSION_ROWS;
    constexpr int kKeep = kAddr - kAddr / 32;
    const uint8_t other_ip[4] = {10, 0, 0, 10};
    // Four slaves behind the address, each just within its own bound, a
    // fifth there too, and a slave at another address.
    const char *behind[] = {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03", "02:00:00:00:00:04"};
    // One hundred rows short of the per-slave bound each, so a cut in this test can come only from
    // the bound of the address.
    for (const char *m : behind)
        seed_sessions(m, 1, kSlave - 100, addr_of(kSlaveIp));
    seed_sessions(kSlaveBText, 1, 100, addr_of(other_ip));
    auto add = [](uint32_t first, uint32_t n) {
        std::vector<config_remote_time_client> b;
        for (uint32_t id = first; id < first + n; ++id)
            b.push_back(session(id, 1, "2026-03-20 09:00:00", "NULL", 10, 1.0f));
        return handle_time_client_update_data(b.data(), b.size(), kSlaveA, kSlaveIp);
    };
    auto at_addr = [&]() {
        return std::stoll(raw("select count(*) from ac_client_time where acip=" + addr_of(kSlaveIp))[0]);
    };

    // Up to the address's bound every row stays.
    const int room = kAddr - 4 * (kSlave - 100);
    // "room" is what the four seeded slaves leave of the address's bound. It has to stay below the
    // per-slave bound too, or slave A's own trim would set in first.
    ASSERT_EQ(add(1, room), AC_RET_OK);
    EXPECT_EQ(at_addr(), kAddr);
    // Past it the address's oldest go: the first slave's, stored first.
    ASSERT_EQ(add(room + 1, 1), AC_RET_OK);
    EXPECT_EQ(at_addr(), kKeep);
    // kAddr + 1 rows are cut to kKeep, so this many go. They are the rows stored first, numbers 1
    // to "gone" of the first seeded slave, which then starts at gone + 1.
    const int gone = kAddr + 1 - kKeep;
    EXPECT_EQ(slave_rows("ac_client_time", behind[0]),
              std::to_string(kSlave - 100 - gone) + " " + std::to_string(gone + 1) + " " +
                  std::to_string(kSlave - 100));
    EXPECT_EQ(slave_rows("ac_client_time", behind[1]), std::to_string(kSlave - 100) + " 1 " + std::to_string(kSlave - 100));
    EXPECT_EQ(slave_rows("ac_client_time", kSlaveAText), std::to_string(room + 1) + " 1 " + std::to_string(room + 1));
    EXPECT_EQ(slave_rows("ac_client_time", kSlaveBText), "100 1 100");
    // The counts stay exact after the trim: the next rows are kept until
    // the bound is passed again.
    ASSERT_EQ(add(room + 2, gone - 1), AC_RET_OK);
    EXPECT_EQ(at_addr(), kAddr);
}

// An upgrade in place: the tables exist without the acip column, and create_table() must add it
// and fill it from the slave's row in ac_info, matched by MAC.
TEST_F(RemoteSql, RowsOfAnOlderFileTakeTheAddressOfTheirSlave)
{
    // A file of the version before: no address column.
    sqlite_exit();
    for (const char *suffix : {"", "-journal"})
        ::unlink((g_root->path(kDb) + suffix).c_str());
    ASSERT_EQ(sqlite_init(), AC_RET_OK);
    // Creates ac_info alone, in the store's own layout, while the two history tables are then made
    // by hand in the older one.
    create_ac_table();
    sqlite_exit();
    // Slave A has a row in ac_info and slave B does not. B's session therefore has no address to
    // take and keeps NULL, while the upgrade still succeeds.
    raw("create table ac_client_time(id INTEGER PRIMARY KEY,ac_id int,acmac char(32),cli_mac char(18),day int,"
        "month char(32),my_date char(32),login_time char(32),logout_time char(32),internet_time int,flow float);"
        "create table ac_client(id INTEGER PRIMARY KEY,acmac char(18),acname char(34),cli_mac char(18),cli_ip "
        "interger, status char(1),apname char(34),auth_type char(1),auth_info char(18),client_type char(1),"
        "first_login char(32),ac_id int);"
        "insert into ac_info(ip,mac) values(" + addr_of(kSlaveIp) + ",'" + kSlaveAText + "');"
        "insert into ac_client_time(ac_id,acmac) values(1,'" + kSlaveAText + "'),(2,'" + kSlaveBText + "');"
        "insert into ac_client(ac_id,acmac) values(1,'" + kSlaveAText + "');");
    ASSERT_EQ(sqlite_init(), AC_RET_OK);
    create_table();
    EXPECT_EQ(raw("select acmac,acip from ac_client_time order by id"),
              (std::vector<std::string>{std::string(kSlaveAText) + "|" + addr_of(kSlaveIp),
                                        std::string(kSlaveBText) + "|<null>"}));
    EXPECT_EQ(raw("select acip from ac_client"), std::vector<std::string>{addr_of(kSlaveIp)});
    // Both address indexes need the new column, so finding them shows that they were created after
    // it was added.
    EXPECT_EQ(raw("select count(*) from sqlite_master where name like 'remote_%_by_addr'"),
              std::vector<std::string>{"2"});
}

// The number of slaves taken from one address is limited at loading time as well. Those with the
// latest login times are kept; the others are left out of the register and their rows deleted.
TEST_F(RemoteSql, StoredSlavesBeyondTheirAddressesShareAreLeftOut)
{
    // 130 slaves stored from one address (joined at 1 to 130), one from
    // another.
    std::string sql = "insert into ac_info(status,ip,port,mac,type,login_time) values";
    // Number i appears in the MAC, the port (4000 + i) and the login time alike, so the checks
    // below can tell by port which slaves were kept: 1 and 2 are the oldest.
    for (int i = 1; i <= 130; i++) {
        char mac[18];
        snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", i >> 8, i & 0xff);
        sql += (i > 1 ? "," : "") + std::string("(1,") + addr_of(kSlaveIp) + "," + std::to_string(4000 + i) + ",'" +
               mac + "',1," + std::to_string(i) + ")";
    }
    const uint8_t other_ip[4] = {10, 0, 0, 10};
    sql += ",(1," + addr_of(other_ip) + ",4000,'" + kSlaveBText + "',1,1)";
    raw(sql);
    int before;
    {
        ac_lock_guard g(g_ac_config_mutex);
        // The register is not emptied between tests and may still hold a slave from an earlier
        // one, so the check works with the difference.
        before = g_ac_num;
    }
    ASSERT_EQ(load_acconfig_from_flash(), AC_RET_OK);
    {
        ac_lock_guard g(g_ac_config_mutex);
        // Of the 130 from one address AC_SLAVES_PER_ADDR are taken, and the one from the other
        // address comes on top: the limit counts per address, not overall.
        EXPECT_EQ(g_ac_num, before + AC_SLAVES_PER_ADDR + 1);
        EXPECT_EQ(ac_config_node_lookup(kSlaveIp, 4001), nullptr);
        EXPECT_EQ(ac_config_node_lookup(kSlaveIp, 4002), nullptr);
        EXPECT_NE(ac_config_node_lookup(kSlaveIp, 4003), nullptr);
        EXPECT_NE(ac_config_node_lookup(other_ip, 4000), nullptr);
    }
    // The two down longest went with their rows.
    EXPECT_EQ(raw("select count(*),min(login_time) from ac_info where ip=" + addr_of(kSlaveIp)),
              std::vector<std::string>{"128|3"});
    // Takes the loaded slaves out again, since the register outlives this test and would otherwise
    // carry them into the next.
    for (int i = 3; i <= 130; i++)
        ac_config_del(kSlaveIp, static_cast<uint16_t>(4000 + i));
    ac_config_del(other_ip, 4000);
}

TEST_F(RemoteSql, EachSlaveKeepsItsNewestClientsUpToItsBound)
{
    constexpr int kBound = REMOTE_SLAVE_CLIENT_ROWS;
    constexpr int kKeep = kBound - kBound / 32;
    // Numbers far above those of slave A keep the generated MACs distinct. A client has one row
    // whichever slave it is at, so an overlap would clash between the two.
    seed_clients(kSlaveBText, 100001, 100010);
    seed_clients(kSlaveAText, 1, kBound);
    auto count_of = [](int n, int lo, int hi) {
        return std::to_string(n) + " " + std::to_string(lo) + " " + std::to_string(hi);
    };

    // Its own clients reported again change no count: nothing goes.
    config_remote_client again[3];
    for (int i = 0; i < 3; ++i) {
        again[i] = client(0, 1, 1, 1, "", "ap", "2026-03-20 08:00:00", 0);
        const uint8_t mac[6] = {0xc0, 0, 0, 0, 0, static_cast<uint8_t>(i + 1)};
        memcpy(again[i].mac, mac, 6);
    }
    ASSERT_EQ(handle_client_update_data(again, 3, kSlaveA, "a", kSlaveIp), AC_RET_OK);
    EXPECT_EQ(slave_rows("ac_client", kSlaveAText), count_of(kBound, 1, kBound));

    // A new client takes it past its bound: its oldest rows go.
    const config_remote_client fresh[] = {client(7, 1, 1, 1, "", "ap", "2026-03-20 09:00:00", kBound + 1)};
    // A MAC the table does not know yet makes kBound + 1 rows, and the cut leaves the newest
    // kKeep, the new client among them.
    ASSERT_EQ(handle_client_update_data(fresh, 1, kSlaveA, "a", kSlaveIp), AC_RET_OK);
    EXPECT_EQ(slave_rows("ac_client", kSlaveAText), count_of(kKeep, kBound + 2 - kKeep, kBound + 1));
    EXPECT_EQ(raw("select count(*) from ac_client where cli_mac='" + mac_of(7) + "'"), std::vector<std::string>{"1"});
    EXPECT_EQ(slave_rows("ac_client", kSlaveBText), count_of(10, 100001, 100010));
}

// A small history for the statistics: March 2026, seen from the 20th.
class RemoteStats : public RemoteSql {
protected:
    // The base set-up must come first: it empties the file and creates the tables these rows go
    // into. Clients are stored before their sessions.
    void SetUp() override
    {
        RemoteSql::SetUp();
        const config_remote_client c[] = {
            client(1, 1, 1, 1, "u1", "ap1", "2026-03-03 08:00:00", 1),  // Android, 3 days in March
            client(2, 1, 6, 2, "u2", "ap2", "2026-03-20 09:00:00", 2),  // PC, only the 20th
            client(3, 0, 2, 4, "u3", "ap3", "2026-03-19 10:00:00", 3),  // IOS, 19th and 20th
            client(4, 0, 9, 32, "u4", "ap4", "2026-02-27 10:00:00", 4), // unknown type, February
            client(5, 0, 3, 2, "u5", "ap5", "2026-03-01 10:00:00", 5),  // IOS, no session
        };
        ASSERT_EQ(handle_client_update_data(c, 5, kSlaveA, "slave-a", kSlaveIp),
                  AC_RET_OK);
        // The times sit on the edges the queries care about: midnight, one second before ten, ten
        // exactly and the last two hours of a day. Client 5 deliberately has none, to separate
        // what is counted from clients from what is counted from sessions.
        const config_remote_time_client s[] = {
            session(1, 1, "2026-03-03 08:00:00", "2026-03-03 09:00:00", 100, 1.5f),
            session(2, 1, "2026-03-10 22:30:00", "2026-03-10 23:00:00", 200, 2.25f),
            session(3, 1, "2026-03-20 10:00:00", "NULL", 300, 3.0f),
            session(4, 2, "2026-03-20 22:30:00", "NULL", 50, 0.5f),
            session(5, 3, "2026-03-19 00:00:00", "2026-03-19 01:00:00", 10, 1.0f),
            session(6, 3, "2026-03-20 09:59:59", "2026-03-20 11:00:00", 20, 1.0f),
            session(7, 4, "2026-02-27 10:00:00", "2026-02-27 11:00:00", 5, 0.25f),
        };
        ASSERT_EQ(handle_time_client_update_data(s, 7, kSlaveA, kSlaveIp), AC_RET_OK);
    }

    template <size_t N>
    static std::vector<uint8_t> padded(const int32_t (&c)[N])
    {
        int32_t all[13] = {0};
        memcpy(all, c, sizeof c);
        return as_bytes(all, 52);
    }
};

TEST_F(RemoteStats, RepliesOf110To114ByteForByte)
{
    struct Case {
        int code;
        const char *text;
        std::vector<uint8_t> want;
    };
    // A day is cut into twelve two-hour buckets whose limits belong to both neighbours. On the
    // 20th bucket 5 holds clients 1 and 3 and bucket 6 client 1 again, so the buckets add up to 4
    // while the thirteenth value, the day's clients, is 3. "2026-03-10 xx" shows that text after
    // the date is ignored. Client 5 counts by authentication and type but not by visit days, as it
    // has no session.
    const Case cases[] = {
        // the 20th: clients 1,2,3; the 19th: 3; only the 20th: 2; March: 1,2,3
        {110, "2026-03-20", reply52({3, 1, 1, 3})},
        // 10:00:00 counts in buckets 5 and 6, 22:30 in the twelfth, 09:59:59 in the fifth
        {111, "2026-03-20", reply52({0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 1, 3})},
        {111, "2026-03-10 xx", reply52({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1})},
        // first seen in March by auth type 1,2,4,8,16,32
        {112, "2026-03", reply52({1, 2, 1, 0, 0, 0})},
        {112, "2026-02", reply52({0, 0, 0, 0, 0, 1})},
        // March: Android 1, IOS 2 (types 2 and 3), WPhone 0, PC 1, Other 0
        {113, "2026-03", reply52({1, 2, 0, 1, 0})},
        // visit days in March: client 2 one, client 3 two, client 1 three
        {114, "2026-03", reply52({1, 1, 1, 0})},
        {114, "2026-02", reply52({1, 0, 0, 0})},
    };
    for (const Case &c : cases) {
        // Thirteen zeroed values for all five queries, though some fill fewer: the untouched ones
        // then compare equal to the zero tail from reply52().
        int32_t counts[13] = {0};
        switch (c.code) {
        case 110:
            ASSERT_EQ(sqlite_remote_analyse_internet_client_data(c.text, counts), AC_RET_OK);
            break;
        case 111:
            ASSERT_EQ(sqlite_remote_analyse_someday_client_data(c.text, counts), AC_RET_OK);
            break;
        case 112:
            ASSERT_EQ(sqlite_remote_analyse_auth_data(c.text, counts), AC_RET_OK);
            break;
        case 113:
            ASSERT_EQ(sqlite_remote_analyse_client_type(c.text, counts), AC_RET_OK);
            break;
        case 114:
            ASSERT_EQ(sqlite_remote_analyse_customer_data(c.text, counts), AC_RET_OK);
            break;
        }
        EXPECT_EQ(as_bytes(counts, 52), c.want) << c.code << " " << c.text;
    }
    int32_t all[5];
    ASSERT_EQ(sqlite_analyse_remote_client_type("", all), AC_RET_OK);
    EXPECT_EQ(as_bytes(all, 20), (Bytes(20).u32(0, 1).u32(4, 2).u32(12, 1).b)); // type 9 is in no group
}

// Checks the fixed 100-byte row of an online client. Of the five clients only 1 and 2 have status
// 1.
TEST_F(RemoteStats, OnlineClientRowsByteForByte)
{
    uint32_t n = 0;
    ASSERT_EQ(sqlite_remote_get_online_client_count(&n), AC_RET_OK);
    ASSERT_EQ(n, 2u);
    remote_dev_cgi_data rows[4];
    ASSERT_EQ(sqilte_remote_get_online_client(rows, 4, &n), AC_RET_OK);
    ASSERT_EQ(n, 2u);
    std::vector<std::vector<uint8_t>> got = {as_bytes(&rows[0], 100), as_bytes(&rows[1], 100)};
    // The query promises no order, so the rows are sorted here. Byte 69 + 16 is the last digit of
    // the MAC text, which puts client 1 first.
    std::sort(got.begin(), got.end(), [](const auto &a, const auto &b) { return a[69 + 16] < b[69 + 16]; });
    // Client 1 has one session with a NULL logout: whichever the grouping
    // keeps, its type name and the rest are fixed; client 2 has one session.
    EXPECT_EQ(got[1], (Bytes(100)
                           .text(0, "PC")
                           .text(32, "slave-a")
                           .u8(65, 192).u8(66, 168).u8(67, 1).u8(68, 2)
                           .text(69, "aa:bb:cc:00:00:02")
                           .u8(87, 1)
                           .u8(88, 2)
                           .u32(92, 50)
                           .f32(96, 0.5f)
                           .b));
    // Stops at byte 92, where the seconds and the traffic begin: these depend on which of client
    // 1's sessions the query picks.
    EXPECT_EQ(std::vector<uint8_t>(got[0].begin(), got[0].begin() + 92),
              std::vector<uint8_t>(Bytes(92)
                                       .text(0, "Android")
                                       .text(32, "slave-a")
                                       .u8(65, 192).u8(66, 168).u8(67, 1).u8(68, 1)
                                       .text(69, "aa:bb:cc:00:00:01")
                                       .u8(87, 1)
                                       .u8(88, 1)
                                       .b));
    ASSERT_EQ(sqilte_remote_get_online_client(rows, 1, &n), AC_RET_OK);
    EXPECT_EQ(n, 1u); // the buffer's room
    EXPECT_STREQ(remote_client_type_name(6), "PC");
    // An unknown type gets the lower-case "android" as a fallback, distinct from "Android" for
    // type 1, although the statistics put type 9 in no group.
    EXPECT_STREQ(remote_client_type_name(9), "android");
}

TEST_F(RemoteStats, CustomerListByteForByte)
{
    // Runs one request and returns the reply as bytes. The store allocates the buffer and the
    // caller releases it with free(). EXPECT is used because ASSERT returns without a value and
    // cannot stand in a lambda that returns one.
    auto list = [](int action, int page, int page_num, const char *search) {
        config_web web;
        memset(&web, 0, sizeof web);
        web.action = action;
        web.page = page;
        web.page_num = page_num;
        snprintf(web.search_info, sizeof web.search_info, "%s", search);
        uint8_t *reply = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(sqlite_remote_get_total_client_data(&web, &reply, &len), AC_RET_OK);
        std::vector<uint8_t> out(reply, reply + len);
        free(reply);
        return out;
    };
    // Client 1: sessions on three days, times and traffic summed.
    const std::vector<uint8_t> row1 = Bytes(172)
                                          .text(0, "u1")
                                          .u32(32, 1)
                                          .u32(36, 1)
                                          .text(40, "slave-a")
                                          .text(72, "ap1")
                                          .u8(104, 192).u8(105, 168).u8(106, 1).u8(107, 1)
                                          .text(108, "aa:bb:cc:00:00:01")
                                          .f32(128, 6.75f)
                                          .text(132, "2026-03-03 08:00:00")
                                          .u32(164, 600)
                                          .u32(168, 3)
                                          .b;
    // Client 5: no session at all: zero totals, one visit.
    const std::vector<uint8_t> row5 = Bytes(172)
                                          .text(0, "u5")
                                          .u32(32, 2)
                                          .u32(36, 3)
                                          .text(40, "slave-a")
                                          .text(72, "ap5")
                                          .u8(104, 192).u8(105, 168).u8(106, 1).u8(107, 5)
                                          .text(108, "aa:bb:cc:00:00:05")
                                          .text(132, "2026-03-01 10:00:00")
                                          .u32(168, 1)
                                          .b;
    // A reply is a u32 with the number of matches followed by rows of 172 bytes. Client 1's totals
    // are 100 + 200 + 300 = 600 seconds and 1.5 + 2.25 + 3.0 = 6.75, exact in binary, so comparing
    // bytes is sound.
    std::vector<uint8_t> want = Bytes(4).u32(0, 1).b;
    want.insert(want.end(), row1.begin(), row1.end());
    EXPECT_EQ(list(A_SEARCH, 1, 10, "u1"), want);
    // The search text is matched against the MAC as well as the authentication text, with the same
    // single row as result.
    EXPECT_EQ(list(A_SEARCH, 1, 10, "aa:bb:cc:00:00:01"), want);

    // By id, descending: page 1 of 2 rows is clients 5 and 4.
    std::vector<uint8_t> page = list(A_OBTAIN, 1, 2, "");
    ASSERT_EQ(page.size(), 4u + 2 * 172);
    // The leading number counts all five matches, not the two rows on this page, so a caller can
    // work out how many pages there are.
    EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + 4), Bytes(4).u32(0, 5).b);
    EXPECT_EQ(std::vector<uint8_t>(page.begin() + 4, page.begin() + 176), row5);
    // Five rows in pages of two: 5 and 4, 3 and 2, then client 1 alone.
    EXPECT_EQ(list(A_OBTAIN, 3, 2, "").size(), 4u + 172); // the last page holds one
    // The export takes neither page nor page size into account; zeroes for both still give all
    // rows.
    EXPECT_EQ(list(A_FILE, 0, 0, "").size(), 4u + 5 * 172);

    // By visit days: client 1 (3 days) first when descending, last ascending.
    page = list(A_ORDER, 1, 5, "desc");
    ASSERT_EQ(page.size(), 4u + 5 * 172);
    EXPECT_EQ(std::vector<uint8_t>(page.begin() + 4, page.begin() + 176), row1);
    page = list(A_ORDER, 1, 5, "asc");
    EXPECT_EQ(std::vector<uint8_t>(page.end() - 172, page.end()), row1);
    // Neither direction: the count alone.
    EXPECT_EQ(list(A_ORDER, 1, 5, "asc; drop table ac_client"), Bytes(4).u32(0, 5).b);

    // Nothing found, or an unknown action: the u32 0 alone.
    EXPECT_EQ(list(A_SEARCH, 1, 10, "nobody' or '1'='1"), Bytes(4).b);
    EXPECT_EQ(list(9, 1, 10, ""), Bytes(4).b);
    // Sizes from outside are clamped: a huge page and a negative one.
    EXPECT_EQ(list(A_OBTAIN, 1, 0x7fffffff, "").size(), 4u + 5 * 172);
    // Multiplying this page number by a page size would not fit in 32 bits. The result is a page
    // past the end: the leading number and no rows.
    EXPECT_EQ(list(A_OBTAIN, 0x7fffffff, -5, "").size(), 4u);
}

// With the store closed, calls must fail in a defined way: outputs are set to zero and no value of
// the caller's passes for an answer.
TEST_F(RemoteStats, AfterCloseEverythingFailsWithZeroes)
{
    ASSERT_EQ(sqlite_exit(), AC_RET_OK);
    testing::internal::CaptureStdout();
    int32_t counts[13];
    // A non-zero pattern, so the zeroes found afterwards must have been written by the failing
    // call. Sixteen bytes are compared, the four counts this query gives.
    memset(counts, 0x55, sizeof counts);
    EXPECT_EQ(sqlite_remote_analyse_internet_client_data("2026-03-20", counts), AC_RET_ERROR);
    EXPECT_EQ(as_bytes(counts, 16), Bytes(16).b);
    uint32_t n = 7;
    EXPECT_EQ(sqlite_remote_get_online_client_count(&n), AC_RET_ERROR);
    EXPECT_EQ(n, 0u);
    const config_remote_client c[] = {client(8, 1, 1, 1, "", "ap", "2026-03-01 08:00:00", 8)};
    EXPECT_EQ(handle_client_update_data(c, 1, kSlaveA, nullptr, kSlaveIp), AC_RET_ERROR);
    config_web web;
    memset(&web, 0, sizeof web);
    uint8_t *reply = nullptr;
    uint32_t len = 0;
    // Unlike the other calls, this one succeeds and returns the four-byte zero count, so a reply
    // can still be sent; the buffer must be freed as usual.
    ASSERT_EQ(sqlite_remote_get_total_client_data(&web, &reply, &len), AC_RET_OK);
    EXPECT_EQ(len, 4u);
    free(reply);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("database connection is closed"), std::string::npos) << out;
    // The test's own connection still works and finds the five clients from the set-up: the
    // refused write added nothing.
    EXPECT_EQ(raw("select count(*) from ac_client"), std::vector<std::string>{"5"});
}

} // namespace
