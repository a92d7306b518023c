/*
 * Control requests that read clients and the batch-setting views: the
 * online clients (20), the client statistics (75 to 79), the customer list
 * (80), and the per-AP views of SSID slots, SSID policies, radio policies
 * and the VLAN policy (26, 137, 138, 142). Every request gets exactly one
 * data reply, possibly without data.
 */
#include "cgi_clients.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ac_clients_info.h"
#include "ac_mib.h"
#include "ac_sql_client.h"
#include "ac_sql_policy.h"
#include "cgi_ap_ops.h"
#include "cgi_batch.h"
#include "config_ap_type.h"

namespace {

constexpr size_t kName = AC_POLICY_NAME_FIELD;
constexpr int kOnlineRoom = 10000; /* records of the online-client reply block */

/* What a view needs of one AP, copied under the AP table's lock. */
struct ap_names {
    // Slots are indexed by SSID number. The defaults matter: copy_ap_names writes only the entries
    // it finds, so a slot without a record keeps has_ssid false and an empty name.
    uint8_t ssid_set[AP_SSID_MAX] = {0};       /* wl_basic_set per slot */
    bool has_ssid[AP_SSID_MAX] = {false};
    uint8_t wl_basic[AP_SSID_MAX][kName] = {{0}};
    uint8_t rf[AP_RF_MAX][kName] = {{0}};
    int radios = 0;
    uint8_t qvlan[kName] = {0};
};

// Returns false when the request holds no full MAC or the AP table has no such AP. The guard
// releases the mutex on return, so callers build the reply and read the policy store from this
// copy without holding the AP table's lock.
bool copy_ap_names(const AC_MSG_PKT *req, ap_names *out) EXCLUDES(g_apconfig_mutex)
{
    if (acmsg_data_len(req) < 6)
        return false;
    uint8_t mac[6];
    memcpy(mac, req->data, 6);
    ac_lock_guard hold(g_apconfig_mutex);
    APCONFIG *ap = apconfig_hnode_find(mac, apconfig_hash_func(mac));
    if (!ap)
        return false;
    struct list_node *pos;
    list_for_each(pos, &ap->list_wl) {
        const CONFIG_WL_BASIC &w = list_entry(pos, struct config_wl_basic_list, list)->wl_basic;
        // The SSID number indexes both arrays, so a record with a number past the last slot is
        // skipped.
        if (w.ssid_id < AP_SSID_MAX) {
            out->has_ssid[w.ssid_id] = true;
            out->ssid_set[w.ssid_id] = w.wl_basic_set;
        }
    }
    list_for_each(pos, &ap->list_rf) {
        // The list supplies only the number of radios. Names are taken by position, so the first
        // radio entry gets name 0 and the second name 1; further entries are ignored.
        if (out->radios < AP_RF_MAX) {
            memcpy(out->rf[out->radios], ap->p_wl_rf_policy_name[out->radios], kName);
            ++out->radios;
        }
    }
    memcpy(out->wl_basic, ap->p_wl_basic_policy_name, sizeof out->wl_basic);
    memcpy(out->qvlan, ap->p_qvlan_name, kName);
    return true;
}

/* Appends the names of a store's list (records of `rec` bytes, the name at
 * `name_off`) after `fields` name fields, up to the reply's 45 fields in
 * all (at most `most` names). Returns the reply length. */
int append_names(uint8_t *buf, int fields, ac_ret (*obtain)(uint8_t **, unsigned *), size_t rec,
                 size_t name_off, int most)
{
    uint8_t *list = nullptr;
    unsigned len = 0;
    int count = 0;
    // A failed read leaves the list empty.
    if (obtain(&list, &len) == AC_RET_OK && list && len > 0) {
        count = static_cast<int>(len / rec);
        if (count > most)
            count = most;
        for (int i = 0; i < count; ++i)
            memcpy(buf + (fields + i) * kName, list + static_cast<size_t>(i) * rec + name_off, kName);
    }
    free(list);
    return static_cast<int>((fields + count) * kName);
}

int reply_view(int fd, const AC_MSG_PKT *req, int (*fill)(const AC_MSG_PKT *, uint8_t *, int *))
{
    uint8_t buf[AC_VIEW_REPLY_MAX] = {0};
    int len = 0;
    // The result of fill is not needed: a view that fails returns before it sets len, so the reply
    // goes out with the request's type and no data.
    fill(req, buf, &len);
    return send_msg_to_cgi(fd, req->ac_msg_type, buf, len);
}

} // namespace

