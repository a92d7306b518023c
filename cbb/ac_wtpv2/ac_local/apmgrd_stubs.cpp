/*
 * Weak stand-ins for services of modules not built yet (declared in
 * apmgrd_services.h and cbb_mxu/include/mxu_ap_portal.h). A real definition
 * replaces each at link time: this file is a library of its own, linked
 * after every module library, so it only fills what is still missing.
 * Delete an entry as soon as its module defines the function.
 */
#include <stdint.h>

#include "acwtp.h"
#include "apmgrd_services.h"
#include "mxu_ap_portal.h"

/* Alarm mail, AP image sweep, client table, policy-use queries, portal. */
__attribute__((weak)) int mail_send_check(void)
{
    return AC_RET_OK;
}

__attribute__((weak)) int flag_check_upgrade = 0;

__attribute__((weak)) int delete_upgrade_file_not_using(void)
{
    return AC_RET_OK;
}

__attribute__((weak)) int ac_online_client_info_debug(void)
{
    return AC_RET_OK;
}

__attribute__((weak)) int query_policy_used_by_aplist(AP_MACS *, const char *)
{
    return AC_RET_OK;
}

__attribute__((weak)) int default_portal_ad_config_update(void)
{
    return AC_RET_OK;
}

/* libmxu. */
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
