// Slave firmware upgrade: request 119, the passes (one slave at a time), the
// slaves' answers and progress, the waits; with a fake registry, timer list
// and link, and the request packet checked against bytes written by hand.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ac_test_support.h"
#include "acwtp.h"
#include "config_ap_type.h"
#include "remote_ac_msg.h"
#include "remote_upgrade.h"

namespace {

actest::ScratchRoot *g_root = nullptr;

class RootEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_root = new actest::ScratchRoot;
        ::setenv("AC_ROOT", g_root->dir().c_str(), 1);
    }
    void TearDown() override { delete g_root; }
};
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RootEnv);

struct Slave {
    uint8_t status;
    uint16_t type;
};
struct Sent {
    uint8_t last; // last address byte
    std::vector<uint8_t> pkt;
};
struct Timer {
    void (*fn)(int);
    int arg;
    unsigned secs;
};

std::map<uint8_t, Slave> g_slaves; // by the last address byte; port 4000 + it
std::vector<Sent> g_sent;
std::vector<Timer> g_timers;
std::vector<std::vector<uint8_t>> g_replies;
uint16_t g_seq = 0;
bool g_send_fails = false;

bool fake_get(const uint8_t ip[4], uint16_t port, uint8_t *status, uint16_t *type)
{
    auto it = g_slaves.find(ip[3]);
    if (it == g_slaves.end() || port != 4000 + ip[3])
        return false;
    *status = it->second.status;
    *type = it->second.type;
    return true;
}

int fake_set(const uint8_t ip[4], uint16_t, uint8_t status)
{
    auto it = g_slaves.find(ip[3]);
    if (it == g_slaves.end())
        return AC_RET_ERROR;
    if (it->second.status != AC_LINK_DOWN)
        it->second.status = status;
    return AC_RET_OK;
}

int fake_send(const uint8_t ip[4], uint16_t, const uint8_t *pkt, size_t len)
{
    if (g_send_fails)
        return -1;
    g_sent.push_back({ip[3], std::vector<uint8_t>(pkt, pkt + len)});
    return 0;
}

void fake_arm(void (*fn)(int), int arg, unsigned secs)
{
    g_timers.push_back({fn, arg, secs});
}

void fake_cancel(void (*fn)(int), int arg)
{
    auto it = std::find_if(g_timers.begin(), g_timers.end(), [&](const Timer &t) { return t.fn == fn && t.arg == arg; });
    if (it != g_timers.end())
        g_timers.erase(it);
}

uint16_t fake_seq()
{
    return g_seq++;
}

int fake_reply(int, int type, const void *data, int len)
{
    std::vector<uint8_t> r = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8)};
    r.insert(r.end(), static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + len);
    g_replies.push_back(r);
    return 0;
}

remote_ac_info slave_ref(uint8_t last)
{
    remote_ac_info s;
    s.port = static_cast<uint16_t>(4000 + last);
    const uint8_t ip[4] = {10, 0, 0, last};
    memcpy(s.ip, ip, 4);
    return s;
}

// Request 119's data: the named slaves, 6 bytes each (port, then address).
std::vector<uint8_t> names(std::initializer_list<uint8_t> lasts)
{
    std::vector<uint8_t> d;
    for (uint8_t l : lasts) {
        const uint16_t port = static_cast<uint16_t>(4000 + l);
        d.insert(d.end(), {static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8), 10, 0, 0, l});
    }
    return d;
}

// Request 119 as the control socket hands it over: the 20-byte header, then
// the data.
void send_request(const std::vector<uint8_t> &data, uint16_t ap_num)
{
    std::vector<uint8_t> buf(sizeof(AC_MSG_PKT) + data.size() + 8, 0);
    AC_MSG_PKT *req = reinterpret_cast<AC_MSG_PKT *>(buf.data());
    req->ac_msg_type = SET_REMOTE_UPGRADE_REQ;
    req->ap_num = ap_num;
    req->msg_data_len = static_cast<int32_t>(data.size());
    memcpy(req->data, data.data(), data.size());
    cgi_handle_upgrade_req(3, req);
}

// Wakes posted to the upgrade thread since the last call.
int posts()
{
    int n = 0;
    while (remote_upgrade_wait(0))
        ++n;
    return n;
}

// Fires the armed callout of that function (the first), as the check
// thread does when it is due.
bool fire(void (*fn)(int))
{
    auto it = std::find_if(g_timers.begin(), g_timers.end(), [&](const Timer &t) { return t.fn == fn; });
    if (it == g_timers.end())
        return false;
    const Timer t = *it;
    g_timers.erase(it);
    t.fn(t.arg);
    return true;
}

