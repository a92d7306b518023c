/*
 * The AP message type each control code is pushed as. Below the sender and
 * the change dispatcher, which both read it.
 */
#include <stdint.h>

#include "acwtp_msg.h"
#include "ap_udp_proto.h"
#include "config_ap_type.h"

namespace {

// Translates a 16-bit control code into the 16-bit message type sent to an AP by walking a
// constant table. The code's low byte picks the row; the result carries the row's type in its low
// byte and, in its high byte, either the row's fixed value or the caller's own high byte.
struct msgtype_row {
    uint8_t code;
    uint8_t type;
    // Read only when carry_high is false; a carrying row leaves it 0.
    uint8_t high;
    bool carry_high; // the request's high byte is passed on
};

// Searched from the top, so the first row with a given code wins. Brace initialisation rejects at
// compile time a constant too big for its byte.
constexpr msgtype_row kMsgTypes[] = {
    {SET_AP_CONFIG_BASIC_REQ, VARNO_APConfigSettingReq, 0x02, false},
    {SET_AP_CONFIG_ADVANCE_REQ, VARNO_APConfigSettingReq, 0, true},
    {SET_AP_REBOOT_REQ, VARNO_APRestartReq, 0, false},
    {SET_AP_RESTORE_REQ, VARNO_APRestoreReq, 0, false},
    {SET_AP_REMARK_REQ, VARNO_APConfigSettingReq, 0x08, false},
    {SET_AP_CONFIG_REQ, VARNO_APConfigSettingReq, 0, true},
    {SET_AP_CLI_LIMIT, VARNO_APSimpleConfigSetReq, 0x02, false},
    {SET_AP_CHANNEL, VARNO_APSimpleConfigSetReq, 0x01, false},
    {SET_PASSWORD_NAME, VARNO_APSimpleConfigSetReq, 0x04, false},
    {SET_PORTAL_AD_INFO, VARNO_APPortalSetInfoReq, 0, false},
    {SET_PORTAL_NO_QOS, VARNO_APPortalNoQosReq, 0, false},
    {SET_PORTAL_AD_INFO_BROADCAST, VARNO_APPortalSetInfoReq, 0, false},
    {DEL_PORTAL_AD_INFO_BROADCAST, VARNO_APPortalDelPutReq, 0, false},
    {SET_PORTAL_AD_GLOBAL_INFO_BROADCAST, VARNO_APPortalSetGlobalReq, 0, false},
    {ADD_PORTAL_AD_PUT, VARNO_APPortalPutReq, 0, false},
    {MODIFY_PORTAL_AD_PUT, VARNO_APPortalModifyPutReq, 0, false},
    {DEL_PORTAL_AD_PUT, VARNO_APPortalDelPutReq, 0, false},
    {SET_PORTAL_AD_GLOBAL_INFO, VARNO_APPortalSetGlobalReq, 0, false},
    {AP_PORTAL_ENABLE, VARNO_APPortalSetEnableReq, 0, false},
    {AP_PORTAL_DISABLE, VARNO_APPortalSetDisableReq, 0, false},
    {SIGNLE_AP_PORTAL_ENABLE, VARNO_APPortalSetEnableReq, 0, false},
    {SIGNLE_AP_PORTAL_DISENABLE, VARNO_APPortalSetDisableReq, 0, false},
    {SET_PORTAL_WEIXIN_AUTH, VARNO_APPortalWeiXinReq, 0, false},
    {SET_WL_DEPLOY_POLICY_NAME, VARNO_APSimpleConfigSetReq, 0x08, false},
    {SET_ONLINE_USER_DOWN, VARNO_APSetClientDownReq, 0, false},
    {SET_AP_CONFIG_WL_BASIC_REQ, VARNO_APConfigSettingReq, 0x02, false},
    {SET_AP_CONFIG_WL_RF_REQ, VARNO_APConfigSettingReq, 0x02, false},
    {SET_AP_CONFIG_QVLAN_REQ, VARNO_APSimpleConfigSetReq, 0x10, false},
};

} // namespace

uint16_t get_configap_msgtype(uint16_t code)
{
    const uint8_t low = static_cast<uint8_t>(code & 0xff);
    for (const msgtype_row &r : kMsgTypes) {
        if (r.code != low)
            continue;
        // A fixed row with high 0x02 gives 0x0200 | type whatever the caller's high byte; a
        // carrying row given a code of 0x05nn gives 0x0500 | type.
        const uint16_t high = r.carry_high ? (code >> 8) : r.high;
        return static_cast<uint16_t>((high << 8) | r.type);
    }
    // No row has this low byte.
    return 0;
}

