/*
 * Intrusive circular doubly linked lists and hash chains. Small inline
 * operations; the containers of the engine's tables.
 *
 * A walk that frees nodes must read the next link before it frees
 * (use the _safe iterators).
 */
#ifndef VOS_LIST_H
#define VOS_LIST_H

#include <stddef.h>
#include <stdint.h>

#ifndef container_of
#define container_of(ptr, type, member) \
    ((type *)((char *)(ptr) - offsetof(type, member)))
#endif

#define LIST_POISON1 ((struct hlist_node *)(uintptr_t)0x00100100)
#define LIST_POISON2 ((struct hlist_node **)(uintptr_t)0x00200200)

struct list_node {
    struct list_node *next, *prev;
};

#define LIST_HEAD_INIT(name) { &(name), &(name) }

static inline void INIT_LIST_HEAD(struct list_node *list)
{
    list->next = list;
    list->prev = list;
}

static inline void __list_add(struct list_node *n, struct list_node *prev, struct list_node *next)
{
    next->prev = n;
    n->next = next;
    n->prev = prev;
    prev->next = n;
}

/* Inserts after head (a stack). */
static inline void list_add(struct list_node *n, struct list_node *head)
{
    __list_add(n, head, head->next);
}

/* Inserts before head (a queue). */
static inline void list_add_tail(struct list_node *n, struct list_node *head)
{
    __list_add(n, head->prev, head);
}

/* Unlinks the node; its own links are left as they were. */
static inline void list_del(struct list_node *entry)
{
    entry->next->prev = entry->prev;
    entry->prev->next = entry->next;
}

static inline int list_empty(const struct list_node *head)
{
    return head->next == head;
}

#define list_entry(ptr, type, member) container_of(ptr, type, member)

#define list_for_each(pos, head) \
    for (pos = (head)->next; pos != (head); pos = pos->next)

#define list_for_each_safe(pos, n, head) \
    for (pos = (head)->next, n = pos->next; pos != (head); pos = n, n = pos->next)

/* Hash chains: a head holds one pointer, nodes link back by pprev. */
struct hlist_node {
    struct hlist_node *next, **pprev;
};

struct hlist_head {
    struct hlist_node *first;
};

#define HLIST_HEAD_INIT { NULL }

static inline void INIT_HLIST_HEAD(struct hlist_head *h)
{
    h->first = NULL;
}

static inline void INIT_HLIST_NODE(struct hlist_node *h)
{
    h->next = NULL;
    h->pprev = NULL;
}

static inline int hlist_unhashed(const struct hlist_node *h)
{
    return !h->pprev;
}

static inline int hlist_empty(const struct hlist_head *h)
{
    return !h->first;
}

static inline void hlist_add_head(struct hlist_node *n, struct hlist_head *h)
{
    struct hlist_node *first = h->first;
    n->next = first;
    if (first)
        first->pprev = &n->next;
    h->first = n;
    n->pprev = &h->first;
}

static inline void __hlist_del(struct hlist_node *n)
{
    struct hlist_node *next = n->next;
    struct hlist_node **pprev = n->pprev;
    *pprev = next;
    if (next)
        next->pprev = pprev;
}

/* Unlinks the node and poisons its links, so a stale use faults at once. */
static inline void hlist_del(struct hlist_node *n)
{
    __hlist_del(n);
    n->next = LIST_POISON1;
    n->pprev = LIST_POISON2;
}

#define hlist_entry(ptr, type, member) container_of(ptr, type, member)

#define hlist_for_each(pos, head) \
    for (pos = (head)->first; pos; pos = pos->next)

#define hlist_for_each_safe(pos, n, head) \
    for (pos = (head)->first; pos && ((n = pos->next), 1); pos = n)

/* 0 when the two 6-byte MACs are equal (compared as three 16-bit words). */
static inline unsigned compare_ether_addr(const void *addr1, const void *addr2)
{
    const uint8_t *a = (const uint8_t *)addr1;
    const uint8_t *b = (const uint8_t *)addr2;
    unsigned diff = 0;
    for (int i = 0; i < 6; i += 2) {
        uint16_t wa = (uint16_t)(a[i] | (a[i + 1] << 8));
        uint16_t wb = (uint16_t)(b[i] | (b[i + 1] << 8));
        diff |= (unsigned)(wa ^ wb);
    }
    return diff != 0;
}

/* A list node followed by one MAC: the node of every MAC list of the engine. */
struct mac_list {
    struct list_node list;
    uint8_t ethaddr[6];
};
typedef struct mac_list MAC_LIST;

#endif /* VOS_LIST_H */
