/*
 * Where the cloud edition's requests that await an answer went, so that an
 * answer counts only when it is awaited and comes from there.
 *
 * The cloud port faces any host that can reach it, and the protocol carries
 * no authentication: a datagram bearing a running AP's MAC may come from
 * anyone. An answer that changes the AP's state (restart, restore,
 * configuration and simple-configuration answers, the answer to an upgrade
 * request and the upgrade results) therefore counts only while a request of
 * its kind awaits it from that AP, and only from the address and UDP port
 * that request was sent to:
 *  - restart, restore, configuration (4, 5, 7, 16): the request of the same
 *    type and sequence number, each answered once;
 *  - upgrade answer (6): the latest upgrade request sent to the AP, answered
 *    once; the answer's source is then where the upgrade results (22) must
 *    come from, for as long as the AP upgrades.
 * The senders note each such request before it leaves (cloud_await_sent),
 * the packet worker asks before it hands an answer on (cloud_await_answer).
 *
 * The table is bounded (1024 buckets of 8, by MAC): an entry whose answer
 * never came is overwritten by the newest request in its bucket once that
 * is full. Any thread; g_cloud_await_mutex is a leaf lock.
 */
#ifndef CLOUD_AWAIT_H
#define CLOUD_AWAIT_H

#include <stdint.h>

#include "cloud_ap_proto.h"

/* Whether a message type (low byte) is an answer this table vouches for. */
bool cloud_await_kind(uint8_t type);

/* A request of AP message type `type` (low byte taken) and sequence number
 * `seq` is about to be sent to the AP `mac` at ip:port; types other than
 * those above are not noted. */
void cloud_await_sent(const uint8_t *mac, uint16_t type, uint16_t seq, const uint8_t *ip, uint16_t port);

/*
 * Whether the answer `pkt` (its header), received from ip:port, is awaited
 * from there. An awaited restart, restore, configuration or upgrade answer
 * is taken off the table (it counts once); an upgrade answer also notes its
 * source for the results. True for types that are no such answer.
 */
bool cloud_await_answer(const CLOUD_AP_UDP_PKT *pkt, const uint8_t *ip, uint16_t port);

/* Forgets everything (tests). */
void cloud_await_clear(void);

#endif /* CLOUD_AWAIT_H */
