/*
 * Stand-ins for services that discovery calls before their modules exist.
 * Weak: the real definitions replace them at link time. Delete an entry once
 * its module defines the function.
 */
#include <stdint.h>

#include "acwtp.h"
#include "ac_sql_ap.h"
#include "discovery_ext.h"

/* Upgrade queue. */
__attribute__((weak)) int list_del_upgrade_mac(const uint8_t *, uint16_t)
{
    return AC_RET_OK;
}
