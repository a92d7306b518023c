// Outgoing message list and awaiting-ack list: splitting, recording,
// acknowledgements, resends, give-up, and emptying the list while the sender
// consumes it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine_lists_fakes.h"

using namespace elt;

namespace {

constexpr uint16_t kSetApConfigBasic = 3;  // a configuration message
constexpr uint16_t kSetApUpgrade = 9;
constexpr uint16_t kSetApStatus = 6;
constexpr uint16_t kResendFailed = 40;

// A record naming MACs 1..n followed by `payload`; owns its data.
struct Rec {
    std::vector<uint8_t> data;
    ACWTP_MSG_TABLE t{};
    Rec(int n, const std::vector<uint8_t> &payload, uint16_t flags = CGI_MSG,
        uint16_t type = kSetApConfigBasic, int first_mac = 1)
    {
        for (int i = 0; i < n; i++) {
            Mac m = mac_of(first_mac + i);
            data.insert(data.end(), m.begin(), m.end());
        }
        data.insert(data.end(), payload.begin(), payload.end());
        t.type = type;
        t.flags = flags;
        t.ap_num = static_cast<uint16_t>(n);
        t.length = static_cast<uint32_t>(data.size());
        t.msg = data.empty() ? nullptr : data.data();
        t.send_times = 3; // never carried into the copies
    }
};

std::vector<ACWTP_MSG_TABLE *> outgoing()
{
    std::vector<ACWTP_MSG_TABLE *> v;
    ac_lock_guard hold(acwtp_mutex);
    struct list_node *pos;
    list_for_each(pos, &g_msg_queue) v.push_back(list_entry(pos, ACWTP_MSG_TABLE, list));
    return v;
}

int msged_count()
{
    ac_lock_guard hold(acwtp_msged_mutex);
    int n = 0;
    struct list_node *pos;
    list_for_each(pos, &g_msged_queue) n++;
    return n;
}

std::vector<Mac> msged_macs(uint32_t seq)
{
    std::vector<Mac> v;
    ac_lock_guard hold(acwtp_msged_mutex);
    ACWTP_MSGED_QUEUE *r = acwtp_msged_list_find(seq);
    if (!r)
        return v;
    struct list_node *pos;
    list_for_each(pos, &r->mac) {
        Mac m;
        memcpy(m.data(), list_entry(pos, struct mac_list, list)->ethaddr, 6);
        v.push_back(m);
    }
    return v;
}

int posts()
{
    int n = 0;
    while (sem_protocol.try_acquire())
        n++;
    return n;
}

class MsgListTest : public EngineListsTest {};

// ---- Queuing ----

struct SplitCase {
    const char *name;
    int ap_num;
    int payload;
    uint16_t flags;
    int at_tail;
    // expected records in list order: first MAC number and MAC count
    std::vector<std::pair<int, int>> parts;
};

TEST_F(MsgListTest, QueuingSplitsLongMacListsOnly)
{
    const SplitCase cases[] = {
        {"250 at tail", 250, 10, CGI_MSG, 1, {{1, 100}, {101, 100}, {201, 50}}},
        {"250 at head: last part first", 250, 10, CGI_MSG, 0, {{201, 50}, {101, 100}, {1, 100}}},
        {"proto record not split", 150, 10, PROTO_MSG, 1, {{1, 150}}},
        {"one MAC, no payload", 1, 0, CGI_MSG, 1, {{1, 1}}},
        {"100 MACs exactly", 100, 4, CGI_MSG, 1, {{1, 100}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        acwtp_msg_list_del_all();
        std::vector<uint8_t> payload;
        for (int i = 0; i < c.payload; i++)
            payload.push_back(static_cast<uint8_t>(0xa0 + i));
        Rec r(c.ap_num, payload, c.flags);
        ASSERT_EQ(acmsg_to_acprotocol(&r.t, c.at_tail), 0);
        EXPECT_EQ(posts(), 1);

        auto recs = outgoing();
        ASSERT_EQ(recs.size(), c.parts.size());
        for (size_t i = 0; i < recs.size(); i++) {
            auto [first, count] = c.parts[i];
            ACWTP_MSG_TABLE *q = recs[i];
            EXPECT_EQ(q->ap_num, count);
            EXPECT_EQ(q->length, static_cast<uint32_t>(6 * count + c.payload));
            EXPECT_EQ(q->send_times, 0);
            EXPECT_EQ(q->type, r.t.type);
            EXPECT_EQ(q->flags, c.flags);
            ASSERT_NE(q->msg, r.t.msg); // a copy
            for (int m = 0; m < count; m++) {
                Mac want = mac_of(first + m);
                EXPECT_EQ(memcmp(q->msg + 6 * m, want.data(), 6), 0) << "record " << i << " mac " << m;
            }
            EXPECT_EQ(acwtp_msg_payload_len(q), static_cast<uint32_t>(c.payload));
            if (c.payload) {
                EXPECT_EQ(memcmp(acwtp_msg_payload(q), payload.data(), payload.size()), 0);
            }
            // The whole message read as one run: the MACs, then the payload.
            std::vector<uint8_t> whole(q->length);
            ASSERT_TRUE(acwtp_msg_read(q, 0, whole.data(), q->length));
            std::vector<uint8_t> want(r.data.begin() + 6 * (first - 1), r.data.begin() + 6 * (first - 1 + count));
            want.insert(want.end(), payload.begin(), payload.end());
            EXPECT_EQ(whole, want);
        }
    }
}

// The parts of a split message share one copy of the payload, whichever
// thread frees them; it goes with the last part, and the list's byte count
// returns to nothing.
TEST_F(MsgListTest, SplitPartsShareOnePayloadFreedWithTheLast)
{
    acwtp_msg_list_del_all();
    ASSERT_EQ(acwtp_msg_list_bytes(), 0u);
    std::vector<uint8_t> payload(64 * 1024);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = static_cast<uint8_t>(i * 7);
    Rec r(250, payload);
    ASSERT_EQ(acmsg_to_acprotocol(&r.t, 1), 0);
    posts();
    auto recs = outgoing();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(acwtp_msg_payload(recs[0]), acwtp_msg_payload(recs[1]));
    EXPECT_EQ(acwtp_msg_payload(recs[0]), acwtp_msg_payload(recs[2]));
    // One copy of the payload, not three.
    EXPECT_GE(acwtp_msg_list_bytes(), payload.size() + 250 * 6);
    EXPECT_LT(acwtp_msg_list_bytes(), 2 * payload.size());

    // A read that straddles the last MAC of a part and its payload.
    uint8_t pair[12];
    ASSERT_TRUE(acwtp_msg_read(recs[1], 6 * 99, pair, 12));
    EXPECT_EQ(memcmp(pair, mac_of(200).data(), 6), 0);
    EXPECT_EQ(memcmp(pair + 6, payload.data(), 6), 0);
    EXPECT_FALSE(acwtp_msg_read(recs[1], recs[1]->length - 5, pair, 6)); // past the end

    // The sender takes and frees the first part; the list is then emptied
    // with the others; the payload stays readable until the last goes.
    ACWTP_MSG_TABLE *first = acwtp_msg_list_take_first();
    ASSERT_EQ(first, recs[0]);
    ACWTP_MSG_TABLE *second = acwtp_msg_list_take_first();
    acwtp_msg_free(first);
    acwtp_msg_list_del_all();
    EXPECT_EQ(memcmp(acwtp_msg_payload(second), payload.data(), payload.size()), 0);
    EXPECT_GT(acwtp_msg_list_bytes(), payload.size());
    acwtp_msg_free(second);
    EXPECT_EQ(acwtp_msg_list_bytes(), 0u);
}

// Resend copies for each missing AP alone share the payload too.
TEST_F(MsgListTest, PerApResendCopiesShareOnePayload)
{
    acwtp_msg_list_del_all();
    auto *q = static_cast<ACWTP_MSGED_QUEUE *>(calloc(1, sizeof(ACWTP_MSGED_QUEUE)));
    INIT_LIST_HEAD(&q->mac);
    INIT_LIST_HEAD(&q->list);
    q->type = kSetApConfigBasic;
    q->flags = CGI_MSG;
    q->send_times = 2;
    q->length = 32 * 1024;
    q->msg = static_cast<uint8_t *>(malloc(q->length));
    memset(q->msg, 0x5a, q->length);
    for (int n = 1; n <= 40; n++) {
        auto *m = static_cast<struct mac_list *>(malloc(sizeof(struct mac_list)));
        memcpy(m->ethaddr, mac_of(n).data(), 6);
        list_add_tail(&m->list, &q->mac);
        q->ap_num++;
    }
    ASSERT_EQ(acwtp_msged_list_backto_unmsg(q, 1), 0);
    acwtp_msged_free(q);
    auto recs = outgoing();
    ASSERT_EQ(recs.size(), 40u);
    for (size_t i = 0; i < recs.size(); i++) {
        EXPECT_EQ(recs[i]->ap_num, 1);
        EXPECT_EQ(recs[i]->send_times, 2);
        EXPECT_EQ(memcmp(recs[i]->msg, mac_of(static_cast<int>(i) + 1).data(), 6), 0);
        EXPECT_EQ(acwtp_msg_payload(recs[i]), acwtp_msg_payload(recs[0]));
    }
    EXPECT_LT(acwtp_msg_list_bytes(), 2u * 32 * 1024);
    acwtp_msg_list_del_all();
    EXPECT_EQ(acwtp_msg_list_bytes(), 0u);
}

// Work beyond the list's memory bound is refused whole, nothing posted;
// room made by the sender takes new work again.
TEST_F(MsgListTest, WorkBeyondTheMemoryBoundIsRefused)
{
    acwtp_msg_list_del_all();
    const std::vector<uint8_t> mib(1024 * 1024, 0x11);
    Rec one(1, mib);
    int taken = 0;
    while (acmsg_to_acprotocol(&one.t, 1) == 0 && taken < 100)
        taken++;
    // 8 MiB hold seven records of 1 MiB and their headers, not eight.
    EXPECT_EQ(taken, 7);
    EXPECT_EQ(posts(), 7);
    EXPECT_LE(acwtp_msg_list_bytes(), static_cast<size_t>(ACWTP_MSG_QUEUE_MAX_BYTES));

    // Refused whole: a split message, an engine job, a resend.
    Rec split(512, std::vector<uint8_t>(1024 * 1024, 0x22));
    Rec job(0, mib, PROTO_MSG);
    EXPECT_EQ(acmsg_to_acprotocol(&split.t, 1), 1001);
    EXPECT_EQ(acmsg_to_acprotocol(&job.t, 1), 1001);
    EXPECT_EQ(posts(), 0);
    EXPECT_EQ(outgoing().size(), 7u);

    ACWTP_MSG_TABLE *r = acwtp_msg_list_take_first();
    ASSERT_NE(r, nullptr);
    acwtp_msg_free(r);
    EXPECT_EQ(acmsg_to_acprotocol(&job.t, 1), 0);
    acwtp_msg_list_del_all();
    EXPECT_EQ(acwtp_msg_list_bytes(), 0u);
    EXPECT_EQ(acmsg_to_acprotocol(&split.t, 1), 0);
    EXPECT_EQ(outgoing().size(), 6u);
    acwtp_msg_list_del_all();
    EXPECT_EQ(acwtp_msg_list_bytes(), 0u);
}

TEST_F(MsgListTest, RefusedRecordsQueueNothingAndPostNothing)
{
    EXPECT_EQ(acmsg_to_acprotocol(nullptr, 1), 1001);
    Rec short_rec(3, {});
    short_rec.t.length = 12; // fewer bytes than its three MACs
    EXPECT_EQ(acmsg_to_acprotocol(&short_rec.t, 1), 1001);
    EXPECT_TRUE(outgoing().empty());
    EXPECT_EQ(posts(), 0);
}

// ---- Awaiting-ack list ----

TEST_F(MsgListTest, NothingRecordedWhenNoNamedApAnswers)
{
    add_ap(mac_of(1), ip_of(1), AP_LINK_DOWN);
    add_ap(mac_of(2), ip_of(2), AP_UPGRAD_SUCCESS);
    Rec r(3, {1, 2, 3});
    EXPECT_EQ(list_add_msged_queue(&r.t, 7, 1), 0);
    EXPECT_EQ(msged_count(), 0);

    testing::internal::CaptureStdout();
    msged_timeout(7);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("seq num(7) is not exited,msg response reved"), std::string::npos) << out;
    EXPECT_TRUE(outgoing().empty());
    EXPECT_EQ(posts(), 0);
}

TEST_F(MsgListTest, TwoAcknowledgementsRemoveTheRecord)
{
    add_ap(mac_of(1), ip_of(1), AP_LINK_UP);
    add_ap(mac_of(2), ip_of(2), AP_UPGRADING);
    Rec r(2, {9, 9});
    ASSERT_EQ(list_add_msged_queue(&r.t, 42, 1), 0);
    EXPECT_EQ(msged_macs(42), (std::vector<Mac>{mac_of(2), mac_of(1)})); // each put in front

    EXPECT_EQ(acwtp_msged_list_del_mac(41, mac_of(1).data()), 255);
    EXPECT_EQ(acwtp_msged_list_del_mac(42, mac_of(1).data()), 0);
    EXPECT_EQ(msged_macs(42), std::vector<Mac>{mac_of(2)});
    EXPECT_EQ(acwtp_msged_list_del_mac(42, mac_of(2).data()), 0);
    EXPECT_EQ(msged_count(), 0);
    EXPECT_EQ(acwtp_msged_list_del_mac(42, mac_of(2).data()), 255);

    testing::internal::CaptureStdout();
    msged_timeout(42);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("seq num(42) is not exited,msg response reved"), std::string::npos) << out;
    // Every AP answered: nothing failed, so nothing is printed as an error.
    EXPECT_EQ(out.find("Error->"), std::string::npos) << out;
    EXPECT_NE(out.find("Debug->"), std::string::npos) << out;
    EXPECT_TRUE(outgoing().empty());
}

TEST_F(MsgListTest, MessageForEveryApListsTheOnlineOnes)
{
    Rec r(0, {5, 6, 7, 8});
    r.t.num_flag = 1;
    r.t.ap_num = 1; // a count the recording does not read for such a message
    EXPECT_EQ(list_add_msged_queue(&r.t, 3, 1), 255); // no AP online

    add_ap(mac_of(1), ip_of(1), AP_LINK_UP);
    add_ap(mac_of(2), ip_of(2), AP_LINK_DOWN);
    add_ap(mac_of(3), ip_of(3), AP_UPGRAD_RCV_WAIT);
    ASSERT_EQ(list_add_msged_queue(&r.t, 3, 1), 0);
    auto macs = msged_macs(3);
    std::sort(macs.begin(), macs.end());
    EXPECT_EQ(macs, (std::vector<Mac>{mac_of(1), mac_of(3)}));
    ac_lock_guard hold(acwtp_msged_mutex);
    ACWTP_MSGED_QUEUE *q = acwtp_msged_list_find(3);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->length, 4u); // the whole data is payload
    EXPECT_EQ(q->send_times, 4);
    EXPECT_EQ(q->ap_num, 2);
}

