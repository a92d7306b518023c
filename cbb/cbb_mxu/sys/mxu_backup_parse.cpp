// Splitting a configuration backup at its end markers and reading the rows
// of a policy export file.
#include "mxu_backup_parse.h"

namespace mxu {

// The order of the rows is part of the backup format: split_backup expects the markers in this
// sequence and row k belongs to section 2 + k. Moving a row would make it refuse backups written
// in the present order.
const std::array<PolicyKind, kPolicyKinds> kPolicy = {{
    {"wl_basic_policy", "/etc/wl_basic_policy.cfg", "wl_basic_policy:", "##the wl basic configure end##"},
    {"wl_radio_policy", "/etc/wl_rf_policy.cfg", "wl_rf_policy:", "##the wl rf configure end##"},
    {"qvlan_policy", "/etc/qvlan_policy.cfg", "qvlan_policy:", "##the qvlan configure end##"},
    {"reboot_policy", "/etc/reboot_policy.cfg", "reboot_policy:", "##the reboot configure end##"},
    {"alarm_policy", "/etc/alarm_policy.cfg", "alarm_policy:", "##the alarm configure end##"},
    {"password_policy", "/etc/password_policy.cfg", "password_policy:", "##the password configure end##"},
    {"wl_deploy_policy", "/etc/wl_deploy_policy.cfg", "wl_deploy_policy:", "##the wldeploy configure end##"},
}};

// Finds every marker before it cuts anything, so sections stays untouched when the result is
// false. The sections are views into text and last only as long as its buffer.
bool split_backup(std::string_view text, std::array<std::string_view, kSections> &sections)
{
    std::array<const char *, kSections> markers{kPublicMarker, kUrlMarker};
    for (size_t k = 0; k < kPolicyKinds; ++k)
        markers[2 + k] = kPolicy[k].marker;
    std::array<size_t, kSections> at{};
    size_t from = 0;
    for (size_t i = 0; i < kSections; ++i) {
        size_t pos = text.find(markers[i], from);
        if (pos == std::string_view::npos)
            return false;
        at[i] = pos;
        // Searching on from behind the last marker is what enforces the order; a marker that
        // stands only before this point counts as missing.
        from = pos + std::char_traits<char>::length(markers[i]);
    }
    const size_t public_len = std::char_traits<char>::length(kPublicMarker);
    sections[0] = text.substr(0, at[0]);
    // The second section starts behind the public marker: with 10 marker bytes at 100 and the next
    // marker at 150, it covers 110 to 149.
    sections[1] = text.substr(at[0] + public_len, at[1] - (at[0] + public_len));
    // Each policy section starts at the marker before it, not behind it. The markers in kPolicy
    // contain none of the row tags, so parse_policy_rows passes over them.
    for (size_t i = 2; i < kSections; ++i)
        sections[i] = text.substr(at[i - 1], at[i] - at[i - 1]);
    return true;
}

namespace {

// Returns at least one field, even for an empty line, so parse_row can read fields[0] unchecked. A
// trailing tab yields an empty last field.
std::vector<std::string_view> split_tabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (;;) {
        size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

// skip drops one row and reading goes on; too_long makes parse_policy_rows fail the whole file.
enum class Row { ok, skip, too_long };

// Keeps the values in column order and drops the names: with the tag "reboot_policy:", the line
// "reboot_policy:id=3 x", a tab and "name=lab" gives "3" and "lab". After skip or too_long, values
// may be partly filled and must not be used.
Row parse_row(std::string_view line, std::string_view tag, std::vector<std::string> &values)
{
    values.clear();
    std::vector<std::string_view> fields = split_tabs(line);
    // The first field: the tag, then "name=value", the value ending at the
    // first blank.
    std::string_view first = fields[0];
    size_t t = first.find(tag);
    if (t == std::string_view::npos)
        return Row::skip;
    first.remove_prefix(t + tag.size());
    size_t eq = first.find('=');
    if (eq == 0 || eq == std::string_view::npos)
        return Row::skip;
    std::string_view value = first.substr(eq + 1);
    value = value.substr(0, value.find(' '));
    if (eq > kMaxField || value.size() > kMaxField)
        return Row::too_long;
    values.emplace_back(value);
    // Later values keep their blanks, unlike the first. One field without a name or an equals sign
    // discards the whole row, while an empty value is accepted.
    for (size_t i = 1; i < fields.size(); ++i) {
        eq = fields[i].find('=');
        if (eq == 0 || eq == std::string_view::npos)
            return Row::skip;
        value = fields[i].substr(eq + 1);
        if (eq > kMaxField || value.size() > kMaxField)
            return Row::too_long;
        values.emplace_back(value);
    }
    return Row::ok;
}

} // namespace

bool parse_policy_rows(std::string_view file, std::string_view tag,
                       std::vector<std::vector<std::string>> &rows)
{
    rows.clear();
    // An empty tag would be found in every line, so it is refused.
    if (tag.empty())
        return false;
    std::vector<std::string> values;
    while (!file.empty()) {
        size_t nl = file.find('\n');
        std::string_view line = file.substr(0, nl);
        file = nl == std::string_view::npos ? std::string_view{} : file.substr(nl + 1);
        // Lines of other kinds are dropped before the length check, so a long one among them
        // cannot fail the file.
        if (line.find(tag) == std::string_view::npos)
            continue;
        line = line.substr(0, line.find('\r'));
        if (line.size() > kMaxRowLine)
            return false;
        switch (parse_row(line, tag, values)) {
        case Row::ok:
            rows.push_back(values);
            break;
        case Row::skip:
            break;
        // Rows read so far remain in rows, so the caller must ignore them when the result is
        // false.
        case Row::too_long:
            return false;
        }
    }
    return true;
}

// Builds the line that parse_policy_rows reads, without a line feed. A null value is written like
// an empty text: id 3 with a null name gives "id=3", a tab and "name=" after the tag.
std::string export_row_line(std::string_view tag, int ncol, const char *const *values,
                            const char *const *names)
{
    std::string line(tag);
    for (int i = 0; i < ncol; ++i) {
        std::string pair = names && names[i] ? names[i] : "";
        pair += '=';
        pair += values && values[i] ? values[i] : "";
        // The limit covers name, equals sign and value together, so neither part can exceed the
        // kMaxField that parse_row allows for each.
        if (pair.size() > kMaxField)
            pair.resize(kMaxField);
        if (i > 0)
            line += '\t';
        line += pair;
    }
    if (line.size() > kMaxRowLine)
        line.resize(kMaxRowLine);
    return line;
}

} // namespace mxu
