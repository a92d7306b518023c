/*
 * Gives each system test a fresh network pair and scratch root, runs the real daemon in one
 * namespace and emulated APs in the other, and offers the probes and byte builders the tests
 * compare against. A test calls start_daemon before emulate, because emulate reuses the prefix
 * stored there and the daemon's threads must already be listening. Orders go in through the
 * control socket. Their effects are read back from emulator events, the journal in the scratch
 * root and the tag dump.
 */
#include "discovery_rig.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace disc {

void Rig::SetUp()
{
    AC_REQUIRE_ROOT();
    net_ = std::make_unique<actest::NetPair>(kAcAddr);
    root_ = std::make_unique<actest::ScratchRoot>();
}

void Rig::TearDown()
{
    // The emulator goes first and the network pair last, since both the emulator and the daemon
    // run inside its namespaces. The daemon's output has to be printed while the process object
    // still exists.
    emu_.reset();
    if (daemon_) {
        if (HasFailure())
            std::fprintf(stderr, "---- apmgrd output (last 4000 bytes) ----\n%s\n",
                         daemon_->output().substr(daemon_->output().size() > 4000
                                                      ? daemon_->output().size() - 4000
                                                      : 0)
                             .c_str());
        daemon_->stop();
    }
    daemon_.reset();
    root_.reset();
    net_.reset();
}

void Rig::start_daemon(int ac_prefix, const char *time_scale)
{
    // Kept for emulate, so that the APs' addresses get the same prefix as the controller's.
    prefix_ = ac_prefix;
    if (ac_prefix != 24) {
        ASSERT_EQ(net_->ip_in(net_->ac_ns(), std::string("address del ") + kAcAddr + "/24 dev ac0"), 0);
        ASSERT_EQ(net_->ip_in(net_->ac_ns(), std::string("address add ") + kAcAddr + "/" +
                                                 std::to_string(ac_prefix) + " dev ac0"),
                  0);
    }
    daemon_ = std::make_unique<actest::Process>();
    actest::Process::Options o;
    o.root = root_->dir();
    o.lan_if = actest::NetPair::ac_if;
    o.netns = net_->ac_ns();
    o.time_scale = time_scale;
    daemon_->start("apmgrd", o);
    ASSERT_TRUE(daemon_->wait_path(root_->path("/var/ac_socket"))) << daemon_->output();
    // The discovery and management threads log their start after the control
    // socket is up; requests sent before would go unheard.
    ASSERT_TRUE(actest::wait_until(
        [&] {
            // The log is read again on each poll, and both names must appear, in either order.
            const std::string log = root_->read("/etc/ac_conf");
            return log.find("discovery_thread_handle") != std::string::npos &&
                   log.find("manage_thread_handle") != std::string::npos;
        }))
        << "the discovery and management threads did not start\n" << root_->read("/etc/ac_conf");
}

apemu::Emulator &Rig::emulate(std::vector<apemu::ApSpec> aps, apemu::Emulator::Options opt)
{
    std::vector<std::string> ips;
    for (const auto &a : aps)
        if (a.open_udp)
            ips.push_back(a.ip);
    std::string err = apemu::Emulator::add_addresses(net_->ap_ns(), actest::NetPair::ap_if, ips, prefix_);
    if (err.empty())
        err = apemu::Emulator::bind_neighbours(net_->ac_ns(), actest::NetPair::ac_if, ips,
                                               apemu::Emulator::interface_mac(net_->ap_ns(), actest::NetPair::ap_if));
    // Thrown because a function returning a reference cannot use the ASSERT macros, which return
    // void.
    if (!err.empty())
        throw std::runtime_error(err);
    opt.netns = net_->ap_ns();
    opt.ifname = actest::NetPair::ap_if;
    if (opt.ac_ip.empty())
        opt.ac_ip = kAcAddr;
    opt.prefix_len = prefix_;
    emu_ = std::make_unique<apemu::Emulator>(std::move(aps), opt);
    // The reference stays valid until the next emulate call or TearDown.
    return *emu_;
}

apemu::Mac Rig::ac_mac()
{
    apemu::Mac m{};
    // A socket belongs to the network namespace it was created in, so the namespace is entered
    // before the socket is opened. If the lookup fails, the result is an all-zero MAC.
    actest::NetPair::Enter in(net_->ac_ns());
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, actest::NetPair::ac_if, IFNAMSIZ - 1);
    if (fd >= 0 && ::ioctl(fd, SIOCGIFHWADDR, &ifr) == 0)
        std::memcpy(m.data(), ifr.ifr_hwaddr.sa_data, 6);
    if (fd >= 0)
        ::close(fd);
    return m;
}

std::vector<std::string> Rig::tag_dump()
{
    return actest::probe_dump(*root_, "tag", "/var/tag.cfg");
}

std::string Rig::tag_line(const apemu::ApSpec &ap, int tag, int state)
{
    return "MAC:[" + apemu::mac_text(ap.mac) + "]\tip:[" + ap.ip + "]\ttag=[" + std::to_string(tag) +
           "]\tstatus=[" + std::to_string(state) + "]";
}

