// The real apmgrd as the slave of a fake master fetches from the master's
// file service (actest::HttpFiles, plain HTTP in the slave's namespace): the
// AP image of a relayed AP upgrade, staged under the model's image file and
// handed to the engine; the controller firmware of kind 7 with its answer
// and kind-8 reports, written and followed by the reboot (both journalled);
// a configuration backup fetched and restored; and the slave's own backup
// in the answer of code 121. Answers and reports are checked against bytes
// written out by hand. A master that names a path that does not end in its
// field, serves more than it announced, announces more than a backup (1 MiB)
// or an image (64 MiB) may hold, or trickles costs a failed fetch and nothing
// more: no file is left, the link keeps echoing; a firmware write that fails
// starts the stopped services again.
#include "aclink_rig.h"
#include "http_files.h"

#include <algorithm>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace batch_test {
namespace {

constexpr uint16_t kSetApUpgradeReq = 9;
constexpr uint16_t kGetSystemCfgReq = 121;
constexpr uint16_t kSetSystemCfgBackReq = 122;
constexpr uint32_t kEmuProductId = 0x00070000; // the emulated APs' model "emu-ap"
constexpr uint16_t kGetApPortalEnable = 69;
constexpr uint16_t kSetAccessCodeInfo = 144;
// A plain path of 64 characters: it fills a config_image_file's name field.
const std::string kFieldFiller = std::string(60, 'n') + ".bin";
// What an endless body may send at most.
constexpr size_t kEndless = 256u << 20;

// A config_image_file: the 64-byte path, then the size.
Bytes image_file(const std::string &path, uint32_t size)
{
    return cat({text(path, 64), le32(size)});
}

class MasterOrders : public AcLink {
protected:
    void SetUp() override
    {
        AcLink::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        served_ = root_->dir() + "/master-files";
        std::filesystem::create_directories(served_ + "/var");
        actest::NetPair::Enter in(net_->ac_ns());
        http_ = std::make_unique<actest::HttpFiles>(served_);
    }

    void TearDown() override
    {
        AcLink::TearDown();
        http_.reset();
    }

    void serve(const std::string &name, const std::string &bytes)
    {
        std::ofstream(served_ + "/" + name, std::ios::binary) << bytes;
    }

    // The daemon joined to the fake master, fetching from `port`.
    void joined(uint16_t port)
    {
        configure("ACM200", port);
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(wait(0x0001, actest::kPatience)) << d_->output();
    }

    // The daemon with one running emulated AP (model "emu-ap"), then joined
    // to the fake master.
    apemu::Emulator &joined_with_ap(const std::string &ip)
    {
        prepare();
        start();
        auto &emu = emulate({apemu::ApSpec::make(0, ip)});
        emu.start_all();
        EXPECT_TRUE(emu.wait_for([&] { return emu.count_in(apemu::ApState::Running) == 1; }, actest::kPatience));
        configure("ACM200", http_->port());
        EXPECT_TRUE(wait(0x0001, actest::kPatience)) << d_->output();
        return emu;
    }

    bool journal_has(const std::string &line)
    {
        const auto j = root_->journal();
        return std::find(j.begin(), j.end(), line) != j.end();
    }

    // Sends a kind-7 order (raw payload); its sequence number.
    uint16_t firmware_order(const Bytes &payload)
    {
        const uint16_t seq = next_seq_++;
        EXPECT_TRUE(master_->send(master_->build(0x0007, 0x5858, seq, payload, false)));
        return seq;
    }

    // The AP-upgrade order for one AP: its MAC, the image size, the model's
    // product id.
    Bytes ap_upgrade(const apemu::Mac &mac, uint32_t size)
    {
        return cat({Bytes(mac.begin(), mac.end()), le32(size), le32(kEmuProductId)});
    }

    // A relayed get answered: every order relayed before it is done, since
    // the link's handlers run one after the other.
    bool link_answers()
    {
        auto a = relay(0x0005, kGetApPortalEnable, 0, {}, 30s);
        return a && !a->data.empty();
    }

    size_t echoes() { return master_->count([](const actest::LinkPacket &p) { return p.kind() == 1; }); }

