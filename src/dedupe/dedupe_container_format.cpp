#include "dedupe_container_format.h"

#include "crc32.h"

#include <cstring>

namespace Dedupe {

namespace {

constexpr size_t kHeaderCrcStart = offsetof(ContainerMdHeader, segmentsCrc);

}  // namespace

uint32_t ContainerMdHeaderCrc(const ContainerMdHeader& header)
{
    return TXC::Crc32(reinterpret_cast<const char*>(&header) + kHeaderCrcStart, sizeof(header) - kHeaderCrcStart);
}

ContainerMdFault CheckContainerMdRecord(const char* record, size_t length, const ContainerMdLimits& limits,
                                        ContainerMdHeader& header)
{
    std::memcpy(&header, record, sizeof(header));
    if (ContainerMdHeaderCrc(header) != header.headerCrc) {
        return ContainerMdFault::kHeaderCrc;
    }
    if (header.segmentIndex > limits.entries) {
        return ContainerMdFault::kTooManyEntries;
    }
    if (ContainerMdRecordSize(header.segmentIndex) != length) {
        return ContainerMdFault::kLength;
    }
    const size_t entriesSize = length - sizeof(header);
    if (TXC::Crc32(record + sizeof(header), entriesSize) != header.segmentsCrc) {
        return ContainerMdFault::kEntriesCrc;
    }
    if (header.containerId != limits.containerId) {
        return ContainerMdFault::kOtherContainer;
    }
    // A sound CRC says only that the record was stored as written: every
    // read, append and compaction trusts these sums, and a container whose
    // dead bytes seem to be all of its bytes is removed whole.
    uint64_t end = 0;
    uint64_t dead = 0;
    for (uint32_t i = 0; i < header.segmentIndex; ++i) {
        ContainerMdSegment entry;
        std::memcpy(&entry, record + ContainerMdRecordSize(i), sizeof(entry));
        if (entry.offset != end) {
            return ContainerMdFault::kLayout;
        }
        end += entry.compressedSize;
        dead += entry.refCount == 0 ? entry.compressedSize : 0;
    }
    if (end != header.dataSize || end > limits.dataBytes || header.deletedSpace > dead) {
        return ContainerMdFault::kLayout;
    }
    return ContainerMdFault::kNone;
}

}  // namespace Dedupe
