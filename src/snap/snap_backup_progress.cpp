// Backup progress: the maps of the blocks whose storing the backup service
// confirmed, saved to the progress file, and the redo of an interrupted
// backup, which asks the progress recorded by the earlier run what is left.
#include "snap_backup_progress.h"

#include "log_module.h"
#include "snap.h"
#include "snap_size_totals.h"

#include "backend_ss.h"
#include "log_proxy.h"

#include <boost/uuid/uuid_io.hpp>

namespace {

const char kNoRedoDisk[] = "Can not find diskGUID in m_disksMap!";

// The trace lines before a redo check asks storage about a block's object;
// `self` is this image's id where the object is named after it.
void LogObjectFrame(const boost::uuids::uuid& diskGUID, uint64_t blockId, const boost::uuids::uuid& owner,
                    const boost::uuids::uuid* self, const std::string& name)
{
    const char edge[] = "*******************";
    DVK_LOG(TRACE, LogModule::kSnapStore) << edge;
    DVK_LOG(TRACE, LogModule::kSnapStore) << "******The diskGUID is:" << diskGUID;
    DVK_LOG(TRACE, LogModule::kSnapStore) << "******The blockId is:" << blockId;
    DVK_LOG(TRACE, LogModule::kSnapStore) << "******The block is in the Snap:" << owner;
    if (self != nullptr) {
        DVK_LOG(TRACE, LogModule::kSnapStore) << "******The m_snapId is in the Snap:" << *self;
    }
    DVK_LOG(TRACE, LogModule::kSnapStore) << "******The path of the block is:" << name << ".dat";
    DVK_LOG(TRACE, LogModule::kSnapStore) << edge;
}

}  // namespace

SnapBackupProgress::SnapBackupProgress(Snap& owner, SnapSizeTotals& sizeTotals)
    : m_owner(owner), m_sizeTotals(sizeTotals)
{}

void SnapBackupProgress::AddDisk(boost::uuids::uuid diskId, std::shared_ptr<BlockMap> map)
{
    m_backupProgressSnapDisksMap[diskId] = std::move(map);
}

bool SnapBackupProgress::UpdateBlockForBackup(boost::uuids::uuid snapID, boost::uuids::uuid diskID, uint64_t blockID)
{
    const auto found = m_backupProgressSnapDisksMap.find(diskID);
    if (found == m_backupProgressSnapDisksMap.end()) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Can not find diskID in backupDisksMap.";
        return false;
    }
    std::string name;
    if (!Snap::GetBlockName(snapID, diskID, blockID, name)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "GetBlockName failed";
        return false;
    }
    // The bucket comes from the name, so a block confirmed twice keeps it.
    const uint8_t bucket = m_owner.GetBucketNum(name);
    BlockMap& map = *found->second;
    if (map.UpdataBlockBucketIdx(blockID, bucket) != 0) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Update block bucket index in backupDisksMap failed."
                                            << "blockID=" << blockID << ", bucketNum=" << static_cast<unsigned>(bucket);
        return false;
    }
    if (map.UpdateBlockName(blockID, snapID) != 0) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Update block in backupDisksMap failed.";
        return false;
    }
    return true;
}

SnapStoreRetCode SnapBackupProgress::LoadRedoProcessSnap(boost::uuids::uuid snapId, uint32_t redoSnapFlag)
{
    m_redoSnapDiskMap.clear();
    std::string file;
    if (!Snap::GetFileName(m_owner.GetPath(), snapId, file, redoSnapFlag, "") ||
        m_owner.LoadDiskMap(snapId, file, m_backupProgressSnapDisksMap) != SUCCESS) {
        DVK_LOG(INFO, LogModule::kSnapStore) << "Load Progress Disks Map failed.";
        return FAILURE;
    }
    // A second read, so that the redo maps never share elements with the
    // progress maps that confirmations keep changing.
    return m_owner.LoadDiskMap(snapId, file, m_redoSnapDiskMap);
}

