// libboardio's port-role text parser (wans.location values): the text and
// the WAN count from the input. The first byte is the WAN count (-8 to 7),
// the rest the text, passed without a terminator at the end of an exact-size
// buffer when it holds no zero byte, so that reading past the text is
// caught by the sanitizer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boardio.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size == 0)
        return 0;
    int wans = static_cast<int>(data[0] & 0x0f) - 8;
    std::vector<char> text(data + 1, data + size);
    // The parser reads a C string; longer ones must be refused unread.
    if (text.empty() || (std::memchr(text.data(), 0, text.size()) == nullptr && text.size() <= 255))
        text.push_back('\0');
    int rc = pre_init_vlan(wans, text.data());
    if (rc != 5 && rc != -1)
        std::abort();
    char ids[61];
    get_wan_id(ids);
    get_lan_id(ids);
    return 0;
}