int ac_get_ac_online_client(int fd)
{
    auto *buf = static_cast<AC_WTP_Sta_Info_t *>(calloc(kOnlineRoom, sizeof(AC_WTP_Sta_Info_t)));
    int n = 0;
    // A failed allocation or a failed read both end as zero records, which still sends the one
    // reply the requester waits for.
    if (!buf || ac_online_client_info_obtain(buf, &n) != AC_RET_OK)
        n = 0;
    int rc = send_msg_to_cgi(fd, GET_AP_CLINET_REQ, buf, n * static_cast<int>(sizeof(AC_WTP_Sta_Info_t)));
    free(buf);
    return rc;
}

int analyse_client_data(const AC_MSG_PKT *req, uint8_t *buffer, int *length)
{
    int32_t words[AC_ANALYSE_WORDS] = {0};
    char date[32] = {0};
    const unsigned len = acmsg_data_len(req);
    // At most 31 bytes are copied into the zeroed field, so the date always ends in a NUL even
    // when the request's text has none. A 10-byte request without a NUL gives 10 characters; a
    // 40-byte one is cut at 31.
    memcpy(date, req->data, strnlen(reinterpret_cast<const char *>(req->data), len < 31 ? len : 31));
    // By the whole type: a code with a sub-option answers zeros.
    switch (req->ac_msg_type) {
    case GET_CUSTOMER_COUNT:
        // This query fills four separate counters, the others take the whole array. Results are
        // not checked, so words a query leaves untouched go out as zeros.
        sqlite_analyse_internet_client_data(date, &words[0], &words[1], &words[2], &words[3]);
        break;
    case GET_TIME_LOGIN_COUNT:
        sqlite_analyse_someday_client_data(date, words);
        break;
    case GET_AUTH_TYPE_COUNT:
        sqlite_analyse_auth_data(date, words);
        break;
    case GET_TERMINAL_TYPE_COUNT:
        sqlite_analyse_client_type(date, words);
        break;
    case GET_NEW_OLD_CUSTOMER_COUNT:
        sqlite_analyse_customer_data(date, words);
        break;
    default:
        break;
    }
    memcpy(buffer, words, sizeof words);
    *length = sizeof words;
    return AC_RET_OK;
}

int analyse_client_data_req(int fd, const AC_MSG_PKT *req)
{
    uint8_t buf[AC_ANALYSE_WORDS * 4] = {0};
    int len = 0;
    analyse_client_data(req, buf, &len);
    return send_msg_to_cgi(fd, req->ac_msg_type, buf, len);
}

// An empty list returns an error just as a failed query does. The caller frees *reply in every
// case, since it may be set even when the length is 0.
int customer_list_of(const AC_MSG_PKT *req, uint8_t **reply, int *length)
{
    CONFIG_WEB web;
    memset(&web, 0, sizeof web);
    const unsigned len = acmsg_data_len(req);
    // A short request leaves the remaining fields zero, and bytes beyond the structure are
    // ignored.
    memcpy(&web, req->data, len < sizeof web ? len : sizeof web);
    *reply = nullptr;
    *length = 0;
    if (sqlite_get_total_client_data(&web, reply, length) != AC_RET_OK)
        *length = 0;
    return *length > 0 ? AC_RET_OK : AC_RET_ERROR;
}

int get_total_client_data_req(int fd, const AC_MSG_PKT *req)
{
    uint8_t *reply = nullptr;
    int reply_len = 0;
    customer_list_of(req, &reply, &reply_len);
    // With length 0 this is the reply without data, so the result of customer_list_of can be
    // ignored.
    int rc = send_msg_to_cgi(fd, req->ac_msg_type, reply, reply_len);
    free(reply);
    return rc;
}

