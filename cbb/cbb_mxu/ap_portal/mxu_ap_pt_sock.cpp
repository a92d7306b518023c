/*
 * The portal kernel module's netlink link (one 30720-byte message per socket)
 * and the local portal service's socket.
 */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "ac_env.h"
#include "libcommon.h"
#include "mxu_ap_pt_sock.h"
#include "mxu_export.h"
#include "mxu_interpose.h"
#include "plat_netlink.h"
#include "portal_kernel.h"
#include "portal_parse.h"

namespace mxu_portal {

namespace {

constexpr int kAnswerWaitMs = 2000;
constexpr int kSvrWaitSecs = 2;
// Records start after the 16-byte netlink header and the 4-byte count that follows it.
constexpr size_t kInfoOffset = 20;
constexpr size_t kInfoSize = sizeof(MXU_PORTAL_INFO);

// The array this library last put into portal_info; freed when a later fetch
// replaces it, as long as nobody pointed portal_info elsewhere meanwhile.
std::mutex g_info_lock;
MXU_PORTAL_INFO *g_last_info = nullptr;

void put_u32(uint8_t *p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

void put_u16(uint8_t *p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

// A portal-check record's exchange waits at most this long in all.
int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the kernel's answer into buf. Datagrams from any sender but the
// kernel are dropped. The count received, or -1 (time-out or failure).
ssize_t wait_kernel_answer(int fd, uint8_t *buf)
{
    // A fixed end point rather than a new 2000 ms per poll: interrupted waits and dropped
    // datagrams go round the loop again but cannot prolong the exchange.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    for (;;) {
        const int left = remaining_ms(deadline);
        if (left <= 0)
            return -1;
        struct pollfd p = {fd, POLLIN, 0};
        const int r = ::poll(&p, 1, left);
        if (r <= 0) {
            if (r < 0 && errno == EINTR)
                continue;
            return -1;
        }
        if (!(p.revents & POLLIN))
            continue;
        // The kernel's port id is 0, so starting from 1 means a sender that was not filled in is
        // not taken for the kernel.
        uint32_t peer = 1;
        const ssize_t n = nl_recv(fd, buf, MXU_PORTAL_NL_MSG_LEN, MSG_DONTWAIT, &peer);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            std::printf("Fail to recv msg:%s(%d)\n", std::strerror(errno), errno);
            return -1;
        }
        if (peer != 0) {
            AC_ERR("portal answer from port id %u, not the kernel: dropped\n", peer);
            continue;
        }
        return n;
    }
}

// Sends a list or removal request and takes the records of the answer:
// count set (0 allowed), portal_info replaced when it is not 0. 0 or 255.
int exchange_with_kernel(uint8_t *buf, int *count)
{
    const int fd = create_ap_portal_soket(buf, mxu_portal_nl_pending_type(buf));
    if (fd < 0)
        return MXU_PORTAL_FAIL;
    if (portal_talking_with_kernel(fd, buf) != 0) {
        nl_close(fd);
        return MXU_PORTAL_FAIL;
    }
    // Cleared so that bytes of the request cannot be read as part of a shorter answer.
    std::memset(buf, 0, MXU_PORTAL_NL_MSG_LEN);
    const ssize_t got = wait_kernel_answer(fd, buf);
    nl_close(fd);
    if (got < 0)
        return MXU_PORTAL_FAIL;
    return take_kernel_answer(buf, static_cast<size_t>(got), count);
}

// For requests without an answer: one zeroed message, one socket, closed right after sending. A
// null payload sends zeros in its place. size must leave room for the header within
// MXU_PORTAL_NL_MSG_LEN.
int send_one(uint16_t type, const void *payload, size_t size)
{
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[MXU_PORTAL_NL_MSG_LEN]());
    if (!buf)
        return MXU_PORTAL_FAIL;
    const int fd = create_ap_portal_soket(buf.get(), type);
    if (fd < 0)
        return MXU_PORTAL_FAIL;
    if (payload && size)
        std::memcpy(buf.get() + MXU_PORTAL_NL_HDR_LEN, payload, size);
    portal_talking_with_kernel(fd, buf.get());
    nl_close(fd);
    return MXU_PORTAL_OK;
}

} // namespace

