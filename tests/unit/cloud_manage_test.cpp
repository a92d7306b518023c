// The cloud edition's transport and joined-AP table, built with the edition
// switch: the port from the settings file, the running-AP count when an AP
// is deleted, a full table under a flood of discovery requests, the source
// an entry keeps against datagrams from elsewhere, and the table of
// requests whose answers are awaited.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_sql_ap.h"
#include "ap_eth_proto.h"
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

// An entry admitted from ip:port at 1000 ms, in `state`.
ACWTP_JOIN_LIST admitted_entry(const uint8_t ip[4], int port, int state)
{
    ACWTP_JOIN_LIST e;
    memset(&e, 0, sizeof e);
    memcpy(e.ap_ip, ip, 4);
    e.port = port;
    e.ap_status = 1;
    e.current_status = state;
    e.heard_ms = 1000;
    return e;
}

// A running or upgrading entry keeps its established source: a datagram
// from any other source moves nothing while that source was heard within
// the window; once it has been silent that long, the next source is
// followed, and the source left is kept as the former one, which takes the
// entry back. An entry waiting for its report follows every source. Each
// case: the entry admitted from A at 1000 in a state, then datagrams
// (source, time in ms, a portal check or not) with a window of 30000; the
// verdict of the last one and the source the entry holds then. Every
// datagram found ELSEWHERE leaves the entry byte for byte as it was, apart
// from the candidate it sets (unless a portal check). A is
// the AP's source, B another port of its address, C another address.
TEST_F(CloudManage, AnEntryKeepsItsEstablishedSourceWhileItIsHeard)
{
    struct Source {
        uint8_t ip[4];
        int port;
    };
    const Source A = {{10, 77, 0, 9}, 40000}, B = {{10, 77, 0, 9}, 40001}, C = {{10, 77, 0, 66}, 40000};
    struct Heard {
        Source from;
        int64_t at;
        bool portal = false;
    };
    struct Case {
        const char *what;
        int state;
        std::vector<Heard> heard;
        int verdict;
        Source holds;
    } cases[] = {
        {"the AP speaks from its own source", AC_RUNNING, {{A, 90000}}, CLOUD_SOURCE_OWN, A},
        {"another port while the AP talks", AC_RUNNING, {{A, 90000}, {B, 100000}}, CLOUD_SOURCE_ELSEWHERE, A},
        {"another address while the AP talks", AC_RUNNING, {{A, 90000}, {C, 100000}}, CLOUD_SOURCE_ELSEWHERE, A},
        {"a forger at 1 s and the AP restarting at its own source",
         AC_RUNNING,
         {{A, 70000}, {B, 71000}, {B, 72000}, {B, 99000}, {A, 100000}},
         CLOUD_SOURCE_OWN,
         A},
        {"a forger every 20 s and the AP restarting at its own source",
         AC_RUNNING,
         {{A, 60000}, {B, 65000}, {A, 80000}, {B, 85000}, {A, 100000}},
         CLOUD_SOURCE_OWN,
         A},
        {"forged datagrams never keep the AP's source heard",
         AC_RUNNING,
         {{A, 60000}, {B, 80000}, {B, 89000}, {C, 95000}},
         CLOUD_SOURCE_FOLLOWED,
         C},
        {"the AP silent for the window: its new port is followed", AC_RUNNING, {{A, 60000}, {B, 80000}, {B, 100000}},
         CLOUD_SOURCE_FOLLOWED, B},
        {"followed: the new source is the established one", AC_RUNNING, {{A, 60000}, {B, 95000}, {C, 100000}},
         CLOUD_SOURCE_ELSEWHERE, B},
        {"back from its former source after another took it in a silence",
         AC_RUNNING,
         {{A, 10000}, {C, 50000}, {C, 90000}, {A, 100000}},
         CLOUD_SOURCE_FOLLOWED,
         A},
        {"back at the former source, the other is elsewhere again",
         AC_RUNNING,
         {{A, 10000}, {C, 50000}, {A, 60000}, {C, 70000}},
         CLOUD_SOURCE_ELSEWHERE,
         A},
        {"a source taken in a silence never becomes a former one",
         AC_RUNNING,
         {{A, 10000}, {C, 50000}, {B, 90000}, {C, 95000}},
         CLOUD_SOURCE_ELSEWHERE,
         B},
        {"a portal check from elsewhere moves nothing, even in a silence", AC_RUNNING, {{A, 10000}, {C, 100000, true}},
         CLOUD_SOURCE_ELSEWHERE, A},
        {"a portal check from the AP's source keeps it heard",
         AC_RUNNING,
         {{A, 10000}, {A, 60000, true}, {B, 80000}},
         CLOUD_SOURCE_ELSEWHERE,
         A},
        {"the clock set back far: a time far ahead is no recent one", AC_RUNNING, {{A, 200000}, {B, 100000}},
         CLOUD_SOURCE_FOLLOWED, B},
        {"the clock set back a little: still recent", AC_RUNNING, {{A, 110000}, {B, 100000}}, CLOUD_SOURCE_ELSEWHERE,
         A},
        {"upgrading, heard", AC_UPGRADE, {{A, 90000}, {B, 100000}}, CLOUD_SOURCE_ELSEWHERE, A},
        {"upgrading, silent", AC_UPGRADE, {{A, 60000}, {B, 100000}}, CLOUD_SOURCE_FOLLOWED, B},
        {"waiting for its report: every source followed", AC_CONFIG_UPGRADE, {{A, 90000}, {B, 100000}},
         CLOUD_SOURCE_FOLLOWED, B},
    };
    for (const Case &c : cases) {
        ACWTP_JOIN_LIST e = admitted_entry(A.ip, A.port, c.state);
        int verdict = -1;
        for (const Heard &h : c.heard) {
            ACWTP_JOIN_LIST before = e;
            verdict = cloud_joined_source_note(&e, h.from.ip, h.from.port, h.at, 30000, !h.portal);
            if (verdict == CLOUD_SOURCE_ELSEWHERE) {
                if (!h.portal) { // kept aside as the candidate, nothing else
                    memcpy(before.cand_ip, h.from.ip, 4);
                    before.cand_port = h.from.port;
                    before.cand_ms = h.at;
                }
                EXPECT_EQ(memcmp(&before, &e, sizeof e), 0) << c.what << ": a datagram from elsewhere moved it";
            }
        }
        EXPECT_EQ(verdict, c.verdict) << c.what;
        EXPECT_EQ(memcmp(e.ap_ip, c.holds.ip, 4), 0) << c.what;
        EXPECT_EQ(e.port, c.holds.port) << c.what;
    }
}

