// Shared set-up of the discovery, admission and supervision tests: apmgrd in
// a scratch root inside the controller's namespace (LAN ac0, time scale
// 0.05), the AP emulator on ap0 in the APs' namespace, and small helpers to
// talk to the daemon's control socket and read its debug dump.
#pragma once

#include "ac_test_support.h"
#include "ap_emulator.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace disc {

using namespace std::chrono_literals;

constexpr const char *kAcAddr = "10.77.0.1";
// The controller's echo interval and configuration time-out (20 s each)
// become 4 s: far beyond what a busy machine may cost the emulated APs
// between two messages, so that no AP is dropped unless a test means it.
constexpr const char *kTimeScale = "0.2";
constexpr double kScale = 0.2;

// A daemon-side interval of the protocol (seconds), as it runs here.
inline std::chrono::milliseconds scaled(double seconds)
{
    return std::chrono::milliseconds(static_cast<long>(seconds * kScale * 1000));
}

// Emulator timing for a daemon at this scale: the APs echo and retry well
// within the controller's echo interval and configuration time-out.
inline apemu::Emulator::Options test_options()
{
    apemu::Emulator::Options o;
    o.discovery_retry = 400ms;
    o.report_retry = 250ms;
    o.report_tries = 3;
    o.echo_interval = 300ms;
    return o;
}

// Fails the test when `ok` is false: the daemon did not do what a
// discovery test needs first. Use at the top level of a test body.
#define DISC_REQUIRE_ANSWER(ok, what)                                                      \
    do {                                                                                   \
        if (!(ok))                                                                         \
            FAIL() << "apmgrd did not " << what;                                           \
    } while (0)

class Rig : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts apmgrd. With `ac_prefix` other than 24 the controller's address
    // is given that prefix first (for more APs than a /24 holds).
    void start_daemon(int ac_prefix = 24, const char *time_scale = kTimeScale);
    // Adds the APs' addresses on ap0 (prefix of the controller's subnet) and
    // starts the emulator.
    apemu::Emulator &emulate(std::vector<apemu::ApSpec> aps, apemu::Emulator::Options opt = {});

    // The controller's MAC (ac0's).
    apemu::Mac ac_mac();
    // Runs "ctlprobe tag" and returns the lines of "/var/tag.cfg".
    std::vector<std::string> tag_dump();
    // The dump line the daemon writes for one AP.
    static std::string tag_line(const apemu::ApSpec &ap, int tag, int state);
    bool journal_has(const std::string &line);
    bool wait_journal(const std::string &line, std::chrono::milliseconds timeout = actest::kPatience);

    // One control request: 20-byte header, then `data`. Returns the reply's
    // first `want` bytes (its header by default) or nullopt when they did not
    // come within 3 s.
    std::optional<std::vector<uint8_t>> control(uint16_t type, uint16_t ap_flag, uint16_t ap_num,
                                                const std::vector<uint8_t> &data, size_t want = 20);
    // A restart order for the given APs (by MAC), as the web interface sends it.
    bool reboot(const std::vector<apemu::Mac> &macs);

    // Waits for the AP to be answered with a tag (emulator state past
    // discovering); false on time-out.
    bool wait_admitted(int ap, std::chrono::milliseconds timeout = actest::kPatience);
    // Waits for the AP to be running with the controller done with its
    // configuration report (see Emulator::in_service).
    bool wait_running(int ap, std::chrono::milliseconds timeout = actest::kPatience);

    std::unique_ptr<actest::NetPair> net_;
    std::unique_ptr<actest::ScratchRoot> root_;
    std::unique_ptr<actest::Process> daemon_;
    std::unique_ptr<apemu::Emulator> emu_;
    int prefix_ = 24;
};

// A portal check of `type` for the client a0:b1:c2:d3:e4:f5 on SSID "guest".
apemu::PortalCheck portal_check_of(int32_t type, const char *user = "", const char *pass = "");

// One portal check and the verdict its answer must carry.
struct PortalVerdict {
    const char *what;
    apemu::PortalCheck check;
    int32_t verdict;
};

// Sends each check from AP `ap` in turn; each answer (message 24) must carry
// the 616-byte record holding only its verdict.
void expect_portal_verdicts(apemu::Emulator &emu, int ap, actest::Process &daemon,
                            const std::vector<PortalVerdict> &cases);

// The first portal checks of AP `ap` against what a test stored before the
// daemon started: the web user "anna" with password "pw1", the white-listed
// client a0:b1:c2:d3:e4:f5 and the black-listed phone 13800138000. Each
// answer (message 24) must carry the 616-byte record holding only its verdict.
void expect_stored_portal_verdicts(apemu::Emulator &emu, int ap, actest::Process &daemon);

// Hand-written expectations.
std::vector<uint8_t> mac_bytes(const apemu::Mac &m);
std::vector<uint8_t> ip_bytes(const std::string &dotted);
std::vector<uint8_t> le16(uint16_t v);
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts);

} // namespace disc
