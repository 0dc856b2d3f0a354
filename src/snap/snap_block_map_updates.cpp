// Filling in a block's map element apart from the data write: the owner
// before the data is stored, the stored size, bucket and CRC after it, the
// compressed part sizes from a neighbour that names the same owner, and the
// owner's chain index; and the record of a stored block's fields, which the
// data write shares.
#include "snap_block_map_updates.h"

#include "log_module.h"
#include "snap.h"

#include "backend_ss.h"
#include "block_data.h"
#include "log_proxy.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

#include <chrono>
#include <memory>
#include <new>

namespace {

// Most lines of these operations name the snap; the store's own word marks
// the failures of the calls they share with the store, and the step after
// the data keeps a word of its own for its details.
const char kStoreModule[] = "SnapStore";
// This is the log module for the details of the step after the data is stored.
const char kSizeModule[] = "Snap::UpdateBlockDataSizeAndBucketNum";

}  // namespace

bool SnapBlockMapUpdates::StoresBlocksInParts() const
{
    // Both conditions are needed. In the tests a compressed snap of version 2 and a plain snap of
    // version 3 both leave the part sizes as they are.
    return m_snap.GetWriteSnapVersion() >= kFirstFragmentSnapVersion && m_snap.GetType() == FileSpaceCompressed;
}

// The method finds the disk's map, gives it the snap's key and then, under the disk lock, sets the
// owner with a CRC of 0. It then records the bucket and chain index through UpdateBlockInfo, using
// an otherwise default BlockInfo.
int SnapBlockMapUpdates::UpdateBlockMapBeforeWriteBlock(const boost::uuids::uuid& diskID,
                                                        const boost::uuids::uuid& blockSnapID,
                                                        const uint32_t& bucketNumber, const uint32_t& blockSnapIndex,
                                                        const uint64_t& blockIndex, const bool& isZeroBlock)
{
    DVK_LOG(DEBUG, LogModule::kSnap) << "Enter UpdateBlockMapBeforeWriteBlock,isZeroBlock = " << (isZeroBlock ? 1 : 0);
    BlockMap* map = m_snap.FindMapForUpdate(diskID);
    if (map == nullptr) {
        SetTaskErrDetail("back up invalid disk");
        DVK_LOG(ERR, LogModule::kSnap) << "UpdateBlockMapBeforeWriteBlock failed, disk id not found.";
        return -1;
    }
    map->SetDek(m_snap.GetDek());
    DVK_LOG(TRACE, LogModule::kSnap) << "Begin UpdateBlock,blockIndex = " << blockIndex
                                     << " blockSnapID = " << blockSnapID;
    // The lock covers both updates, because UpdateBlockInfo expects its caller to hold the disk's
    // lock.
    const std::lock_guard<std::mutex> lock(m_snap.DiskMutex(diskID));
    boost::uuids::uuid previousOwner{};
    if (map->UpdateBlock(blockIndex, blockSnapID, 0, previousOwner, isZeroBlock) != 0) {
        DVK_LOG(ERR, LogModule::kSnap) << "UpdateBlock failed, index " << blockIndex << ", disk size "
                                       << map->_GetNBlocks();
        return -1;
    }
    BlockInfo info;
    info.blockId = blockIndex;
    // Only the low 8 bits are kept: for example, a bucket of 259 is recorded as 3, and 256 as 0.
    info.bucketNum = static_cast<uint8_t>(bucketNumber);
    // Passing false makes UpdateBlockInfo write blockSnapIndex as the chain index.
    const int rv = UpdateBlockInfo(*map, info, blockSnapIndex, false);
    if (rv != 0) {
        DVK_LOG(ERR, kStoreModule) << "WriteBlock UpdateBlockInfo, rv=" << rv;
        return rv;
    }
    return 0;
}

