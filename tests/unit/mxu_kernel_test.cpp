// The portal kernel module's messages (through the host platform's netlink
// seam, a stand-in module bound under the root), the NAT rules and the other
// command lines in the platform's journal, the portal interface and the
// local portal service's socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "mxu_ap_pt_sock.h"
#include "mxu_test_util.h"

using namespace mxutest;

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
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(k.messages().size(), sent);   // kinds 2 and 8 sent nothing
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
        k.set_answer([&](const Bytes &) { return kernel_answer(c.count, recs, c.total); });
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
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(4000));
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

// The local portal service: listens in its directory, answers one record.
class FakeService {
public:
    explicit FakeService(mode_t dir_mode, bool answer = true)
    {
        const std::string dir = root().path(MXU_AP_PORTAL_SVR_DIR);
        ::mkdir(dir.c_str(), 0700);
        ::chmod(dir.c_str(), dir_mode);
        const std::string path = root().path(MXU_AP_PORTAL_SVR_SOCKET);
        ::unlink(path.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        ::listen(fd_, 4);
        thread_ = std::thread([this, answer] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            AP_PT_MSG m{};
            if (::recv(c, &m, sizeof m, MSG_WAITALL) == static_cast<ssize_t>(sizeof m)) {
                got_ = m;
                if (answer) {
                    m.msg_type = PHONE_USER_OK;
                    std::strcpy(m.url, "http://portal/ok");
                    ::send(c, &m, sizeof m, MSG_NOSIGNAL);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                }
            }
            ::close(c);
        });
    }
    ~FakeService()
    {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    AP_PT_MSG got_{};

private:
    int fd_ = -1;
    std::thread thread_;
};

TEST_F(MxuKernel, PortalServiceExchange)
{
    AP_PT_MSG m = pt_msg(C_ADD_PHONE_USER, "", "", mac_text(1));
    m.ph_num = 13800138000ull;
    {
        FakeService svc(0700);
        ASSERT_EQ(mxu_connect_with_ap_mng_svr(&m), 0);
        EXPECT_EQ(svc.got_.ph_num, 13800138000ull);
    }
    EXPECT_EQ(m.msg_type, PHONE_USER_OK);
    EXPECT_STREQ(m.url, "http://portal/ok");

    // A directory others may enter: nobody is asked.
    {
        FakeService svc(0755, false);
        AP_PT_MSG n = pt_msg(C_ADD_PHONE_USER, "", "", mac_text(1));
        EXPECT_EQ(mxu_connect_with_ap_mng_svr(&n), 255);
        EXPECT_EQ(n.msg_type, C_ADD_PHONE_USER);
        // Unblock the service's accept.
        ::chmod(root().path(MXU_AP_PORTAL_SVR_DIR).c_str(), 0700);
        AP_PT_MSG w = pt_msg(0, "", "", "");
        EXPECT_EQ(mxu_connect_with_ap_mng_svr(&w), 255);   // the service does not answer in 2 s
    }
    ::unlink(root().path(MXU_AP_PORTAL_SVR_SOCKET).c_str());
    AP_PT_MSG none = pt_msg(0, "", "", "");
    EXPECT_EQ(mxu_connect_with_ap_mng_svr(&none), 255);     // nobody listening
}

} // namespace
