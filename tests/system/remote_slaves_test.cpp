// The real apremoted on the loopback interface with fake slaves: an upgrade
// runs one slave at a time with its progress, and a slave's clients and
// sessions land in the master's store, whose statistics and lists answer on
// the control socket; replies checked against bytes written out by hand.
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ac_test_support.h"
#include "apmgrd_rig.h"
#include "fake_slave.h"

namespace {

using namespace std::chrono_literals;
using actest::FakeSlave;
using actest::LinkPacket;
using apmgrd_test::Bytes;

struct Put {
    Bytes b;
    explicit Put(size_t n) : b(n, 0) {}
    Put &text(size_t off, const std::string &s)
    {
        memcpy(&b[off], s.data(), s.size());
        return *this;
    }
    Put &u8(size_t off, uint8_t v)
    {
        b[off] = v;
        return *this;
    }
    Put &u16(size_t off, uint16_t v)
    {
        b[off] = uint8_t(v);
        b[off + 1] = uint8_t(v >> 8);
        return *this;
    }
    Put &u32(size_t off, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[off + i] = uint8_t(v >> (8 * i));
        return *this;
    }
    Put &f32(size_t off, float v)
    {
        uint32_t u;
        memcpy(&u, &v, 4);
        return u32(off, u);
    }
};

// A data reply of the control socket: the 20-byte header with the type and
// the length, then the data.
Bytes reply(uint16_t type, const Bytes &data)
{
    Bytes b = Put(20).u16(4, type).u32(16, static_cast<uint32_t>(data.size())).b;
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The daemon's timers run five times slower than real time, so no
// registration check, silence or upgrade step expires while a starved test
// drives its slaves.
class RemoteSlaves : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(actest::start_apremoted(root_, d_, port_, "5")) << d_.output();
    }

    Bytes ask(const Bytes &req) { return apmgrd_test::exchange(root_.path("/var/ac_socket"), req); }

    // The status of each slave row (107), by its link's port.
    int status_of(uint16_t port)
    {
        const Bytes r = ask(apmgrd_test::request(107, 0, {}));
        for (size_t off = 20; off + 124 <= r.size(); off += 124)
            if ((r[off + 6] | (r[off + 7] << 8)) == port)
                return r[off];
        return -1;
    }

    bool join(FakeSlave &s, uint8_t last_mac_byte, const char *name)
    {
        s.type = 3;
        s.mac[5] = last_mac_byte;
        s.name = name;
        return s.connect("127.0.0.1", port_) && s.join() == 0;
    }

    actest::ScratchRoot root_;
    actest::Process d_;
    uint16_t port_ = 0;
};

// Request 119's data: each slave as port, then address.
Bytes upgrade_names(std::initializer_list<uint16_t> ports)
{
    Bytes d;
    for (uint16_t p : ports)
        d.insert(d.end(), {uint8_t(p), uint8_t(p >> 8), 127, 0, 0, 1});
    return d;
}

TEST_F(RemoteSlaves, UpgradeRunsOneSlaveAtATimeWithItsProgress)
{
    FakeSlave a, b;
    ASSERT_TRUE(join(a, 0x01, "slave-a")) << d_.output();
    ASSERT_TRUE(join(b, 0x02, "slave-b")) << d_.output();
    root_.write("/var/cur_acimage_type", "3\n");
    root_.write("/var/ACM300_image", std::string(1000, 'i'));

    const Bytes req = apmgrd_test::request(119, 2, upgrade_names({a.local_port(), b.local_port()}));
    ASSERT_EQ(ask(req), reply(119, Put(4).b)) << d_.output();

    // Slave a is asked to fetch the image: kind 7, the file's path and size.
    auto ask_a = a.recv_kind(7, actest::kPatience);
    ASSERT_TRUE(ask_a) << d_.output();
    EXPECT_EQ(ask_a->msg_type, 7);
    EXPECT_EQ(ask_a->pkt_type, 0x5959);
    EXPECT_EQ(ask_a->type, 3);
    EXPECT_EQ(ask_a->data, Put(68).text(0, "/var/ACM300_image").u32(64, 1000).b);
    // Slave b waits while a receives.
    ASSERT_TRUE(a.send_upgrade_byte(7, 0));
    EXPECT_TRUE(actest::wait_until([&] { return status_of(a.local_port()) == 3; })) << d_.output();
    EXPECT_EQ(status_of(b.local_port()), 2);
    EXPECT_FALSE(b.recv_kind(7, 700ms).has_value());
    // Another request while this one runs is refused.
    EXPECT_EQ(ask(req), reply(119, Put(4).u32(0, 1).b));

    // a writes its firmware: b is asked next.
    ASSERT_TRUE(a.send_upgrade_byte(8, 4));
    auto ask_b = b.recv_kind(7, actest::kPatience);
    ASSERT_TRUE(ask_b) << d_.output();
    EXPECT_EQ(status_of(a.local_port()), 4);
    ASSERT_TRUE(b.send_upgrade_byte(7, 0));
    ASSERT_TRUE(b.send_upgrade_byte(8, 4));

    // b succeeds: its link is closed (it restarts and joins again).
    ASSERT_TRUE(b.send_upgrade_byte(8, 5));
    EXPECT_TRUE(b.wait_closed(actest::kPatience));
    EXPECT_EQ(status_of(b.local_port()), 5);
    EXPECT_TRUE(root_.exists("/var/ACM300_image")); // a still holds an entry

    // a fails: the queue is empty, the staged image goes, its type file stays.
    ASSERT_TRUE(a.send_upgrade_byte(8, 6));
    EXPECT_TRUE(actest::wait_until([&] { return !root_.exists("/var/ACM300_image"); })) << d_.output();
    EXPECT_EQ(status_of(a.local_port()), 6);
    EXPECT_TRUE(root_.exists("/var/cur_acimage_type"));
}

