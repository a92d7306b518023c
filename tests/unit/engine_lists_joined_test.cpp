// Joined-AP table: insertion, removal, counters, the housekeeping sweep,
// the debug dump and clearing.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acwtp_timer.h"
#include "echo_armed.h"
#include "engine_lists_fakes.h"
#include "thread_manage_handle.h"

using namespace elt;

namespace {

// Code expected in the recorded MIB calls whose first byte is an AP status.
constexpr uint16_t kSetApStatus = 6;

class JoinedListTest : public EngineListsTest {};

// Gives a reference into the live table, not a copy, so a write through it changes what the next
// sweep or lookup sees. It takes no lock itself.
ACWTP_JOIN_LIST &slot(int i)
{
    return g_online_list->online_list[i];
}

int join(int n, int state = AC_CONFIG_UPGRADE)
{
    ACWTP_JOIN_LIST e{};
    Mac m = mac_of(n);
    Ip ip = ip_of(n);
    memcpy(e.ap_mac, m.data(), 6);
    memcpy(e.ap_ip, ip.data(), 4);
    e.ap_status = 1;
    e.current_status = state;
    e.tag = n;
    return insert_to_wtp_listinfo(&e);
}

TEST_F(JoinedListTest, InsertTakesLowestFreeSlotAndRemovalClearsIt)
{
    for (int n : {1, 2, 3})
        ASSERT_EQ(join(n), 0);
    // APs 1 to 3 fill slots 0 to 2, so this leaves a hole at slot 1. The next join must land there
    // and not in slot 3.
    ASSERT_EQ(delete_wtp_listinfo(ip_of(2).data()), 0);
    Calls k = calls();
    EXPECT_EQ(k.arp_unbound, std::vector<Ip>{ip_of(2)});
    EXPECT_EQ(k.tags_released, std::vector<int>{2});
    EXPECT_EQ(slot(1).ap_status, 0);
    EXPECT_TRUE(armed(config_timeout, &slot(1).config_timeout).empty());

    // Moving the clock tells the new callout from a leftover one: AP 4's is due 25 seconds after
    // the start, while one left by AP 2 would be due at 20.
    g_now.tv_sec += 5;
    ASSERT_EQ(join(4), 0);
    const ACWTP_JOIN_LIST &s = slot(1);
    EXPECT_EQ(memcmp(s.ap_mac, mac_of(4).data(), 6), 0);
    EXPECT_EQ(memcmp(s.ap_ip, ip_of(4).data(), 4), 0);
    EXPECT_EQ(s.tag, 4);
    EXPECT_EQ(s.ap_status, 1);
    EXPECT_EQ(s.current_status, AC_CONFIG_UPGRADE);
    EXPECT_EQ(s.discover_num, 1);
    EXPECT_EQ(s.timeout_num + s.echo_times + s.upgrade_timeout + s.config_timeout, 0);
    // Comparing the whole vector also proves that exactly one callout is armed on this slot.
    EXPECT_EQ(armed(config_timeout, &slot(1).config_timeout), std::vector<time_t>{g_now.tv_sec + 20});
    EXPECT_EQ(acwtp_joined_node_find(ip_of(4).data(), acwtp_joined_hash_func()), &slot(1));

    uint8_t ip[4] = {0};
    // Success returns the caller's own buffer, and an unknown MAC returns null. AP 2 was removed,
    // so its MAC must no longer be found.
    EXPECT_EQ(acwtp_join_find_ip(mac_of(4).data(), ip), ip);
    EXPECT_EQ(memcmp(ip, ip_of(4).data(), 4), 0);
    EXPECT_EQ(acwtp_join_find_ip(mac_of(2).data(), ip), nullptr);
}

TEST_F(JoinedListTest, RefusedEntries)
{
    EXPECT_EQ(insert_to_wtp_listinfo(nullptr), 1001);
    ACWTP_JOIN_LIST e{};
    e.ap_status = 1;
    e.tag = 37;
    memcpy(e.ap_ip, ip_of(1).data(), 4);
    // The MAC was left at zero, and that alone gets the entry refused. Tag 37 is still released,
    // so a refused join does not use up a tag.
    EXPECT_EQ(insert_to_wtp_listinfo(&e), 255);
    EXPECT_EQ(calls().tags_released, std::vector<int>{37});
    EXPECT_EQ(slot(0).ap_status, 0);
    EXPECT_EQ(echo_callout_list, nullptr);
}

TEST_F(JoinedListTest, RepeatedDiscoveryRaisesItsAlarmOnceAtTen)
{
    ASSERT_EQ(join(1), 0);
    for (int i = 1; i <= 15; i++) {
        ASSERT_EQ(update_wtp_jioned_list_status(ip_of(1).data(), 0, UPDATE_DISCOVER_NUM), 0);
        // The join itself counts as the first discovery, so the ninth repeat brings the count to
        // 10. Later repeats must not add a second alarm.
        EXPECT_EQ(calls().alarms.size(), i >= 9 ? 1u : 0u) << "repeat " << i;
    }
    EXPECT_EQ(calls().alarms[0].type, 7);
    EXPECT_EQ(calls().alarms[0].mac, mac_of(1));
    // The count ends at 13 and not at 1 + 15 = 16, so it does not follow every repeat.
    EXPECT_EQ(slot(0).discover_num, 13);
    ASSERT_EQ(update_wtp_jioned_list_status(ip_of(1).data(), 0, 4), 0);
    EXPECT_EQ(slot(0).discover_num, 0);
}

TEST_F(JoinedListTest, EchoesStoreTheApThenAnnounceIt)
{
    ASSERT_EQ(join(1, AC_RUNNING), 0);
    // Starts with missed echoes on record, so that the first echo is seen to clear them.
    slot(0).timeout_num = 4;
    for (int echo = 1; echo <= 6; echo++) {
        ASSERT_EQ(update_wtp_jioned_list_status(ip_of(1).data(), 0, UPDATE_ECHO_STATUS), 0);
        EXPECT_EQ(slot(0).timeout_num, 0);
        Calls k = calls();
        // The second echo stores the AP and the third raises the alarm. Both sizes stay at 1
        // through the sixth echo, so neither step is repeated.
        EXPECT_EQ(k.sql.size(), echo >= 2 ? 1u : 0u) << "echo " << echo;
        EXPECT_EQ(k.alarms.size(), echo >= 3 ? 1u : 0u) << "echo " << echo;
    }
    Calls k = calls();
    EXPECT_EQ(k.sql[0].type, CONFIG_SQL_ADD_AP);
    EXPECT_EQ(k.sql[0].index, 0);
    EXPECT_EQ(k.sql[0].mac, mac_of(1));
    EXPECT_EQ(k.alarms[0].type, 4);
    EXPECT_EQ(slot(0).echo_times, 4);

    testing::internal::CaptureStdout();
    EXPECT_EQ(update_wtp_jioned_list_status(ip_of(9).data(), 0, UPDATE_CURRENT_STATUS), 1001);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("this ip is not exited"), std::string::npos);
}

