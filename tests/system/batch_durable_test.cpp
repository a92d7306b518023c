// Acknowledged changes reach the database files of the real apmgrd whatever
// happens around it: readers that hold the files' locks, an orderly stop
// with writes still queued, a full file system, a damaged stored row.
#include "batch_rig.h"

#include <sqlite3.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

namespace batch_test {
namespace {

// A reader that holds a read transaction on a file until it is let go, as
// an operator's sqlite3 or a backup would: the writer's commit must wait.
// Like them it waits for its own lock first, should the daemon be
// committing when it begins.
class HeldReader {
public:
    // An exclusive holder keeps readers out as well (a writer committing).
    HeldReader(const std::string &path, const char *table, bool exclusive = false)
    {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &h_, exclusive ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK)
            << path;
        sqlite3_busy_timeout(h_, static_cast<int>(actest::kPatience.count()));
        const std::string sql =
            std::string(exclusive ? "begin exclusive; " : "begin; ") + "select count(*) from " + table + ";";
        EXPECT_EQ(sqlite3_exec(h_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h_);
    }
    ~HeldReader()
    {
        if (timer_.joinable())
            timer_.join();
        release();
    }
    // Lets go after `d` from a thread of its own, while the test waits for
    // replies that the daemon can only send once its writes went through.
    void release_after(std::chrono::milliseconds d)
    {
        timer_ = std::thread([this, d] {
            std::this_thread::sleep_for(d);
            release();
        });
    }
    // Whether it has let go (set before its lock goes, so that whatever
    // waited for the lock finds it set).
    bool released() const { return released_; }
    void release()
    {
        if (!h_)
            return;
        released_ = true;
        sqlite3_exec(h_, "commit;", nullptr, nullptr, nullptr);
        sqlite3_close(h_);
        h_ = nullptr;
    }

private:
    sqlite3 *h_ = nullptr;
    std::atomic<bool> released_{false};
    std::thread timer_;
};

std::vector<SeedAp> seeded(int count, std::vector<int> ssids = {0, 1, 2, 3})
{
    std::vector<SeedAp> aps;
    for (int i = 0; i < count; i++) {
        SeedAp a;
        a.mac = mac_of(i);
        a.aptype = 1;
        a.model = "AP-4S1R";
        a.name = "ap" + std::to_string(i);
        a.ssids = ssids;
        aps.push_back(a);
    }
    return aps;
}

Bytes macs_of(const std::vector<SeedAp> &aps)
{
    Bytes m;
    for (const SeedAp &a : aps)
        m.insert(m.end(), a.mac.begin(), a.mac.end());
    return m;
}

// The SSID batch of the crash test: SSID 0 takes policy "corp", SSID 1 is
// disabled, the others keep theirs.
Bytes ssid_batch_names()
{
    std::vector<std::string> n(12, kNoPolicy);
    n[0] = "corp";
    n[1] = kDisabled;
    return names(n);
}

class Durable : public Rig {
protected:
    void TearDown() override
    {
        Rig::TearDown();
        if (!mounted_.empty()) {
            d_.reset();
            ::umount2(mounted_.c_str(), MNT_DETACH);
        }
    }

    std::string mounted_;
};

TEST_F(Durable, ReadersHoldingBothFilesDelayButLoseNothing)
{
    // The appliance's journal mode: a reader blocks every commit.
    ASSERT_NO_FATAL_FAILURE(prepare(false));
    auto aps = seeded(3);
    seed(aps);
    seed_ssid_policy("corp", "corp-net", 20, 5);
    ASSERT_NO_FATAL_FAILURE(start());

    apemu::ApSpec conf = apemu::ApSpec::make(0, "10.77.0.77");
    conf.ap_type = 3;
    conf.model = "AP-2S1R";
    conf.ssid_24g = 2;
    conf.echo = false; // the test sends the echoes
    auto &emu = emulate({conf});
    const std::string E = apemu::mac_text(conf.mac);
    auto echo_answered = [&] {
        const size_t from = emu.event_count();
        emu.send_echo(0);
        return emu
            .wait_event([](const apemu::Event &e) { return e.kind == apemu::Event::Datagram && e.bytes.size() >= 16 && e.bytes[12] == 0; },
                        actest::kPatience, from)
            .has_value();
    };
    emu.start(0);
    ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == apemu::ApState::Running; }, actest::kPatience));
    ASSERT_TRUE(echo_answered());

    {
        // Held two seconds, as a backup of the files would.
        HeldReader ap_file(root_->path(apmgrd_test::kApDb), "ap_basic");
        HeldReader policy_file(root_->path(apmgrd_test::kPolicyDb), "wl_basic_policy");
        ap_file.release_after(2s);
        policy_file.release_after(2s);
        // The second echo: the AP's rows are written in full.
        ASSERT_TRUE(echo_answered());
        // A rename (acknowledged first) and a batch change (acknowledged
        // after the change, which waits for the file) of the stored APs.
        EXPECT_EQ(ask(10, 1, cat({aps[0].mac, {'l', 'o', 'b', 'b', 'y'}})), apmgrd_test::ack(11));
        EXPECT_EQ(ask(133, 3, cat({macs_of(aps), ssid_batch_names()})), apmgrd_test::ack(134));
        EXPECT_TRUE(ap_file.released()) << "the batch change was acknowledged while a reader held the file";
    }

    EXPECT_TRUE(wait_rows([&](const Rows &r) {
        auto v = [&](const std::string &k) { return r.count(k) ? r.at(k) : std::string("<none>"); };
        bool ok = r.count("basic/" + E + "/apmac") && r.count("ssid/" + E + "/0/ssid") && r.count("ssid/" + E + "/1/ssid") &&
                  v("basic/" + mac_text(aps[0].mac) + "/apname") == "lobby";
        for (const SeedAp &a : aps)
            ok = ok && v("ssid/" + mac_text(a.mac) + "/0/ssid") == "corp-net";
        return ok;
    })) << ::testing::PrintToString(rows());
    for (const char *db : {apmgrd_test::kApDb, apmgrd_test::kPolicyDb})
        EXPECT_EQ(query(db, "pragma integrity_check;"), "ok\n") << db;
}