// A kind 7 or 8 packet from the slave whose payload is the one byte.
void payload(void (*handler)(const uint8_t *, uint16_t, const ac_udp_pkt *), uint8_t last, uint8_t byte)
{
    alignas(ac_udp_pkt) uint8_t buf[AC_LINK_HDR_LEN + 4] = {0};
    ac_udp_pkt *p = reinterpret_cast<ac_udp_pkt *>(buf);
    p->data_len = 1;
    p->msg_data[0] = byte;
    const remote_ac_info s = slave_ref(last);
    handler(s.ip, s.port, p);
}

class RemoteUpgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool once = [] {
            sem_init(&p_remote[P_UPGRADE].sem, 0, 0);
            remote_upgrade_queue_init();
            return true;
        }();
        (void)once;
        static const remote_upgrade_ops ops = {fake_get, fake_set, fake_send, fake_arm, fake_cancel, fake_seq,
                                               fake_reply};
        remote_upgrade_set_ops(&ops);
        g_slaves.clear();
        g_sent.clear();
        g_timers.clear();
        g_replies.clear();
        g_send_fails = false;
        // Empty the queue left by an earlier case.
        for (uint8_t l = 0; l < 255; ++l) {
            const remote_ac_info s = slave_ref(l);
            while (remote_ac_update_list_del(s.ip, s.port) == AC_RET_OK) {
            }
        }
        posts();
        g_root->write("/var/cur_acimage_type", "3\n");
        g_root->write("/var/ACM300_image", std::string(1000, 'x'));
    }

    // Request 119 naming the slaves; returns the u32 answer.
    uint32_t request(std::initializer_list<uint8_t> lasts, uint16_t ap_num = 0xffff)
    {
        g_replies.clear();
        send_request(names(lasts), ap_num == 0xffff ? static_cast<uint16_t>(lasts.size()) : ap_num);
        EXPECT_EQ(g_replies.size(), 1u);
        if (g_replies.size() != 1 || g_replies[0].size() != 6)
            return 99;
        EXPECT_EQ(g_replies[0][0], SET_REMOTE_UPGRADE_REQ);
        EXPECT_EQ(g_replies[0][1], 0);
        uint32_t a;
        memcpy(&a, &g_replies[0][2], 4);
        return a;
    }
};

TEST_F(RemoteUpgrade, RequestPacketByteForByte)
{
    g_slaves[7] = {AC_LINK_UP, 3};
    g_seq = 0x1234;
    ASSERT_EQ(request({7}), 0u);
    EXPECT_EQ(g_slaves[7].status, AC_WAITING_UPGRADE);
    EXPECT_EQ(posts(), 1);
    handle_upgrade_queue();
    ASSERT_EQ(g_sent.size(), 1u);
    std::vector<uint8_t> want = {
        0x03, 0x00, 0x34, 0x12, 0x59, 0x59, 0x00, 0x00, // proto 3, seq, pkt_type 0x5959, reserve
        0x03, 0x00, 0x88, 0x17, 0x07, 0x00, 0x00, 0x00, // type 3, vendor 6024, msg_type 7, pad
        0x44, 0x00, 0x00, 0x00, 0x46, 0x00, 0x00, 0x00, // data_len 68, msg_len 68 + trailer
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // crc 0, not compressed
    };
    const char name[] = "/var/ACM300_image";
    std::vector<uint8_t> file(68, 0);
    memcpy(file.data(), name, sizeof name - 1);
    file[64] = 0xe8; // 1000 bytes
    file[65] = 0x03;
    want.insert(want.end(), file.begin(), file.end());
    want.insert(want.end(), {0xff, 0xff});
    EXPECT_EQ(g_sent[0].pkt, want);
    ASSERT_EQ(g_timers.size(), 1u);
    EXPECT_EQ(g_timers[0].secs, 4u);
}

TEST_F(RemoteUpgrade, RefusedWhileBusyOrWithoutAStagedType)
{
    g_slaves[1] = {AC_LINK_UP, 3};
    g_slaves[2] = {AC_LINK_UP, 3};
    ASSERT_EQ(request({1}), 0u);
    handle_upgrade_queue();
    payload(handle_upgrade_resp, 1, 0);
    payload(handle_upgrade_ack, 1, AC_UPGRADING);
    // Slave 1 is still writing its firmware: its entry is queued.
    EXPECT_EQ(request({2}), 1u);
    EXPECT_EQ(g_slaves[2].status, AC_LINK_UP);

    struct Case {
        const char *type_file; // null: no file
    };
    for (const Case &c : {Case{nullptr}, Case{"0\n"}, Case{"abc\n"}}) {
        SetUp();
        g_slaves[2] = {AC_LINK_UP, 3};
        if (c.type_file)
            g_root->write("/var/cur_acimage_type", c.type_file);
        else
            ::unlink(g_root->path("/var/cur_acimage_type").c_str());
        EXPECT_EQ(request({2}), 1u) << (c.type_file ? c.type_file : "no file");
        EXPECT_EQ(remote_ac_update_list_len(), 0);
        EXPECT_EQ(posts(), 0);
    }
}

