/*
 * Stand-ins for the portal store and the portal pushes that the portal
 * request handlers call, not built yet: reads leave their records and
 * counts as given (empty), writes and pushes do nothing, all report
 * success. Weak, linked only into apmgrd. The work that builds the store
 * and the pushes deletes this file.
 */
#include "ac_sql_portal.h"
#include "acwtp.h"
#include "acwtp_portal_push.h"

// Weak linkage lets an ordinary definition of the same name take over at link time without a
// duplicate-symbol error, so each signature must stay in step with its declaration in the headers.
__attribute__((weak)) int sqlite_portal_ad_config(const portal_ad_info *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_portal_ad_info_modify(const portal_ad_info *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_portal_ad_del(int, const char *) { return AC_RET_OK; }
// Success here does not mean that a row was found: the record is not written, so a caller sees
// whatever it held before the call and must have initialised it.
__attribute__((weak)) int sqlite_get_portal_ad_by_time_id(portal_ad_info *, const char *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_get_portal_ad_by_name(portal_ad_info *, const char *) { return AC_RET_OK; }
// Unlike the single-record reads, this one writes its count: 0 makes a caller's loop over the
// results run no times, so the untouched record array is not looked at. The count pointer is
// dereferenced unchecked and must not be null.
__attribute__((weak)) int sqlite_get_portal_ad_info_simple_with_pic_name(int *count,
                                                                         portal_ad_info_simple_with_pic_name *)
{
    *count = 0;
    return AC_RET_OK;
}

__attribute__((weak)) int sqlite_portal_web_user_modify(int, int, const ac_web_user *) { return AC_RET_OK; }
// The packet is neither filled nor resized, so a reply built from it carries what the caller had
// put there.
__attribute__((weak)) int sqlite_portal_web_user_get(AC_MSG_PKT *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_set_portal_access_code_conf(const access_code_config *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_get_portal_access_code_conf(access_code_config *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_set_portal_ad_weixin(const weixin_wifi_config *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_get_portal_ad_weixin_cfg(weixin_wifi_config *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_set_portal_ad_global_cfg(const AC_MSG_PKT *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_get_portal_ad_global_info(ac_auth_limit *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_get_portal_ad_ip_info(ac_ip_auth *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_get_portal_ad_black_ph_info(AC_MSG_PKT *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_get_portal_ad_white_mac_info(AC_MSG_PKT *) { return AC_RET_OK; }

// Nothing is remembered between calls: after an add that returns AC_RET_OK,
// sqlite_get_portal_ad_put still gives a count of 0.
__attribute__((weak)) int sqlite_add_portal_ad_put(const ac_ad_put *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_modify_portal_ad_put(const ac_ad_put *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_del_portal_ad_put(int, const char *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_get_portal_ad_put(int *count, ac_ad_put *)
{
    *count = 0;
    return AC_RET_OK;
}
__attribute__((weak)) int sqlite_ad_put_obtain_cgi(const char *, ac_ad_put *) { return AC_RET_OK; }
__attribute__((weak)) int sqlite_update_portal_ad_state(int, const ac_ad_put *) { return AC_RET_OK; }
// Neither the list pointer nor the count is set, so both need a starting value, such as null and
// 0, before the call.
__attribute__((weak)) int sqlite_apname_ssid_obtain_cgi(online_ssid_info_v3 **, const char *, int *)
{
    return AC_RET_OK;
}

// Assigning a value-initialised struct replaces the whole record, so nothing left in the caller's
// storage reaches an AP as ad data. The output must not be null.
__attribute__((weak)) void portal_ad_info_ap_build(portal_ad_info_ap *out, const portal_ad_info *, uint8_t,
                                                   const char *)
{
    *out = portal_ad_info_ap{};
}
// The array parameter is really a pointer, so sizeof would give the pointer's size; the loop
// counts by the constant instead, and the caller must provide that many bytes.
__attribute__((weak)) void portal_ad_put_wechat_copy(uint8_t out[AC_AD_PUT_WECHAT_LEN], const ac_ad_put *)
{
    for (int i = 0; i < AC_AD_PUT_WECHAT_LEN; ++i)
        out[i] = 0;
}
// Neither buffer is read or kept, so both stay the caller's, and AC_RET_OK does not show that
// anything was queued.
__attribute__((weak)) int portal_push_queue(uint16_t, uint16_t, const uint8_t *, uint16_t, const void *, uint32_t,
                                            const void *, uint32_t, int)
{
    return AC_RET_OK;
}
__attribute__((weak)) int set_ad_default_global_info(void) { return AC_RET_OK; }
__attribute__((weak)) int put_ad_to_ap_by_time_id(const char *) { return AC_RET_OK; }
__attribute__((weak)) int del_ad_to_ap_by_time_id(const char *) { return AC_RET_OK; }
__attribute__((weak)) int put_ad_to_ap(const AC_MSG_PKT *) { return AC_RET_OK; }