TEST_F(Durable, StopSignalWritesEveryQueuedChangeFirst)
{
    constexpr int kAps = 400;
    ASSERT_NO_FATAL_FAILURE(prepare(false));
    auto aps = seeded(kAps);
    seed(aps);
    // (RF_basic_setting, channel, TXpower) of 2.4 GHz and 5 GHz.
    seed_rf_policy("fast", {{{0x02, 11, 15}, {0x03, 149, 17}}});
    ASSERT_NO_FATAL_FAILURE(start());

    {
        // The reader keeps the writer from committing, so the 400 APs'
        // changes are all still to be written when the signal comes.
        HeldReader ap_file(root_->path(apmgrd_test::kApDb), "ap_basic");
        EXPECT_EQ(ask(136, kAps, cat({macs_of(aps), names({"fast", kNoPolicy})})), apmgrd_test::ack(137));
        d_->signal(SIGTERM);
        const std::string term = "apmgrd -> Term_Sig_entry [15]...\n";
        ASSERT_TRUE(d_->wait_output(term)) << d_->output();
        // After the signal it tries again and still waits to write.
        auto waits_after_signal = [&] {
            const std::string out = d_->output();
            const size_t at = out.find(term);
            return at != std::string::npos && out.find("queued writes stay due", at) != std::string::npos;
        };
        actest::wait_until([&] { return waits_after_signal() || !d_->running(); });
        EXPECT_TRUE(waits_after_signal()) << d_->output();
        EXPECT_TRUE(d_->running());
    }
    auto st = d_->wait_exit();
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << *st;

    for (const char *db : {apmgrd_test::kApDb, apmgrd_test::kPolicyDb})
        EXPECT_EQ(query(db, "pragma integrity_check;"), "ok\n") << db;
    EXPECT_EQ(query(apmgrd_test::kApDb, "select count(*) from ap_ssid where radio=0 and channel=11;"),
              std::to_string(4 * kAps) + "\n");

    // After a restart every AP is loaded, on its new channel.
    ASSERT_NO_FATAL_FAILURE(start());
    Bytes reply = ask(19, 0, {});
    ASSERT_EQ(reply.size(), 20u + 528u * kAps);
    EXPECT_EQ(reply[6] | reply[7] << 8, kAps);
    ASSERT_EQ(stop(), 0);
    EXPECT_EQ(query(apmgrd_test::kApDb, "select count(*) from ap_ssid where radio=0 and channel=11;"),
              std::to_string(4 * kAps) + "\n");
}

