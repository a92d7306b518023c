/*
 * Programs and processes of the platform (part of libcommon): starting a
 * program with an argument vector, without a shell, and signalling a process
 * by number.
 *
 * The host build never changes the host: doSystemExec journals the argument
 * vector as one line in the command journal ("/var/log/system_cmd.log" under
 * the root) and runs nothing, unless AC_PROGRAM_STANDIN names a harmless
 * stand-in program, which is then run with the vector as its arguments (its
 * output is what the caller reads). signal_pid journals "kill -SIG PID".
 */
#ifndef PLAT_PROC_H
#define PLAT_PROC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Starts argv[0] (a program path or a name looked up in PATH) with the
 * arguments argv[1..] (argv ends with a null pointer); no shell sees them.
 * Paths in the arguments are appliance paths, passed unchanged.
 * background != 0: the program is left running; out is not used.
 * Otherwise the call waits for the program; when out is given, its standard
 * output and error, at most out_size - 1 bytes, are copied there and
 * terminated (the rest is read and dropped).
 * Returns 0 when started (background) or the program's exit status, -1 when
 * it cannot be started (or journalled).
 * The journal line is the arguments joined by blanks (an argument holding a
 * blank or a shell character is shown in single quotes), then " &" for a
 * background start.
 */
int doSystemExec(const char *const argv[], int background, char *out, size_t out_size);

/* Signal sig to process pid (pid 1 reboots the unit). Host build: journals
 * "kill -SIG PID". Returns 0, or -1 when it cannot be sent (journalled). */
int signal_pid(int pid, int sig);

#ifdef __cplusplus
}
#endif

#endif /* PLAT_PROC_H */
