/*
 * Joined-AP table: one slot per AP that discovery answered and that is now
 * talking to the controller (its MAC, address, tag and session state).
 *
 * The table is a fixed array allocated once and never moved, so a pointer to
 * a slot stays valid for the life of the process; the slot itself may be
 * cleared and reused by another AP at any time. Every read and change of a
 * slot happens under g_apjioned_mutex: callers that hold a slot pointer
 * change it only through the operations below (the echo-list callouts that
 * get a pointer to one of its flag words are the exception).
 *
 * Under g_apjioned_mutex only the echo list's and the tag pool's locks are
 * taken: calls into the AP table, the alarm and write queues happen after
 * releasing it. The whole lock order: DESIGN.md.
 */
#ifndef AC_JOINED_LIST_H
#define AC_JOINED_LIST_H

#include <stdint.h>

#include <atomic>

#include "ac_thread_safety.h"
#include "acwtp_timer.h"

/* Session state of a joined AP (the AC link uses the same values). */
enum ac_state {
    AC_SCANNING = 0,
    AC_IDLE = 1,
    AC_DISCOVER = 2,
    AC_CONFIG_UPGRADE = 3, /* answered by discovery, configuration exchange pending */
    AC_RUNNING = 4,
    AC_UPGRADE = 5,
};

/* What update_wtp_jioned_list_status changes; 4 clears discover_num. */
enum {
    UPDATE_CURRENT_STATUS = 0,
    UPDATE_STATUS = 1,
    UPDATE_ECHO_STATUS = 2,
    UPDATE_DISCOVER_NUM = 3,
    CLEAR_DISCOVER_NUM = 4,
};

/*
 * The cloud edition (AC_CLOUD_EDITION) keys the table by MAC, since several
 * APs may share one public address behind NAT, and keeps the port each AP
 * was last heard from; it has no tags (tag stays 0) and gives an AP 60 s to
 * report its configuration. Where a function below takes `ip`, the cloud
 * edition's takes the AP's MAC.
 */
typedef struct acwtp_join_list {
    uint8_t ap_mac[6];   /* the lookup key in the cloud edition */
    uint8_t ap_ip[4];    /* network order; the lookup key */
#ifdef AC_CLOUD_EDITION
    int port;            /* UDP port the AP was last heard from */
#endif
    int tag;             /* 1..512 */
    int ap_status;       /* 1 in use, 0 free */
    int current_status;  /* enum ac_state */
    int timeout_num;     /* echo intervals without an echo request */
    int discover_num;    /* discovery requests seen while in the table */
    int echo_times;      /* echo requests seen, up to 4 */
    int upgrade_timeout; /* set to 1 by the upgrade time-limit callout */
    int config_timeout;  /* set to 1 by config_timeout 20 s after insertion */
#ifdef AC_CLOUD_EDITION
    int64_t heard_ms;    /* wall clock (ms) of the newest datagram from ap_ip:port, the
                          * established source of a running or upgrading entry */
    uint8_t former_ip[4]; /* the established source left when it fell silent; */
    int former_port;      /* port 0: none */
    uint8_t cand_ip[4];   /* the newest other source heard while the established one */
    int cand_port;        /* was (port 0: none), and when: a side record that moves */
    int64_t cand_ms;      /* nothing until the established source is silent */
    uint32_t joined_seq; /* order of admission: the oldest pending entry yields */
#endif
} ACWTP_JOIN_LIST;

#define ACWTP_JOINED_SLOTS 528 /* allocated */
#define ACWTP_JOINED_MAX 512   /* used: slots 0..511 */

typedef struct acwtp_jioned_htable {
    ACWTP_JOIN_LIST online_list[ACWTP_JOINED_SLOTS];
} ACWTP_JIONED_HTABLE;

extern ac_mutex g_apjioned_mutex ACQUIRED_BEFORE(g_echo_timer_mutex);
/* The pointer is set once at start-up; the slots are guarded. */
extern ACWTP_JIONED_HTABLE *g_online_list PT_GUARDED_BY(g_apjioned_mutex);
/* APs in the running state; each change is one atomic step. */
extern std::atomic<int> wtp_online_num_count;

/*
 * Calls the table makes into modules above it: discovery's tag pool and ARP
 * binding, and the callouts of the management channel and of the upgrade
 * that a dropped slot cancels. The program fills it at start-up; unset (a
 * null ops or member), that step is skipped.
 */
struct acwtp_joined_ops {
    int (*release_tag)(int tag);
    void (*arp_unbind)(const uint8_t *ip);
    void (*echo_timeout)(void *arg);
    void (*upgrade_timeout)(void *arg);
};
void acwtp_joined_set_ops(const struct acwtp_joined_ops *ops);

/* Allocates the zeroed table; ends the process (status 0) without memory. */
void acwtp_joined_htable_init(void);

/* The table is searched linearly: the key is always 0. */
int acwtp_joined_hash_func(void);

