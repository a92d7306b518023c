// Pieces the expiry sweeps of both families share.
#pragma once

#include <cstdint>
#include <ctime>

#include "mxu_ap_portal.h"
#include "portal_tables.h"

namespace mxu_portal {

// A sweep passes when more than this many seconds lie between now and its
// last pass, either way (a clock set back opens it too).
constexpr int64_t kSweepGap = 60;

// Whether the sweep passes now; records now as its last pass when it does.
// Called under the sweep's table lock, which guards *last_run.
bool sweep_gate(int64_t *last_run, time_t now);

// Clears the block's work area (num and user_mac).
void clear_work_area(MXU_USER_WEB_TIMEOUT *blk);

// An access code whose date of validity or use period has passed.
inline bool code_timed_out(const access_code_node *n, time_t now)
{
    return (n->expire != 0 && n->expire < now) || (n->use_end != 0 && n->use_end < now);
}

} // namespace mxu_portal
