// The captive portal run by a master AC: the real apmgrd as the slave of a
// fake master, whose picture service is a local HTTP server. The same
// portal requests go once through the link and once through the control
// socket of a second daemon on a fresh root; the stores end up the same
// and the files differ only by the pictures the link fetched. Placements
// and the WeChat page reach emulated APs; the pictures the master asks for
// come back as kind-10 records. Web-user requests on the link and the
// control socket at once leave the table and the APs' login checks agreeing.
// Records are written out by hand at the offsets their layouts give.
#include "apmgrd_rig.h"
#include "batch_rig.h"
#include "discovery_rig.h"
#include "fake_master.h"
#include "http_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace disc;
using apemu::ApSpec;
using apemu::Event;
using Bytes = std::vector<uint8_t>;

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kOwnType = 2; // "ACM200"
constexpr size_t kPicRecord = 131108;
const std::string kAdA = "1700000000001", kAdB = "1700000000002";

void put(Bytes &b, size_t off, const std::string &text)
{
    std::memcpy(b.data() + off, text.data(), text.size());
}

void put32(Bytes &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

using batch_test::cat;
// A text in a zero-padded field of n bytes.
const auto field = batch_test::text;

// An ad (2308 bytes): template, name, logo, two pictures, time id.
Bytes ad(const std::string &time_id, const std::string &name, const std::string &logo, const std::string &pic0,
         const std::string &pic1)
{
    Bytes b(2308, 0);
    b[1] = 1;
    b[2] = 1;
    put(b, 4, "ad3_en.tpl");
    put(b, 36, name);
    put(b, 324, logo);
    put(b, 356, pic0);
    put(b, 388, pic1);
    put(b, 1764, "https://example.org/");
    put(b, 2276, time_id);
    return b;
}

// A placement (376 bytes).
Bytes placement(const std::string &time_id, const std::string &last_ad, const std::string &ad_name,
                const std::string &ssid)
{
    Bytes b(376, 0);
    put32(b, 0, 3);
    put(b, 4, time_id);
    put(b, 36, last_ad);
    put(b, 68, ad_name);
    put(b, 100, ssid);
    b[261] = 1;
    put(b, 262, "wx-app");
    return b;
}

// The WeChat page (1560 bytes) for SSID "emu-0" with three of its five
// pictures named.
Bytes wechat()
{
    Bytes b(1560, 0);
    put(b, 0, "emu-0");
    put(b, 33, "Cafe");
    put(b, 292 + 36, "wx_logo.png");
    put(b, 292 + 68, "wx_back.png");
    put(b, 292 + 584 + 195, "wx1.jpg");
    put(b, 292 + 133, "Cafe WeChat");
    return b;
}

Bytes list(const std::vector<Bytes> &entries)
{
    Bytes b(4, 0);
    put32(b, 0, static_cast<uint32_t>(entries.size()));
    for (const Bytes &e : entries)
        b.insert(b.end(), e.begin(), e.end());
    return b;
}

// One portal request as the web interface of either controller sends it.
struct Op {
    uint16_t code;
    uint16_t ap_num;
    Bytes data;
    int ap_frame = 0; // the AP message it makes the APs get (link run), 0 none
};

// Files under `dir` of a root (relative path -> contents), databases left out.
std::map<std::string, std::string> files(const actest::ScratchRoot &root, const std::string &dir)
{
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(root.path(dir))) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name.find(".db") != std::string::npos)
            continue;
        const std::string rel = dir + fs::relative(e.path(), root.path(dir)).string();
        out[rel] = root.read(rel);
    }
    return out;
}

// A web user bound to MAC addresses (uselimit 0): the client of the portal
// checks first, then `macs - 1` more. libmxu writes each bound address to the
// account's file as it learns of the account.
Bytes bound_user(const std::string &name, int macs)
{
    Bytes b(488, 0);
    put(b, 16, "00:00");
    put(b, 64, name);
    put(b, 80, "pw");
    put(b, 128, "a0:b1:c2:d3:e4:f5");
    for (int m = 1; m < macs; ++m) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", (m >> 8) & 0xFF, m & 0xFF);
        put(b, 128 + 18 * static_cast<size_t>(m), mac);
    }
    return b;
}

