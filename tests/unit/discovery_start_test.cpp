// The discovery thread's start: its sockets are open when the start returns,
// so that a notice to the APs sent by a thread started after it (the link to
// the master relaying a time change) is never sent on a socket that is not
// there yet. A process of its own: the thread it starts runs until the end.
#include <cstdlib>

#include <gtest/gtest.h>

#include "ac_test_support.h"
#include "thread_discovery_handle.h"

namespace {

TEST(DiscoveryStart, TheSocketsAreOpenWhenTheStartReturns)
{
    AC_REQUIRE_ROOT();
    actest::ScratchRoot root;
    ::setenv("AC_ROOT", root.dir().c_str(), 1);
    ::setenv("AC_LAN_IF", "lo", 1);
    ASSERT_EQ(create_discovery_thread(), 1);
    EXPECT_GE(g_brc_eth_sock.load(), 0);
    EXPECT_GE(gacdissocket.load(), 0);
}

} // namespace
