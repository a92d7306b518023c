// The host environment: one root for every path, scaled delays, the error line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ac_env.h"

namespace {

// The environment is read once per process, on first use; CTest runs each
// test in a process of its own, so every test sets what it needs first.
TEST(AcEnv, RootIsPutInFrontOncePathsThatDoNotFitAreRefused)
{
    ::setenv("AC_ROOT", "/tmp/acr.test/", 1);
    char buf[64];
    ASSERT_EQ(ac_path(buf, sizeof buf, "/var/ac_socket"), 0);
    EXPECT_STREQ(buf, "/tmp/acr.test/var/ac_socket");   // trailing slash of the root dropped
    EXPECT_EQ(ac_path(std::string_view("/etc/ac_conf")), "/tmp/acr.test/etc/ac_conf");

    char small[20];
    EXPECT_EQ(ac_path(small, sizeof small, "/var/ac_socket"), -1);
    EXPECT_STREQ(small, "");   // nothing half-written that could be touched by mistake
    EXPECT_EQ(ac_path(buf, sizeof buf, nullptr), -1);
}

TEST(AcEnv, DelaysAreScaledAndNormalised)
{
    ::setenv("AC_TIME_SCALE", "0.05", 1);
    struct Case {
        long secs, usecs, want_s, want_us;
    } cases[] = {
        {10, 0, 0, 500000},        // the housekeeping tick
        {3, 0, 0, 150000},         // the resend delay
        {0, 1500000, 0, 75000},    // microseconds beyond a second
        {600, 0, 30, 0},
        {0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        long s = -1, us = -1;
        ac_scale_delay(c.secs, c.usecs, &s, &us);
        EXPECT_EQ(s, c.want_s) << c.secs << "s " << c.usecs << "us";
        EXPECT_EQ(us, c.want_us) << c.secs << "s " << c.usecs << "us";
    }
    EXPECT_DOUBLE_EQ(ac_time_scale(), 0.05);
}

TEST(AcEnv, NonsenseScaleFallsBackToOne)
{
    ::setenv("AC_TIME_SCALE", "-3", 1);
    EXPECT_DOUBLE_EQ(ac_time_scale(), 1.0);
}

TEST(AcEnv, ErrorLineNamesFileFunctionAndLine)
{
    testing::internal::CaptureStdout();
    AC_ERR("send response error\n");
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Error->ac_env_test.cpp: TestBody(" + std::to_string(__LINE__ - 3) + ")--send response error\n");
}

// The other members of the family: a line on a caller's behalf, a debug
// line, and a coloured text, which stays plain when standard output is not a
// terminal (here it is a capture file).
TEST(AcEnv, DebugCallerAndColourLines)
{
    testing::internal::CaptureStdout();
    AC_ERR_AT("caller", 7, "connect");
    AC_DBG("seq num(%d) is not exited\n", 3);
    const int dbg_line = __LINE__ - 1;
    AC_COLOUR("1;31", "%s[%d]rf_num:%d\n", "set_rf", 12, 2);
    std::fflush(stdout);
    const int tty = ac_stdout_is_tty();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Error->ac_env_test.cpp: caller(7)--connect"
                   "Debug->ac_env_test.cpp: TestBody(" + std::to_string(dbg_line) + ")--seq num(3) is not exited\n"
                   "set_rf[12]rf_num:2\n");
    EXPECT_EQ(tty, 0);
}

} // namespace
