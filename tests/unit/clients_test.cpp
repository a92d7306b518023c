// The client table and the client history, driven through their functions
// on a scratch root with a settable clock: merging of reports with the
// portal on and off, taking clients offline and their deferred deletion,
// the no-traffic check, the export, and the session rules of the store
// (reopen window, clock guard, visit days, failed and foreign transactions,
// batches kept due while the file is held, monthly clean-up), and the
// statistics: the same answers with and without their indexes, which their
// statements use.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ac_clients_info.h"
#include "ac_mib.h"
#include "ac_sql.h"
#include "ac_sql_client.h"
#include "acwtp_msg.h"
#include "acwtp_timer.h"
#include "config_ap_type.h"
#include "main.h"
#include "sql_test_util.h"

namespace {

time_t g_now = 0;
time_t fake_clock() { return g_now; }

time_t local(int y, int mo, int d, int h, int mi, int s = 0)
{
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

const uint8_t kAp1[6] = {0x02, 0, 0, 0, 0, 0x01};
const uint8_t kAp2[6] = {0x02, 0, 0, 0, 0, 0x02};

void add_ap(const uint8_t *mac, uint16_t proto, std::vector<std::pair<uint8_t, std::string>> ssids)
{
    APCONFIG *ap = apconfig_alloc();
    ASSERT_NE(ap, nullptr);
    memcpy(ap->ethaddr, mac, 6);
    ap->proto_vendor = proto;
    ap->ap_type = 3; /* AP-2S1R */
    ap->status = AP_LINK_UP;
    memcpy(ap->info_basic.apname.ap_name, "hall", 4);
    ap->info_basic.apname.ap_name_length = 4;
    for (auto &[id, text] : ssids) {
        auto *wn = wlconfig_alloc();
        memset(&wn->wl_basic, 0, sizeof wn->wl_basic);
        wn->wl_basic.ssid_id = id;
        wn->wl_basic.wl_basic_set = 2;
        memcpy(wn->wl_basic.ssid.ssid, text.data(), text.size());
        wn->wl_basic.ssid.ssid_length = static_cast<uint8_t>(text.size());
        list_add_tail(&wn->list, &ap->list_wl);
    }
    ac_lock_guard hold(g_apconfig_mutex);
    apconfig_hnode_add(ap);
}

CONFIG_AC_CLIENT rec(uint8_t n, const uint8_t *ap, const char *ssid, uint8_t auth = 0)
{
    CONFIG_AC_CLIENT c;
    memset(&c, 0, sizeof c);
    memcpy(c.apmac, ap, 6);
    memcpy(c.ssid, ssid, strlen(ssid));
    memcpy(c.name, "hall", 4);
    c.status = 1;
    const uint8_t mac[6] = {0x5c, 0xcf, 0x7f, 0, 0, n};
    memcpy(c.client_info.mac, mac, 6);
    c.client_info.ip[0] = 192;
    c.client_info.flow = 100.0f * n;
    c.client_info.time = 10u * n;
    c.client_info.internet_time = 3;
    c.client_info.auth_type = auth;
    c.client_info.client_type = 2;
    return c;
}

bool get(uint8_t n, CONFIG_AC_CLIENT *out)
{
    const uint8_t mac[6] = {0x5c, 0xcf, 0x7f, 0, 0, n};
    return ac_client_info_get(mac, out);
}

std::vector<std::string> col(const std::string &sql)
{
    return sqltest::raw_column(sqltest::kApFile, sql);
}

class ClientTable : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        apmgrd_install_ops();
        apconfig_htable_init();
    }
    void SetUp() override
    {
        ASSERT_TRUE(sqltest::fresh_files());
        g_now = local(2026, 3, 6, 10, 20);
        ac_clients_set_clock(fake_clock);
        portal(false);
        portal_qos_check_time = 0;
        add_ap(kAp1, 3, {{0, "guest"}, {1, "staff"}});
        add_ap(kAp2, 3, {{0, "guest"}});
    }
    void TearDown() override
    {
        // Deferred deletions own their MAC copies: fire them (a day and more
        // ahead) rather than drop them.
        acwtp_timer_set_clock([](struct timeval *tv) {
            tv->tv_sec = time(nullptr) + 2 * AC_CLIENT_DEFAULT_KEEP;
            tv->tv_usec = 0;
            return 0;
        });
        echo_calltimeout();
        acwtp_timer_set_clock(nullptr);
        ac_client_info_del_all();
        apconfig_del_all();
        echo_timeout_delall();
        acwtp_msg_list_del_all();
        ac_clients_set_clock(nullptr);
        portal(false);
        sqltest::remove_files();
    }
    void portal(bool on)
    {
        const std::string f = sqltest::root().path(AC_PORTAL_FLAG_FILE);
        if (on)
            sqltest::root().write(AC_PORTAL_FLAG_FILE, "");
        else
            ::unlink(f.c_str());
    }
};

