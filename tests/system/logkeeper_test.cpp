// logkeeperd started for real in a scratch root: log queue messages stored,
// dropped or emptying the table by type, texts kept as sent (cut to 255
// characters), an oversized message cut without stopping the ones behind it,
// the newest 2000 kept across a burst of 5000, a restart emptying the table
// in one step;
// and apmgrd emptying the same table on the control request 34.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/msg.h>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apmgrd_rig.h"

namespace {

using namespace apmgrd_test;

constexpr const char *kLogDb = "/var/Hrv_datalogs.db";

// A running logkeeperd and its queue (removed at the end: queues outlive
// processes).
class Keeper {
public:
    explicit Keeper(const actest::ScratchRoot &root) : root_(root)
    {
        // The queue's key is made from the program's installed path.
        root_.write("/bin/logkeeperd", "");
        key_ = ::ftok(root_.path("/bin/logkeeperd").c_str(), 0);
    }
    ~Keeper()
    {
        if (proc_)
            proc_->stop();
        remove_queue();
    }
    // Starts it and waits for its own signal that it is ready: the queue,
    // which it makes once its table is in place (the previous run's queue is
    // removed by stop()). Then the table must be there and empty.
    bool start()
    {
        actest::Process::Options o;
        o.root = root_.dir();
        o.time_scale = "0.05";
        proc_ = std::make_unique<actest::Process>();
        proc_->start("logkeeperd", o);
        if (!actest::wait_until([&] { return (qid_ = ::msgget(key_, 0)) >= 0; }))
            return false;
        return sqlite(root_, kLogDb, "select count(*) from system_logs;") == "0\n";
    }
    // Stops it and removes its queue, so that the next start's queue is that
    // run's signal.
    bool stop()
    {
        const bool stopped = proc_->stop().has_value();
        remove_queue();
        return stopped;
    }
    // One queue message: the type, then `text` as the message's whole text
    // (any length; a terminating zero only if the caller puts one in).
    void send(long type, const std::string &text)
    {
        std::vector<char> m(sizeof(long) + text.size());
        std::memcpy(m.data(), &type, sizeof type);
        std::memcpy(m.data() + sizeof type, text.data(), text.size());
        ASSERT_EQ(::msgsnd(qid_, m.data(), text.size(), 0), 0) << std::strerror(errno);
    }
    void send_text(long type, const std::string &text) { send(type, text + std::string(256 - text.size(), '\0')); }
    std::string query(const std::string &sql) const { return sqlite(root_, kLogDb, sql); }
    // Waits until the row holding `msg` has been stored.
    bool wait_row(const std::string &msg) const
    {
        return actest::wait_until(
            [&] { return query("select count(*) from system_logs where msg='" + msg + "';") == "1\n"; }, 60s);
    }
    actest::Process &proc() { return *proc_; }
    // Messages still waiting on the queue.
    long waiting() const
    {
        struct msqid_ds ds {};
        return ::msgctl(qid_, IPC_STAT, &ds) == 0 ? static_cast<long>(ds.msg_qnum) : -1;
    }

private:
    void remove_queue()
    {
        if (qid_ >= 0)
            ::msgctl(qid_, IPC_RMID, nullptr);
        qid_ = -1;
    }

