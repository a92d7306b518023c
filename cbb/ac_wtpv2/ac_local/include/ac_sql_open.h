/*
 * Opening a database file of this system: one place, so that every
 * connection of every program (apmgrd's, libmxu's own, the tools') gets the
 * file mode and the busy time-out.
 */
#ifndef AC_SQL_OPEN_H
#define AC_SQL_OPEN_H

#include <sqlite3.h>

/* Appliance paths of the two files (the root is put in front at open). */
#define AC_SQL_AP_DB_PATH "/mnt/l_brcmnand/Hrv_database.db"
#define AC_SQL_POLICY_DB_PATH "/mnt/s_brcmnand/Hrv_database.db"

/* How long a statement waits for a lock that another connection holds
 * (an operator's sqlite3, a backup, another program) before it fails. */
#define AC_SQL_BUSY_TIMEOUT_MS 5000

/*
 * Opens (creating it with mode 0600 when missing, and narrowing the mode of an
 * existing file to 0600) the database file at an appliance path, under the
 * root, with the busy time-out AC_SQL_BUSY_TIMEOUT_MS set. Every connection of
 * every program of this system to its database files is opened here. Returns
 * the handle (the caller closes it), or null when the file cannot be opened.
 */
sqlite3 *ac_sql_open(const char *appliance_path);

#endif /* AC_SQL_OPEN_H */
