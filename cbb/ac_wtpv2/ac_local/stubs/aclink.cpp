/*
 * Stand-ins for the fetches from the master AC, not built yet: no AP image
 * download ever runs and a controller firmware order is not answered. Weak, and linked only into apmgrd and the unit tests
 * that need them. The issue that builds the fetches deletes this file.
 */
#include "apmgrd_services.h"

__attribute__((weak)) void get_down_load_flag(int *flag)
{
    if (flag)
        *flag = 0;
}

__attribute__((weak)) int download_image_from_ac(const struct ac_msg_pkt *, const char *)
{
    return 255;
}

__attribute__((weak)) int handle_remote_upgrade_req(uint8_t *, size_t)
{
    return 255;
}
