/*
 * Escaping, links and names of the login pages (see portal_page_text.h).
 */
#include "portal_page_text.h"

#include <ctype.h>

namespace {

bool is_name_char(unsigned char c)
{
    return isalnum(c) || c == '.' || c == '_' || c == '-';
}

/* Browsers drop tabs and line breaks anywhere in a URL. */
bool url_ignored(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\r';
}

/*
 * The scheme a browser would read at the start of the text, lower-cased, or
 * "" when it reads none. Leading control characters and spaces are skipped
 * as browsers do. "name:" and one or more digits followed by the end, "/",
 * "?" or "#" is a host and port, not a scheme.
 */
std::string url_scheme(std::string_view t)
{
    size_t i = 0;
    while (i < t.size() && static_cast<unsigned char>(t[i]) <= 0x20)
        ++i;
    std::string scheme;
    for (; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (url_ignored(c))
            continue;
        if (c == ':')
            break;
        const bool ok = scheme.empty() ? isalpha(c) != 0
                                       : (isalnum(c) || c == '+' || c == '-' || c == '.');
        if (!ok)
            return {};
        scheme.push_back(static_cast<char>(tolower(c)));
    }
    if (i >= t.size() || scheme.empty())
        return {};
    size_t j = i + 1;
    size_t digits = 0;
    for (; j < t.size(); ++j) {
        const unsigned char c = static_cast<unsigned char>(t[j]);
        if (isdigit(c))
            ++digits;
        else if (!url_ignored(c))
            break;
    }
    if (digits > 0 && (j == t.size() || t[j] == '/' || t[j] == '?' || t[j] == '#'))
        return {};
    return scheme;
}

} // namespace

std::string portal_html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string portal_page_link(std::string_view text)
{
    const std::string scheme = url_scheme(text);
    if (scheme == "http" || scheme == "https")
        return std::string(text);
    if (!scheme.empty())
        return {};
    return "http://" + std::string(text);
}

bool portal_plain_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (!is_name_char(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool portal_plain_path(std::string_view path)
{
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    if (path.empty())
        return false;
    for (;;) {
        const size_t slash = path.find('/');
        if (!portal_plain_name(path.substr(0, slash)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        path.remove_prefix(slash + 1);
    }
}
