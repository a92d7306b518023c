/*
 * The master end of the AC link: listener, link slots, the receive thread
 * and sending (remote_udp.h). The packet handlers are in
 * remote_udp_handlers.cpp.
 *
 * Every link is read without blocking: each select round reads what a
 * readable link holds, at most one packet per link, into that link's own
 * reassembly state, so a slave that trickles its bytes delays nobody else,
 * then takes the connections pending on the listener (a bounded number).
 * Only the receive thread closes descriptors: another thread that drops a
 * link shuts it down and marks its slot, and the receive thread closes it at
 * the start of its next round, so a descriptor is never closed while it is
 * being read and its number reused under the reader.
 */
#include "remote_udp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "ac_env.h"
#include "ac_ratelimit.h"
#include "acwtp.h"
#include "acwtp_client_pkt.h"
#include "cfm.h"
#include "libcommon.h"
#include "remote_ac_mib.h"
#include "remote_ac_msg.h"

ac_mutex g_cli_fd_mutex;
TCP_INFO g_cli_fd[REMOTE_MAX_LINKS];
char g_local_ip[16];
int g_local_port = REMOTE_DEFAULT_PORT;
int g_remote_sock_fd = -1;

namespace {

constexpr int kBodySecs = 40;
constexpr int kSendWaitMs = 3000;
constexpr int kRcvBuf = 13500000;
/* Bytes one link may take in one round: a fast link cannot hog a round. */
constexpr size_t kReadPerRound = 65536;
/* All links' reassembly buffers together, so slaves cannot make the master
 * allocate without limit. When a packet needs more, the buffers kept by idle
 * links go first, then the link that has held a partial packet longest is
 * dropped: a link is never left unread while it is readable. */
constexpr size_t kRxBudget = 32u * 1024 * 1024;
/* Connections one round takes at most from the listener: as many as its
 * backlog holds, so a round empties what queued while the links were read
 * and honest connects are not dropped behind a full queue, yet the links of
 * joined slaves wait at most that many accepts (each a scan of the slots and
 * perhaps a close) before they are read again. */
constexpr int kAcceptsPerRound = REMOTE_MAX_LINKS;

uint8_t *uncompress_buf = nullptr;

/* Slots another thread dropped: closed by the receive thread. */
int g_dead_fd[REMOTE_MAX_LINKS] GUARDED_BY(g_cli_fd_mutex);
/* Accepts so far: a slot's `accepted` orders the links by age. */
uint64_t g_accepts GUARDED_BY(g_cli_fd_mutex) = 0;

/* Reassembly state of one link; the receive thread's alone. */
struct link_rx {
    int fd = -1;
    uint8_t hdr[AC_LINK_HDR_LEN];
    size_t have = 0;      /* bytes of the packet so far */
    size_t total = 0;     /* 32 + msg_len once the header is complete */
    size_t need = 0;      /* buffer for the packet and its inflated data */
    uint8_t *body = nullptr;
    size_t cap = 0;
    struct timeval deadline {}; /* the packet's; set at its first byte */
    bool started = false;
    uint64_t turn = 0; /* when the link was last read, or accepted */
};
link_rx g_rx[REMOTE_MAX_LINKS];
size_t g_rx_bytes = 0;
/* The clock of the links' turns: one tick per read or accept. */
uint64_t g_turn = 0;

/* The receive thread's limit for lines about refused link input. */
ac_ratelimit g_refused_rl;

void rx_free(link_rx &r)
{
    free(r.body);
    g_rx_bytes -= r.cap;
    r.body = nullptr;
    r.cap = 0;
}

void rx_reset(link_rx &r, bool keep_buffer)
{
    r.have = 0;
    r.total = 0;
    r.need = 0;
    r.started = false;
    if (!keep_buffer || r.cap > kReadPerRound)
        rx_free(r);
}

void slot_clear(TCP_INFO &s) REQUIRES(g_cli_fd_mutex)
{
    memset(&s, 0, sizeof s);
    s.fd = -1;
}

/* Drops a slot from any thread: shut down now, closed by the receive
 * thread. */
void slot_drop(int i) REQUIRES(g_cli_fd_mutex)
{
    TCP_INFO &s = g_cli_fd[i];
    if (s.fd >= 0) {
        shutdown(s.fd, SHUT_RDWR);
        g_dead_fd[i] = s.fd + 1;
    }
    slot_clear(s);
}

/* Receive thread, after it closed fd: its registration check goes too, so
 * the message timer list holds one check per open link at most, however
 * many connections come and go. */
void forget_check(int fd)
{
    remote_ac_msged_untimeout(check_fd_timeout, fd);
}

/* Receive thread: closes the descriptors of dropped slots. */
void reap_dead(void)
{
    int closed[REMOTE_MAX_LINKS];
    int n = 0;
    {
        ac_lock_guard hold(g_cli_fd_mutex);
        for (int i = 0; i < REMOTE_MAX_LINKS; i++) {
            if (g_dead_fd[i]) {
                close(g_dead_fd[i] - 1);
                closed[n++] = g_dead_fd[i] - 1;
                g_dead_fd[i] = 0;
                rx_reset(g_rx[i], false);
                g_rx[i].fd = -1;
            }
        }
    }
    for (int k = 0; k < n; k++)
        forget_check(closed[k]);
}

/* Receive thread: closes slot i and forgets its partial packet; returns
 * the descriptor it closed (-1: none), whose check the caller forgets once
 * the lock is released. */
int slot_close_locked(int i) REQUIRES(g_cli_fd_mutex)
{
    const int fd = g_cli_fd[i].fd;
    if (fd >= 0)
        close(fd);
    slot_clear(g_cli_fd[i]);
    rx_reset(g_rx[i], false);
    g_rx[i].fd = -1;
    return fd;
}

/* Receive thread: closes a slot itself. */
void slot_close_own(int i)
{
    int fd;
    {
        ac_lock_guard hold(g_cli_fd_mutex);
        fd = slot_close_locked(i);
    }
    if (fd >= 0)
        forget_check(fd);
}

/*
 * The slot whose link gives way to a new connection from `addr` (network
 * order): the oldest unjoined link of the address holding the most unjoined
 * links, the new connection counted with its own address. Of addresses
 * holding equally many, the one whose oldest unjoined link is oldest gives
 * way. A peer flooding from a few addresses thus displaces its own links,
 * and a slave joining from an address of its own keeps its slot while it
 * joins. -1: a slave joined on every link. Runs for each connection of a
 * flood: one pass over the slots, the addresses tallied in a small table.
 */
int displaced_slot(uint32_t addr) REQUIRES(g_cli_fd_mutex)
{
    struct tally {
        uint32_t addr;
        int count;
        int oldest; /* slot */
    };
    constexpr unsigned kBuckets = 2 * REMOTE_MAX_LINKS; /* a power of two, never full */
    tally t[kBuckets];
    for (tally &e : t)
        e.count = 0;
    unsigned seen[REMOTE_MAX_LINKS];
    int n = 0;
    for (int i = 0; i < REMOTE_MAX_LINKS; i++) {
        const TCP_INFO &s = g_cli_fd[i];
        if (!s.used || s.fd < 0 || s.joined)
            continue;
        unsigned h = (s.addr * 2654435761u) >> 24;
        while (t[h].count && t[h].addr != s.addr)
            h = (h + 1) % kBuckets;
        if (!t[h].count) {
            t[h] = {s.addr, 0, i};
            seen[n++] = h;
        }
        t[h].count++;
        if (s.accepted < g_cli_fd[t[h].oldest].accepted)
            t[h].oldest = i;
    }
    int best = -1, best_count = 0;
    for (int k = 0; k < n; k++) {
        const tally &e = t[seen[k]];
        const int count = e.count + (e.addr == addr ? 1 : 0);
        if (count > best_count ||
            (count == best_count && g_cli_fd[e.oldest].accepted < g_cli_fd[best].accepted)) {
            best = e.oldest;
            best_count = count;
        }
    }
    return best;
}

/*
 * Receive thread, every slot taken when a connection from `addr` comes:
 * frees one for it. Slots other threads dropped since the round began go
 * first; failing those, an unjoined link gives way (displaced_slot; closed
 * here, its partial packet and registration check with it), so peers that
 * connect and never join cannot keep slaves out. A link a slave joined on
 * never gives way: false when every slot holds one.
 */
bool free_slot_for_new_link(uint32_t addr)
{
    reap_dead();
    int fd;
    char ip[16];
    uint16_t port;
    {
        ac_lock_guard hold(g_cli_fd_mutex);
        for (int i = 0; i < REMOTE_MAX_LINKS; i++) {
            const TCP_INFO &s = g_cli_fd[i];
            if (s.fd == -1 && !s.used && !g_dead_fd[i])
                return true;
        }
        const int victim = displaced_slot(addr);
        if (victim < 0)
            return false;
        memcpy(ip, g_cli_fd[victim].ip, sizeof ip);
        port = g_cli_fd[victim].port;
        fd = slot_close_locked(victim);
    }
    forget_check(fd);
    if (remote_peer_line())
        AC_ERR("all %d link slots taken: fd=%d,ip(%s) port(%d), the oldest link without a slave of the address "
               "holding the most such links, closed for a new link\n",
               REMOTE_MAX_LINKS, fd, ip, port);
    return true;
}

/* A whole packet is in r.body: trailer, checks, routing. */
void packet_done(int i, link_rx &r)
{
    char ip[16];
    uint16_t port;
    {
        ac_lock_guard hold(g_cli_fd_mutex);
        if (g_cli_fd[i].fd != r.fd)
            return;
        memcpy(ip, g_cli_fd[i].ip, sizeof ip);
        port = g_cli_fd[i].port;
    }
    uint8_t *buf = r.body;
    if (buf[r.total - 2] != AC_LINK_TRAILER_BYTE || buf[r.total - 1] != AC_LINK_TRAILER_BYTE)
        return;
    ac_udp_pkt hdr;
    memcpy(&hdr, buf, sizeof hdr);
    hdr.msg_len -= AC_LINK_TRAILER_LEN;
    memcpy(buf, &hdr, sizeof hdr);
    buf[r.total - 2] = 0;
    buf[r.total - 1] = 0;
    if (remote_link_data_check(buf, r.cap, uncompress_buf) != AC_RET_OK)
        return;
    udp_queue_in(ip, port, reinterpret_cast<ac_udp_pkt *>(buf));
}

/* Link i's peer closed or its connection failed: the slot is free at once,
 * for the next slave. */
void link_gone(int i)
{
    if (remote_peer_line())
        AC_COLOUR("1;31", "%s[%d]fail_times:%d,j:%d\n", __func__, __LINE__, 1, i);
    slot_close_own(i);
}

bool deadline_before(const struct timeval &x, const struct timeval &y)
{
    return x.tv_sec < y.tv_sec || (x.tv_sec == y.tv_sec && x.tv_usec < y.tv_usec);
}

/*
 * Makes room in the budget for link i to hold `need` bytes: the buffers that
 * idle links keep go first, then links are dropped from the one that has
 * held a partial packet longest. False when link i itself was that link
 * (it is closed then).
 */
bool budget_for(int i, size_t need)
{
    link_rx &me = g_rx[i];
    auto short_by = [&] { return g_rx_bytes - me.cap + need > kRxBudget; };
    for (int k = 0; k < REMOTE_MAX_LINKS && short_by(); k++) {
        if (k != i && g_rx[k].body && !g_rx[k].started)
            rx_free(g_rx[k]);
    }
    while (short_by()) {
        int oldest = -1;
        for (int k = 0; k < REMOTE_MAX_LINKS; k++) {
            const link_rx &r = g_rx[k];
            if (r.fd >= 0 && r.started && r.body &&
                (oldest < 0 || deadline_before(r.deadline, g_rx[oldest].deadline)))
                oldest = k;
        }
        if (oldest < 0)
            oldest = i; /* nothing else to free: cannot happen within the limits */
        if (remote_peer_line())
            AC_ERR("reassembly buffers short: link of slot %d dropped, its partial packet was the oldest\n", oldest);
        slot_close_own(oldest);
        if (oldest == i)
            return false;
    }
    return true;
}

/* Reads what link i holds, at most one packet. True when a whole packet
 * was taken and handled. */
bool read_link(int i)
{
    link_rx &r = g_rx[i];
    TCP_INFO snapshot;
    {
        ac_lock_guard hold(g_cli_fd_mutex);
        snapshot = g_cli_fd[i];
    }
    if (snapshot.fd != r.fd)
        return false;
    if (r.have < AC_LINK_HDR_LEN) {
        ssize_t n = recv(r.fd, r.hdr + r.have, AC_LINK_HDR_LEN - r.have, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return false;
        if (n <= 0) {
            link_gone(i);
            return false;
        }
        const bool first = r.have == 0;
        r.have += static_cast<size_t>(n);
        if (first) {
            remote_deadline_in(&r.deadline, kBodySecs, 0);
            r.started = true;
            if (r.have < AC_LINK_HDR_LEN && remote_peer_line())
                AC_ERR("size error,read_len=%zd,size=%d\n", n, AC_LINK_HDR_LEN);
        }
        if (r.have >= 2 && (r.hdr[0] != AC_LINK_PROTO_TYPE || r.hdr[1] != 0)) {
            if (r.have < AC_LINK_HDR_LEN && remote_peer_line())
                AC_COLOUR("1;31", "%s[%d]begain buf not ok,%02x,%02x,%02x,%02x\n\n", __func__, __LINE__,
                          r.hdr[0], r.hdr[1], r.have > 4 ? r.hdr[4] : 0, r.have > 5 ? r.hdr[5] : 0);
            rx_reset(r, true);
            return false;
        }
        if (r.have < AC_LINK_HDR_LEN)
            return false;
        ac_udp_pkt hdr;
        memcpy(&hdr, r.hdr, sizeof hdr);
        if (hdr.msg_len < AC_LINK_TRAILER_LEN ||
            hdr.msg_len > REMOTE_RECV_BUF_LEN - AC_LINK_HDR_LEN) {
            rx_reset(r, true);
            return false;
        }
        r.total = AC_LINK_HDR_LEN + hdr.msg_len;
        // Inflated in place: room for the plain data too (a larger data_len
        // is refused by the check).
        r.need = r.total;
        if (hdr.data_len <= REMOTE_DATA_MAX && AC_LINK_HDR_LEN + hdr.data_len > r.need)
            r.need = AC_LINK_HDR_LEN + hdr.data_len;
    }
    if (!r.body || r.cap < r.need) {
        if (!budget_for(i, r.need))
            return false;
        auto *nb = static_cast<uint8_t *>(realloc(r.body, r.need));
        if (!nb) {
            // Left unread the link would stay readable for ever.
            AC_ERR("no memory for a packet of %zu bytes: link of slot %d dropped\n", r.need, i);
            slot_close_own(i);
            return false;
        }
        g_rx_bytes += r.need - r.cap;
        r.body = nb;
        r.cap = r.need;
    }
    if (r.have == AC_LINK_HDR_LEN)
        memcpy(r.body, r.hdr, AC_LINK_HDR_LEN);
    size_t want = r.total - r.have;
    if (want > kReadPerRound)
        want = kReadPerRound;
    ssize_t n = recv(r.fd, r.body + r.have, want, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return false;
    if (n <= 0) {
        link_gone(i); /* the packet is left incomplete */
        return false;
    }
    r.have += static_cast<size_t>(n);
    if (r.have < r.total)
        return false;
    packet_done(i, r);
    rx_reset(r, true);
    return true;
}

/*
 * Reads the links select found readable (`ready`: their descriptors when
 * the round began, `addr`: their source addresses), handling at most one
 * whole packet per source address. A packet is handled on this thread (an
 * upload's batch takes its transaction), so a peer with many links costs
 * another address's join one packet's time a round, not one per link. An
 * address's readable links are tried least recently read first until one
 * gives a whole packet, so they take turns: a readable link is read within
 * as many rounds as its address has readable links, whatever the links of
 * other addresses send. Addresses come in the order of their first
 * readable slot; an address with one readable link is read as before.
 */
void read_round(const int ready[], const uint32_t addr[], const fd_set &rd)
{
    int order[REMOTE_MAX_LINKS];
    int n = 0;
    for (int i = 0; i < REMOTE_MAX_LINKS; i++) {
        if (ready[i] >= 0 && g_rx[i].fd == ready[i] && FD_ISSET(ready[i], &rd))
            order[n++] = i;
    }
    // Each link takes the place of its address's first readable slot.
    int place[REMOTE_MAX_LINKS];
    std::sort(order, order + n, [&](int a, int b) { return addr[a] != addr[b] ? addr[a] < addr[b] : a < b; });
    for (int k = 0; k < n; k++) {
        const int i = order[k];
        place[i] = k > 0 && addr[i] == addr[order[k - 1]] ? place[order[k - 1]] : i;
    }
    std::sort(order, order + n,
              [&](int a, int b) { return place[a] != place[b] ? place[a] < place[b] : g_rx[a].turn < g_rx[b].turn; });
    bool served = false;
    for (int k = 0; k < n; k++) {
        const int i = order[k];
        if (k == 0 || place[i] != place[order[k - 1]])
            served = false;
        // A link closed meanwhile (another's read made room) is passed over.
        if (served || g_rx[i].fd != ready[i])
            continue;
        g_rx[i].turn = ++g_turn;
        served = read_link(i);
    }
}

/* Takes one pending connection; false when none is left to take now. */
bool accept_link(void)
{
    struct sockaddr_in peer {};
    socklen_t len = sizeof peer;
    int fd = accept4(g_remote_sock_fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EINTR || errno == ECONNABORTED))
        return true;
    if (fd < 0 && errno == EAGAIN)
        return false;
    if (fd < 1) {
        perror("accept");
        if (fd == 0)
            close(fd); /* not used, as a descriptor below 1 never is */
        return false;
    }
    // A peer may connect thousands of times a second: the line is limited.
    if (remote_peer_line())
        printf("%s,%d,accept=%d\n", __func__, __LINE__, fd);
    char ip[16];
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    const uint16_t port = ntohs(peer.sin_port);
    if (register_socket(fd, ip, port) == AC_RET_OK)
        return true;
    if (!free_slot_for_new_link(peer.sin_addr.s_addr) || register_socket(fd, ip, port) != AC_RET_OK)
        close(fd); /* every slot holds a joined slave */
    return true;
}

/* Whether a new link can have a slot: one is free or dropped, or holds a
 * link no slave joined on. */
bool room_for_link(void)
{
    ac_lock_guard hold(g_cli_fd_mutex);
    for (int i = 0; i < REMOTE_MAX_LINKS; i++) {
        const TCP_INFO &s = g_cli_fd[i];
        if (g_dead_fd[i] || (s.fd == -1 && !s.used) || (s.used && s.fd >= 0 && !s.joined))
            return true;
    }
    return false;
}

/* Takes what the listener holds, up to the round's bound. After the round's
 * first accept, only while a slot can be had: when joined slaves hold every
 * slot, the next round reads their links first, so those that closed
 * meanwhile free their slots for the connections still waiting. */
void accept_links(void)
{
    for (int k = 0; k < kAcceptsPerRound; k++) {
        if ((k > 0 && !room_for_link()) || !accept_link())
            return;
    }
}

} // namespace

void remote_deadline_in(struct timeval *t, long secs, long usecs)
{
    long ds = 0, dus = 0;
    ac_scale_delay(secs, usecs, &ds, &dus);
    ac_gettimeofday(t);
    long us = t->tv_usec + dus;
    t->tv_sec += ds + us / 1000000;
    t->tv_usec = us % 1000000;
}

bool remote_deadline_passed(const struct timeval *t)
{
    struct timeval now {};
    ac_gettimeofday(&now);
    return now.tv_sec > t->tv_sec || (now.tv_sec == t->tv_sec && now.tv_usec >= t->tv_usec);
}

bool remote_peer_line(void)
{
    unsigned held = 0;
    if (!ac_ratelimit_allow(&g_refused_rl, &held))
        return false;
    if (held)
        AC_ERR("%u lines about the slaves' input held back\n", held);
    return true;
}

int init_local_ip(void)
{
    const char *ifname = getLanIfName();
    char ip[LIBCOMMON_IP_TEXT_LEN] = {0};
    if (!ifname || !*ifname || getIfIp(ifname, ip) != 0 || !ip[0]) {
        AC_ERR("local_ip init error\n");
        return -1;
    }
    snprintf(g_local_ip, sizeof g_local_ip, "%s", ip);
    return 0;
}

int init_local_port(void)
{
    char val[64] = {0};
    g_local_port = REMOTE_DEFAULT_PORT;
    if (GetIniFileValue(REMOTE_PORT_FILE, "port", val, sizeof val) && strnlen(val, sizeof val) <= 32) {
        const int p = atoi(val);
        // A port outside 1..65535 cannot be bound; the default stands.
        if (p > 0 && p <= 65535)
            g_local_port = p;
    }
    return 0;
}

int init_udp_socket(void)
{
    // Not blocking: each round accepts until nothing is pending.
    g_remote_sock_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (g_remote_sock_fd < 0) {
        AC_ERR("socker create error.\n");
        perror("socket");
        AC_ERR("socket init error\n");
        return -1;
    }
    int on = 1;
    if (setsockopt(g_remote_sock_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        perror("setsockopt");
        AC_ERR("socket init error\n");
        close_socket();
        return -1;
    }
    int len = 0;
    socklen_t optlen = sizeof len;
    getsockopt(g_remote_sock_fd, SOL_SOCKET, SO_RCVBUF, &len, &optlen);
    printf("-------socket buf len=%d\n", len);
    int want = kRcvBuf;
    if (setsockopt(g_remote_sock_fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want) == 0)
        printf("set socket buf ok\n");
    optlen = sizeof len;
    getsockopt(g_remote_sock_fd, SOL_SOCKET, SO_RCVBUF, &len, &optlen);
    printf("-----after set socket buf,len=%d\n", len);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(g_local_port));
    if (inet_pton(AF_INET, g_local_ip, &addr.sin_addr) != 1 ||
        bind(g_remote_sock_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        perror("bind");
        AC_ERR("bind sock error\n");
        AC_ERR("socket init error\n");
        close_socket();
        return -1;
    }
    if (listen(g_remote_sock_fd, REMOTE_MAX_LINKS) != 0) {
        perror("listen");
        AC_ERR("listen error.\n");
        AC_ERR("socket init error\n");
        close_socket();
        return -1;
    }
    AC_DBG("AC link listening on %s:%d\n", g_local_ip, g_local_port);
    return 0;
}

int init_uncompress_buf(void)
{
    uncompress_buf = static_cast<uint8_t *>(calloc(1, REMOTE_UNCOMPRESS_BUF_LEN));
    if (!uncompress_buf) {
        AC_ERR("buf init error.\n");
        return -1;
    }
    ac_lock_guard hold(g_cli_fd_mutex);
    for (auto &s : g_cli_fd)
        slot_clear(s);
    return 0;
}

void close_socket(void)
{
    if (g_remote_sock_fd >= 0)
        close(g_remote_sock_fd);
    g_remote_sock_fd = -1;
}

int remote_sock_init(void)
{
    if (init_local_ip() != 0 || init_local_port() != 0 || init_udp_socket() != 0 || init_uncompress_buf() != 0)
        return -1;
    return 0;
}

int register_socket(int fd, const char *ip, uint16_t port)
{
    int i = 0;
    {
        ac_lock_guard hold(g_cli_fd_mutex);
        for (; i < REMOTE_MAX_LINKS; i++) {
            if (g_cli_fd[i].fd == -1 && !g_cli_fd[i].used && !g_dead_fd[i])
                break;
        }
        if (i == REMOTE_MAX_LINKS)
            return AC_RET_ERROR;
        TCP_INFO &s = g_cli_fd[i];
        s.used = 1;
        s.fd = fd;
        snprintf(s.ip, sizeof s.ip, "%s", ip);
        s.port = port;
        s.fail_times = 0;
        s.joined = 0;
        s.accepted = ++g_accepts;
        struct in_addr a {};
        s.addr = inet_pton(AF_INET, ip, &a) == 1 ? a.s_addr : 0;
    }
    rx_reset(g_rx[i], false);
    g_rx[i].fd = fd;
    // Its turn comes after those of its address's older links: a peer's
    // fresh links never go ahead of them.
    g_rx[i].turn = ++g_turn;
    remote_ac_msged_timeout(check_fd_timeout, fd, 20, 0);
    return AC_RET_OK;
}

void remote_link_joined(const uint8_t ip[4], uint16_t port)
{
    char text[16];
    remote_ip_text(ip, text);
    ac_lock_guard hold(g_cli_fd_mutex);
    for (int i = 0; i < REMOTE_MAX_LINKS; i++) {
        if (g_cli_fd[i].used && g_cli_fd[i].port == port && strcmp(g_cli_fd[i].ip, text) == 0)
            g_cli_fd[i].joined = 1;
    }
}

size_t remote_link_ports(const uint8_t ip[4], uint16_t *ports, size_t max)
{
    char text[16];
    remote_ip_text(ip, text);
    size_t n = 0;
    ac_lock_guard hold(g_cli_fd_mutex);
    for (int i = 0; i < REMOTE_MAX_LINKS && n < max; i++) {
        if (g_cli_fd[i].used && g_cli_fd[i].fd >= 0 && strcmp(g_cli_fd[i].ip, text) == 0)
            ports[n++] = g_cli_fd[i].port;
    }
    return n;
}

void unregister_fd(const char *ip, uint16_t port)
{
    ac_lock_guard hold(g_cli_fd_mutex);
    for (int i = 0; i < REMOTE_MAX_LINKS; i++) {
        if (g_cli_fd[i].used && g_cli_fd[i].port == port && strcmp(g_cli_fd[i].ip, ip) == 0)
            slot_drop(i);
    }
}

void unregister_fd_ip(const uint8_t ip[4], uint16_t port)
{
    char text[16];
    remote_ip_text(ip, text);
    unregister_fd(text, port);
}

void check_fd_timeout(int fd)
{
    char ip[16];
    uint16_t port;
    {
        ac_lock_guard hold(g_cli_fd_mutex);
        int i = 0;
        for (; i < REMOTE_MAX_LINKS; i++) {
            if (g_cli_fd[i].used && g_cli_fd[i].fd == fd)
                break;
        }
        if (i == REMOTE_MAX_LINKS)
            return;
        memcpy(ip, g_cli_fd[i].ip, sizeof ip);
        port = g_cli_fd[i].port;
    }
    // The registry lock comes before the slot lock: look up with neither held.
    uint8_t addr[4];
    ac_node_view v;
    const bool ok = remote_ip_parse(ip, addr) && ac_config_view(addr, port, &v) && ac_status_online(v.status);
    if (ok)
        return;
    AC_ERR("fd=%d,ip(%s) port(%d),time out.\n", fd, ip, port);
    ac_lock_guard hold(g_cli_fd_mutex);
    for (int i = 0; i < REMOTE_MAX_LINKS; i++) {
        if (g_cli_fd[i].used && g_cli_fd[i].fd == fd && g_cli_fd[i].port == port &&
            strcmp(g_cli_fd[i].ip, ip) == 0)
            slot_drop(i);
    }
}

int send_remote_udp_data(const uint8_t ip[4], uint16_t port, ac_udp_pkt *pkt)
{
    if (!pkt) {
        AC_ERR("error.\n");
        return AC_RET_NULL_POINTER;
    }
    uint32_t msg_len;
    memcpy(&msg_len, &pkt->msg_len, 4);
    uint8_t *tail = pkt->msg_data + msg_len;
    tail[0] = AC_LINK_TRAILER_BYTE;
    tail[1] = AC_LINK_TRAILER_BYTE;
    msg_len += AC_LINK_TRAILER_LEN;
    memcpy(&pkt->msg_len, &msg_len, 4);
    char text[16];
    remote_ip_text(ip, text);

    ac_lock_guard hold(g_cli_fd_mutex);
    int i = 0;
    for (; i < REMOTE_MAX_LINKS; i++) {
        if (g_cli_fd[i].used && g_cli_fd[i].port == port && strcmp(g_cli_fd[i].ip, text) == 0)
            break;
    }
    if (i == REMOTE_MAX_LINKS) {
        AC_ERR("can't find the target AC,ip[%s],port(%d),send data error.\n", text, port);
        return AC_RET_ERROR;
    }
    const int fd = g_cli_fd[i].fd;
    const auto *p = reinterpret_cast<const uint8_t *>(pkt);
    size_t left = AC_LINK_HDR_LEN + msg_len;
    // Bounded: a slave that stops reading cannot hold the senders for long;
    // a packet cut short would leave its stream out of step, so the link is
    // dropped then.
    struct timeval deadline {};
    remote_deadline_in(&deadline, 0, kSendWaitMs * 1000L);
    while (left > 0) {
        ssize_t n = send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && !remote_deadline_passed(&deadline)) {
            struct pollfd pf = {fd, POLLOUT, 0};
            poll(&pf, 1, 50);
            continue;
        }
        AC_ERR("msg send error.\n");
        slot_drop(i);
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

int remote_link_data_check(uint8_t *buf, size_t room, uint8_t *inflate_buf)
{
    if (!buf || room < AC_LINK_HDR_LEN)
        return AC_RET_ERROR;
    ac_udp_pkt hdr;
    memcpy(&hdr, buf, sizeof hdr);
    if (hdr.vendor != AC_LINK_VENDOR || hdr.proto_type != AC_LINK_PROTO_TYPE) {
        if (remote_peer_line())
            AC_COLOUR("1;31", "%s[%d]data check error.,%02x,%02x,%d,%d\n\n", __func__, __LINE__, hdr.vendor,
                      AC_LINK_VENDOR, hdr.proto_type, AC_LINK_PROTO_TYPE);
        return AC_RET_ERROR;
    }
    if (!ac_link_pkt_type_known(hdr.pkt_type)) {
        if (remote_peer_line())
            AC_ERR("data check error.\n");
        return AC_RET_ERROR;
    }
    const ac_link_payload_result rc = ac_link_payload_check(buf, room, REMOTE_DATA_MAX, inflate_buf);
    if (rc == AC_LINK_PAYLOAD_OK)
        return AC_RET_OK;
    if (!remote_peer_line())
        return AC_RET_ERROR;
    switch (rc) {
    case AC_LINK_PAYLOAD_OK:
        break;
    case AC_LINK_PAYLOAD_TOO_LARGE:
        AC_ERR("data is larger than buf\n");
        break;
    case AC_LINK_PAYLOAD_BEYOND_ROOM:
        // The plain data would not fit behind the header where the
        // handlers read it: refused, never cut.
        AC_ERR("data_len=%u,msg_len=%u beyond the %zu bytes of the buffer\n", hdr.data_len, hdr.msg_len,
               room - AC_LINK_HDR_LEN);
        break;
    case AC_LINK_PAYLOAD_CRC:
        AC_ERR("crc error\n");
        break;
    case AC_LINK_PAYLOAD_INFLATE:
        AC_ERR("data error,data_len=%d,msg_len=%d,compress_len=%d\n", static_cast<int>(hdr.data_len),
               static_cast<int>(hdr.msg_len), static_cast<int>(hdr.msg_len));
        break;
    }
    return AC_RET_ERROR;
}

void *data_recieve_thread(void *)
{
    remote_thread_register(P_PRO, "data_recieve_thread self_id=%d,pid=%d\n");
    if (remote_sock_init() != 0) {
        printf("Error->%s: %s(%d)--sock init error", ac_src_name(__FILE__), __func__, __LINE__);
        fflush(stdout);
        __atomic_store_n(&keep_loop, 0, __ATOMIC_SEQ_CST);
        sem_post(&p_remote[P_CGI].sem); /* the main thread sees it */
        return nullptr;
    }
    while (__atomic_load_n(&keep_loop, __ATOMIC_SEQ_CST)) {
        reap_dead();
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(g_remote_sock_fd, &rd);
        int maxfd = g_remote_sock_fd;
        bool partial = false;
        int ready[REMOTE_MAX_LINKS];
        uint32_t ready_addr[REMOTE_MAX_LINKS];
        {
            ac_lock_guard hold(g_cli_fd_mutex);
            for (int i = 0; i < REMOTE_MAX_LINKS; i++)
                ready_addr[i] = g_cli_fd[i].addr;
        }
        for (int i = 0; i < REMOTE_MAX_LINKS; i++) {
            link_rx &r = g_rx[i];
            ready[i] = r.fd;
            if (r.fd < 0)
                continue;
            // A packet that has not come whole within its time is dropped.
            if (r.started && remote_deadline_passed(&r.deadline))
                rx_reset(r, true);
            partial = partial || r.started;
            FD_SET(r.fd, &rd);
            if (r.fd > maxfd)
                maxfd = r.fd;
        }
        long ds = 0, dus = 0;
        ac_scale_delay(2, 13, &ds, &dus);
        struct timeval tv = {ds, dus};
        if (partial && (tv.tv_sec > 0 || tv.tv_usec > 200000)) {
            tv.tv_sec = 0;
            tv.tv_usec = 200000; /* wakes in time for a packet deadline */
        }
        int rc = select(maxfd + 1, &rd, nullptr, nullptr, &tv);
        if (rc <= 0)
            continue;
        // The links of this round are read whatever the listener holds, so a
        // flood of connections cannot starve the slaves' packets, and before
        // the accepts, so the slots of peers that closed are free for them.
        read_round(ready, ready_addr, rd);
        if (FD_ISSET(g_remote_sock_fd, &rd))
            accept_links();
    }
    return nullptr;
}

int remote_ip_parse(const char *text, uint8_t ip[4])
{
    unsigned a, b, c, d;
    char extra;
    if (!text || sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 || b > 255 ||
        c > 255 || d > 255)
        return 0;
    ip[0] = static_cast<uint8_t>(a);
    ip[1] = static_cast<uint8_t>(b);
    ip[2] = static_cast<uint8_t>(c);
    ip[3] = static_cast<uint8_t>(d);
    return 1;
}

void remote_ip_text(const uint8_t ip[4], char out[16])
{
    snprintf(out, 16, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
}
