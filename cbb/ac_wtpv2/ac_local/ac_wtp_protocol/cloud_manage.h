/*
 * The management channel as the cloud edition builds it (apcloudd): one UDP
 * socket for every AP, whose packets carry the 28-byte cloud header
 * (cloud_ap_proto.h). A receive thread only checks and queues; discovery
 * requests go to the discovery thread's queue, everything else to the
 * packet worker, which routes each packet by the joined-AP entry of its MAC.
 * Every AP is answered at its established source: the address and port of
 * its latest packets, which a datagram from elsewhere does not move while
 * the AP still speaks from there (ac_joined_list.h).
 *
 * Sends come from any thread (one sendto on the shared socket each). The
 * queues and their pools are guarded by their own mutexes (DESIGN.md).
 */
#ifndef CLOUD_MANAGE_H
#define CLOUD_MANAGE_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <semaphore>

#include "acwtp_main.h" /* gacwtp, the cloud socket here */
#include "ap_udp_proto.h"
#include "cloud_ap_proto.h"

struct apconfig;

/* The controller's UDP port ("/var/config_cloud_ac.cfg", else 5000). */
extern uint32_t ac_port;
/* Seconds between echo checks (30). */
extern int g_echo_interval;

/* Posted once per datagram offered to the packet queue / discovery queue. */
extern std::counting_semaphore<> udp_sem_sig;
extern std::counting_semaphore<> udp_discvr_sem_sig;

#define CLOUD_QUEUE_MAX 1500       /* a queue refuses beyond 1501 waiting */
#define CLOUD_SETTINGS_FILE "/var/config_cloud_ac.cfg"

/* A queue node's toltal_len is its payload length + this. */
#define CLOUD_SKB_LEN_BASE 64

/* The datagram a node holds (header and payload). */
static inline CLOUD_AP_UDP_PKT *cloud_node_pkt(udp_skb_info *node)
{
    return reinterpret_cast<CLOUD_AP_UDP_PKT *>(node->udp_pkt);
}
static inline const CLOUD_AP_UDP_PKT *cloud_node_pkt(const udp_skb_info *node)
{
    return reinterpret_cast<const CLOUD_AP_UDP_PKT *>(node->udp_pkt);
}

/* ---- Socket and threads ---- */

/* Sets ac_port from the settings file: 0 when it gave the port, 255 when
 * the default 5000 was taken. */
int init_local_port(void);

/* UDP socket bound to g_ac_ip:ac_port with SO_REUSEADDR into *sockfd. 1 or 0. */
int init_socket_layer3(int *sockfd);

/* Starts the receive thread, then the packet worker. 1 when both run, 0. */
int create_manage_thread(void);

/* The receive thread: opens the socket, then checks and queues for ever. */
void *manage_thread_handle(void *arg);

/* The packet worker: makes its pools, then serves the packet queue. */
void *manage_udp_data_handle(void *arg);

/* Posts sig once; the result of the post (0). */
int trim_sig(std::counting_semaphore<> *sig);

/*
 * One received datagram of len bytes from `from`: the receive checks
 * (cloud_ap_recv_check, with their lines), then queued on the discovery
 * queue (whole msg_type 2) or the packet queue, and the queue's semaphore
 * posted (also when the queue refused it). 0 queued, 255 dropped or refused.
 */
int cloud_recv_datagram(const uint8_t *buf, size_t len, const struct sockaddr_in *from);

/* ---- Queues ---- */

/* A zeroed packet-queue node for a datagram needing len bytes (head
 * excluded), from the worker's 256- or 4096-byte pool; null when none. The
 * caller holds g_udp_skb_mutex. */
udp_skb_info *udp_skb_alloc(int len);

/* A zeroed discovery-queue node; null ("malloc") when the pool cannot grow.
 * The caller holds g_discvr_udp_skb_mutex. */
udp_skb_info *udp_discvr_skb_alloc(int len);

/*
 * Copy one datagram that passed the receive checks (its msg_length payload
 * bytes follow pkt) onto the packet / discovery queue. 0 queued, 255
 * refused (more than 1500 waiting, no node, or a compressed client report
 * that does not inflate to exactly `reserve` bytes).
 */
int udp_skb_queue_in(const uint8_t *ip, uint16_t port, const struct sockaddr_in *from,
                     const CLOUD_AP_UDP_PKT *pkt);
int udp_discvr_skb_queue_in(const uint8_t *ip, uint16_t port, const struct sockaddr_in *from,
                            const CLOUD_AP_UDP_PKT *pkt);

/* One run of the packet worker / discovery thread over its whole queue. 0. */
int udp_skb_queue_out(void);
int udp_discvr_skb_queue_out(void);

/* Datagrams waiting on each queue. */
int cloud_udp_queue_len(void);
int cloud_discvr_queue_len(void);

/* ---- Sending (any thread) ---- */

/* Sends msg_length + 28 bytes of pkt to ip:port once. 0 sent, 255 "msg send
 * error.", 1001 for a null packet. */
int send_layer3_udp_data(const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *pkt);

/* The same, to the socket address the node's datagram came from. */
int send_layer3_udp_portal_data(const CLOUD_AP_UDP_PKT *pkt, const udp_skb_info *node);

