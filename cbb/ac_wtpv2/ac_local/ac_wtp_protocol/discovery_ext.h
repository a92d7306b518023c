/*
 * Services of other modules that discovery calls, declared here until their
 * own headers exist (weak stand-ins in discovery_stubs.cpp meanwhile).
 * Their modules must define them with exactly these signatures.
 */
#ifndef DISCOVERY_EXT_H
#define DISCOVERY_EXT_H

#include <stdint.h>

/* Takes the AP's MAC off the upgrade queue group of ap_type: 0, or 255 when
 * there is no group of that type. */
int list_del_upgrade_mac(const uint8_t *mac, uint16_t ap_type);

#endif /* DISCOVERY_EXT_H */
