/*
 * Services of the AP firmware upgrade that discovery and the change
 * dispatcher call. The upgrade is not built yet: apmgrd links a stand-in
 * (stubs/upgrade.cpp) until it defines them with these signatures.
 */
#ifndef ACWTP_UPGRADE_H
#define ACWTP_UPGRADE_H

#include <stdint.h>

/* Takes the AP off the upgrade queue group of ap_type: 0, or 255 when no
 * group of that type exists. */
int list_del_upgrade_mac(const uint8_t *ethaddr, uint16_t ap_type);

#endif /* ACWTP_UPGRADE_H */
