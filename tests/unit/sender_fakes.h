// What the protocol sender's tests see: the packets it hands to the send
// primitives (captured through the sender's test seam), the calls it makes
// into other modules, a fake clock for the retransmission list, and a
// fixture that resets lists, tables and recordings between tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/time.h>

#include <gtest/gtest.h>

#include "acwtp_msg.h"

namespace snd {

using Mac = std::array<uint8_t, 6>;
using Ip = std::array<uint8_t, 4>;
using Bytes = std::vector<uint8_t>;

Mac mac_of(int n); // 02:00:00:00:hi:lo
Ip ip_of(int n);   // 10.0.hi.lo

// The controller's own MAC and address in every test.
extern const Mac kAcMac; // 00:90:4c:11:22:33
extern const Ip kAcIp;   // 192.168.0.1

enum class Via { Brc, Disc, Udp };

struct Sent {
    Via via;
    Bytes bytes; // as they would go on the wire (length from the header)
    Ip to{};     // UDP only
};

struct MibCall { uint16_t code; Mac mac; };
struct AlarmCall { int type; Mac mac; };
struct DownCall { Mac client; int num; Mac ap; int interval; };

// Packets and calls since the last reset.
std::vector<Sent> sent();
std::vector<MibCall> mib_calls();
std::vector<AlarmCall> alarms();
std::vector<DownCall> client_downs();
void clear_sent();

// Called after each captured tagged frame or datagram, on the sending
// thread (nullptr: none).
void set_send_hook(std::function<void(const Sent &)> hook);

// Result the captured layer-2 tagged send reports (0 or 255).
void set_brc_result(int r);

// The upgrade request: what send_upgrade_req reports (its sequence number
// is kUpgradeSeq) and the recordings of the request (seq, flag).
constexpr uint32_t kUpgradeSeq = 77;
void set_upgrade_result(int r);
std::vector<std::pair<uint32_t, int>> upgrade_recordings();

// Fake clock of the timer lists.
extern struct timeval g_now;
void advance_usec(long us);

// An AP record in the real AP table.
struct ApDef {
    int n;                 // MAC mac_of(n)
    uint8_t status = 1;    // AP_LINK_UP
    uint16_t tag = 0;
    uint16_t proto = 2;
    uint16_t ap_type = 0x45;
    Ip ip{};               // default ip_of(n)
};
void add_ap(const ApDef &s);

// A record to hand to the sender: MACs, then payload; owns its data.
struct Rec {
    Bytes data;
    ACWTP_MSG_TABLE t{};
    Rec(uint16_t type, const std::vector<int> &macs, const Bytes &payload, uint16_t flags = CGI_MSG);
};

// Queues the record (tail) and drains the outgoing list once.
int queue_and_drain(Rec &r);

// Packed little-endian helpers for writing expected bytes.
Bytes cat(std::initializer_list<Bytes> parts);
Bytes mac_bytes(const Mac &m);
Bytes ip_bytes(const Ip &ip);
Bytes zeros(size_t n);

// The awaiting-ack record of seq: its MACs (sorted) and send count; empty
// when there is none.
std::vector<Mac> awaited_macs(uint32_t seq);
int awaited_send_times(uint32_t seq);
int awaited_count();

// Scale of the test run (AC_TIME_SCALE): 3 s of resend delay = 30 ms.
constexpr long kResendUsec = 30000;

class SenderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace snd
