/*
 * apmgrd's process entry and its small start-up services: the interface
 * language, core dumps, signal handlers and the control-socket thread.
 */
#ifndef AC_LOCAL_MAIN_H
#define AC_LOCAL_MAIN_H

#include <pthread.h>

#include "acwtp_main.h"
#include "acwtp_process.h"
#include "acwtp_sys_lang.h" /* the interface language, read at start */

/* The program's own boolean. */
typedef int ACWTPBool;

/* Set to 1 by main before the first thread starts; nothing clears it. The
 * engine's loops run while it is set (defined with the engine's lists, so
 * that the modules that read it link without the program). */
extern ACWTPBool keep_loop;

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

/* Bound of each of the orderly stop's two waits (request, database writer). */
#define AC_STOP_DRAIN_MS 6000

/*
 * Starts the stop thread (start_orderly_stop, acwtp_process.h) with apmgrd's
 * drain: the control request being handled finishes (at most
 * AC_STOP_DRAIN_MS; no new one is handled), then the database writer writes
 * what is queued (at most AC_STOP_DRAIN_MS again). Called once, after the
 * database writer thread has started. 0, or -1 (printed).
 */
int apmgrd_start_orderly_stop(void);

/* Fills the tables through which lower modules call up into higher ones:
 * the AP table into the write queue and the client table, the joined-AP
 * table into discovery, the management channel and the upgrade, the
 * management channel into the portal handlers and the upgrade, and the
 * change dispatcher, discovery and the sender into the upgrade. The first
 * step of start-up. */
void apmgrd_install_ops(void);

/* Body of the control-socket thread: serves "/var/ac_socket" for ever, one
 * connection at a time. Ends only when the socket cannot be made. */
void *acmsg_cgi_thread(void *arg);

#endif /* AC_LOCAL_MAIN_H */
