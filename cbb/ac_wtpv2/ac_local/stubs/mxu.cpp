/*
 * Stand-ins for the calls into libmxu, not built yet: each does nothing and reports
 * success unless said otherwise. Weak, and linked only into apmgrd and the
 * unit tests that need them. The issue that builds libmxu deletes this file.
 */
#include <stdint.h>

#include "mxu_ap_portal.h"

extern "C" {

__attribute__((weak)) int mxu_ap_portal_ac_nat_rule(const uint8_t *)
{
    return 0;
}

__attribute__((weak)) void mxu_move_ad_image_and_html_to_webroot(void)
{
}

__attribute__((weak)) void mxu_web_user_timeout(MXU_USER_WEB_TIMEOUT *)
{
}

__attribute__((weak)) void mxu_access_code_user_timeout(MXU_USER_WEB_TIMEOUT *)
{
}

} /* extern "C" */