// Plays the protocol sender: takes every queued record, "sends" it with a new
// sequence number and records it; returns the sequence numbers used and
// counts the sends per MAC.
std::vector<uint32_t> send_all(uint32_t &seq, std::map<Mac, int> &sends)
{
    std::vector<uint32_t> used;
    while (ACWTP_MSG_TABLE *r = acwtp_msg_list_take_first()) {
        for (int i = 0; i < r->ap_num; i++) {
            Mac m;
            memcpy(m.data(), r->msg + 6 * i, 6);
            sends[m]++;
        }
        uint32_t s = seq++;
        EXPECT_EQ(list_add_msged_queue(r, s, 1), 0);
        used.push_back(s);
        acwtp_msg_free(r);
    }
    return used;
}

TEST_F(MsgListTest, UnansweredMessageIsSentFiveTimesThenGivenUp)
{
    const Mac a = mac_of(1), b = mac_of(2), c = mac_of(3);
    add_ap(a, ip_of(1), AP_LINK_UP);
    add_ap(b, ip_of(2), AP_LINK_UP);
    add_ap(c, ip_of(3), AP_LINK_UP);
    // A's slot is at its record's address; B's slot is at another address,
    // found through its MAC; C has no slot.
    ACWTP_JOIN_LIST e{};
    e.ap_status = 1;
    e.current_status = AC_RUNNING;
    memcpy(e.ap_mac, a.data(), 6);
    memcpy(e.ap_ip, ip_of(1).data(), 4);
    e.tag = 11;
    ASSERT_EQ(insert_to_wtp_listinfo(&e), 0);
    memcpy(e.ap_mac, b.data(), 6);
    memcpy(e.ap_ip, ip_of(200).data(), 4);
    e.tag = 12;
    ASSERT_EQ(insert_to_wtp_listinfo(&e), 0);
    wtp_online_num_count = 2;

    Rec r(3, {0x55, 0x66});
    ASSERT_EQ(acmsg_to_acprotocol(&r.t, 1), 0);
    posts();

    uint32_t seq = 100;
    std::map<Mac, int> sends;
    std::vector<uint32_t> round = send_all(seq, sends);
    ASSERT_EQ(round.size(), 1u);
    std::vector<size_t> records_per_round{round.size()};
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4; i++) {
        for (uint32_t s : round)
            msged_timeout(static_cast<int>(s));
        EXPECT_EQ(posts(), static_cast<int>(round.size()));
        round = send_all(seq, sends);
        records_per_round.push_back(round.size());
    }
    // The first resend goes to the missing APs together, later ones to each alone.
    EXPECT_EQ(records_per_round, (std::vector<size_t>{1, 1, 3, 3, 3}));
    EXPECT_EQ(sends, (std::map<Mac, int>{{a, 5}, {b, 5}, {c, 5}}));
    EXPECT_TRUE(calls().mib.empty());

    del_ap(c); // gone from the AP table before the give-up: skipped
    for (uint32_t s : round)
        msged_timeout(static_cast<int>(s));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("send MAX times aready,quit."), std::string::npos);
    EXPECT_NE(out.find("re trasmit........ap_num=[3]......."), std::string::npos);
    EXPECT_EQ(posts(), 0);
    EXPECT_TRUE(outgoing().empty());
    EXPECT_EQ(msged_count(), 0);

    Calls k = calls();
    ASSERT_EQ(k.mib.size(), 2u);
    std::vector<Mac> given_up;
    for (const auto &m : k.mib) {
        EXPECT_EQ(m.code, kResendFailed);
        given_up.push_back(m.mac);
    }
    std::sort(given_up.begin(), given_up.end());
    EXPECT_EQ(given_up, (std::vector<Mac>{a, b}));
    std::vector<Mac> down, alarmed;
    for (const auto &d : k.down) {
        EXPECT_EQ(d.interval, 0);
        down.push_back(d.ap);
    }
    for (const auto &al : k.alarms) {
        EXPECT_EQ(al.type, 6);
        alarmed.push_back(al.mac);
    }
    std::sort(down.begin(), down.end());
    std::sort(alarmed.begin(), alarmed.end());
    EXPECT_EQ(down, (std::vector<Mac>{a, b}));
    EXPECT_EQ(alarmed, (std::vector<Mac>{a, b}));
    EXPECT_EQ(acwtp_joined_node_find(ip_of(1).data(), 0), nullptr);
    EXPECT_EQ(acwtp_joined_node_find(ip_of(200).data(), 0), nullptr);
    std::sort(k.tags_released.begin(), k.tags_released.end());
    EXPECT_EQ(k.tags_released, (std::vector<int>{11, 12}));
    EXPECT_EQ(wtp_online_num_count.load(), 0);
}

