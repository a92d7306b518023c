// The scratch root of libmxu's platform-service tests, set before anything
// reads AC_ROOT (every library reads it once per process), and the journal
// helpers they share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_test_support.h"

namespace mxutest {

actest::ScratchRoot &root();

// Empties the command journal.
void clear_journal();

// The journal's lines since the last clear.
std::vector<std::string> journal();

// Mode bits (0777) of a file under the root; -1 when missing.
int mode_of(const std::string &appliance_path);

} // namespace mxutest
