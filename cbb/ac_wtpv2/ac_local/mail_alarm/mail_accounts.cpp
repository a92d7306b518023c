/*
 * The mail accounts made from the APs' alarm settings, and the housekeeping
 * tick's mail check.
 *
 * The main thread keeps the list (account upkeep) and appends to the alarm
 * files; the housekeeping thread mails them. Both hold g_mail_mutex for
 * that, and the mail check sends with the lock released, from copies: it
 * reads a due file whole under the lock, sends what it read, and afterwards,
 * under the lock again, cuts what was sent from the front of the file (the
 * entries written meanwhile stay; entries the appender dropped from the front
 * meanwhile are not cut twice). A failed mail leaves the file as it is, so
 * its entries go with the next try.
 */
#include "mail_alarm.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

#include "ac_env.h"
#include "ac_ratelimit.h"
#include "acwtp.h"
#include "libcommon.h"
#include "acwtp_sys_lang.h"
#include "pc_alarm.h"

ac_mutex g_mail_mutex;
MAIL_INFO_SMTP *alarm_logs_mail_info = nullptr;

namespace {

constexpr size_t kAddrLen = 32;
/* "AP告警日志" in GB2312. */
const char kSubjectCn[] = "AP\xb8\xe6\xbe\xaf\xc8\xd5\xd6\xbe";
#ifndef AC_CLOUD_EDITION
const char kSubjectEn[] = "Alert log";
#endif

/* A 33-byte setting as a text of at most 32 characters. */
void setting_text(const uint8_t *field, char *out)
{
    size_t n = strnlen(reinterpret_cast<const char *>(field), kAddrLen);
    memcpy(out, field, n);
    out[n] = '\0';
}

bool plain_text(const char *s)
{
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

/* A word for the dialogue or msmtp's command line: printable, no blank,
 * not an option. */
bool plain_word(const char *s, bool address)
{
    if (!s[0] || s[0] == '-' || !plain_text(s) || strchr(s, ' '))
        return false;
    return !address || strchr(s, '@') != nullptr;
}

/* Per alarm file being mailed, the bytes at its front that the mail
 * carries: fewer when the appender drops entries from the front meanwhile. */
std::map<std::string, size_t> s_sending GUARDED_BY(g_mail_mutex);

struct mail_job {
    MAIL_INFO_SMTP account;
    std::string body;
};

} // namespace

bool mail_account_ok(const MAIL_INFO_SMTP *info)
{
    return info && plain_word(info->server_host, false) && plain_word(info->from_mail, true) &&
           plain_word(info->to_mail, true) && plain_text(info->user_name) && !strchr(info->user_name, ' ') &&
           plain_text(info->user_password) && plain_text(info->subject);
}

int init_alarm_mail(const CONFIG_ALARM_EVENT *event, const char *path)
{
    char addr[kAddrLen + 1], pwd[kAddrLen + 1];
    setting_text(event->mailName, addr);
    setting_text(event->mailPwd, pwd);
    const char *at = strchr(addr, '@');
    if (!at) {
        /* Said at every alarm of such a policy, and an AP's datagram
         * raises one: limited. */
        static ac_ratelimit s_lines;
        AC_ERR_LIMITED(s_lines, "the user name is error\n");
        return AC_RET_ERROR;
    }
    auto *m = static_cast<MAIL_INFO_SMTP *>(calloc(1, sizeof(MAIL_INFO_SMTP)));
    if (!m) {
        AC_ERR("malloc is error.\n");
        return AC_RET_ERROR;
    }
    snprintf(m->server_host, sizeof m->server_host, "smtp.%s", at + 1);
    snprintf(m->user_name, sizeof m->user_name, "%.*s", static_cast<int>(at - addr), addr);
    snprintf(m->user_password, sizeof m->user_password, "%s", pwd);
    snprintf(m->from_mail, sizeof m->from_mail, "%s", addr);
    snprintf(m->to_mail, sizeof m->to_mail, "%s", addr);
#ifdef AC_CLOUD_EDITION
    // The cloud edition's subject is Chinese whatever the interface language.
    snprintf(m->subject, sizeof m->subject, "%s", kSubjectCn);
#else
    const bool cn = memcmp(ac_sys_lang_get().text, "cn", 3) == 0;
    snprintf(m->subject, sizeof m->subject, "%s", cn ? kSubjectCn : kSubjectEn);
#endif
    snprintf(m->mail_file_path, sizeof m->mail_file_path, "%s", path);
    m->mail_interTime = event->mailInterTime;
    m->send_en = 0;
    m->last_mail_timep = 0;
    m->next = alarm_logs_mail_info;
    alarm_logs_mail_info = m;
    return AC_RET_OK;
}

void del_mail_alarm_node(MAIL_INFO_SMTP *node)
{
    for (MAIL_INFO_SMTP **p = &alarm_logs_mail_info; *p; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            explicit_bzero(node->user_password, sizeof node->user_password);
            free(node);
            return;
        }
    }
}

