// A small HTTP file service for tests: plays the master AC's file-transfer
// port. Serves the files of one directory to GET requests on 127.0.0.1 (in
// the namespace of the thread that made it), one connection at a time, and
// records every path asked for.
//
//   actest::HttpFiles srv(dir);       // dir/var/apimage answers "//var/apimage"
//   ... "tftpport" = srv.port() ...
//   EXPECT_EQ(srv.requests(), std::vector<std::string>{"//var/apimage"});
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace actest {

class HttpFiles {
public:
    // Throws std::runtime_error when it cannot listen.
    explicit HttpFiles(std::string dir);
    ~HttpFiles();
    HttpFiles(const HttpFiles &) = delete;
    HttpFiles &operator=(const HttpFiles &) = delete;

    uint16_t port() const { return port_; }
    // The request paths as they arrived, in order.
    std::vector<std::string> requests() const;
    // Answers every file n bytes shorter than it is (length header agreeing).
    void set_short(size_t n) { short_ = n; }
    // Waits this long before answering each request.
    void set_delay(std::chrono::milliseconds d) { delay_ms_ = d.count(); }

private:
    void run();
    void serve(int fd);

    std::string dir_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<size_t> short_{0};
    std::atomic<long long> delay_ms_{0};
    mutable std::mutex mu_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace actest