SnapStoreRetCode SnapBackupProgress::CheckBlockIsZeroBlock(boost::uuids::uuid diskGUID, uint64_t blockId) const
{
    const BlockMap* map = FindBlockIn(m_redoSnapDiskMap, diskGUID, blockId);
    if (map == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << kNoRedoDisk;
        return FAILURE;
    }
    if (!map->IsZeroBlock(blockId)) {
        return FAILURE;
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "The block " << blockId << " is a zero block,will return SUCCESS";
    return SUCCESS;
}

SnapStoreRetCode SnapBackupProgress::CheckBlockIsBackuped(boost::uuids::uuid diskGUID, uint64_t blockId,
                                                          bool checkBackend, bool calcuSize)
{
    const BlockMap* map = FindBlockIn(m_redoSnapDiskMap, diskGUID, blockId);
    if (map == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << kNoRedoDisk;
        return FAILURE;
    }
    const boost::uuids::uuid owner = map->GetBlockSnap(blockId);
    if (owner != m_owner.GetSnapId()) {
        return FAILURE;  // not stored by this image before the interruption
    }
    if (!checkBackend) {
        return SUCCESS;
    }
    std::string name;
    if (!Snap::GetBlockName(owner, diskGUID, blockId, name)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "GetBlockName failed";
        return FAILURE;
    }
    LogObjectFrame(diskGUID, blockId, owner, nullptr, name);
    // The bucket the block was confirmed in, not today's choice.
    const BackEndRetCode rc =
        BackendSS::GetInstance()->CheckObject(m_owner.GetHandle(), name, map->GetBlockBucketNum(blockId));
    if (rc != BACKEND_SUCCESS) {
        const SnapStoreRetCode result = rc == BACKEND_ERROR_IO_ERROR ? IO_ERROR : FAILURE;
        DVK_LOG(ERR, LogModule::kSnapStore) << "Quick Check Block BackendSS::CheckObj failed with error: " << result;
        return result;
    }
    if (calcuSize) {
        // Redo checks of different blocks run on several threads at once.
        m_sizeTotals.AddBackedUp(map->GetBlockSize(blockId));
    }
    return SUCCESS;
}

SnapStoreRetCode SnapBackupProgress::CheckIsNilAndDeleteBlock(boost::uuids::uuid diskGUID, uint64_t blockId) const
{
    const BlockMap* map = FindBlockIn(m_redoSnapDiskMap, diskGUID, blockId);
    if (map == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << kNoRedoDisk;
        return FAILURE;
    }
    const boost::uuids::uuid owner = map->GetBlockSnap(blockId);
    const boost::uuids::uuid self = m_owner.GetSnapId();
    if (owner == self) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "Check no need to delete this block!";
        return SUCCESS;
    }
    // Written by the interrupted run but never confirmed: an object under
    // this image's name would be a leftover.
    std::string name;
    if (!Snap::GetBlockName(self, diskGUID, blockId, name)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "GetBlockName failed";
        return FAILURE;
    }
    LogObjectFrame(diskGUID, blockId, owner, &self, name);
    const uint8_t bucket = m_owner.GetBucketNum(name);
    BackendSS* backend = BackendSS::GetInstance();
    const BackEndRetCode checked = backend->CheckObject(m_owner.GetHandle(), name, bucket);
    if (checked == BACKEND_FS_BLOCK_NOT_FOUND || checked == BACKEND_NOT_EXIST) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "This block file not exist!";
        return SUCCESS;
    }
    if (checked != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Quick Check Block BackendSS::CheckObj failed with error: " << checked;
        return FAILURE;
    }
    const BackEndRetCode deleted = backend->DeleteObject(m_owner.GetHandle(), name, bucket);
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "BackendSS::DeleteObject return code: " << deleted << ", name: " << name;
    if (!Snap::CountsAsDeleted(deleted, name, LogModule::kSnapStore)) {
        return FAILURE;
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "BackendSS::DeleteObject sucess. object name is: " << name;
    return SUCCESS;
}

// Snap's side: the saves of a backup and the file loads of a redo stay with
// the snap, the rest goes to its progress.

bool Snap::UpdateBlockForBackup(boost::uuids::uuid snapID, boost::uuids::uuid diskID, uint64_t blockID)
{
    return m_backupProgress.UpdateBlockForBackup(snapID, diskID, blockID);
}

bool Snap::SaveSnapForBackupProgress()
{
    if (SaveSnap(SAVE_SNAP, "") != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "SaveSnap failed.";
        return false;
    }
    if (SaveSnap(SAVE_BACKUP_PROGRESS, "") != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Save backup snap progress file failed.";
        return false;
    }
    return true;
}

SnapStoreRetCode Snap::LoadRedoProcessSnap(boost::uuids::uuid snapId, uint32_t redoSnapFlag)
{
    return m_backupProgress.LoadRedoProcessSnap(snapId, redoSnapFlag);
}

SnapStoreRetCode Snap::LoadDiskMap(boost::uuids::uuid snapId, const std::string& fileName, DisksMap& disksMap)
{
    return LoadSnapFile(fileName, snapId, m_numDisks, m_snapId, m_type, disksMap);
}

SnapStoreRetCode Snap::CheckBlockIsBackuped(boost::uuids::uuid diskGUID, uint64_t blockId, bool checkBackend,
                                            bool calcuSize)
{
    return m_backupProgress.CheckBlockIsBackuped(diskGUID, blockId, checkBackend, calcuSize);
}

SnapStoreRetCode Snap::CheckBlockIsZeroBlock(boost::uuids::uuid diskGUID, uint64_t blockId)
{
    return m_backupProgress.CheckBlockIsZeroBlock(diskGUID, blockId);
}

SnapStoreRetCode Snap::CheckIsNilAndDeleteBlock(boost::uuids::uuid diskGUID, uint64_t blockId)
{
    return m_backupProgress.CheckIsNilAndDeleteBlock(diskGUID, blockId);
}
