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

/* AP alarms. */
__attribute__((weak)) int trigger_assem_logs(int, const uint8_t *)
{
    return AC_RET_OK;
}

/* Upgrade callout of the management channel. */
__attribute__((weak)) void upgrade_timeout(void *)
{
}
