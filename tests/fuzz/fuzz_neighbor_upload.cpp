// Fuzz target: one neighbour upload (AP message 39) of AP 0, with three APs
// of 8 SSIDs in the table. Input byte 0: bit 0 makes the header claim more
// than arrived; the rest is the payload.
#include "acwtp_portal.h"
#include "fuzz_target.h"
#include "portal_fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    portalfuzz::init_once();
    if (size < 1)
        return 0;
    portalfuzz::reset_aps();
    static portalfuzz::Node node;
    manage_ap_neighbor_req(portalfuzz::kMacs[0],
                           node.build(VARNO_APUploadNeighborReq, data + 1, size - 1, data[0] & 1));
    // The lists go with the records, so the run ends balanced.
    apconfig_del_all();
    return 0;
}
