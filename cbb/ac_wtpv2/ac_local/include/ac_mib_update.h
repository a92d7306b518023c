/*
 * Change dispatcher of the AP table: every change to an AP's record after
 * it was built, with the database write it queues, and the query whether a
 * configuration message is to be awaited from an AP.
 */
#ifndef AC_MIB_UPDATE_H
#define AC_MIB_UPDATE_H

#include <stdint.h>

/*
 * Applies the change named by `code` (control code in the low byte,
 * sub-option in the high byte) to the AP's record and queues its write.
 * 0, also when the code matches no change; 255 when the AP has no record or
 * data is null. Takes g_apconfig_mutex.
 */
int apconfig_mib_update(uint16_t code, const uint8_t *ethaddr, const void *data);

/*
 * 1 when a configuration message of control code `code` is to be sent to
 * the AP and its answer awaited; 0 for an unknown AP, a status of
 * AP_LINK_DOWN or AP_UPGRAD_SUCCESS, or a message type its protocol version
 * does not know. Takes g_apconfig_mutex.
 */
int get_ap_msged_condition(const uint8_t *ethaddr, uint16_t code);

#endif /* AC_MIB_UPDATE_H */
