// The raw reference of the fragment-compressed block form, written with
// liblz4 alone: a 4 MiB block stored as its four 1 MiB fragments, each LZ4
// compressed on its own, a fragment that does not shrink kept raw.
#ifndef DVK_BENCH_RAW_FRAGMENTS_H
#define DVK_BENCH_RAW_FRAGMENTS_H

#include "block_format.h"

#include <lz4.h>

#include <cstdint>
#include <cstring>

// Compresses `block` into `out` (kBlockBound bytes); the stored size.
// `parts` gets the four fragments' stored sizes.
inline size_t RawCompressFragments(const char* block, char* out, uint32_t* parts)
{
    size_t total = 0;
    for (uint32_t i = 0; i < kFragmentCount; ++i) {
        const int size = LZ4_compress_default(block + i * kFragmentSize, out + total, kFragmentSize, kFragmentBound);
        parts[i] = static_cast<uint32_t>(size) > kFragmentSize ? kFragmentSize : static_cast<uint32_t>(size);
        if (parts[i] == kFragmentSize) {
            memcpy(out + total, block + i * kFragmentSize, kFragmentSize);
        }
        total += parts[i];
    }
    return total;
}

// Restores the block from its stored fragments; false when one is damaged.
inline bool RawDecompressFragments(const char* stored, char* block, const uint32_t* parts)
{
    for (uint32_t i = 0; i < kFragmentCount; ++i) {
        char* fragment = block + i * kFragmentSize;
        if (parts[i] == kFragmentSize) {
            memcpy(fragment, stored, kFragmentSize);
        } else if (LZ4_decompress_safe(stored, fragment, static_cast<int>(parts[i]), kFragmentSize) !=
                   static_cast<int>(kFragmentSize)) {
            return false;
        }
        stored += parts[i];
    }
    return true;
}

#endif  // DVK_BENCH_RAW_FRAGMENTS_H
