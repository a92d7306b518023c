/*
 * AP protocol, layer 3 (UDP): the 16-byte datagram header, the AP message
 * types (also the low byte of the layer-2 frames' message type), the ports
 * and the received-packet node that the AP handlers are given.
 *
 * Every header field is a little-endian u16. Peers of every version read
 * these bytes, so the layout is pinned below.
 */
#ifndef AP_UDP_PROTO_H
#define AP_UDP_PROTO_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include "vos_list.h"

#define AP_UDP_PORT 5246 /* every AP listens here */
#define AC_UDP_PORT 5247 /* the controller's management socket */

#define AP_UDP_VENDOR 6024          /* 0x1788 */
#define AP_UDP_MAX_PROTO_TYPE 3     /* versions above are dropped */
#define AP_UDP_PKT_TYPE_NORMAL 0x5858
#define AP_UDP_PKT_TYPE_UPGRADE 0x5959 /* upgrade request, PMK-R0 distribution */
#define AP_UDP_PKT_TYPE_LINK_DOWN 0x5A5A
#define AP_UDP_MSG_LINK_DOWN 0x0100  /* msg_type of the link-down notice */
#define AP_UDP_MSG_FLAG_LEAVE 0x0100 /* in answers to 4, 5, 7: the AP is leaving */

#define AP_UDP_HDR_LEN 16
#define AP_UDP_RECV_MAX 2000         /* largest datagram received */
#define AP_UDP_INFLATE_MAX 3072      /* inflated client report limit */
#define UDP_SKB_WORK_LEN 4096        /* the management thread's node area */
#define UDP_SKB_LEN_BASE 48          /* toltal_len = 48 + payload length */

typedef struct ap_udp_pkt {
    uint16_t ap_proto_type;
    uint16_t seq_num;
    uint16_t pkt_type;
    uint16_t reserve;
    uint16_t ap_type;
    uint16_t vendor;
    uint16_t msg_type;
    uint16_t msg_length;
    uint8_t msg_data[]; /* payload follows at byte 16 */
} AP_UDP_PKT;

static_assert(sizeof(ap_udp_pkt) == 16);
static_assert(offsetof(ap_udp_pkt, ap_proto_type) == 0);
static_assert(offsetof(ap_udp_pkt, seq_num) == 2);
static_assert(offsetof(ap_udp_pkt, pkt_type) == 4);
static_assert(offsetof(ap_udp_pkt, reserve) == 6);
static_assert(offsetof(ap_udp_pkt, ap_type) == 8);
static_assert(offsetof(ap_udp_pkt, vendor) == 10);
static_assert(offsetof(ap_udp_pkt, msg_type) == 12);
static_assert(offsetof(ap_udp_pkt, msg_length) == 14);
static_assert(offsetof(ap_udp_pkt, msg_data) == 16);

