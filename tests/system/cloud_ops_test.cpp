// The real apcloudd with a cloud AP played over UDP from the APs' namespace:
// the AP joins and reports, its record and 35-column ap_basic row hold the
// address it was heard from; the batch settings' markers are UTF-8 on the
// control socket; an upgrade order reaches it as the cloud
// upgrade request (image name and length), and its answer and results run
// the upgrade to its end as the cloud edition's upgrade says; forged
// answers, or a forged echo and discovery request, from another port of the
// AP's address do not stop it, nor keep it out when it restarts.
#include "apmgrd_rig.h"
#include "cloud_ap_proto.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

using namespace apmgrd_test;

namespace {

constexpr const char *kApAddr = "10.77.0.2";
constexpr uint16_t kAcPort = 5000;       // the default port
constexpr uint16_t kModel = 100;         // learned from the discovery request
constexpr uint32_t kProductId = 0x00640000;
const uint8_t kMac[6] = {0x00, 0x90, 0x4c, 0x64, 0x00, 0x01};

void put16(Bytes &b, size_t off, uint16_t v)
{
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t get16(const Bytes &b, size_t off)
{
    return static_cast<uint16_t>(b[off] | b[off + 1] << 8);
}

uint32_t get32(const Bytes &b, size_t off)
{
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

// A cloud packet from the AP, written field by field: MAC at 0, protocol 4
// at 6, sequence at 8, pkt_type 0x5858 at 10, ap_type at 14, vendor 6024 at
// 16, msg_type at 18, msg_length at 20, crc 0 (none) at 24.
Bytes ap_pkt(uint16_t msg_type, uint16_t seq, const Bytes &payload)
{
    Bytes b(28 + payload.size(), 0);
    memcpy(b.data(), kMac, 6);
    put16(b, 6, 4);
    put16(b, 8, seq);
    put16(b, 10, 0x5858);
    put16(b, 14, kModel);
    put16(b, 16, 6024);
    put16(b, 18, msg_type);
    put32(b, 20, static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), b.begin() + 28);
    return b;
}

// The 44-byte model record of the discovery request.
Bytes model_record()
{
    Bytes r(44, 0);
    memcpy(r.data(), "cloud-ap", 8);
    put32(r, 32, kProductId);
    r[36] = 2;  // 2.4 GHz SSIDs
    r[37] = 0;  // 5 GHz SSIDs
    r[38] = 1;  // radios
    r[39] = 0;
    put16(r, 40, kModel);
    return r;
}

// A protocol 4 configuration report of the one-radio model: version "01",
// basic block, reboot, alarm, one 28-byte radio at 104, SSIDs 0 and 1 at 132
// and 242.
Bytes config_report()
{
    Bytes r(352, 0);
    r[0] = '0';
    r[1] = '1';
    r[2] = 1;                                  // LED
    const uint8_t addr[4] = {192, 168, 10, 2}; // its configured address
    memcpy(&r[4], addr, 4);
    memcpy(&r[24], "roof", 4);                 // AP name at 2 + 22
    r[56] = 4;
    memcpy(&r[57], "C4.0", 4);                 // firmware at 2 + 55
    r[89] = 4;
    r[104] = 0x02;                             // radio 0, on
    r[110] = 6;                                // channel
    for (int i = 0; i < 2; i++) {
        const size_t s = 132 + 110 * static_cast<size_t>(i);
        r[s] = static_cast<uint8_t>(i);        // ssid_id
        r[s + 1] = 0x02;                       // on
        r[s + 2] = 32;
        const std::string name = "ssid" + std::to_string(i);
        memcpy(&r[s + 6], name.data(), name.size());
        r[s + 38] = static_cast<uint8_t>(name.size());
    }
    return r;
}

// A socket of the AP's address (10.77.0.2) on a port of its own; the first
// one made adds the address (`add_addr`), a second one is another host's
// socket there.
class CloudAp {
public:
    CloudAp(actest::NetPair &net, bool add_addr = true)
    {
        if (add_addr)
            net.add_ap_addr(kApAddr);
        actest::NetPair::Enter in(net.ap_ns());
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        inet_pton(AF_INET, kApAddr, &me.sin_addr);
        if (fd_ >= 0)
            bind(fd_, reinterpret_cast<sockaddr *>(&me), sizeof me);
        ac_.sin_family = AF_INET;
        ac_.sin_port = htons(kAcPort);
        inet_pton(AF_INET, net.ac_addr().c_str(), &ac_.sin_addr);
    }
    ~CloudAp()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    void send(const Bytes &b)
    {
        sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&ac_), sizeof ac_);
    }
    // The next datagram whose msg_type is `type` (others are skipped, their
    // types noted in `skipped` when given).
    std::optional<Bytes> wait_type(uint16_t type, std::chrono::milliseconds timeout = actest::kPatience,
                                   std::vector<uint16_t> *skipped = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            Bytes b(4096);
            ssize_t n = recv(fd_, b.data(), b.size(), 0);
            if (n < 28)
                continue;
            b.resize(static_cast<size_t>(n));
            if (get16(b, 18) == type)
                return b;
            if (skipped)
                skipped->push_back(get16(b, 18));
        }
    }
    // Sends `b` every second until a datagram of `type` comes back (the
    // daemon's queues may not be up on the first try).
    // Only the answer to this request counts (its seq_num): on a slow run an
    // earlier request may have been sent twice and answered twice.
    std::optional<Bytes> ask(const Bytes &b, uint16_t type)
    {
        const auto end = std::chrono::steady_clock::now() + actest::kPatience;
        while (std::chrono::steady_clock::now() < end) {
            send(b);
            const auto resend = std::chrono::steady_clock::now() + 1s;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    resend - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    break;
                auto r = wait_type(type, left);
                if (!r)
                    break;
                if (get16(*r, 8) == get16(b, 8))
                    return r;
            }
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    sockaddr_in ac_{};
};

class CloudOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        AC_REQUIRE_ROOT();
        net_ = std::make_unique<actest::NetPair>();
        root_ = std::make_unique<actest::ScratchRoot>();
        d_ = std::make_unique<actest::Process>();
        actest::Process::Options o;
        o.root = root_->dir();
        o.lan_if = actest::NetPair::ac_if;
        o.netns = net_->ac_ns();
        o.time_scale = time_scale_;
        d_->start("apcloudd", o);
        ASSERT_TRUE(actest::wait_until([&] {
            return root_->read("/etc/ac_conf").find("acmsg_cgi_thread pid:" + std::to_string(d_->pid())) !=
                   std::string::npos;
        })) << d_->output();
    }

    // Discovery, then the report: the AP is running.
    void join(CloudAp &ap)
    {
        auto disc = ap.ask(ap_pkt(2, 1, model_record()), 3);
        ASSERT_TRUE(disc.has_value()) << d_->output();
        EXPECT_EQ(Bytes(disc->begin(), disc->begin() + 6), Bytes(kMac, kMac + 6));
        EXPECT_EQ(get32(*disc, 20), 0u);
        auto ans = ap.ask(ap_pkt(8, 2, config_report()), 8);
        ASSERT_TRUE(ans.has_value()) << d_->output();
        ASSERT_EQ(get32(*ans, 20), 1u);
        EXPECT_EQ((*ans)[28], 0) << "report refused";
    }

    std::string row(const std::string &sql)
    {
        return sqlite(*root_, kApDb, sql);
    }

    // A 3000-byte image staged and its upgrade ordered on the control
    // socket: the request that reaches the AP, in `req`.
    void order_upgrade(CloudAp &ap, std::optional<Bytes> *req)
    {
        root_->write("/var/apimage", std::string(3000, 'I'));
        root_->write("/var/cur_apimage_product_id", std::to_string(kProductId) + "\n");
        Bytes reply = exchange(root_->path("/var/ac_socket"), request(9, 1, Bytes(kMac, kMac + 6)));
        ASSERT_EQ(reply.size(), 24u) << d_->output();
        EXPECT_EQ(get32(reply, 20), 0u) << "order refused";
        *req = ap.wait_type(6, actest::kPatience);
        ASSERT_TRUE(req->has_value()) << d_->output();
    }

    // The upgrade ordered and accepted by the AP: acknowledged, and the AP
    // receiving (status 3). The request's sequence number in `seq`.
    void upgrading(CloudAp &ap, uint16_t *seq)
    {
        std::optional<Bytes> req;
        ASSERT_NO_FATAL_FAILURE(order_upgrade(ap, &req));
        *seq = get16(*req, 8);
        ap.send(ap_pkt(6, *seq, Bytes{'0'}));
        ASSERT_TRUE(ap.wait_type(23).has_value()) << d_->output();
        ASSERT_TRUE(actest::wait_until([&] { return row("select status from ap_basic;") == "3\n"; }))
            << d_->output();
    }

    std::unique_ptr<actest::NetPair> net_;
    std::unique_ptr<actest::ScratchRoot> root_;
    std::unique_ptr<actest::Process> d_;
    std::string time_scale_ = "0.05";
};

