// AP table: hash, lookups, releases, pruning, counters, model table, value checks.
#include "ac_mib.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using Mac = std::array<uint8_t, 6>;

// ---- Recording versions of the neighbouring modules' services ----

namespace {

// The MAC is held by value, so a test can still compare it after the AP record that supplied the
// pointer has been freed.
struct SqlCall {
    int type;
    int index;
    Mac mac;
};

// One recorded hand-over of clients to be taken offline, with the addresses copied one by one out
// of the caller's packed array.
struct DownCall {
    std::vector<Mac> clients;
    Mac ap;
    int interval;
};

// Guards both vectors below, because the reader thread of the threading test reaches
// record_client_down while the main thread works on the table. The tests that read the vectors do
// so without it, as they start no second thread.
std::mutex g_calls_mutex;
std::vector<SqlCall> g_sql_calls;
std::vector<DownCall> g_down_calls;

} // namespace

// Stands in for the database queue: it stores the request and reports success with 0. It has to
// stay outside the unnamed namespace to have external linkage. ethaddr must point to six readable
// bytes.
int sql_flash_queue_in(int type, int index, const uint8_t *ethaddr)
{
    std::lock_guard<std::mutex> lock(g_calls_mutex);
    SqlCall c{type, index, {}};
    memcpy(c.mac.data(), ethaddr, 6);
    g_sql_calls.push_back(c);
    return 0;
}

