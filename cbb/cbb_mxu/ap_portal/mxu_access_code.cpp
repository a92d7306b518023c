/*
 * Portal access codes (vouchers) of both families: one client at a time per
 * code, a use period started by each login on an idle code.
 */
#include <cstring>
#include <mutex>
#include <new>

#include "ac_env.h"
#include "jhash.h"
#include "mxu_ap_portal.h"
#include "mxu_export.h"
#include "portal_tables.h"
#include "portal_text.h"

namespace mxu_portal {

namespace {

std::mutex portal_access_code_lock;
std::mutex cloud_portal_access_code_lock;
// Each table holds a pointer to its own mutex, so work on local codes does not block work on cloud
// codes. The shared functions below take the table as a parameter and lock through that pointer.
access_code_table g_access_code{{}, &portal_access_code_lock};
access_code_table g_cloud_access_code{{}, &cloud_portal_access_code_lock};

// Compared as whole text. It is stored as expire 0, the value that means no date; text that
// change_format_time_to_sec cannot read ends up as 0 too.
constexpr const char *kNoExpiry = "00:00";

// Hands add_entries a builder that makes one node from one record and reports its chain through
// the pointer. The builder returns null when memory runs out.
int add_access_codes(access_code_table &t, int count, const MXU_ACCESS_CODE_USER *codes)
{
    // Read once and captured by value, so all codes of one call are judged against the same
    // moment.
    const time_t now = ac_time();
    return add_entries(t, count, codes, [now](const MXU_ACCESS_CODE_USER &c, int *chain) {
        auto *n = new (std::nothrow) access_code_node{};
        if (!n)
            return n;
        n->use_time = c.use_time;
        copy_text(n->expire_time, sizeof n->expire_time, c.expire_time, sizeof c.expire_time);
        copy_text(n->access_code, sizeof n->access_code, c.access_code, sizeof c.access_code);
        copy_text(n->user_id, sizeof n->user_id, c.user_id, sizeof c.user_id);
        n->type = static_cast<uint32_t>(c.type);
        n->use_end = 0;
        n->expire = std::strcmp(n->expire_time, kNoExpiry) == 0
                        ? 0
                        : change_format_time_to_sec(c.expire_time, sizeof c.expire_time);
        // State 2 marks a code whose date has passed. A date equal to now still counts as valid,
        // and expire 0 never gives state 2 here.
        n->state = (n->expire != 0 && n->expire < now) ? 2 : 0;
        *chain = access_code_hash(c.access_code);
        return n;
    });
}

// Whether the entry is the request's code (carried in its password field).
auto same_code(const AP_PT_MSG *msg)
{
    return [msg](const access_code_node *n) {
        return text_eq(n->access_code, sizeof n->access_code, msg->password, sizeof msg->password);
    };
}

// The answer depends on the stored state, not on a comparison of dates here. A used-up code is
// refused before the client list is looked at, so even a listed client gets
// ACCESS_CODE_USE_TIMEOUT.
int check_access_code(access_code_table &t, const AP_PT_MSG *msg, const ap_ref &ap)
{
    if (!msg)
        return ACCESS_CODE_ERROR;
    const time_t now = ac_time();
    const int chain = access_code_hash(msg->password);
    std::lock_guard<std::mutex> hold(*t.lock);
    access_code_node *n = t.chain[chain];
    while (n && !same_code(msg)(n))
        n = n->next;
    if (!n)
        return ACCESS_CODE_ERROR;
    if (n->state == 2)
        return ACCESS_CODE_USE_TIMEOUT;
    const bool listed = find_client(n->mac_list, msg->client_mac) != nullptr;
    // While the code is in use, its listed client may log in again and a different MAC is turned
    // away.
    if (n->online != 0)
        return listed ? ACCESS_CODE_OK : ACCESS_CODE_NUM_LIMIT;
    // With now at 1000 and use_time at 3600, use_end becomes 4600. A use_time of 0 leaves use_end
    // alone, but expire is cleared in both cases.
    if (!listed && admit_client(n, msg->client_mac, ap)) {
        // Each login on an idle code starts a use period; its date no longer counts.
        if (n->use_time != 0)
            n->use_end = static_cast<int64_t>(now) + n->use_time;
        n->expire = 0;
    }
    return ACCESS_CODE_OK;
}

// Finds the code by the password field, as the login check does, and leaves the change itself to
// change_client_state. The lock is held across the search and the change.
int modify_access_code_state(access_code_table &t, const AP_PT_MSG *msg, const ap_ref &ap)
{
    if (!msg)
        return MXU_PORTAL_FAIL;
    const int chain = access_code_hash(msg->password);
    std::lock_guard<std::mutex> hold(*t.lock);
    // A used-up code takes no client back on a link-up.
    return change_client_state(t.chain[chain], same_code(msg), msg, ap,
                               C_ACCESS_CODE_AUTH_MODIFY_USER_STATE, false,
                               [](const access_code_node *n) { return n->state != 2; });
}

} // namespace

// Gives out the table itself, so whoever walks or changes its chains has to hold the mutex it
// points to.
access_code_table &local_access_codes()
{
    return g_access_code;
}

access_code_table &cloud_access_codes()
{
    return g_cloud_access_code;
}

} // namespace mxu_portal

