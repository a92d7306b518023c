// apmgrd killed outright while its database writer works through a batch
// over many stored APs: both database files stay sound and every AP is
// loaded and listed again.
#include "batch_rig.h"

#include <csignal>
#include <filesystem>
#include <set>

namespace batch_test {
namespace {

constexpr int kAps = 400;

class Crash : public Rig {};

TEST_F(Crash, KillWhileWriterDrainsLeavesEveryApLoadable)
{
    // The appliance's journal mode: no write-ahead log here.
    ASSERT_NO_FATAL_FAILURE(prepare(false));
    std::vector<SeedAp> aps;
    Bytes macs;
    for (int i = 0; i < kAps; i++) {
        SeedAp a;
        a.mac = mac_of(i);
        a.aptype = 1;
        a.model = "AP-4S1R";
        a.name = "ap" + std::to_string(i);
        a.ssids = {0, 1, 2, 3};
        aps.push_back(a);
        macs.insert(macs.end(), a.mac.begin(), a.mac.end());
    }
    seed(aps);
    seed_ssid_policy("corp", "corp-net", 20, 5);
    ASSERT_NO_FATAL_FAILURE(start());

    const std::string file = root_->path(apmgrd_test::kApDb);
    const auto stamp = std::filesystem::last_write_time(file);
    std::vector<std::string> n(12, kNoPolicy);
    n[0] = "corp";
    n[1] = kDisabled;
    EXPECT_EQ(apmgrd_test::exchange(sock(), apmgrd_test::request(133, kAps, cat({macs, names(n)}))),
              apmgrd_test::ack(134));
    // Killed as soon as the writer has committed its first statement (the
    // file changes; watched without opening it, so nothing disturbs the
    // writer), with hundreds of APs still to go.
    ASSERT_TRUE(actest::wait_until([&] { return std::filesystem::last_write_time(file) != stamp; }));
    d_->signal(SIGKILL);
    auto st = d_->wait_exit();
    ASSERT_TRUE(st && WIFSIGNALED(*st) && WTERMSIG(*st) == SIGKILL);

    for (const char *db : {apmgrd_test::kApDb, apmgrd_test::kPolicyDb})
        EXPECT_EQ(query(db, "pragma integrity_check;"), "ok\n") << db;
    EXPECT_EQ(query(apmgrd_test::kApDb, "select count(*) from ap_basic;"), std::to_string(kAps) + "\n");
    EXPECT_EQ(query(apmgrd_test::kApDb, "select count(*) from ap_ssid;"), std::to_string(4 * kAps) + "\n");
    const std::string done = query(apmgrd_test::kApDb, "select count(*) from ap_ssid where ssid='corp-net';");
    RecordProperty("rewritten_before_kill", done.substr(0, done.size() - 1));

    // Every AP is loaded with its radio and listed.
    ASSERT_NO_FATAL_FAILURE(start());
    Bytes reply = apmgrd_test::exchange(sock(), apmgrd_test::request(19, 0, {}));
    ASSERT_EQ(reply.size(), 20u + 528u * kAps);
    EXPECT_EQ(reply[6] | reply[7] << 8, kAps);
    std::set<Bytes> listed;
    for (int i = 0; i < kAps; i++) {
        const uint8_t *r = reply.data() + 20 + 528 * i;
        listed.insert(Bytes(r + 72, r + 78));
    }
    EXPECT_EQ(listed.size(), static_cast<size_t>(kAps));
    EXPECT_EQ(listed.count(mac_of(0)), 1u);
    EXPECT_EQ(listed.count(mac_of(kAps - 1)), 1u);
}

} // namespace
} // namespace batch_test
