/*
 * Plays a mail server with one plain port and one port that speaks TLS from the start, and keeps
 * what each client did as a Session. The constructor loads the certificate, opens both ports and
 * starts a thread that serves one connection at a time. A Session stays local to serve() until its
 * conversation is over and then joins the list under the mutex, where sessions() and
 * wait_sessions() find it. make_test_certs() makes the authority, certificate and key that such a
 * server and its client need, all in memory.
 */
#include "smtp_sink.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "ac_test_support.h"

namespace actest {

namespace {

// Limit in milliseconds for one wait in Conn::line(); it starts anew with each wait, so it does
// not bound a whole conversation.
constexpr int kReadMs = 60000;

// BIO_get_mem_data() hands out a pointer into the BIO's own buffer, so the string must be copied
// before BIO_free().
std::string pem_of(X509 *x)
{
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char *p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

// With no cipher given the key is written unencrypted, so the sink can load it without a
// passphrase.
std::string pem_of(EVP_PKEY *k)
{
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    char *p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

void add_ext(X509 *issuer, X509 *x, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!e)
        throw std::runtime_error("test certificate: extension");
    // X509_add_ext() stores a copy, so the extension is still ours to free.
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
}

// Without an issuer the result is a self-signed authority; with one it is a server certificate for
// the host name `cn`, signed by issuer_key. The caller frees the result.
X509 *make_cert(EVP_PKEY *key, const char *cn, long serial, X509 *issuer, EVP_PKEY *issuer_key)
{
    X509 *x = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Valid from one hour ago until one day ahead, so a clock slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(issuer ? issuer : x));
    X509 *iss = issuer ? issuer : x;
    add_ext(iss, x, NID_subject_key_identifier, "hash");
    if (!issuer) {
        add_ext(iss, x, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(iss, x, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(iss, x, NID_basic_constraints, "critical,CA:FALSE");
        // Copied from the issuer's subject key identifier, so the issuer must already carry that
        // extension.
        add_ext(iss, x, NID_authority_key_identifier, "keyid");
        add_ext(iss, x, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_ext(iss, x, NID_ext_key_usage, "serverAuth");
        // TLS clients match the host name against this entry.
        add_ext(iss, x, NID_subject_alt_name, (std::string("DNS:") + cn).c_str());
    }
    // Signed last, because the signature covers everything set above.
    if (X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256()) == 0)
        throw std::runtime_error("test certificate: sign");
    return x;
}

// One client connection, plain or inside TLS.
struct Conn {
    int fd;
    SSL *ssl = nullptr;
    // Bytes received but not yet handed out as lines; kept between calls, since one read may bring
    // several lines.
    std::string buf;

    bool send_text(const std::string &s)
    {
        if (ssl)
            return SSL_write(ssl, s.data(), static_cast<int>(s.size())) == static_cast<int>(s.size());
        return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // A line without its CRLF; false on time-out or end.
    bool line(std::string *out)
    {
        for (;;) {
            size_t e = buf.find("\r\n");
            if (e != std::string::npos) {
                *out = buf.substr(0, e);
                // If one read brings "EHLO a" and "QUIT" with their line ends, the first call
                // returns "EHLO a" and the next returns "QUIT" without touching the socket.
                buf.erase(0, e + 2);
                return true;
            }
            // Decrypted bytes may already wait inside the SSL object while the socket has nothing
            // to read; polling then would stall until the time-out.
            if (!(ssl && SSL_pending(ssl) > 0)) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, kReadMs) != 1)
                    return false;
            }
            char b[4096];
            int n = ssl ? SSL_read(ssl, b, sizeof b) : static_cast<int>(::recv(fd, b, sizeof b, 0));
            if (n <= 0)
                return false;
            buf.append(b, static_cast<size_t>(n));
        }
    }
};

std::string b64_decode(const std::string &in)
{
    std::string out(in.size(), '\0');
    // The count returned includes padding as zero bytes: "YQ==" gives 3, and taking off its two
    // '=' leaves the one byte "a".
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(in.size()));
    if (n < 0)
        return "";
    size_t pad = 0;
    for (size_t i = in.size(); i > 0 && in[i - 1] == '='; i--)
        pad++;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

int listen_on(const std::string &addr, uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0) {
        // Taken before close(), which may change errno.
        std::string e = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("SmtpSink: listen on " + addr + ":" + std::to_string(port) + ": " + e);
    }
    return fd;
}

} // namespace

