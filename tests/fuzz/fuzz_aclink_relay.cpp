// Fuzz target: what a master sends the slave's AC link once a packet has
// passed the receive check, dispatched as the AC-link thread does: relayed
// control requests in both forms (the readers of the relayed message, then
// apmgrd's handlers and the answers) and the client-synchronisation kinds.
// The first input byte picks the packet's msg_type (0: 0x0005, 1: 0x0105,
// other: kind 6 with that byte's high bits as flags); the rest is the plain
// payload, handed over in a block of exactly the header and those bytes, so
// a reader past what arrived shows under the sanitizers. Answers go to the
// drained end of the environment's socketpair.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "acwtp_client.h"
#include "dispatch_fuzz_env.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > AC_LINK_DATA_MAX + 1)
        return 0;
    dispatch_fuzz::before_each();
    static std::once_flag once;
    std::call_once(once, [] {
        init_uncompress_buf();
        g_ac_type = 1;
        g_local_udp_sock_fd.store(dispatch_fuzz::g_sock[0]);
    });

    const uint16_t msg_type = data[0] == 0 ? 0x0005 : data[0] == 1 ? 0x0105 : static_cast<uint16_t>((data[0] & 0xF0) << 4 | 6);
    const size_t len = size - 1;
    auto *buf = static_cast<uint8_t *>(std::calloc(1, AC_LINK_HDR_LEN + len));
    if (!buf)
        return 0;
    ac_udp_pkt hdr;
    std::memset(&hdr, 0, sizeof hdr);
    hdr.proto_type = AC_LINK_PROTO_TYPE;
    hdr.pkt_type = AC_LINK_PKT_UPLOAD;
    hdr.type = 1;
    hdr.vendor = AC_LINK_VENDOR;
    hdr.msg_type = msg_type;
    hdr.data_len = static_cast<uint32_t>(len);
    hdr.msg_len = static_cast<uint32_t>(len);
    std::memcpy(buf, &hdr, sizeof hdr);
    std::memcpy(buf + AC_LINK_HDR_LEN, data + 1, len);
    handle_running_data(buf, AC_LINK_HDR_LEN + len);
    std::free(buf);
    dispatch_fuzz::after_each();
    return 0;
}
