/*
 * Client history steps that start-up and the housekeeping tick call: closing
 * the sessions a previous run left open, and the monthly clean-up. Only what
 * those callers need; the client statistics module replaces this file.
 */
#ifndef AC_CLIENTS_INFO_MIN_H
#define AC_CLIENTS_INFO_MIN_H

/* Closes every open session (logout time now) and sets every client's
 * status to 0. Errors are printed. 0. */
int sqlite_check_unonline_client(void);

/* Deletes the previous month's client history; acts at most once in any
 * 18,000 seconds. Errors are printed. 0. */
int clear_month_client_data(void);

#endif /* AC_CLIENTS_INFO_MIN_H */