// A policy change is acknowledged before its handler runs; a stop signal that
// comes while the handler still waits for the policy file lets it finish.
TEST_F(Durable, StopSignalLetsAnAcknowledgedChangeBeingHandledFinish)
{
    ASSERT_NO_FATAL_FAILURE(prepare(false));
    seed(seeded(2));
    query(apmgrd_test::kApDb, "update ap_basic set reboot_name='night';");
    ASSERT_NO_FATAL_FAILURE(start());

    // Reboot policy: type, enable, LED, name, pad, schedule (on, type, time).
    auto reboot = [](uint8_t led, uint16_t time) {
        Bytes b(40, 0);
        b[2] = led;
        Bytes name = text("night", 32);
        std::copy(name.begin(), name.end(), b.begin() + 3);
        b[36] = 1;
        b[37] = 2;
        b[38] = static_cast<uint8_t>(time);
        b[39] = static_cast<uint8_t>(time >> 8);
        return b;
    };
    auto act = [&](uint16_t action, const Bytes &data) {
        Bytes r = apmgrd_test::request(27, 0, data);
        r[2] = static_cast<uint8_t>(action);
        return apmgrd_test::exchange(sock(), r);
    };
    ASSERT_EQ(act(0, reboot(1, 180)), apmgrd_test::ack(28));
    {
        HeldReader policy_file(root_->path(apmgrd_test::kPolicyDb), "reboot_policy", true);
        // Only the acknowledgement is read: the connection stays open while
        // the handler runs.
        int fd = apmgrd_test::connect_to(sock());
        ASSERT_GE(fd, 0);
        Bytes r = apmgrd_test::request(27, 0, reboot(0, 240));
        r[2] = 2;
        ASSERT_EQ(::write(fd, r.data(), r.size()), static_cast<ssize_t>(r.size()));
        struct timeval tv = {60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        Bytes got(20, 0);
        EXPECT_EQ(::recv(fd, got.data(), got.size(), MSG_WAITALL), 20);
        EXPECT_EQ(got, apmgrd_test::ack(28));
        d_->signal(SIGTERM);
        ASSERT_TRUE(d_->wait_output("apmgrd -> Term_Sig_entry [15]...\n")) << d_->output();
        // The handler still waits for the file (its change is in the file
        // after the stop: checked below).
        EXPECT_TRUE(d_->running());
        ::close(fd);
    }
    auto st = d_->wait_exit();
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << *st;
    EXPECT_EQ(query(apmgrd_test::kPolicyDb, "select * from reboot_policy;"), "1|0|night|1|2|240\n");
}

// The AP file lives on a small file system of its own that the test fills.
TEST_F(Durable, RenamesMadeWhileTheDiskIsFullAreStoredOnceSpaceReturns)
{
    // A private mount namespace for this test process, inherited by the
    // daemon it starts; nothing shows outside.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        AC_SKIP_MISSING("no private mount namespace (CAP_SYS_ADMIN needed): " << std::strerror(errno));
    const std::string dir = root_->path("/mnt/l_brcmnand");
    std::filesystem::create_directories(dir);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
        AC_SKIP_MISSING("cannot mount a tmpfs: " << std::strerror(errno));
    mounted_ = dir;

    constexpr int kAps = 20;
    ASSERT_NO_FATAL_FAILURE(prepare(false));
    auto aps = seeded(kAps, {0, 1});
    seed(aps);
    ASSERT_NO_FATAL_FAILURE(start());

    // Fill the file system to the last block.
    const std::string filler = dir + "/filler";
    {
        FILE *f = std::fopen(filler.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
        f = std::fopen((dir + "/filler2").c_str(), "w");
        if (f) {
            while (std::fputc('x', f) != EOF && std::fflush(f) == 0) {
            }
            std::fclose(f);
        }
    }

    auto rename_all = [&](const std::string &prefix) {
        for (int i = 0; i < kAps; i++) {
            const std::string n = prefix + std::to_string(i);
            EXPECT_EQ(ask(10, 1, cat({aps[i].mac, Bytes(n.begin(), n.end())})), apmgrd_test::ack(11));
        }
    };
    rename_all("full-");
    ASSERT_TRUE(d_->wait_output("queued writes stay due")) << d_->output();
    EXPECT_EQ(query(apmgrd_test::kApDb, "select count(*) from ap_basic where apname like 'full-%';"), "0\n");
    // The same names again, still full: taken, not dropped as unchanged.
    rename_all("full-");

    std::filesystem::remove(filler);
    std::filesystem::remove(dir + "/filler2");
    EXPECT_TRUE(actest::wait_until(
        [&] { return query(apmgrd_test::kApDb, "select count(*) from ap_basic where apname like 'full-%';")
                == std::to_string(kAps) + "\n"; }))
        << query(apmgrd_test::kApDb, "select apmac, apname from ap_basic;");
    EXPECT_EQ(query(apmgrd_test::kApDb, "pragma integrity_check;"), "ok\n");
    ASSERT_EQ(stop(), 0);
}

TEST_F(Durable, OneDamagedModelRowLeavesEveryApLoaded)
{
    constexpr int kAps = 5;
    ASSERT_NO_FATAL_FAILURE(prepare(false));
    seed(seeded(kAps));
    query(apmgrd_test::kApDb, "insert into ap_product_info values(250,'broken',1,4,0,1,0);"
                              "insert into ap_product_info values(NULL,'broken',1,4,0,1,0);");
    ASSERT_NO_FATAL_FAILURE(start());
    Bytes reply = ask(19, 0, {});
    ASSERT_EQ(reply.size(), 20u + 528u * kAps);
    std::set<Bytes> listed;
    for (int i = 0; i < kAps; i++) {
        const uint8_t *r = reply.data() + 20 + 528 * i;
        listed.insert(Bytes(r + 72, r + 78));
    }
    EXPECT_EQ(listed.size(), static_cast<size_t>(kAps));
    EXPECT_NE(d_->output().find("load ap_type error, ap_type=250"), std::string::npos);
}

} // namespace
} // namespace batch_test
