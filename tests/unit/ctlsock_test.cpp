// Control-socket framing, server loop, reply builders and client half, over
// the real Unix socket "/var/ac_socket" in a scratch root.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cgi_socket_handle.h"
#include "ctlsock_test_util.h"

using namespace ctltest;

namespace {

// A header written out by hand, with the 16-bit type and the 4-byte length
// given as hex, every other field zero (except ap_num in the last-but-one
// byte pair of the first eight, when given).
Bytes header(const std::string &type_le, const std::string &len_le, const std::string &ap_num_le = "00 00")
{
    return hex("00 00 00 00 " + type_le + " " + ap_num_le + " 00 00 00 00 00 00 00 00 " + len_le);
}

Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A request block for the client half (the input; what goes on the wire is
// compared with hand-written bytes).
struct Req {
    AC_MSG_PKT *p;
    Req(uint16_t type, const std::string &data)
    {
        p = static_cast<AC_MSG_PKT *>(std::calloc(1, AC_MSG_HDR_LEN + data.size()));
        p->ac_msg_type = type;
        p->msg_data_len = static_cast<int32_t>(data.size());
        std::memcpy(p->data, data.data(), data.size());
    }
    ~Req() { std::free(p); }
};

Bytes block_bytes(const AC_MSG_PKT *m, size_t n)
{
    const auto *b = reinterpret_cast<const uint8_t *>(m);
    return Bytes(b, b + n);
}

} // namespace

TEST(CtlSocketFile, StaleFileReplacedBySocketOfMode0600)
{
    root().write("/var/ac_socket", "stale");
    // A wide umask must not leak into the socket's mode.
    mode_t old = ::umask(0);
    TestServer srv;
    ::umask(old);
    ASSERT_TRUE(srv.listening());

    struct stat st {};
    ASSERT_EQ(::stat(socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    int fd = raw_connect();
    ASSERT_GE(fd, 0);
    write_all(fd, header("05 00", "00 00 00 00"));
    auto r = srv.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rc, 20);
    ::close(fd);
}

TEST(CtlFraming, RequestsAreReadAsAnnounced)
{
    struct Case {
        const char *name;
        Bytes wire;
        int rc;   // also the bytes the handler sees
    };
    const Bytes full = hex("01 00 02 00 05 01 03 00 c0 a8 00 02 34 12 00 00");
    const Case cases[] = {
        {"length 0: header only", cat(full, hex("00 00 00 00")), 20},
        // Bytes behind a header of negative length are not data.
        {"length -1: header only", cat(full, hex("ff ff ff ff de ad be ef")), 20},
        {"most negative length", cat(full, hex("00 00 00 80 de ad be ef")), 20},
        {"six data bytes", cat(full, hex("06 00 00 00 31 32 33 34 35 36")), 26},
    };
    TestServer srv;
    ASSERT_TRUE(srv.listening());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int fd = raw_connect();
        ASSERT_GE(fd, 0);
        write_all(fd, c.wire);
        auto r = srv.next();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->rc, c.rc);
        EXPECT_EQ(r->bytes, Bytes(c.wire.begin(), c.wire.begin() + c.rc));
        // Closed by the server after the handler, nothing answered.
        auto rest = read_to_eof(fd);
        ASSERT_TRUE(rest);
        EXPECT_TRUE(rest->empty());
        ::close(fd);
    }
}

TEST(CtlFraming, UnreadableRequestsGetNoReplyAndTheNextClientIsServed)
{
    struct Case {
        const char *name;
        Bytes wire;
        const char *line;
    };
    const Case cases[] = {
        {"closes at once", {}, "bad read msgheader, rc=0 errno=0\r\n"},
        {"closes inside the header", hex("01 00 02 00 05 01 03"), "bad read msgheader, rc=7 errno=0\r\n"},
        {"announces more than it sends", cat(header("05 00", "0a 00 00 00"), hex("61 62 63 64")),
         "bad read msg, rc=4 errno=0\r\n"},
    };
    TestServer srv;
    ASSERT_TRUE(srv.listening());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture out;
        int fd = raw_connect();
        ASSERT_GE(fd, 0);
        write_all(fd, c.wire);
        ::close(fd);
        auto bad = srv.next();
        ASSERT_TRUE(bad);
        EXPECT_EQ(bad->rc, -1);

        int good = raw_connect();
        ASSERT_GE(good, 0);
        write_all(good, header("05 00", "00 00 00 00"));
        auto r = srv.next();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->rc, 20);
        ::close(good);
        EXPECT_NE(out.text().find(c.line), std::string::npos) << c.line;
    }
}

