// Fuzz target: a configuration backup cut into its nine sections, and each
// policy section read back as export rows, as a restore does. The input is
// the backup text.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.h"
#include "mxu_backup_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::array<std::string_view, mxu::kSections> s;
    if (!mxu::split_backup(text, s))
        return 0;
    size_t total = 0;
    for (const auto &sec : s) {
        // Every section lies inside the input, in order.
        if (sec.data() < text.data() || sec.data() + sec.size() > text.data() + text.size())
            std::abort();
        total += sec.size();
    }
    if (total > size)
        std::abort();
    std::vector<std::vector<std::string>> rows;
    for (size_t k = 0; k < mxu::kPolicyKinds; ++k)
        mxu::parse_policy_rows(s[2 + k], mxu::kPolicy[k].tag, rows);
    return 0;
}
