/*
 * The discovery thread: its two raw sockets on the LAN interface, the sends
 * of layer-2 frames, and admission of APs that ask to join.
 *
 * Any host on the LAN can send discovery requests under any MAC and address:
 * every kind of line a request causes goes through a limiter of its own.
 */
#include "thread_discovery_handle.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "ac_ratelimit.h"
#include "acwtp.h"
#include "acwtp_main.h"
#include "acwtp_timer.h"
#include "cgi_socket_handle.h"
#include "config_ap_type.h"
#include "libcommon.h"
#include "pc_alarm.h"
#include "thread_manage_handle.h"

std::atomic<int> gacdissocket{-1};
std::atomic<int> g_brc_eth_sock{-1};

namespace {

/* Calls into the upgrade module (acwtp_discovery_set_ops). */
std::atomic<int (*)(const uint8_t *, uint16_t)> s_upgrade_mac_del{nullptr};
std::atomic<void (*)(void *)> s_upgrade_timeout{nullptr};

int init_socket_for(int *sock, uint16_t ethertype)
{
    if (!sock)
        return 0;
    int s = socket(AF_PACKET, SOCK_RAW, htons(ethertype));
    if (s < 0) {
        AC_ERR("create socket error!\n");
        return 0;
    }
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0) {
        AC_ERR("setsockopt error.\n");
        shut_down(s);
        return 0;
    }
    const char *ifname = getLanIfName();
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    if (ifname)
        memcpy(ifr.ifr_name, ifname, strnlen(ifname, IFNAMSIZ - 1));
    if (ioctl(s, SIOCGIFINDEX, &ifr) < 0) {
        AC_ERR("ioctl(SIOCFIGINDEX): Could not get interface index.\n");
        shut_down(s);
        return 0;
    }
    struct sockaddr_ll sll;
    memset(&sll, 0, sizeof(sll));
    sll.sll_family = AF_PACKET;
    sll.sll_ifindex = ifr.ifr_ifindex;
    if (bind(s, reinterpret_cast<struct sockaddr *>(&sll), sizeof(sll)) < 0) {
        AC_ERR("bind failed.\n");
        shut_down(s);
        return 0;
    }
    *sock = s;
    return 1;
}

// APs that power up together (a switch or a site coming back) send their
// requests at once, and the thread answers them one by one: the socket must
// hold a whole burst of 512 requests, or those dropped wait for the APs'
// next try. Each frame is budgeted 2 KiB (a full 1514-byte frame); the
// kernel doubles the value for its own bookkeeping of every frame.
constexpr int kDiscoveryRcvBuf = AP_TAG_MAX * 2048;

// Raises the discovery socket's receive buffer. SO_RCVBUFFORCE passes the
// system's cap (rmem_max) and needs CAP_NET_ADMIN; without it SO_RCVBUF
// gives what the cap allows. Not fatal: a smaller buffer only loses
// requests of a large burst, which the APs repeat.
void raise_rcvbuf(int s)
{
    int want = kDiscoveryRcvBuf;
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof(want)) == 0)
        return;
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &want, sizeof(want)) < 0) {
        AC_ERR("discovery socket receive buffer not raised: %s\n", strerror(errno));
        return;
    }
    int got = 0;
    socklen_t len = sizeof(got);
    if (getsockopt(s, SOL_SOCKET, SO_RCVBUF, &got, &len) == 0 && got < 2 * want)
        AC_ERR("discovery socket receive buffer is %d bytes (capped by net.core.rmem_max): "
               "a burst of requests may be partly lost\n", got);
}

// One send of the whole frame; true when every byte went. A signal that
// lands while the frame waits for room is no failure: the frame is sent
// again (the time and address notices are never acknowledged, so nobody
// would send them later).
bool send_whole(int sock, const void *frame, size_t len)
{
    for (;;) {
        ssize_t n = send(sock, frame, len, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n == static_cast<ssize_t>(len);
    }
}

} // namespace

int init_socket_layer2(int *sock)
{
    if (!init_socket_for(sock, AP_ETH_TYPE_DISCOVERY))
        return 0;
    raise_rcvbuf(*sock);
    return 1;
}

int init_brc_socket_layer2(int *sock)
{
    return init_socket_for(sock, AP_ETH_TYPE_BRC);
}

