// Fills the tables of functions through which the AP table and the joined-AP
// table call up into the modules above them, with whatever this test program
// links under those names (its recording fakes or the real modules), as
// apmgrd_install_ops does in the daemon.
#ifndef ENGINE_OPS_FAKES_H
#define ENGINE_OPS_FAKES_H

#include "ac_clients_info.h"
#include "ac_joined_list.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "acwtp_upgrade.h"
#include "thread_discovery_handle.h"
#include "thread_manage_handle.h"

inline void install_engine_ops()
{
    static const ac_mib_ops mib_ops = {sql_flash_queue_in, ac_client_info_down};
    static const acwtp_joined_ops joined_ops = {release_tag, arp_unbind, echo_timeout, upgrade_timeout};
    ac_mib_set_ops(&mib_ops);
    acwtp_joined_set_ops(&joined_ops);
}

#endif /* ENGINE_OPS_FAKES_H */
