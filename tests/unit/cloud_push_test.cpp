// The cloud edition's pushes, with recording stand-ins for the transport and
// the engine's lists: who gets a datagram at which address and port, the
// header each carries (checked against bytes written out by hand), where
// the CRC is and is not, and what is recorded for acknowledgement.
#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_clients_info.h"
#include "ac_mib.h"
#include "ac_sql_ap.h"
#include "acwtp_send.h"
#include "acwtp_timer.h"
#include "cloud_push.h"
#include "cloud_services.h"
#include "config_ap_type.h"
#include "main.h"
#include "pc_alarm.h"

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

namespace {

// One datagram as handed to the transport: where it goes, and header and payload together as they
// would be on the wire.
struct Sent {
    Bytes ip;
    uint16_t port;
    Bytes pkt;
};

// Guards the three recorders below it. The record list g_list is used without it, since the test
// fills it before calling the sender.
std::mutex g_rec;
std::vector<Sent> g_sent;
std::vector<std::pair<uint32_t, uint16_t>> g_awaited; // (seq, ap_num of the record)
std::vector<std::pair<Mac, Mac>> g_downs;             // (AP, station)
std::deque<ACWTP_MSG_TABLE *> g_list;

} // namespace

// ---- Stand-ins of the transport, the engine's lists and the other parts ----

std::atomic<int> wtp_online_num_count{0};
ACWTPBool keep_loop = 1;

int send_layer3_udp_data(const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *pkt)
{
    std::lock_guard<std::mutex> l(g_rec);
    auto *b = reinterpret_cast<const uint8_t *>(pkt);
    // The size is taken from the header's own msg_length, so the tests see as many bytes as the
    // pushing code declared. The copy frees them from how long the sender keeps its buffer.
    Bytes p(CLOUD_AP_HDR_LEN + pkt->msg_length);
    memcpy(p.data(), b, p.size());
    g_sent.push_back({Bytes(ip, ip + 4), port, p});
    return 0;
}

