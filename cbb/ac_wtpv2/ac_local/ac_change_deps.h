/*
 * Services of engine modules that the change dispatcher and the database
 * writer call, declared here until those modules publish their headers
 * (same signatures). Weak stand-ins in change_stubs.cpp take their place
 * until the modules are linked.
 */
#ifndef AC_CHANGE_DEPS_H
#define AC_CHANGE_DEPS_H

#include <stdint.h>

/* Protocol sender: the AP message type (sub-flags in the high byte) that a
 * control code is pushed as; 0 when it has none. */
uint16_t get_configap_msgtype(uint16_t code);

/* Firmware upgrade: takes the AP off the upgrade queue group of its model:
 * 0, or 255 when no group of that model exists. */
int list_del_upgrade_mac(const uint8_t *ethaddr, uint16_t ap_type);

#endif /* AC_CHANGE_DEPS_H */