    std::string served_;
    std::unique_ptr<actest::HttpFiles> http_;
    uint16_t next_seq_ = 500;
};

// A relayed AP upgrade: the flag answered first, then the image fetched from
// the master's staged upload. One of another size than announced is deleted
// and upgrades nothing; one of the announced size is kept under the model's
// image file and handed to the engine, which sends the AP its upgrade
// request.
TEST_F(MasterOrders, RelayedApUpgradeFetchesTheImageAndTheApIsUpgraded)
{
    auto &emu = joined_with_ap("10.77.0.60");
    ASSERT_FALSE(HasFailure());

    const std::string image(3000, 'I');
    serve("var/apimage", image);
    const apemu::Mac mac = emu.conf(0).mac;
    auto wrong = relay(0x0005, kSetApUpgradeReq, 1, ap_upgrade(mac, static_cast<uint32_t>(image.size() + 1)));
    ASSERT_TRUE(wrong) << d_->output();
    EXPECT_EQ(head(*wrong), header(*wrong, 0x5959, kSetApUpgradeReq, 0x0005, 4, 1));
    EXPECT_EQ(wrong->data, le32(0));
    ASSERT_TRUE(actest::wait_until([&] { return http_->requests().size() == 1; }));
    EXPECT_TRUE(actest::wait_until([&] { return !root_->exists("/var/emu-ap_image"); })) << d_->output();

    // The download ends just after the deletion: accepted again from then on.
    EXPECT_TRUE(actest::wait_until(
        [&] {
            auto flag = relay(0x0005, kSetApUpgradeReq, 1, ap_upgrade(mac, static_cast<uint32_t>(image.size())));
            return flag && flag->data == le32(0);
        }));
    ASSERT_TRUE(emu.wait_for([&] { return emu.stats(0).upgrade_requests >= 1; }, actest::kPatience)) << d_->output();
    EXPECT_EQ(root_->read("/var/emu-ap_image"), image);
    EXPECT_EQ(http_->requests(), (std::vector<std::string>{"//var/apimage", "//var/apimage"}));
}

// While a download runs (the master's file service answers late), a second
// AP upgrade order is refused with flag 1 and starts no second fetch; the
// first one completes and the AP is upgraded.
TEST_F(MasterOrders, SecondApUpgradeWhileDownloadingIsRefused)
{
    auto &emu = joined_with_ap("10.77.0.61");
    ASSERT_FALSE(HasFailure());

    const std::string image(700, 'J');
    serve("var/apimage", image);
    http_->set_delay(2s);
    const apemu::Mac mac = emu.conf(0).mac;
    auto first = relay(0x0005, kSetApUpgradeReq, 1, ap_upgrade(mac, static_cast<uint32_t>(image.size())));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data, le32(0));
    ASSERT_TRUE(actest::wait_until([&] { return http_->requests().size() == 1; }));
    auto second = relay(0x0005, kSetApUpgradeReq, 1, ap_upgrade(mac, static_cast<uint32_t>(image.size())));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->data, le32(1));

    ASSERT_TRUE(emu.wait_for([&] { return emu.stats(0).upgrade_requests >= 1; }, actest::kPatience)) << d_->output();
    EXPECT_EQ(http_->requests().size(), 1u);
    EXPECT_EQ(root_->read("/var/emu-ap_image"), image);
}

