// A fake master AC for the slave end of the AC link: it listens on TCP,
// accepts the slave's connection (the newest one counts), answers its join
// (admitting or refusing) and, when asked to, its echoes; it records every
// packet the slave sends (payload inflated) and relays control requests.
//
// It builds and parses packets with zlib directly, from the byte layout of
// the link (32-byte little-endian header, payload, 0xFF 0xFF), never with the
// daemon's own packet code.
//
//   actest::FakeMaster m;             // in the slave's namespace (Enter)
//   ... write "/var/config_ac.cfg" with host 127.0.0.1, port m.port() ...
//   ASSERT_TRUE(m.wait_for([](auto &p) { return p.kind() == 1; }, 5s));
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace actest {

using namespace std::chrono_literals;

struct LinkPacket {
    std::vector<uint8_t> header;   // the 32 bytes as they arrived
    std::vector<uint8_t> carried;  // payload as carried (before inflation)
    std::vector<uint8_t> data;     // plain payload (inflated when compressed)
    bool inflated_ok = true;       // the zlib stream inflated to data_len bytes
    bool trailer_ok = true;
    int connection = 0;            // 1 for the first accepted connection, ...
    std::chrono::steady_clock::time_point at; // when it was complete

    uint16_t u16(size_t i) const { return static_cast<uint16_t>(header[i] | header[i + 1] << 8); }
    uint32_t u32(size_t i) const
    {
        return header[i] | header[i + 1] << 8 | header[i + 2] << 16 | static_cast<uint32_t>(header[i + 3]) << 24;
    }
    uint16_t seq() const { return u16(2); }
    uint16_t pkt_type() const { return u16(4); }
    uint16_t reserve() const { return u16(6); }
    uint16_t type() const { return u16(8); }
    uint16_t msg_type() const { return u16(12); }
    uint8_t kind() const { return static_cast<uint8_t>(msg_type() & 0xFF); }
    uint32_t data_len() const { return u32(16); }
    uint32_t msg_len() const { return u32(20); }
    uint32_t crc() const { return u32(24); }
    uint32_t compress_flag() const { return u32(28); }
};

class FakeMaster {
public:
    struct Options {
        uint16_t type = 1;          // the slave's model type, put in every packet sent
        uint8_t admit = 0;          // the join answer's byte (0 admits)
        bool answer_echo = true;
        uint16_t port = 0;          // 0: any free port
    };

    // Listens on 127.0.0.1 in the calling thread's network namespace;
    // throws std::runtime_error when it cannot.
    FakeMaster();
    explicit FakeMaster(const Options &o);
    ~FakeMaster();
    FakeMaster(const FakeMaster &) = delete;
    FakeMaster &operator=(const FakeMaster &) = delete;

    uint16_t port() const { return port_; }
    int connections() const;

    // Switches the echo answers; the number of packets recorded at that
    // moment (later echoes follow the new setting).
    size_t set_answer_echo(bool on);
    void set_admit(uint8_t v);

    std::vector<LinkPacket> packets() const;
    // Waits until a recorded packet satisfies pred (searching from index
    // `from`); the packet, or nullopt on time-out.
    std::optional<LinkPacket> wait_for(const std::function<bool(const LinkPacket &)> &pred,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(60), size_t from = 0);
    size_t count(const std::function<bool(const LinkPacket &)> &pred) const;

    // Sends raw bytes to the current slave connection; false when none.
    bool send(const std::vector<uint8_t> &wire);
    // Closes the current slave connection.
    void drop();

    // A packet as the master sends it: header with the slave's type, the
    // payload zlib-compressed (crc set) or raw, and the trailer.
    std::vector<uint8_t> build(uint16_t msg_type, uint16_t pkt_type, uint16_t seq, const std::vector<uint8_t> &data,
                               bool compress, bool crc = false) const;
    // Relays a control request (20-byte header + data) in form 0x0005 or
    // 0x0105; the sequence number used.
    uint16_t relay(uint16_t msg_type, const std::vector<uint8_t> &ac_msg);

private:
    void run();

    Options opt_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    uint16_t next_seq_ = 1000;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<LinkPacket> packets_;
    int conn_fd_ = -1;
    int connections_ = 0;
    std::mutex send_mu_;
    std::thread thread_;
};

} // namespace actest
