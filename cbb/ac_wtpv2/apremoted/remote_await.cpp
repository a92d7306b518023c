/*
 * The relays whose answers and pictures apremoted awaits (remote_await.h).
 * A small fixed table: relays come from the web interface, one connection
 * at a time, and each is awaited for a few seconds only.
 */
#include "remote_await.h"

#include <string.h>
#include <sys/time.h>

#include "cgi_socket_handle.h"
#include "config_ap_type.h"
#include "remote_udp.h"

namespace {

// An entry is live while used is set, the deadline in until has not passed and something is still
// owed: the answer, or one or more pictures. seq and msg_type matter for the answer only; pictures
// are matched by address and port alone.
struct awaited {
    bool used;
    uint8_t ip[4];
    uint16_t port;
    uint16_t seq;
    uint16_t msg_type;
    bool answer;
    uint8_t pictures;
    struct timeval until;
};

awaited g_awaited[REMOTE_AWAIT_MAX] GUARDED_BY(g_cgi_recieve_msg_queue_lock);

bool same_slave(const awaited &a, const uint8_t ip[4], uint16_t port)
{
    return a.port == port && memcmp(a.ip, ip, 4) == 0;
}

/* Frees entries past their time or with nothing left to await. */
void prune(void) REQUIRES(g_cgi_recieve_msg_queue_lock)
{
    for (awaited &a : g_awaited) {
        if (a.used && ((!a.answer && a.pictures == 0) || remote_deadline_passed(&a.until)))
            a.used = false;
    }
}

bool earlier(const struct timeval &x, const struct timeval &y)
{
    return x.tv_sec < y.tv_sec || (x.tv_sec == y.tv_sec && x.tv_usec < y.tv_usec);
}

} // namespace

relay_expect relay_expectation(const uint8_t *msg, size_t msg_len, bool answer_at_once)
{
    relay_expect e{false, 0};
    if (!msg || msg_len < AC_MSG_HDR_LEN)
        return e;
    // Copied out with memcpy because msg need not be aligned for a uint16_t. The low byte is the
    // request code and the high byte is sub: 0x0105 gives code 5 and sub 1.
    uint16_t type;
    memcpy(&type, msg + offsetof(AC_MSG_PKT, ac_msg_type), sizeof type);
    const int code = type & 0xFF;
    const int sub = type >> 8;
    // An answer-at-once request is only acknowledged.
    if (answer_at_once)
        return e;
    switch (code) {
    case GET_REMOTE_AD_IMAGES_REQ:
        // The web client does not wait for its answer.
        e.pictures = sub ? REMOTE_WECHAT_PICTURES : REMOTE_AD_PICTURES;
        break;
    case GET_REMOTE_ALL_AD_IMAGES_REQ:
    case GET_REMOTE_LOST_AD_IMAGES_REQ:
        break;
    case GET_PORTAL_ACCESS_CODE_INFO:
        e.answer = true;
        e.pictures = REMOTE_ACCESS_CODE_PICTURES;
        break;
    default:
        e.answer = true;
        break;
    }
    return e;
}

void remote_await_relay(const uint8_t ip[4], uint16_t port, uint16_t seq, uint16_t msg_type, relay_expect e)
{
    if (!e.answer && e.pictures == 0)
        return;
    awaited a{};
    a.used = true;
    memcpy(a.ip, ip, 4);
    a.port = port;
    a.seq = seq;
    a.msg_type = msg_type;
    a.answer = e.answer;
    a.pictures = e.pictures;
    remote_deadline_in(&a.until, REMOTE_AWAIT_SECS, 0);

    ac_lock_guard hold(g_cgi_recieve_msg_queue_lock);
    prune();
    // A free slot wins at once. In a full table slot ends on the entry whose deadline comes first,
    // and that one is overwritten: with 3, 1 and 2 seconds left, the second goes.
    awaited *slot = nullptr;
    for (awaited &x : g_awaited) {
        if (!x.used) {
            slot = &x;
            break;
        }
        if (!slot || earlier(x.until, slot->until))
            slot = &x;
    }
    *slot = a;
}

// Takes no lock itself: the caller must already hold g_cgi_recieve_msg_queue_lock, which prune and
// the table need. A match clears only the answer, so an entry that still awaits pictures stays.
bool remote_await_take_answer(const uint8_t ip[4], uint16_t port, uint16_t seq, uint16_t msg_type)
{
    prune();
    for (awaited &a : g_awaited) {
        if (a.used && a.answer && a.seq == seq && a.msg_type == msg_type && same_slave(a, ip, port)) {
            a.answer = false;
            prune();
            return true;
        }
    }
    return false;
}

// Each call uses up one picture of the first matching entry in table order. An entry for 2
// pictures admits two calls within its time, and a third returns false unless another live entry
// names the same slave.
bool remote_await_take_picture(const uint8_t ip[4], uint16_t port)
{
    ac_lock_guard hold(g_cgi_recieve_msg_queue_lock);
    prune();
    for (awaited &a : g_awaited) {
        if (a.used && a.pictures > 0 && same_slave(a, ip, port)) {
            a.pictures--;
            prune();
            return true;
        }
    }
    return false;
}

void remote_await_clear(void)
{
    ac_lock_guard hold(g_cgi_recieve_msg_queue_lock);
    for (awaited &a : g_awaited)
        a.used = false;
}