// The authority signs the server certificate with its own key. That key is not returned, so
// nothing further can be issued under this authority.
TestCerts make_test_certs(const std::string &host)
{
    EVP_PKEY *ca_key = EVP_EC_gen("P-256");
    EVP_PKEY *key = EVP_EC_gen("P-256");
    if (!ca_key || !key)
        throw std::runtime_error("test certificate: key");
    X509 *ca = make_cert(ca_key, "alarm test authority", 1, nullptr, nullptr);
    X509 *cert = make_cert(key, host.c_str(), 2, ca, ca_key);
    TestCerts c{pem_of(ca), pem_of(cert), pem_of(key)};
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
    return c;
}

SmtpSink::SmtpSink(const std::string &ns, const std::string &addr, uint16_t plain_port, uint16_t tls_port,
                   const TestCerts &certs)
{
    // TLS writes to a client that went away must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    BIO *cb = BIO_new_mem_buf(certs.cert_pem.data(), static_cast<int>(certs.cert_pem.size()));
    BIO *kb = BIO_new_mem_buf(certs.key_pem.data(), static_cast<int>(certs.key_pem.size()));
    X509 *cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    // The context takes its own references to the certificate and key, so both are released below
    // whether or not this worked; the free functions accept null.
    bool ok = ctx && cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cb);
    BIO_free(kb);
    if (!ok) {
        SSL_CTX_free(ctx);
        throw std::runtime_error("SmtpSink: TLS context");
    }
    ctx_ = ctx;
    {
        // Held only while the sockets are made: a socket stays in the network namespace it was
        // created in, so the serving thread need not enter it. An empty `ns` opens them in the
        // caller's own.
        std::unique_ptr<NetPair::Enter> in;
        if (!ns.empty())
            in = std::make_unique<NetPair::Enter>(ns);
        plain_fd_ = listen_on(addr, plain_port);
        tls_fd_ = listen_on(addr, tls_port);
    }
    if (::pipe2(stop_fd_, O_CLOEXEC) != 0)
        throw std::runtime_error("SmtpSink: pipe");
    thread_ = std::thread([this] { run(); });
}

SmtpSink::~SmtpSink()
{
    // Wakes the poll in run(). The join comes before the closes and SSL_CTX_free(), since serve()
    // may still be using the descriptors and the context.
    char b = 0;
    ssize_t ignored = ::write(stop_fd_[1], &b, 1);
    (void)ignored;
    if (thread_.joinable())
        thread_.join();
    for (int fd : {plain_fd_, tls_fd_, stop_fd_[0], stop_fd_[1]})
        if (fd >= 0)
            ::close(fd);
    SSL_CTX_free(static_cast<SSL_CTX *>(ctx_));
}

void SmtpSink::run()
{
    for (;;) {
        pollfd p[3] = {{plain_fd_, POLLIN, 0}, {tls_fd_, POLLIN, 0}, {stop_fd_[0], POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[2].revents)
            return;
        for (int i = 0; i < 2; i++) {
            if (!p[i].revents)
                continue;
            int fd = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // Index 1 is the TLS port, where the handshake comes before the greeting.
                serve(fd, i == 1);
                ::close(fd);
            }
        }
    }
}

