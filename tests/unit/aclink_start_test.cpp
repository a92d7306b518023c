// The AC-link thread's start-up when memory runs out: the daemon must end as
// a failure, so that whatever restarts it sees one.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "aclink_slave_env.h"
#include "acwtp_client.h"
#include "acwtp_mempool.h"

namespace {
std::atomic<size_t> g_fail_size{0};
} // namespace

// Linked with --wrap=calloc: fails the one allocation of the size the test
// names, passes every other one through.
extern "C" {
void *__real_calloc(size_t nmemb, size_t size);
void *__wrap_calloc(size_t nmemb, size_t size);
}
void *__wrap_calloc(size_t nmemb, size_t size)
{
    const size_t fail = g_fail_size.load();
    if (fail != 0 && nmemb * size == fail)
        return nullptr;
    return __real_calloc(nmemb, size);
}

TEST(AcLinkStart, PoolThatCannotBeAllocatedEndsTheProcessAsAFailure)
{
    (void)slavetest::root();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO); // the daemon's lines go to stdout
            g_fail_size = sizeof(CWMemoryPool);
            init_uncompress_buf();
        },
        testing::ExitedWithCode(EXIT_FAILURE), "no memory for the link's pool");
}
