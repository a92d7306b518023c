// The upgrade queue the change dispatcher calls (the upgrade is not built),
// for the change tests that do not record it.
#include "acwtp_upgrade.h"

int list_del_upgrade_mac(const uint8_t *, uint16_t)
{
    return 0;
}