// A datagram of `b` under another MAC, whose last byte is `last`.
Bytes of_mac(Bytes b, uint8_t last)
{
    b[5] = last;
    return b;
}

// Time scale 0.5: an upgrade request is failed after its third time-out
// (about 15 s here), ample time for the test's steps between request and
// answer on a busy machine.
class CloudOpsSlow : public CloudOps {
protected:
    CloudOpsSlow() { time_scale_ = "0.5"; }
};

TEST_F(CloudOps, ApRowHasTheCloudColumnsAndTheAddressTheApWasHeardFrom)
{
    CloudAp ap(*net_);
    join(ap);
    // The AP's rows are first written once it echoes for the second time.
    for (uint16_t seq = 10; seq < 13; seq++)
        ASSERT_TRUE(ap.ask(ap_pkt(0, seq, {}), 0).has_value());
    // 10.77.0.2 as the integer its bytes make in host (little-endian) order.
    const std::string heard = std::to_string(2 * 16777216 + 0 * 65536 + 77 * 256 + 10);
    ASSERT_TRUE(actest::wait_until([&] {
        return row("select router_ip from ap_basic where apmac='00:90:4c:64:00:01';") == heard + "\n";
    })) << row("select * from ap_basic;") << d_->output();
    EXPECT_EQ(row("select count(*) from pragma_table_info('ap_basic');"), "35\n");
    EXPECT_EQ(row("select name from pragma_table_info('ap_basic') where cid=30;"), "router_ip\n");
    // Its configured address stays in ip: 192.168.10.2.
    EXPECT_EQ(row("select ip from ap_basic;"), std::to_string(2 * 16777216 + 10 * 65536 + 168 * 256 + 192) + "\n");
}

// The batch settings' markers, held in GB2312 by apcloudd, meet the web
// interface in UTF-8: a slot named "disabled" is switched off, and the AP's
// slot list names it with the same UTF-8 text.
TEST_F(CloudOps, BatchSettingsMarkersAreTheWebInterfacesUtf8Texts)
{
    CloudAp ap(*net_);
    join(ap);
    const Bytes disabled = {0xe7, 0xa6, 0x81, 0xe7, 0x94, 0xa8};                   // 禁用
    const Bytes no_policy = {0xe6, 0x97, 0xa0, 0xe7, 0xad, 0x96, 0xe7, 0x95, 0xa5}; // 无策略
    Bytes names;
    for (int slot = 0; slot < 12; slot++) {
        Bytes f(32, 0);
        const Bytes &t = slot == 1 ? disabled : no_policy;
        std::copy(t.begin(), t.end(), f.begin());
        names.insert(names.end(), f.begin(), f.end());
    }
    Bytes set(kMac, kMac + 6);
    set.insert(set.end(), names.begin(), names.end());
    ASSERT_EQ(exchange(root_->path("/var/ac_socket"), request(133, 1, set)), ack(134)) << d_->output();
    // The reply of code 26: type 26, 384 bytes: slot 0 (on) zero, slot 1 the
    // marker, no other SSIDs and no combined policies.
    Bytes want(20 + 384, 0);
    put16(want, 4, 26);
    put32(want, 16, 384);
    std::copy(disabled.begin(), disabled.end(), want.begin() + 20 + 32);
    EXPECT_EQ(exchange(root_->path("/var/ac_socket"), request(26, 1, Bytes(kMac, kMac + 6))), want)
        << d_->output();
}