TEST_F(RemoteUpgrade, OnlyEligibleSlavesAreQueued)
{
    g_slaves[1] = {AC_LINK_DOWN, 3};
    g_slaves[2] = {AC_UPGRADE_FAILED, 3}; // may be named again
    g_slaves[3] = {AC_LINK_UP, 2};        // another model
    ASSERT_EQ(request({1, 2, 3, 9}), 0u);
    EXPECT_EQ(g_slaves[1].status, AC_LINK_DOWN);
    EXPECT_EQ(g_slaves[2].status, AC_WAITING_UPGRADE);
    EXPECT_EQ(g_slaves[3].status, AC_LINK_UP);
    EXPECT_EQ(remote_ac_update_list_len(), 1);

    // ap_num larger than the data: only the records received count.
    SetUp();
    g_slaves[1] = {AC_LINK_UP, 3};
    g_slaves[2] = {AC_LINK_UP, 3};
    ASSERT_EQ(request({1}, 500), 0u);
    EXPECT_EQ(remote_ac_update_list_len(), 1);
    EXPECT_EQ(g_slaves[2].status, AC_LINK_UP);
}

TEST_F(RemoteUpgrade, NoEligibleSlaveDeletesTheStagedImage)
{
    g_slaves[1] = {AC_LINK_DOWN, 3};
    ASSERT_EQ(request({1}), 0u);
    EXPECT_EQ(posts(), 1);
    handle_upgrade_queue();
    EXPECT_FALSE(g_root->exists("/var/ACM300_image"));
    EXPECT_TRUE(g_root->exists("/var/cur_acimage_type"));
}

TEST_F(RemoteUpgrade, OneSlaveAtATimeWithItsProgress)
{
    g_slaves[1] = {AC_LINK_UP, 3};
    g_slaves[2] = {AC_LINK_UP, 3};
    ASSERT_EQ(request({1, 2}), 0u);
    EXPECT_EQ(posts(), 1);
    handle_upgrade_queue();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].last, 1);

    // Slave 1 accepts: it receives the image; passes do not ask slave 2.
    payload(handle_upgrade_resp, 1, 0);
    EXPECT_EQ(g_slaves[1].status, AC_RECIEVING_IMAGE);
    ASSERT_EQ(g_timers.size(), 1u); // the 4-s wait replaced by the 240-s one
    EXPECT_EQ(g_timers[0].fn, remote_upgrade_recieving_msged_timeout);
    EXPECT_EQ(g_timers[0].secs, 240u);
    handle_upgrade_queue();
    EXPECT_EQ(g_sent.size(), 1u);

    // Slave 1 writes its firmware: slave 2 is asked next.
    payload(handle_upgrade_ack, 1, AC_UPGRADING);
    EXPECT_EQ(g_slaves[1].status, AC_UPGRADING);
    EXPECT_EQ(posts(), 1);
    handle_upgrade_queue();
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[1].last, 2);

    // Slave 1 succeeds: its entry goes, no wake; the image stays for slave 2.
    payload(handle_upgrade_ack, 1, AC_UPGRADE_SUCCESS);
    EXPECT_EQ(g_slaves[1].status, AC_UPGRADE_SUCCESS);
    EXPECT_FALSE(remote_ac_update_list_find_by_ip(slave_ref(1).ip, slave_ref(1).port, nullptr));
    EXPECT_EQ(posts(), 0);
    EXPECT_TRUE(g_root->exists("/var/ACM300_image"));

    // Slave 2 fails while writing: the queue empties, the next pass deletes
    // the image.
    payload(handle_upgrade_resp, 2, 0);
    payload(handle_upgrade_ack, 2, AC_UPGRADING);
    posts();
    payload(handle_upgrade_ack, 2, AC_UPGRADE_FAILED);
    EXPECT_EQ(g_slaves[2].status, AC_UPGRADE_FAILED);
    EXPECT_TRUE(g_timers.empty());
    EXPECT_EQ(posts(), 1);
    handle_upgrade_queue();
    EXPECT_FALSE(g_root->exists("/var/ACM300_image"));
}

