/*
 * apremoted, the master-AC agent: start-up, the main thread's drain of the
 * outbound queue, the one-second check thread and the signal handlers
 * (remote_main.h).
 *
 * `main` is compiled only into the daemon (AC_APREMOTED_MAIN), so unit
 * tests can link the rest.
 */
#include "remote_main.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <vector>

#include "ac_env.h"
#include "acwtp.h"
#include "acwtp_client_pkt.h"
#include "acwtp_main.h"
#include "acwtp_process.h"
#include "cgi_handle.h"
#include "libcommon.h"
#include "mxu_wifi_encode.h"
#include "remote_ac_mib.h"
#include "remote_ac_sql.h"
#include "remote_await.h"
#include "remote_udp.h"
#include "remote_upgrade.h"

// Runs the daemon's start-up, then turns queued nodes into relay packets for slaves or AC state
// lines for the system log. Producers put a copy of a node on the outbound queue and post P_CGI's
// semaphore; the main loop wakes, drains the queue and frees each node. A second thread fires both
// callout lists and the periodic store clean-up once per pass. Semaphores, queues and locks are
// set up before the worker threads start, and every loop ends once keep_loop is 0.
ac_mutex g_cgi_compress_buf_lock;

namespace {

uint8_t *cgi_compress_buf GUARDED_BY(g_cgi_compress_buf_lock) = nullptr;

/* apremoted's sequence numbers run through 16 bits: the shared counter
 * starts at 65535 and meets 255 again only after wrapping 32 bits. */
constexpr uint32_t kSeqStart = 65535;

} // namespace

void setup_signals(void)
{
    // SIGPIPE is ignored first, then reported; SIGILL and SIGBUS keep their
    // default action. A processor's SIGFPE must not be retried for ever.
    static const int term[] = {SIGUSR1, SIGUSR2, SIGTERM, 0};
    // The 0 closes each list, so a further signal goes in front of it.
    static const int bad[] = {SIGHUP, SIGCHLD, SIGABRT, SIGALRM, SIGQUIT, SIGPIPE, SIGIO,
                              SIGPROF, SIGSYS, SIGTRAP, SIGVTALRM, SIGXCPU, SIGXFSZ, 0};
    static const int fault[] = {SIGFPE, 0};
    acwtp_install_signals(term, bad, fault);
}

// Returns 1 on success and 0 when the allocation fails. Start-up carries on either way, and
// send_cgi_msg_by_proto then refuses each relay because the pointer is still null.
int init_cgi_compress_buf(void)
{
    ac_lock_guard hold(g_cgi_compress_buf_lock);
    cgi_compress_buf = static_cast<uint8_t *>(malloc(REMOTE_COMPRESS_BUF_LEN));
    return cgi_compress_buf ? 1 : 0;
}

