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

ContainerMdFault CheckContainerMdRecord(const char* record, size_t length, uint32_t capacity,
                                        ContainerMdHeader& header)
{
    std::memcpy(&header, record, sizeof(header));
    if (ContainerMdHeaderCrc(header) != header.headerCrc) {
        return ContainerMdFault::kHeaderCrc;
    }
    if (header.segmentIndex > capacity) {
        return ContainerMdFault::kTooManyEntries;
    }
    if (ContainerMdRecordSize(header.segmentIndex) != length) {
        return ContainerMdFault::kLength;
    }
    const size_t entriesSize = length - sizeof(header);
    if (TXC::Crc32(record + sizeof(header), entriesSize) != header.segmentsCrc) {
        return ContainerMdFault::kEntriesCrc;
    }
    return ContainerMdFault::kNone;
}

}  // namespace Dedupe
