// The real apremoted against slaves that lie. The AC link has no
// authentication, so any peer that joins can speak as a slave: each test
// sends what such a peer would (packets that claim more than they carry,
// pictures and answers nobody asked for, partial packets that hold the
// reassembly buffers, links that never join, a connect/close flood, empty
// lists, uploads without end, joins under ever new MACs from one address)
// and checks the harm is gone, beside an honest slave's use of the same path.
#include <arpa/inet.h>
#include <sqlite3.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ac_test_support.h"
#include "remote_rig.h"

namespace {

using namespace remote_test;
using actest::FakeSlave;
using actest::LinkPacket;

void put16(Bytes &b, size_t o, uint16_t v)
{
    b[o] = uint8_t(v);
    b[o + 1] = uint8_t(v >> 8);
}

void put32(Bytes &b, size_t o, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[o + i] = uint8_t(v >> (8 * i));
}

// A packet with no payload, written out from the header table: proto_type 3,
// seq_num, pkt_type 0x5959, reserve, type 1, vendor 6024, msg_type, pad,
// data_len (the claim), msg_len 2 (the trailer only), crc 0, compress_flag,
// then 0xFF 0xFF.
Bytes empty_claiming(uint16_t msg_type, uint32_t data_len, uint16_t seq = 7, uint16_t reserve = 0,
                     uint32_t compress_flag = 0)
{
    Bytes b(34, 0);
    put16(b, 0, 3);
    put16(b, 2, seq);
    put16(b, 4, 0x5959);
    put16(b, 6, reserve);
    put16(b, 8, 1);
    put16(b, 10, 6024);
    put16(b, 12, msg_type);
    put32(b, 16, data_len);
    put32(b, 20, 2);
    put32(b, 28, compress_flag);
    b[32] = 0xFF;
    b[33] = 0xFF;
    return b;
}

// `count` AP records of 82 bytes: type, address, MAC, name.
Bytes ap_records(const std::vector<std::string> &names)
{
    Bytes d(82 * names.size(), 0);
    for (size_t i = 0; i < names.size(); i++) {
        put16(d, 82 * i, 1);
        d[82 * i + 2] = 10, d[82 * i + 5] = uint8_t(i + 2);
        memcpy(&d[82 * i + 12], names[i].data(), names[i].size());
    }
    return d;
}

// A picture record: picSize, picName (32 bytes), then the picture; `whole`
// gives the full 131,108 bytes a slave always sends.
Bytes picture(const std::string &name, uint32_t size, bool whole = true)
{
    Bytes r(whole ? 131108 : 36 + size, 0);
    put32(r, 0, size);
    memcpy(&r[4], name.data(), name.size());
    memset(&r[36], 'P', size);
    return r;
}

// A packet of the given kind with a raw payload, as a slave sends pictures.
LinkPacket raw(uint16_t msg_type, const Bytes &data, uint16_t pkt_type = 0x5959)
{
    LinkPacket p;
    p.pkt_type = pkt_type;
    p.type = 1;
    p.msg_type = msg_type;
    p.data = data;
    return p;
}

std::string pic_path(const std::string &name)
{
    return "/webroot/images/push_images/" + name;
}

// AP names of the rows of request 117 (156 bytes each, the name at 32).
std::vector<std::string> ap_rows(const Bytes &r)
{
    std::vector<std::string> names;
    if (r.size() < 20 || get32(r, 16) != r.size() - 20 || (r.size() - 20) % 156)
        return {"(malformed reply)"};
    for (size_t off = 20; off < r.size(); off += 156)
        names.emplace_back(reinterpret_cast<const char *>(&r[off + 32]));
    return names;
}

// The rig's slowed timers: a relay's wait for its pictures or answer, the
// partial packets and the links that never join all outlast the test's steps.
class Hostile : public Master {
protected:
    // Two slaves joined, `other` with another MAC.
    bool joined_pair(FakeSlave &s, FakeSlave &other)
    {
        other.mac[5] = 0x77;
        return joined(s) && joined(other);
    }
};

TEST_F(Hostile, APacketWithoutPayloadThatClaimsDataIsDroppedNotReadFromOldBuffers)
{
    FakeSlave s;
    ASSERT_TRUE(joined(s)) << d_.output();
    const uint16_t sp = s.local_port();

    // Kind 2 (AP list). Kind 4, which the master ignores, leaves three AP
    // records in the link's buffer; then a kind 2 with no payload claims them.
    ASSERT_TRUE(s.send_packet(raw(4, ap_records({"old-a", "old-b", "old-c"})), false, false));
    ASSERT_TRUE(s.send_bytes(empty_claiming(2, 246)));
    ASSERT_TRUE(synced(s)) << d_.output();
    EXPECT_EQ(ask(ctl_request(117, kNone, 0)), header_only(117));

    // Kind 5 (an answer to a relayed request): the claim comes first under
    // the relay's own sequence number, the real answer after it.
    auto reply = std::async(std::launch::async, [&] { return ask(ctl_request(104, kLo, sp)); });
    auto relayed = s.recv_kind(5, actest::kPatience);
    ASSERT_TRUE(relayed) << d_.output();
    ASSERT_TRUE(s.send_packet(raw(4, {'O', 'L', 'D'}), false, false));
    ASSERT_TRUE(s.send_bytes(empty_claiming(5, 3, relayed->seq_num, 104)));
    ASSERT_TRUE(s.answer_relay(*relayed, {'L', 'A', 'N'}));
    EXPECT_EQ(reply.get(), data_reply(104, {'L', 'A', 'N'}));

    // Kind 10 (a picture) while pictures are awaited: a small picture record
    // left by kind 4, then a kind 10 claiming it, then a real picture.
    EXPECT_EQ(ask(ctl_request(97, kLo, sp, Bytes(32, '1'))), header_only(97));
    ASSERT_TRUE(s.recv_kind(5, actest::kPatience)) << d_.output();
    ASSERT_TRUE(s.send_packet(raw(4, picture("stale.html", 5, false)), false, false));
    ASSERT_TRUE(s.send_bytes(empty_claiming(10, 41)));
    ASSERT_TRUE(s.send_bytes(empty_claiming(10, 41, 8, 0, 1)));
    ASSERT_TRUE(s.send_packet(raw(10, picture("fresh.png", 300)), false, false));
    ASSERT_TRUE(synced(s));
    EXPECT_EQ(root_.read(pic_path("fresh.png")), std::string(300, 'P'));
    EXPECT_FALSE(root_.exists(pic_path("stale.html")));

    // An honest AP list still lands, and so does an empty one.
    ASSERT_TRUE(s.send_ap_list({"ap-1", "ap-2", "ap-3"}));
    ASSERT_TRUE(synced(s));
    EXPECT_EQ(ap_rows(ask(ctl_request(117, kNone, 0))), (std::vector<std::string>{"ap-1", "ap-2", "ap-3"}));
    ASSERT_TRUE(s.send_ap_list({}));
    ASSERT_TRUE(s.send_records(0x0103, {}));
    ASSERT_TRUE(s.send_records(0x0403, {}));
    ASSERT_TRUE(synced(s)) << d_.output();
    EXPECT_EQ(ask(ctl_request(117, kNone, 0)), header_only(117));
}

TEST_F(Hostile, PicturesAreWrittenOnlyWhileARequestAwaitsThem)
{
    FakeSlave s, other;
    ASSERT_TRUE(joined_pair(s, other)) << d_.output();
    const uint16_t sp = s.local_port();

    // Unasked: a page with a script, then pictures, written nowhere.
    ASSERT_TRUE(s.send_packet(raw(10, picture("evil.html", 40)), false, false));
    for (int i = 0; i < 10; i++)
        ASSERT_TRUE(s.send_packet(raw(10, picture("big" + std::to_string(i) + ".png", 131072)), false, false));
    ASSERT_TRUE(synced(s)) << d_.output();
    EXPECT_FALSE(root_.exists(pic_path("evil.html")));
    EXPECT_FALSE(root_.exists(pic_path("big0.png")));

    // Asked: as many pictures as the request can bring, from the slave asked.
    struct Case {
        const char *what;
        uint16_t code; // with the sub-option in the high byte
        Bytes data;
        int sent, kept;
    };
    const Case cases[] = {
        {"an ad's page, logo, QR code and four pictures", 97, Bytes(32, '2'), 9, 7},
        {"the WeChat page's five pictures", 0x0161, {}, 7, 5},
        {"the access-code logo", 145, {}, 3, 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = "c" + std::to_string(n++) + "-";
        auto reply = std::async(std::launch::async, [&] { return ask(ctl_request(c.code, kLo, sp, c.data)); });
        auto relayed = s.recv_kind(5, actest::kPatience);
        ASSERT_TRUE(relayed) << d_.output();
        // The other slave's pictures are not the ones awaited.
        ASSERT_TRUE(other.send_packet(raw(10, picture(tag + "other.png", 10)), false, false));
        ASSERT_TRUE(synced(other));
        for (int i = 0; i < c.sent; i++)
            ASSERT_TRUE(s.send_packet(raw(10, picture(tag + std::to_string(i) + ".png", 100 + i)), false, false));
        ASSERT_TRUE(s.answer_relay(*relayed, {'A'}));
        ASSERT_TRUE(synced(s));
        for (int i = 0; i < c.sent; i++)
            EXPECT_EQ(root_.exists(pic_path(tag + std::to_string(i) + ".png")), i < c.kept) << i;
        EXPECT_FALSE(root_.exists(pic_path(tag + "other.png")));
        const Bytes got = reply.get();
        if (c.code == 145)
            EXPECT_EQ(got, data_reply(145, {'A'}));
        else
            EXPECT_EQ(got, header_only(c.code & 0xFF));
    }
}

TEST_F(Hostile, AnswersNobodyAwaitsAreNotKept)
{
    FakeSlave s, other;
    ASSERT_TRUE(joined_pair(s, other)) << d_.output();
    const uint16_t sp = s.local_port();

    // 400 answers to request 104 that no relay asked for, each 400,000 bytes
    // once inflated.
    for (uint16_t i = 0; i < 400; i++) {
        LinkPacket p;
        p.seq_num = i;
        p.pkt_type = 0x5959;
        p.type = 1;
        p.msg_type = 5;
        p.reserve = 104;
        p.data.assign(400000, 'E');
        ASSERT_TRUE(s.send_packet(p, true, true)) << i;
    }
    ASSERT_TRUE(synced(s)) << d_.output();

    // A real request collects its own answer, not one of those; another
    // slave's answer under the relay's number is not taken for it.
    auto reply = std::async(std::launch::async, [&] { return ask(ctl_request(104, kLo, sp)); });
    auto relayed = s.recv_kind(5, actest::kPatience);
    ASSERT_TRUE(relayed) << d_.output();
    ASSERT_TRUE(other.answer_relay(*relayed, {'X'}));
    ASSERT_TRUE(synced(other));
    ASSERT_TRUE(s.answer_relay(*relayed, {'L', 'A', 'N'}));
    EXPECT_EQ(reply.get(), data_reply(104, {'L', 'A', 'N'}));

    // Answered once: the same answer again is not kept for a later request,
    // which gets its own.
    ASSERT_TRUE(s.answer_relay(*relayed, {'O', 'L', 'D'}));
    ASSERT_TRUE(synced(s));
    auto again = std::async(std::launch::async, [&] { return ask(ctl_request(104, kLo, sp)); });
    auto second = s.recv_kind(5, actest::kPatience);
    ASSERT_TRUE(second);
    ASSERT_TRUE(s.answer_relay(*second, {'N', 'E', 'W'}));
    EXPECT_EQ(again.get(), data_reply(104, {'N', 'E', 'W'}));
}

// New sessions as a slave uploads them (68 bytes each), ids first to
// first + n - 1, each with a client MAC of its own: id, login time, logout
// time ("NULL": open), client MAC, pad, seconds online, traffic.
Bytes session_records(uint32_t first, uint32_t n, const std::string &login)
{
    Bytes b(68 * n, 0);
    for (uint32_t i = 0; i < n; i++) {
        const size_t o = 68 * i;
        const uint32_t id = first + i;
        put32(b, o, id);
        memcpy(&b[o + 4], login.data(), login.size());
        memcpy(&b[o + 28], "NULL", 4);
        const uint8_t mac[6] = {0x02, 0x5e, 0, uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
        memcpy(&b[o + 52], mac, 6);
        put32(b, o + 60, 60);
    }
    return b;
}

// Client records (100 bytes each), ids first to first + n - 1, each a MAC
// of its own beginning with `tag`: status, address, MAC, terminal type, auth
// type, auth name, AP name, first login, pad, id.
Bytes client_records(uint32_t first, uint32_t n, uint8_t tag, const std::string &login)
{
    Bytes b(100 * n, 0);
    for (uint32_t i = 0; i < n; i++) {
        const size_t o = 100 * i;
        const uint32_t id = first + i;
        b[o] = 1;
        b[o + 1] = 10, b[o + 4] = uint8_t(id);
        const uint8_t mac[6] = {0x02, tag, 0, uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
        memcpy(&b[o + 5], mac, 6);
        b[o + 11] = 6;
        b[o + 12] = 1;
        memcpy(&b[o + 29], "ap-1", 4);
        memcpy(&b[o + 61], login.data(), login.size());
        put32(b, o + 96, id);
    }
    return b;
}

// What the master's store holds of one slave in a table, read through a
// connection of the test's own: rows, lowest and highest ac_id.
struct SlaveRows {
    long long rows = -1, lowest = 0, highest = 0;
};

SlaveRows slave_rows(const std::string &db, const char *table, const FakeSlave &s)
{
    char acmac[18];
    snprintf(acmac, sizeof acmac, "%02x:%02x:%02x:%02x:%02x:%02x", s.mac[0], s.mac[1], s.mac[2], s.mac[3], s.mac[4],
             s.mac[5]);
    SlaveRows r;
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(h, static_cast<int>(actest::kPatience.count()));
        const std::string sql =
            std::string("select count(*),min(ac_id+0),max(ac_id+0) from ") + table + " where acmac=?";
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(st, 1, acmac, -1, SQLITE_TRANSIENT) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            r.rows = sqlite3_column_int64(st, 0);
            r.lowest = sqlite3_column_int64(st, 1);
            r.highest = sqlite3_column_int64(st, 2);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return r;
}

TEST_F(Hostile, ASlavesUploadsCostOnlyItsOwnRows)
{
    FakeSlave honest, liar;
    honest.mac[5] = 0x71;
    liar.mac[5] = 0x72;
    ASSERT_TRUE(joined(honest)) << d_.output();
    ASSERT_TRUE(joined(liar)) << d_.output();
    const std::string login = actest::local_now("%Y-%m-%d %H:%M:%S");
    const std::string db = root_.path("/mnt/l_brcmnand/Hrv_database.db");

    // An honest slave's clients and sessions of the month so far.
    ASSERT_TRUE(honest.send_records(0x0103, client_records(1, 20, 0x01, login)));
    ASSERT_TRUE(honest.send_records(0x0403, session_records(1, 300, login)));
    ASSERT_TRUE(synced(honest)) << d_.output();

    // The liar uploads without end: 260 packets of 1,024 new sessions
    // (266,240, past its 262,144) and 9 of 1,024 new clients (9,216, past its
    // 8,192), the master handling each run of 20 before the next. Meanwhile
    // another slave joins and is answered.
    constexpr uint32_t kPackets = 260, kClientPackets = 9, kPer = 1024;
    bool late_in = false;
    FakeSlave late;
    late.mac[5] = 0x73;
    for (uint32_t p = 0; p < kPackets; p++) {
        ASSERT_TRUE(liar.send_records(0x0403, session_records(1 + p * kPer, kPer, login))) << p;
        if (p < kClientPackets) {
            ASSERT_TRUE(liar.send_records(0x0103, client_records(1 + p * kPer, kPer, 0x02, login))) << p;
        }
        if (p == kPackets / 2)
            late_in = joined(late);
        if (p % 20 == 19) {
            ASSERT_TRUE(synced(liar)) << p << d_.output();
        }
    }
    ASSERT_TRUE(synced(liar)) << d_.output();
    EXPECT_TRUE(late_in) << d_.output();

    // The liar keeps at most its bound of each, its newest: the rows left
    // run without a gap up to the last it sent.
    struct Case {
        const char *table;
        long long bound, sent;
    };
    for (const Case &c :
         {Case{"ac_client_time", 262144, kPackets * kPer}, Case{"ac_client", 8192, kClientPackets * kPer}}) {
        SCOPED_TRACE(c.table);
        const SlaveRows r = slave_rows(db, c.table, liar);
        EXPECT_GT(r.rows, 0);
        EXPECT_LE(r.rows, c.bound);
        EXPECT_EQ(r.highest, c.sent);
        EXPECT_EQ(r.rows, r.highest - r.lowest + 1);
    }
    // The honest slave's rows are all there.
    const SlaveRows hs = slave_rows(db, "ac_client_time", honest);
    EXPECT_EQ(hs.rows, 300);
    EXPECT_EQ(hs.lowest, 1);
    const SlaveRows hc = slave_rows(db, "ac_client", honest);
    EXPECT_EQ(hc.rows, 20);

    // And it goes on reporting: its next sessions land as before.
    ASSERT_TRUE(honest.send_records(0x0403, session_records(301, 5, login)));
    ASSERT_TRUE(synced(honest)) << d_.output();
    EXPECT_EQ(slave_rows(db, "ac_client_time", honest).rows, 305);
}

// One number read from the master's store through the test's own
// connection: the first column of the first row of `sql` with its text
// parameters bound; -1 when it cannot be read.
long long store_count(const std::string &db, const std::string &sql, const std::vector<std::string> &params = {})
{
    long long n = -1;
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(h, static_cast<int>(actest::kPatience.count()));
        sqlite3_stmt *st = nullptr;
        bool ok = sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
        for (size_t i = 0; ok && i < params.size(); i++)
            ok = sqlite3_bind_text(st, int(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
        if (ok && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return n;
}

size_t known_from(const std::vector<Row> &rows, const std::string &ip)
{
    size_t n = 0;
    for (const Row &r : rows)
        n += r.ip == ip;
    return n;
}

bool known_mac(const std::vector<Row> &rows, const FakeSlave &s)
{
    for (const Row &r : rows)
        if (r.mac == Bytes(s.mac, s.mac + 6))
            return true;
    return false;
}

// A slave with a MAC of its own: 02:<tag>:00:00:<i>.
void fresh_mac(FakeSlave &s, uint8_t tag, int i)
{
    const uint8_t mac[6] = {0x02, tag, 0, 0, uint8_t(i >> 8), uint8_t(i)};
    memcpy(s.mac, mac, 6);
}

TEST_F(Hostile, FreshMacsFromOneAddressCostOnlyThatAddresssShare)
{
    const std::string login = actest::local_now("%Y-%m-%d %H:%M:%S");
    const std::string db = root_.path("/mnt/l_brcmnand/Hrv_database.db");
    // An honest slave at another address, with its month so far.
    FakeSlave honest;
    honest.mac[5] = 0x71;
    ASSERT_TRUE(honest.connect("127.0.0.1", port_, "127.0.0.2") && honest.join() == 0) << d_.output();
    ASSERT_TRUE(honest.send_records(0x0103, client_records(1, 20, 0x01, login)));
    ASSERT_TRUE(honest.send_records(0x0403, session_records(1, 300, login)));
    ASSERT_TRUE(synced(honest)) << d_.output();

    // The liar joins under 200 fresh MACs, each link closed at once: each
    // new one takes the place of one gone silent.
    for (int i = 0; i < 200; i++) {
        FakeSlave f;
        fresh_mac(f, 0xee, i);
        ASSERT_TRUE(joined(f)) << i << d_.output();
    }
    // Then five more stay and upload 8,192 new clients each (each within
    // its own bound, 40,960 together) and some sessions, while another
    // slave joins from a third address.
    constexpr int kUploaders = 5, kPackets = 8, kPer = 1024;
    std::vector<std::unique_ptr<FakeSlave>> up;
    for (int i = 0; i < kUploaders; i++) {
        up.push_back(std::make_unique<FakeSlave>());
        fresh_mac(*up.back(), 0xef, i);
        ASSERT_TRUE(joined(*up.back())) << i << d_.output();
    }
    FakeSlave late;
    late.mac[5] = 0x73;
    bool late_in = false;
    for (int p = 0; p < kPackets; p++) {
        for (int i = 0; i < kUploaders; i++) {
            const uint32_t first = 1 + uint32_t(i * kPackets + p) * kPer;
            ASSERT_TRUE(up[i]->send_records(0x0103, client_records(first, kPer, 0x03, login))) << i << " " << p;
            ASSERT_TRUE(up[i]->send_records(0x0403, session_records(first, 64, login))) << i << " " << p;
        }
        if (p == kPackets / 2)
            late_in = late.connect("127.0.0.1", port_, "127.0.0.3") && late.join() == 0;
        for (auto &u : up)
            ASSERT_TRUE(synced(*u)) << p << d_.output();
    }
    EXPECT_TRUE(late_in) << d_.output();

    // At most 128 slaves known from the liar's address, in the registry and
    // in the store; its rows within its address's share.
    const std::vector<Row> r = rows();
    EXPECT_LE(known_from(r, "127.0.0.1"), 128u);
    EXPECT_GE(known_from(r, "127.0.0.1"), size_t(kUploaders));
    EXPECT_EQ(known_from(r, "127.0.0.2"), 1u);
    EXPECT_EQ(known_from(r, "127.0.0.3"), 1u);
    EXPECT_LE(store_count(db, "select count(*) from ac_info where mac like '02:e%'"), 128);
    const long long liar_clients = store_count(db, "select count(*) from ac_client where acmac like '02:e%'");
    EXPECT_GT(liar_clients, 0);
    EXPECT_LE(liar_clients, 32768);
    EXPECT_LE(store_count(db, "select count(*) from ac_client_time where acmac like '02:e%'"), 1048576);
    // The newest of the liar's clients are those kept.
    EXPECT_EQ(store_count(db, "select max(ac_id) from ac_client where acmac like '02:e%'"),
              kUploaders * kPackets * kPer);
    // The honest slave's rows are all there, and it goes on reporting.
    EXPECT_EQ(slave_rows(db, "ac_client", honest).rows, 20);
    EXPECT_EQ(slave_rows(db, "ac_client_time", honest).rows, 300);
    ASSERT_TRUE(honest.send_records(0x0403, session_records(301, 5, login)));
    ASSERT_TRUE(synced(honest)) << d_.output();
    EXPECT_EQ(slave_rows(db, "ac_client_time", honest).rows, 305);
}

TEST_F(Hostile, ANewMacTakesThePlaceOfItsAddresssSlaveDownLongest)
{
    // 128 slaves joined from one address hold every link.
    std::vector<std::unique_ptr<FakeSlave>> peers;
    for (int i = 0; i < 128; i++) {
        peers.push_back(std::make_unique<FakeSlave>());
        fresh_mac(*peers.back(), 0xa0, i);
        ASSERT_TRUE(joined(*peers.back())) << i << d_.output();
    }
    // All up: a new MAC from that address is not let in, and none goes.
    FakeSlave f1, f2, f3;
    fresh_mac(f1, 0xf0, 1);
    fresh_mac(f2, 0xf0, 2);
    fresh_mac(f3, 0xf0, 3);
    EXPECT_FALSE(joined(f1));
    EXPECT_EQ(rows().size(), 128u);

    // Slave 3 was heard from after slave 7; 7 goes silent first, then 3.
    ASSERT_TRUE(synced(*peers[3]));
    peers[7]->close();
    peers[3]->close();
    // Two echoes answered one after the other: the master has seen both
    // closes (they were readable before the first echo arrived).
    ASSERT_TRUE(synced(*peers[0]) && synced(*peers[0])) << d_.output();

    // A new MAC takes the place of 7, down longest; the next that of 3.
    ASSERT_TRUE(joined(f1)) << d_.output();
    std::vector<Row> r = rows();
    EXPECT_EQ(r.size(), 128u);
    EXPECT_FALSE(known_mac(r, *peers[7]));
    EXPECT_TRUE(known_mac(r, *peers[3]));
    EXPECT_TRUE(known_mac(r, f1));
    ASSERT_TRUE(joined(f2)) << d_.output();
    r = rows();
    EXPECT_EQ(r.size(), 128u);
    EXPECT_FALSE(known_mac(r, *peers[3]));
    EXPECT_TRUE(known_mac(r, f2));

    // All up again: the next new MAC is not let in.
    EXPECT_FALSE(joined(f3));
    r = rows();
    EXPECT_EQ(r.size(), 128u);
    EXPECT_FALSE(known_mac(r, f3));
    for (size_t i = 0; i < peers.size(); i++) {
        if (i != 3 && i != 7) {
            EXPECT_TRUE(known_mac(r, *peers[i])) << i;
        }
    }
    EXPECT_TRUE(synced(f1));
    EXPECT_TRUE(synced(f2));
}

// A site behind one NAT address (127.0.0.50) and another site (127.0.0.60)
// reconnect at once, as after a master restart, and upload what they kept:
// slave A0 of the first and B0 of the second send 200 packets of 1,024 new
// sessions each, back to back. A second link of the first address, A1,
// connected between them (its slot lies between theirs), sends its join
// once the master is well into both uploads. A round takes one packet per
// address and an address's links take turns: A1's join is answered within a
// few of A0's packets, not after its upload, and nothing of either upload
// is lost.
TEST_F(Hostile, ASlaveJoiningBesideItsAddresssUploadIsAnsweredWhileAnotherAddressUploads)
{
    constexpr uint32_t kPackets = 200, kPer = 1024; // below a slave's bound: nothing is trimmed
    FakeSlave a0, a1, b0;
    a0.mac[5] = 0xa0;
    a1.mac[5] = 0xa1;
    b0.mac[5] = 0xb0;
    ASSERT_TRUE(a0.connect("127.0.0.1", port_, "127.0.0.50") && a0.join() == 0) << d_.output();
    ASSERT_TRUE(a1.connect("127.0.0.1", port_, "127.0.0.50"));
    ASSERT_TRUE(b0.connect("127.0.0.1", port_, "127.0.0.60") && b0.join() == 0) << d_.output();
    const std::string login = actest::local_now("%Y-%m-%d %H:%M:%S");
    const std::string db = root_.path("/mnt/l_brcmnand/Hrv_database.db");
    auto stored = [&](const FakeSlave &s) {
        char acmac[18];
        snprintf(acmac, sizeof acmac, "%02x:%02x:%02x:%02x:%02x:%02x", s.mac[0], s.mac[1], s.mac[2], s.mac[3],
                 s.mac[4], s.mac[5]);
        return store_count(db, "select count(*) from ac_client_time where acmac=?", {acmac});
    };

    // Each upload ends with an echo: answered once the master has handled
    // every packet before it.
    using Clock = std::chrono::steady_clock;
    auto upload = [&](FakeSlave &s, Clock::time_point &end) {
        bool ok = true;
        for (uint32_t p = 0; ok && p < kPackets; p++)
            ok = s.send_records(0x0403, session_records(1 + p * kPer, kPer, login));
        ok = ok && synced(s);
        end = Clock::now();
        return ok;
    };
    Clock::time_point a_end, b_end;
    auto a_up = std::async(std::launch::async, [&] { return upload(a0, a_end); });
    auto b_up = std::async(std::launch::async, [&] { return upload(b0, b_end); });

    const bool under_way = actest::wait_until([&] { return stored(a0) >= 20 * kPer; });
    const long long before = stored(a0);
    const auto sent_at = Clock::now();
    const bool sent = under_way && a1.send_join();
    auto answer = sent ? a1.recv_kind(0, actest::kPatience) : std::nullopt;
    const auto answered_at = Clock::now();
    const long long after = stored(a0);
    const bool a_ok = a_up.get(), b_ok = b_up.get();

    ASSERT_TRUE(under_way) << d_.output();
    ASSERT_TRUE(answer) << "A1's join was never answered" << d_.output();
    EXPECT_EQ(answer->data, Bytes{0});
    auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::printf("A1's join answered %.3f s after it was sent, while the master handled %lld of A0's packets "
                "(of %u); the uploads ended %.2f s (A0) and %.2f s (B0) after the join was sent\n",
                secs(answered_at - sent_at), (after - before) / kPer, kPackets, secs(a_end - sent_at),
                secs(b_end - sent_at));
    EXPECT_LT(after - before, kPackets / 4 * kPer) << "A1's join waited for the upload of its address";
    EXPECT_TRUE(a_ok && b_ok) << d_.output();
    EXPECT_EQ(stored(a0), kPackets * kPer);
    EXPECT_EQ(stored(b0), kPackets * kPer);
    EXPECT_TRUE(synced(a1));
}

// Whether the link is still open and quiet: nothing to read, no close.
bool open_and_quiet(const FakeSlave &s)
{
    pollfd pf{s.fd(), POLLIN, 0};
    return poll(&pf, 1, 0) == 0;
}

TEST_F(Hostile, LinksHoldingPartialPacketsDoNotKeepANewSlaveOut)
{
    // 75 links each begin a packet of 447,392 bytes and stop: together they
    // hold all but 32 bytes of the 32 MiB the links may buffer.
    constexpr uint32_t kMsgLen = 447360;
    std::vector<std::unique_ptr<FakeSlave>> holders;
    for (int i = 0; i < 75; i++) {
        auto h = std::make_unique<FakeSlave>();
        ASSERT_TRUE(h->connect("127.0.0.1", port_)) << i;
        Bytes start = empty_claiming(2, 0);
        start.resize(32 + 1000, 0x11);
        put32(start, 20, kMsgLen);
        ASSERT_TRUE(h->send_bytes(start)) << i;
        holders.push_back(std::move(h));
    }
    // A new slave joins: the link that has held its partial packet longest
    // is dropped to make room, the others stay.
    FakeSlave s;
    ASSERT_TRUE(s.connect("127.0.0.1", port_));
    ASSERT_TRUE(s.send_join());
    auto answer = s.recv_kind(0, actest::kPatience);
    ASSERT_TRUE(answer) << d_.output();
    EXPECT_EQ(answer->data, Bytes{0});
    EXPECT_TRUE(holders.front()->wait_closed(actest::kPatience));
    EXPECT_TRUE(open_and_quiet(*holders.back()));
    ASSERT_TRUE(synced(s));
}

TEST_F(Hostile, LinksThatNeverJoinGiveWayToANewSlave)
{
    // An honest slave joins first: its link is the oldest of all.
    FakeSlave a;
    ASSERT_TRUE(joined(a)) << d_.output();
    // Peers that connect and send nothing take the other 127 slots.
    std::vector<std::unique_ptr<FakeSlave>> idle;
    for (int i = 0; i < 127; i++) {
        idle.push_back(std::make_unique<FakeSlave>());
        ASSERT_TRUE(idle.back()->connect("127.0.0.1", port_)) << i;
    }
    // A new slave gets in: the idle link accepted first gives way.
    FakeSlave s1;
    s1.mac[5] = 0x61;
    ASSERT_TRUE(joined(s1)) << d_.output();
    EXPECT_TRUE(idle[0]->wait_closed(actest::kPatience));
    // The peer comes back at once and takes the place of the idle link now
    // open longest; the next slave then that of the one after it.
    idle[0] = std::make_unique<FakeSlave>();
    ASSERT_TRUE(idle[0]->connect("127.0.0.1", port_));
    EXPECT_TRUE(idle[1]->wait_closed(actest::kPatience));
    FakeSlave s2;
    s2.mac[5] = 0x62;
    ASSERT_TRUE(joined(s2)) << d_.output();
    EXPECT_TRUE(idle[2]->wait_closed(actest::kPatience));
    // No link a slave joined on gave way, the first slave's included, and no
    // other idle link.
    EXPECT_TRUE(synced(a)) << d_.output();
    EXPECT_TRUE(synced(s1));
    EXPECT_TRUE(synced(s2));
    EXPECT_TRUE(open_and_quiet(*idle[0]));
    for (size_t i = 3; i < idle.size(); i++)
        EXPECT_TRUE(open_and_quiet(*idle[i])) << i;
    EXPECT_EQ(rows().size(), 3u);
}

// A connection to the master's link from the source address `from` (any of
// the loopback's 127/8) that sends nothing; -1 on failure.
int connect_from(uint32_t from, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{}, dst{};
    src.sin_family = dst.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(from);
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dst.sin_port = htons(port);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src) == 0 &&
        connect(fd, reinterpret_cast<sockaddr *>(&dst), sizeof dst) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Whether the peer closed the connection (without reading from it).
bool peer_closed(int fd)
{
    pollfd pf{fd, POLLRDHUP, 0};
    return poll(&pf, 1, 0) == 1 && (pf.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// Churners on four addresses of their own (127.0.1.1 to 127.0.1.4) fill
// every slot with links that never join; a slave connects from its own
// address, and before it sends its join the churners open the parameter's
// number of links more. Each new link displaces an unjoined one, never the
// slave's: its address holds one, each churner's many.
class HostileChurn : public Master, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override
    {
        for (int fd : churn_)
            if (fd >= 0)
                close(fd);
    }
    bool churn(int n)
    {
        for (int i = 0; i < n; i++) {
            const int fd = connect_from((127u << 24) | (1u << 8) | (1u + churn_.size() % 4), port_);
            if (fd < 0)
                return false;
            churn_.push_back(fd);
        }
        return true;
    }
    int churn_closed()
    {
        int n = 0;
        for (int fd : churn_)
            n += peer_closed(fd);
        return n;
    }
    std::vector<int> churn_;
};

TEST_P(HostileChurn, ASlaveJoiningFromItsOwnAddressKeepsItsSlot)
{
    const int later = GetParam();
    ASSERT_TRUE(churn(128));
    FakeSlave s;
    ASSERT_TRUE(s.connect("127.0.0.1", port_));
    ASSERT_TRUE(churn(later));
    // The master has taken every connection: one link gave way for each
    // beyond the 128 slots.
    const bool settled = actest::wait_until([&] { return churn_closed() + peer_closed(s.fd()) >= 1 + later; });
    ASSERT_TRUE(settled) << churn_closed() << " links closed" << d_.output();
    EXPECT_FALSE(peer_closed(s.fd())) << "the joining slave's link was displaced";
    EXPECT_EQ(churn_closed(), 1 + later);
    EXPECT_EQ(s.join(), 0) << d_.output();
    EXPECT_TRUE(synced(s));
}

INSTANTIATE_TEST_SUITE_P(ConnectsBeforeTheJoin, HostileChurn, ::testing::Values(0, 100, 300));

TEST_F(Hostile, PeersThatConnectAndCloseDoNotCrowdOutSlaves)
{
    // All 128 slots hold joined slaves: a 129th link is closed at once.
    std::vector<std::unique_ptr<FakeSlave>> peers;
    for (int i = 0; i < 128; i++) {
        peers.push_back(std::make_unique<FakeSlave>());
        peers.back()->mac[4] = 0xA0;
        peers.back()->mac[5] = static_cast<uint8_t>(i);
        ASSERT_TRUE(joined(*peers.back())) << i << d_.output();
    }
    FakeSlave extra;
    ASSERT_TRUE(extra.connect("127.0.0.1", port_));
    ASSERT_TRUE(extra.wait_closed(actest::kPatience)) << d_.output();

    // The joined peers close and a slave connects and sends its join, all
    // while the master is stopped, so it finds the closes and the new link in one
    // round: the closed peers' slots are free for the slave at once.
    d_.signal(SIGSTOP);
    peers.clear();
    FakeSlave s;
    const bool connected = s.connect("127.0.0.1", port_) && s.send_join();
    d_.signal(SIGCONT);
    ASSERT_TRUE(connected);
    auto answer = s.recv_kind(0, actest::kPatience);
    ASSERT_TRUE(answer) << d_.output();
    EXPECT_EQ(answer->data, Bytes{0});

    // Eight threads connect and close at once, as fast as they can, bounded
    // in count and time, while the slave's echoes go on being answered and
    // another slave joins.
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    auto flood = [&] {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto until = std::chrono::steady_clock::now() + 60s;
        for (int i = 0; i < 50000 && !stop && std::chrono::steady_clock::now() < until; i++) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                break;
            if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                done++;
            close(fd);
        }
    };
    std::vector<std::thread> floods;
    for (int i = 0; i < 8; i++)
        floods.emplace_back(flood);
    const bool flooding = actest::wait_until([&] { return done.load() >= 200; });
    bool echoed = flooding;
    for (int i = 0; echoed && i < 5; i++)
        echoed = synced(s);
    FakeSlave late;
    late.mac[5] = 0x79;
    const bool late_in = flooding && joined(late);
    stop = true;
    for (auto &t : floods)
        t.join();
    ASSERT_TRUE(flooding) << "the flood did not get going";
    EXPECT_TRUE(echoed) << d_.output();
    EXPECT_TRUE(late_in) << d_.output();
    // The two took the places of two of the closed peers: one address keeps
    // at most 128 slaves.
    EXPECT_EQ(rows().size(), 128u);
}

} // namespace
