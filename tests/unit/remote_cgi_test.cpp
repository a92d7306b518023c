// apremoted's control-socket side: the thread ends with the daemon's loops
// and closes its socket, and the table of what relays await from their
// slaves (answers by slave, sequence number and code; pictures by slave and
// count) takes nothing it was not asked for.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_test_support.h"
#include "cgi_handle.h"
#include "remote_ac_msg.h"
#include "remote_await.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The daemon reads the root once, on first use: set before that.
actest::ScratchRoot &root()
{
    static actest::ScratchRoot r;
    static const bool set = ::setenv("AC_ROOT", r.dir().c_str(), 1) == 0;
    (void)set;
    return r;
}

bool can_connect(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

TEST(RemoteCgiThread, EndsWithTheDaemonsLoopsAndClosesItsSocket)
{
    // The root first: the thread binds the socket under it.
    const std::string sock = root().path("/var/ac_socket");
    ASSERT_EQ(sem_init(&p_remote[P_CGI].sem, 0, 0), 0);
    __atomic_store_n(&keep_loop, 1, __ATOMIC_SEQ_CST);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, cgi_handle_thread, nullptr), 0);
    ASSERT_TRUE(actest::wait_until([&] { return can_connect(sock); }));

    __atomic_store_n(&keep_loop, 0, __ATOMIC_SEQ_CST);
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 60;
    const int joined = pthread_timedjoin_np(t, nullptr, &until);
    __atomic_store_n(&keep_loop, 1, __ATOMIC_SEQ_CST);
    ASSERT_EQ(joined, 0) << "the control-socket thread did not end";
    EXPECT_FALSE(can_connect(sock));
    // The main thread is woken to see the loops end.
    EXPECT_EQ(sem_trywait(&p_remote[P_CGI].sem), 0);
}

// A relayed control message: the 20-byte header with this ac_msg_type.
Bytes relayed(uint16_t type)
{
    Bytes m(20, 0);
    m[4] = uint8_t(type);
    m[5] = uint8_t(type >> 8);
    return m;
}

TEST(RemoteAwait, WhatARelayBringsBack)
{
    struct Case {
        uint16_t type;
        bool answer_at_once;
        bool answer;
        int pictures;
    } cases[] = {
        {104, false, true, 0},   // relay and wait: the answer
        {19, false, true, 0},
        {97, false, false, 7},   // an ad's page, logo, QR code, four pictures
        {0x0161, false, false, 5}, // sub-option set: the WeChat page's five
        {0x0261, false, false, 5},
        {145, false, true, 1},   // the access-code record and its logo
        {96, false, false, 0},   // not waited for, no pictures
        {98, false, false, 0},
        {101, true, false, 0},   // answer at once: only acknowledged
        {97, true, false, 0},
    };
    for (const Case &c : cases) {
        const Bytes m = relayed(c.type);
        const relay_expect e = relay_expectation(m.data(), m.size(), c.answer_at_once);
        EXPECT_EQ(e.answer, c.answer) << std::hex << c.type;
        EXPECT_EQ(e.pictures, c.pictures) << std::hex << c.type;
    }
    EXPECT_EQ(relay_expectation(nullptr, 0, false).answer, false);
    const Bytes shorter(19, 0);
    EXPECT_EQ(relay_expectation(shorter.data(), shorter.size(), false).answer, false);
}

const uint8_t kA[4] = {10, 0, 0, 1};
const uint8_t kB[4] = {10, 0, 0, 2};

bool take_answer(const uint8_t ip[4], uint16_t port, uint16_t seq, uint16_t type)
{
    ac_lock_guard hold(g_cgi_recieve_msg_queue_lock);
    return remote_await_take_answer(ip, port, seq, type);
}

TEST(RemoteAwait, AnAnswerIsTakenOnceFromTheSlaveAskedUnderItsNumberAndCode)
{
    remote_await_clear();
    remote_await_relay(kA, 4000, 77, 104, {true, 0});
    EXPECT_FALSE(take_answer(kB, 4000, 77, 104));  // another slave
    EXPECT_FALSE(take_answer(kA, 4001, 77, 104));  // another link of the address
    EXPECT_FALSE(take_answer(kA, 4000, 78, 104));  // another number
    EXPECT_FALSE(take_answer(kA, 4000, 77, 105));  // another code
    EXPECT_TRUE(take_answer(kA, 4000, 77, 104));
    EXPECT_FALSE(take_answer(kA, 4000, 77, 104));  // only once
    // Nothing relayed, nothing awaited.
    remote_await_relay(kA, 4000, 79, 96, {false, 0});
    EXPECT_FALSE(take_answer(kA, 4000, 79, 96));
}

TEST(RemoteAwait, PicturesAreCountedPerSlave)
{
    remote_await_clear();
    EXPECT_FALSE(remote_await_take_picture(kA, 4000));
    remote_await_relay(kA, 4000, 1, 97, {false, 7});
    remote_await_relay(kA, 4000, 2, 145, {true, 1});
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(remote_await_take_picture(kA, 4000)) << i;
    EXPECT_FALSE(remote_await_take_picture(kA, 4000));
    EXPECT_FALSE(remote_await_take_picture(kB, 4000));
    // The answer of 145 is still awaited after its picture came.
    EXPECT_TRUE(take_answer(kA, 4000, 2, 145));
}

TEST(RemoteAwait, TheTableHoldsAtMostItsSizeTheNewestWin)
{
    remote_await_clear();
    for (uint16_t seq = 0; seq < REMOTE_AWAIT_MAX + 10; seq++)
        remote_await_relay(kA, 4000, seq, 104, {true, 0});
    int kept = 0;
    for (uint16_t seq = 0; seq < REMOTE_AWAIT_MAX + 10; seq++)
        kept += take_answer(kA, 4000, seq, 104) ? 1 : 0;
    EXPECT_EQ(kept, REMOTE_AWAIT_MAX);
    remote_await_relay(kA, 4000, 500, 104, {true, 0});
    EXPECT_TRUE(take_answer(kA, 4000, 500, 104));
}

} // namespace
