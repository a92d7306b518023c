// Fuzz target: the rows of a policy export file, as the import reads them.
// The first input byte picks the kind (its tag), the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.h"
#include "mxu_backup_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const mxu::PolicyKind &kind = mxu::kPolicy[data[0] % mxu::kPolicyKinds];
    std::string_view file(reinterpret_cast<const char *>(data + 1), size - 1);
    std::vector<std::vector<std::string>> rows;
    if (!mxu::parse_policy_rows(file, kind.tag, rows))
        return 0;
    for (const auto &row : rows) {
        if (row.empty())
            std::abort();
        for (const auto &v : row)
            if (v.size() > mxu::kMaxField)
                std::abort();
    }
    // A row written out again reads back as the same values.
    for (const auto &row : rows) {
        bool plain = true;
        std::vector<const char *> vals, names;
        for (const auto &v : row) {
            // Blanks, line ends and tabs do not survive the line format, and
            // the export cuts a pair ("c=" and the value) to 255 characters.
            plain = plain && v.find_first_of("\t\r\n ") == std::string::npos &&
                    v.find('\0') == std::string::npos && v.size() + 2 <= mxu::kMaxField;
            vals.push_back(v.c_str());
            names.push_back("c");
        }
        if (!plain)
            continue;
        std::string line = "\r\n" + mxu::export_row_line(kind.tag, static_cast<int>(row.size()), vals.data(),
                                                          names.data());
        if (line.size() > mxu::kMaxRowLine)
            continue;
        std::vector<std::vector<std::string>> again;
        if (!mxu::parse_policy_rows(line, kind.tag, again) || again.size() != 1 || again[0] != row)
            std::abort();
    }
    return 0;
}
