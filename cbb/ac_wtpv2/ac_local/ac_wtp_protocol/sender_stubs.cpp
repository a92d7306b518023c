/*
 * Stand-ins for services of modules that the protocol sender calls before
 * those modules exist. Weak: the real definitions replace them at link time.
 * Delete an entry once its module defines the function, so that a signature
 * that differs shows up as a link error.
 */
#include "acwtp.h"
#include "acwtp_send.h"

/* Firmware upgrade: nothing is sent until the upgrade module exists, so the
 * sender reports "set ap upgrade error" and arms nothing. */
__attribute__((weak)) int send_upgrade_req(ACWTP_MSG_TABLE *, uint32_t *)
{
    return AC_RET_ERROR;
}

__attribute__((weak)) int list_add_msged_queue_for_upgrade(ACWTP_MSG_TABLE *, uint32_t, int)
{
    return AC_RET_OK;
}

/* Client table: a queued client report. */
__attribute__((weak)) int manage_apclient_update_data(ACWTP_MSG_TABLE *)
{
    return AC_RET_OK;
}

/* AP alarms: a queued alarm record. */
__attribute__((weak)) int manage_proto_alarm_req(ACWTP_MSG_TABLE *)
{
    return AC_RET_OK;
}
