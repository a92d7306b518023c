/*
 * Stand-in for the cloud pushes (the protocol sender), not built yet: the
 * records queued for the APs are taken off the outgoing list and dropped,
 * so nothing reaches the APs but the list does not grow. Weak, and linked
 * only into apcloudd. The issue that builds the cloud pushes deletes this
 * file.
 */
#include "acwtp.h"
#include "acwtp_msg.h"
#include "acwtp_send.h"

__attribute__((weak)) int acprotocol_signal_handle(void)
{
    while (ACWTP_MSG_TABLE *rec = acwtp_msg_list_take_first())
        acwtp_msg_free(rec);
    return AC_RET_ERROR;
}
