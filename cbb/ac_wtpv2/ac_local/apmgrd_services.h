/*
 * Services of apmgrd's modules that are not built yet, declared with the
 * signatures their callers here expect. Until a module exists, a weak
 * stand-in in stubs/ takes its place; the module must define the
 * function with exactly this signature (then its declaration moves to the
 * module's own header and leaves this file).
 */
#ifndef APMGRD_SERVICES_H
#define APMGRD_SERVICES_H

#include <stdint.h>

/* Alarm mail: sends the alarm files whose interval has passed. */
int mail_send_check(void);

/* AP image download from the master AC: stores 1 in *flag while one runs. */
void get_down_load_flag(int *flag);

/* Client table dump to "/var/user.cfg". */
int ac_online_client_info_debug(void);

/* AP list filled by the policy-use queries: 512 MACs, then the count. */
typedef struct ap_macs {
    uint8_t mac[512][6];
    int32_t mac_num;
} AP_MACS;
static_assert(sizeof(AP_MACS) == 3076, "ap_macs is 3076 bytes");
/* Runs a select whose first column is an AP MAC text on `db` and appends
 * each MAC. 0, or 255 when the statement fails. */
int query_policy_used_by_aplist(AP_MACS *list, const char *sql);

/* Switches the live default portal ad to the interface language. */
int default_portal_ad_config_update(void);

#endif /* APMGRD_SERVICES_H */
