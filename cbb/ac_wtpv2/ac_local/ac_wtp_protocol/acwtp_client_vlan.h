/*
 * VLAN rules of the controller's own switch ports, given by the master AC
 * over the AC link (relayed requests 89 and 90).
 *
 * A rule names some front ports ("1" to "5", switch ports 0 to 4) and some
 * VLAN ids and makes each port a tagged member of each VLAN. The rules are
 * kept in the configuration store ("vlan_conf_num", "vlan_conf_<n>" =
 * "<ports>;<vlans>"); each added or deleted rule changes the switch settings
 * in nvram: one slot "qvlan<0..47>_vlanid" per VLAN id, one port list
 * "vlan<id>ports" per VLAN ("<d>t" tagged, "<d>" untagged, then the CPU port
 * "5*"), and the extra VLAN "qvlan49_vlanid" that holds every port untagged.
 *
 * Rule texts from the master are checked before anything is touched: the
 * port text holds only "1" to "5", the VLAN text only decimal ids 1 to 4094
 * and ranges "a-b" separated by ",". A text that fails the check changes
 * nothing and commits nothing.
 *
 * AC-link thread only; nothing else touches these keys, so no lock.
 */
#ifndef ACWTP_CLIENT_VLAN_H
#define ACWTP_CLIENT_VLAN_H

#include <stddef.h>
#include <stdint.h>

#include "cgi_socket_handle.h"

#define VLAN_RULE_ID_LEN 32
#define VLAN_RULE_ACTION_LEN 32
#define VLAN_RULE_PORT_LEN 32
#define VLAN_RULE_VLAN_LEN 256

/* The request data of SET_REMOTE_VLAN_REQ; texts end within their fields. */
typedef struct acwtp_vlan_info_data {
    char ID[VLAN_RULE_ID_LEN];         /* decimal number of the rule to delete */
    char action[VLAN_RULE_ACTION_LEN]; /* "add" or "del" */
    char port[VLAN_RULE_PORT_LEN];     /* front ports, one character each */
    char vlan[VLAN_RULE_VLAN_LEN];     /* ids and ranges separated by "," */
} AC_WTP_Vlan_Info_Data_t;

/* The master builds the same 352 bytes. */
static_assert(sizeof(AC_WTP_Vlan_Info_Data_t) == 352, "acwtp_vlan_info_data is 352 bytes");
static_assert(offsetof(AC_WTP_Vlan_Info_Data_t, action) == 32, "acwtp_vlan_info_data layout");
static_assert(offsetof(AC_WTP_Vlan_Info_Data_t, port) == 64, "acwtp_vlan_info_data layout");
static_assert(offsetof(AC_WTP_Vlan_Info_Data_t, vlan) == 96, "acwtp_vlan_info_data layout");

/*
 * Applies one "add" or "del" of the relayed request. The answer text (no
 * terminator) goes into reply (room bytes; 32 are enough), its length into
 * *len:
 *  - {"errCode":"0"} for an added rule, any "del" and any other action;
 *    both stores are committed;
 *  - "vlan_num_over" for a rule with more than 48 VLAN ids or too few free
 *    slots; 255, nothing changed or committed;
 *  - {"errCode":"1"} for a rule whose port or VLAN text fails the check
 *    above; 255, nothing changed or committed.
 * No data: prints "error", 255, no answer text.
 */
int remote_set_vlan(const AC_MSG_PKT *msg, uint8_t *reply, size_t room, uint32_t *len);

/*
 * The stored rules as a JSON array, one object per rule in order: "vlan"
 * then "port", or an empty object for a rule that does not split at ";".
 * Into reply without terminator; *len 0 when it does not fit room. 0.
 */
int remote_get_vlan(uint8_t *reply, size_t room, uint32_t *len);

/* Rows of the relayed get table (code 90 changes the rules and answers
 * text): each prints the dispatcher's line for its code; the answer's
 * length. */
uint32_t remote_row_get_vlan(const AC_MSG_PKT *msg, uint8_t *area, size_t room);
uint32_t remote_row_set_vlan(const AC_MSG_PKT *msg, uint8_t *area, size_t room);

#endif /* ACWTP_CLIENT_VLAN_H */
