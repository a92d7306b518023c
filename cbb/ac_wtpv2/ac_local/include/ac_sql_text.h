/*
 * SQL text quoting and MAC text parsing (ac_sql_text.cpp): stateless, kept
 * apart from the connections so that apremoted uses them without apmgrd's.
 */
#ifndef AC_SQL_TEXT_H
#define AC_SQL_TEXT_H

#include <stddef.h>

/* Output capacity that encode_sql_ssid needs for a text of len bytes. */
#define AC_SQL_QUOTED_SIZE(len) (2 * (size_t)(len) + 1)

extern "C" {

/*
 * Quotes a text for an SQL text literal: copies len bytes of text to out,
 * writing every single quote twice; NUL bytes within len are copied too, so
 * the result ends at the first NUL. No terminator is written: the caller
 * clears out first.
 *
 * Capacity contract (computed, not passed): out must hold
 * AC_SQL_QUOTED_SIZE(len) bytes; at most 2 * len bytes are written, so a
 * cleared buffer of that size always stays terminated. Size buffers from the
 * field size, e.g. char q[AC_SQL_QUOTED_SIZE(32)] = {0}; encode_sql_ssid(name,
 * 32, q). Returns out, or null (out untouched) when text or out is null or len
 * is 0 or negative. Stateless; any thread.
 */
__attribute__((visibility("default"))) char *encode_sql_ssid(const char *text, int len, char *out);

/*
 * Reads a MAC text of exactly 17 characters, two-character hexadecimal groups
 * at positions 0, 3, ..., 15 (separators not examined; each group read as
 * strtol does, and must end two characters on, value 0..255), into out[0..5].
 * Returns out, or null after printing "Bad mac address '%s'\n"; the groups read
 * before the bad one stay written. Stateless; any thread.
 */
__attribute__((visibility("default"))) unsigned char *ethaddr_aton(const char *text,
                                                                   unsigned char *out);

} /* extern "C" */

#endif /* AC_SQL_TEXT_H */
