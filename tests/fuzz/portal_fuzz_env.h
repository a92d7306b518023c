// Shared set-up of the fuzz targets of the APs' portal checks, PMK-R0 keys
// and neighbour lists: a root, the management socket, three APs of model 4
// (8 SSIDs each) in the AP table, and a received-packet node built from the
// input as the management thread builds it.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

#include "ac_mib.h"
#include "main.h"
#include "scratch_root.h"
#include "thread_manage_handle.h"

namespace portalfuzz {

inline const uint8_t kMacs[3][6] = {
    {0x00, 0x90, 0x4c, 0x10, 0x00, 0x10},
    {0x00, 0x90, 0x4c, 0x10, 0x01, 0x10},
    {0x00, 0x90, 0x4c, 0x10, 0x02, 0x10},
};

inline void init_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static actest::ScratchRoot root;
    setenv("AC_ROOT", root.dir().c_str(), 1);
    apmgrd_install_ops();
    apconfig_htable_init();
    // Answers and forwarded keys go to loopback addresses nobody reads.
    gacwtp = socket(AF_INET, SOCK_DGRAM, 0);
}

// The three APs afresh (their lists empty).
inline void reset_aps()
{
    apconfig_del_all();
    for (int i = 0; i < 3; ++i) {
        APCONFIG *n = apconfig_alloc();
        if (!n)
            return;
        memcpy(n->ethaddr, kMacs[i], 6);
        const uint8_t ip[4] = {127, 0, 0, static_cast<uint8_t>(201 + i)};
        memcpy(n->info_basic.ip.ip, ip, 4);
        n->ap_type = 4;
        n->proto_vendor = 3;
        n->status = AP_LINK_UP;
        ac_lock_guard hold(g_apconfig_mutex);
        apconfig_hnode_add(n);
    }
}

// A node of the management thread's shape: header, then `len` payload bytes
// of `data` (at most what the node holds), zero after them. With `overstate`
// the header claims more than the node holds.
struct Node {
    alignas(udp_skb_info) uint8_t area[UDP_SKB_WORK_LEN];

    udp_skb_info *build(uint16_t msg_type, const uint8_t *data, size_t len, bool overstate)
    {
        memset(area, 0, sizeof area);
        auto *node = reinterpret_cast<udp_skb_info *>(area);
        const size_t cap = sizeof area - sizeof(udp_skb_info) - AP_UDP_HDR_LEN;
        if (len > cap)
            len = cap;
        auto *pkt = reinterpret_cast<ap_udp_pkt *>(node->udp_pkt);
        pkt->ap_proto_type = 3;
        pkt->pkt_type = AP_UDP_PKT_TYPE_NORMAL;
        pkt->vendor = AP_UDP_VENDOR;
        pkt->msg_type = msg_type;
        pkt->msg_length = overstate ? 0xffff : static_cast<uint16_t>(len);
        memcpy(pkt->msg_data, data, len);
        node->toltal_len = static_cast<uint32_t>(UDP_SKB_LEN_BASE + len);
        node->portal_addr.sin_family = AF_INET;
        node->portal_addr.sin_port = htons(5246);
        node->portal_addr.sin_addr.s_addr = htonl(0x7f0000c8); // 127.0.0.200
        memcpy(node->ipaddr, &node->portal_addr.sin_addr.s_addr, 4);
        return node;
    }
};

} // namespace portalfuzz
