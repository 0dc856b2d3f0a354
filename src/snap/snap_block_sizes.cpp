// Stored sizes of a snap's blocks: one block's size, with storage as the
// fallback when the element records none, the repair of missing sizes, and
// the snap's totals per snap index of its chain.
#include "snap_block_sizes.h"

#include "backend_ss.h"
#include "log_module.h"
#include "log_proxy.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>

// Builds the object name through Snap's GetBlockName from the owning snap recorded in the element,
// the disk id and the block id. It then asks the storage singleton, with this snap's handle and
// the element's bucket number.
BackEndRetCode SnapBlockSizes::StoredObjectSize(const BlockMap& map, uint64_t blockId, uint64_t& size) const
{
    std::string name;
    if (!Snap::GetBlockName(map.GetBlockSnap(blockId), map._GetId(), blockId, name)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "GetBlockName failed";
        // No storage call is made when the name cannot be built.
        return BACKEND_FAILURE;
    }
    return BackendSS::GetInstance()->GetObjectSize(m_snap.GetHandle(), name, size, map.GetBlockBucketNum(blockId));
}

// Gives the recorded size when there is one and otherwise the stored object's size. The element is
// not updated; ComputeBlockSize does that.
bool SnapBlockSizes::GetBlockSize(boost::uuids::uuid diskId, uint64_t blockId, uint64_t& blockSize) const
{
    // A null result fails the call for an unknown disk and, per the tests, also for a block id at
    // or past the disk's block count.
    const BlockMap* map = m_snap.FindBlock(diskId, blockId);
    if (map == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "GetBlockSize failed, disk id not found";
        return false;
    }
    uint64_t size = 0;
    // Zero and nil blocks report 0 and true with no storage request.
    if (!map->IsZeroBlock(blockId) && !map->IsNilBlock(blockId)) {
        size = map->GetBlockSize(blockId);
        // A recorded 0 sends the request, and either a failed request or a stored size of 0
        // returns false, as for a recorded 0 with a missing or empty object.
        if (size == 0 && (StoredObjectSize(*map, blockId, size) != BACKEND_SUCCESS || size == 0)) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "GetObjectSize Failed size " << size;
            return false;
        }
    }
    // Reached only on success, so the output stays untouched on every false return.
    blockSize = size;
    DVK_LOG(TRACE, LogModule::kSnapStore)
        << "The block info is: " << m_snap.GetSnapId() << ", blockSize: " << size << ", blockId: " << blockId;
    return true;
}

// Repairs only sizes that are missing; implausibly large recorded sizes are corrected by
// CheckAndGetBlockSize instead.
bool SnapBlockSizes::ComputeBlockSize(boost::uuids::uuid disk, uint64_t blockStart, uint64_t blockEnd) const
{
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "The block info is:" << m_snap.GetSnapId() << ", diskID: " << disk
                                          << ", start" << blockStart << " ,end" << blockEnd;
    const DisksMap& maps = m_snap.GetDisksMap();
    const auto it = maps.find(disk);
    // A null map pointer is handled the same as a missing disk.
    if (it == maps.end() || !it->second) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "blockmap is not exists,disk id:" << disk;
        return false;
    }
    BlockMap& map = *it->second;
    // The loop ends at whichever comes first, blockEnd or the map's block count. An empty or
    // inverted range returns true having done nothing.
    for (uint64_t index = blockStart; index < blockEnd && index < map._GetNBlocks(); ++index) {
        // Zero, nil and already-sized blocks are skipped, so repeating a range asks storage only
        // for sizes still missing.
        if (map.IsZeroBlock(index) || map.IsNilBlock(index) || map.GetBlockSize(index) != 0) {
            continue;
        }
        uint64_t size = 0;
        // The first failing block ends the repair with false; sizes recorded earlier in the range
        // stay.
        if (StoredObjectSize(map, index, size) != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "GetObjectSize Failed (replication) size " << size;
            return false;
        }
        // An empty object records 0, leaving the block lost for FindZeroBlockSize.
        map.UpdateBlockSize(index, static_cast<uint32_t>(size));
        DVK_LOG(TRACE, LogModule::kSnapStore)
            << "The block info is:" << m_snap.GetSnapId() << ", realsize: " << size << ", blockID" << index;
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Compute the disk size completed. snapID: " << m_snap.GetSnapId()
                                          << ", diskID: " << disk << ", start" << blockStart << " ,end" << blockEnd;
    return true;
}

