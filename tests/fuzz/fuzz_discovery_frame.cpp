// Fuzz target: one frame received on the discovery socket, read and answered
// as the discovery thread does up to the send (model learning included).
#include <cstdint>
#include <cstring>

#include "ac_mib.h"
#include "acwtp_main.h"
#include "main.h"
#include "thread_discovery_handle.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static PRODUCT_AP saved[AP_PRODUCT_MAX];
    static bool once = [] {
        // The engine's own address, as the daemon's start-up reads it.
        const uint8_t ip[4] = {192, 168, 0, 1}, mask[4] = {255, 255, 255, 0};
        const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        memcpy(g_ac_ip, ip, 4);
        memcpy(g_ac_mask, mask, 4);
        memcpy(&g_ac_mac, mac, 6);
        memcpy(_g_ac_mac, mac, 6);
        apmgrd_install_ops();
        memcpy(saved, g_ap_product, sizeof(saved));
        return true;
    }();
    (void)once;

    static AP_ETH_PKT req;
    static AP_ETH_PKT resp;
    if (!discovery_frame_parse(data, size, &req))
        return 0;
    if (req.msg_length > size - AP_ETH_HDR_LEN)
        __builtin_trap();   // the length must never exceed what was received
    memset(&resp, 0, sizeof(resp));
    if (assem_discovery_respone_pkt(&resp, &req)) {
        if (resp.msg_length != 0 && resp.msg_length != 2)
            __builtin_trap();
    }
    // A learned row's image name is always a terminated plain path.
    if (req.ap_type < AP_PRODUCT_MAX) {
        const PRODUCT_AP &row = g_ap_product[req.ap_type];
        if (strnlen(reinterpret_cast<const char *>(row.image_name), sizeof(row.image_name)) ==
            sizeof(row.image_name))
            __builtin_trap();
    }
    memcpy(g_ap_product, saved, sizeof(saved));
    return 0;
}
