/*
 * The SMTP client of the alarm mail: one dialogue with the account's server
 * on port 25 per mail (housekeeping thread only).
 *
 * EHLO, then STARTTLS when the server offers it (the certificate is checked
 * against the platform's trust file and must name the server), EHLO again
 * and AUTH LOGIN inside TLS. A server that offers no STARTTLS is not given
 * the password: the dialogue fails and the caller sends by msmtp over TLS.
 * A server that refuses EHLO gets HELO and the mail without authentication,
 * which sends no credentials either.
 */
#include "mail_alarm.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "ac_env.h"
#include "acwtp.h"
#include "pc_alarm.h"

namespace {

// The values index conf_commands, so both lists must keep the same order. HELO as the lowest and
// STARTTLS as the highest also bound the range send_command accepts; a new command has to fall
// between them.
enum { HELO, EHLO, AUTH_LOGIN, MAIL, RCPT, DATA, QUIT, STARTTLS };

// The entries that take an argument end in a blank or a colon, because send_command joins the
// argument directly: "EHLO " plus a host, "MAIL FROM:" plus "<address>".
const char *const conf_commands[] = {"HELO ", "EHLO ", "AUTH LOGIN ", "MAIL FROM:", "RCPT TO:", "DATA", "QUIT",
                                     "STARTTLS"};

// One row of the expected answers: get_response compares the server's code with `code` and prints
// `error` to stderr when they differ.
struct response {
    int code;
    const char *error;
};
/* Indexed by the number each step passes; the last row is STARTTLS's. */
const response response_table[] = {
    {250, "SMTP Server error"},
    {220, "SMTP Server not available"},
    {334, "SMTP auth login/plain error"},
    {235, "Autherntication error"},
    {354, "SMTP Server not ready for data"},
    {221, "SMTP Server didn't terminate session"},
    {220, "SMTP Server refused STARTTLS"},
};
// Row numbers of response_table, to be kept in step with it. RESP_READY and RESP_TLS both expect
// 220 but are separate rows, so that each has its own error text.
enum { RESP_OK = 0, RESP_READY = 1, RESP_AUTH = 2, RESP_AUTH_OK = 3, RESP_DATA = 4, RESP_BYE = 5, RESP_TLS = 6 };

constexpr const char *kPort = "25";
// Bounds the connect, each whole reply and, through the socket timeouts, a single blocking read or
// write of the TLS handshake.
constexpr int kReplyWaitMs = 10000;
constexpr size_t kReplyMax = 8192; /* a whole reply, multi-line included */
// The most that one SSL_write or send is given; longer texts go out in several pieces.
constexpr size_t kSendPiece = 4356;
constexpr size_t kHeadLen = 512;

const char table64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* The one connection of the client: the socket and, after STARTTLS, its
 * TLS session. */
struct smtp_conn {
    // -1 means no socket; smtpDisconnect relies on it to decide whether there is something to
    // close.
    int fd = -1;
    SSL_CTX *ctx = nullptr;
    // Null while the dialogue is in clear. Once it is set, sendRequest and readResponse go through
    // TLS instead of the bare socket.
    SSL *ssl = nullptr;
    std::string reply; /* the last complete reply */
};

int client_sockfd = -1;

// Releases whatever the dialogue got as far as creating, so it serves after a failure at any step.
// The TLS session goes first, because SSL_shutdown still writes its closing notice to the socket;
// SSL_set_fd leaves closing the descriptor to the caller, hence the close at the end.
void smtpDisconnect(smtp_conn *c)
{
    if (c->ssl) {
        SSL_shutdown(c->ssl);
        SSL_free(c->ssl);
        c->ssl = nullptr;
    }
    if (c->ctx) {
        SSL_CTX_free(c->ctx);
        c->ctx = nullptr;
    }
    if (c->fd >= 0)
        close(c->fd);
    c->fd = -1;
    client_sockfd = -1;
}

void print_tls_error(const char *what)
{
    char buf[256];
    // OpenSSL's queue is asked first; when it is empty the failure came from a system call, and
    // errno is the only explanation left.
    unsigned long e = ERR_get_error();
    if (e)
        ERR_error_string_n(e, buf, sizeof buf);
    else
        snprintf(buf, sizeof buf, "%s", strerror(errno));
    AC_ERR("%s: %s\n", what, buf);
    // Leftover entries would otherwise be taken for the cause of a later failure.
    ERR_clear_error();
}

/* What is left of `wait_ms` milliseconds counted from `start` (monotonic);
 * 0 when nothing is. */
int ms_left(const struct timespec &start, int wait_ms)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and then corrects the seconds. From 5.9 s to 7.1 s it is
    // 2 * 1000 - 800 = 1200 ms spent, which leaves 8800 of 10000. The result is not allowed below
    // 0, since poll takes a negative timeout as "wait for ever".
    long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    return spent >= wait_ms ? 0 : wait_ms - static_cast<int>(spent);
}