TEST(CtlFraming, DataBeyond16MiBIsRefusedAndExactly16MiBIsTaken)
{
    TestServer srv;
    ASSERT_TRUE(srv.listening());
    {
        StdoutCapture out;
        int fd = raw_connect();
        ASSERT_GE(fd, 0);
        write_all(fd, cat(header("05 00", "01 00 00 01"), hex("61 62 63 64")));   // 16 MiB + 1
        auto r = srv.next();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->rc, -1);
        auto rest = read_to_eof(fd);   // closed without an answer
        ASSERT_TRUE(rest);
        EXPECT_TRUE(rest->empty());
        ::close(fd);
        EXPECT_NE(out.text().find("msg too long, len=16777217"), std::string::npos);
    }
    // Made before connecting: under the sanitizers it takes longer than the limit.
    const Bytes data = pattern(16 * 1024 * 1024);
    int fd = raw_connect();
    ASSERT_GE(fd, 0);
    // The whole request must arrive within the (scaled) limit of 250 ms: where
    // allowed (root), the client's buffer takes all of it at once, so a busy
    // machine does not make the client itself miss the deadline.
    int big = 32 * 1024 * 1024;
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
    write_all(fd, header("05 00", "00 00 00 01"));
    write_all(fd, data);
    auto r = srv.next(actest::kPatience);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rc, 20 + 16 * 1024 * 1024);
    ASSERT_EQ(r->bytes.size(), 20u + data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), r->bytes.begin() + 20));
    ::close(fd);
}

TEST(CtlFraming, SilentConnectionIsClosedAfterTheIdleLimit)
{
    struct Case {
        const char *name;
        Bytes wire;
        const char *line;
    };
    const Case cases[] = {
        {"sends nothing", {}, "bad read msgheader, rc=0"},
        {"stops inside the header", hex("01 00 02 00 05"), "bad read msgheader, rc=5"},
        {"stops inside the data", cat(header("05 00", "0a 00 00 00"), hex("61 62 63 64")), "bad read msg, rc=4"},
    };
    TestServer srv;
    ASSERT_TRUE(srv.listening());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture out;
        int fd = raw_connect();
        ASSERT_GE(fd, 0);
        write_all(fd, c.wire);
        // The client keeps its end open; the server gives up (5 s scaled to
        // 1 s) and closes the connection without an answer.
        auto rest = read_to_eof(fd);
        ASSERT_TRUE(rest) << "connection not closed by the server";
        EXPECT_TRUE(rest->empty());
        auto r = srv.next();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->rc, -1);
        ::close(fd);
        EXPECT_NE(out.text().find(c.line), std::string::npos) << c.line;
    }
}

// The whole request must arrive within the limit (5 s scaled to 250 ms): a
// client that sends a byte now and then is given up however short its
// silences, while the same bytes sent a little apart within the limit are
// taken.
TEST(CtlFraming, WholeRequestMustArriveWithinTheLimit)
{
    struct Case {
        const char *name;
        std::chrono::milliseconds gap;
        int rc;
        const char *line;
    };
    const Case cases[] = {
        {"a byte every 80 ms: 2 s in all", 80ms, -1, "bad read msg"},
        {"a byte every 2 ms", 2ms, 26, nullptr},
    };
    TestServer srv;
    ASSERT_TRUE(srv.listening());
    const Bytes wire = cat(header("05 00", "06 00 00 00"), hex("31 32 33 34 35 36"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture out;
        int fd = raw_connect();
        ASSERT_GE(fd, 0);
        bool dropped = false;
        for (uint8_t b : wire) {
            if (::send(fd, &b, 1, MSG_NOSIGNAL) != 1) {
                dropped = true;
                break;
            }
            std::this_thread::sleep_for(c.gap);
        }
        auto r = srv.next();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->rc, c.rc);
        if (c.rc > 0) {
            EXPECT_EQ(r->bytes, wire);
        } else {
            // Closed without an answer long before the last byte was due.
            auto rest = read_to_eof(fd);
            EXPECT_TRUE(dropped || (rest && rest->empty()));
            std::string text = out.text();
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
            EXPECT_NE(text.find("errno=110"), std::string::npos) << text; // ETIMEDOUT
        }
        ::close(fd);
    }
}

