// Stored sizes of a snap's blocks: one block's size, with storage as the
// fallback when the element records none, the repair of missing sizes, and
// the snap's totals per snap index of its chain.
#include "snap.h"

#include "backend_ss.h"
#include "log_proxy.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>

namespace {

// Module name passed with every log message of this file.
const char kModule[] = "SnapStore";

}  // namespace

// Looks up the block's object in storage, using a name built from the snap recorded as the block's
// owner, the map's disk id and the block id, in the bucket the element records. Storage is not
// asked when no name can be built.
BackEndRetCode Snap::StoredObjectSize(const BlockMap& map, uint64_t blockId, uint64_t& size) const
{
    std::string name;
    if (!GetBlockName(map.GetBlockSnap(blockId), map._GetId(), blockId, name)) {
        DVK_LOG(ERR, kModule) << "GetBlockName failed";
        return BACKEND_FAILURE;
    }
    return BackendSS::GetInstance()->GetObjectSize(m_handle, name, size, map.GetBlockBucketNum(blockId));
}

// Reports the block's recorded size, asking storage only when none is recorded. Nothing is written
// back, so a query repairs no element.
bool Snap::GetBlockSize(boost::uuids::uuid diskId, uint64_t blockId, uint64_t& blockSize) const
{
    const BlockMap* map = FindBlock(diskId, blockId);
    // A null map means no block map was found for this disk and block: an unknown disk or, in the
    // tests, a block id past the disk's end.
    if (map == nullptr) {
        DVK_LOG(ERR, kModule) << "GetBlockSize failed, disk id not found";
        return false;
    }
    uint64_t size = 0;
    // Zero and never-written blocks keep size 0 and succeed without storage being asked.
    if (!map->IsZeroBlock(blockId) && !map->IsNilBlock(blockId)) {
        size = map->GetBlockSize(blockId);
        // Storage is asked only when the recorded size is 0, and a stored size of 0 also fails.
        // For example, recorded 0 with a 1000-byte object gives 1000, while recorded 0 with an
        // empty object gives false.
        if (size == 0 && (StoredObjectSize(*map, blockId, size) != BACKEND_SUCCESS || size == 0)) {
            DVK_LOG(ERR, kModule) << "GetObjectSize Failed size " << size;
            return false;
        }
    }
    // blockSize is written only on success, so callers see it unchanged after a false return.
    blockSize = size;
    DVK_LOG(TRACE, kModule) << "The block info is: " << m_snapId << ", blockSize: " << size
                            << ", blockId: " << blockId;
    return true;
}

bool Snap::ComputeBlockSize(boost::uuids::uuid disk, uint64_t blockStart, uint64_t blockEnd)
{
    DVK_LOG(DEBUG, kModule) << "The block info is:" << m_snapId << ", diskID: " << disk << ", start" << blockStart
                            << " ,end" << blockEnd;
    // An entry whose map pointer is null is treated like a missing disk.
    const auto it = m_disksMap.find(disk);
    if (it == m_disksMap.end() || !it->second) {
        DVK_LOG(ERR, kModule) << "blockmap is not exists,disk id:" << disk;
        return false;
    }
    BlockMap& map = *it->second;
    // Both bounds are checked. A blockEnd past the disk's block count stops at the last block, and
    // blockStart >= blockEnd touches nothing and returns true.
    for (uint64_t index = blockStart; index < blockEnd && index < map._GetNBlocks(); ++index) {
        // Only data blocks whose recorded size is 0 are fetched; sizes already recorded are kept.
        if (map.IsZeroBlock(index) || map.IsNilBlock(index) || map.GetBlockSize(index) != 0) {
            continue;
        }
        uint64_t size = 0;
        // Returns at the first failure; blocks before it in the range keep the sizes just written.
        if (StoredObjectSize(map, index, size) != BACKEND_SUCCESS) {
            DVK_LOG(ERR, kModule) << "GetObjectSize Failed (replication) size " << size;
            return false;
        }
        // A stored size of 0 is written as 0, so the block still counts as lost for
        // FindZeroBlockSize.
        map.UpdateBlockSize(index, static_cast<uint32_t>(size));
        DVK_LOG(TRACE, kModule) << "The block info is:" << m_snapId << ", realsize: " << size << ", blockID"
                                << index;
    }
    DVK_LOG(DEBUG, kModule) << "Compute the disk size completed. snapID: " << m_snapId << ", diskID: " << disk
                            << ", start" << blockStart << " ,end" << blockEnd;
    return true;
}

