// The readers of what peers send to libmxu, apart so that the fuzz target
// can drive them directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace mxu_portal {

// A kernel module's answer of got bytes: its count, clamped to the records
// that fit and were received, into *count; when not 0 the records replace
// portal_info. 0, or 255 when out of memory.
int take_kernel_answer(const uint8_t *buf, size_t got, int *count);

// The checks of a cloud controller's answer of n bytes (vendor, packet type,
// message type, protocol, and the CRC over a payload that was received);
// false after the failing check's line.
bool check_recv_msg_from_ac(const uint8_t *buf, ssize_t n);

} // namespace mxu_portal