TEST_F(ClientTable, PortalOffGivesEveryClientAuthTypeNoPortalAndItsLinkTime)
{
    CONFIG_AC_CLIENT b[2] = {rec(1, kAp1, "guest", 0), rec(2, kAp1, "staff", 16)};
    ac_client_info_add(b, 2);
    for (uint8_t n : {1, 2}) {
        CONFIG_AC_CLIENT c;
        ASSERT_TRUE(get(n, &c));
        EXPECT_EQ(c.client_info.auth_type, 32);
        EXPECT_EQ(c.client_info.internet_time, 10u * n);
    }
    // The history got the same values.
    EXPECT_EQ(col("select auth_type from ap_client order by cli_mac"), (std::vector<std::string>{"32", "32"}));
    EXPECT_EQ(col("select logout_time from client_time"), (std::vector<std::string>{"NULL", "NULL"}));
}

TEST_F(ClientTable, PortalOnKeepsUnauthenticatedClientsOut)
{
    portal(true);
    CONFIG_AC_CLIENT b[2] = {rec(1, kAp1, "guest", 0), rec(2, kAp1, "guest", 128)};
    ac_client_info_add(b, 2);
    CONFIG_AC_CLIENT c;
    EXPECT_FALSE(get(1, &c));
    ASSERT_TRUE(get(2, &c));
    EXPECT_EQ(c.client_info.auth_type, 128);
    EXPECT_EQ(c.client_info.internet_time, 3u);
}

TEST_F(ClientTable, ClientBackOnAnotherApOrSsid)
{
    portal(true);
    CONFIG_AC_CLIENT a = rec(1, kAp1, "guest", 128);
    ac_client_info_add(&a, 1);
    // Offline (kept: portal on), then back on AP 2, same SSID, another auth.
    ac_client_info_down(a.client_info.mac, 1, kAp1, 1);
    CONFIG_AC_CLIENT c;
    ASSERT_TRUE(get(1, &c));
    EXPECT_EQ(c.status, 0);
    CONFIG_AC_CLIENT moved = rec(1, kAp2, "guest", 1);
    ac_client_info_add(&moved, 1);
    ASSERT_TRUE(get(1, &c));
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(memcmp(c.apmac, kAp2, 6), 0);
    EXPECT_EQ(c.client_info.auth_type, 128); /* kept */
    // Offline again, back on another SSID: the record becomes the report's.
    ac_client_info_down(a.client_info.mac, 1, kAp2, 1);
    CONFIG_AC_CLIENT other = rec(1, kAp1, "staff", 1);
    ac_client_info_add(&other, 1);
    ASSERT_TRUE(get(1, &c));
    EXPECT_EQ(c.client_info.auth_type, 1);
    EXPECT_EQ(memcmp(c.ssid, "staff", 6), 0);
}

TEST_F(ClientTable, OnlineClientMovingClosesItsSessionFirst)
{
    CONFIG_AC_CLIENT a = rec(1, kAp1, "guest");
    ac_client_info_add(&a, 1);
    g_now += 7200; /* two hours later: a new session, not a reopened one */
    CONFIG_AC_CLIENT moved = rec(1, kAp2, "guest");
    ac_client_info_add(&moved, 1);
    EXPECT_EQ(col("select logout_time='NULL' from client_time order by id"), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(col("select apmac from ap_client"), std::vector<std::string>{"02:00:00:00:00:02"});
}

TEST_F(ClientTable, DeferredDeletionAfterTheNoTrafficTime)
{
    portal(true);
    portal_qos_check_time = 300;
    CONFIG_AC_CLIENT b[3] = {rec(1, kAp1, "guest", 1), rec(2, kAp1, "guest", 1), rec(3, kAp1, "guest", 1)};
    b[1].client_info.call_auth_flag = 1;
    ac_client_info_add(b, 3);
    uint8_t gone[3][6];
    for (int i = 0; i < 3; ++i)
        memcpy(gone[i], b[i].client_info.mac, 6);
    ac_client_info_down(&gone[0][0], 3, kAp1, 1);
    CONFIG_AC_CLIENT back = rec(3, kAp1, "guest", 1);
    ac_client_info_add(&back, 1); /* client 3 came back */
    // The callouts carry the MACs: fire them as the housekeeping tick would.
    static int secs = 0;
    acwtp_timer_set_clock([](struct timeval *tv) {
        tv->tv_sec = time(nullptr) + secs;
        tv->tv_usec = 0;
        return 0;
    });
    secs = 299;
    echo_calltimeout();
    CONFIG_AC_CLIENT c;
    EXPECT_TRUE(get(1, &c));
    secs = 301 + 5;
    echo_calltimeout();
    acwtp_timer_set_clock(nullptr);
    EXPECT_FALSE(get(1, &c));
    EXPECT_TRUE(get(2, &c)); /* its authentication is kept */
    EXPECT_TRUE(get(3, &c)); /* online again */
    // With the portal off a client is deleted at once.
    portal(false);
    ac_client_info_down(gone[2], 1, kAp1, 1);
    EXPECT_FALSE(get(3, &c));
}

TEST_F(ClientTable, NoTrafficCheckQueuesAndResamples)
{
    portal(true);
    portal_qos_check_time = 600;
    CONFIG_AC_CLIENT a = rec(1, kAp1, "guest", 1);
    a.client_info.flow = 1000.0f;
    ac_client_info_add(&a, 1);
    ap_portal_client_no_qos(&a, 1); /* first sample */
    g_now += 601;
    a.client_info.flow = 1599.0f;   /* moved 599 < 600 */
    ap_portal_client_no_qos(&a, 1);
    ACWTP_MSG_TABLE *m = acwtp_msg_list_take_first();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, SET_PORTAL_NO_QOS);
    EXPECT_EQ(m->flags, CGI_MSG);
    ASSERT_EQ(m->length, 622u);
    uint8_t want[622] = {0};
    memcpy(want, kAp1, 6);
    memcpy(want + 6 + 52, "5c:cf:7f:00:00:01", 17);
    memcpy(want + 6 + 70, "guest", 5);
    uint8_t got[622];
    ASSERT_TRUE(acwtp_msg_read(m, 0, got, 622));
    EXPECT_EQ(memcmp(got, want, 622), 0);
    acwtp_msg_free(m);
    // A new sample was taken: 600 s later, 700 more is traffic.
    g_now += 601;
    a.client_info.flow = 2299.0f;
    ap_portal_client_no_qos(&a, 1);
    EXPECT_EQ(acwtp_msg_list_take_first(), nullptr);
}

