/*
 * Stand-ins for services that discovery calls before their modules exist.
 * Weak: the real definitions replace them at link time. Delete an entry once
 * its module defines the function.
 */
#include <stdint.h>

#include "acwtp.h"
#include "ac_sql_ap.h"
#include "discovery_ext.h"

/* Learned AP models in the database (lib ac_change); a stand-in so that the
 * discovery library links on its own in tests and fuzzing. */
__attribute__((weak)) ac_ret sqlite_add_ap_type(uint16_t, const uint8_t *, uint32_t, uint8_t,
                                                uint8_t, uint8_t, uint8_t)
{
    return AC_RET_OK;
}

/* Upgrade queue. */
__attribute__((weak)) int list_del_upgrade_mac(const uint8_t *, uint16_t)
{
    return AC_RET_OK;
}
