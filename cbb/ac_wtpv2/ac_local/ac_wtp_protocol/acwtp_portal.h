/*
 * What a running AP asks about its wireless clients and shares with its
 * neighbours, answered on the management thread: portal checks (AP message
 * 24, an ap_pt_msg, verdicts from libmxu's tables and the client table),
 * PMK-R0 key uploads (38, forwarded as 40 to the AP's neighbours) and
 * neighbour lists (39).
 *
 * The PMK-R0 records and the neighbour MACs live on the uploading AP's
 * record (list_pmk, list_neighbor) and are freed with it; they are read and
 * changed only under g_apconfig_mutex.
 */
#ifndef ACWTP_PORTAL_H
#define ACWTP_PORTAL_H

#include <stddef.h>
#include <stdint.h>

#include "ac_mib.h"
#include "ap_udp_proto.h"
#include "mxu_ap_portal.h"
#include "vos_list.h"

/* One PMK-R0 key record of messages 38 and 40, 54 bytes. */
struct wpa_ft_pmk_r0 {
    uint8_t sta_mac[6];       /* the client */
    uint8_t pmk_r0[32];       /* the key */
    uint8_t pmk_r0_name[16];  /* the key's name */
};
static_assert(sizeof(struct wpa_ft_pmk_r0) == 54);
static_assert(offsetof(struct wpa_ft_pmk_r0, pmk_r0) == 6);
static_assert(offsetof(struct wpa_ft_pmk_r0, pmk_r0_name) == 38);

/* A node of an AP record's list_pmk: at most one per sta_mac. */
struct wpa_ft_pmk_r0_list {
    struct list_node list;
    uint8_t sta_mac[6];
    uint8_t pmk_r0[32];
    uint8_t pmk_r0_name[16];
};

/* One entry of a neighbour upload, 38 bytes: a BSSID the AP hears. */
struct mac_ssid {
    uint8_t wl_mac[6];
    uint8_t ssid[32];
};
static_assert(sizeof(struct mac_ssid) == 38);

/* Payload bytes a received node really holds: its msg_length, bounded by
 * the node's own length. */
static inline size_t udp_node_payload_len(const udp_skb_info *udp_node)
{
    const ap_udp_pkt *pkt = (const ap_udp_pkt *)udp_node->udp_pkt;
    size_t held = udp_node->toltal_len > UDP_SKB_LEN_BASE ? udp_node->toltal_len - UDP_SKB_LEN_BASE : 0;
    return pkt->msg_length < held ? pkt->msg_length : held;
}

#define PMK_R0_LEN ((uint16_t)sizeof(struct wpa_ft_pmk_r0))
#define MAC_SSID_LEN ((uint16_t)sizeof(struct mac_ssid))

/*
 * Answers a portal check. The send result, the result of a handler that
 * sends no answer (C_NO_RATE_DOWN, the two state changes), or 255 for a
 * missing node. The request is read within its msg_length; a shorter
 * record reads as zero-filled, and texts are bounded within their fields.
 */
int manage_portal_auth_check(udp_skb_info *udp_node);

/*
 * The answer to C_LINK_UP from the client table: -1 always. Fills
 * reply_ap_msg (zeroed by the caller) and may change rcv_msg (the code or
 * user name is copied into it before it is passed to libmxu). Takes
 * g_ac_client_mutex and never holds it across a call into libmxu.
 */
int query_client_auth_staus(AP_PT_MSG *rcv_msg, AP_PT_MSG *reply_ap_msg);

/* Keeps an uploaded PMK-R0 record on the AP's list and forwards it to the
 * AP's neighbours. 0, 255 for an unknown AP or a missing node or a payload
 * shorter than a record, 1001 when a node could not be allocated. */
int manage_ap_pmk_r0_req(const uint8_t *ethaddr, udp_skb_info *udp_node);

/* Sends message 40 with the record to each neighbour of `node` that has a
 * record. The caller holds g_apconfig_mutex. 0. */
int put_pmk_r0_to_ap(APCONFIG *node, const struct wpa_ft_pmk_r0 *pmk_r0) REQUIRES(g_apconfig_mutex);

/* List nodes with their links initialised; null after "malloc failed". */
struct wpa_ft_pmk_r0_list *pmk_r0_node_alloc(void);
struct mac_list *mac_node_alloc(void);

/* Adds the APs owning the uploaded BSSIDs to the AP's neighbour list. The
 * number of whole entries read; 255 for an unknown AP or a missing node,
 * 1001 when a node could not be allocated. */
int manage_ap_neighbor_req(const uint8_t *ethaddr, udp_skb_info *udp_node);

/* The node of `head` (a list of mac_list) holding `mac`, or null. */
struct mac_list *find_mac_node(struct list_node *head, const uint8_t *mac);

#endif /* ACWTP_PORTAL_H */
