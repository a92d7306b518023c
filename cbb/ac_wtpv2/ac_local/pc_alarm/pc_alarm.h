/*
 * AP alarms: the alarm kinds, the entry that raises one from any thread, and
 * their processing on the main thread into the system log, the alarm file
 * of the AP's alarm policy, the alarm datagram to a PC and the mail account
 * list that the housekeeping tick mails from.
 */
#ifndef PC_ALARM_H
#define PC_ALARM_H

#include <netinet/in.h>
#include <stdint.h>
#include <time.h>

#include <string>
#include <string_view>

#include "ac_mib.h"
#include "acwtp_msg.h"
#include "mxu_wifi_encode.h"

/* Alarm kind, carried as a 32-bit int. */
enum wtp_alarm {
    VARNO_ALARM_QOS = 0,
    VARNO_ALARM_APNUMBER = 1,
    VARNO_ALARM_AP_IP_CHANGED = 2,
    VARNO_ALARM_AP_STATUS_LINK_DOWN = 3,
    VARNO_ALARM_STATUS_LINKUP = 4,
    VARNO_ALARM_ECHO_FAILED = 5,
    VARNO_ALARM_CONFIG_FAILED = 6,
    VARNO_ALARM_AP_DISCOVER_FAILED = 7,
};
#define VARNO_ALARM_KINDS 8

/* First number of the alarm datagram. */
enum wtp_alarm_pc_type {
    VARNO_ALARM_STATUS_PC = 0,
    VARNO_ALARM_FLOW_PC = 1,
    VARNO_ALARM_USER_NUMBER_PC = 2,
};

/* Second number of the alarm datagram (0 where a kind has none). */
enum wtp_alarm_pc_subtype {
    VARNO_ALARM_STATUS_UP_PC = 1,
    VARNO_ALARM_STATUS_CONFIG_PC = 2,
    VARNO_ALARM_STATUS_CHAIN_DOWN_PC = 3,
    VARNO_ALARM_STATUS_CONFIG_DOWN_PC = 4,
    VARNO_ALARM_STATUS_REBOOT_DOWN_PC = 5,
    VARNO_ALARM_STATUS_IP_PC = 6,
};

/* The queued alarm record: AP MAC, then the kind (host order). */
#define ALARM_MSG_LEN 10
#define ALARM_PC_PORT 6000

/* The alarm in processing: its kind and the AP text (at most 63 chars). */
typedef struct acwtp_alarm_msg {
    int type;
    char apname[64];
} ACWTP_ALARM_MSG;

/* Texts of one kind: English and GB2312 label and text, PC numbers. */
struct alarm_text {
    const char *label_en;
    const char *text_en;
    const char *label_cn;
    const char *text_cn;
    int pc_type;
    int pc_subtype;
};
/* The row of a kind; a kind outside 0..7 gets empty texts and zeros. */
const struct alarm_text *alarm_text_of(int kind);

/* Socket and destination of one alarm datagram (global `alarmlog`, main
 * thread only). */
typedef struct log_alarm {
    int logsock;
    struct sockaddr_in logsaddr;
} LOG_ALARM;
extern LOG_ALARM alarmlog;

/* The most an alarm file holds: entries that would take it past this go
 * from its front, oldest first. */
#define ALARM_FILE_MAX (64 * 1024)

/*
 * Raises an alarm of kind `type` for the AP with that 6-byte MAC: queues it
 * for the main thread on the outgoing message list. The result of queuing,
 * or 255 when memory is short. Callable from any thread; takes acwtp_mutex.
 */
int trigger_assem_logs(int type, const uint8_t *ethaddr);

/*
 * One queued alarm record (protocol sender, main thread): finds the AP and
 * runs assem_ac_sys_logs with a copy of its alarm settings. 255 when the
 * record is short or the AP is unknown.
 */
int manage_proto_alarm_req(ACWTP_MSG_TABLE *rec) EXCLUDES(g_apconfig_mutex);

/*
 * The outputs of one alarm: system log, account upkeep, alarm file (mail
 * enabled), datagram (PC enabled). 0 for a kind outside 0..7, else the
 * datagram step's result.
 */
int assem_ac_sys_logs(const ACWTP_ALARM_MSG *alarm, const CONFIG_ALARM_EVENT *event,
                      const char *policy_name);

/* The system-log entry alone (log type 9; 0 for an unknown kind). */
void record_ac_sys_logs(const ACWTP_ALARM_MSG *alarm);

/*
 * Whether a policy name may name an alarm file "/var/<name>": the name (read
 * over at most 31 bytes, as the file takes it) is one file-name component
 * (not empty, no "/", not "." or ".."), does not end in the side file's "~",
 * and is none of the system's own names in "/var" (ac_var_files.h). Blanks,
 * GB2312 text and any other bytes are kept as they are.
 */
bool alarm_policy_name_ok(const char *name);

/* "/var/<name>" of a non-empty policy name, as an appliance path (no root):
 * its alarm file, or, for a name refused a file, the key of the entries held
 * in memory for its mail. False, with `out` empty, for an empty name. */
bool alarm_file_path(const char *policy_name, char *out, size_t n);

/*
 * Appends one numbered entry to the policy's alarm file (created 0644, never
 * through a symbolic link), first dropping whole entries from its front when
 * it would pass ALARM_FILE_MAX (one error line says how many), and marks its
 * mail account. 1 when written; 0 for an empty line or name, or a file that
 * cannot be opened or written. A name refused a file (one error line per
 * policy) gets no file: its entries are held in memory, within the same
 * bound, and its account is marked so they are mailed; 0.
 * Takes g_mail_mutex.
 */
int produce_alarm_logfile(const char *line, const char *policy_name);

/* A policy's name or path for an error line: bytes outside printable ASCII
 * (GB2312 text, control bytes) as \xNN. */
std::string alarm_printable(std::string_view s);

/* Local time "%04d-%02d-%02d %02d:%02d:%02d" ("" when it does not fit). */
void alarm_local_time(time_t now, char *out, size_t n);

/* The datagram step: 255 when the PC alarm is off or the send fails, 0 when
 * sent. */
int acmsg_alarm_pc_log(const ACWTP_ALARM_MSG *alarm, const CONFIG_ALARM_EVENT *event);
int init_alarm_host(const CONFIG_ALARM_EVENT *event);
int sendtoLog(const ACWTP_ALARM_MSG *alarm);

/* The AP text of files and datagrams is GB2312: libmxu converts it
 * (mxu_wifi_encode.h). */

/* Entry counter of the alarm files (main thread). */
extern unsigned g_alarm_entry_num;

/* The datagram's text: AP text, local time, PC type and subtype, each
 * followed by a tab. Its length (cut to n - 1). */
size_t alarm_pc_payload(const ACWTP_ALARM_MSG *alarm, time_t now, char *out, size_t n);

#endif /* PC_ALARM_H */
