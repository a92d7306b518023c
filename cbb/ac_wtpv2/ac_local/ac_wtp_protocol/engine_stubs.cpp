/*
 * Stand-ins for services of engine modules that the message lists and the
 * joined-AP table call before those modules exist. Weak: a real definition
 * replaces each at link time. Each does nothing and reports success. Delete
 * an entry as soon as its module defines the function, so that a signature
 * that differs shows up as a link error rather than a silent stand-in.
 */
#include <stdint.h>

#include "ac_mib_update.h"
#include "acwtp.h"
#include "pc_alarm.h"
#include "thread_discovery_handle.h"
#include "thread_manage_handle.h"

/* Change dispatcher of the AP table. */
__attribute__((weak)) int apconfig_mib_update(uint16_t, const uint8_t *, const void *)
{
    return AC_RET_OK;
}

__attribute__((weak)) int get_ap_msged_condition(const uint8_t *, uint16_t)
{
    return 0;
}

/* AP alarms. */
__attribute__((weak)) int trigger_assem_logs(int, const uint8_t *)
{
    return AC_RET_OK;
}

/* Tag pool and ARP binding of discovery. */
__attribute__((weak)) int release_tag(int)
{
    return 0;
}

__attribute__((weak)) void arp_unbind(const uint8_t *)
{
}

/* Keepalive and upgrade callouts of the management channel. */
__attribute__((weak)) void echo_timeout(void *)
{
}

__attribute__((weak)) void upgrade_timeout(void *)
{
}
