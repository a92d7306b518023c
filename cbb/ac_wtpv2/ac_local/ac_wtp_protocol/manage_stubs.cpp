/*
 * Stand-ins for services of modules that the management channel calls
 * before those modules exist. Weak: the real definitions replace them at
 * link time. Delete an entry once its module defines the function, so that a
 * signature that differs shows up as a link error.
 */
#include <string.h>

#include "acwtp.h"
#include "acwtp_msg.h"
#include "thread_manage_handle.h"

/* Firmware upgrade. */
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

/* Portal checks, PMK-R0 keys and neighbour lists. */
__attribute__((weak)) int manage_portal_auth_check(udp_skb_info *)
{
    return AC_RET_OK;
}

__attribute__((weak)) int put_ad_config_to_ap(const uint8_t *, udp_skb_info *)
{
    return AC_RET_OK;
}

__attribute__((weak)) int put_ad_enable_to_ap(const uint8_t *)
{
    return AC_RET_OK;
}

__attribute__((weak)) int manage_ap_pmk_r0_req(const uint8_t *, udp_skb_info *)
{
    return AC_RET_OK;
}

__attribute__((weak)) int manage_ap_neighbor_req(const uint8_t *, udp_skb_info *)
{
    return AC_RET_OK;
}
