/*
 * The built-in AP models: the rows of the AP model table the program starts
 * with. Further rows are learned from discovery requests (types 69 to 199,
 * stored in the database and loaded at start-up); a stored model replaces a
 * built-in row of the same type.
 *
 * Types 1 to 67 are built in. Type 68 is left free: an AP of that type
 * describes its model in its discovery request and the row is learned (but,
 * being below 69, not stored). Operators match their APs' types against
 * the listing in docs/ap_models.md; a unit test keeps it equal to this
 * table.
 *
 * Names: "AP-" total SSIDs "S" radios "R", then the series (none: indoor,
 * -OD outdoor, -W wall plate, -C ceiling, -HD high density, -M mesh, -IN
 * industrial). A second radio is the 5 GHz one. Product ids: 0x0a, the
 * series in the next four bits, the type in the low bits.
 */
#include "ac_mib.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "ap_eth_proto.h"

namespace {

//   type, name, product id, 2.4 GHz SSIDs, 5 GHz SSIDs, radios, old CRC flag
#define AP_BUILTIN_MODELS(X) \
    X( 1, "AP-4S1R",     0x0a100001u, 4, 0, 1, 1) \
    X( 2, "AP-8S1R",     0x0a100002u, 8, 0, 1, 1) \
    X( 3, "AP-2S1R",     0x0a100003u, 2, 0, 1, 0) \
    X( 4, "AP-8S2R",     0x0a200004u, 4, 4, 2, 0) \
    X( 5, "AP-12S2R",    0x0a200005u, 8, 4, 2, 0) \
    X( 6, "AP-6S2R",     0x0a200006u, 4, 2, 2, 0) \
    X( 7, "AP-4S1R-OD",  0x0a300007u, 4, 0, 1, 0) \
    X( 8, "AP-8S2R-OD",  0x0a300008u, 4, 4, 2, 0) \
    X( 9, "AP-1S1R",     0x0a100009u, 1, 0, 1, 0) \
    X(10, "AP-3S1R",     0x0a10000au, 3, 0, 1, 0) \
    X(11, "AP-6S1R",     0x0a10000bu, 6, 0, 1, 0) \
    X(12, "AP-2S2R",     0x0a20000cu, 1, 1, 2, 0) \
    X(13, "AP-3S2R",     0x0a20000du, 2, 1, 2, 0) \
    X(14, "AP-4S2R",     0x0a20000eu, 2, 2, 2, 0) \
    X(15, "AP-5S2R",     0x0a20000fu, 4, 1, 2, 0) \
    X(16, "AP-7S2R",     0x0a200010u, 4, 3, 2, 0) \
    X(17, "AP-9S2R",     0x0a200011u, 8, 1, 2, 0) \
    X(18, "AP-10S2R",    0x0a200012u, 8, 2, 2, 0) \
    X(19, "AP-11S2R",    0x0a200013u, 8, 3, 2, 0) \
    X(20, "AP-1S1R-OD",  0x0a300014u, 1, 0, 1, 0) \
    X(21, "AP-2S1R-OD",  0x0a300015u, 2, 0, 1, 0) \
    X(22, "AP-8S1R-OD",  0x0a300016u, 8, 0, 1, 0) \
    X(23, "AP-2S2R-OD",  0x0a300017u, 1, 1, 2, 0) \
    X(24, "AP-4S2R-OD",  0x0a300018u, 2, 2, 2, 0) \
    X(25, "AP-6S2R-OD",  0x0a300019u, 4, 2, 2, 0) \
    X(26, "AP-12S2R-OD", 0x0a30001au, 8, 4, 2, 0) \
    X(27, "AP-1S1R-W",   0x0a40001bu, 1, 0, 1, 0) \
    X(28, "AP-2S1R-W",   0x0a40001cu, 2, 0, 1, 0) \
    X(29, "AP-4S1R-W",   0x0a40001du, 4, 0, 1, 0) \
    X(30, "AP-8S1R-W",   0x0a40001eu, 8, 0, 1, 0) \
    X(31, "AP-2S2R-W",   0x0a40001fu, 1, 1, 2, 0) \
    X(32, "AP-4S2R-W",   0x0a400020u, 2, 2, 2, 0) \
    X(33, "AP-6S2R-W",   0x0a400021u, 4, 2, 2, 0) \
    X(34, "AP-8S2R-W",   0x0a400022u, 4, 4, 2, 0) \
    X(35, "AP-12S2R-W",  0x0a400023u, 8, 4, 2, 0) \
    X(36, "AP-2S1R-C",   0x0a500024u, 2, 0, 1, 0) \
    X(37, "AP-4S1R-C",   0x0a500025u, 4, 0, 1, 0) \
    X(38, "AP-8S1R-C",   0x0a500026u, 8, 0, 1, 0) \
    X(39, "AP-2S2R-C",   0x0a500027u, 1, 1, 2, 0) \
    X(40, "AP-3S2R-C",   0x0a500028u, 2, 1, 2, 0) \
    X(41, "AP-4S2R-C",   0x0a500029u, 2, 2, 2, 0) \
    X(42, "AP-5S2R-C",   0x0a50002au, 4, 1, 2, 0) \
    X(43, "AP-6S2R-C",   0x0a50002bu, 4, 2, 2, 0) \
    X(44, "AP-8S2R-C",   0x0a50002cu, 4, 4, 2, 0) \
    X(45, "AP-9S2R-C",   0x0a50002du, 8, 1, 2, 0) \
    X(46, "AP-10S2R-C",  0x0a50002eu, 8, 2, 2, 0) \
    X(47, "AP-12S2R-C",  0x0a50002fu, 8, 4, 2, 0) \
    X(48, "AP-4S2R-HD",  0x0a600030u, 2, 2, 2, 0) \
    X(49, "AP-6S2R-HD",  0x0a600031u, 4, 2, 2, 0) \
    X(50, "AP-7S2R-HD",  0x0a600032u, 4, 3, 2, 0) \
    X(51, "AP-8S2R-HD",  0x0a600033u, 4, 4, 2, 0) \
    X(52, "AP-10S2R-HD", 0x0a600034u, 8, 2, 2, 0) \
    X(53, "AP-11S2R-HD", 0x0a600035u, 8, 3, 2, 0) \
    X(54, "AP-12S2R-HD", 0x0a600036u, 8, 4, 2, 0) \
    X(55, "AP-2S1R-M",   0x0a700037u, 2, 0, 1, 0) \
    X(56, "AP-4S1R-M",   0x0a700038u, 4, 0, 1, 0) \
    X(57, "AP-8S1R-M",   0x0a700039u, 8, 0, 1, 0) \
    X(58, "AP-2S2R-M",   0x0a70003au, 1, 1, 2, 0) \
    X(59, "AP-4S2R-M",   0x0a70003bu, 2, 2, 2, 0) \
    X(60, "AP-6S2R-M",   0x0a70003cu, 4, 2, 2, 0) \
    X(61, "AP-8S2R-M",   0x0a70003du, 4, 4, 2, 0) \
    X(62, "AP-12S2R-M",  0x0a70003eu, 8, 4, 2, 0) \
    X(63, "AP-4S1R-IN",  0x0a80003fu, 4, 0, 1, 0) \
    X(64, "AP-8S1R-IN",  0x0a800040u, 8, 0, 1, 0) \
    X(65, "AP-4S2R-IN",  0x0a800041u, 2, 2, 2, 0) \
    X(66, "AP-8S2R-IN",  0x0a800042u, 4, 4, 2, 0) \
    X(67, "AP-12S2R-IN", 0x0a800043u, 8, 4, 2, 0)

struct BuiltinModel {
    uint16_t type;
    std::string_view name;
    uint32_t product_id;
    uint8_t ssid_num_24g, ssid_num_5g, rf_num, flag_old_crc;
};

#define AP_CHECK_ROW(type, name, pid, n24, n5, rf, crc) BuiltinModel{type, name, pid, n24, n5, rf, crc},
constexpr BuiltinModel kBuiltin[] = {AP_BUILTIN_MODELS(AP_CHECK_ROW)};
#undef AP_CHECK_ROW

constexpr size_t kBuiltinCount = 67;
constexpr uint16_t kBuiltinTypeMax = 68;
constexpr size_t kNameMax = 20;   // "/var/" name "_image" fits image_name

constexpr bool plain_name(std::string_view n)
{
    if (n.empty() || n.size() > kNameMax)
        return false;
    for (char c : n) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// The rows are listed by type from 1 on, each at its own index of the
// table, within the bands' limits, with names and product ids of their own.
constexpr bool rows_sound()
{
    for (size_t i = 0; i < std::size(kBuiltin); i++) {
        const BuiltinModel &m = kBuiltin[i];
        if (m.type != i + 1 || m.type > kBuiltinTypeMax || !plain_name(m.name))
            return false;
        if (m.ssid_num_24g > AP_SSID_24G_MAX || m.ssid_num_5g > AP_SSID_5G_MAX ||
            m.ssid_num_24g + m.ssid_num_5g == 0 || m.ssid_num_24g + m.ssid_num_5g > AP_SSID_MAX)
            return false;
        if (m.rf_num != (m.ssid_num_5g ? 2 : 1) || m.ssid_num_24g == 0)
            return false;
        for (size_t j = 0; j < i; j++) {
            if (kBuiltin[j].name == m.name || kBuiltin[j].product_id == m.product_id)
                return false;
        }
    }
    return true;
}

static_assert(std::size(kBuiltin) == kBuiltinCount);
static_assert(rows_sound());

} // namespace

#define AP_TABLE_ROW(type, name, pid, n24, n5, rf, crc) \
    {name, pid, n24, n5, rf, crc, type, "/var/" name "_image", 0, 0},

PRODUCT_AP g_ap_product[AP_PRODUCT_MAX] = {
    {},   // row 0 is empty
    AP_BUILTIN_MODELS(AP_TABLE_ROW)
};

#undef AP_TABLE_ROW
#undef AP_BUILTIN_MODELS

namespace {
constexpr size_t kImageNameMax = 20; // "/var/" + 20 + "_image" fits 32 bytes

/* Rows known to be in the database (ap_product_stored). */
std::atomic<bool> s_row_stored[AP_PRODUCT_MAX];
} // namespace

bool ap_product_stored(uint16_t type)
{
    return type < AP_PRODUCT_MAX && s_row_stored[type].load(std::memory_order_acquire);
}

void ap_product_mark_stored(uint16_t type)
{
    if (type < AP_PRODUCT_MAX)
        s_row_stored[type].store(true, std::memory_order_release);
}

int ap_model_name_plain(const uint8_t *name, size_t n)
{
    if (!name)
        return 0;
    size_t len = strnlen(reinterpret_cast<const char *>(name), n);
    if (len == 0)
        return 0;
    for (size_t i = 0; i < len; i++) {
        uint8_t c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
        if (!ok)
            return 0;
    }
    return 1;
}

// The row is written
// completely before its ap_type is set, since other threads read the table
// without a lock and take a row whose ap_type equals its index as in use.
bool ap_product_learn(uint16_t index, const AP_PRODUCT_INFO *info, bool take_crc_flag)
{
    if (!info || index == 0 || index >= AP_PRODUCT_MAX)
        return false;
    PRODUCT_AP *row = &g_ap_product[index];
    if (!ap_model_name_plain(info->ap_name, sizeof(info->ap_name)))
        return false;
    size_t len = strnlen(reinterpret_cast<const char *>(info->ap_name), sizeof(info->ap_name));

    row->ap_type = 0; // free while it is rewritten
    s_row_stored[index].store(false, std::memory_order_release); // a new model: not stored yet
    std::atomic_thread_fence(std::memory_order_release);
    memset(row->ap_name, 0, sizeof(row->ap_name));
    memcpy(row->ap_name, info->ap_name, len);
    memset(row->image_name, 0, sizeof(row->image_name));
    snprintf(reinterpret_cast<char *>(row->image_name), sizeof(row->image_name), "/var/%.*s_image",
             static_cast<int>(len < kImageNameMax ? len : kImageNameMax),
             reinterpret_cast<const char *>(info->ap_name));
    row->product_id = info->product_id;
    // Other modules size per-SSID and per-radio arrays by these counts: keep
    // them within the bands' limits whatever the AP announces.
    row->ssid_num_24g = std::min<uint8_t>(info->ssid_num_24g, AP_SSID_24G_MAX);
    row->ssid_num_5g = std::min<uint8_t>(info->ssid_num_5g, AP_SSID_5G_MAX);
    row->rf_num = std::min<uint8_t>(info->rf_num, AP_RF_MAX);
    if (take_crc_flag)
        row->flag_old_crc = info->flag_old_crc;
    std::atomic_thread_fence(std::memory_order_release);
    row->ap_type = info->ap_type;
    return true;
}
