#include "dedupe_segmentation.h"

#include "dedupe_params.h"

#include <algorithm>

namespace Dedupe {

namespace {

constexpr uint32_t kCutMask = 0x7FF;
constexpr uint32_t kCutValue = 7;

}  // namespace

template <class Hash>
uint32_t CalcSegmentSize(const unsigned char* data, uint32_t size)
{
    // Without parameters (their allocation failed, and was logged) the rest
    // of the block is one segment.
    const DedupeParams* params = DedupeParams::GetInstance();
    if (params == nullptr || size <= params->segmentMinSize) {
        return size;
    }
    const uint32_t minSize = params->segmentMinSize;
    const uint32_t limit = std::min(size, params->segmentMaxSize);
    // The first minSize - n bytes of a segment can never end it: they are
    // skipped without hashing.
    Hash hash;
    for (uint32_t i = minSize - Hash::n; i < minSize; ++i) {
        hash.eat(data[i]);
    }
    uint32_t pos = minSize;
    while (pos < limit && (hash.value & kCutMask) != kCutValue) {
        hash.update(data[pos], data[pos - Hash::n]);
        ++pos;
    }
    return pos;
}

template uint32_t CalcSegmentSize<CyclicPolynomialOptimized>(const unsigned char* data, uint32_t size);

}  // namespace Dedupe
