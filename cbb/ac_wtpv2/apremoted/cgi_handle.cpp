/*
 * apremoted's control-socket server (cgi_handle.h): dispatch by command
 * code, the relay of requests to the slave they name, the reply list and
 * the answers built from the registry.
 */
#include "cgi_handle.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <array>

#include "ac_env.h"
#include "acwtp.h"
#include "acwtp_mempool.h"
#include "config_ap_type.h"
#include "remote_ac_mib.h"
#include "remote_ac_msg.h"
#include "remote_ac_sql.h"
#include "remote_await.h"
#include "remote_udp.h"
#include "remote_upgrade.h"

ac_mutex g_cgi_recieve_msg_queue_lock;
// A node sits on this list from cgi_recieve_queue_in until take_reply or del_cgi_recieve_queue_msg
// unlinks it. The thread that unlinks it then owns it and must hand it to pool_return, or its
// block and its place in g_replies are lost.
struct list_node g_cgi_recieve_msg_queue = LIST_HEAD_INIT(g_cgi_recieve_msg_queue);
// Posted once for each reply queued, whichever slave and code it is for. A wake-up is therefore no
// more than a hint: the waiter has to search the list again, and a left-over post just cuts one
// wait short.
sem_t sem_remote_data;

namespace {

enum class Way : uint8_t {
    Error,   /* "msg[%d] error", no answer */
    Nothing, /* no answer */
    SetRelay,
    GetRelay,
    Local,
};

using local_fn = int (*)(int, const AC_MSG_PKT *);

/* Reply nodes held at once. The pool grows by 16 blocks when empty; past
 * this many a slave's answer is dropped, so answers that nobody collects
 * (kept up to 8 s each) cannot grow the pool without limit. */
constexpr int kRepliesMax = 2 * CGI_REPLY_POOL_BLOCKS;
// Counts blocks out of the pool, not list entries: a reply that a relay has unlinked and is still
// sending counts until pool_return. The limit is 256 blocks of 472064 bytes, about 115 MiB.
int g_replies GUARDED_BY(g_cgi_recieve_msg_queue_lock) = 0;

int handle_sql_closed(int, const AC_MSG_PKT *)
{
    printf("\n\n##[%s:%d] SET_AC_SQL_CLOSED_REQ\n\n", __func__, __LINE__);
    sqlite_exit();
    return 0;
}

// The defaults make a code that no table lists end in Way::Error. fn is set for Way::Local routes
// and stays null for the others, so it may be called for Way::Local alone.
struct Route {
    Way way = Way::Error;
    local_fn fn = nullptr;
};

constexpr int kSetCodes[] = {2,  4,  5,  7,  8,  10, 16, 18, 27, 28, 29, 34, 38, 44, 45, 48, 53,
                             56, 57, 59, 60, 61, 63, 64, 65, 67, 68, 73, 81, 83, 85, 92, 95, 101,
                             102, 103, 105, 122, 124, 129, 130, 131, 133, 134, 136, 139, 141, 144, 147};
constexpr int kGetCodes[] = {9,  19, 20, 22, 24, 25, 26, 30, 31, 32,  33,  54,  55,  58,  62,
                             66, 69, 74, 75, 76, 77, 78, 79, 80, 82,  84,  86,  88,  89,  90,
                             91, 93, 104, 106, 121, 126, 132, 135, 137, 138, 140, 142, 145, 148,
                             96, 97, 98};
constexpr int kNothingCodes[] = {17, 37, 43, 149};

std::array<Route, 256> make_routes()
{
    // The 256 entries cover each value of the low byte by which cgi_handle indexes, so the lookup
    // needs no range check. Local routes are written last and would replace a relay entry for the
    // same code.
    std::array<Route, 256> r{};
    for (int c : kSetCodes)
        r[c].way = Way::SetRelay;
    for (int c : kGetCodes)
        r[c].way = Way::GetRelay;
    for (int c : kNothingCodes)
        r[c].way = Way::Nothing;
    auto local = [&](int c, local_fn f) { r[c] = Route{Way::Local, f}; };
    local(GET_REMOTE_AC_CONFIG_REQ, get_ac_config_req);
    // One handler serves this consecutive run of codes and switches on the code again to pick its
    // query; a code added inside the run needs a case there too.
    for (int c = GET_REMOTE_CUSTOMER_COUNT; c <= GET_REMOTE_NEW_OLD_CUSTOMER_COUNT; c++)
        local(c, handle_anylyse_customer_data_req);
    local(GET_REMOTE_CUSTOMER_ANALYSE, handle_get_total_customer_data_req);
    local(GET_REMOTE_COUNT, get_count_req);
    local(GET_REMOTE_AP_REQ, get_ap_config_req);
    local(GET_REMOTE_DEV_REQ, cgi_handle_dev_info_req);
    local(SET_REMOTE_UPGRADE_REQ, cgi_handle_upgrade_req);
    local(SET_REMOTE_DELETE_AC_REQ, handle_delete_offline_ac_data_req);
    local(SET_AC_SQL_CLOSED_REQ, handle_sql_closed);
    return r;
}

const std::array<Route, 256> kRoutes = make_routes();

bool names_no_slave(const AC_MSG_PKT *req)
{
    return req->port == 0 || req->ip[0] == 0;
}

// msg_data_len is signed. A negative length is taken as 0 here, because converting it to size_t in
// the callers would turn it into a huge size.
int data_len_of(const AC_MSG_PKT *req)
{
    return req->msg_data_len > 0 ? req->msg_data_len : 0;
}

/* Takes the first reply of this slave and code off the list; null when none. */
CGI_RECIEVE_MSG_QUEUE *take_reply(const AC_MSG_PKT *req) REQUIRES(g_cgi_recieve_msg_queue_lock)
{
    struct list_node *pos;
    list_for_each(pos, &g_cgi_recieve_msg_queue) {
        auto *n = list_entry(pos, CGI_RECIEVE_MSG_QUEUE, list);
        // The whole 16-bit code is compared here, not the low byte used for dispatch. Address and
        // port are both needed, since several slaves can share one address behind NAT.
        if (n->port == req->port && memcmp(n->ip, req->ip, 4) == 0 && n->msg_type == req->ac_msg_type) {
            // Unlinking inside the plain list walk is fine because the function returns at once
            // and never steps on from the removed node.
            list_del(&n->list);
            return n;
        }
    }
    return nullptr;
}

/*
 * Returns a reply's block to the pool, and its pages to the system: the
 * pool's blocks are large and keep no data between answers, so the memory
 * an answer took is given back as soon as it is collected or expires.
 */
void pool_return(CGI_RECIEVE_MSG_QUEUE *n) REQUIRES(g_cgi_recieve_msg_queue_lock)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(n);
    // Only whole pages inside the block may be dropped, as the edge pages can hold a neighbour's
    // data: the start is rounded up and the end down. With 4096-byte pages and an aligned block,
    // 115 pages (471040 bytes) are given back and the last 1024 bytes stay.
    const uintptr_t first = (start + page - 1) / page * page;
    const uintptr_t end = (start + CGI_REPLY_BLOCK_LEN) / page * page;
    // The caller's lock covers both the free and the madvise. Were it released in between, another
    // thread could be given the block and lose the reply it had just written there.
    CWPool_free(p_remote[P_CGI].mempool_l, n);
    if (end > first)
        madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
    g_replies--;
}

} // namespace

