// A program that defines get_seq_num and portal_info itself (as apmgrd
// does): libmxu's notices draw from the program's counter and its fetches
// fill the program's portal_info.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "mxu_ap_pt_sock.h"
#include "mxu_interpose.h"
#include "mxu_test_util.h"

using namespace mxutest;

extern "C" {
__attribute__((visibility("default"))) int g_program_seq_calls = 0;

// The program's counter: a value libmxu's own never gives at its start.
__attribute__((visibility("default"))) int get_seq_num(void)
{
    ++g_program_seq_calls;
    return 200;
}

__attribute__((visibility("default"))) MXU_PORTAL_INFO *portal_info = nullptr;
}

namespace {

TEST(MxuInterpose, NoticesUseTheProgramsSequenceCounter)
{
    root();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    MXU_USER_WEB_TIMEOUT blk{};
    blk.sock = pair[0];
    blk.msg_type = 35;
    blk.num = 1;
    EXPECT_EQ(mxu_portal_broadcast_pkt_to_ap(&blk), 0);
    uint8_t frame[256];
    ASSERT_EQ(::recv(pair[1], frame, sizeof frame, 0), 96 + 4 + 6);
    EXPECT_EQ(frame[14], 200);
    EXPECT_EQ(g_program_seq_calls, 1);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(MxuInterpose, FetchesFillTheProgramsPortalInfo)
{
    root();
    FakeKernel k;
    MXU_PORTAL_INFO r{};
    r.ethaddr[5] = 0x42;
    k.set_answer([r](const std::vector<uint8_t> &) { return kernel_answer(1, {r}); });
    int count = 0;
    ASSERT_EQ(mxu_ap_portal_get_node_info(&count), 0);
    ASSERT_EQ(count, 1);
    ASSERT_NE(portal_info, nullptr);
    EXPECT_EQ(portal_info[0].ethaddr[5], 0x42);
}

} // namespace