int send_cgi_msg_by_proto(const REMOTE_MSG_QUEUE *node)
{
    // This bound also keeps the compressed form inside the buffer: zlib's worst case for 49152
    // bytes is 49180, well below 65400.
    if (node->msg_len > REMOTE_RELAY_MAX) {
        AC_ERR("data is too large.\n");
        return AC_RET_ERROR;
    }
    ac_node_view v;
    if (!ac_config_view(node->ip, node->port, &v)) {
        AC_ERR("node is not exited ip=%u.%u.%u.%u,port=%d.\n", node->ip[0], node->ip[1], node->ip[2],
               node->ip[3], node->port);
        return AC_RET_ERROR;
    }
    // Slaves loaded from the store are registered as AC_LINK_DOWN, so being in the registry is not
    // enough for a relay to go out.
    if (v.status == AC_LINK_DOWN) {
        AC_ERR("node is timeout.\n");
        return AC_RET_ERROR;
    }
    ac_udp_pkt h{};
    h.proto_type = AC_LINK_PROTO_TYPE;
    // Only the low 16 bits travel, so a counter value of 65536 goes out as 0. The awaiting table
    // gets this same truncated value, since the slave's answer is matched by it.
    h.seq_num = static_cast<uint16_t>(get_seq_num());
    h.pkt_type = AC_LINK_PKT_UPLOAD;
    h.type = v.type;
    h.vendor = AC_LINK_VENDOR;
    h.msg_type = VARNO_ACRemoteLoginReq;
    if (node->resend_flag) {
        AC_COLOUR("1;32", "%s[%d]resend_flag=%d\n", __func__, __LINE__, node->resend_flag);
        h.msg_type = AC_LINK_MSG_RELAY_ACK;
    }
    h.data_len = node->msg_len;
    std::vector<uint8_t> pkt;
    {
        // The lock covers the shared buffer only until its bytes are copied into pkt. Awaiting and
        // sending take other locks, and the send may wait on a stalled slave, so both happen after
        // it is released.
        ac_lock_guard hold(g_cgi_compress_buf_lock);
        uLongf out = REMOTE_COMPRESS_BUF_LEN;
        if (!cgi_compress_buf || compress(cgi_compress_buf, &out, node->msg, node->msg_len) != Z_OK) {
            AC_ERR("compress data error.\n");
            return AC_RET_ERROR;
        }
        // Length and CRC describe the compressed bytes without the trailer. send_remote_udp_data
        // appends the trailer and adds 2 to msg_len itself, which is why pkt is sized with room
        // for it.
        h.msg_len = static_cast<uint32_t>(out);
        h.compress_flag = 1;
        h.crc = static_cast<uint32_t>(crc32(0L, cgi_compress_buf, static_cast<uInt>(out)));
        pkt.resize(AC_LINK_HDR_LEN + out + AC_LINK_TRAILER_LEN);
        memcpy(pkt.data() + AC_LINK_HDR_LEN, cgi_compress_buf, out);
    }
    memcpy(pkt.data(), &h, sizeof h);
    // Awaited before it goes out: the answer may come back at once.
    uint16_t code = 0;
    // A message shorter than a control header has no code to read and is awaited under code 0.
    if (node->msg_len >= AC_MSG_HDR_LEN)
        memcpy(&code, node->msg + offsetof(AC_MSG_PKT, ac_msg_type), sizeof code);
    remote_await_relay(node->ip, node->port, h.seq_num, code,
                       relay_expectation(node->msg, node->msg_len, node->resend_flag != 0));
    send_remote_udp_data(node->ip, node->port, reinterpret_cast<ac_udp_pkt *>(pkt.data()));
    return AC_RET_OK;
}

void handle_system_log(const REMOTE_MSG_QUEUE *node)
{
    // The message must hold the four-byte state that remote_trigger_assem_logs stores; a shorter
    // one, or a state without a text below, logs nothing.
    if (node->msg_len < 4)
        return;
    int32_t state;
    memcpy(&state, node->msg, 4);
    const char *text = state == VARNO_ALARM_STATUS_LINKUP          ? "link up."
                       : state == VARNO_ALARM_ECHO_FAILED          ? "echo failed."
                       : state == VARNO_ALARM_AP_STATUS_LINK_DOWN ? "link down."
                                                                   : nullptr;
    if (!text)
        return;
    char name[64] = {0};
    ac_node_view v;
    // The name stays empty when the slave is not registered or has none, and the line then shows
    // the address alone.
    if (ac_config_view(node->ip, node->port, &v) && v.name[0])
        set_cn_ssid_encode("utf-8", v.name, name);
    char ip[16];
    remote_ip_text(node->ip, ip);
    char line[160];
    if (name[0])
        snprintf(line, sizeof line, "ACState:AC(name=%s ip=%s)%s", name, ip, text);
    else
        snprintf(line, sizeof line, "ACState:AC(ip=%s)%s", ip, text);
    qxSyslog(9, "%s", line);
}

void handle_msg_queue_data(void)
{
    // One call empties the queue, so a later post may find nothing to take, which is harmless. A
    // node that cannot be relayed is freed like the others, not queued again.
    while (REMOTE_MSG_QUEUE *n = remote_msg_queue_take()) {
        if (n->type == CGI_MSG)
            send_cgi_msg_by_proto(n);
        else if (n->type == PROTO_MSG)
            handle_system_log(n);
        remote_msg_node_free(n);
    }
}