bool Rig::journal_has(const std::string &line)
{
    // Whole lines are compared, not substrings, and the journal is looked at once. Use
    // wait_journal when the line may still be on its way.
    for (const auto &l : root_->journal())
        if (l == line)
            return true;
    return false;
}

bool Rig::wait_journal(const std::string &line, std::chrono::milliseconds timeout)
{
    return actest::wait_until([&] { return journal_has(line); }, timeout);
}

std::optional<std::vector<uint8_t>> Rig::control(uint16_t type, uint16_t ap_flag, uint16_t ap_num,
                                                 const std::vector<uint8_t> &data, size_t want)
{
    return actest::control_request(*root_, type, ap_flag, ap_num, data, want);
}

bool Rig::reboot(const std::vector<apemu::Mac> &macs)
{
    constexpr uint16_t kSetApRebootReq = 7;
    std::vector<uint8_t> data;
    for (const auto &m : macs)
        data.insert(data.end(), m.begin(), m.end());
    // The count sent is the number of MACs, whose bytes follow one another without separators. The
    // default reply length of 20 bytes covers the two bytes checked below. True means only that
    // the order was accepted, so callers still wait for its effect on the APs.
    auto r = control(kSetApRebootReq, 0, static_cast<uint16_t>(macs.size()), data);
    // Acknowledged with type 8 (code + 1) before the order is queued.
    return r && (*r)[4] == kSetApRebootReq + 1 && (*r)[5] == 0;
}

bool Rig::wait_admitted(int ap, std::chrono::milliseconds timeout)
{
    return emu_->wait_for(
        [&] {
            // A refusal also ends the wait with true, so a test that cares must check the state
            // afterwards.
            auto s = emu_->state(ap);
            return s != apemu::ApState::Idle && s != apemu::ApState::Discovering;
        },
        timeout);
}

bool Rig::wait_running(int ap, std::chrono::milliseconds timeout)
{
    return emu_->wait_for([&] { return emu_->in_service(ap); }, timeout);
}

std::vector<uint8_t> mac_bytes(const apemu::Mac &m) { return std::vector<uint8_t>(m.begin(), m.end()); }

std::vector<uint8_t> ip_bytes(const std::string &dotted)
{
    auto a = apemu::parse_ip(dotted);
    return std::vector<uint8_t>(a.begin(), a.end());
}

// Low byte first: 6024 is 0x1788 and becomes 0x88, 0x17.
std::vector<uint8_t> le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

apemu::PortalCheck portal_check_of(int32_t type, const char *user, const char *pass)
{
    // Zeroed first, so whatever the copies below leave untouched stays 0. Names longer than their
    // field are cut to its size.
    apemu::PortalCheck c{};
    c.msg_type = type;
    std::memcpy(c.username, user, std::min(std::strlen(user), sizeof c.username));
    std::memcpy(c.password, pass, std::min(std::strlen(pass), sizeof c.password));
    std::memcpy(c.client_mac, "a0:b1:c2:d3:e4:f5", 17);
    std::memcpy(c.ssid, "guest", 5);
    return c;
}

void expect_portal_verdicts(apemu::Emulator &emu, int ap, actest::Process &daemon,
                            const std::vector<PortalVerdict> &cases)
{
    for (const PortalVerdict &c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before sending, so that the answer to an earlier check is not matched and a quick
        // answer to this one is not missed.
        const size_t mark = emu.event_count();
        emu.send_portal_check(ap, c.check);
        auto e = emu.wait_event(
            [ap](const apemu::Event &ev) {
                return ev.kind == apemu::Event::Datagram && ev.ap == ap && ev.bytes.size() >= 16 &&
                       ev.bytes[12] == 24 && ev.bytes[13] == 0;
            },
            actest::kPatience, mark);
        // A failed ASSERT leaves the function, so the remaining cases are not sent.
        ASSERT_TRUE(e) << daemon.output();
        ASSERT_EQ(e->bytes.size(), 16u + 616u);
        // The verdict fills the first four bytes and the other 612 must be 0. On a little-endian
        // host, verdict 15 gives 0f 00 00 00.
        std::vector<uint8_t> record(616, 0);
        std::memcpy(record.data(), &c.verdict, 4);
        EXPECT_EQ(std::vector<uint8_t>(e->bytes.begin() + 16, e->bytes.end()), record);
    }
}

void expect_stored_portal_verdicts(apemu::Emulator &emu, int ap, actest::Process &daemon)
{
    std::vector<PortalVerdict> cases = {
        {"stored account, its password", portal_check_of(4, "anna", "pw1"), 15},
        {"stored account, another password", portal_check_of(4, "anna", "pw2"), 12},
        {"white-listed client associated", portal_check_of(1), 9},
        {"black-listed phone", portal_check_of(6), 18},
        {"another phone", portal_check_of(6), 19},
    };
    // The phone numbers are set by position, so these indices must follow any reordering of the
    // list above.
    cases[3].check.ph_num = 13800138000ULL;
    cases[4].check.ph_num = 13800138001ULL;
    expect_portal_verdicts(emu, ap, daemon, cases);
}

} // namespace disc
