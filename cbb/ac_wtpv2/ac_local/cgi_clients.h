/*
 * Control requests that read clients and the batch-setting views (codes 20,
 * 26, 75 to 80, 137, 138, 142). Each sends one data reply with
 * send_msg_to_cgi; see cgi_clients.cpp.
 */
#ifndef CGI_CLIENTS_H
#define CGI_CLIENTS_H

#include <stdint.h>

#include "cgi_socket_handle.h"

/* The largest view reply: 45 name fields of 32 bytes. */
#define AC_VIEW_REPLY_MAX 1440

/* GET_AP_CLINET_REQ: type 20, n online clients of 192 bytes (no data when
 * the reply block cannot be allocated). */
int ac_get_ac_online_client(int fd);

/* Codes 75 to 79: 52 bytes (13 words) into buffer, *length = 52; by the
 * request's whole type (a sub-option answers zeros). */
int analyse_client_data(const AC_MSG_PKT *req, uint8_t *buffer, int *length);
int analyse_client_data_req(int fd, const AC_MSG_PKT *req);
/* Code 80: the customer list of the request's 76-byte filter. */
int get_total_client_data_req(int fd, const AC_MSG_PKT *req);
/* The customer list of a request (its data: at most 76 bytes of the
 * config_web query) into *reply (malloc'ed or null; the caller frees it)
 * and *length (0 when empty). 0 when there is data, else 255. */
int customer_list_of(const AC_MSG_PKT *req, uint8_t **reply, int *length);

/* Per-AP views into a buffer of at least AC_VIEW_REPLY_MAX bytes: 0 with
 * *length set, or 255 when the AP (MAC at the start of the data) is not in
 * the AP table (*length untouched). */
int get_bat_ssid_data_req_only(const AC_MSG_PKT *req, uint8_t *buffer, int *length);
int get_bat_ssid_basic_data_req_only(const AC_MSG_PKT *req, uint8_t *buffer, int *length);
int get_bat_wl_rf_req_only(const AC_MSG_PKT *req, uint8_t *buffer, int *length);
int get_bat_qvlan_req_only(const AC_MSG_PKT *req, uint8_t *buffer, int *length);
/* The same, replied under the request's type. */
int get_bat_ssid_data_req(int fd, const AC_MSG_PKT *req);
int get_bat_ssid_basic_data_req(int fd, const AC_MSG_PKT *req);
int get_bat_wl_rf_data_req(int fd, const AC_MSG_PKT *req);
int get_bat_qvlan_data_req(int fd, const AC_MSG_PKT *req);

#endif /* CGI_CLIENTS_H */
