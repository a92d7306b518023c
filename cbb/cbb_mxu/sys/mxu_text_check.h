// Checks of the texts libmxu's callers pass before any of them reaches a
// command line, an argument list, a configuration file or a path. Each
// takes a fixed field and its size: a field without a terminating zero
// inside it fails.
#pragma once

#include <cstddef>

namespace mxu {

// Letters, digits, ".", "-", "_"; not empty, not starting with "-" (it would
// be read as an option), at most max characters (an interface name is 15).
bool plain_name(const char *s, size_t field, size_t max = 31);

// Dotted-quad IPv4 text: four decimal numbers 0 to 255 of one to three digits.
bool ipv4_text(const char *s, size_t field);

// Six two-digit hexadecimal groups joined by colons (17 characters).
bool mac_text(const char *s, size_t field);

// A host name or IPv4 address: letters, digits, ".", "-"; not empty, not
// starting with "-", at most 253 characters.
bool host_text(const char *s, size_t field);

// Length of the text in a fixed field (the field's size when it holds no
// terminating zero).
size_t field_len(const char *s, size_t field);

} // namespace mxu