// A web user's delete record: the account's name as its key.
Bytes deleted_user(const std::string &name)
{
    Bytes b(488, 0);
    put(b, 48, name);
    return b;
}

// A request on the control socket whose 20-byte acknowledgement has come: the
// daemon carries the request out now, and closes the connection once done.
class LocalRequest {
public:
    LocalRequest(const std::string &sock, const Bytes &req) : fd_(apmgrd_test::connect_to(sock))
    {
        size_t sent = 0;
        while (fd_ >= 0 && sent < req.size()) {
            const ssize_t n = ::send(fd_, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
        while (ack_.size() < 20 && readable()) {
            uint8_t c[20];
            const ssize_t n = ::read(fd_, c, 20 - ack_.size());
            if (n <= 0)
                return;
            ack_.insert(ack_.end(), c, c + n);
        }
    }
    ~LocalRequest()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LocalRequest(const LocalRequest &) = delete;
    LocalRequest &operator=(const LocalRequest &) = delete;

    const Bytes &ack() const { return ack_; }
    // Waits until the daemon closes the connection: the request is done.
    bool done()
    {
        uint8_t c[64];
        while (readable())
            if (::read(fd_, c, sizeof c) <= 0)
                return true;
        return false;
    }
    // Whether the daemon has closed the connection, without waiting.
    bool closed() { return readable(std::chrono::milliseconds(0)); }

private:
    bool readable(std::chrono::milliseconds t = actest::kPatience)
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(t.count())) == 1;
    }

    int fd_;
    Bytes ack_;
};

class AcLinkPortal : public Rig {
protected:
    void SetUp() override
    {
        Rig::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        const std::string ns = net_->ac_ns();
        // The address the link reads at each connect.
        ASSERT_EQ(net_->ip_in(ns, "link add br0 type veth peer name br0x"), 0);
        ASSERT_EQ(net_->ip_in(ns, "addr add 10.88.0.1/24 dev br0 label br0:pt"), 0);
        ASSERT_EQ(net_->ip_in(ns, "link set br0 up"), 0);
        // The master serves its pictures under this path of its service.
        pics_ = root_->path("/tmp/master");
        fs::create_directories(pics_ + "/webroot/images/push_images");
        for (const auto &[name, content] : kPics)
            std::ofstream(pics_ + "/webroot/images/push_images/" + name) << content;
        actest::FakeMaster::Options o;
        o.type = kOwnType;
        actest::NetPair::Enter in(ns);
        master_ = std::make_unique<actest::FakeMaster>(o);
        http_ = std::make_unique<actest::HttpFiles>(pics_);
    }

    void TearDown() override
    {
        master_.reset();
        http_.reset();
        Rig::TearDown();
    }

    // Relays one request; the kind-5 packet that repeats its sequence number.
    std::optional<actest::LinkPacket> relay(uint16_t form, uint16_t type, uint16_t ap_num, const Bytes &data,
                                            uint16_t ap_flag = 0)
    {
        const uint16_t seq = master_->relay(form, apmgrd_test::request(type, ap_num, data, std::nullopt, ap_flag));
        return master_->wait_for([&](const actest::LinkPacket &p) { return p.kind() == 5 && p.seq() == seq; },
                                 actest::kPatience);
    }

    // The data of a relayed get request's answer.
    Bytes answer(uint16_t code)
    {
        auto a = relay(0x0005, code, 0, {});
        if (!a) {
            ADD_FAILURE() << "no answer to code " << code;
            return {};
        }
        return a->data;
    }

    std::string db(const actest::ScratchRoot &root, const std::string &sql)
    {
        return apmgrd_test::sqlite(root, apmgrd_test::kPolicyDb, sql);
    }

    // Every table of the policy database, row by row.
    std::string all_rows(const actest::ScratchRoot &root)
    {
        std::string out;
        std::string tables = db(root, "select name from sqlite_master where type='table' order by name;");
        std::istringstream in(tables);
        for (std::string t; std::getline(in, t);)
            out += "[" + t + "]\n" + db(root, "select * from " + t + " order by rowid;");
        return out;
    }

    static bool frame_of(const Event &e, uint16_t ap_msg)
    {
        return e.kind == Event::Frame && e.bytes.size() >= 96 && e.bytes[12] == 0x57 && e.bytes[13] == 0x57 &&
               (e.bytes[28] | e.bytes[29] << 8) == ap_msg;
    }

