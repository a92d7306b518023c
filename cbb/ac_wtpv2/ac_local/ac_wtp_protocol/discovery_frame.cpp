/*
 * Discovery requests: reading a received frame, the address rule, learning
 * unknown AP models, and assembling the answer.
 *
 * Any host on the LAN can send requests under any MAC, address and model:
 * every kind of line a request causes goes through a limiter of its own.
 */
#include <algorithm>
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <bit>

#include "ac_mib.h"
#include "ac_ratelimit.h"
#include "ac_sql_ap.h"
#include "acwtp.h"
#include "acwtp_main.h"
#include "acwtp_upgrade.h"
#include "thread_discovery_handle.h"

// The frame records are read and written in host order.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr uint16_t kLearnedTypeMin = 69;   // 1..68 are the built-in models

} // namespace

int discovery_frame_parse(const uint8_t *buf, size_t len, AP_ETH_PKT *req)
{
    if (!req)
        return 0;
    memset(req, 0, sizeof(*req));
    if (!buf || len < AP_ETH_HDR_LEN)
        return 0;
    if (len > sizeof(*req))
        len = sizeof(*req);
    memcpy(req, buf, len);

    size_t have = len - AP_ETH_HDR_LEN;
    if (req->msg_length > have)
        req->msg_length = static_cast<uint16_t>(have);

    return req->vendor == AP_ETH_VENDOR && req->eth_pkt_type == AP_ETH_TYPE_DISCOVERY &&
           req->msg_type == VARNO_APDiscoveryReq;
}

int check_ip_in_net(const uint8_t *ip)
{
    if (!ip)
        return 0;
    for (int i = 0; i < 4; i++) {
        if ((ip[i] ^ g_ac_ip[i]) & g_ac_mask[i])
            return 0;
    }
    return 1;
}


namespace {

// msg_length of the answer by the request's kind and address: 2 admits, 0
// refuses.
uint16_t answer_length(const AP_ETH_PKT *req)
{
    static const uint8_t zero_ip[4] = {0, 0, 0, 0};
    bool check = false;
    switch (req->reserve) {
    case AP_DISC_KIND_2:
        if (memcmp(req->sip, zero_ip, 4) == 0)
            return 0;
        check = true;
        break;
    case AP_DISC_KIND_3:
        check = true;
        break;
    default: // kind 1 and unknown kinds are refused
        return 0;
    }
    if (check && check_ip_in_net(req->sip))
        return 2;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, req->sip, text, sizeof(text));
    static ac_ratelimit s_lines;
    AC_ERR_LIMITED(s_lines, "ap's IP is error,%s\n", text);
    return 0;
}


} // namespace

int assem_discovery_respone_pkt(AP_ETH_PKT *resp, const AP_ETH_PKT *req)
{
    if (!resp || !req)
        return 0;

    memcpy(resp->smac, _g_ac_mac, 6);
    resp->reserve = AP_DISC_RESP_RESERVE;
    resp->msg_length = answer_length(req);

    if (req->msg_length != 0) {
        // Data shorter than the record reads as zeros past what was received.
        AP_PRODUCT_INFO info;
        memset(&info, 0, sizeof(info));
        size_t n = req->msg_length < sizeof(info) ? req->msg_length : sizeof(info);
        memcpy(&info, req->msg_data, n);

        if (req->ap_type == 0) {
            static ac_ratelimit s_lines;
            AC_ERR_LIMITED(s_lines, "new ap ap_type=%d\n", info.ap_type);
            return 0;
        }
        if (req->ap_type < AP_PRODUCT_MAX) {
            static ac_ratelimit s_learn_lines, s_row_lines;
            PRODUCT_AP *row = &g_ap_product[req->ap_type];
            if (row->ap_type != req->ap_type)
                if (ap_product_learn(req->ap_type, &info, true))
                    AC_ERR_LIMITED(s_learn_lines, "a new ap is coming, image_name= %s.\n",
                                   reinterpret_cast<const char *>(row->image_name));

            char name[sizeof(row->ap_name) + 1] = {0};
            memcpy(name, row->ap_name, sizeof(row->ap_name));
            AC_DBG_LIMITED(s_row_lines,
                           "ap_name:%s ap_type:%d product_id:%u rf_num:%d ssid_num_24g:%d ssid_num_5g:%d\n",
                           name, row->ap_type, row->product_id, row->rf_num, row->ssid_num_24g,
                           row->ssid_num_5g);

            // Only a row that describes a model is stored; a refused name
            // leaves the row free and nothing goes to the database.
            if (req->ap_type >= kLearnedTypeMin && row->ap_type == req->ap_type)
                sqlite_add_ap_type(row->ap_type, reinterpret_cast<const uint8_t *>(name),
                                   row->product_id, row->ssid_num_24g,
                                   row->ssid_num_5g, row->rf_num, row->flag_old_crc);
        }
    } else {
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "the dis_req_pkt data is NULL,aptype:%d!\n", req->ap_type);
    }

    memcpy(resp->dmac, req->smac, 6);
    resp->eth_pkt_type = AP_ETH_TYPE_DISCOVERY;
    resp->seq_num = req->seq_num;
    memcpy(resp->dip, req->sip, 4);
    memcpy(resp->sip, g_ac_ip, 4);
    resp->ap_type = req->ap_type;
    resp->vendor = AP_ETH_VENDOR;
    resp->msg_type = VARNO_APDiscoveryResp;
    return 1;
}
