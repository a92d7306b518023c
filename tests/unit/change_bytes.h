// Change data written out byte by byte at the offsets of the documented
// layouts (never through the structs under test).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace chtest {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes text(const std::string &t, size_t size)
{
    Bytes out(size, 0);
    for (size_t i = 0; i < t.size() && i < size; i++)
        out[i] = static_cast<uint8_t>(t[i]);
    return out;
}

inline Bytes u16(uint16_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

// 10-byte radio entry: setting, expand, country, netmode, bandwidth,
// TXpower, channel, rssi, interface mode, station time-out.
inline Bytes rf_entry(std::initializer_list<uint8_t> b)
{
    return Bytes(b);
}

struct Ssid {
    uint8_t id, set, clients;
    uint16_t vlan;
    std::string ssid;
    uint8_t secure, auth;
    std::string key;
    Bytes key_time;
};

// 110-byte SSID entry: 0 id, 1 set, 2 clients, 3 pad, 4 vlan, 6 ssid[32],
// 38 ssid length, 39 secure mode, 40 auth type, 41 key[64], 105 key length,
// 106 key time[4].
inline Bytes wl_entry(const Ssid &s, uint8_t fill = 0)
{
    Bytes out(110, fill);
    out[0] = s.id;
    out[1] = s.set;
    if (fill)
        return out; // an entry that disables: only id and set matter
    out[2] = s.clients;
    out[4] = static_cast<uint8_t>(s.vlan);
    out[5] = static_cast<uint8_t>(s.vlan >> 8);
    Bytes t = text(s.ssid, 32);
    std::copy(t.begin(), t.end(), out.begin() + 6);
    out[38] = static_cast<uint8_t>(s.ssid.size());
    out[39] = s.secure;
    out[40] = s.auth;
    Bytes k = text(s.key, 64);
    std::copy(k.begin(), k.end(), out.begin() + 41);
    out[105] = static_cast<uint8_t>(s.key.size());
    std::copy(s.key_time.begin(), s.key_time.end(), out.begin() + 106);
    return out;
}

// 118-byte SSID entry: 0 id, 1 set, 2 clients, 3 pad, 4 vlan, 6 ssid[32],
// 38 ssid length, 39 pad, 40 secure mode, 41 pad, 42 auth type, 43 key[64],
// 107 key length, 108 key time[4], 112 RADIUS server[4], 116 RADIUS port.
inline Bytes wl_all_entry(const Ssid &s)
{
    Bytes out(118, 0);
    out[0] = s.id;
    out[1] = s.set;
    out[2] = s.clients;
    out[4] = static_cast<uint8_t>(s.vlan);
    out[5] = static_cast<uint8_t>(s.vlan >> 8);
    Bytes t = text(s.ssid, 32);
    std::copy(t.begin(), t.end(), out.begin() + 6);
    out[38] = static_cast<uint8_t>(s.ssid.size());
    out[40] = s.secure;
    out[42] = s.auth;
    Bytes k = text(s.key, 64);
    std::copy(k.begin(), k.end(), out.begin() + 43);
    out[107] = static_cast<uint8_t>(s.key.size());
    std::copy(s.key_time.begin(), s.key_time.end(), out.begin() + 108);
    for (int i = 112; i < 118; i++)
        out[i] = 0xEE;
    return out;
}

} // namespace chtest
