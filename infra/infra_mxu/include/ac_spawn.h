/*
 * Runs one of the platform's real programs (wget, msmtp) without a shell:
 * an argument vector, so nothing in an argument is ever read as shell
 * syntax. The program gets none of the caller's descriptors beyond 0-2.
 */
#ifndef AC_SPAWN_H
#define AC_SPAWN_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Starts argv[0] (looked up in PATH) with argv, its standard input the file
 * `stdin_path` when not null (an absolute host path, root already applied),
 * and waits for it. wait_secs > 0 bounds the wait: a program still running
 * then is killed. Returns its exit status; -1 when it could not be started
 * (errno says why, nothing printed: the caller says what it was for); -2
 * when it was killed at the end of the wait or ended by a signal.
 */
int ac_run_program(const char *const argv[], const char *stdin_path, int wait_secs);

#ifdef __cplusplus
}
#endif

#endif /* AC_SPAWN_H */
