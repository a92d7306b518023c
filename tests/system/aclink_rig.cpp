/*
 * Builds the fake master's side of the AC-link tests. SetUp gives the controller's namespace its
 * addresses and starts the master there, configure then points the daemon at the master's port,
 * and wait and relay pick packets out of what the master received. SetUp must come before
 * configure, which reads that port.
 */
#include "aclink_rig.h"

#include <zlib.h>

namespace batch_test {

Bytes header(const actest::LinkPacket &p, uint16_t pkt_type, uint16_t reserve, uint16_t msg_type, uint32_t data_len,
             uint32_t compress)
{
    // Seven 16-bit fields, two zero bytes and four 32-bit fields: 14 + 2 + 16 = 32 bytes.
    return cat({le16(3), le16(p.seq()), le16(pkt_type), le16(reserve), le16(kOwnType), le16(6024), le16(msg_type),
                {0, 0}, le32(data_len), le32(p.msg_len()), le32(p.crc()), le32(compress)});
}

uint32_t crc_of(const Bytes &b)
{
    return static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size())));
}

void AcLink::SetUp()
{
    Rig::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it is checked here.
    if (IsSkipped() || HasFailure())
        return;
    const std::string ns = net_->ac_ns();
    // Must match kAcMac, which the join packet is compared with.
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

void AcLink::TearDown()
{
    // Null when the test never started the daemon.
    if (d_)
        d_->stop();
    master_.reset();
    Rig::TearDown();
}

void AcLink::configure(const std::string &targets, uint16_t tftpport)
{
    root_->write("/var/config_ac.cfg", "[ac]\nport = " + std::to_string(master_->port()) +
                                           "\ntftpport = " + std::to_string(tftpport) +
                                           "\nhost = 127.0.0.1\ntargets = " + targets +
                                           "\nname = slave-7\nversion = V2.1.0\n");
}

std::optional<actest::LinkPacket> AcLink::wait(uint16_t msg_type, std::chrono::milliseconds t, size_t from)
{
    return master_->wait_for([&](const actest::LinkPacket &p) { return is(p, msg_type); }, t, from);
}

std::optional<actest::LinkPacket> AcLink::relay(uint16_t form, uint16_t code, uint16_t ap_num, const Bytes &data,
                                                std::chrono::milliseconds t)
{
    const uint16_t seq = master_->relay(form, apmgrd_test::request(code, ap_num, data));
    // Matching the sequence number too keeps a late answer to an earlier request from being taken
    // for this one.
    return master_->wait_for([&](const actest::LinkPacket &p) { return p.kind() == 5 && p.seq() == seq; }, t);
}

} // namespace batch_test
