/*
 * The AC-link thread: settings, connect, join, the running state with its
 * echo supervision and receive loop, the uploads of online APs, clients and
 * sessions, and the locked send path (see acwtp_client.h).
 *
 * Every length that arrives is held against the bytes read and the link's
 * limits before use (acwtp_client_pkt.cpp checks the packet); the link
 * itself carries no authentication, so it belongs on a trusted LAN.
 */
#include "acwtp_client.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <new>
#include <vector>

#include "ac_env.h"
#include "ac_link_models.h"
#include "ac_sql_client.h"
#include "acwtp.h"
#include "acwtp_client_fetch.h"
#include "acwtp_client_pkt.h"
#include "acwtp_main.h"
#include "acwtp_records.h"
#include "acwtp_send.h"
#include "acwtp_timer.h"
#include "cfm.h"
#include "libcommon.h"

// Alternates between two states: a join attempt rereads the settings, reconnects and waits for an
// accepting answer, and the running state then serves the connection until ac_keep_loop drops. A
// received packet passes read_packet, the trailer check and remote_udp_data_check before
// handle_running_data picks its handler by kind. Outgoing packets end in send_locked under this
// mutex, which also covers the pool and the replacement of the socket. The pool must be set up by
// init_uncompress_buf before anything is built in it; until then build_and_send returns an error.
ac_mutex g_ac_link_send_mutex;

char g_serv_ip[16];
uint16_t g_serv_port;
uint16_t g_tftp_port;
uint16_t g_ac_type;
uint8_t g_internet_ip[4];

// Atomic because the receive loop reads it without the send lock, while senders and
// set_link_socket use it under the lock.
std::atomic<int> g_local_udp_sock_fd{-1};
uint8_t ac_keep_loop;
uint8_t g_ac_echo_failed_times;
std::atomic<uint32_t> g_upgrade_flag{0};
uint8_t *uncompress_buf = nullptr;
CWMemoryPool *g_ac_client_mempool GUARDED_BY(g_ac_link_send_mutex) = nullptr;

