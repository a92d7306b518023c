/*
 * How the portal handlers read a request (see cgi_portal.h): nothing past
 * msg_data_len, counts clamped to the entries sent and to the list's room.
 */
#include "cgi_portal.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "acwtp.h"
#include "cgi_ap_ops.h"

namespace {

constexpr uint32_t kMacLen = 6;

} // namespace

uint32_t portal_req_list(const AC_MSG_PKT *req, uint32_t off, uint32_t entry, uint32_t cap,
                         const uint8_t **first)
{
    *first = nullptr;
    const uint32_t len = acmsg_data_len(req);
    if (entry == 0 || off > len || len - off < 4)
        return 0;
    uint32_t count;
    memcpy(&count, req->data + off, 4);
    const uint32_t fits = (len - off - 4) / entry;
    count = std::min({count, fits, cap});
    if (count)
        *first = req->data + off + 4;
    return count;
}

uint32_t portal_req_record(const AC_MSG_PKT *req, uint32_t off, void *out, uint32_t size)
{
    memset(out, 0, size);
    const uint32_t len = acmsg_data_len(req);
    if (off >= len)
        return 0;
    const uint32_t n = std::min(len - off, size);
    memcpy(out, req->data + off, n);
    return n;
}

AC_MSG_PKT *portal_req_with_record(const AC_MSG_PKT *req, uint32_t record, uint32_t most)
{
    const uint32_t len = acmsg_data_len(req);
    const uint32_t macs = std::min<uint32_t>({req->ap_num, len / kMacLen, most});
    if (macs != req->ap_num)
        AC_ERR("request names %u APs, %u are taken\n", req->ap_num, macs);
    const uint32_t data_len = kMacLen * macs + record;
    auto *copy = static_cast<AC_MSG_PKT *>(calloc(1, AC_MSG_HDR_LEN + data_len));
    if (!copy)
        return nullptr;
    memcpy(copy, req, AC_MSG_HDR_LEN);
    copy->ap_num = static_cast<uint16_t>(macs);
    copy->msg_data_len = static_cast<int32_t>(data_len);
    // The MACs, then the record from right behind the MACs the request
    // announced (not the ones kept), as far as the data reaches.
    memcpy(copy->data, req->data, kMacLen * macs);
    const uint32_t rec_off = kMacLen * req->ap_num;
    if (rec_off < len)
        memcpy(copy->data + kMacLen * macs, req->data + rec_off, std::min(len - rec_off, record));
    return copy;
}

