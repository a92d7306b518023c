/*
 * PMK-R0 keys and neighbour lists that running APs upload (messages 38 and
 * 39). An AP's neighbours are the APs owning the BSSIDs it hears; a key it
 * uploads is forwarded to each of them (message 40) so that a client can
 * roam without a full authentication. Management thread only.
 *
 * Uploads are datagrams, which any host can send from a running AP's
 * address: each kind of line they cause goes through a limiter of its own.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ac_ratelimit.h"
#include "acwtp.h"
#include "acwtp_portal.h"
#include "acwtp_send.h"
#include "thread_manage_handle.h"

namespace {

// Keeps two lists on each AP's record, client keys and neighbour MACs, and uses the second to
// spread the first. A neighbour upload resolves each BSSID to its owning AP and remembers that
// AP's MAC; a key upload stores or updates the client's record, then sends it to the neighbours
// known at that moment. Storing a neighbour sends it none of the keys already held. Both handlers
// size the payload before taking g_apconfig_mutex, and hold the mutex until they return.
constexpr size_t kDistributeLen = AP_UDP_HDR_LEN + sizeof(struct wpa_ft_pmk_r0);

const uint8_t *node_payload(const udp_skb_info *udp_node)
{
    return reinterpret_cast<const ap_udp_pkt *>(udp_node->udp_pkt)->msg_data;
}

// One limiter serves both kinds of upload, so a burst of unknown APs in one also quiets this line
// for the other.
APCONFIG *find_ap(const uint8_t *ethaddr) REQUIRES(g_apconfig_mutex)
{
    APCONFIG *ap = apconfig_hnode_find(ethaddr, apconfig_hash_func(ethaddr));
    static ac_ratelimit s_lines;
    if (!ap)
        AC_ERR_LIMITED(s_lines, "No such AP:[" MAC_FMT "]\n", MAC_ARG(ethaddr));
    return ap;
}

// The cast from link to node works only while the link is the node's first member.
struct wpa_ft_pmk_r0_list *find_pmk_node(struct list_node *head, const uint8_t *sta_mac)
{
    struct list_node *pos;
    list_for_each(pos, head)
    {
        auto *node = reinterpret_cast<struct wpa_ft_pmk_r0_list *>(pos);
        if (memcmp(node->sta_mac, sta_mac, 6) == 0)
            return node;
    }
    return nullptr;
}

} // namespace

// The node comes back zeroed and linked to nothing; it belongs to the caller until added to a
// list.
struct wpa_ft_pmk_r0_list *pmk_r0_node_alloc(void)
{
    auto *node = static_cast<struct wpa_ft_pmk_r0_list *>(calloc(1, sizeof(struct wpa_ft_pmk_r0_list)));
    if (!node) {
        AC_ERR("malloc failed\n");
        return nullptr;
    }
    INIT_LIST_HEAD(&node->list);
    return node;
}

struct mac_list *mac_node_alloc(void)
{
    auto *node = static_cast<struct mac_list *>(calloc(1, sizeof(struct mac_list)));
    if (!node) {
        AC_ERR("malloc failed\n");
        return nullptr;
    }
    INIT_LIST_HEAD(&node->list);
    return node;
}

// A null argument gives the same result as a MAC that isn't listed.
struct mac_list *find_mac_node(struct list_node *head, const uint8_t *mac)
{
    if (!head || !mac)
        return nullptr;
    struct list_node *pos;
    list_for_each(pos, head)
    {
        auto *node = reinterpret_cast<struct mac_list *>(pos);
        if (memcmp(node->ethaddr, mac, 6) == 0)
            return node;
    }
    return nullptr;
}

// Builds the packet once and rewrites just the two per-AP header fields before each send. Send
// results are not collected, so the return value says nothing about delivery.
int put_pmk_r0_to_ap(APCONFIG *node, const struct wpa_ft_pmk_r0 *pmk_r0)
{
    alignas(ap_udp_pkt) uint8_t buf[kDistributeLen];
    memset(buf, 0, sizeof(buf));
    ap_udp_pkt *pkt = reinterpret_cast<ap_udp_pkt *>(buf);
    pkt->pkt_type = AP_UDP_PKT_TYPE_UPGRADE;
    pkt->seq_num = static_cast<uint16_t>(get_seq_num()); // one number for every copy
    pkt->vendor = AP_UDP_VENDOR;
    pkt->msg_type = VARNO_APDistributePMKR0Req;
    // Counts the record alone, 54 bytes, without the header that kDistributeLen adds for the
    // buffer.
    pkt->msg_length = PMK_R0_LEN;
    memcpy(pkt->msg_data, pmk_r0, sizeof(*pmk_r0));

    struct list_node *pos;
    list_for_each(pos, &node->list_neighbor)
    {
        const uint8_t *mac = reinterpret_cast<struct mac_list *>(pos)->ethaddr;
        APCONFIG *peer = apconfig_hnode_find(mac, apconfig_hash_func(mac));
        // Neighbours are held as MACs, not pointers, so one whose record is gone is simply passed
        // over.
        if (!peer)
            continue;
        pkt->ap_proto_type = peer->proto_vendor;
        pkt->ap_type = peer->ap_type;
        send_layer3_udp_data(peer->info_basic.ip.ip, pkt);
    }
    return AC_RET_OK;
}

int manage_ap_pmk_r0_req(const uint8_t *ethaddr, udp_skb_info *udp_node)
{
    if (!ethaddr || !udp_node) {
        AC_ERR("key upload without a datagram\n");
        return AC_RET_ERROR;
    }
    // Only a whole record is kept: a truncated key would be forwarded wrong.
    if (udp_node_payload_len(udp_node) < sizeof(struct wpa_ft_pmk_r0)) {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "key record short: %zu bytes\n", udp_node_payload_len(udp_node));
        return AC_RET_ERROR;
    }
    struct wpa_ft_pmk_r0 rec;
    memcpy(&rec, node_payload(udp_node), sizeof(rec));

    ac_lock_guard hold(g_apconfig_mutex);
    APCONFIG *ap = find_ap(ethaddr);
    if (!ap)
        return AC_RET_ERROR;
    // A client already listed has its key overwritten in place, which keeps one node per sta_mac
    // however often the AP uploads.
    struct wpa_ft_pmk_r0_list *node = find_pmk_node(&ap->list_pmk, rec.sta_mac);
    if (!node) {
        node = pmk_r0_node_alloc();
        if (!node) {
            static ac_ratelimit s_lines;
            AC_ERR_LIMITED(s_lines, "alloc error.\n");
            return AC_RET_NULL_POINTER;
        }
        memcpy(node->sta_mac, rec.sta_mac, sizeof(node->sta_mac));
        list_add_tail(&node->list, &ap->list_pmk);
    }
    memcpy(node->pmk_r0, rec.pmk_r0, sizeof(node->pmk_r0));
    memcpy(node->pmk_r0_name, rec.pmk_r0_name, sizeof(node->pmk_r0_name));
    // Runs with the mutex still held, as the callee requires; an AP with no neighbours yet sends
    // nothing.
    return put_pmk_r0_to_ap(ap, &rec);
}

int manage_ap_neighbor_req(const uint8_t *ethaddr, udp_skb_info *udp_node)
{
    if (!ethaddr || !udp_node) {
        AC_ERR("neighbour upload without a datagram\n");
        return AC_RET_ERROR;
    }
    // Whole entries of what arrived (a datagram of 2000 bytes holds 52).
    const int num = static_cast<int>(udp_node_payload_len(udp_node) / sizeof(struct mac_ssid));
    const uint8_t *payload = node_payload(udp_node);

    ac_lock_guard hold(g_apconfig_mutex);
    APCONFIG *ap = find_ap(ethaddr);
    if (!ap)
        return AC_RET_ERROR;
    static ac_ratelimit s_num_lines, s_alloc_lines;
    AC_PRINT_LIMITED(s_num_lines, "NUM:%d\n", num);
    for (int i = 0; i < num; i++) {
        struct mac_ssid entry;
        memcpy(&entry, payload + static_cast<size_t>(i) * sizeof(entry), sizeof(entry));
        APCONFIG *owner = apconfig_hnode_find_by_bssid(entry.wl_mac);
        // Duplicates are judged by the owner's MAC, not the BSSID, so two BSSIDs of one AP add a
        // single node.
        if (!owner || find_mac_node(&ap->list_neighbor, owner->ethaddr))
            continue;
        struct mac_list *node = mac_node_alloc();
        if (!node) {
            AC_ERR_LIMITED(s_alloc_lines, "alloc error.\n");
            // Neighbours added earlier in this loop stay on the list.
            return AC_RET_NULL_POINTER;
        }
        memcpy(node->ethaddr, owner->ethaddr, sizeof(node->ethaddr));
        list_add_tail(&node->list, &ap->list_neighbor);
    }
    // Counts entries read, including those skipped as unknown or already listed.
    return num;
}
