// ctlprobe against a test server on "/var/ac_socket" under the scratch root.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cgi_socket_handle.h"
#include "ctlsock_test_util.h"

using namespace ctltest;

namespace {

actest::Process::Options probe_opts(std::vector<std::string> args)
{
    actest::Process::Options o;
    o.root = root().dir();
    o.args = std::move(args);
    return o;
}

bool exited_zero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

} // namespace

TEST(Ctlprobe, SendsTheDebugRequestAndEndsAfterTheAcknowledgement)
{
    struct Case {
        const char *word;
        Bytes request;
    };
    // ap_flag 1 | action 0 | type (kind << 8 | 149) | ap_num 1 | ip 0 | port 0
    // | reserved 0 | msg_data_len 6 | "123456"
    const Case cases[] = {
        {"tag", hex("01 00 00 00 95 01 01 00 00 00 00 00 00 00 00 00 06 00 00 00 31 32 33 34 35 36")},
        {"user", hex("01 00 00 00 95 02 01 00 00 00 00 00 00 00 00 00 06 00 00 00 31 32 33 34 35 36")},
        {"tmp", hex("01 00 00 00 95 03 01 00 00 00 00 00 00 00 00 00 06 00 00 00 31 32 33 34 35 36")},
    };
    // The daemon's acknowledgement of 0x0195: type 0x0096, nothing else.
    const Bytes ack = hex("00 00 00 00 96 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

    std::mutex mu;
    std::condition_variable cv;
    bool answer = false;
    std::atomic<bool> asked{false};
    TestServer srv([&](int fd, const Request &) {
        asked = true;
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return answer; });
        answer = false;
        write_all(fd, ack);
    });
    ASSERT_TRUE(srv.listening());

    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        actest::Process probe;
        probe.start("ctlprobe", probe_opts({c.word}));
        // Still waiting once its request is in and the acknowledgement
        // withheld (a window that a correct ctlprobe never ends in).
        ASSERT_TRUE(actest::wait_until([&] { return asked.load(); }));
        asked = false;
        EXPECT_FALSE(probe.wait_exit(300ms)) << "ctlprobe ended before the acknowledgement";
        {
            std::lock_guard<std::mutex> lk(mu);
            answer = true;
        }
        cv.notify_all();
        auto st = probe.wait_exit(actest::kPatience);
        ASSERT_TRUE(st);
        EXPECT_TRUE(exited_zero(*st));
        auto r = srv.next();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->bytes, c.request);
    }
}

TEST(Ctlprobe, AnyOtherWordOrNoWordSendsNothing)
{
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const Case cases[] = {
        {{}, "ERROR: invalid arguments of [opt] !\n"},
        {{"TAG"}, ""},
        {{"tags"}, ""},
        {{"debug"}, ""},
    };
    TestServer srv;
    ASSERT_TRUE(srv.listening());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(no word)" : c.args[0]);
        std::string out;
        int st = actest::run_program("ctlprobe", probe_opts(c.args), &out);
        EXPECT_TRUE(exited_zero(st));
        EXPECT_EQ(out, c.output);

        // The server takes connections in order: if the next one it handles
        // is this sentinel, ctlprobe made none.
        int fd = raw_connect();
        ASSERT_GE(fd, 0);
        write_all(fd, hex("00 00 00 00 05 00 07 00 00 00 00 00 00 00 00 00 00 00 00 00"));
        auto r = srv.next();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->rc, 20);
        EXPECT_EQ(r->bytes[6], 7) << "ctlprobe connected";
        ::close(fd);
    }
}

TEST(Ctlprobe, EndsWhenNoDaemonListens)
{
    ::unlink(socket_path().c_str());
    std::string out;
    int st = actest::run_program("ctlprobe", probe_opts({"tag"}), &out);
    EXPECT_TRUE(exited_zero(st));
    EXPECT_NE(out.find("--connect"), std::string::npos) << out;

    // A root so long that the socket path cannot fit sun_path: refused, not cut.
    auto opt = probe_opts({"tag"});
    opt.root = root().dir() + "/" + std::string(110, 'r');
    st = actest::run_program("ctlprobe", opt, &out);
    EXPECT_TRUE(exited_zero(st));
    EXPECT_NE(out.find("socket path too long"), std::string::npos) << out;
}
