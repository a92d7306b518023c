// Fetches from the master: which paths and names are accepted, that the
// real wget fetches over HTTP into the root without ever replacing a file
// with a failed fetch, and that a server sending more than the bound, or
// trickling, costs a failed fetch and nothing more.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "ac_test_support.h"
#include "acwtp_client_fetch.h"
#include "http_files.h"

namespace {

TEST(FetchNames, MasterPathsAndPlainNames)
{
    struct Case {
        const char *s;
        bool path_ok;
        bool name_ok; // in a 32-byte field
    } cases[] = {
        {"/var/image", true, false},
        {"cfg/backup_2026-12-17.cfg", true, false},
        {"img_P_1.jpg", true, true},
        {"", false, false},
        {"..", false, false},
        {".", true, false},
        {"../etc/passwd", false, false},
        {"a/../b", false, false},
        {"a..b", false, true}, // harmless in one name, refused in a path
        {"a b", false, false},
        {"a;reboot", false, false},
        {"a..b", false, true}, // harmless in one name, refused in a path
        {"$(id)", false, false},
        {"http://x", false, false},
        {"a%2f", false, false},
        {"0123456789012345678901234567890", true, true},  // 31 characters: fits 32
        {"01234567890123456789012345678901", true, false}, // 32: no room for the end
        {"/12345678901234567890123456789012345678901234567890123456789012", true, false}, // 63
        {"/1234567890123456789012345678901234567890123456789012345678901234", false, false}, // 64
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(ac_master_path_ok(c.s), c.path_ok);
        EXPECT_EQ(ac_plain_name_ok(c.s, 32), c.name_ok);
    }
    EXPECT_FALSE(ac_master_path_ok(nullptr));
    EXPECT_FALSE(ac_plain_name_ok(nullptr, 32));
}

class Fetch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("AC_ROOT", root.dir().c_str(), 1);
        ::mkdir((served.dir() + "/var").c_str(), 0755);
        served.write("/var/apimage", std::string(3000, 'A'));
        served.write("/webroot/images/push_images/logo.png", "PNG");
    }
    actest::ScratchRoot root;   // the slave's root
    actest::ScratchRoot served; // what the master serves
    actest::HttpFiles srv{served.dir()};
};

// Generous real-time bounds for an honest server.
ac_fetch_bounds bounds(unsigned long long max_bytes)
{
    return ac_fetch_bounds{60000, 60000, max_bytes};
}

TEST_F(Fetch, FetchesIntoTheRootAsAsked)
{
    ASSERT_EQ(ac_fetch_url("127.0.0.1", srv.port(), "/var/apimage", "/var/ap_image", bounds(3000)), 0);
    EXPECT_EQ(root.read("/var/ap_image"), std::string(3000, 'A'));
    ASSERT_EQ(ac_fetch_url("127.0.0.1", srv.port(), "webroot/images/push_images/logo.png", "/tmp/logo.png",
                           bounds(131072)),
              0);
    EXPECT_EQ(root.read("/tmp/logo.png"), "PNG");
    const std::vector<std::string> want = {"//var/apimage", "/webroot/images/push_images/logo.png"};
    EXPECT_EQ(srv.requests(), want);
}

TEST_F(Fetch, FailedFetchLeavesTheOldFile)
{
    root.write("/var/tmp_cfg.cfg", "old");
    EXPECT_GT(ac_fetch_url("127.0.0.1", srv.port(), "/var/missing", "/var/tmp_cfg.cfg", bounds(100)), 0);
    EXPECT_EQ(root.read("/var/tmp_cfg.cfg"), "old");
    EXPECT_FALSE(root.exists("/var/tmp_cfg.cfg.part"));
    // Nobody listening on port 1.
    EXPECT_GT(ac_fetch_url("127.0.0.1", 1, "/var/apimage", "/var/tmp_cfg.cfg", bounds(3000)), 0);
    EXPECT_EQ(root.read("/var/tmp_cfg.cfg"), "old");
}

TEST_F(Fetch, RefusedBeforeAnythingRuns)
{
    struct Case {
        const char *ip;
        uint16_t port;
        const char *path;
    } cases[] = {
        {"127.0.0.1", 0, "/var/apimage"},
        {"", 80, "/var/apimage"},
        {"localhost", 80, "/var/apimage"},
        {"127.0.0.1 -e x", 80, "/var/apimage"},
        {"127.0.0.1", 80, "/var/../etc/passwd"},
        {"127.0.0.1", 80, "/var/a b"},
        {"127.0.0.1", 80, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " " + c.path);
        EXPECT_EQ(ac_fetch_url(c.ip, c.port == 80 ? srv.port() : c.port, c.path, "/var/x", bounds(100)), -1);
    }
    // Every fetch has a bound in bytes and in time.
    EXPECT_EQ(ac_fetch_url("127.0.0.1", srv.port(), "/var/apimage", "/var/x", bounds(0)), -1);
    EXPECT_EQ(ac_fetch_url("127.0.0.1", srv.port(), "/var/apimage", "/var/x", ac_fetch_bounds{60000, 0, 3000}), -1);
    EXPECT_TRUE(srv.requests().empty());
    EXPECT_FALSE(root.exists("/var/x"));
}

// The bound in bytes is the announced size itself: a file of exactly that
// size is fetched, one byte more is not; a body that does not end stops at
// the bound, not at its end. A failed fetch leaves no file of its own.
TEST_F(Fetch, NothingPastTheBound)
{
    struct Case {
        const char *what;
        unsigned long long max;
        size_t endless; // the service's endless body, 0: the file
        bool ok;
    } cases[] = {
        {"exactly the file", 3000, 0, true},
        {"a byte short of it", 2999, 0, false},
        {"endless body", 1000, 64u << 20, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        srv.set_endless(c.endless);
        const size_t sent = srv.body_sent();
        const int rc = ac_fetch_url("127.0.0.1", srv.port(), "/var/apimage", "/var/got", bounds(c.max));
        EXPECT_EQ(rc == 0, c.ok);
        EXPECT_EQ(root.exists("/var/got"), c.ok);
        EXPECT_FALSE(root.exists("/var/got.part"));
        if (c.endless) {
            EXPECT_LT(srv.body_sent() - sent, c.endless); // wget was stopped, not the body's end reached
        }
        ::unlink(root.path("/var/got").c_str());
    }
}

// A server that sends a byte now and then never lets wget's read time-out
// fire: the deadline ends the fetch.
TEST_F(Fetch, TrickleEndsAtTheDeadline)
{
    root.write("/var/tmp_cfg.cfg", "old");
    srv.set_trickle(std::chrono::milliseconds(200));
    EXPECT_EQ(ac_fetch_url("127.0.0.1", srv.port(), "/var/apimage", "/var/tmp_cfg.cfg",
                           ac_fetch_bounds{60000, 1500, 1000000}),
              -1);
    EXPECT_EQ(root.read("/var/tmp_cfg.cfg"), "old");
    EXPECT_FALSE(root.exists("/var/tmp_cfg.cfg.part"));
}

} // namespace
