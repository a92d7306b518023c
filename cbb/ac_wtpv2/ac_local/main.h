/*
 * apmgrd's process entry and its small start-up services: the interface
 * language, core dumps, signal handlers and the control-socket thread.
 */
#ifndef AC_LOCAL_MAIN_H
#define AC_LOCAL_MAIN_H

#include <pthread.h>

/* The program's own boolean. */
typedef int ACWTPBool;

/* Set to 1 before the first thread starts; nothing clears it. */
extern ACWTPBool keep_loop;

/* Interface language, "cn" until "/var/sys_lang" or a request says
 * otherwise. Readers compare only its first two characters. */
#define AC_SYS_LANG_LEN 32
extern char g_sys_lang[AC_SYS_LANG_LEN];

/* Thread id of the control-socket thread. */
extern pthread_t acmsg_protocol_id;

/*
 * Reads the first line of "/var/sys_lang" (at most 31 characters, its line
 * end included when it fits) into lang (32 bytes); "cn" for an empty file.
 * -1 with lang unchanged when the file cannot be opened, else 0.
 */
int get_ac_language_file(char *lang);

/* Unlimited core size and the kernel core pattern (through the platform). */
void init_core_dump(void);

/* Installs the handlers of the signal table. */
void setup_signals(void);

/*
 * SIGTERM, SIGUSR1, SIGUSR2. Once the stop thread runs (start_orderly_stop),
 * the handler only notes the signal and wakes that thread, which prints
 * "apmgrd -> Term_Sig_entry [N]...", lets the control request being handled
 * finish (at most AC_STOP_DRAIN_MS; no new one is handled), lets the database
 * writer write what is queued (at most AC_STOP_DRAIN_MS again) and ends the
 * process with status 0.
 * Before that (nothing can be queued yet) the handler prints the line and
 * ends the process itself. Async-signal-safe.
 */
void Term_Sig_entry(int sig);

/* Bound of each of the orderly stop's two waits (request, database writer). */
#define AC_STOP_DRAIN_MS 6000

/*
 * Starts the stop thread (thread_orderly_stop), which waits for
 * Term_Sig_entry. Called once, after the database writer thread has started.
 * 0, or -1 (printed) when the pipe or the thread cannot be made; the signals
 * then end the process at once, as before.
 */
int start_orderly_stop(void);

/* Prints "apmgrd -> Bad_Sig_entry [N]..." and returns. Async-signal-safe. */
void Bad_Sig_entry(int sig);

/* Fills the tables through which lower modules call up into higher ones:
 * the AP table into the write queue, the joined-AP table into discovery,
 * the management channel and the upgrade. The first step of start-up. */
void apmgrd_install_ops(void);

/* Body of the control-socket thread: serves "/var/ac_socket" for ever, one
 * connection at a time. Ends only when the socket cannot be made. */
void *acmsg_cgi_thread(void *arg);

#endif /* AC_LOCAL_MAIN_H */