TEST_F(ClientTable, ExportCapsAt4096AndSkipsAClientWhoseApIsGone)
{
    std::vector<CONFIG_AC_CLIENT> all;
    for (int i = 0; i < 5000; ++i) {
        CONFIG_AC_CLIENT c = rec(0, kAp1, "guest");
        c.client_info.mac[4] = static_cast<uint8_t>(i >> 8);
        c.client_info.mac[5] = static_cast<uint8_t>(i);
        all.push_back(c);
    }
    // Straight into the table (the history is not what this is about).
    {
        ac_lock_guard hold(g_ac_client_mutex);
        for (auto &c : all) {
            auto *n = static_cast<CONFIG_AC_CLIENT_HNODE *>(malloc(sizeof(CONFIG_AC_CLIENT_HNODE)));
            n->client = c;
            hlist_add_head(&n->hnode, &g_ac_client_htable.table[ac_client_hash_func(c.client_info.mac)]);
        }
    }
    std::vector<AC_WTP_Sta_Info_t> out(10000);
    int n = -1;
    ASSERT_EQ(ac_online_client_info_obtain(out.data(), &n), AC_RET_OK);
    EXPECT_EQ(n, 4096);

    ac_client_info_del_all();
    CONFIG_AC_CLIENT b[2] = {rec(1, kAp1, "guest"), rec(2, kAp2, "guest")};
    ac_client_info_add(b, 2);
    apconfig_mib_node_del(kAp2, 0);
    n = -1;
    ASSERT_EQ(ac_online_client_info_obtain(out.data(), &n), AC_RET_OK);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(out[0].macAddr), "5c:cf:7f:00:00:01");
    EXPECT_STREQ(reinterpret_cast<const char *>(out[0].ap_type), "AP-2S1R");
}

// ---- Sessions ----

class Sessions : public ClientTable {};

TEST_F(Sessions, ReopenWindow)
{
    struct Case {
        time_t first, back;
        size_t sessions;
    } cases[] = {
        {local(2026, 3, 6, 10, 20), local(2026, 3, 6, 11, 5), 1},  // within the hour: reopened
        {local(2026, 3, 6, 10, 20), local(2026, 3, 6, 12, 0), 2},  // two hours: new
        {local(2026, 3, 6, 23, 30), local(2026, 3, 7, 0, 10), 2},  // another day: new
    };
    for (const Case &c : cases) {
        sqltest::raw_exec(sqltest::kApFile, "delete from client_time; delete from ap_client;");
        CONFIG_AC_CLIENT a = rec(1, kAp1, "guest");
        g_now = c.first;
        ASSERT_EQ(sqlite_add_client(&a, 1), AC_RET_OK);
        ASSERT_EQ(sqlite_update_client(&a, 1), AC_RET_OK);
        g_now = c.back;
        ASSERT_EQ(sqlite_add_client(&a, 1), AC_RET_OK);
        EXPECT_EQ(col("select count(*) from client_time")[0], std::to_string(c.sessions));
        EXPECT_EQ(col("select logout_time from client_time order by id desc limit 1")[0], "NULL");
    }
}

TEST_F(Sessions, ClockGuardVisitDaysAndQuotes)
{
    CONFIG_AC_CLIENT a = rec(1, kAp1, "it's");
    memcpy(a.name, "O'Neil's AP", 11);
    g_now = local(2011, 5, 1, 12, 0);
    EXPECT_EQ(sqlite_add_client(&a, 1), AC_RET_ERROR);
    EXPECT_EQ(col("select count(*) from client_time")[0], "0");
    for (int day : {1, 2, 3}) {
        g_now = local(2026, 3, day, 9, 0);
        ASSERT_EQ(sqlite_add_client(&a, 1), AC_RET_OK);
        ASSERT_EQ(sqlite_update_client(&a, 1), AC_RET_OK);
    }
    EXPECT_EQ(col("select times from ap_client")[0], "3");
    EXPECT_EQ(col("select ssid from ap_client")[0], "it's");
    EXPECT_EQ(col("select apname from ap_client")[0], "O'Neil's AP");
}

