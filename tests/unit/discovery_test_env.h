// Test environment of discovery: the controller's address, a socketpair in
// place of the discovery socket, recording versions of the services
// discovery calls in other modules, and hand-written request frames.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ap_eth_proto.h"

namespace dte {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

struct MibCall { uint16_t code; Mac mac; uint8_t first; };
struct AlarmCall { int type; Mac mac; };
struct ModelCall { uint16_t ap_type; std::string name; uint32_t product_id; };
struct UpgradeDel { Mac mac; uint16_t ap_type; };

struct Calls {
    std::vector<MibCall> mib;
    std::vector<AlarmCall> alarms;
    std::vector<ModelCall> models;
    std::vector<UpgradeDel> upgrade_del;
    std::vector<Mac> clients_down;
};
Calls &calls();

// A discovery request as an AP sends it, written byte by byte:
// dmac ff.., smac 02:00:00:00:00:<n>, 0x5858, seq, kind, dip 255.255.255.255,
// sip, ap_type, vendor 6024, msg_type 2, msg_length, data.
Bytes request(uint8_t n, uint8_t kind, std::array<uint8_t, 4> sip, uint16_t ap_type = 5,
              const Bytes &data = {}, uint8_t seq = 7);

// 44-byte ap_product_info: name (NUL-padded to 32), product id, 2.4/5 GHz
// SSID counts, radio count, CRC flag, ap_type.
Bytes product_info(const std::string &name, uint32_t product_id, uint16_t ap_type);

// Frames the "discovery socket" has sent since the last call.
std::vector<Bytes> sent();

// Lines of the command journal.
std::vector<std::string> journal();

// Controller 192.168.0.1/255.255.255.0, MAC 00:11:22:33:44:55; every table,
// the tag pool, the journal and the recordings empty.
class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace dte
