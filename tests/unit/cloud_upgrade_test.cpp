// The cloud edition's AP upgrade, with recording stand-ins for the transport,
// the joined-AP table and the alarms: the request against bytes written out
// by hand, the order checks, one AP at a time, the request time-outs and long
// watches on a controlled clock, the results, and the image sweep.
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_mib.h"
#include "ac_sql_ap.h"
#include "ac_env.h"
#include "ac_joined_list.h"
#include "ac_test_support.h"
#include "acwtp_main.h"
#include "acwtp_timer.h"
#include "cloud_services.h"
#include "cloud_upgrade.h"
#include "main.h"
#include "pc_alarm.h"

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

// ---- Recording stand-ins of the program's other parts ----

namespace {

// One packet as handed to the transport. The address and bytes are copied, so a record stays valid
// after the sender reuses its buffer.
struct Sent {
    Bytes to_ip;
    uint16_t port;
    Bytes pkt;
};

std::mutex g_rec;
std::vector<Sent> g_sent;
std::vector<Sent> g_acks;
std::map<Mac, int> g_session;      // joined-AP session state by MAC
std::vector<Mac> g_joined_dels;
std::vector<std::pair<int, Mac>> g_alarms;
int g_seq = 100;

Mac mac_of(const uint8_t *m)
{
    Mac r;
    memcpy(r.data(), m, 6);
    return r;
}

} // namespace

// These definitions and the functions after them sit outside the unnamed namespace, so they have
// external linkage and the linker can bind the upgrade code's references to them.
std::atomic<int> wtp_online_num_count{0};
ACWTPBool keep_loop = 1;

// Takes the size from the packet's own msg_length: a request with 68 payload bytes is recorded as
// 28 + 68 = 96 bytes. A wrong msg_length therefore shows up as a wrong record size.
int send_layer3_udp_data(const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *pkt)
{
    std::lock_guard<std::mutex> l(g_rec);
    auto *b = reinterpret_cast<const uint8_t *>(pkt);
    g_sent.push_back({Bytes(ip, ip + 4), port, Bytes(b, b + CLOUD_AP_HDR_LEN + pkt->msg_length)});
    return 0;
}

// Keeps just the header of the packet being acknowledged. The tests look at how many
// acknowledgements were asked for, not at their payload.
int send_upgrade_ack_resp(const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *req)
{
    std::lock_guard<std::mutex> l(g_rec);
    auto *b = reinterpret_cast<const uint8_t *>(req);
    g_acks.push_back({Bytes(ip, ip + 4), port, Bytes(b, b + CLOUD_AP_HDR_LEN)});
    return 0;
}

int update_wtp_jioned_list_status(const uint8_t *mac, int value, int flag)
{
    std::lock_guard<std::mutex> l(g_rec);
    // Updates with another flag are accepted but leave no trace, so g_session holds nothing but
    // current-status changes.
    if (flag == UPDATE_CURRENT_STATUS)
        g_session[mac_of(mac)] = value;
    return 0;
}

// No joined entry here follows a new source: each AP is sent to at its
// record's address.
bool cloud_joined_follow(const uint8_t *, int64_t, uint8_t *, int *)
{
    return false;
}
int64_t cloud_source_window_ms(void)
{
    return 30000;
}
// The entries these tests drop were running: each lowers the count.
bool cloud_joined_drop(const uint8_t *mac)
{
    std::lock_guard<std::mutex> l(g_rec);
    g_joined_dels.push_back(mac_of(mac));
    g_session.erase(mac_of(mac));
    wtp_online_num_count.fetch_sub(1);
    return true;
}

extern "C" int get_seq_num(void)
{
    // Hands out the value before raising it. SetUp puts the counter back to 100, so the first
    // request of a test carries sequence number 100.
    return g_seq++;
}