int cgi_reply_list_init(void)
{
    if (sem_init(&sem_remote_data, 0, 0) != 0)
        return -1;
    auto *pool = static_cast<CWMemoryPool *>(calloc(1, sizeof(CWMemoryPool)));
    if (!pool)
        return -1;
    if (CWPool_init(pool, CGI_REPLY_POOL_BLOCKS, CGI_REPLY_BLOCK_LEN) != 0) {
        free(pool);
        return -1;
    }
    // The pool is published only once it is fully initialised; on a failure the pointer is left as
    // it was.
    p_remote[P_CGI].mempool_l = pool;
    return 0;
}

int send_response_to_cgi(int fd, int type)
{
    AC_MSG_PKT hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.ac_msg_type = static_cast<uint16_t>(type & 0xFF);
    if (acmsg_sendto_cgi(fd, &hdr, sizeof hdr) < static_cast<int>(sizeof hdr)) {
        AC_ERR("send response error\n");
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

int send_msg_to_cgi(int fd, int type, const void *data, int len)
{
    // A negative length gives a header-only message, so the size computed for malloc cannot wrap.
    if (len < 0)
        len = 0;
    auto *msg = static_cast<AC_MSG_PKT *>(malloc(sizeof(AC_MSG_PKT) + static_cast<size_t>(len)));
    if (!msg) {
        perror("malloc");
        AC_ERR("malloc failed\n");
        return AC_RET_NULL_POINTER;
    }
    // Clearing the header alone is enough: the data part is either copied or zeroed below, so no
    // uninitialised heap bytes reach the client. A null data with a positive len sends that many
    // zero bytes.
    memset(msg, 0, sizeof *msg);
    msg->ac_msg_type = static_cast<uint16_t>(type);
    msg->msg_data_len = len;
    if (len) {
        if (data)
            memcpy(msg->data, data, static_cast<size_t>(len));
        else
            memset(msg->data, 0, static_cast<size_t>(len));
    }
    const int total = static_cast<int>(sizeof(AC_MSG_PKT)) + len;
    const int rc = acmsg_sendto_cgi(fd, msg, total);
    free(msg);
    if (rc < total) {
        AC_ERR("send response error\n");
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

// Wraps the request, header and data, as one CGI_MSG for the slave it names. Each failure to queue
// comes back as AC_RET_NULL_POINTER, so callers can test only for AC_RET_OK. Posting the P_CGI
// semaphore is left to the caller.
int add_cgi_msg_to_queue(const AC_MSG_PKT *req, int where, uint8_t answer_at_once)
{
    if (!req)
        return AC_RET_NULL_POINTER;
    REMOTE_MSG_QUEUE node;
    memset(&node, 0, sizeof node);
    node.type = CGI_MSG;
    node.resend_flag = answer_at_once;
    memcpy(node.ip, req->ip, 4);
    node.port = req->port;
    node.msg_len = static_cast<uint32_t>(sizeof(AC_MSG_PKT) + static_cast<size_t>(data_len_of(req)));
    node.msg = reinterpret_cast<uint8_t *>(const_cast<AC_MSG_PKT *>(req));
    return add_remote_msg_queue(&node, where) == AC_RET_OK ? AC_RET_OK : AC_RET_NULL_POINTER;
}

int set_remote_ac_data(int fd, const AC_MSG_PKT *req)
{
    const int code = req->ac_msg_type & 0xFF;
    // The client is answered before the request is queued, so this answer says that the request
    // was received, not that the slave applied it. Later failures are not reported to the client,
    // and the result is 0 in each case.
    send_response_to_cgi(fd, code);
    if (names_no_slave(req))
        return 0;
    if (add_cgi_msg_to_queue(req, MSG_ADD_TAIL, 1) == AC_RET_OK)
        sem_post(&p_remote[P_CGI].sem);
    return 0;
}

// Waits up to 100 ms, as scaled by ac_scale_delay, for a reply to be queued. It returns nothing,
// so the caller has to look at the list to learn whether one came.
void ac_sem_timedwait(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    long ds = 0, dus = 0;
    ac_scale_delay(0, 100000, &ds, &dus);
    ts.tv_sec += ds;
    ts.tv_nsec += dus * 1000;
    // sem_timedwait rejects a nanosecond field of 1000000000 or more, so the excess is carried
    // into the seconds: 950000000 + 100000000 becomes one more second and 50000000.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += ts.tv_nsec / 1000000000L;
        ts.tv_nsec %= 1000000000L;
    }
    // The deadline is an absolute time, so retrying after a signal does not lengthen the wait.
    while (sem_timedwait(&sem_remote_data, &ts) != 0 && errno == EINTR) {
    }
}

int get_remote_ac_data(int fd, const AC_MSG_PKT *req)
{
    const int code = req->ac_msg_type & 0xFF;
    if (names_no_slave(req))
        return send_response_to_cgi(fd, code);
    if (add_cgi_msg_to_queue(req, MSG_ADD_HEAD, 0) == AC_RET_OK)
        sem_post(&p_remote[P_CGI].sem);
    // These codes do not wait for the slave: the client gets a bare header as soon as the request
    // has been handed to the queue.
    if (code == GET_REMOTE_ALL_AD_IMAGES_REQ || code == GET_REMOTE_AD_IMAGES_REQ ||
        code == GET_REMOTE_LOST_AD_IMAGES_REQ)
        return send_response_to_cgi(fd, code);
    // The list is searched before each wait, ten times with the short semaphore wait and then six
    // times with a one-second sleep. Unscaled, that is at most about 1 + 6 = 7 seconds, less than
    // the 8 seconds for which a reply is kept. When the rounds run out, the client gets a bare
    // header.
    for (int round = 1; round <= 16; round++) {
        CGI_RECIEVE_MSG_QUEUE *n;
        {
            ac_lock_guard hold(g_cgi_recieve_msg_queue_lock);
            n = take_reply(req);
        }
        if (n) {
            // The reply is already off the list, so it can be sent without the lock; a slow client
            // then does not hold up the receive thread. The lock is taken again just to return the
            // block.
            const int rc = send_msg_to_cgi(fd, code, n->data, static_cast<int>(n->data_len));
            ac_lock_guard hold(g_cgi_recieve_msg_queue_lock);
            pool_return(n);
            return rc;
        }
        if (round <= 10)
            ac_sem_timedwait();
        else
            ac_sleep(1);
    }
    return send_response_to_cgi(fd, code);
}

int cgi_recieve_queue_in(const uint8_t ip[4], uint16_t port, uint16_t seq, uint16_t msg_type,
                         const uint8_t *data, uint32_t data_len)
{
    // The header size is subtracted from the constant rather than added to data_len, so a very
    // large data_len cannot wrap round and pass. This check also keeps the CWPool_alloc request
    // below within one block.
    if (data_len > CGI_REPLY_BLOCK_LEN - sizeof(CGI_RECIEVE_MSG_QUEUE)) {
        // Larger than a reply block: refused whole, never cut.
        if (remote_peer_line())
            AC_ERR("answer of %u bytes is larger than a reply block\n", data_len);
        return AC_RET_ERROR;
    }
    // The arrival second is both the node's time and the argument of its expiry callout, so the
    // two must come from this one reading.
    const int32_t now = static_cast<int32_t>(ac_time());
    {
        ac_lock_guard hold(g_cgi_recieve_msg_queue_lock);
        // Kept only when a relay to this slave waits for it: an answer
        // nobody asked for costs nothing.
        if (!remote_await_take_answer(ip, port, seq, msg_type)) {
            if (remote_peer_line())
                AC_ERR("answer %u (seq %u) from %u.%u.%u.%u:%u that no request awaits, dropped\n", msg_type, seq,
                       ip[0], ip[1], ip[2], ip[3], port);
            return AC_RET_ERROR;
        }
        // A reply dropped here leaves the relay without data: it runs through its rounds and sends
        // the bare header.
        if (g_replies >= kRepliesMax) {
            if (remote_peer_line())
                AC_ERR("%d answers waiting already, this one is dropped\n", g_replies);
            return AC_RET_ERROR;
        }
        void *blk = CWPool_alloc(p_remote[P_CGI].mempool_l, static_cast<unsigned>(sizeof(CGI_RECIEVE_MSG_QUEUE) + data_len));
        if (!blk)
            return AC_RET_ERROR;
        auto *n = static_cast<CGI_RECIEVE_MSG_QUEUE *>(blk);
        memcpy(n->ip, ip, 4);
        n->port = port;
        n->msg_type = msg_type;
        n->time = now;
        n->data_len = data_len;
        if (data_len)
            memcpy(n->data, data, data_len);
        list_add(&n->list, &g_cgi_recieve_msg_queue);
        g_replies++;
    }
    // Posted after the lock is released, so a woken relay can take the lock and finds the node
    // already linked.
    sem_post(&sem_remote_data);
    // One callout is armed per queued reply. It carries the arrival second instead of a node
    // pointer, as the relay may have returned the block long before the 8 seconds are over.
    remote_ac_msged_timeout(remote_cgi_queue_timeout, now, 8, 0);
    return AC_RET_OK;
}

int find_cgi_recieve_queue_msg(int32_t time)
{
    ac_lock_guard hold(g_cgi_recieve_msg_queue_lock);
    struct list_node *pos;
    list_for_each(pos, &g_cgi_recieve_msg_queue) {
        if (list_entry(pos, CGI_RECIEVE_MSG_QUEUE, list)->time == time)
            return 1;
    }
    return 0;
}

// Removes one reply of that second per call. Replies that arrived in the same second share the
// key, and each has its own callout, so three of them are removed by three calls.
int del_cgi_recieve_queue_msg(int32_t time)
{
    ac_lock_guard hold(g_cgi_recieve_msg_queue_lock);
    struct list_node *pos;
    list_for_each(pos, &g_cgi_recieve_msg_queue) {
        auto *n = list_entry(pos, CGI_RECIEVE_MSG_QUEUE, list);
        if (n->time == time) {
            list_del(&n->list);
            pool_return(n);
            return AC_RET_OK;
        }
    }
    return AC_RET_ERROR;
}

// The search and the delete each take the lock, so a relay can collect the reply between them. The
// delete then finds nothing, and its error result is ignored. A reply collected in time ends at
// the first test, without a log line.
void remote_cgi_queue_timeout(int arrival)
{
    if (!find_cgi_recieve_queue_msg(arrival))
        return;
    AC_ERR("udp data recieved error,timeout delete it.\n");
    del_cgi_recieve_queue_msg(arrival);
}

int get_ac_config_req(int fd, const AC_MSG_PKT *req)
{
    int count = 0;
    remote_ac_cgi_data *rows = acconfig_rows(&count);
    // An empty registry and a failed allocation look the same to the client: a bare header. With
    // rows, the client derives their number from the length, for example 3 rows of 124 bytes give
    // 372.
    if (!rows || count == 0) {
        free(rows);
        return send_response_to_cgi(fd, req->ac_msg_type);
    }
    const int rc = send_msg_to_cgi(fd, req->ac_msg_type, rows, count * static_cast<int>(sizeof *rows));
    free(rows);
    return rc;
}

int get_ap_config_req(int fd, const AC_MSG_PKT *req)
{
    // remote_ap_config_obtain is given no capacity, so the buffer has to hold the full
    // AC_AP_ROWS_MAX rows whatever the registry contains. That is 32768 * 156 = 5111808 bytes,
    // which is why it is on the heap.
    auto *rows = static_cast<remote_ap_cgi_data *>(malloc(sizeof(remote_ap_cgi_data) * AC_AP_ROWS_MAX));
    if (!rows)
        return send_response_to_cgi(fd, req->ac_msg_type);
    int count = 0;
    remote_ap_config_obtain(rows, &count);
    int rc;
    if (count > 0)
        rc = send_msg_to_cgi(fd, req->ac_msg_type, rows, count * static_cast<int>(sizeof *rows));
    else
        rc = send_response_to_cgi(fd, req->ac_msg_type);
    free(rows);
    return rc;
}

int get_count_req(int fd, const AC_MSG_PKT *req)
{
    // The reply is five 32-bit counts in fixed order: slaves online, slaves offline, APs, online
    // clients, and the number of client groups that are not empty.
    int32_t counts[5] = {0};
    int online = 0, offline = 0, aps = 0;
    ac_count_info_obtain(&online, &offline, &aps);
    counts[0] = online;
    counts[1] = offline;
    counts[2] = aps;
    uint32_t clients = 0;
    sqlite_remote_get_online_client_count(&clients);
    counts[3] = static_cast<int32_t>(clients);
    int32_t groups[5] = {0};
    sqlite_analyse_remote_client_type("", groups);
    // Counts the groups that have clients, not the clients: groups of 4, 0, 2, 0 and 1 give 3.
    for (int32_t g : groups)
        counts[4] += g > 0 ? 1 : 0;
    return send_msg_to_cgi(fd, req->ac_msg_type, counts, sizeof counts);
}

int handle_delete_offline_ac_data_req(int fd, const AC_MSG_PKT *req)
{
    send_response_to_cgi(fd, req->ac_msg_type);
    // Only the records the request carries are read.
    const size_t have = static_cast<size_t>(data_len_of(req)) / sizeof(remote_ac_info);
    size_t n = req->ap_num;
    // ap_num is the sender's claim and the data length limits it: ap_num 10 with 20 bytes of data
    // gives 20 / 6 = 3 records, and the 2 bytes left over are ignored.
    if (n > have)
        n = have;
    for (size_t i = 0; i < n; i++) {
        remote_ac_info rec;
        memcpy(&rec, req->data + i * sizeof rec, sizeof rec);
        ac_unline_config_del(rec.ip, rec.port);
    }
    return 0;
}

// Receives one request, runs its route and frees it, so a handler must not free req itself. The
// return value is that of the receive; what a handler returns is not passed on.
int cgi_handle(int fd)
{
    AC_MSG_PKT *req = nullptr;
    const int rc = acmsg_recvfrom_cgi(fd, &req);
    if (rc < 0 || !req) {
        AC_ERR("recived error\n");
        return rc;
    }
    const int code = req->ac_msg_type & 0xFF;
    const Route &r = kRoutes[code];
    switch (r.way) {
    case Way::Error:
        AC_ERR("msg[%d] error\n", code);
        break;
    case Way::Nothing:
        break;
    case Way::SetRelay:
        set_remote_ac_data(fd, req);
        break;
    case Way::GetRelay:
        get_remote_ac_data(fd, req);
        break;
    case Way::Local:
        r.fn(fd, req);
        break;
    }
    free(req);
    return rc;
}

// Serves requests until keep_loop ends the loop. If the server socket cannot be set up, the thread
// ends at once, before it registers itself; a descriptor of 0 counts as a failure too.
void *cgi_handle_thread(void *)
{
    const int fd = acmsg_initserver();
    if (fd <= 0) {
        AC_ERR("Init Server Socket failed.\n");
        return nullptr;
    }
    remote_thread_register(P_CGI, "cgi_handle_thread selfid=%d,pid=%d\n");
    acmsg_serve_while(fd, cgi_handle, &keep_loop);
    // The daemon's loops are ending: the control socket closes, so clients
    // are refused rather than left waiting, and the main thread is woken to
    // see it. The queues' locks and the semaphore stay: the main thread may
    // still be waiting on them, and they end with the process.
    shut_down(fd);
    sem_post(&p_remote[P_CGI].sem);
    return nullptr;
}
