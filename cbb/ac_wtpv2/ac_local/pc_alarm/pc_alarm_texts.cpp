/*
 * The alarm texts of each kind in both languages. The Chinese forms are the
 * GB2312 bytes that the system log readers, the alarm files and the alarm PC
 * expect, written out byte by byte (a hex escape is closed before a letter
 * that could continue it).
 */
#include "pc_alarm.h"

namespace {

const char kApState[] = "AP\xd7\xb4\xcc\xac"; /* AP状态 */

const alarm_text kTexts[VARNO_ALARM_KINDS] = {
    /* 0: 流量超出限制. */
    {"Qos", "stream over limit.", "Qos", "\xc1\xf7\xc1\xbf\xb3\xac\xb3\xf6\xcf\xde\xd6\xc6.",
     VARNO_ALARM_FLOW_PC, 0},
    /* 1: 客户端数量 / 用户数量超上限. */
    {"HostNum", "users number over limit.", "\xbf\xcd\xbb\xa7\xb6\xcb\xca\xfd\xc1\xbf",
     "\xd3\xc3\xbb\xa7\xca\xfd\xc1\xbf\xb3\xac\xc9\xcf\xcf\xde.", VARNO_ALARM_USER_NUMBER_PC, 0},
    /* 2: IP地址改变. */
    {"APState", "ipaddr changed.", kApState, "IP\xb5\xd8\xd6\xb7\xb8\xc4\xb1\xe4.", VARNO_ALARM_STATUS_PC,
     VARNO_ALARM_STATUS_IP_PC},
    /* 3: 脱离AC的管理. */
    {"APState", "link down.", kApState, "\xcd\xd1\xc0\xeb" "AC\xb5\xc4\xb9\xdc\xc0\xed.", VARNO_ALARM_STATUS_PC,
     VARNO_ALARM_STATUS_REBOOT_DOWN_PC},
    /* 4: 加入AC的管理列表. */
    {"APState", "link up.", kApState, "\xbc\xd3\xc8\xeb" "AC\xb5\xc4\xb9\xdc\xc0\xed\xc1\xd0\xb1\xed.",
     VARNO_ALARM_STATUS_PC, VARNO_ALARM_STATUS_UP_PC},
    /* 5: " 维链失败." (both texts begin with a blank) */
    {"APState", " echo failed.", kApState, " \xce\xac\xc1\xb4\xca\xa7\xb0\xdc.", VARNO_ALARM_STATUS_PC,
     VARNO_ALARM_STATUS_CHAIN_DOWN_PC},
    /* 6: 配置下发失败. */
    {"APState", "config falied.", kApState, "\xc5\xe4\xd6\xc3\xcf\xc2\xb7\xa2\xca\xa7\xb0\xdc.",
     VARNO_ALARM_STATUS_PC, VARNO_ALARM_STATUS_CONFIG_DOWN_PC},
    /* 7: 发现失败. */
    {"APState", "discover failed.", kApState, "\xb7\xa2\xcf\xd6\xca\xa7\xb0\xdc.", VARNO_ALARM_STATUS_PC,
     VARNO_ALARM_STATUS_CONFIG_PC},
};

const alarm_text kNone = {"", "", "", "", 0, 0};

} // namespace

const struct alarm_text *alarm_text_of(int kind)
{
    if (kind < 0 || kind >= VARNO_ALARM_KINDS)
        return &kNone;
    return &kTexts[kind];
}