int send_upgrade_ack_resp(const uint8_t *, uint16_t, const CLOUD_AP_UDP_PKT *)
{
    return 0;
}
int update_wtp_jioned_list_status(const uint8_t *, int, int)
{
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
bool cloud_joined_drop(const uint8_t *)
{
    return true;
}
int trigger_assem_logs(int, const uint8_t *)
{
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
int manage_apclient_update_data(ACWTP_MSG_TABLE *)
{
    return 0;
}
int manage_proto_alarm_req(ACWTP_MSG_TABLE *)
{
    return 0;
}

int ac_client_info_down(const uint8_t *client_mac, int num, const uint8_t *eth_mac, int)
{
    std::lock_guard<std::mutex> l(g_rec);
    // The station MACs lie packed, six bytes each, and all belong to the one AP in eth_mac. Each
    // station becomes its own pair.
    for (int i = 0; i < num; i++) {
        Mac a, s;
        memcpy(a.data(), eth_mac, 6);
        memcpy(s.data(), client_mac + 6 * i, 6);
        g_downs.emplace_back(a, s);
    }
    return 0;
}

ac_mutex acwtp_msged_gate;

int list_add_msged_queue(ACWTP_MSG_TABLE *elem, uint32_t seq, int)
{
    std::lock_guard<std::mutex> l(g_rec);
    g_awaited.emplace_back(seq, elem->ap_num);
    return 0;
}

void msged_timeout(int)
{
}

ACWTP_MSG_TABLE *acwtp_msg_list_take_first(void)
{
    // An empty list gives null, which lets the sender's loop come to its end when a test calls it
    // directly. Otherwise records leave in the order they were pushed.
    if (g_list.empty())
        return nullptr;
    ACWTP_MSG_TABLE *r = g_list.front();
    g_list.pop_front();
    return r;
}

void acwtp_msg_free(ACWTP_MSG_TABLE *rec)
{
    // Matches record() below, which allocates the data and the record separately.
    free(rec->msg);
    free(rec);
}

bool acwtp_msg_read(const ACWTP_MSG_TABLE *rec, uint32_t off, void *out, uint32_t n)
{
    // The check subtracts instead of adding off and n, so large values cannot wrap around. With a
    // length of 9, off 6 and n 4, only 3 bytes remain and the read is refused. A read of 0 bytes
    // succeeds even when msg is null, as long as off is within the length.
    if (off > rec->length || n > rec->length - off || (n && !rec->msg))
        return false;
    if (n)
        memcpy(out, rec->msg + off, n);
    return true;
}

namespace {

const Mac kA = {0x00, 0x90, 0x4c, 0x00, 0x00, 0x0a};
const Mac kB = {0x00, 0x90, 0x4c, 0x00, 0x00, 0x0b};
const Mac kC = {0x00, 0x90, 0x4c, 0x00, 0x00, 0x0c};
const Mac kSta = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

// Puts an AP of type 30 into the real table at 198.51.100.last. The status decides whether it
// counts as live; a port of 0 stands for one not heard from yet.
void add_ap(const Mac &mac, uint8_t status, uint16_t proto, uint8_t last, uint16_t port)
{
    APCONFIG *n = apconfig_alloc();
    ASSERT_NE(n, nullptr);
    memcpy(n->ethaddr, mac.data(), 6);
    n->ap_type = 30;
    n->status = status;
    n->proto_vendor = proto;
    const uint8_t ip[4] = {198, 51, 100, last};
    memcpy(n->ip, ip, 4);
    n->port = port;
    // The node is filled in before the lock is taken, and enters the table complete.
    ac_lock_guard l(g_apconfig_mutex);
    apconfig_hnode_add(n);
}

// A CGI_MSG record: the MACs, then the payload.
ACWTP_MSG_TABLE *record(uint16_t code, std::initializer_list<Mac> macs, const Bytes &payload, bool all = false)
{
    auto *r = static_cast<ACWTP_MSG_TABLE *>(calloc(1, sizeof(ACWTP_MSG_TABLE)));
    Bytes d;
    for (const Mac &m : macs)
        d.insert(d.end(), m.begin(), m.end());
    d.insert(d.end(), payload.begin(), payload.end());
    r->type = code;
    r->flags = CGI_MSG;
    // For every AP the flag is set, ap_num is 1 and no MAC precedes the payload. Otherwise ap_num
    // is the number of MACs in front of it, and a reader has to skip 6 bytes for each to reach the
    // payload.
    r->num_flag = all ? 1 : 0;
    r->ap_num = static_cast<uint16_t>(all ? 1 : macs.size());
    // Counts the MACs as well: three of them and 7 payload bytes give 25.
    r->length = static_cast<uint32_t>(d.size());
    r->msg = static_cast<uint8_t *>(malloc(d.size()));
    memcpy(r->msg, d.data(), d.size());
    INIT_LIST_HEAD(&r->list);
    return r;
}

// The common reflected CRC-32, worked out bit by bit here so that the pushes are not checked with
// their own routine. The tests start at byte 28, so the header is not covered.
uint32_t crc_of(const Bytes &b, size_t from)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < b.size(); i++) {
        crc ^= b[i];
        // When the low bit is 1 the subtraction gives a mask of all ones and the polynomial is
        // applied; when it is 0 the mask is 0 and only the shift remains.
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

uint32_t u32_at(const Bytes &b, size_t off)
{
    // Little-endian. The top byte is widened to unsigned before the shift, because a value of 0x80
    // or more would not fit a signed int after moving 24 bits.
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

Bytes mac_of(const Sent &s)
{
    return Bytes(s.pkt.begin(), s.pkt.begin() + 6);
}

class CloudPush : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The AP table is set up once for the whole process; between tests it is only emptied.
        static bool once = false;
        if (!once) {
            apconfig_htable_init();
            once = true;
        }
        apconfig_del_all();
        std::lock_guard<std::mutex> l(g_rec);
        g_sent.clear();
        g_awaited.clear();
        g_downs.clear();
    }
    void TearDown() override { apconfig_del_all(); }
    static std::vector<Sent> sent()
    {
        // Returns a copy taken under the lock, so a vector a test already holds does not grow with
        // later sends. A test that wants the new count has to call this again.
        std::lock_guard<std::mutex> l(g_rec);
        return g_sent;
    }
};

TEST_F(CloudPush, ConfigurationToOneApHasNoCrc)
{
    add_ap(kA, AP_LINK_UP, 3, 1, 40001);
    const Bytes payload = {'n', 'a', 'm', 'e', 0};
    // The record holds 11 bytes, the MAC and 5 of payload. Only the 5 may be sent, as the
    // msg_length below shows.
    ACWTP_MSG_TABLE *r = record(SET_AP_REMARK_REQ, {kA}, payload);
    uint32_t seq = 0;
    ASSERT_EQ(set_ap_config(r, &seq), 0);
    acwtp_msg_free(r);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].ip, (Bytes{198, 51, 100, 1}));
    EXPECT_EQ(s[0].port, 40001);
    // The type on the wire is the translated one, not the request code stored in the record.
    const uint16_t t = get_configap_msgtype(SET_AP_REMARK_REQ);
    Bytes want = {0x00, 0x90, 0x4c, 0x00, 0x00, 0x0a, // ap_mac
                  3, 0,                                 // ap_proto_type
                  static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8),
                  0x58, 0x58,                           // pkt_type
                  0, 0,                                 // reserve
                  30, 0,                                // ap_type
                  0x88, 0x17,                           // vendor 6024
                  static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8),
                  5, 0, 0, 0,                           // msg_length
                  0, 0, 0, 0,                           // crc: none to one AP
                  'n', 'a', 'm', 'e', 0};
    EXPECT_EQ(s[0].pkt, want);
}

