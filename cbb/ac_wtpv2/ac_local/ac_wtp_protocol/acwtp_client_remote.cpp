/*
 * Control requests relayed by the master AC (kind 5): the same handlers as
 * the control socket, run on the AC-link thread. A request flagged 0x01 is
 * acknowledged at once and then carried out; one without flags is carried
 * out and answered with its data.
 *
 * The relayed message's msg_data_len is lowered to what arrived before any
 * handler sees it (ac_link_relay_msg); every answer is written into one area
 * and never beyond 471,040 bytes: record lists stop at the last whole record
 * that fits, other data that does not fit is answered empty. A get code
 * without a row is answered empty; a set code without one is acknowledged
 * and ignored.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ac_clients_info.h"
#include "ac_log_sql.h"
#include "ac_sql_client.h"
#include "acwtp.h"
#include "acwtp_client.h"
#include "acwtp_client_fetch.h"
#include "acwtp_client_portal.h"
#include "acwtp_client_state.h"
#include "acwtp_client_vlan.h"
#include "acwtp_client_pkt.h"
#include "acwtp_client_sys.h"
#include "acwtp_msg.h"
#include "acwtp_records.h"
#include "cgi_ap_ops.h"
#include "cgi_batch.h"
#include "cgi_clients.h"
#include "cgi_dispatch.h"
#include "cgi_policy.h"
#include "cgi_upgrade.h"
#include "config_ap_type.h"

namespace {

// Upper limit of one answer, applied to whatever room a caller offers. remote_get_answer cuts room
// to it, and get_cfg_backup runs only when the full amount is there.
constexpr size_t kAnswerMax = AC_LINK_SEND_MAX;
// Larger than AP_POLICY_NAME_LEN, so a name that fills all its 32 bytes still has a zero behind it
// in the cleared array of get_policy.
constexpr size_t kNameArea = 64;
// Records get_online_clients makes space for before it cuts the list to the answer's room.
constexpr int kOnlineClientsMax = 4096;

/* The answer area: one block for the AC-link thread's answers, made on the
 * first relayed get request and kept. */
uint8_t *answer_area()
{
    // The static initialiser runs once. A failed malloc is therefore kept as null and not tried
    // again; handle_remote_get_data_req then answers empty each time.
    static uint8_t *area = static_cast<uint8_t *>(malloc(AC_LINK_POOL_BLOCK));
    return area;
}

using get_fn = uint32_t (*)(const AC_MSG_PKT *msg, uint8_t *area, size_t room);

// Lets obtain write its records straight into the area and turns the count it reports into a byte
// length. The result of obtain is not looked at: count starts at 0, so a call that reports nothing
// gives an empty answer. With room 1000 and records of 300 bytes, cap is 3 and the answer is at
// most 900 bytes.
template <typename Rec, typename Obtain>
uint32_t record_list(uint8_t *area, size_t room, Obtain obtain)
{
    int count = 0;
    // Integer division drops a partial record at the end, so only whole records are ever offered
    // to obtain.
    const int cap = static_cast<int>(room / sizeof(Rec));
    obtain(reinterpret_cast<Rec *>(area), cap, &count);
    // A negative count would become a huge length in the unsigned return type.
    if (count < 0)
        count = 0;
    // Keeps the reported length inside the room even if obtain counts more records than it was
    // allowed to write.
    if (count > cap)
        count = cap;
    return static_cast<uint32_t>(count * sizeof(Rec));
}

/* A handler's own allocation copied in whole, or nothing when it does not
 * fit; freed either way. */
uint32_t copy_in(uint8_t *area, size_t room, uint8_t *data, size_t len)
{
    uint32_t n = 0;
    // A block that is too long is left out whole, not cut: with room 100, a block of 101 bytes
    // gives 0. The caller then answers empty.
    if (data && len > 0 && len <= room) {
        memcpy(area, data, len);
        n = static_cast<uint32_t>(len);
    }
    // Takes over ownership on every path, so callers must not touch data afterwards and it must
    // come from malloc. Null is fine for free.
    free(data);
    return n;
}

uint32_t get_all_ap(const AC_MSG_PKT *, uint8_t *area, size_t room)
{
    return record_list<AC_WTP_WTP_TABLE>(area, room, apconfig_Traversal);
}