TEST_F(RemoteSlaves, ClientsAndSessionsLandInTheStoreAndItsStatisticsAnswer)
{
    FakeSlave s;
    ASSERT_TRUE(join(s, 0x09, "north")) << d_.output();
    const std::string day = actest::local_now("%Y-%m-%d");

    // Two client rows (100 bytes each): status, ip, mac, type, auth type,
    // auth name, AP name, first login, pad, id.
    auto client = [&](uint8_t status, uint8_t last, uint8_t type, uint8_t auth, const char *user, uint32_t id) {
        return Put(100)
            .u8(0, status)
            .u8(1, 192).u8(2, 168).u8(3, 5).u8(4, last)
            .u8(5, 0xaa).u8(6, 0xbb).u8(7, 0xcc).u8(10, last)
            .u8(11, type)
            .u8(12, auth)
            .text(13, user)
            .text(29, "lobby-ap")
            .text(61, day + " 08:00:00")
            .u32(96, id)
            .b;
    };
    Bytes clients = client(1, 1, 6, 2, "alice", 11);
    const Bytes second = client(0, 2, 1, 4, "bob", 12);
    clients.insert(clients.end(), second.begin(), second.end());
    ASSERT_TRUE(s.send_records(0x0103, clients));

    // Sessions (68 bytes): id, login, logout, client MAC, pad, seconds, traffic.
    auto session = [&](uint32_t id, uint8_t last, const std::string &login, const char *logout, uint32_t secs,
                       float flow) {
        return Put(68)
            .u32(0, id)
            .text(4, login)
            .text(28, logout)
            .u8(52, 0xaa).u8(53, 0xbb).u8(54, 0xcc).u8(57, last)
            .u32(60, secs)
            .f32(64, flow)
            .b;
    };
    Bytes sessions = session(21, 1, day + " 09:10:00", "NULL", 300, 1.5f);
    const Bytes closed = session(22, 2, day + " 10:00:00", (day + " 10:30:00").c_str(), 1800, 2.25f);
    sessions.insert(sessions.end(), closed.begin(), closed.end());
    ASSERT_TRUE(s.send_records(0x0403, sessions));

    // The online clients (118): alice alone, with her open session.
    const Bytes alice = Put(100)
                            .text(0, "PC")
                            .text(32, "north")
                            .u8(65, 192).u8(66, 168).u8(67, 5).u8(68, 1)
                            .text(69, "aa:bb:cc:00:00:01")
                            .u8(87, 1)
                            .u8(88, 2)
                            .u32(92, 300)
                            .f32(96, 1.5f)
                            .b;
    // (The slave echoes meanwhile: a slow run must not see it taken down.)
    EXPECT_TRUE(actest::wait_until([&] {
        s.send_echo();
        return ask(apmgrd_test::request(118, 0, {})) == reply(118, alice);
    })) << d_.output();

    // Request 110 for today: both seen today, none yesterday, both seen only
    // today, both this month.
    const Bytes date(day.begin(), day.end());
    EXPECT_EQ(ask(apmgrd_test::request(110, 0, date)), reply(110, Put(52).u32(0, 2).u32(8, 2).u32(12, 2).b));
    // 112 for this month: first seen by auth type 2 and 4.
    const Bytes month(day.begin(), day.begin() + 7);
    EXPECT_EQ(ask(apmgrd_test::request(112, 0, month)), reply(112, Put(52).u32(4, 1).u32(8, 1).b));

    // The customer list (115), searched by name: bob with his session.
    const Bytes web = Put(76).u32(0, 1).u32(4, 1).u32(8, 10).text(12, "bob").b;
    const Bytes bob = Put(172)
                          .text(0, "bob")
                          .u32(32, 4)
                          .u32(36, 1)
                          .text(40, "north")
                          .text(72, "lobby-ap")
                          .u8(104, 192).u8(105, 168).u8(106, 5).u8(107, 2)
                          .text(108, "aa:bb:cc:00:00:02")
                          .f32(128, 2.25f)
                          .text(132, day + " 08:00:00")
                          .u32(164, 1800)
                          .u32(168, 1)
                          .b;
    Bytes list = Put(4).u32(0, 1).b;
    list.insert(list.end(), bob.begin(), bob.end());
    EXPECT_EQ(ask(apmgrd_test::request(115, 0, web)), reply(115, list));

    // A session update that leaves bob's session open brings him online;
    // the summary (116) counts two online clients and the two terminal
    // groups (Android, PC) that hold clients.
    ASSERT_TRUE(s.send_records(0x0803, session(22, 2, "", "NULL", 1900, 3.0f)));
    EXPECT_TRUE(actest::wait_until([&] {
        s.send_echo();
        const Bytes r = ask(apmgrd_test::request(116, 0, {}));
        return r == reply(116, Put(20).u32(0, 1).u32(12, 2).u32(16, 2).b);
    })) << d_.output();
}

} // namespace
