/*
 * AP operations of the control socket. Each single-AP setting looks the AP
 * up, hands one record for it to the engine, then changes the AP's record
 * (which queues its database write). No lock is held from the lookup to the
 * change: an AP deleted in between makes the change report it.
 */
#include "cgi_ap_ops.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "ac_clients_info.h"
#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "ac_sql.h"
#include "ac_sql_policy.h"
#include "acwtp.h"
#include "acwtp_msg.h"
#include "config_ap_type.h"
#include "mxu_ap_portal.h"

namespace {

constexpr unsigned kMacLen = 6;
constexpr unsigned kNameField = sizeof(struct config_apname); /* 32 bytes + length byte */
constexpr unsigned kLimitData = kMacLen + 2;                   /* MAC, ssid_id, limit */
constexpr unsigned kChannelData = kMacLen + 3;                 /* MAC, radio, expand, channel */

/* Copies the AP's stored name field; false for an unknown AP. */
bool ap_name_field(const uint8_t *mac, uint8_t *out)
{
    ac_lock_guard hold(g_apconfig_mutex);
    APCONFIG *ap = apconfig_hnode_find(mac, apconfig_hash_func(mac));
    if (!ap)
        return false;
    memcpy(out, &ap->info_basic.apname, kNameField);
    return true;
}

bool ap_known(const uint8_t *mac)
{
    ac_lock_guard hold(g_apconfig_mutex);
    return apconfig_hnode_find(mac, apconfig_hash_func(mac)) != nullptr;
}

/* Queues `len` bytes (the AP's MAC first) for one AP at the list's tail. */
int queue_for_one_ap(uint16_t type, const uint8_t *data, uint32_t len)
{
    ACWTP_MSG_TABLE rec;
    memset(&rec, 0, sizeof rec);
    INIT_LIST_HEAD(&rec.list);
    rec.type = type;
    rec.ap_num = 1;
    rec.flags = CGI_MSG;
    rec.num_flag = 0;
    rec.length = len;
    rec.msg = const_cast<uint8_t *>(data);
    return acmsg_to_acprotocol(&rec, 1);
}

} // namespace

bool acmsg_named_aps_ok(const AC_MSG_PKT *req, unsigned most)
{
    const unsigned n = req->ap_num;
    if (n > most) {
        AC_ERR("request names %u APs, at most %u are taken\n", n, most);
        return false;
    }
    if (acmsg_data_len(req) < n * kMacLen) {
        AC_ERR("request names %u APs but carries %u data bytes\n", n, acmsg_data_len(req));
        return false;
    }
    return true;
}

int set_wtp_remark(const AC_MSG_PKT *req)
{
    unsigned len = acmsg_data_len(req);
    if (req->ap_num == 0 || len <= kMacLen)
        return AC_RET_ERROR;
    const uint8_t *mac = req->data;
    uint8_t stored[kNameField];
    if (!ap_name_field(mac, stored))
        return AC_RET_ERROR;

    /* To the AP: the name padded with zeros to 33 bytes. */
    uint8_t rec[kMacLen + kNameField] = {0};
    memcpy(rec, mac, kMacLen);
    unsigned name_len = len - kMacLen;
    if (name_len > kNameField - 1)
        name_len = kNameField - 1;
    memcpy(rec + kMacLen, req->data + kMacLen, name_len);
    /* For the AP's record: the same name with its length, which is what
     * the AP list and the AP's row read the name by. */
    CONFIG_APNAME field;
    memset(&field, 0, sizeof field);
    memcpy(field.ap_name, rec + kMacLen, sizeof field.ap_name);
    field.ap_name_length =
        static_cast<uint8_t>(strnlen(reinterpret_cast<const char *>(field.ap_name), sizeof field.ap_name));
    static_assert(sizeof field == kNameField);
    /* The same name is dropped only when it is also in the database: a
     * write that is pending or failed (a full disk, a lock held too long)
     * leaves the row with the old name, and the request is taken again. */
    if (memcmp(&field, stored, kNameField) == 0 && !sql_flash_pending(mac))
        return AC_RET_ERROR;

    int rc = queue_for_one_ap(req->ac_msg_type, rec, sizeof rec);
    if (rc != AC_RET_OK) {
        AC_ERR("the engine refused the new name: %d\n", rc);
        return rc;
    }
    apconfig_mib_update(req->ac_msg_type, mac, &field, kNameField);
    return AC_RET_OK;
}

int set_wtp_limit(const AC_MSG_PKT *req)
{
    if (req->ap_num != 1 || acmsg_data_len(req) < kLimitData) {
        AC_ERR("");
        return AC_RET_ERROR;
    }
    const uint8_t *mac = req->data;
    if (!ap_known(mac))
        return AC_RET_ERROR;
    int rc = queue_for_one_ap(req->ac_msg_type, req->data, kLimitData);
    if (rc != AC_RET_OK) {
        AC_ERR("");
        return rc;
    }
    apconfig_mib_update(req->ac_msg_type, mac, req->data + kMacLen, kLimitData - kMacLen);
    return AC_RET_OK;
}