TEST_F(RemoteUpgrade, SilentSlaveIsAskedThreeTimesThenTakenDown)
{
    g_slaves[1] = {AC_LINK_UP, 3};
    g_slaves[2] = {AC_LINK_UP, 3};
    ASSERT_EQ(request({1, 2}), 0u);
    for (int round = 1; round <= 3; ++round) {
        handle_upgrade_queue();
        ASSERT_EQ(g_sent.size(), static_cast<size_t>(round));
        EXPECT_EQ(g_sent.back().last, 1);
        posts();
        ASSERT_TRUE(fire(remote_upgrade_msged_timeout));
        EXPECT_EQ(posts(), 1);
    }
    EXPECT_EQ(g_slaves[1].status, AC_LINK_DOWN);
    handle_upgrade_queue();
    ASSERT_EQ(g_sent.size(), 4u);
    EXPECT_EQ(g_sent.back().last, 2);
    // Every request took a new sequence number.
    EXPECT_NE(g_sent[0].pkt[2], g_sent[1].pkt[2]);
}

TEST_F(RemoteUpgrade, RefusalsWaitsAndStrayReports)
{
    g_slaves[1] = {AC_LINK_UP, 3};
    ASSERT_EQ(request({1}), 0u);
    handle_upgrade_queue();
    payload(handle_upgrade_resp, 1, 1); // refused
    EXPECT_EQ(g_slaves[1].status, AC_UPGRADE_FAILED);
    EXPECT_EQ(remote_ac_update_list_len(), 0);
    posts();

    // Named again; accepted, then nothing for 240 s.
    ASSERT_EQ(request({1}), 0u);
    handle_upgrade_queue();
    payload(handle_upgrade_resp, 1, 0);
    posts();
    ASSERT_TRUE(fire(remote_upgrade_recieving_msged_timeout));
    EXPECT_EQ(g_slaves[1].status, AC_UPGRADE_FAILED);
    EXPECT_EQ(posts(), 1);

    // A report of 5 from a slave that is not queued changes nothing; nor
    // does an empty payload or another value.
    g_slaves[4] = {AC_LINK_UP, 3};
    payload(handle_upgrade_ack, 4, AC_UPGRADE_SUCCESS);
    EXPECT_EQ(g_slaves[4].status, AC_LINK_UP);
    ASSERT_EQ(request({4}), 0u);
    handle_upgrade_queue();
    handle_upgrade_ack(slave_ref(4).ip, slave_ref(4).port, nullptr);
    alignas(ac_udp_pkt) uint8_t empty[AC_LINK_HDR_LEN + 4] = {0};
    empty[AC_LINK_HDR_LEN] = AC_UPGRADE_SUCCESS; // a byte beyond data_len 0
    handle_upgrade_ack(slave_ref(4).ip, slave_ref(4).port, reinterpret_cast<ac_udp_pkt *>(empty)); // data_len 0
    payload(handle_upgrade_ack, 4, 9);
    EXPECT_EQ(g_slaves[4].status, AC_WAITING_UPGRADE);
    EXPECT_EQ(remote_ac_update_list_len(), 1);
}

TEST_F(RemoteUpgrade, RequestThatCannotBeSentFailsTheSlaveAndTriesTheNext)
{
    g_slaves[1] = {AC_LINK_UP, 3};
    g_slaves[2] = {AC_LINK_UP, 3};
    ASSERT_EQ(request({1, 2}), 0u);
    g_send_fails = true;
    handle_upgrade_queue();
    EXPECT_EQ(g_slaves[1].status, AC_UPGRADE_FAILED);
    EXPECT_EQ(g_slaves[2].status, AC_UPGRADE_FAILED);
    EXPECT_EQ(remote_ac_update_list_len(), 0);
    EXPECT_FALSE(g_root->exists("/var/ACM300_image")); // the last entry went
}

TEST_F(RemoteUpgrade, QueueHoldsSixtyFiveSlaves)
{
    std::vector<uint8_t> d;
    for (uint8_t l = 1; l <= 70; ++l) {
        g_slaves[l] = {AC_LINK_UP, 3};
        const std::vector<uint8_t> one = names({l});
        d.insert(d.end(), one.begin(), one.end());
    }
    send_request(d, 70);
    EXPECT_EQ(remote_ac_update_list_len(), 65);
    EXPECT_EQ(g_slaves[65].status, AC_WAITING_UPGRADE);
    EXPECT_EQ(g_slaves[66].status, AC_LINK_UP); // not left waiting without an entry
    const remote_ac_info s = slave_ref(70);
    EXPECT_EQ(remote_ac_upgrade_list_add(&s), AC_RET_ERROR);
}

} // namespace