int trigger_assem_logs(int type, const uint8_t *ethaddr)
{
    std::lock_guard<std::mutex> l(g_rec);
    g_alarms.emplace_back(type, mac_of(ethaddr));
    return 0;
}

int load_ap_portal_ad_config(void)
{
    return 0;
}

int sql_flash_queue_in(int, int, const uint8_t *)
{
    return 0;
}

namespace {

// ---- A clock the echo timer list reads ----

std::atomic<long long> g_now_us{1000LL * 1000000};

// Splits the microsecond count into the two timeval fields: the starting value 1000000000 gives
// tv_sec 1000 and tv_usec 0. Time stands still until tick() adds to it.
int fake_clock(struct timeval *tv)
{
    const long long us = g_now_us.load();
    tv->tv_sec = static_cast<time_t>(us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
    return 0;
}

// Created in Env::SetUp rather than during static initialisation, and valid until Env::TearDown.
// Every test's file paths resolve below this directory through AC_ROOT.
actest::ScratchRoot *g_root = nullptr;

class Env : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_root = new actest::ScratchRoot;
        ::setenv("AC_ROOT", g_root->dir().c_str(), 1);
        // Timer delays and the sweep's gap shrink alike: the sweep's gap is
        // waited for on the real clock.
        ::setenv("AC_TIME_SCALE", "0.001", 1);
        // Installed before any test arms a timer, so that due times and the later expiry checks
        // are all measured on the same clock.
        acwtp_timer_set_clock(fake_clock);
        apconfig_htable_init();
    }
    void TearDown() override
    {
        delete g_root;
        g_root = nullptr;
    }
};

// The variable exists to run the registration during static initialisation, ahead of
// RUN_ALL_TESTS. GoogleTest takes ownership of the Env object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// The type is also the index into g_ap_product. It must stay below 256, because the packet
// builders write just its low byte at offset 14 and leave offset 15 zero.
constexpr uint16_t kType = 180;
constexpr uint16_t kOtherType = 181;
constexpr uint32_t kProduct = 0xC10D0001;
const Mac kA = {0x00, 0x90, 0x4c, 0x00, 0x00, 0x0a};
const Mac kB = {0x00, 0x90, 0x4c, 0x00, 0x00, 0x0b};
const Mac kC = {0x00, 0x90, 0x4c, 0x00, 0x00, 0x0c};
const uint8_t kIp1[4] = {198, 51, 100, 1};
const uint8_t kIp2[4] = {198, 51, 100, 2};
const uint8_t kIpNat[4] = {203, 0, 113, 9};

// Fills one model row from scratch. For CLOUDAP the image name becomes /var/CLOUDAP_image, the
// same path that SetUp writes and request_bytes expects, so the three must change together.
void set_row(uint16_t type, const char *name, uint32_t pid)
{
    PRODUCT_AP &p = g_ap_product[type];
    memset(&p, 0, sizeof p);
    strncpy(reinterpret_cast<char *>(p.ap_name), name, sizeof p.ap_name);
    snprintf(reinterpret_cast<char *>(p.image_name), sizeof p.image_name, "/var/%s_image", name);
    p.product_id = pid;
    p.ssid_num_24g = 1;
    p.rf_num = 1;
    p.ap_type = type;
}

// The record is filled in before the lock is taken and handed to the table under it;
// apconfig_del_all clears it later. A failed ASSERT_NE leaves this helper alone, and the calling
// test goes on.
void add_ap(const Mac &mac, uint16_t type, uint8_t status, uint8_t last_ip_byte, uint16_t port)
{
    APCONFIG *n = apconfig_alloc();
    ASSERT_NE(n, nullptr);
    memcpy(n->ethaddr, mac.data(), 6);
    n->ap_type = type;
    n->status = status;
    n->proto_vendor = 4;
    const uint8_t ip[4] = {198, 51, 100, last_ip_byte};
    memcpy(n->ip, ip, 4);
    n->port = port;
    ac_lock_guard l(g_apconfig_mutex);
    apconfig_hnode_add(n);
}

