/*
 * apremoted's store (one SQLite connection on "/mnt/l_brcmnand/Hrv_database.db"):
 * the slave rows ac_info and the slaves' clients and sessions, with the
 * statistics of the web interface. All return 0 (AC_RET_OK) or 255
 * (AC_RET_ERROR); a failed query leaves its out values at 0.
 * The database lock comes after the registry lock (DESIGN.md).
 */
#ifndef REMOTE_AC_SQL_H
#define REMOTE_AC_SQL_H

#include <stddef.h>
#include <stdint.h>

#include "ac_link_proto.h"

struct config_ac_hnode;
struct config_web;

int sqlite_init(void);
int create_table(void);
int sqlite_exit(void);

/* Slaves. load_acconfig_from_flash registers every stored slave with
 * ac_config_load. */
int sqlite_add_ac(const struct config_ac_hnode *node);
int sqlite_del_ac_node(const uint8_t mac[6]);
int load_acconfig_from_flash(void);

/* Clients and sessions reported by a slave (mac: the slave's). */
int handle_client_update_data(const config_remote_client *recs, size_t count, const uint8_t mac[6],
                              const char *ac_name);
int handle_time_client_update_data(const config_remote_time_client *recs, size_t count,
                                   const uint8_t mac[6]);
int handle_time_client_update_data_syn(const config_remote_time_client *recs, size_t count,
                                       const uint8_t mac[6]);
/* Deletes every client and session row of the slave (MAC text). */
int handle_del_client_by_ac_mac(const char *mac_text);
/* Highest stored ac_id of the slave in table "ac_client" or "ac_client_time". */
int sqlite_query_client_table_last_id(const char *mac_text, const char *table, uint32_t *id);

/* Online and offline: type 1 every slave, 0 the slave of mac. */
int handle_linkdown_ac_client(const uint8_t mac[6], int type);
int handle_linkdown_ac_time_client(const uint8_t mac[6], int type);
int handle_update_client_status(void);
int clear_month_remote_client_data(void);

/* Client sync. */
int sqlite_query_need_update_client_num(const char *mac_text, uint32_t *count);
/* Fills at most max records; *count gets the number written. */
int sqlite_query_need_update_client(const char *mac_text, config_sim_time_client *buf, uint32_t max,
                                    uint32_t *count);

/* Web answers. */
int sqlite_query_ac_online_client_num(const uint8_t mac[6], uint32_t *count);
int sqlite_remote_get_online_client_count(uint32_t *count);
int sqlite_analyse_remote_client_type(const char *month, int32_t counts[5]);

#endif /* REMOTE_AC_SQL_H */
