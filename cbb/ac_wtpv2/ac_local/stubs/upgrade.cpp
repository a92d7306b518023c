/*
 * Stand-ins for the AP firmware upgrade, not built yet: each does nothing and reports
 * success unless said otherwise. Weak, and linked only into apmgrd and the
 * unit tests that need them. The issue that builds the upgrade deletes this
 * file.
 */
#include <string.h>

#include "acwtp.h"
#include "acwtp_msg.h"
#include "acwtp_send.h"
#include "acwtp_upgrade.h"
#include "apmgrd_services.h"
#include "thread_manage_handle.h"

/* The upgrade queue. */
__attribute__((weak)) int list_del_upgrade_mac(const uint8_t *, uint16_t)
{
    return AC_RET_OK;
}

/* Nothing is sent, so the sender reports "set ap upgrade error" and arms
 * nothing. */
__attribute__((weak)) int send_upgrade_req(ACWTP_MSG_TABLE *, uint32_t *)
{
    return AC_RET_ERROR;
}

__attribute__((weak)) int list_add_msged_queue_for_upgrade(ACWTP_MSG_TABLE *, uint32_t, int)
{
    return AC_RET_OK;
}

/* The time-limit callout. */
__attribute__((weak)) void upgrade_timeout(void *)
{
}

/* The APs' upgrade messages on the management channel. */
__attribute__((weak)) int manage_upgrade_package_handle(const uint8_t *, const uint8_t *, const ap_udp_pkt *)
{
    return AC_RET_OK;
}

__attribute__((weak)) int send_upgrade_ack_resp(const uint8_t *ip, const ap_udp_pkt *pkt)
{
    if (!pkt)
        return AC_RET_ERROR;
    ap_udp_pkt ack;
    memcpy(&ack, pkt, sizeof(ack));
    ack.msg_type = VARNO_APUpgradeResultAckResp;
    ack.msg_length = 0;
    return send_layer3_udp_data(ip, &ack);
}

__attribute__((weak)) int manage_upgrade_response(const uint8_t *ethaddr, uint32_t seq_num)
{
    return acwtp_msged_list_del_mac(seq_num, ethaddr);
}

/* The AP image sweep of the housekeeping tick. */
__attribute__((weak)) int flag_check_upgrade = 0;

__attribute__((weak)) int delete_upgrade_file_not_using(void)
{
    return AC_RET_OK;
}
