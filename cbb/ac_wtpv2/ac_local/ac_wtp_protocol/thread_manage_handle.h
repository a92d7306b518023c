/*
 * Layer-3 management channel: the UDP socket of the AP protocol (port 5247
 * here, 5246 on every AP), the management thread that receives the APs'
 * datagrams, checks and routes them by the sender's join state, the
 * running-state dispatcher, the sends, and the configuration exchange and
 * keepalive of a joined AP.
 *
 * Everything here runs on the management thread except the sends (any
 * thread: one sendto on the shared socket each) and echo_timeout (the
 * housekeeping thread, as an echo-list callout).
 */
#ifndef THREAD_MANAGE_HANDLE_H
#define THREAD_MANAGE_HANDLE_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include "acwtp_main.h"
#include "acwtp_upgrade.h"
#include "ap_udp_proto.h"

struct acwtp_join_list;

/* Echo supervision interval in seconds (20). */
extern int g_echo_interval;

/* ---- Thread and socket ---- */

/* Starts manage_thread_handle (detached). 1 started, 0 after an error line. */
int create_manage_thread(void);

/* The management thread: binds the socket, then receives for ever. */
void *manage_thread_handle(void *arg);

/* Creates the UDP socket bound to g_ac_ip:5247 into *sockfd. 1 or 0. */
int init_socket_layer3(int *sockfd);

/* ---- Receiving ---- */

/*
 * One received datagram (len bytes as recvfrom gave them, from `from`):
 * the receive checks, inflation of a compressed client report, then
 * handle_data. Reads only the len bytes given. 0 when handed on, 255 when
 * dropped. Management thread only (its node lives in a work area of the
 * thread).
 */
int manage_recv_datagram(const uint8_t *buf, size_t len, const struct sockaddr_in *from);

/*
 * Routes one node by the join state of the sender's joined-AP slot. The node
 * holds its header and msg_length payload bytes (checked against what was
 * received) and is zero after them up to 3072 payload bytes.
 */
void handle_data(const uint8_t *ip, udp_skb_info *udp_node);

/*
 * Dispatches one message of a running AP (ethaddr, ip from its slot).
 * 0 dispatched (handler or not), 255 no AP record or record AP_LINK_DOWN.
 */
int manage_running_package_handle(const uint8_t *ethaddr, const uint8_t *ip, udp_skb_info *udp_node);

/* ---- Sending (any thread) ---- */

/*
 * Sends 16 + msg_length bytes of pkt to ip:5246 from the management socket.
 * 0 sent, 255 "msg send error.", 1001 for a null packet.
 */
int send_layer3_udp_data(const uint8_t *ip, const ap_udp_pkt *pkt);

/* The same, to the address and port the node's request came from. */
int send_layer3_udp_portal_data(const ap_udp_pkt *pkt, const udp_skb_info *udp_node);

/* Sends 16 + msg_length bytes to sendaddr: that count, or -1. */
int send_manage_pkt(const ap_udp_pkt *send_msg, const struct sockaddr_in *sendaddr);

/* The link-down notice: req's header with pkt_type 0x5A5A, msg_type 0x0100,
 * msg_length 0, sent to ip:5246. */
void send_link_down_to_ap(const uint8_t *ip, const ap_udp_pkt *req);

/* ---- Configuration exchange (slot in AC_CONFIG_UPGRADE) ---- */

/*
 * Handles a datagram of an AP whose slot is in AC_CONFIG_UPGRADE: parses a
 * configuration report, answers it and moves the AP on (running state, or
 * slot dropped after the controller's full configuration was sent). slot is
 * the AP's slot (its timeout_num is the echo callout's argument); ap_mac and
 * tag were copied from it under g_apjioned_mutex. Management thread only.
 */
void manage_config_upgrade_handle(struct acwtp_join_list *slot, const uint8_t *ap_mac, int tag,
                                  const uint8_t *ip, const udp_skb_info *udp_node);

/*
 * Builds and sends the answer to a configuration report with the parse
 * result `flag`. 0 or the builder's non-zero result when sent, 255 when not.
 */
int manage_config_req_handle(const ap_udp_pkt *recv_msg, const uint8_t *ip, int flag, const uint8_t *ap_mac);

/* ---- Keepalive and running-state answers ---- */

/*
 * Echo answer: request header copied, msg_type 0, msg_length 2, payload
 * config_version (the AP record's two AP_config_version bytes, copied by the
 * caller while it held g_apconfig_mutex). Send result; 255 for null.
 */
int assem_echo_req_package(const ap_udp_pkt *req_pkt, const uint8_t *config_version, const uint8_t *ip);

/* Echo supervision callout: arg points at the slot's timeout_num. */
void echo_timeout(void *arg);

/* An AP's answer to a restart, restore or settings message (first payload
 * byte 0): acknowledged; a leaving answer takes the AP down. 0. */
int manage_apconfig_response(const uint8_t *ethaddr, uint32_t seq_num, uint16_t msgtype, const uint8_t *ip);

/* Drops the AP's joined-AP slot. 0. */
int manage_joined_list_del(const uint8_t *ip);

/*
 * Client report: answered with "0", then queued for the main thread as a
 * PROTO_MSG record (MAC + payload). req_pkt is followed by msg_length
 * payload bytes. Result of queuing; 255 out of memory or null.
 */
int mange_apclient_update_req(const uint8_t *ethaddr, const uint8_t *ip, const ap_udp_pkt *req_pkt);

/* Time request: answered with the time and the zone of "/etc/time_zone".
 * Send result; 255 for null. */
int manage_aptime_req(const uint8_t *ethaddr, const uint8_t *ip, const ap_udp_pkt *req_pkt);

/* ---- Services of other modules called from here ---- */

/* The configuration report parsers and answer builders: ac_config_report.h. */

/* Firmware upgrade: acwtp_upgrade.h. */

/*
 * Handlers above this channel that the running-state dispatcher calls: the
 * portal checks, PMK-R0 keys and neighbour lists (acwtp_portal.h). The
 * program fills the table at start-up; unset (a null ops or member), the
 * message is dropped.
 */
struct acwtp_manage_ops {
    int (*portal_auth_check)(udp_skb_info *udp_node);
    int (*pmk_r0_req)(const uint8_t *ethaddr, udp_skb_info *udp_node);
    int (*neighbor_req)(const uint8_t *ethaddr, udp_skb_info *udp_node);
    /* The AP's portal configuration (32) and portal state (36) requests. */
    int (*portal_config_req)(const uint8_t *ethaddr, udp_skb_info *udp_node);
    int (*portal_state_req)(const uint8_t *ethaddr);
    /* The upgrade module's (acwtp_upgrade.h): the AP's answer to an upgrade
     * request (send_upgrade_ack_resp, manage_upgrade_response), the reports
     * of an AP in AC_UPGRADE (manage_upgrade_package_handle) and the
     * callout of an upgrade's time limit (upgrade_timeout). */
    int (*upgrade_ack_resp)(const uint8_t *ip, const ap_udp_pkt *pkt);
    int (*upgrade_response)(const uint8_t *ethaddr, uint32_t seq_num);
    int (*upgrade_package)(const uint8_t *ethaddr, const uint8_t *ip, const ap_udp_pkt *pkt);
    void (*upgrade_timeout)(void *arg);
};
void acwtp_manage_set_ops(const struct acwtp_manage_ops *ops);

#endif /* THREAD_MANAGE_HANDLE_H */
