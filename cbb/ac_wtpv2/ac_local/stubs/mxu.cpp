/*
 * Stand-ins for the calls into libmxu, not built yet: each does nothing and reports
 * success unless said otherwise. Weak, and linked only into apmgrd and the
 * unit tests that need them. The issue that builds libmxu deletes this file.
 */
#include <stdint.h>
#include <string.h>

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

/*
 * The portal tables. Until the library exists a check refuses: nobody is
 * let in by a stand-in. Reads find nothing; loads keep nothing.
 */
__attribute__((weak)) int mxu_ap_portal_check_web_user(const AP_PT_MSG *)
{
    return WEB_USER_ERROR;
}

__attribute__((weak)) int mxu_ap_portal_modify_web_user_state(const AP_PT_MSG *)
{
    return 255;
}

__attribute__((weak)) int mxu_ap_portal_check_access_code_user(const AP_PT_MSG *)
{
    return ACCESS_CODE_ERROR;
}

__attribute__((weak)) int mxu_ap_portal_modify_access_code_user_state(const AP_PT_MSG *)
{
    return 255;
}

__attribute__((weak)) int mxu_check_white_mac(const char *)
{
    return 0;
}

__attribute__((weak)) int mxu_check_black_list(const AP_PT_MSG *)
{
    return PHONE_NUM_IS_WHITE;
}

__attribute__((weak)) int mxu_get_web_state(ac_web_user *)
{
    return 255;
}

__attribute__((weak)) int mxu_ap_portal_add_web_user(int, const ac_web_user *)
{
    return 0;
}

__attribute__((weak)) int mxu_get_web_mac_from_file(ac_web_user *)
{
    return 255;
}

__attribute__((weak)) int mxu_init_white_mac_list(const mac_white_list *)
{
    return 0;
}

__attribute__((weak)) int mxu_ap_portal_init_black_list(const phone_black_list *)
{
    return 0;
}

/* SSID text conversion (its header comes with libmxu). */
int is_cn_encode(const char *text);
char *set_cn_ssid_encode(const char *target, const char *text, char *dest);

/* No text rates as UTF-8, so alarm texts keep the AP's name unchanged. */
__attribute__((weak)) int is_cn_encode(const char *)
{
    return 0;
}

/* Copies the first 32 bytes of the text. */
__attribute__((weak)) char *set_cn_ssid_encode(const char *, const char *text, char *dest)
{
    size_t n = strnlen(text, 32);
    memcpy(dest, text, n);
    dest[n] = '\0';
    return dest;
}

} /* extern "C" */