int send_pkt_to_ap_layer2(const AP_ETH_PKT *pkt)
{
    if (!pkt) {
        AC_ERR("discover_rep_msg is NULL.\n");
        return -1;
    }
    size_t len = AP_ETH_HDR_LEN + static_cast<size_t>(pkt->msg_length);
    if (pkt->msg_length > AP_ETH_DATA_MAX || !send_whole(gacdissocket, pkt, len)) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "SendIfMsg failed.\n");
        return -1;
    }
    return static_cast<int>(len);
}

void acwtp_discovery_set_ops(const struct acwtp_discovery_ops *ops)
{
    s_upgrade_mac_del.store(ops ? ops->upgrade_mac_del : nullptr, std::memory_order_release);
    s_upgrade_timeout.store(ops ? ops->upgrade_timeout : nullptr, std::memory_order_release);
}

int send_brc_pkt_layer2(const AP_BRC_ETH_PKT *pkt)
{
    if (!pkt || pkt->msg_length > AP_BRC_DATA_MAX)
        return AC_RET_ERROR;
    size_t len = AP_BRC_HDR_LEN + static_cast<size_t>(pkt->msg_length);
    return send_whole(g_brc_eth_sock, pkt, len) ? AC_RET_OK : AC_RET_ERROR;
}

int send_nomal_brc_pkt_layer2(const AP_ETH_PKT *pkt)
{
    if (!pkt || pkt->msg_length > AP_ETH_DATA_MAX)
        return AC_RET_ERROR;
    size_t len = AP_ETH_HDR_LEN + static_cast<size_t>(pkt->msg_length);
    return send_whole(g_brc_eth_sock, pkt, len) ? AC_RET_OK : AC_RET_ERROR;
}

namespace {

#define AP_TURN_FMT "turn this ap[%u.%u.%u.%u],mac[" MAC_FMT "] to discover state\n"

// Takes a running or upgrading AP down before it is admitted afresh.
void take_ap_down(const ACWTP_JOIN_LIST &old, ACWTP_JOIN_LIST *slot)
{
    const uint8_t *ip = old.ap_ip;
    const uint8_t *mac = old.ap_mac;
    static ac_ratelimit s_lines;
    AC_ERR_LIMITED(s_lines, AP_TURN_FMT, ip[0], ip[1], ip[2], ip[3], MAC_ARG(mac));

    if (old.current_status == AC_UPGRADE) {
        bool known = false;
        uint16_t ap_type = 0;
        {
            ac_lock_guard hold(g_apconfig_mutex);
            APCONFIG *ap = apconfig_hnode_find(mac, apconfig_hash_func(mac));
            if (ap) {
                known = true;
                ap_type = ap->ap_type;
            }
        }
        auto del = s_upgrade_mac_del.load(std::memory_order_acquire);
        if (known && del)
            del(mac, ap_type);
    }

    const uint8_t status = AP_LINK_DOWN;
    apconfig_mib_update(SET_AP_STATUS_REQ, mac, &status);
    turn_online_client_down(mac, 0);
    trigger_assem_logs(VARNO_ALARM_AP_STATUS_LINK_DOWN, mac);

    auto limit = s_upgrade_timeout.load(std::memory_order_acquire);
    if (old.current_status == AC_UPGRADE && limit)
        acwtp_echo_untimeout(limit, &slot->upgrade_timeout);
    // Counted down only by whoever clears the slot: the sweep may have
    // dropped the AP for missed echoes since the copy was taken.
    if (delete_wtp_listinfo_if_joined(ip))
        wtp_online_num_count.fetch_sub(1);
}

void put_tag(AP_ETH_PKT *resp, int tag)
{
    resp->msg_data[0] = static_cast<uint8_t>(tag & 0xff);
    resp->msg_data[1] = static_cast<uint8_t>((tag >> 8) & 0xff);
}

} // namespace