/* req's 28 bytes with pkt_type 0x5A5A, msg_type 0x0100, msg_length 0 (crc as
 * received), sent to ip:port. */
void send_link_down_to_ap(const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *req);

bool is_zero_ether_addr(const uint8_t *mac);

/* ---- Discovery (discovery thread) ---- */

/* Starts discovery_thread_handle. 1, or 0 after its line. */
int create_discovery_thread(void);
void *discovery_thread_handle(void *arg);

/* Learns the model of a discovery request (payload msg_length bytes after
 * rcv_pkt) and fills the header-only answer. 255 for null or ap_type 0. */
int assem_discvr_resp_pkt(const CLOUD_AP_UDP_PKT *rcv_pkt, CLOUD_AP_UDP_PKT *send_pkt);

/* ---- Running state (packet worker) ---- */

/* A datagram of an AP whose entry is AC_RUNNING (mac, ip from the entry).
 * 0 handled or ignored, 255 no record or record AP_LINK_DOWN. */
int manage_running_package_handle(const uint8_t *mac, const uint8_t *ip, udp_skb_info *node);

/* Answers a configuration report with the parse result. 0 acceptance or full
 * configuration sent, 4 refusal sent, 255 nothing sent. */
int manage_config_req_handle(const CLOUD_AP_UDP_PKT *msg, const uint8_t *ip, uint16_t port, int result,
                             const uint8_t *mac);

/* Echo answer (header only, msg_type 0) to ip:port. Send result; 255 null. */
int assem_echo_req_package(const CLOUD_AP_UDP_PKT *req, const uint8_t *ip, uint16_t port);

/* Acknowledgement of a restart, restore or setting; a leaving one takes the
 * AP down. 0. */
int manage_apconfig_response(const uint8_t *mac, uint16_t seq_num, uint16_t msg_type, const uint8_t *ip);

/* Client report: answered with "0" at ip:port, then queued for the protocol
 * sender (MAC + payload). Queuing result; 255 out of memory. */
int mange_apclient_update_req(const uint8_t *mac, const uint8_t *ip, uint16_t port,
                              const CLOUD_AP_UDP_PKT *req);

/* Portal check answered at the check's own source; ip and port are the AP
 * record's, passed on to libmxu. 0. */
int manage_portal_auth_check(udp_skb_info *node, const uint8_t *ip, uint16_t port);

/* The link-up answer from the client table (AP_PT_MSG, mxu_ap_portal.h):
 * -1 always; ip, port, ap_type and ap_proto_type go to libmxu's calls. */
struct ap_pt_msg;
int query_client_auth_staus(struct ap_pt_msg *rcv_msg, struct ap_pt_msg *reply_ap_msg, const uint8_t *ip,
                            uint16_t port, uint16_t ap_type, uint16_t ap_proto_type);

/* The upgrade acknowledgement (message 23) to ip:port. Send result; 255. */
int send_upgrade_ack_resp(const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *req);

/*
 * The window of an entry's established source (ac_joined_list.h): one echo
 * interval, 30 s, scaled like the echo callouts. An AP echoes every 20 s,
 * so one that stays where it is never counts as silent, even with an echo
 * 10 s late; one whose NAT mapping changed is sent to at its new source
 * from 30 s after its last datagram from the old mapping (its candidate,
 * taken before each send), and followed at its first datagram after that.
 */
int64_t cloud_source_window_ms(void);

/*
 * A datagram of a running AP from a source other than its entry's
 * established one, while that source is heard: handled as the running-state
 * handler handles the AP's own (client reports stored, alarms raised, ad and
 * portal-state requests served) and answered where it came from, but it
 * moves nothing: not the record's address or port, not the missed-echo
 * count. 0; 255 when the AP has no record or it is AP_LINK_DOWN (its line).
 */
int cloud_running_elsewhere(const uint8_t *mac, udp_skb_info *node);

/* Echo supervision callout on the entry's timeout_num (housekeeping). */
void echo_timeout(void *arg);

/*
 * The configuration report of an AP (AP protocol 3: the local edition's
 * version-2 layout; 4: its version-3 layout) taken into the AP table, and
 * the record's address and port set from the datagram's source. The parse
 * result: 0 taken, 3 the stored configuration is newer, other refused.
 */
int cloud_config_report_parse(const uint8_t *mac, const uint8_t *ip, uint16_t port,
                              const CLOUD_AP_UDP_PKT *pkt);

/* Starts the upgrade thread: 1, or 0 after its line. */
int creat_ap_upgrade_thread(void);

/* Firmware upgrade of cloud APs: a packet of an AP in AC_UPGRADE, and the
 * AP's answer to the upgrade request (running state). */
int manage_upgrade_pkt(const uint8_t *mac, const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *pkt);
/* The same for a packet of an upgrading AP from a source other than its
 * entry's established one, while that source is heard: the record's address
 * and port stay, and a result is acknowledged where it came from. */
int cloud_upgrade_pkt_elsewhere(const uint8_t *mac, const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *pkt);
int manage_upgrade_resp(const uint8_t *mac, const uint8_t *ip, uint16_t port, const CLOUD_AP_UDP_PKT *pkt);

#endif /* CLOUD_MANAGE_H */