uint32_t get_all_ssid(const AC_MSG_PKT *, uint8_t *area, size_t room)
{
    return record_list<AC_WTP_Ssid_Cfg_t>(area, room, apconfig_ssid_scan_obtain);
}

// Collects the list in a buffer of 4096 records of its own and copies over only the whole records
// that fit the area. A failed call or an empty list gives length 0.
uint32_t get_online_clients(const AC_MSG_PKT *, uint8_t *area, size_t room)
{
    std::vector<AC_WTP_Sta_Info_t> all(kOnlineClientsMax);
    int n = 0;
    if (ac_online_client_info_obtain(all.data(), &n) != AC_RET_OK || n <= 0)
        return 0;
    // Limited twice: by the records the buffer holds, so that the copy does not read past it, and
    // by the room, so that it does not write past the area.
    size_t count = static_cast<size_t>(n < kOnlineClientsMax ? n : kOnlineClientsMax);
    if (count > room / sizeof(AC_WTP_Sta_Info_t))
        count = room / sizeof(AC_WTP_Sta_Info_t);
    memcpy(area, all.data(), count * sizeof(AC_WTP_Sta_Info_t));
    return static_cast<uint32_t>(count * sizeof(AC_WTP_Sta_Info_t));
}

uint32_t get_advance(const AC_MSG_PKT *, uint8_t *area, size_t room)
{
    // len carries the room in and the filled length out. A failure, or a length of 0 or less, is
    // answered empty.
    int len = static_cast<int>(room);
    return get_wtp_advace_config_buf(area, &len) == AC_RET_OK && len > 0 ? static_cast<uint32_t>(len) : 0;
}

// The answer is one record of fixed size, so success alone decides the length.
uint32_t get_ap_config(const AC_MSG_PKT *msg, uint8_t *area, size_t room)
{
    return get_wtp_config_only(msg, area, static_cast<int>(room)) == AC_RET_OK ? sizeof(AC_WTP_WTP_CFG) : 0;
}

// Wraps a reader that reports its length through an int pointer. The reader is a template argument
// and not a run-time one, so that each instance is a plain function with the get_fn signature and
// can stand in kGetRows.
template <int (*View)(const AC_MSG_PKT *, uint8_t *, int *)>
uint32_t get_view(const AC_MSG_PKT *msg, uint8_t *area, size_t)
{
    int len = 0;
    return View(msg, area, &len) == AC_RET_OK && len > 0 ? static_cast<uint32_t>(len) : 0;
}

// Shared by the five count codes of kGetRows. analyse_client_data gets the whole message, code
// included, so one row function serves them all.
uint32_t get_analyse(const AC_MSG_PKT *msg, uint8_t *area, size_t)
{
    int len = 0;
    return analyse_client_data(msg, area, &len) == AC_RET_OK && len > 0 ? static_cast<uint32_t>(len) : 0;
}

// The reader hands over a block of its own, which copy_in copies and frees. Its result is not
// looked at: reply starts null and len 0, so a call that sets neither ends as an empty answer.
uint32_t get_customers(const AC_MSG_PKT *msg, uint8_t *area, size_t room)
{
    uint8_t *reply = nullptr;
    int len = 0;
    customer_list_of(msg, &reply, &len);
    // A negative length becomes 0 before the conversion to size_t; copy_in still frees the block
    // in that case.
    return copy_in(area, room, reply, len > 0 ? static_cast<size_t>(len) : 0);
}

// len starts at 0, so a query that fails before setting it is answered empty.
uint32_t get_syslogs(const AC_MSG_PKT *, uint8_t *area, size_t room)
{
    uint32_t len = 0;
    sqlite_sys_logs_answer(area, static_cast<uint32_t>(room), &len);
    return len;
}

