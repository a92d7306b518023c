/*
 * Stand-ins for the APs' portal checks, the portal lists and ads,
 * the PMK-R0 keys and neighbour lists that APs upload, not built yet: each does nothing and reports
 * success unless said otherwise. Weak, and linked only into apmgrd and the
 * unit tests that need them. The issues that
 * build them delete their entries.
 */
#include "ac_sql_ap.h"
#include "acwtp.h"
#include "apmgrd_services.h"
#include "thread_manage_handle.h"

/* Portal checks and ads on the management channel. */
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

/* Portal lists of the start-up load; the live default ad. */
__attribute__((weak)) int load_ap_portal_ad_config(void)
{
    return AC_RET_OK;
}

__attribute__((weak)) int default_portal_ad_config_update(void)
{
    return AC_RET_OK;
}

/* PMK-R0 keys and neighbour lists. */
__attribute__((weak)) int manage_ap_pmk_r0_req(const uint8_t *, udp_skb_info *)
{
    return AC_RET_OK;
}

__attribute__((weak)) int manage_ap_neighbor_req(const uint8_t *, udp_skb_info *)
{
    return AC_RET_OK;
}
