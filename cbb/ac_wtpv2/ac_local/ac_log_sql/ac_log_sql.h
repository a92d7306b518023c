/*
 * apmgrd's access to the log database that logkeeperd keeps
 * ("/var/Hrv_datalogs.db", table system_logs): opened at start, emptied on
 * request, read as fixed records for a master AC.
 *
 * The connection db_logs is private to this module and guarded by its own
 * lock; logkeeperd writes the same file from its own process, and SQLite's
 * file locking serialises the two (a locked database fails like any error).
 */
#ifndef AC_LOG_SQL_H
#define AC_LOG_SQL_H

#include <stddef.h>
#include <stdint.h>

#include "vos_list.h"

#define AC_LOG_DB_PATH "/var/Hrv_datalogs.db"
#define AC_LOG_TABLE "system_logs"

/* One row as collected by a read. */
struct log_buf {
    int logtype;
    char logtime[32];
    char logmsg[256];
};

struct syslogs_node {
    struct list_node list;
    struct log_buf log_msg;
};

/* One row as sent to the master AC (296 bytes). */
typedef struct acwtp_sys_log_info {
    uint32_t id;          /* running number in this answer, from 1 */
    uint8_t logtime[32];
    uint8_t logtype;      /* low 8 bits of the row's logtype */
    uint8_t logmsg[256];
    uint8_t reserve[3];
} ACWTP_SYS_LOG_INFO;
static_assert(sizeof(ACWTP_SYS_LOG_INFO) == 296, "acwtp_sys_log_info is 296 bytes");
static_assert(offsetof(ACWTP_SYS_LOG_INFO, logtime) == 4, "acwtp_sys_log_info layout");
static_assert(offsetof(ACWTP_SYS_LOG_INFO, logtype) == 36, "acwtp_sys_log_info layout");
static_assert(offsetof(ACWTP_SYS_LOG_INFO, logmsg) == 37, "acwtp_sys_log_info layout");

/* Opens the log database. 0, or -1 after "sql open error". */
int sqlite_logs_init(void);

/* Closes it. 0. */
int sqlite_logs_exit(void);

/*
 * Reads every row: 0 with *buffer (n records, freed by the caller) and
 * *length = 296 x n; 0 with the outputs untouched when there are no rows;
 * -1 when the query or an allocation fails.
 */
int sqlite_sys_logs_obtain(uint8_t **buffer, uint32_t *length);

/*
 * The answer to a master AC's GET_SYSLOGS_REQ: the records of
 * sqlite_sys_logs_obtain copied into `area` (`size` bytes), as many whole
 * records as fit (1591 in an answer of 471,040 bytes); *length = 296 x the
 * number copied, 0 when there are none or the read fails. Returns that number.
 */
uint32_t sqlite_sys_logs_answer(uint8_t *area, uint32_t size, uint32_t *length);

/* Deletes every row. 0, or -1 after the error line. */
int sqlite_del_sys_logs(void);

/* A zeroed row node with its link initialised, or null. */
struct syslogs_node *syslog_node_alloc(void);

/* Row callback of the read: arg is the list head the rows are appended to. */
int sqlite_obtain_sys_logs_callback(void *list, int ncol, char **values, char **names);

#endif /* AC_LOG_SQL_H */
