// Bounded texts of fixed fields: records from APs and callers need not be
// terminated within their fields, so every read is bounded by the field.
#pragma once

#include <cstddef>
#include <cstring>

namespace mxu_portal {

// Length of the text in a field of `field` bytes.
inline size_t text_len(const char *s, size_t field)
{
    return s ? strnlen(s, field) : 0;
}

// Copies the field's text into dst (size n), cut to n - 1, terminated, the
// rest of dst zero.
inline void copy_text(char *dst, size_t n, const char *src, size_t field)
{
    if (n == 0)
        return;
    size_t len = text_len(src, field);
    if (len > n - 1)
        len = n - 1;
    std::memset(dst, 0, n);
    if (len)
        std::memcpy(dst, src, len);
}

// Same length and same characters, each read within its field.
inline bool text_eq(const char *a, size_t afield, const char *b, size_t bfield)
{
    const size_t la = text_len(a, afield), lb = text_len(b, bfield);
    return la == lb && std::memcmp(a, b, la) == 0;
}

// A plain file name: letters, digits, '.', '_' and '-' only, not "." or "..".
inline bool is_plain_name(const char *s)
{
    if (!s || !*s || std::strcmp(s, ".") == 0 || std::strcmp(s, "..") == 0)
        return false;
    for (; *s; ++s) {
        const char c = *s;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    }
    return true;
}

} // namespace mxu_portal
