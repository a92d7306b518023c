// AP firmware upgrade by the real apmgrd: the web interface's staging of an
// image and its order (control code 9), the request to the APs (one datagram
// or one tagged frame), their stage reports and acknowledgements, the limits
// that fail an AP, the refusal of a second order while the model is being
// upgraded, and the sweep of unused image files.
#include "discovery_rig.h"

#include <algorithm>

#include <gmock/gmock.h>

using namespace disc;
using apemu::ApSpec;
using apemu::ApState;
using apemu::Bytes;
using apemu::Event;
using apemu::UpgradeMode;

namespace {

// The emulated APs' model (learned by the daemon from their discovery
// requests): type 70, "emu-ap", product id 0x00070000.
constexpr uint16_t kModel = 70;
constexpr const char *kProductId = "458752";
constexpr const char *kModelImage = "/var/emu-ap_image";
constexpr uint16_t kSetApUpgradeReq = 9;

class Upgrade : public Rig {
protected:
    // n running APs from 10.77.0.10 on.
    apemu::Emulator &running(int n, bool &answered, apemu::Emulator::Options opt = test_options())
    {
        start_daemon();
        std::vector<ApSpec> aps;
        for (int i = 0; i < n; ++i)
            aps.push_back(ApSpec::make(static_cast<uint32_t>(i), "10.77.0." + std::to_string(10 + i)));
        opt.upgrade_step = 60ms;
        auto &emu = emulate(aps, opt);
        emu.start(0);
        answered = wait_admitted(0);
        if (!answered)
            return emu;
        for (int i = 1; i < n; ++i)
            emu.start(i);
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(wait_running(i)) << i << ": " << apemu::state_name(emu.state(i));
        return emu;
    }

    // The web interface's upload (`image` bytes, product id of the APs'
    // model) and its order for `macs`. The reply's flags, or -1 when the
    // reply is not the 24 bytes of type 9 with four data bytes.
    int order(const std::vector<apemu::Mac> &macs, const std::string &image = "AP image")
    {
        root_->write("/var/apimage", image);
        root_->write("/var/cur_apimage_product_id", std::string(kProductId) + "\n");
        Bytes data;
        for (const auto &m : macs)
            data.insert(data.end(), m.begin(), m.end());
        auto r = control(kSetApUpgradeReq, 0, static_cast<uint16_t>(macs.size()), data, 24);
        if (!r)
            return -1;
        const Bytes head = join({{0, 0, 0, 0}, le16(kSetApUpgradeReq), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                 {4, 0, 0, 0}});
        if (Bytes(r->begin(), r->begin() + 20) != head)
            return -1;
        return (*r)[20] | (*r)[21] << 8 | (*r)[22] << 16 | (*r)[23] << 24;
    }

