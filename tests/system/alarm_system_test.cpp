// AP alarms of the real apmgrd: an emulated AP stored with alarm settings
// (mail and PC alarm) joins; its alarms reach the system log, the alarm file
// "/var/<policy>" and a UDP listener on port 6000; an AP that stops echoing
// raises its alarm; the alarm file is mailed to a test SMTP server by the
// daemon's own client (STARTTLS, AUTH LOGIN) or, when that server refuses
// AUTH, by the real msmtp over TLS, and a failed mail keeps the entries,
// within the file's bound. A policy's name with blanks or GB2312 text names
// its file as it stands; a policy named after one of the system's files gets
// no alarm file but its mail; a mail server that drops the SYNs costs the
// housekeeping tick the connect's time-out and the mail stays due. A hostile
// host beside the AP (datagrams, discovery frames, forged alarms past the
// file's bound) gets few lines printed, and the AP's echoes are answered.
#include "batch_rig.h"
#include "ap_emulator_cloud.h"
#include "smtp_sink.h"

#include <algorithm>
#include <cstring>
#include <regex>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

using namespace batch_test;
using apemu::ApSpec;

namespace {

constexpr const char *kApIp = "10.77.0.61";
constexpr const char *kPolicy = "pol-a";
constexpr const char *kAlarmFile = "/var/pol-a";
constexpr const char *kMailHost = "smtp.alarm.test";
// GB2312 texts as the files carry them (the interface language is "cn").
const std::string kQosCn = "\xc1\xf7\xc1\xbf\xb3\xac\xb3\xf6\xcf\xde\xd6\xc6.";   // 流量超出限制.
const std::string kSubjectCn = "AP\xb8\xe6\xbe\xaf\xc8\xd5\xd6\xbe";               // AP告警日志
const std::string kTs = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";

// The address as the database keeps it: the 4 bytes read as one
// little-endian integer.
int32_t addr_int(const char *dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return static_cast<int32_t>(a.s_addr);
}

std::string escape_re(const std::string &s)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

class Alarms : public Rig {
protected:
    void TearDown() override
    {
        if (pc_fd_ >= 0)
            ::close(pc_fd_);
        sink_.reset();
        Rig::TearDown();
    }

    // The AP stored with its alarm settings, the daemon started, the AP
    // emulated and running.
    // `before_start`, when given, runs SQL on the AP file before the daemon
    // starts.
    void start_with_ap(int mail_enable, int mail_minutes, int pc_enable, const std::string &policy = kPolicy,
                       const char *pc_addr = "10.77.0.1", const std::string &before_start = "")
    {
        ASSERT_NO_FATAL_FAILURE(prepare());
        spec_ = ApSpec::make(0, kApIp);
        SeedAp a;
        a.mac = Bytes(spec_.mac.begin(), spec_.mac.end());
        a.name = "seeded";
        seed({a});
        query(apmgrd_test::kApDb,
              "update ap_basic set mailEnable=" + std::to_string(mail_enable) +
                  ",mailName='ops@alarm.test',mailPwd='pw-1',mailInterTime=" + std::to_string(mail_minutes) +
                  ",pcEnable=" + std::to_string(pc_enable) + ",pcIpAddr=" + std::to_string(addr_int(pc_addr)) +
                  ",alarm_name='" + policy + "';");
        if (!before_start.empty())
            query(apmgrd_test::kApDb, before_start);
        ASSERT_NO_FATAL_FAILURE(start());
        auto &emu = emulate({spec_});
        emu.start(0);
        ASSERT_TRUE(emu.wait_for([&] { return emu.state(0) == apemu::ApState::Running; },
            actest::kPatience)) << d_->output();
        ap_text_ = "AP(ap-" + apemu::mac_text(spec_.mac).substr(9) + " MAC = " + apemu::mac_text(spec_.mac) + ")";
    }

