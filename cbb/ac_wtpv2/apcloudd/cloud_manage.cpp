/*
 * The cloud edition's transport: the one UDP socket, the receive thread that
 * only checks and queues, the two receive queues with their pools, the
 * packet worker that routes each datagram by the joined-AP entry of its MAC,
 * the senders and the link-down answer.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "acwtp.h"
#include "acwtp_main.h"
#include "acwtp_mempool.h"
#include "ac_ratelimit.h"
#include "cfm.h"
#include "cloud_await.h"
#include "cloud_manage.h"
#include "config_ap_type.h"

std::atomic<int> gacwtp{-1};
uint32_t ac_port = CLOUD_AP_DEFAULT_PORT;
std::counting_semaphore<> udp_sem_sig{0};
std::counting_semaphore<> udp_discvr_sem_sig{0};

namespace {

constexpr int kRecvBufBytes = 700000;
constexpr size_t kPortTextMax = 32;
constexpr unsigned kSmallBlock = 256, kSmallCount = 1000;
constexpr unsigned kLargeBlock = 4096, kLargeCount = 600;
/* A node holds its head, the 28-byte header and the payload. */
constexpr size_t kNodeHead = sizeof(udp_skb_info) + CLOUD_AP_HDR_LEN;
/* toltal_len counts 64 bytes beside the payload. */
constexpr uint32_t kLenBase = CLOUD_SKB_LEN_BASE;
enum : uint16_t { kPoolSmall = 1, kPoolLarge = 2 };

ac_mutex g_udp_skb_mutex;
struct list_node g_udp_skb_queue GUARDED_BY(g_udp_skb_mutex) = LIST_HEAD_INIT(g_udp_skb_queue);
int udp_data_num_in_queue GUARDED_BY(g_udp_skb_mutex) = 0;
CWMemoryPool *s_pool_small GUARDED_BY(g_udp_skb_mutex) = nullptr;
CWMemoryPool *s_pool_large GUARDED_BY(g_udp_skb_mutex) = nullptr;

bool is_compressed_report(const CLOUD_AP_UDP_PKT *pkt)
{
    return pkt->msg_type == VARNO_APClientUpdateReq && pkt->msg_length != pkt->reserve;
}

/* Returns a node to the pool it came from. */
void node_free(udp_skb_info *node) REQUIRES(g_udp_skb_mutex)
{
    CWPool_free(node->pool == kPoolSmall ? s_pool_small : s_pool_large, node);
}

void fill_source(udp_skb_info *node, const uint8_t *ip, uint16_t port, const struct sockaddr_in *from)
{
    memcpy(node->ipaddr, ip, 4);
    node->port = port;
    if (from)
        node->portal_addr = *from;
}

int send_to(const CLOUD_AP_UDP_PKT *pkt, const struct sockaddr_in *to)
{
    return acwtp_sendto(gacwtp.load(), pkt, CLOUD_AP_HDR_LEN + static_cast<size_t>(pkt->msg_length), to);
}

/* The configuration report of an AP in AC_CONFIG_UPGRADE (packet worker). */
void config_state(udp_skb_info *node, const uint8_t *mac, int *timeout_num)
{
    const CLOUD_AP_UDP_PKT *pkt = cloud_node_pkt(node);
    static ac_ratelimit s_proto_lines, s_failed_lines;
    AC_COLOUR_LIMITED(s_proto_lines, "1;31", "%s[%d]proto_type:%02x\n", __func__, __LINE__, pkt->ap_proto_type);
    int result = cloud_config_report_parse(mac, node->ipaddr, node->port, pkt);
    if (manage_config_req_handle(pkt, node->ipaddr, node->port, result, mac) != AC_RET_OK) {
        AC_ERR_LIMITED(s_failed_lines, "config failed.\n");
        return;
    }
    if (result == AC_RET_CONFIG_TIME_OUT) {
        /* The full configuration went out: the AP joins and reports again. */
        const uint8_t empty = 0;
        apconfig_mib_update(SET_AP_VERSION, mac, &empty);
        delete_wtp_listinfo(mac);
        return;
    }
    /* Only the entry still pending for this MAC enters the running state
     * (the sweep may have dropped it while the report was parsed). */
    ac_lock_guard hold(g_apjioned_mutex);
    ACWTP_JOIN_LIST *s = acwtp_joined_node_find_locked(mac);
    if (s && &s->timeout_num == timeout_num && s->current_status == AC_CONFIG_UPGRADE) {
        /* Established where the accepted report came from (and the record
         * set from), whatever a discovery request moved meanwhile. */
        cloud_joined_establish_locked(s, node->ipaddr, node->port);
        s->current_status = AC_RUNNING;
        wtp_online_num_count++;
        acwtp_echo_timeout(echo_timeout, &s->timeout_num, g_echo_interval, 0);
    }
}

