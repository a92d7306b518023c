/*
 * AP alarms: the alarm kinds and the entry that raises one from any thread.
 */
#ifndef PC_ALARM_H
#define PC_ALARM_H

#include <stdint.h>

/* Alarm kind, carried as a 32-bit int. */
enum wtp_alarm {
    VARNO_ALARM_QOS = 0,
    VARNO_ALARM_APNUMBER = 1,
    VARNO_ALARM_AP_IP_CHANGED = 2,
    VARNO_ALARM_AP_STATUS_LINK_DOWN = 3,
    VARNO_ALARM_STATUS_LINKUP = 4,
    VARNO_ALARM_ECHO_FAILED = 5,
    VARNO_ALARM_CONFIG_FAILED = 6,
    VARNO_ALARM_AP_DISCOVER_FAILED = 7,
};

/*
 * Raises an alarm of kind `type` for the AP with that 6-byte MAC: queues it
 * for the main thread on the outgoing message list. The result of queuing,
 * or 255 when memory is short. Callable from any thread; takes acwtp_mutex.
 */
int trigger_assem_logs(int type, const uint8_t *ethaddr);

#endif /* PC_ALARM_H */