// The fields are written in order: size, index, bucket, parts. At the first failure it returns -1,
// and the fields already written stay changed.
int SnapBlockMapUpdates::UpdateBlockInfo(BlockMap& blockMap, BlockInfo blockInfo, uint32_t snapRefID,
                                         bool notUpdateSnapID)
{
    const uint64_t index = blockInfo.blockId;
    DVK_LOG(TRACE, kStoreModule) << " UpdateBlockInfo: "
                                 << " BlockID: " << index << " BlockSnapRef: " << snapRefID
                                 << " BlockSize: " << blockInfo.blockRealSize;
    if (blockMap.UpdateBlockSize(index, blockInfo.blockRealSize) != 0) {
        DVK_LOG(ERR, kStoreModule) << "UpdateBlockSize failed, index " << index
                                   << ", BlockSize: " << blockInfo.blockRealSize;
        return -1;
    }
    // With notUpdateSnapID set, only the chain index is skipped; the other three fields are still
    // written.
    if (!notUpdateSnapID && blockMap.UpdateBlockSnapIndex(index, snapRefID) != 0) {
        DVK_LOG(ERR, kStoreModule) << "UpdateBlockSnapIndex failed, index " << index
                                   << ", m_curSnapIndex: " << snapRefID;
        return -1;
    }
    if (blockMap.UpdataBlockBucketIdx(index, blockInfo.bucketNum) != 0) {
        DVK_LOG(ERR, kStoreModule) << "UpdataBlockBucketIdx failed, index " << index
                                   << ", bucketNum: " << static_cast<unsigned>(blockInfo.bucketNum);
        return -1;
    }
    if (blockMap.UpdataBlockPartSize(index, blockInfo.blockPart0RealSize, blockInfo.blockPart1RealSize,
                                     blockInfo.blockPart2RealSize) != 0) {
        DVK_LOG(ERR, kStoreModule) << "UpdataBlockPartSize failed, index " << index;
        return -1;
    }
    return 0;
}

int SnapBlockMapUpdates::UpdateBlockDataSizeAndBucketNum(const boost::uuids::uuid& diskID,
                                                         const boost::uuids::uuid& blockSnapID,
                                                         const uint64_t& blockIndex, const uint8_t& bucketNumber)
{
    DVK_LOG(DEBUG, LogModule::kSnap) << "Enter Snap::UpdateBlockDataSizeAndBucketNum";
    BlockMap* map = m_snap.FindMapForUpdate(diskID);
    // Unlike the other updates, this one checks the index up front. An index outside the disk
    // fails with the same task detail as an unknown disk, before any storage call.
    if (map == nullptr || blockIndex >= map->_GetNBlocks()) {
        SetTaskErrDetail("back up invalid disk");
        DVK_LOG(ERR, LogModule::kSnap) << "UpdateBlockDataSizeAndCRC failed, disk id not found.";
        return -1;
    }
    map->SetDek(m_snap.GetDek());
    // A stored size that is already there ends the step with 0 and leaves the bucket as well. In
    // the tests a later call with bucket 9 changes nothing.
    if (map->GetBlockSize(blockIndex) != 0) {
        DVK_LOG(DEBUG, LogModule::kSnap) << "blocksize is not 0,no need to update blocksize.";
        return 0;
    }
    BlockInfo info;
    // The object is named after the owner snap, not after this snap, so it is the owner's stored
    // data that gets measured or read.
    if (!Snap::GetBlockName(blockSnapID, diskID, blockIndex, info.blockName)) {
        DVK_LOG(ERR, kStoreModule) << "GetBlockName failed";
        return -1;
    }

    // Without CRCs, the size comes from the storage's object size query. A failure returns the
    // backend code itself, not -1. The lock is taken only after the query, so no storage call runs
    // under it.
    if (!m_snap.GetDoCrc()) {
        uint64_t size = 0;
        const BackEndRetCode rv =
            BackendSS::GetInstance()->GetObjectSize(m_snap.GetHandle(), info.blockName, size, bucketNumber);
        if (rv != BACKEND_SUCCESS) {
            DVK_LOG(ERR, kStoreModule) << "GetObjectSize failed,size = " << size;
            return rv;
        }
        const std::lock_guard<std::mutex> lock(m_snap.DiskMutex(diskID));
        // The size is narrowed to 32 bits.
        map->UpdateBlockSize(blockIndex, static_cast<uint32_t>(size));
        map->UpdataBlockBucketIdx(blockIndex, bucketNumber);
        DVK_LOG(TRACE, kSizeModule) << "blockIndex = " << blockIndex << ", realsize: " << size;
        DVK_LOG(DEBUG, LogModule::kSnap) << "Snap::UpdateBlockDataSizeAndBucketNum crc = false success";
        return 0;
    }

    // The buffer is allocated without throwing. When it cannot be had, the method returns 1, which
    // callers can tell apart from the -1 of a failed read.
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBlockSize]);
    if (!buffer) {
        DVK_LOG(ERR, kSizeModule) << "malloc memory failed";
        return 1;
    }
    info.blockId = blockIndex;
    info.bufferSize = kBlockSize;
    info.blockDataBuffer = buffer.get();
    info.bucketNum = bucketNumber;
    info.snapVersion = m_snap.GetWriteSnapVersion();
    // For blocks stored in parts, the neighbour's part sizes and real size are put into info
    // before the read. When no neighbour names the owner, they keep their initial values.
    if (StoresBlocksInParts()) {
        GetCompressedPartSizeFromNeighbouringSnaps(diskID, blockSnapID, blockIndex, info.blockPart0RealSize,
                                                   info.blockPart1RealSize, info.blockPart2RealSize,
                                                   info.blockRealSize);
        DVK_LOG(DEBUG, kSizeModule) << "part0Size = " << info.blockPart0RealSize
                                    << ",part1Size = " << info.blockPart1RealSize
                                    << ",part2Size = " << info.blockPart2RealSize
                                    << ",block realSize = " << info.blockRealSize;
    }
    if (BackendSS::GetInstance()->ReadObject(m_snap.GetHandle(), info) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kSizeModule) << "ReadBlock BackendSS::ReadObject failed.";
        return -1;
    }
    // The CRC covers the block's data as its write was given it, as the
    // write and every read check take it: a shorter plain object's bytes, not
    // the rest of the buffer.
    const uint64_t delivered = DeliveredBlockData(m_snap.GetType() == FileSpace, info, 0);
    // The clock is read only to log the time the CRC takes.
    const auto start = std::chrono::steady_clock::now();
    // The CRC covers only the delivered bytes. For example, a plain 1000-byte block gets the CRC
    // of those 1000 bytes, although the buffer holds kBlockSize.
    const uint32_t crc = Snap::GetCrc32(buffer.get(), delivered);
    DVK_LOG(TRACE, kSizeModule)
        << "CRC calc write Time In MicroSec: "
        << std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    // The size recorded is info.blockRealSize, as it stands after ReadObject. The three fields
    // change together under the disk lock.
    const std::lock_guard<std::mutex> lock(m_snap.DiskMutex(diskID));
    map->UpdateBlockSize(blockIndex, info.blockRealSize);
    map->UpdataBlockBucketIdx(blockIndex, bucketNumber);
    map->UpdateBlockCRC(blockIndex, crc);
    DVK_LOG(TRACE, kSizeModule) << "blockIndex = " << blockIndex << ", realsize: " << info.blockRealSize
                                << ",block crc = " << crc;
    DVK_LOG(DEBUG, LogModule::kSnap) << "Snap::UpdateBlockDataSizeAndBucketNum crc = true success";
    return 0;
}

