/*
 * Alarm mail: the mail accounts made from the APs' alarm settings, the
 * housekeeping tick's check that mails each account's alarm file, and the two
 * transports (an SMTP client of our own, msmtp as the fallback).
 *
 * Credentials never cross the network in clear: the SMTP client
 * authenticates only inside STARTTLS (the server's certificate checked
 * against the platform's trust file and the server name); a server that
 * offers no STARTTLS gets no password, and the mail goes by msmtp over TLS
 * instead. Nothing from an account reaches the SMTP dialogue or msmtp's files
 * and arguments unless it is free of control characters (mail_account_ok).
 */
#ifndef MAIL_ALARM_H
#define MAIL_ALARM_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>

#include "ac_mib.h"
#include "ac_thread_safety.h"

/* One mail account; the list is newest first. Text fields are terminated;
 * addresses and password hold at most 32 characters. */
typedef struct mail_info_smtp {
    char server_host[64];
    char user_name[64];
    char user_password[64]; /* a secret: never printed */
    char from_mail[64];
    char to_mail[64];
    char subject[256];
    char mail_file_path[64]; /* appliance path of the alarm file */
    uint16_t mail_interTime;  /* minutes */
    uint8_t send_en;
    int32_t last_mail_timep;
    struct mail_info_smtp *next;
} MAIL_INFO_SMTP;

/* Guards the account list and every account's fields, and serialises the
 * alarm files' appends (and their bound) with the mail check's read and
 * trim. A leaf. */
extern ac_mutex g_mail_mutex;
extern MAIL_INFO_SMTP *alarm_logs_mail_info GUARDED_BY(g_mail_mutex);

/*
 * Account upkeep for an AP's alarm settings and policy: drops the accounts of
 * this policy's file whose address or password changed; with mail enabled,
 * makes an account for the address when none exists.
 */
void alarm_mail_logs_check(const CONFIG_ALARM_EVENT *event, const char *policy_name) EXCLUDES(g_mail_mutex);
/* Makes an account and puts it at the head of the list; 0, or 255 (no at
 * sign, no memory). Caller holds g_mail_mutex. */
int init_alarm_mail(const CONFIG_ALARM_EVENT *event, const char *path) REQUIRES(g_mail_mutex);
/* Unlinks and frees one account. Caller holds g_mail_mutex. */
void del_mail_alarm_node(MAIL_INFO_SMTP *node) REQUIRES(g_mail_mutex);
/* Marks the account of an alarm file (appliance path) as having news. */
void mail_mark_file(const char *path) REQUIRES(g_mail_mutex);
/*
 * The mail check's record of an alarm file being mailed: `bytes` at its front
 * go with the mail. mail_file_front_dropped, called by the appender when it
 * drops entries from the file's front, lowers that count, so that once the
 * mail is sent mail_file_sent (which forgets the record) gives what is still
 * to be cut. All three: caller holds g_mail_mutex.
 */
void mail_file_sending(const char *path, size_t bytes) REQUIRES(g_mail_mutex);
size_t mail_file_sent(const char *path) REQUIRES(g_mail_mutex);
void mail_file_front_dropped(const char *path, size_t bytes) REQUIRES(g_mail_mutex);

/* The alarm file of an account (appliance path), or the entries held in
 * memory for a policy refused a file (pc_alarm/alarm_file.cpp): whether it
 * has entries; the whole of it, read without following a symbolic link. */
bool alarm_file_exists(const char *path) REQUIRES(g_mail_mutex);
/* Forgets the entries held in memory and the names reported (tests). */
void alarm_held_clear(void) REQUIRES(g_mail_mutex);
bool alarm_file_read(const char *path, std::string *out) REQUIRES(g_mail_mutex);
/* Removes the first n bytes of an alarm file (what was mailed), the file
 * itself when nothing else is left; the same for entries held in memory. */
void alarm_file_cut_front(const char *path, size_t n) REQUIRES(g_mail_mutex);

/* Frees every account and forgets the mails on their way (tests). */
void mail_accounts_clear(void) EXCLUDES(g_mail_mutex);

/*
 * The housekeeping tick's mail check: mails the alarm file of every due
 * account (SMTP first, msmtp when that fails). A sent file is trimmed of what
 * was sent; a file whose mail failed keeps its entries for the next try
 * (bounded: ALARM_FILE_MAX).
 * The interval restarts either way.
 */
int mail_send_check(void) EXCLUDES(g_mail_mutex);
/* 1 when the account is due at `now` (interval passed, news, file present). */
int send_alarm_condition(time_t now, const MAIL_INFO_SMTP *info) REQUIRES(g_mail_mutex);
/* Local time "%Y-%m-%d %H:%M:%S" to seconds; 0 when it does not begin with a
 * non-zero number. */
time_t strToTime(const char *text);

/*
 * Whether an account may be used: every text is free of control characters,
 * the addresses and the server name hold no blank and do not begin with "-",
 * and the addresses carry an at sign. Anything else could add commands to the
 * dialogue or lines to msmtp's configuration.
 */
bool mail_account_ok(const MAIL_INFO_SMTP *info);

/*
 * The SMTP transport: the dialogue with the account's server on port 25,
 * `body` as the mail's text. 1 when the whole dialogue succeeded, else 0.
 */
int smtp_mail(const MAIL_INFO_SMTP *info, const std::string &body);

/*
 * The msmtp transport: writes "/var/msmtp.cfg" and "/var/msmtp.mail" (mode
 * 0600), runs msmtp without a shell, waits for it and removes both files. 1
 * when msmtp reported success, 0 otherwise ("mail_info is NULL" for none).
 */
int send_alarm_mail(const MAIL_INFO_SMTP *info, const std::string &body);
/* The same with "/var/msmtpfortest.cfg" and "/var/msmtpfortest.mail". */
int test_send_mail(const MAIL_INFO_SMTP *info, const std::string &body);

/* The pieces of the SMTP client and its mail, for the tests. */
/* RFC 4648 base64 of text up to its terminator into out (terminated). */
void base64Encode(const char *text, char *out, size_t out_size);
/* The mail head, composed as "Subject: %s, %s\r\nFrom: ..." at `now`. */
std::string smtp_mail_head(const MAIL_INFO_SMTP *info, time_t now);
/* The body as it goes after DATA: bare line feeds made CRLF, a dot at the
 * start of a line doubled. */
std::string smtp_body_stuffed(const std::string &body);
/* The two msmtp files' texts. */
std::string msmtp_cfg_text(const MAIL_INFO_SMTP *info);
std::string msmtp_mail_text(const MAIL_INFO_SMTP *info, const std::string &body);

/* The platform's trust file (appliance path) for checking mail servers. */
#define MAIL_TRUST_FILE "/etc/ssl/certs/ca-certificates.crt"

#endif /* MAIL_ALARM_H */
