// Fuzz target: one packet as the slave's link receives it, through the
// trailer check and the receive check (checksum, inflation), then every
// byte of the plain payload is read as a handler would.
#include <cstdint>
#include <cstring>

#include "acwtp_client_pkt.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static uint8_t buf[AC_LINK_RECV_MAX];
    static uint8_t inflate[AC_LINK_DATA_MAX];
    if (size > sizeof buf)
        return 0;
    memset(buf, 0, sizeof buf);
    memcpy(buf, data, size);
    if (ac_link_trailer_check(buf, size) != 0)
        return 0;
    // The packet's own type is taken as the slave's, so the identity step
    // lets the rest run.
    uint16_t own_type;
    memcpy(&own_type, buf + offsetof(ac_udp_pkt, type), sizeof own_type);
    if (remote_udp_data_check(buf, sizeof buf, own_type, inflate) != 0)
        return 0;
    uint32_t data_len;
    memcpy(&data_len, buf + offsetof(ac_udp_pkt, data_len), sizeof data_len);
    unsigned sum = 0;
    for (uint32_t i = 0; i < data_len; i++)
        sum += buf[AC_LINK_HDR_LEN + i];
    asm volatile("" : : "r"(sum)); // keep the reads
    return 0;
}