/* Policy reads: by name when the sub-option is not 0, else the list. */
uint32_t get_policy(const AC_MSG_PKT *msg, uint8_t *area, size_t room)
{
    // Seven policy codes share this function; the code selects the kind of policy in both calls
    // below.
    const unsigned code = AC_MSG_CODE(msg->ac_msg_type);
    if (AC_MSG_SUBOPT(msg->ac_msg_type) != 0) {
        char name[kNameArea] = {0};
        const size_t have = acmsg_data_len(msg);
        // Copies what arrived, at most 32 bytes, over a cleared array: 5 bytes of data give a
        // 5-character name, 40 bytes are cut to 32. The text is terminated in both cases.
        memcpy(name, msg->data, have < AP_POLICY_NAME_LEN ? have : AP_POLICY_NAME_LEN);
        return policy_read_by_name(code, name, static_cast<int>(acmsg_data_len(msg)), area, room);
    }
    uint8_t *list = nullptr;
    unsigned len = 0;
    // On failure only the length is reset. The list pointer still goes to copy_in, which frees
    // whatever was allocated before the failure.
    if (policy_list_obtain(code, &list, &len) != AC_RET_OK)
        len = 0;
    return copy_in(area, room, list, len);
}

/* A fixed record of the system settings; the area always holds it. */
template <int (*Fill)(uint8_t *, uint32_t *)>
uint32_t get_sys(const AC_MSG_PKT *, uint8_t *area, size_t room)
{
    uint32_t len = 0;
    // A length above the room counts as a failure and is answered empty, never cut.
    return Fill(area, &len) == AC_RET_OK && len <= room ? len : 0;
}

// Answers with the configuration backup. The log line carries the dispatcher's name as a literal,
// since __func__ would print this function's own.
uint32_t get_cfg_backup(const AC_MSG_PKT *, uint8_t *area, size_t room)
{
    AC_COLOUR("1;31", "%s[%d]GET_SYSTEM_CFG_REQ\n", "handle_remote_get_data_req", __LINE__);
    uint32_t len = 0;
    // The backup writer is not told the room, so it is called only when the area offers the full
    // answer size. remote_get_answer never passes more than kAnswerMax, so this holds exactly when
    // the caller offered at least that much.
    if (room >= kAnswerMax)
        handle_system_cfg_download(area, &len);
    return len;
}

// Pairs a request code with the function that writes its answer and returns the length in bytes.
struct get_row {
    unsigned code;
    get_fn fn;
};

// Searched from the top, so a second row with the same code would never be reached.
// SET_REMOTE_VLAN_REQ stands here despite its name because it is answered with data. The upgrade
// check and the picture requests have no row: remote_get_answer deals with them before the search.
constexpr get_row kGetRows[] = {
    {GET_AP_ALL_REQ, get_all_ap},
    {GET_AP_CLINET_REQ, get_online_clients},
    {GET_AP_CONFIG_ADVANCE_REQ, get_advance},
    {GET_AP_CONFIG_REQ, get_ap_config},
    {GET_AP_SSID_ALL_REQ, get_all_ssid},
    {GET_AP_SSID_STATUS_REQ, get_view<get_bat_ssid_data_req_only>},
    {GET_REBOOT_POLICY_REQ, get_policy},
    {GET_ALARM_POLICY_REQ, get_policy},
    {GET_PASSWORD_POLICY_REQ, get_policy},
    {GET_SYSLOGS_REQ, get_syslogs},
    {GET_PORTAL_AD_INFO_SIMPLE, remote_get_portal_ad_info_simple},
    {GET_PORTAL_AD_INFO, remote_get_portal_ad_info_modify},
    {GET_PORTAL_AD_PUT, remote_get_portal_ad_put},
    {GET_PORTAL_AD_GLOBAL_INFO, remote_get_ad_global_info},
    {GET_WEB_USER, remote_get_ad_web_info},
    {GET_AP_PORTAL_ENABLE, remote_get_portal_enable},
    {GET_PORTAL_WEIXIN_AUTH, remote_get_portal_weixin_config},
    {GET_REMOTE_ALL_AD_INFO_REQ, remote_get_all_ad_info},
    {GET_PORTAL_ACCESS_CODE_INFO, remote_get_portal_access_code_conf},
    {GET_PORTAL_ACCESS_CODE_URL, remote_get_portal_access_code_url},
    {GET_CUSTOMER_COUNT, get_analyse},
    {GET_TIME_LOGIN_COUNT, get_analyse},
    {GET_AUTH_TYPE_COUNT, get_analyse},
    {GET_TERMINAL_TYPE_COUNT, get_analyse},
    {GET_NEW_OLD_CUSTOMER_COUNT, get_analyse},
    {GET_CUSTOMER_ANALYSE, get_customers},
    {GET_SYS_STATE, remote_row_sys_state},
    {GET_REMOTE_VLAN_REQ, remote_row_get_vlan},
    {SET_REMOTE_VLAN_REQ, remote_row_set_vlan},
    {GET_SYSTEM_CFG_REQ, get_cfg_backup},
    {GET_WL_DEPLOY_POLICY_REQ, get_policy},
    {GET_WL_BASIC_POLICY_REQ, get_policy},
    {GET_WL_RF_POLICY_REQ, get_policy},
    {GET_AP_SSID_BASIC_STATUS_REQ, get_view<get_bat_ssid_basic_data_req_only>},
    {GET_AP_WL_RF_STATUS_REQ, get_view<get_bat_wl_rf_req_only>},
    {GET_QVLAN_POLICY_REQ, get_policy},
    {GET_QVLAN_STATUS_REQ, get_view<get_bat_qvlan_req_only>},
    {GET_AC_WORKMODE, get_sys<remote_get_ac_workmode>},
    {GET_SYS_TIME, get_sys<remote_get_ac_sys_time>},
    {GET_USER_INFO, get_sys<remote_get_ac_user_info>},
    {GET_REMOTE_DHCP_FOR_AP_REQ, get_sys<remote_get_dhcp_for_ap>},
    {GET_REMOTE_AC_LAN_REQ, get_sys<remote_get_lan_info>},
    {GET_REMOTE_AC_INTERNET_LAN_REQ, get_sys<remote_get_internet_lan_info>},
};

