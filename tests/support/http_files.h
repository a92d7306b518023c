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
    // Answers every request with a body of filler bytes and no length, that
    // ends only after `cap` bytes (or when the client goes): a file far
    // larger than any order announced. 0 serves the files again.
    void set_endless(size_t cap) { endless_cap_ = cap; }
    // Answers every request with a length header, then one filler byte
    // each `every` until the client goes: a server that trickles. 0 serves
    // the files again.
    void set_trickle(std::chrono::milliseconds every) { trickle_ms_ = every.count(); }
    // Body bytes written so far, over all requests.
    size_t body_sent() const { return body_sent_; }

private:
    void run();
    void serve(int fd);
    // Streams filler bytes: `total` of them, one each `every_ms` when not 0;
    // ends early when the client goes or the service stops.
    void stream(int fd, size_t total, long long every_ms);
    bool write_all(int fd, const std::string &s);

    std::string dir_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<size_t> short_{0};
    std::atomic<long long> delay_ms_{0};
    std::atomic<size_t> endless_cap_{0};
    std::atomic<long long> trickle_ms_{0};
    std::atomic<size_t> body_sent_{0};
    mutable std::mutex mu_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace actest
