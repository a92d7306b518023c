/*
 * The master end's packet handlers: routing of an accepted packet to the
 * join or to its kind's handler, and the answers built here (remote_udp.h).
 * All run on the receive thread.
 */
#include <endian.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "ac_env.h"
#include "acwtp.h"
#include "acwtp_client_pkt.h"
#include "acwtp_process.h"
#include "cgi_handle.h"
#include "remote_ac_mib.h"
#include "remote_ac_sql.h"
#include "remote_await.h"
#include "remote_main.h"
#include "remote_udp.h"
#include "remote_upgrade.h"

namespace {

constexpr uint32_t kJoinLen = sizeof(config_ac);

uint8_t kind_of(const ac_udp_pkt *p)
{
    return static_cast<uint8_t>(p->msg_type & 0xFF);
}

uint8_t flags_of(const ac_udp_pkt *p)
{
    return static_cast<uint8_t>(p->msg_type >> 8);
}

void mac_text(const uint8_t mac[6], char out[18])
{
    snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

/* Highest stored client and session ids of a slave (0 when none). */
void last_ids(const uint8_t mac[6], uint32_t *client_id, uint32_t *session_id)
{
    char text[18];
    mac_text(mac, text);
    *client_id = 0;
    *session_id = 0;
    sqlite_query_client_table_last_id(text, "ac_client", client_id);
    sqlite_query_client_table_last_id(text, "ac_client_time", session_id);
}

/* The n records of type T that a checked packet carries (data_len is the
 * plain bytes that arrived); none for an empty packet. */
template <typename T>
std::vector<T> records_of(const ac_udp_pkt *pkt, size_t n)
{
    std::vector<T> recs(n);
    if (n)
        memcpy(recs.data(), pkt->msg_data, n * sizeof(T));
    return recs;
}

void join(const uint8_t ip[4], uint16_t port, ac_udp_pkt *pkt, bool log_up)
{
    if (pkt->data_len != kJoinLen) {
        if (remote_peer_line())
            AC_ERR("join data error.\n");
        return;
    }
    config_ac rec;
    memcpy(&rec, pkt->msg_data, sizeof rec);
    const int rc = ac_config_add(pkt->type, ip, port, &rec);
    if (rc == AC_RET_ERROR && remote_peer_line())
        AC_ERR("join of %02x:%02x:%02x:%02x:%02x:%02x from %u.%u.%u.%u refused: the %d slaves known from "
               "that address are all up\n",
               rec.mac[0], rec.mac[1], rec.mac[2], rec.mac[3], rec.mac[4], rec.mac[5], ip[0], ip[1], ip[2], ip[3],
               AC_SLAVES_PER_ADDR);
    if (send_join_response_to_ac(ip, port, pkt, rc == AC_RET_OK ? 0 : 1) != AC_RET_OK)
        return;
    if (rc == AC_RET_OK)
        remote_link_joined(ip, port);
    remote_add_echo_interval(ip, port);
    if (log_up)
        remote_trigger_assem_logs(VARNO_ALARM_STATUS_LINKUP, ip, port);
}

void handle_echo_resp_data(const uint8_t ip[4], uint16_t port, const ac_udp_pkt *pkt)
{
    if (flags_of(pkt) == 0) {
        // The echo's own header, then as many zero bytes as its msg_len
        // says (a slave's echo has none), then the trailer.
        const uint32_t n = pkt->msg_len <= pkt->data_len ? pkt->msg_len : 0;
        std::vector<uint8_t> out(AC_LINK_HDR_LEN + n + AC_LINK_TRAILER_LEN, 0);
        memcpy(out.data(), pkt, AC_LINK_HDR_LEN);
        ac_udp_pkt h;
        memcpy(&h, out.data(), sizeof h);
        h.msg_len = n;
        memcpy(out.data(), &h, sizeof h);
        send_remote_udp_data(ip, port, reinterpret_cast<ac_udp_pkt *>(out.data()));
    }
    ac_config_update_echo_failed_times(ip, port);
}

void handle_remote_client_upgrade_req(const uint8_t ip[4], uint16_t port, const ac_udp_pkt *pkt)
{
    ac_node_view v;
    if (!ac_config_view(ip, port, &v)) {
        if (remote_peer_line())
            AC_ERR("node not exited.\n");
        return;
    }
    const uint32_t len = pkt->data_len;
    if (pkt->msg_type & 0x0100) {
        if (len % sizeof(config_remote_client)) {
            if (remote_peer_line())
                AC_ERR("data eror.\n");
            return;
        }
        const auto recs = records_of<config_remote_client>(pkt, len / sizeof(config_remote_client));
        handle_client_update_data(recs.data(), recs.size(), v.mac, v.name, ip);
    } else if (pkt->msg_type & 0x0C00) {
        if (len % sizeof(config_remote_time_client)) {
            if (remote_peer_line())
                AC_ERR("data error.\n");
            return;
        }
        const auto recs = records_of<config_remote_time_client>(pkt, len / sizeof(config_remote_time_client));
        if (pkt->msg_type & 0x0400)
            handle_time_client_update_data(recs.data(), recs.size(), v.mac, ip);
        else
            handle_time_client_update_data_syn(recs.data(), recs.size(), v.mac);
    }
}

void handle_remote_login_data(const uint8_t ip[4], uint16_t port, const ac_udp_pkt *pkt)
{
    if (flags_of(pkt) == 0)
        cgi_recieve_queue_in(ip, port, pkt->seq_num, pkt->reserve, pkt->msg_data, pkt->data_len);
    else if (remote_ac_msged_find(pkt->seq_num) || remote_peer_line())
        remote_ac_msged_del(pkt->seq_num); /* prints its line when none is found */
}

void handle_remote_client_syn_Req(const uint8_t ip[4], uint16_t port, const ac_udp_pkt *pkt)
{
    ac_node_view v;
    if (!ac_config_view(ip, port, &v))
        return;
    uint32_t ids[2];
    last_ids(v.mac, &ids[0], &ids[1]);
    ids[0] = htole32(ids[0]);
    ids[1] = htole32(ids[1]);
    ac_link_hdr_fields f{};
    f.msg_type = static_cast<uint16_t>((flags_of(pkt) << 8) | VARNO_ACClientSynReq);
    f.pkt_type = AC_LINK_PKT_NORMAL;
    f.seq_num = static_cast<uint16_t>(get_seq_num());
    f.type = pkt->type;
    uint8_t buf[AC_LINK_HDR_LEN + sizeof ids + AC_LINK_TRAILER_LEN];
    if (ac_link_build(buf, sizeof buf, &f, ids, sizeof ids, AC_LINK_FORM_RAW_CRC) < 0)
        return;
    // Built with its trailer; sending appends it again behind msg_len.
    auto *out = reinterpret_cast<ac_udp_pkt *>(buf);
    uint32_t ml = sizeof ids;
    memcpy(&out->msg_len, &ml, 4);
    send_remote_udp_data(ip, port, out);
}

/*
 * The slave's row counts against the stored highest ids. A slave's ids only
 * grow and its old rows are pruned, so a count below the highest stored id
 * is the normal case and says nothing; only a slave that holds no rows at
 * all while the master holds its history has had its store emptied, and
 * only then is that history wiped, so its new ids cannot clash with old ones.
 */
void handl_ac_client_syn(const uint8_t ip[4], uint16_t port, const ac_udp_pkt *pkt)
{
    if (pkt->data_len < 8)
        return;
    ac_node_view v;
    if (!ac_config_view(ip, port, &v))
        return;
    uint32_t counts[2];
    memcpy(counts, pkt->msg_data, sizeof counts);
    const uint32_t clients = le32toh(counts[0]);
    const uint32_t sessions = le32toh(counts[1]);
    uint32_t client_id, session_id;
    last_ids(v.mac, &client_id, &session_id);
    if (clients == 0 && sessions == 0 && (client_id != 0 || session_id != 0)) {
        char text[18];
        mac_text(v.mac, text);
        handle_del_client_by_ac_mac(text);
    }
}

bool plain_file_name(const char *name)
{
    if (!name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    return strchr(name, '/') == nullptr;
}

/*
 * A picture record. Only a slave that was asked for pictures (a relay of
 * codes 97 and 145 awaiting them) writes one, as many as that request can
 * bring and within its time: otherwise any peer that joins could fill the
 * web root with files of its choosing.
 */
void handle_remote_ad_pic_data(const uint8_t ip[4], uint16_t port, const ac_udp_pkt *pkt)
{
    constexpr uint32_t kHead = offsetof(acwtp_ad_info_data, picBuf);
    if (pkt->data_len < kHead)
        return;
    uint32_t size;
    memcpy(&size, pkt->msg_data, 4);
    size = le32toh(size);
    char name[33] = {0};
    memcpy(name, pkt->msg_data + 4, 32);
    if (size == 0 || !name[0] || !plain_file_name(name))
        return;
    if (size > sizeof(acwtp_ad_info_data::picBuf) || size > pkt->data_len - kHead) {
        // A picture cut short is refused rather than written in part.
        if (remote_peer_line())
            AC_ERR("picture %s: %u bytes announced, %u carried\n", name, size, pkt->data_len - kHead);
        return;
    }
    if (!remote_await_take_picture(ip, port)) {
        if (remote_peer_line())
            AC_ERR("picture %s from %u.%u.%u.%u:%u that no request awaits, dropped\n", name, ip[0], ip[1], ip[2],
                   ip[3], port);
        return;
    }
    char rel[128];
    snprintf(rel, sizeof rel, "%s/%s", REMOTE_PIC_DIR, name);
    char path[512];
    if (ac_path(path, sizeof path, rel) != 0)
        return;
    FILE *fp = fopen(path, "wb");
    if (!fp)
        return;
    fwrite(pkt->msg_data + kHead, 1, size, fp);
    fclose(fp);
}

} // namespace

void udp_queue_in(const char *ip_text, uint16_t port, ac_udp_pkt *pkt)
{
    uint8_t ip[4];
    if (!pkt || !remote_ip_parse(ip_text, ip))
        return;
    ac_node_view v;
    if (ac_config_view(ip, port, &v) && v.status != AC_LINK_DOWN)
        handle_running_udp_data(ip, port, pkt);
    else
        handle_join_udp_data(ip, port, pkt);
}

void handle_join_udp_data(const uint8_t ip[4], uint16_t port, ac_udp_pkt *pkt)
{
    if (kind_of(pkt) != VARNO_ACDiscoveryReq) {
        // Refused input: its lines, the state line in the system log too,
        // are limited; the link-down answer always goes.
        if (remote_peer_line()) {
            printf("%s,%d...type=%d\n", __func__, __LINE__, pkt->msg_type);
            remote_trigger_assem_logs(VARNO_ALARM_AP_STATUS_LINK_DOWN, ip, port);
        }
        remote_send_linkdown_to_ac(ip, port, pkt->type, remote_peer_line());
        return;
    }
    join(ip, port, pkt, true);
}

void handle_running_udp_data(const uint8_t ip[4], uint16_t port, ac_udp_pkt *pkt)
{
    switch (kind_of(pkt)) {
    case VARNO_ACDiscoveryReq:
        join(ip, port, pkt, false);
        break;
    case VARNO_ACEchoReq:
        handle_echo_resp_data(ip, port, pkt);
        break;
    case VARNO_ACAPConfigUpgradeReq:
        if (pkt->data_len % sizeof(config_remote_ap) == 0) {
            const auto recs = records_of<config_remote_ap>(pkt, pkt->data_len / sizeof(config_remote_ap));
            ap_node_upgrade(ip, port, recs.data(), recs.size());
        }
        break;
    case VARNO_ACClientUpgradeReq:
        handle_remote_client_upgrade_req(ip, port, pkt);
        break;
    case VARNO_ACRemoteLoginReq:
        handle_remote_login_data(ip, port, pkt);
        break;
    case VARNO_ACClientSynReq:
        handle_remote_client_syn_Req(ip, port, pkt);
        break;
    case VARNO_ACUpgradeReq:
        handle_upgrade_resp(ip, port, pkt);
        break;
    case VARNO_ACUpgradeAck:
        handle_upgrade_ack(ip, port, pkt);
        break;
    case VARNO_ACPicDownLoadReq:
        handle_remote_ad_pic_data(ip, port, pkt);
        break;
    case VARNO_ACRebootReq:
        ac_config_update_status(ip, port, AC_LINK_DOWN);
        remote_trigger_assem_logs(VARNO_ALARM_AP_STATUS_LINK_DOWN, ip, port);
        break;
    case VARNO_ACClientIdSynReq:
        handl_ac_client_syn(ip, port, pkt);
        break;
    default:
        break;
    }
}

int send_join_response_to_ac(const uint8_t ip[4], uint16_t port, const ac_udp_pkt *req, uint8_t result)
{
    uint8_t buf[AC_LINK_HDR_LEN + 1 + AC_LINK_TRAILER_LEN] = {0};
    ac_udp_pkt h;
    memcpy(&h, req, sizeof h);
    h.msg_type = 0;
    h.data_len = 1;
    h.msg_len = 1;
    h.crc = 0;
    h.compress_flag = 0;
    memcpy(buf, &h, sizeof h);
    buf[AC_LINK_HDR_LEN] = result;
    return send_remote_udp_data(ip, port, reinterpret_cast<ac_udp_pkt *>(buf));
}

int remote_send_linkdown_to_ac(const uint8_t ip[4], uint16_t port, uint16_t type, bool print)
{
    if (print)
        printf("%s,%d...send down to ac\n", __func__, __LINE__);
    uint8_t buf[AC_LINK_HDR_LEN + AC_LINK_TRAILER_LEN] = {0};
    ac_udp_pkt h{};
    h.proto_type = AC_LINK_PROTO_TYPE;
    h.seq_num = static_cast<uint16_t>(get_seq_num());
    h.pkt_type = AC_LINK_PKT_NORMAL;
    h.type = type;
    h.vendor = AC_LINK_VENDOR;
    h.msg_type = VARNO_ACLinkDownResp;
    memcpy(buf, &h, sizeof h);
    return send_remote_udp_data(ip, port, reinterpret_cast<ac_udp_pkt *>(buf));
}