// Reads the status under the table's lock and returns a plain number, so no record pointer
// outlives the lock. An AP that is not in the table gives -1.
int status_of(const Mac &mac)
{
    ac_lock_guard l(g_apconfig_mutex);
    APCONFIG *n = apconfig_hnode_find(mac.data(), apconfig_hash_func(mac.data()));
    return n ? n->status : -1;
}

// A code-9 record naming the APs.
struct Order {
    // rec.msg points into this vector, so the Order must outlive the call and must not be copied
    // or have MACs added afterwards. Two APs give ap_num 2 and length 12.
    std::vector<uint8_t> macs;
    ACWTP_MSG_TABLE rec{};
    explicit Order(std::initializer_list<Mac> aps)
    {
        for (const Mac &m : aps)
            macs.insert(macs.end(), m.begin(), m.end());
        rec.type = SET_AP_UPGRADE_REQ_CODE;
        rec.ap_num = static_cast<uint16_t>(aps.size());
        rec.length = static_cast<uint32_t>(macs.size());
        rec.msg = macs.data();
        INIT_LIST_HEAD(&rec.list);
    }
    static constexpr uint16_t SET_AP_UPGRADE_REQ_CODE = 9;
};

// The 96-byte request to one AP, written out field by field.
Bytes request_bytes(const Mac &mac, uint16_t seq, uint32_t file_len)
{
    // The zero fill matters: bytes 24 to 27, the CRC, are left for the caller to fill in, and the
    // image path needs zeros behind it.
    Bytes p(96, 0);
    std::copy(mac.begin(), mac.end(), p.begin());
    p[6] = 4;                         // ap_proto_type
    p[8] = seq & 0xff;
    p[9] = seq >> 8;
    p[10] = 0x59;                     // pkt_type 0x5959
    p[11] = 0x59;
    p[14] = kType;                    // ap_type 180
    // Multi-byte fields are little-endian: 6024 is 0x1788, so 0x88 comes first and 0x17 second.
    p[16] = 6024 & 0xff;              // vendor
    p[17] = 6024 >> 8;
    p[18] = 6;                        // msg_type
    // The payload is a 64-byte path field at offsets 28 to 91 and a four-byte file length at 92 to
    // 95, which makes 68.
    p[20] = 68;                       // msg_length
    const char path[] = "/var/CLOUDAP_image";
    memcpy(&p[28], path, sizeof path - 1);
    // A 1000-byte image is 0x3e8, stored as e8 03 00 00.
    p[92] = file_len & 0xff;
    p[93] = (file_len >> 8) & 0xff;
    p[94] = (file_len >> 16) & 0xff;
    p[95] = file_len >> 24;
    return p;
}

// An AP's packet of the given message type with a text or byte payload.
Bytes ap_packet(const Mac &mac, uint16_t msg_type, const Bytes &payload)
{
    // Packets from an AP carry type 0x5858 where requests carry 0x5959. The sequence number and
    // CRC stay zero, and the length goes into one byte, so a payload must be shorter than 256
    // bytes.
    Bytes p(28 + payload.size(), 0);
    for (size_t i = 0; i < payload.size(); i++)
        p[28 + i] = payload[i];
    std::copy(mac.begin(), mac.end(), p.begin());
    p[6] = 4;
    p[10] = 0x58;
    p[11] = 0x58;
    p[14] = kType;
    p[16] = 6024 & 0xff;
    p[17] = 6024 >> 8;
    p[18] = static_cast<uint8_t>(msg_type);
    p[20] = static_cast<uint8_t>(payload.size());
    return p;
}

// A view into the vector, not a copy: the vector must stay alive and unchanged while the packet is
// in use, which is why the tests keep each packet in a named variable.
const CLOUD_AP_UDP_PKT *as_pkt(const Bytes &b)
{
    return reinterpret_cast<const CLOUD_AP_UDP_PKT *>(b.data());
}