// The candidate: the newest other source heard while the established one
// was, taken at once (no datagram needed) when the established source has
// been silent for the window and the candidate was heard after it and
// within the window. Each case: the entry admitted from A at 1000, then
// datagrams (source, time in ms, a portal check or not) and settles (at a
// time), with a window of 30000; whether the last settle moved the entry,
// the source it holds then and the time it was heard. A is the AP's old
// source, B its new one (or a forger's), C another.
TEST_F(CloudManage, AnEntryFollowsItsCandidateOnceItsSourceIsSilent)
{
    struct Source {
        uint8_t ip[4];
        int port;
    };
    const Source A = {{10, 77, 0, 9}, 40000}, B = {{10, 77, 0, 9}, 40001}, C = {{10, 77, 0, 66}, 40000};
    struct Step {
        Source from; // ignored by a settle
        int64_t at;
        enum { datagram, portal, settle } kind = datagram;
    };
    struct Case {
        const char *what;
        int state;
        std::vector<Step> steps;
        bool moved;
        Source holds;
        int64_t heard;
    } cases[] = {
        {"rebound: the old source silent for the window, the new one heard since",
         AC_RUNNING,
         {{A, 60000}, {B, 80000}, {A, 95000, Step::settle}},
         true, B, 80000},
        {"the old source still heard", AC_RUNNING, {{A, 70000}, {B, 80000}, {A, 95000, Step::settle}}, false, A,
         70000},
        {"a forger every second while the AP echoes every 20 s",
         AC_RUNNING,
         {{A, 60000}, {B, 61000}, {B, 79000}, {A, 80000}, {B, 81000}, {B, 99000}, {A, 99500, Step::settle}},
         false, A, 80000},
        {"the newest other source is the candidate",
         AC_RUNNING,
         {{A, 60000}, {C, 70000}, {B, 80000}, {A, 95000, Step::settle}},
         true, B, 80000},
        {"the candidate older than the source's last datagram",
         AC_RUNNING,
         {{A, 40000}, {B, 50000}, {A, 60000}, {A, 95000, Step::settle}},
         false, A, 60000},
        {"the candidate silent for the window too",
         AC_RUNNING,
         {{A, 40000}, {B, 50000}, {A, 85000, Step::settle}},
         false, A, 40000},
        {"a portal check is no candidate", AC_RUNNING, {{A, 60000}, {C, 80000, Step::portal}, {A, 95000, Step::settle}},
         false, A, 60000},
        {"upgrading, rebound", AC_UPGRADE, {{A, 60000}, {B, 80000}, {A, 95000, Step::settle}}, true, B, 80000},
        {"taken once only",
         AC_RUNNING,
         {{A, 60000}, {B, 80000}, {A, 95000, Step::settle}, {A, 96000, Step::settle}},
         false, B, 80000},
        {"the old source speaking again takes the entry back, as a former one",
         AC_RUNNING,
         {{A, 60000}, {B, 80000}, {A, 95000, Step::settle}, {A, 96000}, {A, 97000, Step::settle}},
         false, A, 96000},
    };
    for (const Case &c : cases) {
        ACWTP_JOIN_LIST e = admitted_entry(A.ip, A.port, c.state);
        bool moved = false;
        for (const Step &s : c.steps) {
            if (s.kind == Step::settle)
                moved = cloud_joined_candidate_settle(&e, s.at, 30000);
            else
                cloud_joined_source_note(&e, s.from.ip, s.from.port, s.at, 30000, s.kind == Step::datagram);
        }
        EXPECT_EQ(moved, c.moved) << c.what;
        EXPECT_EQ(memcmp(e.ap_ip, c.holds.ip, 4), 0) << c.what;
        EXPECT_EQ(e.port, c.holds.port) << c.what;
        EXPECT_EQ(e.heard_ms, c.heard) << c.what;
    }
}