// Null for a code without a row, which remote_get_answer turns into an answer of length 0.
get_fn find_get(unsigned code)
{
    for (const get_row &r : kGetRows)
        if (r.code == code)
            return r.fn;
    return nullptr;
}

/* ---- Set requests ---- */

using set_fn = int (*)(const AC_MSG_PKT *msg);

/* Code 2: a whole number of 32-byte names, no more than the data holds. */
int set_del_advance(const AC_MSG_PKT *msg)
{
    const size_t len = acmsg_data_len(msg);
    // No data, or a last name that is not complete, refuses the whole request: 64 bytes are two
    // names, 70 bytes are an error.
    if (len == 0 || len % AP_POLICY_NAME_LEN != 0)
        return AC_RET_ERROR;
    const size_t held = len / AP_POLICY_NAME_LEN;
    // The smaller of the sender's count and the names that really arrived. With 64 bytes of data,
    // ap_num 5 gives 2, and ap_num 1 deletes only the first name.
    const size_t n = msg->ap_num < held ? msg->ap_num : held;
    return delete_advance_policies(static_cast<int>(n), msg->data);
}

// Passes the message on unchanged as a CGI_MSG. Five codes share it, so the receiver has to tell
// them apart by the code inside the message.
int set_to_engine(const AC_MSG_PKT *msg)
{
    return acwtp_msg_assem(CGI_MSG, msg);
}

// Drops the unused message argument so that the delete call fits the set_fn signature.
int set_del_syslogs(const AC_MSG_PKT *)
{
    return sqlite_del_sys_logs();
}

// Two deletes in sequence. The result of the first is not kept, so the return value speaks only
// for the second.
int set_del_offline_clients(const AC_MSG_PKT *)
{
    sqlite_delete_offline_client_data();
    return ac_client_info_del_offline();
}

// One handler for modify, add and delete; the code is passed separately because it is what tells
// the three apart.
int set_web_users(const AC_MSG_PKT *msg)
{
    return remote_set_web_user_info(static_cast<int>(AC_MSG_CODE(msg->ac_msg_type)), msg);
}

int set_cfg_restore(const AC_MSG_PKT *msg)
{
    AC_COLOUR("1;31", "%s[%d]\n", "handle_remote_set_data_req", __LINE__);
    return handle_system_cfg_back_req(msg);
}

// Pairs a request code with the handler that carries it out.
struct set_row {
    unsigned code;
    set_fn fn;
};

