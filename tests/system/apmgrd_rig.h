// Shared set-up of the apmgrd system tests: the real daemon in a scratch
// root inside the controller's namespace (LAN ac0, time scale 0.05), a raw
// client of its control socket, and the sqlite3 command-line tool on its
// database files.
#pragma once

#include "ac_test_support.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace apmgrd_test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr const char *kApDb = "/mnt/l_brcmnand/Hrv_database.db";
constexpr const char *kPolicyDb = "/mnt/s_brcmnand/Hrv_database.db";

// 20-byte control header (little-endian) followed by `data`; msg_data_len is
// data.size() unless `announced` says otherwise.
Bytes request(uint16_t type, uint16_t ap_num, const Bytes &data,
              std::optional<int32_t> announced = std::nullopt, uint16_t ap_flag = 0);

// A connected stream socket to the control socket at `path`; -1 on failure.
int connect_to(const std::string &path);

// One connection: sends `bytes`, then reads until the daemon closes the
// connection (or actest::kPatience passes). The reply bytes; empty when none
// came.
Bytes exchange(const std::string &sock_path, const Bytes &bytes);

// Like exchange, but keeps the connection open without sending more after
// `bytes` and returns what arrived before the daemon closed it.
Bytes exchange_and_hold(const std::string &sock_path, const Bytes &bytes);

// A header-only reply of type `type` (all other bytes zero), written out.
Bytes ack(uint16_t type);

// Runs the sqlite3 tool on a file under the root; its standard output.
std::string sqlite(const actest::ScratchRoot &root, const std::string &db, const std::string &sql);

class Daemon : public ::testing::Test {
protected:
    void SetUp() override;
    // Starts apmgrd (again) and waits until this run's start-up is done: the
    // engine's housekeeping thread has logged its start (or, with
    // engine_starts false, only the control socket's thread).
    void start(bool engine_starts = true);
    // SIGTERM and wait: the wait status.
    int stop();
    std::string sock() const { return root_->path("/var/ac_socket"); }
    // Start-log lines of this run.
    std::vector<std::string> start_lines() const;

    std::unique_ptr<actest::NetPair> net_;
    std::unique_ptr<actest::ScratchRoot> root_;
    std::unique_ptr<actest::Process> d_;
    // Bound over /etc/hosts for the daemon and its children when set.
    std::string hosts_file_;
};

} // namespace apmgrd_test