/*
 * The lowest slot in use with that 4-byte address, or null. Takes
 * g_apjioned_mutex for the search; the pointer outlives it (the array never
 * moves) but the slot may be cleared meanwhile, so read its fields only
 * through acwtp_joined_node_find_locked.
 */
ACWTP_JOIN_LIST *acwtp_joined_node_find(const uint8_t *ip, int key) EXCLUDES(g_apjioned_mutex);

/* The same search for a caller that holds g_apjioned_mutex and reads or
 * copies the slot's fields within that hold. */
ACWTP_JOIN_LIST *acwtp_joined_node_find_locked(const uint8_t *ip) REQUIRES(g_apjioned_mutex);

/*
 * Clears a slot for a caller that holds g_apjioned_mutex, as every removal
 * does: cancels the echo-list callouts that point into it (the one being
 * fired included, see acwtp_joined_callout_current), releases its tag and
 * zeroes it.
 */
void acwtp_joined_slot_clear_locked(ACWTP_JOIN_LIST *s) REQUIRES(g_apjioned_mutex);

/*
 * For an echo-list callout whose argument points into a slot (its
 * timeout_num, config_timeout or upgrade_timeout), called once it holds
 * g_apjioned_mutex and before it touches the slot: whether the slot still
 * holds the session the callout was armed for. The firing takes a callout
 * off the list before the callout waits for the table's lock; if the slot is
 * cleared meanwhile, and perhaps taken by another AP, the clearing's cancel
 * marks the waiting callout (acwtp_echo_firing_cancelled), which must then
 * neither count, flag nor re-arm. False as well for a slot not in use or an
 * argument outside the table.
 */
bool acwtp_joined_callout_current(const void *field) REQUIRES(g_apjioned_mutex);

/* Copies into ip the address of the slot in use with that MAC and returns
 * ip; null (ip untouched) when there is none. */
uint8_t *acwtp_join_find_ip(const uint8_t *mac, uint8_t *ip) EXCLUDES(g_apjioned_mutex);

/*
 * Puts an AP into the lowest free slot: address, MAC, ap_status,
 * current_status and tag from entry, counters 0, discover_num 1, and the
 * config_timeout callout armed 20 s ahead. 0 (also when all 512 slots are in
 * use: nothing inserted); 1001 for null; 255 for an all-zero MAC, whose tag
 * is released.
 * The cloud edition, whose port any host may reach, does not let a flood of
 * discovery requests lock APs out: with every slot in use, the entry that
 * has waited longest for its configuration report (AC_CONFIG_UPGRADE) gives
 * its slot to the new AP; a running or upgrading entry is never displaced.
 */
int insert_to_wtp_listinfo(const ACWTP_JOIN_LIST *entry) EXCLUDES(g_apjioned_mutex);

/*
 * Takes back an insertion whose discovery answer could not be sent: clears
 * the slot that still holds entry's address, MAC and tag (callouts
 * cancelled, tag released), with no ARP change, since none was bound.
 * Nothing when another thread has cleared or reused the slot meanwhile.
 */
void undo_wtp_listinfo_insert(const ACWTP_JOIN_LIST *entry) EXCLUDES(g_apjioned_mutex);

/* Removes the AP's ARP entry, then clears its slot (callouts cancelled, tag
 * released) if it has one. 0. */
int delete_wtp_listinfo(const uint8_t *ip) EXCLUDES(g_apjioned_mutex);

/* The same removal when the address has a slot, in one hold of the table:
 * true only for the caller that cleared it, so that a count kept beside the
 * table is lowered once however many threads race to drop the AP. Nothing
 * (no ARP change) and false when there is no slot. */
bool delete_wtp_listinfo_if_joined(const uint8_t *ip) EXCLUDES(g_apjioned_mutex);

/*
 * Changes one aspect of the slot with that address, chosen by flag
 * (UPDATE_*; 4 clears discover_num; other values change nothing). 0, or
 * 1001 after "this ip is not exited".
 */
int update_wtp_jioned_list_status(const uint8_t *ip, int status, int flag) EXCLUDES(g_apjioned_mutex);

/* The housekeeping sweep: echo, configuration and upgrade time-outs. */
void check_joined_list_status(void) EXCLUDES(g_apjioned_mutex);

/* Echo-list callout: sets the pointed-to flag to 1 (nothing for null). */
void config_timeout(void *arg) EXCLUDES(g_apjioned_mutex);

/* Writes the debug dump "/var/tag.cfg". 0. */
int acwtp_join_list_print(void) EXCLUDES(g_apjioned_mutex);

/*
 * Clears every slot; used when the controller's LAN address changes. The
 * tags of the cleared slots go back to the pool and their callouts are
 * cancelled, so reused slots start clean.
 */
void acwtp_join_list_del_all(void) EXCLUDES(g_apjioned_mutex);

