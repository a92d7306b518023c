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

// An account whose end of validity has passed.
inline bool timed_out(const web_user_node *n, time_t now)
{
    return n->time_flag && n->expire < now;
}

// An access code whose date of validity or use period has passed.
inline bool timed_out(const access_code_node *n, time_t now)
{
    return (n->expire != 0 && n->expire < now) || (n->use_end != 0 && n->use_end < now);
}

// The state a timed-out entry is left in once its clients are gone: an
// account is expired; a code only when its date has passed (a first login
// cleared it to 0), not when just its use period ended.
inline void end_entry(web_user_node *n, time_t)
{
    n->state = 2;
}

inline void end_entry(access_code_node *n, time_t now)
{
    if (n->expire < now)
        n->state = 2;
}

// One pass of an expiry sweep over a table of either kind, under its lock
// held by the caller: each timed-out entry hands every client, newest first,
// to `take`, which must not keep it; the client is freed, the entry has no
// client left and is ended.
template <class Table, class Take>
void sweep_entries(Table &t, time_t now, Take take)
{
    for (auto *head : t.chain) {
        for (auto *n = head; n; n = n->next) {
            if (!timed_out(n, now))
                continue;
            while (user_mac_node *c = n->mac_list) {
                n->mac_list = c->next;
                take(*c);
                delete c;
            }
            n->online = 0;
            end_entry(n, now);
        }
    }
}

} // namespace mxu_portal
