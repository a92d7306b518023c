// The package file of filepack: a run of entries and a trailing checksum.
//
//   entry:    u32 name_len, u32 size, name (name_len bytes, no terminator),
//             data (size bytes; none for a directory, whose size is
//             kDirSize)
//   checksum: u32, the sum modulo 2^32 of every preceding byte read as
//             big-endian 32-bit words, a last partial word completed with
//             zero bytes after the data
//
// Every number is big-endian. No header, no magic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace filepack {

inline constexpr uint32_t kDirSize = 0xffffffffu;
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kPathMax = 1023;   // longest name or path
inline constexpr size_t kChunk = 1024;     // copy buffer

// The package checksum, fed in pieces of any size.
class Checksum {
public:
    void add(const void *data, size_t n);
    // The sum with a pending partial word completed by zero bytes.
    uint32_t value() const;

private:
    uint32_t sum_ = 0;
    unsigned char part_[4] = {0, 0, 0, 0};
    size_t part_len_ = 0;
};

void put_be32(unsigned char *p, uint32_t v);
uint32_t get_be32(const unsigned char *p);

// Packs the paths (files and directory trees) into the package, printing
// progress on standard output. True when the package was written whole; on
// failure no package is left behind.
bool pack(const std::string &package, const std::vector<std::string> &paths);

// Checks the package's checksum, then unpacks it into target (created with
// its parents when missing). Entries are refused when their name is empty,
// absolute or holds a ".." component, and nothing is written through a
// symbolic link found on the way. True on success; entries unpacked before a
// failure stay.
bool unpack(const std::string &package, const std::string &target);

} // namespace filepack