#ifdef AC_CLOUD_EDITION
/*
 * Where a datagram bearing a joined AP's MAC came from, as the AP's entry
 * sees it (cloud edition). The cloud port faces any host and an AP is known
 * by the MAC in its header alone, so a running or upgrading entry keeps an
 * established source: the address and port its AP was admitted from (its
 * accepted configuration report) or last followed to. While that source has
 * been heard within the window (the caller's, the echo interval), a
 * datagram from any other source moves nothing: not the entry's address or
 * port, not its supervision counters, not the time that decides on
 * discovery. Once the established source has been silent for the window,
 * the entry follows the next source heard (a NAT rebinding, or a restart
 * behind a new mapping). The source it left that way is kept as its former
 * source: the AP speaking from there again (a restart or an outage longer
 * than the window, while another source took the entry) takes the entry
 * back at once. An entry still waiting for its configuration report
 * follows every source, as discovery answers it again wherever it asks
 * from.
 */
enum cloud_source {
    CLOUD_SOURCE_OWN = 0,       /* from the entry's source: its time refreshed */
    CLOUD_SOURCE_FOLLOWED = 1,  /* the entry now holds this source */
    CLOUD_SOURCE_ELSEWHERE = 2, /* another source while the entry's is heard: nothing changed */
};

/*
 * What a datagram from ip:port at now_ms does to the entry (a slot, under
 * g_apjioned_mutex), without changing it. `may_follow` false (portal
 * checks, which never move an entry): a source other than the entry's is
 * ELSEWHERE whatever the times. The window counts either way, so that a
 * clock set back or forward does not keep a source fresh for good.
 */
int cloud_joined_source_peek(const ACWTP_JOIN_LIST *s, const uint8_t *ip, int port, int64_t now_ms,
                             int64_t window_ms, bool may_follow);

/* The same, and done: OWN refreshes heard_ms, FOLLOWED stores the source
 * and its time (and the former source: the one left, unless one is kept
 * already; none once the entry is back at it; no candidate), ELSEWHERE
 * changes nothing but the candidate (below), which it sets to this source
 * and time when the datagram may follow. */
int cloud_joined_source_note(ACWTP_JOIN_LIST *s, const uint8_t *ip, int port, int64_t now_ms,
                             int64_t window_ms, bool may_follow);

/*
 * The entry follows its candidate (a slot, under g_apjioned_mutex): the
 * newest other source a datagram was ELSEWHERE from, which note keeps
 * aside. A running or upgrading entry whose established source has been
 * silent for the window, and whose candidate was heard after it and within
 * the window, takes the candidate as its established source (heard when
 * the candidate was) at once, as it would at the candidate's next datagram:
 * an AP whose NAT mapping changed is followed by what the controller sends
 * it from the moment its old source has been silent for the window, not
 * from its first datagram after that. While the established source is
 * heard, the candidate moves nothing. True when the entry moved.
 */
bool cloud_joined_candidate_settle(ACWTP_JOIN_LIST *s, int64_t now_ms, int64_t window_ms);

/* The source an entry is admitted from as it starts to run (a slot, under
 * g_apjioned_mutex): that of its accepted report, heard now, no former
 * one. */
void cloud_joined_establish_locked(ACWTP_JOIN_LIST *s, const uint8_t *ip, int port) REQUIRES(g_apjioned_mutex);

/*
 * The same for the entry of that MAC, now, under the table's lock; a move
 * prints the "ip:"/"port:" lines (the discovery thread's longer form when
 * `discovery`). `note` false only asks. The verdict, or -1 when the MAC has
 * no entry; its state in *state (-1 without one) when state is not null.
 */
int cloud_joined_source(const uint8_t *mac, const uint8_t *ip, int port, int64_t window_ms, bool may_follow,
                        bool note, bool discovery, int *state) EXCLUDES(g_apjioned_mutex);

/* The same settle for the entry of that MAC, now, under the table's lock;
 * a move prints the "ip:"/"port:" lines. True when the entry moved, with
 * the source it holds now in ip and *port. */
bool cloud_joined_follow(const uint8_t *mac, int64_t window_ms, uint8_t *ip, int *port) EXCLUDES(g_apjioned_mutex);

/* The same removal as manage_joined_list_del, for the modules of the cloud
 * edition; true when an entry was removed by this call. */
bool cloud_joined_del(const uint8_t *mac) EXCLUDES(g_apjioned_mutex);

/*
 * Removes the AP's entry and, when the entry this call removed was counted
 * among the running APs (AC_RUNNING or AC_UPGRADE: its configuration report
 * was accepted), lowers wtp_online_num_count once. An entry still waiting
 * for its report was never counted and lowers nothing. True when the count
 * was lowered.
 */
bool cloud_joined_drop(const uint8_t *mac) EXCLUDES(g_apjioned_mutex);
#endif

#endif /* AC_JOINED_LIST_H */
