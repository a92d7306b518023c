/*
 * AC link (slave controller to master controller over TCP): the 32-byte
 * packet header, the message kinds and flags, the limits, and every payload
 * record. Both ends read these bytes, so each layout is pinned below.
 * Every field is little-endian; IPv4 addresses are in network order.
 */
#ifndef AC_LINK_PROTO_H
#define AC_LINK_PROTO_H

#include <stddef.h>
#include <stdint.h>

#include "ac_text_fields.h"

#define AC_LINK_PROTO_TYPE 3
#define AC_LINK_VENDOR 6024 /* 0x1788 */
#define AC_LINK_PKT_NORMAL 0x5858
#define AC_LINK_PKT_UPLOAD 0x5959
#define AC_LINK_PKT_SHORT 0x5A5A

#define AC_LINK_HDR_LEN 32
#define AC_LINK_TRAILER_LEN 2
#define AC_LINK_TRAILER_BYTE 0xFF
#define AC_LINK_RECV_MAX 49280     /* whole packet the slave receives */
#define AC_LINK_DATA_MAX 49152     /* data_len the slave accepts (0xC000) */
#define AC_LINK_SEND_MAX 471040    /* plain data in one upload or answer */
#define AC_LINK_JOIN_ROOM 128      /* the compressed join record's area */
#define AC_LINK_SIM_PER_PKT 80     /* session queries in one 0x0806 packet */

/* Message kinds: the low byte of msg_type; the high byte holds flags. */
enum {
    VARNO_ACDiscoveryReq = 0,
    VARNO_ACDiscoveryResp = 0,
    VARNO_ACEchoReq = 1,
    VARNO_ACEchoResp = 1,
    VARNO_ACAPConfigUpgradeReq = 2,
    VARNO_ACAPConfigUpgradeResp = 2,
    VARNO_ACClientUpgradeReq = 3,
    VARNO_ACClientUpgradeResp = 3,
    VARNO_ACConfigSettingReq = 4,
    VARNO_ACConfigSettingResp = 4,
    VARNO_ACRemoteLoginReq = 5,
    VARNO_ACRemoteLoginResp = 5,
    VARNO_ACClientSynReq = 6,
    VARNO_ACClientSynResp = 6,
    VARNO_ACUpgradeReq = 7,
    VARNO_ACUpgradeResp = 7,
    VARNO_ACUpgradeAck = 8,
    VARNO_ACLinkDownResp = 9,
    VARNO_ACPicDownLoadReq = 10,
    VARNO_ACPicDownLoadResp = 10,
    VARNO_ACAlarmReq = 11,
    VARNO_ACAlarmResp = 11,
    VARNO_ACRebootReq = 12,
    VARNO_ACRebootResp = 12,
    VARNO_ACClientIdSynReq = 13,
    VARNO_ACClientIdSynResp = 13,
};

/* msg_type values with their flags, as they travel. */
#define AC_LINK_MSG_CLIENTS 0x0103        /* client records */
#define AC_LINK_MSG_SESSIONS_NEW 0x0403   /* sessions the master lacks */
#define AC_LINK_MSG_SESSIONS_STATE 0x0803 /* sessions the master asked about */
#define AC_LINK_MSG_RELAY_ACK 0x0105      /* relayed request, acknowledged */
#define AC_LINK_MSG_CLIENT_SYN 0x0106     /* which clients the master holds */
#define AC_LINK_MSG_SESSIONS_FROM 0x0406  /* sessions above an id */
#define AC_LINK_MSG_SESSIONS_ASK 0x0806   /* session state query */

typedef struct ac_udp_pkt {
    uint16_t proto_type;
    uint16_t seq_num;
    uint16_t pkt_type;
    uint16_t reserve;
    uint16_t type;
    uint16_t vendor;
    uint16_t msg_type;
    uint8_t pad[2];
    uint32_t data_len;      /* payload length before compression */
    uint32_t msg_len;       /* carried payload (+2 for the trailer on the wire) */
    uint32_t crc;           /* crc32 from 0 of the carried payload; 0 = none */
    uint32_t compress_flag; /* 1: zlib stream inflating to data_len bytes */
    uint8_t msg_data[];
} AC_UDP_PKT;

static_assert(sizeof(ac_udp_pkt) == AC_LINK_HDR_LEN);
static_assert(offsetof(ac_udp_pkt, proto_type) == 0);
static_assert(offsetof(ac_udp_pkt, seq_num) == 2);
static_assert(offsetof(ac_udp_pkt, pkt_type) == 4);
static_assert(offsetof(ac_udp_pkt, reserve) == 6);
static_assert(offsetof(ac_udp_pkt, type) == 8);
static_assert(offsetof(ac_udp_pkt, vendor) == 10);
static_assert(offsetof(ac_udp_pkt, msg_type) == 12);
static_assert(offsetof(ac_udp_pkt, data_len) == 16);
static_assert(offsetof(ac_udp_pkt, msg_len) == 20);
static_assert(offsetof(ac_udp_pkt, crc) == 24);
static_assert(offsetof(ac_udp_pkt, compress_flag) == 28);
static_assert(offsetof(ac_udp_pkt, msg_data) == 32);