// Same search as kGetRows: the first matching row wins. By the time a handler from this table
// runs, handle_remote_login_data has already acknowledged the request, so a handler's error code
// does not reach the master.
constexpr set_row kSetRows[] = {
    {SET_ADVANCE_POLICY_REQ, set_del_advance},
    {SET_AP_CONFIG_ADVANCE_REQ, set_wtp_advance_config},
    {SET_SCAN_SWITCH_REQ, set_to_engine},
    {SET_AP_REBOOT_REQ, set_to_engine},
    {SET_AP_RESTORE_REQ, set_to_engine},
    {SET_AP_TIME_REQ, set_to_engine},
    {SET_ONLINE_USER_DOWN, set_to_engine},
    {SET_AP_REMARK_REQ, set_wtp_remark},
    {DELETE_AP_REQ, set_ap_delete},
    {SET_AP_CONFIG_REQ, set_wtp_config},
    {SET_REBOOT_POLICY_REQ, set_reboot_policy},
    {SET_ALARM_POLICY_REQ, set_alarm_policy},
    {SET_PASSWORD_POLICY_REQ, set_password_policy},
    {DEL_SYSLOGS_REQ, set_del_syslogs},
    {SET_AP_CLI_LIMIT, set_wtp_limit},
    {SET_AP_CHANNEL, set_wtp_channel},
    {SET_PORTAL_AD_INFO, remote_set_portal_info},
    {SET_PORTAL_AD_DEL, remote_del_portal_ad},
    {MODIFY_PORTAL_AD_INFO, remote_modify_portal_info},
    {ADD_PORTAL_AD_PUT, remote_add_portal_ad_put},
    {MODIFY_PORTAL_AD_PUT, remote_modify_portal_ad_put},
    {DEL_PORTAL_AD_PUT, remote_del_portal_ad_put},
    {SET_PORTAL_AD_GLOBAL_INFO, remote_set_ad_global_info},
    {MODIFY_WEB_USER, set_web_users},
    {ADD_WEB_USER, set_web_users},
    {DEL_WEB_USER, set_web_users},
    {AP_PORTAL_ENABLE, remote_change_ap_portal_able},
    {AP_PORTAL_DISABLE, remote_change_ap_portal_able},
    {SET_PORTAL_WEIXIN_AUTH, remote_set_portal_weixin_config},
    {SET_REMOTE_PORTAL_AD_IMG, remote_set_ad_images},
    {SET_PORTAL_ACCESS_CODE_INFO, remote_set_portal_access_code_conf},
    {SET_PORTAL_ACCESS_CODE_URL, remote_generage_access_code_url},
    {SET_SYSTEM_CFG_BACK_REQ, set_cfg_restore},
    {SET_WL_DEPLOY_POLICY_REQ, set_wl_deploy_policy},
    {DELETE_OFFLINECLIENT_REQ, set_del_offline_clients},
    {SET_WL_BASIC_POLICY_REQ, set_wl_basic_policy},
    {SET_AP_CONFIG_WL_BASIC_REQ, set_wtp_wl_basic_mult},
    {SET_WL_RF_POLICY_REQ, set_wl_rf_policy},
    {SET_AP_CONFIG_WL_RF_REQ, set_wtp_wl_rf_mult},
    {SET_QVLAN_POLICY_REQ, set_qvlan_policy},
    {SET_AP_CONFIG_QVLAN_REQ, set_wtp_qvlan_config},
    {SET_AC_WORKMODE, remote_set_ac_workmode},
    {SET_SYS_TIME, remote_set_ac_sys_time},
    {SET_USER_INFO, remote_set_user_info},
    {SET_REMOTE_DHCP_FOR_AP_REQ, remote_set_dhcp_for_ap},
    {SET_REMOTE_AC_REBOOT_REQ, remote_set_ac_reboot},
    {SET_REMOTE_AC_RESTORE_REQ, remote_set_ac_restore},
    {SET_REMOTE_AC_LAN_REQ, remote_set_lan_info},
    {SET_REMOTE_AC_INTERNET_LAN_REQ, remote_set_internet_lan_info},
};

// Null for a code without a row; handle_remote_set_data_req then does nothing.
set_fn find_set(unsigned code)
{
    for (const set_row &r : kSetRows)
        if (r.code == code)
            return r.fn;
    return nullptr;
}

} // namespace

