// The two connections: locked statement helpers, the column probe, opening
// failures, and calls after sqlite_exit.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ac_sql.h"
#include "sql_test_util.h"

namespace {

using sqltest::kApFile;
using sqltest::kPolicyFile;

// Exercises the locked wrappers around the two SQLite connections, db and policy_db, through their
// whole life: open, statements, close and calls after the close. The fixture prepares new files
// for each test, and the tests then check results, error texts and output arguments, two of them
// with several threads on one connection. A closed connection answers with SQLITE_MISUSE and
// AC_SQL_CLOSED_MSG, which the threaded close test uses as its stop signal. The last test works
// without the fixture because it needs the opening itself to fail.
class SqlConn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, so no test runs on files
        // that were not prepared.
        ASSERT_TRUE(sqltest::fresh_files());
    }
    void TearDown() override { sqltest::remove_files(); }
};

// SQLite calls this once per result row, with arg pointing to an int the caller has set to zero.
// Returning anything but 0 would abort the statement, and the count would stop short.
int count_rows(void *arg, int, char **, char **)
{
    ++*static_cast<int *>(arg);
    return 0;
}

TEST_F(SqlConn, HelpersRunStatementsOnTheirOwnFile)
{
    char *err = nullptr;
    ASSERT_EQ(ac_sql_exec(db, "insert into ap_product_info values(70,'m',1,4,4,2,0)", nullptr,
                          nullptr, &err),
              SQLITE_OK);
    EXPECT_EQ(err, nullptr);
    ASSERT_EQ(ac_sql_exec(policy_db, "insert into portal_ad_ip values('a'),('b')", nullptr,
                          nullptr, nullptr),
              SQLITE_OK);

    int rows = 0;
    EXPECT_EQ(ac_sql_exec(policy_db, "select * from portal_ad_ip", count_rows, &rows, nullptr),
              SQLITE_OK);
    EXPECT_EQ(rows, 2);

    // Starts at -1 so that neither a skipped write nor a reset to 0 can pass for the expected 1.
    int count = -1;
    EXPECT_EQ(ac_sql_count(db, "select count(*) from ap_product_info where ap_type=70 ", &count,
                           nullptr),
              SQLITE_OK);
    EXPECT_EQ(count, 1);

    char **table = nullptr;
    int nrow = 0, ncol = 0;
    ASSERT_EQ(ac_sql_get_table(db, "select ap_name,rf_number from ap_product_info", &table, &nrow,
                               &ncol, nullptr),
              SQLITE_OK);
    ASSERT_EQ(nrow, 1);
    ASSERT_EQ(ncol, 2);
    // The result array begins with the column names, so with ncol 2 the entries 0 and 1 are
    // headers and the first row is at 2 and 3. Numbers come back as text, too.
    EXPECT_STREQ(table[2], "m");
    EXPECT_STREQ(table[3], "2");
    sqlite3_free_table(table);

    // A table of the other file is not found on this connection.
    count = -1;
    // A failed count sets the output to 0 instead of leaving the -1, so a caller that ignores the
    // return code sees no rows.
    EXPECT_NE(ac_sql_count(db, "select count(*) from portal_ad_ip", &count, &err), SQLITE_OK);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(std::strstr(err, "no such table"), nullptr);
    EXPECT_EQ(count, 0);
    sqlite3_free(err);
}