int discovery_request_handle(const AP_ETH_PKT *req)
{
    if (!req)
        return -1;
    AP_ETH_PKT resp;
    memset(&resp, 0, sizeof(resp));
    if (!assem_discovery_respone_pkt(&resp, req))
        return -1;
    if (resp.msg_length == 0)
        return send_pkt_to_ap_layer2(&resp) < 0 ? -1 : 0;

    // Decide on a copy taken under the table's lock; the AP table, alarms
    // and the write queue are called after it is released.
    ACWTP_JOIN_LIST old;
    ACWTP_JOIN_LIST *slot = nullptr;
    {
        ac_lock_guard hold(g_apjioned_mutex);
        slot = acwtp_joined_node_find_locked(req->sip);
        if (slot)
            old = *slot;
    }

    if (slot && memcmp(old.ap_mac, req->smac, 6) != 0) {
        resp.msg_length = 0;
        send_pkt_to_ap_layer2(&resp);
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "ip complicated\n");
        return 0;
    }

    ACWTP_JOIN_LIST entry;
    memset(&entry, 0, sizeof(entry));
    memcpy(entry.ap_mac, req->smac, 6);
    memcpy(entry.ap_ip, req->sip, 4);
    entry.ap_status = 1;
    entry.current_status = AC_CONFIG_UPGRADE;

    if (slot) {
        const uint8_t *ip = old.ap_ip;
        const uint8_t *mac = old.ap_mac;
        switch (old.current_status) {
        case AC_RUNNING:
        case AC_UPGRADE:
            take_ap_down(old, slot);
            break;
        case AC_CONFIG_UPGRADE: {
            static ac_ratelimit s_repeat_lines, s_tag_lines;
            AC_ERR_LIMITED(s_repeat_lines, "this ap[%u.%u.%u.%u],mac[" MAC_FMT "] has discoverd [%d]times\n", ip[0],
                           ip[1], ip[2], ip[3], MAC_ARG(mac), old.discover_num);
            if (old.tag >= AP_TAG_MIN && old.tag <= AP_TAG_MAX) {
                put_tag(&resp, old.tag);
                send_pkt_to_ap_layer2(&resp);
                update_wtp_jioned_list_status(req->sip, 0, UPDATE_DISCOVER_NUM);
                return old.tag;
            }
            AC_ERR_LIMITED(s_tag_lines, "there is no useful tag\n");
            return -1;
        }
        default:
            return -1;
        }
    }

    int tag = offer_tag();
    if (tag < 0) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "there is no useful tag\n");
        return -1;
    }
    put_tag(&resp, tag);
    entry.tag = tag;
    // Recorded before the answer leaves: the AP reports its configuration
    // as soon as it has its tag, and a report from an address without an
    // entry is met with the link-down notice. A refused insert (all-zero
    // MAC) has released the tag; the answer still goes, as it always has.
    const bool recorded = insert_to_wtp_listinfo(&entry) == AC_RET_OK;
    if (send_pkt_to_ap_layer2(&resp) < 0) {
        if (recorded)
            undo_wtp_listinfo_insert(&entry);
        // Also when the insert found no free slot. Only this thread offers
        // tags, so none was handed out again meanwhile: releasing one that
        // is already free changes nothing.
        release_tag(tag);
        return -1;
    }
    if (recorded)
        arp_static_bind(req->smac, req->sip);
    return tag;
}

namespace {

// Opens the discovery and notice sockets; false, after its line, when either
// cannot be opened.
bool open_layer2_sockets()
{
    shut_down(gacdissocket);
    gacdissocket = -1;
    shut_down(g_brc_eth_sock);
    g_brc_eth_sock = -1;
    int dis = -1, brc = -1;
    const bool opened = init_socket_layer2(&dis) && init_brc_socket_layer2(&brc);
    gacdissocket = dis;
    g_brc_eth_sock = brc;
    if (!opened) {
        shut_down(gacdissocket);
        gacdissocket = -1;
        AC_ERR("init layer2 socket is error.\n");
    }
    return opened;
}

} // namespace

void *discovery_thread_handle(void *)
{
    acwtp_thread_register(PTHREAD_DISCORVER, " discovery_thread_handle pid:%d pthread_id:%d \n");

    static uint8_t buf[AP_ETH_FRAME_MAX];
    static AP_ETH_PKT req;
    for (;;) {
        memset(buf, 0, sizeof(buf));
        ssize_t n = recv(gacdissocket, buf, sizeof(buf), 0);
        if (n < 0) {
            static ac_ratelimit s_lines;
            AC_ERR_LIMITED(s_lines, "recieve is error\n");
            ac_usleep(10000);
            continue;
        }
        if (n == 0) {
            ac_usleep(5000);
            continue;
        }
        if (discovery_frame_parse(buf, static_cast<size_t>(n), &req))
            discovery_request_handle(&req);
    }
    return nullptr;
}

int create_discovery_thread(void)
{
    // The sockets are open before start-up goes on: the link to the master
    // and the sender may send a notice to the APs (a time change) as soon as
    // they run, and a notice sent before the socket is there is lost. Without
    // them the daemon runs on without discovery, as it always did.
    if (!open_layer2_sockets())
        return 1;
    pthread_t tid;
    if (pthread_create(&tid, nullptr, discovery_thread_handle, nullptr) != 0) {
        AC_ERR("Create discovery thread is fail.\n");
        return 0;
    }
    pthread_detach(tid);
    return 1;
}