/*
 * Connects within `wait_ms`, like a reply: a server that drops the SYNs
 * would otherwise hold the housekeeping tick for the kernel's minutes of
 * retries. 0, or the error (ETIMEDOUT when the time ran out); the socket is
 * blocking again afterwards.
 */
int connect_within(int fd, const struct sockaddr *addr, socklen_t len, int wait_ms)
{
    // The original flags are kept so that exactly these can be put back once the connection
    // stands. On an error they are not restored; do_connect closes the socket then.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    int err = 0;
    if (connect(fd, addr, len) != 0) {
        err = errno;
        // EINPROGRESS is the normal answer of a non-blocking connect: the handshake goes on in the
        // kernel and poll reports its end as writability.
        if (err == EINPROGRESS) {
            struct timespec start;
            clock_gettime(CLOCK_MONOTONIC, &start);
            for (;;) {
                struct pollfd p = {fd, POLLOUT, 0};
                // Computed anew in each round, so that signals interrupting poll do not extend the
                // total wait.
                const int left = ms_left(start, wait_ms);
                int r = left == 0 ? 0 : poll(&p, 1, left);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r < 0) {
                    err = errno;
                } else if (r == 0) {
                    err = ETIMEDOUT;
                } else {
                    // A socket also turns writable when the connection was refused. SO_ERROR tells
                    // the two apart: it puts 0 into err on success, or the reason for the failure.
                    socklen_t n = sizeof err;
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0)
                        err = errno;
                }
                break;
            }
        }
    }
    if (err == 0 && fcntl(fd, F_SETFL, flags) != 0)
        err = errno;
    return err;
}

int do_connect(smtp_conn *c, const char *host, const char *port)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Either IPv4 or IPv6, whichever the resolver lists first; the socket is then made for that
    // entry's family.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    if (int rc = getaddrinfo(host, port, &hints, &res); rc != 0 || !res) {
        AC_ERR("connect error: %s: %s\n", host, gai_strerror(rc));
        return -1;
    }
    c->fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    if (c->fd < 0) {
        AC_ERR("create socker error %s\n", strerror(errno));
        freeaddrinfo(res);
        return -1;
    }
    // The address lies inside the resolver's list, so the list may be freed only after this call.
    int err = connect_within(c->fd, res->ai_addr, res->ai_addrlen, kReplyWaitMs);
    freeaddrinfo(res);
    if (err != 0) {
        if (err == ETIMEDOUT)
            AC_ERR("connect error %s: no answer within %d s\n", host, kReplyWaitMs / 1000);
        else
            AC_ERR("connect error %s: %s\n", host, strerror(err));
        close(c->fd);
        c->fd = -1;
        return -1;
    }
    /* The TLS handshake blocks on the socket: bound it like a reply. */
    struct timeval tv = {kReplyWaitMs / 1000, 0};
    setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(c->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    client_sockfd = c->fd;
    return c->fd;
}

