// Byte ranges of a new block that equal the same ranges of its hint block
// (the same block of the previous backup).
#ifndef DVK_STORAGE_DISK_DIRTY_RANGES_H
#define DVK_STORAGE_DISK_DIRTY_RANGES_H

#include <cstdint>
#include <list>

struct CleanRange {
    CleanRange() = default;
    CleanRange(uint32_t rangeStart, uint32_t rangeSize) : start(rangeStart), size(rangeSize) {}

    uint32_t start = 0;  // byte offset inside the block
    uint32_t size = 0;   // byte count
};

// In ascending order of start.
using CleanRanges = std::list<CleanRange>;

#endif  // DVK_STORAGE_DISK_DIRTY_RANGES_H
