/*
 * Services of the policy store that the batch handlers call, declared here
 * until the store publishes its header (same names and signatures). Weak
 * stand-ins in stubs/policies.cpp read the two tables until then.
 */
#ifndef CGI_BATCH_DEPS_H
#define CGI_BATCH_DEPS_H

#include <stddef.h>
#include <stdint.h>

#include "ac_config_report.h"
#include "ac_mib_update.h"
#include "acwtp.h"

/* An SSID policy (table wl_basic_policy). */
struct config_wl_basic_policy {
    uint8_t enable;
    uint8_t name[33];
    struct config_wl_basic_all info_basic;
};
typedef struct config_wl_basic_policy CONFIG_WL_BASIC_POLICY;
static_assert(sizeof(struct config_wl_basic_policy) == 152);
static_assert(offsetof(struct config_wl_basic_policy, info_basic) == 34);

/* A radio policy (table wl_radio_policy): 2.4 GHz radio first. */
struct config_wl_rf_policy {
    uint8_t enable;
    uint8_t name[33];
    struct config_wl_rf_v2 info_rf[2];
};
typedef struct config_wl_rf_policy CONFIG_WL_RF_POLICY;
static_assert(sizeof(struct config_wl_rf_policy) == 54);
static_assert(offsetof(struct config_wl_rf_policy, info_rf) == 34);

/*
 * Fill the caller's zeroed record from the policy row of that name (the
 * name read over at most 32 bytes); the record stays zero when there is
 * none. 0; 255 when the select fails.
 */
ac_ret sqlite_wl_basic_policy_get_by_name(CONFIG_WL_BASIC_POLICY *policy, const char *name);
ac_ret sqlite_wl_rf_policy_get_by_name(CONFIG_WL_RF_POLICY *policy, const char *name);

#endif /* CGI_BATCH_DEPS_H */