// Sends the whole text or fails: returns len, or -1 on an error and also for a null or empty text.
// Callers with a possibly empty text must test for that first, as transmit_message does with the
// body.
int sendRequest(smtp_conn *c, const char *text, size_t len)
{
    if (!text || len == 0)
        return -1;
    size_t off = 0;
    while (off < len) {
        // `off` moves only after a successful write, so a retry repeats the same pointer and
        // length, as SSL_write requires by default.
        size_t piece = len - off < kSendPiece ? len - off : kSendPiece;
        ssize_t n;
        if (c->ssl) {
            int w = SSL_write(c->ssl, text + off, static_cast<int>(piece));
            if (w <= 0) {
                int e = SSL_get_error(c->ssl, w);
                if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ)
                    continue;
                print_tls_error("send over TLS failed");
                return -1;
            }
            n = w;
        } else {
            // Without MSG_NOSIGNAL a connection closed by the server would raise SIGPIPE; with it
            // the send just fails with EPIPE.
            n = send(c->fd, text + off, piece, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                AC_ERR("send failed: %s\n", strerror(errno));
                return -1;
            }
        }
        off += static_cast<size_t>(n);
    }
    return static_cast<int>(len);
}

/* One read of what the server sent, waiting up to the rest of `deadline_ms`. */
ssize_t readResponse(smtp_conn *c, char *buf, size_t size, int wait_ms)
{
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll could wait
    // for the full time although data is at hand.
    if (!(c->ssl && SSL_pending(c->ssl) > 0)) {
        struct pollfd p = {c->fd, POLLIN, 0};
        int r;
        while ((r = poll(&p, 1, wait_ms)) < 0 && errno == EINTR) {
        }
        if (r == 0) {
            AC_ERR("Timeout(%d) while trying to read from SMTP server\n", kReplyWaitMs / 1000);
            return -1;
        }
        if (r < 0)
            return -1;
    }
    ssize_t n;
    if (c->ssl) {
        int r = SSL_read(c->ssl, buf, static_cast<int>(size));
        n = r > 0 ? r : -1;
    } else {
        while ((n = recv(c->fd, buf, size, 0)) < 0 && errno == EINTR) {
        }
    }
    // A recv of 0 means the server closed the connection; in the middle of a reply that counts as
    // an error too.
    if (n <= 0)
        AC_ERR("error recv()ing reply\n");
    return n;
}

/* Whether `reply` holds a complete reply: its last line is "ddd " or "ddd". */
bool reply_complete(const std::string &reply)
{
    if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0)
        return false;
    // The search starts before the final line end and so finds the one that closes the previous
    // line. In "250-a\r\n250 ok\r\n" (15 bytes) it finds offset 5, the last line starts at 7 and
    // is 6 long, and the blank at offset 10 marks the reply as complete. A '-' there would mean
    // that more lines follow.
    size_t start = reply.rfind("\r\n", reply.size() - 3);
    start = start == std::string::npos ? 0 : start + 2;
    size_t len = reply.size() - 2 - start;
    return len == 3 || (len > 3 && reply[start + 3] == ' ');
}

/*
 * Reads one whole reply (all lines of a multi-line one) within 10 seconds
 * and compares its code with the expected one. The bytes read, or -1.
 */
int get_response(smtp_conn *c, int index)
{
    c->reply.clear();
    // One clock for the whole reply: a server that sends it in small portions does not get a fresh
    // 10 seconds with each.
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    char buf[1024];
    while (!reply_complete(c->reply)) {
        ssize_t n = readResponse(c, buf, sizeof buf - 1, ms_left(start, kReplyWaitMs));
        // The size limit keeps a server that never ends its reply from filling memory.
        if (n <= 0 || c->reply.size() + static_cast<size_t>(n) > kReplyMax) {
            AC_ERR("readResponse failed\n");
            return -1;
        }
        c->reply.append(buf, static_cast<size_t>(n));
    }
    int code = 0;
    // A character that is not a digit counts as 0, so "2x0" becomes 200 and fails the comparison.
    // The comparison is for the exact code, not just its first digit.
    for (int i = 0; i < 3; i++)
        code = code * 10 + (c->reply[i] >= '0' && c->reply[i] <= '9' ? c->reply[i] - '0' : 0);
    if (code != response_table[index].code) {
        fprintf(stderr, "%s\n", response_table[index].error);
        return -1;
    }
    return static_cast<int>(c->reply.size());
}