// Kind 7 with an image of the announced size: answer 0 at once (the order's
// header, one raw byte), report 4, the services stopped and the image
// written as firmware, report 5, then the reboot.
TEST_F(MasterOrders, ControllerFirmwareIsFetchedWrittenAndRebooted)
{
    joined(http_->port());
    const std::string fw(5000, 'F');
    serve("fw-2.1.bin", fw);
    const size_t from = master_->packets().size();
    const uint16_t seq = firmware_order(image_file("fw-2.1.bin", static_cast<uint32_t>(fw.size())));

    auto answer = master_->wait_for([&](const actest::LinkPacket &p) { return p.kind() == 7; },
        actest::kPatience, from);
    ASSERT_TRUE(answer) << d_->output();
    EXPECT_EQ(answer->seq(), seq);
    EXPECT_EQ(head(*answer), header(*answer, 0x5858, 0, 0x0007, 1, 0));
    EXPECT_EQ(answer->msg_len(), 3u);
    EXPECT_EQ(answer->crc(), 0u);
    EXPECT_EQ(answer->data, Bytes{0});

    ASSERT_TRUE(master_->wait_for(
        [&](const actest::LinkPacket &p) { return p.kind() == 8 && p.data == Bytes{5}; }, actest::kPatience, from))
        << d_->output();
    std::vector<actest::LinkPacket> reports;
    for (const auto &p : master_->packets())
        if (p.kind() == 8)
            reports.push_back(p);
    ASSERT_EQ(reports.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(head(reports[i]), header(reports[i], 0x5858, 0, 0x0008, 1, 0));
        EXPECT_EQ(reports[i].msg_len(), 3u);
        EXPECT_EQ(reports[i].data, Bytes{static_cast<uint8_t>(4 + i)});
    }
    EXPECT_NE(reports[0].seq(), seq);
    EXPECT_EQ(http_->requests(), std::vector<std::string>{"/fw-2.1.bin"});
    EXPECT_EQ(root_->read("/var/flash/image"), fw);
    EXPECT_TRUE(journal_has("killall -9 netctrl"));
    EXPECT_TRUE(journal_has("upgradefw /var/image 1 > /var/flash/image"));
    EXPECT_TRUE(actest::wait_until([&] { return journal_has("kill -15 1"); }));
}

// Kind 7 that fails: size 0 is answered 1 and reported 6 without a fetch;
// an image one byte short, a name with "..", and a name with a space are
// answered 0 and reported 6, and "/var/image" is gone.
TEST_F(MasterOrders, ControllerFirmwareFailuresReportSix)
{
    joined(http_->port());
    const std::string fw(2000, 'f');
    serve("fw.bin", fw);
    struct Case {
        const char *what;
        std::string name;
        uint32_t size;
        bool short_by_one;
        uint8_t answer;
        size_t requests; // what reached the file service
        std::string old = "old"; // "/var/image" before the order
    };
    const Case cases[] = {
        {"size 0", "fw.bin", 0, false, 1, 0},
        {"one byte short", "fw.bin", 2000, true, 0, 1},
        {"dot-dot", "../fw.bin", 2000, false, 0, 0},
        {"space", "fw .bin", 2000, false, 0, 0},
        // A failed fetch never lets an earlier image of the same size pass.
        {"not served", "gone.bin", 2000, false, 0, 1, std::string(2000, 'o')},
        // The name fills its whole field: what it would be cut to is served,
        // but the master never named it.
        {"no end in its field", kFieldFiller, 2000, false, 0, 0},
    };
    serve(kFieldFiller.substr(0, 63), fw);
    for (const Case &c : cases) {
        root_->write("/var/image", c.old);
        http_->set_short(c.short_by_one ? 1 : 0);
        const size_t before = http_->requests().size();
        const size_t from = master_->packets().size();
        const uint16_t seq = firmware_order(image_file(c.name, c.size));
        auto answer = master_->wait_for(
            [&](const actest::LinkPacket &p) { return p.kind() == 7 && p.seq() == seq; }, actest::kPatience, from);
        ASSERT_TRUE(answer) << c.what << d_->output();
        EXPECT_EQ(answer->data, Bytes{c.answer}) << c.what;
        auto report = master_->wait_for([](const actest::LinkPacket &p) { return p.kind() == 8; },
            actest::kPatience, from);
        ASSERT_TRUE(report) << c.what;
        EXPECT_EQ(head(*report), header(*report, 0x5858, 0, 0x0008, 1, 0)) << c.what;
        EXPECT_EQ(report->data, Bytes{6}) << c.what;
        EXPECT_FALSE(root_->exists("/var/image")) << c.what;
        EXPECT_EQ(http_->requests().size() - before, c.requests) << c.what;
    }
    http_->set_short(0);
    EXPECT_FALSE(journal_has("upgradefw"));
    EXPECT_FALSE(journal_has("kill -15 1"));
}

