// Admission of APs: conflicts, repeated requests, APs taken down and
// admitted afresh, and the tag pool.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "config_ap_type.h"
#include "discovery_test_env.h"
#include "acwtp_timer.h"
#include "ac_test_support.h"
#include "pc_alarm.h"
#include "thread_discovery_handle.h"

using dte::Bytes;
using dte::calls;
using dte::DiscoveryTest;
using dte::request;
using dte::sent;

namespace {

// Handles one request; returns what discovery_request_handle returned.
int handle(uint8_t n, std::array<uint8_t, 4> sip, uint8_t kind = 2)
{
    Bytes f = request(n, kind, sip);
    AP_ETH_PKT req;
    // EXPECT, not ASSERT, because ASSERT can only be used in a function returning void.
    EXPECT_EQ(discovery_frame_parse(f.data(), f.size(), &req), 1);
    return discovery_request_handle(&req);
}

// Copy of the joined-AP slot of an address (ap_status 0 when none).
ACWTP_JOIN_LIST slot_of(std::array<uint8_t, 4> ip)
{
    // The lookup and the copy share one hold of the mutex; the copy can then be examined after the
    // lock is gone while the list goes on changing.
    ac_lock_guard hold(g_apjioned_mutex);
    ACWTP_JOIN_LIST *s = acwtp_joined_node_find_locked(ip.data());
    ACWTP_JOIN_LIST copy{};
    if (s)
        copy = *s;
    return copy;
}

// Forces an admitted AP into a state, so that the next request from it meets that state. Returns
// void so that ASSERT can be used.
void set_state(std::array<uint8_t, 4> ip, int state)
{
    ASSERT_EQ(update_wtp_jioned_list_status(ip.data(), state, UPDATE_CURRENT_STATUS), 0);
}

uint16_t tag_in(const Bytes &answer)
{
    // The tag is the last two bytes of a 34-byte answer, low byte first: 02 00 gives 2. Another
    // size fails the test and yields 0, which is no valid tag.
    EXPECT_EQ(answer.size(), 34u);
    return answer.size() == 34 ? static_cast<uint16_t>(answer[32] | answer[33] << 8) : 0;
}

const std::array<uint8_t, 4> kIp = {192, 168, 0, 77};

TEST_F(DiscoveryTest, NewApIsEnteredWithTagAndArpEntry)
{
    EXPECT_EQ(handle(1, kIp), 1);
    ACWTP_JOIN_LIST s = slot_of(kIp);
    EXPECT_EQ(s.ap_status, 1);
    EXPECT_EQ(s.current_status, AC_CONFIG_UPGRADE);
    EXPECT_EQ(s.tag, 1);
    EXPECT_EQ(s.ap_mac[5], 1);
    // Tag t is recorded at index t - 1, so tag 1 occupies tag_record[0].
    EXPECT_EQ(tag_record[0], 1);

    // A second AP takes the next tag.
    EXPECT_EQ(handle(2, {192, 168, 0, 78}), 2);
    EXPECT_EQ(tag_in(sent().back()), 2);
}

TEST_F(DiscoveryTest, AddressHeldByAnotherMacIsRefused)
{
    ASSERT_EQ(handle(1, kIp), 1);
    // Discards the answer to the first AP, so that the check below counts only the refusal.
    sent();
    testing::internal::CaptureStdout();
    EXPECT_EQ(handle(2, kIp), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ip complicated"), std::string::npos);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    // A refusal is two bytes shorter than an admission's 34, as it carries no tag.
    EXPECT_EQ(out[0].size(), 32u);
    EXPECT_EQ(out[0][15], 1);                 // reserve
    EXPECT_EQ(out[0][30] | out[0][31], 0);    // msg_length 0
    EXPECT_EQ(slot_of(kIp).ap_mac[5], 1);     // the first AP keeps it
    EXPECT_EQ(tag_record[1], 0);
}

TEST_F(DiscoveryTest, RepeatedRequestGetsSameTagAndTenthRaisesAlarm)
{
    ASSERT_EQ(handle(1, kIp), 1);
    ASSERT_EQ(handle(2, {192, 168, 0, 78}), 2);
    sent();
    // Starts at 2 because the admission above already counted as the first request; discover_num
    // therefore equals i after each round.
    for (int i = 2; i <= 10; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(handle(2, {192, 168, 0, 78}), 2);
        auto out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(tag_in(out[0]), 2);
        EXPECT_EQ(slot_of({192, 168, 0, 78}).discover_num, i);
        // The recorded alarms are not cleared between rounds, so an alarm raised too early would
        // fail its own round and the later ones.
        bool alarm = !calls().alarms.empty();
        EXPECT_EQ(alarm, i == 10);
    }
    ASSERT_EQ(calls().alarms.size(), 1u);
    EXPECT_EQ(calls().alarms[0].type, VARNO_ALARM_AP_DISCOVER_FAILED);
    // One ARP binding for each of the two APs; the nine repeats add none, and no third tag is
    // taken.
    EXPECT_EQ(dte::journal().size(), 2u);     // no second binding
    EXPECT_EQ(tag_record[2], 0);
}

TEST_F(DiscoveryTest, RunningApIsTakenDownAndAdmittedAfresh)
{
    ASSERT_EQ(handle(1, kIp), 1);
    set_state(kIp, AC_RUNNING);
    // Set by hand, since the state was forced as well; taking the AP down must bring the count
    // back to 0.
    wtp_online_num_count = 1;
    sent();

    EXPECT_EQ(handle(1, kIp), 1);            // its tag was released, so it comes back
    ASSERT_EQ(calls().mib.size(), 1u);
    EXPECT_EQ(calls().mib[0].code, SET_AP_STATUS_REQ);
    EXPECT_EQ(calls().mib[0].first, AP_LINK_DOWN);
    ASSERT_EQ(calls().alarms.size(), 1u);
    EXPECT_EQ(calls().alarms[0].type, VARNO_ALARM_AP_STATUS_LINK_DOWN);
    EXPECT_EQ(wtp_online_num_count.load(), 0);
    EXPECT_EQ(slot_of(kIp).current_status, AC_CONFIG_UPGRADE);
    // Back at 1 instead of 2: the request was counted on a new entry, not as a repeat on the old
    // one.
    EXPECT_EQ(slot_of(kIp).discover_num, 1);
    EXPECT_EQ(tag_in(sent().at(0)), 1);
    const std::vector<std::string> expect = {"arp -s 192.168.0.77 02:00:00:00:00:01",
                                             "arp -d 192.168.0.77",
                                             "arp -s 192.168.0.77 02:00:00:00:00:01"};
    // The old binding has to be deleted before the new one is made, or the deletion would remove
    // the fresh entry for the same address.
    EXPECT_EQ(dte::journal(), expect);
}

TEST_F(DiscoveryTest, UpgradingApLeavesTheUpgradeQueue)
{
    // The AP's record says model 33, and it has one online client.
    APCONFIG *ap = apconfig_alloc();
    ASSERT_NE(ap, nullptr);
    // The same MAC that request number 1 carries, which ties this record to the AP admitted below.
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 1};
    memcpy(ap->ethaddr, mac, 6);
    ap->ap_type = 33;
    ap->info_client.num = 1;
    {
        ac_lock_guard hold(g_apconfig_mutex);
        apconfig_hnode_add(ap);
    }
    ASSERT_EQ(handle(1, kIp), 1);
    set_state(kIp, AC_UPGRADE);
    wtp_online_num_count = 1;

    EXPECT_EQ(handle(1, kIp), 1);
    ASSERT_EQ(calls().upgrade_del.size(), 1u);
    // The model comes from the AP's configuration record set up above, and the single client there
    // accounts for the one entry in clients_down.
    EXPECT_EQ(calls().upgrade_del[0].ap_type, 33);
    EXPECT_EQ(calls().upgrade_del[0].mac[5], 1);
    EXPECT_EQ(calls().clients_down.size(), 1u);
    EXPECT_EQ(calls().mib.at(0).first, AP_LINK_DOWN);
    EXPECT_EQ(wtp_online_num_count.load(), 0);
    EXPECT_EQ(slot_of(kIp).current_status, AC_CONFIG_UPGRADE);
}

TEST_F(DiscoveryTest, OtherStatesAreIgnored)
{
    ASSERT_EQ(handle(1, kIp), 1);
    set_state(kIp, AC_IDLE);
    sent();
    // Unlike an address conflict, which returns 0 and sends a short refusal, this request gives -1
    // and no answer at all.
    EXPECT_EQ(handle(1, kIp), -1);
    EXPECT_TRUE(sent().empty());
}

TEST_F(DiscoveryTest, TagPoolGivesLowestFreeTagUpTo512)
{
    // Takes the tags straight from the pool, so it is used up without 512 APs being admitted.
    for (int t = 1; t <= 512; t++)
        ASSERT_EQ(offer_tag(), t);
    EXPECT_EQ(offer_tag(), -1);

    // A 513th AP gets no answer.
    testing::internal::CaptureStdout();
    EXPECT_EQ(handle(1, kIp), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("there is no useful tag"),
              std::string::npos);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(slot_of(kIp).ap_status, 0);

    EXPECT_EQ(release_tag(1), 1);
    // Tags outside 1 to 512 are rejected without freeing anything: afterwards only tag 1 can be
    // had again, and the next offer fails.
    EXPECT_EQ(release_tag(0), 0);
    EXPECT_EQ(release_tag(513), 0);
    EXPECT_EQ(release_tag(-1), 0);
    EXPECT_EQ(offer_tag(), 1);
    EXPECT_EQ(offer_tag(), -1);
}

// An answer that cannot be sent takes back what admission recorded: the
// entry, its configuration time-out and the tag; no ARP entry was made.
TEST_F(DiscoveryTest, FailedSendReleasesTheTag)
{
    close(gacdissocket);
    // With -1 the send fails for certain, whereas the old number could be given to another file
    // opened later.
    gacdissocket = -1;
    EXPECT_EQ(handle(1, kIp), -1);
    EXPECT_EQ(tag_record[0], 0);
    EXPECT_EQ(slot_of(kIp).ap_status, 0);
    {
        ac_lock_guard hold(g_echo_timer_mutex);
        EXPECT_EQ(echo_callout_list, nullptr);
    }
    EXPECT_TRUE(dte::journal().empty());
}

// The AP reports its configuration as soon as the answer reaches it, so its
// entry must exist before the answer leaves. The discovery socket is filled
// up so that the answer's send waits for the far end to read.
TEST_F(DiscoveryTest, EntryIsRecordedBeforeTheAnswerLeaves)
{
    const int small = 4096;
    ASSERT_EQ(setsockopt(gacdissocket, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
    const uint8_t filler[64] = {};
    int queued = 0;
    // MSG_DONTWAIT affects this call alone, so the socket itself keeps its mode. EAGAIN below
    // confirms that the loop ended on a full buffer and not on another error.
    while (send(gacdissocket, filler, sizeof(filler), MSG_DONTWAIT) == static_cast<ssize_t>(sizeof(filler)))
        queued++;
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_GT(queued, 0);

    // -2 stands for "not returned yet"; it differs from the refusal's 0, the failure's -1 and any
    // tag.
    std::atomic<int> result{-2};
    std::thread admit([&] { result = handle(1, kIp); });
    bool recorded_while_sending = false;
    actest::wait_until([&] {
        // The entry is looked up first and result read second. If result is still -2 after the
        // entry was seen, the entry existed before the handler returned.
        if (slot_of(kIp).ap_status == 1 && result == -2)
            recorded_while_sending = true;
        return recorded_while_sending || result != -2;
    });
    std::vector<Bytes> frames;
    // Reading makes room for the blocked send, so it has to go on until the handler returns;
    // joining first could wait forever.
    while (result == -2) {
        for (auto &f : sent())
            frames.push_back(std::move(f));
        usleep(1000);
    }
    admit.join();
    // Picks up frames that arrived between the last read and the handler's return.
    for (auto &f : sent())
        frames.push_back(std::move(f));

    EXPECT_TRUE(recorded_while_sending);
    EXPECT_EQ(result, 1);
    // All the fillers plus exactly one answer, which comes last because it was sent after them.
    ASSERT_EQ(frames.size(), static_cast<size_t>(queued) + 1);
    EXPECT_EQ(tag_in(frames.back()), 1);
    EXPECT_EQ(slot_of(kIp).tag, 1);
}

} // namespace