// Copies the answer's records into a fresh array and makes portal_info point to it. With a count
// of 0 portal_info is left as it was, so readers must go by the count first.
int take_kernel_answer(const uint8_t *buf, size_t got, int *count)
{
    uint32_t n = 0;
    if (got >= kInfoOffset)
        std::memcpy(&n, buf + MXU_PORTAL_NL_HDR_LEN, 4);
    // The count is the peer's word: no more than fits and was received.
    const size_t received = got >= kInfoOffset ? (got - kInfoOffset) / kInfoSize : 0;
    if (n > MXU_PORTAL_NL_INFO_MAX)
        n = MXU_PORTAL_NL_INFO_MAX;
    // The division counts whole records, so a partly received one is dropped: a stated count of 5
    // with bytes for three and a half records gives 3.
    if (n > received)
        n = static_cast<uint32_t>(received);
    *count = static_cast<int>(n);
    if (n == 0)
        return MXU_PORTAL_OK;
    // calloc pairs with the free below; the array must not be released with delete.
    auto *arr = static_cast<MXU_PORTAL_INFO *>(std::calloc(n, kInfoSize));
    if (!arr) {
        AC_DBG("alloc memery is fail\n");
        return MXU_PORTAL_FAIL;
    }
    std::memcpy(arr, buf + kInfoOffset, n * kInfoSize);
    // The lock covers reading, replacing and freeing together, so two fetches cannot free the same
    // array. A pointer that a caller took from portal_info may be dead after the next fetch that
    // brings records.
    std::lock_guard<std::mutex> hold(g_info_lock);
    MXU_PORTAL_INFO *old = portal_info;
    portal_info = arr;
    if (g_last_info && old == g_last_info)
        std::free(g_last_info);
    g_last_info = arr;
    return MXU_PORTAL_OK;
}

// Reads the type field of the netlink header, two bytes at offset 4 in host byte order, where the
// removal and list requests put it.
uint16_t mxu_portal_nl_pending_type(const uint8_t *buf)
{
    uint16_t t;
    std::memcpy(&t, buf + 4, 2);
    return t;
}

// Writes the 16 header bytes and returns an open socket that the caller closes with nl_close. On
// -1 buf has not been touched.
int create_ap_portal_soket(uint8_t *buf, uint16_t type)
{
    // The payload may already be in place (removal, list request): keep it.
    const int fd = nl_open(MXU_PORTAL_NETLINK);
    if (fd < 0) {
        AC_DBG("create sock is fail\n");
        return -1;
    }
    // The length is that of the whole fixed-size message, whatever the payload takes up, and
    // portal_talking_with_kernel sends exactly that many bytes, so buf must be that long.
    put_u32(buf, MXU_PORTAL_NL_MSG_LEN);
    put_u16(buf + 4, type);
    put_u16(buf + 6, 1);   // request
    put_u32(buf + 8, 0);
    put_u32(buf + 12, static_cast<uint32_t>(::getpid()));
    return fd;
}

int portal_talking_with_kernel(int fd, const uint8_t *buf)
{
    if (nl_send_to_kernel(fd, buf, MXU_PORTAL_NL_MSG_LEN) < 0) {
        std::printf("Fail to send out msg:%s(%d)\n", std::strerror(errno), errno);
        return -1;
    }
    return 0;
}

int set_ap_portal_stop(const void *payload)
{
    return send_one(MXU_PORTAL_NL_START_STOP, payload, MXU_PORTAL_NL_START_LEN);
}

// The module is loaded before the message is sent, because its netlink protocol has no receiver
// until then. The payload has the same length as for a stop.
int set_ap_portal_start(const void *payload)
{
    // Loading a module that is in already fails harmlessly.
    doSystemCmd("insmod /lib/modules/ap_portal.ko");
    return send_one(MXU_PORTAL_NL_START_STOP, payload, MXU_PORTAL_NL_START_LEN);
}

int ap_portal_user_add(const MXU_PORTAL_INFO *info)
{
    return send_one(MXU_PORTAL_NL_USER_ADD, info, sizeof *info);
}

int ap_portal_set_url(const void *payload)
{
    return send_one(MXU_PORTAL_NL_SET_URL, payload, MXU_PORTAL_NL_URL_LEN);
}

int ap_portal_set_limit(const MXU_AUTH_LIMIT *limit)
{
    return send_one(MXU_PORTAL_NL_SET_LIMIT, limit, sizeof *limit);
}

int set_ap_portal_tmp_auth(const MXU_PORTAL_INFO *info)
{
    return send_one(MXU_PORTAL_NL_TMP_AUTH, info, sizeof *info);
}

} // namespace mxu_portal

using namespace mxu_portal;

