/*
 * Start-up steps of the captive-portal store: the default ad of each
 * language and the global portal limits. Only what start-up needs; the
 * portal store replaces this file.
 */
#ifndef PORTAL_MIN_H
#define PORTAL_MIN_H

/* No-traffic check period of portal clients in seconds (0 = off). */
extern int portal_qos_check_time;

/*
 * Creates the default ad (time id "1000000000000") in `table` when the table
 * has none, in the language of `lang` (first two characters "cn": Chinese,
 * else English). 1001 for a null argument; otherwise 0 (database errors are
 * printed). `table` is one of the program's own table names.
 */
int init_default_portal_ad_config(const char *lang, const char *table);

/* Loads the global portal limits (sets portal_qos_check_time), or inserts
 * the default row when there is none. 0, or 255 when the insert fails. */
int init_portal_ad_global_config(void);

#endif /* PORTAL_MIN_H */
