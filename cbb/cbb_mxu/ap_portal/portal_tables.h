// The portal authentication tables shared by the table operations and the
// expiry sweeps of the same family. Each table's lock guards its chains,
// every node on them and the node's client list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "mxu_ap_portal.h"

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
