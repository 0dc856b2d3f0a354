// Restore progress: per restore task a copy of the block maps in which the
// restored blocks carry the restored marker, saved to the task's file; and
// the marks of a remote restore, which go into the snap's own maps and are
// never saved.
#include "snap.h"

#include "log_module.h"
#include "log_proxy.h"
#include "repo_layout.h"
#include "snap_bak_files.h"

#include <boost/uuid/uuid_io.hpp>

#include <limits>

// Looks up the task's copy of the disk's block map in m_restoreProgress. The snap's own maps are
// not consulted.
bool Snap::CheckIfTaskDiskMapExist(boost::uuids::uuid diskID, const std::string& taskID,
                                   std::shared_ptr<BlockMap>& blockmap)
{
    return m_restoreProgress.Find(diskID, taskID, blockmap);
}

// Marks the block restored only in the given task's copy of the maps.
bool Snap::UpdateBlockForRestore(boost::uuids::uuid diskID, uint64_t blockID, const std::string& taskID)
{
    return m_restoreProgress.MarkRestored(diskID, blockID, taskID);
}

bool Snap::CheckBlockIsRestored(boost::uuids::uuid diskID, uint64_t blockId, const std::string& taskID)
{
    return m_restoreProgress.IsRestored(diskID, blockId, taskID);
}

// Counts the restored blocks in the task's copy for that disk.
uint64_t Snap::GetRestoreProgressBlocksNum(boost::uuids::uuid diskID, const std::string& taskID)
{
    return m_restoreProgress.RestoredCount(diskID, taskID);
}

// An empty task id is refused before any save. Otherwise the task's copy is written by SaveSnap
// with the restore-progress mode.
bool Snap::SaveSnapForRestoreProgress(std::string taskID)
{
    if (taskID.empty()) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "TaskID is empty, cannot save to restore snap file.";
        return false;
    }
    return SaveSnap(SAVE_RESTORE_PROGRESS, taskID) == SUCCESS;
}

// Builds the task file name from this snap's path, id and m_strTaskID. It removes that file, its
// ".bak", its CRC side file and the CRC's ".bak" in a single RemoveFiles call. If no name can be
// built, nothing is removed.
SnapStoreRetCode Snap::DeleteRestoreSnapFile()
{
    std::string name;
    if (!GetFileName(m_path, m_snapId, name, SAVE_RESTORE_PROGRESS, m_strTaskID)) {
        return FAILURE;
    }
    using RepoLayout::kBakSuffix;
    using RepoLayout::kCrcSuffix;
    return SnapFiles::RemoveFiles(m_handle,
                                  {name, name + kBakSuffix, name + kCrcSuffix, name + kCrcSuffix + kBakSuffix});
}

// Checks the task id before anything is opened. It opens a read-only snap only to get a handle,
// then sets type, write version 1 and task id, so DeleteRestoreSnapFile names this task's files.
// The handle is closed whatever the delete returned.
SnapStoreRetCode Snap::ForceDeleteRestoreSnapFile(boost::uuids::uuid snapId, const std::string& path, BackendType type,
                                                  const std::string& strTaskID)
{
    DVK_LOG(INFO, LogModule::kSnapStore) << "Start, snapId: " << snapId << ", path: " << path;
    if (!IsSafeTaskId(strTaskID)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "invalid task id, snapId: " << snapId;
        return FAILURE;
    }
    std::unique_ptr<Snap> snap;
    const SnapStoreRetCode opened =
        NewReadOnlySnap(snapId, path, type, "", true, "Init for BackEndSS handle for path: ", snap);
    if (opened != SUCCESS) {
        return opened;
    }
    snap->m_type = type;
    snap->m_writeSnapVersion = 1;
    snap->m_strTaskID = strTaskID;
    SnapStoreRetCode rc = snap->DeleteRestoreSnapFile();
    if (rc != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "snap->DeleteRestoreSnapFile failed. snapId: " << snapId << ", rv:" << rc;
    }
    uint64_t totalSize = 0;
    uint64_t taskSize = 0;
    snap->CloseHandle(snap->m_handle, totalSize, taskSize, SnapCommParams());  // a failure is only logged
    if (rc == SUCCESS) {
        DVK_LOG(INFO, LogModule::kSnapStore) << "Delete of RestoreSnapFile completed successfully. snapId: " << snapId;
    }
    return rc;
}

// The mark goes into the snap's own map, not a task copy. The block's name is set to
// RestoredBlockSnapId(), and nothing here saves it.
bool Snap::UpdateBlockForRemoteRestore(boost::uuids::uuid /*snapID*/, boost::uuids::uuid diskID, uint64_t blockID)
{
    BlockMap* map = FindMapForUpdate(diskID);
    if (map == nullptr) {
        DVK_LOG(ERR, "Snap") << "UpdateBlockForRemoteRestore failed, disk id not found.";
        return false;
    }
    if (map->UpdateBlockName(blockID, RestoredBlockSnapId()) != 0) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Update block in backupDisksMap failed.";
        return false;
    }
    return true;
}

bool Snap::CheckBlockIsRestoredFromRemote(boost::uuids::uuid /*snapID*/, boost::uuids::uuid diskID, uint64_t blockID)
{
    const auto disk = m_disksMap.find(diskID);
    if (disk == m_disksMap.end() || !disk->second) {
        DVK_LOG(ERR, "Snap") << "CheckBlockIsRestoredFromRemote failed, disk id not found.";
        return true;
    }
    // A block index at or past the map's size answers false.
    if (blockID >= disk->second->_GetSize()) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "CheckBlockIsRestoredFromRemote failed, block " << blockID << " is outside the disk.";
        return false;
    }
    // A block counts as restored from remote when its element names RestoredBlockSnapId(), the
    // value UpdateBlockForRemoteRestore writes.
    const bool restored = disk->second->GetBlockSnap(blockID) == RestoredBlockSnapId();
    DVK_LOG(DEBUG, LogModule::kSnapStore)
        << "The block no." << blockID
        << (restored ? " has been restored from remote." : " has't been restored from remote.");
    return restored;
}

uint64_t Snap::GetRemoteRestoreProgressBlocksNum(boost::uuids::uuid /*snapID*/, boost::uuids::uuid diskID)
{
    const auto disk = m_disksMap.find(diskID);
    if (disk == m_disksMap.end() || !disk->second) {
        DVK_LOG(ERR, "Snap") << "GetRemoteRestoreProgressBlocksNum failed, disk id not found.";
        // The uint64 maximum stands for an unknown disk. No real count reaches it, since the count
        // is bounded by the map's size.
        return std::numeric_limits<uint64_t>::max();
    }
    // Counts the elements of the snap's own map that carry the restored marker.
    return RestoreProgressMaps::CountRestored(*disk->second);
}