// The restore order (code 122): a backup of another size than announced is
// neither restored nor kept; one of the announced size is restored as libmxu does it
// (sections to their files, the platform told to take them over), after
// the kind-12 notice, and the slave reboots.
TEST_F(MasterOrders, ConfigurationBackupIsFetchedAndRestored)
{
    joined(http_->port());
    std::string backup = "lan.ip=10.9.9.9\n##the public configure end##\n\nurl.a=1\n##the url configure end##\n\n";
    for (const char *m : {"##the wl basic configure end##", "##the wl rf configure end##",
                          "##the qvlan configure end##", "##the reboot configure end##",
                          "##the alarm configure end##", "##the password configure end##",
                          "##the wldeploy configure end##"})
        backup += std::string(m) + "\n\n";
    serve("cfg.bak", backup);

    auto ack = relay(0x0105, kSetSystemCfgBackReq, 0, image_file("cfg.bak", static_cast<uint32_t>(backup.size() + 1)));
    ASSERT_TRUE(ack) << d_->output();
    EXPECT_EQ(ack->data, Bytes{0});
    ASSERT_TRUE(link_answers()) << d_->output();
    EXPECT_EQ(http_->requests().size(), 1u);
    EXPECT_EQ(master_->count([](const actest::LinkPacket &p) { return p.kind() == 12; }), 0u);
    EXPECT_FALSE(root_->exists("/webroot/default.cfg"));
    EXPECT_FALSE(journal_has("cfm Upload"));
    // "/var" is RAM: a backup that is not restored is not kept.
    EXPECT_FALSE(root_->exists("/var/tmp_cfg.cfg"));

    ack = relay(0x0105, kSetSystemCfgBackReq, 0, image_file("cfg.bak", static_cast<uint32_t>(backup.size())));
    ASSERT_TRUE(ack);
    auto notice = wait(0x000C);
    ASSERT_TRUE(notice) << d_->output();
    EXPECT_EQ(head(*notice), header(*notice, 0x5858, 0, 0x000C, 1, 0));
    EXPECT_EQ(notice->data, Bytes{0});
    ASSERT_TRUE(actest::wait_until([&] { return journal_has("kill -15 1"); })) << d_->output();
    EXPECT_EQ(root_->read("/var/tmp_cfg.cfg"), backup);
    EXPECT_EQ(root_->read("/webroot/default.cfg"), "lan.ip=10.9.9.9\n");
    EXPECT_EQ(root_->read("/webroot/default_url.cfg"), "\n\nurl.a=1\n");
    EXPECT_TRUE(journal_has("cfm Upload"));
    EXPECT_EQ(http_->requests(), (std::vector<std::string>{"/cfg.bak", "/cfg.bak"}));
}

// Code 121: the answer carries exactly the slave's own backup.
TEST_F(MasterOrders, OwnBackupTravelsInTheAnswer)
{
    joined(http_->port());
    auto answer = relay(0x0005, kGetSystemCfgReq, 0, {});
    ASSERT_TRUE(answer) << d_->output();
    const std::string own = root_->read("/etc/tmp.cfg");
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(head(*answer), header(*answer, 0x5959, kGetSystemCfgReq, 0x0005, static_cast<uint32_t>(own.size()), 1));
    ASSERT_TRUE(answer->inflated_ok);
    EXPECT_EQ(std::string(answer->data.begin(), answer->data.end()), own);
    EXPECT_TRUE(journal_has("cfm show /etc/tmp.cfg"));
}

// The restore order refuses what the firmware order refuses: a name with
// "..", with a space, or without an end inside its 64-byte field (whose
// 63-character beginning the master does serve, with the announced size).
// Nothing is asked of the master and nothing is restored.
TEST_F(MasterOrders, BackupNamesThatAreNotPlainAreNotFetched)
{
    joined(http_->port());
    const std::string backup = "lan.ip=10.9.9.9\n##the public configure end##\n\n";
    serve(kFieldFiller.substr(0, 63), backup);
    serve("cfg.bak", backup);
    for (const std::string &name : {std::string("../cfg.bak"), std::string("cfg .bak"), kFieldFiller}) {
        SCOPED_TRACE(name);
        auto ack = relay(0x0105, kSetSystemCfgBackReq, 0, image_file(name, static_cast<uint32_t>(backup.size())));
        ASSERT_TRUE(ack) << d_->output();
        ASSERT_TRUE(link_answers()) << d_->output();
    }
    EXPECT_TRUE(http_->requests().empty());
    EXPECT_EQ(master_->count([](const actest::LinkPacket &p) { return p.kind() == 12; }), 0u);
    EXPECT_FALSE(journal_has("cfm Upload"));
    EXPECT_FALSE(root_->exists("/var/tmp_cfg.cfg"));
}