TEST_F(MsgListTest, UnansweredUpgradeRequestEndsInUpgradeFailed)
{
    add_ap(mac_of(1), ip_of(1), AP_UPGRAD_RCV_WAIT);
    // Recorded after its fifth send; one listed AP has left the AP table.
    auto *q = static_cast<ACWTP_MSGED_QUEUE *>(calloc(1, sizeof(ACWTP_MSGED_QUEUE)));
    INIT_LIST_HEAD(&q->mac);
    q->type = 0x0200 | kSetApUpgrade;
    q->flags = CGI_MSG;
    q->seq_num = 77;
    q->send_times = 5;
    for (int n : {1, 2}) {
        auto *m = static_cast<struct mac_list *>(malloc(sizeof(struct mac_list)));
        memcpy(m->ethaddr, mac_of(n).data(), 6);
        list_add_tail(&m->list, &q->mac);
        q->ap_num++;
    }
    acwtp_msged_list_insert(q, 1);

    testing::internal::CaptureStdout();
    msged_timeout(77);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("send MAX times aready,quit."), std::string::npos);
    Calls k = calls();
    ASSERT_EQ(k.mib.size(), 1u);
    EXPECT_EQ(k.mib[0].code, kSetApStatus);
    EXPECT_EQ(k.mib[0].mac, mac_of(1));
    EXPECT_EQ(k.mib[0].first, AP_UPGRAD_FAILED);
    EXPECT_TRUE(k.alarms.empty());
    EXPECT_TRUE(k.down.empty());
    EXPECT_EQ(msged_count(), 0);
}

