/*
 * Runs one of the platform's real programs (wget, msmtp) without a shell:
 * an argument vector, so nothing in an argument is ever read as shell
 * syntax. The program gets none of the caller's descriptors beyond 0-2, and
 * every signal at its default action, unblocked, and a core limit of 0:
 * a program cut at its size bound ends by SIGXFSZ, which is no crash.
 */
#ifndef AC_SPAWN_H
#define AC_SPAWN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Results besides the program's exit status. */
#define AC_RUN_NOT_STARTED (-1) /* errno says why; nothing printed */
#define AC_RUN_STOPPED (-2)     /* killed at its deadline, or ended by a signal */
#define AC_RUN_TOO_LARGE (-3)   /* it wrote past its file-size bound (SIGXFSZ) */

/* What bounds one run. Zeroed fields bound nothing. */
struct ac_run_limits {
    /* Its standard input: this file (an absolute host path, root already
     * applied) when not null. */
    const char *stdin_path;
    /* Killed when still running after this many milliseconds (real time:
     * the caller scales). */
    long long deadline_ms;
    /* The most bytes any file it writes may hold (its RLIMIT_FSIZE); the
     * kernel stops a write past it with SIGXFSZ. */
    unsigned long long max_file_bytes;
    /* Called on the caller's thread about every 20 ms while it runs, so a
     * thread with its own duties (a link's echo) keeps them. */
    void (*while_waiting)(void *arg);
    void *arg;
};

/*
 * Starts argv[0] (looked up in PATH) with argv under the limits (null: none)
 * and waits for it. Returns its exit status, or one of the results above.
 */
int ac_run_program_limited(const char *const argv[], const struct ac_run_limits *limits);

/* The same with only a standard input and a wait of wait_secs (> 0) real
 * seconds. */
int ac_run_program(const char *const argv[], const char *stdin_path, int wait_secs);

#ifdef __cplusplus
}
#endif

#endif /* AC_SPAWN_H */
