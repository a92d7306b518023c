/*
 * Stand-ins for the portal ads and portal state that APs ask for, not
 * built yet: each does nothing and reports
 * success unless said otherwise. Weak, and linked only into apmgrd and the
 * unit tests that need them. The issues that
 * build them delete their entries.
 */
#include "acwtp.h"
#include "apmgrd_services.h"
#include "thread_manage_handle.h"

/* Portal ads on the management channel. */
__attribute__((weak)) int put_ad_config_to_ap(const uint8_t *, udp_skb_info *)
{
    return AC_RET_OK;
}

__attribute__((weak)) int put_ad_enable_to_ap(const uint8_t *)
{
    return AC_RET_OK;
}

/* The live default ad. */
__attribute__((weak)) int default_portal_ad_config_update(void)
{
    return AC_RET_OK;
}


