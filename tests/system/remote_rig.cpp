/*
 * Encodes and decodes the control socket's little-endian messages and drives the daemon for the
 * tests. A message is a 20-byte header, with its code at byte 4 and its data length at byte 16,
 * and then the data. SetUp has to start the daemon first, because the other Master methods work on
 * its scratch root and port.
 */
#include "remote_rig.h"

#include <algorithm>
#include <cstring>

namespace remote_test {

// No bounds check: the caller makes sure that o + 1 lies inside b.
uint16_t get16(const Bytes &b, size_t o)
{
    return static_cast<uint16_t>(b[o] | (b[o + 1] << 8));
}

uint32_t get32(const Bytes &b, size_t o)
{
    // The top byte is widened before its shift, as 0x80 << 24 does not fit a signed int.
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<uint32_t>(b[o + 3]) << 24);
}

Bytes ctl_request(uint16_t code, const uint8_t ip[4], uint16_t port, const Bytes &data)
{
    Bytes b(20 + data.size(), 0);
    b[4] = uint8_t(code);
    b[5] = uint8_t(code >> 8);
    memcpy(&b[8], ip, 4);
    b[12] = uint8_t(port);
    b[13] = uint8_t(port >> 8);
    const uint32_t n = static_cast<uint32_t>(data.size());
    // Low byte first: a length of 300 is stored as 2c 01 00 00.
    for (int i = 0; i < 4; i++)
        b[16 + i] = uint8_t(n >> (8 * i));
    std::copy(data.begin(), data.end(), b.begin() + 20);
    return b;
}

Bytes header_only(uint16_t code)
{
    Bytes b(20, 0);
    b[4] = uint8_t(code);
    b[5] = uint8_t(code >> 8);
    return b;
}

Bytes data_reply(uint16_t code, const Bytes &data)
{
    Bytes b = header_only(code);
    const uint32_t n = static_cast<uint32_t>(data.size());
    b[16] = uint8_t(n);
    b[17] = uint8_t(n >> 8);
    b[18] = uint8_t(n >> 16);
    b[19] = uint8_t(n >> 24);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

const uint8_t kLo[4] = {127, 0, 0, 1};
const uint8_t kNone[4] = {0, 0, 0, 0};

void Master::SetUp()
{
    ASSERT_TRUE(actest::start_apremoted(root_, d_, port_, time_scale())) << d_.output();
}

Bytes Master::ask(const Bytes &req)
{
    return apmgrd_test::exchange(root_.path("/var/ac_socket"), req);
}

std::vector<Row> Master::rows()
{
    Bytes r = ask(ctl_request(107, kNone, 0));
    std::vector<Row> out;
    if (r.size() < 20)
        return out;
    const uint32_t n = get32(r, 16);
    // Only whole rows pass: n = 248 needs a 268-byte reply and gives two. A malformed reply yields
    // an empty list, just as one without rows does.
    if (n % 124 || r.size() != 20 + n)
        return out;
    for (size_t off = 20; off < r.size(); off += 124) {
        Row row;
        row.status = r[off];
        row.port = get16(r, off + 6);
        row.ac_type = std::string(reinterpret_cast<const char *>(&r[off + 12]));
        // The name is cut by its length byte, not by a terminator; in the first row these are
        // reply bytes 75 and 107.
        row.name.assign(reinterpret_cast<const char *>(&r[off + 44 + 11]), r[off + 44 + 43]);
        row.ip = std::to_string(r[off + 1]) + "." + std::to_string(r[off + 2]) + "." + std::to_string(r[off + 3]) +
                 "." + std::to_string(r[off + 4]);
        row.mac.assign(r.begin() + off + 44 + 1, r.begin() + off + 44 + 7);
        out.push_back(row);
    }
    return out;
}

bool Master::joined(actest::FakeSlave &s)
{
    // The join is tried only after the connect succeeded.
    return s.connect("127.0.0.1", port_) && s.join() == 0;
}

bool Master::synced(actest::FakeSlave &s)
{
    return s.send_echo() && s.recv_kind(1, actest::kPatience).has_value();
}

std::string Master::messages()
{
    return root_.read("/var/log/messages");
}

} // namespace remote_test
