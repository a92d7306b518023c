// apmgrd's access to the log database: rows read back as the 296-byte records
// sent to a master AC (written out by hand here), the answer capped at the
// last whole record that fits, and the table emptied.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ac_log_sql.h"
#include "ac_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Row {
    int id;
    const char *time;
    long logtype;
    std::string msg;
};

// The table as logkeeperd creates it.
void make_table(const std::string &file, const std::vector<Row> &rows)
{
    // Opens a connection of the helper's own beside the one the library holds, so a test can swap
    // the table while the library stays connected. The ASSERT macros need a void function, and a
    // failure here leaves this helper but not the calling test.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Dropping first lets each test call this on the file the suite shares. The closing "begin"
    // puts all inserts in one transaction, ended by the "commit" below.
    ASSERT_EQ(sqlite3_exec(db,
                           "drop table if exists system_logs;"
                           "create table system_logs(id INTEGER PRIMARY KEY, time char(32), logtype interger, "
                           "msg char(256)); begin",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "insert into system_logs values(?, ?, ?, ?)", -1, &st, nullptr), SQLITE_OK);
    for (const Row &r : rows) {
        sqlite3_bind_int(st, 1, r.id);
        // SQLITE_STATIC makes no copy, so the time text must stay alive until the step; the
        // message is copied by SQLITE_TRANSIENT.
        sqlite3_bind_text(st, 2, r.time, -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 3, r.logtype);
        sqlite3_bind_text(st, 4, r.msg.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        // A reset keeps the old bindings, which is harmless because each round binds all four
        // again.
        sqlite3_reset(st);
    }
    // The statement has to be finalized first, as sqlite3_close refuses a connection that still
    // has one.
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// id (u32 LE) at 0, time at 4 (32 bytes), type at 36, text at 37 (256), 3 zero bytes.
Bytes record(uint32_t id, const std::string &time, uint8_t type, const std::string &msg)
{
    // Starting from zeros supplies the padding and the NULs after short texts. The copies are
    // unchecked, so callers keep time within 32 bytes and msg within 256.
    Bytes b(296, 0);
    b[0] = static_cast<uint8_t>(id);
    b[1] = static_cast<uint8_t>(id >> 8);
    b[2] = static_cast<uint8_t>(id >> 16);
    b[3] = static_cast<uint8_t>(id >> 24);
    std::memcpy(&b[4], time.data(), time.size());
    b[36] = type;
    std::memcpy(&b[37], msg.data(), msg.size());
    return b;
}

class SyslogDb : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One root and one library connection serve the whole suite. The table must exist before
        // sqlite_logs_init, and AC_ROOT must be set before anything in the library reads it.
        root_ = new actest::ScratchRoot;
        ::setenv("AC_ROOT", root_->dir().c_str(), 1);   // read once, on first use
        make_table(file(), {});
        ASSERT_EQ(sqlite_logs_init(), 0);
    }
    static void TearDownTestSuite()
    {
        // Close the library's connection before the root holding its file is removed.
        sqlite_logs_exit();
        delete root_;
    }
    static std::string file() { return root_->path("/var/Hrv_datalogs.db"); }
    static actest::ScratchRoot *root_;
};
actest::ScratchRoot *SyslogDb::root_ = nullptr;

TEST_F(SyslogDb, RowsComeBackAsNumberedRecords)
{
    make_table(file(), {});
    // Neither 1 nor 77 is a plausible result, so finding them again proves that the call wrote
    // nothing.
    uint8_t *buf = reinterpret_cast<uint8_t *>(1);
    uint32_t len = 77;
    ASSERT_EQ(sqlite_sys_logs_obtain(&buf, &len), 0);
    EXPECT_EQ(buf, reinterpret_cast<uint8_t *>(1));   // empty table: outputs untouched
    EXPECT_EQ(len, 77u);

    const std::string t = "2026-12-17 09:30:01";
    // The ids 7, 8 and 9 must come back as 1, 2 and 3: a record carries its position in the
    // answer, not the row's id.
    make_table(file(), {{7, t.c_str(), 177, "it's up"},
                        {8, t.c_str(), 300, std::string(300, 'm')},
                        {9, t.c_str(), 1, "DHCP Server Start"}});
    buf = nullptr;
    ASSERT_EQ(sqlite_sys_logs_obtain(&buf, &len), 0);
    ASSERT_EQ(len, 3u * 296);
    Bytes want = record(1, t, 177, "it's up");
    // 300 is 256 + 44, hence type 44. The 255 letters fill bytes 37 to 291 and leave byte 292 as
    // the NUL.
    Bytes r2 = record(2, t, 44, std::string(255, 'm'));   // 300 & 0xff; text cut to 255 + NUL
    Bytes r3 = record(3, t, 1, "DHCP Server Start");
    want.insert(want.end(), r2.begin(), r2.end());
    want.insert(want.end(), r3.begin(), r3.end());
    EXPECT_EQ(Bytes(buf, buf + len), want);
    // The buffer belongs to the caller, who releases it with free.
    free(buf);
}

TEST_F(SyslogDb, AnswerStopsAtTheLastWholeRecord)
{
    std::vector<Row> rows;
    for (int i = 1; i <= 2000; ++i)
        rows.push_back({i, "2026-12-17 09:30:01", 9, "row " + std::to_string(i)});
    make_table(file(), rows);

    struct Case {
        uint32_t size;
        // The count is size / 296 rounded down, at most the 2000 rows: 1591 * 296 = 470936 leaves
        // 104 bytes of 471040 unused.
        uint32_t want;
    } cases[] = {
        {471040, 1591},      // the most one link answer carries
        {296 * 3 + 295, 3},  // a partial record is not sent
        {295, 0},
        {1000000, 2000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // The 16 extra bytes catch a write past the given size; the loop below starts at len, so
        // the unused tail within the size must stay 0xAA too.
        Bytes area(c.size + 16, 0xAA);
        uint32_t len = 1;
        EXPECT_EQ(sqlite_sys_logs_answer(area.data(), c.size, &len), c.want);
        EXPECT_EQ(len, c.want * 296);
        for (size_t i = len; i < area.size(); ++i)
            ASSERT_EQ(area[i], 0xAA) << "written beyond the answer at " << i;
        if (c.want) {
            // Ids run from 1 without gaps, so the last record sent has both the number and the
            // text of row c.want.
            EXPECT_EQ(Bytes(area.begin() + len - 296, area.begin() + len),
                      record(c.want, "2026-12-17 09:30:01", 9, "row " + std::to_string(c.want)));
        }
    }
}

TEST_F(SyslogDb, DeleteEmptiesTheTable)
{
    make_table(file(), {{1, "t", 1, "a"}, {2, "t", 2, "b"}});
    ASSERT_EQ(sqlite_del_sys_logs(), 0);
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(sqlite_sys_logs_obtain(&buf, &len), 0);
    EXPECT_EQ(buf, nullptr);
    // Unlike sqlite_sys_logs_obtain, the answer call does set the length for an empty table, so
    // the 5 must become 0.
    uint32_t alen = 5;
    uint8_t area[296];
    EXPECT_EQ(sqlite_sys_logs_answer(area, sizeof area, &alen), 0u);
    EXPECT_EQ(alen, 0u);
}

TEST_F(SyslogDb, WithoutTheDatabaseEveryCallFails)
{
    sqlite_logs_exit();
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(sqlite_sys_logs_obtain(&buf, &len), -1);
    EXPECT_EQ(sqlite_del_sys_logs(), -1);
    // Reconnect, so that tests running after this one in the suite find the database open.
    ASSERT_EQ(sqlite_logs_init(), 0);
}

} // namespace