    const actest::ScratchRoot &root_;
    std::unique_ptr<actest::Process> proc_;
    key_t key_ = -1;
    int qid_ = -1;
};

void require_sysv_queues()
{
    int id = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    if (id < 0)
        AC_SKIP_MISSING("no SysV message queues here: " << std::strerror(errno));
    ::msgctl(id, IPC_RMID, nullptr);
}

TEST(Logkeeperd, StoresByTypeAndKeepsTexts)
{
    require_sysv_queues();
    actest::ScratchRoot root;
    Keeper k(root);
    ASSERT_TRUE(k.start()) << k.proc().output();
    EXPECT_NE(k.proc().output().find("log_ac/logkeeperd_ac check network "), std::string::npos);

    k.send_text(1, "before the clear");
    k.send_text(160, "");                                    // empties the table
    k.send_text(8, "type 8 is dropped");
    k.send_text(9, "it's kept as it stands");                // a single quote
    k.send(177, std::string(256, 'a'));                      // no terminating zero
    k.send(2, std::string(1000, 'b'));                       // longer than a queue record
    k.send_text(3, "behind the long one");
    ASSERT_TRUE(k.wait_row("behind the long one")) << k.proc().output();

    EXPECT_EQ(k.query("select logtype, msg from system_logs order by id;"),
              "9|it's kept as it stands\n"
              "177|" + std::string(255, 'a') + "\n"
              "2|" + std::string(255, 'b') + "\n"
              "3|behind the long one\n");
    // Stored times are local date and time.
    std::string t = k.query("select time from system_logs limit 1;");
    EXPECT_EQ(t.size(), 20u) << t;
    EXPECT_EQ(t[4], '-');
    EXPECT_EQ(t[10], ' ');
    EXPECT_EQ(t[13], ':');
    EXPECT_TRUE(k.proc().running());
}

TEST(Logkeeperd, KeepsTheNewest2000AcrossABurstAndStartsEmpty)
{
    require_sysv_queues();
    actest::ScratchRoot root;
    Keeper k(root);
    ASSERT_TRUE(k.start()) << k.proc().output();

    for (int i = 1; i <= 5000; ++i)
        k.send_text(i % 2 ? 9 : 1, "n " + std::to_string(i));
    ASSERT_TRUE(k.wait_row("n 5000")) << k.proc().output();
    EXPECT_EQ(k.query("select count(*), min(msg), max(id) - min(id) from system_logs;"), "2000|n 3001|1999\n");
    EXPECT_EQ(k.query("select msg from system_logs order by id limit 1;"), "n 3001\n");
    EXPECT_EQ(k.query("select msg from system_logs order by id desc limit 1;"), "n 5000\n");

    // A restart drops what the previous run kept.
    ASSERT_TRUE(k.stop());
    ASSERT_TRUE(k.start()) << k.proc().output();
    k.send_text(4, "after the restart");
    ASSERT_TRUE(k.wait_row("after the restart"));
    EXPECT_EQ(k.query("select count(*) from system_logs;"), "1\n");
}

// The file's change counter (header bytes 24 to 27, big-endian), which SQLite
// moves once per committed write transaction.
uint32_t change_counter(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char b[28] = {0};
    in.read(reinterpret_cast<char *>(b), sizeof b);
    return in ? (uint32_t{b[24]} << 24) | (uint32_t{b[25]} << 16) | (uint32_t{b[26]} << 8) | b[27] : 0;
}

// A restart replaces the table in one transaction: a reader of the file at
// any moment finds the previous run's table or the new empty one, never
// none (apmgrd's code 33 and an operator's sqlite3 read it at any time).
TEST(Logkeeperd, ARestartReplacesTheTableInOneStep)
{
    require_sysv_queues();
    actest::ScratchRoot root;
    Keeper k(root);
    ASSERT_TRUE(k.start()) << k.proc().output();
    k.send_text(4, "from the first run");
    ASSERT_TRUE(k.wait_row("from the first run"));
    const std::string file = root.path(kLogDb);
    const uint32_t before = change_counter(file);

    // A reader beside the restart, as another program would read.
    std::atomic<bool> done{false};
    std::vector<std::string> errors;
    std::thread reader([&] {
        sqlite3 *h = nullptr;
        if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            errors.push_back(sqlite3_errmsg(h));
            sqlite3_close(h);
            return;
        }
        sqlite3_busy_timeout(h, 60000);
        while (!done) {
            char *err = nullptr;
            if (sqlite3_exec(h, "select count(*) from system_logs", nullptr, nullptr, &err) != SQLITE_OK &&
                errors.size() < 10)
                errors.push_back(err ? err : "?");
            sqlite3_free(err);
        }
        sqlite3_close(h);
    });
    ASSERT_TRUE(k.stop());
    const bool started = k.start();
    done = true;
    reader.join();
    ASSERT_TRUE(started) << k.proc().output();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(change_counter(file) - before, 1u) << "the drop and the creation were not one transaction";
}

// SIGTERM ends logkeeperd in order, with status 0: every message it has
// taken off the queue is stored first, and the rest stay on the queue.
TEST(Logkeeperd, StopStoresWhatItReceivedAndLeavesTheRestQueued)
{
    require_sysv_queues();
    actest::ScratchRoot root;
    Keeper k(root);
    ASSERT_TRUE(k.start()) << k.proc().output();

    constexpr int kSent = 1500;
    for (int i = 1; i <= kSent; ++i)
        k.send_text(7, "m " + std::to_string(i));
    auto st = k.proc().stop();
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << *st;
    EXPECT_NE(k.proc().output().find("logkeeperd -> Term_Sig_entry [15]...\n"), std::string::npos)
        << k.proc().output();

    const long stored = std::stol(k.query("select count(*) from system_logs;"));
    EXPECT_EQ(stored + k.waiting(), kSent);
    // Stored in the order sent: the first `stored` messages.
    if (stored > 0) {
        EXPECT_EQ(k.query("select min(msg) = 'm 1', max(id) - min(id) + 1 from system_logs;"),
                  "1|" + std::to_string(stored) + "\n");
        EXPECT_EQ(k.query("select msg from system_logs order by id desc limit 1;"),
                  "m " + std::to_string(stored) + "\n");
    }
}

// apmgrd beside logkeeperd: code 34 is acknowledged (type 35) and empties the
// table that logkeeperd goes on filling.
class LogsAndApmgrd : public Daemon {};

TEST_F(LogsAndApmgrd, DeleteRequestEmptiesTheTable)
{
    require_sysv_queues();
    Keeper k(*root_);
    ASSERT_TRUE(k.start()) << k.proc().output();
    start(false);
    for (int i = 1; i <= 3; ++i)
        k.send_text(5, "row " + std::to_string(i));
    ASSERT_TRUE(k.wait_row("row 3"));

    EXPECT_EQ(exchange(sock(), request(34, 0, {})), ack(35));
    EXPECT_TRUE(actest::wait_until([&] { return k.query("select count(*) from system_logs;") == "0\n"; }));

    k.send_text(6, "after the delete");
    ASSERT_TRUE(k.wait_row("after the delete")) << k.proc().output();
    EXPECT_EQ(k.query("select count(*) from system_logs;"), "1\n");
}

} // namespace