namespace {

// client_mac is a packed run of num six-byte addresses, so client i starts at offset 6 * i; three
// clients mean 18 bytes are read. The copies let a test check the addresses after the caller's
// buffer is gone.
int record_client_down(const uint8_t *client_mac, int num, const uint8_t *eth_mac, int interval)
{
    std::lock_guard<std::mutex> lock(g_calls_mutex);
    DownCall c;
    for (int i = 0; i < num; i++) {
        Mac m;
        memcpy(m.data(), client_mac + 6 * i, 6);
        c.clients.push_back(m);
    }
    memcpy(c.ap.data(), eth_mac, 6);
    c.interval = interval;
    g_down_calls.push_back(c);
    return 255;
}

// A PMK-R0 node as the key handler keeps them: link, then the 54-byte record.
struct pmk_node {
    // The link comes ahead of the record, whose three fields make up the 54 bytes: 6 + 32 + 16.
    struct list_node list;
    uint8_t sta_mac[6];
    uint8_t pmk_r0[32];
    uint8_t pmk_r0_name[16];
};

// Turns a test number into an address. Just the low 16 bits of n count, so numbers up to 65535
// give distinct MACs: mac_of(3000) ends in 0b:b8. A different first byte keeps client addresses
// apart from those of APs built from the same numbers.
Mac mac_of(unsigned n, uint8_t first = 0x00)
{
    // Varies bytes 4 and 5, which the bucket function spreads best; byte 2
    // stays 0 so that it masks nothing.
    return Mac{first, 0x00, 0x00, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

// Builds a record and hashes it in. The MAC must be set before apconfig_hnode_add, since lookups
// go to the bucket derived from it. The function takes g_apconfig_mutex itself, so a test that
// holds the mutex lets go of it before calling.
APCONFIG *add_ap(const Mac &mac, uint16_t ap_type = 4, uint8_t status = AP_LINK_UP)
{
    APCONFIG *node = apconfig_alloc();
    EXPECT_NE(node, nullptr);
    memcpy(node->ethaddr, mac.data(), 6);
    node->ap_type = ap_type;
    node->status = status;
    ac_lock_guard lock(g_apconfig_mutex);
    apconfig_hnode_add(node);
    return node;  // for filling in before any other thread runs
}

// Answers with a bool instead of the node, so no pointer into the table outlives the lock.
bool in_table(const Mac &mac)
{
    ac_lock_guard lock(g_apconfig_mutex);
    return apconfig_hnode_find(mac.data(), apconfig_hash_func(mac.data())) != nullptr;
}

// Counts the records of any status. The two variables must start at 0 because obtain_ap_num adds
// to what it is given.
int count_records()
{
    int total = 0, online = 0;
    obtain_ap_num(&total, &online);
    return total;
}

// Appends a radio node that is zeroed except for its setting byte. The helper takes no lock: the
// caller either holds the mutex or knows that no other thread can reach the node. A failed
// ASSERT_NE leaves this helper, not the test that called it.
void add_rf(APCONFIG *node, uint8_t setting)
{
    auto *rf = rfconfig_alloc();
    ASSERT_NE(rf, nullptr);
    memset(&rf->wl_rf, 0, sizeof(rf->wl_rf));
    rf->wl_rf.RF_basic_setting = setting;
    list_add_tail(&rf->list, &node->list_rf);
}

// Appends at the tail, so the order of calls is the order in the list, and accepts a number that
// is already there. The node is returned so that a test can change it or compare its address with
// a lookup result.
config_wl_basic_list *add_wl(APCONFIG *node, uint8_t ssid_id)
{
    auto *wl = wlconfig_alloc();
    EXPECT_NE(wl, nullptr);
    memset(&wl->wl_basic, 0, sizeof(wl->wl_basic));
    wl->wl_basic.ssid_id = ssid_id;
    list_add_tail(&wl->list, &node->list_wl);
    return wl;
}

// Fills all four lists, so that a release that forgets one leaks (ASan).
void fill_lists(APCONFIG *node)
{
    add_rf(node, 0x02);
    add_rf(node, 0x03);
    add_wl(node, 0);
    add_wl(node, 8);
    // In this node and the neighbour below only the link is set. The other bytes stay
    // uninitialised, which is enough because the tests that use them check the release and not the
    // contents.
    auto *pmk = static_cast<pmk_node *>(malloc(sizeof(pmk_node)));
    ASSERT_NE(pmk, nullptr);
    list_add_tail(&pmk->list, &node->list_pmk);
    auto *nb = static_cast<mac_list *>(malloc(sizeof(mac_list)));
    ASSERT_NE(nb, nullptr);
    list_add_tail(&nb->list, &node->list_neighbor);
}

// Gives each table test an empty table, a freshly drawn hash seed, the recording services and
// empty call records. The records are cleared last, so nothing logged while the table is being
// emptied counts towards the test.
class ApTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static, so that the pointer handed over is still valid after SetUp has returned.
        static const ac_mib_ops ops = {sql_flash_queue_in, record_client_down}; // the recording ones above
        ac_mib_set_ops(&ops);
        // Records are released before the buckets are set up afresh; a record still chained at
        // that moment could no longer be reached and would leak.
        apconfig_del_all();
        apconfig_htable_init();
        std::lock_guard<std::mutex> lock(g_calls_mutex);
        g_sql_calls.clear();
        g_down_calls.clear();
    }
    // Also frees what a failed test left behind, so that one failure does not show up as a leak as
    // well.
    void TearDown() override { apconfig_del_all(); }
};

// ---- Hash ----

// The values below were worked out apart from this code, from the published
// algorithms: glibc's rand() (its additive feedback generator r[i] = r[i-31] +
// r[i-3] seeded by 16807 * r mod 2^31 - 1, 310 outputs dropped, each output
// r >> 1; the same working gives the well-known 1804289383 after srand(1)),
// and the lookup2 word hash with the AP table's bytes and modulo.
constexpr uint32_t kSeedAfterSrand7 = 1045618677u;  // 0x3e52dff5

TEST_F(ApTable, InitDrawsTheSeedFromRandAndEmptiesTheBuckets)
{
    add_ap(mac_of(1));
    apconfig_del_all();
    // No other rand() call may come between this line and the init, because the expected seed is
    // the first number drawn after srand(7).
    srand(7);
    EXPECT_EQ(apconfig_htable_init(), 0);
    EXPECT_EQ(apconfig_hash_table.rnd, kSeedAfterSrand7);
    for (auto &h : apconfig_hash_table.table)
        EXPECT_TRUE(hlist_empty(&h));
}

TEST_F(ApTable, BucketUsesTheSpecifiedBytes)
{
    // a = (m0 ^ m1) | m5, b = (m3 ^ m4) | m2; bucket = jhash_2words(a, b, seed) % 199.
    // A last byte of 0xFF masks bytes 0 and 1, a third byte of 0xFF bytes 3
    // and 4, so the second and third MACs share a bucket.
    struct Case {
        uint32_t seed;
        Mac mac;
        // Expected intermediate values, given so that the folding can be followed. For
        // c8:3a:35:01:02:03, a = (c8 ^ 3a) | 03 = f2 | 03 = f3 and b = (01 ^ 02) | 35 = 03 | 35 =
        // 37, both hexadecimal.
        uint32_t a, b, hash;
        unsigned bucket;
    } cases[] = {
        {kSeedAfterSrand7, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 0x55, 0x77, 0x230aac8e, 175},
        {kSeedAfterSrand7, {0x12, 0x34, 0xff, 0x56, 0x78, 0xff}, 0xff, 0xff, 0x8959cd98, 46},
        {kSeedAfterSrand7, {0xab, 0xcd, 0xff, 0x9a, 0xbc, 0xff}, 0xff, 0xff, 0x8959cd98, 46},
        {kSeedAfterSrand7, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x00, 0x00, 0xb663bd63, 92},
        {kSeedAfterSrand7, {0xc8, 0x3a, 0x35, 0x01, 0x02, 0x03}, 0xf3, 0x37, 0xf6f2aa56, 44},
        {0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 0x55, 0x77, 0x4b282398, 42},
        {0, {0x12, 0x34, 0xff, 0x56, 0x78, 0xff}, 0xff, 0xff, 0x2841b3dd, 67},
        {0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x00, 0x00, 0xbd49d10d, 118},
        {0, {0xc8, 0x3a, 0x35, 0x01, 0x02, 0x03}, 0xf3, 0x37, 0x7e3eaad1, 174},
    };
    for (const Case &c : cases) {
        // The byte is cast to int because a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << " MAC byte 5 " << int(c.mac[5]));
        // Changing the seed directly works here because the table is empty. With records in it,
        // they would stay in the chains of the old seed and lookups would miss them.
        apconfig_hash_table.rnd = c.seed;
        // The word hash is checked apart from the bucket, so a failure shows whether the mixing or
        // the folding and modulo went wrong.
        EXPECT_EQ(jhash_2words(c.a, c.b, c.seed), c.hash);
        EXPECT_EQ(apconfig_hash_func(c.mac.data()), c.bucket);
    }
}

// For these MACs the folding leaves a = byte 5 and b = byte 4, so the 4096 numbers give 4096
// different hash inputs and none is masked away.
TEST_F(ApTable, ManyApsSpreadOverAll199ChainsAndAreFound)
{
    const unsigned n = 4096;
    for (unsigned i = 0; i < n; i++)
        add_ap(mac_of(i));
    EXPECT_EQ(g_acwtp_joined_ap_num, static_cast<int>(n));

    size_t shortest = SIZE_MAX, longest = 0;
    // The chains are walked without the mutex, as no other thread runs in this test.
    for (auto &h : apconfig_hash_table.table) {
        size_t len = 0;
        struct hlist_node *pos;
        hlist_for_each(pos, &h) len++;
        shortest = std::min(shortest, len);
        longest = std::max(longest, len);
    }
    EXPECT_GT(shortest, 0u);
    // The bound works out at about 51.5, so a longest chain of 51 passes and one of 52 fails.
    EXPECT_LT(longest, 2.5 * n / 199);  // mean about 20.6

    for (unsigned i = 0; i < n; i++)
        ASSERT_TRUE(in_table(mac_of(i))) << i;
}

// ---- Lookups ----

TEST_F(ApTable, LookupByMacNeedsTheRightBucket)
{
    const Mac a = mac_of(0x0101), b = mac_of(0x0202);
    ac_lock_guard lock(g_apconfig_mutex);
    EXPECT_EQ(apconfig_hnode_find(a.data(), apconfig_hash_func(a.data())), nullptr);
    EXPECT_EQ(apconfig_hnode_find_by_bssid(a.data()), nullptr);
    // The mutex is released by hand because add_ap takes it itself. It must be locked again before
    // the scope ends, since the guard unlocks it on the way out.
    g_apconfig_mutex.unlock();
    add_ap(a);
    g_apconfig_mutex.lock();

    unsigned key = apconfig_hash_func(a.data());
    APCONFIG *found = apconfig_hnode_find(a.data(), key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(memcmp(found->ethaddr, a.data(), 6), 0);
    // The right MAC with a neighbouring bucket must not be found: the search stays in the chain it
    // is given. The modulo keeps the wrong bucket in range, so 198 becomes 0.
    EXPECT_EQ(apconfig_hnode_find(a.data(), (key + 1) % 199), nullptr);
    EXPECT_EQ(apconfig_hnode_find(b.data(), apconfig_hash_func(b.data())), nullptr);
    // Buckets run from 0 to 198, so 199 is the first index outside the table and must give null.
    EXPECT_EQ(apconfig_hnode_find(a.data(), 199), nullptr);
}

// Ownership needs the first five bytes to be equal and the last byte to be larger by 1 to 8 for
// this model. The AP ending in 10 therefore owns 11 to 18 (hexadecimal) and not its own address.
TEST_F(ApTable, BssidBelongsToTheApWhoseMacItExceedsByOneToTheSsidCount)
{
    // Model 4 has 4 + 4 SSIDs.
    ASSERT_EQ(get_ssid_len(4), 8);
    const Mac ap{0x00, 0x90, 0x4c, 0x11, 0x22, 0x10};
    // The last byte leaves room for a single BSSID: fe + 1 is ff, while fe + 2 would wrap to 00.
    // The sum is not carried into byte 4, so neither 23:00 nor 24:01 belongs to this AP.
    const Mac edge{0x00, 0x90, 0x4c, 0x11, 0x23, 0xfe};
    add_ap(ap, 4);
    add_ap(edge, 4);

    struct Case {
        Mac bssid;
        // Null means that no AP may claim the BSSID.
        const Mac *owner;
    } cases[] = {
        {{0x00, 0x90, 0x4c, 0x11, 0x22, 0x10}, nullptr},  // the AP's own MAC
        {{0x00, 0x90, 0x4c, 0x11, 0x22, 0x11}, &ap},
        {{0x00, 0x90, 0x4c, 0x11, 0x22, 0x18}, &ap},      // + SSID count
        {{0x00, 0x90, 0x4c, 0x11, 0x22, 0x19}, nullptr},  // one more
        {{0x00, 0x90, 0x4c, 0x11, 0x22, 0x0f}, nullptr},  // below
        {{0x00, 0x90, 0x4c, 0x12, 0x22, 0x11}, nullptr},  // another prefix
        {{0x00, 0x90, 0x4c, 0x11, 0x23, 0xff}, &edge},
        {{0x00, 0x90, 0x4c, 0x11, 0x23, 0x00}, nullptr},  // no carry
        {{0x00, 0x90, 0x4c, 0x11, 0x24, 0x01}, nullptr},
    };
    ac_lock_guard lock(g_apconfig_mutex);
    for (const auto &c : cases) {
        APCONFIG *node = apconfig_hnode_find_by_bssid(c.bssid.data());
        if (!c.owner) {
            EXPECT_EQ(node, nullptr) << int(c.bssid[4]) << ":" << int(c.bssid[5]);
        } else {
            // A fatal check, because the comparison below dereferences the node.
            ASSERT_NE(node, nullptr) << int(c.bssid[4]) << ":" << int(c.bssid[5]);
            EXPECT_EQ(memcmp(node->ethaddr, c.owner->data(), 6), 0);
        }
    }
}

TEST_F(ApTable, RadioNodeByBandAndSsidNodeByNumber)
{
    APCONFIG *node = add_ap(mac_of(5));
    ac_lock_guard lock(g_apconfig_mutex);
    EXPECT_EQ(apconfig_find_rf_node(&node->list_rf, 0), nullptr);
    EXPECT_EQ(apconfig_find_wlbasic_node(&node->list_wl, 0), nullptr);

    // The 5 GHz node goes in first and the 2.4 GHz node second, so a lookup that went by position
    // instead of by the band in the setting byte would return the wrong one.
    add_rf(node, 0x23);  // 5 GHz, on, VLAN
    add_rf(node, 0x62);  // 2.4 GHz with other bits set
    auto *rf0 = apconfig_find_rf_node(&node->list_rf, 0);
    auto *rf1 = apconfig_find_rf_node(&node->list_rf, 1);
    ASSERT_NE(rf0, nullptr);
    ASSERT_NE(rf1, nullptr);
    EXPECT_EQ(rf0->wl_rf.RF_basic_setting, 0x62);
    EXPECT_EQ(rf1->wl_rf.RF_basic_setting, 0x23);

    add_wl(node, 8);
    // Two nodes get the number 3. The lookup must return the earlier one, which is recognised by
    // its address since both carry the same ssid_id.
    auto *first3 = add_wl(node, 3);
    add_wl(node, 3)->wl_basic.client_number = 99;
    EXPECT_EQ(apconfig_find_wlbasic_node(&node->list_wl, 3), first3);
    EXPECT_EQ(apconfig_find_wlbasic_node(&node->list_wl, 8)->wl_basic.ssid_id, 8);
    EXPECT_EQ(apconfig_find_wlbasic_node(&node->list_wl, 5), nullptr);
}

// ---- Releases ----

TEST_F(ApTable, DeleteOneFreesItsListsAndQueuesTheRowDeletionOnlyWhenAsked)
{
    const Mac a = mac_of(1), b = mac_of(2), unknown = mac_of(3);
    fill_lists(add_ap(a));
    fill_lists(add_ap(b));
    ASSERT_EQ(g_acwtp_joined_ap_num, 2);

    // With 0 as second argument the record leaves memory and nothing is queued for the database;
    // with 1, as for b below, a row deletion carrying the MAC is queued as well.
    EXPECT_EQ(apconfig_mib_node_del(a.data(), 0), 0u);
    EXPECT_FALSE(in_table(a));
    EXPECT_TRUE(in_table(b));
    EXPECT_EQ(g_acwtp_joined_ap_num, 1);
    EXPECT_TRUE(g_sql_calls.empty());

    EXPECT_EQ(apconfig_mib_node_del(b.data(), 1), 0u);
    EXPECT_EQ(g_acwtp_joined_ap_num, 0);
    ASSERT_EQ(g_sql_calls.size(), 1u);
    EXPECT_EQ(g_sql_calls[0].type, CONFIG_SQL_DELETE_AP);
    EXPECT_EQ(g_sql_calls[0].index, 0);
    EXPECT_EQ(g_sql_calls[0].mac, b);

    testing::internal::CaptureStdout();
    // A MAC that is not in the table gives 1001 and an error line. Even with the flag set, no row
    // deletion is queued and the count stays as it is.
    EXPECT_EQ(apconfig_mib_node_del(unknown.data(), 1), 1001u);
    fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error->"), std::string::npos);
    EXPECT_EQ(g_sql_calls.size(), 1u);
    EXPECT_EQ(g_acwtp_joined_ap_num, 0);
}

// This variant is called with the mutex already held, so that finding a record and deleting it
// form one step that no other thread can split.
TEST_F(ApTable, LockedDeleteUnderAnOuterHold)
{
    const Mac a = mac_of(9);
    fill_lists(add_ap(a));
    {
        ac_lock_guard lock(g_apconfig_mutex);
        APCONFIG *node = apconfig_hnode_find(a.data(), apconfig_hash_func(a.data()));
        ASSERT_NE(node, nullptr);
        // The MAC may be the record's own field.
        EXPECT_EQ(apconfig_mib_node_del_locked(node->ethaddr), 0u);
        // The node has been freed by now, so the second attempt must use the test's own copy of
        // the MAC. It finds nothing and gets 1001.
        EXPECT_EQ(apconfig_mib_node_del_locked(a.data()), 1001u);
    }
    EXPECT_EQ(g_acwtp_joined_ap_num, 0);
    // The locked variant has no flag for the database and queues no row deletion.
    EXPECT_TRUE(g_sql_calls.empty());
}

// With 500 records in 199 buckets some chains must hold three or more, so the release has to get
// past the first record of a chain. Every record also has filled lists that must go with it.
TEST_F(ApTable, DeleteAllEmptiesEveryChainAndTheCount)
{
    for (unsigned i = 0; i < 500; i++)
        fill_lists(add_ap(mac_of(i)));
    EXPECT_EQ(apconfig_del_all(), 0);
    EXPECT_EQ(g_acwtp_joined_ap_num, 0);
    for (auto &h : apconfig_hash_table.table)
        EXPECT_TRUE(hlist_empty(&h));
    // Clearing the table affects memory alone: no row deletion is queued for any of the 500
    // records.
    EXPECT_TRUE(g_sql_calls.empty());
    // The table stays usable.
    add_ap(mac_of(1));
    EXPECT_TRUE(in_table(mac_of(1)));
    EXPECT_EQ(g_acwtp_joined_ap_num, 1);
}

// The AP record itself survives this call and stays hashed. Its four list heads must be left empty
// and usable, because TearDown releases the same record again and would otherwise run into freed
// nodes.
TEST_F(ApTable, FreeListNodeLeavesTheListsEmpty)
{
    APCONFIG *node = add_ap(mac_of(4));
    fill_lists(node);
    ac_lock_guard lock(g_apconfig_mutex);
    free_list_node(node);
    EXPECT_TRUE(list_empty(&node->list_rf));
    EXPECT_TRUE(list_empty(&node->list_wl));
    EXPECT_TRUE(list_empty(&node->list_pmk));
    EXPECT_TRUE(list_empty(&node->list_neighbor));
}

// ---- Counters and copies ----

TEST_F(ApTable, CountersOnAnEmptyTable)
{
    // The start values differ from 0 so that adding can be told from setting: the first two stay
    // at 3 and 4, while the client counter is overwritten and goes from 5 to 0.
    int total = 3, online = 4, clients = 5;
    EXPECT_EQ(obtain_ap_num(&total, &online), 0);
    EXPECT_EQ(total, 3);  // added to, not set
    EXPECT_EQ(online, 4);
    EXPECT_EQ(obtain_online_client_num(&clients), 0);
    EXPECT_EQ(clients, 0);

    // A list that already holds a node must come back unchanged when there is no AP to report.
    // This node lives on the stack and must not be freed.
    mac_list keep{};
    struct list_node head;
    INIT_LIST_HEAD(&head);
    list_add(&keep.list, &head);
    EXPECT_EQ(get_apmac_from_mib(&head), 0);
    EXPECT_EQ(head.next, &keep.list);
    EXPECT_EQ(keep.list.next, &head);
}

TEST_F(ApTable, CountersFollowTheStatusRules)
{
    // One AP per status, with status + 1 clients each.
    for (uint8_t s = AP_LINK_DOWN; s <= AP_UPGRAD_FAILED; s++) {
        APCONFIG *node = add_ap(mac_of(0x100 + s), 4, s);
        // Different client numbers make the sum show which statuses were counted. The seven APs
        // carry 1 to 7 clients, 28 together; leaving out the 1 of AP_LINK_DOWN and the 6 of
        // AP_UPGRAD_SUCCESS gives 21.
        node->info_client.num = s + 1;
    }
    int total = 0, online = 0, clients = 0;
    obtain_ap_num(&total, &online);
    EXPECT_EQ(total, 7);
    EXPECT_EQ(online, 5);  // not AP_LINK_DOWN, not AP_UPGRAD_SUCCESS
    obtain_online_client_num(&clients);
    EXPECT_EQ(clients, (2 + 3 + 4 + 5 + 7));

    // Every AP not AP_LINK_DOWN, AP_UPGRAD_SUCCESS included, goes to the
    // front of the caller's list.
    mac_list keep{};
    struct list_node head;
    INIT_LIST_HEAD(&head);
    list_add(&keep.list, &head);
    // Seven APs less the one in AP_LINK_DOWN. This rule is wider than that of the online counter
    // above, which gives 5 for the same table.
    EXPECT_EQ(get_apmac_from_mib(&head), 6);
    std::vector<Mac> got;
    struct list_node *pos, *n;
    // The safe form of the loop is needed because the body unlinks and frees the current node. The
    // entries are heap copies owned by the caller, except for keep, which is skipped.
    list_for_each_safe(pos, n, &head) {
        auto *m = list_entry(pos, mac_list, list);
        if (m == &keep)
            continue;
        Mac mac;
        memcpy(mac.data(), m->ethaddr, 6);
        got.push_back(mac);
        list_del(pos);
        free(m);
    }
    EXPECT_EQ(head.prev, &keep.list);  // the caller's node stayed last
    ASSERT_EQ(got.size(), 6u);
    for (uint8_t s = AP_LINK_UP; s <= AP_UPGRAD_FAILED; s++)
        EXPECT_NE(std::find(got.begin(), got.end(), mac_of(0x100 + s)), got.end());
}

TEST_F(ApTable, TurnOnlineClientDownHandsOverACopyOfTheClients)
{
    const Mac ap = mac_of(1), idle = mac_of(2);
    APCONFIG *node = add_ap(ap);
    node->info_client.num = 3;
    // The first byte 02 sets the clients apart from the APs, whose MACs start with 00.
    for (int i = 0; i < 3; i++)
        memcpy(node->info_client.online_client[i], mac_of(0x500 + i, 0x02).data(), 6);
    add_ap(idle);

    turn_online_client_down(ap.data(), 1);
    turn_online_client_down(idle.data(), 1);  // no clients: no call
    testing::internal::CaptureStdout();
    // An AP that is not in the table gives an error line and no hand-over, which is why one
    // recorded call is expected after three attempts.
    turn_online_client_down(mac_of(3).data(), 0);  // unknown AP
    fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error->"), std::string::npos);

    ASSERT_EQ(g_down_calls.size(), 1u);
    EXPECT_EQ(g_down_calls[0].ap, ap);
    EXPECT_EQ(g_down_calls[0].interval, 1);
    ASSERT_EQ(g_down_calls[0].clients.size(), 3u);
    // The third client sits at offset 12 of the packed array, so this check fails if the addresses
    // are not laid out six bytes apart.
    EXPECT_EQ(g_down_calls[0].clients[2], mac_of(0x502, 0x02));

    // Without a client table in the ops nothing is taken offline.
    static const ac_mib_ops no_clients = {sql_flash_queue_in, nullptr};
    // There is no need to put the recording services back, because SetUp installs them again for
    // the next test.
    ac_mib_set_ops(&no_clients);
    turn_online_client_down(ap.data(), 1);
    EXPECT_EQ(g_down_calls.size(), 1u);
}

// ---- Pruning ----

// First AP_LINK_DOWN record in bucket order, each chain from its front.
Mac first_link_down()
{
    // The MAC is copied out under the lock, so the result can still be used after pruning has
    // freed the record. The pruning test relies on this walk meeting the records in the same order
    // as the pruning does.
    ac_lock_guard lock(g_apconfig_mutex);
    for (auto &h : apconfig_hash_table.table) {
        struct hlist_node *pos;
        hlist_for_each(pos, &h) {
            APCONFIG *node = hlist_entry(pos, APCONFIG, apconfig_node);
            if (node->status == AP_LINK_DOWN) {
                Mac m;
                memcpy(m.data(), node->ethaddr, 6);
                return m;
            }
        }
    }
    return Mac{};
}

// Each pruning test uses its own stretch of clock, far from the others', so
// the rate limit of one test never holds back the next.
TEST_F(ApTable, PruningRemovesTheSurplusOfflineApsAtMostEvery50Seconds)
{
    const time_t t = 10'000'000;
    for (unsigned i = 0; i < 2000; i++)
        add_ap(mac_of(i), 4, AP_LINK_DOWN);
    for (unsigned i = 2000; i < 2010; i++)
        add_ap(mac_of(i), 4, AP_LINK_UP);

    // Exactly 2000 offline APs are within the limit. The run removes nothing and yet starts the
    // waiting time, as the next call shows.
    apconfig_check_unonline_num_at(t);  // 2000 offline: kept
    EXPECT_EQ(count_records(), 2010);
    EXPECT_TRUE(g_sql_calls.empty());

    add_ap(mac_of(3000), 4, AP_LINK_DOWN);  // 2001 offline
    // One AP is now surplus, but 50 seconds after the last run is still too early; the gap has to
    // be greater than 50.
    apconfig_check_unonline_num_at(t + 50);  // within 50 s of the last run
    EXPECT_EQ(count_records(), 2011);

    // Picked after the last insertion and before the run, since adding a record changes the chains
    // and may change which one comes first.
    const Mac victim = first_link_down();
    // 51 seconds have passed, so the run goes ahead. 2001 offline less the limit of 2000 leaves
    // one record to remove, and its database row goes with it.
    apconfig_check_unonline_num_at(t + 51);
    EXPECT_EQ(count_records(), 2010);
    EXPECT_EQ(g_acwtp_joined_ap_num, 2010);
    EXPECT_FALSE(in_table(victim));
    ASSERT_EQ(g_sql_calls.size(), 1u);
    EXPECT_EQ(g_sql_calls[0].type, CONFIG_SQL_DELETE_AP);
    EXPECT_EQ(g_sql_calls[0].index, 0);
    EXPECT_EQ(g_sql_calls[0].mac, victim);

    // A clock set back by more than 50 seconds lets the next run go ahead.
    add_ap(mac_of(3001), 4, AP_LINK_DOWN);
    add_ap(mac_of(3002), 4, AP_LINK_DOWN);
    // The last run was at t + 51. This call reads 50 seconds earlier and is held back; the one
    // below reads 51 seconds earlier and runs. It finds 2002 offline APs and removes two, which
    // makes three row deletions in all.
    apconfig_check_unonline_num_at(t + 51 - 50);
    EXPECT_EQ(count_records(), 2012);
    apconfig_check_unonline_num_at(t + 51 - 51);
    EXPECT_EQ(count_records(), 2010);
    EXPECT_EQ(g_sql_calls.size(), 3u);
}

TEST_F(ApTable, PruningCountsButKeepsApsThatFinishedAnUpgrade)
{
    const time_t t = 20'000'000;
    for (unsigned i = 0; i < 2001; i++)
        add_ap(mac_of(i), 4, AP_UPGRAD_SUCCESS);
    // The offline count is 2001 and thus one over the limit, but none of these records is in
    // AP_LINK_DOWN, so nothing may be removed.
    apconfig_check_unonline_num_at(t);
    EXPECT_EQ(count_records(), 2001);
    EXPECT_TRUE(g_sql_calls.empty());

    // Surplus 5 with only 3 removable records: those 3 go.
    add_ap(mac_of(5000), 4, AP_LINK_DOWN);
    add_ap(mac_of(5001), 4, AP_LINK_DOWN);
    add_ap(mac_of(5002), 4, AP_LINK_DOWN);
    add_ap(mac_of(5003), 4, AP_UPGRAD_SUCCESS);
    // The 2005 counted records exceed the limit by 5. The three in AP_LINK_DOWN go and 2002
    // remain, so the table may stay above the limit when too few records can be removed.
    apconfig_check_unonline_num_at(t + 100);
    EXPECT_EQ(count_records(), 2002);
    EXPECT_EQ(g_sql_calls.size(), 3u);
    EXPECT_FALSE(in_table(mac_of(5000)));
    EXPECT_FALSE(in_table(mac_of(5002)));
}

// ---- Model table ----

TEST_F(ApTable, ModelGetters)
{
    struct Case {
        unsigned type;
        // The number of SSIDs is the sum over both bands, 8 + 4 = 12 for type 5. A free row and a
        // type beyond the table both give 0 for each getter.
        int n24, n5, ssids, rfs;
    } cases[] = {
        {5, 8, 4, 12, 2},        // built-in two-radio model
        {1, 4, 0, 4, 1},         // built-in one-radio model
        {199, 0, 0, 0, 0},       // free row
        {200, 0, 0, 0, 0},       // beyond the table
        {65535, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        uint16_t t = static_cast<uint16_t>(c.type);
        EXPECT_EQ(get_ssid_num_24g(t), c.n24) << c.type;
        EXPECT_EQ(get_ssid_num_5g(t), c.n5) << c.type;
        EXPECT_EQ(get_ssid_len(t), c.ssids) << c.type;
        EXPECT_EQ(get_rf_len(t), c.rfs) << c.type;
    }
    testing::internal::CaptureStdout();
    // Two different types are used so that each message can be traced to the getter that printed
    // it.
    get_ssid_len(200);
    get_rf_len(201);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("aptype:200"), std::string::npos);
    EXPECT_NE(out.find("aptype:201 is big than Max:200"), std::string::npos);
}

TEST_F(ApTable, BuiltInModelRowsKeepTheLimits)
{
    const PRODUCT_AP empty{};
    // Row 0 must be entirely zero: no model has type 0, and the scan below starts at 1.
    EXPECT_EQ(memcmp(&g_ap_product[0], &empty, sizeof(empty)), 0);
    int models = 0;
    for (unsigned i = 1; i < AP_PRODUCT_MAX; i++) {
        const PRODUCT_AP &p = g_ap_product[i];
        // A row is in use when its ap_type equals its own index; other rows are free and are
        // skipped.
        if (p.ap_type != i)
            continue;
        models++;
        EXPECT_LE(p.ssid_num_24g, 8) << i;
        EXPECT_LE(p.ssid_num_5g, 4) << i;
        EXPECT_TRUE(p.rf_num == 1 || p.rf_num == 2) << i;
        EXPECT_GE(p.ssid_num_24g + p.ssid_num_5g, 1) << i;
        if (p.rf_num == 1) {
            EXPECT_EQ(p.ssid_num_5g, 0) << i;
        }
        // strnlen stops after 32 bytes, so a name that filled its field without a terminator would
        // not be read past its end.
        std::string name(reinterpret_cast<const char *>(p.ap_name), strnlen(reinterpret_cast<const char *>(p.ap_name), 32));
        EXPECT_LE(name.size(), 20u) << i;
        // The image path is derived from the name. At the longest permitted name it has 5 + 20 + 6
        // = 31 characters, or 32 bytes with the terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.image_name)), "/var/" + name + "_image") << i;
        EXPECT_LE(i, 68u) << "built-in models are 1 to 68";
    }
    // The loop accepts types 1 to 68, so 67 models mean that exactly one number in that range is
    // free.
    EXPECT_EQ(models, 67);
}

// The operators' listing of the built-in models says what the table holds:
// each row of docs/ap_models.md ("| type | name | product id | radios |
// 2.4 GHz SSIDs | 5 GHz SSIDs |") against the row of its type, and no
// built-in row left out.
TEST_F(ApTable, BuiltInModelsAreListedForOperators)
{
    // The environment variable takes precedence over the directory compiled in, so the test can
    // run against a source tree in another place.
    const char *src = getenv("AC_SOURCE_DIR");
    const std::string path = std::string(src ? src : AC_TEST_SOURCE_DIR) + "/docs/ap_models.md";
    FILE *fp = fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr) << path;
    std::vector<bool> listed(AP_PRODUCT_MAX, false);
    char line[256];
    while (fgets(line, sizeof(line), fp)) {
        unsigned type = 0, pid = 0, rf = 0, n24 = 0, n5 = 0;
        char name[64] = "";
        // A line counts as a row only if all six fields convert, which skips headings, the
        // separator and running text. The product id is read as hexadecimal. %63s leaves room for
        // the terminator in name and stops at a blank, so a listed name must be one word.
        if (sscanf(line, "| %u | %63s | %x | %u | %u | %u |", &type, name, &pid, &rf, &n24, &n5) != 6)
            continue;
        SCOPED_TRACE(line);
        ASSERT_GT(type, 0u);
        // Both bounds are fatal checks because the type read from the file is used as an index
        // into listed and g_ap_product.
        ASSERT_LT(type, static_cast<unsigned>(AP_PRODUCT_MAX));
        EXPECT_FALSE(listed[type]) << "listed twice";
        listed[type] = true;
        const PRODUCT_AP &p = g_ap_product[type];
        EXPECT_EQ(p.ap_type, type);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.ap_name), strnlen(reinterpret_cast<const char *>(p.ap_name), 32)),
                  name);
        EXPECT_EQ(p.product_id, pid);
        EXPECT_EQ(p.rf_num, rf);
        EXPECT_EQ(p.ssid_num_24g, n24);
        EXPECT_EQ(p.ssid_num_5g, n5);
    }
    fclose(fp);
    // Compares in both directions: a built-in model missing from the document fails, and so does a
    // listed type whose row is free.
    for (unsigned i = 1; i < AP_PRODUCT_MAX; i++)
        EXPECT_EQ(listed[i], g_ap_product[i].ap_type == i) << "type " << i;
}