    const std::map<std::string, std::string> kPics = {
        {"L.png", "logo-bytes"},         {"P0.jpg", "picture-zero"}, {"wx_logo.png", "wechat logo"},
        {"wx_back.png", "wechat back"}, {"wx1.jpg", "wechat one"},  {"code_logo.png", "access logo"},
        {"evil.png", "never"},
    };

    // The daemon, the slave of the fake master, once its link is up.
    void start_linked()
    {
        root_->write("/var/config_ac.cfg", "[ac]\nport = " + std::to_string(master_->port()) +
                                               "\ntftpport = " + std::to_string(http_->port()) +
                                               "\nhost = 127.0.0.1\ntargets = ACM200\nname = slave-7\nversion = V2.1.0\n");
        start_daemon();
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(master_->wait_for([](const actest::LinkPacket &p) { return p.msg_type() == 1; }, actest::kPatience))
            << daemon_->output();
    }

    std::string pics_;
    std::unique_ptr<actest::FakeMaster> master_;
    std::unique_ptr<actest::HttpFiles> http_;
};

TEST_F(AcLinkPortal, EachRequestChangesWhatItsLocalTwinChanges)
{
    ASSERT_NO_FATAL_FAILURE(start_linked());
    std::vector<ApSpec> specs;
    for (int i = 0; i < 3; ++i)
        specs.push_back(ApSpec::make(i, "10.77.0.10" + std::to_string(i + 1)));
    auto &emu = emulate(specs, test_options());
    emu.start_all();
    for (int i = 0; i < 3; ++i)
        DISC_REQUIRE_ANSWER(wait_admitted(i) && wait_running(i), "admit and configure AP " << i);
    ASSERT_TRUE(actest::wait_until(
        [&] {
            return apmgrd_test::sqlite(*root_, apmgrd_test::kApDb,
                                       "select count(*) from ap_ssid where ssid='emu-0' and ssid_en=2") == "3\n";
        }));

    const Bytes mac0 = mac_bytes(emu.conf(0).mac);
    Bytes del_pics(260, 0);
    put32(del_pics, 0, 2);
    put(del_pics, 4, "P0.jpg");
    put(del_pics, 36, "../L.png");
    Bytes limits(148, 0);
    put32(limits, 4, 5);
    put32(limits, 16, 1);
    Bytes web_user(488, 0);
    put(web_user, 16, "00:00");
    put(web_user, 64, "anna");
    put(web_user, 80, "pw1");
    Bytes code_conf(460, 0);
    put32(code_conf, 0, 1);
    put(code_conf, 12, "Welcome");
    put(code_conf, 140, "code_logo.png");

    const std::vector<Op> ops = {
        {48, 0, ad(kAdA, "Cafe", "L.png", "P0.jpg", "../evil.png")},
        {48, 0, ad(kAdB, "Bakery", "", "", "")},
        {56, 0, cat({ad(kAdA, "Cafe Green", "L.png", "", ""), del_pics})},
        {53, 0, list({field(kAdB, 32)})},
        {57, 1, cat({mac0, placement("1700000000100", "", "Cafe Green", "emu-0")}), 26},
        {59, 1, cat({mac0, placement("1700000000100", "Cafe Green", "Cafe Green", "emu-0")}), 37},
        {60, 1, field("1700000000100", 32), 28},
        {61, 0, cat({limits, list({field("10.0.0.1-10.0.0.9", 32)}), list({}), list({})})},
        {64, 0, list({web_user})},
        {68, 0, Bytes(4, 0)},
        {67, 0, Bytes(4, 0)},
        {73, 0, wechat(), 34},
        {144, 0, code_conf},
    };

    // Through the link: each request is acknowledged at once, then carried
    // out before the next one is read.
    for (const Op &op : ops) {
        const size_t mark = emu.event_count();
        auto ack = relay(0x0105, op.code, op.ap_num, op.data);
        ASSERT_TRUE(ack) << "code " << op.code << "\n" << daemon_->output();
        EXPECT_EQ(ack->data, Bytes{0});
        if (!op.ap_frame)
            continue;
        auto frame = emu.wait_event([&](const Event &e) { return frame_of(e, op.ap_frame); }, actest::kPatience, mark);
        ASSERT_TRUE(frame) << "code " << op.code << " reached no AP";
        if (op.code == 73) {
            // One message naming all three APs, carrying the page's store_web.
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(apemu::tag_selected(frame->bytes, emu.tag(i))) << "AP " << i;
            EXPECT_EQ(Bytes(frame->bytes.begin() + 96, frame->bytes.end()),
                      Bytes(op.data.begin() + 292, op.data.end()));
        } else {
            EXPECT_TRUE(apemu::tag_selected(frame->bytes, emu.tag(0)));
        }
    }
    EXPECT_EQ(answer(69), Bytes({'t', 'r', 'u', 'e'}));

    // Only plain names were fetched.
    const auto asked = http_->requests();
    for (const char *name : {"L.png", "P0.jpg", "wx_logo.png", "wx_back.png", "wx1.jpg", "code_logo.png"})
        EXPECT_TRUE(std::any_of(asked.begin(), asked.end(),
                                [&](const std::string &p) { return p == std::string("/webroot/images/push_images/") + name; }))
            << name;
    EXPECT_FALSE(std::any_of(asked.begin(), asked.end(), [](const std::string &p) { return p.find("evil") != p.npos; }));

    // The pictures asked for, a kind-10 record each and no answer: the
    // WeChat page's (sub-option 1), then the existing ones of ad A (its
    // page, its logo; its removed picture is not sent).
    size_t from = master_->packets().size();
    const uint16_t pics_seq = master_->relay(0x0005, apmgrd_test::request(97 | 1 << 8, 0, {}));
    const uint16_t ad_pics_seq = master_->relay(0x0005, apmgrd_test::request(97, 0, field(kAdA, 32)));
    auto want_pics = kPics;
    const std::string page = "portal_ap_" + kAdA + ".html";
    want_pics[page] = root_->read("/mnt/s_brcmnand/" + page);
    ASSERT_FALSE(want_pics[page].empty());
    auto code_info = relay(0x0005, 145, 0, {});
    ASSERT_TRUE(code_info);
    const auto all = master_->packets();
    const std::vector<actest::LinkPacket> after(all.begin() + static_cast<long>(from), all.end());
    std::vector<std::string> sent;
    size_t sent_before_answer = 0;
    for (const auto &p : after) {
        if (p.kind() == 5 && p.seq() == code_info->seq())
            sent_before_answer = sent.size();
        EXPECT_FALSE(p.kind() == 5 && (p.seq() == pics_seq || p.seq() == ad_pics_seq)) << "97 was answered";
        if (p.kind() != 10)
            continue;
        ASSERT_EQ(p.data.size(), kPicRecord);
        const std::string name(reinterpret_cast<const char *>(p.data.data() + 4));
        const uint32_t size = p.data[0] | p.data[1] << 8 | p.data[2] << 16 | p.data[3] << 24;
        sent.push_back(name);
        EXPECT_EQ(std::string(p.data.begin() + 36, p.data.begin() + 36 + size), want_pics.at(name)) << name;
        EXPECT_TRUE(std::all_of(p.data.begin() + 36 + size, p.data.end(), [](uint8_t c) { return c == 0; }));
    }
    // 145 sends its logo before its answer.
    EXPECT_EQ(sent, (std::vector<std::string>{"wx_logo.png", "wx_back.png", "wx1.jpg", page, "L.png",
                                              "code_logo.png"}));
    EXPECT_EQ(sent_before_answer, sent.size());

    // The access-code page address: a fresh token each time, read back whole.
    ASSERT_TRUE(relay(0x0105, 147, 0, {}));
    auto url = relay(0x0005, 148, 0, {});
    ASSERT_TRUE(url);
    ASSERT_EQ(url->data.size(), 256u);
    const std::string url_text(reinterpret_cast<const char *>(url->data.data()));
    EXPECT_TRUE(std::regex_match(url_text, std::regex("http://[0-9.]*/generateCode\\.html\\?data=-?[0-9]+")))
        << url_text;
    EXPECT_NE(root_->read("/etc/cfm.conf").find("access_code_url=" + url_text + "\n"), std::string::npos);
    auto code_info2 = relay(0x0005, 145, 0, {});
    ASSERT_TRUE(code_info2);
    ASSERT_EQ(code_info2->data.size(), 460u);
    EXPECT_EQ(Bytes(code_info2->data.begin() + 204, code_info2->data.end()), url->data);

    const Bytes link_code_info(code_info2->data.begin(), code_info2->data.begin() + 204);
    const std::string link_rows = all_rows(*root_);
    const auto link_flash = files(*root_, "/mnt/s_brcmnand/");
    const auto link_web = files(*root_, "/webroot/");
    const Bytes link_wechat = answer(74);
    const Bytes link_users = answer(66);
    const Bytes link_limits = answer(62);
    ASSERT_TRUE(daemon_->stop());
    daemon_.reset();
    emu_.reset();

    // The same through the control socket of a daemon on a fresh root.
    auto link_root = std::move(root_);
    root_ = std::make_unique<actest::ScratchRoot>();
    start_daemon();
    ASSERT_FALSE(HasFailure());
    for (const Op &op : ops)
        apmgrd_test::exchange(root_->path("/var/ac_socket"), apmgrd_test::request(op.code, op.ap_num, op.data));
    auto local_data = [&](uint16_t code) {
        Bytes r = apmgrd_test::exchange(root_->path("/var/ac_socket"), apmgrd_test::request(code, 0, {}));
        return r.size() >= 20 ? Bytes(r.begin() + 20, r.end()) : Bytes{};
    };
    EXPECT_EQ(local_data(74), link_wechat);
    EXPECT_EQ(local_data(66), link_users);
    EXPECT_EQ(local_data(62), link_limits);
    const Bytes local_code_info = local_data(145);
    ASSERT_EQ(local_code_info.size(), 460u);
    EXPECT_EQ(Bytes(local_code_info.begin(), local_code_info.begin() + 204), link_code_info);

    EXPECT_EQ(all_rows(*root_), link_rows);
    // The files differ by the pictures fetched (the removed one gone again).
    auto want_flash = files(*root_, "/mnt/s_brcmnand/");
    auto want_web = files(*root_, "/webroot/");
    for (const char *name : {"L.png", "wx_logo.png", "wx_back.png", "wx1.jpg", "code_logo.png"}) {
        want_flash[std::string("/mnt/s_brcmnand/") + name] = kPics.at(name);
        want_web[std::string("/webroot/images/push_images/") + name] = kPics.at(name);
    }
    EXPECT_EQ(link_flash, want_flash);
    EXPECT_EQ(link_web, want_web);
    EXPECT_EQ(root_->read("/mnt/s_brcmnand/acPortalFileFlag"), "1\n");
}