TEST_F(CloudPush, ConfigurationToSeveralReachesOnlyLiveAps)
{
    add_ap(kB, AP_LINK_DOWN, 4, 2, 40002);
    add_ap(kC, AP_LINK_UP, 4, 3, 40003);
    const Mac unknown = {2, 2, 2, 2, 2, 2};
    const Bytes payload = {1, 2, 3, 4, 5, 6, 7};
    ACWTP_MSG_TABLE *r = record(SET_AP_CONFIG_REQ, {unknown, kB, kC}, payload);
    uint32_t seq = 0;
    ASSERT_EQ(set_ap_config(r, &seq), 0);
    acwtp_msg_free(r);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(mac_of(s[0]), Bytes(kC.begin(), kC.end()));
    EXPECT_EQ(s[0].port, 40003);
    // Only one datagram goes out, yet it has a CRC: the record names several APs, and that decides
    // it, not how many of them are live. The test above shows a record naming one AP sent with
    // zeros here.
    EXPECT_EQ(u32_at(s[0].pkt, 24), crc_of(s[0].pkt, 28));
    EXPECT_NE(u32_at(s[0].pkt, 24), 0u);

    // Nobody live: refused.
    ACWTP_MSG_TABLE *none = record(SET_AP_CONFIG_REQ, {unknown, kB}, payload);
    EXPECT_EQ(set_ap_config(none, &seq), AC_RET_ERROR);
    acwtp_msg_free(none);
    ACWTP_MSG_TABLE *down = record(SET_AP_CONFIG_REQ, {kB}, payload);
    EXPECT_EQ(set_ap_config(down, &seq), AC_RET_ERROR);
    acwtp_msg_free(down);
    // Still the one datagram from the first push: neither refused record sent anything.
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(CloudPush, ToEveryApIncludesOfflineAndNeverHeardRecords)
{
    add_ap(kA, AP_LINK_UP, 3, 1, 40001);
    add_ap(kB, AP_LINK_DOWN, 4, 2, 0); // loaded at start, port not yet known
    const Bytes payload = {9, 8, 7};
    ACWTP_MSG_TABLE *r = record(SET_AP_CONFIG_ADVANCE_REQ, {}, payload, true);
    uint32_t seq = 0;
    ASSERT_EQ(set_ap_config(r, &seq), 0);
    acwtp_msg_free(r);
    auto s = sent();
    ASSERT_EQ(s.size(), 2u);
    // The APs may come out of the hash table in either order, so each datagram is recognised by
    // its MAC rather than by its position.
    for (const Sent &p : s) {
        const bool is_a = mac_of(p) == Bytes(kA.begin(), kA.end());
        // The AP that was never heard from is still handed to the transport, with port 0. Being
        // offline excludes an AP when it is named in a list, but not here.
        EXPECT_EQ(p.port, is_a ? 40001 : 0);
        EXPECT_EQ(p.pkt[6], is_a ? 3 : 4); // each record's protocol
        EXPECT_EQ(Bytes(p.pkt.begin() + 28, p.pkt.end()), payload);
        EXPECT_EQ(u32_at(p.pkt, 24), crc_of(p.pkt, 28));
    }
}

TEST_F(CloudPush, PortalBroadcasts)
{
    add_ap(kA, AP_LINK_UP, 4, 1, 40001);
    struct Case {
        int code;
        size_t len;
        bool crc;
        Bytes head; // first payload bytes
    } cases[] = {
        {AP_PORTAL_ENABLE, 4, false, {1, 0, 0, 0}},
        {AP_PORTAL_DISABLE, 4, false, {0xff, 0xff, 0xff, 0xff}},
        {SET_PORTAL_AD_INFO_BROADCAST, 675, true, {'a', 'd'}},
        {SET_PORTAL_AD_GLOBAL_INFO_BROADCAST, 675, true, {'g', 'l'}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        g_sent.clear();
        // Filled with a value other than zero, so copied bytes differ from cleared ones. Only the
        // first two bytes follow the expected head: for enabling, the data starts 1, 0, 0x5A while
        // 1, 0, 0, 0 must be sent, so those four bytes cannot be a plain copy. Of the 700 bytes
        // the advertisement pushes send 675.
        Bytes data(700, 0x5A);
        data[0] = c.head[0];
        data[1] = c.head[1];
        ACWTP_MSG_TABLE *r = record(static_cast<uint16_t>(c.code), {kA}, data);
        ASSERT_EQ(portal_manage_broadcast_pkt_to_ap(r, c.code), 0);
        acwtp_msg_free(r);
        auto s = sent();
        ASSERT_EQ(s.size(), 1u);
        ASSERT_EQ(s[0].pkt.size(), 28 + c.len);
        EXPECT_EQ(Bytes(s[0].pkt.begin() + 28, s[0].pkt.begin() + 28 + c.head.size()), c.head);
        EXPECT_EQ(u32_at(s[0].pkt, 24), c.crc ? crc_of(s[0].pkt, 28) : 0u);
        if (c.code == SET_PORTAL_AD_GLOBAL_INFO_BROADCAST) {
            // 312 bytes of the settings, then zeros.
            EXPECT_EQ(s[0].pkt[28 + 311], 0x5A);
            EXPECT_EQ(s[0].pkt[28 + 312], 0);
        }
    }
    ACWTP_MSG_TABLE *r = record(49, {kA}, {1});
    // A code that is none of the four broadcasts is refused.
    EXPECT_EQ(portal_manage_broadcast_pkt_to_ap(r, 49), AC_RET_ERROR);
    acwtp_msg_free(r);
}

TEST_F(CloudPush, StationDownNamesNoApAndTakesTheStationOffline)
{
    add_ap(kA, AP_LINK_UP, 3, 1, 40001);
    add_ap(kB, AP_LINK_DOWN, 4, 2, 40002);
    Bytes pairs;
    // Each entry is 12 bytes, the AP's MAC and then the station's. The same station is listed
    // under a live AP and under one that is down.
    for (const Mac &m : {kA, kSta, kB, kSta})
        pairs.insert(pairs.end(), m.begin(), m.end());
    ACWTP_MSG_TABLE *r = record(SET_ONLINE_USER_DOWN, {}, pairs);
    // Set by hand to the number of pairs, since record() counted the empty MAC list and stored 0.
    r->ap_num = 2;
    uint32_t seq = 0;
    ASSERT_EQ(set_online_user_down(r, &seq), 0);
    acwtp_msg_free(r);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].pkt.size(), 34u);
    // The AP's MAC in the header stays zero; the address and port alone lead the datagram to it,
    // and the payload is just the station's 6 bytes.
    EXPECT_EQ(mac_of(s[0]), Bytes(6, 0));
    EXPECT_EQ(s[0].pkt[6], 4);   // protocol 4 even for a protocol 3 AP
    EXPECT_EQ(s[0].pkt[14], 30); // the AP's type
    EXPECT_EQ(u32_at(s[0].pkt, 20), 6u);
    EXPECT_EQ(u32_at(s[0].pkt, 24), 0u);
    EXPECT_EQ(Bytes(s[0].pkt.begin() + 28, s[0].pkt.end()), Bytes(kSta.begin(), kSta.end()));
    // One entry for two pairs: the station is taken offline under the live AP only, and the AP
    // that is down gets neither a datagram nor an entry.
    ASSERT_EQ(g_downs.size(), 1u);
    EXPECT_EQ(g_downs[0], std::make_pair(kA, kSta));
}