// One sweep scenario: the state and counters placed in slot 0, then the expected outcome. The last
// two fields are compared only for rows that keep the slot; dropped rows fill them with zeros.
struct SweepCase {
    const char *name;
    int state, timeout_num, config_timeout, upgrade_timeout;
    bool kept;
    std::vector<std::pair<uint16_t, uint8_t>> mib; // code, status byte
    std::vector<int> alarms;
    std::vector<int> down_intervals;
    int count_after;
    int state_after, timeout_after;
};

TEST_F(JoinedListTest, SweepDropsOrKeepsSlots)
{
    // The echo limit is exclusive: a count of 5 keeps a running AP and 6 drops it. An upgrading AP
    // is exempt even at 9, and config_timeout matters only while configuration is pending. Only
    // the drop of a running AP is announced and lowers the online count; a pending one just loses
    // its slot and tag.
    const SweepCase cases[] = {
        {"running AP stops echoing", AC_RUNNING, 6, 0, 0, false, {{kSetApStatus, AP_LINK_DOWN}}, {5}, {1}, 0, 0, 0},
        {"config-pending AP passes 5 echoes", AC_CONFIG_UPGRADE, 6, 0, 0, false, {}, {}, {}, 1, 0, 0},
        {"config-pending AP times out", AC_CONFIG_UPGRADE, 0, 1, 0, false, {}, {}, {}, 1, 0, 0},
        {"upgrade overruns", AC_UPGRADE, 9, 0, 1, true, {{kSetApStatus, AP_UPGRAD_FAILED}}, {}, {}, 1, AC_RUNNING, 0},
        {"upgrading AP never times out by echo", AC_UPGRADE, 9, 0, 0, true, {}, {}, {}, 1, AC_UPGRADE, 0},
        {"running AP within limits", AC_RUNNING, 5, 1, 0, true, {}, {}, {}, 1, AC_RUNNING, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture runs this once per test, not once per row. Without the extra call, slots and
        // recordings from one row would leak into the next.
        SetUp();
        add_ap(mac_of(1), ip_of(1), AP_LINK_UP);
        ASSERT_EQ(join(1, c.state), 0);
        slot(0).timeout_num = c.timeout_num;
        slot(0).config_timeout = c.config_timeout;
        slot(0).upgrade_timeout = c.upgrade_timeout;
        // Set by hand so that each row starts from one online AP, whatever the join did to the
        // counter.
        wtp_online_num_count = 1;

        testing::internal::CaptureStdout();
        check_joined_list_status();
        std::string out = testing::internal::GetCapturedStdout();

        Calls k = calls();
        EXPECT_EQ(slot(0).ap_status, c.kept ? 1 : 0);
        EXPECT_EQ(k.tags_released, c.kept ? std::vector<int>{} : std::vector<int>{1});
        std::vector<std::pair<uint16_t, uint8_t>> mib;
        for (const auto &m : k.mib)
            mib.push_back({m.code, m.first});
        EXPECT_EQ(mib, c.mib);
        std::vector<int> alarms, downs;
        for (const auto &a : k.alarms)
            alarms.push_back(a.type);
        for (const auto &d : k.down)
            downs.push_back(d.interval);
        EXPECT_EQ(alarms, c.alarms);
        EXPECT_EQ(downs, c.down_intervals);
        // The ARP binding is removed only in the row that also raises the down alarm.
        EXPECT_EQ(k.arp_unbound.size(), c.alarms.empty() ? 0u : 1u);
        EXPECT_EQ(wtp_online_num_count.load(), c.count_after);
        if (c.kept) {
            EXPECT_EQ(slot(0).current_status, c.state_after);
            // The overrun upgrade returns to AC_RUNNING with its 9 missed echoes cleared. If they
            // stayed, the next sweep would find a running AP past the limit of 5 and drop it.
            EXPECT_EQ(slot(0).timeout_num, c.timeout_after);
            EXPECT_EQ(slot(0).upgrade_timeout, 0);
        }
        if (c.timeout_num > 5 && c.state != AC_UPGRADE) {
            EXPECT_NE(out.find("ip:[10.0.0.1] echo time out"), std::string::npos) << out;
        }
        if (c.upgrade_timeout) {
            EXPECT_NE(out.find("ip:[10.0.0.1] stat:1 upgrade time out"), std::string::npos) << out;
        }
        if (c.config_timeout && c.state == AC_CONFIG_UPGRADE) {
            EXPECT_NE(out.find("ip:[10.0.0.1] config time out"), std::string::npos) << out;
        }
    }
}

TEST_F(JoinedListTest, PendingConfigurationLosesItsSlotTwentySecondsAfterJoining)
{
    add_ap(mac_of(1), ip_of(1), AP_LINK_UP);
    ASSERT_EQ(join(1), 0);
    g_now.tv_sec += 19;
    // The order matters: this call runs the callouts that are due, which sets the slot's flag, and
    // the sweep then acts on the flag. At 19 seconds the 20-second callout is not yet due.
    echo_calltimeout();
    check_joined_list_status();
    EXPECT_EQ(slot(0).ap_status, 1);

    g_now.tv_sec += 1;
    echo_calltimeout();
    testing::internal::CaptureStdout();
    check_joined_list_status();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("config time out"), std::string::npos);
    EXPECT_EQ(slot(0).ap_status, 0);
    Calls k = calls();
    EXPECT_EQ(k.tags_released, std::vector<int>{1});
    // The AP never got past configuration, so there is no down status, alarm or ARP removal to
    // expect.
    EXPECT_TRUE(k.mib.empty());
    EXPECT_TRUE(k.alarms.empty());
    EXPECT_TRUE(k.arp_unbound.empty());
}