// An ad stored under the time id "1" (no real one: those are 13 digits) is
// deleted through the link with its row only; the files whose names hold
// that digit are no ad's and stay.
TEST_F(AcLinkPortal, ShortTimeIdDeletesTheAdsRowButNoFile)
{
    ASSERT_NO_FATAL_FAILURE(start_linked());
    const std::vector<std::string> kept = {"/webroot/jquery-1.js", "/webroot/v1.css",
                                           "/webroot/images/push_images/logo_1.png", "/mnt/s_brcmnand/backup_1.cfg"};
    for (const std::string &f : kept)
        root_->write(f, "keep");
    const std::string row = "select count(*) from portal_ad_config where time_id='1';";

    auto ack = relay(0x0105, 48, 0, ad("1", "One", "", "", ""));
    ASSERT_TRUE(ack) << daemon_->output();
    ASSERT_TRUE(actest::wait_until([&] { return db(*root_, row) == "1\n"; })) << db(*root_, row);
    ack = relay(0x0105, 53, 0, list({field("1", 32)}));
    ASSERT_TRUE(ack) << daemon_->output();
    EXPECT_EQ(ack->data, Bytes{0});
    EXPECT_TRUE(actest::wait_until([&] { return db(*root_, row) == "0\n"; })) << db(*root_, row);
    for (const std::string &f : kept)
        EXPECT_EQ(root_->read(f), "keep") << f;
}

