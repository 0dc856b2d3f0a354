// The stored forms of a block object. An object carries no header: its form
// follows from the handle's compression flag, the snap version and, for the
// fragment form, the part sizes that the block map keeps.
//   plain          the block's bytes
//   whole-block    one LZ4 block of the whole block (snap versions 0 to 2)
//   fragments      four 1 MiB fragments, each one LZ4 block, or its raw bytes
//                  when that is no larger (snap versions 3 to 254)
//   zero marker    a plain object of exactly the 128 marker characters
#ifndef DVK_BACKEND_BLOCK_FORMAT_H
#define DVK_BACKEND_BLOCK_FORMAT_H

#include <lz4.h>

#include <cstddef>
#include <cstdint>

// Every disk is a sequence of blocks of 4 MiB; a byte offset's block index
// is the offset shifted right by kBlockShift, its place inside the block the
// offset masked by kBlockOffsetMask.
inline constexpr unsigned kBlockShift = 22;
inline constexpr uint32_t kBlockSize = 1U << kBlockShift;  // 4194304
inline constexpr uint64_t kBlockOffsetMask = kBlockSize - 1;
inline constexpr uint32_t kFragmentSize = 1048576;
inline constexpr uint32_t kFragmentCount = kBlockSize / kFragmentSize;
// Room that LZ4 may need for a block or a fragment.
inline constexpr uint32_t kBlockBound = LZ4_COMPRESSBOUND(kBlockSize);        // 4210768
inline constexpr uint32_t kFragmentBound = LZ4_COMPRESSBOUND(kFragmentSize);  // 1052704

// A snap version of the block record that was never set.
inline constexpr uint8_t kSnapVersionUnset = 255;
// The first snap version stored in fragments.
inline constexpr uint8_t kFirstFragmentSnapVersion = 3;

// The whole content of a zero block's object, without a terminator.
inline constexpr size_t kZeroBlockMarkerSize = 128;
inline constexpr char kZeroBlockMarker[kZeroBlockMarkerSize + 1] =
    "befcf608-edb0-4c82-a7cc-342467c1e629-9e314ca7-7874-45e1-9068-24569c45e840-064f068e-9c8f-4948-a67e-"
    "f47f0bf45dee-b35e-589747837a0f";

// A byte range of a read inside one block: not empty, and within the block.
inline bool IsRangeInBlock(uint32_t offset, uint32_t size)
{
    return size != 0 && static_cast<uint64_t>(offset) + size <= kBlockSize;
}

#endif  // DVK_BACKEND_BLOCK_FORMAT_H