// Builds a command from its table text and `arg` formatted by `fmt`, and sends it in one go. A
// command outside the enum, such as -1, adds no table text, so only the argument goes out;
// smtpSetAuthLogin sends the password line that way. Account data belongs in `arg`, not in `fmt`,
// where a '%' would be interpreted.
int send_command(smtp_conn *c, int command, const char *fmt, const char *arg)
{
    char text[1024];
    int len = snprintf(text, sizeof text, "%s", command >= HELO && command <= STARTTLS ? conf_commands[command] : "");
    int more = snprintf(text + len, sizeof text - static_cast<size_t>(len), fmt, arg);
    // snprintf returns the length it would have needed, so a text that does not fit is noticed
    // here and not sent in a truncated form.
    if (more < 0 || static_cast<size_t>(len + more) >= sizeof text)
        return -1;
    return sendRequest(c, text, static_cast<size_t>(len + more));
}

// Looks through the EHLO reply line by line for the STARTTLS keyword, in any letter case.
bool offers_starttls(const std::string &reply)
{
    size_t pos = 0;
    while (pos < reply.size()) {
        size_t end = reply.find("\r\n", pos);
        if (end == std::string::npos)
            end = reply.size();
        // Each line opens with a three-digit code and a separator, so the keyword starts at offset
        // 4 and "250-STARTTLS" is exactly 12 long. Anything longer must have a blank at offset 12;
        // "250-STARTTLSX" is another keyword.
        if (end - pos >= 12 && strncasecmp(reply.c_str() + pos + 4, "STARTTLS", 8) == 0 &&
            (end - pos == 12 || reply[pos + 12] == ' '))
            return true;
        pos = end + 2;
    }
    return false;
}

// The server speaks first: its 220 greeting has to be read before any command is sent, or the
// later replies would be matched to the wrong commands.
int smtpConnect(smtp_conn *c, const char *host)
{
    if (do_connect(c, host, kPort) < 0) {
        AC_ERR("connect to the smtp server error!\n");
        return -1;
    }
    if (get_response(c, RESP_READY) < 0) {
        AC_ERR("smtp connect error.\n");
        return -1;
    }
    return 0;
}

int smtpEhlo(smtp_conn *c, const char *host)
{
    if (send_command(c, EHLO, "%s\r\n", host) < 0)
        return -1;
    return get_response(c, RESP_OK);
}

int smtpHelo(smtp_conn *c, const char *host)
{
    if (send_command(c, HELO, "%s\r\n", host) < 0)
        return -1;
    return get_response(c, RESP_OK);
}

/* STARTTLS and the handshake, the server checked by the trust file and its
 * name. */
int smtpStartTls(smtp_conn *c, const char *host)
{
    // The handshake may begin only after the server's 220, which is still sent in clear. On the
    // error paths below, what has been created stays in `c` for smtpDisconnect to release.
    if (send_command(c, STARTTLS, "%s", "\r\n") < 0 || get_response(c, RESP_TLS) < 0)
        return -1;
    c->ctx = SSL_CTX_new(TLS_client_method());
    if (!c->ctx) {
        print_tls_error("TLS context failed");
        return -1;
    }
    SSL_CTX_set_min_proto_version(c->ctx, TLS1_2_VERSION);
    // With SSL_VERIFY_PEER a certificate that fails the check ends the handshake; a client's
    // default would be to go on regardless.
    SSL_CTX_set_verify(c->ctx, SSL_VERIFY_PEER, nullptr);
    const std::string trust = ac_path(MAIL_TRUST_FILE);
    if (SSL_CTX_load_verify_locations(c->ctx, trust.c_str(), nullptr) != 1) {
        print_tls_error("trust file of the mail server's check unreadable");
        return -1;
    }
    c->ssl = SSL_new(c->ctx);
    // The host name is set twice for different purposes: SSL_set_tlsext_host_name tells the server
    // which certificate to present, SSL_set1_host makes the verification compare the certificate
    // with that name. Without the second, a valid certificate for some other host would pass.
    if (!c->ssl || SSL_set_fd(c->ssl, c->fd) != 1 || SSL_set_tlsext_host_name(c->ssl, host) != 1 ||
        SSL_set1_host(c->ssl, host) != 1) {
        print_tls_error("TLS session failed");
        return -1;
    }
    if (SSL_connect(c->ssl) != 1) {
        // To be read before the session is freed; it separates a rejected certificate from other
        // handshake failures.
        long v = SSL_get_verify_result(c->ssl);
        if (v != X509_V_OK)
            AC_ERR("the mail server %s is not trusted: %s\n", host, X509_verify_cert_error_string(v));
        print_tls_error("TLS handshake with the mail server failed");
        // Freed here and set to null so that smtpDisconnect does not call SSL_shutdown on a
        // session whose handshake failed.
        SSL_free(c->ssl);
        c->ssl = nullptr;
        return -1;
    }
    return 0;
}

