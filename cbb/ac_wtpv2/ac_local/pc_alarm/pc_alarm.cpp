/*
 * Processing of the queued alarms on the main thread: the system-log entry,
 * the alarm file of the AP's alarm policy, the datagram to the alarm PC and
 * the upkeep of the mail accounts that the housekeeping tick mails from.
 */
#include "pc_alarm.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ac_env.h"
#include "ac_ratelimit.h"
#include "acwtp.h"
#include "cgi_socket_handle.h"
#include "libcommon.h"
#include "mail_alarm.h"
#include "acwtp_sys_lang.h"

// Turns one queued record, a MAC and an alarm kind, into its outputs. manage_proto_alarm_req looks
// the AP up under the config lock, copies out what it needs and hands the copies to
// assem_ac_sys_logs, which writes the system log, then runs the mail and file steps, then the
// datagram. The datagram path shares alarmlog: init_alarm_host fills in the socket and address,
// and sendtoLog uses and closes them, so the two must run as a pair for each alarm.
LOG_ALARM alarmlog = {-1, {}};
unsigned g_alarm_entry_num = 0;

namespace {

constexpr int kLogTypeAlarm = 9;
constexpr int kUtf8 = 2;

/* "AP(name MAC = ...)" or "AP(MAC = ...)", cut to 63 characters. */
void ap_text(const uint8_t *mac, const char *name, char *out, size_t n)
{
    char full[128];
    if (name[0])
        snprintf(full, sizeof full, "AP(%s MAC = " MAC_FMT ")", name, MAC_ARG(mac));
    else
        snprintf(full, sizeof full, "AP(MAC = " MAC_FMT ")", MAC_ARG(mac));
    // The cut falls on the end of the text, so a long name costs part of the MAC, never the start
    // of the name.
    snprintf(out, n, "%.63s", full);
}

} // namespace

void alarm_local_time(time_t now, char *out, size_t n)
{
    struct tm tm;
    localtime_r(&now, &tm);
    // strftime returns 0 when the text does not fit and leaves the buffer undefined, so it is
    // emptied here. The full form has 19 characters and needs 20 bytes.
    if (strftime(out, n, "%Y-%m-%d %H:%M:%S", &tm) == 0 && n)
        out[0] = '\0';
}

void record_ac_sys_logs(const ACWTP_ALARM_MSG *alarm)
{
    const alarm_text *t = alarm_text_of(alarm->type);
    bool known = alarm->type >= 0 && alarm->type < VARNO_ALARM_KINDS;
    // An unknown kind is still logged, under type 0 and with empty texts, so its entry is just a
    // colon, the AP text and a blank.
    qxSyslog(known ? kLogTypeAlarm : 0, "%s:%s %s", t->label_en, alarm->apname, t->text_en);
}

size_t alarm_pc_payload(const ACWTP_ALARM_MSG *alarm, time_t now, char *out, size_t n)
{
    const alarm_text *t = alarm_text_of(alarm->type);
    char when[32];
    alarm_local_time(now, when, sizeof when);
    // Kind 3, for example, ends in 0, tab, 5, tab: the status type with the reboot-down subtype.
    int len = snprintf(out, n, "%s\t%s\t%d\t%d\t", alarm->apname, when, t->pc_type, t->pc_subtype);
    if (len < 0)
        return 0;
    // snprintf returns the length the uncut text would have had, so a cut text is reported as n -
    // 1, the bytes really in the buffer.
    return static_cast<size_t>(len) < n ? static_cast<size_t>(len) : n - 1;
}

int init_alarm_host(const CONFIG_ALARM_EVENT *event)
{
    // A failed socket call leaves -1 here and the function still returns 0; sendtoLog checks for
    // it and reports the failure.
    alarmlog.logsock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    memset(&alarmlog.logsaddr, 0, sizeof alarmlog.logsaddr);
    alarmlog.logsaddr.sin_family = AF_INET;
    alarmlog.logsaddr.sin_port = htons(ALARM_PC_PORT);
    // The four bytes are copied without swapping, so pcIpAddr has to be held in network order
    // already.
    memcpy(&alarmlog.logsaddr.sin_addr.s_addr, &event->pcIpAddr, 4);
    return 0;
}

