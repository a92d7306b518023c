/*
 * Process-wide pieces shared by the daemons (acwtp_process.h): sequence
 * counter, signal handlers, port isolation.
 */
#include "acwtp_process.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "ac_env.h"
#include "cfm.h"
#include "libcommon.h"

namespace {

// Hands out wrapping sequence numbers, handles process signals and sets the port isolation of the
// switch. acwtp_install_signals binds the handlers, and start_orderly_stop adds the thread that
// makes a stop orderly. After that a stop signal takes two steps: the handler stores its number
// and writes a byte to a pipe, then the thread wakes, logs, drains and exits. Until the pipe is
// published in s_term_fd, a stop signal ends the process at once. Handlers and stop thread share
// just s_term_sig and s_term_fd.
std::atomic<uint32_t> g_seq_num{255};

/* The program named at the start of a signal line, by default. */
#ifdef AC_CLOUD_EDITION
constexpr const char *kSigProgram = "apcloudd";
#else
constexpr const char *kSigProgram = "apmgrd";
#endif

/*
 * "PROG -> NAME [SIG]...\n" built by hand into buf (no stdio: called from
 * signal handlers); PROG is kSigProgram unless given. Returns the length.
 */
size_t sig_line(char *buf, size_t size, const char *name, int sig, const char *prog = kSigProgram)
{
    size_t n = 0;
    auto put = [&](const char *s) {
        // One byte is held back for the terminator, so a line too long for buf is cut short. size
        // must be at least 1.
        while (*s && n + 1 < size)
            buf[n++] = *s++;
    };
    put(prog);
    put(" -> ");
    put(name);
    put(" [");
    char digits[12];
    int d = 0;
    unsigned v = sig < 0 ? static_cast<unsigned>(-(long)sig) : static_cast<unsigned>(sig);
    // Digits come out lowest first and are written backwards below: 15 is stored as '5', '1'. The
    // do loop makes zero print as "0".
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && d < 11);
    if (sig < 0 && n + 1 < size)
        buf[n++] = '-';
    while (d > 0 && n + 1 < size)
        buf[n++] = digits[--d];
    put("]...\n");
    buf[n] = '\0';
    return n;
}

void write_all(const char *buf, size_t len)
{
    // A short write continues with the rest. An error drops the remainder, as a log line must not
    // hold up a handler.
    while (len > 0) {
        ssize_t w = write(STDOUT_FILENO, buf, len);
        if (w <= 0)
            return;
        buf += w;
        len -= static_cast<size_t>(w);
    }
}

/* The first stop signal, the write end of the stop thread's pipe (-1 until
 * that thread runs) and the program's drain. Lock-free atomics: read and
 * written by the handler. */
std::atomic<int> s_term_sig{0};
std::atomic<int> s_term_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

struct stop_args {
    int fd;
    void (*drain)(void);
    const char *program;
};

void *thread_orderly_stop(void *arg)
{
    // The thread owns the heap block, so it copies the arguments and frees them at once.
    stop_args a = *static_cast<stop_args *>(arg);
    delete static_cast<stop_args *>(arg);
    char c;
    // Blocks until the handler writes. The byte's value means nothing; the signal number was
    // stored before the write and is read from s_term_sig.
    while (read(a.fd, &c, 1) < 0 && errno == EINTR) {
    }
    char buf[64];
    size_t n = sig_line(buf, sizeof buf, "Term_Sig_entry", s_term_sig.load(), a.program);
    write_all(buf, n);
    // Runs on an ordinary thread, so the drain may lock and allocate, which a signal handler may
    // not.
    if (a.drain)
        a.drain();
    ac_orderly_exit(0);
}

} // namespace

extern "C" int get_seq_num(void)
{
    uint32_t cur = g_seq_num.load(std::memory_order_relaxed);
    uint32_t next;
    // A failed exchange reloads cur and tries again, so two threads do not take the same step of
    // the counter. 254 is followed by 255, then 0.
    do {
        next = cur == 255 ? 0 : cur + 1;
    } while (!g_seq_num.compare_exchange_weak(cur, next, std::memory_order_relaxed));
    return static_cast<int>(next);
}