TEST_F(CloudPush, SenderRecordsAcknowledgedPushesOnly)
{
    add_ap(kA, AP_LINK_UP, 4, 1, 40001);
    // Four records go in and two datagrams come out. The list must still end up empty, so the two
    // that are not sent are taken off as well.
    g_list.push_back(record(SET_AP_CLI_LIMIT, {kA}, {9, 33}));
    g_list.push_back(record(SET_PORTAL_AD_INFO, {kA}, {1, 2, 3}));
    g_list.push_back(record(5, {kA}, {1}));  // scan: not a cloud push
    g_list.push_back(record(37, {kA}, {1})); // controller address: dropped
    acprotocol_signal_handle();
    EXPECT_TRUE(g_list.empty());
    auto s = sent();
    ASSERT_EQ(s.size(), 2u);
    // The simple configuration carries its CRC and is awaited; the portal
    // push is not.
    EXPECT_EQ(Bytes(s[0].pkt.begin() + 28, s[0].pkt.end()), (Bytes{9, 33}));
    EXPECT_EQ(u32_at(s[0].pkt, 24), crc_of(s[0].pkt, 28));
    ASSERT_EQ(g_awaited.size(), 1u);
    // The number stored for the acknowledgement has to equal the one in header bytes 8 and 9, low
    // byte first; otherwise an AP's reply could not be matched to its push.
    EXPECT_EQ(g_awaited[0].first, static_cast<uint32_t>(s[0].pkt[8] | s[0].pkt[9] << 8));
}

} // namespace