// Holds one conversation from greeting to end. Every way out passes through finish(), so each
// connection served adds exactly one Session, even when its handshake fails or the client leaves
// midway.
void SmtpSink::serve(int fd, bool implicit_tls)
{
    Session s;
    s.implicit_tls = implicit_tls;
    Conn c{fd, nullptr, {}};
    auto start_tls = [&]() {
        c.ssl = SSL_new(static_cast<SSL_CTX *>(ctx_));
        SSL_set_fd(c.ssl, fd);
        if (SSL_accept(c.ssl) != 1) {
            SSL_free(c.ssl);
            // Reset so that finish() does not free the object a second time.
            c.ssl = nullptr;
            return false;
        }
        s.tls = true;
        return true;
    };
    auto finish = [&]() {
        if (c.ssl) {
            SSL_shutdown(c.ssl);
            SSL_free(c.ssl);
        }
        std::lock_guard<std::mutex> hold(mutex_);
        sessions_.push_back(s);
    };
    if (implicit_tls && !start_tls())
        return finish();
    c.send_text("220 smtp.alarm.test ESMTP test sink\r\n");
    std::string l;
    // Both lists grow together, so entry i of one belongs to entry i of the other. The STARTTLS
    // line itself is noted as outside TLS, because it is recorded before the handshake.
    auto record = [&](const std::string &line) {
        s.commands.push_back(line);
        s.command_in_tls.push_back(c.ssl != nullptr);
    };
    // Chosen by port, not by whether TLS is on: a plain-port connection upgraded with STARTTLS
    // still follows refuse_auth_plain. Read at each attempt, so a test may switch it meanwhile.
    auto refuse_auth = [&]() { return implicit_tls ? refuse_auth_tls.load() : refuse_auth_plain.load(); };
    while (c.line(&l)) {
        record(l);
        // A line without a space is taken whole, as find() then returns npos. The verb is raised
        // to upper case because SMTP commands ignore case.
        std::string verb = l.substr(0, l.find(' '));
        for (char &ch : verb)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        if (verb == "EHLO") {
            std::string r = "250-smtp.alarm.test\r\n";
            // STARTTLS is offered only on the plain port and only before the upgrade; AUTH is
            // announced only once TLS is on.
            if (!implicit_tls && !c.ssl && offer_starttls)
                r += "250-STARTTLS\r\n";
            if (c.ssl)
                r += "250-AUTH PLAIN LOGIN\r\n";
            c.send_text(r + "250 8BITMIME\r\n");
        } else if (verb == "HELO") {
            c.send_text("250 smtp.alarm.test\r\n");
        } else if (verb == "STARTTLS") {
            // Sent in plain text, since the client starts its handshake only after this answer.
            c.send_text("220 go ahead\r\n");
            if (!start_tls())
                break;
        } else if (verb == "AUTH") {
            // "AUTH PLAIN abc" leaves "PLAIN abc" here, hence mechanism "PLAIN" and argument
            // "abc". Without an argument the client is prompted for it below.
            std::string rest = l.size() > 5 ? l.substr(5) : "";
            std::string mech = rest.substr(0, rest.find(' '));
            std::string arg = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
            for (char &ch : mech)
                ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            if (refuse_auth()) {
                c.send_text("535 5.7.8 authentication refused\r\n");
                continue;
            }
            if (mech == "LOGIN") {
                // The user name may come on the AUTH line itself; the password is read from a line
                // of its own in either case.
                if (arg.empty()) {
                    c.send_text("334 VXNlcm5hbWU6\r\n");
                    if (!c.line(&arg))
                        break;
                    record(arg);
                }
                s.user = b64_decode(arg);
                c.send_text("334 UGFzc3dvcmQ6\r\n");
                std::string p;
                if (!c.line(&p))
                    break;
                record(p);
                s.password = b64_decode(p);
            } else if (mech == "PLAIN") {
                if (arg.empty()) {
                    c.send_text("334 \r\n");
                    if (!c.line(&arg))
                        break;
                    record(arg);
                }
                std::string d = b64_decode(arg);
                // The decoded text is an optional identity, a zero byte, the user, a zero byte and
                // the password. With an empty identity, user "bob" and password "pw", a is 0 and b
                // is 4, so three bytes from 1 give the user.
                size_t a = d.find('\0'), b = d.find('\0', a + 1);
                if (a == std::string::npos || b == std::string::npos) {
                    c.send_text("501 bad\r\n");
                    continue;
                }
                s.user = d.substr(a + 1, b - a - 1);
                s.password = d.substr(b + 1);
            } else {
                c.send_text("504 unknown mechanism\r\n");
                continue;
            }
            // Refused, malformed and unknown attempts have left by `continue`, so only a completed
            // exchange gets here. The credentials are not judged, only kept for the test to
            // compare.
            s.authenticated = true;
            c.send_text("235 2.7.0 accepted\r\n");
        } else if (verb == "MAIL" || verb == "RCPT" || verb == "RSET" || verb == "NOOP") {
            c.send_text("250 ok\r\n");
        } else if (verb == "DATA") {
            c.send_text("354 go ahead\r\n");
            std::string d;
            bool ended = false;
            while (c.line(&d)) {
                // A lone dot ends the message. Other lines are stored as they came, so a dot
                // doubled by the client stays doubled. They are not recorded as commands, and a
                // second message in the same session is appended to the first.
                if (d == ".") {
                    ended = true;
                    break;
                }
                s.data += d + "\r\n";
            }
            if (!ended)
                break;
            // Set only after the closing dot; a client that leaves earlier keeps its partial data
            // with this still false.
            s.delivered = true;
            c.send_text("250 queued\r\n");
        } else if (verb == "QUIT") {
            s.quit = true;
            c.send_text("221 bye\r\n");
            break;
        } else {
            c.send_text("500 unknown command\r\n");
        }
    }
    finish();
}

std::vector<SmtpSink::Session> SmtpSink::sessions()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return sessions_;
}

bool SmtpSink::wait_sessions(size_t n, std::chrono::milliseconds timeout)
{
    // Counts finished conversations, so a client that is still connected is not included yet.
    return wait_until([&] { return sessions().size() >= n; }, timeout);
}

} // namespace actest