int get_bat_ssid_data_req_only(const AC_MSG_PKT *req, uint8_t *buffer, int *length)
{
    ap_names ap;
    if (!copy_ap_names(req, &ap))
        return AC_RET_ERROR;
    const std::string disabled = ac_cn_utf8(AC_DISABLED_MARKER);
    memset(buffer, 0, AP_SSID_MAX * kName);
    // Only slots that have a record and are switched off get the marker. An enabled slot and a
    // missing one both stay empty here. The marker is copied without a NUL; the zeroed field ends
    // it.
    for (int i = 0; i < AP_SSID_MAX; ++i)
        if (ap.has_ssid[i] && !(ap.ssid_set[i] & WL_BASIC_EN_BIT))
            memcpy(buffer + i * kName, disabled.data(), disabled.size());
    *length = append_names(buffer, AP_SSID_MAX, sqlite_wl_policy_obtain, 156, 1, 33);
    return AC_RET_OK;
}

int get_bat_ssid_basic_data_req_only(const AC_MSG_PKT *req, uint8_t *buffer, int *length)
{
    ap_names ap;
    if (!copy_ap_names(req, &ap))
        return AC_RET_ERROR;
    const std::string disabled = ac_cn_utf8(AC_DISABLED_MARKER);
    memset(buffer, 0, AP_SSID_MAX * kName);
    for (int i = 0; i < AP_SSID_MAX; ++i) {
        if (!ap.has_ssid[i])
            continue;
        // A switched-off slot shows the marker in place of its stored policy name, and a slot
        // without a record stays empty even if the AP still holds a name for it.
        if (ap.ssid_set[i] & WL_BASIC_EN_BIT)
            memcpy(buffer + i * kName, ap.wl_basic[i], kName);
        else
            memcpy(buffer + i * kName, disabled.data(), disabled.size());
    }
    *length = append_names(buffer, AP_SSID_MAX, sqlite_wl_basic_policy_obtain, 140, 1, 33);
    return AC_RET_OK;
}

int get_bat_wl_rf_req_only(const AC_MSG_PKT *req, uint8_t *buffer, int *length)
{
    ap_names ap;
    if (!copy_ap_names(req, &ap))
        return AC_RET_ERROR;
    memset(buffer, 0, AP_RF_MAX * kName);
    // Names are copied as stored, with no check of whether the radio is on. An AP with one radio
    // leaves the second field empty, and the store's names still start at field 2.
    for (int r = 0; r < ap.radios; ++r)
        memcpy(buffer + r * kName, ap.rf[r], kName);
    *length = append_names(buffer, AP_RF_MAX, sqlite_wl_rf_policy_obtain, 54, 1, 43);
    return AC_RET_OK;
}

int get_bat_qvlan_req_only(const AC_MSG_PKT *req, uint8_t *buffer, int *length)
{
    ap_names ap;
    if (!copy_ap_names(req, &ap))
        return AC_RET_ERROR;
    memset(buffer, 0, kName);
    memcpy(buffer, ap.qvlan, kName);
    *length = append_names(buffer, 1, sqlite_qvlan_policy_obtain, 54, 1, 44);
    return AC_RET_OK;
}

// The four view handlers differ only in the fill function; each of those can also build its reply
// into a caller's buffer without a socket.
int get_bat_ssid_data_req(int fd, const AC_MSG_PKT *req)
{
    return reply_view(fd, req, get_bat_ssid_data_req_only);
}

int get_bat_ssid_basic_data_req(int fd, const AC_MSG_PKT *req)
{
    return reply_view(fd, req, get_bat_ssid_basic_data_req_only);
}

int get_bat_wl_rf_data_req(int fd, const AC_MSG_PKT *req)
{
    return reply_view(fd, req, get_bat_wl_rf_req_only);
}

int get_bat_qvlan_data_req(int fd, const AC_MSG_PKT *req)
{
    return reply_view(fd, req, get_bat_qvlan_req_only);
}