/* A request and its answer share a value; 17 to 20 do not exist. */
enum acwtp_msg_type {
    VARNO_APEchoReq = 0,
    VARNO_APEchoResp = 0,
    VARNO_APDiscoveryScan = 1,
    VARNO_APDiscoveryReq = 2,
    VARNO_APDiscoveryResp = 3,
    VARNO_APRestartReq = 4,
    VARNO_APRestartResp = 4,
    VARNO_APRestoreReq = 5,
    VARNO_APRestoreResp = 5,
    VARNO_APUpgradeReq = 6,
    VARNO_APUpgradeResp = 6,
    VARNO_APConfigSettingReq = 7,
    VARNO_APConfigSettingResp = 7,
    VARNO_APConfigUpdateReq = 8,
    VARNO_APConfigUpdateResp = 8,
    VARNO_APClientUpdateReq = 9,
    VARNO_APClientUpdateResp = 9,
    VARNO_APPortalReq = 10,
    VARNO_APPortalResp = 10,
    VARNO_APAlarmReq = 11,
    VARNO_APAlarmResp = 11,
    VARNO_ACIpChangeReq = 12,
    VARNO_APTimeSyncReq = 13,
    VARNO_APTimeSyncResp = 13,
    VARNO_APConfig_Ack = 14,
    VRANO_ACRebootRestoreReq = 15,
    VARNO_APSimpleConfigSetReq = 16,
    VARNO_APSimpleConfigSetResp = 16,
    VARNO_APUpgradeDataReq = 21,
    VARNO_APUpgradeDataResp = 21,
    VARNO_APUpgradeResultAck = 22,
    VARNO_APUpgradeResultAckResp = 23,
    VARNO_APPortalCheckAuthReq = 24,
    VARNO_APPortalCheckAuthResp = 24,
    VARNO_APPortalPutReq = 25,
    VARNO_APPortalPutResp = 25,
    VARNO_APPortalSetInfoReq = 26,
    VARNO_APPortalSetInfoResp = 26,
    VARNO_APPortalSetGlobalReq = 27,
    VARNO_APPortalSetGlobalResp = 27,
    VARNO_APPortalDelPutReq = 28,
    VARNO_APPortalDelPutResp = 28,
    VARNO_APPortalSetEnableReq = 29,
    VARNO_APPortalSetEnableResp = 29,
    VARNO_APPortalSetDisableReq = 30,
    VARNO_APPortalSetDisableResp = 30,
    VARNO_APPortalSetQQAuthReq = 31,
    VARNO_APPortalSetQQAuthResp = 31,
    VARNO_APPortalGetAdConfigReq = 32,
    VARNO_APPortalGetAdConfigResp = 32,
    VARNO_APPortalNoQosReq = 33,
    VARNO_APPortalNoQosResp = 33,
    VARNO_APPortalWeiXinReq = 34,
    VARNO_APPortalWeiXinResp = 34,
    VARNO_APPortalWebUserMacDelReq = 35,
    VARNO_APPortalWebUserMacDelResp = 35,
    VARNO_APPortalGetEnableFromAcReq = 36,
    VARNO_APPortalGetEnableFromAcResp = 36,
    VARNO_APPortalModifyPutReq = 37,
    VARNO_APPortalModifyPutResp = 37,
    VARNO_APUploadPMKR0Req = 38,
    VARNO_APUploadPMKR0Resp = 38,
    VARNO_APUploadNeighborReq = 39,
    VARNO_APUploadNeighborResp = 39,
    VARNO_APDistributePMKR0Req = 40,
    VARNO_APDistributePMKR0Resp = 40,
    VARNO_APPortalAccessCodeMacDelReq = 41,
    VARNO_APPortalAccessCodeMacDelResp = 41,
    VARNO_APSetClientDownReq = 42,
    VARNO_APSetClientDownResp = 42,
};

/*
 * Received-packet node: a head, then the datagram (header and payload; for
 * an inflated client report the header with msg_length = reserve, then the
 * inflated payload). The head is 32 bytes with 32-bit pointers; the list
 * link grows with the pointer size on other hosts.
 */
typedef struct udp_skb_info {
    struct list_node list;      /* on g_udp_skb_queue (queued path only) */
    uint32_t toltal_len;        /* 48 + payload length */
    uint8_t ipaddr[4];          /* sender, network order */
#ifdef AC_CLOUD_EDITION
    /* The cloud edition answers each AP at its source port (NAT), and its
     * queue nodes come from one of two pools. */
    uint16_t port;              /* sender's port, host order */
    uint16_t pool;              /* which of the worker's pools holds the node */
#endif
    struct sockaddr_in portal_addr; /* sender with its port */
    uint8_t udp_pkt[];
} UDP_SKB_INFO;

static_assert(sizeof(sockaddr_in) == 16);
static_assert(offsetof(udp_skb_info, toltal_len) == sizeof(list_node));
static_assert(offsetof(udp_skb_info, ipaddr) == sizeof(list_node) + 4);
#ifdef AC_CLOUD_EDITION
static_assert(offsetof(udp_skb_info, port) == sizeof(list_node) + 8);
static_assert(offsetof(udp_skb_info, portal_addr) == sizeof(list_node) + 12);
static_assert(offsetof(udp_skb_info, udp_pkt) == sizeof(list_node) + 28);
#else
static_assert(offsetof(udp_skb_info, portal_addr) == sizeof(list_node) + 8);
static_assert(offsetof(udp_skb_info, udp_pkt) == sizeof(list_node) + 24);
static_assert(sizeof(udp_skb_info) == sizeof(list_node) + 24);
static_assert(sizeof(udp_skb_info) + AP_UDP_HDR_LEN + AP_UDP_INFLATE_MAX <= UDP_SKB_WORK_LEN);
#endif

#endif /* AP_UDP_PROTO_H */
