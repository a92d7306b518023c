/*
 * Stand-ins for services of modules that the AP table calls before those
 * modules exist. Weak: the real definitions replace them at link time.
 * Each does nothing and reports success. Delete an entry once its module
 * defines the function.
 */
#include "ac_mib.h"

/* Client table. */
__attribute__((weak)) int ac_client_info_down(const uint8_t *, int, const uint8_t *, int)
{
    return AC_RET_OK;
}
