/*
 * The cloud edition's discovery: the discovery queue and its pool, the
 * discovery thread that answers each request (message 3, header only),
 * learns new AP models and admits the AP into the joined-AP table keyed by
 * its MAC.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "ac_ratelimit.h"
#include "ac_sql_ap.h"
#include "acwtp.h"
#include "acwtp_main.h"
#include "acwtp_mempool.h"
#include "acwtp_upgrade.h"
#include "ap_eth_proto.h"
#include "cloud_manage.h"
#include "config_ap_type.h"
#include "pc_alarm.h"

namespace {

constexpr unsigned kBlock = 256, kCount = 1000;
constexpr uint16_t kLearnedTypeMin = 69; /* 1..68 are built in */
constexpr uint32_t kLenBase = 64;

ac_mutex g_discvr_udp_skb_mutex;
struct list_node g_discvr_udp_skb_queue GUARDED_BY(g_discvr_udp_skb_mutex) =
    LIST_HEAD_INIT(g_discvr_udp_skb_queue);
int udp_discvr_data_num_in_queue GUARDED_BY(g_discvr_udp_skb_mutex) = 0;
CWMemoryPool *s_pool GUARDED_BY(g_discvr_udp_skb_mutex) = nullptr;

/* A datagram room of a discovery node: its block less the node's head. */
constexpr size_t kRoom = kBlock - sizeof(udp_skb_info);

/* An AP that was running or upgrading asks to be discovered again: it is
 * taken down before its new entry is made. */
void take_down(const uint8_t *mac, const uint8_t *ip, bool upgrading, uint16_t ap_type)
{
    static ac_ratelimit s_lines;
    AC_COLOUR_LIMITED(s_lines, "1;31", "%s[%d]turn this ap[%u.%u.%u.%u],mac[" MAC_FMT "] to discover state\n\n",
                      __func__, __LINE__, ip[0], ip[1], ip[2], ip[3], MAC_ARG(mac));
    if (upgrading)
        list_del_upgrade_mac(mac, ap_type);
    const uint8_t status = AP_LINK_DOWN;
    apconfig_mib_update(SET_AP_STATUS_REQ, mac, &status);
    turn_online_client_down(mac, 0);
    trigger_assem_logs(VARNO_ALARM_AP_STATUS_LINK_DOWN, mac);
    /* Counted down only by the thread that removed a counted entry. */
    cloud_joined_drop(mac);
}

void serve(udp_skb_info *node)
{
    const CLOUD_AP_UDP_PKT *req = cloud_node_pkt(node);
    int state = -1;
    uint8_t entry_ip[4] = {0};
    int discover_num = 0;
    {
        ac_lock_guard hold(g_apjioned_mutex);
        if (const ACWTP_JOIN_LIST *s = acwtp_joined_node_find_locked(req->ap_mac)) {
            state = s->current_status;
            memcpy(entry_ip, s->ap_ip, 4);
            discover_num = s->discover_num;
        }
    }
    if (req->vendor != CLOUD_AP_VENDOR || req->pkt_type != CLOUD_PKT_ORDINARY ||
        req->msg_type != VARNO_APDiscoveryReq) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "recv msg is not ok.\n");
        return;
    }
    /* A running or upgrading AP is taken down by a request from its
     * established source (it restarted), or from anywhere once that source
     * has been silent for the window (it restarted behind a new mapping);
     * from elsewhere while the source is heard, the request is someone
     * else's and is ignored, its model not learned. */
    const int64_t window = cloud_source_window_ms();
    const bool counted = state == AC_RUNNING || state == AC_UPGRADE;
    auto ignored = [&] {
        static ac_ratelimit s_lines;
        AC_DBG_LIMITED(s_lines,
                       "ap mac[" MAC_FMT "] heard at its own source, discovery from %u.%u.%u.%u:%u ignored\n",
                       MAC_ARG(req->ap_mac), node->ipaddr[0], node->ipaddr[1], node->ipaddr[2], node->ipaddr[3],
                       node->port);
    };
    if (counted && cloud_joined_source(req->ap_mac, node->ipaddr, node->port, window, true, false, true, nullptr) ==
                       CLOUD_SOURCE_ELSEWHERE) {
        ignored();
        return;
    }
    CLOUD_AP_UDP_PKT answer;
    memset(&answer, 0, sizeof answer);
    if (assem_discvr_resp_pkt(req, &answer) != AC_RET_OK) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "assem_discvr_resp_pkt error.");
        return;
    }
    /* The entry takes the request's source (an entry waiting for its report
     * follows every source); the established source may have spoken since
     * the look above. */
    if (state >= 0) {
        int now_state = -1;
        if (cloud_joined_source(req->ap_mac, node->ipaddr, node->port, window, true, true, true, &now_state) ==
                CLOUD_SOURCE_ELSEWHERE &&
            (now_state == AC_RUNNING || now_state == AC_UPGRADE)) {
            ignored();
            return;
        }
    }

    ACWTP_JOIN_LIST entry;
    memset(&entry, 0, sizeof entry);
    memcpy(entry.ap_mac, req->ap_mac, 6);
    memcpy(entry.ap_ip, node->ipaddr, 4);
    entry.port = node->port;
    entry.ap_status = 1;
    entry.current_status = AC_CONFIG_UPGRADE;

    switch (state) {
    case -1:
        break;
    case AC_RUNNING:
        take_down(req->ap_mac, entry_ip, false, req->ap_type);
        break;
    case AC_UPGRADE:
        take_down(req->ap_mac, entry_ip, true, req->ap_type);
        break;
    case AC_CONFIG_UPGRADE: {
        static ac_ratelimit s_lines;
        AC_COLOUR_LIMITED(s_lines, "1;31", "%s[%d] this ap[%u.%u.%u.%u],mac[" MAC_FMT "] has discoverd [%d]times\n\n",
                          __func__, __LINE__, entry_ip[0], entry_ip[1], entry_ip[2], entry_ip[3], MAC_ARG(req->ap_mac),
                          discover_num);
        send_layer3_udp_data(node->ipaddr, node->port, &answer);
        update_wtp_jioned_list_status(req->ap_mac, 0, UPDATE_DISCOVER_NUM);
        return;
    }
    default:
        return;
    }
    /* The entry exists before the answer leaves, so that the AP's report,
     * which may follow the answer at once, finds it; an answer that cannot be
     * sent takes the entry back. */
    insert_to_wtp_listinfo(&entry);
    if (send_layer3_udp_data(node->ipaddr, node->port, &answer) != AC_RET_OK)
        undo_wtp_listinfo_insert(&entry);
}

} // namespace

