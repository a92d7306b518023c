// Fetches from the master: which paths and names are accepted, and that the
// real wget fetches over HTTP into the root without ever replacing a file
// with a failed fetch.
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

TEST_F(Fetch, FetchesIntoTheRootAsAsked)
{
    ASSERT_EQ(ac_fetch_url("127.0.0.1", srv.port(), "/var/apimage", "/var/ap_image", 240), 0);
    EXPECT_EQ(root.read("/var/ap_image"), std::string(3000, 'A'));
    ASSERT_EQ(ac_fetch_url("127.0.0.1", srv.port(), "webroot/images/push_images/logo.png", "/tmp/logo.png", 0), 0);
    EXPECT_EQ(root.read("/tmp/logo.png"), "PNG");
    const std::vector<std::string> want = {"//var/apimage", "/webroot/images/push_images/logo.png"};
    EXPECT_EQ(srv.requests(), want);
}

TEST_F(Fetch, FailedFetchLeavesTheOldFile)
{
    root.write("/var/tmp_cfg.cfg", "old");
    EXPECT_GT(ac_fetch_url("127.0.0.1", srv.port(), "/var/missing", "/var/tmp_cfg.cfg", 5), 0);
    EXPECT_EQ(root.read("/var/tmp_cfg.cfg"), "old");
    EXPECT_FALSE(root.exists("/var/tmp_cfg.cfg.part"));
    // Nobody listening on port 1.
    EXPECT_GT(ac_fetch_url("127.0.0.1", 1, "/var/apimage", "/var/tmp_cfg.cfg", 5), 0);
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
        EXPECT_EQ(ac_fetch_url(c.ip, c.port == 80 ? srv.port() : c.port, c.path, "/var/x", 5), -1);
    }
    EXPECT_TRUE(srv.requests().empty());
    EXPECT_FALSE(root.exists("/var/x"));
}

} // namespace
