/*
 * Slave firmware upgrade: the slave upgrade queue (P_UPGRADE's work list in
 * p_remote), its thread and the handling of the slaves' answers and
 * progress. One slave at a time fetches the staged image
 * "/var/<model>_image"; the master sends only a 68-byte request (AC-link
 * kind 7) and follows the progress the slave reports (kind 8).
 *
 * The queue's lock (p_remote[P_UPGRADE].list_lock) comes before the registry
 * lock (DESIGN.md): every call through remote_upgrade_ops may be made with it
 * held.
 */
#ifndef REMOTE_UPGRADE_H
#define REMOTE_UPGRADE_H

#include <stddef.h>
#include <stdint.h>

#include "ac_link_proto.h"
#include "cgi_handle.h"
#include "cgi_socket_handle.h"
#include "remote_ac_mib.h"
#include "vos_list.h"

/* One queued slave. */
typedef struct remote_ac_info_list {
    list_node list;
    int32_t send_times; /* upgrade requests sent so far */
    uint32_t time;      /* the key: queue time + a counter; its callouts' argument */
    int32_t seq_num;    /* not used */
    remote_ac_info info_ac;
} REMOTE_AC_INFO_LIST;

#define REMOTE_UPGRADE_QUEUE_MAX 65
#define REMOTE_IMAGE_TYPE_FILE "/var/cur_acimage_type"
#define REMOTE_UPGRADE_REQ_WAIT 4      /* s between requests to a silent slave */
#define REMOTE_UPGRADE_STEP_WAIT 240   /* s a slave may take to fetch or to write */

/*
 * What the upgrade uses of the rest of the agent: the registry, the message
 * timer list, the AC link and the control socket. remote_upgrade_queue_init
 * fills them with the agent's own functions; unit tests put fakes in.
 */
struct remote_upgrade_ops {
    /* Copies a registered slave's status and AC model type; false when no
     * slave has that address and port. */
    bool (*slave_get)(const uint8_t ip[4], uint16_t port, uint8_t *status, uint16_t *type);
    /* ac_config_update_status: a slave that is down stays down; down and
     * success close its link and stop its echo counter. */
    int (*set_status)(const uint8_t ip[4], uint16_t port, uint8_t status);
    /* send_remote_udp_data: sends a built packet (header and payload; the
     * link adds the trailer) to the slave's link; 0 when sent. */
    int (*send)(const uint8_t ip[4], uint16_t port, const uint8_t *pkt, size_t len);
    /* The message timer list: arm a callout `secs` ahead, and cancel the
     * first one of that function and argument. */
    void (*arm)(void (*fn)(int), int arg, unsigned secs);
    void (*cancel)(void (*fn)(int), int arg);
    /* The next AC-link sequence number. */
    uint16_t (*seq)(void);
    /* Answers the web interface with a data reply. */
    int (*reply)(int fd, int type, const void *data, int len);
};
void remote_upgrade_set_ops(const remote_upgrade_ops *ops);

/* Creates the slave upgrade queue (list, lock, count 0) and fills the ops
 * with the agent's functions; start-up step 10. */
void remote_upgrade_queue_init(void);

/* Request 119 from the web interface: data = ap_num remote_ac_info records
 * (the count clamped to the data received). Answers u32 0 (accepted) or 1. */
int cgi_handle_upgrade_req(int fd, const AC_MSG_PKT *req);

int remote_ac_upgrade_list_add(const remote_ac_info *slave);
int remote_ac_update_list_del(const uint8_t ip[4], uint16_t port);
/* Copies of the first matching entry; false when none. */
bool remote_ac_update_list_find_by_ip(const uint8_t ip[4], uint16_t port, remote_ac_info_list *out);
bool remote_ac_update_list_find_by_time(uint32_t key, remote_ac_info_list *out);
/* Number of queued entries. */
int remote_ac_update_list_len(void);

int destroy_image(void);
int get_image_file_info(uint16_t type, config_image_file *out);
int send_upgrade_req_remote_ac(const uint8_t ip[4], uint16_t port, uint16_t type);

/* One pass of the upgrade thread. */
void handle_upgrade_queue(void);
/* Kinds 7 and 8 from a slave; pkt holds 32 + data_len plain bytes, of which
 * the first payload byte is read. */
void handle_upgrade_resp(const uint8_t ip[4], uint16_t port, const ac_udp_pkt *pkt);
void handle_upgrade_ack(const uint8_t ip[4], uint16_t port, const ac_udp_pkt *pkt);

/* Callouts of the message timer list, with the entry's key. */
void remote_upgrade_msged_timeout(int key);
void remote_upgrade_recieving_msged_timeout(int key);
void remote_upgrade_upgrading_msged_timeout(int key);

/* Wakes the upgrade thread for one more pass. */
void remote_upgrade_post(void);
/* Waits for a wake (true), or false when `secs` passed without one. */
bool remote_upgrade_wait(unsigned secs);
/* Body of the upgrade thread: one pass per wake while keep_loop is set. */
void *data_upgrade_thread(void *arg);

#endif /* REMOTE_UPGRADE_H */
