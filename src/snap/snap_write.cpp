// Writing one block of a disk into the image a snap is building.
#include "snap.h"

#include "backend_ss.h"
#include "log_module.h"
#include "log_proxy.h"
#include "snap_block_map_updates.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

#include <chrono>
#include <cstring>

namespace {

// An all-zero buffer that isAllZero compares against, one chunk at a time.
const size_t kZeroSampleSize = 8192;
const char kZeroSample[kZeroSampleSize] = {};

}  // namespace

// Compares whole 8192-byte chunks, then the tail, which is always shorter than the sample. For
// 20000 bytes: two chunks (16384 bytes), then a 3616-byte tail. For 4096 bytes there are no
// chunks, only the tail. For 0 bytes the tail comparison is empty and the result is true.
bool Snap::isAllZero(const char* buf, uint64_t bufSize)
{
    const uint64_t whole = bufSize / kZeroSampleSize * kZeroSampleSize;
    for (uint64_t offset = 0; offset < whole; offset += kZeroSampleSize) {
        if (memcmp(buf + offset, kZeroSample, kZeroSampleSize) != 0) {
            return false;
        }
    }
    return memcmp(buf + whole, kZeroSample, bufSize - whole) == 0;
}

int Snap::WriteBlock(boost::uuids::uuid diskId, BlockInfo& blockInfo, const CleanRanges& /*cleanRanges*/,
                     boost::uuids::uuid refBlockName, bool is_replicate)
{
    DVK_LOG(DEBUG, "Snap") << "Enter WriteBlock";
    // More than one block of data could not be read back whole.
    if (blockInfo.blockDataBuffer == nullptr || blockInfo.bufferSize == 0 || blockInfo.bufferSize > kBlockSize) {
        // Invalid input fails before any lookup, with -1 and a task detail.
        SetTaskErrDetail("back up invalid data");
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "WriteBlock aborted because it receievd data pointer NULL or dataSize zero.";
        return -1;
    }
    const auto found = m_disksMap.find(diskId);
    if (found == m_disksMap.end()) {
        SetTaskErrDetail("back up invalid disk");
        DVK_LOG(ERR, LogModule::kSnapStore) << "WriteBlock failed, disk id not found.";
        return -1;
    }
    BlockMap& blockMap = *found->second;
    // Checked before the store: a refused block must leave no object behind.
    if (blockInfo.blockId >= blockMap._GetSize()) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "UpdateBlock failed, index " << blockInfo.blockId << ", disk size " << blockMap._GetSize();
        return -1;
    }
    // A replicated block is stored under refBlockName with the caller's bucket. Otherwise the
    // block is stored under this snap's id.
    return is_replicate ? WriteBlockReplicate(blockMap, diskId, blockInfo, refBlockName)
                        : WriteBlockNoReplicate(blockMap, diskId, blockInfo);
}

// Returns 0 when m_DoCRC is off, which the full check treats as "not computed" on the
// deduplicating layouts. Otherwise the CRC covers bufferSize bytes, zero blocks included.
uint32_t Snap::BlockCrc(const BlockInfo& blockInfo) const
{
    if (!m_DoCRC) {
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    const uint32_t crc = GetCrc32(blockInfo.blockDataBuffer, blockInfo.bufferSize);
    DVK_LOG(TRACE, LogModule::kSnapStore)
        << "CRC calc write Time In MicroSec: "
        << std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    return crc;
}

// No object is written. Only the map element is updated, and the final true marks it as a zero
// block, which both checks later pass without a storage access. The id recorded is m_snapId, even
// when the block was replicated.
int Snap::WriteZeroBlock(BlockMap& blockMap, boost::uuids::uuid diskId, const BlockInfo& blockInfo, uint32_t crc)
{
    // The disk's mutex covers SetDek and UpdateBlock, and the key is set before the update.
    const std::lock_guard<std::mutex> lock(DiskMutex(diskId));
    blockMap.SetDek(m_dek);
    boost::uuids::uuid prevSnapId;
    if (blockMap.UpdateBlock(blockInfo.blockId, m_snapId, crc, prevSnapId, true) != 0) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "UpdateBlock failed, index " << blockInfo.blockId << ", disk size " << blockMap._GetSize();
        return -1;
    }
    return 0;
}

int Snap::WriteBlockNoReplicate(BlockMap& blockMap, boost::uuids::uuid diskId, BlockInfo& blockInfo)
{
    DVK_LOG(DEBUG, "Snap") << "Enter WriteBlockNoReplicate cleanRanges";
    return StoreBlock(blockMap, diskId, blockInfo, m_snapId, false);
}

int Snap::WriteBlockReplicate(BlockMap& blockMap, boost::uuids::uuid diskId, BlockInfo& blockInfo,
                              boost::uuids::uuid refBlockName)
{
    DVK_LOG(DEBUG, "Snap") << "Enter WriteBlockReplicate " << ",block data Size:" << blockInfo.bufferSize;
    return StoreBlock(blockMap, diskId, blockInfo, refBlockName, true);
}

int Snap::StoreBlock(BlockMap& blockMap, boost::uuids::uuid diskId, BlockInfo& blockInfo, boost::uuids::uuid owner,
                     bool replicate)
{
    const bool zero = isAllZero(blockInfo.blockDataBuffer, blockInfo.bufferSize);
    const uint32_t crc = BlockCrc(blockInfo);  // a zero block gets the CRC of its zeros too
    if (zero) {
        if (WriteZeroBlock(blockMap, diskId, blockInfo, crc) != 0) {
            return -1;
        }
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "Write a full zero block.";
        return 0;
    }
    std::string name;
    // A zero block returned above, so only a data block gets a name and an object.
    if (!GetBlockName(owner, diskId, blockInfo.blockId, name)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "GetBlockName failed";
        return -1;
    }
    if (!replicate) {
        // A new block's bucket is derived from its name.
        blockInfo.bucketNum = GetBucketNum(name);  // a replicated block keeps the caller's bucket
    }
    blockInfo.blockName = name;
    // The object is stamped with the current write version, which can differ from the version of
    // the snap's file.
    blockInfo.snapVersion = m_writeSnapVersion;
    const BackEndRetCode rv = BackendSS::GetInstance()->WriteObject(m_handle, blockInfo);
    if (rv != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "WriteBlock BackendSS::writeObject, rv=" << rv;
        // Returns the backend code itself, not -1, and leaves the map unchanged.
        return rv;
    }
    // The lock is taken only after the object write, so the backend I/O runs outside the per-disk
    // mutex.
    const std::lock_guard<std::mutex> lock(DiskMutex(diskId));
    blockMap.SetDek(m_dek);
    // For a replicated block the owner name is set first. A failure there skips both updates that
    // follow.
    if (replicate && blockMap.UpdateBlockName(blockInfo.blockId, owner) != 0) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "UpdateBlockName failed, index " << blockInfo.blockId << ", refBlockName: " << owner;
        return -1;
    }
    // A replicated block keeps the chain index it has.
    const int updated = SnapBlockMapUpdates::UpdateBlockInfo(blockMap, blockInfo, m_curSnapIndex, replicate);
    if (updated != 0) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "WriteBlock UpdateBlockInfo, rv=" << updated;
        return updated;
    }
    boost::uuids::uuid prevSnapId;
    // Records the owner and CRC with the zero flag false. prevSnapId is filled but not used here.
    if (blockMap.UpdateBlock(blockInfo.blockId, owner, crc, prevSnapId, false) != 0) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "UpdateBlock failed, index " << blockInfo.blockId << ", disk size " << blockMap._GetSize();
        return -1;
    }
    return 0;
}
