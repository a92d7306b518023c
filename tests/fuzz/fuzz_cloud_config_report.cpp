// Fuzz target: one configuration report of a cloud AP through the cloud
// edition's parsers. Input byte 0 picks the AP protocol (bit 0: 4, else 3),
// the model (bit 1: two radios with 8 + 4 SSIDs, else one radio with 2
// SSIDs) and whether the AP has a record already (bit 2, with policy names
// to carry over); the rest is the report's payload.
#include <cstdint>
#include <cstring>

#include "ac_config_report.h"
#include "ac_mib.h"
#include "fuzz_target.h"

// No AP table ops are set: taking clients offline is a no-op here.
namespace {

const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kFrom[4] = {203, 0, 113, 7};
constexpr uint16_t kOneRadio = 190;
constexpr uint16_t kTwoRadios = 191;

void set_row(uint16_t type, uint8_t n24, uint8_t n5, uint8_t rf)
{
    PRODUCT_AP &p = g_ap_product[type];
    memset(&p, 0, sizeof p);
    memcpy(p.ap_name, "FUZZ", 4);
    p.ssid_num_24g = n24;
    p.ssid_num_5g = n5;
    p.rf_num = rf;
    p.ap_type = type;
}

void init_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    apconfig_htable_init();
    set_row(kOneRadio, 2, 0, 1);
    set_row(kTwoRadios, 8, 4, 2);
}

void add_old_record(uint16_t type)
{
    APCONFIG *n = apconfig_alloc();
    if (!n)
        return;
    memcpy(n->ethaddr, kMac, 6);
    n->ap_type = type;
    n->AP_config_version[0] = '0';
    n->AP_config_version[1] = '5';
    memcpy(n->p_reboot_name, "nightly", 7);
    memcpy(n->p_wl_basic_policy_name[0], "office", 6);
    auto *w = wlconfig_alloc();
    if (w) {
        memset(&w->wl_basic, 0, sizeof w->wl_basic);
        w->wl_basic.ssid.ssid_length = 200; /* longer than the field */
        list_add_tail(&w->list, &n->list_wl);
    }
    ac_lock_guard l(g_apconfig_mutex);
    apconfig_hnode_add(n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    init_once();
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    const uint16_t type = (flags & 2) ? kTwoRadios : kOneRadio;
    apconfig_del_all();
    if (flags & 4)
        add_old_record(type);
    const int len = static_cast<int>(size - 1);
    if (flags & 1)
        apconfig_mib_add_v2(kMac, kFrom, 5000, type, data + 1, len);
    else
        apconfig_mib_add(kMac, kFrom, 5000, type, data + 1, len);
    apconfig_del_all();
    return 0;
}
