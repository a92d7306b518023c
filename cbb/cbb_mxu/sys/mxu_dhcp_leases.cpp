// Reading a DHCP server's lease file: the fields of each lease as the
// platform's reader takes them, bounded by the record's fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mxu_dhcp_internal.h"

namespace mxu {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One "%Ns" conversion: white space skipped, then at most width characters
// up to the next white space. Empty when the text has run out.
std::string_view next_token(std::string_view &text, size_t width)
{
    size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        ++i;
    size_t j = i;
    while (j < text.size() && j - i < width && !is_space(text[j]))
        ++j;
    std::string_view tok = text.substr(i, j - i);
    text.remove_prefix(j);
    return tok;
}

void copy_field(char *dst, size_t size, std::string_view v)
{
    size_t n = v.size() < size - 1 ? v.size() : size - 1;
    std::memcpy(dst, v.data(), n);
    dst[n] = '\0';
}

int32_t expiry_value(std::string_view tok)
{
    char buf[16];
    copy_field(buf, sizeof buf, tok);
    long long v = std::strtoll(buf, nullptr, 10);
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

int parse_leases(std::string_view text, MXU_DHCP_CLIENT *recs, int max)
{
    int n = 0;
    constexpr size_t kUnbounded = static_cast<size_t>(-1);
    while (n < max) {
        std::string_view expiry = next_token(text, 10);
        if (expiry.empty())
            break;
        MXU_DHCP_CLIENT &r = recs[n++];
        r.expiry = expiry_value(expiry);
        copy_field(r.mac, sizeof r.mac, next_token(text, 17));
        copy_field(r.ip, sizeof r.ip, next_token(text, 15));
        next_token(text, kUnbounded);
        next_token(text, kUnbounded);
        copy_field(r.hostname, sizeof r.hostname, next_token(text, 127));
    }
    return n;
}

} // namespace mxu