// Counts the timers still armed. Zero at the end of a test shows that a finished or failed upgrade
// left no request time-out or watch behind.
size_t echo_callouts()
{
    ac_lock_guard l(g_echo_timer_mutex);
    size_t n = 0;
    for (struct callout *c = echo_callout_list; c; c = c->c_next)
        n++;
    return n;
}

// The queue, timers, AP table, model table and records are process-wide, so each test starts by
// clearing what an earlier one left and building the same two models and one image.
class CloudUpgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        echo_timeout_delall();
        drain_queue();
        apconfig_del_all();
        // Clears more than the names: tests also change an image path and set
        // flag_image_file_using, and neither may carry over into the next test.
        memset(g_ap_product, 0, sizeof(g_ap_product));
        set_row(kType, "CLOUDAP", kProduct);
        set_row(kOtherType, "OTHERAP", 0xC10D0002);
        // The id is written in decimal, 3238854657 for 0xC10D0001, and equals the product_id of
        // the kType row. This makes CLOUDAP the model of the current image and OTHERAP a mismatch.
        g_root->write("/var/cur_apimage_product_id", std::to_string(kProduct) + "\n");
        g_root->write("/var/CLOUDAP_image", std::string(1000, 'x'));
        std::lock_guard<std::mutex> l(g_rec);
        g_sent.clear();
        g_acks.clear();
        g_session.clear();
        g_joined_dels.clear();
        g_alarms.clear();
        g_seq = 100;
        wtp_online_num_count = 5;
        // Uses up wake-ups left by earlier tests. A later try_acquire that succeeds then proves
        // that a timer in this test gave the signal.
        while (upgrade_ctrl_sig.try_acquire()) {
        }
    }
    void TearDown() override
    {
        echo_timeout_delall();
        drain_queue();
    }
    // Removes APs one by one until the queue is empty. The MAC and type are copied out under the
    // lock, which is released before list_del_upgrade_mac is called. The loop needs each queued
    // group to hold at least one MAC and to vanish with its last one.
    static void drain_queue()
    {
        for (;;) {
            Mac m;
            uint16_t t;
            {
                ac_lock_guard l(acwtp_upgrade_mutex);
                if (list_empty(&g_upgrade_queue))
                    return;
                auto *g = list_entry(g_upgrade_queue.next, ACWTP_UPGRADE_QUEUE, list);
                auto *n = list_entry(g->mac.next, struct upgrade_mac_list, list);
                memcpy(m.data(), n->ethaddr, 6);
                t = g->ap_type;
            }
            list_del_upgrade_mac(m.data(), t);
        }
    }
    static std::vector<Sent> sent()
    {
        std::lock_guard<std::mutex> l(g_rec);
        return g_sent;
    }
    // The ap_mac of the i-th packet sent.
    static Bytes sent_to_mac(size_t i)
    {
        // Works on one copy of the records. An index past the end gives an empty result, so the
        // comparison fails instead of reading out of bounds.
        std::vector<Sent> s = sent();
        return i < s.size() ? Bytes(s[i].pkt.begin(), s[i].pkt.begin() + 6) : Bytes();
    }
    // Moves the clock on by the scaled length of `secs` and fires the due
    // callouts, as the housekeeping tick does.
    static void tick(long secs)
    {
        // At the scale of 0.001, tick(5) moves the clock by 5000 microseconds. It fires timers but
        // does not work on the queue: a test must call handle_upgrade_queue itself to see the
        // effect.
        long s = 0, us = 0;
        ac_scale_delay(secs, 0, &s, &us);
        g_now_us += s * 1000000LL + us;
        echo_calltimeout();
    }
};

