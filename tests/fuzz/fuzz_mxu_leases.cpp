// Fuzz target: a DHCP server's lease file read into client records. The
// first input byte is the number of records the caller has room for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz_target.h"
#include "mxu_dhcp_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int max = data[0] % 64;
    std::vector<MXU_DHCP_CLIENT> recs(static_cast<size_t>(max) + 1);
    std::memset(recs.data(), 0, recs.size() * sizeof(MXU_DHCP_CLIENT));
    std::memset(&recs[static_cast<size_t>(max)], 0xa5, sizeof(MXU_DHCP_CLIENT));   // guard
    std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    const int n = mxu::parse_leases(text, recs.data(), max);
    if (n < 0 || n > max)
        std::abort();
    for (int i = 0; i < n; ++i) {
        const MXU_DHCP_CLIENT &r = recs[static_cast<size_t>(i)];
        if (strnlen(r.mac, sizeof r.mac) == sizeof r.mac || strnlen(r.ip, sizeof r.ip) == sizeof r.ip ||
            strnlen(r.hostname, sizeof r.hostname) == sizeof r.hostname)
            std::abort();
    }
    const unsigned char *guard = reinterpret_cast<const unsigned char *>(&recs[static_cast<size_t>(max)]);
    for (size_t i = 0; i < sizeof(MXU_DHCP_CLIENT); ++i)
        if (guard[i] != 0xa5)
            std::abort();
    return 0;
}