// True at the first data block whose recorded size is 0; a disk without a block map reports false.
bool Snap::CheckIfLostBlockSize(const DiskInfo& disk) const
{
    const auto it = m_disksMap.find(disk._GetId());
    if (it == m_disksMap.end() || !it->second) {
        return false;
    }
    const BlockMap& map = *it->second;
    // Capped by both the disk's own block count and the map's, so neither is read past its end.
    const uint64_t count = std::min<uint64_t>(disk._GetNumBlock(), map._GetNBlocks());
    for (uint64_t index = 0; index < count; ++index) {
        if (map.IsZeroBlock(index) || map.IsNilBlock(index)) {
            continue;
        }
        DVK_LOG(TRACE, kModule) << "The-snap-info-is: " << m_snapId << ", blockSize: " << map.GetBlockSize(index)
                                << ", blockID: " << index << ", blockSnapIndex: " << map.GetBlockSnapIndex(index)
                                << ", blockSnapId: " << map.GetBlockSnap(index);
        if (map.GetBlockSize(index) == 0) {
            DVK_LOG(DEBUG, kModule) << "SnapStore::CheckUpdate lost blocksize in id : " << index;
            return true;
        }
    }
    return false;
}

// The sense is inverted: SUCCESS means at least one disk has a lost size and a repair is due, and
// FAILURE means no disk has one.
SnapStoreRetCode Snap::FindZeroBlockSize() const
{
    std::list<DiskInfo> disks;
    GetDisksInfo(disks);
    for (const DiskInfo& disk : disks) {
        if (CheckIfLostBlockSize(disk)) {
            DVK_LOG(INFO, kModule) << "SnapStore::CheckUpdate redo state update : " << m_snapId;
            return SUCCESS;
        }
    }
    return FAILURE;
}

SnapStoreRetCode Snap::CheckAndGetBlockSize(uint64_t blockID, BlockMap& blockMap, uint64_t& countBlockSize) const
{
    // Out-of-range ids fail before the element is read.
    if (blockID >= blockMap._GetNBlocks()) {
        DVK_LOG(ERR, kModule) << "CheckAndGetBlockSize failed, block " << blockID << " is beyond the disk's "
                              << blockMap._GetNBlocks() << " blocks";
        return FAILURE;
    }
    uint64_t size = blockMap.GetBlockSize(blockID);
    // A recorded size up to kMaxPlausibleStoredSize, 0 included, is counted unchanged. Only a size
    // above it is replaced by the stored size, which is also written back into the element.
    if (size > kMaxPlausibleStoredSize) {
        if (StoredObjectSize(blockMap, blockID, size) != BACKEND_SUCCESS) {
            DVK_LOG(ERR, kModule) << "CheckAndGetBlockSize GetObjectSize Failed (replication) size " << size;
            return FAILURE;
        }
        blockMap.UpdateBlockSize(blockID, static_cast<uint32_t>(size));
        DVK_LOG(DEBUG, kModule) << "The block info is:" << m_snapId << ", realsize: " << size << ", blockID"
                                << blockID;
    }
    DVK_LOG(DEBUG, kModule) << "The block info is, snapID:" << m_snapId << ", blockID" << blockID
                            << ", blockSize: " << size;
    countBlockSize = size;
    return SUCCESS;
}

