// The bytes of a block metadata object: the record of one deduplicated block,
// named by the text of its BlockId in the domain's blocks store. Integers are
// in host byte order (little-endian), every checksum is the standard CRC-32,
// and the header has exactly its stored layout in memory:
//
//   0          4            8         12        16             20
//   | headerCrc | metadataCrc | blockCrc | blockSize | segmentIndex |
//     u32         u32           u32        u32         i32
//   20                  24           28         32          36       56
//   | containerIdsIndex | nContainers | nIndexHs | nSegmentMD | id     |
//     i32                 u32           u32        u32          20 bytes
//   56                        568          572          576
//   | blockName               | reserved01 | reserved02 |
//     char[512], NUL-ended      u32, 0       u32, 0
//   576
//   | containerIds      u64 x nContainers  (from containerIdsIndex on: 0)
//   | sizeInContainers  u32 x nContainers  (bytes of the block per container)
//   | indexHs           u64 x nIndexHs     (sampled fingerprints)
//   | segments          SegmentMD (40 bytes) x segmentIndex, in block order
//
// headerCrc covers bytes 4 to 575, metadataCrc the four arrays as stored. The
// counts nContainers, nIndexHs and nSegmentMD are the writer's capacities:
// every container slot and fingerprint is stored, used or not, but only the
// segmentIndex segment records in use. A reader refuses an object whose
// capacities exceed its own.
//
// An object is written whole under the id's text followed by
// kBlockTemporarySuffix, synced, and only then renamed to the id's text, so
// that the id's text never names part of an object. An object under the id's
// text that ends before the bytes its start declares (none at all, less than
// a header, or less than a header whose headerCrc holds counts for) is what
// an in-place write of earlier versions left when it was cut short: it was
// never acknowledged, and counts as no object.
#ifndef DVK_DEDUPE_DEDUPE_BLOCK_FORMAT_H
#define DVK_DEDUPE_DEDUPE_BLOCK_FORMAT_H

#include "dedupe_defs.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Dedupe {

struct BlockHeader {
    static constexpr size_t kNameSize = 512;  // the name and its terminating NUL
    // The bytes headerCrc covers: the header after its own checksum.
    static constexpr size_t kCrcStart = 4;

    uint32_t headerCrc = 0;
    uint32_t metadataCrc = 0;
    uint32_t blockCrc = 0;          // of the block's data
    uint32_t blockSize = 0;         // bytes of the block's data
    int32_t segmentIndex = 0;       // segment records in use
    int32_t containerIdsIndex = 0;  // container slots in use
    uint32_t nContainers = 0;       // container slots
    uint32_t nIndexHs = 0;          // sampled fingerprints
    uint32_t nSegmentMD = 0;        // segment record slots
    BlockId id;
    char blockName[kNameSize] = {};
    uint32_t reserved01 = 0;
    uint32_t reserved02 = 0;
};

constexpr size_t kBlockHeaderSize = 576;

// Ends the name of an object being written; no block's name has it.
inline constexpr char kBlockTemporarySuffix[] = ".tmp";

static_assert(sizeof(BlockHeader) == kBlockHeaderSize, "block header layout");
static_assert(std::is_trivially_copyable<BlockHeader>::value, "the header is stored as it lies in memory");
static_assert(offsetof(BlockHeader, segmentIndex) == 16 && offsetof(BlockHeader, nContainers) == 24 &&
                  offsetof(BlockHeader, nSegmentMD) == 32 && offsetof(BlockHeader, id) == 36 &&
                  offsetof(BlockHeader, blockName) == 56 && offsetof(BlockHeader, reserved01) == 568 &&
                  offsetof(BlockHeader, reserved02) == 572,
              "block header field offsets");

// Bytes of the four arrays after the header.
constexpr size_t BlockArraysSize(uint32_t nContainers, uint32_t nIndexHs, uint32_t nSegments)
{
    return (sizeof(uint64_t) + sizeof(uint32_t)) * size_t{nContainers} + sizeof(uint64_t) * size_t{nIndexHs} +
           sizeof(SegmentMD) * size_t{nSegments};
}

// Bytes of a whole object.
constexpr size_t BlockObjectSize(uint32_t nContainers, uint32_t nIndexHs, uint32_t nSegments)
{
    return kBlockHeaderSize + BlockArraysSize(nContainers, nIndexHs, nSegments);
}

static_assert(BlockObjectSize(4, 4, 3) == 776, "default capacities with three segments");

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_BLOCK_FORMAT_H