// A firmware write that fails leaves the unit on its old firmware: the
// services stopped for the write start again (the service controller, then
// the WAN lines multiWAN drives by hand), the master is told 6, and there is
// no reboot.
TEST_F(MasterOrders, FailedFirmwareWriteStartsTheServicesAgain)
{
    root_->write("/etc/cfm.conf", root_->read("/etc/cfm.conf") +
                                      "wans.flag=3\nwan1.connecttype=2\nwan2.connecttype=1\nwan3.connecttype=2\n");
    // Flash cannot be written: a directory stands where the image goes.
    root_->write("/var/flash/image/keep", "in the way");
    joined(http_->port());
    const std::string fw(3000, 'W');
    serve("fw.bin", fw);
    const size_t from = master_->packets().size();
    firmware_order(image_file("fw.bin", static_cast<uint32_t>(fw.size())));
    auto failed = master_->wait_for(
        [](const actest::LinkPacket &p) { return p.kind() == 8 && p.data == Bytes{6}; }, actest::kPatience, from);
    ASSERT_TRUE(failed) << d_->output();
    std::vector<uint8_t> reports;
    for (const auto &p : master_->packets())
        if (p.kind() == 8)
            reports.push_back(p.data.empty() ? 0xFF : p.data[0]);
    EXPECT_EQ(reports, (std::vector<uint8_t>{4, 6}));

    const auto j = root_->journal();
    const auto stop = std::find(j.begin(), j.end(), "cfm Post multiWAN ManualDown1 &");
    ASSERT_NE(stop, j.end()) << d_->output();
    EXPECT_EQ(std::vector<std::string>(stop, j.end()),
              (std::vector<std::string>{"cfm Post multiWAN ManualDown1 &", "cfm Post multiWAN ManualDown3 &",
                                        "killall -9 netctrl", "netctrl &", "cfm Post multiWAN ManualUp1 &",
                                        "cfm Post multiWAN ManualUp3 &"}));
    EXPECT_FALSE(journal_has("kill -15 1"));
    EXPECT_TRUE(link_answers());
}

