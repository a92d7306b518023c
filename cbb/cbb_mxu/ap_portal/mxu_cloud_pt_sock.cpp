/*
 * Expiry sweeps of the cloud family: the clients of expired accounts and
 * codes are sorted by the AP they logged in through (time-out queues of 512
 * APs of 64 MACs) and each such AP gets one UDP notice of the cloud AP
 * protocol at the address and port recorded at login.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <zlib.h>

#include "ac_env.h"
#include "ap_udp_proto.h"
#include "mxu_cloud_pt_sock.h"
#include "mxu_export.h"
#include "mxu_interpose.h"
#include "portal_sweep.h"
#include "portal_tables.h"

namespace mxu_portal {

namespace {

// One AP waiting for its notice, with the clients to name in it. The slots of a queue fill from
// the front without gaps, and so do the MACs of a slot, so a reader stops at the first free slot
// or all-zero MAC. An AP is told apart by address and port alone; ap_type and ap_proto_type are
// those given when the slot was claimed.
struct ap_timeout_slot {
    uint8_t ip[4];
    uint16_t port;
    uint16_t ap_type;
    uint16_t ap_proto_type;
    uint8_t mac[MXU_TIMEOUT_AP_MACS][6];
};
// 4 + 3 x 2 + 64 x 6 = 394, so the struct has no padding.
static_assert(sizeof(ap_timeout_slot) == 394, "ap_timeout_slot layout");

constexpr size_t kNoticeBuf = 1500;
// A slot holds 64 MACs at most, so this cap matters for callers that fill the block themselves.
constexpr int kNoticeMacsMax = MXU_USER_MAC_BYTES / 6;

// One queue per kind of client; its mutex guards the slots. Taken after the
// table lock of the same family, never before it.
struct timeout_queue {
    std::mutex lock;
    ap_timeout_slot *slots = nullptr;   // made on first use, kept for the process
};

timeout_queue g_cloud_web_user_queue;     // cloud_web_user_queue_mutex
timeout_queue g_cloud_access_code_queue;  // cloud_access_code_queue_mutex

// Read and written only under the lock of the matching table. Both start at 0, so the first sweep
// passes the gate once the clock is more than kSweepGap past zero.
int64_t g_cloud_web_user_last_run;
int64_t g_cloud_access_code_last_run;

bool slot_free(const ap_timeout_slot &s)
{
    return s.port == 0 && s.ip[0] == 0;
}

bool zero_mac(const uint8_t *mac)
{
    static const uint8_t zero[6] = {0};
    return std::memcmp(mac, zero, 6) == 0;
}

// The caller holds q.lock. If calloc fails, slots stays null and the next call tries again.
void queue_init_locked(timeout_queue &q)
{
    if (!q.slots)
        q.slots = static_cast<ap_timeout_slot *>(
            std::calloc(MXU_TIMEOUT_AP_NUM, sizeof(ap_timeout_slot)));
}

// Finds the AP's slot or claims the first free one, so a lookup can change the queue. Returns -1
// when the queue is full, was never allocated or ip is null.
int find_slot_locked(timeout_queue &q, const uint8_t *ip, uint16_t port, uint16_t ap_type,
                     uint16_t proto)
{
    if (!q.slots || !ip)
        return -1;
    for (int i = 0; i < MXU_TIMEOUT_AP_NUM; ++i) {
        ap_timeout_slot &s = q.slots[i];
        // With no gaps in the queue, a free slot proves that the AP is not further on, so it can
        // be claimed at once.
        if (slot_free(s)) {
            std::memcpy(s.ip, ip, 4);
            s.port = port;
            s.ap_type = ap_type;
            s.ap_proto_type = proto;
            return i;
        }
        if (s.port == port && std::memcmp(s.ip, ip, 4) == 0)
            return i;
    }
    return -1;
}

// Files one client under its AP, allocating the queue if needed. It fails when no slot is left or
// when the AP already has 64 MACs; the queued ones stay as they are. A MAC is not compared with
// those present, so adding it twice lists it twice.
int add_mac(timeout_queue &q, const uint8_t *mac, const uint8_t *ip, uint16_t port,
            uint16_t ap_type, uint16_t proto)
{
    if (!mac || !ip)
        return MXU_PORTAL_FAIL;
    std::lock_guard<std::mutex> hold(q.lock);
    queue_init_locked(q);
    const int i = find_slot_locked(q, ip, port, ap_type, proto);
    if (i < 0) {
        AC_ERR("ap_list_find error.");
        return MXU_PORTAL_FAIL;
    }
    for (auto &place : q.slots[i].mac) {
        if (zero_mac(place)) {
            std::memcpy(place, mac, 6);
            return MXU_PORTAL_OK;
        }
    }
    return MXU_PORTAL_FAIL;
}

// Sends one notice per queued AP through the caller's block, then empties the queue. q.lock is
// held throughout, so no client can be added between the sending and the clearing.
int send_queue(timeout_queue &q, MXU_USER_WEB_TIMEOUT *blk)
{
    std::lock_guard<std::mutex> hold(q.lock);
    if (!q.slots)
        return MXU_PORTAL_FAIL;
    for (int i = 0; i < MXU_TIMEOUT_AP_NUM && !slot_free(q.slots[i]); ++i) {
        const ap_timeout_slot &s = q.slots[i];
        // Drops the MACs and count of the previous AP. Without it, a slot claimed by ap_list_find
        // but given no MAC would repeat them; as it is, its notice carries a count of 0.
        clear_work_area(blk);
        for (int m = 0; m < MXU_TIMEOUT_AP_MACS && !zero_mac(s.mac[m]); ++m) {
            std::memcpy(blk->user_mac + 6 * m, s.mac[m], 6);
            blk->num = m + 1;
        }
        mxu_portal_timeout_pkt_to_ap(blk, s.ip, s.port, s.ap_type, s.ap_proto_type);
    }
    // All-zero slots count as free, so this releases every AP while keeping the memory. It happens
    // whatever the sends returned: nothing is kept for another try.
    std::memset(q.slots, 0, MXU_TIMEOUT_AP_NUM * sizeof(ap_timeout_slot));
    return MXU_PORTAL_OK;
}

// The pass of a cloud sweep of either table, under its lock held by the
// caller: each client of a timed-out entry is queued under the AP it logged
// in through (`add`: the queue of the table's kind).
template <class Table, class AddFn>
void queue_timed_out(Table &t, int64_t *last_run, MXU_USER_WEB_TIMEOUT *blk, AddFn add)
{
    const time_t now = ac_time();
    clear_work_area(blk);
    // A closed gate only skips the queueing; both callers still send what is already in the queue.
    if (!sweep_gate(last_run, now))
        return;
    sweep_entries(t, now, [add](const user_mac_node &c) {
        uint8_t mac[6];
        // A client whose MAC text does not convert gets no notice. `add` takes the queue lock
        // inside the table lock held here.
        if (mac_text_to_bytes(c.mac, mac))
            add(mac, c.ap.ip, c.ap.port, c.ap.ap_type, c.ap.ap_proto_type);
    });
}

} // namespace

} // namespace mxu_portal

using namespace mxu_portal;

extern "C" {

MXU_API void cloud_user_mac_queque_init(void)
{
    std::lock_guard<std::mutex> hold(g_cloud_web_user_queue.lock);
    queue_init_locked(g_cloud_web_user_queue);
}

MXU_API void cloud_access_code_mac_queque_init(void)
{
    std::lock_guard<std::mutex> hold(g_cloud_access_code_queue.lock);
    queue_init_locked(g_cloud_access_code_queue);
}

// The index stays meaningful only until the next send, which clears the slots.
MXU_API int ap_list_find(const uint8_t *ip, uint16_t port, uint16_t ap_type, uint16_t ap_proto_type)
{
    std::lock_guard<std::mutex> hold(g_cloud_web_user_queue.lock);
    queue_init_locked(g_cloud_web_user_queue);
    return find_slot_locked(g_cloud_web_user_queue, ip, port, ap_type, ap_proto_type);
}

MXU_API int ap_list_find_access_code(const uint8_t *ip, uint16_t port, uint16_t ap_type,
                                     uint16_t ap_proto_type)
{
    std::lock_guard<std::mutex> hold(g_cloud_access_code_queue.lock);
    queue_init_locked(g_cloud_access_code_queue);
    return find_slot_locked(g_cloud_access_code_queue, ip, port, ap_type, ap_proto_type);
}

MXU_API int list_add_mac_node(const uint8_t *mac, const uint8_t *ip, uint16_t port, uint16_t ap_type,
                              uint16_t ap_proto_type)
{
    return add_mac(g_cloud_web_user_queue, mac, ip, port, ap_type, ap_proto_type);
}

MXU_API int list_add_mac_node_access_code(const uint8_t *mac, const uint8_t *ip, uint16_t port,
                                          uint16_t ap_type, uint16_t ap_proto_type)
{
    return add_mac(g_cloud_access_code_queue, mac, ip, port, ap_type, ap_proto_type);
}

MXU_API int send_timeout_packets_to_cloud_ap(MXU_USER_WEB_TIMEOUT *blk)
{
    return blk ? send_queue(g_cloud_web_user_queue, blk) : MXU_PORTAL_FAIL;
}

MXU_API int access_code_send_timeout_packets_to_cloud_ap(MXU_USER_WEB_TIMEOUT *blk)
{
    return blk ? send_queue(g_cloud_access_code_queue, blk) : MXU_PORTAL_FAIL;
}

// The caller must have msg_length readable bytes behind the header, since that field sets how much
// is sent.
MXU_API int send_layer3_udp_data_to_ap(int sock, const uint8_t *ip, uint16_t port,
                                       const CLOUD_AP_UDP_PKT *pkt)
{
    if (!pkt || !ip) {
        AC_ERR("error.\n");
        return 1001;
    }
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    // The address bytes are already in network order and are copied as they stand; the port is a
    // host number and needs htons.
    std::memcpy(&to.sin_addr, ip, 4);
    to.sin_port = htons(port);
    const size_t len = CLOUD_AP_HDR_LEN + pkt->msg_length;
    if (::sendto(sock, pkt, len, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0) {
        std::printf("%s\n", std::strerror(errno));
        AC_DBG("msg send error.\n");
        return MXU_PORTAL_FAIL;
    }
    return MXU_PORTAL_OK;
}

MXU_API int mxu_portal_timeout_pkt_to_ap(MXU_USER_WEB_TIMEOUT *blk, const uint8_t *ip, uint16_t port,
                                         uint16_t ap_type, uint16_t ap_proto_type)
{
    // The null packet makes the sender log the error and return 1001.
    if (!blk)
        return send_layer3_udp_data_to_ap(-1, ip, port, nullptr);
    int n = blk->num;
    if (n < 0)
        n = 0;
    if (n > kNoticeMacsMax)
        n = kNoticeMacsMax;
    alignas(CLOUD_AP_UDP_PKT) uint8_t buf[kNoticeBuf] = {0};
    auto *pkt = reinterpret_cast<CLOUD_AP_UDP_PKT *>(buf);
    pkt->ap_proto_type = ap_proto_type;
    pkt->seq_num = static_cast<uint16_t>(get_seq_num());
    pkt->pkt_type = AP_UDP_PKT_TYPE_NORMAL;
    pkt->reserve = 0;
    pkt->ap_type = ap_type;
    pkt->vendor = AP_UDP_VENDOR;
    pkt->msg_type = static_cast<uint16_t>(blk->msg_type);
    // The payload is a 4-byte count and 6 bytes per MAC: 3 clients give 22 bytes. At the cap of
    // 170 it is 1024, leaving 476 bytes of the buffer for the header.
    pkt->msg_length = static_cast<uint32_t>(4 + 6 * n);
    uint8_t *payload = buf + CLOUD_AP_HDR_LEN;
    const uint32_t count = static_cast<uint32_t>(n);
    std::memcpy(payload, &count, 4);
    std::memcpy(payload + 4, blk->user_mac, 6 * static_cast<size_t>(n));
    // Covers the payload only, so it must follow both copies.
    pkt->crc = static_cast<uint32_t>(crc32(0, payload, pkt->msg_length));
    return send_layer3_udp_data_to_ap(blk->sock, ip, port, pkt);
}

MXU_API void mxu_cloud_web_user_timeout(MXU_USER_WEB_TIMEOUT *blk)
{
    if (!blk)
        return;
    web_user_table &t = cloud_web_users();
    {
        std::lock_guard<std::mutex> hold(*t.lock);
        queue_timed_out(t, &g_cloud_web_user_last_run, blk, list_add_mac_node);
    }
    // After the table lock: logins go on while the notices go out.
    send_timeout_packets_to_cloud_ap(blk);
}

MXU_API void mxu_cloud_access_code_user_timeout(MXU_USER_WEB_TIMEOUT *blk)
{
    if (!blk)
        return;
    access_code_table &t = cloud_access_codes();
    // Held to the end of the function, so here, unlike in the web-user sweep, the notices go out
    // under the table lock. The queue lock is taken inside it, which is the permitted order.
    std::lock_guard<std::mutex> hold(*t.lock);
    queue_timed_out(t, &g_cloud_access_code_last_run, blk, list_add_mac_node_access_code);
    access_code_send_timeout_packets_to_cloud_ap(blk);
}

} // extern "C"
