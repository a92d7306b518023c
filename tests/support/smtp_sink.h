// A test SMTP server: STARTTLS on one port, TLS from the first byte on
// another, AUTH LOGIN and PLAIN, and a record of every session (the command
// lines as received and the mail text). Its certificate is issued at run
// time by a test authority for one host name.
//
//   actest::TestCerts certs = actest::make_test_certs("smtp.alarm.test");
//   root.write("/etc/ssl/certs/ca-certificates.crt", certs.ca_pem);
//   actest::SmtpSink sink(net.ac_ns(), "127.0.0.1", 25, 465, certs);
//   ASSERT_TRUE(sink.wait_sessions(1, 10s));
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace actest {

// PEM texts of a test authority and of a server certificate (with the host
// as its subject alternative name) and key it issued; valid for a day.
struct TestCerts {
    std::string ca_pem, cert_pem, key_pem;
};
TestCerts make_test_certs(const std::string &host);

class SmtpSink {
public:
    struct Session {
        bool implicit_tls = false;          // came in on the TLS port
        bool tls = false;                   // TLS by the end (STARTTLS or implicit)
        std::vector<std::string> commands;  // lines as received, CRLF cut; the
                                            // mail text is not among them
        std::vector<bool> command_in_tls;   // whether each line came inside TLS
        std::string data;                   // the text after DATA up to the final
                                            // dot line, as received (stuffing kept)
        std::string user, password;         // decoded from AUTH
        bool authenticated = false;
        bool delivered = false;             // DATA ended and was accepted
        bool quit = false;
    };

    // Listens on addr:plain_port and addr:tls_port inside network namespace
    // `ns` (empty: the caller's); throws std::runtime_error when it cannot.
    // Ignores SIGPIPE in the test process (a client may leave mid-write).
    SmtpSink(const std::string &ns, const std::string &addr, uint16_t plain_port, uint16_t tls_port,
             const TestCerts &certs);
    ~SmtpSink();
    SmtpSink(const SmtpSink &) = delete;
    SmtpSink &operator=(const SmtpSink &) = delete;

    // Behaviour, changeable while it runs.
    std::atomic<bool> offer_starttls{true};   // EHLO on the plain port lists STARTTLS
    std::atomic<bool> refuse_auth_plain{false}; // AUTH on the plain port gets 535
    std::atomic<bool> refuse_auth_tls{false};   // AUTH on the TLS port gets 535

    std::vector<Session> sessions();
    // Waits until `n` sessions have ended; false on time-out.
    bool wait_sessions(size_t n, std::chrono::milliseconds timeout);

private:
    void run();
    void serve(int fd, bool implicit_tls);

    int plain_fd_ = -1, tls_fd_ = -1, stop_fd_[2] = {-1, -1};
    void *ctx_ = nullptr; // SSL_CTX
    std::mutex mutex_;
    std::vector<Session> sessions_;
    std::thread thread_;
};

} // namespace actest