TEST_F(CloudUpgrade, RequestIsTheImageNameAndLengthWithCrc)
{
    add_ap(kA, kType, AP_LINK_UP, 1, 40001);
    ASSERT_EQ(send_upgrade_req(kIp1, 40001, kA.data(), kType, 4), 0);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].to_ip, (Bytes{198, 51, 100, 1}));
    EXPECT_EQ(s[0].port, 40001);
    Bytes want = request_bytes(kA, 100, 1000);
    // crc: zlib CRC-32 from 0 of the 68 payload bytes, computed here by the
    // bitwise definition (reflected polynomial 0xEDB88320).
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 28; i < 96; i++) {
        crc ^= want[i];
        // The term 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in just when a one is shifted out.
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    // The CRC goes in at offset 24, low byte first. It lies outside the range summed above, so
    // filling it in does not change its own value.
    for (int k = 0; k < 4; k++)
        want[24 + k] = static_cast<uint8_t>(crc >> (8 * k));
    EXPECT_EQ(s[0].pkt, want);

    // A model whose learned name is not a plain name never names a file.
    strcpy(reinterpret_cast<char *>(g_ap_product[kType].image_name), "/var/../etc_image");
    // The refusal must come before the transport is reached, so the count of sent packets stays at
    // one.
    EXPECT_NE(send_upgrade_req(kIp1, 40001, kA.data(), kType, 4), 0);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(CloudUpgrade, OrderChecksEachAp)
{
    add_ap(kA, kType, AP_LINK_DOWN, 1, 1);
    add_ap(kB, kOtherType, AP_LINK_UP, 2, 2);
    add_ap(kC, kType, AP_UPGRAD_RCV_WAIT, 3, 3);
    const Mac unknown = {2, 2, 2, 2, 2, 2};
    struct Case {
        const char *what;
        Mac ap;
    } single[] = {{"unknown", unknown}, {"link down", kA}, {"other type", kB}, {"already upgrading", kC}};
    for (const auto &c : single) {
        SCOPED_TRACE(c.what);
        Order o({c.ap});
        EXPECT_EQ(manage_upgrade_req(&o.rec, nullptr), AC_RET_ERROR);
    }
    // The AP of the wrong model is not just skipped: its record is marked failed, although it
    // never entered the queue.
    EXPECT_EQ(status_of(kB), AP_UPGRAD_FAILED);
    EXPECT_EQ(check_ap_type_upgrading(kType), 0);
    // With no acceptable AP among the four, the whole order fails and no group is queued for the
    // type.
    Order several({unknown, kA, kB, kC});
    EXPECT_EQ(manage_upgrade_req(&several.rec, nullptr), AC_RET_ERROR);
    EXPECT_EQ(check_ap_type_upgrading(kType), 0);
}

TEST_F(CloudUpgrade, OneApAtATimeLastQueuedFirst)
{
    add_ap(kA, kType, AP_LINK_UP, 1, 40001);
    add_ap(kB, kType, AP_LINK_UP, 2, 40002);
    Order o({kA, kB});
    ASSERT_EQ(manage_upgrade_req(&o.rec, nullptr), 0);
    EXPECT_EQ(status_of(kA), AP_UPGRAD_RCV_WAIT);
    EXPECT_EQ(status_of(kB), AP_UPGRAD_RCV_WAIT);
    EXPECT_EQ(g_ap_product[kType].flag_image_file_using, 1);

    handle_upgrade_queue();
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent_to_mac(0), Bytes(kB.begin(), kB.end()));
    EXPECT_EQ(sent()[0].port, 40002);

    // B accepts ("0"): it fetches, and the next run asks nobody.
    Bytes accept = ap_packet(kB, 6, {'0'});
    // The answer to a request is the character '0' or '1', while the result in a message of type
    // 22 is a binary 0, 1 or 2. Mixing up the two forms would change the meaning.
    ASSERT_EQ(manage_upgrade_resp(kB.data(), kIp2, 40002, as_pkt(accept)), 0);
    EXPECT_EQ(status_of(kB), AP_UPGRAD_RCVING);
    EXPECT_EQ(g_session[kB], AC_UPGRADE);
    ASSERT_EQ(g_acks.size(), 1u);
    handle_upgrade_queue();
    EXPECT_EQ(sent().size(), 1u);

    // B writes its image (result 0): A is asked next.
    Bytes writing = ap_packet(kB, 22, {0});
    // The wait ends when B stops fetching, not when it finishes: once B reports that it is
    // writing, the next run may ask A.
    ASSERT_EQ(manage_upgrade_pkt(kB.data(), kIp2, 40002, as_pkt(writing)), 0);
    EXPECT_EQ(status_of(kB), AP_UPGRADING);
    handle_upgrade_queue();
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent_to_mac(1), Bytes(kA.begin(), kA.end()));

    // B is done (result 2): off the queue and the joined-AP table, alarm 3.
    Bytes done = ap_packet(kB, 22, {2});
    ASSERT_EQ(manage_upgrade_pkt(kB.data(), kIp2, 40002, as_pkt(done)), 0);
    EXPECT_EQ(status_of(kB), AP_UPGRAD_SUCCESS);
    EXPECT_EQ(g_joined_dels, std::vector<Mac>{kB});
    ASSERT_EQ(g_alarms.size(), 1u);
    EXPECT_EQ(g_alarms[0], std::make_pair(static_cast<int>(VARNO_ALARM_AP_STATUS_LINK_DOWN), kB));
    // SetUp set the count to 5 and the single drop from the joined table brings it to 4.
    EXPECT_EQ(wtp_online_num_count.load(), 4);
    {
        ac_lock_guard l(acwtp_upgrade_mutex);
        auto *g = list_entry(g_upgrade_queue.next, ACWTP_UPGRADE_QUEUE, list);
        EXPECT_EQ(acwtp_upgrade_mac_list_find_by_mac(kB.data(), &g->mac), nullptr);
        EXPECT_NE(acwtp_upgrade_mac_list_find_by_mac(kA.data(), &g->mac), nullptr);
    }
}

