/*
 * The portal's authentication settings in the policy database as libmxu's
 * portal tables need them: the web users, the client MAC white list and the
 * phone black list are handed to libmxu at start-up, so stored portal data
 * governs the APs' portal checks from the first one on.
 */
#ifndef AC_SQL_PORTAL_AUTH_H
#define AC_SQL_PORTAL_AUTH_H

/* Every row of portal_ad_web as one account of libmxu (bound MACs read back
 * from the account's file). 0, or 255 when the query fails (none loaded). */
int load_ap_portal_web_users(void);

/* portal_ad_mac as libmxu's white list (first 17 characters of each row,
 * at most 1000 rows); an empty list when the query fails. 0. */
int load_ap_portal_white_mac(void);

/* portal_ad_phone as libmxu's black list (first 11 characters of each row
 * as a number, at most 150 rows); nothing handed over when the query
 * fails. 0. */
int load_ap_portal_black_phonenum(void);

/* The three loads in that order; the phone step's result, always 0. Run
 * once by the start-up load of the stored APs, before any thread starts.
 * Declared for that caller in ac_sql_ap.h. */
int load_ap_portal_ad_config(void);

#endif /* AC_SQL_PORTAL_AUTH_H */
