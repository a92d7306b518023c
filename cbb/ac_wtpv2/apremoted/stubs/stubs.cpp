/*
 * Weak stand-ins for the parts of apremoted not built yet: the slave
 * firmware upgrade and the slave client store. Linked into apremoted and
 * its tests only, never into a module library; the work that builds a part
 * deletes its stand-ins here and their lines in
 * tests/weak_symbols/apremoted.txt.
 */
#include <string.h>

#include "acwtp.h"
#include "cgi_handle.h"
#include "remote_ac_sql.h"
#include "remote_upgrade.h"

// A definition of the same function without this attribute takes precedence at link time, with no
// duplicate-symbol error.
#define WEAK __attribute__((weak))

/* ---- Slave firmware upgrade ---- */

WEAK void remote_upgrade_queue_init(void) {}
// Returns at once, so a thread started on it ends immediately.
WEAK void *data_upgrade_thread(void *) { return nullptr; }
WEAK int cgi_handle_upgrade_req(int fd, const AC_MSG_PKT *req)
{
    // The requester still gets a reply under its own message type, though no slave is queued.
    return send_response_to_cgi(fd, req->ac_msg_type);
}
// The error is the same answer the queue gives for a slave it does not hold.
WEAK int remote_ac_update_list_del(const uint8_t *, uint16_t) { return AC_RET_ERROR; }
WEAK void handle_upgrade_resp(const uint8_t *, uint16_t, const ac_udp_pkt *) {}
WEAK void handle_upgrade_ack(const uint8_t *, uint16_t, const ac_udp_pkt *) {}

/* ---- Slave client store ---- */

WEAK int sqlite_init(void) { return AC_RET_OK; }
// The setup and teardown calls report success without opening a store, so a caller that checks
// them carries on.
WEAK int create_table(void) { return AC_RET_OK; }
WEAK int sqlite_exit(void) { return AC_RET_OK; }
WEAK int sqlite_add_ac(const struct config_ac_hnode *) { return AC_RET_OK; }
WEAK int sqlite_del_ac_node(const uint8_t *) { return AC_RET_OK; }
WEAK int load_acconfig_from_flash(void) { return AC_RET_OK; }
WEAK int handle_client_update_data(const config_remote_client *, size_t, const uint8_t *, const char *)
{
    return AC_RET_OK;
}
WEAK int handle_time_client_update_data(const config_remote_time_client *, size_t, const uint8_t *)
{
    return AC_RET_OK;
}
WEAK int handle_time_client_update_data_syn(const config_remote_time_client *, size_t, const uint8_t *)
{
    return AC_RET_OK;
}
WEAK int handle_del_client_by_ac_mac(const char *) { return AC_RET_OK; }
// Zero means nothing stored. handl_ac_client_syn therefore never sees a history to wipe, and the
// id request is answered with two zeros.
WEAK int sqlite_query_client_table_last_id(const char *, const char *, uint32_t *id)
{
    *id = 0;
    return AC_RET_OK;
}
WEAK int handle_linkdown_ac_client(const uint8_t *, int) { return AC_RET_OK; }
WEAK int handle_linkdown_ac_time_client(const uint8_t *, int) { return AC_RET_OK; }
WEAK int handle_update_client_status(void) { return AC_RET_OK; }
WEAK int clear_month_remote_client_data(void) { return AC_RET_OK; }
// Outputs are set along with the success code, since a caller may read the count without having
// initialised it.
WEAK int sqlite_query_need_update_client_num(const char *, uint32_t *count)
{
    *count = 0;
    return AC_RET_OK;
}
// The record buffer is left untouched; the zero count tells the caller that none of it is filled.
WEAK int sqlite_query_need_update_client(const char *, config_sim_time_client *, uint32_t, uint32_t *count)
{
    *count = 0;
    return AC_RET_OK;
}
WEAK int sqlite_query_ac_online_client_num(const uint8_t *, uint32_t *count)
{
    *count = 0;
    return AC_RET_OK;
}
WEAK int sqlite_remote_get_online_client_count(uint32_t *count)
{
    *count = 0;
    return AC_RET_OK;
}
WEAK int sqlite_analyse_remote_client_type(const char *, int32_t counts[5])
{
    // The size is spelled out because an array parameter is a pointer, so sizeof counts would not
    // cover the five values.
    memset(counts, 0, 5 * sizeof(int32_t));
    return AC_RET_OK;
}
WEAK int handle_anylyse_customer_data_req(int fd, const AC_MSG_PKT *req)
{
    // Here sizeof does see the whole array: the reply is always 13 zero counters, 52 bytes.
    int32_t counts[13] = {0};
    return send_msg_to_cgi(fd, req->ac_msg_type, counts, sizeof counts);
}
WEAK int handle_get_total_customer_data_req(int fd, const AC_MSG_PKT *req)
{
    // An empty reply, with null data and length 0, rather than zeroed records.
    return send_msg_to_cgi(fd, req->ac_msg_type, nullptr, 0);
}
WEAK int cgi_handle_dev_info_req(int fd, const AC_MSG_PKT *req)
{
    return send_response_to_cgi(fd, req->ac_msg_type);
}