// ---- Value checks ----

TEST(AcValidate, RulesOfConfigurationReports)
{
    struct Case {
        const char *rule;
        int value;
        unsigned result;
        // Tells whether a failure line is expected. A value refused by a known rule prints one,
        // while an unknown rule gives the same result 255 silently.
        bool message;
    } cases[] = {
        {"ssid_id", 0, 0, false},
        {"ssid_id", 11, 0, false},
        {"ssid_id", 12, 255, true},
        {"ssid_id", -1, 255, true},
        {"common_length", 0, 255, true},
        {"common_length", 1, 0, false},
        {"common_length", 32, 0, false},
        {"common_length", 33, 255, true},
        {"tx_power_24g", 99, 0, false},
        {"tx_power_5g", 100, 255, true},
        {"no_such_rule", 5, 255, false},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        unsigned r = ac_validate(c.rule, c.value);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result) << c.rule << "=" << c.value;
        // For the third case this is "validation[ssid_id]=[12] failed". It is searched for within
        // the output, so text around it does not matter.
        std::string expected = "validation[" + std::string(c.rule) + "]=[" + std::to_string(c.value) + "] failed";
        EXPECT_EQ(out.find(expected) != std::string::npos, c.message) << c.rule << "=" << c.value << ": " << out;
    }
}