SnapStoreRetCode SnapBlockMapUpdates::UpdateBlockCompressedSize(const boost::uuids::uuid& diskID,
                                                                const boost::uuids::uuid& blockSnapID,
                                                                const uint64_t& blockIndex)
{
    DVK_LOG(DEBUG, LogModule::kSnap) << "Enter Snap::UpdateBlockCompressedSize";
    BlockMap* map = m_snap.FindMapForUpdate(diskID);
    if (map == nullptr) {
        SetTaskErrDetail("back up invalid disk");
        DVK_LOG(ERR, LogModule::kSnap) << "UpdateBlockDataSizeAndCRC failed, disk id not found.";
        return FAILURE;
    }
    // A snap that does not store blocks in parts returns SUCCESS before its map gets the key or
    // any element changes.
    if (!StoresBlocksInParts()) {
        DVK_LOG(DEBUG, LogModule::kSnap) << "no need to update block compressed size.";
        return SUCCESS;
    }
    map->SetDek(m_snap.GetDek());
    // The outputs start at zero, so when no neighbour names the owner, all three part sizes become
    // 0. The size output is filled but not recorded.
    uint32_t part0 = 0;
    uint32_t part1 = 0;
    uint32_t part2 = 0;
    uint32_t size = 0;
    GetCompressedPartSizeFromNeighbouringSnaps(diskID, blockSnapID, blockIndex, part0, part1, part2, size);
    const std::lock_guard<std::mutex> lock(m_snap.DiskMutex(diskID));
    // The index is not checked beforehand; an index outside the disk fails here and gives FAILURE.
    if (map->UpdataBlockPartSize(blockIndex, part0, part1, part2) != 0) {
        DVK_LOG(ERR, LogModule::kSnap) << "UpdataBlockPartSize failed";
        return FAILURE;
    }
    return SUCCESS;
}

