/*
 * Raising an alarm: any thread queues a small record for the main thread,
 * which does the slow work (files, datagram) in manage_proto_alarm_req.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "acwtp.h"
#include "acwtp_msg.h"
#include "ap_udp_proto.h"
#include "pc_alarm.h"

int trigger_assem_logs(int type, const uint8_t *ethaddr)
{
    if (!ethaddr)
        return AC_RET_NULL_POINTER;
    auto *rec = static_cast<ACWTP_MSG_TABLE *>(calloc(1, sizeof(ACWTP_MSG_TABLE)));
    auto *buf = static_cast<uint8_t *>(calloc(1, ALARM_MSG_LEN));
    if (!rec || !buf) {
        perror("malloc");
        free(rec);
        free(buf);
        return AC_RET_ERROR;
    }
    memcpy(buf, ethaddr, 6);
    int32_t kind = type;
    memcpy(buf + 6, &kind, sizeof kind);
    rec->flags = PROTO_MSG;
    rec->type = VARNO_APAlarmReq;
    rec->ap_num = 1;
    rec->num_flag = 0;
    rec->send_times = 0;
    rec->length = ALARM_MSG_LEN;
    rec->msg = buf;
    int ret = acmsg_to_acprotocol(rec, 1);
    free(buf);
    free(rec);
    return ret;
}