TEST_F(JoinedListTest, DumpWritesOneLinePerSlotInUseInSlotOrder)
{
    for (int n : {1, 2, 3, 4})
        ASSERT_EQ(join(n), 0);
    // Leaves slot 1 empty between used slots, so the dump has to skip it. AP 3 stays in slot 2 and
    // AP 4 in slot 3.
    ASSERT_EQ(delete_wtp_listinfo(ip_of(2).data()), 0);
    ASSERT_EQ(update_wtp_jioned_list_status(ip_of(4).data(), AC_RUNNING, UPDATE_CURRENT_STATUS), 0);
    {
        // The inner braces end this hold before the dump is called, so the dump finds the mutex
        // free.
        ac_lock_guard hold(g_apjioned_mutex);
        slot(2).ap_mac[0] = 0xab; // hex digits are lower case
        slot(2).ap_ip[2] = 200;
    }
    ASSERT_EQ(acwtp_join_list_print(), 0);

    // The dump is read back from under the directory named by AC_ROOT, so that variable must be
    // set before the test runs.
    std::ifstream f(std::string(getenv("AC_ROOT")) + "/var/tag.cfg");
    std::stringstream got;
    got << f.rdbuf();
    EXPECT_EQ(got.str(),
              "MAC:[02:00:00:00:00:01]\tip:[10.0.0.1]\ttag=[1]\tstatus=[3]\n"
              "MAC:[ab:00:00:00:00:03]\tip:[10.0.200.3]\ttag=[3]\tstatus=[3]\n"
              "MAC:[02:00:00:00:00:04]\tip:[10.0.0.4]\ttag=[4]\tstatus=[4]\n");
}

