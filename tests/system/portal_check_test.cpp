// The APs' portal checks and PMK-R0 keys against the real apmgrd: emulated
// running APs ask about clients and upload keys and neighbour lists over
// UDP; the answers and forwarded keys are read as the APs receive them.
#include "discovery_rig.h"

#include <cstring>
#include <filesystem>

using namespace disc;
using apemu::ApSpec;
using apemu::Bytes;
using apemu::Event;

namespace {

class PortalRig : public Rig {
protected:
    // `n` running APs at 10.77.0.101 and up, MACs 02:00:00:00:<i+1>:00 (far
    // apart, so that each owns the BSSIDs just above its MAC).
    apemu::Emulator &running(int n, bool &answered)
    {
        start_daemon();
        std::vector<ApSpec> aps;
        for (int i = 0; i < n; ++i) {
            ApSpec s = ApSpec::make(static_cast<uint32_t>(i), "10.77.0." + std::to_string(101 + i));
            s.mac = {0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(i + 1), 0x00};
            aps.push_back(s);
        }
        auto &emu = emulate(aps, test_options());
        for (int i = 0; i < n; ++i)
            emu.start(i);
        answered = wait_admitted(0);
        for (int i = 0; answered && i < n; ++i)
            EXPECT_TRUE(wait_running(i)) << i << ": " << apemu::state_name(emu.state(i));
        return emu;
    }

    static bool is_msg(const Event &e, int ap, uint8_t type)
    {
        return e.kind == Event::Datagram && e.ap == ap && e.bytes.size() >= 16 && e.bytes[12] == type &&
               e.bytes[13] == 0;
    }
};

} // namespace