// Web-user requests on both paths, an add of many accounts bound to MACs on
// one and a delete of its last account on the other: first one after the
// other, then the delete sent while the add's transaction runs. Either may
// commit first; once both are done, the table and libmxu (an AP's login
// check: 15 accepted, 12 refused) agree on the add's first and last account.
// libmxu hears of an add's accounts one by one after its commit, each writing
// its file of bound MACs, so a delete that commits meanwhile has time to reach
// libmxu before the add's last account unless libmxu hears of requests in the
// order they committed.
TEST_F(AcLinkPortal, ConcurrentWebUserRequestsLeaveTableAndLoginChecksAgreeing)
{
    ASSERT_NO_FATAL_FAILURE(start_linked());
    auto &emu = emulate({ApSpec::make(0, "10.77.0.101")}, test_options());
    emu.start(0);
    DISC_REQUIRE_ANSWER(wait_admitted(0) && wait_running(0), "admit and configure the AP");

    constexpr int kMacs = 20;      // the most an account binds
    constexpr int kLinkMost = 100; // web users a link packet's data holds
    struct Round {
        bool add_local; // the add on the control socket, the delete on the link
        int users;
        bool at_once;
    };
    const std::vector<Round> rounds = {
        {true, 2, false},   {false, 2, false},         // one after the other
        {true, 500, true},  {false, kLinkMost, true},  // at once
        {true, 500, true},  {false, kLinkMost, true},
        {true, 500, true},  {false, kLinkMost, true},
    };
    int overtaken = 0;
    for (size_t r = 0; r < rounds.size(); ++r) {
        const Round &round = rounds[r];
        SCOPED_TRACE("round " + std::to_string(r));
        auto name = [&](int i) { return "w" + std::to_string(r) + "_" + std::to_string(i); };
        std::vector<Bytes> users;
        for (int i = 0; i < round.users; ++i)
            users.push_back(bound_user(name(i), kMacs));
        const std::string first = name(0), last = name(round.users - 1);
        const Bytes add = list(users), del = list({deleted_user(last)});

        if (round.add_local) {
            LocalRequest adding(root_->path("/var/ac_socket"), apmgrd_test::request(64, 0, add));
            ASSERT_EQ(adding.ack(), apmgrd_test::ack(65)) << daemon_->output();
            // The acknowledgement comes before the add is begun: the delete
            // is relayed once the add's transaction writes (the policy
            // database's journal file is there), so that it commits after.
            const std::string journal = root_->path(std::string(apmgrd_test::kPolicyDb) + "-journal");
            if (!round.at_once) {
                ASSERT_TRUE(adding.done());
            } else {
                ASSERT_TRUE(actest::wait_until([&] { return fs::exists(journal) || adding.closed(); }));
            }
            auto ack = relay(0x0105, 65, 0, del);
            ASSERT_TRUE(ack) << daemon_->output();
            EXPECT_EQ(ack->data, Bytes{0});
            ASSERT_TRUE(adding.done());
        } else {
            // The link acknowledges before it carries the add out.
            auto ack = relay(0x0105, 64, 0, add);
            ASSERT_TRUE(ack) << daemon_->output();
            EXPECT_EQ(ack->data, Bytes{0});
            if (!round.at_once) {
                ASSERT_TRUE(relay(0x0005, 69, 0, {}));
            }
            EXPECT_EQ(apmgrd_test::exchange(root_->path("/var/ac_socket"), apmgrd_test::request(65, 0, del)),
                      apmgrd_test::ack(66));
        }
        // The link carries out its requests in order: this answer comes once
        // its web-user request is done, and the control socket's is done too.
        ASSERT_TRUE(relay(0x0005, 69, 0, {})) << daemon_->output();

        auto stored = [&](const std::string &n) {
            return db(*root_, "select count(*) from portal_ad_web where user_name='" + n + "';") == "1\n";
        };
        ASSERT_TRUE(stored(first));
        const bool last_stored = stored(last);
        if (!round.at_once) {
            EXPECT_FALSE(last_stored);
        }
        overtaken += round.at_once && !last_stored;
        expect_portal_verdicts(emu, 0, *daemon_,
                               {{"the add's first account", portal_check_of(4, first.c_str(), "pw"), 15},
                                {"the deleted account", portal_check_of(4, last.c_str(), "pw"), last_stored ? 15 : 12}});
        if (HasFailure())
            break;
    }
    // Rounds whose delete committed after the add: those a wrong order shows in.
    RecordProperty("deletes_after_add", overtaken);
}

} // namespace