TEST_F(CloudUpgrade, SilentApIsAskedThreeTimesThenFailed)
{
    add_ap(kA, kType, AP_LINK_UP, 1, 40001);
    Order o({kA});
    ASSERT_EQ(manage_upgrade_req(&o.rec, nullptr), 0);
    // Seeded because operator[] would otherwise create the entry with 0. The check at the end then
    // shows that the failed AP is still held as running.
    g_session[kA] = AC_RUNNING;
    handle_upgrade_queue();
    EXPECT_EQ(sent().size(), 1u);
    for (size_t asked = 2; asked <= 3; asked++) {
        SCOPED_TRACE(asked);
        // Each round follows the real order: the timer expires, it signals the semaphore, and the
        // queue run sends the request again.
        tick(5);
        ASSERT_TRUE(upgrade_ctrl_sig.try_acquire());
        handle_upgrade_queue();
        EXPECT_EQ(sent().size(), asked);
    }
    // The third request has now timed out as well, 15 seconds after the first was sent. The AP
    // fails and no fourth packet goes out.
    tick(5);
    ASSERT_TRUE(upgrade_ctrl_sig.try_acquire());
    handle_upgrade_queue();
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(status_of(kA), AP_UPGRAD_FAILED);
    EXPECT_EQ(g_session[kA], AC_RUNNING);
    EXPECT_EQ(check_ap_type_upgrading(kType), 0);
    EXPECT_EQ(echo_callouts(), 0u);
}

