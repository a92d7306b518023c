/*
 * The control socket's answers from the client store: the statistics
 * (110 to 114), the customer list (115) and the online clients (118).
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "acwtp.h"
#include "cgi_handle.h"
#include "config_ap_type.h"
#include "remote_ac_sql.h"

namespace {

/* Statistic requests: the 52-byte reply of thirteen counts. */
constexpr size_t STAT_COUNTS = 13;

size_t data_bytes(const AC_MSG_PKT *req)
{
    return req->msg_data_len > 0 ? static_cast<size_t>(req->msg_data_len) : 0;
}

} // namespace

int handle_anylyse_customer_data_req(int fd, const AC_MSG_PKT *req)
{
    // At most 32 bytes of the request's date or month text.
    char text[33] = {0};
    memcpy(text, req->data, std::min<size_t>(data_bytes(req), 32));
    int32_t counts[STAT_COUNTS] = {0};
    switch (req->ac_msg_type & 0xff) {
    case GET_REMOTE_CUSTOMER_COUNT:
        sqlite_remote_analyse_internet_client_data(text, counts);
        break;
    case GET_REMOTE_TIME_LOGIN_COUNT:
        sqlite_remote_analyse_someday_client_data(text, counts);
        break;
    case GET_REMOTE_AUTH_TYPE_COUNT:
        sqlite_remote_analyse_auth_data(text, counts);
        break;
    case GET_REMOTE_TERMINAL_TYPE_COUNT:
        sqlite_remote_analyse_client_type(text, counts);
        break;
    case GET_REMOTE_NEW_OLD_CUSTOMER_COUNT:
        sqlite_remote_analyse_customer_data(text, counts);
        break;
    default:
        break;
    }
    return send_msg_to_cgi(fd, req->ac_msg_type, counts, sizeof counts);
}

int handle_get_total_customer_data_req(int fd, const AC_MSG_PKT *req)
{
    config_web web;
    memset(&web, 0, sizeof web);
    memcpy(&web, req->data, std::min(data_bytes(req), sizeof web));
    uint8_t *reply = nullptr;
    uint32_t len = 0;
    sqlite_remote_get_total_client_data(&web, &reply, &len);
    const int ret = send_msg_to_cgi(fd, req->ac_msg_type, reply, reply ? static_cast<int>(len) : 0);
    free(reply);
    return ret;
}

int cgi_handle_dev_info_req(int fd, const AC_MSG_PKT *req)
{
    uint32_t online = 0;
    sqlite_remote_get_online_client_count(&online);
    // Room for the counted clients and 100 more, as clients come online
    // between the count and the list.
    const size_t room = static_cast<size_t>(online) * sizeof(remote_dev_cgi_data) + 10000;
    auto *rows = online ? static_cast<remote_dev_cgi_data *>(calloc(1, room)) : nullptr;
    if (!rows)
        return send_response_to_cgi(fd, req->ac_msg_type);
    uint32_t n = 0;
    sqilte_remote_get_online_client(rows, static_cast<uint32_t>(room / sizeof(remote_dev_cgi_data)), &n);
    const int ret = send_msg_to_cgi(fd, req->ac_msg_type, rows, static_cast<int>(n * sizeof(remote_dev_cgi_data)));
    free(rows);
    return ret;
}
