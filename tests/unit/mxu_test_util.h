// Helpers of libmxu's tests: the scratch root, a clock the tests move, a
// stand-in for the portal kernel module, and record builders.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mxu_ap_pt_sock.h"
#include "scratch_root.h"

namespace mxutest {

// The scratch root of this test process, put into AC_ROOT on first use.
actest::ScratchRoot &root();

// The clock libmxu reads (time()) runs this many seconds ahead of the real
// one; the test program defines time() itself (mxu_fake_clock.cpp).
void clock_advance(long secs);

// Records.
AP_PT_MSG pt_msg(int type, const std::string &user, const std::string &pass, const std::string &mac);
MXU_WEB_USER web_user(const std::string &name, const std::string &pass, int uselimit,
                      const std::string &time = "", const std::vector<std::string> &macs = {});
MXU_ACCESS_CODE_USER access_code(const std::string &code, int use_time, const std::string &expire);
// "%d-%d-%d %d:%d" of the libmxu clock plus secs (local time).
std::string time_text(long secs_from_now);
std::string mac_text(int i);              // "02:00:00:00:%02x:%02x"
std::vector<uint8_t> mac_bytes(int i);

// Stands in for the portal kernel module: bound where the host platform's
// netlink calls send protocol 29, it keeps every message and answers each
// with what answer() returns (nothing when empty).
class FakeKernel {
public:
    using Answer = std::function<std::vector<uint8_t>(const std::vector<uint8_t> &msg)>;
    FakeKernel();
    ~FakeKernel();
    void set_answer(Answer a);
    // Sent first, from another socket, before each answer: an impostor.
    void set_impostor(std::vector<uint8_t> bytes);
    std::vector<std::vector<uint8_t>> messages();
    bool wait_messages(size_t n, int ms = 60000);

private:
    void run();
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> msgs_;
    Answer answer_;
    std::vector<uint8_t> impostor_;
    std::thread thread_;
};

// A kernel answer: count at byte 16, then the records from byte 20.
std::vector<uint8_t> kernel_answer(uint32_t count, const std::vector<MXU_PORTAL_INFO> &records,
                                   size_t total = MXU_PORTAL_NL_MSG_LEN);

uint32_t u32_at(const std::vector<uint8_t> &b, size_t off);
uint16_t u16_at(const std::vector<uint8_t> &b, size_t off);

} // namespace mxutest
