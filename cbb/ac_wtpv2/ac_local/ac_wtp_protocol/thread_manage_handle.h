/*
 * Layer-3 management channel: keepalive and upgrade supervision callouts
 * armed on the echo timer list with a pointer into a joined-AP slot.
 */
#ifndef THREAD_MANAGE_HANDLE_H
#define THREAD_MANAGE_HANDLE_H

/* Echo supervision: arg points at the slot's timeout_num. */
void echo_timeout(void *arg);

/* Upgrade time limit: arg points at the slot's upgrade_timeout. */
void upgrade_timeout(void *arg);

#endif /* THREAD_MANAGE_HANDLE_H */
