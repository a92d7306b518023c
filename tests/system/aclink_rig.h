// Shared set-up of the AC-link system tests: the real apmgrd (batch_rig) as
// the slave of actest::FakeMaster in the controller's namespace, with the
// interface "br0:pt" whose address the link reads at each connect, and the
// expected header bytes of what the slave sends, written out from the
// link's layout.
#pragma once

#include "batch_rig.h"
#include "fake_master.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace batch_test {

constexpr uint16_t kOwnType = 2; // "ACM200"
inline const Bytes kAcMac = {0x02, 0xac, 0x11, 0x22, 0x33, 0x44};

inline bool is(const actest::LinkPacket &p, uint16_t msg_type)
{
    return p.msg_type() == msg_type;
}

inline Bytes head(const actest::LinkPacket &p)
{
    return p.header;
}

// The 32 header bytes with the sequence number, msg_len and crc taken from
// the packet (they are checked on their own).
Bytes header(const actest::LinkPacket &p, uint16_t pkt_type, uint16_t reserve, uint16_t msg_type, uint32_t data_len,
             uint32_t compress);

uint32_t crc_of(const Bytes &b);

class AcLink : public Rig {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes "/var/config_ac.cfg" for the fake master (file service on
    // `tftpport`).
    void configure(const std::string &targets = "ACM200", uint16_t tftpport = 8080);

    std::optional<actest::LinkPacket> wait(uint16_t msg_type, std::chrono::milliseconds t = actest::kPatience,
                                           size_t from = 0);

    // Relays a control request and waits for the kind-5 packet that repeats
    // its sequence number.
    std::optional<actest::LinkPacket> relay(uint16_t form, uint16_t code, uint16_t ap_num, const Bytes &data,
                                            std::chrono::milliseconds t = actest::kPatience);

    std::unique_ptr<actest::FakeMaster> master_;
};

} // namespace batch_test
