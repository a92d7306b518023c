// Fuzz target: one portal check (AP message 24) through its handler. Input
// byte 0: bit 0 makes the header claim more than arrived; bytes 1 to 192 are
// the client record the client table holds for any MAC (so link-ups reach
// the table's answer); the rest is the check's payload.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ac_clients_info.h"
#include "acwtp_portal.h"
#include "fuzz_target.h"
#include "portal_fuzz_env.h"

namespace {

// The client table holds the record under the MAC the check names (when its
// text reads as one), so link-ups reach the table's answer.
void key_from_check(CONFIG_AC_CLIENT *c, const uint8_t *data, size_t size)
{
    constexpr size_t at = offsetof(AP_PT_MSG, client_mac);
    char text[MXU_MAC_TEXT_LEN + 1] = {};
    if (size < at + MXU_MAC_TEXT_LEN)
        return;
    memcpy(text, data + at, MXU_MAC_TEXT_LEN);
    unsigned m[6];
    if (sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6)
        return;
    for (int i = 0; i < 6; i++)
        c->client_info.mac[i] = static_cast<uint8_t>(m[i]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    portalfuzz::init_once();
    if (size < 1)
        return 0;
    const bool overstate = data[0] & 1;
    ++data;
    --size;
    CONFIG_AC_CLIENT client;
    memset(&client, 0, sizeof client);
    const size_t rec = size < sizeof client ? size : sizeof client;
    memcpy(&client, data, rec);
    data += rec;
    size -= rec;
    ac_client_info_del_all();
    if (rec == sizeof client) {
        key_from_check(&client, data, size);
        // Straight into the table: no session is opened.
        auto *n = static_cast<CONFIG_AC_CLIENT_HNODE *>(malloc(sizeof(CONFIG_AC_CLIENT_HNODE)));
        if (!n)
            return 0;
        n->client = client;
        ac_lock_guard hold(g_ac_client_mutex);
        hlist_add_head(&n->hnode, &g_ac_client_htable.table[ac_client_hash_func(client.client_info.mac)]);
    }

    static portalfuzz::Node node;
    manage_portal_auth_check(node.build(VARNO_APPortalCheckAuthReq, data, size, overstate));
    return 0;
}
