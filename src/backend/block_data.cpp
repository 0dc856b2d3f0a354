/*
 * Works out how many bytes a whole-block read delivered, so a block's CRC-32 covers exactly those:
 * a plain object's reported size or, for the zero marker, its recorded size, never past the
 * buffer.
 */
#include "block_data.h"

#include "block_format.h"
#include "file_system_ss.h"

#include <algorithm>

bool ReadZeroBlockMarker(const BlockInfo& info)
{
    return info.blockRealSize == kZeroBlockMarkerSize &&
           FileSystemSS::isAllZero(info.blockDataBuffer, std::min<size_t>(info.bufferSize, kZeroBlockMarkerSize));
}

uint64_t PlainBlockSize(uint32_t recordedSize, bool marker)
{
    // A recorded size equal to the marker's stands for the marker, e.g. 128 with a marker read
    // gives 4194304.
    const bool recordsMarker = marker && recordedSize == kZeroBlockMarkerSize;
    return recordedSize != 0 && !recordsMarker ? recordedSize : kBlockSize;
}

uint64_t DeliveredBlockData(bool plainObject, const BlockInfo& info, uint32_t recordedSize)
{
    if (!plainObject) {
        return info.bufferSize;
    }
    const uint64_t delivered =
        ReadZeroBlockMarker(info) ? PlainBlockSize(recordedSize, true) : uint64_t{info.blockRealSize};
    return std::min<uint64_t>(delivered, info.bufferSize);
}
