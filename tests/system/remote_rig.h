// Shared set-up of apremoted's system tests: the real daemon in a scratch
// root on the loopback interface, its AC link on a free port, a raw client
// of its control socket, and fake slaves on the link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ac_test_support.h"
#include "apmgrd_rig.h"
#include "fake_slave.h"

namespace remote_test {

using apmgrd_test::Bytes;
using namespace std::chrono_literals;

uint16_t get16(const Bytes &b, size_t o);
uint32_t get32(const Bytes &b, size_t o);

// A control request written out field by field: ap_flag, action,
// ac_msg_type, ap_num, ip[4], port, reserve, msg_data_len, data.
Bytes ctl_request(uint16_t code, const uint8_t ip[4], uint16_t port, const Bytes &data = {});
// A header-only reply of type `code`.
Bytes header_only(uint16_t code);
// A data reply: the header with the type and the length, then the data.
Bytes data_reply(uint16_t code, const Bytes &data);

extern const uint8_t kLo[4];
extern const uint8_t kNone[4];

// One slave row of request 107.
struct Row {
    uint8_t status;
    uint16_t port;
    std::string ac_type, name;
    std::string ip;  // dotted
    Bytes mac;       // 6 bytes
};

// The daemon's timers run five times slower than real time: the registration
// check (20 s), a relay's wait for its answer (7 s) and the silence that takes
// a slave down (11 echo periods) then outlast any stall of a starved test
// peer. Tests that need one of them to expire use MasterShortTimers.
class Master : public ::testing::Test {
protected:
    virtual const char *time_scale() const { return "5"; }
    void SetUp() override;

    Bytes ask(const Bytes &req);
    std::vector<Row> rows();
    // Connects and joins; true when the master admitted the slave.
    bool joined(actest::FakeSlave &s);
    // The master has handled every packet the slave sent before: its echo is
    // answered (the link's packets are handled in order).
    bool synced(actest::FakeSlave &s);
    std::string messages();

    actest::ScratchRoot root_;
    actest::Process d_;
    uint16_t port_ = 0;
};

// For tests whose point is a timer expiring: a tenth of real time, which
// still gives a peer two seconds from its connect to its join.
class MasterShortTimers : public Master {
protected:
    const char *time_scale() const override { return "0.1"; }
};

} // namespace remote_test
