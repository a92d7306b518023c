// The echo-list callouts that point into a joined-AP slot (echo supervision,
// configuration and upgrade time limits), as the daemon links them, against
// a slot cleared and taken by another AP while one of them was being fired.
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ac_joined_list.h"
#include "ac_test_support.h"
#include "acwtp_timer.h"
#include "echo_armed.h"
#include "acwtp_upgrade.h"
#include "main.h"
#include "thread_manage_handle.h"

namespace {

using namespace std::chrono_literals;

struct timeval g_now;

int fake_clock(struct timeval *tv)
{
    *tv = g_now;
    return 0;
}

ACWTP_JOIN_LIST &slot0() NO_THREAD_SAFETY_ANALYSIS
{
    return g_online_list->online_list[0];
}

// Puts an AP into slot 0, in the running state.
void occupy(uint8_t last) NO_THREAD_SAFETY_ANALYSIS
{
    ACWTP_JOIN_LIST &s = slot0();
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, last};
    const uint8_t ip[4] = {10, 0, 0, last};
    memcpy(s.ap_mac, mac, 6);
    memcpy(s.ap_ip, ip, 4);
    s.ap_status = 1;
    s.current_status = AC_RUNNING;
}

class SlotCallouts : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static actest::ScratchRoot root;
        ::setenv("AC_ROOT", root.dir().c_str(), 1);
        apmgrd_install_ops();
        acwtp_joined_htable_init();
    }
    void SetUp() override
    {
        echo_timeout_delall();
        {
            ac_lock_guard hold(g_apjioned_mutex);
            memset(g_online_list, 0, sizeof(*g_online_list));
        }
        g_now = {1700000000, 0};
        acwtp_timer_set_clock(fake_clock);
    }
    void TearDown() override
    {
        echo_timeout_delall();
        acwtp_timer_set_clock(nullptr);
    }
};

// The housekeeping tick takes a due callout off the list before the callout
// waits for the joined-AP lock. If meanwhile another thread clears the slot
// (the AP left) and another AP takes it and arms its own callout, the late
// callout must leave the new AP alone: no count or flag, and no second chain
// on the slot.
TEST_F(SlotCallouts, LateCalloutOfAClearedSlotLeavesTheNextApAlone)
{
    struct Case {
        const char *name;
        void (*func)(void *);
        int ACWTP_JOIN_LIST::*field;
        int delay;
    };
    const Case cases[] = {
        {"echo", echo_timeout, &ACWTP_JOIN_LIST::timeout_num, 20},
        {"configuration", config_timeout, &ACWTP_JOIN_LIST::config_timeout, 20},
        {"upgrade", upgrade_timeout, &ACWTP_JOIN_LIST::upgrade_timeout, 600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        occupy(1);
        int *arg = &(slot0().*c.field);
        acwtp_echo_timeout(c.func, arg, c.delay, 0);
        g_now.tv_sec += c.delay;
        std::thread tick;
        bool taken = false;
        {
            ac_lock_guard hold(g_apjioned_mutex);
            tick = std::thread(echo_calltimeout);
            // Off the list: the callout now waits for the table's lock.
            taken = actest::wait_until([&] { return armed(c.func, arg).empty(); });
            if (taken) {
                acwtp_joined_slot_clear_locked(&slot0());
                occupy(2);
                acwtp_echo_timeout(c.func, arg, c.delay, 0);
            }
        }
        tick.join();
        ASSERT_TRUE(taken);
        EXPECT_EQ(slot0().*c.field, 0);
        EXPECT_EQ(armed(c.func, arg), std::vector<time_t>{g_now.tv_sec + c.delay});
    }
}

// Without such a race each callout does its work on the slot it was armed
// for, and nothing on a slot that is free.
TEST_F(SlotCallouts, CalloutsActOnlyOnASlotInUse)
{
    for (bool in_use : {true, false}) {
        SCOPED_TRACE(in_use ? "in use" : "free");
        SetUp();
        if (in_use)
            occupy(1);
        acwtp_echo_timeout(echo_timeout, &slot0().timeout_num, 20, 0);
        acwtp_echo_timeout(config_timeout, &slot0().config_timeout, 20, 0);
        acwtp_echo_timeout(upgrade_timeout, &slot0().upgrade_timeout, 20, 0);
        g_now.tv_sec += 20;
        echo_calltimeout();
        EXPECT_EQ(slot0().timeout_num, in_use ? 1 : 0);
        EXPECT_EQ(slot0().config_timeout, in_use ? 1 : 0);
        EXPECT_EQ(slot0().upgrade_timeout, in_use ? 1 : 0);
        EXPECT_EQ(armed(echo_timeout, &slot0().timeout_num).size(), in_use ? 1u : 0u);
    }
}

} // namespace