// The probe returns 0 for a column that is there, 1 for a missing column, 2 for a missing table
// and -1 for a null argument.
TEST_F(SqlConn, ProbeReportsColumnTableOtherAndNull)
{
    struct Case {
        ac_sql_conn *conn;
        const char *column;
        const char *table;
        int want;
    } cases[] = {
        {&db, "wl_rf_name", "ap_ssid", 0},
        {&policy_db, "drivpwr", "wl_deploy_policy", 0},
        {&db, "no_col", "ap_ssid", 1},
        {&db, "apmac", "no_table", 2},
        {&db, "no_col", "no_table", 2},           // the table message wins
        {&db, "drivpwr", "wl_deploy_policy", 2},  // wrong file
        {&db, nullptr, "ap_ssid", -1},
        {&db, "apmac", nullptr, -1},
    };
    for (const Case &c : cases) {
        ::testing::internal::CaptureStdout();
        int got = query_field_exist(*c.conn, c.column, c.table);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, c.want) << (c.column ? c.column : "null") << " / "
                               << (c.table ? c.table : "null");
        if (c.want == -1) {
            EXPECT_NE(out.find("--NULL pointer...\n"), std::string::npos) << out;
        } else if (c.want != 0) {
            // SQLite gives the same code 1 for a missing column and a missing table, so the
            // printed ret is 1 in both cases while the returned value is 1 or 2.
            EXPECT_NE(out.find(std::string("buf:select ") + c.column + " from " + c.table +
                               ",ret:1,errmsg:"),
                      std::string::npos)
                << out;
        }
    }
}

TEST_F(SqlConn, EveryCallFailsCleanlyAfterExit)
{
    EXPECT_EQ(sqlite_exit(), 0);
    EXPECT_EQ(sqlite_exit(), 0); // a second close is harmless

    char *err = nullptr;
    int rows = 0;
    EXPECT_EQ(ac_sql_exec(db, "select * from ap_basic", count_rows, &rows, &err), SQLITE_MISUSE);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, AC_SQL_CLOSED_MSG);
    sqlite3_free(err);
    EXPECT_EQ(rows, 0);

    // A non-null start value shows that the failing call really writes the pointer; a caller can
    // then pass it to sqlite3_free_table, which accepts null.
    char *stale[1] = {nullptr};
    char **table = stale; // must come back null
    int nrow = 5, ncol = 5;
    EXPECT_EQ(ac_sql_get_table(policy_db, "select * from portal_ad_ip", &table, &nrow, &ncol,
                               nullptr),
              SQLITE_MISUSE);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(nrow, 0);
    EXPECT_EQ(ncol, 0);

    int count = 9;
    EXPECT_EQ(ac_sql_count(db, "select count(*) from ap_basic", &count, nullptr), SQLITE_MISUSE);
    EXPECT_EQ(count, 0);

    {
        // Taking a hold on a closed connection still succeeds, so code that uses the raw handle
        // must test it for null first.
        ac_sql_hold hold(policy_db);
        EXPECT_EQ(hold.handle(), nullptr);
    }

    // The probe reports neither a missing table nor a missing column, so the
    // start-up step does not try to create anything; ap_product_info's
    // creation fails and stops the sequence with 255.
    ::testing::internal::CaptureStdout();
    // SQLITE_MISUSE is 21, which cannot be confused with the probe's own answers 1 and 2.
    EXPECT_EQ(query_field_exist(db, "apmac", "ap_basic"), SQLITE_MISUSE);
    EXPECT_EQ(sqlite_create_table(), AC_RET_ERROR);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Create database ap_type_table failue ,Error code:21,Reason:" AC_SQL_CLOSED_MSG),
              std::string::npos)
        << out;
}