void alarm_mail_logs_check(const CONFIG_ALARM_EVENT *event, const char *policy_name)
{
    char addr[kAddrLen + 1], pwd[kAddrLen + 1];
    setting_text(event->mailName, addr);
    setting_text(event->mailPwd, pwd);
    char path[64];
    bool have_path = alarm_file_path(policy_name, path, sizeof path);

    ac_lock_guard hold(g_mail_mutex);
    bool exists = false;
    for (MAIL_INFO_SMTP *m = alarm_logs_mail_info, *next; m; m = next) {
        next = m->next;
        bool this_file = have_path && strcmp(m->mail_file_path, path) == 0;
        if (this_file && (strncmp(m->to_mail, addr, kAddrLen) != 0 ||
                          strncmp(m->user_password, pwd, kAddrLen) != 0)) {
            del_mail_alarm_node(m);
            continue;
        }
        if (strncmp(m->to_mail, addr, kAddrLen) == 0)
            exists = true;
    }
    if (event->mailEnable && !exists && have_path)
        init_alarm_mail(event, path);
}

void mail_mark_file(const char *path)
{
    for (MAIL_INFO_SMTP *m = alarm_logs_mail_info; m; m = m->next) {
        if (strcmp(m->mail_file_path, path) == 0) {
            m->send_en = 1;
            return;
        }
    }
}

void mail_file_sending(const char *path, size_t bytes)
{
    s_sending[path] = bytes;
}

size_t mail_file_sent(const char *path)
{
    auto it = s_sending.find(path);
    if (it == s_sending.end())
        return 0;
    size_t n = it->second;
    s_sending.erase(it);
    return n;
}

void mail_file_front_dropped(const char *path, size_t bytes)
{
    auto it = s_sending.find(path);
    if (it != s_sending.end())
        it->second -= bytes < it->second ? bytes : it->second;
}

void mail_accounts_clear(void)
{
    ac_lock_guard hold(g_mail_mutex);
    while (alarm_logs_mail_info)
        del_mail_alarm_node(alarm_logs_mail_info);
    s_sending.clear();
    alarm_held_clear();
}

int send_alarm_condition(time_t now, const MAIL_INFO_SMTP *info)
{
    long long gap = static_cast<long long>(now) - info->last_mail_timep;
    if (gap < 0)
        gap = -gap;
    return gap >= static_cast<long long>(info->mail_interTime) * 60 && info->send_en == 1 &&
           alarm_file_exists(info->mail_file_path);
}

int mail_send_check(void)
{
    const time_t now = ac_time();
    std::vector<mail_job> jobs;
    {
        ac_lock_guard hold(g_mail_mutex);
        for (MAIL_INFO_SMTP *m = alarm_logs_mail_info, *next; m; m = next) {
            next = m->next;
            // One mail at a time per file (two accounts may name one).
            if (!send_alarm_condition(now, m) || s_sending.count(m->mail_file_path))
                continue;
            /* The interval restarts whatever the outcome. */
            m->last_mail_timep = static_cast<int32_t>(now);
            mail_job job;
            job.account = *m;
            job.account.next = nullptr;
            if (!alarm_file_read(m->mail_file_path, &job.body)) {
                const int err = errno;
                AC_ERR("read %s failed: %s\n", alarm_printable(m->mail_file_path).c_str(), strerror(err));
                continue;
            }
            mail_file_sending(m->mail_file_path, job.body.size());
            jobs.push_back(std::move(job));
        }
    }
    for (mail_job &job : jobs) {
        int sent = smtp_mail(&job.account, job.body);
        if (!sent)
            sent = send_alarm_mail(&job.account, job.body);
        ac_lock_guard hold(g_mail_mutex);
        const size_t front = mail_file_sent(job.account.mail_file_path);
        if (sent)
            alarm_file_cut_front(job.account.mail_file_path, front);
        else
            AC_ERR("mail of %s failed; its entries wait for the next try\n",
                   alarm_printable(job.account.mail_file_path).c_str());
        explicit_bzero(job.account.user_password, sizeof job.account.user_password);
    }
    return AC_RET_OK;
}

time_t strToTime(const char *text)
{
    if (!text || atoi(text) == 0)
        return 0;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    if (!strptime(text, "%Y-%m-%d %H:%M:%S", &tm))
        return 0;
    tm.tm_isdst = -1;
    return mktime(&tm);
}
