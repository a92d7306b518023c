/*
 * Process-wide pieces that apmgrd, apcloudd and apremoted build from these
 * same sources: the sequence counter, the signal handlers and the switch's
 * port-isolation setting.
 */
#ifndef ACWTP_PROCESS_H
#define ACWTP_PROCESS_H

#include <signal.h>
#include <stdint.h>

/*
 * The next sequence number. One 32-bit counter per process; each call sets
 * it to 0 when it equals 255 and adds one otherwise, and returns the new
 * value. apmgrd's counter starts at 255 (numbers 0..255, 0, ...); apremoted
 * starts it at 65535 (acwtp_seq_num_start), so its numbers, carried in a
 * 16-bit field, run 0..65535, 0, ... The step is atomic.
 * Default visibility and C linkage: libmxu uses the program's counter.
 */
extern "C" __attribute__((visibility("default"))) int get_seq_num(void);

/* Sets the counter's value before the first get_seq_num (start-up only). */
void acwtp_seq_num_start(uint32_t value);

/*
 * SIGTERM, SIGUSR1, SIGUSR2. Without a stop thread (start_orderly_stop) the
 * handler prints "apmgrd -> Term_Sig_entry [N]..." and ends the process with
 * status 0. With one, it only notes the signal and wakes that thread, which
 * prints the line, runs the program's drain and ends the process with 0.
 * Async-signal-safe.
 */
void Term_Sig_entry(int sig);

/*
 * Starts the stop thread that Term_Sig_entry wakes; drain runs there before
 * the exit (apmgrd lets its request and write queue finish), then
 * ac_orderly_exit(0), which checks for leaks in a sanitizer build. `program`
 * names the program in the thread's line (null: "apmgrd", "apcloudd" in the
 * cloud edition). 0, or -1 (printed) when the pipe or thread cannot be made:
 * the signals then end the process at once.
 */
int start_orderly_stop(void (*drain)(void), const char *program = nullptr);

/* Prints "apmgrd -> Bad_Sig_entry [N]..." and returns. Async-signal-safe. */
void Bad_Sig_entry(int sig);

/*
 * For SIGFPE, SIGILL, SIGBUS installed with SA_SIGINFO: reported like
 * Bad_Sig_entry; raised by a processor fault, the default action is restored
 * so that the retried instruction ends the process with a core file.
 */
void Bad_Fault_entry(int sig, siginfo_t *info, void *uctx);

/*
 * Installs Term_Sig_entry for the `term` signals, ignores then reports the
 * `bad` ones with Bad_Sig_entry (SIGPIPE among them is first ignored), and
 * Bad_Fault_entry for the `fault` ones; each list ends with 0. A signal in
 * none of them keeps its default action.
 */
void acwtp_install_signals(const int *term, const int *bad, const int *fault);

/* Applies the configuration key PortIsolation to the switch (journalled
 * "et robowr" lines). */
void init_portIsolation(void);

#endif /* ACWTP_PROCESS_H */
