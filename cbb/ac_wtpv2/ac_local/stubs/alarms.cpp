/*
 * Stand-ins for the AP alarms and alarm mail, not built yet: each does nothing and reports
 * success unless said otherwise. Weak, and linked only into apmgrd and the
 * unit tests that need them. The issue that builds the alarms deletes this
 * file.
 */
#include "acwtp.h"
#include "acwtp_send.h"
#include "apmgrd_services.h"
#include "pc_alarm.h"

__attribute__((weak)) int trigger_assem_logs(int, const uint8_t *)
{
    return AC_RET_OK;
}

/* A queued alarm record. */
__attribute__((weak)) int manage_proto_alarm_req(ACWTP_MSG_TABLE *)
{
    return AC_RET_OK;
}

__attribute__((weak)) int mail_send_check(void)
{
    return AC_RET_OK;
}
