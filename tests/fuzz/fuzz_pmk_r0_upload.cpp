// Fuzz target: PMK-R0 uploads (AP message 38) of AP 0, whose neighbours are
// APs 1 and 2. Input byte 0: bit 0 makes the header claim more than arrived,
// bit 1 sends the payload twice (a second key of the same client replaces
// the first); the rest is the payload.
#include <cstring>

#include "acwtp_portal.h"
#include "fuzz_target.h"
#include "portal_fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    portalfuzz::init_once();
    if (size < 1)
        return 0;
    portalfuzz::reset_aps();
    {
        ac_lock_guard hold(g_apconfig_mutex);
        APCONFIG *ap = apconfig_hnode_find(portalfuzz::kMacs[0], apconfig_hash_func(portalfuzz::kMacs[0]));
        for (int i = 1; ap && i < 3; ++i) {
            struct mac_list *n = mac_node_alloc();
            if (!n)
                break;
            memcpy(n->ethaddr, portalfuzz::kMacs[i], 6);
            list_add_tail(&n->list, &ap->list_neighbor);
        }
    }
    static portalfuzz::Node node;
    const int sends = (data[0] & 2) ? 2 : 1;
    for (int i = 0; i < sends; ++i)
        manage_ap_pmk_r0_req(portalfuzz::kMacs[0],
                             node.build(VARNO_APUploadPMKR0Req, data + 1, size - 1, data[0] & 1));
    apconfig_del_all();
    return 0;
}
