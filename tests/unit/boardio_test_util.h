// Shared by libboardio's tests: the scratch root of the test process, the
// command journal, seeded device answers and captured standard output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "scratch_root.h"

namespace boardtest {

// The scratch root (AC_ROOT) of this test process; AC_TIME_SCALE is 0.01 so
// the poll thread makes a pass every 10 ms.
const actest::ScratchRoot &root();

std::vector<std::string> journal();
// Journal lines written since `before` lines were there.
std::vector<std::string> journal_since(size_t before);

// Seeds the answers of an Ethernet driver request on eth0.
void seed_eth(unsigned long request, unsigned word0, const std::string &answers);
// Answers of that request not used yet.
std::string eth_left(unsigned long request, unsigned word0);

// Standard output of a call.
template <class F> std::string stdout_of(F &&f)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

} // namespace boardtest