int sendtoLog(const ACWTP_ALARM_MSG *alarm)
{
    char payload[256];
    size_t len = alarm_pc_payload(alarm, ac_time(), payload, sizeof payload);
    ssize_t sent = -1;
    if (alarmlog.logsock >= 0)
        sent = sendto(alarmlog.logsock, payload, len, MSG_NOSIGNAL,
                      reinterpret_cast<const struct sockaddr *>(&alarmlog.logsaddr), sizeof alarmlog.logsaddr);
    // Saved before the socket is closed, since closing may change errno and the error line below
    // needs the send's value.
    int err = errno;
    shut_down(alarmlog.logsock);
    alarmlog.logsock = -1;
    if (sent < 0) {
        /* One per alarm, and an AP's datagram raises one: limited. */
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "send log to PC failed.: %s\n", strerror(err));
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

int acmsg_alarm_pc_log(const ACWTP_ALARM_MSG *alarm, const CONFIG_ALARM_EVENT *event)
{
    // A disabled PC alarm returns the same code as a failed send, so assem_ac_sys_logs can return
    // an error although its log and file steps ran.
    if (!event->pcEnable)
        return AC_RET_ERROR;
    init_alarm_host(event);
    return sendtoLog(alarm);
}

int assem_ac_sys_logs(const ACWTP_ALARM_MSG *alarm, const CONFIG_ALARM_EVENT *event, const char *policy_name)
{
    record_ac_sys_logs(alarm);
    if (alarm->type < 0 || alarm->type >= VARNO_ALARM_KINDS)
        return AC_RET_OK;

    const alarm_text *t = alarm_text_of(alarm->type);
    /* The language may change meanwhile on the control thread: one copy. */
    bool cn = memcmp(ac_sys_lang_get().text, "cn", 3) == 0;

    /* Files and the PC read GB2312: an AP name in UTF-8 is converted. */
    ACWTP_ALARM_MSG out = *alarm;
    // Only the copy is converted; the system log above has already taken the name in its original
    // encoding.
    if (is_cn_encode(alarm->apname) == kUtf8) {
        char conv[128] = {0};
        set_cn_ssid_encode("gb2312", alarm->apname, conv);
        snprintf(out.apname, sizeof out.apname, "%.63s", conv);
    }
    char line[256];
    snprintf(line, sizeof line, "%s:%s %s", cn ? t->label_cn : t->label_en, out.apname,
             cn ? t->text_cn : t->text_en);

    // Runs even with mail disabled, and ahead of the file step, which marks the policy's mail
    // account.
    alarm_mail_logs_check(event, policy_name);
    if (event->mailEnable)
        produce_alarm_logfile(line, policy_name);
    return acmsg_alarm_pc_log(&out, event);
}

int manage_proto_alarm_req(ACWTP_MSG_TABLE *rec)
{
    uint8_t mac[6];
    int32_t kind = 0;
    // The offsets mirror trigger_assem_logs: six MAC bytes, then the kind as a 32-bit integer in
    // host order.
    if (!rec || !acwtp_msg_read(rec, 0, mac, sizeof mac) || !acwtp_msg_read(rec, 6, &kind, sizeof kind))
        return AC_RET_ERROR;

    // The extra zeroed byte ends the string even when the node's field is filled to its full
    // width.
    char name[AP_POLICY_NAME_LEN + 1] = {0};
    char policy[AP_POLICY_NAME_LEN + 1] = {0};
    CONFIG_ALARM_EVENT event;
    {
        // The node is used only inside this block. Everything needed later is copied, so the slow
        // file and network work runs without the mutex.
        ac_lock_guard hold(g_apconfig_mutex);
        APCONFIG *node = apconfig_hnode_find(mac, apconfig_hash_func(mac));
        if (!node)
            return AC_RET_ERROR;
        const uint8_t *n = node->info_basic.apname.ap_name;
        memcpy(name, n, strnlen(reinterpret_cast<const char *>(n), sizeof node->info_basic.apname.ap_name));
        memcpy(policy, node->p_alarm_name, AP_POLICY_NAME_LEN);
        event = node->info_event;
    }
    ACWTP_ALARM_MSG alarm;
    memset(&alarm, 0, sizeof alarm);
    alarm.type = kind;
    ap_text(mac, name, alarm.apname, sizeof alarm.apname);
    return assem_ac_sys_logs(&alarm, &event, policy);
}