/* Routes one node of the packet queue (packet worker). */
void route(udp_skb_info *node)
{
    CLOUD_AP_UDP_PKT *pkt = cloud_node_pkt(node);
    const uint8_t *mac = pkt->ap_mac;
    int state = -1;
    int *timeout_num = nullptr;
    uint8_t entry_ip[4] = {0};
    {
        ac_lock_guard hold(g_apjioned_mutex);
        ACWTP_JOIN_LIST *s = acwtp_joined_node_find_locked(mac);
        if (s) {
            state = s->current_status;
            timeout_num = &s->timeout_num;
        }
    }
    if (state < 0) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "this mac[" MAC_FMT "] is not exited in joined list\n", MAC_ARG(mac));
        send_link_down_to_ap(node->ipaddr, node->port, pkt);
        return;
    }
    /* An answer that changes the AP's state counts only when awaited and
     * from where its request went; any other is dropped before it could
     * move the AP's address. */
    const uint8_t type = pkt->msg_type & 0xff;
    const bool answer = state == AC_RUNNING ? type != VARNO_APUpgradeResultAck && cloud_await_kind(type)
                                            : state == AC_UPGRADE && type == VARNO_APUpgradeResultAck;
    if (answer && !cloud_await_answer(pkt, node->ipaddr, node->port)) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "answer %u seq %u of ap mac[" MAC_FMT "] from %u.%u.%u.%u:%u not awaited, dropped\n",
                       type, pkt->seq_num, MAC_ARG(mac), node->ipaddr[0], node->ipaddr[1], node->ipaddr[2],
                       node->ipaddr[3], node->port);
        return;
    }
    /* The entry takes the datagram's source as its established-source rule
     * has it (ac_joined_list.h); portal checks, answered at their own
     * source, never move it. */
    const bool portal = type == VARNO_APPortalCheckAuthReq;
    const int verdict =
        cloud_joined_source(mac, node->ipaddr, node->port, cloud_source_window_ms(), !portal, true, false, &state);
    if (verdict < 0)
        return;
    if (verdict == CLOUD_SOURCE_ELSEWHERE && !portal && (state == AC_RUNNING || state == AC_UPGRADE)) {
        /* Another source while the AP's own is heard (an AP whose NAT
         * mapping just changed, until the entry follows it): handled as the
         * AP's own datagram and answered where it came from, but it moves
         * nothing, neither the entry nor the record nor the counters. */
        if (state == AC_RUNNING)
            cloud_running_elsewhere(mac, node);
        else
            cloud_upgrade_pkt_elsewhere(mac, node->ipaddr, node->port, pkt);
        return;
    }
    {
        ac_lock_guard hold(g_apjioned_mutex);
        ACWTP_JOIN_LIST *s = acwtp_joined_node_find_locked(mac);
        if (!s)
            return;
        memcpy(entry_ip, s->ap_ip, 4);
        state = s->current_status;
    }
    switch (state) {
    case AC_CONFIG_UPGRADE:
        config_state(node, mac, timeout_num);
        break;
    case AC_RUNNING:
        manage_running_package_handle(mac, entry_ip, node);
        break;
    case AC_UPGRADE:
        manage_upgrade_pkt(mac, node->ipaddr, node->port, pkt);
        break;
    default:
        break;
    }
}

/* A port the socket can be bound to: 1 to 65535 in decimal digits alone;
 * 0 for anything else. */
uint32_t port_of(const char *text)
{
    const size_t len = strnlen(text, kPortTextMax + 1);
    if (len == 0 || len > kPortTextMax)
        return 0;
    uint32_t port = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        port = port * 10 + static_cast<uint32_t>(text[i] - '0');
        if (port > 65535)
            return 0;
    }
    return port;
}

} // namespace

bool is_zero_ether_addr(const uint8_t *mac)
{
    static const uint8_t zero[6] = {0};
    return !mac || memcmp(mac, zero, 6) == 0;
}

int init_local_port(void)
{
    char value[64] = {0};
    /* The platform's call gives 1 when it found the key. */
    if (GetIniFileValue(CLOUD_SETTINGS_FILE, "port", value, sizeof value) == 1) {
        if (const uint32_t port = port_of(value)) {
            ac_port = port;
            return AC_RET_OK;
        }
    }
    ac_port = CLOUD_AP_DEFAULT_PORT;
    return AC_RET_ERROR;
}

int init_socket_layer3(int *sockfd)
{
    if (!sockfd)
        return 0;
    init_local_port();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return 0;
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", g_ac_ip[0], g_ac_ip[1], g_ac_ip[2], g_ac_ip[3]);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(ac_port));
    addr.sin_addr.s_addr = inet_addr(text);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0) {
        printf("bind: %s\n", strerror(errno));
        AC_ERR("bind local addr is error.\n");
        close(fd);
        return 0;
    }
    *sockfd = fd;
    return 1;
}