TEST(AcValidate, RangeAndChoiceChecks)
{
    // A range is a null-terminated pair of strings, lower bound then upper bound, and both ends
    // are allowed. A missing value, a missing table or a table with one bound counts as a failed
    // check (255) and not as an open range.
    const char *const range[] = {"-5", "5", nullptr};
    const char *const half[] = {"1", nullptr};
    EXPECT_EQ(validate_range("-5", range), 0);
    EXPECT_EQ(validate_range("5", range), 0);
    EXPECT_EQ(validate_range("6", range), 255);
    EXPECT_EQ(validate_range(nullptr, range), 255);
    EXPECT_EQ(validate_range("1", nullptr), 255);
    EXPECT_EQ(validate_range("1", half), 255);

    // A choice list may have any length up to its null entry, and the value has to match one of
    // the entries.
    const char *const choice[] = {"wpa", "wpa2", nullptr};
    EXPECT_EQ(validate_choice("wpa2", choice), 0);
    EXPECT_EQ(validate_choice("wep", choice), 255);
    EXPECT_EQ(validate_choice(nullptr, choice), 255);
}

// ---- Threads ----

// The control thread clears the table while other threads copy out of it;
// under the sanitizers any use of a freed record fails the run.
TEST_F(ApTable, ClearingWhileOtherThreadsReadIsSafe)
{
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            int total = 0, online = 0, clients = 0;
            obtain_ap_num(&total, &online);
            obtain_online_client_num(&clients);
            turn_online_client_down(mac_of(3).data(), 1);
            struct list_node head;
            INIT_LIST_HEAD(&head);
            // The entries are copies that belong to the caller, so they can be walked and freed
            // without the mutex while the main thread clears the table.
            if (get_apmac_from_mib(&head) > 0) {
                struct list_node *pos, *n;
                list_for_each_safe(pos, n, &head) free(list_entry(pos, mac_list, list));
            }
            // Held to the end of this round of the loop, because the node and its radio list may
            // be used only while the main thread cannot free them.
            ac_lock_guard lock(g_apconfig_mutex);
            const Mac m = mac_of(5);
            if (APCONFIG *node = apconfig_hnode_find(m.data(), apconfig_hash_func(m.data())))
                (void)apconfig_find_rf_node(&node->list_rf, 1);
        }
    });
    for (int round = 0; round < 500; round++) {
        for (unsigned i = 0; i < 20; i++) {
            // add_ap is not used here: it hashes the record first and leaves the filling for
            // later, which would let the reader meet lists that are still being changed. Here the
            // record is complete before it is added under the mutex.
            APCONFIG *node = apconfig_alloc();
            ASSERT_NE(node, nullptr);
            memcpy(node->ethaddr, mac_of(i).data(), 6);
            node->status = AP_LINK_UP;
            node->info_client.num = 1;
            fill_lists(node);
            ac_lock_guard lock(g_apconfig_mutex);
            apconfig_hnode_add(node);
        }
        // One single deletion comes before the full clearing, so the reader runs against both ways
        // of freeing. Both are called without the mutex held.
        apconfig_mib_node_del(mac_of(7).data(), 0);
        apconfig_del_all();
    }
    stop = true;
    reader.join();
    // Read without the mutex, which is fine because the reader has been joined.
    EXPECT_EQ(g_acwtp_joined_ap_num, 0);
}

} // namespace