// The race of the two tests below, bound by progress rather than time: a
// producer queues messages for `aps` APs, each with `payload_bytes` bytes of
// one value, until the sender has taken `target` records; the sender holds
// each record it takes until the control-socket thread has emptied the list
// at least once meanwhile, then checks it (check returns the bytes found
// wrong) and frees it. Returns the bytes found wrong.
long race_with_emptying(long target, int aps, size_t payload_bytes,
                        const std::function<long(ACWTP_MSG_TABLE *)> &check)
{
    std::atomic<bool> stop{false};
    std::atomic<long> taken{0}, corrupt{0}, sweeps{0};

    std::thread producer([&] {
        for (int i = 0; taken < target; i++) {
            std::vector<uint8_t> payload(payload_bytes, static_cast<uint8_t>(i));
            Rec r(aps, payload);
            acmsg_to_acprotocol(&r.t, i & 1);
        }
        stop = true;
    });
    std::thread sender([&] {
        while (!stop) {
            ACWTP_MSG_TABLE *r = acwtp_msg_list_take_first();
            if (!r) {
                std::this_thread::yield();
                continue;
            }
            const long seen = sweeps;
            while (sweeps == seen && !stop)
                std::this_thread::yield();
            corrupt += check(r);
            acwtp_msg_free(r);
            taken++;
        }
    });
    std::thread control([&] {
        while (!stop) {
            acwtp_msg_list_del_all();
            sweeps++;
            std::this_thread::yield();
        }
    });
    producer.join();
    sender.join();
    control.join();
    return corrupt.load();
}

