/*
 * Stand-ins for the client table and client reports, not built yet: each does nothing and reports
 * success unless said otherwise. Weak, and linked only into apmgrd and the
 * unit tests that need them. The issue that builds the client table deletes
 * this file.
 */
#include "ac_clients_info.h"
#include "ac_mib.h"
#include "acwtp.h"
#include "acwtp_send.h"
#include "apmgrd_services.h"
#include "portal_min.h"

__attribute__((weak)) int ac_client_info_down(const uint8_t *, int, const uint8_t *, int)
{
    return AC_RET_OK;
}

/* A queued client report. */
__attribute__((weak)) int manage_apclient_update_data(ACWTP_MSG_TABLE *)
{
    return AC_RET_OK;
}

/* The client table's dump to "/var/user.cfg". */
__attribute__((weak)) int ac_online_client_info_debug(void)
{
    return AC_RET_OK;
}

/* No-traffic check period of portal clients, read by the portal start-up. */
__attribute__((weak)) int portal_qos_check_time = 0;

/* The table itself: empty, so every client is unknown. */
__attribute__((weak)) ac_mutex g_ac_client_mutex;

__attribute__((weak)) unsigned ac_client_hash_func(const uint8_t *)
{
    return 0;
}

__attribute__((weak)) CONFIG_AC_CLIENT_HNODE *ac_client_info_find(unsigned, const uint8_t *)
{
    return nullptr;
}

__attribute__((weak)) int ac_client_info_delete(const uint8_t *)
{
    return AC_RET_ERROR;
}

/* Authentication changes asked for by the APs' portal checks. */
__attribute__((weak)) int query_client_auth_staus_change(const uint8_t *)
{
    return -1;
}

__attribute__((weak)) int client_twice_auth_timeout(const char *)
{
    return -1;
}
