// Portal checks put to a controller (AP side): the requests byte for byte,
// the answers taken or refused. Runs in a private network namespace with its
// own "br0", so the controller's port 5247 is this test's alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "ac_test_support.h"
#include "mxu_ap_pt_sock.h"
#include "mxu_interpose.h"
#include "mxu_test_util.h"

using namespace mxutest;

namespace {

using Bytes = std::vector<uint8_t>;

// A controller on 127.0.0.1: receives one request and answers with what the
// test gives (from its own port, or from another socket).
class FakeController {
public:
    // The socket is bound here, not in the thread, so a request sent before the thread polls waits
    // in the socket's queue. With port 0 the system picks a free port, and getsockname tells which
    // for port().
    explicit FakeController(uint16_t port)
    {
        fd_ = open_udp(port);
        sockaddr_in a{};
        socklen_t l = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &l);
        port_ = ntohs(a.sin_port);
    }
    // The join comes before the close because the thread still reads and answers on fd_. If no
    // request ever came, it may take until the thread's poll gives up.
    ~FakeController()
    {
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    // Answers the next request with answer(request) from this socket, or
    // from a socket of its own when `stranger`.
    void serve(std::function<Bytes(const Bytes &)> answer, bool stranger = false)
    {
        // The thread works on this object's members, so the object has to outlive it; the
        // destructor's join sees to that. Assigning over a thread not yet joined ends the program,
        // so a second serve() needs a request() in between.
        thread_ = std::thread([this, answer, stranger] {
            struct pollfd p = {fd_, POLLIN, 0};
            // Bounded at 60 s, so a call that sends nothing fails its test instead of hanging the
            // join.
            if (::poll(&p, 1, 60000) <= 0)
                return;
            Bytes b(4096);
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = ::recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n < 0)
                return;
            b.resize(n);
            request_ = b;
            const Bytes a = answer(b);
            // An empty answer plays a silent controller; the request was already kept for
            // request().
            if (a.empty())
                return;
            // The stranger answers from the same address but a port of its own, so only the source
            // port tells it from the controller.
            const int out = stranger ? open_udp(0) : fd_;
            ::sendto(out, a.data(), a.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
            if (stranger)
                ::close(out);
        });
    }
    // The join makes request_ readable without a lock. It is empty when nothing arrived.
    Bytes request()
    {
        if (thread_.joinable())
            thread_.join();
        return request_;
    }

private:
    static int open_udp(uint16_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        return fd;
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    Bytes request_;
};

// Fixture for tests that need the private network and a configured model name; it skips them where
// root or namespaces are lacking.
class MxuRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AC_REQUIRE_ROOT();
        // Run once per process: the first test makes the namespace and later ones reuse it.
        // unshare moves only the calling thread, but the child of system() and the controller
        // threads start afterwards and inherit the namespace.
        static const bool ready = [] {
            if (::unshare(CLONE_NEWNET) != 0)
                return false;
            return std::system("ip link set lo up && ip link add br0 type bridge && "
                               "ip link set br0 address 02:11:22:33:44:55 && ip link set br0 up") == 0;
        }();
        if (!ready)
            AC_SKIP_MISSING("needs network namespaces (unshare, ip link)");
        root().write("/etc/cfm.conf", "ap.apname=AP-8S2R-OD\n");
    }
};

AP_PT_MSG request_record()
{
    AP_PT_MSG m = pt_msg(C_WEB_AUTH_CHECK, "anna", "pw", "02:00:00:00:00:01");
    m.ph_num = 0x0102030405060708ull;
    std::strcpy(m.ssid, "guest");
    return m;
}

// The whole record as it lies in memory, so comparing two copies shows a change to any field.
Bytes bytes_of(const AP_PT_MSG &m)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&m);
    return Bytes(p, p + sizeof m);
}