// Through the table, now: a running or upgrading entry just admitted (heard
// from its source) finds a datagram from another port elsewhere, and
// follows it once the window is over; an entry still waiting for its report
// follows it at once. Asking changes nothing; a MAC without an entry gives
// -1.
TEST_F(CloudManage, SourceOfADatagramThroughTheTable)
{
    const uint8_t own[4] = {10, 77, 0, 9}, other[4] = {10, 77, 0, 66};
    struct Case {
        const char *what;
        int state; // -1: no entry
        int64_t window_ms;
        int verdict;
    } cases[] = {
        {"running", AC_RUNNING, 60000, CLOUD_SOURCE_ELSEWHERE},
        {"upgrading", AC_UPGRADE, 60000, CLOUD_SOURCE_ELSEWHERE},
        {"running, silent longer than the window", AC_RUNNING, -1, CLOUD_SOURCE_FOLLOWED},
        {"upgrading, silent longer than the window", AC_UPGRADE, -1, CLOUD_SOURCE_FOLLOWED},
        {"waiting for its report", AC_CONFIG_UPGRADE, 60000, CLOUD_SOURCE_FOLLOWED},
        {"not joined", -1, 60000, -1},
    };
    int n = 0;
    for (const Case &c : cases) {
        const Mac ap = mac_of(++n);
        if (c.state >= 0)
            join(ap, c.state);
        int state = -2;
        EXPECT_EQ(cloud_joined_source(ap.data(), own, 40000, c.window_ms, true, false, false, &state),
                  c.state < 0 ? -1 : CLOUD_SOURCE_OWN)
            << c.what;
        EXPECT_EQ(state, c.state) << c.what;
        EXPECT_EQ(cloud_joined_source(ap.data(), other, 40000, c.window_ms, true, false, false, nullptr), c.verdict)
            << c.what << ": asked";
        EXPECT_EQ(cloud_joined_source(ap.data(), other, 40000, c.window_ms, true, true, false, nullptr), c.verdict)
            << c.what << ": noted";
        if (c.verdict == CLOUD_SOURCE_FOLLOWED) {
            uint8_t ip[4] = {0};
            ASSERT_NE(acwtp_join_find_ip(ap.data(), ip), nullptr);
            EXPECT_EQ(memcmp(ip, other, 4), 0) << c.what;
        }
    }
}

