// Reply builders of apmgrd and apcloudd: the acknowledgement and the data
// reply. apremoted has its own under the same names, so these live in a
// library of their own that it does not link.
#include "cgi_socket_handle.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acwtp.h"

extern "C" int send_response_to_cgi(int fd, int code)
{
    AC_MSG_PKT ack;
    std::memset(&ack, 0, sizeof(ack));
    // The high byte (sub-option) is dropped: the client sees code + 1.
    ack.ac_msg_type = static_cast<uint16_t>((code & 0xff) + 1);
    if (acmsg_sendto_cgi(fd, &ack, AC_MSG_HDR_LEN) != AC_MSG_HDR_LEN) {
        AC_ERR("send response error\n");
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}

extern "C" int send_msg_to_cgi(int fd, int type, const void *data, int len)
{
    if (len < 0 || len > INT_MAX - AC_MSG_HDR_LEN) {
        AC_ERR("bad reply length %d\n", len);
        return AC_RET_INVALID_PARAM;
    }
    int total = AC_MSG_HDR_LEN + len;
    auto *blk = static_cast<AC_MSG_PKT *>(std::calloc(1, static_cast<size_t>(total)));
    if (!blk) {
        perror("malloc");
        AC_ERR("malloc failed\n");
        return AC_RET_NULL_POINTER;
    }
    blk->ac_msg_type = static_cast<uint16_t>(type);
    blk->msg_data_len = len;
    if (data && len != 0)
        std::memcpy(blk->data, data, static_cast<size_t>(len));
    int rc = acmsg_sendto_cgi(fd, blk, total);
    std::free(blk);
    if (rc != total) {
        AC_ERR("send response error\n");
        return AC_RET_ERROR;
    }
    return AC_RET_OK;
}
