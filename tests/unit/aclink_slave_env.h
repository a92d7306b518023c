// Shared by the tests of the slave's VLAN rules and state report: the
// scratch root of the test process, in AC_ROOT before any store is read.
#pragma once

#include "scratch_root.h"

namespace slavetest {

const actest::ScratchRoot &root();

} // namespace slavetest
