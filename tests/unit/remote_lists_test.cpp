// apremoted's hand-over structures: outbound queue order and refusals, the
// callout lists (order, carry, the echo list's 40-second rule), sequence
// numbers through 16 bits, and the registry's replacement rules.
#include <sys/time.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "acwtp.h"
#include "acwtp_process.h"
#include "remote_ac_mib.h"
#include "remote_ac_msg.h"

namespace {

// Runs the callout lists without real waiting: tests add callouts against g_now, move it by hand,
// run the list, then compare what the note functions left in g_fired. The queue, sequence and
// registry tests call the library directly and read the outcome back through its take, view and
// count functions. All of this state is process-wide, so the fixture drains both callout lists
// after its tests, and the registry tests start from ac_config_htable_init().
struct timeval g_now = {1000, 0};
int fake_clock(struct timeval *tv)
{
    *tv = g_now;
    return 0;
}

std::vector<int> g_fired;
void note_int(int v) { g_fired.push_back(v); }
// The pointer is the number itself and is never dereferenced, so both kinds of callback record
// into the same vector.
void note_ptr(void *v) { g_fired.push_back(static_cast<int>(reinterpret_cast<intptr_t>(v))); }

class RemoteTimers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock goes in before a test adds anything, so deadlines are counted from g_now: 5
        // seconds at 1000 is due at 1005.
        remote_timer_set_clock(fake_clock);
        g_now = {1000, 0};
        g_fired.clear();
    }
    void TearDown() override
    {
        // A time far ahead makes leftovers due, such as the 3600-second callout waiting for 4600.
        // Both lists must run while the fake clock is still installed; on real time an entry could
        // stay behind for the next test. What fires here lands in g_fired, which SetUp clears.
        g_now = {1000000, 0};
        remote_ac_echo_calltimeout();
        remote_ac_msged_calltimeout();
        remote_timer_set_clock(nullptr);
    }
};

TEST_F(RemoteTimers, EqualDeadlinesFireInTheOrderAdded)
{
    remote_ac_msged_timeout(note_int, 1, 5, 0);
    remote_ac_msged_timeout(note_int, 2, 5, 0);
    // Added last but due at 1004, ahead of the two at 1005, so deadline comes first and insertion
    // order only settles ties.
    remote_ac_msged_timeout(note_int, 3, 4, 0);
    g_now.tv_sec += 5;
    remote_ac_msged_calltimeout();
    EXPECT_EQ(g_fired, (std::vector<int>{3, 1, 2}));
}

TEST_F(RemoteTimers, MicrosecondsCarryIntoSeconds)
{
    g_now = {1000, 999999};
    remote_ac_msged_timeout(note_int, 7, 0, 500000);
    // 999999 + 500000 microseconds carries to a deadline of 1001 s, 499999 us. This is one
    // microsecond short of it; the next step hits it exactly, which counts as due.
    g_now = {1001, 499998};
    remote_ac_msged_calltimeout();
    EXPECT_TRUE(g_fired.empty());
    g_now = {1001, 499999};
    remote_ac_msged_calltimeout();
    EXPECT_EQ(g_fired, (std::vector<int>{7}));
}

TEST_F(RemoteTimers, EchoListFiresEntriesFarAheadMessageListWaits)
{
    remote_ac_echo_timeout(note_ptr, reinterpret_cast<void *>(41), 41, 0);
    remote_ac_echo_calltimeout();
    EXPECT_EQ(g_fired, (std::vector<int>{41}));
    g_fired.clear();
    // Exactly 40 seconds ahead is still within the limit; only the 41 above exceeded it.
    remote_ac_echo_timeout(note_ptr, reinterpret_cast<void *>(40), 40, 0);
    remote_ac_echo_calltimeout();
    EXPECT_TRUE(g_fired.empty());
    remote_ac_msged_timeout(note_int, 3600, 3600, 0);
    remote_ac_msged_calltimeout();
    EXPECT_TRUE(g_fired.empty());
}

TEST_F(RemoteTimers, CancelRemovesOnlyTheMatchingEntry)
{
    remote_ac_msged_timeout(note_int, 1, 1, 0);
    remote_ac_msged_timeout(note_int, 2, 1, 0);
    // Both entries share callback and deadline, so the argument alone tells them apart.
    remote_ac_msged_untimeout(note_int, 1);
    remote_ac_msged_untimeout(note_int, 99); // not on the list: nothing
    g_now.tv_sec += 2;
    remote_ac_msged_calltimeout();
    EXPECT_EQ(g_fired, (std::vector<int>{2}));
}

