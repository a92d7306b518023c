/*
 * What apremoted waits for from its slaves after relaying a request: the
 * one answer of a request whose web client waits for it, and the pictures
 * (kind 10) that codes 97 and 145 make a slave send. The link carries no
 * authentication, so the receive thread keeps a slave's answer or picture
 * only while such a relay awaits it from that very slave, within the
 * relay's time, and no more of them than the request brings; anything else
 * is dropped before it costs memory or a file.
 *
 * The table is guarded by g_cgi_recieve_msg_queue_lock, the reply list's
 * lock, so that an answer is matched and queued in one hold.
 */
#ifndef REMOTE_AWAIT_H
#define REMOTE_AWAIT_H

#include <stddef.h>
#include <stdint.h>

#include "ac_thread_safety.h"
#include "cgi_handle.h"

/* Relays awaited at once; a new one replaces the one due first. */
#define REMOTE_AWAIT_MAX 64
/* How long a relay's answer and pictures are awaited (scaled): the life of
 * a reply on the reply list. */
#define REMOTE_AWAIT_SECS 8
/* Pictures a request can bring: an ad's page, logo, QR code and four
 * pictures; the five pictures of the WeChat page; the access-code logo. */
#define REMOTE_AD_PICTURES 7
#define REMOTE_WECHAT_PICTURES 5
#define REMOTE_ACCESS_CODE_PICTURES 1

/* What a relayed request makes its slave send back. */
struct relay_expect {
    bool answer;      /* one kind-5 answer, collected by a waiting web client */
    uint8_t pictures; /* kind-10 picture records */
};

/* By the relayed control message (20-byte header and data, msg_len bytes)
 * and its form: an answer-at-once relay is only acknowledged. */
relay_expect relay_expectation(const uint8_t *msg, size_t msg_len, bool answer_at_once);

/* Main thread, before the relay goes out: awaits what it brings from the
 * slave at ip/port, the answer under the relay's sequence number and code. */
void remote_await_relay(const uint8_t ip[4], uint16_t port, uint16_t seq, uint16_t msg_type, relay_expect e)
    EXCLUDES(g_cgi_recieve_msg_queue_lock);

/* Receive thread: whether this answer (the slave, the sequence number it
 * repeats, the code it returns) is awaited; an awaited answer is taken off
 * the table. */
bool remote_await_take_answer(const uint8_t ip[4], uint16_t port, uint16_t seq, uint16_t msg_type)
    REQUIRES(g_cgi_recieve_msg_queue_lock);

/* Receive thread: whether a picture from this slave is awaited; one fewer is
 * awaited afterwards. */
bool remote_await_take_picture(const uint8_t ip[4], uint16_t port) EXCLUDES(g_cgi_recieve_msg_queue_lock);

/* Forgets everything awaited (tests). */
void remote_await_clear(void) EXCLUDES(g_cgi_recieve_msg_queue_lock);

#endif /* REMOTE_AWAIT_H */
