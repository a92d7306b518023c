// Caller texts checked against the few forms the commands and files take.
#include "mxu_text_check.h"

#include <cctype>
#include <cstring>

namespace mxu {

namespace {

// The text when the field holds a terminated one of 1..max characters.
const char *bounded(const char *s, size_t field, size_t max)
{
    if (!s || field == 0)
        return nullptr;
    size_t n = strnlen(s, field);
    // n equals field when no terminator was found: 16 characters in a 16-byte field fail, 15 pass.
    // After this check the callers can walk to the terminator.
    if (n == field || n == 0 || n > max)
        return nullptr;
    return s;
}

// The cast is needed because isalnum is undefined for negative char values.
bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

} // namespace

size_t field_len(const char *s, size_t field) { return s ? strnlen(s, field) : 0; }

bool plain_name(const char *s, size_t field, size_t max)
{
    s = bounded(s, field, max);
    if (!s || *s == '-')
        return false;
    for (; *s; ++s)
        if (!alnum(*s) && *s != '.' && *s != '-' && *s != '_')
            return false;
    return true;
}

bool ipv4_text(const char *s, size_t field)
{
    s = bounded(s, field, 15);
    if (!s)
        return false;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *s++ != '.')
            return false;
        int digits = 0, value = 0;
        // Stops after three digits, so in "1.2.3.4567" the 7 is left over and fails the final
        // check. "256" fails by value, while leading zeros as in "010" pass.
        while (std::isdigit(static_cast<unsigned char>(*s)) && digits < 3) {
            value = value * 10 + (*s++ - '0');
            ++digits;
        }
        if (digits == 0 || value > 255)
            return false;
    }
    return *s == '\0';
}

bool mac_text(const char *s, size_t field)
{
    s = bounded(s, field, 17);
    if (!s || std::strlen(s) != 17)
        return false;
    for (int i = 0; i < 17; ++i) {
        // Colons belong at positions 2, 5, 8, 11 and 14; the other twelve must be hexadecimal
        // digits of either case.
        if (i % 3 == 2) {
            if (s[i] != ':')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

bool host_text(const char *s, size_t field)
{
    s = bounded(s, field, 253);
    // A leading "-" could be taken for an option on a command line.
    if (!s || *s == '-')
        return false;
    for (; *s; ++s)
        if (!alnum(*s) && *s != '.' && *s != '-')
            return false;
    return true;
}

} // namespace mxu
