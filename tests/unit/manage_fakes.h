// Recording versions of the services the management channel calls in other
// modules, an AP-side UDP socket on a loopback address, and the fixture that
// resets the engine's tables between tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ac_joined_list.h"
#include "ac_mib.h"
#include "acwtp_msg.h"
#include "ac_config_report.h"
#include "thread_manage_handle.h"

namespace mgt {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

// The AP's address: a loopback address of its own, port 5246 bound there.
extern const uint8_t kApIp[4];
extern const Mac kApMac;

struct MibCall { uint16_t code; Mac mac; uint8_t first; uint16_t word; };
struct ParseCall { int version; uint16_t ap_type; Bytes data; };

struct Calls {
    std::vector<MibCall> mib;
    std::vector<std::pair<int, Mac>> alarms;
    std::vector<std::pair<int, Mac>> sql;
    std::vector<int> down_intervals;
    std::vector<ParseCall> parses;
    std::vector<int> builder_flags;
    std::vector<std::string> handlers; // names of the portal/upgrade handlers run
};

extern Calls g_calls;
extern int g_parse_result;       // what the fake parsers return
extern std::function<void()> g_parse_hook; // run by the fake parsers before they return
extern struct timeval g_now;     // the clock the timer lists read

// Little-endian header bytes, as written out in the protocol tables.
Bytes hdr(uint16_t proto, uint16_t seq, uint16_t pkt_type, uint16_t reserve, uint16_t ap_type, uint16_t vendor,
          uint16_t msg_type, uint16_t msg_length);
Bytes cat(Bytes a, const Bytes &b);

// Feeds one datagram as if it came from kApIp.
int feed(const Bytes &d);
// The next datagram sent to kApIp:5246 (already queued: loopback delivery
// is synchronous), or nothing.
bool take_sent(Bytes *out);

// Puts the AP into the joined-AP table in `state` (slot 0, tag 7) and, when
// with_record, into the AP table with `status` and config version "07".
void join_ap(int state, bool with_record = true, uint8_t status = AP_LINK_UP);
ACWTP_JOIN_LIST &ap_slot();

class ManageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace mgt