TEST_F(CloudUpgrade, LongWatchesFailAStalledAp)
{
    struct Case {
        const char *what;
        bool report_writing;
        long secs;
    } cases[] = {{"accepted and silent", false, 300}, {"writing and silent", true, 240}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, so the second case has to clear the timers, queue
        // and AP table itself. The clock runs on, since the delays are relative.
        echo_timeout_delall();
        drain_queue();
        apconfig_del_all();
        add_ap(kA, kType, AP_LINK_UP, 1, 40001);
        Order o({kA});
        ASSERT_EQ(manage_upgrade_req(&o.rec, nullptr), 0);
        handle_upgrade_queue();
        // It accepts after one request time-out: that must not count as an
        // expired watch.
        tick(5);
        (void)upgrade_ctrl_sig.try_acquire();
        // This acceptance has a zero byte after the '0', where the other tests send the character
        // alone; both forms must be accepted.
        Bytes accept = ap_packet(kA, 6, {'0', 0});
        ASSERT_EQ(manage_upgrade_resp(kA.data(), kIp1, 40001, as_pkt(accept)), 0);
        handle_upgrade_queue();
        EXPECT_EQ(status_of(kA), AP_UPGRAD_RCVING);
        if (c.report_writing) {
            // Writing is reported 200 seconds after acceptance and the failure is due 240 seconds
            // later, at 440. That is past the 300-second fetch watch, so the report must replace
            // that watch and not merely add a second one.
            tick(200);
            Bytes writing = ap_packet(kA, 22, {0});
            ASSERT_EQ(manage_upgrade_pkt(kA.data(), kIp1, 40001, as_pkt(writing)), 0);
            (void)upgrade_ctrl_sig.try_acquire();
        }
        // One second short of the limit the AP must still be upgrading; the next tick(1) reaches
        // the limit exactly. Together they pin down the length of the watch.
        tick(c.secs - 1);
        handle_upgrade_queue();
        EXPECT_NE(status_of(kA), AP_UPGRAD_FAILED);
        tick(1);
        ASSERT_TRUE(upgrade_ctrl_sig.try_acquire());
        handle_upgrade_queue();
        EXPECT_EQ(status_of(kA), AP_UPGRAD_FAILED);
        EXPECT_EQ(check_ap_type_upgrading(kType), 0);
        EXPECT_EQ(echo_callouts(), 0u);
    }
}

TEST_F(CloudUpgrade, PacketsOfAnUpgradingApFollowItsAddress)
{
    add_ap(kA, kType, AP_LINK_UP, 1, 40001);
    Order o({kA});
    ASSERT_EQ(manage_upgrade_req(&o.rec, nullptr), 0);
    // Type 0 is neither an answer nor a result, so it gets no acknowledgement, yet its source
    // address and port still replace those in the AP's record.
    Bytes other = ap_packet(kA, 0, {});
    ASSERT_EQ(manage_upgrade_pkt(kA.data(), kIpNat, 50000, as_pkt(other)), 0);
    EXPECT_TRUE(g_acks.empty());
    // Held while the record is read through the pointer, and released when the test body ends,
    // before TearDown empties the queue.
    ac_lock_guard l(g_apconfig_mutex);
    APCONFIG *n = apconfig_hnode_find(kA.data(), apconfig_hash_func(kA.data()));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(Bytes(n->ip, n->ip + 4), (Bytes{203, 0, 113, 9}));
    EXPECT_EQ(n->port, 50000);
}

TEST_F(CloudUpgrade, RefusalAndFailureResults)
{
    add_ap(kA, kType, AP_LINK_UP, 1, 40001);
    add_ap(kB, kType, AP_LINK_UP, 2, 40002);
    Order o({kA, kB});
    ASSERT_EQ(manage_upgrade_req(&o.rec, nullptr), 0);
    // B refuses: failed, dropped at the next run, and A is asked.
    Bytes refuse = ap_packet(kB, 6, {'1'});
    manage_upgrade_resp(kB.data(), kIp2, 40002, as_pkt(refuse));
    EXPECT_EQ(status_of(kB), AP_UPGRAD_FAILED);
    handle_upgrade_queue();
    // The refusal came before any queue run, so B was never sent a request and the first recorded
    // packet is the one to A.
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent_to_mac(0), Bytes(kA.begin(), kA.end()));
    // A reports failure while fetching: removed, back to running.
    Bytes accept = ap_packet(kA, 6, {'0'});
    manage_upgrade_resp(kA.data(), kIp1, 40001, as_pkt(accept));
    Bytes failed = ap_packet(kA, 22, {1});
    ASSERT_EQ(manage_upgrade_pkt(kA.data(), kIp1, 40001, as_pkt(failed)), 0);
    EXPECT_EQ(status_of(kA), AP_UPGRAD_FAILED);
    // Not seeded in this test: acceptance moved the session to the upgrade state, and the failure
    // report has to set it back to running.
    EXPECT_EQ(g_session[kA], AC_RUNNING);
    EXPECT_EQ(check_ap_type_upgrading(kType), 0);
    EXPECT_EQ(echo_callouts(), 0u);
}

