// Fuzz target: one portal check (AP message 24) through its handler. Input
// byte 0: bit 0 makes the header claim more than arrived; bytes 1 to 192 are
// the client record the client table holds for any MAC (so link-ups reach
// the table's answer); the rest is the check's payload.
#include <cstring>

#include "ac_clients_info.h"
#include "acwtp_portal.h"
#include "fuzz_target.h"
#include "portal_fuzz_env.h"

namespace {
CONFIG_AC_CLIENT_HNODE g_client;
bool g_known = false;
} // namespace

// A table of one client, whatever MAC is asked for.
ac_mutex g_ac_client_mutex;
unsigned ac_client_hash_func(const uint8_t *)
{
    return 0;
}
CONFIG_AC_CLIENT_HNODE *ac_client_info_find(unsigned, const uint8_t *)
{
    return g_known ? &g_client : nullptr;
}
int ac_client_info_delete(const uint8_t *)
{
    g_known = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    portalfuzz::init_once();
    if (size < 1)
        return 0;
    const bool overstate = data[0] & 1;
    ++data;
    --size;
    memset(&g_client, 0, sizeof g_client);
    const size_t rec = size < sizeof g_client.client ? size : sizeof g_client.client;
    memcpy(&g_client.client, data, rec);
    g_known = rec == sizeof g_client.client;
    data += rec;
    size -= rec;

    static portalfuzz::Node node;
    manage_portal_auth_check(node.build(VARNO_APPortalCheckAuthReq, data, size, overstate));
    return 0;
}
