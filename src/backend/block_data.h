// The block data that a read of a block object delivers, and so what the
// block's CRC-32 covers. A block's CRC-32 is taken once, by its write, over
// the bytes the write was given; every check of a read block takes it over
// the same bytes as they came back, never over the rest of a larger buffer.
#ifndef DVK_BACKEND_BLOCK_DATA_H
#define DVK_BACKEND_BLOCK_DATA_H

#include "block_info.h"

#include <cstdint>

// Whether a read of a plain object from its start met the zero-block marker:
// such a read reports the marker's size and gives zeros in its place.
bool ReadZeroBlockMarker(const BlockInfo& info);

// The size of a block stored as a plain object, as its element records it:
// `recordedSize`, or a whole block where the element records none (0, which
// elements of versions 0 and 1 always hold) or records the marker that a read
// met (`marker`).
uint64_t PlainBlockSize(uint32_t recordedSize, bool marker);

// The bytes of block data that a successful read of a whole block (from its
// start, into `info`'s buffer) delivered. A plain object (`plainObject`)
// holds the block's bytes: as many as the read reports, or for the zero
// marker the zeros of the block's recorded size (`recordedSize`, as
// PlainBlockSize). Every other stored form undoes into the whole buffer. Never
// more than the buffer holds.
uint64_t DeliveredBlockData(bool plainObject, const BlockInfo& info, uint32_t recordedSize);

#endif  // DVK_BACKEND_BLOCK_DATA_H
