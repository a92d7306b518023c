// Running the platform's programs: the exit status, a program that cannot
// start, the deadline, the file-size bound (whatever the caller did with
// SIGXFSZ), standard input, and no descriptor of the caller's passed on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "ac_spawn.h"

namespace {

// Runs ordinary command-line tools through ac_run_program_limited and checks what comes back: the
// tool's own exit status, or one of the AC_RUN_ codes when it was cut off or could not be started.
// A fixture gives each test its own scratch directory for input files and for the file dd writes.
// The tests describe a run by an argument list and an ac_run_limits, and run() joins the two into
// one call.
class Spawn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array and not
        // a string literal.
        char tmpl[] = "/tmp/acspawn.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    std::string file(const std::string &name, const std::string &content)
    {
        const std::string p = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before its path is handed to a program.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    long long size_of(const std::string &p)
    {
        struct stat st;
        // -1 means there is no such file, which keeps a missing file apart from an empty one with
        // size 0.
        return ::stat(p.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    }
    std::string dir_;
};

int run(std::vector<const char *> argv, const ac_run_limits &lim)
{
    // argv is a copy, so the closing null goes into it and the caller's table row stays as it was.
    // The strings are only pointed to and must outlive the run.
    argv.push_back(nullptr);
    return ac_run_program_limited(argv.data(), &lim);
}

TEST_F(Spawn, StatusesAndBounds)
{
    const std::string out = dir_ + "/out";
    const std::string of = "of=" + out;
    const std::string same = file("same", "abc");
    const std::string other = file("other", "abd");
    struct Case {
        const char *what;
        std::vector<const char *> argv;
        ac_run_limits lim;
        int want;
        long long out_at_most; // bytes "out" may hold afterwards, -1: not written
    } cases[] = {
        {"exit 0", {"true"}, {}, 0, -1},
        {"exit 1", {"false"}, {}, 1, -1},
        {"stdin as given", {"cmp", "-s", same.c_str(), "-"}, {same.c_str(), 0, 0, nullptr, nullptr}, 0, -1},
        {"stdin differs", {"cmp", "-s", same.c_str(), "-"}, {other.c_str(), 0, 0, nullptr, nullptr}, 1, -1},
        {"exactly the bound", {"dd", "if=/dev/zero", of.c_str(), "bs=1000", "count=3"}, {nullptr, 0, 3000, nullptr, nullptr}, 0, 3000},
        {"one byte past it", {"dd", "if=/dev/zero", of.c_str(), "bs=1000", "count=3"}, {nullptr, 0, 2999, nullptr, nullptr},
         AC_RUN_TOO_LARGE, 2999},
        {"endless writer", {"dd", "if=/dev/zero", of.c_str(), "bs=4096"}, {nullptr, 0, 100000, nullptr, nullptr},
         AC_RUN_TOO_LARGE, 100000},
        {"past its deadline", {"sleep", "600"}, {nullptr, 200, 0, nullptr, nullptr}, AC_RUN_STOPPED, -1},
    };
    for (const Case &c : cases) {
        // Rows share one output path. Without the unlink, the sleep row would find the file left
        // by the endless writer and fail its check for -1.
        SCOPED_TRACE(c.what);
        ::unlink(out.c_str());
        EXPECT_EQ(run(c.argv, c.lim), c.want);
        if (c.out_at_most < 0) {
            EXPECT_EQ(size_of(out), -1);
        } else {
            // Only an upper limit is checked; how much a stopped writer leaves behind is not fixed
            // here.
            EXPECT_LE(size_of(out), c.out_at_most);
        }
    }
}

TEST_F(Spawn, SizeBoundHoldsWhenTheCallerIgnoresTheSignal)
{
    // A daemon may ignore or catch SIGXFSZ itself; the program must still
    // end at its bound, not go on writing after EFBIG.
    struct sigaction ign = {}, old = {};
    // An ignored signal stays ignored across exec, while a caught one returns to its default, so
    // SIG_IGN is the setting that would reach dd.
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ign, &old);
    const std::string of = "of=" + dir_ + "/out";
    EXPECT_EQ(run({"dd", "if=/dev/zero", of.c_str(), "bs=1000", "count=5"}, {nullptr, 0, 1000, nullptr, nullptr}),
              AC_RUN_TOO_LARGE);
    ::sigaction(SIGXFSZ, &old, nullptr);
}

TEST_F(Spawn, WaitingCallsBackAndCannotStartIsSaid)
{
    int calls = 0;
    // The lambda captures nothing, so it converts to a plain function pointer; the counter reaches
    // it through the last field.
    ac_run_limits lim = {nullptr, 200, 0, [](void *n) { ++*static_cast<int *>(n); }, &calls};
    EXPECT_EQ(run({"sleep", "600"}, lim), AC_RUN_STOPPED);
    EXPECT_GT(calls, 0);

    // Cleared first so that an ENOENT left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(run({"no-such-program-here"}, {}), AC_RUN_NOT_STARTED);
    EXPECT_EQ(errno, ENOENT);
    const std::string stdin_missing = dir_ + "/missing";
    // The program itself exists and would exit 0, so this result can only come from the missing
    // input file.
    EXPECT_EQ(run({"true"}, {stdin_missing.c_str(), 0, 0, nullptr, nullptr}), AC_RUN_NOT_STARTED);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Spawn, NoDescriptorOfTheCallerGoesWithIt)
{
    const int fd = ::open(file("open", "x").c_str(), O_RDONLY); // without O_CLOEXEC
    // Descriptors 0 to 2 exist in the child anyway, so a lower number would prove nothing.
    ASSERT_GE(fd, 3);
    // The path is looked up by the test program, so self means the child and not this process.
    const std::string mine = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(run({"test", "-e", "/proc/self/fd/0"}, {}), 0); // the check itself works
    EXPECT_EQ(run({"test", "!", "-e", mine.c_str()}, {}), 0);
    ::close(fd);
}

} // namespace