TEST_F(MxuRequest, ControllerRequestAndAnswer)
{
    FakeController ac(5247);
    ac.serve([](const Bytes &req) {
        Bytes a(req.begin(), req.begin() + 16);   // any header is taken
        // Cuts or fills the answer to header plus record, 632 bytes. The zeros also end the name
        // copied in at record offset 20, byte 36 of the datagram.
        a.resize(16 + 616, 0);
        a[16] = WEB_USER_OK;
        std::memcpy(a.data() + 16 + 20, "bob", 3);
        return a;
    });
    AP_PT_MSG m = request_record();
    // Taken before the call, which overwrites m with the answer.
    const Bytes record = bytes_of(m);
    // Draws a number so that the call's own draw is the next one: after 255 the request must carry
    // 0. Nothing else may draw in between.
    const int seq = get_seq_num();
    EXPECT_EQ(mxu_interaction_ac("127.0.0.1", &m), WEB_USER_OK);
    const Bytes req = ac.request();
    Bytes want = {2, 0,                                        // ap_proto_type
                  static_cast<uint8_t>((seq + 1) % 256), 0,   // seq_num
                  0x58, 0x58, 0, 0,                           // pkt_type, reserve
                  4, 0,                                       // ap_type: "AP-8S2R" begins the name
                  0x88, 0x17, 24, 0, 0x68, 0x02};             // vendor, msg_type, 616
    want.insert(want.end(), record.begin(), record.end());
    EXPECT_EQ(req, want);
    EXPECT_EQ(m.msg_type, WEB_USER_OK);
    EXPECT_STREQ(m.username, "bob");   // the answer's record replaced the caller's
}

TEST_F(MxuRequest, OnlyRequestKindsOneToSixAreSent)
{
    AP_PT_MSG m = request_record();
    // No controller is running here, so the result alone shows the refusal: 0 for a kind outside
    // the range, 255 for a null record.
    for (int type : {0, 7, 21, 22, 29}) {
        m.msg_type = type;
        EXPECT_EQ(mxu_interaction_ac("127.0.0.1", &m), 0) << type;
        EXPECT_EQ(mxu_cloud_interaction_ac("127.0.0.1", &m, 5000), 0) << type;
    }
    EXPECT_EQ(mxu_interaction_ac("127.0.0.1", nullptr), 255);
    EXPECT_EQ(mxu_cloud_interaction_ac("127.0.0.1", nullptr, 5000), 255);
}

TEST_F(MxuRequest, SilenceAndStrangersGiveIsError)
{
    {
        // Each block's controller closes its socket at the end of the block, which frees port 5247
        // for the next bind.
        FakeController ac(5247);
        ac.serve([](const Bytes &) { return Bytes(); });   // no answer
        AP_PT_MSG m = request_record();
        const Bytes before = bytes_of(m);
        EXPECT_EQ(mxu_interaction_ac("127.0.0.1", &m), IS_ERROR);
        EXPECT_EQ(bytes_of(m), before);
    }
    {
        FakeController ac(5247);
        ac.serve([](const Bytes &req) { return Bytes(req.begin(), req.end()); }, true);
        AP_PT_MSG m = request_record();
        const Bytes before = bytes_of(m);
        EXPECT_EQ(mxu_interaction_ac("127.0.0.1", &m), IS_ERROR);
        EXPECT_EQ(bytes_of(m), before);
    }
    {
        FakeController ac(0);
        // The echoed request has a matching header and crc, so its source port is all that can get
        // it refused.
        ac.serve([](const Bytes &req) { return Bytes(req.begin(), req.end()); }, true);
        AP_PT_MSG m = request_record();
        EXPECT_EQ(mxu_cloud_interaction_ac("127.0.0.1", &m, ac.port()), IS_ERROR);
    }
    AP_PT_MSG m = request_record();
    EXPECT_EQ(mxu_interaction_ac("not an address", &m), IS_ERROR);
}

