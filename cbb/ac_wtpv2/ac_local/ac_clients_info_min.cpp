/*
 * Client history steps of start-up and of the housekeeping tick (see
 * ac_clients_info_min.h).
 */
#include "ac_clients_info_min.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "ac_sql.h"
#include "acwtp.h"

namespace {

constexpr long kClearGap = 18000; /* seconds between two clean-ups */

// Failures are only logged, so the caller goes on to its next statement. sqlite3_free accepts
// null, which is why err needs no test.
void run(const char *sql, const char *what)
{
    char *err = nullptr;
    int rc = ac_sql_exec(db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK)
        AC_ERR("%s,Error code:%d,Reason:%s\n", what, rc, err ? err : "");
    sqlite3_free(err);
}

} // namespace

int sqlite_check_unonline_client(void)
{
    time_t now = ac_time();
    struct tm tm;
    localtime_r(&now, &tm);
    char sql[160];
    // Open sessions are marked with the text 'NULL' and not with an SQL null, hence the comparison
    // with a string.
    snprintf(sql, sizeof sql,
             "update client_time set logout_time='%04d-%02d-%02d %02d:%02d' where logout_time='NULL'",
             tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
    run(sql, "update client error");
    run("update ap_client set status=0", "update client error");
    return 0;
}

int clear_month_client_data(void)
{
    static time_t last_run = 0;
    time_t now = ac_time();
    // last_run starts at 0, so the first call acts. The absolute value lets a clock set back by
    // more than the gap trigger a run too.
    if (labs(static_cast<long>(now - last_run)) <= kClearGap)
        return 0;
    // Set before the deletes, so a failed one is not tried again until the gap has passed.
    last_run = now;

    struct tm tm;
    localtime_r(&now, &tm);
    int year = tm.tm_year + 1900, month = tm.tm_mon; /* tm_mon is 0-based: the previous month */
    // January 2025 gives 2024-12.
    if (month == 0) {
        month = 12;
        --year;
    }
    char target[16];
    snprintf(target, sizeof target, "%04d-%02d", year, month);
    char sql[160];
    snprintf(sql, sizeof sql, "delete from client_time where month='%s'", target);
    run(sql, "select client error");
    snprintf(sql, sizeof sql, "delete from ap_client where substr(login_time,1,7)='%s'", target);
    run(sql, "select client error");
    return 0;
}
