/*
 * Dispatcher of apmgrd's control socket. The table below is the whole
 * reply discipline: which codes have a handler, and whether the
 * acknowledgement goes before or after the handler's work, or the handler
 * answers itself. A code without a row prints "msg error" and gets no reply.
 */
#include "cgi_dispatch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>

#include "ac_log_sql.h"
#include "ac_mib.h"
#include "ac_sql.h"
#include "ac_sql_portal.h"
#include "acwtp.h"
#include "acwtp_msg.h"
#include "cgi_ap_ops.h"
#include "cgi_batch.h"
#include "cgi_clients.h"
#include "cgi_upgrade.h"
#include "cgi_policy.h"
#include "cgi_portal.h"
#include "config_ap_type.h"
#include "main.h"

namespace {

// Rows that use this must stay CGI_REPLY_BY_HANDLER: do_cgi_data sends the acknowledgement itself,
// so any other mode would answer the client twice.
int handle_do_cgi_data(int fd, const AC_MSG_PKT *req)
{
    return do_cgi_data(fd, req);
}

// The connection is dropped because the dispatcher has already sent the acknowledgement
// (CGI_REPLY_ACK_FIRST). The result therefore goes only to the caller of cgi_dispatch_request. The
// other wrappers with an unnamed first parameter leave the reply to the dispatcher too, except
// handle_sys_lang and handle_sql_closed, whose codes get none.
int handle_remark(int, const AC_MSG_PKT *req)
{
    return set_wtp_remark(req);
}

int handle_delete_ap(int, const AC_MSG_PKT *req)
{
    return set_ap_delete(req);
}

int handle_client_delete(int fd, const AC_MSG_PKT *req)
{
    return set_client_delete(fd, req);
}

// Uses the same reader as the policy lists, with the code fixed here, so neither the request's
// data nor its sub-option has any effect.
int handle_online_clients(int fd, const AC_MSG_PKT *)
{
    return ac_get_data_from_database(fd, GET_AP_CLINET_REQ);
}

int handle_analyse(int fd, const AC_MSG_PKT *req)
{
    return analyse_client_data_req(fd, req);
}

int handle_customer_list(int fd, const AC_MSG_PKT *req)
{
    return get_total_client_data_req(fd, req);
}

int handle_del_syslogs(int, const AC_MSG_PKT *)
{
    return sqlite_del_sys_logs();
}

int handle_wtp_num(int fd, const AC_MSG_PKT *req)
{
    return get_wtp_num(fd, req);
}

int handle_lan_ip(int fd, const AC_MSG_PKT *)
{
    return set_ac_lan_ip(fd);
}

/* SET_SYS_LANG: the data is the new language code as text (at most 31
 * characters kept). A request without data changes nothing. */
int handle_sys_lang(int, const AC_MSG_PKT *req)
{
    unsigned len = acmsg_data_len(req);
    if (len == 0)
        return AC_RET_ERROR;
    char lang[AC_SYS_LANG_LEN] = {0};
    // The scan stops at the first zero byte, at the end of the data or one byte short of the
    // buffer, whichever comes first. With 40 bytes and no zero among them, n is 31 and lang[31]
    // keeps the zero it was initialised with, so the text is terminated in every case.
    size_t n = strnlen(reinterpret_cast<const char *>(req->data),
                       len < AC_SYS_LANG_LEN - 1 ? len : AC_SYS_LANG_LEN - 1);
    memcpy(lang, req->data, n);
    AC_COLOUR("1;31", "%s[%d]SYS lang:%s\n", __func__, __LINE__, lang);
    ac_sys_lang_set(lang, sizeof lang);
    // Must follow ac_sys_lang_set, so that the update runs with the new language already in place.
    default_portal_ad_config_update();
    return AC_RET_OK;
}

int handle_limit(int, const AC_MSG_PKT *req)
{
    return set_wtp_limit(req);
}

int handle_channel(int, const AC_MSG_PKT *req)
{
    return set_wtp_channel(req);
}

int handle_wtp_config(int, const AC_MSG_PKT *req)
{
    return set_wtp_config(req);
}

int handle_all_ap(int fd, const AC_MSG_PKT *)
{
    return acmsg_get_all_ap_config(fd);
}

int handle_get_wtp_config(int fd, const AC_MSG_PKT *req)
{
    return get_wtp_config(fd, req);
}

int handle_all_ap_ssid(int fd, const AC_MSG_PKT *)
{
    return acmsg_get_all_ap_ssid_config(fd);
}

int handle_wl_basic_mult(int, const AC_MSG_PKT *req)
{
    return set_wtp_wl_basic_mult(req);
}

int handle_wl_rf_mult(int, const AC_MSG_PKT *req)
{
    return set_wtp_wl_rf_mult(req);
}

int handle_sql_closed(int, const AC_MSG_PKT *)
{
    printf("\n\n##[%s:%d] SET_AC_SQL_CLOSED_REQ\n\n", __func__, __LINE__);
    return sqlite_exit();
}

// The value travels in the sub-option byte of the type. The request's data is not looked at.
int handle_debug(int fd, const AC_MSG_PKT *req)
{
    return set_ac_debug(fd, static_cast<int>(AC_MSG_SUBOPT(req->ac_msg_type)));
}

/* Policy reads: sub-option 0 the list, 1 one policy by name (for the
 * reboot kind any non-zero sub-option); other sub-options get no reply. */
int handle_policy_read(int fd, const AC_MSG_PKT *req)
{
    const unsigned code = AC_MSG_CODE(req->ac_msg_type);
    const unsigned sub = AC_MSG_SUBOPT(req->ac_msg_type);
    // The list needs no name, so the request's data is ignored here and the code alone tells the
    // reader which policies to fetch.
    if (sub == 0)
        return ac_get_data_from_database(fd, static_cast<int>(code));
    // An unknown sub-option is not reported as an error: the result is AC_RET_OK and the client
    // receives nothing. For example, sub-option 2 ends here for an alarm read but goes on to the
    // lookup by name for a reboot read.
    if (sub != 1 && code != GET_REBOOT_POLICY_REQ)
        return AC_RET_OK;
    // The length goes along with the name because nothing in the request proves that the name is
    // terminated.
    const int len = static_cast<int>(acmsg_data_len(req));
    switch (code) {
    case GET_REBOOT_POLICY_REQ:
        return get_reboot_policy_by_name(fd, req->data, len);
    case GET_ALARM_POLICY_REQ:
        return get_alarm_policy_by_name(fd, req->data, len);
    case GET_PASSWORD_POLICY_REQ:
        return get_password_policy_by_name(fd, req->data, len);
    case GET_WL_DEPLOY_POLICY_REQ:
        return get_wl_deploy_policy_by_name(fd, req->data, len);
    case GET_WL_BASIC_POLICY_REQ:
        return get_wl_basic_policy_by_name(fd, req->data, len);
    case GET_WL_RF_POLICY_REQ:
        return get_wl_rf_policy_by_name(fd, req->data, len);
    case GET_QVLAN_POLICY_REQ:
        return get_qvlan_policy_by_name(fd, req->data, len);
    // Each row that uses this handler has a case above. A new policy kind needs both a row and a
    // case, otherwise its reads by name end here without a reply.
    default:
        return AC_RET_ERROR;
    }
}

int handle_del_advance(int fd, const AC_MSG_PKT *req)
{
    return del_advance_policy(fd, req);
}

int handle_advance(int, const AC_MSG_PKT *req)
{
    return set_wtp_advance_config(req);
}

int handle_get_advance(int fd, const AC_MSG_PKT *)
{
    return get_wtp_advance_config(fd);
}

// Acknowledged after the work, unlike handle_qvlan_policy, whose code stores a policy and is
// acknowledged first.
int handle_qvlan_apply(int, const AC_MSG_PKT *req)
{
    return set_wtp_qvlan_config(req);
}

// set_reboot_policy stores the policy and then pushes it to each AP that names it. The
// acknowledgement goes out before that, so the client neither waits for the push nor learns how
// the store ended. The other policy writes below work the same way.
int handle_reboot_policy(int, const AC_MSG_PKT *req)
{
    return set_reboot_policy(req);
}

int handle_alarm_policy(int, const AC_MSG_PKT *req)
{
    return set_alarm_policy(req);
}

int handle_password_policy(int, const AC_MSG_PKT *req)
{
    return set_password_policy(req);
}

int handle_deploy_policy(int, const AC_MSG_PKT *req)
{
    return set_wl_deploy_policy(req);
}

int handle_wl_basic_policy(int, const AC_MSG_PKT *req)
{
    return set_wl_basic_policy(req);
}

int handle_wl_rf_policy(int, const AC_MSG_PKT *req)
{
    return set_wl_rf_policy(req);
}

int handle_qvlan_policy(int, const AC_MSG_PKT *req)
{
    return set_qvlan_policy(req);
}

// Three codes share this function. The code is passed on so that the callee can tell modify, add
// and delete apart.
int handle_web_user(int fd, const AC_MSG_PKT *req)
{
    return updata_portal_web_user(fd, static_cast<int>(AC_MSG_CODE(req->ac_msg_type)), req);
}

// Source form of one table entry. The code is stored with its handler, so kRows can be in any
// order; build_table turns the code into the index.
struct row {
    // The command code, which is the low byte of ac_msg_type without any sub-option.
    unsigned code;
    cgi_handler_fn handler;
    cgi_reply_mode reply;
};

/*
 * One row per code that apmgrd's control socket serves.
 */
constexpr row kRows[] = {
    {SET_ADVANCE_POLICY_REQ, handle_del_advance, CGI_REPLY_BY_HANDLER}, /* ack, then act */
    {SET_AP_CONFIG_ADVANCE_REQ, handle_advance, CGI_REPLY_ACT_FIRST},
#ifndef AC_CLOUD_EDITION /* the cloud edition neither scans nor sets the APs' time */
    {SET_SCAN_SWITCH_REQ, handle_do_cgi_data, CGI_REPLY_BY_HANDLER},
#endif
    {SET_AP_REBOOT_REQ, handle_do_cgi_data, CGI_REPLY_BY_HANDLER},
    {SET_AP_RESTORE_REQ, handle_do_cgi_data, CGI_REPLY_BY_HANDLER},
    {SET_AP_UPGRADE_REQ, set_ap_upgrade, CGI_REPLY_BY_HANDLER},      /* data, type 9 */
    {SET_AP_REMARK_REQ, handle_remark, CGI_REPLY_ACK_FIRST},
    {DELETE_AP_REQ, handle_delete_ap, CGI_REPLY_ACK_FIRST},
    {DELETE_CLIENT_REQ, handle_client_delete, CGI_REPLY_BY_HANDLER},
    {SET_AP_CONFIG_REQ, handle_wtp_config, CGI_REPLY_ACT_FIRST},
    {GET_AP_ALL_REQ, handle_all_ap, CGI_REPLY_BY_HANDLER},           /* data, type 24 */
    {GET_AP_CONFIG_ADVANCE_REQ, handle_get_advance, CGI_REPLY_BY_HANDLER}, /* data, type 22 */
    {GET_AP_CONFIG_REQ, handle_get_wtp_config, CGI_REPLY_BY_HANDLER}, /* data, type 24 */
    {GET_AP_SSID_ALL_REQ, handle_all_ap_ssid, CGI_REPLY_BY_HANDLER},  /* data, type 25 */
    {SET_REBOOT_POLICY_REQ, handle_reboot_policy, CGI_REPLY_ACK_FIRST},
    {SET_ALARM_POLICY_REQ, handle_alarm_policy, CGI_REPLY_ACK_FIRST},
    {SET_PASSWORD_POLICY_REQ, handle_password_policy, CGI_REPLY_ACK_FIRST},
    {GET_REBOOT_POLICY_REQ, handle_policy_read, CGI_REPLY_BY_HANDLER},
    {GET_ALARM_POLICY_REQ, handle_policy_read, CGI_REPLY_BY_HANDLER},
    {GET_PASSWORD_POLICY_REQ, handle_policy_read, CGI_REPLY_BY_HANDLER},
    {DEL_SYSLOGS_REQ, handle_del_syslogs, CGI_REPLY_ACK_FIRST},
    {GET_AP_CLINET_REQ, handle_online_clients, CGI_REPLY_BY_HANDLER},       /* data, type 20 */
    {GET_AP_SSID_STATUS_REQ, get_bat_ssid_data_req, CGI_REPLY_BY_HANDLER},  /* data, request type */
    {GET_CUSTOMER_COUNT, handle_analyse, CGI_REPLY_BY_HANDLER},
    {GET_TIME_LOGIN_COUNT, handle_analyse, CGI_REPLY_BY_HANDLER},
    {GET_AUTH_TYPE_COUNT, handle_analyse, CGI_REPLY_BY_HANDLER},
    {GET_TERMINAL_TYPE_COUNT, handle_analyse, CGI_REPLY_BY_HANDLER},
    {GET_NEW_OLD_CUSTOMER_COUNT, handle_analyse, CGI_REPLY_BY_HANDLER},
    {GET_CUSTOMER_ANALYSE, handle_customer_list, CGI_REPLY_BY_HANDLER},
    {GET_AP_SSID_BASIC_STATUS_REQ, get_bat_ssid_basic_data_req, CGI_REPLY_BY_HANDLER},
    {GET_AP_WL_RF_STATUS_REQ, get_bat_wl_rf_data_req, CGI_REPLY_BY_HANDLER},
    {GET_QVLAN_STATUS_REQ, get_bat_qvlan_data_req, CGI_REPLY_BY_HANDLER},
    {GET_WTP_NUM_REQ, handle_wtp_num, CGI_REPLY_BY_HANDLER},
    {SET_AC_LAN_IP_REQ, handle_lan_ip, CGI_REPLY_BY_HANDLER},
#ifndef AC_CLOUD_EDITION
    {SET_AP_TIME_REQ, handle_do_cgi_data, CGI_REPLY_BY_HANDLER},
#endif
    {SET_SYS_LANG, handle_sys_lang, CGI_REPLY_BY_HANDLER},         /* no reply */
    {SET_AP_CLI_LIMIT, handle_limit, CGI_REPLY_ACK_FIRST},
    {SET_AP_CHANNEL, handle_channel, CGI_REPLY_ACK_FIRST},
    {SET_AC_SQL_CLOSED_REQ, handle_sql_closed, CGI_REPLY_BY_HANDLER}, /* no reply */
    {SET_WL_DEPLOY_POLICY_REQ, handle_deploy_policy, CGI_REPLY_ACK_FIRST},
    {GET_WL_DEPLOY_POLICY_REQ, handle_policy_read, CGI_REPLY_BY_HANDLER}, /* list 126, by name 127 */
    {SET_ONLINE_USER_DOWN, handle_do_cgi_data, CGI_REPLY_BY_HANDLER},
    {SET_WL_BASIC_POLICY_REQ, handle_wl_basic_policy, CGI_REPLY_ACK_FIRST},
    {GET_WL_BASIC_POLICY_REQ, handle_policy_read, CGI_REPLY_BY_HANDLER},
    {SET_AP_CONFIG_WL_BASIC_REQ, handle_wl_basic_mult, CGI_REPLY_ACT_FIRST},
    {SET_WL_RF_POLICY_REQ, handle_wl_rf_policy, CGI_REPLY_ACK_FIRST},
    {GET_WL_RF_POLICY_REQ, handle_policy_read, CGI_REPLY_BY_HANDLER},
    {SET_AP_CONFIG_WL_RF_REQ, handle_wl_rf_mult, CGI_REPLY_ACT_FIRST},
    {SET_QVLAN_POLICY_REQ, handle_qvlan_policy, CGI_REPLY_ACK_FIRST},
    {GET_QVLAN_POLICY_REQ, handle_policy_read, CGI_REPLY_BY_HANDLER},
    {SET_AP_CONFIG_QVLAN_REQ, handle_qvlan_apply, CGI_REPLY_ACT_FIRST},
    {SET_AC_DEBUG, handle_debug, CGI_REPLY_BY_HANDLER},
    /* The captive portal and the client history. */
    {SET_PORTAL_AD_INFO, set_portal_info, CGI_REPLY_ACK_FIRST},
    {SET_PORTAL_AD_DEL, del_portal_ad, CGI_REPLY_ACK_FIRST},
    {GET_PORTAL_AD_INFO_SIMPLE, get_portal_ad_info_simple, CGI_REPLY_BY_HANDLER},
    {GET_PORTAL_AD_INFO, get_portal_ad_info_modify, CGI_REPLY_BY_HANDLER},
    {MODIFY_PORTAL_AD_INFO, updata_portal_ad_by_name, CGI_REPLY_ACK_FIRST},
    {ADD_PORTAL_AD_PUT, add_portal_ad_put, CGI_REPLY_ACK_FIRST},
    {GET_PORTAL_AD_PUT, get_portal_ad_put, CGI_REPLY_BY_HANDLER},
    {MODIFY_PORTAL_AD_PUT, modify_portal_ad_put, CGI_REPLY_ACK_FIRST},
    {DEL_PORTAL_AD_PUT, del_portal_ad_put, CGI_REPLY_BY_HANDLER}, /* checks, then ack */
    {SET_PORTAL_AD_GLOBAL_INFO, set_portal_ad_global_cfg, CGI_REPLY_ACK_FIRST},
    {GET_PORTAL_AD_GLOBAL_INFO, get_portal_ad_global_cfg, CGI_REPLY_BY_HANDLER},
    {MODIFY_WEB_USER, handle_web_user, CGI_REPLY_ACK_FIRST},
    {ADD_WEB_USER, handle_web_user, CGI_REPLY_ACK_FIRST},
    {DEL_WEB_USER, handle_web_user, CGI_REPLY_ACK_FIRST},
    {GET_WEB_USER, get_portal_web_user, CGI_REPLY_BY_HANDLER},
    {AP_PORTAL_ENABLE, change_ap_portal_able, CGI_REPLY_ACK_FIRST},
    {AP_PORTAL_DISABLE, change_ap_portal_able, CGI_REPLY_ACK_FIRST},
    {GET_AP_PORTAL_ENABLE, get_portal_enable, CGI_REPLY_BY_HANDLER},
    {SET_PORTAL_WEIXIN_AUTH, set_portal_weixin_config, CGI_REPLY_ACK_FIRST},
    {GET_PORTAL_WEIXIN_AUTH, get_portal_weixin_config, CGI_REPLY_BY_HANDLER},
    {DELETE_OFFLINECLIENT_REQ, clear_customer_analyse, CGI_REPLY_ACK_FIRST},
    {SET_PORTAL_ACCESS_CODE_INFO, set_portal_access_code_conf, CGI_REPLY_ACK_FIRST},
    {GET_PORTAL_ACCESS_CODE_INFO, get_portal_access_code_conf, CGI_REPLY_BY_HANDLER},
    {SET_PORTAL_ACCESS_CODE_PASSWD, add_portal_access_code, CGI_REPLY_ACK_FIRST},
};

using table_t = std::array<cgi_dispatch_entry, 256>;

// Spreads kRows over 256 slots, so that a lookup is one index operation and not a search. If two
// rows had the same code, the later one would replace the earlier without a message, so keep the
// codes in kRows distinct.
table_t build_table()
{
    // Value-initialisation matters: slots without a row keep a null handler and reply mode 0,
    // which is CGI_REPLY_NONE. cgi_dispatch_request recognises unserved codes by that null.
    table_t t{};
    for (const row &r : kRows)
        t[r.code & 0xFF] = {r.handler, r.reply};
    return t;
}

// Builds the table on first use and keeps it until the program ends. That is why
// cgi_dispatch_lookup can hand out pointers into it.
const table_t &table()
{
    static const table_t t = build_table();
    return t;
}

} // namespace