// Every fetch an order starts is bounded by what the order announced (a
// picture, which announces nothing, by the largest picture the link
// carries): against a body that does not end, each fails once the bound is
// passed, leaves no file, and the link goes on.
TEST_F(MasterOrders, BodyLargerThanAnnouncedLeavesNothing)
{
    auto &emu = joined_with_ap("10.77.0.62");
    ASSERT_FALSE(HasFailure());
    http_->set_endless(kEndless);
    const apemu::Mac mac = emu.conf(0).mac;
    Bytes code_conf(460, 0);
    std::copy_n("big.png", 7, code_conf.begin() + 140);

    struct Case {
        const char *what;
        std::function<void()> order;
        std::function<bool()> done; // the daemon's own sign that the order ended
        const char *file;
    } cases[] = {
        {"controller image",
         [&] { firmware_order(image_file("fw.bin", 1000)); },
         [&] {
             return master_->wait_for([](const actest::LinkPacket &p) { return p.kind() == 8 && p.data == Bytes{6}; },
                                      60s)
                 .has_value();
         },
         "/var/image"},
        {"configuration backup",
         [&] { relay(0x0105, kSetSystemCfgBackReq, 0, image_file("cfg.bak", 1000)); },
         [&] { return link_answers(); }, "/var/tmp_cfg.cfg"},
        {"picture", [&] { relay(0x0105, kSetAccessCodeInfo, 0, code_conf); }, [&] { return link_answers(); },
         "/mnt/s_brcmnand/big.png"},
        {"AP image",
         [&] { relay(0x0005, kSetApUpgradeReq, 1, ap_upgrade(mac, 1000)); },
         // The download thread says how it ended.
         [&] { return d_->wait_output("AP image /var/emu-ap_image: fetch status", 60s); },
         "/var/emu-ap_image"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t asked = http_->requests().size();
        const size_t sent = http_->body_sent();
        c.order();
        ASSERT_TRUE(actest::wait_until([&] { return http_->requests().size() > asked; })) << d_->output();
        ASSERT_TRUE(c.done()) << d_->output();
        EXPECT_LT(http_->body_sent() - sent, kEndless); // wget stopped at its bound, not at the end
        EXPECT_FALSE(root_->exists(c.file));
        EXPECT_FALSE(root_->exists(std::string(c.file) + ".part"));
    }
    EXPECT_EQ(master_->count([](const actest::LinkPacket &p) { return p.kind() == 12; }), 0u);
    EXPECT_FALSE(journal_has("upgradefw /var/image 1 > /var/flash/image"));
    EXPECT_TRUE(link_answers());
}

// Peak resident size of a process in KiB (VmHWM), -1 when unreadable.
long peak_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// An order may announce at most 1 MiB for a configuration backup and 64 MiB
// for an image. Above that it fails as a fetch that failed, before anything
// is fetched or allocated, even when the master serves a body of the size it
// announced: nothing reaches the file service, no file is left (an old
// backup of that size is neither restored nor kept), the controller image
// is answered 0 and reported 6, the AP image is not downloaded, and the
// daemon's peak memory stays where it was. At the ceiling, the same orders
// are fetched.
TEST_F(MasterOrders, AnnouncedSizeAboveItsCeilingFetchesNothing)
{
    auto &emu = joined_with_ap("10.77.0.63");
    ASSERT_FALSE(HasFailure());
    const apemu::Mac mac = emu.conf(0).mac;
    constexpr uint32_t kBackupMax = 1u << 20;
    constexpr uint32_t kImageMax = 64u << 20;
    constexpr uint32_t kGiB = 1u << 30;
    const long peak_before = peak_kib(d_->pid());
    ASSERT_GT(peak_before, 0);

    // Waits for the end of a firmware order of sequence `seq` and checks its
    // answer (0: it will be fetched) and its report (6: failed).
    auto firmware_fails = [&](uint16_t seq, size_t from) {
        auto answer = master_->wait_for([&](const actest::LinkPacket &p) { return p.kind() == 7 && p.seq() == seq; },
                                        actest::kPatience, from);
        ASSERT_TRUE(answer) << d_->output();
        EXPECT_EQ(head(*answer), header(*answer, 0x5858, 0, 0x0007, 1, 0));
        EXPECT_EQ(answer->data, Bytes{0});
        auto report = master_->wait_for([](const actest::LinkPacket &p) { return p.kind() == 8; }, actest::kPatience,
                                        from);
        ASSERT_TRUE(report) << d_->output();
        EXPECT_EQ(head(*report), header(*report, 0x5858, 0, 0x0008, 1, 0));
        EXPECT_EQ(report->data, Bytes{6});
    };
    // The AP-upgrade order's flag answer: 0, the order is taken.
    auto ap_order = [&](uint32_t size) {
        auto flag = relay(0x0005, kSetApUpgradeReq, 1, ap_upgrade(mac, size));
        ASSERT_TRUE(flag) << d_->output();
        EXPECT_EQ(head(*flag), header(*flag, 0x5959, kSetApUpgradeReq, 0x0005, 4, 1));
        EXPECT_EQ(flag->data, le32(0));
    };

    struct Case {
        const char *what;
        const char *file;          // where the order fetches to
        size_t body;               // the file service's body, whatever is asked
        std::string old;           // that file before the order, when not empty
        std::function<void()> run; // the order, until its end
        bool fetched;
    };
    const Case cases[] = {
        {"backup of 1 GiB", "/var/tmp_cfg.cfg", kGiB, "",
         [&] {
             relay(0x0105, kSetSystemCfgBackReq, 0, image_file("cfg.bak", kGiB));
             ASSERT_TRUE(link_answers()) << d_->output();
         },
         false},
        // A name the service does not have: the fetch would fail, and the
        // old backup of the announced size would be restored in its place.
        {"backup a byte above the ceiling", "/var/tmp_cfg.cfg", kBackupMax + 1, std::string(kBackupMax + 1, 'o'),
         [&] {
             relay(0x0105, kSetSystemCfgBackReq, 0, image_file("gone.cfg", kBackupMax + 1));
             ASSERT_TRUE(link_answers()) << d_->output();
         },
         false},
        {"controller image a byte above the ceiling", "/var/image", 4096, "old",
         [&] {
             const size_t from = master_->packets().size();
             firmware_fails(firmware_order(image_file("fw.bin", kImageMax + 1)), from);
         },
         false},
        {"AP image a byte above the ceiling", "/var/emu-ap_image", 4096, "",
         [&] {
             ap_order(kImageMax + 1);
             // A download would start right after the answer: a get relayed
             // behind it is answered after that point.
             ASSERT_TRUE(link_answers()) << d_->output();
         },
         false},
        // At the ceiling: fetched. The images fail their size check (the
        // service sends 4096 bytes), the backup is restored.
        {"controller image at the ceiling", "/var/image", 4096, "",
         [&] {
             const size_t from = master_->packets().size();
             firmware_fails(firmware_order(image_file("fw.bin", kImageMax)), from);
         },
         true},
        {"AP image at the ceiling", "/var/emu-ap_image", 4096, "",
         [&] {
             ap_order(kImageMax);
             ASSERT_TRUE(d_->wait_output("AP image /var/emu-ap_image: fetch status")) << d_->output();
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.file;
        if (!c.old.empty())
            root_->write(file, c.old);
        http_->set_endless(c.body);
        const size_t asked = http_->requests().size();
        const size_t sent = http_->body_sent();
        ASSERT_NO_FATAL_FAILURE(c.run());
        EXPECT_EQ(http_->requests().size() - asked, c.fetched ? 1u : 0u);
        if (!c.fetched) {
            EXPECT_EQ(http_->body_sent(), sent);
        }
        EXPECT_FALSE(root_->exists(file));
        EXPECT_FALSE(root_->exists(file + ".part"));
    }
    EXPECT_EQ(master_->count([](const actest::LinkPacket &p) { return p.kind() == 12; }), 0u);
    EXPECT_FALSE(journal_has("upgradefw /var/image 1 > /var/flash/image"));
    EXPECT_EQ(emu.stats(0).upgrade_requests, 0u);
    // Nothing of the announced sizes was ever held: well under the 1 GiB a
    // buffer of the announced size takes.
    const long peak_after = peak_kib(d_->pid());
    RecordProperty("peak_before_kib", std::to_string(peak_before));
    RecordProperty("peak_after_kib", std::to_string(peak_after));
    EXPECT_LT(peak_after, peak_before + 64 * 1024);

    // A backup of exactly the ceiling is fetched and restored: the notice
    // of kind 12, the sections taken over, then the reboot.
    std::string rest = "##the public configure end##\n\n##the url configure end##\n\n";
    for (const char *m : {"##the wl basic configure end##", "##the wl rf configure end##",
                          "##the qvlan configure end##", "##the reboot configure end##",
                          "##the alarm configure end##", "##the password configure end##",
                          "##the wldeploy configure end##"})
        rest += std::string(m) + "\n\n";
    const std::string line = "lan.note=" + std::string(kBackupMax - rest.size() - 10, 'p') + "\n";
    const std::string backup = line + rest;
    ASSERT_EQ(backup.size(), kBackupMax);
    http_->set_endless(0);
    serve("cfg.bak", backup);
    const size_t asked = http_->requests().size();
    relay(0x0105, kSetSystemCfgBackReq, 0, image_file("cfg.bak", kBackupMax));
    ASSERT_TRUE(wait(0x000C)) << d_->output();
    ASSERT_TRUE(actest::wait_until([&] { return journal_has("kill -15 1"); })) << d_->output();
    EXPECT_EQ(http_->requests().size() - asked, 1u);
    // (Compared whole, not printed whole.)
    EXPECT_TRUE(root_->read("/var/tmp_cfg.cfg") == backup);
    EXPECT_TRUE(root_->read("/webroot/default.cfg") == line);
    EXPECT_TRUE(journal_has("cfm Upload"));
}

// The soft core limit of a process as /proc shows it ("0", "unlimited"...);
// empty when it cannot be read.
std::string core_limit(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Max core file size", 0) == 0) {
            std::istringstream fields(line.substr(18));
            std::string soft;
            fields >> soft;
            return soft;
        }
    return "";
}

// The children of `parent` whose command is `comm`.
std::vector<pid_t> children_named(pid_t parent, const std::string &comm)
{
    std::vector<pid_t> found;
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        const size_t open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == comm)
            found.push_back(std::stoi(name));
    }
    return found;
}