TEST_F(CloudOps, UpgradeOfACloudApRunsToItsEnd)
{
    CloudAp ap(*net_);
    join(ap);
    const std::string image(3000, 'I');
    root_->write("/var/apimage", image);
    root_->write("/var/cur_apimage_product_id", std::to_string(kProductId) + "\n");
    Bytes reply = exchange(root_->path("/var/ac_socket"), request(9, 1, Bytes(kMac, kMac + 6)));
    ASSERT_EQ(reply.size(), 24u) << d_->output();
    EXPECT_EQ(get16(reply, 4), 9);
    EXPECT_EQ(get32(reply, 20), 0u) << "order refused";
    EXPECT_FALSE(root_->exists("/var/apimage"));
    EXPECT_EQ(root_->read("/var/cloud-ap_image"), image);

    // The request: 96 bytes, pkt_type 0x5959, message 6, the image's name
    // and length, the CRC of its 68 payload bytes.
    auto req = ap.wait_type(6, actest::kPatience);
    ASSERT_TRUE(req.has_value()) << d_->output();
    ASSERT_EQ(req->size(), 96u);
    EXPECT_EQ(Bytes(req->begin(), req->begin() + 6), Bytes(kMac, kMac + 6));
    EXPECT_EQ(get16(*req, 6), 4);
    EXPECT_EQ(get16(*req, 10), 0x5959);
    EXPECT_EQ(get16(*req, 14), kModel);
    EXPECT_EQ(get32(*req, 20), 68u);
    Bytes path(64, 0);
    memcpy(path.data(), "/var/cloud-ap_image", 19);
    EXPECT_EQ(Bytes(req->begin() + 28, req->begin() + 92), path);
    EXPECT_EQ(get32(*req, 92), image.size());
    EXPECT_NE(get32(*req, 24), 0u);

    // Accepted ("0"): acknowledged with message 23.
    ap.send(ap_pkt(6, 3, Bytes{'0'}));
    auto ack = ap.wait_type(23);
    ASSERT_TRUE(ack.has_value()) << d_->output();
    EXPECT_EQ(get32(*ack, 20), 0u);
    ASSERT_TRUE(actest::wait_until([&] { return row("select status from ap_basic;") == "3\n"; }))
        << row("select status from ap_basic;");

    // Writing (0), then done (2): each acknowledged; the AP ends upgraded.
    ap.send(ap_pkt(22, 4, Bytes{0}));
    ASSERT_TRUE(ap.wait_type(23).has_value());
    ASSERT_TRUE(actest::wait_until([&] { return row("select status from ap_basic;") == "4\n"; }));
    ap.send(ap_pkt(22, 5, Bytes{2}));
    ASSERT_TRUE(ap.wait_type(23).has_value());
    ASSERT_TRUE(actest::wait_until([&] { return row("select status from ap_basic;") == "5\n"; }))
        << d_->output();
    // It left the joined-AP table: its echo now gets the link-down answer.
    ap.send(ap_pkt(0, 6, {}));
    auto down = ap.wait_type(CLOUD_LINK_DOWN_MSG, actest::kPatience);
    ASSERT_TRUE(down.has_value());
    EXPECT_EQ(get16(*down, 10), 0x5A5A);
}

