// The cloud AP header's receive checks on any bytes: nothing outside the
// input may be read, and a datagram taken must hold its whole payload.
#include <cstdlib>

#include "cloud_ap_proto.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CLOUD_AP_UDP_PKT h{};
    if (cloud_ap_recv_check(data, size, &h) == CLOUD_RX_OK &&
        (size < CLOUD_AP_HDR_LEN || h.msg_length > size - CLOUD_AP_HDR_LEN))
        abort();
    return 0;
}