TEST_F(SqlConn, ExitWaitsForStatementsInProgress)
{
    // Exactly one row is stored, so a complete select in a worker calls count_rows once and any
    // other count marks a cut statement.
    ASSERT_EQ(ac_sql_exec(db, "insert into ap_product_info values(70,'m',1,4,4,2,0)", nullptr,
                          nullptr, nullptr),
              SQLITE_OK);
    // Workers run statements (row callbacks included) until the connection
    // is gone; closing in the middle must neither crash nor cut a statement.
    std::atomic<int> done{0};
    std::atomic<bool> bad{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; t++) {
        workers.emplace_back([&] {
            for (;;) {
                int rows = 0;
                char *err = nullptr;
                int rc = ac_sql_exec(db, "select * from ap_product_info", count_rows, &rows, &err);
                // The closed message is the only way out of the loop, so the joins below can
                // finish only after sqlite_exit has run. Any other error is recorded in bad and
                // the loop goes on.
                if (rc == SQLITE_MISUSE && err && std::strcmp(err, AC_SQL_CLOSED_MSG) == 0) {
                    sqlite3_free(err);
                    return;
                }
                sqlite3_free(err);
                if (rc != SQLITE_OK || rows != 1)
                    bad = true;
                done++;
            }
        });
    }
    // Over 200 finished statements show that the workers are busy in their loops when the close
    // arrives, not still starting.
    ASSERT_TRUE(actest::wait_until([&] { return done.load() > 200; }));
    sqlite_exit();
    for (auto &w : workers)
        w.join();
    EXPECT_FALSE(bad);
}

// Eight threads each try all 40 keys, so 320 attempts must leave 40 rows.
TEST_F(SqlConn, HoldMakesCountThenInsertAtomic)
{
    // Without a hold across count and insert, two threads can both count 0
    // and both insert; with it exactly one row per key results.
    constexpr int kThreads = 8;
    constexpr int kKeys = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([] {
            for (int k = 0; k < kKeys; k++) {
                char sql[128];
                // Lives until the end of each pass, also through the continue, so other threads
                // get a turn between keys. The count and insert below use the same connection
                // while it is held, so the lock must let its own holder in again.
                ac_sql_hold hold(policy_db);
                int n = -1;
                snprintf(sql, sizeof(sql), "select count(*) from portal_ad_ip where ip='%d'", k);
                if (ac_sql_count(policy_db, sql, &n, nullptr) != SQLITE_OK)
                    continue;
                if (n == 0) {
                    snprintf(sql, sizeof(sql), "insert into portal_ad_ip values('%d')", k);
                    ac_sql_exec(policy_db, sql, nullptr, nullptr, nullptr);
                }
            }
        });
    }
    for (auto &t : threads)
        t.join();
    int total = 0, distinct = 0;
    ac_sql_count(policy_db, "select count(*) from portal_ad_ip", &total, nullptr);
    ac_sql_count(policy_db, "select count(distinct ip) from portal_ad_ip", &distinct, nullptr);
    // The total catches duplicates and the distinct count catches missing keys: one key inserted
    // twice would give 41 and 40.
    EXPECT_EQ(total, kKeys);
    EXPECT_EQ(distinct, kKeys);
}

TEST(SqlOpen, FailedOpenLeavesLaterFileUnopenedAndCallsFail)
{
    sqltest::remove_files();
    // A directory where the first file should be: it cannot be opened.
    std::string first = sqltest::root().path(kApFile);
    // The directory must stay in place until sqlite_init has returned, and is removed before the
    // checks so that a failing one does not leave it behind.
    ASSERT_EQ(::mkdir(first.c_str(), 0700), 0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(sqlite_init(), AC_RET_ERROR);
    std::string out = ::testing::internal::GetCapturedStdout();
    ::rmdir(first.c_str());
    EXPECT_NE(out.find("--sql open error\n"), std::string::npos) << out;
    struct stat st {};
    // Opening a missing database normally creates its file, so its absence here shows that the
    // second open was not reached.
    EXPECT_NE(::stat(sqltest::root().path(kPolicyFile).c_str(), &st), 0) << "second file opened";
    char *err = nullptr;
    EXPECT_EQ(ac_sql_exec(db, "select 1", nullptr, nullptr, &err), SQLITE_MISUSE);
    EXPECT_STREQ(err, AC_SQL_CLOSED_MSG);
    sqlite3_free(err);
    // The second connection was never opened, yet it gives the same error as one that was closed.
    EXPECT_EQ(ac_sql_exec(policy_db, "select 1", nullptr, nullptr, nullptr), SQLITE_MISUSE);
}

} // namespace
