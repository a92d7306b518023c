/*
 * logkeeperd's log database: "/var/Hrv_datalogs.db", table system_logs,
 * created afresh at every start and holding the newest 2000 records.
 * apmgrd reads and empties the same table from its own process.
 *
 * One connection (logsdb) used only under the caller's lock: logkeeperd's
 * drain holds g_log_mutex around every call here.
 */
#ifndef LOG_SQL_H
#define LOG_SQL_H

#define LOG_DB_PATH "/var/Hrv_datalogs.db"
#define LOG_TABLE "system_logs"
#define LOG_MAX_ROWS 2000
#define LOG_TEXT_LEN 256

/* Opens the database, drops and re-creates the table. 0, or -1 after the
 * error line. */
int sqlite_log_init(void);

/* Closes the connection. */
void sqlite_log_exit(void);

/* Row count into *count (left at 0 after the error line on failure). */
void sqlite_obtain_log_nums(int *count);

/* Stores one record (text: at most 255 characters are kept), first deleting
 * the oldest row when the table is full. 0, or -1 when the record is lost. */
int sqlite_log_store(long type, const char *text, size_t text_size);

/* Deletes every row. 0, or -1 after the error line. */
int sqlite_log_clear(void);

/* Brackets one drain pass: its rows are written as one transaction, so a
 * burst costs one sync instead of one per record. */
void sqlite_log_pass_begin(void);
void sqlite_log_pass_end(void);

#endif /* LOG_SQL_H */