/* config_apname and config_version (33 bytes each): ac_text_fields.h. */

/* The join record. */
typedef struct config_ac {
    uint8_t swtich;
    uint8_t mac[6];
    uint8_t online_client_num[4]; /* a u32 at an odd offset */
    config_apname name;
    uint16_t online_ap_num;
    config_version version;
    uint8_t pad;
} CONFIG_AC;
static_assert(sizeof(config_ac) == 80);
static_assert(offsetof(config_ac, mac) == 1);
static_assert(offsetof(config_ac, online_client_num) == 7);
static_assert(offsetof(config_ac, name) == 11);
static_assert(offsetof(config_ac, online_ap_num) == 44);
static_assert(offsetof(config_ac, version) == 46);
static_assert(offsetof(config_ac, pad) == 79);

/* One online AP of the slave. */
typedef struct config_remote_ap {
    uint16_t ap_type;
    uint8_t ip[4];
    uint8_t mac[6];
    uint8_t name[32];
    uint8_t clients;
    uint8_t limits;
    uint8_t version[32];
    uint8_t time[4]; /* a u32 at an unaligned offset */
} CONFIG_REMOTE_AP;
static_assert(sizeof(config_remote_ap) == 82);
static_assert(offsetof(config_remote_ap, ip) == 2);
static_assert(offsetof(config_remote_ap, mac) == 6);
static_assert(offsetof(config_remote_ap, name) == 12);
static_assert(offsetof(config_remote_ap, clients) == 44);
static_assert(offsetof(config_remote_ap, limits) == 45);
static_assert(offsetof(config_remote_ap, version) == 46);
static_assert(offsetof(config_remote_ap, time) == 78);

/* One row of the slave's client list. */
typedef struct config_remote_client {
    uint8_t status;
    uint8_t ip[4];
    uint8_t mac[6];
    uint8_t client_type;
    uint8_t auth_type;
    uint8_t auth_info[16];
    uint8_t name[32];
    uint8_t first_login[32];
    uint8_t pad[3];
    uint32_t id;
} CONFIG_REMOTE_CLIENT;
static_assert(sizeof(config_remote_client) == 100);
static_assert(offsetof(config_remote_client, ip) == 1);
static_assert(offsetof(config_remote_client, mac) == 5);
static_assert(offsetof(config_remote_client, client_type) == 11);
static_assert(offsetof(config_remote_client, auth_type) == 12);
static_assert(offsetof(config_remote_client, auth_info) == 13);
static_assert(offsetof(config_remote_client, name) == 29);
static_assert(offsetof(config_remote_client, first_login) == 61);
static_assert(offsetof(config_remote_client, id) == 96);

/* One client session. */
typedef struct config_remote_time_client {
    uint32_t id;
    uint8_t login_time[24];
    uint8_t logout_time[24]; /* "NULL" while the session is open */
    uint8_t cli_mac[6];
    uint8_t pad[2];
    uint32_t internet_time;
    float flow;
} CONFIG_REMOTE_TIME_CLIENT;
static_assert(sizeof(config_remote_time_client) == 68);
static_assert(offsetof(config_remote_time_client, login_time) == 4);
static_assert(offsetof(config_remote_time_client, logout_time) == 28);
static_assert(offsetof(config_remote_time_client, cli_mac) == 52);
static_assert(offsetof(config_remote_time_client, internet_time) == 60);
static_assert(offsetof(config_remote_time_client, flow) == 64);
static_assert(sizeof(float) == 4);

/* A session the master asks about. */
typedef struct config_sim_time_client {
    uint32_t id;
    uint8_t cli_mac[6];
    uint8_t pad[2];
} CONFIG_SIM_TIME_CLIENT;
static_assert(sizeof(config_sim_time_client) == 12);
static_assert(offsetof(config_sim_time_client, cli_mac) == 4);

/* A file on the master's file server. */
typedef struct config_image_file {
    char filename[64]; /* zero-terminated URL path */
    uint32_t size;
} CONFIG_IMAGE_FILE;
static_assert(sizeof(config_image_file) == 68);
static_assert(offsetof(config_image_file, size) == 64);

/* One picture, always carried whole and raw. */
typedef struct acwtp_ad_info_data {
    uint32_t picSize;
    uint8_t picName[32];
    uint8_t picBuf[131072];
} AC_WTP_Ad_Info_Data_t;
static_assert(sizeof(acwtp_ad_info_data) == 131108);
static_assert(offsetof(acwtp_ad_info_data, picName) == 4);
static_assert(offsetof(acwtp_ad_info_data, picBuf) == 36);

#endif