// AUTH LOGIN in two rounds: the user name goes along with the command in base64 and is answered by
// 334, then the password goes alone on its line and is answered by 235. Base64 hides nothing, so
// this must run only after smtpStartTls has succeeded.
int smtpSetAuthLogin(smtp_conn *c, const char *user, const char *password)
{
    char b64[128];
    base64Encode(user, b64, sizeof b64);
    if (send_command(c, AUTH_LOGIN, "%s\r\n", b64) < 0 || get_response(c, RESP_AUTH) < 0)
        return -1;
    base64Encode(password, b64, sizeof b64);
    int ret = send_command(c, -1, "%s\r\n", b64);
    // Wiped before the result is looked at, so that both outcomes pass through it. A plain memset
    // of a buffer not used again could be optimised away.
    explicit_bzero(b64, sizeof b64);
    if (ret < 0)
        return -1;
    return get_response(c, RESP_AUTH_OK);
}

int smtpSetMailForm(smtp_conn *c, const char *from)
{
    if (send_command(c, MAIL, "<%s>\r\n", from) < 0)
        return -1;
    return get_response(c, RESP_OK);
}

int smtpSetRcpt(smtp_conn *c, const char *to)
{
    if (send_command(c, RCPT, "<%s>\r\n", to) < 0)
        return -1;
    return get_response(c, RESP_OK);
}

int smtpStartData(smtp_conn *c)
{
    if (send_command(c, DATA, "%s", "\r\n") < 0)
        return -1;
    return get_response(c, RESP_DATA);
}

int smtpEndData(smtp_conn *c)
{
    // The leading line end closes a last body line that has none, so that the dot stands alone on
    // its line, which is what ends the mail.
    if (sendRequest(c, "\r\n.\r\n", 5) < 0)
        return -1;
    return get_response(c, RESP_OK);
}

int smtpQuit(smtp_conn *c)
{
    if (send_command(c, QUIT, "%s", "\r\n") < 0)
        return -1;
    return get_response(c, RESP_BYE);
}

// Runs the dialogue in its fixed order and returns 1 only when every step, QUIT included, got the
// expected code; otherwise 0. Each step must succeed before the next is sent, and every exit after
// the connection attempt goes through smtpDisconnect.
int transmit_message(const MAIL_INFO_SMTP *info, const std::string &body)
{
    const char *host = info->server_host;
    // A host name of four characters or fewer, the empty one included, ends here without a
    // connection or a log line.
    if (strlen(host) <= 4)
        return 0;
    // The account's fields are put into command and header lines as they are; a line end inside
    // one would start a further command, so the check comes before the connection.
    if (!mail_account_ok(info)) {
        AC_ERR("mail account of %s holds a control character or an option: not used\n",
               alarm_printable(info->mail_file_path).c_str());
        return 0;
    }
    smtp_conn c;
    // Common exit of the failed steps: logs the line if there is one, releases the connection and
    // yields the 0 to return. No QUIT is sent on this way.
    auto fail = [&](const char *line) {
        if (line)
            AC_ERR("%s\n", line);
        smtpDisconnect(&c);
        return 0;
    };
    if (smtpConnect(&c, host) < 0)
        return fail(nullptr);
    if (smtpEhlo(&c, host) < 0) {
        if (smtpHelo(&c, host) < 0)
            return fail("smtpInit command error.");
    } else {
        if (!offers_starttls(c.reply))
            return fail("the mail server offers no STARTTLS: the password is not sent in clear");
        if (smtpStartTls(&c, host) < 0)
            return fail("smtpStartTls command error.");
        // The server starts afresh after the handshake, so the client has to introduce itself
        // again before AUTH.
        if (smtpEhlo(&c, host) < 0)
            return fail("smtpEhlo command error.");
        if (smtpSetAuthLogin(&c, info->user_name, info->user_password) < 0)
            return fail("smtpSetAuthLogin command error.");
    }
    if (smtpSetMailForm(&c, info->from_mail) < 0)
        return fail("smtpSetMailForm command error.");
    if (smtpSetRcpt(&c, info->to_mail) < 0)
        return fail("smtpSetRcpt command error.");
    if (smtpStartData(&c) < 0)
        return fail("smtpStartData command error.");
    const std::string head = smtp_mail_head(info, ac_time());
    if (sendRequest(&c, head.data(), head.size()) < 0)
        return fail("smtpSendHead command error.");
    const std::string stuffed = smtp_body_stuffed(body);
    // sendRequest reports an empty text as an error, so an empty body is skipped and the mail
    // consists of its head alone.
    if (!stuffed.empty() && sendRequest(&c, stuffed.data(), stuffed.size()) < 0)
        return fail("smtpSendBody command error.");
    if (smtpEndData(&c) < 0)
        return fail("smtpEndData command error.");
    if (smtpQuit(&c) < 0)
        return fail("smtpQuit command error.");
    smtpDisconnect(&c);
    return 1;
}

} // namespace

