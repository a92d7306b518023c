/*
 * SQL text quoting and MAC text parsing. Kept apart from the connections so
 * that a program linking only these two (apremoted) does not pull in apmgrd's
 * connections.
 */
#include "ac_sql_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" char *encode_sql_ssid(const char *text, int len, char *out)
{
    if (!text || !out || len <= 0)
        return nullptr;
    char *p = out;
    for (int i = 0; i < len; i++) {
        *p++ = text[i];
        if (text[i] == '\'')
            *p++ = '\'';
    }
    return out;
}

extern "C" unsigned char *ethaddr_aton(const char *text, unsigned char *out)
{
    if (!text || !out)
        return nullptr;
    if (strnlen(text, 18) == 17) {
        int i = 0;
        for (; i < 6; i++) {
            const char *group = text + 3 * i;
            char *end = nullptr;
            // strtol stops at the terminator, 17 bytes in, at the latest.
            long v = strtol(group, &end, 16);
            if (end != group + 2 || v < 0 || v > 255)
                break;
            out[i] = static_cast<unsigned char>(v);
        }
        if (i == 6)
            return out;
    }
    printf("Bad mac address '%s'\n", text);
    return nullptr;
}