int send_layer3_udp_data(const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *pkt)
{
    if (!pkt || !ip) {
        AC_ERR("error.\n");
        return AC_RET_NULL_POINTER;
    }
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = inet_addr(text);
    return send_to(pkt, &to);
}

int send_layer3_udp_portal_data(const CLOUD_AP_UDP_PKT *pkt, const udp_skb_info *node)
{
    if (!pkt || !node) {
        AC_ERR("error.\n");
        return AC_RET_NULL_POINTER;
    }
    return send_to(pkt, &node->portal_addr);
}

void send_link_down_to_ap(const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *req)
{
    if (!ip || !req)
        return;
    CLOUD_AP_UDP_PKT answer;
    memcpy(&answer, req, CLOUD_AP_HDR_LEN);
    answer.pkt_type = CLOUD_PKT_LINK_DOWN;
    answer.msg_type = CLOUD_LINK_DOWN_MSG;
    answer.msg_length = 0;
    send_layer3_udp_data(ip, port, &answer);
}

int trim_sig(std::counting_semaphore<> *sig)
{
    if (sig)
        sig->release();
    return 0;
}

udp_skb_info *udp_skb_alloc(int len) NO_THREAD_SAFETY_ANALYSIS
{
    if (len < 0)
        return nullptr;
    const size_t need = kNodeHead + static_cast<size_t>(len);
    if (need > kLargeBlock)
        return nullptr;
    const bool small = need <= kSmallBlock;
    CWMemoryPool *pool = small ? s_pool_small : s_pool_large;
    if (!pool)
        return nullptr; /* the worker has not made its pools yet */
    auto *node = static_cast<udp_skb_info *>(CWPool_alloc(pool, static_cast<unsigned>(need)));
    if (!node)
        return nullptr;
    memset(node, 0, need);
    node->pool = small ? kPoolSmall : kPoolLarge;
    return node;
}

int udp_skb_queue_in(const uint8_t *ip, uint16_t port, const struct sockaddr_in *from,
                     const CLOUD_AP_UDP_PKT *pkt)
{
    if (!ip || !pkt)
        return AC_RET_ERROR;
    const bool deflated = is_compressed_report(pkt);
    udp_skb_info *node;
    {
        ac_lock_guard hold(g_udp_skb_mutex);
        if (udp_data_num_in_queue > CLOUD_QUEUE_MAX)
            return AC_RET_ERROR;
        /* A compressed report needs room for its inflated payload. */
        node = udp_skb_alloc(deflated ? CLOUD_AP_INFLATE_MAX : static_cast<int>(pkt->msg_length));
    }
    if (!node)
        return AC_RET_ERROR;
    fill_source(node, ip, port, from);
    CLOUD_AP_UDP_PKT *copy = cloud_node_pkt(node);
    if (deflated) {
        uLongf out = CLOUD_AP_INFLATE_MAX;
        int rc = uncompress(copy->msg_data, &out, pkt->msg_data, pkt->msg_length);
        if (rc != Z_OK || out != pkt->reserve) {
            static ac_ratelimit s_lines;
            AC_ERR_LIMITED(s_lines, "data error.\n");
            ac_lock_guard hold(g_udp_skb_mutex);
            node_free(node);
            return AC_RET_ERROR;
        }
        memcpy(copy, pkt, CLOUD_AP_HDR_LEN);
        copy->msg_length = static_cast<uint32_t>(out);
        node->toltal_len = static_cast<uint32_t>(out) + kLenBase;
    } else {
        memcpy(copy, pkt, CLOUD_AP_HDR_LEN + pkt->msg_length);
        node->toltal_len = pkt->msg_length + kLenBase;
    }
    ac_lock_guard hold(g_udp_skb_mutex);
    list_add_tail(&node->list, &g_udp_skb_queue);
    udp_data_num_in_queue++;
    return AC_RET_OK;
}

int udp_skb_queue_out(void)
{
    for (;;) {
        udp_skb_info *node;
        {
            ac_lock_guard hold(g_udp_skb_mutex);
            if (list_empty(&g_udp_skb_queue))
                return AC_RET_OK;
            node = list_entry(g_udp_skb_queue.next, udp_skb_info, list);
        }
        route(node);
        ac_lock_guard hold(g_udp_skb_mutex);
        list_del(&node->list);
        udp_data_num_in_queue--;
        node_free(node);
    }
}

int cloud_udp_queue_len(void)
{
    ac_lock_guard hold(g_udp_skb_mutex);
    return udp_data_num_in_queue;
}