TEST_F(MxuRequest, ApTypeFromTheConfiguredModelName)
{
    struct Case {
        const char *conf;
        int ret;
        uint16_t type;
    } cases[] = {
        {"ap.apname=AP-12S2R\n", 0, 5},
        {"ap.apname=AP-4S1R-OD\n", 0, 1},   // the first row that begins the name
        {"ap.apname=XYZ\n", 0, 777},        // no row: left as it was
        {"ap.apname=\n", -1, 777},
        {"", -1, 777},
    };
    for (const auto &c : cases) {
        root().write("/etc/cfm.conf", c.conf);
        // The store reads its file once: start each case in a process of its own.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A value none of the rows expected here gives, so a call that leaves the type alone
            // can be told from one that sets it.
            uint16_t t = 777;
            const int r = catch_ap_type(&t);
            // The child reports through its exit status, since a failed expectation in it would
            // not reach the parent. _Exit also skips the exit handlers inherited from the test
            // program.
            std::_Exit(r == c.ret && t == c.type ? 0 : 1);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.conf;
    }
}

TEST_F(MxuRequest, CloudRequestAndAnswerChecks)
{
    // Builds a valid answer from the request, then lets the case spoil it. The edit runs after the
    // crc is stored: a changed header byte leaves the crc matching, while a changed record byte
    // (28 onwards) breaks it.
    auto answer_with = [](std::function<void(Bytes &)> edit) {
        return [edit](const Bytes &req) {
            Bytes a(req.begin(), req.end());
            a[28] = WEB_USER_OK;
            const uint32_t crc = static_cast<uint32_t>(crc32(0, a.data() + 28, 616));
            std::memcpy(a.data() + 24, &crc, 4);
            edit(a);
            return a;
        };
    };
    AP_PT_MSG m = request_record();
    const Bytes record = bytes_of(m);
    {
        FakeController ac(0);
        ac.serve(answer_with([](Bytes &) {}));
        const int seq = get_seq_num();
        EXPECT_EQ(mxu_cloud_interaction_ac("127.0.0.1", &m, ac.port()), WEB_USER_OK);
        const Bytes req = ac.request();
        // The crc covers the 616 record bytes only, not the 28 byte header before them.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, record.data(), 616));
        Bytes want = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55,            // br0's MAC
                      3, 0, static_cast<uint8_t>((seq + 1) % 256), 0,
                      0x58, 0x58, 0, 0, 4, 0, 0x88, 0x17, 24, 0,
                      0x68, 0x02, 0, 0,                               // msg_length 616
                      static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                      static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
        want.insert(want.end(), record.begin(), record.end());
        EXPECT_EQ(req, want);
        EXPECT_EQ(m.msg_type, WEB_USER_OK);
    }
    // Each edit breaks one check. For instance, 0x10 at byte 21 turns the length 0x0268 (616) into
    // 0x1068 (4200), more than was sent, and cutting to 20 bytes ends the datagram before the
    // length field. The last case flips a record byte too, yet is accepted because its crc field
    // is 0.
    struct Case {
        const char *what;
        std::function<void(Bytes &)> edit;
        int want;
    } cases[] = {
        {"vendor 6025", [](Bytes &a) { a[16] = 0x89; }, -1},
        {"pkt_type", [](Bytes &a) { a[10] = 0x59; }, -1},
        {"msg_type", [](Bytes &a) { a[18] = 25; }, -1},
        {"ap_proto_type", [](Bytes &a) { a[6] = 4; }, -1},
        {"crc", [](Bytes &a) { a[100] ^= 1; }, -1},
        {"msg_length past the datagram", [](Bytes &a) { a[21] = 0x10; }, -1},
        {"short", [](Bytes &a) { a.resize(20); }, -1},
        {"crc 0 is not checked", [](Bytes &a) { std::memset(a.data() + 24, 0, 4); a[100] ^= 1; }, WEB_USER_OK},
    };
    for (const auto &c : cases) {
        FakeController ac(0);
        ac.serve(answer_with(c.edit));
        // A fresh record for each case, because an accepted answer replaces it.
        AP_PT_MSG r = request_record();
        const Bytes before = bytes_of(r);
        EXPECT_EQ(mxu_cloud_interaction_ac("127.0.0.1", &r, ac.port()), c.want) << c.what;
        // A refused answer must leave the caller's record untouched, so nothing may be copied out
        // before the checks have passed.
        if (c.want == -1) {
            EXPECT_EQ(bytes_of(r), before) << c.what;
        }
    }
}

} // namespace
