// The write of one block into a domain: cut into segments, matched against
// the hint block and the index's similar blocks, the new segments placed in
// an open container, the metadata saved, the fingerprints indexed and the
// sizes and stage times booked.
#include "dedupe_handle.h"

#include "block_format.h"
#include "dedupe_cache.h"
#include "dedupe_params.h"
#include "dedupe_segmentation.h"
#include "dedupe_stage_clock.h"
#include "log_proxy.h"
#include "securec.h"

#include <cstring>
#include <memory>
#include <new>

namespace Dedupe {
namespace {

// The ranges that lie inside the block's `dataSize` bytes. The others come
// from a caller's mistake; the ranges only spare work, so they are dropped.
CleanRanges RangesInside(const CleanRanges& cleanRanges, uint32_t dataSize)
{
    CleanRanges inside;
    for (const CleanRange& range : cleanRanges) {
        if (uint64_t{range.start} + range.size > dataSize) {
            DVK_LOG(WARN, kModule) << " clean range outside the block dropped, start=" << range.start
                                   << ", size=" << range.size << ", dataSize=" << dataSize;
            continue;
        }
        inside.push_back(range);
    }
    return inside;
}

// The ids of the block and of its hint, when it has one: DEDUPE_GENERAL_ERROR
// for more data than a block holds, DEDUPE_NOT_FOUND for a block that is its
// own hint.
EngineRetCode WriteIds(int32_t handle, const std::string& blockName, uint32_t dataSize,
                       const std::string& hintBlockName, BlockId& id, BlockId& hintId)
{
    if (dataSize > kBlockSize) {
        DVK_LOG(ERR, kModule) << " block too large, handle=" << handle << ", blockName=" << blockName
                              << ", dataSize=" << dataSize;
        return DEDUPE_GENERAL_ERROR;
    }
    CalcBlockId(blockName, id);
    if (!hintBlockName.empty()) {
        CalcBlockId(hintBlockName, hintId);
        // The block is held exclusively while the hint is opened: a block
        // cannot be its own hint, which does not exist yet anyway.
        if (hintId == id) {
            DVK_LOG(ERR, kModule) << " hint block is the block itself, blockName=" << blockName;
            return DEDUPE_NOT_FOUND;
        }
    }
    return ENGINE_STATUS_SUCCESS;
}

}  // namespace

EngineRetCode Handle::Write(int32_t handle, const std::string& blockName, const char* dataBuffer, uint32_t dataSize)
{
    DVK_LOG(TRACE, kModule) << " The hint block name is empty. handle is " << m_info.handle;
    return Write(handle, blockName, dataBuffer, dataSize, std::string(), CleanRanges());
}

EngineRetCode Handle::Write(int32_t handle, const std::string& blockName, const char* dataBuffer, uint32_t dataSize,
                            const std::string& hintBlockName, const CleanRanges& cleanRanges)
{
    StageClock clock(m_info.stats);
    const bool hinted = !hintBlockName.empty();
    BlockId id;
    BlockId hintId;
    const EngineRetCode named = WriteIds(handle, blockName, dataSize, hintBlockName, id, hintId);
    if (named != ENGINE_STATUS_SUCCESS) {
        return named;
    }
    CleanRanges ranges = RangesInside(cleanRanges, dataSize);

    const DedupeParams* params = DedupeParams::GetInstance();
    if (params == nullptr) {
        return DEDUPE_NOT_INITIALIZED;
    }
    if (params->checkCleanRange != 0 && m_bCleanRangeOK && params->useCleanRange != 0) {
        // Segments taken over from ranges that differ would rebuild the
        // hint's bytes instead of this block's: such ranges are not used.
        if (!checkCleanRange(handle, dataBuffer, hintBlockName, ranges)) {
            ranges.clear();
        }
    }

    Cache::NewBlock newBlock(m_info, id);
    Block* block = newBlock.GetBlock();
    if (newBlock.Status() != ENGINE_STATUS_SUCCESS || block == nullptr) {
        DVK_LOG(ERR, kModule) << "Handle Cache::NewBlock failed, id=" << id;
        return newBlock.Status() != ENGINE_STATUS_SUCCESS ? newBlock.Status() : DEDUPE_GENERAL_ERROR;
    }
    block->SetName(blockName);
    clock.Lap(&Stats::write_01);

    EngineRetCode rv = SegmentNewBlock(block, dataBuffer, dataSize, hinted ? &hintId : nullptr, ranges);
    clock.Lap(&Stats::write_02);
    if (rv != ENGINE_STATUS_SUCCESS) {
        const EngineRetCode invalidated = newBlock.Invalidate();
        DVK_LOG(ERR, kModule) << " Handle SegmentBlock failed " << rv << " Invalidate resuslt " << invalidated;
        return rv;
    }

    FindMatch match(block, dataBuffer, m_info);
    if (hinted) {
        rv = static_cast<EngineRetCode>(match.Process(hintId));
        if (rv != ENGINE_STATUS_SUCCESS) {
            newBlock.Invalidate();
            DVK_LOG(ERR, kModule) << " match.Process failed " << rv;
            return rv;
        }
    }
    clock.Lap(&Stats::write_03);

    rv = Write_SourceMonitorSplit_01(block, match, clock);
    if (rv != ENGINE_STATUS_SUCCESS) {
        newBlock.Invalidate();
        return rv;
    }
    rv = Write_SourceMonitorSplit_02(blockName, block, match, clock);
    if (rv != ENGINE_STATUS_SUCCESS) {
        const EngineRetCode invalidated = newBlock.Invalidate();
        DVK_LOG(ERR, kModule) << "SaveBlock failed " << rv << ", invalidate rv=" << invalidated;
        // The containers store the references of a block that is not.
        m_info.recountNeeded = true;
    }
    clock.Finish(&Stats::write_10, &Stats::writeTotal);
    return rv;
}

EngineRetCode Handle::SegmentNewBlock(Block* block, const char* dataBuffer, uint32_t dataSize, const BlockId* hintId,
                                      const CleanRanges& ranges)
{
    const auto* data = reinterpret_cast<const unsigned char*>(dataBuffer);
    if (hintId == nullptr || ranges.empty()) {
        return block->SegmentBlock(data, dataSize, nullptr, ranges);
    }
    const Cache::OpenBlock hint(m_info, *hintId, false);
    return block->SegmentBlock(data, dataSize, hint.Status() == ENGINE_STATUS_SUCCESS ? hint.GetBlock() : nullptr,
                               ranges);
}

bool Handle::checkCleanRange(int32_t handle, const char* dataBuffer, const std::string& hintBlockName,
                             const CleanRanges& cleanRanges)
{
    if (hintBlockName.empty()) {
        return true;
    }
    // The whole block size: the hint may be stored larger than this block.
    std::unique_ptr<char[]> hint(new (std::nothrow) char[kBlockSize]);
    if (!hint) {
        DVK_LOG(ERR, kModule) << "alloc memory failed";
        return true;
    }
    memset_s(hint.get(), kBlockSize, 0, kBlockSize);
    uint32_t hintSize = kBlockSize;
    if (Read(handle, hintBlockName, hint.get(), hintSize) != ENGINE_STATUS_SUCCESS) {
        return true;
    }
    // The ranges lie inside the new block's data.
    for (const CleanRange& range : cleanRanges) {
        if (std::memcmp(hint.get() + range.start, dataBuffer + range.start, range.size) != 0) {
            DVK_LOG(ERR, kModule) << "the clean range is not match"
                                  << ", hint block name is: " << hintBlockName
                                  << ", the clean range offset is: " << range.start
                                  << "the clean range size is: " << range.size;
            m_bCleanRangeOK = false;
            return false;
        }
    }
    return true;
}

EngineRetCode Handle::Write_SourceMonitorSplit_01(Block* block, FindMatch& match, StageClock& clock)
{
    clock.Lap(&Stats::write_04);
    if (match.NeedMore()) {
        const std::vector<uint64_t> hs(block->m_pIndexHs.get(), block->m_pIndexHs.get() + block->m_header.nIndexHs);
        std::vector<BlockId> candidates;
        const int found = m_dedupeIndex.findEntries(hs, candidates);
        if (found != OK) {
            DVK_LOG(WARN, kModule) << " match.findEntries failed " << found;
        }
        for (const BlockId& candidate : candidates) {
            if (!match.NeedMore()) {
                break;
            }
            // Entries of an earlier block of this name may outlive its object
            // (one cut short counts as none): the block being written is
            // held exclusively and is no candidate of its own.
            if (candidate == block->GetId()) {
                continue;
            }
            bool gone = false;
            const int rv = match.ProcessCandidate(candidate, gone);
            if (rv != ENGINE_STATUS_SUCCESS) {
                DVK_LOG(WARN, kModule) << " match.Process failed " << rv;
                return static_cast<EngineRetCode>(rv);
            }
            if (gone) {
                DropStaleEntries(hs, candidate);
            }
        }
    }
    clock.Lap(&Stats::write_05);

    const uint32_t slotIndex = NextOpenContainerSlot();
    OpenContainerInfo& slot = m_openContainers[slotIndex];
    // Other writers may take the same slot: its id is read under its lock.
    const auto slotId = [&slot] {
        const std::lock_guard<std::mutex> lock(slot.mu);
        return slot.id;
    };
    DVK_LOG(DEBUG, kModule) << " open container index=" << slotIndex;
    DVK_LOG(DEBUG, kModule) << " entering write new data stage, containerId=" << slotId() << ", index=" << slotIndex;
    int rv = match.Finalize(slot);
    if (rv == DEDUPE_OPEN_CONTAINER_FAILED) {
        {
            const std::lock_guard<std::mutex> lock(slot.mu);
            DVK_LOG(ERR, kModule) << " SaveContainerMD failed, containerId=" << slot.id;
            slot.id = NullContainerId;
        }
        rv = match.Finalize(slot);
    }
    clock.Lap(&Stats::write_06);
    if (rv != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << " Finalize failed";
        return static_cast<EngineRetCode>(rv);
    }
    DVK_LOG(DEBUG, kModule) << " exiting write new data stage, containerId=" << slotId() << "index=" << slotIndex;
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Handle::Write_SourceMonitorSplit_02(const std::string& blockName, Block* block, FindMatch& match,
                                                  StageClock& clock)
{
    clock.Lap(&Stats::write_07);
    const EngineRetCode rv = block->SaveBlockMd(m_info);
    if (rv != ENGINE_STATUS_SUCCESS) {
        return rv;
    }
    clock.Lap(&Stats::write_08);

    SaveHsToIndex(block);
    clock.Lap(&Stats::write_09);

    const uint64_t blockSize = block->m_header.blockSize;
    AddToChainSize(match.m_newDataWrittenCompressed);
    m_info.stats.AddWrite(blockSize, blockSize - match.m_newDataWritten, match.m_newDataWrittenCompressed);
    DVK_LOG(DEBUG, kModule) << "Stats, name=" << blockName << ", size=" << blockSize
                            << ", found=" << blockSize - match.m_newDataWritten
                            << ", written=" << match.m_newDataWrittenCompressed;
    return ENGINE_STATUS_SUCCESS;
}

uint32_t Handle::NextOpenContainerSlot()
{
    const std::lock_guard<std::mutex> lock(m_openContainersIndexMu);
    m_openContainersIndex = (m_openContainersIndex + 1) % m_nOpenContainers;
    return m_openContainersIndex;
}

void Handle::AddToChainSize(uint64_t bytes)
{
    const std::lock_guard<std::mutex> lock(m_defragMu);
    m_chainInfo.chainSize += bytes;
}

std::vector<Entry> Handle::IndexEntries(const Block* block)
{
    return IndexEntries(block->m_pIndexHs.get(), block->m_header.nIndexHs, block->GetId());
}

std::vector<Entry> Handle::IndexEntries(const uint64_t* hs, size_t count, const BlockId& id)
{
    std::vector<Entry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        entries[i].H = hs[i];
        entries[i].blockId = id;
    }
    return entries;
}

void Handle::DropStaleEntries(const std::vector<uint64_t>& hs, const BlockId& id)
{
    // Only the pairs that name the missing block: the live blocks listed
    // under the same values keep theirs.
    if (m_dedupeIndex.DeleteEntries(IndexEntries(hs.data(), hs.size(), id)) != OK) {
        DVK_LOG(WARN, kModule) << " stale index entries not removed, blockId=" << id;
    }
}

void Handle::SaveHsToIndex(const Block* block)
{
    if (m_dedupeIndex.AddEntries(IndexEntries(block)) != OK) {
        DVK_LOG(ERR, kModule) << "Handle index AddEntries failed";
    }
}

}  // namespace Dedupe