// totalSize is added to, not reset, and keeps what was added even when a later block fails.
SnapStoreRetCode Snap::GetTotalSizeAndSnapRefMap(const SnapIndexToId& snapIndexToUUID, SnapRefSizeMap& snapRefMap,
                                                 SizePair& totalSize) const
{
    DVK_LOG(DEBUG, kModule) << "Enter GetTotalSizeAndSnapRefMap";
    for (const auto& snap : snapIndexToUUID) {
        DVK_LOG(DEBUG, kModule) << "snapIndexToUUID snapIndex:" << snap.first << ",snapUUID:" << snap.second;
    }
    // Keyed by snap index in ascending order, which the running sum below relies on.
    std::map<uint32_t, SizePair> sizeByIndex;
    for (const auto& disk : m_disksMap) {
        BlockMap& map = *disk.second;
        for (uint64_t index = 0; index < map._GetNBlocks(); ++index) {
            if (map.IsZeroBlock(index) || map.IsNilBlock(index)) {
                DVK_LOG(TRACE, kModule) << "Ignore zero block,blockId" << index;
                continue;
            }
            uint64_t size = 0;
            // The first failing block aborts the whole walk; snapRefMap is still untouched because
            // it is filled only after every disk is summed.
            const SnapStoreRetCode rc = CheckAndGetBlockSize(index, map, size);
            if (rc != SUCCESS) {
                DVK_LOG(ERR, kModule) << "GetTotalSizeAndSnapRefMap snapId " << m_snapId
                                      << " failed, return snapStatus: " << rc;
                return FAILURE;
            }
            const uint32_t snapIndex = map.GetBlockSnapIndex(index);
            // The first member counts blocks; the second adds their bytes.
            totalSize += SizePair(1, size);
            const auto entry = sizeByIndex.find(snapIndex);
            if (entry == sizeByIndex.end()) {
                sizeByIndex.emplace(snapIndex, SizePair(1, size));
                DVK_LOG(DEBUG, kModule) << "Find new snap,index:" << snapIndex << " SnapUUID: "
                                        << map.GetBlockSnap(index);
            } else {
                entry->second += SizePair(1, size);
                DVK_LOG(DEBUG, kModule) << "GetTotalSizeAndSnapRefMap snapIndex:" << snapIndex
                                        << ",current index to size:" << entry->second.backend
                                        << ",current index to block size:" << entry->second.frontend;
            }
        }
    }
    for (const auto& snap : snapIndexToUUID) {
        // Chain indices that own no block get an empty pair, so the running sum visits each of
        // them; existing entries are left as they are.
        if (sizeByIndex.emplace(snap.first, SizePair()).second) {
            DVK_LOG(DEBUG, kModule) << "insert index from chaindb " << snap.first;
        }
    }
    // Each snap of the chain refers to what this snap holds at its index or
    // below; a snap referring to no block gets no entry.
    SizePair running;
    // Worked example: blocks at index 1 of 100 and 200 bytes and at index 5 of 1000 bytes, with
    // chain {1, 3, 5}. Running becomes (2, 300) at 1 and 3 and (3, 1300) at 5, so the three snaps
    // get those pairs.
    for (const auto& entry : sizeByIndex) {
        running += entry.second;
        const auto snap = snapIndexToUUID.find(entry.first);
        // Indices that have blocks but are absent from the chain still add to running, so a later
        // chain snap includes them.
        if (snap != snapIndexToUUID.end() && running.frontend != 0) {
            // emplace never replaces a pair the caller already placed for that snap.
            snapRefMap.emplace(snap->second, running);
            DVK_LOG(DEBUG, kModule) << "insert index to map : " << entry.first << " uuid " << snap->second;
        }
    }
    DVK_LOG(INFO, kModule) << "Get entire snap size and snap ref map success. The snapID:" << m_snapId
                           << " Backend total size:" << totalSize.backend
                           << " Frontend total size :" << totalSize.frontend;
    return SUCCESS;
}
