/*
 * Handlers of a running AP's answers and requests: answers to restart,
 * restore and settings messages, client reports, and time requests.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <new>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "acwtp.h"
#include "acwtp_msg.h"
#include "config_ap_type.h"
#include "pc_alarm.h"
#include "thread_manage_handle.h"

namespace {

// Settles what an AP sends back and answers what it asks. An answer first clears its entry from
// the list of sent messages; one that means the AP is leaving then also updates the online count,
// the MIB, the alarm log, the AP's clients and the joined list. The two request handlers build
// their reply on the stack behind a copied header and send it to the AP's IP.
constexpr size_t kTimeZoneTextMax = 7;

/* Copies the request fields every direct answer repeats. */
void answer_header(ap_udp_pkt *answer, const ap_udp_pkt *req, uint16_t msg_type, uint16_t msg_length)
{
    answer->ap_proto_type = req->ap_proto_type;
    answer->seq_num = req->seq_num;
    answer->pkt_type = req->pkt_type;
    answer->reserve = req->reserve;
    answer->ap_type = req->ap_type;
    answer->vendor = req->vendor;
    answer->msg_type = msg_type;
    answer->msg_length = msg_length;
}

/* The zone number on the first line of "/etc/time_zone"; 0 without it. */
uint16_t read_time_zone(void)
{
    char text[kTimeZoneTextMax + 1] = "";
    char path[512];
    if (ac_path(path, sizeof(path), "/etc/time_zone") == 0) {
        FILE *f = fopen(path, "r");
        if (f) {
            // An empty file gives fgets nothing to read; the text is reset so that atoi yields 0.
            if (!fgets(text, sizeof(text), f))
                text[0] = '\0';
            fclose(f);
        }
    }
    // At most 7 characters are read, and a negative zone wraps in the cast: "-5" becomes 65531.
    return static_cast<uint16_t>(atoi(text));
}

} // namespace

int manage_joined_list_del(const uint8_t *ip)
{
    delete_wtp_listinfo(ip);
    return AC_RET_OK;
}

int manage_apconfig_response(const uint8_t *ethaddr, uint32_t seq_num, uint16_t msgtype, const uint8_t *ip)
{
    if (!ethaddr || !ip)
        return AC_RET_OK;
    acwtp_msged_list_del_mac(seq_num, ethaddr);

    // The low byte is the kind; the leave flag is tested on the unmasked msgtype.
    const uint8_t type = msgtype & 0xff;
    const bool leaving = type == VARNO_APRestartResp || type == VARNO_APRestoreResp ||
                         (msgtype & AP_UDP_MSG_FLAG_LEAVE);
    if (!leaving)
        return AC_RET_OK;

    wtp_online_num_count--;
    const uint8_t status = AP_LINK_DOWN;
    apconfig_mib_update(SET_AP_STATUS_REQ, ethaddr, &status);
    if (type == VARNO_APRestoreResp) {
        const uint8_t one = 1;
        apconfig_mib_update(SET_RESTORE_FLAG, ethaddr, &one);
    }
    trigger_assem_logs(VARNO_ALARM_AP_STATUS_LINK_DOWN, ethaddr);
    turn_online_client_down(ethaddr, 0);
    manage_joined_list_del(ip);
    return AC_RET_OK;
}

int mange_apclient_update_req(const uint8_t *ethaddr, const uint8_t *ip, const ap_udp_pkt *req_pkt)
{
    if (!ethaddr || !ip || !req_pkt)
        return AC_RET_ERROR;

    alignas(ap_udp_pkt) uint8_t buf[AP_UDP_HDR_LEN + 1];
    ap_udp_pkt *answer = reinterpret_cast<ap_udp_pkt *>(buf);
    answer_header(answer, req_pkt, VARNO_APClientUpdateResp, 1);
    // The payload is the character '0' (0x30), not a zero byte. The reply goes out before the
    // report is queued, so the AP is answered even when queueing fails; the return value is the
    // queue's alone.
    answer->msg_data[0] = '0';
    send_layer3_udp_data(ip, answer);
    return acmsg_queue_ap_message(ethaddr, req_pkt->msg_type, req_pkt->msg_data, req_pkt->msg_length);
}

int manage_aptime_req(const uint8_t *ethaddr, const uint8_t *ip, const ap_udp_pkt *req_pkt)
{
    (void)ethaddr;
    if (!ip || !req_pkt)
        return AC_RET_ERROR;
    alignas(ap_udp_pkt) uint8_t buf[AP_UDP_HDR_LEN + 6];
    ap_udp_pkt *answer = reinterpret_cast<ap_udp_pkt *>(buf);
    answer_header(answer, req_pkt, VARNO_APTimeSyncResp, 6);
    const uint32_t now = static_cast<uint32_t>(ac_time());
    const uint16_t zone = read_time_zone();
    // Six payload bytes: the time at offset 0, the zone at offset 4, both in host byte order.
    memcpy(answer->msg_data, &now, 4);
    memcpy(answer->msg_data + 4, &zone, 2);
    return send_layer3_udp_data(ip, answer);
}