TEST(RemoteQueue, HeadAndTailOrderAndRefusals)
{
    remote_msg_queue_init();
    REMOTE_MSG_QUEUE n;
    memset(&n, 0, sizeof n);
    n.type = CGI_MSG;
    n.ip[0] = 10;
    n.port = 1;
    uint8_t a = 'a', b = 'b';
    n.msg_len = 1;
    n.msg = &a;
    ASSERT_EQ(add_remote_msg_queue(&n, MSG_ADD_TAIL), AC_RET_OK);
    n.msg = &b;
    ASSERT_EQ(add_remote_msg_queue(&n, MSG_ADD_HEAD), AC_RET_OK);
    b = 'z'; // the queue holds its own copy
    // Only the first byte was ever set, so this makes the whole address zero; the node is refused
    // although its message pointer is valid.
    n.ip[0] = 0;
    EXPECT_EQ(add_remote_msg_queue(&n, MSG_ADD_TAIL), AC_RET_NULL_POINTER);
    EXPECT_EQ(add_remote_msg_queue(nullptr, MSG_ADD_TAIL), AC_RET_NULL_POINTER);
    std::vector<char> order;
    // Taking a node hands it to the caller, who must release it with remote_msg_node_free().
    while (REMOTE_MSG_QUEUE *q = remote_msg_queue_take()) {
        order.push_back(static_cast<char>(q->msg[0]));
        remote_msg_node_free(q);
    }
    EXPECT_EQ(order, (std::vector<char>{'b', 'a'}));
    EXPECT_EQ(p_remote[P_CGI].list_len, 0);
}

TEST(RemoteQueue, AckOfUnknownSequenceIsReported)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(remote_ac_msged_del(77), AC_RET_ERROR);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("delete seq[77] failed,is not exited."), std::string::npos);
}

TEST(RemoteSeq, SixteenBitsThenZeroAgain)
{
    acwtp_seq_num_start(65535);
    // The counter steps before it is returned: 65535 + 1 is 0 in 16 bits. The loop below uses up 2
    // to 65535, so the following call wraps again.
    EXPECT_EQ(get_seq_num() & 0xFFFF, 0);
    EXPECT_EQ(get_seq_num() & 0xFFFF, 1);
    for (int i = 2; i < 65536; i++)
        get_seq_num();
    EXPECT_EQ(get_seq_num() & 0xFFFF, 0);
}

// Records differ only in the last MAC byte, which is enough to make them different slaves to the
// registry.
config_ac rec_with_mac(uint8_t last)
{
    config_ac r;
    memset(&r, 0, sizeof r);
    r.mac[5] = last;
    return r;
}

int node_count()
{
    ac_lock_guard hold(g_ac_config_mutex);
    return g_ac_num;
}

TEST(RemoteRegistry, ReconnectFromNewPortReplacesTheOldNode)
{
    ac_config_htable_init();
    const uint8_t ip[4] = {10, 0, 0, 9};
    config_ac r = rec_with_mac(1);
    ASSERT_EQ(ac_config_add(2, ip, 4000, &r), AC_RET_OK);
    ASSERT_EQ(ac_config_add(2, ip, 4001, &r), AC_RET_OK);
    EXPECT_EQ(node_count(), 1);
    ac_node_view v;
    // Nodes are looked up by address and port together, so the old port no longer finds anything.
    EXPECT_FALSE(ac_config_view(ip, 4000, &v));
    ASSERT_TRUE(ac_config_view(ip, 4001, &v));
    EXPECT_EQ(v.status, AC_LINK_UP);
    EXPECT_EQ(v.type, 2);
    ac_config_del(ip, 4001);
}

