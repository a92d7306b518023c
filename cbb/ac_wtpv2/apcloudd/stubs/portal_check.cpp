/*
 * Stand-in for the cloud edition's answer to an AP's portal check, not
 * built yet: the check is not answered. Weak, and linked only into
 * apcloudd.
 */
#include "acwtp.h"
#include "cloud_manage.h"

__attribute__((weak)) int manage_portal_auth_check(udp_skb_info *, const uint8_t *, uint16_t)
{
    return AC_RET_OK;
}