// A host on the AP's address but another port forges the AP's acceptance
// of an upgrade request and its results: dropped, the pending upgrade stays
// where it was; the AP's own answers from the port the request went to run
// the upgrade to its end, and forged results after the acceptance are
// dropped as well.
TEST_F(CloudOpsSlow, ForgedUpgradeAnswersFromAnotherPortAreDropped)
{
    CloudAp ap(*net_);
    join(ap);
    int forger = -1;
    {
        actest::NetPair::Enter in(net_->ap_ns());
        forger = socket(AF_INET, SOCK_DGRAM, 0);
    }
    ASSERT_GE(forger, 0);
    sockaddr_in me{}, ac{};
    me.sin_family = AF_INET;
    inet_pton(AF_INET, kApAddr, &me.sin_addr);
    ASSERT_EQ(bind(forger, reinterpret_cast<sockaddr *>(&me), sizeof me), 0);
    ac.sin_family = AF_INET;
    ac.sin_port = htons(kAcPort);
    inet_pton(AF_INET, net_->ac_addr().c_str(), &ac.sin_addr);
    auto forge = [&](const Bytes &b) {
        sendto(forger, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&ac), sizeof ac);
    };
    auto status = [&] { return row("select status from ap_basic;"); };

    std::optional<Bytes> req;
    ASSERT_NO_FATAL_FAILURE(order_upgrade(ap, &req));
    // The writer thread stores the pending upgrade on its own time.
    ASSERT_TRUE(actest::wait_until([&] { return status() == "2\n"; })) << status();

    // Forged: accepted, writing, done, with the request's own sequence.
    const uint16_t seq = get16(*req, 8);
    forge(ap_pkt(6, seq, Bytes{'0'}));
    forge(ap_pkt(22, seq, Bytes{0}));
    forge(ap_pkt(22, seq, Bytes{2}));
    // The AP's echo after them is answered (they were served before it),
    // and nothing came to the AP before that answer: no acknowledgement 23.
    ap.send(ap_pkt(0, 20, {}));
    std::vector<uint16_t> before;
    ASSERT_TRUE(ap.wait_type(0, actest::kPatience, &before).has_value()) << d_->output();
    EXPECT_EQ(std::count(before.begin(), before.end(), 23), 0) << "a forged answer was acknowledged";
    EXPECT_EQ(status(), "2\n");
    EXPECT_TRUE(d_->wait_output("not awaited"));

    // The AP itself accepts: acknowledged, receiving.
    ap.send(ap_pkt(6, seq, Bytes{'0'}));
    ASSERT_TRUE(ap.wait_type(23).has_value()) << d_->output();
    ASSERT_TRUE(actest::wait_until([&] { return status() == "3\n"; })) << status();
    // A forged "done" now is dropped too; the AP's own reports finish it.
    forge(ap_pkt(22, seq, Bytes{2}));
    ap.send(ap_pkt(22, seq, Bytes{0}));
    ASSERT_TRUE(ap.wait_type(23).has_value());
    ASSERT_TRUE(actest::wait_until([&] { return status() == "4\n"; })) << status();
    ap.send(ap_pkt(22, seq, Bytes{2}));
    ASSERT_TRUE(ap.wait_type(23).has_value());
    ASSERT_TRUE(actest::wait_until([&] { return status() == "5\n"; })) << d_->output();
    close(forger);
}

// A forged echo bearing an upgrading AP's MAC, from another port of its
// address, moves nothing; a discovery request sent right after from that
// same port is ignored, since the AP itself was heard at its own port within
// the echo interval: the AP stays upgrading, and its own results from its
// port run the upgrade to its end.
TEST_F(CloudOpsSlow, ForgedEchoThenDiscoveryDoesNotCutAnUpgradingApOff)
{
    CloudAp ap(*net_);
    join(ap);
    CloudAp forger(*net_, false);
    auto status = [&] { return row("select status from ap_basic;"); };

    uint16_t seq = 0;
    ASSERT_NO_FATAL_FAILURE(upgrading(ap, &seq));

    // An echo of the AP (an upgrading AP's packets are only logged), then
    // the forged echo; a datagram of an unknown MAC behind them draws the
    // link-down answer once both have been served (one worker, in order).
    // The AP was heard just before the forgery, however busy the machine.
    ap.send(ap_pkt(0, 29, {}));
    forger.send(ap_pkt(0, 30, {}));
    forger.send(of_mac(ap_pkt(0, 31, {}), 0x99));
    ASSERT_TRUE(forger.wait_type(CLOUD_LINK_DOWN_MSG).has_value()) << d_->output();
    // The forged discovery request; the answer to a request of another MAC
    // behind it shows it served (one discovery thread, in order).
    forger.send(ap_pkt(2, 32, model_record()));
    forger.send(of_mac(ap_pkt(2, 33, model_record()), 0x98));
    std::vector<uint16_t> skipped;
    auto answer = forger.wait_type(3, actest::kPatience, &skipped);
    ASSERT_TRUE(answer.has_value()) << d_->output();
    EXPECT_EQ((*answer)[5], 0x98) << "the forged discovery request was answered";
    EXPECT_FALSE(d_->output().find("to discover state") != std::string::npos) << d_->output();

    // The AP's own results, from its port: acknowledged; the upgrade ends.
    ap.send(ap_pkt(22, seq, Bytes{0}));
    ASSERT_TRUE(ap.wait_type(23).has_value()) << d_->output();
    ASSERT_TRUE(actest::wait_until([&] { return status() == "4\n"; })) << status();
    ap.send(ap_pkt(22, seq, Bytes{2}));
    ASSERT_TRUE(ap.wait_type(23).has_value());
    ASSERT_TRUE(actest::wait_until([&] { return status() == "5\n"; })) << d_->output();
}