// Never returns null; a code without a handler gives an entry whose handler is null. The mask
// keeps the index within the 256 slots and also drops a sub-option, so 0x1012 finds the same entry
// as 0x12.
const struct cgi_dispatch_entry *cgi_dispatch_lookup(unsigned code)
{
    return &table()[code & 0xFF];
}

int cgi_dispatch_request(int fd, const AC_MSG_PKT *req)
{
    const cgi_dispatch_entry *e = cgi_dispatch_lookup(AC_MSG_CODE(req->ac_msg_type));
    // Has to come before the switch, because its default branch calls the handler without a
    // further check.
    if (!e->handler) {
        AC_ERR("msg error\n");
        return -1;
    }
    int rc;
    switch (e->reply) {
    // The handler's result comes too late to reach the client. A failed send does not stop the
    // handler here, whereas do_cgi_data gives up in that case.
    case CGI_REPLY_ACK_FIRST:
        send_response_to_cgi(fd, req->ac_msg_type);
        rc = e->handler(fd, req);
        break;
    // The acknowledgement tells the client that the handler has returned, not that it succeeded:
    // rc is not part of the reply.
    case CGI_REPLY_ACT_FIRST:
        rc = e->handler(fd, req);
        send_response_to_cgi(fd, req->ac_msg_type);
        break;
    // Covers CGI_REPLY_BY_HANDLER. Entries with CGI_REPLY_NONE have no handler and were turned
    // away above.
    default:
        rc = e->handler(fd, req);
        break;
    }
    return rc;
}

