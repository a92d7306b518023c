/*
 * Portal web-user accounts of both families (local: apmgrd; cloud: the cloud
 * controller, which also records the AP each client came through), with
 * their bound-MAC files and the web login verdicts.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include <unistd.h>

#include "ac_env.h"
#include "libcommon.h"
#include "mxu_ap_portal.h"
#include "mxu_export.h"
#include "portal_tables.h"
#include "portal_text.h"

namespace mxu_portal {

namespace {

std::mutex portal_web_lock;
std::mutex cloud_portal_web_lock;
// The two families share all the code below but no data: the same user name may exist in both
// tables, and each table is locked by its own mutex.
web_user_table g_web_user{{}, &portal_web_lock};
web_user_table g_cloud_web_user{{}, &cloud_portal_web_lock};

constexpr const char *kMacFileFmt = "/mnt/s_brcmnand/mac_web_%s";
constexpr int kMacFileLineMax = 511;

// Appliance path of an account's bound-MAC file; false when the name is not
// a plain file name (then the account has no file).
bool mac_file_path(const char *name, size_t field, char *out, size_t n)
{
    // Holds 16 characters and the terminator. The account "guest1" gives
    // /mnt/s_brcmnand/mac_web_guest1.
    char plain[17];
    copy_text(plain, sizeof plain, name, field);
    if (!is_plain_name(plain))
        return false;
    // snprintf returns the length the full path needs, so a value of n or more means it was cut,
    // and a cut path is refused.
    return std::snprintf(out, n, kMacFileFmt, plain) < static_cast<int>(n);
}

// A file that does not exist is no error, since accounts with a non-zero uselimit are not given
// one. The path is mapped by ac_path before the unlink, while the log shows the unmapped one.
void remove_mac_file(const char *name, size_t field)
{
    char path[96], rooted[512];
    if (!mac_file_path(name, field, path, sizeof path) || ac_path(rooted, sizeof rooted, path) != 0)
        return;
    if (::unlink(rooted) != 0 && errno != ENOENT)
        AC_ERR("remove %s: %s\n", path, std::strerror(errno));
}

// Removes the file of the old name, then writes the bound MACs of a uselimit-0
// account, one a line, afresh.
void add_web_user_mac_to_file(const MXU_WEB_USER *u)
{
    // Removal precedes writing because an update may keep the name: done the other way round, it
    // would delete the file just written.
    if (text_len(u->last_username, sizeof u->last_username) > 0)
        remove_mac_file(u->last_username, sizeof u->last_username);
    if (u->uselimit != 0)
        return;
    char path[96];
    if (!mac_file_path(u->username, sizeof u->username, path, sizeof path))
        return;
    // The list ends at its first empty slot, so MACs stored after a gap are not written. The first
    // line is written with mode 0 and later ones with mode 1.
    for (int i = 0; i < MXU_WEB_MAC_NUM; ++i) {
        char mac[MXU_MAC_TEXT_LEN];
        copy_text(mac, sizeof mac, u->web_mac[i], sizeof u->web_mac[i]);
        if (mac[0] == 0)
            break;
        if (do_file_cmd(path, i == 0 ? 0 : 1, "%s\n", mac) != 0) {
            AC_ERR("write %s: %s\n", path, std::strerror(errno));
            break;
        }
    }
}

// Sets the account's own data and leaves the client list and online count alone, so an update does
// not drop connected clients. State is worked out afresh, which lets a later date revive an
// expired account.
void fill_node(web_user_node *n, const MXU_WEB_USER *u, time_t now)
{
    copy_text(n->time, sizeof n->time, u->time, sizeof u->time);
    copy_text(n->username, sizeof n->username, u->username, sizeof u->username);
    copy_text(n->password, sizeof n->password, u->password, sizeof u->password);
    copy_text(n->describle, sizeof n->describle, u->describle, sizeof u->describle);
    n->time_flag = static_cast<uint32_t>(u->time_flag);
    if (n->time_flag)
        n->expire = change_format_time_to_sec(u->time, sizeof u->time);
    // expire counts only while time_flag is set. With the flag set and a date that cannot be read,
    // expire is 0, which is below now, so the account starts as expired; for access codes 0 means
    // no date.
    n->state = (n->time_flag && n->expire < now) ? 2 : 0;
    n->uselimit = u->uselimit;
}

void copy_web_macs(web_user_node *n, const MXU_WEB_USER *u)
{
    for (int i = 0; i < MXU_WEB_MAC_NUM; ++i)
        copy_text(n->web_mac[i], sizeof n->web_mac[i], u->web_mac[i], sizeof u->web_mac[i]);
}

// First node of the chain whose name equals the text (field bytes at most).
web_user_node *find_by_name(web_user_table &t, int chain, const char *name, size_t field)
{
    for (web_user_node *n = t.chain[chain]; n; n = n->next)
        if (text_eq(n->username, sizeof n->username, name, field))
            return n;
    return nullptr;
}

// Walks the links rather than the nodes, so the head needs no special case. In A, B, C, removing B
// makes A's link point to C. The node is not freed and remains the caller's.
void unlink_node(web_user_table &t, int chain, web_user_node *node)
{
    for (web_user_node **pp = &t.chain[chain]; *pp; pp = &(*pp)->next) {
        if (*pp == node) {
            *pp = node->next;
            return;
        }
    }
}

int add_web_users(web_user_table &t, int count, const MXU_WEB_USER *users)
{
    const time_t now = ac_time();
    return add_entries(t, count, users, [now](const MXU_WEB_USER &u, int *chain) {
        web_user_node *n = nullptr;
        *chain = user_hash(u.username, sizeof u.username);
        if (*chain < 0)
            return n;   // no chain for such a name: not kept
        // The MAC file is written after this allocation succeeds, so a record that gets no node
        // leaves the files as they were.
        n = new (std::nothrow) web_user_node{};
        if (!n)
            return n;
        fill_node(n, &u, now);
        copy_web_macs(n, &u);
        add_web_user_mac_to_file(&u);
        return n;
    });
}

// Finds the account by last_username and gives it the data in u, including the name. The refusals
// come before the first write, so a failed update leaves node and file unchanged.
int update_web_user(web_user_table &t, const MXU_WEB_USER *u)
{
    if (!u)
        return MXU_PORTAL_FAIL;
    const int old_chain = user_hash(u->last_username, sizeof u->last_username);
    const int new_chain = user_hash(u->username, sizeof u->username);
    if (old_chain < 0)
        return MXU_PORTAL_FAIL;
    const time_t now = ac_time();
    std::lock_guard<std::mutex> hold(*t.lock);
    web_user_node *n = find_by_name(t, old_chain, u->last_username, sizeof u->last_username);
    if (!n)
        return MXU_PORTAL_FAIL;
    // A new name without a chain could never be found again: refused whole.
    if (new_chain < 0)
        return MXU_PORTAL_FAIL;
    fill_node(n, u, now);
    // Old MACs are wiped first, because an account that moves to a non-zero uselimit must not keep
    // bindings from before.
    std::memset(n->web_mac, 0, sizeof n->web_mac);
    if (n->uselimit == 0)
        copy_web_macs(n, u);
    add_web_user_mac_to_file(u);
    // The chain follows from the first character alone: "alice" to "anna" stays in chain 26, while
    // "alice" to "bob" moves the node to chain 27, where later lookups by the new name will
    // search.
    if (new_chain != old_chain) {
        unlink_node(t, old_chain, n);
        n->next = t.chain[new_chain];
        t.chain[new_chain] = n;
    }
    return MXU_PORTAL_OK;
}

// The account to delete is named by last_username; username is not read.
int del_web_user(web_user_table &t, const MXU_WEB_USER *u)
{
    if (!u)
        return MXU_PORTAL_FAIL;
    const int chain = user_hash(u->last_username, sizeof u->last_username);
    if (chain < 0)
        return MXU_PORTAL_FAIL;
    std::lock_guard<std::mutex> hold(*t.lock);
    web_user_node *n = find_by_name(t, chain, u->last_username, sizeof u->last_username);
    if (!n)
        return MXU_PORTAL_FAIL;
    remove_mac_file(u->last_username, sizeof u->last_username);
    // The client list hangs on the node and is not freed with it, so it goes first. The unlinking
    // below reads node->next and therefore has to precede the delete.
    free_mac_list(n->mac_list);
    unlink_node(t, chain, n);
    delete n;
    return MXU_PORTAL_OK;
}

// Looks up by username, unlike update and delete, and fills in only the state field. On failure u
// is left unchanged.
int get_web_state(web_user_table &t, MXU_WEB_USER *u)
{
    if (!u)
        return MXU_PORTAL_FAIL;
    const int chain = user_hash(u->username, sizeof u->username);
    if (chain < 0)
        return MXU_PORTAL_FAIL;
    std::lock_guard<std::mutex> hold(*t.lock);
    web_user_node *n = find_by_name(t, chain, u->username, sizeof u->username);
    if (!n)
        return MXU_PORTAL_FAIL;
    u->state = n->state;
    return MXU_PORTAL_OK;
}

// Tests run in a fixed order: name with password, expiry, bound MAC, then the number of clients.
// The first one that fails decides the verdict, so an expired account reports WEB_USER_TIMEOUT
// even to an unbound MAC.
int check_web_user(web_user_table &t, const AP_PT_MSG *msg, const ap_ref &ap)
{
    if (!msg)
        return WEB_USER_ERROR;
    const int chain = user_hash(msg->username, sizeof msg->username);
    if (chain < 0)
        return WEB_USER_ERROR;
    std::lock_guard<std::mutex> hold(*t.lock);
    web_user_node *n = t.chain[chain];
    // Name and password are matched together, so an entry with the right name and another password
    // is passed over and the search goes on.
    for (; n; n = n->next)
        if (text_eq(n->username, sizeof n->username, msg->username, sizeof msg->username) &&
            text_eq(n->password, sizeof n->password, msg->password, sizeof msg->password))
            break;
    if (!n)
        return WEB_USER_ERROR;
    if (n->state == 2)
        return WEB_USER_TIMEOUT;
    // uselimit 0 means the account is tied to its listed MACs. Empty slots are skipped, as
    // otherwise a request without a MAC would match one.
    if (n->uselimit == 0) {
        bool bound = false;
        for (int i = 0; i < MXU_WEB_MAC_NUM && !bound; ++i)
            bound = n->web_mac[i][0] != 0 &&
                    text_eq(n->web_mac[i], kMacText, msg->client_mac, kMacText);
        if (!bound)
            return WEB_USER_MAC_ERROR;
    }
    const bool listed = find_client(n->mac_list, msg->client_mac) != nullptr;
    // With uselimit 3 and three clients online, a listed client still gets OK and a fourth gets
    // WEB_USER_NUM_LIMIT. Values outside 1 to 99 set no limit on the number.
    if (n->uselimit >= 1 && n->uselimit <= 99 && n->online >= n->uselimit)
        return listed ? WEB_USER_OK : WEB_USER_NUM_LIMIT;
    // A listed client is not admitted a second time, which keeps one list entry per MAC on this
    // path.
    if (!listed)
        admit_client(n, msg->client_mac, ap);
    return WEB_USER_OK;
}

// Matches by name alone, without the password, since the message reports a change of a client's
// state and is not a login.
int modify_web_user_state(web_user_table &t, const AP_PT_MSG *msg, const ap_ref &ap)
{
    if (!msg)
        return MXU_PORTAL_FAIL;
    const int chain = user_hash(msg->username, sizeof msg->username);
    if (chain < 0)
        return MXU_PORTAL_FAIL;
    std::lock_guard<std::mutex> hold(*t.lock);
    // An account takes a client on a link-up whatever its state: the client
    // table asks only for accounts that are not expired.
    return change_client_state(
        t.chain[chain],
        [msg](const web_user_node *n) {
            return text_eq(n->username, sizeof n->username, msg->username, sizeof msg->username);
        },
        msg, ap, C_WEB_AUTH_MODIFY_USER_STATE, true, [](const web_user_node *) { return true; });
}

} // namespace

// ip points to four raw address bytes, not text. A null ip leaves the address as ap_ref
// initialises it.
ap_ref make_ap(const uint8_t *ip, uint16_t port, uint16_t ap_type, uint16_t proto)
{
    ap_ref ap;
    if (ip)
        std::memcpy(ap.ip, ip, 4);
    ap.port = port;
    ap.ap_type = ap_type;
    ap.ap_proto_type = proto;
    return ap;
}

web_user_table &local_web_users()
{
    return g_web_user;
}

web_user_table &cloud_web_users()
{
    return g_cloud_web_user;
}

// Gives chain 0 to 64 from the first character: 'Z' is 25, 'a' is 26, '7' is 59. An empty name or
// another first character gives -1, which callers must test before indexing the chains.
int user_hash(const char *name, size_t field)
{
    if (!name || field == 0)
        return -1;
    const unsigned char c = static_cast<unsigned char>(name[0]);
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return 26 + (c - 'a');
    if (c >= '0' && c <= '9')
        return 52 + (c - '0');
    if (c == '.')
        return 62;
    if (c == '_')
        return 63;
    if (c == '-')
        return 64;
    return -1;
}

// Reads text such as "2024-05-01 12:30" as local time with zero seconds. Fewer than five numbers,
// or a time mktime cannot express, gives 0.
int64_t change_format_time_to_sec(const char *text, size_t field)
{
    char buf[33];
    copy_text(buf, sizeof buf, text, field);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    if (std::sscanf(buf, "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi) != 5)
        return 0;
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4. mktime
    // carries values that are out of range: month 13 becomes January of the next year.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    // A negative value makes mktime work out whether daylight saving time applies on that date; a
    // fixed 0 would shift summer dates by the saving offset where it is in use.
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    return t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

bool mac_text_to_bytes(const char *text, uint8_t *mac)
{
    char buf[MXU_MAC_TEXT_LEN];
    copy_text(buf, sizeof buf, text, kMacText);
    // %x stores a whole unsigned int, so the values are read here and narrowed afterwards. mac is
    // written only when all six groups were read.
    unsigned v[6];
    if (std::sscanf(buf, "%02x:%02x:%02x:%02x:%02x:%02x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<uint8_t>(v[i]);
    return true;
}

// The next pointer is taken before the delete, as the node cannot be read after it. The caller's
// head still points at freed memory and must be dropped or reset.
void free_mac_list(user_mac_node *head)
{
    while (head) {
        user_mac_node *next = head->next;
        delete head;
        head = next;
    }
}

user_mac_node *find_client(user_mac_node *head, const char *mac)
{
    for (user_mac_node *c = head; c; c = c->next)
        if (text_eq(c->mac, kMacText, mac, kMacText))
            return c;
    return nullptr;
}

// Puts the client at the front of the list without looking for a duplicate, so the caller checks
// with find_client first. It does not change the online count; on false the list is as before.
bool push_client(user_mac_node **head, const char *mac, const ap_ref &ap)
{
    auto *c = new (std::nothrow) user_mac_node{};
    if (!c)
        return false;
    copy_text(c->mac, sizeof c->mac, mac, kMacText);
    c->ap = ap;
    c->next = *head;
    *head = c;
    return true;
}

} // namespace mxu_portal

using namespace mxu_portal;

extern "C" {

MXU_API int mxu_ap_portal_add_web_user(int count, const MXU_WEB_USER *users)
{
    return add_web_users(g_web_user, count, users);
}

MXU_API int mxu_ap_portal_update_web_user(const MXU_WEB_USER *user)
{
    return update_web_user(g_web_user, user);
}

MXU_API int mxu_ap_portal_del_web_user(const MXU_WEB_USER *user)
{
    return del_web_user(g_web_user, user);
}

MXU_API int mxu_get_web_state(MXU_WEB_USER *user)
{
    return get_web_state(g_web_user, user);
}

MXU_API int mxu_ap_portal_check_web_user(const AP_PT_MSG *msg)
{
    return check_web_user(g_web_user, msg, ap_ref{});
}

MXU_API int mxu_ap_portal_modify_web_user_state(const AP_PT_MSG *msg)
{
    return modify_web_user_state(g_web_user, msg, ap_ref{});
}

MXU_API int mxu_ap_portal_clear_web_user(void)
{
    return clear_table(g_web_user);
}

MXU_API int mxu_cloud_ap_portal_add_web_user(int count, const MXU_WEB_USER *users)
{
    return add_web_users(g_cloud_web_user, count, users);
}

MXU_API int mxu_cloud_ap_portal_update_web_user(const MXU_WEB_USER *user)
{
    return update_web_user(g_cloud_web_user, user);
}

MXU_API int mxu_cloud_ap_portal_del_web_user(const MXU_WEB_USER *user)
{
    return del_web_user(g_cloud_web_user, user);
}

MXU_API int mxu_cloud_get_web_state(MXU_WEB_USER *user)
{
    return get_web_state(g_cloud_web_user, user);
}

MXU_API int mxu_cloud_ap_portal_check_web_user(const AP_PT_MSG *msg, const uint8_t *ap_ip,
                                               uint16_t ap_port, uint16_t ap_type,
                                               uint16_t ap_proto_type)
{
    return check_web_user(g_cloud_web_user, msg, make_ap(ap_ip, ap_port, ap_type, ap_proto_type));
}

MXU_API int mxu_cloud_ap_portal_modify_web_user_state(const AP_PT_MSG *msg, const uint8_t *ap_ip,
                                                      uint16_t ap_port, uint16_t ap_type,
                                                      uint16_t ap_proto_type)
{
    return modify_web_user_state(g_cloud_web_user, msg,
                                 make_ap(ap_ip, ap_port, ap_type, ap_proto_type));
}

MXU_API int mxu_cloud_ap_portal_clear_web_user(void)
{
    return clear_table(g_cloud_web_user);
}

// Works from the caller's record alone: uselimit and username must be set beforehand, and no table
// is read or locked. A non-zero uselimit returns OK without opening a file.
MXU_API int mxu_get_web_mac_from_file(MXU_WEB_USER *user)
{
    if (!user)
        return MXU_PORTAL_FAIL;
    if (user->uselimit != 0)
        return MXU_PORTAL_OK;
    char path[96], rooted[512];
    if (!mac_file_path(user->username, sizeof user->username, path, sizeof path) ||
        ac_path(rooted, sizeof rooted, path) != 0)
        return MXU_PORTAL_FAIL;
    FILE *f = std::fopen(rooted, "re");
    if (!f)
        return MXU_PORTAL_FAIL;
    char line[kMacFileLineMax + 1];
    // One line fills one slot, and lines beyond MXU_WEB_MAC_NUM are ignored. Slots for which the
    // file has no line keep what the caller had in them.
    for (int i = 0; i < MXU_WEB_MAC_NUM && std::fgets(line, sizeof line, f); ++i) {
        std::memset(user->web_mac[i], 0, sizeof user->web_mac[i]);
        std::memcpy(user->web_mac[i], line, strnlen(line, kMacText));
        // A line end within the first 17 characters is not part of the MAC.
        user->web_mac[i][std::strcspn(user->web_mac[i], "\r\n")] = 0;
    }
    std::fclose(f);
    return MXU_PORTAL_OK;
}

} // extern "C"