namespace {

// Every buffer handed to ini_value must have this size, since the function takes no length of its
// own.
constexpr size_t kIniValueLen = 128;
constexpr int kJoinWaitSecs = 4;
constexpr int kRecvWaitSecs = 4;
constexpr int kHeaderTries = 5;
constexpr int kBodySecs = 40;
constexpr int kSendTimeoutSecs = 10;
constexpr int kApListMax = 512;
constexpr int kSessionsPerUpload = 6927;
constexpr int kSessionChunk = 1024;
constexpr unsigned long kChunkPauseUs = 50000;

/* Bumped at every entry into and exit from the running state: the
 * housekeeping callouts carry the value they were armed with and stop
 * repeating once it is stale, so the uploads follow the running state. */
std::atomic<uintptr_t> s_run_gen{0};

/* Set on the AC-link thread alone: the owner of the link's callout list. */
thread_local bool s_on_link_thread = false;

// One packet serves all echoes of a run: it is built on entry to the running state and passed
// along as the callout's argument, so the repeats carry the same sequence number.
uint8_t s_echo_pkt[AC_LINK_HDR_LEN + AC_LINK_TRAILER_LEN];

uint16_t next_seq()
{
    return static_cast<uint16_t>(get_seq_num());
}

/* A scaled wait (poll) for the socket to become readable: >0 readable,
 * 0 time-out, <0 error. */
int wait_readable(int fd, long secs)
{
    long s = 0;
    long us = 0;
    ac_scale_delay(secs, 0, &s, &us);
    struct pollfd p = {fd, POLLIN, 0};
    // Seconds and microseconds become poll's milliseconds, 4 s giving 4000 when the scaling
    // changes nothing. A result of 0 is raised to 1 so that the callers' loops do not spin. A
    // closed or failed connection also counts as readable; the recv that follows tells them apart.
    int ms = static_cast<int>(s * 1000 + us / 1000);
    return poll(&p, 1, ms > 0 ? ms : 1);
}

bool ini_value(const char *key, char *out)
{
    // An entry that is present but empty counts as missing.
    return GetIniFileValue(AC_LINK_CFG_FILE, key, out, kIniValueLen) == 1 && out[0] != '\0';
}

int send_locked(const uint8_t *pkt, size_t len) REQUIRES(g_ac_link_send_mutex)
{
    const int fd = g_local_udp_sock_fd.load();
    if (fd < 0)
        return AC_RET_ERROR;
    // MSG_NOSIGNAL turns a send to a closed connection into an error return; without it SIGPIPE
    // could end the whole process.
    const ssize_t sent = send(fd, pkt, len, MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(len)) {
        AC_ERR("send of %zu bytes on the link failed: %s\n", len, sent < 0 ? strerror(errno) : "short send");
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

/* Builds the packet in a block of the link's pool and sends it, all under
 * the send lock. */
int build_and_send(const ac_link_hdr_fields &f, const void *data, size_t len, ac_link_form form)
    EXCLUDES(g_ac_link_send_mutex)
{
    // Checked before the lock is taken, so an oversized upload does not hold up other senders.
    if (len > AC_LINK_SEND_MAX) {
        AC_ERR("data is too large.\n");
        return AC_RET_ERROR;
    }
    ac_lock_guard hold(g_ac_link_send_mutex);
    if (!g_ac_client_mempool)
        return AC_RET_ERROR;
    auto *blk = static_cast<uint8_t *>(CWPool_alloc(g_ac_client_mempool, 0));
    if (!blk) {
        AC_ERR("no block of the link's pool\n");
        return AC_RET_ERROR;
    }
    // A packet that cannot be built is not sent, but its block still goes back to the pool below:
    // once a block is allocated, no path returns before CWPool_free.
    const long n = ac_link_build(blk, AC_LINK_POOL_BLOCK, &f, data, len, form);
    const int rc = n < 0 ? AC_RET_ERROR : send_locked(blk, static_cast<size_t>(n));
    CWPool_free(g_ac_client_mempool, blk);
    return rc;
}

/* Replaces the link's socket under the send lock, closing the old one. */
void set_link_socket(int fd) EXCLUDES(g_ac_link_send_mutex)
{
    ac_lock_guard hold(g_ac_link_send_mutex);
    // Closing under the lock keeps the descriptor from being closed, and its number reused, while
    // another thread is inside send with it.
    const int old = g_local_udp_sock_fd.exchange(fd);
    if (old > 0)
        close(old);
}

/* Reads exactly n bytes unless the deadline passes or a read fails. */
bool read_until(int fd, uint8_t *buf, size_t n, std::chrono::steady_clock::time_point deadline)
{
    // A length of 0 succeeds at once without touching the socket, which is how a packet with no
    // body gets through.
    size_t got = 0;
    while (got < n) {
        // The time left is worked out anew on each pass, so partial reads and interrupted polls do
        // not extend the deadline; the steady clock keeps it unaffected by changes of the system
        // time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t r = recv(fd, buf + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

/* One packet of the receive loop into rx (AC_LINK_RECV_MAX bytes): the
 * received length, or 0 when nothing usable came. */
size_t read_packet(int fd, uint8_t *rx)
{
    // The handlers are given the size of the whole buffer, not the received length, so bytes left
    // from an earlier, longer packet must not remain behind a shorter one.
    memset(rx, 0, AC_LINK_RECV_MAX);
    // Asks for no more than a header: TCP keeps no packet boundaries, and the body's length is
    // known only once the header is complete.
    const ssize_t first = recv(fd, rx, AC_LINK_HDR_LEN, 0);
    if (first <= 0) {
        if (first == 0)
            ac_sleep(1); /* the master closed: the echo count runs out meanwhile */
        return 0;
    }
    size_t got = static_cast<size_t>(first);
    if (got < AC_LINK_HDR_LEN) {
        // The bytes already here are tested before waiting for more, so a stream that does not
        // start like a packet is dropped without delay.
        if (rx[0] != AC_LINK_PROTO_TYPE || (got > 1 && rx[1] != 0))
            return 0;
        // Up to 5 waits of 4 s, about 20 s before scaling, for the rest of the header; a time-out
        // or failed read ends the attempt early.
        for (int i = 0; i < kHeaderTries && got < AC_LINK_HDR_LEN; ++i) {
            if (wait_readable(fd, kRecvWaitSecs) <= 0)
                break;
            const ssize_t r = recv(fd, rx + got, AC_LINK_HDR_LEN - got, 0);
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        if (got < AC_LINK_HDR_LEN)
            return 0;
    }
    // Tested again because a header that began with a single byte had its second byte unchecked
    // until now.
    if (rx[0] != AC_LINK_PROTO_TYPE || rx[1] != 0)
        return 0;
    uint32_t msg_len;
    memcpy(&msg_len, rx + offsetof(ac_udp_pkt, msg_len), sizeof msg_len);
    // The header's size is taken off the limit instead of being added to msg_len, so a length near
    // the 32-bit maximum cannot wrap and pass.
    if (msg_len > AC_LINK_RECV_MAX - AC_LINK_HDR_LEN)
        return 0;
    const size_t total = AC_LINK_HDR_LEN + msg_len;
    // The 40 s cover the whole body, not each read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kBodySecs);
    if (!read_until(fd, rx + AC_LINK_HDR_LEN, msg_len, deadline))
        return 0;
    return total;
}

/* Sends `count` records of `size` bytes as uploads of msg_type, at most
 * `per` records each, pausing after each chunk when asked. */
void upload_chunks(const void *recs, int count, size_t size, int per, uint16_t msg_type, bool pause)
{
    const auto *p = static_cast<const uint8_t *>(recs);
    for (int done = 0; done < count; done += per) {
        // The last chunk takes what is left: 2500 records at 1024 each go out as 1024, 1024 and
        // 452. A count of 0 sends nothing.
        const int n = count - done < per ? count - done : per;
        send_local_ac_upgrade_data(p + static_cast<size_t>(done) * size, static_cast<uint32_t>(n * size), msg_type);
        if (pause)
            ac_usleep(kChunkPauseUs);
    }
}

} // namespace

/* ---- The locked send path ---- */

int send_local_data(const uint8_t *pkt, size_t len)
{
    if (!pkt)
        return AC_RET_ERROR;
    ac_lock_guard hold(g_ac_link_send_mutex);
    return send_locked(pkt, len);
}

int send_local_ac_upgrade_data(const void *data, uint32_t total_len, uint16_t msg_type)
{
    const ac_link_hdr_fields f = {msg_type, AC_LINK_PKT_UPLOAD, next_seq(), 0, g_ac_type};
    // The kind is compared on the low byte alone, since msg_type may carry flags above it.
    const bool raw = (msg_type & 0xFF) == VARNO_ACPicDownLoadReq;
    return build_and_send(f, data, total_len, raw ? AC_LINK_FORM_RAW : AC_LINK_FORM_ZLIB);
}

int send_remote_login_data_resp(const ac_udp_pkt *req, uint16_t relayed_type, const void *data, uint32_t len)
{
    if (!req)
        return AC_RET_ERROR;
    // Type, packet type and sequence number are those of the request, so no new sequence number is
    // drawn for an answer.
    const ac_link_hdr_fields f = {req->msg_type, req->pkt_type, req->seq_num, relayed_type, g_ac_type};
    return build_and_send(f, data, len, AC_LINK_FORM_ZLIB);
}

int send_response_to_remote_ac(const ac_udp_pkt *req, uint16_t relayed_type)
{
    if (!req)
        return AC_RET_ERROR;
    const uint8_t ok = 0;
    const ac_link_hdr_fields f = {req->msg_type, req->pkt_type, req->seq_num, relayed_type, g_ac_type};
    return build_and_send(f, &ok, 1, AC_LINK_FORM_RAW);
}

int send_reboot_resp_to_remote_ac(void)
{
    const uint8_t zero = 0;
    const ac_link_hdr_fields f = {VARNO_ACRebootReq, AC_LINK_PKT_NORMAL, next_seq(), 0, g_ac_type};
    return build_and_send(f, &zero, 1, AC_LINK_FORM_RAW);
}

/* ---- Settings and connection ---- */

int init_uncompress_buf(void)
{
    uncompress_buf = static_cast<uint8_t *>(calloc(1, AC_LINK_UNCOMPRESS_LEN));
    // A missing inflate buffer only changes the return value; the pool is still set up, so sending
    // works without it.
    const int rc = uncompress_buf ? AC_RET_OK : AC_RET_ERROR;
    auto *pool = static_cast<CWMemoryPool *>(calloc(1, sizeof(CWMemoryPool)));
    if (!pool) {
        /* Without its pool the link can send nothing: end the process, and
         * as the failure it is, so whatever restarts the daemon knows. */
        AC_ERR("no memory for the link's pool: %s\n", strerror(ENOMEM));
        free(uncompress_buf);
        uncompress_buf = nullptr;
        exit(EXIT_FAILURE);
    }
    // The pool is initialised before it is published under the lock, so no sender can find it half
    // made.
    CWPool_init(pool, AC_LINK_POOL_BLOCKS, AC_LINK_POOL_BLOCK);
    {
        ac_lock_guard hold(g_ac_link_send_mutex);
        g_ac_client_mempool = pool;
    }
    clear_down_load_state();
    return rc;
}

void destroy_uncompress_buf(void)
{
    free(uncompress_buf);
    uncompress_buf = nullptr;
    // The pool goes under the send lock, so no packet is being built in it at that moment. The
    // pointer is then null, which makes later builds fail cleanly and a second call harmless.
    ac_lock_guard hold(g_ac_link_send_mutex);
    if (g_ac_client_mempool) {
        CWPool_destroy(g_ac_client_mempool);
        free(g_ac_client_mempool);
        g_ac_client_mempool = nullptr;
    }
}

int init_ser_config(void)
{
    static char s_reported[kIniValueLen];
    char v[kIniValueLen];
    // The settings are stored one by one as they are read, so a failure further down leaves the
    // earlier ones already updated.
    if (!ini_value("port", v))
        return AC_RET_ERROR;
    g_serv_port = static_cast<uint16_t>(atoi(v));
    if (!ini_value("tftpport", v))
        return AC_RET_ERROR;
    g_tftp_port = static_cast<uint16_t>(atoi(v));
    if (!ini_value("host", v))
        return AC_RET_ERROR;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    // The name is resolved at each attempt, so a changed address is picked up on the next join.
    // Only IPv4 is asked for, and the first result is used.
    if (getaddrinfo(v, nullptr, &hints, &res) != 0 || !res)
        return AC_RET_ERROR;
    const auto *sin = reinterpret_cast<const struct sockaddr_in *>(res->ai_addr);
    char ip[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &sin->sin_addr, ip, sizeof ip);
    freeaddrinfo(res);
    // Source and target are both 16 bytes, the longest dotted IPv4 text with its terminator, so
    // the whole array can be copied.
    memcpy(g_serv_ip, ip, sizeof g_serv_ip);
    if (!ini_value("targets", v))
        return AC_RET_ERROR;
    const uint16_t type = ac_link_model_type(v);
    if (type == 0) {
        /* Said once per name: the file is read again every 5 s. */
        if (strcmp(s_reported, v) != 0) {
            AC_ERR("unknown controller model \"%s\" in %s\n", v, AC_LINK_CFG_FILE);
            memcpy(s_reported, v, sizeof s_reported);
        }
        return AC_RET_ERROR;
    }
    // Set last: an unknown model leaves the previous type in place.
    g_ac_type = type;
    return AC_RET_OK;
}

int init_local_udp_socket(void)
{
    char ip[LIBCOMMON_IP_TEXT_LEN] = {0};
    struct in_addr own;
    if (getIfIp(AC_LINK_PT_IF, ip) != 0 || inet_pton(AF_INET, ip, &own) != 1)
        return AC_RET_ERROR;
    memcpy(g_internet_ip, &own, sizeof g_internet_ip);
    // The old connection is dropped before the new one is tried. While connect blocks, the global
    // descriptor is -1, so sends from other threads fail at once instead of waiting.
    set_link_socket(-1);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        AC_ERR("socket: %s\n", strerror(errno));
        return AC_RET_ERROR;
    }
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(g_serv_port);
    if (inet_pton(AF_INET, g_serv_ip, &to.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<struct sockaddr *>(&to), sizeof to) != 0) {
        perror("connect");
        close(fd);
        return AC_RET_ERROR;
    }
    /* A master that stops reading must not hold the send lock for ever. */
    struct timeval tv = {kSendTimeoutSecs, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Published only when connected and given its send time-out, so other threads do not see a
    // socket that is not ready.
    set_link_socket(fd);
    return AC_RET_OK;
}

/* ---- Join ---- */

int discover_state_handle(void)
{
    // Each failure returns AC_DISCOVER, and the next attempt starts again from the settings file;
    // the pauses keep a persistent failure from looping at full speed.
    if (init_ser_config() != AC_RET_OK) {
        ac_sleep(5);
        return AC_DISCOVER;
    }
    if (init_local_udp_socket() != AC_RET_OK) {
        ac_sleep(6);
        return AC_DISCOVER;
    }
    char name[kIniValueLen] = {0};
    char version[kIniValueLen] = {0};
    uint8_t join[AC_LINK_HDR_LEN + AC_LINK_JOIN_ROOM + AC_LINK_TRAILER_LEN];
    // Both results are ignored: a missing name or version does not stop the join, unlike the
    // settings read by init_ser_config.
    ini_value("name", name);
    ini_value("version", version);
    const long n = assem_discover_data(join, sizeof join, _g_ac_mac, name, version, next_seq(), g_ac_type);
    if (n < 0) {
        ac_sleep(7);
        return AC_DISCOVER;
    }
    if (send_local_data(join, static_cast<size_t>(n)) != AC_RET_OK) {
        ac_sleep(8);
        return AC_DISCOVER;
    }
    const int fd = g_local_udp_sock_fd.load();
    // No extra pause on a time-out, as the wait itself has already spent the time.
    if (wait_readable(fd, kJoinWaitSecs) <= 0)
        return AC_DISCOVER;
    uint8_t answer[AC_LINK_JOIN_RECV];
    const ssize_t got = recv(fd, answer, sizeof answer, 0);
    if (got < 0) {
        perror("recv error");
        return AC_DISCOVER;
    }
    ac_udp_pkt hdr;
    memset(&hdr, 0, sizeof hdr);
    // Copies no more than arrived into a zeroed header. A short answer, or 0 bytes from a closed
    // connection, is then refused by the size test that comes first in the next condition.
    memcpy(&hdr, answer, static_cast<size_t>(got) < sizeof hdr ? static_cast<size_t>(got) : sizeof hdr);
    if (static_cast<size_t>(got) < sizeof hdr || hdr.vendor != AC_LINK_VENDOR || hdr.pkt_type != AC_LINK_PKT_NORMAL ||
        hdr.proto_type != AC_LINK_PROTO_TYPE || hdr.type != g_ac_type) {
        ac_sleep(10);
        return AC_DISCOVER;
    }
    // The master accepts with a first data byte of 0; an answer that is only a header is no
    // acceptance.
    if (static_cast<size_t>(got) <= sizeof hdr || answer[AC_LINK_HDR_LEN] != 0)
        return AC_DISCOVER;
    AC_ERR("discover success,enter running state.\n");
    return AC_RUNNING;
}

/* ---- Running state ---- */

void echo_data_handle(void *arg)
{
    // The count rises with each echo sent and an echo answer sets it back to 0. With no answers,
    // echoes go out at 0, 20, ... 180 s, bringing the count to 10, and the call at 200 s gives the
    // link up.
    if (g_ac_echo_failed_times < AC_LINK_ECHO_MISSES) {
        send_local_data(static_cast<const uint8_t *>(arg), sizeof s_echo_pkt);
        // Echoes still go out during a firmware upgrade but are not counted, so a master left
        // unanswered for long does not cost the link.
        if (!g_upgrade_flag.load())
            ++g_ac_echo_failed_times;
        local_ac_echo_timeout(echo_data_handle, arg, AC_LINK_ECHO_SECS, 0);
        return;
    }
    printf("%s,%d..times(%d)echo.link down\n", __func__, __LINE__, g_ac_echo_failed_times);
    ac_keep_loop = 0;
}

void ac_link_while_busy(void *)
{
    if (s_on_link_thread)
        local_ac_echo_calltimeout();
}

void upgrade_ap_info(void *arg)
{
    if (reinterpret_cast<uintptr_t>(arg) != s_run_gen.load())
        return;
    std::vector<CONFIG_REMOTE_AP> recs(kApListMax);
    // The records are sent as raw bytes, so whatever the collector does not fill must be zero.
    memset(recs.data(), 0, recs.size() * sizeof(CONFIG_REMOTE_AP));
    int count = 0;
    remote_ac_apconfig_collect(recs.data(), kApListMax, &count);
    if (count > 0)
        send_local_ac_upgrade_data(recs.data(), static_cast<uint32_t>(count * sizeof(CONFIG_REMOTE_AP)),
                                   VARNO_ACAPConfigUpgradeReq);
    // Armed again even when the list was empty or the send failed; the next upload is the retry.
    acwtp_echo_timeout(upgrade_ap_info, arg, AC_LINK_AP_LIST_SECS, 0);
}

void client_sys_handle(void *arg)
{
    if (reinterpret_cast<uintptr_t>(arg) != s_run_gen.load())
        return;
    uint8_t pkt[AC_LINK_HDR_LEN + AC_LINK_TRAILER_LEN];
    const long n = assem_req_data(pkt, sizeof pkt, AC_LINK_MSG_CLIENT_SYN, next_seq(), g_ac_type);
    if (n > 0)
        send_local_data(pkt, static_cast<size_t>(n));
    acwtp_echo_timeout(client_sys_handle, arg, AC_LINK_CLIENT_SYN_SECS, 0);
}

int syn_remote_client_id(void)
{
    int counts[2] = {0, 0};
    // The order is part of the message: clients first, then sessions. The counts start at 0, which
    // is what goes out if a query stores nothing.
    sqlite_query_client_list_num(0, "ap_client", &counts[0]);
    sqlite_query_client_list_num(0, "client_time", &counts[1]);
    uint32_t ids[2] = {static_cast<uint32_t>(counts[0]), static_cast<uint32_t>(counts[1])};
    const ac_link_hdr_fields f = {VARNO_ACClientIdSynReq, AC_LINK_PKT_SHORT, next_seq(), 0, g_ac_type};
    return build_and_send(f, ids, sizeof ids, AC_LINK_FORM_RAW_CRC);
}

int handle_remote_client_add_resp(uint32_t client_table_id, uint32_t time_table_id)
{
    std::vector<CONFIG_REMOTE_CLIENT> clients(AC_REMOTE_CLIENT_EXPORT_MAX);
    int n = 0;
    sqlite_query_client(client_table_id, clients.data(), AC_REMOTE_CLIENT_EXPORT_MAX, &n);
    // With no client rows to send, the sessions are chosen by their own table id. Otherwise
    // time_table_id is not used, and the sessions are looked up from the clients just exported.
    if (n <= 0)
        return hanlde_remote_time_client_add_resp(time_table_id);
    send_local_ac_upgrade_data(clients.data(), static_cast<uint32_t>(n * sizeof(CONFIG_REMOTE_CLIENT)),
                               AC_LINK_MSG_CLIENTS);
    std::vector<CONFIG_REMOTE_TIME_CLIENT> sessions(kSessionsPerUpload);
    int m = 0;
    sqlite_query_time_client(n, clients.data(), sessions.data(), kSessionsPerUpload, &m);
    return send_local_ac_upgrade_data(sessions.data(), static_cast<uint32_t>(m * sizeof(CONFIG_REMOTE_TIME_CLIENT)),
                                      AC_LINK_MSG_SESSIONS_NEW);
}

int hanlde_remote_time_client_add_resp(uint32_t time_client_table_id)
{
    int count = 0;
    sqlite_query_client_list_num(time_client_table_id, "client_time", &count);
    if (count <= 0)
        return AC_RET_OK;
    /* Room for rows added between the count and the export. */
    const int room = count + 100;
    std::vector<CONFIG_REMOTE_TIME_CLIENT> sessions;
    // The size follows the table, so running out of memory is handled here; an uncaught exception
    // would end the process.
    try {
        sessions.resize(static_cast<size_t>(room));
    } catch (const std::bad_alloc &) {
        AC_ERR("no memory for %d sessions\n", room);
        return AC_RET_ERROR;
    }
    int n = 0;
    sqlite_query_time_client_by_id(time_client_table_id, sessions.data(), room, &n);
    // Sends the n rows really exported, not the earlier count, with a 50 ms pause after each chunk
    // of 1024.
    upload_chunks(sessions.data(), n, sizeof(CONFIG_REMOTE_TIME_CLIENT), kSessionChunk, AC_LINK_MSG_SESSIONS_NEW, true);
    return AC_RET_OK;
}

int handle_remote_time_client_upgrade_resp(const uint8_t *buf, size_t room)
{
    // Room for as many queries as AC_LINK_DATA_MAX bytes can hold; the parser is given this
    // capacity as its limit.
    std::vector<CONFIG_SIM_TIME_CLIENT> asked(AC_LINK_DATA_MAX / sizeof(CONFIG_SIM_TIME_CLIENT));
    const int n = ac_link_session_queries(buf, room, asked.data(), static_cast<int>(asked.size()));
    if (n <= 0)
        return AC_RET_OK;
    // One slot for each query, and the same n is passed as the limit. When nothing matches, no
    // answer is sent.
    std::vector<CONFIG_REMOTE_TIME_CLIENT> found(static_cast<size_t>(n));
    int m = 0;
    sqlite_find_status_change_client_info(asked.data(), n, found.data(), n, &m);
    if (m > 0)
        send_local_ac_upgrade_data(found.data(), static_cast<uint32_t>(m * sizeof(CONFIG_REMOTE_TIME_CLIENT)),
                                   AC_LINK_MSG_SESSIONS_STATE);
    return AC_RET_OK;
}

void handle_running_data(uint8_t *buf, size_t room)
{
    ac_udp_pkt hdr;
    memcpy(&hdr, buf, sizeof hdr);
    uint32_t ids[2];
    switch (hdr.msg_type & 0xFF) {
    case VARNO_ACEchoResp:
        g_ac_echo_failed_times = 0;
        break;
    case VARNO_ACRemoteLoginReq:
        handle_remote_login_data(buf, room);
        break;
    case VARNO_ACClientSynReq:
        // Packets of this kind have several meanings. The parser tells them apart and supplies the
        // ids; the session query is read from buf again by its handler.
        switch (ac_link_client_syn_parse(buf, room, ids)) {
        case AC_LINK_SYN_SESSIONS_ASK:
            handle_remote_time_client_upgrade_resp(buf, room);
            break;
        case AC_LINK_SYN_CLIENT_IDS:
            handle_remote_client_add_resp(ids[0], ids[1]);
            break;
        case AC_LINK_SYN_SESSIONS_FROM:
            hanlde_remote_time_client_add_resp(ids[0]);
            break;
        default:
            break;
        }
        break;
    case VARNO_ACUpgradeReq:
        handle_remote_upgrade_req(buf, room);
        break;
    case VARNO_ACLinkDownResp:
        printf("%s,%d...link down\n", __func__, __LINE__);
        // Ends the running state the same way as missed echoes do: the loop sees the flag and the
        // thread goes back to joining.
        ac_keep_loop = 0;
        break;
    default:
        break;
    }
}

int running_state_handle(void)
{
    ac_keep_loop = 1;
    g_ac_echo_failed_times = 0;
    // The flag and the count are reset before this point because echo_data_handle, called next,
    // reads the count and sends this packet at once.
    assem_req_data(s_echo_pkt, sizeof s_echo_pkt, VARNO_ACEchoReq, next_seq(), g_ac_type);
    echo_data_handle(s_echo_pkt);
    syn_remote_client_id();
    // From 0, the first run gets 1, its exit makes the value 2 and the next run gets 3, so a
    // callout left from the first run no longer matches.
    void *gen = reinterpret_cast<void *>(s_run_gen.fetch_add(1) + 1);
    upgrade_ap_info(gen);
    client_sys_handle(gen);

    alignas(8) uint8_t rx[AC_LINK_RECV_MAX];
    while (ac_keep_loop == 1) {
        // The echo fires from here, so an idle wait of 4 s is also about how late it can be. It
        // may clear ac_keep_loop, hence the second test before waiting again.
        local_ac_echo_calltimeout();
        if (ac_keep_loop != 1)
            break;
        const int fd = g_local_udp_sock_fd.load();
        if (wait_readable(fd, kRecvWaitSecs) <= 0)
            continue;
        const size_t got = read_packet(fd, rx);
        // The trailer is found from the received length, so it is checked while that length is
        // still at hand; the steps after it get only the buffer's size.
        if (got == 0 || ac_link_trailer_check(rx, got) != AC_RET_OK)
            continue;
        if (remote_udp_data_check(rx, sizeof rx, g_ac_type, uncompress_buf) == AC_RET_OK)
            handle_running_data(rx, sizeof rx);
    }
    local_ac_echo_untimeout(echo_data_handle, s_echo_pkt);
    // Bumped before the callouts are removed: one that is running on the housekeeping thread may
    // still arm itself again after the removal, and then stops at its next firing. The socket
    // stays open until the next join attempt replaces it.
    s_run_gen.fetch_add(1);
    acwtp_echo_untimeout(upgrade_ap_info, gen);
    acwtp_echo_untimeout(client_sys_handle, gen);
    printf("%s,%d..from run to discover\n", __func__, __LINE__);
    return AC_DISCOVER;
}

void *thread_local_ac_handle(void *)
{
    // Set before any handler can run, since ac_link_while_busy fires the link's callouts only
    // where this is true.
    s_on_link_thread = true;
    init_uncompress_buf();
    for (;;) {
        int state = AC_DISCOVER;
        while (state == AC_DISCOVER)
            state = discover_state_handle();
        while (state == AC_RUNNING)
            state = running_state_handle();
    }
    return nullptr;
}