// Scans the disk's blocks in order and stops at the first data block recording 0; returns false
// for a disk with no map.
bool SnapBlockSizes::CheckIfLostBlockSize(const DiskInfo& disk) const
{
    const DisksMap& maps = m_snap.GetDisksMap();
    const auto it = maps.find(disk._GetId());
    if (it == maps.end() || !it->second) {
        return false;
    }
    const BlockMap& map = *it->second;
    // The smaller of the two counts bounds the loop, so a DiskInfo and a map that disagree in
    // length never read past either.
    const uint64_t count = std::min<uint64_t>(disk._GetNumBlock(), map._GetNBlocks());
    for (uint64_t index = 0; index < count; ++index) {
        if (map.IsZeroBlock(index) || map.IsNilBlock(index)) {
            continue;
        }
        DVK_LOG(TRACE, LogModule::kSnapStore)
            << "The-snap-info-is: " << m_snap.GetSnapId() << ", blockSize: " << map.GetBlockSize(index)
            << ", blockID: " << index << ", blockSnapIndex: " << map.GetBlockSnapIndex(index)
            << ", blockSnapId: " << map.GetBlockSnap(index);
        if (map.GetBlockSize(index) == 0) {
            DVK_LOG(DEBUG, LogModule::kSnapStore) << "SnapStore::CheckUpdate lost blocksize in id : " << index;
            return true;
        }
    }
    return false;
}

// Returns SUCCESS as soon as one disk reports a lost size, so SUCCESS means a repair is needed and
// FAILURE means none is.
SnapStoreRetCode SnapBlockSizes::FindZeroBlockSize() const
{
    std::list<DiskInfo> disks;
    m_snap.GetDisksInfo(disks);
    for (const DiskInfo& disk : disks) {
        if (CheckIfLostBlockSize(disk)) {
            DVK_LOG(INFO, LogModule::kSnapStore) << "SnapStore::CheckUpdate redo state update : " << m_snap.GetSnapId();
            return SUCCESS;
        }
    }
    return FAILURE;
}

// Called per block by GetTotalSizeAndSnapRefMap; unlike GetBlockSize, it does not treat a recorded
// 0 as missing.
SnapStoreRetCode SnapBlockSizes::CheckAndGetBlockSize(uint64_t blockID, BlockMap& blockMap,
                                                      uint64_t& countBlockSize) const
{
    // Checked first so that an id beyond the map fails rather than reading an element.
    if (blockID >= blockMap._GetNBlocks()) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "CheckAndGetBlockSize failed, block " << blockID
                                            << " is beyond the disk's " << blockMap._GetNBlocks() << " blocks";
        return FAILURE;
    }
    uint64_t size = blockMap.GetBlockSize(blockID);
    // From the tests: a recorded size not above kMaxPlausibleStoredSize, 0 included, is counted as
    // it is. Above it, a 1000-byte object makes both the count and the element 1000, and a missing
    // object fails.
    if (size > kMaxPlausibleStoredSize) {
        if (StoredObjectSize(blockMap, blockID, size) != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore)
                << "CheckAndGetBlockSize GetObjectSize Failed (replication) size " << size;
            return FAILURE;
        }
        // The corrected size is written back so later totals read it directly.
        blockMap.UpdateBlockSize(blockID, static_cast<uint32_t>(size));
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << "The block info is:" << m_snap.GetSnapId() << ", realsize: " << size << ", blockID" << blockID;
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore)
        << "The block info is, snapID:" << m_snap.GetSnapId() << ", blockID" << blockID << ", blockSize: " << size;
    // Written only on SUCCESS.
    countBlockSize = size;
    return SUCCESS;
}

