// Host build of the platform's text helpers.
#include "vos_util.h"

#include <cctype>
#include <cstring>

#include "ac_env.h"
#include "plat_io.h"

using namespace ac::platform;

namespace {
// Makes a null string compare as an empty one, so null equals "" and sorts before other text.
const char *or_empty(const char *s) { return s ? s : ""; }
} // namespace

extern "C" int vos_strncmp(const char *a, const char *b, size_t n)
{
    return std::strncmp(or_empty(a), or_empty(b), n);
}

extern "C" int vos_strcmp(const char *a, const char *b)
{
    return std::strcmp(or_empty(a), or_empty(b));
}

extern "C" size_t vos_strlen(const char *s) { return s ? std::strlen(s) : 0; }

// Unlike strncpy, this terminates the result whenever n > 0, and it clears the rest of the buffer.
// With n = 4, "abcdef" becomes "abc", and "a" is followed by three zero bytes.
extern "C" char *vos_strncpy(char *dst, const char *src, size_t n)
{
    if (!dst || n == 0)
        return dst;
    const char *s = or_empty(src);
    size_t len = strnlen(s, n - 1);
    std::memcpy(dst, s, len);
    std::memset(dst + len, 0, n - len);
    return dst;
}

extern "C" void *vos_memset(void *s, int c, size_t n)
{
    return s ? std::memset(s, c, n) : s;
}

// Works in place, so s must be writable. For "  ab " the end is cut first (len 4), then start
// reaches 2 and three bytes move down, terminator included; memmove is needed because the ranges
// overlap.
extern "C" char *vos_str_trim(char *s)
{
    if (!s)
        return s;
    size_t len = std::strlen(s);
    while (len > 0 && std::isspace(static_cast<unsigned char>(s[len - 1])))
        --len;
    s[len] = '\0';
    size_t start = 0;
    while (start < len && std::isspace(static_cast<unsigned char>(s[start])))
        ++start;
    if (start > 0)
        std::memmove(s, s + start, len - start + 1);
    return s;
}

extern "C" int vos_get_value_from_file(const char *path, const char *key, char *value, size_t len)
{
    if (!value)
        return -1;
    value[0] = '\0';
    if (!path || !key)
        return -1;
    auto text = read_file(ac_path(path));
    if (!text)
        return -1;
    auto v = lookup_key(*text, key, false);
    if (!v)
        return -1;
    // len does not count the terminator: value must have room for len + 1 bytes. Earlier failures
    // leave it empty.
    copy_out(*v, value, len + 1);
    return 0;
}
