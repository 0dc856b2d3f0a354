// The segment operations of an open container: they change the container in
// memory only; the caller makes a change durable with SaveDataFile and then
// SaveContainerMD.
#include "dedupe_container.h"

#include "dedupe_params.h"
#include "log_proxy.h"
#include "task_err_message.h"

#include <cstring>

namespace Dedupe {

namespace {

// A fingerprint for the log, in the text form of a block id (the same 20 bytes).
std::string FingerprintText(const char* H)
{
    BlockId id;
    id.Set(H);
    return id.ToString();
}

}  // namespace

EngineRetCode Container::AddSegment(const char* dataBuffer, SegmentMD& segmentMd, bool& wasDeduped,
                                    uint32_t& compressedSize, bool useCompression)
{
    // Zeroed first, so every failing return and every dedup hit reports no stored bytes. The
    // caller sees a nonzero size only for a newly stored entry.
    compressedSize = 0;
    // A segment stored here takes its reference whatever room is left.
    if (IncRefCount(segmentMd.size, segmentMd.H) == ENGINE_STATUS_SUCCESS) {
        // On a hit nothing is written to the data buffer. Only the entry's count rises, or a dead
        // entry revives, and the caller's record is pointed at this container.
        segmentMd.containerId = GetId();
        wasDeduped = true;
        return ENGINE_STATUS_SUCCESS;
    }
    wasDeduped = false;
    // Either limit refuses a new segment: a data end past the size limit, or no entry left under
    // the configured maximum (for example segmentIndex 2048 with a limit of 2048).
    if (m_dataFileOffset > SizeLimit() || GetSegmentsLeftToWrite() == 0) {
        DVK_LOG(DEBUG, kModule) << "container is full";
        return DEDUPE_CONTAINER_FULL;
    }
    if (m_pDataBuffer == nullptr || m_segments == nullptr) {
        DVK_LOG(ERR, kModule) << "data buffer is missing";
        return DEDUPE_GENERAL_ERROR;
    }
    // The raw bytes must fit even when compression would shrink them.
    const uint32_t room = GetSizeLeftToWrite();
    if (room < segmentMd.size) {
        DVK_LOG(DEBUG, kModule) << "container is full";
        return DEDUPE_CONTAINER_FULL;
    }
    // CompressData writes at the current data end and may use at most `room` bytes. With
    // useCompression false the stored length equals segmentMd.size, as the tests check. A result
    // of 0 is treated as failure and reported as full.
    compressedSize = CompressData(m_pDataBuffer + m_dataFileOffset, dataBuffer + segmentMd.offset, room,
                                  segmentMd.size, useCompression);
    if (compressedSize == 0) {
        DVK_LOG(DEBUG, kModule) << "container is full and compress failed";
        return DEDUPE_CONTAINER_FULL;
    }
    // The entry is written into the first unused slot, the one at segmentIndex. It is filled
    // completely before its address is handed to the index, which looks entries up by size and H.
    ContainerMdSegment* entry = &m_segments[m_header.segmentIndex];
    entry->offset = m_dataFileOffset;
    entry->size = segmentMd.size;
    entry->compressedSize = compressedSize;
    entry->refCount = 1;
    std::memcpy(entry->H, segmentMd.H, sizeof(entry->H));
    if (!m_set.insert(entry)) {
        // The same segment is here with a count that could not rise. The
        // slot and the bytes past the data end are not in use: the next add
        // overwrites them.
        DVK_LOG(ERR, kModule) << " m_set.insert failed, cId=" << GetId() << ", dSize=" << m_header.dataSize
                              << ", dSpace=" << m_header.deletedSpace << ", i=" << m_header.segmentIndex
                              << ", n=" << m_header.nSegments;
        compressedSize = 0;
        return DEDUPE_GENERAL_ERROR;
    }
    // The count, dataSize and data end advance together, and only after the index has accepted the
    // entry. Adding 1000 and then 2000 raw bytes gives offsets 0 and 1000 and dataSize 3000, which
    // keeps the entries back to back as CheckContainerMdRecord requires.
    ++m_header.segmentIndex;
    m_header.dataSize += compressedSize;
    m_dataFileOffset += compressedSize;
    segmentMd.containerId = GetId();
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Container::IncRefCount(uint32_t size, const char* H)
{
    ContainerMdSegment* entry = m_set.find(size, H);
    // A count at its maximum is reported as not found instead of wrapping to 0. AddSegment then
    // tries to store a new entry, which the index refuses because the segment is already there.
    if (entry == nullptr || entry->refCount == NumericMax(entry->refCount)) {
        return DEDUPE_H_NOT_FOUND;
    }
    if (entry->refCount == 0) {
        // A dead entry comes back: its bytes are live again.
        if (m_header.deletedSpace < entry->compressedSize) {
            return DEDUPE_H_NOT_FOUND;
        }
        m_header.deletedSpace -= entry->compressedSize;
    }
    ++entry->refCount;
    return ENGINE_STATUS_SUCCESS;
}

bool Container::Contains(uint32_t size, const char* H) const
{
    // The lookup also finds dead entries with refCount 0, so true does not mean the segment is
    // referenced.
    return m_set.find(size, H) != nullptr;
}

EngineRetCode Container::DeleteSegment(const SegmentMD& segmentMd)
{
    ContainerMdSegment* entry = m_set.find(segmentMd.size, segmentMd.H);
    if (entry == nullptr) {
        DVK_LOG(WARN, kModule) << " Container H not found.container id " << GetId() << " H:"
                               << FingerprintText(segmentMd.H);
        return DEDUPE_H_NOT_FOUND;
    }
    // A second delete of a dead entry is refused, so deletedSpace never counts the same bytes
    // twice.
    if (entry->refCount == 0) {
        DVK_LOG(WARN, kModule) << " Container H ref count is zero.container id " << GetId() << " H:"
                               << FingerprintText(segmentMd.H);
        return DEDUPE_H_NOT_FOUND;
    }
    // For example, an entry of 1000 stored bytes dropping from 1 to 0 raises deletedSpace by 1000.
    if (--entry->refCount == 0) {
        // The entry and its bytes stay until defragmentation removes them.
        m_header.deletedSpace += entry->compressedSize;
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Container::DeleteSegments(const SegmentMD* segmentMDArray, uint32_t nSegmentsInArray)
{
    // Each record is one reference, so a segment listed twice loses two. Records naming another
    // container are skipped and failures are only logged, so the answer is always success.
    for (uint32_t i = 0; i < nSegmentsInArray; ++i) {
        if (segmentMDArray[i].containerId != GetId()) {
            continue;
        }
        const EngineRetCode result = DeleteSegment(segmentMDArray[i]);
        if (result != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(WARN, kModule) << " Container unexpectsssed error " << result << " occured, container id "
                                   << GetId();
        }
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Container::ReadSegment(char* dataBuffer, const SegmentMD& segmentMd) const
{
    if (m_pDataBuffer == nullptr) {
        DVK_LOG(ERR, kModule) << " Data buffer is missing.";
        return DEDUPE_GENERAL_ERROR;
    }
    const ContainerMdSegment* entry = m_set.find(segmentMd.size, segmentMd.H);
    if (entry == nullptr) {
        return DEDUPE_H_NOT_FOUND;
    }
    // The entry's own size and compressedSize drive the decompression. segmentMd supplies only the
    // lookup key and the place in dataBuffer where the bytes land.
    if (!UncompressData(dataBuffer + segmentMd.offset, m_pDataBuffer + entry->offset, entry->size,
                        entry->compressedSize)) {
        DVK_LOG(ERR, kModule) << " UncompressData failed.";
        SetTaskErrDetail("Uncompression failed.");
        return DEDUPE_ZLIB_ERROR;
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Container::ReadSegments(char* dataBuffer, const SegmentMD* segmentMDArray,
                                      uint32_t nSegmentsInArray) const
{
    // Stops at the first failure. Segments earlier in the array have already been written to
    // dataBuffer, and later ones have not.
    for (uint32_t i = 0; i < nSegmentsInArray; ++i) {
        if (segmentMDArray[i].containerId != GetId()) {
            continue;
        }
        const EngineRetCode result = ReadSegment(dataBuffer, segmentMDArray[i]);
        if (result != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << "ReadSegment failed, containerId=" << GetId();
            return result;
        }
    }
    return ENGINE_STATUS_SUCCESS;
}

uint32_t Container::SizeLimit() const
{
    // Without params the limit is 0, so no room is left and any segment of nonzero size is refused
    // as full.
    return m_params != nullptr ? m_params->EffectiveContainerSize() : 0;
}

uint32_t Container::GetSizeLeftToWrite() const
{
    const uint32_t limit = SizeLimit();
    // Clamped to 0 when the data end has already passed the limit, instead of wrapping the
    // unsigned difference.
    return limit > m_dataFileOffset ? limit - m_dataFileOffset : 0;
}

uint32_t Container::GetSegmentsLeftToWrite() const
{
    const uint32_t limit = m_params != nullptr ? m_params->EffectiveMaxSegmentsInContainer() : 0;
    // The same clamp applies to entries: a segmentIndex above the limit gives 0.
    return limit > m_header.segmentIndex ? limit - m_header.segmentIndex : 0;
}

Container::State Container::GetState() const
{
    // A snapshot of the header and both offsets only. The entry table and the index are not part
    // of it.
    return State{m_header, m_dataFileOffset, m_dataFileOffsetStart};
}

void Container::SetState(const State& state)
{
    // The old count is read before m_header is overwritten. The index is rebuilt over the first
    // segmentIndex entries only when the restored count differs; with the same count it is kept as
    // it is.
    const uint32_t entries = m_header.segmentIndex;
    m_header = state.header;
    m_dataFileOffset = state.dataFileOffset;
    m_dataFileOffsetStart = state.dataFileOffsetStart;
    if (entries != m_header.segmentIndex) {
        m_set.assign(m_segments.get(), m_header.segmentIndex);
    }
}

}  // namespace Dedupe