using namespace mxu_portal;

extern "C" {

// Only chooses a chain; the full text is compared afterwards, so codes that share their first
// eight bytes may share a chain. A null code hashes like an empty one and still gives a valid
// index.
MXU_API int access_code_hash(const char *code)
{
    // The first eight bytes of the 16-byte field, zero after the text.
    unsigned char c[16] = {0};
    if (code)
        std::memcpy(c, code, text_len(code, sizeof c));
    // For "12345678" this gives a = (0x31 ^ 0x32) | 0x36 = 0x37, b = (0x34 ^ 0x35) | 0x33 = 0x33
    // and seed = 0x37 | 0x38 = 0x3f.
    const uint32_t a = (c[0] ^ c[1]) | c[5];
    const uint32_t b = (c[3] ^ c[4]) | c[2];
    const uint32_t seed = c[6] | c[7];
    return static_cast<int>(jhash_2words(a, b, seed) % kCodeChains);
}

MXU_API int mxu_ap_portal_add_access_code(int count, const MXU_ACCESS_CODE_USER *codes)
{
    return add_access_codes(g_access_code, count, codes);
}

// Local clients are recorded with an empty ap_ref; the cloud variant passes the AP it was given
// through make_ap.
MXU_API int mxu_ap_portal_check_access_code_user(const AP_PT_MSG *msg)
{
    return check_access_code(g_access_code, msg, ap_ref{});
}

MXU_API int mxu_ap_portal_modify_access_code_user_state(const AP_PT_MSG *msg)
{
    return modify_access_code_state(g_access_code, msg, ap_ref{});
}

MXU_API int mxu_ap_portal_clear_access_code(void)
{
    return clear_table(g_access_code);
}

MXU_API int mxu_cloud_ap_portal_add_access_code(int count, const MXU_ACCESS_CODE_USER *codes)
{
    return add_access_codes(g_cloud_access_code, count, codes);
}

MXU_API int mxu_cloud_ap_portal_check_access_code_user(const AP_PT_MSG *msg, const uint8_t *ap_ip,
                                                       uint16_t ap_port, uint16_t ap_type,
                                                       uint16_t ap_proto_type)
{
    return check_access_code(g_cloud_access_code, msg,
                             make_ap(ap_ip, ap_port, ap_type, ap_proto_type));
}

MXU_API int mxu_cloud_ap_portal_modify_access_code_user_state(const AP_PT_MSG *msg,
                                                              const uint8_t *ap_ip, uint16_t ap_port,
                                                              uint16_t ap_type,
                                                              uint16_t ap_proto_type)
{
    return modify_access_code_state(g_cloud_access_code, msg,
                                    make_ap(ap_ip, ap_port, ap_type, ap_proto_type));
}

MXU_API int mxu_cloud_ap_portal_clear_access_code(void)
{
    return clear_table(g_cloud_access_code);
}

} // extern "C"
