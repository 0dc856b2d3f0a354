#include "crc32.h"

#include <isa-l/crc.h>

namespace TXC {

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size)
{
    if (size == 0) {
        return crc;
    }
    // ISA-L takes the running CRC un-inverted and applies the IEEE pre/post
    // inversion itself; its length is 64-bit, so 4 MiB blocks go in one call.
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

uint32_t Crc32(const void* data, size_t size)
{
    return Crc32Update(0, data, size);
}

}  // namespace TXC
