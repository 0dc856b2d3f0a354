#include "dedupe_segmentation.h"

#include "crc32.h"
#include "dedupe_block.h"
#include "dedupe_params.h"
#include "log_proxy.h"
#include "task_err_message.h"

#include <algorithm>
#include <cstring>
#include <new>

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

void CalcBlockId(const std::string& name, BlockId& id)
{
    const char* text = name.c_str();
    unsigned char digest[BlockId::kSize] = {};
    CalcSha1(reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::strlen(text)), digest);
    id.Set(reinterpret_cast<const char*>(digest));
    DVK_LOG(DEBUG, kModule) << "id = " << id << ", name = " << text;
}

HintSegment::HintSegment(const Block* pHintBlock, const CleanRanges& cleanRanges)
    : m_pHintBlock(pHintBlock), m_segIndex(0), m_itStart(cleanRanges.begin()), m_itEnd(cleanRanges.end())
{
}

uint32_t HintSegment::HintCount() const
{
    if (m_pHintBlock == nullptr || !m_pHintBlock->Allocated() || m_pHintBlock->m_header.segmentIndex < 0) {
        return 0;
    }
    return std::min(static_cast<uint32_t>(m_pHintBlock->m_header.segmentIndex), m_pHintBlock->m_header.nSegmentMD);
}

bool HintSegment::Contain(uint32_t offset, uint32_t maxSize)
{
    const DedupeParams* params = DedupeParams::GetInstance();
    if (params == nullptr || params->useCleanRange == 0) {
        return false;
    }
    while (m_itStart != m_itEnd && uint64_t{m_itStart->start} + m_itStart->size <= offset) {
        ++m_itStart;
    }
    if (m_pHintBlock == nullptr || m_itStart == m_itEnd) {
        return false;
    }
    const uint32_t count = HintCount();
    const SegmentMD* hints = m_pHintBlock->m_pSegmentMds.get();
    while (m_segIndex < count && hints[m_segIndex].offset < offset) {
        ++m_segIndex;
    }
    if (m_segIndex >= count) {
        return false;
    }
    const SegmentMD& hint = hints[m_segIndex];
    // A record of no bytes, found only in a damaged hint, would never move
    // the cut forward: such a segment is cut anew.
    return m_itStart->start <= offset && hint.offset == offset && hint.size != 0 && hint.size <= maxSize &&
           uint64_t{offset} + hint.size <= uint64_t{m_itStart->start} + m_itStart->size;
}

EngineRetCode HintSegment::UpdateSegment(SegmentMD& seg) const
{
    if (m_segIndex >= HintCount()) {
        DVK_LOG(ERR, kModule) << " Internal Error " << ", m_segIndex= " << m_segIndex;
        return DEDUPE_GENERAL_ERROR;
    }
    seg = m_pHintBlock->m_pSegmentMds[m_segIndex];
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Block::SegmentBlock(const unsigned char* data, uint32_t size, Block* pHintBlock,
                                  const CleanRanges& cleanRanges)
{
    const DedupeParams* params = DedupeParams::GetInstance();
    if (params == nullptr) {
        return DEDUPE_NOT_INITIALIZED;
    }
    if (!Allocated()) {
        return DEDUPE_ALLOC_FAILED;
    }
    m_header.blockCrc = TXC::Crc32(data, size);
    m_header.blockSize = size;
    HintSegment hint(pHintBlock, cleanRanges);
    uint32_t offset = 0;
    while (offset < size) {
        // A hint block of another size may offer more, shorter segments
        // than this block has room for.
        if (m_header.segmentIndex < 0 || static_cast<uint32_t>(m_header.segmentIndex) >= m_header.nSegmentMD) {
            DVK_LOG(ERR, kModule) << " too many segments, nSegmentMD=" << m_header.nSegmentMD
                                  << ", segmentIndex=" << m_header.segmentIndex << ", offset=" << offset
                                  << ", size=" << size;
            return DEDUPE_GENERAL_ERROR;
        }
        SegmentMD& seg = m_pSegmentMds[m_header.segmentIndex];
        if (hint.Contain(offset, size - offset)) {
            const EngineRetCode rc = hint.UpdateSegment(seg);
            if (rc != ENGINE_STATUS_SUCCESS) {
                return rc;
            }
        } else {
            seg.offset = offset;
            seg.size = CalcSegmentSize<CyclicPolynomialOptimized>(data + offset, size - offset);
            CalcSha1(data + offset, static_cast<int>(seg.size), reinterpret_cast<unsigned char*>(seg.H));
        }
        offset += seg.size;
        seg.containerId = NullContainerId;  // a taken-over segment is placed anew too
        ++m_header.segmentIndex;
    }
    return SampleIndexHs(*params);
}

EngineRetCode Block::SampleIndexHs(const DedupeParams& params)
{
    const uint32_t n = m_header.nIndexHs;
    const uint32_t count = static_cast<uint32_t>(m_header.segmentIndex);
    std::unique_ptr<uint32_t[]> chosen(new (std::nothrow) uint32_t[n]);
    if (!chosen) {
        DVK_LOG(ERR, kModule) << " allocation failed";
        SetTaskErrDetail("Allocation failed.");
        return DEDUPE_ALLOC_FAILED;
    }
    if (n == 0 || count == 0) {
        std::fill(m_pIndexHs.get(), m_pIndexHs.get() + n, uint64_t{0});
        return ENGINE_STATUS_SUCCESS;
    }
    // Each slot samples the segment with the greatest fingerprint prefix
    // among those that start in it, (k x span, (k + 1) x span]; the earlier
    // one on a tie. The prefixes compare as C strings, as stored indexes were
    // built.
    const SegmentMD* segs = m_pSegmentMds.get();
    const uint64_t span = m_header.blockSize / n;
    uint64_t boundary = span;
    uint32_t slot = 0;
    chosen[0] = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // A short last segment beyond the last slot's end (a block size the
        // slot count does not divide) counts to the last slot.
        if (segs[i].offset > boundary && slot + 1 < n) {
            boundary += span;
            ++slot;
            chosen[slot] = i;
        }
        if (std::strncmp(segs[i].H, segs[chosen[slot]].H, params.indexHSize) > 0) {
            chosen[slot] = i;
        }
    }
    // In a block too short to reach every slot, the slots left over repeat
    // the last choice, so that every sample is a fingerprint of this block.
    std::fill(chosen.get() + slot + 1, chosen.get() + n, chosen[slot]);
    for (uint32_t k = 0; k < n; ++k) {
        std::memcpy(&m_pIndexHs[k], segs[chosen[k]].H + params.indexHOffset, sizeof(uint64_t));
    }
    return ENGINE_STATUS_SUCCESS;
}

}  // namespace Dedupe
