// The portal authentication tables shared by the table operations and the
// expiry sweeps of the same family. Each table's lock guards its chains,
// every node on them and the node's client list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "mxu_ap_portal.h"
#include "portal_text.h"

namespace mxu_portal {

constexpr int kUserChains = 65;
constexpr int kCodeChains = 199;
constexpr size_t kMacText = 17;   // "xx:xx:xx:xx:xx:xx" without its terminator

// The AP a client logged in through (cloud family; zero in the local one).
struct ap_ref {
    uint8_t ip[4] = {0, 0, 0, 0};
    uint16_t port = 0;
    uint16_t ap_type = 0;
    uint16_t ap_proto_type = 0;
};

// One logged-in client of an account or code.
struct user_mac_node {
    char mac[MXU_MAC_TEXT_LEN];   // as the AP sent it, terminated
    ap_ref ap;
    user_mac_node *next;
};

struct web_user_node {
    int32_t state;
    int32_t online;
    int32_t uselimit;
    uint32_t time_flag;
    int64_t expire;
    char time[32];
    char username[17];
    char password[17];
    char describle[32];
    char web_mac[MXU_WEB_MAC_NUM][MXU_MAC_TEXT_LEN];
    user_mac_node *mac_list;
    web_user_node *next;
};

struct access_code_node {
    int32_t state;
    int32_t online;
    uint32_t type;
    char user_id[32];
    int64_t use_end;
    int32_t use_time;
    int64_t expire;
    char expire_time[32];
    char access_code[17];
    user_mac_node *mac_list;
    access_code_node *next;
};

struct web_user_table {
    web_user_node *chain[kUserChains];
    std::mutex *lock;
};

struct access_code_table {
    access_code_node *chain[kCodeChains];
    std::mutex *lock;
};

// The tables of the two families.
web_user_table &local_web_users();
web_user_table &cloud_web_users();
access_code_table &local_access_codes();
access_code_table &cloud_access_codes();

// Chain of a user name by its first character, -1 for none.
int user_hash(const char *name, size_t field);

// Seconds since the epoch of a "%d-%d-%d %d:%d" local time; 0 when unreadable.
int64_t change_format_time_to_sec(const char *text, size_t field);

// A client MAC text into 6 bytes; false when it is not one.
bool mac_text_to_bytes(const char *text, uint8_t *mac);

// Frees a client list.
void free_mac_list(user_mac_node *head);

// The client of that MAC text in a list, or null.
user_mac_node *find_client(user_mac_node *head, const char *mac);

// Pushes a client at the head of a list; false when it cannot be allocated.
bool push_client(user_mac_node **head, const char *mac, const ap_ref &ap);

// The entry of either kind (account or code) takes a client it does not list
// yet: pushed at the head of its list, the entry online. False, and nothing
// changed, when the client cannot be allocated. The table's lock is held.
template <class Node>
bool admit_client(Node *n, const char *mac, const ap_ref &ap)
{
    if (!push_client(&n->mac_list, mac, ap))
        return false;
    n->state = 1;
    n->online++;
    return true;
}

// A client's state change on the entries of one chain that `same_key` picks,
// in chain order, under the table's lock held by the caller. A listed client
// leaves with `leave_type` (the entry idle when its last client is gone); a
// link-up of a listed one marks the entry online when `relink_marks_online`;
// either way the search ends with 0. A link-up of a client not listed adds it
// where `may_join` allows, and the search goes on. 255 when the chain ends.
template <class Node, class SameKey, class MayJoin>
int change_client_state(Node *head, SameKey same_key, const AP_PT_MSG *msg, const ap_ref &ap,
                        int32_t leave_type, bool relink_marks_online, MayJoin may_join)
{
    for (Node *n = head; n; n = n->next) {
        if (!same_key(n))
            continue;
        user_mac_node **pp = &n->mac_list;
        while (*pp && !text_eq((*pp)->mac, kMacText, msg->client_mac, kMacText))
            pp = &(*pp)->next;
        if (*pp) {
            if (msg->msg_type == leave_type) {
                user_mac_node *gone = *pp;
                *pp = gone->next;
                delete gone;
                if (--n->online < 1) {
                    n->state = 0;
                    n->online = 0;
                }
            } else if (msg->msg_type == C_LINK_UP && relink_marks_online) {
                n->state = 1;
            }
            return MXU_PORTAL_OK;
        }
        if (msg->msg_type == C_LINK_UP && may_join(n))
            admit_client(n, msg->client_mac, ap);
    }
    return MXU_PORTAL_FAIL;
}

// Adds the records of one add call to a table of either kind: more than 1000
// are refused whole; `make` turns a record into a new entry and its chain
// (null: the record is skipped), and the entry is pushed at the head of that
// chain under the table's lock.
template <class Table, class Record, class Make>
int add_entries(Table &t, int count, const Record *records, Make make)
{
    if (count > MXU_PORTAL_ADD_MAX)
        return MXU_PORTAL_FAIL;
    if (!records || count <= 0)
        return MXU_PORTAL_OK;
    for (int i = 0; i < count; ++i) {
        int chain = -1;
        auto *n = make(records[i], &chain);
        if (!n)
            continue;
        std::lock_guard<std::mutex> hold(*t.lock);
        n->next = t.chain[chain];
        t.chain[chain] = n;
    }
    return MXU_PORTAL_OK;
}

// The AP of a cloud check (ip may be null: zero).
ap_ref make_ap(const uint8_t *ip, uint16_t port, uint16_t ap_type, uint16_t proto);

// Empties a table of either kind: every node and its client list.
template <class Table>
int clear_table(Table &t)
{
    std::lock_guard<std::mutex> hold(*t.lock);
    for (auto &head : t.chain) {
        while (head) {
            auto *n = head;
            head = n->next;
            free_mac_list(n->mac_list);
            delete n;
        }
    }
    return MXU_PORTAL_OK;
}

} // namespace mxu_portal