int assem_discvr_resp_pkt(const CLOUD_AP_UDP_PKT *rcv_pkt, CLOUD_AP_UDP_PKT *send_pkt)
{
    if (!rcv_pkt || !send_pkt)
        return AC_RET_ERROR;
    /* The payload as far as it was received; past that it reads as zeros. */
    AP_PRODUCT_INFO info;
    memset(&info, 0, sizeof info);
    memcpy(&info, rcv_pkt->msg_data, std::min<size_t>(rcv_pkt->msg_length, sizeof info));
    if (rcv_pkt->ap_type == 0) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "new ap ap_type=%d\n", info.ap_type);
        return AC_RET_ERROR;
    }
    const uint16_t type = rcv_pkt->ap_type;
    if (rcv_pkt->msg_length == 0) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "the dis_req_pkt data is NULL,aptype:%d!\n", type);
    } else if (type < AP_PRODUCT_MAX) {
        /* A model table of 200 rows: a type beyond it is learned nowhere. */
        PRODUCT_AP *row = &g_ap_product[type];
        if (row->ap_type == type) {
            static ac_ratelimit s_lines;
            AC_COLOUR_LIMITED(s_lines, "1;31", "%s[%d]this ap[%d] alredy there\n\n", __func__, __LINE__, info.ap_type);
        } else if (ap_product_learn(type, &info, false)) {
            static ac_ratelimit s_lines;
            char name[sizeof info.ap_name + 1] = {0};
            memcpy(name, info.ap_name, sizeof info.ap_name);
            AC_COLOUR_LIMITED(s_lines, "1;31",
                              "%s[%d]ap_name = %s,ap_type = %#06x,product_id = %#010x,                rf_num = %d,"
                              "ssid_num_24 = %d ,ssid_num_5 = %d\n",
                              __func__, __LINE__, name, info.ap_type, info.product_id, info.rf_num,
                              info.ssid_num_24g, info.ssid_num_5g);
        }
        /* A model already in the database is answered from memory: every
         * discovery of it (any host may send them) would otherwise run a
         * statement that finds it there. One whose store failed is tried
         * again. */
        if (type >= kLearnedTypeMin && row->ap_type == type && !ap_product_stored(type)) {
            char name[sizeof row->ap_name + 1] = {0};
            memcpy(name, row->ap_name, sizeof row->ap_name);
            if (sqlite_add_ap_type(row->ap_type, reinterpret_cast<const uint8_t *>(name), row->product_id,
                                   row->ssid_num_24g, row->ssid_num_5g, row->rf_num,
                                   row->flag_old_crc) == AC_RET_OK)
                ap_product_mark_stored(type);
        }
    }
    memset(send_pkt, 0, CLOUD_AP_HDR_LEN);
    memcpy(send_pkt->ap_mac, rcv_pkt->ap_mac, 6);
    send_pkt->ap_proto_type = rcv_pkt->ap_proto_type;
    send_pkt->seq_num = rcv_pkt->seq_num;
    send_pkt->pkt_type = rcv_pkt->pkt_type;
    send_pkt->ap_type = rcv_pkt->ap_type;
    send_pkt->vendor = rcv_pkt->vendor;
    send_pkt->msg_type = VARNO_APDiscoveryResp;
    send_pkt->msg_length = 0;
    return AC_RET_OK;
}