// A model learned from a discovery request is stored once; later requests
// of that model are answered from memory, with no statement (a row taken
// out of the file behind the daemon's back stays out, where a statement
// would have put it back). A store that failed is tried again at the next
// request. A model loaded from the file at start is not stored again.
TEST_F(CloudManage, ALearnedModelIsStoredOnceAndAFailedStoreIsTriedAgain)
{
    auto discover = [](uint16_t type) {
        alignas(CLOUD_AP_UDP_PKT) uint8_t buf[CLOUD_AP_HDR_LEN + sizeof(AP_PRODUCT_INFO)] = {};
        auto *req = reinterpret_cast<CLOUD_AP_UDP_PKT *>(buf);
        const Mac mac = mac_of(type);
        memcpy(req->ap_mac, mac.data(), 6);
        req->ap_proto_type = 4;
        req->pkt_type = CLOUD_PKT_ORDINARY;
        req->ap_type = type;
        req->vendor = CLOUD_AP_VENDOR;
        req->msg_type = VARNO_APDiscoveryReq;
        req->msg_length = sizeof(AP_PRODUCT_INFO);
        AP_PRODUCT_INFO info;
        memset(&info, 0, sizeof info);
        snprintf(reinterpret_cast<char *>(info.ap_name), sizeof info.ap_name, "PN-%u", type);
        info.product_id = 0x1000u + type;
        info.ssid_num_24g = 2;
        info.rf_num = 1;
        info.ap_type = type;
        memcpy(req->msg_data, &info, sizeof info);
        CLOUD_AP_UDP_PKT answer;
        EXPECT_EQ(assem_discvr_resp_pkt(req, &answer), AC_RET_OK);
        EXPECT_EQ(answer.msg_type, VARNO_APDiscoveryResp);
    };
    auto rows = [](uint16_t type) {
        return sqltest::raw_column(sqltest::kApFile,
                                   "select count(*) from ap_product_info where ap_type=" + std::to_string(type))
            .at(0);
    };
    for (uint16_t t : {150, 151, 152})
        memset(&g_ap_product[t], 0, sizeof g_ap_product[t]); // free rows, as at start

    discover(150);
    EXPECT_EQ(rows(150), "1");
    EXPECT_TRUE(ap_product_stored(150));
    sqltest::raw_exec(sqltest::kApFile, "delete from ap_product_info where ap_type=150");
    discover(150);
    EXPECT_EQ(rows(150), "0") << "a statement ran for a model already stored";

    // The table out of reach: the store fails and is tried again.
    sqltest::raw_exec(sqltest::kApFile, "alter table ap_product_info rename to held_aside");
    discover(151);
    EXPECT_EQ(g_ap_product[151].ap_type, 151) << "learned in memory all the same";
    EXPECT_FALSE(ap_product_stored(151));
    sqltest::raw_exec(sqltest::kApFile, "alter table held_aside rename to ap_product_info");
    discover(151);
    EXPECT_EQ(rows(151), "1");
    EXPECT_TRUE(ap_product_stored(151));

    // Loaded at start: known to be stored.
    sqltest::raw_exec(sqltest::kApFile, "insert into ap_product_info values(152,'PN-152',4248,2,0,1,0)");
    ASSERT_EQ(load_apconfig_ap_product(), 0);
    EXPECT_TRUE(ap_product_stored(152));
    sqltest::raw_exec(sqltest::kApFile, "delete from ap_product_info where ap_type=152");
    discover(152);
    EXPECT_EQ(rows(152), "0");

    for (uint16_t t : {150, 151, 152})
        memset(&g_ap_product[t], 0, sizeof g_ap_product[t]);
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