int cloud_recv_datagram(const uint8_t *buf, size_t len, const struct sockaddr_in *from)
{
    CLOUD_AP_UDP_PKT hdr;
    switch (cloud_ap_recv_check(buf, len, &hdr)) {
    case CLOUD_RX_OK:
        break;
    /* Refused datagrams: each kind's line is rate-limited, so that a flood
     * of them does not flood the log as well. */
    case CLOUD_RX_VENDOR: {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "this type ap is not support.%02x\n", hdr.vendor);
        return AC_RET_ERROR;
    }
    case CLOUD_RX_ZERO_MAC: {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "ap'mac is all zero.\n");
        return AC_RET_ERROR;
    }
    case CLOUD_RX_CRC: {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "CRC error,crc_from_ap:%d,crc_check:%d,msg_len:%d...\n", static_cast<int>(hdr.crc),
                       static_cast<int>(cloud_ap_crc(buf + CLOUD_AP_HDR_LEN, hdr.msg_length)),
                       static_cast<int>(hdr.msg_length));
        return AC_RET_ERROR;
    }
    case CLOUD_RX_LENGTH: {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "msg_len:%u beyond the %zu bytes received\n", hdr.msg_length, len);
        return AC_RET_ERROR;
    }
    default:
        return AC_RET_ERROR;
    }
    uint8_t ip[4];
    memcpy(ip, &from->sin_addr.s_addr, 4);
    const uint16_t port = ntohs(from->sin_port);
    const auto *pkt = reinterpret_cast<const CLOUD_AP_UDP_PKT *>(buf);
    int rc;
    if (hdr.msg_type == VARNO_APDiscoveryReq) {
        rc = udp_discvr_skb_queue_in(ip, port, from, pkt);
        trim_sig(&udp_discvr_sem_sig);
    } else {
        rc = udp_skb_queue_in(ip, port, from, pkt);
        trim_sig(&udp_sem_sig);
    }
    return rc;
}

void *manage_thread_handle(void *)
{
    if (int old = gacwtp.exchange(-1); old >= 0)
        close(old);
    int fd = -1;
    if (!init_socket_layer3(&fd)) {
        AC_ERR("init socket of layer3 is fail and exit.\n");
        return nullptr;
    }
    gacwtp = fd;
    acwtp_raise_rcvbuf(fd, kRecvBufBytes);
    acwtp_thread_register(PTHREAD_RUNNING, " manage_thread_handle pid:%d pthread_id:%d\n");

    /* 4-byte aligned: the checks copy the header out, the queues read it in
     * place. */
    alignas(CLOUD_AP_UDP_PKT) static uint8_t buf[CLOUD_AP_RECV_MAX];
    for (;;) {
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(fd, &rfds);
        struct timeval tv = {2, 10};
        if (select(fd + 1, &rfds, nullptr, nullptr, &tv) <= 0)
            continue;
        memset(buf, 0, sizeof buf);
        struct sockaddr_in from;
        socklen_t from_len = sizeof from;
        memset(&from, 0, sizeof from);
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&from), &from_len);
        if (n < 1)
            continue;
        cloud_recv_datagram(buf, static_cast<size_t>(n), &from);
    }
    return nullptr;
}

void *manage_udp_data_handle(void *)
{
    acwtp_thread_register(PTHREAD_UDP_QUEUE, " manage_udp_data_handle pid:%d pthread_id:%d \n");
    auto *large = static_cast<CWMemoryPool *>(calloc(1, sizeof(CWMemoryPool)));
    auto *small = static_cast<CWMemoryPool *>(calloc(1, sizeof(CWMemoryPool)));
    if (!large || !small) {
        AC_ERR("malloc for the packet pools failed\n");
        exit(1);
    }
    CWPool_init(large, kLargeCount, kLargeBlock);
    CWPool_init(small, kSmallCount, kSmallBlock);
    {
        ac_lock_guard hold(g_udp_skb_mutex);
        s_pool_large = large;
        s_pool_small = small;
    }
    g_ac_pthread[PTHREAD_UDP_QUEUE].mempool = large;
    g_ac_pthread[PTHREAD_UDP_QUEUE].mempool_1 = small;
    for (;;) {
        udp_sem_sig.acquire();
        udp_skb_queue_out();
    }
    return nullptr;
}

int create_manage_thread(void)
{
    pthread_t tid;
    if (pthread_create(&tid, nullptr, manage_thread_handle, nullptr) != 0) {
        AC_ERR("Create discovery thread is fail.\n");
        return 0;
    }
    pthread_detach(tid);
    if (pthread_create(&tid, nullptr, manage_udp_data_handle, nullptr) != 0) {
        AC_ERR("Create discovery thread is fail.\n");
        return 0;
    }
    pthread_detach(tid);
    return 1;
}
