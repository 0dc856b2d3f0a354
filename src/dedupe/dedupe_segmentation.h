// Content-defined segmentation: a block is cut where a rolling hash over the
// last 64 bytes shows a fixed bit pattern, so that an insertion early in a
// block moves only the cuts near it and later segments keep their
// fingerprints. The cuts must stay bit-exact: a changed cut rule would stop
// new blocks from matching the segments already stored.
#ifndef DVK_DEDUPE_DEDUPE_SEGMENTATION_H
#define DVK_DEDUPE_DEDUPE_SEGMENTATION_H

#include "dedupe_defs.h"
#include "disk_dirty_ranges.h"
#include "engine_ret_code.h"

#include <cstdint>
#include <string>

namespace Dedupe {

class Block;

// A cyclic-polynomial rolling hash of 12 bits over a window of 64 bytes, each
// byte mapped to itself. Once the window is full, `value` is the XOR over the
// window of each byte rotated right inside 12 bits by (63 - j) mod 12 places,
// j = 0 being the oldest byte.
struct CyclicPolynomialOptimized {
    static const uint32_t n = 64;

    // x rotated right by one place inside 12 bits.
    static uint32_t r12bit(uint32_t x)
    {
        return ((x << 11) | (x >> 1)) & 0xFFF;
    }
    static uint32_t r12bitNoMask(uint32_t x)
    {
        return (x << 11) | (x >> 1);
    }

    // Adds a byte while the window fills.
    void eat(unsigned char c)
    {
        value = r12bit(value) ^ c;
    }
    void eatNoMask(unsigned char c)
    {
        value = r12bitNoMask(value) ^ c;
    }
    // Adds `cIn` and removes `cOut`, which entered n bytes earlier and has
    // meanwhile been rotated by n mod 12 = 4 places.
    void update(unsigned char cIn, unsigned char cOut)
    {
        eatNoMask(cIn);
        value = (value ^ ((static_cast<uint32_t>(cOut) << 8) | (cOut >> 4))) & 0xFFF;
    }

    uint32_t value = 0;
};

// The length of the next segment of a block: `data` is its first byte and
// `size` the bytes left in the block. The segment ends after the first
// position p, segmentMinSize <= p < min(size, segmentMaxSize), where the low
// 11 bits of the hash of the 64 bytes before p are 7; without one it is
// min(size, segmentMaxSize) long, and the rest of the block when that is at
// most segmentMinSize.
template <class Hash>
uint32_t CalcSegmentSize(const unsigned char* data, uint32_t size);

// A block's id: the SHA-1 of its name up to the first NUL.
void CalcBlockId(const std::string& name, BlockId& id);

// Walks the segments of the hint block (the same block of the previous
// backup) beside the ranges that are unchanged against it, so that a segment
// lying wholly inside one such range is taken over with its fingerprint
// instead of being cut and hashed again. Both cursors only move forward:
// Contain must be asked with rising offsets, and the ranges must come in
// ascending order of start without overlaps.
class HintSegment {
public:
    // The block (null for none) and the ranges must outlive the cursor.
    HintSegment(const Block* pHintBlock, const CleanRanges& cleanRanges);

    // Whether, with UseCleanRange on, the hint block has a segment that
    // starts at `offset`, is at most `maxSize` long and lies wholly inside
    // one clean range.
    bool Contain(uint32_t offset, uint32_t maxSize);
    // Copies the hint segment found by the last Contain into `seg`; 9 when
    // there is none.
    EngineRetCode UpdateSegment(SegmentMD& seg) const;

private:
    // The hint block's records in use.
    uint32_t HintCount() const;

    const Block* m_pHintBlock;
    uint32_t m_segIndex;
    CleanRanges::const_iterator m_itStart;
    CleanRanges::const_iterator m_itEnd;
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_SEGMENTATION_H
