/*
 * One-at-a-time firmware upgrade of slaves: the slave upgrade queue (P_UPGRADE's
 * work list), the upgrade thread and the slaves' answers of kinds 7 and 8.
 * Its lock comes before the registry lock (DESIGN.md).
 */
#ifndef REMOTE_UPGRADE_H
#define REMOTE_UPGRADE_H

#include <stdint.h>

#include "ac_link_proto.h"
#include "cgi_socket_handle.h"

/* Creates the slave upgrade queue (list, lock, count 0); start-up step 10. */
void remote_upgrade_queue_init(void);
void *data_upgrade_thread(void *arg);
/* Request 119 from the web interface. */
int cgi_handle_upgrade_req(int fd, const AC_MSG_PKT *req);
/* Removes the first entry of that slave: 0, or 255 when there is none. */
int remote_ac_update_list_del(const uint8_t ip[4], uint16_t port);
/* Kinds 7 and 8 from a slave; pkt holds 32 + data_len plain bytes. */
void handle_upgrade_resp(const uint8_t ip[4], uint16_t port, const ac_udp_pkt *pkt);
void handle_upgrade_ack(const uint8_t ip[4], uint16_t port, const ac_udp_pkt *pkt);

#endif /* REMOTE_UPGRADE_H */
