/*
 * Request dispatcher of apmgrd's control socket: reads one request, runs the
 * handler of its command code by the dispatch table (with the code's reply
 * discipline) and frees the request; and the generic hand-over of a request
 * to the AP control engine.
 */
#ifndef CGI_DISPATCH_H
#define CGI_DISPATCH_H

#include <stdint.h>

#include "cgi_socket_handle.h"

/*
 * Handles one connection: reads the request, dispatches it by the low byte
 * of ac_msg_type, frees it. -1 when no request could be read ("recived
 * error"); -1 for a code without a handler ("msg error", no reply);
 * otherwise the handler's result.
 */
int acmsg_handle_socket(int fd);

/*
 * Acknowledges the request (code + 1) and hands it to the engine as a
 * CGI_MSG record. 255 without hand-over when the acknowledgement could not
 * be sent. req must hold 20 + max(msg_data_len, 0) bytes.
 */
int do_cgi_data(int fd, const AC_MSG_PKT *req);

/*
 * Copies the request into an outgoing record of kind `flags` (SET_SYS_TIME
 * becomes SET_AP_TIME_REQ) and queues it at the tail of the outgoing list.
 * 255 for a null request, or one naming more than AC_MSG_MAX_NAMED_APS APs
 * (SET_ONLINE_USER_DOWN: more pairs than 512 APs hold clients) or more MACs
 * than its data holds; 1001 when the copy cannot be allocated; else the
 * engine's result (1001 too when the outgoing list is full). req must hold
 * 20 + max(msg_data_len, 0) bytes.
 */
int acwtp_msg_assem(int flags, const AC_MSG_PKT *req);

/* How a code is answered. */
enum cgi_reply_mode {
    CGI_REPLY_NONE = 0,     /* the code has no handler: "msg error", no reply */
    CGI_REPLY_ACK_FIRST,    /* ack, then the handler acts */
    CGI_REPLY_ACT_FIRST,    /* the handler acts, then ack whatever it found */
    CGI_REPLY_BY_HANDLER,   /* the handler answers (or not) itself */
};

/* A handler of the table: the connection and the request (its data holds
 * max(msg_data_len, 0) bytes). */
typedef int (*cgi_handler_fn)(int fd, const AC_MSG_PKT *req);

struct cgi_dispatch_entry {
    cgi_handler_fn handler;  /* null: no handler */
    enum cgi_reply_mode reply;
};

/* The entry of a command code (low byte of ac_msg_type); {null, NONE} for a
 * code without a handler. */
const struct cgi_dispatch_entry *cgi_dispatch_lookup(unsigned code);

/* Runs one already-read request on the connection by the table, without
 * freeing it. Used by acmsg_handle_socket and by tests. */
int cgi_dispatch_request(int fd, const AC_MSG_PKT *req);

#endif /* CGI_DISPATCH_H */