    // A UDP listener on the controller's side, port 6000.
    void listen_pc()
    {
        actest::NetPair::Enter in(net_->ac_ns());
        pc_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(6000);
        inet_pton(AF_INET, "10.77.0.1", &sa.sin_addr);
        ASSERT_EQ(::bind(pc_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0) << strerror(errno);
    }

    // The next datagram at the listener whose text contains `part`.
    std::optional<std::string> pc_datagram(const std::string &part, std::chrono::milliseconds t = actest::kPatience)
    {
        auto end = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{pc_fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            char b[512];
            ssize_t n = ::recv(pc_fd_, b, sizeof b, 0);
            if (n > 0 && std::string(b, static_cast<size_t>(n)).find(part) != std::string::npos)
                return std::string(b, static_cast<size_t>(n));
        }
        return std::nullopt;
    }

    // AP message 11 with the kind byte.
    void ap_alarm(uint8_t kind)
    {
        auto h = apemu::read_udp(apemu::echo_request(3, 0x0b0b, spec_.ap_type));
        ASSERT_TRUE(h);
        h->msg_type = 11;
        ASSERT_TRUE(emu_->send_datagram(0, apemu::udp_message(*h, {kind, 0, 0, 0})));
    }

    // How many times the system log holds this whole line.
    size_t logged(const std::string &line)
    {
        const std::string m = root_->read("/var/log/messages");
        size_t n = 0;
        for (size_t p = m.find(line); p != std::string::npos; p = m.find(line, p + 1))
            n++;
        return n;
    }

    bool wait_log(const std::string &line, std::chrono::milliseconds t = actest::kPatience)
    {
        return actest::wait_until(
            [&] { return root_->read("/var/log/messages").find(line + "\n") != std::string::npos; }, t);
    }

    // Test certificates, the trust file under the root, the name of the mail
    // server in the daemon's hosts file, and the server itself.
    void mail_server()
    {
        certs_ = actest::make_test_certs(kMailHost);
        root_->write("/etc/ssl/certs/ca-certificates.crt", certs_.ca_pem);
        mail_host_at("127.0.0.1");
        sink_ = std::make_unique<actest::SmtpSink>(net_->ac_ns(), "127.0.0.1", 25, 465, certs_);
    }

    // The mail server's name resolves to `addr` for the daemon.
    void mail_host_at(const std::string &addr)
    {
        root_->write("/tmp/hosts", "127.0.0.1 localhost\n" + addr + " " + kMailHost + "\n");
        hosts_file_ = root_->path("/tmp/hosts");
    }

    // How often `text` stands in the daemon's output.
    size_t output_count(const std::string &text)
    {
        const std::string out = d_->output();
        size_t n = 0;
        for (size_t p = out.find(text); p != std::string::npos; p = out.find(text, p + 1))
            n++;
        return n;
    }

    ApSpec spec_;
    std::string ap_text_;
    int pc_fd_ = -1;
    actest::TestCerts certs_;
    std::unique_ptr<actest::SmtpSink> sink_;
};

} // namespace

// AP message 11 of kind 0 (and the link-up alarm the daemon raises itself at
// the third echo): the system-log entry in English, a numbered entry in the
// policy's alarm file with the GB2312 texts, the datagram to port 6000.
TEST_F(Alarms, AlarmFromApReachesLogFileAndPc)
{
    ASSERT_NO_FATAL_FAILURE(start_with_ap(1, 60, 1));
    ASSERT_NO_FATAL_FAILURE(listen_pc());
    EXPECT_TRUE(wait_log("9\tAPState:" + ap_text_ + " link up.")) << root_->read("/var/log/messages");

    ASSERT_NO_FATAL_FAILURE(ap_alarm(0));
    EXPECT_TRUE(wait_log("9\tQos:" + ap_text_ + " stream over limit.")) << root_->read("/var/log/messages");
    auto dgram = pc_datagram("\t1\t0\t");
    ASSERT_TRUE(dgram);
    EXPECT_TRUE(std::regex_match(*dgram, std::regex(escape_re(ap_text_) + "\\t" + kTs + "\\t1\\t0\\t"))) << *dgram;

    // Numbered entries, two empty lines after each; the Qos entry follows
    // the link-up one. (The mail server's name does not resolve here, so
    // the file stays.)
    std::string file;
    ASSERT_TRUE(actest::wait_until(
        [&] {
            file = root_->read(kAlarmFile);
            return file.find(kQosCn) != std::string::npos;
        }))
        << file;
    const std::regex entry("(\\d+)\\.\\t\\t" + kTs + "\\t([^\\n]*)\\n\\n\\n");
    std::vector<std::pair<int, std::string>> entries;
    for (std::sregex_iterator it(file.begin(), file.end(), entry), end; it != end; ++it)
        entries.emplace_back(std::stoi((*it)[1]), (*it)[2]);
    ASSERT_EQ(entries.size(), 2u) << file;
    EXPECT_EQ(entries[1].first, entries[0].first + 1);
    EXPECT_EQ(entries[1].second, "Qos:" + ap_text_ + " " + kQosCn);
    EXPECT_EQ(entries[0].second, "AP\xd7\xb4\xcc\xac:" + ap_text_ +
                                     " \xbc\xd3\xc8\xeb" "AC\xb5\xc4\xb9\xdc\xc0\xed\xc1\xd0\xb1\xed.");

    // A kind outside 0..7 gives the type-0 entry alone.
    ASSERT_NO_FATAL_FAILURE(ap_alarm(200));
    EXPECT_TRUE(wait_log("0\t:" + ap_text_ + " ")) << root_->read("/var/log/messages");
    // ... and no datagram: the next one is that of a kind-0 alarm sent after it.
    ASSERT_NO_FATAL_FAILURE(ap_alarm(0));
    auto next = pc_datagram("");
    ASSERT_TRUE(next);
    EXPECT_NE(next->find("\t1\t0\t"), std::string::npos) << *next;
}

// An AP that stops echoing is dropped after five missed intervals and raises
// the echo-failed alarm (its text begins with a blank): log, datagram 0/3.
TEST_F(Alarms, ApThatStopsEchoingRaisesItsAlarm)
{
    ASSERT_NO_FATAL_FAILURE(start_with_ap(0, 60, 1));
    ASSERT_NO_FATAL_FAILURE(listen_pc());
    emu_->set_rejoin(0, false);
    emu_->set_echo(0, false);
    EXPECT_TRUE(wait_log("9\tAPState:" + ap_text_ + "  echo failed.")) << root_->read("/var/log/messages");
    auto dgram = pc_datagram("\t0\t3\t");
    ASSERT_TRUE(dgram);
    EXPECT_TRUE(std::regex_match(*dgram, std::regex(escape_re(ap_text_) + "\\t" + kTs + "\\t0\\t3\\t"))) << *dgram;
    // Mail off: no alarm file.
    EXPECT_FALSE(root_->exists(kAlarmFile));
}

// The alarm file goes to the test server by the daemon's SMTP client:
// EHLO, STARTTLS, EHLO and AUTH LOGIN inside TLS, the envelope, the head and
// the dot-stuffed entries; the file is removed once sent.
TEST_F(Alarms, MailReachesTheServerThroughStartTls)
{
    ASSERT_NO_FATAL_FAILURE(mail_server());
    ASSERT_NO_FATAL_FAILURE(start_with_ap(1, 60, 0));
    ASSERT_TRUE(sink_->wait_sessions(1, actest::kPatience)) << d_->output();
    const auto s = sink_->sessions().front();
    EXPECT_FALSE(s.implicit_tls);
    const std::vector<std::string> want = {"EHLO smtp.alarm.test",
                                           "STARTTLS",
                                           "EHLO smtp.alarm.test",
                                           "AUTH LOGIN b3Bz",   // "ops"
                                           "cHctMQ==",          // "pw-1"
                                           "MAIL FROM:<ops@alarm.test>",
                                           "RCPT TO:<ops@alarm.test>",
                                           "DATA",
                                           "QUIT"};
    EXPECT_EQ(s.commands, want);
    const std::vector<bool> in_tls = {false, false, true, true, true, true, true, true, true};
    EXPECT_EQ(s.command_in_tls, in_tls);
    EXPECT_TRUE(s.authenticated);
    EXPECT_EQ(s.user, "ops");
    EXPECT_EQ(s.password, "pw-1");
    EXPECT_TRUE(s.delivered);
    EXPECT_TRUE(s.quit);
    const std::string head = "Subject: " + escape_re(kSubjectCn) +
                             ", \\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\r\\n"
                             "From: \"ops\" <ops@alarm\\.test>\\r\\nTo: ops@alarm\\.test\\r\\n"
                             "Date: \\w{3}, \\d\\d \\w{3} \\d{4} \\d\\d:\\d\\d:\\d\\d \\w+\\r\\n"
                             "Content-Type: text/plain\\r\\n\\r\\n\\r\\n";
    const std::string body = "\\d+\\.\\t\\t" + kTs + "\\tAP\xd7\xb4\xcc\xac:" + escape_re(ap_text_) +
                             " \xbc\xd3\xc8\xeb" "AC\xb5\xc4\xb9\xdc\xc0\xed\xc1\xd0\xb1\xed\\.\\r\\n\\r\\n\\r\\n"
                             // the line end of "\r\n.\r\n" after the body's own
                             "\\r\\n";
    EXPECT_TRUE(std::regex_match(s.data, std::regex(head + body))) << s.data;
    EXPECT_TRUE(actest::wait_until([&] { return !root_->exists(kAlarmFile); }));
}

// A server that refuses AUTH: the daemon sends by msmtp over TLS (port 465).
// While msmtp is refused as well, the entries stay in the alarm file for the
// next try; once it is accepted they arrive, and msmtp's files are gone.
TEST_F(Alarms, RefusedAuthFallsBackToMsmtpAndAFailedMailKeepsTheEntries)
{
    ASSERT_NO_FATAL_FAILURE(mail_server());
    sink_->refuse_auth_plain = true;
    sink_->refuse_auth_tls = true;
    ASSERT_NO_FATAL_FAILURE(start_with_ap(1, 0, 0));
    // Both transports refused at least once: SMTP then msmtp.
    ASSERT_TRUE(actest::wait_until(
        [&] {
            bool plain = false, tls = false;
            for (const auto &s : sink_->sessions())
                (s.implicit_tls ? tls : plain) = true;
            return plain && tls;
        }))
        << d_->output();
    ASSERT_NO_FATAL_FAILURE(ap_alarm(0));
    ASSERT_TRUE(wait_log("9\tQos:" + ap_text_ + " stream over limit."));
    // Nothing was delivered, so both entries wait in the file.
    ASSERT_TRUE(actest::wait_until([&] { return root_->read(kAlarmFile).find(kQosCn) != std::string::npos; }));
    EXPECT_NE(root_->read(kAlarmFile).find(" \xbc\xd3\xc8\xeb" "AC"), std::string::npos);

    sink_->refuse_auth_tls = false;
    const auto delivered = [&]() -> std::optional<actest::SmtpSink::Session> {
        for (const auto &s : sink_->sessions())
            if (s.implicit_tls && s.delivered)
                return s;
        return std::nullopt;
    };
    ASSERT_TRUE(actest::wait_until([&] { return delivered().has_value(); })) << d_->output();
    const auto s = *delivered();
    EXPECT_TRUE(s.tls);
    EXPECT_EQ(s.user, "ops@alarm.test");
    EXPECT_EQ(s.password, "pw-1");
    EXPECT_THAT(s.commands, ::testing::Contains("MAIL FROM:<ops@alarm.test>"));
    EXPECT_THAT(s.commands, ::testing::Contains("RCPT TO:<ops@alarm.test>"));
    // The mail file as msmtp sends it (after the Date and Message-ID lines
    // msmtp adds): the three head lines, then both entries.
    EXPECT_NE(s.data.find("\r\nTO:ops@alarm.test\r\nFROM:ops@alarm.test\r\nSUBJECT:" + kSubjectCn + "\r\n\r\n"),
              std::string::npos)
        << s.data;
    EXPECT_NE(s.data.find(kQosCn), std::string::npos) << s.data;
    EXPECT_NE(s.data.find(" \xbc\xd3\xc8\xeb" "AC"), std::string::npos) << s.data;
    // The password's file and the mail file do not outlive the send.
    EXPECT_TRUE(actest::wait_until(
        [&] { return !root_->exists("/var/msmtp.cfg") && !root_->exists("/var/msmtp.mail"); }));
    EXPECT_TRUE(actest::wait_until([&] { return !root_->exists(kAlarmFile); }));
}

// The password never travels in clear: a server that offers no STARTTLS gets
// EHLO and nothing more from the daemon's client, and the mail goes by msmtp
// over TLS; a server whose certificate the trust file does not vouch for gets
// no AUTH from either transport, and the entries stay.
TEST_F(Alarms, NoPasswordWithoutCheckedTls)
{
    ASSERT_NO_FATAL_FAILURE(mail_server());
    sink_->offer_starttls = false;
    ASSERT_NO_FATAL_FAILURE(start_with_ap(1, 60, 0));
    ASSERT_TRUE(sink_->wait_sessions(2, actest::kPatience)) << d_->output();
    const auto ss = sink_->sessions();
    EXPECT_FALSE(ss[0].implicit_tls);
    EXPECT_EQ(ss[0].commands, std::vector<std::string>{"EHLO smtp.alarm.test"});
    EXPECT_TRUE(ss[1].implicit_tls);
    EXPECT_TRUE(ss[1].delivered);
    EXPECT_EQ(ss[1].password, "pw-1");
}

TEST_F(Alarms, UntrustedServerGetsNoPassword)
{
    ASSERT_NO_FATAL_FAILURE(mail_server());
    // The trust file names another authority.
    root_->write("/etc/ssl/certs/ca-certificates.crt", actest::make_test_certs(kMailHost).ca_pem);
    ASSERT_NO_FATAL_FAILURE(start_with_ap(1, 60, 0));
    ASSERT_TRUE(sink_->wait_sessions(2, actest::kPatience)) << d_->output();
    for (const auto &s : sink_->sessions()) {
        EXPECT_FALSE(s.authenticated);
        EXPECT_FALSE(s.delivered);
        for (const auto &c : s.commands)
            EXPECT_THAT(c, ::testing::Not(::testing::StartsWith("AUTH"))) << c;
    }
    EXPECT_NE(root_->read(kAlarmFile).find(" \xbc\xd3\xc8\xeb" "AC"), std::string::npos);
}

// A policy named after one of the system's own files in "/var" gets no alarm
// file: the daemon says so once, its control socket is left as it is, and
// the policy's alarms are mailed all the same.
TEST_F(Alarms, PolicyNamedAfterASystemFileGetsNoAlarmFileButItsMail)
{
    ASSERT_NO_FATAL_FAILURE(mail_server());
    ASSERT_NO_FATAL_FAILURE(start_with_ap(1, 0, 0, "ac_socket"));
    EXPECT_TRUE(wait_log("9\tAPState:" + ap_text_ + " link up.")) << root_->read("/var/log/messages");
    EXPECT_TRUE(d_->wait_output("alarm policy \"ac_socket\"")) << d_->output();
    ASSERT_TRUE(sink_->wait_sessions(1, actest::kPatience)) << d_->output();
    EXPECT_TRUE(sink_->sessions().front().delivered);
    EXPECT_NE(sink_->sessions().front().data.find(" \xbc\xd3\xc8\xeb" "AC"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(ap_alarm(0));
    EXPECT_TRUE(actest::wait_until([&] {
        for (const auto &m : sink_->sessions())
            if (m.delivered && m.data.find(kQosCn) != std::string::npos)
                return true;
        return false;
    })) << d_->output();
    EXPECT_EQ(output_count("alarm policy \"ac_socket\""), 1u) << d_->output();
    struct stat st {};
    ASSERT_EQ(::stat(sock().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_GE(ask(35, 0, {}).size(), 20u) << "the control socket no longer answers";
}

// The policy's name is the file's name whatever its bytes: a blank, or text in
// GB2312 as the web interface stores it, names "/var/<name>" as it stands.
TEST_F(Alarms, PolicyNamedWithABlankGetsItsAlarmFile)
{
    const std::string policy = "pol a";
    ASSERT_NO_FATAL_FAILURE(mail_host_at("127.0.0.1")); // nothing listens there: the entries stay
    ASSERT_NO_FATAL_FAILURE(start_with_ap(1, 60, 0, policy));
    ASSERT_TRUE(actest::wait_until(
        [&] { return root_->read("/var/" + policy).find(ap_text_) != std::string::npos; }))
        << d_->output();
    EXPECT_TRUE(std::regex_match(root_->read("/var/" + policy),
                                 std::regex("\\d+\\.\\t\\t" + kTs + "\\tAP\xd7\xb4\xcc\xac:" + escape_re(ap_text_) +
                                            " \xbc\xd3\xc8\xeb" "AC\xb5\xc4\xb9\xdc\xc0\xed\xc1\xd0\xb1\xed\\.\n\n\n")))
        << root_->read("/var/" + policy);
    EXPECT_EQ(d_->output().find("no alarm file"), std::string::npos) << d_->output();
}

// A policy named in GB2312 gets its file, and its alarms are mailed: the
// first entry at once, later ones wait in the file for the interval.
TEST_F(Alarms, PolicyNamedInGb2312GetsItsAlarmFileAndItsMail)
{
    const std::string policy = "\xb8\xe6\xbe\xaf\xb2\xdf\xc2\xd4"; // 告警策略
    ASSERT_NO_FATAL_FAILURE(mail_server());
    ASSERT_NO_FATAL_FAILURE(start_with_ap(1, 60, 0, policy));
    ASSERT_TRUE(sink_->wait_sessions(1, actest::kPatience)) << d_->output();
    const auto s = sink_->sessions().front();
    EXPECT_TRUE(s.delivered);
    EXPECT_NE(s.data.find("\tAP\xd7\xb4\xcc\xac:" + ap_text_ + " \xbc\xd3\xc8\xeb" "AC"), std::string::npos) << s.data;
    ASSERT_NO_FATAL_FAILURE(ap_alarm(0));
    EXPECT_TRUE(actest::wait_until([&] { return root_->read("/var/" + policy).find(kQosCn) != std::string::npos; }))
        << d_->output();
    EXPECT_EQ(d_->output().find("no alarm file"), std::string::npos) << d_->output();
}

// A mail server that stays unreachable does not let the alarm file grow
// without end in "/var": entries beyond 64 KiB go from its front, whole.
TEST_F(Alarms, UnreachableMailServerLeavesABoundedFile)
{
    ASSERT_NO_FATAL_FAILURE(mail_host_at("127.0.0.1")); // nothing listens there: each mail fails at once
    ASSERT_NO_FATAL_FAILURE(start_with_ap(1, 0, 0));
    ASSERT_TRUE(wait_log("9\tAPState:" + ap_text_ + " link up."));
    const std::string qos = "9\tQos:" + ap_text_ + " stream over limit.\n";
    // About 90 bytes an entry: 900 entries are well past 64 KiB.
    for (size_t batch = 1; batch <= 9; batch++) {
        for (int i = 0; i < 100; i++)
            ASSERT_NO_FATAL_FAILURE(ap_alarm(0));
        ASSERT_TRUE(actest::wait_until([&] { return logged(qos) >= batch * 100; })) << logged(qos);
    }
    // The alarms are handled in order: once this one is in the file, so are all.
    ASSERT_NO_FATAL_FAILURE(ap_alarm(2));
    const std::string marker = "AP\xd7\xb4\xcc\xac:" + ap_text_ + " IP\xb5\xd8\xd6\xb7\xb8\xc4\xb1\xe4."; // IP地址改变.
    std::string file;
    ASSERT_TRUE(actest::wait_until(
        [&] {
            file = root_->read(kAlarmFile);
            return file.find(marker) != std::string::npos;
        }));
    EXPECT_LE(file.size(), 65536u);
    EXPECT_GT(file.size(), 65536u - 200);
    const std::regex entry("(\\d+)\\.\\t\\t" + kTs + "\\t([^\\n]*)\\n\\n\\n");
    std::vector<unsigned> numbers;
    std::string last;
    size_t covered = 0;
    for (std::sregex_iterator it(file.begin(), file.end(), entry), end; it != end; ++it) {
        EXPECT_EQ(static_cast<size_t>(it->position()), covered) << "not whole entries";
        covered = static_cast<size_t>(it->position() + it->length());
        numbers.push_back(static_cast<unsigned>(std::stoul((*it)[1])));
        last = (*it)[2];
    }
    EXPECT_EQ(covered, file.size());
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back() - numbers.front() + 1, numbers.size()) << "entries missing in the middle";
    EXPECT_EQ(last, marker);
    EXPECT_TRUE(d_->wait_output("alarm file /var/pol-a keeps at most 65536 bytes: dropped its"));
}

// A mail server that drops the SYNs to port 25: the connect gives up after
// its own 10 seconds (not the kernel's minutes of retries, which would hold
// the housekeeping tick and the echo sweep behind it), the mail fails and
// stays due: the next tick tries again.
TEST_F(Alarms, MailServerThatDropsSynsCostsTheConnectsTimeOut)
{
    if (!apemu::CloudNat::available())
        AC_SKIP_MISSING("needs nft (nftables) to drop the SYNs");
    net_->add_ap_addr("10.77.0.250");
    const std::string ns = net_->ap_ns();
    for (const std::vector<std::string> &step :
         {std::vector<std::string>{"ip", "netns", "exec", ns, "nft", "add", "table", "inet", "alarm_drop"},
          {"ip", "netns", "exec", ns, "nft", "add", "chain", "inet", "alarm_drop", "in",
           "{ type filter hook input priority 0 ; }"},
          {"ip", "netns", "exec", ns, "nft", "add", "rule", "inet", "alarm_drop", "in", "tcp", "dport", "25",
           "drop"}})
        ASSERT_EQ(apemu::run_quiet(step), "");
    ASSERT_NO_FATAL_FAILURE(mail_host_at("10.77.0.250"));
    ASSERT_NO_FATAL_FAILURE(start_with_ap(1, 0, 0));
    ASSERT_TRUE(wait_log("9\tAPState:" + ap_text_ + " link up."));
    // Well below the kernel's retries (over two minutes), well above 10 s.
    EXPECT_TRUE(d_->wait_output("mail of /var/pol-a failed; its entries wait for the next try", 60s))
        << d_->output();
    const std::string gave_up = "connect error smtp.alarm.test: no answer within 10 s";
    EXPECT_EQ(output_count(gave_up), 1u) << d_->output();
    EXPECT_NE(root_->read(kAlarmFile).find(" \xbc\xd3\xc8\xeb" "AC"), std::string::npos);
    // Still due: the next tick's mail tries again.
    EXPECT_TRUE(actest::wait_until([&] { return output_count(gave_up) >= 2; }, 60s)) << d_->output();
}

// A hostile host beside a running AP. From an address no AP joined from it
// sends 20,000 datagrams (most draw the link-down notice; the rest are
// refused at the checks: a foreign vendor, a length beyond what came, a
// compressed report that does not inflate) and 20,000 discovery requests of
// distinct MACs (refused by the address rule, claiming the AP's address,
// without a model type, or admitted), those naming the model the controller
// learned while the model store keeps failing; as the AP, it sends alarms
// past the alarm file's bound to an alarm PC that cannot be reached. Every
// kind of line this causes is printed a few times a second at most: at most
// 1,000 lines in all, and the AP's echoes are answered throughout. The
// datagrams and frames go in windows paced by their answers (those that draw
// none are served in order before the last of their window), so that none is
// lost to a full buffer.
TEST_F(Alarms, HostileDatagramsFramesAndAlarmsPrintFewLines)
{
    ASSERT_NO_FATAL_FAILURE(start_with_ap(1, 60, 1, kPolicy, "203.0.113.9", // no route to the alarm PC
                                          "create trigger refuse_models before insert on ap_product_info "
                                          "begin select raise(abort, 'model store refused'); end;"));
    ASSERT_TRUE(wait_log("9\tAPState:" + ap_text_ + " link up."));
    apemu::Emulator &ap = *emu_;

    const std::string forger_ip = "10.77.0.99";
    std::string err = apemu::Emulator::add_addresses(net_->ap_ns(), actest::NetPair::ap_if, {forger_ip}, 24);
    ASSERT_EQ(err, "");
    apemu::Emulator::Options o;
    o.netns = net_->ap_ns();
    o.ifname = actest::NetPair::ap_if;
    o.ac_ip = net_->ac_addr();
    apemu::Emulator forger({ApSpec::make(1, forger_ip)}, o);

    const auto lines_since = [&](size_t mark) {
        const std::string out = d_->output().substr(mark);
        return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    };
    // The AP's next echo is answered.
    const auto echo_answered = [&] {
        const unsigned before = ap.stats(0).echo_answers;
        ap.send_echo(0);
        return ap.wait_for([&] { return ap.stats(0).echo_answers > before; }, actest::kPatience);
    };
    const size_t start_mark = d_->output().size();

    // Alarms: about 90 bytes an entry, so the file is at its bound after
    // some 730 of them.
    const std::string qos = "9\tQos:" + ap_text_ + " stream over limit.\n";
    constexpr size_t kAlarms = 1500, kAlarmBatch = 250;
    for (size_t sent = 0; sent < kAlarms;) {
        for (size_t i = 0; i < kAlarmBatch; i++, sent++)
            ASSERT_NO_FATAL_FAILURE(ap_alarm(0));
        ASSERT_TRUE(actest::wait_until([&] { return logged(qos) >= sent; })) << logged(qos);
        ASSERT_TRUE(echo_answered()) << "alarm " << sent;
    }
    ASSERT_TRUE(d_->wait_output("alarm file /var/pol-a keeps at most 65536 bytes"));
    const size_t alarm_lines = lines_since(start_mark);

    constexpr int kCount = 20000, kWindow = 80;
    static_assert(kCount % kWindow == 0 && kWindow % 8 == 0); // each window ends on an answered one
    const Bytes payload(40, 0x55);

    // Datagrams; seq_num numbers them.
    const size_t dgram_mark = d_->output().size();
    const auto dgram = [&](int i) {
        const uint16_t seq = static_cast<uint16_t>(i);
        Bytes b = apemu::echo_request(3, seq, 70);
        switch (i % 8) {
        case 1: // a foreign vendor
            b[10] = 0;
            break;
        case 3: // 100 payload bytes announced, none sent
            b[14] = 100;
            break;
        case 5: { // a compressed report that does not inflate
            auto h = apemu::read_udp(b);
            h->ap_proto_type = 2;
            h->msg_type = apemu::kClientReport;
            h->reserve = 500;
            b = apemu::udp_message(*h, payload);
            break;
        }
        default:
            break;
        }
        return b;
    };
    for (int i = 0; i < kCount; i += kWindow) {
        const size_t from = forger.event_count();
        for (int j = 0; j < kWindow; j++)
            ASSERT_TRUE(forger.send_datagram(0, dgram(i + j)));
        const uint16_t last = static_cast<uint16_t>(i + kWindow - 1);
        ASSERT_TRUE(forger.wait_event(
            [&](const apemu::Event &e) {
                auto h = apemu::read_udp(e.bytes);
                return e.kind == apemu::Event::Datagram && h && h->msg_type == apemu::kLinkDownType &&
                       h->seq_num == last;
            },
            actest::kPatience, from))
            << "datagram " << last << ": no link-down notice";
        if ((i + kWindow) % 2000 == 0) {
            ASSERT_TRUE(echo_answered()) << "datagram " << i;
        }
    }
    const size_t dgram_lines = lines_since(dgram_mark);

    // Frames from 02:66:00:00:<hi>:<lo>.
    const size_t frame_mark = d_->output().size();
    apemu::ProductInfo model{};
    std::memcpy(model.ap_name, "emu-ap", 6);
    model.product_id = spec_.product_id;
    model.ssid_num_24g = 1;
    model.rf_num = 1;
    model.ap_type = 70;
    const auto mac_of = [](int i) {
        return apemu::Mac{0x02, 0x66, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    };
    const auto frame = [&](int i) {
        const uint8_t seq = static_cast<uint8_t>(i);
        const apemu::Ip4 away{10, 78, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        switch (i % 8) {
        case 3: // the running AP's address, with the learned model
            return apemu::discovery_request(mac_of(i), apemu::parse_ip(kApIp), 2, seq, 70, &model);
        case 4: // data without a model type: dropped unanswered
            return apemu::discovery_request(mac_of(i), away, 2, seq, 0, &model);
        case 5: // kind 1: always refused
            return apemu::discovery_request(mac_of(i), away, 1, seq, 70, nullptr);
        case 6: // an address of the LAN, with the learned model: admitted, or held by another MAC
            return apemu::discovery_request(mac_of(i), apemu::Ip4{10, 77, 0, static_cast<uint8_t>(100 + i % 100)}, 3,
                                            seq, 70, &model);
        default: // outside the LAN
            return apemu::discovery_request(mac_of(i), away, 2, seq, 70, nullptr);
        }
    };
    for (int i = 0; i < kCount; i += kWindow) {
        const size_t from = forger.event_count();
        for (int j = 0; j < kWindow; j++)
            ASSERT_TRUE(forger.send_frame(frame(i + j)));
        const apemu::Mac last = mac_of(i + kWindow - 1);
        ASSERT_TRUE(forger.wait_event(
            [&](const apemu::Event &e) {
                auto h = apemu::read_eth(e.bytes);
                return e.kind == apemu::Event::Frame && h && (h->msg_type & 0xff) == apemu::kDiscoveryResp &&
                       std::memcmp(h->dmac, last.data(), 6) == 0;
            },
            actest::kPatience, from))
            << "frame " << i + kWindow - 1 << ": no answer";
        if ((i + kWindow) % 2000 == 0) {
            ASSERT_TRUE(echo_answered()) << "frame " << i;
        }
    }
    const size_t frame_lines = lines_since(frame_mark);

    std::printf("lines printed: %zu for %zu alarms past the file's bound, %zu for %d datagrams from an address "
                "without an AP, %zu for %d discovery requests of distinct MACs\n",
                alarm_lines, kAlarms, dgram_lines, kCount, frame_lines, kCount);
    EXPECT_LE(lines_since(start_mark), 1000u) << d_->output().substr(d_->output().size() - 4000);
    EXPECT_TRUE(echo_answered());
    EXPECT_EQ(ap.state(0), apemu::ApState::Running);
    EXPECT_EQ(ap.stats(0).link_down, 0u);
}
