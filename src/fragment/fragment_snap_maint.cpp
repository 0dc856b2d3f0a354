// The maintenance of a fragment snap: FragmentSnap opens the snap file an
// interrupted write left and forwards the rest with a view of the image to
// FragmentSnapMaintenance (fragment_snap_maintenance.h).
#include "fragment_snap.h"

#include "block_map_buffer_pool.h"
#include "log_module.h"
#include "log_proxy.h"

#include <boost/uuid/uuid_io.hpp>

#include <memory>

// Bundles the backend, the open handle, the snap id, the head info and whether the layout
// deduplicates into the Image that every maintenance call takes. It is built anew on each
// forwarded call, so each call sees the handle and head as they stand at that moment.
FragmentSnapMaintenance::Image FragmentSnap::MaintenanceImage()
{
    return {GetBackendSS(), m_handle, m_snapId, m_snapHeadInfo, IsDedupeLayout()};
}

BackEndRetCode FragmentSnap::DeleteBlock(const boost::uuids::uuid& diskId, const BlockInfoInSnap& blockInfo)
{
    // The maintenance object adds the block's real size to its delete total whatever the backend
    // answers, and GetDeleteSize reports that total.
    return m_maintenance.DeleteBlock(MaintenanceImage(), diskId, blockInfo);
}

bool FragmentSnap::DeleteBlocks(const boost::uuids::uuid& diskId, std::vector<BlockInfoInSnap> blockInfos,
                                const uint8_t& snapVersion)
{
    return m_maintenance.DeleteBlocks(MaintenanceImage(), diskId, blockInfos, snapVersion);
}

// Any step that fails before OpenImageHandle leaves no handle behind. Any failure after it closes
// the handle again. m_snapIsOpen is set only once every step has passed, so a failed open never
// reports the snap as open.
BackEndRetCode FragmentSnap::OpenforAborted(const boost::uuids::uuid& snapId, const std::string& path,
                                            const BackendType& type, const std::string& dek)
{
    // Held for the whole open, so two opens cannot both pass the open check and load the disks
    // twice.
    const std::lock_guard<boost::timed_mutex> lock(m_openSnapMutex);
    // A second call on an open snap changes nothing: the disks and block count stay those of the
    // first open, even if the file has grown or shrunk since.
    if (m_snapIsOpen) {
        DVK_LOG(INFO, LogModule::kFragmentSnap) << "Don't open snapid: " << snapId;
        return BACKEND_SUCCESS;
    }
    // A load that failed before may have left disks bound to its handle.
    {
        const std::lock_guard<std::mutex> disksLock(m_disksMapMutex);
        m_disksMap.clear();
    }
    m_snapFilename = GetFileName(path, snapId, SNAP);
    uintmax_t fileSize = 0;
    // The file's length is checked before any handle is opened. A missing file gives
    // BACKEND_FAILURE, and a file shorter than kOneDiskElementsOffset gives BACKEND_EOF_REACHED.
    BackEndRetCode rc = FragmentSnapMaintenance::AbortedSnapFileSize(m_snapFilename, fileSize);
    if (rc != BACKEND_SUCCESS) {
        return rc;
    }
    BlockMapBufferPool* pool = BlockMapBufferPool::Instance();
    BackendSS* backend = GetBackendSS();
    if (pool == nullptr || backend == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "BlockMapBufferPool or BackendSS is null pointer.";
        return BACKEND_FAILURE;
    }
    rc = OpenImageHandle(snapId, path, type, dek, true);
    if (rc != BACKEND_SUCCESS) {
        return rc;
    }
    DiskHeadInfo diskHeader;
    rc = ReadSnapHead(*backend, m_snapFilename, diskHeader);
    if (rc != BACKEND_SUCCESS) {
        CloseBackendHandle();
        return rc;
    }
    // The element size must be settled here because it is the divisor below; a size the snap
    // cannot use fails the open at this point.
    if (!SettleElementSize()) {
        CloseBackendHandle();
        return BACKEND_FAILURE;
    }
    const uint32_t elementSize = m_snapHeadInfo.elementSize;
    // The disk head's own count is replaced by the count the file's length allows, dropping a
    // partly written last element. For example, kOneDiskElementsOffset + 64000 + 63 bytes with
    // 64-byte elements gives 1000 blocks.
    diskHeader.blockCounts = FragmentSnapMaintenance::AbortedBlockCounts(fileSize, elementSize);
    // The number of elements that fit in one pool buffer item; for example, a 64 KB item with
    // 64-byte elements holds 65536 / 64 = 1024.
    m_loadBlockCounts = pool->GetBufferItemSizeKB() * 1024U / elementSize;
    if (!AddDisk(diskHeader, kOneDiskElementsOffset, m_snapFilename)) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "add disk failed.disk id is " << diskHeader.diskUUID;
        CloseBackendHandle();
        return BACKEND_FAILURE;
    }
    m_snapIsOpen = true;
    DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "Open path: " << path << " success.";
    return BACKEND_SUCCESS;
}

uint64_t FragmentSnap::GetBlocksCounts(const boost::uuids::uuid& diskId)
{
    const std::shared_ptr<FragmentSnapDisk> disk =
        FindDisk(diskId, "GetBlocksCounts failed, disk id not found: " + boost::uuids::to_string(diskId));
    // A disk the snap does not hold counts 0 blocks, after FindDisk logs the message it is given.
    return disk != nullptr ? disk->GetBlockCounts() : 0;
}

BackEndRetCode FragmentSnap::CheckBlock(const boost::uuids::uuid& diskId, const uint64_t& blockId)
{
    return m_maintenance.CheckBlock(*this, MaintenanceImage(), diskId, blockId);
}

BackEndRetCode FragmentSnap::CheckBlockCRC(const boost::uuids::uuid& diskId, const uint64_t& blockId)
{
    return m_maintenance.CheckBlockCRC(*this, MaintenanceImage(), diskId, blockId);
}

BackEndRetCode FragmentSnap::CheckBlockPropertyBeforeRead(const boost::uuids::uuid& diskId, const uint64_t& blockId)
{
    // Only classifies the block: a failed lookup, a block never backed up and a zero block each
    // come back as their own code, and the element read here is dropped.
    BlockElement element;
    return FragmentSnapMaintenance::ClassifyBlock(*this, diskId, blockId, element);
}

bool FragmentSnap::SaveMetaData()
{
    return FragmentSnapMaintenance::SaveMetaData(MaintenanceImage());
}

bool FragmentSnap::RestoreTaskSize(bool resetCurTaskSizeFlag)
{
    return FragmentSnapMaintenance::RestoreTaskSize(MaintenanceImage(), resetCurTaskSizeFlag);
}

BackEndRetCode FragmentSnap::ReviseChainSize(uint32_t operateType)
{
    return FragmentSnapMaintenance::ReviseChainSize(MaintenanceImage(), operateType);
}

bool FragmentSnap::SaveMetaDataV2(const std::string& snapId, uintmax_t deleteSize)
{
    return FragmentSnapMaintenance::SaveMetaDataV2(MaintenanceImage(), snapId, deleteSize);
}

bool FragmentSnap::DeleteFlashedSnapFromMD(const std::string& snapId)
{
    return FragmentSnapMaintenance::DeleteFlashedSnapFromMD(MaintenanceImage(), snapId);
}