// An upgrading AP restarts at its own port just after a host on another
// port of its address forged its echo and a discovery request: the forged
// request is ignored, the AP's own first request is answered at once (it is
// taken out of its upgrade and admitted again), and its report makes it
// run again.
TEST_F(CloudOpsSlow, AnUpgradingApThatRestartsAtItsOwnPortIsAdmittedAtOnce)
{
    CloudAp ap(*net_);
    join(ap);
    CloudAp forger(*net_, false);
    uint16_t seq = 0;
    ASSERT_NO_FATAL_FAILURE(upgrading(ap, &seq));

    forger.send(ap_pkt(0, 30, {}));
    forger.send(ap_pkt(2, 31, model_record()));
    forger.send(of_mac(ap_pkt(2, 32, model_record()), 0x98));
    auto answer = forger.wait_type(3);
    ASSERT_TRUE(answer.has_value()) << d_->output();
    EXPECT_EQ((*answer)[5], 0x98) << "the forged discovery request was answered";

    // The AP restarts: one request from its own port, answered.
    ap.send(ap_pkt(2, 40, model_record()));
    auto disc = ap.wait_type(3);
    ASSERT_TRUE(disc.has_value()) << "the AP's own request was not answered\n" << d_->output();
    EXPECT_EQ(get16(*disc, 8), 40);
    EXPECT_TRUE(d_->wait_output("to discover state"));
    auto ans = ap.ask(ap_pkt(8, 41, config_report()), 8);
    ASSERT_TRUE(ans.has_value()) << d_->output();
    EXPECT_EQ((*ans)[28], 0) << "report refused";
    EXPECT_TRUE(ap.ask(ap_pkt(0, 42, {}), 0).has_value()) << "not running again";
}

} // namespace

namespace {

// A portal check (message 24): the 616-byte record with the check's kind at
// 0, user name at 20, password at 36 and the client's MAC text at 52.
Bytes web_login(const std::string &user, const std::string &password)
{
    Bytes r(616, 0);
    put32(r, 0, 4);        // C_WEB_AUTH_CHECK
    r[4] = 1;              // a web user's login
    memcpy(&r[20], user.data(), user.size());
    memcpy(&r[36], password.data(), password.size());
    memcpy(&r[52], "a0:b1:c2:d3:e4:f5", 17);
    return r;
}

} // namespace

// An account added over the control socket (code 64: a count, then 488-byte
// records with the use limit at 8, the name at 64 and the password at 80)
// is checked by the cloud edition's table: the AP's login is let in (15);
// an unknown one is refused (12).
TEST_F(CloudOps, WebUserAddedOnTheSocketLetsACloudApsClientIn)
{
    CloudAp ap(*net_);
    join(ap);
    Bytes add(4 + 488, 0);
    put32(add, 0, 1);
    put32(add, 4 + 8, 1);
    memcpy(&add[4 + 64], "anna", 4);
    memcpy(&add[4 + 80], "pw1", 3);
    EXPECT_EQ(exchange(root_->path("/var/ac_socket"), request(64, 0, add)), ack(65)) << d_->output();

    struct Case {
        const char *user, *password;
        int32_t verdict;
    } cases[] = {{"anna", "pw1", 15}, {"anna", "wrong", 12}, {"nobody", "pw1", 12}};
    uint16_t seq = 10;
    for (const Case &c : cases) {
        auto ans = ap.ask(ap_pkt(24, seq++, web_login(c.user, c.password)), 24);
        ASSERT_TRUE(ans.has_value()) << c.user << "\n" << d_->output();
        ASSERT_GE(ans->size(), 28u + 616u);
        EXPECT_EQ(static_cast<int32_t>(get32(*ans, 28)), c.verdict) << c.user << "/" << c.password;
    }
}