// Files named like a core dump ("core", "core.<pid>") in a directory.
size_t core_files(const std::filesystem::path &dir)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename();
        n += name == "core" || name.rfind("core.", 0) == 0;
    }
    return n;
}

// A fetch cut at its size bound ends by SIGXFSZ, which is no crash: the
// fetch program runs with a core limit of 0 whatever the daemon's own core
// settings, so a backup order's five cut fetches leave no core file where
// the kernel would write one; an honest backup after them is still fetched
// and restored.
TEST_F(MasterOrders, CutFetchesLeaveNoCoreFile)
{
    joined(http_->port());
    const pid_t daemon = d_->pid();
    EXPECT_EQ(core_limit(daemon), "unlimited"); // the daemon's own settings stay
    const auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(daemon) + "/cwd");
    const size_t cores_before = core_files(cwd);

    // Held before the answer: the fetch program is there to be looked at.
    http_->set_delay(3s);
    http_->set_endless(kEndless);
    relay(0x0105, kSetSystemCfgBackReq, 0, image_file("cfg.bak", 1000));
    std::vector<pid_t> fetch;
    ASSERT_TRUE(actest::wait_until([&] { return !(fetch = children_named(daemon, "wget")).empty(); }))
        << d_->output();
    EXPECT_EQ(core_limit(fetch.front()), "0");
    http_->set_delay(0ms);
    ASSERT_TRUE(link_answers()) << d_->output();
    EXPECT_EQ(http_->requests().size(), 5u); // a backup order tries five times
    EXPECT_EQ(core_files(cwd), cores_before);
    EXPECT_FALSE(root_->exists("/var/tmp_cfg.cfg"));

    http_->set_endless(0);
    std::string backup = "lan.ip=10.9.9.8\n##the public configure end##\n\n";
    serve("cfg.bak", backup);
    auto ack = relay(0x0105, kSetSystemCfgBackReq, 0, image_file("cfg.bak", static_cast<uint32_t>(backup.size())));
    ASSERT_TRUE(ack);
    ASSERT_TRUE(wait(0x000C)) << d_->output();
    EXPECT_EQ(root_->read("/var/tmp_cfg.cfg"), backup);
}

