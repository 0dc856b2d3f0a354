// The read of one block of a domain, rebuilt from its containers and
// checked against its CRC-32, and the check that its containers exist.
#include "dedupe_handle.h"

#include "block_format.h"
#include "dedupe_cache.h"
#include "dedupe_segmentation.h"
#include "log_proxy.h"
#include "task_err_message.h"

namespace Dedupe {
namespace {

// Whether the rebuilt block fits the caller's buffer of `dataSize` bytes and
// every segment lies inside the block. A metadata object with valid CRCs
// can still describe more than the buffer holds; nothing is written then.
bool FitsBuffer(const Block& block, uint32_t dataSize)
{
    // The size is checked against both the caller's buffer and the largest block: with dataSize
    // 4096 and a stored blockSize of 8192 the read stops before any container is opened.
    const uint32_t blockSize = block.m_header.blockSize;
    if (blockSize > dataSize || blockSize > kBlockSize) {
        DVK_LOG(ERR, kModule) << " block larger than the buffer, blockSize=" << blockSize << ", dataSize=" << dataSize;
        return false;
    }
    // segmentIndex is the number of segment entries; a negative count skips this loop and is
    // rejected later in Read.
    for (int32_t i = 0; i < block.m_header.segmentIndex; ++i) {
        const SegmentMD& segment = block.m_pSegmentMds[i];
        // The sum is widened to 64 bits so it cannot wrap: offset 0xFFFFFF00 plus size 0x200 would
        // wrap to 0x100 in 32 bits and pass.
        if (uint64_t{segment.offset} + segment.size > blockSize) {
            DVK_LOG(ERR, kModule) << " segment outside the block, i=" << i << ", offset=" << segment.offset
                                  << ", size=" << segment.size << ", blockSize=" << blockSize;
            return false;
        }
    }
    return true;
}

}  // namespace

// The block's metadata is opened through the cache and checked against the buffer. Each of its
// containers is then opened in turn and given the whole segment table to read into the buffer, and
// the CRC is checked last. dataSize is only read here. Stage samples are booked only when
// everything succeeds.
EngineRetCode Handle::Read(int32_t handle, const std::string& blockName, char* blockDataBuffer, uint32_t& dataSize)
{
    const TimePoint t0;
    int64_t segmentsTime = 0;
    BlockId id;
    CalcBlockId(blockName, id);
    DVK_LOG(DEBUG, kModule) << "Handle handle " << handle << " block name " << blockName << " id " << id;

    const Cache::OpenBlock opened(m_info, id, false);
    const Block* block = opened.GetBlock();
    if (opened.Status() != ENGINE_STATUS_SUCCESS || block == nullptr) {
        DVK_LOG(ERR, kModule) << "Handle Cache::OpenBlock failed";
        // A failed status is passed on as it is; a success that yields no block becomes a general
        // error.
        return opened.Status() != ENGINE_STATUS_SUCCESS ? opened.Status() : DEDUPE_GENERAL_ERROR;
    }
    const TimePoint t1;
    if (!FitsBuffer(*block, dataSize)) {
        return DEDUPE_GENERAL_ERROR;
    }

    for (int32_t i = 0; i < block->m_header.containerIdsIndex; ++i) {
        const uint64_t containerId = block->m_pContainerIds[i];
        const Cache::OpenContainer container(m_info, containerId, READ, false);
        if (container.Status() != ENGINE_STATUS_SUCCESS || container.GetContainer() == nullptr) {
            DVK_LOG(ERR, kModule) << "OpenContainer failed, id=" << containerId;
            return container.Status() != ENGINE_STATUS_SUCCESS ? container.Status() : DEDUPE_GENERAL_ERROR;
        }
        const TimePoint start;
        // This check sits inside the loop, so a block with no container ids never reaches it.
        if (block->m_header.segmentIndex < 0) {
            DVK_LOG(ERR, kModule) << "nSegments " << block->m_header.segmentIndex << " overflow.";
            return DEDUPE_GENERAL_ERROR;
        }
        const EngineRetCode rv = container.GetContainer()->ReadSegments(
            blockDataBuffer, block->m_pSegmentMds.get(), static_cast<uint32_t>(block->m_header.segmentIndex));
        if (rv != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << "ReadSegments failed,  id=" << containerId;
            return rv;
        }
        // Only ReadSegments time is accumulated, so the open-container stage is the remainder: if
        // t2 - t1 is 10 ms and segments took 7 ms, 3 ms is booked to opening containers.
        segmentsTime += TimePoint() - start;
    }

    const TimePoint t2;
    if (block->CheckCrc(blockDataBuffer) != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << "crc check failed handle " << handle << " block name " << blockName << " id " << id;
        // On a mismatch the task's error detail is set before the CRC error is returned.
        SetTaskErrDetail(kCrcMismatch);
        return DEDUPE_CRC_ERROR;
    }
    const TimePoint t3;
    m_info.stats.AddSample(&Stats::readOpenBlock, t1 - t0);
    m_info.stats.AddSample(&Stats::readOpenContainer, (t2 - t1) - segmentsTime);
    m_info.stats.AddSample(&Stats::readReadSegments, segmentsTime);
    m_info.stats.AddSample(&Stats::readCrc, t3 - t2);
    return ENGINE_STATUS_SUCCESS;
}

// The block and its containers are opened as in Read, but in CHECK mode; no data is read. Any
// failure of a container's own Check is reported as DEDUPE_NOT_FOUND, whatever it returned.
EngineRetCode Handle::Check(int32_t handle, const std::string& blockName)
{
    BlockId id;
    CalcBlockId(blockName, id);
    const Cache::OpenBlock opened(m_info, id, false);
    const Block* block = opened.GetBlock();
    if (opened.Status() != ENGINE_STATUS_SUCCESS || block == nullptr) {
        DVK_LOG(ERR, kModule) << "Handle Cache::OpenBlock failed, id=" << id << ", handle=" << handle;
        return opened.Status() != ENGINE_STATUS_SUCCESS ? opened.Status() : DEDUPE_GENERAL_ERROR;
    }
    for (int32_t i = 0; i < block->m_header.containerIdsIndex; ++i) {
        const uint64_t containerId = block->m_pContainerIds[i];
        const Cache::OpenContainer container(m_info, containerId, CHECK, false);
        if (container.Status() != ENGINE_STATUS_SUCCESS || container.GetContainer() == nullptr) {
            DVK_LOG(ERR, kModule) << "Handle OpenContainer failed, id=" << containerId;
            return container.Status() != ENGINE_STATUS_SUCCESS ? container.Status() : DEDUPE_GENERAL_ERROR;
        }
        if (container.GetContainer()->Check(m_info) != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << " container Check failed";
            return DEDUPE_NOT_FOUND;
        }
    }
    return ENGINE_STATUS_SUCCESS;
}

}  // namespace Dedupe