int remote_trigger_assem_logs(int state, const uint8_t ip[4], uint16_t port)
{
    REMOTE_MSG_QUEUE node;
    memset(&node, 0, sizeof node);
    node.type = PROTO_MSG;
    memcpy(node.ip, ip, 4);
    node.port = port;
    int32_t st = state;
    node.msg_len = sizeof st;
    // Pointing at a local is fine here because add_remote_msg_queue copies the message before it
    // returns.
    node.msg = reinterpret_cast<uint8_t *>(&st);
    if (add_remote_msg_queue(&node, MSG_ADD_TAIL) == AC_RET_OK)
        sem_post(&p_remote[P_CGI].sem);
    return AC_RET_ERROR;
}

void *data_check_thread(void *)
{
    remote_thread_register(P_CHECK, "data_check_thread self_id=%d,pid=%d\n");
    remote_ac_msged_timeout(check_time_client_update_info, 0, 900, 0);
    int rounds = 1;
    while (__atomic_load_n(&keep_loop, __ATOMIC_SEQ_CST)) {
        // The count restarts at 1, so free heap memory is handed back to the system every 1999
        // passes.
        if (++rounds % 2000 == 0) {
            rounds = 1;
            malloc_trim(0);
        }
        clear_month_remote_client_data();
        remote_ac_echo_calltimeout();
        check_ac_echo_failed_times();
        remote_ac_msged_calltimeout();
        ac_sleep(1);
    }
    return nullptr;
}

int remote_startup(void)
{
    acwtp_seq_num_start(kSeqStart);
    setup_signals();
    /* Nothing to drain; the stop thread ends the process outside the signal
     * handler, where a sanitizer build can check it for leaks. */
    start_orderly_stop(nullptr);
    if (sqlite_init() == AC_RET_OK)
        create_table();
    ac_config_htable_init();
    AC_ERR("\n");
    init_cgi_compress_buf();
    static const uint8_t kAll[6] = {0};
    // Type 1 selects every slave, so the zero MAC is not a filter. No slave can have joined yet,
    // and whatever an earlier run left online is set offline before the receive thread starts.
    handle_linkdown_ac_time_client(kAll, 1);
    handle_linkdown_ac_client(kAll, 1);
    // With glibc, a trim threshold of 0 gives back free memory at the heap's top as soon as
    // possible, and blocks from about 2048 bytes up get their own mapping, which is unmapped when
    // freed.
    mallopt(M_TRIM_THRESHOLD, 0);
    mallopt(M_MMAP_THRESHOLD, 2048);

    if (sem_init(&p_remote[P_CGI].sem, 0, 0) != 0)
        return 0;
    printf("cgi_queue init success.\n");
    if (sem_init(&p_remote[P_MNG].sem, 0, 0) != 0)
        return 0;
    printf("mng_queue init success.\n");
    if (sem_init(&p_remote[P_UPGRADE].sem, 0, 0) != 0)
        return 0;
    printf("upgrade_queue init success.\n");
    remote_msg_queue_init();
    if (cgi_reply_list_init() != 0)
        return 0;
    printf("upgrade_queue init success.\n");
    qx_ac_local_log_clear();
    remote_upgrade_queue_init();

    struct start {
        void *(*fn)(void *);
        enum remote_pthread slot;
    };
    // P_CGI comes first: if its creation fails, no other worker from this table is running. A
    // later failure clears keep_loop so that those already started leave their loops.
    const start threads[] = {{cgi_handle_thread, P_CGI},
                             {data_recieve_thread, P_PRO},
                             {data_check_thread, P_CHECK},
                             {data_upgrade_thread, P_UPGRADE}};
    for (const start &t : threads) {
        if (pthread_create(&p_remote[t.slot].attr, nullptr, t.fn, nullptr) != 0) {
            AC_ERR("pthread_create error.\n");
            if (t.slot != P_CGI)
                __atomic_store_n(&keep_loop, 0, __ATOMIC_SEQ_CST);
            return 0;
        }
    }
    load_acconfig_from_flash();
    init_portIsolation();
    // A negative value tells main to enter its loop; 0 or more is the exit status.
    return -1;
}

#ifdef AC_APREMOTED_MAIN
int main(void)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int status = remote_startup();
    if (status >= 0)
        return status;
    while (__atomic_load_n(&keep_loop, __ATOMIC_SEQ_CST)) {
        // A signal can interrupt the wait, so it is repeated until a post is really taken.
        while (sem_wait(&p_remote[P_CGI].sem) != 0) {
        }
        handle_msg_queue_data();
    }
    return 0;
}
#endif
