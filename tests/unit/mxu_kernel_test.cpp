// The portal kernel module's messages (through the host platform's netlink
// seam, a stand-in module bound under the root), the NAT rules and the other
// command lines in the platform's journal, the portal interface and the
// local portal service's socket with the credentials of whoever listens on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ac_test_support.h"
#include "mxu_ap_pt_sock.h"
#include "mxu_test_util.h"

using namespace mxutest;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

// The header every message starts with, for a type.
Bytes header(uint16_t type)
{
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    return {0x00, 0x78, 0x00, 0x00,               // nlmsg_len 30720
            static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
            0x01, 0x00,                           // request
            0, 0, 0, 0,                           // seq
            static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8),
            static_cast<uint8_t>(pid >> 16), static_cast<uint8_t>(pid >> 24)};
}

// A whole message: header, payload at 16, zeros to 30720.
Bytes message(uint16_t type, const Bytes &payload)
{
    Bytes m = header(type);
    m.insert(m.end(), payload.begin(), payload.end());
    m.resize(MXU_PORTAL_NL_MSG_LEN, 0);
    return m;
}

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

MXU_PORTAL_INFO info(uint8_t last)
{
    MXU_PORTAL_INFO r{};
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, last};
    std::memcpy(r.ethaddr, mac, 6);
    r.ip = 0x0100000a;
    r.state = 2;
    std::strcpy(r.username, "u");
    return r;
}

class MxuKernel : public ::testing::Test {
protected:
    void SetUp() override { root(); }
};

TEST_F(MxuKernel, HandleSendsOneMessagePerKindByteForByte)
{
    FakeKernel k;
    const Bytes start = pattern(68, 1), url = pattern(20736, 3), limit = pattern(312, 5);
    MXU_PORTAL_INFO auth = info(9);
    Bytes auth_bytes(reinterpret_cast<uint8_t *>(&auth), reinterpret_cast<uint8_t *>(&auth) + 112);
    struct Case {
        unsigned kind;
        const void *payload;
        Bytes want;   // empty: nothing sent
    } cases[] = {
        {0, start.data(), message(20, start)},
        {1, start.data(), message(20, start)},
        {3, &auth, message(21, auth_bytes)},
        {4, &auth, message(21, auth_bytes)},
        {5, url.data(), message(22, url)},
        {6, limit.data(), message(23, limit)},
        {7, &auth, message(24, auth_bytes)},
        {2, start.data(), {}},
        {8, start.data(), {}},
    };
    size_t sent = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(mxu_ap_portal_handle(c.kind, c.payload), 0);
        if (c.want.empty())
            continue;
        ASSERT_TRUE(k.wait_messages(++sent)) << "kind " << c.kind;
        EXPECT_TRUE(k.messages().back() == c.want) << "kind " << c.kind;
    }
    // Kinds 2 and 8 sent nothing: the next message the kernel gets is one
    // sent after them.
    EXPECT_EQ(mxu_ap_portal_handle(6, limit.data()), 0);
    ASSERT_TRUE(k.wait_messages(sent + 1));
    EXPECT_EQ(k.messages().size(), sent + 1);
    EXPECT_TRUE(k.messages().back() == message(23, limit));
    // Starting loads the module first, on every start.
    auto j = root().journal();
    EXPECT_EQ(std::count(j.begin(), j.end(), "insmod /lib/modules/ap_portal.ko"), 1);
}

TEST_F(MxuKernel, WithoutTheModuleASendFailsAndIsReported)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(mxu_ap_portal_handle(0, pattern(68, 0).data()), 0);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Fail to send out msg:"), std::string::npos);
    int count = -1;
    EXPECT_EQ(mxu_ap_portal_get_node_info(&count), 255);
}

