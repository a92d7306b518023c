/*
 * Creates one scratch root for the test process, points the library's environment variables at it,
 * and offers helpers that reach files and the command journal under it. The helpers dereference
 * g_root unchecked, so call them once RootEnvironment::SetUp has run, not from static
 * initialisers.
 */
#include "mxu_sys_test_env.h"

#include <cstdlib>

#include <sys/stat.h>

namespace mxutest {

namespace {

std::unique_ptr<actest::ScratchRoot> g_root;

class RootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (g_root)   // --gtest_repeat: the libraries keep the first root
            return;
        g_root = std::make_unique<actest::ScratchRoot>();
        ::setenv("AC_ROOT", g_root->dir().c_str(), 1);
        ::setenv("AC_LAN_IF", "br0", 1);
        ::setenv("AC_TIME_SCALE", "0.01", 1);
    }
    void TearDown() override { g_root.reset(); }
};

// Registered during static initialisation, ahead of RUN_ALL_TESTS; googletest owns the object and
// deletes it.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

} // namespace

actest::ScratchRoot &root() { return *g_root; }

void clear_journal() { g_root->write("/var/log/system_cmd.log", ""); }

std::vector<std::string> journal() { return g_root->journal(); }

int mode_of(const std::string &appliance_path)
{
    struct stat st;
    if (::stat(g_root->path(appliance_path).c_str(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 0777);
}

} // namespace mxutest
