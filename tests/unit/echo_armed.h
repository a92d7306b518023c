// What the echo callout list holds, for the tests of the modules that arm
// callouts on it.
#pragma once

#include <ctime>
#include <vector>

#include "acwtp_timer.h"

// Deadlines of the echo-list entries of f with argument arg, in list order.
inline std::vector<time_t> armed(void (*f)(void *), void *arg)
{
    std::vector<time_t> v;
    ac_lock_guard hold(g_echo_timer_mutex);
    for (struct callout *c = echo_callout_list; c; c = c->c_next)
        if (c->c_func == f && c->c_arg == arg)
            v.push_back(c->c_time.tv_sec);
    return v;
}