// The block walk comes first and snapRefMap is filled only after it. A failure therefore leaves
// snapRefMap as given, while totalSize keeps the blocks counted before the failing one.
SnapStoreRetCode SnapBlockSizes::GetTotalSizeAndSnapRefMap(const SnapIndexToId& snapIndexToUUID,
                                                           SnapRefSizeMap& snapRefMap, SizePair& totalSize) const
{
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Enter GetTotalSizeAndSnapRefMap";
    for (const auto& snap : snapIndexToUUID) {
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << "snapIndexToUUID snapIndex:" << snap.first << ",snapUUID:" << snap.second;
    }
    // std::map orders snap indices ascending, which makes the running sum below cumulative from
    // the lowest index up, index 0 included.
    std::map<uint32_t, SizePair> sizeByIndex;
    // Every disk of the snap feeds the same per-index sums, so a snap's reference covers all its
    // disks.
    for (const auto& disk : m_snap.GetDisksMap()) {
        BlockMap& map = *disk.second;
        for (uint64_t index = 0; index < map._GetNBlocks(); ++index) {
            if (map.IsZeroBlock(index) || map.IsNilBlock(index)) {
                DVK_LOG(TRACE, LogModule::kSnapStore) << "Ignore zero block,blockId" << index;
                continue;
            }
            uint64_t size = 0;
            const SnapStoreRetCode rc = CheckAndGetBlockSize(index, map, size);
            if (rc != SUCCESS) {
                DVK_LOG(ERR, LogModule::kSnapStore) << "GetTotalSizeAndSnapRefMap snapId " << m_snap.GetSnapId()
                                                    << " failed, return snapStatus: " << rc;
                return FAILURE;
            }
            const uint32_t snapIndex = map.GetBlockSnapIndex(index);
            // Accumulated onto the caller's value rather than reset. For example, starting at (1,
            // 1) with blocks of 100, 200 and 1000 bytes, it ends at (4, 1301).
            totalSize += SizePair(1, size);
            const auto entry = sizeByIndex.find(snapIndex);
            if (entry == sizeByIndex.end()) {
                // The first block seen at this index starts its pair at one block of this size.
                sizeByIndex.emplace(snapIndex, SizePair(1, size));
                DVK_LOG(DEBUG, LogModule::kSnapStore)
                    << "Find new snap,index:" << snapIndex << " SnapUUID: " << map.GetBlockSnap(index);
            } else {
                entry->second += SizePair(1, size);
                DVK_LOG(DEBUG, LogModule::kSnapStore) << "GetTotalSizeAndSnapRefMap snapIndex:" << snapIndex
                                                      << ",current index to size:" << entry->second.backend
                                                      << ",current index to block size:" << entry->second.frontend;
            }
        }
    }
    for (const auto& snap : snapIndexToUUID) {
        // An empty pair is added only for chain indices with no block, so the running sum reaches
        // each chain snap without changing existing sums.
        if (sizeByIndex.emplace(snap.first, SizePair()).second) {
            DVK_LOG(DEBUG, LogModule::kSnapStore) << "insert index from chaindb " << snap.first;
        }
    }
    // Each snap of the chain refers to what this snap holds at its index or
    // below; a snap referring to no block gets no entry.
    SizePair running;
    // From the tests: blocks at index 0 of 7 bytes and index 5 of 1000 bytes, with chain {1, 3,
    // 5}. Running is (1, 7) at 0, 1 and 3 and (2, 1007) at 5, so index 0 counts for every snap.
    for (const auto& entry : sizeByIndex) {
        running += entry.second;
        const auto snap = snapIndexToUUID.find(entry.first);
        // The test is on the block count, so a chain snap whose index is below every used index
        // gets no entry. Indices absent from the chain still add to running.
        if (snap != snapIndexToUUID.end() && running.frontend != 0) {
            // An entry the caller already had for the snap is kept, since emplace does not
            // overwrite.
            snapRefMap.emplace(snap->second, running);
            DVK_LOG(DEBUG, LogModule::kSnapStore)
                << "insert index to map : " << entry.first << " uuid " << snap->second;
        }
    }
    DVK_LOG(INFO, LogModule::kSnapStore) << "Get entire snap size and snap ref map success. The snapID:"
                                         << m_snap.GetSnapId() << " Backend total size:" << totalSize.backend
                                         << " Frontend total size :" << totalSize.frontend;
    return SUCCESS;
}

// Each Snap entry point builds a SnapBlockSizes on this snap for the one call. It holds only a
// reference, so nothing carries over between calls.
bool Snap::GetBlockSize(boost::uuids::uuid diskId, uint64_t blockId, uint64_t& blockSize) const
{
    return SnapBlockSizes(*this).GetBlockSize(diskId, blockId, blockSize);
}

// Non-const here because the helper records sizes into this snap's block maps.
bool Snap::ComputeBlockSize(boost::uuids::uuid disk, uint64_t blockStart, uint64_t blockEnd)
{
    return SnapBlockSizes(*this).ComputeBlockSize(disk, blockStart, blockEnd);
}

// Same inverted sense: SUCCESS means a lost size was found.
SnapStoreRetCode Snap::FindZeroBlockSize() const
{
    return SnapBlockSizes(*this).FindZeroBlockSize();
}

SnapStoreRetCode Snap::GetTotalSizeAndSnapRefMap(const SnapIndexToId& snapIndexToUUID, SnapRefSizeMap& snapRefMap,
                                                 SizePair& totalSize) const
{
    return SnapBlockSizes(*this).GetTotalSizeAndSnapRefMap(snapIndexToUUID, snapRefMap, totalSize);
}