    static bool is_request_dgram(const Event &e, int ap)
    {
        return e.kind == Event::Datagram && e.ap == ap && e.bytes.size() >= 16 && e.bytes[12] == 6 &&
               e.bytes[13] == 0;
    }
    static bool is_request_frame(const Event &e)
    {
        return e.kind == Event::Frame && e.bytes.size() >= 32 && e.bytes[12] == 0x57 && e.bytes[13] == 0x57 &&
               e.bytes[28] == 6 && e.bytes[29] == 0;
    }
    std::vector<Event> requests_to(int ap, size_t from = 0)
    {
        std::vector<Event> out;
        for (auto &e : emu_->events(from))
            if (is_request_dgram(e, ap))
                out.push_back(e);
        return out;
    }
    // The AP's status as the database holds it ("" when it has no row).
    std::string stored_status(const apemu::Mac &mac)
    {
        actest::Process::Options o;
        o.root = root_->dir();
        o.args = {"-cmd", ".timeout 60000", root_->path("/mnt/l_brcmnand/Hrv_database.db"),
                  "select status from ap_basic where apmac='" + apemu::mac_text(mac) + "';"};
        std::string out;
        actest::run_program("/usr/bin/sqlite3", o, &out);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    // The upload goes right after the reply is written.
    bool upload_removed()
    {
        return actest::wait_until([&] { return !root_->exists("/var/apimage"); });
    }
    bool upgraded_and_back(int ap)
    {
        const auto st = emu_->stats(ap);
        return st.upgrades_done == 1 && emu_->state(ap) == ApState::Running;
    }
};

} // namespace

// Two APs of one model: the staged image, one tagged frame selecting both,
// reports 3, 0 and 2 of each acknowledged with message 23, and both back
// after their restart. Then the model may be staged again.
TEST_F(Upgrade, TwoApsOfOneModelUpgradeAndJoinAgain)
{
    bool answered = false;
    auto &emu = running(2, answered);
    DISC_REQUIRE_ANSWER(answered, "answer a discovery request");
    ASSERT_FALSE(HasFailure());

    const size_t mark = emu.event_count();
    ASSERT_EQ(order({emu.conf(0).mac, emu.conf(1).mac}), 0) << daemon_->output();
    EXPECT_EQ(root_->read(kModelImage), "AP image");
    EXPECT_TRUE(upload_removed());
    EXPECT_EQ(root_->read("/var/cur_apimage_type"), "70\n");

    auto f = emu.wait_event(is_request_frame, actest::kPatience, mark);
    ASSERT_TRUE(f) << daemon_->output();
    Bytes mask(64, 0);
    for (int ap : {0, 1}) {
        const int t = emu.tag(ap);
        mask[(t - 1) / 8] |= static_cast<uint8_t>(1u << ((t - 1) % 8));
    }
    ASSERT_EQ(f->bytes.size(), 96u);
    EXPECT_EQ(Bytes(f->bytes.begin(), f->bytes.begin() + 14),
              join({{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, mac_bytes(ac_mac()), {0x57, 0x57}}));
    EXPECT_EQ(Bytes(f->bytes.begin() + 15, f->bytes.end()),
              join({{0x01},                   // reserve 1: the tags select
                    {0x00, 0x00, 0x00, 0x00}, // dip 0.0.0.0
                    ip_bytes(kAcAddr),        // sip
                    le16(kModel),             // the image's model type
                    {0x88, 0x17},             // vendor 6024
                    {0x06, 0x00},             // msg_type 6: upgrade request
                    {0x00, 0x00},             // no data
                    mask}));

    ASSERT_TRUE(emu.wait_for([&] { return upgraded_and_back(0) && upgraded_and_back(1); }, actest::kPatience))
        << apemu::state_name(emu.state(0)) << " " << apemu::state_name(emu.state(1)) << "\n"
        << daemon_->output();
    for (int ap : {0, 1}) {
        const auto st = emu.stats(ap);
        EXPECT_EQ(st.upgrade_answers, 1u) << ap;
        EXPECT_EQ(st.stages_acked, (std::vector<int>{3, 0, 2})) << ap;
    }

    // Each acknowledgement is the report's header with msg_type 23 and no
    // data, from the management port: find the success report of AP 0 and
    // its answer.
    bool checked = false;
    for (const auto &e : emu.events(mark)) {
        if (e.kind != Event::Datagram || e.ap != 0 || e.bytes.size() < 16 || e.bytes[12] != 23)
            continue;
        ASSERT_EQ(e.bytes.size(), 16u);
        EXPECT_EQ(Bytes(e.bytes.begin(), e.bytes.begin() + 2), le16(3));
        EXPECT_EQ(Bytes(e.bytes.begin() + 4, e.bytes.end()),
                  join({{0x58, 0x58}, {0x00, 0x00}, le16(kModel), {0x88, 0x17}, {23, 0x00}, {0x00, 0x00}}));
        EXPECT_EQ(e.from_port, 5247);
        checked = true;
    }
    EXPECT_TRUE(checked);
    // The success took each AP's entry (and its static binding) away before it joined again.
    EXPECT_TRUE(journal_has("arp -d 10.77.0.10"));
    EXPECT_TRUE(journal_has("arp -d 10.77.0.11"));

    // The group of the model is gone: a new staging of it is accepted.
    EXPECT_EQ(order({}), 0);
}

// One AP that never answers: the request goes by datagram, is sent five
// times in all, and the AP is failed. While it is queued a new staging of
// its model is refused with flag 1 and leaves the staged image as it was;
// after the give-up it is accepted. The image sweep then deletes the
// images that nothing uses.
TEST_F(Upgrade, SilentApIsFailedAfterFiveSendsAndItsImageSwept)
{
    bool answered = false;
    auto &emu = running(1, answered);
    DISC_REQUIRE_ANSWER(answered, "answer a discovery request");
    ASSERT_FALSE(HasFailure());
    emu.set_upgrade(0, UpgradeMode::Silent);
    // An image of a built-in model that no upgrade uses.
    root_->write("/var/AP-2S1R_image", "old image");

    const size_t mark = emu.event_count();
    ASSERT_EQ(order({emu.conf(0).mac}), 0) << daemon_->output();
    auto d = emu.wait_event([](const Event &e) { return is_request_dgram(e, 0); }, actest::kPatience, mark);
    ASSERT_TRUE(d) << daemon_->output();
    ASSERT_EQ(d->bytes.size(), 16u);
    EXPECT_EQ(Bytes(d->bytes.begin(), d->bytes.begin() + 2), le16(3));  // always version 3
    EXPECT_EQ(Bytes(d->bytes.begin() + 4, d->bytes.end()),
              join({{0x59, 0x59}, {0x02, 0x00}, le16(kModel), {0x88, 0x17}, {0x06, 0x00}, {0x00, 0x00}}));
    EXPECT_EQ(d->from_port, 5247);

    // Queued: refused, the upload removed, the staged image untouched.
    EXPECT_EQ(order({emu.conf(0).mac}, "another image"), 1);
    EXPECT_TRUE(upload_removed());
    EXPECT_EQ(root_->read(kModelImage), "AP image");

    // The give-up comes at the fifth send's deadline instead of a sixth.
    ASSERT_TRUE(daemon_->wait_output("send MAX times aready,quit.")) << daemon_->output();
    ASSERT_TRUE(actest::wait_until([&] { return requests_to(0, mark).size() >= 5; })) << requests_to(0, mark).size();
    const auto sent = requests_to(0, mark);
    ASSERT_EQ(sent.size(), 5u);
    for (size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(Bytes(sent[i].bytes.begin() + 4, sent[i].bytes.end()),
                  Bytes(d->bytes.begin() + 4, d->bytes.end()));
        EXPECT_GE(sent[i].at - sent[i - 1].at, scaled(3) - 50ms) << "resent before the resend interval";
    }
    EXPECT_EQ(emu.stats(0).upgrade_requests, 5u);
    std::string status;
    EXPECT_TRUE(actest::wait_until([&] { return (status = stored_status(emu.conf(0).mac)) == "6"; }))
        << "status " << status << " instead of 6 (upgrade failed)";

    // The sweep deletes both images once nothing uses them, then stops.
    EXPECT_TRUE(actest::wait_until(
        [&] { return !root_->exists(kModelImage) && !root_->exists("/var/AP-2S1R_image"); }))
        << daemon_->output();
    EXPECT_TRUE(daemon_->wait_output("flag_check_upgrade turn to 0,don't check"));

    // Failed and off the queue: the model may be staged again.
    EXPECT_EQ(order({}), 0);
    EXPECT_EQ(root_->read(kModelImage), "AP image");
}

// An AP that answers only a resent request: the resends do not put it into
// its model's group twice, so the group empties when the AP starts writing
// and the model may be staged again.
TEST_F(Upgrade, ResentRequestQueuesTheApOnce)
{
    bool answered = false;
    auto &emu = running(1, answered);
    DISC_REQUIRE_ANSWER(answered, "answer a discovery request");
    ASSERT_FALSE(HasFailure());
    emu.set_upgrade(0, UpgradeMode::Silent);

    ASSERT_EQ(order({emu.conf(0).mac}), 0) << daemon_->output();
    ASSERT_TRUE(emu.wait_for([&] { return emu.stats(0).upgrade_requests >= 2; },
        actest::kPatience)) << daemon_->output();
    emu.set_upgrade(0, UpgradeMode::Complete);
    ASSERT_TRUE(emu.wait_for([&] { return upgraded_and_back(0); }, actest::kPatience)) << daemon_->output();
    EXPECT_EQ(emu.stats(0).upgrade_answers, 1u);
    EXPECT_EQ(emu.stats(0).stages_acked, (std::vector<int>{3, 0, 2}));
    EXPECT_EQ(order({}), 0);
}

// An AP that reports that it is receiving the image and then falls silent
// is failed when the 120-second limit runs out (24 s here), and its model
// leaves the queue.
TEST_F(Upgrade, ApSilentAfterReceivingIsFailedAtTheLimit)
{
    bool answered = false;
    auto &emu = running(1, answered);
    DISC_REQUIRE_ANSWER(answered, "answer a discovery request");
    ASSERT_FALSE(HasFailure());
    emu.set_upgrade(0, UpgradeMode::Stall);
    emu.set_rejoin(0, false);

    // Taken before the order: the limit runs from a later moment, so it can
    // only end after this much time has passed, however busy the machine.
    const auto ordered = apemu::Clock::now();
    ASSERT_EQ(order({emu.conf(0).mac}), 0) << daemon_->output();
    ASSERT_TRUE(emu.wait_for([&] { return emu.stats(0).stages_acked == std::vector<int>{3}; }, actest::kPatience))
        << daemon_->output();
    EXPECT_EQ(order({}), 1);

    ASSERT_TRUE(daemon_->wait_output("upgrade time out")) << daemon_->output();
    EXPECT_GE(apemu::Clock::now() - ordered, scaled(120) - 200ms);
    std::string status;
    EXPECT_TRUE(actest::wait_until([&] { return (status = stored_status(emu.conf(0).mac)) == "6"; }))
        << "status " << status << " instead of 6 (upgrade failed)";
    EXPECT_TRUE(actest::wait_until([&] { return order({}) == 0; }));
}

// Images that fail their check, and products without a model: refused with
// flags 2 and 4; neither leaves an image under a model's name, and nothing
// reaches the APs.
TEST_F(Upgrade, BadImageAndUnknownProductAreRefused)
{
    bool answered = false;
    auto &emu = running(1, answered);
    DISC_REQUIRE_ANSWER(answered, "answer a discovery request");
    ASSERT_FALSE(HasFailure());

    const size_t mark = emu.event_count();
    EXPECT_EQ(order({emu.conf(0).mac}, ""), 2);  // the host check refuses an empty image
    EXPECT_FALSE(root_->exists(kModelImage));
    EXPECT_TRUE(upload_removed());

    root_->write("/var/apimage", "AP image");
    root_->write("/var/cur_apimage_product_id", "12345\n");
    Bytes mac(emu.conf(0).mac.begin(), emu.conf(0).mac.end());
    auto r = control(kSetApUpgradeReq, 0, 1, mac, 24);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[20], 4);
    EXPECT_TRUE(upload_removed());

    // A good order after them: its request is the first to reach the AP,
    // so the refused ones sent nothing.
    ASSERT_EQ(order({emu.conf(0).mac}), 0) << daemon_->output();
    ASSERT_TRUE(emu.wait_event([](const Event &e) { return is_request_dgram(e, 0); }, actest::kPatience, mark));
    size_t requests = 0;
    for (const auto &e : emu.events(mark)) {
        EXPECT_FALSE(is_request_frame(e));
        requests += is_request_dgram(e, 0);
    }
    EXPECT_EQ(requests, 1u);
}

// 64 APs of one model in one order: every AP is asked by the one frame,
// reports its three stages, each acknowledged, and joins again.
TEST_F(Upgrade, SixtyFourApsOfOneModelAllComplete)
{
    constexpr int kAps = 64;
    bool answered = false;
    auto opt = test_options();
    auto &emu = running(kAps, answered, opt);
    DISC_REQUIRE_ANSWER(answered, "answer a discovery request");
    ASSERT_FALSE(HasFailure());

    std::vector<apemu::Mac> macs;
    for (int i = 0; i < kAps; ++i)
        macs.push_back(emu.conf(i).mac);
    const size_t mark = emu.event_count();
    ASSERT_EQ(order(macs), 0) << daemon_->output();
    auto f = emu.wait_event(is_request_frame, actest::kPatience, mark);
    ASSERT_TRUE(f);
    for (int i = 0; i < kAps; ++i)
        EXPECT_TRUE(apemu::tag_selected(f->bytes, emu.tag(i))) << i;

    const bool all = emu.wait_for(
        [&] {
            for (int i = 0; i < kAps; ++i)
                if (!upgraded_and_back(i))
                    return false;
            return true;
        },
        60s);
    int done = 0;
    for (int i = 0; i < kAps; ++i) {
        const auto st = emu.stats(i);
        EXPECT_EQ(st.stages_acked, (std::vector<int>{3, 0, 2})) << i;
        done += upgraded_and_back(i) ? 1 : 0;
    }
    ASSERT_TRUE(all) << done << " of " << kAps << " upgraded and back";
    EXPECT_EQ(order({}), 0);
}