TEST_F(MxuKernel, RemovalMessageAndAnswers)
{
    FakeKernel k;
    k.set_answer([](const Bytes &) { return kernel_answer(2, {info(1), info(2)}); });
    const Bytes macs = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    portal_info = nullptr;
    ASSERT_EQ(mxu_ap_portal_del_mac(3, macs.data(), 30), 0);
    ASSERT_EQ(k.messages().size(), 1u);
    Bytes payload = {3, 0, 0, 0};
    payload.insert(payload.end(), macs.begin(), macs.end());
    EXPECT_TRUE(k.messages()[0] == message(30, payload));   // MACs at 20-37, zeros after
    ASSERT_NE(portal_info, nullptr);
    EXPECT_EQ(portal_info[0].ethaddr[5], 1);
    EXPECT_EQ(portal_info[1].ethaddr[5], 2);

    // A count of 0: the removal fails, the list request gives 0 records.
    k.set_answer([](const Bytes &) { return kernel_answer(0, {}); });
    MXU_PORTAL_INFO *before = portal_info;
    EXPECT_EQ(mxu_ap_portal_del_mac(1, macs.data(), 30), 255);
    int count = -1;
    EXPECT_EQ(mxu_ap_portal_get_node_info(&count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(portal_info, before);
    EXPECT_TRUE(k.messages().back() == message(27, {}));
}

TEST_F(MxuKernel, AnswerCountsAreClampedToWhatWasReceived)
{
    FakeKernel k;
    struct Case {
        uint32_t count;
        size_t records, total;
        int want;
    } cases[] = {
        {3, 3, MXU_PORTAL_NL_MSG_LEN, 3},
        {100000, 274, MXU_PORTAL_NL_MSG_LEN, 274},   // no more than fit
        {50, 2, 20 + 2 * 112, 2},                    // no more than were received
        {50, 2, 20 + 2 * 112 + 111, 2},
        {7, 0, 19, 0},                               // not even a count
    };
    for (const auto &c : cases) {
        std::vector<MXU_PORTAL_INFO> recs;
        for (size_t i = 0; i < c.records; ++i)
            recs.push_back(info(static_cast<uint8_t>(i)));
        // The kernel's thread keeps its own copy: the loop replaces recs.
        k.set_answer([c, recs](const Bytes &) { return kernel_answer(c.count, recs, c.total); });
        int count = -1;
        EXPECT_EQ(mxu_ap_portal_get_node_info(&count), 0) << c.count;
        EXPECT_EQ(count, c.want) << c.count << " in " << c.total << " bytes";
        if (c.want > 0) {
            EXPECT_EQ(portal_info[c.want - 1].ethaddr[5], static_cast<uint8_t>(c.want - 1));
        }
    }
}

TEST_F(MxuKernel, OnlyTheKernelIsAnsweredAndSilenceTimesOut)
{
    FakeKernel k;
    // An impostor answers first with a count of 5; the kernel then with 1.
    std::vector<MXU_PORTAL_INFO> five(5, info(0xEE));
    k.set_impostor(kernel_answer(5, five));
    k.set_answer([](const Bytes &) { return kernel_answer(1, {info(0x11)}); });
    int count = -1;
    ASSERT_EQ(mxu_ap_portal_get_node_info(&count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(portal_info[0].ethaddr[5], 0x11);

    // The impostor alone: no answer from the kernel within 2000 ms.
    k.set_answer(nullptr);
    MXU_PORTAL_INFO *before = portal_info;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(mxu_ap_portal_get_node_info(&count), 255);
    const auto waited = std::chrono::steady_clock::now() - t0;
    // Not before its time-out; after it, however late a busy machine lets
    // the call return (a hang bound only).
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(60));
    EXPECT_EQ(portal_info, before);
    const Bytes macs(6, 1);
    EXPECT_EQ(mxu_ap_portal_del_mac(1, macs.data(), 30), 255);
    EXPECT_EQ(portal_info, before);
}

TEST_F(MxuKernel, ControllerNatRuleLines)
{
    const size_t before = root().journal().size();
    const uint8_t ip[4] = {192, 168, 0, 1};
    EXPECT_EQ(mxu_ap_portal_ac_nat_rule(ip), 0);
    auto j = root().journal();
    const std::vector<std::string> got(j.begin() + static_cast<long>(before), j.end());
    const std::vector<std::string> want = {
        "iptables -t nat -F ap_portal_dnat_pre",
        "iptables -t nat -D PREROUTING -j ap_portal_dnat_pre",
        "iptables -t nat -X ap_portal_dnat_pre",
        "iptables -t nat -N ap_portal_dnat_pre",
        "iptables -t nat -I PREROUTING -j ap_portal_dnat_pre",
        "iptables -t nat -A ap_portal_dnat_pre -p tcp --dport 80 -d 10.2.0.4 -j DNAT --to 192.168.0.1",
        "echo 32768 > /proc/sys/net/netfilter/nf_conntrack_expect_max",
    };
    EXPECT_EQ(got, want);
}

TEST_F(MxuKernel, DeviceNatRuleLinesAndRefusals)
{
    size_t before = root().journal().size();
    EXPECT_EQ(mxu_ap_portal_nat_rule("192.168.1.2", "192.168.1.3"), 0);
    auto j = root().journal();
    const std::vector<std::string> got(j.begin() + static_cast<long>(before), j.end());
    const std::vector<std::string> want = {
        "iptables -t nat -F ap_portal_dnat_pre",
        "iptables -t nat -D PREROUTING -j ap_portal_dnat_pre",
        "iptables -t nat -X ap_portal_dnat_pre",
        "iptables -t nat -N ap_portal_dnat_pre",
        "iptables -t nat -I PREROUTING -j ap_portal_dnat_pre",
        "route del default",
        "route add default dev br0",
        "iptables -t nat -A ap_portal_dnat_pre -p tcp --dport 80 -d 10.1.0.6 -j DNAT --to 192.168.1.2",
        "iptables -t nat -A ap_portal_dnat_pre -p tcp --dport 80 -d 10.2.0.4 -j DNAT --to 192.168.1.3",
        "echo 2048 > /proc/sys/net/netfilter/nf_conntrack_expect_max",
    };
    EXPECT_EQ(got, want);

    before = root().journal().size();
    for (auto [a, b] : std::vector<std::pair<const char *, const char *>>{
             {"1.2.3.4; reboot", "1.2.3.4"}, {"1.2.3.4", "$(id)"}, {"1.2.3", "1.2.3.4"},
             {"", "1.2.3.4"}, {"1.2.3.4", nullptr}})
        EXPECT_EQ(mxu_ap_portal_nat_rule(a, b), 255) << a;
    EXPECT_EQ(root().journal().size(), before);
}

TEST_F(MxuKernel, PortalInterfaceSettings)
{
    auto rec = [](const char *addr, const char *gw, const char *d1, const char *d2) {
        std::vector<char> r(MXU_PT_INET_LEN, 0);
        std::strncpy(r.data() + MXU_PT_INET_ADDR, addr, 65);
        std::strncpy(r.data() + MXU_PT_INET_GW, gw, 15);
        std::strncpy(r.data() + MXU_PT_INET_DNS1, d1, 15);
        std::strncpy(r.data() + MXU_PT_INET_DNS2, d2, 15);
        return r;
    };
    root().write("/etc/resolv.conf", "nameserver 9.9.9.9\n");
    size_t before = root().journal().size();
    auto r = rec("10.1.0.1 netmask 255.255.0.0", "", "", "");
    EXPECT_EQ(mxu_init_ap_portal_internet(r.data()), 255);   // the address is set, then refused
    auto j = root().journal();
    EXPECT_EQ(std::vector<std::string>(j.begin() + static_cast<long>(before), j.end()),
              std::vector<std::string>{"ifconfig br0:pt '10.1.0.1 netmask 255.255.0.0'"});
    EXPECT_EQ(root().read("/etc/resolv.conf"), "nameserver 9.9.9.9\n");

    before = root().journal().size();
    r = rec("10.1.0.1", "10.1.0.254", "8.8.8.8", "1.1.1.1");
    EXPECT_EQ(mxu_init_ap_portal_internet(r.data()), 0);
    j = root().journal();
    EXPECT_EQ(std::vector<std::string>(j.begin() + static_cast<long>(before), j.end()),
              (std::vector<std::string>{"ifconfig br0:pt 10.1.0.1", "route del default",
                                        "route add default gw 10.1.0.254 dev br0"}));
    EXPECT_EQ(root().read("/etc/resolv.conf"), "nameserver 8.8.8.8\nnameserver 1.1.1.1\n");

    before = root().journal().size();
    for (const auto &bad : {rec("", "10.1.0.254", "", ""), rec("10.1.0.1;reboot", "10.1.0.254", "", ""),
                            rec("10.1.0.1", "10.1.0.254 x", "", ""), rec("10.1.0.1", "10.1.0.254", "8.8.8", ""),
                            rec("10.1.0.1", "10.1.0.254", "", "$(id)")})
        EXPECT_EQ(mxu_init_ap_portal_internet(bad.data()), 255);
    EXPECT_EQ(root().journal().size(), before);   // refused before anything ran
}

TEST_F(MxuKernel, AdFilesCopyLines)
{
    const size_t before = root().journal().size();
    mxu_move_ad_image_and_html_to_webroot();
    auto j = root().journal();
    EXPECT_EQ(std::vector<std::string>(j.begin() + static_cast<long>(before), j.end()),
              (std::vector<std::string>{"cp -fr /mnt/s_brcmnand/img* /webroot/images/push_images/",
                                        "cp -fr /mnt/s_brcmnand/*.html /webroot/"}));
}

// ------------------------------------------------------- local portal service

// What a service that got a whole record answers.
AP_PT_MSG service_answer(const AP_PT_MSG &asked)
{
    AP_PT_MSG m = asked;
    m.msg_type = PHONE_USER_OK;
    std::strcpy(m.url, "http://portal/ok");
    return m;
}

// Reads up to one record; true when it was whole.
bool read_record(int c, AP_PT_MSG *m, long *got)
{
    auto *p = reinterpret_cast<uint8_t *>(m);
    while (*got < static_cast<long>(sizeof *m)) {
        const ssize_t n = ::recv(c, p + *got, sizeof *m - static_cast<size_t>(*got), 0);
        if (n <= 0)
            return false;
        *got += n;
    }
    return true;
}

// Counts what the client sends until it closes its end.
void drain_until_closed(int c, long *got)
{
    uint8_t b[256];
    ssize_t n;
    while ((n = ::recv(c, b, sizeof b, 0)) > 0)
        *got += n;
}

// A socket bound and listening at path; -1 on failure.
int listen_at(const std::string &path, int backlog)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        ::listen(fd, backlog) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Reads exactly n bytes from a pipe within the deadline; false otherwise.
bool read_pipe(int fd, void *out, size_t n, std::chrono::milliseconds deadline = 30s)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    size_t have = 0;
    while (have < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        const ssize_t r = ::read(fd, static_cast<char *>(out) + have, n - have);
        if (r <= 0)
            return false;
        have += static_cast<size_t>(r);
    }
    return true;
}

// Drops the child's privileges to uid (group uid too); false when it cannot.
bool become(uid_t uid)
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

// The local portal service, run by a child process as `uid`. It takes the
// uid before it binds and listens (a client sees the credentials of the
// process that listens), accepts one client, answers a whole record and
// reports how many bytes the client sent it before closing.
class ServiceAs {
public:
    explicit ServiceAs(uid_t uid)
    {
        ::unlink(root().path(MXU_AP_PORTAL_SVR_SOCKET).c_str());
        const std::string path = root().path(MXU_AP_PORTAL_SVR_SOCKET);
        if (::pipe2(ready_, O_CLOEXEC) != 0 || ::pipe2(report_, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ != 0)
            return;
        ::umask(0);   // clients of any user may connect
        if (uid != 0 && !become(uid))
            ::_exit(2);
        const int fd = listen_at(path, 4);
        if (fd < 0)
            ::_exit(3);
        if (::write(ready_[1], "r", 1) != 1)
            ::_exit(4);
        const int c = ::accept(fd, nullptr, nullptr);
        long got = 0;
        AP_PT_MSG m{};
        if (c >= 0 && read_record(c, &m, &got)) {
            const AP_PT_MSG a = service_answer(m);
            (void)!::send(c, &a, sizeof a, MSG_NOSIGNAL);
        }
        if (c >= 0)
            drain_until_closed(c, &got);
        (void)!::write(report_[1], &got, sizeof got);
        ::_exit(0);
    }
    ~ServiceAs()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {ready_[0], ready_[1], report_[0], report_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    // Waits for the child's word that it listens.
    bool listening()
    {
        char r = 0;
        return pid_ > 0 && read_pipe(ready_[0], &r, 1);
    }
    // Waits for the count of bytes the client sent (-1: no report).
    long received()
    {
        long got = -1;
        if (!read_pipe(report_[0], &got, sizeof got))
            return -1;
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return got;
    }

private:
    pid_t pid_ = -1;
    int ready_[2] = {-1, -1};
    int report_[2] = {-1, -1};
};

// The exchange made by a child running as uid: 0 when the call gave 0 with
// the service's answer, 1 when it gave 255, another value when it broke.
int exchange_as(uid_t uid, const AP_PT_MSG &asked)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!become(uid))
            ::_exit(2);
        AP_PT_MSG m = asked;
        const int rc = mxu_connect_with_ap_mng_svr(&m);
        if (rc == 0)
            ::_exit(m.msg_type == PHONE_USER_OK ? 0 : 3);
        ::_exit(rc == 255 ? 1 : 4);
    }
    int status = 0;
    const bool ended =
        actest::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MxuPortalService : public MxuKernel {
protected:
    void SetUp() override
    {
        MxuKernel::SetUp();
        // The appliance's /tmp: every user may bind there.
        ::chmod(root().dir().c_str(), 0711);
        ::chmod(root().path("/tmp").c_str(), 01777);
    }
    void TearDown() override { ::unlink(root().path(MXU_AP_PORTAL_SVR_SOCKET).c_str()); }
};

TEST_F(MxuPortalService, ExchangeOfOneRecord)
{
    AP_PT_MSG m = pt_msg(C_ADD_PHONE_USER, "", "", mac_text(1));
    m.ph_num = 13800138000ull;
    const int fd = listen_at(root().path(MXU_AP_PORTAL_SVR_SOCKET), 4);
    ASSERT_GE(fd, 0);
    AP_PT_MSG got{};
    std::thread svc([&] {
        const int c = ::accept(fd, nullptr, nullptr);
        long n = 0;
        if (c >= 0 && read_record(c, &got, &n)) {
            const AP_PT_MSG a = service_answer(got);
            ::send(c, &a, sizeof a, MSG_NOSIGNAL);
        }
        if (c >= 0)
            ::close(c);
    });
    EXPECT_EQ(mxu_connect_with_ap_mng_svr(&m), 0);
    svc.join();
    ::close(fd);
    EXPECT_EQ(got.ph_num, 13800138000ull);
    EXPECT_EQ(m.msg_type, PHONE_USER_OK);
    EXPECT_STREQ(m.url, "http://portal/ok");

    ::unlink(root().path(MXU_AP_PORTAL_SVR_SOCKET).c_str());
    AP_PT_MSG none = pt_msg(0, "", "", "");
    EXPECT_EQ(mxu_connect_with_ap_mng_svr(&none), 255);     // nobody listening
}

TEST_F(MxuPortalService, ASilentServiceGivesNothing)
{
    const int fd = listen_at(root().path(MXU_AP_PORTAL_SVR_SOCKET), 4);
    ASSERT_GE(fd, 0);
    std::thread svc([&] {
        const int c = ::accept(fd, nullptr, nullptr);
        long n = 0;
        if (c >= 0)
            drain_until_closed(c, &n);   // reads the record, never answers
        if (c >= 0)
            ::close(c);
    });
    AP_PT_MSG m = pt_msg(C_ADD_PHONE_USER, "", "", mac_text(2));
    EXPECT_EQ(mxu_connect_with_ap_mng_svr(&m), 255);
    EXPECT_EQ(m.msg_type, C_ADD_PHONE_USER);   // the record is left as it was
    svc.join();
    ::close(fd);
}

// A listener that never accepts, its queue full: the call gives up instead of
// waiting for ever.
TEST_F(MxuPortalService, AListenerThatNeverAcceptsDoesNotHoldTheCaller)
{
    const int fd = listen_at(root().path(MXU_AP_PORTAL_SVR_SOCKET), 0);
    ASSERT_GE(fd, 0);
    const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s",
                  root().path(MXU_AP_PORTAL_SVR_SOCKET).c_str());
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    std::atomic<int> rc{-1};
    std::thread caller([&] {
        AP_PT_MSG m = pt_msg(0, "", "", "");
        rc = mxu_connect_with_ap_mng_svr(&m);
    });
    const bool returned = actest::wait_until([&] { return rc.load() != -1; }, 60s);
    ::close(fd);   // wakes a caller still waiting, so the thread can be joined
    caller.join();
    ::close(filler);
    EXPECT_TRUE(returned) << "the call waited for a listener that never accepts";
    EXPECT_EQ(rc.load(), 255);
}

// The name in /tmp is open to every user: only a service of root or of the
// caller's own user is sent the record.
TEST_F(MxuPortalService, OnlyRootsOrOurOwnUsersServiceIsSentTheRecord)
{
    if (::geteuid() != 0)
        AC_SKIP_MISSING("needs root (to run the portal service and its caller as other users)");
    constexpr uid_t kSelf = static_cast<uid_t>(-1);   // this test process (root)
    const AP_PT_MSG asked = pt_msg(C_ADD_PHONE_USER, "", "", mac_text(3));
    struct Case {
        uid_t service, caller;
        bool served;
    } cases[] = {
        {0, kSelf, true},
        {65534, kSelf, false},
        {65534, 65534, true},    // the caller's own user
        {0, 65534, true},        // root's service
        {65533, 65534, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "service uid " << c.service << ", caller uid "
                                          << (c.caller == kSelf ? 0 : c.caller));
        ServiceAs svc(c.service);
        ASSERT_TRUE(svc.listening());
        if (c.caller == kSelf) {
            AP_PT_MSG m = asked;
            ::testing::internal::CaptureStdout();
            const int rc = mxu_connect_with_ap_mng_svr(&m);
            const std::string out = ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(rc, c.served ? 0 : 255);
            EXPECT_EQ(m.msg_type, c.served ? PHONE_USER_OK : C_ADD_PHONE_USER);
            if (!c.served) {
                EXPECT_NE(out.find("runs as uid " + std::to_string(c.service)), std::string::npos)
                    << out;
            }
        } else {
            EXPECT_EQ(exchange_as(c.caller, asked), c.served ? 0 : 1);
        }
        EXPECT_EQ(svc.received(), c.served ? static_cast<long>(sizeof(AP_PT_MSG)) : 0);
    }
}

} // namespace
