/*
 * Answers HTTP requests over loopback from one background thread: the constructor opens a
 * listening socket and a pipe, and the thread polls both, reading, answering and closing each
 * accepted connection before it takes the next. A byte written to the pipe is the stop signal; it
 * is never read out, so every later poll still sees it. Settings reach the thread through atomics,
 * and the recorded paths are shared under a mutex.
 */
#include "http_files.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace actest {

HttpFiles::HttpFiles(std::string dir) : dir_(std::move(dir))
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        throw std::runtime_error("HttpFiles: socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays zero from the initialisation, so the kernel picks a free one; getsockname()
    // then writes it into the same struct for port_.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("HttpFiles: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(a.sin_port);
    // Started last, because run() uses the socket and the pipe at once.
    thread_ = std::thread([this] { run(); });
}

HttpFiles::~HttpFiles()
{
    // Ends the poll in run() and the waits in write_all() and stream(). The descriptors are closed
    // only after the join, so the thread cannot poll a closed or reused number.
    char c = 0;
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::vector<std::string> HttpFiles::requests() const
{
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

void HttpFiles::run()
{
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0)
            continue;
        // Looked at before the listening socket, so a stop wins over a waiting client.
        if (p[1].revents)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serve(fd);
        ::close(fd);
    }
}

// Waits in poll() and sends without blocking, so a stop is noticed even while the client reads
// nothing. MSG_NOSIGNAL makes a vanished client an error return instead of a SIGPIPE.
bool HttpFiles::write_all(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        pollfd p[2] = {{fd, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 || p[1].revents || (p[0].revents & (POLLERR | POLLHUP)))
            return false;
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

void HttpFiles::stream(int fd, size_t total, long long every_ms)
{
    // Trickling goes byte by byte, otherwise in 64 KiB pieces with the last one cut: a total of
    // 100000 is sent as 65536 and 34464.
    const std::string chunk(every_ms ? 1 : 64 * 1024, 'Z');
    for (size_t done = 0; done < total;) {
        if (every_ms) {
            // Only the client going or the service stopping ends the wait.
            pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, static_cast<int>(every_ms)) != 0)
                return;
        }
        const std::string piece = chunk.substr(0, std::min(chunk.size(), total - done));
        if (!write_all(fd, piece))
            return;
        done += piece.size();
        body_sent_ += piece.size();
    }
}

void HttpFiles::serve(int fd)
{
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0)
            return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        head.append(buf, static_cast<size_t>(n));
    }
    std::istringstream line(head.substr(0, head.find("\r\n")));
    std::string method, path;
    line >> method >> path;
    {
        // Recorded before the delay and the answer, so requests() shows a path while its answer is
        // still held back.
        std::lock_guard<std::mutex> g(mu_);
        requests_.push_back(path);
    }
    if (long long d = delay_ms_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(d));
    // Endless mode wins over trickle mode, and both over the files. With no length header, the
    // client learns the end of the body from the close in run().
    if (const size_t cap = endless_cap_.load()) {
        if (write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n"))
            stream(fd, cap, 0);
        return;
    }
    if (const long long every = trickle_ms_.load()) {
        constexpr size_t kLength = 1000000;
        if (write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                              std::to_string(kLength) + "\r\nConnection: close\r\n\r\n"))
            stream(fd, kLength, every);
        return;
    }
    std::string rel = path;
    while (!rel.empty() && rel[0] == '/')
        rel.erase(0, 1);
    std::string body;
    bool found = false;
    if (method == "GET" && !rel.empty() && rel.find("..") == std::string::npos) {
        std::ifstream f(dir_ + "/" + rel, std::ios::binary);
        struct stat st;
        // Opening a directory as a stream can succeed, hence the check for a regular file.
        if (f && ::stat((dir_ + "/" + rel).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            std::ostringstream ss;
            ss << f.rdbuf();
            body = ss.str();
            found = true;
        }
    }
    if (!found) {
        write_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    const size_t cut = short_.load();
    // A 10-byte file with a cut of 3 goes out as 7 bytes; with a cut of 20 it goes out empty, with
    // length 0.
    body.resize(body.size() > cut ? body.size() - cut : 0);
    write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

} // namespace actest