TEST_F(CloudUpgrade, SweepKeepsQueuedModelsAndDeletesTheRest)
{
    g_root->write("/var/OTHERAP_image", "y");
    // The sweep's gap is measured on the real clock, scaled in tests.
    auto wait_gap = [] {
        long s = 0, us = 0;
        ac_scale_delay(CLOUD_UPGRADE_SWEEP_GAP_SECS, 0, &s, &us);
        // Adds 20 milliseconds to the scaled gap, so that the next sweep falls clearly after its
        // end.
        usleep(static_cast<useconds_t>(s * 1000000 + us + 20000));
    };
    delete_upgrade_file_not_using(); // the first call only notes the time
    EXPECT_TRUE(g_root->exists("/var/OTHERAP_image"));
    add_ap(kA, kType, AP_LINK_UP, 1, 40001);
    ASSERT_EQ(list_add_upgrade_queque(kA.data(), kType), 0);
    flag_check_upgrade = 1;
    wait_gap();
    delete_upgrade_file_not_using();
    EXPECT_TRUE(g_root->exists("/var/CLOUDAP_image"));
    EXPECT_FALSE(g_root->exists("/var/OTHERAP_image"));
    // The flag stays up while an image is kept for a queued model, so that a later sweep can still
    // remove it.
    EXPECT_EQ(flag_check_upgrade.load(), 1);
    delete_upgrade_file_not_using(); // within the gap: nothing
    // The queue is empty from here on, but the image goes only at the second sweep after this: the
    // first one uses up the mark left by the run that found the model queued.
    drain_queue();
    wait_gap();
    delete_upgrade_file_not_using(); // the mark of the last run keeps it once more
    EXPECT_TRUE(g_root->exists("/var/CLOUDAP_image"));
    wait_gap();
    delete_upgrade_file_not_using();
    EXPECT_FALSE(g_root->exists("/var/CLOUDAP_image"));
    EXPECT_EQ(flag_check_upgrade.load(), 0);
}

// Last in the file: the thread stays, waiting for a wake-up that the tests
// above would give it.
TEST_F(CloudUpgrade, UpgradeThreadTakesItsSlotInTheThreadTable)
{
    ASSERT_EQ(creat_ap_upgrade_thread(), 1);
    // The new thread writes its line in its own time, so the test polls for it before looking at
    // the thread table.
    ASSERT_TRUE(actest::wait_until([] {
        return g_root->read("/etc/ac_conf").find(" ap_upgrade_thread pid:" + std::to_string(getpid()) +
                                                 " pthread_id:") != std::string::npos;
    }));
    EXPECT_EQ(g_ac_pthread[PTHREAD_AC_UPGRADE].pid.load(), getpid());
    EXPECT_NE(g_ac_pthread[PTHREAD_AC_UPGRADE].tid.load(), pthread_t{});
    // The slot must hold the new thread's own id, neither the empty value nor that of the thread
    // that created it.
    EXPECT_NE(g_ac_pthread[PTHREAD_AC_UPGRADE].tid.load(), pthread_self());
}

} // namespace
