/*
 * apremoted's control-socket server: the web interface's requests, answered
 * from the registry and the client store or relayed to the slave they name,
 * and the reply list on which the receive thread leaves the slaves' answers.
 *
 * g_cgi_recieve_msg_queue_lock guards the reply list and every take from and
 * return to the reply pool.
 */
#ifndef REMOTE_CGI_HANDLE_H
#define REMOTE_CGI_HANDLE_H

#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>

#include "ac_thread_safety.h"
#include "cgi_socket_handle.h"
#include "vos_list.h"

typedef struct cgi_recieve_msg_queue {
    struct list_node list;
    uint8_t ip[4];
    uint16_t port;
    uint16_t msg_type;
    int32_t time;
    uint32_t data_len;
    uint8_t data[];
} CGI_RECIEVE_MSG_QUEUE;

#define CGI_REPLY_POOL_BLOCKS 128
#define CGI_REPLY_BLOCK_LEN 472064

extern ac_mutex g_cgi_recieve_msg_queue_lock;
extern struct list_node g_cgi_recieve_msg_queue GUARDED_BY(g_cgi_recieve_msg_queue_lock);
extern sem_t sem_remote_data;

#pragma pack(push, 1)
typedef struct remote_ac_info {
    uint16_t port;
    uint8_t ip[4];
} REMOTE_AC_INFO;

typedef struct config_web {
    int32_t action;
    int32_t page;
    int32_t page_num;
    char search_info[32];
    char date[32];
} CONFIG_WEB;
#pragma pack(pop)
static_assert(sizeof(remote_ac_info) == 6);
static_assert(sizeof(config_web) == 76);

/* Creates the reply list, its lock and the reply pool (start-up). 0 or -1. */
int cgi_reply_list_init(void);

void *cgi_handle_thread(void *arg);
int cgi_handle(int fd);

/* apremoted's own reply builders (not apmgrd's): the header-only answer
 * carries the low byte of type itself, not type + 1. */
int send_response_to_cgi(int fd, int type);
int send_msg_to_cgi(int fd, int type, const void *data, int len);

int set_remote_ac_data(int fd, const AC_MSG_PKT *req);
int get_remote_ac_data(int fd, const AC_MSG_PKT *req);
int add_cgi_msg_to_queue(const AC_MSG_PKT *req, int where, uint8_t answer_at_once);
void ac_sem_timedwait(void);

/* A slave's answer to a relayed request (the sequence number and code it
 * repeats): queued on the reply list when a relay awaits it (remote_await.h);
 * 0, or 255 when nobody awaits it, no block could be had or it is too large
 * for one. Receive thread. */
int cgi_recieve_queue_in(const uint8_t ip[4], uint16_t port, uint16_t seq, uint16_t msg_type,
                         const uint8_t *data, uint32_t data_len);
int find_cgi_recieve_queue_msg(int32_t time);
int del_cgi_recieve_queue_msg(int32_t time);

/* Local handlers. */
int get_ac_config_req(int fd, const AC_MSG_PKT *req);
int get_count_req(int fd, const AC_MSG_PKT *req);
int get_ap_config_req(int fd, const AC_MSG_PKT *req);
int handle_delete_offline_ac_data_req(int fd, const AC_MSG_PKT *req);
/* Store-backed handlers (the client store's work): 110..114, 115, 118. */
int handle_anylyse_customer_data_req(int fd, const AC_MSG_PKT *req);
int handle_get_total_customer_data_req(int fd, const AC_MSG_PKT *req);
int cgi_handle_dev_info_req(int fd, const AC_MSG_PKT *req);

#endif /* REMOTE_CGI_HANDLE_H */