udp_skb_info *udp_discvr_skb_alloc(int len) NO_THREAD_SAFETY_ANALYSIS
{
    if (!s_pool || len < 0)
        return nullptr;
    auto *node = static_cast<udp_skb_info *>(CWPool_alloc(s_pool, kBlock));
    if (!node) {
        printf("malloc: %s\n", strerror(ENOMEM));
        return nullptr;
    }
    memset(node, 0, kBlock);
    return node;
}

int udp_discvr_skb_queue_in(const uint8_t *ip, uint16_t port, const struct sockaddr_in *from,
                            const CLOUD_AP_UDP_PKT *pkt)
{
    if (!ip || !pkt)
        return AC_RET_ERROR;
    /* A request longer than a node's room is cut to it: the model record the
     * system expects (28 + 44 bytes) fits well within. */
    const size_t keep = std::min<size_t>(CLOUD_AP_HDR_LEN + pkt->msg_length, kRoom);
    udp_skb_info *node;
    {
        ac_lock_guard hold(g_discvr_udp_skb_mutex);
        if (udp_discvr_data_num_in_queue > CLOUD_QUEUE_MAX)
            return AC_RET_ERROR;
        node = udp_discvr_skb_alloc(kLenBase);
    }
    if (!node)
        return AC_RET_ERROR;
    memcpy(node->ipaddr, ip, 4);
    node->port = port;
    if (from)
        node->portal_addr = *from;
    memcpy(node->udp_pkt, pkt, keep);
    cloud_node_pkt(node)->msg_length = static_cast<uint32_t>(keep - CLOUD_AP_HDR_LEN);
    node->toltal_len = static_cast<uint32_t>(keep - CLOUD_AP_HDR_LEN) + kLenBase;
    ac_lock_guard hold(g_discvr_udp_skb_mutex);
    list_add_tail(&node->list, &g_discvr_udp_skb_queue);
    udp_discvr_data_num_in_queue++;
    return AC_RET_OK;
}

int udp_discvr_skb_queue_out(void)
{
    for (;;) {
        udp_skb_info *node;
        {
            ac_lock_guard hold(g_discvr_udp_skb_mutex);
            if (list_empty(&g_discvr_udp_skb_queue))
                return AC_RET_OK;
            node = list_entry(g_discvr_udp_skb_queue.next, udp_skb_info, list);
        }
        serve(node);
        ac_lock_guard hold(g_discvr_udp_skb_mutex);
        list_del(&node->list);
        udp_discvr_data_num_in_queue--;
        CWPool_free(s_pool, node);
    }
}

int cloud_discvr_queue_len(void)
{
    ac_lock_guard hold(g_discvr_udp_skb_mutex);
    return udp_discvr_data_num_in_queue;
}

void *discovery_thread_handle(void *)
{
    acwtp_thread_register(PTHREAD_DISCORVER, " discovery_thread_handle pid:%d pthread_id:%d \n");
    auto *pool = static_cast<CWMemoryPool *>(calloc(1, sizeof(CWMemoryPool)));
    if (!pool) {
        printf("\nmalloc for discovery error**************************");
        exit(1);
    }
    CWPool_init(pool, kCount, kBlock);
    {
        ac_lock_guard hold(g_discvr_udp_skb_mutex);
        s_pool = pool;
    }
    g_ac_pthread[PTHREAD_DISCORVER].mempool_1 = pool;
    for (;;) {
        udp_discvr_sem_sig.acquire();
        udp_discvr_skb_queue_out();
    }
    return nullptr;
}

int create_discovery_thread(void)
{
    pthread_t tid;
    if (pthread_create(&tid, nullptr, discovery_thread_handle, nullptr) != 0) {
        AC_ERR("Create discovery thread is fail.\n");
        return 0;
    }
    pthread_detach(tid);
    return 1;
}
