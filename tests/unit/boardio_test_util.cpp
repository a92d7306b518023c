/*
 * Creates one scratch root for the whole test process and sets AC_ROOT to it before the first test
 * starts. Tests place device answers beneath it, run the code, then read back the answers left
 * over and the journal lines added since a count taken earlier. The accessors dereference a
 * pointer that stays null until SetUp has run, so static initialisers must not call them.
 */
#include "boardio_test_util.h"

#include <cstdlib>
#include <memory>
#include <sstream>

namespace boardtest {
namespace {

std::unique_ptr<actest::ScratchRoot> g_root;

class RootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (g_root)
            return;
        g_root = std::make_unique<actest::ScratchRoot>();
        ::setenv("AC_ROOT", g_root->dir().c_str(), 1);
        ::setenv("AC_TIME_SCALE", "0.01", 1);
    }
};

// GoogleTest takes ownership of the environment and deletes it.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

std::string eth_path(unsigned long request, unsigned word0)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "/var/board/eth0/0x%lx/0x%08x", request, word0);
    return buf;
}

} // namespace

const actest::ScratchRoot &root() { return *g_root; }

std::vector<std::string> journal() { return g_root->journal(); }

std::vector<std::string> journal_since(size_t before)
{
    auto all = journal();
    if (before >= all.size())
        return {};
    return {all.begin() + static_cast<long>(before), all.end()};
}

void seed_eth(unsigned long request, unsigned word0, const std::string &answers)
{
    g_root->write(eth_path(request, word0), answers);
}

std::string eth_left(unsigned long request, unsigned word0)
{
    std::string s = g_root->read(eth_path(request, word0));
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace boardtest