// Writes the answer for one request into area. False means that nothing is to be sent at all; true
// with *len 0 means that an empty answer is due. image_name is cleared first and can be filled
// only by the upgrade check, so callers may test its first byte after any code.
bool remote_get_answer(const AC_MSG_PKT *msg, uint8_t *area, size_t room, uint32_t *len, char *image_name)
{
    *len = 0;
    image_name[0] = '\0';
    const unsigned code = AC_MSG_CODE(msg->ac_msg_type);
    if (code == GET_REMOTE_ALL_AD_IMAGES_REQ || code == GET_REMOTE_AD_IMAGES_REQ ||
        code == GET_REMOTE_LOST_AD_IMAGES_REQ)
        return false; /* pictures travel as kind 10, never as an answer */
    if (room > kAnswerMax)
        room = kAnswerMax;
    // The area is reused for every request. Without clearing it, bytes of an earlier answer would
    // show through wherever a handler leaves gaps in its record.
    memset(area, 0, room);
    // Handled outside the table because the check has a second output, the image name, which the
    // get_fn signature has no place for.
    if (code == SET_AP_UPGRADE_REQ) {
        int n = 0;
        check_ap_upgrade(msg, area, &n, image_name);
        *len = n > 0 ? static_cast<uint32_t>(n) : 0;
        return true;
    }
    if (get_fn fn = find_get(code))
        *len = fn(msg, area, room);
    return true;
}

// Builds the answer, sends it and, for an upgrade check that named an image, starts the download.
// Once an area exists it returns AC_RET_OK whatever the sending or the download reports.
int handle_remote_get_data_req(const ac_udp_pkt *hdr, const AC_MSG_PKT *msg)
{
    if (AC_MSG_CODE(msg->ac_msg_type) == GET_REMOTE_AD_IMAGES_REQ) {
        remote_get_ad_images(msg); /* kind-10 packets only */
        return AC_RET_OK;
    }
    uint8_t *area = answer_area();
    char image_name[UPGRADE_IMAGE_NAME_LEN];
    uint32_t len = 0;
    // The request is still answered, with no data, so that running out of memory does not leave it
    // without a reply.
    if (!area) {
        AC_ERR("no answer area\n");
        return send_remote_login_data_resp(hdr, msg->ac_msg_type, nullptr, 0);
    }
    if (!remote_get_answer(msg, area, AC_LINK_POOL_BLOCK, &len, image_name))
        return AC_RET_OK;
    send_remote_login_data_resp(hdr, msg->ac_msg_type, area, len);
    // Runs after the answer has been handed over for sending, and only when check_ap_upgrade left
    // a name.
    if (AC_MSG_CODE(msg->ac_msg_type) == SET_AP_UPGRADE_REQ && image_name[0] != '\0')
        download_image_from_ac(msg, image_name);
    return AC_RET_OK;
}

// Carries out a request that has already been acknowledged. The handler's result is dropped, and
// only a null message gives an error.
int handle_remote_set_data_req(const AC_MSG_PKT *msg)
{
    if (!msg)
        return AC_RET_ERROR;
    const unsigned code = AC_MSG_CODE(msg->ac_msg_type);
    AC_COLOUR("1;31", "%s[%d]type = %d\n\n", __func__, __LINE__, static_cast<int>(code));
    if (set_fn fn = find_set(code))
        fn(msg);
    return AC_RET_OK;
}

int handle_remote_login_data(uint8_t *buf, size_t room)
{
    ac_udp_pkt hdr;
    // Copied out before ac_link_relay_msg works on the same buffer; memcpy also spares buf any
    // alignment requirement. The caller must hand in at least a whole ac_udp_pkt.
    memcpy(&hdr, buf, sizeof hdr);
    AC_MSG_PKT *msg = ac_link_relay_msg(buf, room);
    if (!msg) {
        AC_ERR("relayed request shorter than its 20-byte header\n");
        return AC_RET_ERROR;
    }
    // Flags sit above the low byte that holds the kind. Kind 5 without flags is 0x005 and is
    // answered with data; with flag 0x01 it is 0x105 and goes on to the acknowledgement.
    if (hdr.msg_type < 0x100)
        return handle_remote_get_data_req(&hdr, msg);
    // Acknowledged before the work because some handlers reboot this AC or change its LAN address,
    // after which a reply could be lost.
    send_response_to_remote_ac(&hdr, msg->ac_msg_type);
    return handle_remote_set_data_req(msg);
}