extern "C" {

// kind decides how payload is read, so the two must belong together. Kinds 3 and 4 do the same
// thing, a kind without a case is ignored, and the result is 0 whatever happened.
MXU_API int mxu_ap_portal_handle(unsigned int kind, const void *payload)
{
    switch (kind) {
    case 0:
        set_ap_portal_stop(payload);
        break;
    case 1:
        set_ap_portal_start(payload);
        break;
    case 3:
    case 4:
        ap_portal_user_add(static_cast<const MXU_PORTAL_INFO *>(payload));
        break;
    case 5:
        ap_portal_set_url(payload);
        break;
    case 6:
        ap_portal_set_limit(static_cast<const MXU_AUTH_LIMIT *>(payload));
        break;
    case 7:
        set_ap_portal_tmp_auth(static_cast<const MXU_PORTAL_INFO *>(payload));
        break;
    default:
        break;
    }
    return 0;
}

MXU_API int mxu_ap_portal_del_mac(int n, const uint8_t *macs, int type)
{
    // The upper limit keeps the MAC list inside the message. macs may be null only when n is 0.
    if (n < 0 || n > MXU_PORTAL_NL_DEL_MAX || (n > 0 && !macs))
        return MXU_PORTAL_FAIL;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[MXU_PORTAL_NL_MSG_LEN]());
    if (!buf)
        return MXU_PORTAL_FAIL;
    put_u16(buf.get() + 4, static_cast<uint16_t>(type));
    // The payload is the count followed by six bytes for each MAC: three addresses take 4 + 18 =
    // 22 bytes after the header.
    put_u32(buf.get() + MXU_PORTAL_NL_HDR_LEN, static_cast<uint32_t>(n));
    if (n > 0)
        std::memcpy(buf.get() + MXU_PORTAL_NL_HDR_LEN + 4, macs, 6 * static_cast<size_t>(n));
    int count = 0;
    // An answer without records counts as failure. One with records also replaces portal_info, so
    // a removal ends the life of the array from an earlier node fetch.
    if (exchange_with_kernel(buf.get(), &count) != MXU_PORTAL_OK || count == 0)
        return MXU_PORTAL_FAIL;
    return MXU_PORTAL_OK;
}

MXU_API int mxu_ap_portal_get_node_info(int *count)
{
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[MXU_PORTAL_NL_MSG_LEN]());
    if (!buf || !count)
        return MXU_PORTAL_FAIL;
    put_u16(buf.get() + 4, MXU_PORTAL_NL_GET_NODES);
    // A local count, because the exchange may set it and still fail when memory runs out; *count
    // changes only on success.
    int n = 0;
    if (exchange_with_kernel(buf.get(), &n) != MXU_PORTAL_OK)
        return MXU_PORTAL_FAIL;
    *count = n;
    return MXU_PORTAL_OK;
}

// Sends the record to the local service and overwrites msg with the reply. Any failure returns
// MXU_PORTAL_FAIL with msg as it was, since the reply is first gathered in a separate buffer.
MXU_API int mxu_connect_with_ap_mng_svr(AP_PT_MSG *msg)
{
    if (!msg)
        return MXU_PORTAL_FAIL;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("create the socket error\n");
        return MXU_PORTAL_FAIL;
    }
    int rc = MXU_PORTAL_FAIL;
    // The single-pass loop lets each failing step break to the one close below.
    do {
        // A listener that never accepts must not hold the caller: connect and
        // write wait no longer than the answer does.
        const struct timeval tv = {kSvrWaitSecs, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        struct sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        if (ac_path(sa.sun_path, sizeof sa.sun_path, MXU_AP_PORTAL_SVR_SOCKET) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            std::printf("connect the server error\n");
            break;
        }
        // Anyone may bind the name in /tmp: the record (the client's name,
        // password, phone number) goes only to root's or our own service.
        struct ucred cred {};
        socklen_t cl = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 || cl != sizeof cred) {
            AC_ERR("portal service %s: no peer credentials: %s\n", MXU_AP_PORTAL_SVR_SOCKET,
                   std::strerror(errno));
            break;
        }
        if (cred.uid != 0 && cred.uid != ::geteuid()) {
            AC_ERR("portal service %s runs as uid %u, neither root nor this process's user: "
                   "nothing sent\n",
                   MXU_AP_PORTAL_SVR_SOCKET, static_cast<unsigned>(cred.uid));
            break;
        }
        // MSG_NOSIGNAL makes a service that has closed its end show up as an error here instead of
        // a SIGPIPE that would end the process. A partial write counts as failure.
        if (::send(fd, msg, sizeof *msg, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof *msg)) {
            std::printf("write to server error\n");
            break;
        }
        struct pollfd p = {fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kSvrWaitSecs * 1000);
        if (r == 0) {
            AC_ERR("slelect is  timeout %d\n", r);
            break;
        }
        if (r < 0) {
            AC_ERR("slelect return error %d\n", r);
            break;
        }
        uint8_t answer[sizeof(AP_PT_MSG)] = {0};
        // 0 means the service closed the connection without a reply and is treated like an error.
        // MSG_DONTWAIT keeps the wait limited to the poll above.
        const ssize_t n = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
        if (n <= 0) {
            std::printf("recv mac list error or server close the socket\n");
            break;
        }
        std::memcpy(msg, answer, sizeof answer);
        rc = MXU_PORTAL_OK;
    } while (false);
    ::close(fd);
    return rc;
}

} // extern "C"
