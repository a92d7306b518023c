#include "aclink_slave_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace slavetest {
namespace {

std::unique_ptr<actest::ScratchRoot> g_root;

// The stores read their files once per process: the root must be set first.
class RootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (g_root)
            return;
        g_root = std::make_unique<actest::ScratchRoot>();
        ::setenv("AC_ROOT", g_root->dir().c_str(), 1);
    }
};

const auto *const g_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

} // namespace

const actest::ScratchRoot &root()
{
    return *g_root;
}

} // namespace slavetest