// A master whose file service sends a byte now and then: the fetch fails at
// its deadline, and meanwhile the slave's echoes keep reaching the master.
TEST_F(MasterOrders, TrickleEndsAtTheDeadlineAndTheLinkKeepsEchoing)
{
    joined(http_->port());
    http_->set_trickle(1s);
    uint16_t get_seq = 0;
    struct Case {
        const char *what;
        std::function<void()> order;
        std::function<bool(const actest::LinkPacket &)> end; // the first packet after the fetch
    } cases[] = {
        {"controller image", [&] { firmware_order(image_file("fw.bin", 5000)); },
         [](const actest::LinkPacket &p) { return p.kind() == 8 && p.data == Bytes{6}; }},
        // A get relayed behind the order is answered once the order is done.
        {"configuration backup",
         [&] {
             relay(0x0105, kSetSystemCfgBackReq, 0, image_file("cfg.bak", 5000));
             get_seq = master_->relay(0x0005, apmgrd_test::request(kGetApPortalEnable, 0, {}));
         },
         [&](const actest::LinkPacket &p) { return p.kind() == 5 && p.seq() == get_seq; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t asked = http_->requests().size();
        c.order();
        ASSERT_TRUE(actest::wait_until([&] { return http_->requests().size() > asked; })) << d_->output();
        const size_t mark = master_->packets().size();
        const size_t before = echoes();
        // The echoes are the signal: three while the fetch still runs.
        ASSERT_TRUE(actest::wait_until([&] { return echoes() >= before + 3; }, 60s)) << d_->output();
        auto end = master_->wait_for(c.end, 120s, mark);
        ASSERT_TRUE(end) << d_->output();
        // Echoes between the request and the end: sent while the link was busy.
        size_t during = 0;
        const auto all = master_->packets();
        for (size_t i = mark; i < all.size() && !(c.end(all[i])); ++i)
            during += all[i].kind() == 1;
        EXPECT_GE(during, 2u);
    }
    EXPECT_FALSE(root_->exists("/var/image"));
    EXPECT_FALSE(root_->exists("/var/tmp_cfg.cfg"));
    EXPECT_EQ(master_->count([](const actest::LinkPacket &p) { return p.kind() == 12; }), 0u);
    EXPECT_TRUE(link_answers());
}

} // namespace
} // namespace batch_test
