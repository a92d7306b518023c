/*
 * Stand-ins for the fetches from the master AC, not built yet: no AP image
 * download ever runs. Weak, and linked only into apmgrd and the unit tests
 * that need them. The issue that builds the fetches deletes this file.
 */
#include "apmgrd_services.h"

__attribute__((weak)) void get_down_load_flag(int *flag)
{
    if (flag)
        *flag = 0;
}
