// Fuzz target: one queued client report through the report parser of the
// client table (blocks, entries, the vanished clients, the merge). Input
// byte 0 picks the AP's protocol version (bit 0: 1, else 3), its model (bit
// 1: 12 SSIDs on two radios, else 2 SSIDs) and whether the AP's previous
// report listed clients (bit 2); the rest is the report. The databases are
// not open: the client history's batches fail as on a closed connection.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ac_clients_info.h"
#include "ac_mib.h"
#include "ac_mib_update.h"
#include "acwtp_msg.h"
#include "acwtp_timer.h"
#include "main.h"
#include "scratch_root.h"
#include "fuzz_target.h"

namespace {

const uint8_t kMac[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};

void init_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static actest::ScratchRoot root; /* no portal switch file: the portal is off */
    setenv("AC_ROOT", root.dir().c_str(), 1);
    apmgrd_install_ops();
    apconfig_htable_init();
}

void reset()
{
    ac_client_info_del_all();
    while (ACWTP_MSG_TABLE *r = acwtp_msg_list_take_first())
        acwtp_msg_free(r);
    apconfig_del_all();
}

void add_ap(uint8_t flags)
{
    APCONFIG *n = apconfig_alloc();
    if (!n)
        return;
    memcpy(n->ethaddr, kMac, 6);
    n->status = AP_LINK_UP;
    n->proto_vendor = (flags & 1) ? 1 : 3;
    n->ap_type = (flags & 2) ? 5 : 3;
    for (uint8_t id : {0, 1, 8, 9}) {
        auto *w = wlconfig_alloc();
        if (!w)
            break;
        memset(&w->wl_basic, 0, sizeof w->wl_basic);
        w->wl_basic.ssid_id = id;
        w->wl_basic.wl_basic_set = static_cast<uint8_t>(2 | (id >= 8));
        w->wl_basic.ssid.ssid_length = 40; /* longer than the field: clamped */
        list_add_tail(&w->list, &n->list_wl);
    }
    if (flags & 4) {
        n->info_client.num = 70; /* more than the list holds: clamped */
        for (int i = 0; i < AP_ONLINE_CLIENT_MAX; ++i)
            n->info_client.online_client[i][5] = static_cast<uint8_t>(i);
    }
    ac_lock_guard hold(g_apconfig_mutex);
    apconfig_hnode_add(n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    init_once();
    if (size < 1)
        return 0;
    reset();
    add_ap(data[0]);
    // The record's data in a buffer of exactly its size, so a read past it
    // is seen.
    const size_t len = 6 + (size - 1);
    uint8_t *msg = static_cast<uint8_t *>(malloc(len));
    if (!msg)
        return 0;
    memcpy(msg, kMac, 6);
    memcpy(msg + 6, data + 1, size - 1);
    ACWTP_MSG_TABLE rec;
    memset(&rec, 0, sizeof rec);
    INIT_LIST_HEAD(&rec.list);
    rec.type = 9;
    rec.flags = PROTO_MSG;
    rec.ap_num = 1;
    rec.length = static_cast<uint32_t>(len);
    rec.msg = msg;
    manage_apclient_update_data(&rec);
    free(msg);
    reset();
    return 0;
}
