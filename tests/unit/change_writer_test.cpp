// The writer thread: its slot in the thread table and its pool, an entry
// queued before it started, and entries written in queue order.
#include <pthread.h>

#include <gtest/gtest.h>

#include "ac_mib_update.h"
#include "acwtp_main.h"
#include "change_test_util.h"

using namespace chtest;

namespace {

// A record's sql_flag turns 1 once the writer has written it in full (under
// g_apconfig_mutex), so it tells when the writer got that far without
// reading the file while the writer writes it.
bool written(const Mac &mac)
{
    ac_lock_guard lock(g_apconfig_mutex);
    APCONFIG *n = find_locked(mac);
    return n && n->sql_flag == 1;
}

TEST(Writer, DrainsWhatWasQueuedBeforeItStartedAndKeepsOrder)
{
    const Mac second = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
    fresh_db();
    add_reference_ap();
    // The control-socket thread may queue before the writer runs.
    ASSERT_EQ(sql_flash_queue_in(CONFIG_SQL_ADD_AP, 0, kMac.data()), 0);

    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, thread_write_flash, nullptr), 0);
    pthread_detach(t);
    ASSERT_TRUE(actest::wait_until([&] { return written(kMac); }));
    EXPECT_EQ(snapshot().count("ssid9.apmac"), 1u);
    EXPECT_EQ(g_ac_pthread[PTHREAD_AC_SQL].mempool.load(), sql_flash_pool());
    EXPECT_EQ(g_ac_pthread[PTHREAD_AC_SQL].mempool_1.load(), nullptr);

    // A change, then a second AP: once the second is written, so is the change.
    const uint8_t led = 0;
    ASSERT_EQ(apconfig_mib_update(0x0404, kMac.data(), &led), 0);
    add_reference_ap(second);
    ASSERT_EQ(sql_flash_queue_in(CONFIG_SQL_ADD_AP, 0, second.data()), 0);
    ASSERT_TRUE(actest::wait_until([&] { return written(second); }));
    EXPECT_EQ(snapshot()["basic.ledstatus"], "0");
    EXPECT_EQ(snapshot(second)["basic.ledstatus"], "1");
}

} // namespace
