// Helpers of the report and record tests: bytes placed at literal offsets
// of the wire layouts, test models in free rows of the model table, and
// records put straight into the AP table.
#ifndef RECORDS_TEST_UTIL_H
#define RECORDS_TEST_UTIL_H

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_mib.h"

namespace rt {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

inline void put(Bytes &b, size_t off, std::initializer_list<uint8_t> v)
{
    if (b.size() < off + v.size())
        b.resize(off + v.size());
    std::copy(v.begin(), v.end(), b.begin() + static_cast<long>(off));
}

inline void put(Bytes &b, size_t off, const Bytes &v)
{
    if (b.size() < off + v.size())
        b.resize(off + v.size());
    std::copy(v.begin(), v.end(), b.begin() + static_cast<long>(off));
}

inline void put_str(Bytes &b, size_t off, const std::string &s)
{
    put(b, off, Bytes(s.begin(), s.end()));
}

// A 110-byte SSID entry, field by field at the offsets of the wire layout:
// 0 id, 1 flags, 2 client limit, 3 pad, 4 vlan (LE), 6 text[32], 38 length,
// 39 secure mode, 40 auth type, 41 key[64], 105 key length, 106 key time[4].
inline Bytes ssid_entry(uint8_t id, uint8_t set, uint8_t limit, uint16_t vlan, const std::string &ssid,
                        int ssid_len = -1)
{
    Bytes e(110, 0);
    e[0] = id;
    e[1] = set;
    e[2] = limit;
    e[4] = static_cast<uint8_t>(vlan);
    e[5] = static_cast<uint8_t>(vlan >> 8);
    put_str(e, 6, ssid);
    e[38] = static_cast<uint8_t>(ssid_len < 0 ? ssid.size() : static_cast<size_t>(ssid_len));
    e[39] = 4;
    e[40] = 2;
    put_str(e, 41, "secret-key");
    e[105] = 10;
    put(e, 106, {0x00, 0x0E, 0x10, 0x00});
    return e;
}

// The 88-byte basic block: 0 LED, 1 IP mode, 2 ip, 6 mask, 10 gateway,
// 14 host DNS, 18 DNS, 22 name[32], 54 name length, 55 version[32],
// 87 version length.
inline Bytes basic_block(const std::string &name, const std::string &version)
{
    Bytes b(88, 0);
    b[0] = 1;
    b[1] = 0;
    put(b, 2, {192, 168, 0, 20});
    put(b, 6, {255, 255, 255, 0});
    put(b, 10, {192, 168, 0, 1});
    put(b, 14, {192, 168, 0, 1});
    put(b, 18, {8, 8, 8, 8});
    put_str(b, 22, name);
    b[54] = static_cast<uint8_t>(name.size());
    put_str(b, 55, version);
    b[87] = static_cast<uint8_t>(version.size());
    return b;
}

// Test models in rows the built-in table leaves free.
constexpr uint16_t kModel1Rf = 190;     // 1 radio, 2 + 0 SSIDs
constexpr uint16_t kModel2Rf = 191;     // 2 radios, 1 + 1 SSIDs
constexpr uint16_t kModel2Rf12 = 192;   // 2 radios, 8 + 4 SSIDs
constexpr uint16_t kModel3Rf = 193;     // 3 radios: not a valid model
constexpr uint16_t kModel1Rf8 = 194;    // 1 radio, 8 SSIDs

// Saves the model rows it changes and the table, and restores both.
class ModelRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::once_flag once;
        std::call_once(once, [] { apconfig_htable_init(); });
        apconfig_del_all();
        memcpy(saved_, g_ap_product + kModel1Rf, sizeof(saved_));
        set_row(kModel1Rf, "ONE-RADIO", 0x11110001, 2, 0, 1);
        set_row(kModel2Rf, "TWO-RADIO", 0x22220002, 1, 1, 2);
        set_row(kModel2Rf12, "TWO-RADIO-12", 0x22220012, 8, 4, 2);
        set_row(kModel3Rf, "THREE-RADIO", 0x33330003, 2, 2, 3);
        set_row(kModel1Rf8, "ONE-RADIO-8", 0x11110008, 8, 0, 1);
    }
    void TearDown() override
    {
        apconfig_del_all();
        memcpy(g_ap_product + kModel1Rf, saved_, sizeof(saved_));
    }
    static void set_row(uint16_t type, const char *name, uint32_t pid, uint8_t n24, uint8_t n5, uint8_t rf)
    {
        PRODUCT_AP &p = g_ap_product[type];
        memset(&p, 0, sizeof(p));
        strncpy(reinterpret_cast<char *>(p.ap_name), name, sizeof(p.ap_name));
        p.product_id = pid;
        p.ssid_num_24g = n24;
        p.ssid_num_5g = n5;
        p.rf_num = rf;
        p.ap_type = type;
    }

private:
    PRODUCT_AP saved_[5];
};

// Runs fn(record or null) under the table's mutex.
template <typename Fn>
void with_record(const Mac &mac, Fn fn)
{
    ac_lock_guard lock(g_apconfig_mutex);
    fn(apconfig_hnode_find(mac.data(), apconfig_hash_func(mac.data())));
}

inline std::vector<CONFIG_WL_RF> rf_nodes(APCONFIG *node)
{
    std::vector<CONFIG_WL_RF> v;
    struct list_node *pos;
    list_for_each(pos, &node->list_rf) v.push_back(list_entry(pos, struct config_wl_rf_list, list)->wl_rf);
    return v;
}

inline std::vector<CONFIG_WL_BASIC> wl_nodes(APCONFIG *node)
{
    std::vector<CONFIG_WL_BASIC> v;
    struct list_node *pos;
    list_for_each(pos, &node->list_wl) v.push_back(list_entry(pos, struct config_wl_basic_list, list)->wl_basic);
    return v;
}

inline Bytes as_bytes(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    return Bytes(b, b + n);
}

} // namespace rt

#endif