int acmsg_handle_socket(int fd)
{
    AC_MSG_PKT *req = nullptr;
    if (acmsg_recvfrom_cgi(fd, &req) < 0 || !req) {
        AC_ERR("recived error\n");
        return -1;
    }
    int rc = cgi_dispatch_request(fd, req);
    // The request is released here once the handler has returned, so a handler that needs the data
    // for longer must copy it, as acwtp_msg_assem does.
    free(req);
    return rc;
}

int do_cgi_data(int fd, const AC_MSG_PKT *req)
{
    if (!req)
        return AC_RET_ERROR;
    // The acknowledgement comes first and decides whether the work is done at all: a command the
    // client could not be told about is not handed to the engine.
    if (send_response_to_cgi(fd, req->ac_msg_type) != AC_RET_OK) {
        AC_ERR("msg send error\n");
        return AC_RET_ERROR;
    }
    // The client already has its acknowledgement, so a refusal by the engine shows only in the
    // return value.
    return acwtp_msg_assem(CGI_MSG, req);
}

int acwtp_msg_assem(int flags, const AC_MSG_PKT *req)
{
    if (!req)
        return AC_RET_ERROR;
    // SET_ONLINE_USER_DOWN counts (AP, client) pairs: at most the clients
    // that 512 APs hold. Every other code names APs.
    const unsigned most = (req->ac_msg_type & 0xFF) == SET_ONLINE_USER_DOWN
                              ? AC_MSG_MAX_NAMED_APS * AP_ONLINE_CLIENT_MAX
                              : AC_MSG_MAX_NAMED_APS;
    // Checked before anything is allocated or copied, so a request whose AP count does not fit its
    // data never becomes a record.
    if (!acmsg_named_aps_ok(req, most))
        return AC_RET_ERROR;
    // Zeroed memory leaves msg null for a request without data, and the free of msg at the end
    // accepts that.
    auto *rec = static_cast<ACWTP_MSG_TABLE *>(calloc(1, sizeof(ACWTP_MSG_TABLE)));
    if (!rec) {
        perror("malloc");
        AC_ERR("malloc failed\n");
        return AC_RET_NULL_POINTER;
    }
    INIT_LIST_HEAD(&rec->list);
    unsigned len = acmsg_data_len(req);
    if (len != 0) {
        rec->msg = static_cast<uint8_t *>(malloc(len));
        if (!rec->msg) {
            perror("malloc");
            AC_ERR("malloc failed\n");
            free(rec);
            return AC_RET_NULL_POINTER;
        }
        memcpy(rec->msg, req->data, len);
    }
    // Compares the whole type, not just its low byte. Any other type goes through unchanged, with
    // its sub-option in the high byte.
    rec->type = req->ac_msg_type == SET_SYS_TIME ? static_cast<uint16_t>(SET_AP_TIME_REQ)
                                                  : req->ac_msg_type;
    rec->flags = static_cast<uint16_t>(flags);
    rec->ap_num = req->ap_num;
    rec->num_flag = req->ap_flag;
    rec->length = len;
    rec->send_times = 0;
    // The record and its data still belong to this function and are freed below whatever the
    // result.
    int rc = acmsg_to_acprotocol(rec, 1);
    free(rec->msg);
    free(rec);
    return rc;
}
