// The two parsers of the configuration backup, kept apart from the file and
// database work so they can be tested and fuzzed on their own: the splitter
// that cuts a backup text at its end markers, and the reader of a policy
// export file's rows.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mxu {

// One policy kind of the backup, in the backup's order.
struct PolicyKind {
    const char *table;
    const char *file;     // its export file
    const char *tag;      // the tag that starts each row line
    const char *marker;   // its end marker in the backup
};
inline constexpr size_t kPolicyKinds = 7;
extern const std::array<PolicyKind, kPolicyKinds> kPolicy;

inline constexpr const char *kPublicMarker = "##the public configure end##";
inline constexpr const char *kUrlMarker = "##the url configure end##";

// The backup's nine sections: public settings, URL settings, then the seven
// policy kinds in order.
inline constexpr size_t kSections = 2 + kPolicyKinds;

// Cuts a backup text into its nine sections (views into text). The public
// section runs from the start to the public marker; the URL section from
// just after that marker to the URL marker; policy section n from the marker
// before it (that marker's text included) to its own marker. False, and
// nothing set, when a marker is missing or out of order: a truncated backup
// is refused whole.
bool split_backup(std::string_view text, std::array<std::string_view, kSections> &sections);

// Longest row line read from an export file, and longest name or value.
inline constexpr size_t kMaxRowLine = 2047;
inline constexpr size_t kMaxField = 255;

// The rows of a policy export file, each the list of its values in column
// order. Lines without the tag are passed over; a line is cut at its first
// carriage return, else at its line feed, and split at tabs; the first field
// is the tag, a column name, "=" and a value that ends at the first blank;
// every further field is a name, "=" and a value (blanks kept). A first field
// without a name skips its line, and so does a further field without "=" or
// with an empty name. False when a row line, name or value is longer than
// the limits above: the file then is not taken at all, so the table keeps
// its rows rather than get cut values.
bool parse_policy_rows(std::string_view file, std::string_view tag,
                       std::vector<std::vector<std::string>> &rows);

// One export row line (without the leading line end): the tag, then
// "name=value" pairs joined by tabs; a pair is cut to 255 characters and the
// line to 2047.
std::string export_row_line(std::string_view tag, int ncol, const char *const *values,
                            const char *const *names);

} // namespace mxu