int set_wtp_channel(const AC_MSG_PKT *req)
{
    if (req->ap_num != 1 || acmsg_data_len(req) < kChannelData)
        return AC_RET_ERROR;
    const uint8_t *mac = req->data;
    if (!ap_known(mac))
        return AC_RET_ERROR;
    int rc = queue_for_one_ap(req->ac_msg_type, req->data, kChannelData);
    if (rc != AC_RET_OK) {
        AC_ERR("");
        return rc;
    }
    apconfig_mib_update(req->ac_msg_type, mac, req->data + kMacLen, kChannelData - kMacLen);
    return AC_RET_OK;
}

int set_ap_delete(const AC_MSG_PKT *req)
{
    unsigned n = req->ap_num;
    if (n == 0 || acmsg_data_len(req) < n * kMacLen)
        return AC_RET_ERROR;
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t *mac = req->data + i * kMacLen;
        uint8_t ip[4];
        bool found;
        {
            ac_lock_guard hold(g_apconfig_mutex);
            APCONFIG *ap = apconfig_hnode_find(mac, apconfig_hash_func(mac));
            found = ap != nullptr;
            if (found)
                memcpy(ip, ap->info_basic.ip.ip, sizeof ip);
        }
        if (!found) {
            AC_ERR("mac is not exited\n");
            continue;
        }
#ifdef AC_CLOUD_EDITION
        (void)ip; /* the cloud table is keyed by MAC */
        cloud_joined_drop(mac);
#else
        if (acwtp_joined_node_find(ip, acwtp_joined_hash_func()))
            delete_wtp_listinfo(ip);
#endif
        apconfig_mib_node_del(mac, 1);
    }
    return AC_RET_OK;
}

int set_client_delete(int fd, const AC_MSG_PKT *req)
{
    send_response_to_cgi(fd, DELETE_CLIENT_REQ);
    if (req->ap_num == 0) {
        AC_ERR("error\n");
        return AC_RET_ERROR;
    }
    /* Clients are not deleted on request: the entries (32 bytes each) are
     * accepted and nothing changes. */
    return AC_RET_OK;
}

int get_wtp_num(int fd, const AC_MSG_PKT *)
{
    int total = 0, online = 0, clients = 0;
    obtain_ap_num(&total, &online);
    obtain_online_client_num(&clients);
    AC_MSG_PKT hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.ap_flag = static_cast<uint16_t>(total);
    hdr.action = static_cast<uint16_t>(online);
    hdr.ac_msg_type = GET_WTP_NUM_REQ;
    hdr.ap_num = static_cast<uint16_t>(clients);
    if (acmsg_sendto_cgi(fd, &hdr, AC_MSG_HDR_LEN) != AC_MSG_HDR_LEN) {
        AC_ERR("send response error\n");
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

int set_ac_lan_ip(int fd)
{
    acwtp_msg_list_del_all();
    acwtp_msged_list_del_all();
    apconfig_del_all();
    acwtp_join_list_del_all();
    send_response_to_cgi(fd, SET_AC_LAN_IP_REQ);

    /* The notice names no AP (the sender addresses every AP), so the record
     * carries no MAC: its 4 data bytes are all payload. */
    static const uint8_t kNotice[4] = {'1', '1', '1', '1'};
    ACWTP_MSG_TABLE rec;
    memset(&rec, 0, sizeof rec);
    INIT_LIST_HEAD(&rec.list);
    rec.type = SET_AC_LAN_IP_REQ;
    rec.ap_num = 0;
    rec.flags = CGI_MSG;
    rec.num_flag = 0;
    rec.send_times = 0;
    rec.length = sizeof kNotice;
    rec.msg = const_cast<uint8_t *>(kNotice);
    return acmsg_to_acprotocol(&rec, 1) == AC_RET_OK ? AC_RET_OK : AC_RET_ERROR;
}

int set_ac_debug(int fd, int kind)
{
    send_response_to_cgi(fd, SET_AC_DEBUG);
    switch (kind) {
    case 1:
        acwtp_join_list_print();
        break;
    case 2:
        ac_online_client_info_debug();
        break;
#ifndef AC_CLOUD_EDITION /* no kind 3 in the cloud edition */
    case 3: {
        auto *list = static_cast<AP_MACS *>(calloc(1, sizeof(AP_MACS)));
        if (!list)
            break;
        char sql[128];
        snprintf(sql, sizeof sql, "select apmac  from %s where pass_name='%s'", "ap_basic", "pswd");
        query_policy_used_by_aplist(list, sql);
        int n = list->mac_num < 0 ? 0 : (list->mac_num > 512 ? 512 : list->mac_num);
        AC_COLOUR("1;31", "%s[%d]num:%d\n", __func__, __LINE__, n);
        for (int i = 0; i < n; ++i)
            AC_COLOUR("1;31", "%s[%d]%02x:%02x:%02x:%02x:%02x:%02x\n", __func__, __LINE__,
                      MAC_ARG(list->mac[i]));
        free(list);
        break;
    }
#endif
    default:
        break;
    }
    return AC_RET_OK;
}

