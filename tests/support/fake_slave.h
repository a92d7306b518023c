// A fake slave AC for apremoted's tests and benchmarks: one TCP AC link to a
// master, speaking the packet format on its own (header, zlib payload,
// CRC-32, trailer), independent of the daemon's code. Not thread-safe: one
// thread drives one slave (or a set of slaves with poll()).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ac_test_support.h"

namespace actest {

// A loopback TCP port nobody listens on now.
uint16_t unused_loopback_port();

// Starts the real apremoted (build/bin) in `root` on the loopback interface,
// timers scaled by `time_scale` ("1": real time), its AC link on a free
// loopback port that it returns in `port` (another port is tried when the one
// picked was taken meanwhile); true once its link listens and its control
// socket is up (else see p.output()).
bool start_apremoted(const ScratchRoot &root, Process &p, uint16_t &port, const std::string &time_scale);
// The same in real time for a benchmark: on failure the reason and the
// daemon's output go to standard error.
bool start_apremoted_for_bench(const ScratchRoot &root, Process &p, uint16_t &port);

// One received or sent AC-link packet: the header fields and the plain
// payload (already inflated when it came compressed).
struct LinkPacket {
    uint16_t proto_type = 3;
    uint16_t seq_num = 0;
    uint16_t pkt_type = 0x5858;
    uint16_t reserve = 0;
    uint16_t type = 0;
    uint16_t vendor = 6024;
    uint16_t msg_type = 0;
    uint32_t data_len = 0;
    uint32_t msg_len = 0;       // as received, trailer not counted
    uint32_t crc = 0;
    uint32_t compress_flag = 0;
    std::vector<uint8_t> data;  // plain payload
    std::vector<uint8_t> wire;  // the whole packet as received

    uint8_t kind() const { return static_cast<uint8_t>(msg_type & 0xFF); }
    uint8_t flags() const { return static_cast<uint8_t>(msg_type >> 8); }
};

// The wire bytes of a packet: header, payload (compressed with zlib when
// `compress`, CRC-32 set when `with_crc` or compressed), trailer 0xFF 0xFF,
// msg_len counting the trailer.
std::vector<uint8_t> link_encode(const LinkPacket &p, bool compress, bool with_crc);

class FakeSlave {
public:
    FakeSlave() = default;
    ~FakeSlave();
    FakeSlave(const FakeSlave &) = delete;
    FakeSlave &operator=(const FakeSlave &) = delete;

    // Connects to the master (dotted address, port); false on failure.
    bool connect(const std::string &host, uint16_t port);
    void close();
    int fd() const { return fd_; }
    // Source port of the link (the master's key for this slave, with the address).
    uint16_t local_port() const;

    // Identity of the join record.
    uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::string name = "slave-1";
    std::string version = "V1.0.0";
    uint16_t type = 1;

    // Sends the join (kind 0, the 80-byte record compressed) and waits for the
    // answer; returns its result byte (0 accepted), or -1.
    int join(std::chrono::milliseconds timeout = kPatience);
    // Sends the join without waiting.
    bool send_join();
    // Sends an echo (kind 1, header only).
    bool send_echo();
    // Sends raw bytes.
    bool send_bytes(const std::vector<uint8_t> &bytes);
    bool send_packet(const LinkPacket &p, bool compress, bool with_crc);
    // Sends the AP list (kind 2), `count` records of 82 bytes with the given names.
    bool send_ap_list(const std::vector<std::string> &ap_names);

    // Kind 3 records as a slave uploads them (compressed, CRC set): msg_type
    // 0x0103 client rows (100 bytes each), 0x0403 new sessions and 0x0803
    // session updates (68 bytes each), laid out by the caller.
    bool send_records(uint16_t msg_type, const std::vector<uint8_t> &records);
    // One-byte answers of the upgrade: kind 7 (0 accepts the request) and
    // kind 8 (progress 4, 5 or 6).
    bool send_upgrade_byte(uint8_t kind, uint8_t value);

    // Receives one whole packet (inflating a compressed payload); nullopt on
    // time-out, close or a malformed packet.
    std::optional<LinkPacket> recv(std::chrono::milliseconds timeout);
    // Receives until a packet of this kind arrives (others are dropped);
    // nullopt on time-out.
    std::optional<LinkPacket> recv_kind(uint8_t kind, std::chrono::milliseconds timeout);
    // Whether the master closed the link within the time-out.
    bool wait_closed(std::chrono::milliseconds timeout);

    // Answers a relayed request (kind 5, flag byte 0): `reserve` = the
    // request's ac_msg_type, the answer data compressed.
    bool answer_relay(const LinkPacket &req, const std::vector<uint8_t> &answer);

private:
    bool read_exact(uint8_t *buf, size_t n, std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    uint16_t seq_ = 0;
};

} // namespace actest
