/*
 * Layer-2 discovery: the discovery thread and its two raw sockets, the
 * discovery answer and admission of APs, the tag pool, learning of unknown
 * AP models, and the APs' static ARP entries.
 */
#ifndef THREAD_DISCOVERY_HANDLE_H
#define THREAD_DISCOVERY_HANDLE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "ac_joined_list.h"
#include "ac_thread_safety.h"
#include "ap_eth_proto.h"

/* Raw packet sockets on the LAN interface, -1 while closed. The discovery
 * socket (0x5858) receives requests and sends answers and scans; the
 * broadcast socket (0x5757) only sends, one frame per send call, and is
 * shared by every sender of tagged and controller-wide frames. The
 * discovery thread opens them while the housekeeping and main threads may
 * already read them, hence atomic. */
extern std::atomic<int> gacdissocket;
extern std::atomic<int> g_brc_eth_sock;

/* Tag pool: entry t-1 is 1 while tag t is in use. Guarded by its own lock,
 * which is innermost (DESIGN.md). */
extern ac_mutex g_tag_mutex ACQUIRED_AFTER(g_apjioned_mutex);
extern uint8_t tag_record[AP_TAG_MAX] GUARDED_BY(g_tag_mutex);

/*
 * An upgrading AP that discovers afresh leaves the upgrade queue
 * (list_del_upgrade_mac) and its upgrade time limit (the callout of
 * upgrade_timeout) is cancelled: both belong to the upgrade module
 * (acwtp_upgrade.h), above this one, so the program fills this at start-up.
 * Unset (a null ops or member), that step is left out.
 */
struct acwtp_discovery_ops {
    int (*upgrade_mac_del)(const uint8_t *ethaddr, uint16_t ap_type);
    void (*upgrade_timeout)(void *arg);
};
void acwtp_discovery_set_ops(const struct acwtp_discovery_ops *ops);

/* Opens the discovery and notice sockets, then starts the discovery thread:
 * 1 (also when a socket cannot be opened: "init layer2 socket is error.",
 * and no thread), or 0 after "Create discovery thread is fail.". */
int create_discovery_thread(void);

/* The discovery thread's body, on the sockets create_discovery_thread opened;
 * never returns. */
void *discovery_thread_handle(void *arg);

/* Open the discovery (0x5858) / broadcast (0x5757) socket bound to the LAN
 * interface and store it through sock: 1, or 0 (sock untouched). */
int init_socket_layer2(int *sock);
int init_brc_socket_layer2(int *sock);

/*
 * Sends 32 + msg_length bytes of the frame on the discovery socket: the
 * number of bytes sent, or -1. msg_length above the frame's capacity fails.
 */
int send_pkt_to_ap_layer2(const AP_ETH_PKT *pkt);

/* Sends 96 + msg_length bytes on the broadcast socket: 0, or 255. */
int send_brc_pkt_layer2(const AP_BRC_ETH_PKT *pkt);

/* Sends a 32-byte-header frame (32 + msg_length bytes) on the broadcast
 * socket, again while interrupted by a signal: 0, or 255. */
int send_nomal_brc_pkt_layer2(const AP_ETH_PKT *pkt);

/*
 * Reads one received frame of len bytes into *req (zeroed first; bytes past
 * the frame stay 0) with msg_length clamped to the data received. 1 when it
 * is a discovery request (vendor 6024, ethertype 0x5858, msg_type exactly
 * VARNO_APDiscoveryReq), 0 for anything else, including frames shorter than
 * the 32-byte header.
 */
int discovery_frame_parse(const uint8_t *buf, size_t len, AP_ETH_PKT *req);

/*
 * Builds the answer to a parsed request into *resp (which the caller has
 * zeroed): 1, or 0 when the request is to be dropped (data with header
 * ap_type 0). msg_length 2 admits (the tag goes in later), 0 refuses. Learns
 * the request's model into the model table when its row is free. Discovery
 * thread only.
 */
int assem_discovery_respone_pkt(AP_ETH_PKT *resp, const AP_ETH_PKT *req);

/*
 * Admission of one parsed discovery request: for an accepted AP takes a
 * tag and enters it into the joined-AP table, then answers on the discovery
 * socket (the entry exists before the AP can report), then binds its ARP
 * entry; an answer that cannot be sent takes the entry and tag back.
 * Returns the tag given, 0 when an answer refused the AP, -1 when nothing
 * was sent.
 */
int discovery_request_handle(const AP_ETH_PKT *req);


/* The lowest free tag (1..512), now in use; -1 when all are in use. */
int offer_tag(void) EXCLUDES(g_tag_mutex);

/* Frees tag 1..512: 1; any other value: 0, nothing done. May be called with
 * g_apjioned_mutex held. */
int release_tag(int tag) EXCLUDES(g_tag_mutex);

/* Adds ("arp -s") / removes ("arp -d") the kernel's static ARP entry of the
 * AP; the address is 4 bytes in network order, the MAC 6 bytes. Only these
 * bytes are formatted into the command line. */
void arp_static_bind(const uint8_t *mac, const uint8_t *ip);
void arp_unbind(const uint8_t *ip);

/* 1 when the 4-byte address is in the controller's LAN subnet
 * ((ip ^ g_ac_ip) & g_ac_mask == 0), else 0. */
int check_ip_in_net(const uint8_t *ip);

/*
 * ARP probe for ip from mac on interface ifname: 0 when within 2 seconds a
 * reply shows another MAC holds the address, 1 when not, -1 when the socket
 * cannot be set up.
 */
int arpping(const uint8_t *ip, const uint8_t *mac, const char *ifname);

/* 1 when a line of "/etc/dhcpsforap.leases" contains both texts, 0 when
 * none does, -1 when the file cannot be opened. */
int check_ip_in_lease(const char *ip, const char *mac);

#endif /* THREAD_DISCOVERY_HANDLE_H */