// A reply the client does not read is given up at the write deadline (5 s
// scaled): the handler sees the write fail, the connection is closed and the
// next client is served.
TEST(CtlServer, ReplyNotTakenIsGivenUpAtItsDeadline)
{
    const Bytes big = pattern(4 * 1024 * 1024);
    std::atomic<int> first_rc{0}, second_rc{0};
    TestServer srv([&](int fd, const Request &r) {
        if (r.bytes[6] == 1) {
            first_rc = acmsg_sendto_cgi(fd, big.data(), static_cast<int>(big.size()));
            second_rc = acmsg_sendto_cgi(fd, big.data(), 20); // fails at once
        } else {
            send_response_to_cgi(fd, 5);
        }
    });
    ASSERT_TRUE(srv.listening());
    StdoutCapture out;
    int stuck = raw_connect();
    ASSERT_GE(stuck, 0);
    write_all(stuck, header("05 00", "00 00 00 00", "01 00"));
    int next = raw_connect();
    ASSERT_GE(next, 0);
    write_all(next, header("05 00", "00 00 00 00", "02 00"));
    // The second client is answered: an acknowledgement, type 6.
    auto got = read_to_eof(next);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, header("06 00", "00 00 00 00"));
    EXPECT_EQ(first_rc.load(), -1);
    EXPECT_EQ(second_rc.load(), -1);
    EXPECT_NE(out.text().find("reply not taken within"), std::string::npos);
    // The first connection was closed with the reply cut short.
    auto part = read_to_eof(stuck);
    ASSERT_TRUE(part);
    EXPECT_LT(part->size(), big.size());
    ::close(stuck);
    ::close(next);
}

TEST(CtlFraming, PartialWritesDeliverTheBlockUnchanged)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int tiny = 1;   // the kernel rounds it up to its minimum of a few KiB
    ASSERT_EQ(::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &tiny, sizeof(tiny)), 0);
    // Non-blocking: the socket takes each write only in part or not at all.
    ASSERT_EQ(::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK), 0);

    Bytes got;
    std::thread reader([&] {
        uint8_t buf[512];
        for (;;) {
            ssize_t r = ::read(sv[1], buf, sizeof(buf));
            if (r <= 0)
                break;
            got.insert(got.end(), buf, buf + r);
            std::this_thread::sleep_for(100us);   // a slow peer
        }
    });

    const Bytes block = pattern(200000);
    EXPECT_EQ(acmsg_sendto_cgi(sv[0], block.data(), static_cast<int>(block.size())), 200000);
    EXPECT_EQ(send_msg_to_acmsg(sv[0], block.data(), 70000), 70000);
    // A data reply of 70000 bytes: 70000 = 0x00011170.
    EXPECT_EQ(send_msg_to_cgi(sv[0], 0x0118, block.data(), 70000), 0);
    ::shutdown(sv[0], SHUT_WR);
    reader.join();
    ::close(sv[0]);
    ::close(sv[1]);

    Bytes expect = block;
    expect.insert(expect.end(), block.begin(), block.begin() + 70000);
    expect = cat(expect, header("18 01", "70 11 01 00"));
    expect.insert(expect.end(), block.begin(), block.begin() + 70000);
    ASSERT_EQ(got.size(), expect.size());
    EXPECT_TRUE(got == expect);
}

TEST(CtlReplies, AcknowledgementsAndDataRepliesAsTheClientSeesThem)
{
    // The handler answers by the request's code: 5 and 149 are acknowledged,
    // 26 gets a data reply carrying the request's whole type.
    TestServer srv([](int fd, const Request &r) {
        int type = r.bytes[4] | (r.bytes[5] << 8);
        if ((type & 0xff) == 26)
            send_msg_to_cgi(fd, type, "abc", 3);
        else
            send_response_to_cgi(fd, type);
    });
    ASSERT_TRUE(srv.listening());

    struct Case {
        const char *name;
        uint16_t type;
        const char *data;
        Bytes request;   // on the wire
        Bytes reply;     // handed to the caller
        int result;
    };
    const Case cases[] = {
        {"debug dump 1: ack drops the high byte", 0x0195, "123456",
         cat(header("95 01", "06 00 00 00"), hex("31 32 33 34 35 36")), header("96 00", "00 00 00 00"), 0},
        {"plain code: ack is code + 1", 0x0005, "", header("05 00", "00 00 00 00"),
         header("06 00", "00 00 00 00"), 1},
        {"data reply carries the request's type", 0x011a, "", header("1a 01", "00 00 00 00"),
         cat(header("1a 01", "03 00 00 00"), hex("61 62 63")), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Req req(c.type, c.data);
        AC_MSG_PKT *reply = nullptr;
        EXPECT_EQ(cgi_send_and_recv_msg(req.p, &reply), c.result);
        auto seen = srv.next();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->bytes, c.request);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(block_bytes(reply, c.reply.size()), c.reply);
        std::free(reply);
    }

    // Without a reply: the whole request is sent, its size returned.
    Req req(0x0005, "123456");
    EXPECT_EQ(cgi_send_msg(req.p), 26);
    auto seen = srv.next();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->bytes, cat(header("05 00", "06 00 00 00"), hex("31 32 33 34 35 36")));
}