TEST_F(Sessions, FailedBatchIsRolledBackAndReportedAsFailure)
{
    CONFIG_AC_CLIENT b[2] = {rec(1, kAp1, "guest"), rec(2, kAp1, "guest")};
    // The client rows cannot be written: the sessions already written in the
    // batch go too.
    sqltest::raw_exec(sqltest::kApFile, "create trigger no_second before insert on ap_client "
                                        "when new.cli_mac='5c:cf:7f:00:00:02' begin select raise(abort,'refused'); end;");
    EXPECT_EQ(sqlite_add_client(b, 2), AC_RET_ERROR);
    EXPECT_EQ(col("select count(*) from client_time")[0], "0");
    EXPECT_EQ(col("select count(*) from ap_client")[0], "0");
    sqltest::raw_exec(sqltest::kApFile, "drop trigger no_second;");
    ASSERT_EQ(sqlite_add_client(b, 2), AC_RET_OK);
    sqltest::raw_exec(sqltest::kApFile, "create trigger no_close before update on ap_client "
                                        "begin select raise(abort,'refused'); end;");
    EXPECT_EQ(sqlite_update_client(b, 2), AC_RET_ERROR);
    EXPECT_EQ(col("select count(*) from client_time where logout_time='NULL'")[0], "2");
}

