// How much data a snap added to its chain on each disk: every backed-up
// block whose owner differs from the previous snap's owner of the same block
// counts as one whole 4 MiB block.
#include "snap_chain_contribution.h"

#include "log_module.h"
#include "log_proxy.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

namespace {

// The block size in MiB: shifting out 20 bits divides bytes by 2^20, so a 4 MiB block gives 4. A
// counted block always adds this whole amount, however little of it changed.
const uint64_t kMiBPerBlock = kBlockSize >> 20;

}  // namespace

// The disk list is read from the snap on each call. Every disk gets an entry, even one whose size
// is 0, and an existing entry for the same id is overwritten. The call always returns SUCCESS.
SnapStoreRetCode SnapChainContribution::ComputeDiskSnap(DiskSnapSizeList& diskSnapSizeList) const
{
    std::list<DiskInfo> disks;
    m_snap.GetDisksInfo(disks);
    for (const DiskInfo& disk : disks) {
        uint64_t size = 0;
        // The bool from ComputeOneDisk is not checked; that method returns true on every path.
        ComputeOneDisk(disk, size);
        diskSnapSizeList[disk._GetId()] = size;
    }
    DVK_LOG(TRACE, LogModule::kSnapStore)
        << "Compute disk snap size in Snap successfully. The snapID:" << m_snap.GetSnapId();
    return SUCCESS;
}

bool SnapChainContribution::ComputeOneDisk(const DiskInfo& disk, uint64_t& diskSnapSize) const
{
    diskSnapSize = 0;
    // Each block index of the disk is tested on its own. Example: a disk of 3 blocks where blocks
    // 0 and 2 count gives 2 * kMiBPerBlock, that is 8 MiB.
    for (uint64_t index = 0; index < disk._GetNumBlock(); ++index) {
        if (ShouldCaculatedInThisSnap(disk._GetId(), index)) {
            diskSnapSize += kMiBPerBlock;
            DVK_LOG(TRACE, LogModule::kSnapStore)
                << "The disk id:" << disk._GetId() << ".The block id:" << index << ".The block should computed as 4M.";
        } else {
            DVK_LOG(TRACE, LogModule::kSnapStore) << "The block should not computed as 4M.";
        }
    }
    DVK_LOG(TRACE, LogModule::kSnapStore) << "Compute the disk size completed. snapID: " << m_snap.GetSnapId()
                                          << ", diskID: " << disk._GetId() << ",disk snap size:" << diskSnapSize;
    return true;
}

bool SnapChainContribution::ShouldCaculatedInThisSnap(const boost::uuids::uuid& diskId, uint64_t blockId) const
{
    const BlockMap* map = m_snap.FindBlock(diskId, blockId);
    // A null map means the snap holds no block map for this disk, so none of that disk's blocks
    // count.
    if (map == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "ShouldCaculatedInThisSnap failed, disk id not found. diskId: " << diskId << ", blockId: " << blockId;
        return false;
    }
    const boost::uuids::uuid owner = map->GetBlockSnap(blockId);
    const ChainNeighbours& neighbours = m_snap.Neighbours();
    DVK_LOG(TRACE, LogModule::kSnapStore)
        << "diskId: " << diskId << ", blockId: " << blockId << ", actual block snapId: " << owner
        << ", current snapId: " << m_snap.GetSnapId() << ", prev snapId: " << neighbours.prev.id
        << ", next snapId: " << neighbours.next.id;
    // A nil owner means no snap ever wrote this block. The task detail is set, and the block is
    // not counted.
    if (owner.is_nil()) {
        SetTaskErrDetail("invalid snap");
        DVK_LOG(TRACE, LogModule::kSnapStore)
            << "returning false: block snap id is nil (block not written for this snap)";
        return false;
    }
    // A non-null result from the previous neighbour for this owner, disk and block means the block
    // was not added by this snap, so it is left to the earlier snap's contribution.
    if (neighbours.prev.MapNaming(owner, diskId, blockId) != nullptr) {
        DVK_LOG(TRACE, LogModule::kSnapStore)
            << "returning false: prev snap exists and block snapId == prev snap block snapId";
        return false;
    }
    return true;
}

SnapStoreRetCode Snap::ComputeDiskSnap(DiskSnapSizeList& diskSnapSizeList) const
{
    return SnapChainContribution(*this).ComputeDiskSnap(diskSnapSizeList);
}
