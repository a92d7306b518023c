/*
 * apremoted's process skeleton: start-up, the main thread's drain of the
 * outbound queue (relays and AC state lines) and the one-second check
 * thread that fires every timer of the agent.
 */
#ifndef REMOTE_MAIN_H
#define REMOTE_MAIN_H

#include <stdint.h>

#include "ac_thread_safety.h"
#include "remote_ac_msg.h"

/* AC states of the state lines (enum wtp_alarm). */
#define VARNO_ALARM_AP_STATUS_LINK_DOWN 3
#define VARNO_ALARM_STATUS_LINKUP 4
#define VARNO_ALARM_ECHO_FAILED 5

#define REMOTE_COMPRESS_BUF_LEN 65400

extern ac_mutex g_cgi_compress_buf_lock;

void setup_signals(void);
int init_cgi_compress_buf(void);
void handle_msg_queue_data(void);
/* 0 when handed to the link, 255 when dropped. */
int send_cgi_msg_by_proto(const REMOTE_MSG_QUEUE *node);
void handle_system_log(const REMOTE_MSG_QUEUE *node);
/* Queues a state entry at the tail and posts P_CGI's semaphore; 255. */
int remote_trigger_assem_logs(int state, const uint8_t ip[4], uint16_t port);
void *data_check_thread(void *arg);

/* Start-up steps 1 to 13 (everything before the main loop); 0, or the exit
 * status when the process must end. */
int remote_startup(void);

#endif /* REMOTE_MAIN_H */
