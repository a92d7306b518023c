// Shared set-up of the AC-link system tests: the real apmgrd (batch rig) as
// the slave of a fake master in the controller's namespace, with the
// "br0:pt" address the link reads at each connect.
#pragma once

#include "batch_rig.h"
#include "fake_master.h"

#include <memory>
#include <optional>

namespace batch_test {

// The slave's model type, put in every packet of the link.
inline constexpr uint16_t kOwnType = 2; // "ACM200"

class AcLinkRig : public Rig {
protected:
    void SetUp() override;
    void TearDown() override;

    // Relays a control request and waits for the kind-5 packet that repeats
    // its sequence number.
    std::optional<actest::LinkPacket> relay(uint16_t form, uint16_t code, uint16_t ap_num, const Bytes &data);

    std::unique_ptr<actest::FakeMaster> master_;
};

} // namespace batch_test
