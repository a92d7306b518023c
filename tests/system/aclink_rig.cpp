#include "aclink_rig.h"

namespace batch_test {

void AcLinkRig::SetUp()
{
    Rig::SetUp();
    if (IsSkipped() || HasFailure())
        return;
    const std::string ns = net_->ac_ns();
    ASSERT_EQ(net_->ip_in(ns, "link set ac0 address 02:ac:11:22:33:44"), 0);
    // The address the link reads at each connect.
    ASSERT_EQ(net_->ip_in(ns, "link add br0 type veth peer name br0x"), 0);
    ASSERT_EQ(net_->ip_in(ns, "addr add 10.88.0.1/24 dev br0 label br0:pt"), 0);
    ASSERT_EQ(net_->ip_in(ns, "link set br0 up"), 0);
    actest::FakeMaster::Options o;
    o.type = kOwnType;
    actest::NetPair::Enter in(ns);
    master_ = std::make_unique<actest::FakeMaster>(o);
}

void AcLinkRig::TearDown()
{
    if (d_)
        d_->stop();
    master_.reset();
    Rig::TearDown();
}

std::optional<actest::LinkPacket> AcLinkRig::relay(uint16_t form, uint16_t code, uint16_t ap_num, const Bytes &data)
{
    const uint16_t seq = master_->relay(form, apmgrd_test::request(code, ap_num, data));
    return master_->wait_for([&](const actest::LinkPacket &p) { return p.kind() == 5 && p.seq() == seq; }, 10s);
}

} // namespace batch_test
