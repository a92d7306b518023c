/*
 * Sums a byte stream as big-endian words; add() keeps up to three leftover bytes for the next call
 * or for value().
 */
#include "package.h"

namespace filepack {

void put_be32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t get_be32(const unsigned char *p)
{
    // Widened before the shift, since a byte of 0x80 or more would overflow int at << 24.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

void Checksum::add(const void *data, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    while (n > 0 && part_len_ > 0) {
        part_[part_len_++] = *p++;
        --n;
        if (part_len_ == 4) {
            sum_ += get_be32(part_);
            part_len_ = 0;
        }
    }
    for (; n >= 4; n -= 4, p += 4)
        sum_ += get_be32(p);
    // Either n or part_len_ is 0 here, so at most three bytes land in part_.
    while (n > 0) {
        part_[part_len_++] = *p++;
        --n;
    }
}

uint32_t Checksum::value() const
{
    if (part_len_ == 0)
        return sum_;
    // Padding a copy leaves part_ open to further add() calls; pending bytes 01 02 count as
    // 0x01020000.
    unsigned char last[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < part_len_; ++i)
        last[i] = part_[i];
    return sum_ + get_be32(last);
}

} // namespace filepack