TEST(RemoteRegistry, DownStaysDownAndOnlyOfflineNodesAreDeleted)
{
    ac_config_htable_init();
    const uint8_t ip[4] = {10, 0, 0, 8};
    config_ac r = rec_with_mac(2);
    ASSERT_EQ(ac_config_load(1, ip, 5000, 123, &r), AC_RET_OK);
    // A loaded node starts as down, and this update must not lift it out of that state.
    ac_config_update_status(ip, 5000, AC_WAITING_UPGRADE);
    ac_node_view v;
    ASSERT_TRUE(ac_config_view(ip, 5000, &v));
    EXPECT_EQ(v.status, AC_LINK_DOWN);
    ASSERT_EQ(ac_config_add(1, ip, 5001, &r), AC_RET_OK); // same MAC: replaces the loaded node
    // The return value is AC_RET_OK whether or not a node was removed, so the view that follows is
    // what tells the two apart.
    EXPECT_EQ(ac_unline_config_del(ip, 5001), AC_RET_OK); // up: left alone
    EXPECT_TRUE(ac_config_view(ip, 5001, &v));
    ac_config_update_status(ip, 5001, AC_LINK_DOWN);
    EXPECT_EQ(ac_unline_config_del(ip, 5001), AC_RET_OK);
    EXPECT_FALSE(ac_config_view(ip, 5001, &v));
}

// The link is served while the stored slaves load: a slave that joined
// first stays online, whether its stored row names its link or an old one.
TEST(RemoteRegistry, StoredRowOfASlaveThatJoinedDuringTheLoadLeavesItOnline)
{
    const uint8_t ip[4] = {10, 0, 0, 6};
    const struct {
        uint16_t stored_port;
        const char *what;
    } cases[] = {{7000, "same link"}, {7001, "its previous link"}};
    for (const auto &c : cases) {
        ac_config_htable_init();
        config_ac r = rec_with_mac(5);
        ASSERT_EQ(ac_config_add(1, ip, 7000, &r), AC_RET_OK) << c.what;
        // With stored port 7001 the link differs from the live one, so the shared MAC has to
        // identify the slave.
        EXPECT_EQ(ac_config_load(1, ip, c.stored_port, 123, &r), AC_RET_ERROR) << c.what;
        EXPECT_EQ(node_count(), 1) << c.what;
        ac_node_view v;
        ASSERT_TRUE(ac_config_view(ip, 7000, &v)) << c.what;
        EXPECT_EQ(v.status, AC_LINK_UP) << c.what;
        ac_config_del(ip, 7000);
    }
}

TEST(RemoteRegistry, ApListKeepsTheFirst512)
{
    ac_config_htable_init();
    const uint8_t ip[4] = {10, 0, 0, 7};
    config_ac r = rec_with_mac(4);
    ASSERT_EQ(ac_config_add(1, ip, 6000, &r), AC_RET_OK);
    std::vector<config_remote_ap> aps(600);
    memset(aps.data(), 0, aps.size() * sizeof aps[0]);
    // The 600 entries are all zero and thus identical; a count of 512 shows that the list is cut
    // by number and duplicates are not merged.
    ap_node_upgrade(ip, 6000, aps.data(), aps.size());
    int on = 0, off = 0, n = 0;
    ac_count_info_obtain(&on, &off, &n);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(n, 512);
    ac_config_del(ip, 6000);
}

/* The echo callout of a node that was removed meanwhile fires harmlessly:
 * it finds its node by key, not by a pointer into freed memory. */
TEST(RemoteRegistry, EchoCalloutOfARemovedNodeDoesNothing)
{
    remote_timer_set_clock(fake_clock);
    g_now = {5000, 0};
    ac_config_htable_init();
    const uint8_t ip[4] = {10, 0, 0, 6};
    config_ac r = rec_with_mac(5);
    ASSERT_EQ(ac_config_add(1, ip, 7000, &r), AC_RET_OK);
    remote_add_echo_interval(ip, 7000);
    uint32_t key;
    {
        // The lookup returns a pointer into the registry, so the key is copied out under the
        // mutex, and before the node is deleted.
        ac_lock_guard hold(g_ac_config_mutex);
        key = ac_config_node_lookup(ip, 7000)->echo_key;
    }
    ac_config_del(ip, 7000);
    // Called directly with the key in the pointer argument, as the callout would pass it, so the
    // result does not depend on the list or the clock.
    remote_echo_timeout(reinterpret_cast<void *>(static_cast<uintptr_t>(key)));
    EXPECT_EQ(node_count(), 0);
    remote_timer_set_clock(nullptr);
}

} // namespace