TEST(CtlClient, FailuresGiveZeroAndNoReply)
{
    Req req(0x0005, "");
    {
        // No daemon: nothing listens on the path.
        ::unlink(socket_path().c_str());
        StdoutCapture out;
        AC_MSG_PKT *reply = nullptr;
        EXPECT_EQ(cgi_send_and_recv_msg(req.p, &reply), 0);
        EXPECT_EQ(reply, nullptr);
        EXPECT_EQ(cgi_send_msg(req.p), 0);
        std::string text = out.text();
        EXPECT_NE(text.find("cgi_connect_server("), std::string::npos) << text;
        EXPECT_NE(text.find(")--connect"), std::string::npos) << text;
    }

    struct Case {
        const char *name;
        Bytes reply_wire;
        const char *line;
    };
    const Case cases[] = {
        {"closed inside the reply header", hex("00 00 00 00 06 00 00 00 00 00"), "bad read msgheader, rc=10"},
        {"closed inside the reply data", cat(header("06 00", "08 00 00 00"), hex("61 62 63")), "bad read msg, rc=3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestServer srv([&](int fd, const Request &) { write_all(fd, c.reply_wire); });
        ASSERT_TRUE(srv.listening());
        StdoutCapture out;
        AC_MSG_PKT *reply = nullptr;
        EXPECT_EQ(cgi_send_and_recv_msg(req.p, &reply), 0);
        EXPECT_EQ(reply, nullptr);
        EXPECT_NE(out.text().find(c.line), std::string::npos) << c.line;
    }
}

TEST(CtlClient, WaitsForALateReplyAcrossReceiveTimeouts)
{
    // The client's 1 s receive time-out is not scaled; a reply after 1.5 s
    // must still be read.
    TestServer srv([](int fd, const Request &) {
        std::this_thread::sleep_for(1500ms);
        send_response_to_cgi(fd, 5);
    });
    ASSERT_TRUE(srv.listening());
    Req req(0x0005, "");
    AC_MSG_PKT *reply = nullptr;
    EXPECT_EQ(cgi_send_and_recv_msg(req.p, &reply), 1);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(block_bytes(reply, 20), header("06 00", "00 00 00 00"));
    std::free(reply);
}

TEST(CtlClient, OneRequestAtATimePerProgram)
{
    TestServer srv;
    ASSERT_TRUE(srv.listening());
    Req req(0x0005, "");
    ASSERT_EQ(lockAcMsgMutex(), 1);
    std::atomic<int> sent{-1};
    std::thread t([&] { sent = cgi_send_msg(req.p); });
    EXPECT_FALSE(srv.next(300ms)) << "request sent while send_msg_mutex was held";
    EXPECT_EQ(unlockAcMsgMutex(), 1);
    EXPECT_TRUE(srv.next());
    t.join();
    EXPECT_EQ(sent, 20);
}

TEST(CtlServer, SecondClientWaitsUntilTheFirstIsClosed)
{
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::vector<int> began;   // ap_num of each request, in the order handled
    TestServer srv([&](int, const Request &r) {
        std::unique_lock<std::mutex> lk(mu);
        began.push_back(r.bytes[6]);
        cv.notify_all();
        if (r.bytes[6] == 1)
            cv.wait(lk, [&] { return release; });
    });
    ASSERT_TRUE(srv.listening());
    auto began_count = [&] {
        std::lock_guard<std::mutex> lk(mu);
        return began.size();
    };

    int a = raw_connect();
    ASSERT_GE(a, 0);
    write_all(a, header("05 00", "00 00 00 00", "01 00"));
    ASSERT_TRUE(actest::wait_until([&] { return began_count() == 1; }));

    // B is accepted into the backlog but not served while A's handler runs.
    int b = raw_connect();
    ASSERT_GE(b, 0);
    write_all(b, header("05 00", "00 00 00 00", "02 00"));
    EXPECT_FALSE(actest::wait_until([&] { return began_count() > 1; }, 300ms));
    EXPECT_FALSE(read_to_eof(a, 50ms)) << "first connection closed before its handler ended";

    {
        std::lock_guard<std::mutex> lk(mu);
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(read_to_eof(a));
    auto r1 = srv.next();
    auto r2 = srv.next();
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->bytes[6], 1);
    EXPECT_EQ(r2->bytes[6], 2);
    EXPECT_EQ(began, (std::vector<int>{1, 2}));
    ::close(a);
    ::close(b);
}
