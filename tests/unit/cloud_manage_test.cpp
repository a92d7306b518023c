// The cloud edition's transport and joined-AP table, built with the edition
// switch: the port from the settings file, the running-AP count when an AP
// is deleted, a full table under a flood of discovery requests, and the
// table of requests whose answers are awaited.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "acwtp_msg.h"
#include "acwtp_timer.h"
#include "cgi_ap_ops.h"
#include "cloud_await.h"
#include "cloud_manage.h"
#include "config_ap_type.h"
#include "main.h"
#include "sql_test_util.h"

namespace {

using Mac = std::array<uint8_t, 6>;

Mac mac_of(int n)
{
    return {0x02, 0x00, 0x00, 0x07, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

void add_record(const Mac &mac)
{
    APCONFIG *ap = apconfig_alloc();
    ASSERT_NE(ap, nullptr);
    memcpy(ap->ethaddr, mac.data(), 6);
    ap->proto_vendor = 4;
    ap->ap_type = 3;
    ap->status = AP_LINK_UP;
    ac_lock_guard hold(g_apconfig_mutex);
    apconfig_hnode_add(ap);
}

// An entry of the joined-AP table in `state`, as discovery and the packet
// worker leave it.
void join(const Mac &mac, int state, uint8_t last_ip_byte = 9)
{
    ACWTP_JOIN_LIST e;
    memset(&e, 0, sizeof e);
    memcpy(e.ap_mac, mac.data(), 6);
    const uint8_t ip[4] = {10, 77, 0, last_ip_byte};
    memcpy(e.ap_ip, ip, 4);
    e.port = 40000;
    e.ap_status = 1;
    e.current_status = AC_CONFIG_UPGRADE;
    ASSERT_EQ(insert_to_wtp_listinfo(&e), 0);
    if (state != AC_CONFIG_UPGRADE) {
        ASSERT_EQ(update_wtp_jioned_list_status(mac.data(), state, UPDATE_CURRENT_STATUS), 0);
    }
}

int joined_state(const Mac &mac)
{
    ac_lock_guard hold(g_apjioned_mutex);
    const ACWTP_JOIN_LIST *s = acwtp_joined_node_find_locked(mac.data());
    return s ? s->current_status : -1;
}

class CloudManage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sqltest::root(); // AC_ROOT set before anything reads it
        apmgrd_install_ops();
        apconfig_htable_init();
        acwtp_joined_htable_init();
    }
    void SetUp() override
    {
        ASSERT_TRUE(sqltest::fresh_files());
        wtp_online_num_count = 0;
        cloud_await_clear();
    }
    void TearDown() override
    {
        acwtp_join_list_del_all();
        apconfig_del_all();
        echo_timeout_delall();
        acwtp_msg_list_del_all();
        sqltest::remove_files();
        sqltest::root().write(CLOUD_SETTINGS_FILE, "");
    }
};

// The port comes from key "port" of "/var/config_cloud_ac.cfg" when it is a
// port the socket can be bound to; anything else gives the default 5000.
TEST_F(CloudManage, PortFromTheSettingsFileElseTheDefault)
{
    struct Case {
        const char *file; // null: no file
        uint32_t port;
        int ret;
    } cases[] = {
        {"port=6123\n", 6123, 0},
        {"[cloud]\nhost = ac.example\nport = 7001\n", 7001, 0},
        {"port=65535\n", 65535, 0},
        {"port=1\n", 1, 0},
        {nullptr, 5000, 255},
        {"host=1.2.3.4\n", 5000, 255},           // no key
        {"port=\n", 5000, 255},                  // empty
        {"port=abc\n", 5000, 255},               // not a number
        {"port=61x23\n", 5000, 255},             // trailing text
        {"port=-6123\n", 5000, 255},
        {"port=0\n", 5000, 255},
        {"port=65536\n", 5000, 255},
        {"port=4294973419\n", 5000, 255},        // 6123 beyond 2^32
        {"port=000000000000000000000000000006123\n", 5000, 255}, // 33 characters
        {"port=00000000000000000000000000006123\n", 6123, 0},    // 32 characters
    };
    for (const Case &c : cases) {
        const std::string path = sqltest::root().path(CLOUD_SETTINGS_FILE);
        if (c.file)
            sqltest::root().write(CLOUD_SETTINGS_FILE, c.file);
        else
            std::remove(path.c_str());
        ac_port = 1;
        EXPECT_EQ(init_local_port(), c.ret) << (c.file ? c.file : "(no file)");
        EXPECT_EQ(ac_port, c.port) << (c.file ? c.file : "(no file)");
    }
}

// Deleting an AP (code 16) removes its joined entry; the running-AP count
// goes down only for an entry that was counted (running or upgrading), never
// for one still waiting for its configuration report.
TEST_F(CloudManage, DeletingAnApLowersTheRunningCountOnlyForACountedEntry)
{
    struct Case {
        const char *what;
        int state; // -1: no entry
        int count_after;
    } cases[] = {
        {"waiting for its report", AC_CONFIG_UPGRADE, 5},
        {"running", AC_RUNNING, 4},
        {"upgrading", AC_UPGRADE, 4},
        {"not joined", -1, 5},
    };
    int n = 0;
    for (const Case &c : cases) {
        const Mac mac = mac_of(++n);
        add_record(mac);
        if (c.state >= 0)
            join(mac, c.state);
        wtp_online_num_count = 5;
        std::vector<uint8_t> buf(sizeof(AC_MSG_PKT) + 6, 0);
        auto *req = reinterpret_cast<AC_MSG_PKT *>(buf.data());
        req->ac_msg_type = DELETE_AP_REQ;
        req->ap_num = 1;
        req->msg_data_len = 6;
        memcpy(req->data, mac.data(), 6);
        EXPECT_EQ(set_ap_delete(req), 0) << c.what;
        EXPECT_EQ(joined_state(mac), -1) << c.what;
        EXPECT_EQ(wtp_online_num_count.load(), c.count_after) << c.what;
    }
}

// With all 512 slots in use, a new AP takes the slot of the entry that has
// waited longest for its report; running and upgrading entries are never
// displaced, so with none waiting the new AP is not admitted.
TEST_F(CloudManage, FullTableGivesTheOldestWaitingSlotToANewAp)
{
    // 400 running, then 100 waiting, then 12 upgrading: full.
    for (int i = 0; i < 512; i++)
        join(mac_of(i), i < 400 ? AC_RUNNING : i < 500 ? AC_CONFIG_UPGRADE : AC_UPGRADE);
    const Mac fresh = mac_of(1000);
    join(fresh, AC_CONFIG_UPGRADE);
    EXPECT_EQ(joined_state(fresh), AC_CONFIG_UPGRADE);
    EXPECT_EQ(joined_state(mac_of(400)), -1) << "the oldest waiting entry gave up its slot";
    EXPECT_EQ(joined_state(mac_of(401)), AC_CONFIG_UPGRADE);
    // The next new AP displaces the next oldest, not the one just admitted.
    join(mac_of(1001), AC_CONFIG_UPGRADE);
    EXPECT_EQ(joined_state(mac_of(401)), -1);
    EXPECT_EQ(joined_state(fresh), AC_CONFIG_UPGRADE);
    for (int i : {0, 399, 500, 511})
        EXPECT_NE(joined_state(mac_of(i)), -1) << i;

    // Every waiting entry turned running: nobody is displaced any more.
    for (int i = 402; i < 500; i++)
        ASSERT_EQ(update_wtp_jioned_list_status(mac_of(i).data(), AC_RUNNING, UPDATE_CURRENT_STATUS), 0);
    ASSERT_EQ(update_wtp_jioned_list_status(fresh.data(), AC_RUNNING, UPDATE_CURRENT_STATUS), 0);
    ASSERT_EQ(update_wtp_jioned_list_status(mac_of(1001).data(), AC_RUNNING, UPDATE_CURRENT_STATUS), 0);
    join(mac_of(1002), AC_CONFIG_UPGRADE);
    EXPECT_EQ(joined_state(mac_of(1002)), -1);
    for (int i = 0; i < 512; i++) {
        if (i != 400 && i != 401) {
            EXPECT_NE(joined_state(mac_of(i)), -1) << i;
        }
    }
}

// A discovery request for a running AP is ignored while the AP is heard
// from its own address within the echo window, when it comes from another
// address or port; from the AP's own source it is always taken.
TEST_F(CloudManage, DiscoveryFromElsewhereIgnoredWhileTheRunningApIsHeard)
{
    const Mac ap = mac_of(1);
    join(ap, AC_RUNNING, 9);
    const uint8_t own[4] = {10, 77, 0, 9}, other[4] = {10, 77, 0, 66};
    struct Case {
        const char *what;
        const uint8_t *ip;
        int port;
        int64_t window_ms;
        bool ignored;
    } cases[] = {
        {"other address", other, 40000, 60000, true},
        {"other port", own, 40001, 60000, true},
        {"its own source", own, 40000, 60000, false},
        {"silent longer than the window", other, 40000, -1, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cloud_joined_discovery_ignored(ap.data(), c.ip, c.port, c.window_ms), c.ignored) << c.what;
    // Waiting or upgrading entries are as the Part has them.
    ASSERT_EQ(update_wtp_jioned_list_status(ap.data(), AC_CONFIG_UPGRADE, UPDATE_CURRENT_STATUS), 0);
    EXPECT_FALSE(cloud_joined_discovery_ignored(ap.data(), other, 40000, 60000));
    EXPECT_FALSE(cloud_joined_discovery_ignored(mac_of(2).data(), other, 40000, 60000)) << "no entry";
}

// An answer counts once, only for a request of its kind sent to that AP,
// and only from the address and port the request went to.
TEST_F(CloudManage, AnswersCountOnlyWhenAwaitedAndFromWhereTheRequestWent)
{
    const Mac ap = mac_of(1), other_ap = mac_of(2);
    const uint8_t to[4] = {203, 0, 113, 5}, elsewhere[4] = {198, 51, 100, 7};
    auto answer = [&](const Mac &mac, uint16_t type, uint16_t seq) {
        CLOUD_AP_UDP_PKT h;
        memset(&h, 0, sizeof h);
        memcpy(h.ap_mac, mac.data(), 6);
        h.msg_type = type;
        h.seq_num = seq;
        return h;
    };
    // A restart (4) with sequence 17 and a configuration (7, flagged 0x200)
    // with sequence 18, both to 203.0.113.5:41000.
    cloud_await_sent(ap.data(), 0x0004, 17, to, 41000);
    cloud_await_sent(ap.data(), 0x0207, 18, to, 41000);
    cloud_await_sent(ap.data(), 0x001A, 19, to, 41000); // a portal push awaits nothing

    struct Case {
        const char *what;
        Mac mac;
        uint16_t type, seq;
        const uint8_t *ip;
        uint16_t port;
        bool counts;
    } cases[] = {
        {"restart from another port", ap, 0x0104, 17, to, 41001, false},
        {"restart from another address", ap, 0x0104, 17, elsewhere, 41000, false},
        {"restart of another sequence", ap, 0x0104, 16, to, 41000, false},
        {"restart for another AP", other_ap, 0x0104, 17, to, 41000, false},
        {"restore answering the restart", ap, 0x0005, 17, to, 41000, false},
        {"configuration answering the restart", ap, 0x0107, 17, to, 41000, false},
        {"the restart's answer", ap, 0x0104, 17, to, 41000, true},
        {"the same again", ap, 0x0104, 17, to, 41000, false},
        {"the configuration's answer, leaving flag", ap, 0x0107, 18, to, 41000, true},
        {"simple configuration never sent", ap, 0x0010, 18, to, 41000, false},
        {"upgrade answer, no upgrade asked", ap, 0x0006, 20, to, 41000, false},
        {"upgrade result, no upgrade accepted", ap, 0x0016, 0, to, 41000, false},
        {"an echo is no answer", ap, 0x0000, 5, elsewhere, 1, true},
        {"a portal check is no answer", ap, 0x0018, 5, elsewhere, 1, true},
    };
    for (const Case &c : cases) {
        CLOUD_AP_UDP_PKT h = answer(c.mac, c.type, c.seq);
        EXPECT_EQ(cloud_await_answer(&h, c.ip, c.port), c.counts) << c.what;
    }

    // Upgrade: two requests went out (the second one at a new port); the
    // answer counts from the latest destination, whatever its sequence, and
    // then the results count from there alone.
    cloud_await_sent(ap.data(), 0x0006, 30, to, 41000);
    cloud_await_sent(ap.data(), 0x0006, 31, to, 42000);
    struct Step {
        const char *what;
        uint16_t type, seq, port;
        bool counts;
    } steps[] = {
        {"result before the answer", 0x0016, 0, 42000, false},
        {"answer at the old port", 0x0006, 30, 41000, false},
        {"answer at the latest", 0x0006, 30, 42000, true},
        {"answer again", 0x0006, 31, 42000, false},
        {"result from elsewhere", 0x0016, 9, 42001, false},
        {"result 0", 0x0016, 9, 42000, true},
        {"result 2", 0x0016, 10, 42000, true},
    };
    for (const Step &s : steps) {
        CLOUD_AP_UDP_PKT h = answer(ap, s.type, s.seq);
        EXPECT_EQ(cloud_await_answer(&h, to, s.port), s.counts) << s.what;
    }
}

// The table is bounded: a flood of noted requests for many APs keeps the
// newest of each bucket; what it dropped is no longer awaited.
TEST_F(CloudManage, AwaitedRequestsAreBounded)
{
    const uint8_t to[4] = {203, 0, 113, 5};
    for (int i = 0; i < 100000; i++)
        cloud_await_sent(mac_of(i % 20000).data(), 7, static_cast<uint16_t>(i / 20000), to, 41000);
    // The latest request of the last AP still counts.
    CLOUD_AP_UDP_PKT h;
    memset(&h, 0, sizeof h);
    const Mac last = mac_of(19999);
    memcpy(h.ap_mac, last.data(), 6);
    h.msg_type = 7;
    h.seq_num = 4;
    EXPECT_TRUE(cloud_await_answer(&h, to, 41000));
}

} // namespace
