/*
 * Control requests that act on named APs or on the controller's view of
 * them: rename, SSID client limit, radio channel, AP delete, client delete,
 * counters, LAN address change and the debug dumps.
 *
 * Every request given here is a block holding 20 + max(msg_data_len, 0)
 * bytes; the handlers read nothing beyond msg_data_len. They also serve
 * requests that a master AC relays, so each checks its data itself.
 */
#ifndef CGI_AP_OPS_H
#define CGI_AP_OPS_H

#include "cgi_socket_handle.h"

/* Data bytes the request holds (0 for a length of 0 or less). */
static inline unsigned acmsg_data_len(const AC_MSG_PKT *req)
{
    return req->msg_data_len > 0 ? static_cast<unsigned>(req->msg_data_len) : 0u;
}

/*
 * Most APs one request may name for a message to the APs: no message reaches
 * more than the joined-AP table and the tag mask hold (512).
 */
#define AC_MSG_MAX_NAMED_APS 512

/*
 * True when the request names at most `most` entries in ap_num and its data
 * holds the ap_num 6-byte MACs it announces; otherwise prints why and gives
 * false. Checked before anything is allocated or queued for the request.
 */
bool acmsg_named_aps_ok(const AC_MSG_PKT *req, unsigned most);

/* SET_AP_REMARK_REQ: MAC, then up to 32 name bytes. The AP gets the name
 * padded with zeros; the AP's record keeps it with its length. 255 for an
 * unknown AP or the name it already has (stored and written), else 0. */
int set_wtp_remark(const AC_MSG_PKT *req);
/* SET_AP_CLI_LIMIT: MAC, ssid_id, limit. 0, 255 or the engine's refusal. */
int set_wtp_limit(const AC_MSG_PKT *req);
/* SET_AP_CHANNEL: MAC, radio, expand_channel, channel. As set_wtp_limit. */
int set_wtp_channel(const AC_MSG_PKT *req);
/* DELETE_AP_REQ: ap_num MACs. 0 or 255. */
int set_ap_delete(const AC_MSG_PKT *req);
/* DELETE_CLIENT_REQ: acknowledges (type 18); changes nothing. 0 or 255. */
int set_client_delete(int fd, const AC_MSG_PKT *req);
/* GET_WTP_NUM_REQ: the counters header, type 35. */
int get_wtp_num(int fd, const AC_MSG_PKT *req);
/* SET_AC_LAN_IP_REQ: empties the engine's lists and tables, acknowledges
 * (type 38), queues the address-change notice. 0 or 255. */
int set_ac_lan_ip(int fd);
/* SET_AC_DEBUG: acknowledges (type 150), then the dump of `kind`. */
int set_ac_debug(int fd, int kind);

#endif /* CGI_AP_OPS_H */
