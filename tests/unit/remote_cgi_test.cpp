// apremoted's control-socket side: the thread ends with the daemon's loops
// and closes its socket.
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

namespace {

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
    ASSERT_TRUE(actest::wait_until([&] { return can_connect(sock); }, std::chrono::seconds(30)));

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

} // namespace
