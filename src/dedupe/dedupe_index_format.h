// The records of a domain's similarity index, a leveldb database in the
// directory "DEDUPE_SS/dedupe_index_dir/index_file". Each sampled
// fingerprint value H of a stored block has one record, naming the most
// recent blocks that contributed it:
//
//   key     0                8
//           | H               |          u64 as it lies in memory: host byte
//                                        order, little-endian on x86-64
//
//   value   0          20         40        20n
//           | id 0     | id 1     | ...     |   n block ids (BlockId), oldest
//                                                first, without header or count
//
// n is the value's length / 20; a shorter rest is ignored. The index keeps
// 1 <= n <= MaxNumIndexSameH; a value written while that setting was larger
// may hold more. A key whose list becomes empty is deleted.
#ifndef DVK_DEDUPE_DEDUPE_INDEX_FORMAT_H
#define DVK_DEDUPE_DEDUPE_INDEX_FORMAT_H

#include "dedupe_defs.h"

#include <cstddef>
#include <cstdint>

namespace Dedupe {

inline constexpr size_t kIndexKeySize = sizeof(uint64_t);
inline constexpr size_t kIndexIdSize = BlockId::kSize;

// The ids are written straight from and read straight into arrays of BlockId.
static_assert(sizeof(BlockId) == kIndexIdSize, "BlockId is stored as it lies in memory");

// The whole ids a stored value of `valueSize` bytes holds.
inline constexpr size_t StoredIdCount(size_t valueSize)
{
    return valueSize / kIndexIdSize;
}

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_INDEX_FORMAT_H