void SnapBlockMapUpdates::GetCompressedPartSizeFromNeighbouringSnaps(const boost::uuids::uuid& diskID,
                                                                     const boost::uuids::uuid& blockSnapID,
                                                                     const uint64_t& blockIndex, uint32_t& part0,
                                                                     uint32_t& part1, uint32_t& part2,
                                                                     uint32_t& blockSize) const
{
    DVK_LOG(DEBUG, LogModule::kSnap) << "Enter Snap::GetCompressedPartSizeFromNeighbouringSnaps";
    bool isNext = false;
    // The chosen neighbour's map is returned. In the tests the next snap wins when both the next
    // and the previous name the owner. isNext only selects the log text.
    const BlockMap* map = m_snap.Neighbours().NeighbourMapNaming(blockSnapID, diskID, blockIndex, isNext);
    if (map != nullptr) {
        DVK_LOG(DEBUG, kStoreModule) << (isNext ? "This block is refrenced by next snap, get compressed size from "
                                                  "next snap."
                                                : "This block is refrenced by prev snap, get compressed size from "
                                                  "prev snap");
        // The outputs are overwritten only when a neighbour is found. Otherwise the caller's
        // values stand.
        map->GetBlockPartSize(blockIndex, part0, part1, part2);
        blockSize = map->GetBlockSize(blockIndex);
        return;
    }
    DVK_LOG(DEBUG, kStoreModule) << "This block is no refrenced by any snap.";
}

int SnapBlockMapUpdates::UpdateBlockSnapIndex(boost::uuids::uuid diskID, uint64_t blockID, uint32_t snapIndex)
{
    BlockMap* map = m_snap.FindMapForUpdate(diskID);
    if (map == nullptr) {
        DVK_LOG(ERR, LogModule::kSnap) << "UpdateBlockSnapIndex failed, disk id not found.";
        return -1;
    }
    // Unlike the other updates, this one neither sets the map's key nor a task detail on an
    // unknown disk.
    const std::lock_guard<std::mutex> lock(m_snap.DiskMutex(diskID));
    if (map->UpdateBlockSnapIndex(blockID, snapIndex) != 0) {
        DVK_LOG(ERR, LogModule::kSnap) << "UpdateBlockSnapIndex failed, blockID: " << blockID
                                       << ", snapIndex: " << snapIndex;
        return -1;
    }
    return 0;
}

// Snap's side: the updates are SnapBlockMapUpdates'.

int Snap::UpdateBlockMapBeforeWriteBlock(const boost::uuids::uuid& diskID, const boost::uuids::uuid& blockSnapID,
                                         const uint32_t& bucketNumber, const uint32_t& blockSnapIndex,
                                         const uint64_t& blockIndex, const bool& isZeroBlock)
{
    // Each Snap entry point builds a temporary SnapBlockMapUpdates on this snap for the single
    // call, so no state carries over between calls.
    return SnapBlockMapUpdates(*this).UpdateBlockMapBeforeWriteBlock(diskID, blockSnapID, bucketNumber, blockSnapIndex,
                                                                     blockIndex, isZeroBlock);
}

int Snap::UpdateBlockDataSizeAndBucketNum(const boost::uuids::uuid& diskID, const boost::uuids::uuid& blockSnapID,
                                          const uint64_t& blockIndex, const uint8_t& bucketNumber)
{
    return SnapBlockMapUpdates(*this).UpdateBlockDataSizeAndBucketNum(diskID, blockSnapID, blockIndex, bucketNumber);
}

SnapStoreRetCode Snap::UpdateBlockCompressedSize(const boost::uuids::uuid& diskID,
                                                 const boost::uuids::uuid& blockSnapID, const uint64_t& blockIndex)
{
    return SnapBlockMapUpdates(*this).UpdateBlockCompressedSize(diskID, blockSnapID, blockIndex);
}

int Snap::UpdateBlockSnapIndex(boost::uuids::uuid diskID, uint64_t blockID, uint32_t snapIndex)
{
    return SnapBlockMapUpdates(*this).UpdateBlockSnapIndex(diskID, blockID, snapIndex);
}