// A LAN address change empties the table: the tags go back to the pool and
// the callouts that point into the slots are cancelled, so a reused slot
// starts clean.
TEST_F(JoinedListTest, ClearingReleasesTagsAndCancelsCallouts)
{
    for (int n : {1, 2})
        ASSERT_EQ(join(n, AC_RUNNING), 0);
    // The two callouts point at different fields in different slots, so an empty callout list
    // afterwards shows that clearing covers both.
    acwtp_echo_timeout(echo_timeout, &slot(0).timeout_num, 20, 0);
    acwtp_echo_timeout(upgrade_timeout, &slot(1).upgrade_timeout, 600, 0);
    acwtp_join_list_del_all();
    EXPECT_EQ(slot(0).ap_status + slot(1).ap_status, 0);
    EXPECT_EQ(echo_callout_list, nullptr);
    auto tags = calls().tags_released;
    // Sorted because the order in which tags are released does not matter here.
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<int>{1, 2}));
    // Unlike a single delete, clearing the whole table removes no ARP bindings.
    EXPECT_TRUE(calls().arp_unbound.empty());
}

// Every removal cancels the callouts that point into the slot, the upgrade
// time limit included: left armed, it would flag whichever AP reuses the
// slot as an overrun upgrade.
TEST_F(JoinedListTest, RemovalsCancelEveryCalloutOfTheSlot)
{
    enum Removal { kDelete, kSweepEcho, kSweepConfig };
    for (Removal how : {kDelete, kSweepEcho, kSweepConfig}) {
        SCOPED_TRACE(how);
        SetUp();
        add_ap(mac_of(1), ip_of(1), AP_LINK_UP);
        // The sweep ignores config_timeout on a running AP, so the third path needs a slot whose
        // configuration is still pending.
        ASSERT_EQ(join(1, how == kSweepConfig ? AC_CONFIG_UPGRADE : AC_RUNNING), 0);
        acwtp_echo_timeout(echo_timeout, &slot(0).timeout_num, 20, 0);
        acwtp_echo_timeout(upgrade_timeout, &slot(0).upgrade_timeout, 600, 0);
        if (how == kDelete) {
            delete_wtp_listinfo(ip_of(1).data());
        } else {
            // Only the counter for the chosen path is raised, so the slot is dropped for that
            // reason alone. Six is the first count past the echo limit.
            slot(0).timeout_num = how == kSweepEcho ? 6 : 0;
            slot(0).config_timeout = how == kSweepConfig ? 1 : 0;
            wtp_online_num_count = 1;
            testing::internal::CaptureStdout();
            check_joined_list_status();
            testing::internal::GetCapturedStdout();
        }
        ASSERT_EQ(slot(0).ap_status, 0);
        EXPECT_EQ(echo_callout_list, nullptr);
    }
}

// A dropped AP is counted down once when the resend give-up and another
// thread (here the sweep, run inside the ARP removal) drop it together.
TEST_F(JoinedListTest, GiveUpAndSweepRacingCountTheApDownOnce)
{
    add_ap(mac_of(1), ip_of(1), AP_LINK_UP);
    ASSERT_EQ(join(1, AC_RUNNING), 0);
    wtp_online_num_count = 1;
    // The fake runs this hook in the middle of the give-up, which reproduces the interleaving on
    // one thread, the same way each run.
    g_arp_unbind_hook = [](const uint8_t *) {
        // Cleared first because the sweep below can itself remove an ARP binding, which would
        // enter this hook again.
        g_arp_unbind_hook = nullptr;
        slot(0).timeout_num = 6;
        check_joined_list_status();
    };
    // The entry lives on the stack, so the called function must leave the list's nodes for its
    // caller to free.
    struct mac_list m;
    memcpy(m.ethaddr, mac_of(1).data(), 6);
    struct list_node head;
    INIT_LIST_HEAD(&head);
    list_add(&m.list, &head);
    testing::internal::CaptureStdout();
    msged_queue_mac_status_change(&head);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(slot(0).ap_status, 0);
    // The count started at 1, so a single decrement gives 0 and a second one would go past it.
    EXPECT_EQ(wtp_online_num_count.load(), 0);
}

} // namespace