// Encodes three bytes at a time into four characters, with '=' filling up the last group. For
// "ab", v is 0x616200, its 6-bit groups are 24, 22 and 8, and the result is "YWI=".
void base64Encode(const char *text, char *out, size_t out_size)
{
    size_t len = strlen(text), o = 0;
    // A group is written only if its four characters and the final NUL still fit, so the output is
    // cut at a whole group: a buffer of 128 holds at most 124 characters, from 93 bytes of input.
    for (size_t i = 0; i < len && o + 5 <= out_size; i += 3) {
        uint32_t v = static_cast<uint8_t>(text[i]) << 16;
        if (i + 1 < len)
            v |= static_cast<uint8_t>(text[i + 1]) << 8;
        if (i + 2 < len)
            v |= static_cast<uint8_t>(text[i + 2]);
        out[o++] = table64[(v >> 18) & 63];
        out[o++] = table64[(v >> 12) & 63];
        out[o++] = i + 1 < len ? table64[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < len ? table64[v & 63] : '=';
    }
    if (out_size)
        out[o] = '\0';
}

std::string smtp_mail_head(const MAIL_INFO_SMTP *info, time_t now)
{
    struct tm tm;
    localtime_r(&now, &tm);
    char local[64], date[64];
    strftime(local, sizeof local, "%x %X", &tm);
    strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S %Z", &tm);
    // The first empty line ends the headers; the second already belongs to the text and sets the
    // body off by one line.
    std::string head = std::string("Subject: ") + info->subject + ", " + local + "\r\nFrom: \"" + info->user_name +
                       "\" <" + info->from_mail + ">\r\nTo: " + info->to_mail + "\r\nDate: " + date +
                       "\r\nContent-Type: text/plain\r\n\r\n\r\n";
    if (head.size() > kHeadLen - 1)
        head.resize(kHeadLen - 1);
    return head;
}

// Prepares the body for DATA: every line ends in "\r\n", and a dot at the start of a line is
// doubled, since a line with a single dot would end the mail early; the receiving server removes
// the extra dot. ".a\nb" becomes "..a\r\nb".
std::string smtp_body_stuffed(const std::string &body)
{
    std::string out;
    out.reserve(body.size() + body.size() / 16 + 2);
    bool line_start = true;
    for (size_t i = 0; i < body.size(); i++) {
        char ch = body[i];
        if (line_start && ch == '.')
            out += '.';
        // Only a bare '\n' gets a '\r' put before it; an existing "\r\n" passes unchanged.
        if (ch == '\n' && (i == 0 || body[i - 1] != '\r'))
            out += '\r';
        out += ch;
        line_start = ch == '\n';
    }
    return out;
}

// Returns 1 when the server accepted the mail and closed the dialogue properly, 0 for any failure
// and for a null account.
int smtp_mail(const MAIL_INFO_SMTP *info, const std::string &body)
{
    if (!info)
        return 0;
    return transmit_message(info, body);
}
