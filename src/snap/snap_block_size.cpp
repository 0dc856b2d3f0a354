// Stored sizes of a snap's blocks: one block's size, with storage as the
// fallback when the element records none, and the repair of missing sizes.
#include "snap.h"

#include "backend_ss.h"
#include "log_proxy.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>

namespace {

const char kModule[] = "SnapStore";

}  // namespace

BackEndRetCode Snap::StoredObjectSize(const BlockMap& map, uint64_t blockId, uint64_t& size) const
{
    std::string name;
    if (!GetBlockName(map.GetBlockSnap(blockId), map._GetId(), blockId, name)) {
        DVK_LOG(ERR, kModule) << "GetBlockName failed";
        return BACKEND_FAILURE;
    }
    return BackendSS::GetInstance()->GetObjectSize(m_handle, name, size, map.GetBlockBucketNum(blockId));
}

bool Snap::GetBlockSize(boost::uuids::uuid diskId, uint64_t blockId, uint64_t& blockSize) const
{
    const BlockMap* map = FindBlock(diskId, blockId);
    if (map == nullptr) {
        DVK_LOG(ERR, kModule) << "GetBlockSize failed, disk id not found";
        return false;
    }
    uint64_t size = 0;
    if (!map->IsZeroBlock(blockId) && !map->IsNilBlock(blockId)) {
        size = map->GetBlockSize(blockId);
        if (size == 0 && (StoredObjectSize(*map, blockId, size) != BACKEND_SUCCESS || size == 0)) {
            DVK_LOG(ERR, kModule) << "GetObjectSize Failed size " << size;
            return false;
        }
    }
    blockSize = size;
    DVK_LOG(TRACE, kModule) << "The block info is: " << m_snapId << ", blockSize: " << size
                            << ", blockId: " << blockId;
    return true;
}

bool Snap::ComputeBlockSize(boost::uuids::uuid disk, uint64_t blockStart, uint64_t blockEnd)
{
    DVK_LOG(DEBUG, kModule) << "The block info is:" << m_snapId << ", diskID: " << disk << ", start" << blockStart
                            << " ,end" << blockEnd;
    const auto it = m_disksMap.find(disk);
    if (it == m_disksMap.end() || !it->second) {
        DVK_LOG(ERR, kModule) << "blockmap is not exists,disk id:" << disk;
        return false;
    }
    BlockMap& map = *it->second;
    for (uint64_t index = blockStart; index < blockEnd && index < map._GetNBlocks(); ++index) {
        if (map.IsZeroBlock(index) || map.IsNilBlock(index) || map.GetBlockSize(index) != 0) {
            continue;
        }
        uint64_t size = 0;
        if (StoredObjectSize(map, index, size) != BACKEND_SUCCESS) {
            DVK_LOG(ERR, kModule) << "GetObjectSize Failed (replication) size " << size;
            return false;
        }
        map.UpdateBlockSize(index, static_cast<uint32_t>(size));
        DVK_LOG(TRACE, kModule) << "The block info is:" << m_snapId << ", realsize: " << size << ", blockID"
                                << index;
    }
    DVK_LOG(DEBUG, kModule) << "Compute the disk size completed. snapID: " << m_snapId << ", diskID: " << disk
                            << ", start" << blockStart << " ,end" << blockEnd;
    return true;
}

bool Snap::CheckIfLostBlockSize(const DiskInfo& disk) const
{
    const auto it = m_disksMap.find(disk._GetId());
    if (it == m_disksMap.end() || !it->second) {
        return false;
    }
    const BlockMap& map = *it->second;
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
