// The one CRC-32 of every repository format: the reflected CRC-32 of IEEE 802.3
// (polynomial 0xEDB88320, initial value and final XOR all ones).
#ifndef DVK_COMMON_CRC32_H
#define DVK_COMMON_CRC32_H

#include <cstddef>
#include <cstdint>

namespace TXC {

// CRC-32 of `size` bytes at `data`; the empty input gives 0.
uint32_t Crc32(const void* data, size_t size);

// Continues a CRC-32: Crc32Update(Crc32(a), b) == Crc32(a followed by b).
uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);

}  // namespace TXC

#endif  // DVK_COMMON_CRC32_H