TEST_F(Sessions, BatchLeavesAForeignTransactionAloneAndKeepsOthersOut)
{
    CONFIG_AC_CLIENT a = rec(1, kAp1, "guest");
    {
        // Another transaction open on the shared connection: the batch does
        // not join it and does not end it. (The connection's lock is let go
        // before the batch, which takes its own lock first.)
        {
            ac_sql_hold hold(db);
            ASSERT_EQ(sqlite3_exec(hold.handle(), "begin", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        EXPECT_EQ(sqlite_add_client(&a, 1), AC_RET_ERROR);
        ac_sql_hold hold(db);
        EXPECT_EQ(sqlite3_get_autocommit(hold.handle()), 0);
        sqlite3_exec(hold.handle(), "rollback", nullptr, nullptr, nullptr);
    }
    // A statement of another thread waits for a running batch: it never
    // lands inside it, so the batch's rollback cannot take it away.
    sqltest::raw_exec(sqltest::kApFile, "create trigger slow before insert on client_time "
                                        "begin select raise(abort,'refused') where new.cli_mac='5c:cf:7f:00:00:02'; end;");
    CONFIG_AC_CLIENT many[64];
    for (int i = 0; i < 64; ++i)
        many[i] = rec(static_cast<uint8_t>(i + 3), kAp1, "guest");
    many[63] = rec(2, kAp1, "guest"); /* the last one fails the batch */
    sqltest::raw_exec(sqltest::kApFile, "create table probe(x int);");
    std::thread other([] {
        for (int i = 0; i < 50; ++i) {
            char sql[128];
            snprintf(sql, sizeof sql, "insert into probe values(%d)", i);
            ac_sql_exec(db, sql, nullptr, nullptr, nullptr);
        }
    });
    EXPECT_EQ(sqlite_add_client(many, 64), AC_RET_ERROR);
    other.join();
    EXPECT_EQ(col("select count(*) from probe")[0], "50");
    EXPECT_EQ(col("select count(*) from client_time")[0], "0");
}

// Another connection of the file (an operator's sqlite3, a backup), which
// holds it with `hold` until let go.
class OtherConnection {
public:
    explicit OtherConnection(const char *hold)
    {
        const std::string file = sqltest::root().path(sqltest::kApFile);
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &h_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        char *err = nullptr;
        EXPECT_EQ(sqlite3_exec(h_, hold, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
    }
    ~OtherConnection() { let_go(); }
    void let_go()
    {
        if (!h_)
            return;
        sqlite3_exec(h_, "rollback", nullptr, nullptr, nullptr);
        sqlite3_close(h_);
        h_ = nullptr;
    }

private:
    sqlite3 *h_ = nullptr;
};

// Batches made while the file is held past the busy time-out stay due: none
// is lost, they reach the file in the order they were made, each with the
// time it was made, on the next pass once the file is let go (the next batch
// or the housekeeping tick).
TEST_F(Sessions, BatchesHeldOffByALockedFileStayDueAndAreWrittenInOrder)
{
    struct Case {
        const char *what;
        const char *hold;
        bool next_batch; /* the next pass: a new batch, else the tick */
    } cases[] = {
        {"a writer: the batch's first write fails at once", "begin immediate", true},
        {"a reader: the commit waits out the busy time-out", "begin; select count(*) from client_time", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sqltest::raw_exec(sqltest::kApFile, "delete from client_time; delete from ap_client;");
        CONFIG_AC_CLIENT a = rec(1, kAp1, "guest"), b = rec(2, kAp1, "guest");
        OtherConnection other(c.hold);
        g_now = local(2026, 3, 6, 10, 20);
        EXPECT_EQ(sqlite_add_client(&a, 1), AC_RET_ERROR);
        g_now = local(2026, 3, 6, 10, 40);
        EXPECT_EQ(sqlite_update_client(&a, 1), AC_RET_ERROR); /* behind the first, not tried */
        EXPECT_EQ(sqlite_client_due_records(), 2u);
        EXPECT_EQ(sqlite_client_flush_due(AC_CLIENT_DUE_TICK_WAIT_MS), AC_RET_ERROR); /* still held */
        other.let_go();

        g_now = local(2026, 3, 6, 12, 0);
        if (c.next_batch)
            EXPECT_EQ(sqlite_add_client(&b, 1), AC_RET_OK);
        else
            EXPECT_EQ(sqlite_client_flush_due(AC_CLIENT_DUE_TICK_WAIT_MS), AC_RET_OK);
        EXPECT_EQ(sqlite_client_due_records(), 0u);
        // Client 1's session opened at 10:20 and closed at 10:40, as if the
        // file had been free; client 2's opened after them.
        std::vector<std::string> want = {"5c:cf:7f:00:00:01|2026-03-06 10:20:00|2026-03-06 10:40:00|10|100.0|3"};
        if (c.next_batch)
            want.push_back("5c:cf:7f:00:00:02|2026-03-06 12:00:00|NULL|0|0.0|0");
        EXPECT_EQ(col("select cli_mac||'|'||login_time||'|'||logout_time||'|'||link_time||'|'||flow||'|'||"
                      "internet_time from client_time order by id"),
                  want);
        EXPECT_EQ(col("select cli_mac||'|'||status||'|'||login_time from ap_client order by id").at(0),
                  "5c:cf:7f:00:00:01|0|2026-03-06 10:20:00");
    }
}

// While the file stays held the kept batches are bounded: past
// AC_CLIENT_DUE_MAX records the oldest are given up, with an error line.
TEST_F(Sessions, BatchesKeptDueAreBounded)
{
    std::vector<CONFIG_AC_CLIENT> batch;
    for (int i = 0; i < AC_CLIENT_REPORT_MAX; ++i)
        batch.push_back(rec(static_cast<uint8_t>(i + 1), kAp1, "guest"));
    const int batches = AC_CLIENT_DUE_MAX / AC_CLIENT_REPORT_MAX + 2;
    OtherConnection other("begin immediate");
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < batches; ++i) {
        sqlite_add_client(batch.data(), AC_CLIENT_REPORT_MAX);
        EXPECT_LE(sqlite_client_due_records(), static_cast<size_t>(AC_CLIENT_DUE_MAX));
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(sqlite_client_due_records(), static_cast<size_t>(AC_CLIENT_DUE_MAX));
    EXPECT_NE(out.find("client records kept due past 4096 are lost"), std::string::npos);
    other.let_go();
    EXPECT_EQ(sqlite_client_flush_due(AC_CLIENT_DUE_TICK_WAIT_MS), AC_RET_OK);
    EXPECT_EQ(sqlite_client_due_records(), 0u);
    EXPECT_EQ(col("select count(*) from ap_client")[0], std::to_string(AC_CLIENT_REPORT_MAX));
}

// ---- Statistics over a varied history ----

// Every answer of codes 75 to 80 over the same history, as the bytes the
// handlers send on (the words, the customer-list replies).
using Answer = std::vector<uint8_t>;

Answer words_of(const int32_t *w, size_t n)
{
    const auto *b = reinterpret_cast<const uint8_t *>(w);
    return Answer(b, b + n * 4);
}

std::vector<Answer> all_answers()
{
    std::vector<Answer> out;
    const char *dates[] = {"2026-03-01", "2026-03-02", "2026-03-15", "2026-03-28", "2026-02-10",
                           "2026-02-28", "2026-03-06 13:00", "not a date", ""};
    for (const char *d : dates) {
        int32_t w[AC_ANALYSE_WORDS] = {0};
        sqlite_analyse_internet_client_data(d, &w[0], &w[1], &w[2], &w[3]);
        out.push_back(words_of(w, AC_ANALYSE_WORDS));
        int32_t s[AC_ANALYSE_WORDS] = {0};
        sqlite_analyse_someday_client_data(d, s);
        out.push_back(words_of(s, AC_ANALYSE_WORDS));
    }
    for (const char *m : {"2026-03", "2026-02", "2026-0", "x"}) {
        int32_t a[AC_ANALYSE_WORDS] = {0}, t[AC_ANALYSE_WORDS] = {0};
        sqlite_analyse_auth_data(m, a);
        sqlite_analyse_client_type(m, t);
        out.push_back(words_of(a, AC_ANALYSE_WORDS));
        out.push_back(words_of(t, AC_ANALYSE_WORDS));
    }
    int32_t c[AC_ANALYSE_WORDS] = {0};
    sqlite_analyse_customer_data("", c);
    out.push_back(words_of(c, AC_ANALYSE_WORDS));
    struct List {
        int32_t action, page, num;
        const char *search;
    } lists[] = {
        {A_OBTAIN, 1, 20, ""}, {A_OBTAIN, 3, 7, ""},  {A_SEARCH, 1, 50, "acct1"},
        {A_SEARCH, 1, 5, "cc:00:00:00:00:0b"},        {A_ORDER, 1, 30, "asc"},
        {A_ORDER, 2, 30, "desc"}, {A_FILE, 1, 0, "loginac"}, {A_FILE, 1, 0, ""},
    };
    for (const List &l : lists) {
        CONFIG_WEB req;
        memset(&req, 0, sizeof req);
        req.action = l.action;
        req.page = l.page;
        req.page_num = l.num;
        memcpy(req.search_info, l.search, strlen(l.search));
        uint8_t *reply = nullptr;
        int len = 0;
        EXPECT_EQ(sqlite_get_total_client_data(&req, &reply, &len), AC_RET_OK);
        out.emplace_back(reply, reply + len);
        free(reply);
    }
    return out;
}

// A month and a half of sessions of 120 clients, a few on each day and
// some on one day only, with slot boundaries, two-decimal traffic, days
// that are NULL or not a number, and clients without sessions; on 15 March
// one client with a NULL day beside its day (seen on that date only), one
// with a day that is not a number beside it (two days), one with a NULL
// day alone (no day).
void seed_history()
{
    sqltest::raw_exec(sqltest::kApFile, R"(
begin;
with recursive k(k) as (select 0 union all select k+1 from k where k<119),
 j(j) as (select 0 union all select j+1 from j where j<6),
 s as (select k, j, case when (k+j)%5=0 then '2026-02' else '2026-03' end m,
              1+(k*7+j*11*(k%3))%28 d,
              case when (k+j)%9=0 then ((k+j)%12)*2 else (k*3+j*5)%24 end h,
              case when (k+j)%9=0 then 0 else (k*13+j)%60 end mi
       from k, j where j<=k%7)
insert into client_time select NULL, printf('cc:00:00:00:00:%02x',k),
  case when k%17=0 and j=0 then NULL when k%19=0 and j=1 then 'x' else d end, m,
  printf('%s-%02d',m,d), printf('%s-%02d %02d:%02d:00',m,d,h,mi),
  case when j%2 then 'NULL' else printf('%s-%02d %02d:%02d:00',m,d,h,mi) end,
  60*j, round(((k*37+j*101)%10000)/100.0+0.01*j,2), (k*j)%500 from s;
with recursive k(k) as (select 0 union all select k+1 from k where k<129)
insert into ap_client select NULL, '02:00:00:00:00:01', printf('cc:00:00:00:00:%02x',k), 167880896+k, k%2,
  'hall', 'guest', 40, 1<<(k%7), 'acct'||(k%5), k%8, 0,
  printf('2026-%02d-%02d 08:00:00', 2+(k%3=0), 1+k%28), k%6, 0 from k;
insert into client_time values(NULL,'dd:00:00:00:00:01',NULL,'2026-03','2026-03-15','2026-03-15 10:00:00','NULL',0,1.25,0);
insert into client_time values(NULL,'dd:00:00:00:00:01',15,'2026-03','2026-03-15','2026-03-15 12:00:00','NULL',0,2.5,0);
insert into client_time values(NULL,'dd:00:00:00:00:02','x','2026-03','2026-03-15','2026-03-15 10:00:00','NULL',0,1.25,0);
insert into client_time values(NULL,'dd:00:00:00:00:02',15,'2026-03','2026-03-15','2026-03-15 12:00:00','NULL',0,2.5,0);
insert into client_time values(NULL,'dd:00:00:00:00:03',NULL,'2026-03','2026-03-15','2026-03-15 20:00:00','NULL',0,1.25,0);
commit;)");
}

// SQLite's plan of every statement the library prepared while `run` ran.
std::vector<std::string> plans_of(const std::function<void()> &run)
{
    std::vector<std::string> sqls;
    {
        ac_sql_hold hold(db);
        sqlite3_trace_v2(
            hold.handle(), SQLITE_TRACE_STMT,
            [](unsigned, void *ctx, void *p, void *) {
                const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(p));
                if (sql)
                    static_cast<std::vector<std::string> *>(ctx)->push_back(sql);
                return 0;
            },
            &sqls);
    }
    run();
    {
        ac_sql_hold hold(db);
        sqlite3_trace_v2(hold.handle(), 0, nullptr, nullptr);
    }
    // Planned on a connection of the test's own, parameters unbound.
    sqlite3 *h = nullptr;
    EXPECT_EQ(sqlite3_open_v2(sqltest::root().path(sqltest::kApFile).c_str(), &h, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    std::vector<std::string> plans;
    for (const std::string &sql : sqls) {
        std::string plan = sql + "\n";
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(h, ("explain query plan " + sql).c_str(), -1, &st, nullptr), SQLITE_OK)
            << sql;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char *d = sqlite3_column_text(st, 3);
            plan += std::string("  ") + (d ? reinterpret_cast<const char *>(d) : "") + "\n";
        }
        sqlite3_finalize(st);
        plans.push_back(plan);
    }
    sqlite3_close(h);
    return plans;
}

const char *const kStatsIndexes[] = {"client_time_by_date", "client_time_by_month", "client_time_by_login",
                                     "client_time_by_client", "ap_client_by_auth", "ap_client_by_type",
                                     "ap_client_by_times"};

class Statistics : public ClientTable {};

// The answers are the same, byte for byte, with and without the statistics'
// indexes (an older file before its first start with them), and the
// statements written to seek in them count as the plain ones do.
TEST_F(Statistics, AnswersAreTheSameWithAndWithoutTheIndexes)
{
    EXPECT_EQ(sqltest::object_names(sqltest::kApFile, "index"),
              (std::vector<std::string>{"ap_basic_apmac", "ap_client_by_auth", "ap_client_by_times",
                                        "ap_client_by_type", "ap_ssid_apmac", "client_time_by_client",
                                        "client_time_by_date", "client_time_by_login", "client_time_by_month",
                                        "search_index", "time_index"}));
    seed_history();
    const std::vector<Answer> with = all_answers();

    // Words 2 and 3 of code 75 against their plain statements.
    for (const char *d : {"2026-03-01", "2026-03-02", "2026-03-15", "2026-02-28", "2026-02-10", "not a date"}) {
        int32_t w[4] = {0};
        sqlite_analyse_internet_client_data(d, &w[0], &w[1], &w[2], &w[3]);
        const std::string q = std::string("'") + d + "'";
        EXPECT_EQ(std::to_string(w[2]),
                  col("select count(*) from (select count(distinct day) days,max(id) last from client_time "
                      "where cli_mac in (select cli_mac from client_time where my_date=date(" + q + ")) "
                      "group by cli_mac) t where t.days=1 and "
                      "(select my_date from client_time where id=t.last)=date(" + q + ")")[0]) << d;
        EXPECT_EQ(std::to_string(w[3]),
                  col("select count(distinct cli_mac) from client_time where month=substr(" + q + ",1,7)")[0])
            << d;
    }
    // The history has clients seen on one date only, and counts that differ.
    int32_t w[4] = {0};
    sqlite_analyse_internet_client_data("2026-03-15", &w[0], &w[1], &w[2], &w[3]);
    EXPECT_GT(w[2], 0);
    EXPECT_GT(w[0], w[2]);

    for (const char *ix : kStatsIndexes)
        sqltest::raw_exec(sqltest::kApFile, std::string("drop index ") + ix);
    const std::vector<Answer> without = all_answers();
    ASSERT_EQ(with.size(), without.size());
    for (size_t i = 0; i < with.size(); ++i)
        EXPECT_EQ(with[i], without[i]) << "answer " << i;
}

// No statement of codes 75 to 79 reads a table whole, and the customer
// list reads the sessions of its clients through an index: the month of
// history is not read for every request.
TEST_F(Statistics, StatementsSeekInTheirIndexes)
{
    seed_history();
    auto no_scan = [](const std::vector<std::string> &plans, const std::vector<std::string> &tables) {
        ASSERT_FALSE(plans.empty());
        for (const std::string &p : plans)
            for (const std::string &t : tables) {
                // A scan of the table, or of a whole index of it.
                EXPECT_EQ(p.find("SCAN " + t + "\n"), std::string::npos) << p;
                EXPECT_EQ(p.find("SCAN " + t + " "), std::string::npos) << p;
            }
    };
    int32_t w[AC_ANALYSE_WORDS] = {0};
    no_scan(plans_of([&] { sqlite_analyse_internet_client_data("2026-03-15", &w[0], &w[1], &w[2], &w[3]); }),
            {"client_time", "ap_client"});
    no_scan(plans_of([&] { sqlite_analyse_someday_client_data("2026-03-15", w); }), {"client_time", "ap_client"});
    no_scan(plans_of([&] { sqlite_analyse_auth_data("2026-03", w); }), {"ap_client"});
    no_scan(plans_of([&] { sqlite_analyse_client_type("2026-03", w); }), {"ap_client"});
    no_scan(plans_of([&] { sqlite_analyse_customer_data("", w); }), {"ap_client"});
    for (int32_t action : {A_OBTAIN, A_FILE}) {
        CONFIG_WEB req;
        memset(&req, 0, sizeof req);
        req.action = action;
        req.page = 1;
        req.page_num = 20;
        memcpy(req.search_info, "loginac", 7);
        no_scan(plans_of([&] {
                    uint8_t *reply = nullptr;
                    int len = 0;
                    sqlite_get_total_client_data(&req, &reply, &len);
                    free(reply);
                }),
                {"client_time", "c"});
    }
}

TEST_F(Sessions, ExportsAboveAMarkWithLiveValues)
{
    std::string sql = "begin;";
    for (int i = 1; i <= 700; ++i) {
        char row[256];
        snprintf(row, sizeof row,
                 "insert into ap_client values(NULL,'02:00:00:00:00:01','aa:00:00:00:%02x:%02x',16820416,0,'hall',"
                 "'guest',40,1,'alice',2,0,'2026-03-01 09:00:00',1,0);",
                 i >> 8, i & 255);
        sql += row;
    }
    sql += "commit;";
    sqltest::raw_exec(sqltest::kApFile, sql);
    int total = -1;
    sqlite_query_client_list_num(0, "ap_client", &total);
    EXPECT_EQ(total, 700);
    int untouched = 7;
    sqlite_query_client_list_num(0, "ap_client; drop table ap_client", &untouched);
    EXPECT_EQ(untouched, 7);
    std::vector<CONFIG_REMOTE_CLIENT> out(700);
    int n = 0;
    sqlite_query_client(0, out.data(), 700, &n);
    ASSERT_EQ(n, 512);
    EXPECT_EQ(out[0].id, 1u);
    EXPECT_EQ(out[511].id, 512u);
    EXPECT_EQ(out[0].mac[5], 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(out[0].name), "hall");
    EXPECT_EQ(memcmp(out[0].ip, "\xc0\xa8\x00\x01", 4), 0); /* 16820416 = 192.168.0.1 as stored */
    sqlite_query_client(out[511].id, out.data(), 700, &n);
    ASSERT_EQ(n, 188);
    EXPECT_EQ(out[187].id, 700u);

    // An open session adds the live traffic and internet time; a closed
    // one does not.
    CONFIG_AC_CLIENT a = rec(1, kAp1, "guest");
    ac_client_info_add(&a, 1); /* portal off: internet time = link time 10 */
    sqltest::raw_exec(sqltest::kApFile, "update client_time set flow=5.5,internet_time=100;"
                                        "insert into client_time values(NULL,'5c:cf:7f:00:00:01',5,'2026-03',"
                                        "'2026-03-05','2026-03-05 08:00:00','2026-03-05 09:00:00',3600,1.0,50);");
    std::vector<CONFIG_REMOTE_TIME_CLIENT> t(4);
    sqlite_query_time_client_by_id(0, t.data(), 4, &n);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(reinterpret_cast<const char *>(t[0].logout_time), "NULL");
    EXPECT_EQ(t[0].internet_time, 110u);
    EXPECT_FLOAT_EQ(t[0].flow, 105.5f);
    EXPECT_EQ(t[1].internet_time, 50u);
    // Room for one: one.
    sqlite_query_time_client_by_id(0, t.data(), 1, &n);
    EXPECT_EQ(n, 1);
    CONFIG_SIM_TIME_CLIENT pairs[2] = {{t[0].id, {0x5c, 0xcf, 0x7f, 0, 0, 1}, {0, 0}},
                                       {t[0].id, {0x5c, 0xcf, 0x7f, 0, 0, 9}, {0, 0}}};
    sqlite_find_status_change_client_info(pairs, 2, t.data(), 4, &n);
    EXPECT_EQ(n, 1);
}

TEST_F(Sessions, StartClosesToTheMinuteAndMonthlyCleanUp)
{
    CONFIG_AC_CLIENT a = rec(1, kAp1, "guest");
    g_now = local(2025, 12, 20, 9, 0);
    ASSERT_EQ(sqlite_add_client(&a, 1), AC_RET_OK);
    g_now = local(2025, 12, 31, 23, 59, 30);
    sqlite_check_unonline_client();
    EXPECT_EQ(col("select logout_time from client_time")[0], "2025-12-31 23:59");
    EXPECT_EQ(col("select status from ap_client")[0], "0");
    CONFIG_AC_CLIENT b = rec(2, kAp1, "guest");
    g_now = local(2026, 1, 1, 0, 30);
    ASSERT_EQ(sqlite_add_client(&b, 1), AC_RET_OK);
    // Two calls 10 s apart act once; on 1 January December goes.
    const time_t t = local(2026, 1, 1, 1, 0);
    clear_month_client_data_at(t);
    EXPECT_EQ(col("select cli_mac from client_time"), std::vector<std::string>{"5c:cf:7f:00:00:02"});
    EXPECT_EQ(col("select cli_mac from ap_client"), std::vector<std::string>{"5c:cf:7f:00:00:02"});
    sqltest::raw_exec(sqltest::kApFile, "update client_time set month='2025-12'");
    clear_month_client_data_at(t + 10);
    EXPECT_EQ(col("select count(*) from client_time")[0], "1");
    // A clock set back by more than 18000 s (to 31 December) acts again.
    sqltest::raw_exec(sqltest::kApFile, "update client_time set month='2025-11'");
    clear_month_client_data_at(t - 18001);
    EXPECT_EQ(col("select count(*) from client_time")[0], "0");
}

} // namespace