// The control-socket thread empties the outgoing list while the sender takes
// records off it and works on them: a taken record is the sender's alone.
TEST_F(MsgListTest, EmptyingTheListNeverFreesARecordBeingSent)
{
    const long corrupt = race_with_emptying(2000, 2, 64, [](ACWTP_MSG_TABLE *r) {
        long bad = 0;
        const uint8_t v = r->msg[12];
        for (uint32_t k = 12; k < r->length; k++) {
            if (r->msg[k] != v)
                bad++;
            r->msg[k] = static_cast<uint8_t>(~v);
        }
        return bad;
    });
    EXPECT_EQ(corrupt, 0);
    acwtp_msg_list_del_all();
    EXPECT_EQ(acwtp_msg_list_take_first(), nullptr);
}

// The same race with split messages, whose parts share one payload: the
// sender, the list emptying and the producer free parts of one message at
// once; the copy is freed exactly once (the sanitizers see any other
// outcome) and the byte count ends at nothing.
TEST_F(MsgListTest, SharedPayloadSurvivesTheRaceAndIsFreedOnce)
{
    const long corrupt = race_with_emptying(1000, 250, 300, [](ACWTP_MSG_TABLE *r) {
        long bad = 0;
        const uint8_t *p = acwtp_msg_payload(r);
        for (uint32_t k = 1; k < acwtp_msg_payload_len(r); k++) {
            if (p[k] != p[0])
                bad++;
        }
        return bad;
    });
    EXPECT_EQ(corrupt, 0);
    acwtp_msg_list_del_all();
    EXPECT_EQ(acwtp_msg_list_bytes(), 0u);
}

} // namespace