void acwtp_seq_num_start(uint32_t value)
{
    // The next number handed out is value + 1, or 0 after 255. value must not exceed 255, because
    // get_seq_num wraps on exactly that number.
    g_seq_num.store(value, std::memory_order_relaxed);
}

void Term_Sig_entry(int sig)
{
    // write may change errno, and the interrupted code may be about to read its own.
    const int saved = errno;
    const int fd = s_term_fd.load();
    if (fd < 0) {
        char buf[64];
        size_t n = sig_line(buf, sizeof buf, "Term_Sig_entry", sig);
        write_all(buf, n);
        // _exit skips the exit handlers, which could not run properly inside a signal handler.
        _exit(0);
    }
    int none = 0;
    // Succeeds only while s_term_sig is 0, so the first stop signal is the one logged and later
    // ones do not replace it.
    s_term_sig.compare_exchange_strong(none, sig);
    const char c = 1;
    ssize_t w = write(fd, &c, 1); /* a full pipe already holds a wake-up */
    (void)w;
    errno = saved;
}

int start_orderly_stop(void (*drain)(void), const char *program)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        AC_ERR("stop pipe: %s\n", strerror(errno));
        return -1;
    }
    pthread_t t;
    auto *args = new stop_args{p[0], drain, program ? program : kSigProgram};
    if (pthread_create(&t, nullptr, thread_orderly_stop, args) != 0) {
        AC_ERR("Create stop pthread error.\n");
        // Without a thread nobody else frees the arguments or closes the pipe.
        delete args;
        close(p[0]);
        close(p[1]);
        return -1;
    }
    pthread_detach(t);
    // Published last: with the descriptor visible before the thread exists, a stop signal would
    // write to a pipe without a reader instead of ending the process.
    s_term_fd.store(p[1]);
    return 0;
}

void Bad_Sig_entry(int sig)
{
    char buf[64];
    size_t n = sig_line(buf, sizeof buf, "Bad_Sig_entry", sig);
    write_all(buf, n);
}

void Bad_Fault_entry(int sig, siginfo_t *info, void *)
{
    Bad_Sig_entry(sig);
    // A positive si_code marks a fault raised by the kernel. Returning runs the faulting
    // instruction again, and the default action then ends the process. A signal sent with kill has
    // code 0 and is just logged.
    if (info && info->si_code > 0)
        signal(sig, SIG_DFL);
}

void acwtp_install_signals(const int *term, const int *bad, const int *fault)
{
    // The lists end with a zero, and a null list is skipped.
    for (; term && *term; term++)
        signal(*term, Term_Sig_entry);
    // A write to a closed connection then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    for (; bad && *bad; bad++)
        signal(*bad, Bad_Sig_entry);
    for (; fault && *fault; fault++) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = Bad_Fault_entry;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(*fault, &sa, nullptr);
    }
}

void init_portIsolation(void)
{
    char val[16];
    // A setting that is not there counts as isolation off.
    if (!GetValue("PortIsolation", val, sizeof val))
        snprintf(val, sizeof val, "0");
    if (atoi(val) == 1) {
        /* Ports 0..4 each reach only themselves and port 5. */
        doSystemCmd("et robowr 0x31 0x00 0x21");
        // The register address grows by 2 per port and the value is a port mask: 0x22 is bits 1
        // and 5.
        doSystemCmd("et robowr 0x31 0x02 0x22");
        doSystemCmd("et robowr 0x31 0x04 0x24");
        doSystemCmd("et robowr 0x31 0x06 0x28");
        doSystemCmd("et robowr 0x31 0x08 0x30");
    } else {
        // 0x1ff sets the nine low bits. The masks are written out in full, so switching isolation
        // off undoes an earlier on.
        doSystemCmd("et robowr 0x31 0x00 0x01ff");
        doSystemCmd("et robowr 0x31 0x02 0x01ff");
        doSystemCmd("et robowr 0x31 0x04 0x01ff");
        doSystemCmd("et robowr 0x31 0x06 0x01ff");
        doSystemCmd("et robowr 0x31 0x08 0x01ff");
    }
}