// Each check is answered to the AP's own port with the request's header
// fields, message 24 and the 616-byte record holding the verdict; a
// no-traffic report is not answered at all.
TEST_F(PortalRig, ChecksAreAnsweredWithTheirVerdicts)
{
    bool answered = false;
    auto &emu = running(1, answered);
    DISC_REQUIRE_ANSWER(answered, "answer a discovery request");
    ASSERT_FALSE(HasFailure());

    struct Case {
        const char *what;
        apemu::PortalCheck check;
        bool answered;
        int32_t verdict;
    } cases[] = {
        {"client went down for lack of traffic", portal_check_of(3), false, 0},
        {"client left", portal_check_of(2), true, 0},
        {"unknown client associated", portal_check_of(1), true, 0},
        {"login of an account nobody stored", portal_check_of(4, "nobody", "pw"), true, 12},
        {"second authentication ran out", portal_check_of(29), true, 29},
        {"kind without a handler", portal_check_of(11), true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t mark = emu.event_count();
        emu.send_portal_check(0, c.check);
        // A link-down check after it, answered all zero: once its answer is
        // in, an answer to the first check would be in too.
        emu.send_portal_check(0, portal_check_of(2));
        auto answers = [&] {
            std::vector<Event> out;
            for (const Event &e : emu.events(mark))
                if (is_msg(e, 0, 24))
                    out.push_back(e);
            return out;
        };
        const size_t want = c.answered ? 2 : 1;
        ASSERT_TRUE(emu.wait_for([&] { return answers().size() >= want; }, actest::kPatience)) << daemon_->output();
        const std::vector<Event> got = answers();
        ASSERT_EQ(got.size(), want);
        for (const Event &e : got) {
            ASSERT_EQ(e.bytes.size(), 16u + 616u);
            EXPECT_EQ(e.from_port, 5247);
            EXPECT_EQ(Bytes(e.bytes.begin() + 4, e.bytes.begin() + 16),
                      join({{0x58, 0x58}, {0x00, 0x00}, le16(70), {0x88, 0x17}, {0x18, 0x00}, {0x68, 0x02}}));
        }
        Bytes record(616, 0);
        if (c.answered) {
            memcpy(record.data(), &c.verdict, 4);
            EXPECT_EQ(Bytes(got[0].bytes.begin() + 16, got[0].bytes.end()), record);
        }
        EXPECT_EQ(Bytes(got.back().bytes.begin() + 16, got.back().bytes.end()), Bytes(616, 0));
    }
}

// AP 0 hears two BSSIDs of AP 1, one of AP 2 and a stranger's; its key goes
// to APs 1 and 2, as message 40 with their protocol and model, and to no
// one else.
TEST_F(PortalRig, KeyReachesExactlyTheApsNeighbours)
{
    bool answered = false;
    auto &emu = running(4, answered);
    DISC_REQUIRE_ANSWER(answered, "answer a discovery request");
    ASSERT_FALSE(HasFailure());

    auto bssid = [&](int ap) {
        apemu::NeighborEntry e{};
        memcpy(e.wl_mac, emu.conf(ap).mac.data(), 6);
        e.wl_mac[5] = 0x01;
        memcpy(e.ssid, "guest", 5);
        return e;
    };
    apemu::NeighborEntry stranger{{0x02, 0x00, 0x00, 0x00, 0x77, 0x01}, {}};
    emu.send_neighbors(0, {bssid(1), stranger, bssid(2), bssid(1)});

    apemu::PmkR0 key{};
    const uint8_t sta[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    memcpy(key.sta_mac, sta, 6);
    memset(key.pmk_r0, 0xa5, sizeof key.pmk_r0);
    memset(key.pmk_r0_name, 0x5a, sizeof key.pmk_r0_name);
    const size_t mark = emu.event_count();
    emu.send_pmk_r0(0, key);

    Bytes want_record(54);
    memcpy(want_record.data(), &key, 54);
    std::vector<Bytes> seqs;
    for (int ap : {1, 2}) {
        SCOPED_TRACE(ap);
        auto e = emu.wait_event([&](const Event &ev) { return is_msg(ev, ap, 40); }, actest::kPatience, mark);
        ASSERT_TRUE(e) << daemon_->output();
        ASSERT_EQ(e->bytes.size(), 16u + 54u);
        EXPECT_EQ(Bytes(e->bytes.begin(), e->bytes.begin() + 2), le16(3));
        EXPECT_EQ(Bytes(e->bytes.begin() + 4, e->bytes.begin() + 16),
                  join({{0x59, 0x59}, {0x00, 0x00}, le16(70), {0x88, 0x17}, {0x28, 0x00}, {0x36, 0x00}}));
        EXPECT_EQ(Bytes(e->bytes.begin() + 16, e->bytes.end()), want_record);
        EXPECT_EQ(e->from_port, 5247);
        seqs.emplace_back(e->bytes.begin() + 2, e->bytes.begin() + 4);
    }
    EXPECT_EQ(seqs[0], seqs[1]); // one number for every copy
    // A check after the key is answered only once the key was handled; by
    // then no other AP got it.
    emu.send_portal_check(0, portal_check_of(2));
    ASSERT_TRUE(emu.wait_event([](const Event &e) { return is_msg(e, 0, 24); }, actest::kPatience, mark));
    for (const Event &e : emu.events(mark))
        EXPECT_FALSE(is_msg(e, 0, 40) || is_msg(e, 3, 40)) << "key sent to AP " << e.ap;
    int copies = 0;
    for (const Event &e : emu.events(mark))
        copies += e.kind == Event::Datagram && e.bytes.size() >= 16 && e.bytes[12] == 40;
    EXPECT_EQ(copies, 2);
}

namespace {

void seed_policy_db(const actest::ScratchRoot &root, const std::string &sql)
{
    actest::Process::Options o;
    o.root = root.dir();
    o.args = {"-cmd", ".timeout 60000", root.path("/mnt/s_brcmnand/Hrv_database.db"), sql};
    std::string out;
    int st = actest::run_program("/usr/bin/sqlite3", o, &out);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << sql << "\n" << out;
}

} // namespace

// Web users and lists stored before a restart decide the very first checks
// after it: the start-up hands them to libmxu before any AP is heard.
TEST_F(PortalRig, StoredUsersAndListsDecideTheFirstChecksAfterARestart)
{
    start_daemon();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(daemon_->stop());
    // The next start is seen by its own start lines and socket.
    std::filesystem::remove(root_->path("/etc/ac_conf"));
    std::filesystem::remove(root_->path("/var/ac_socket"));
    seed_policy_db(*root_, "insert into portal_ad_web(user_name,psward,describe,time,use_limit,state) "
                           "values('anna','pw1','desk','00:00',5,0);"
                           "insert into portal_ad_mac values('a0:b1:c2:d3:e4:f5');"
                           "insert into portal_ad_phone values('13800138000');");
    ASSERT_FALSE(HasFailure());

    bool answered = false;
    auto &emu = running(1, answered);
    DISC_REQUIRE_ANSWER(answered, "answer a discovery request");
    ASSERT_FALSE(HasFailure());

    expect_stored_portal_verdicts(emu, 0, *daemon_);
}
