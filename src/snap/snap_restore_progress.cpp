// Restore progress: per restore task a copy of the block maps in which the
// restored blocks carry the restored marker, saved to the task's file; and
// the marks of a remote restore, which go into the snap's own maps and are
// never saved.
#include "snap.h"

#include "log_proxy.h"
#include "repo_layout.h"
#include "snap_bak_files.h"

#include <boost/uuid/uuid_io.hpp>

#include <limits>

namespace {

const char kModule[] = "SnapStore";

// The number of blocks of a map that carry the restored marker.
uint64_t CountRestored(const BlockMap& map)
{
    DVK_LOG(DEBUG, kModule) << "block total count:" << map._GetSize();
    const boost::uuids::uuid restored = RestoredBlockSnapId();
    uint64_t count = 0;
    for (uint64_t i = 0; i < map._GetSize(); ++i) {
        if (map.GetBlockSnap(i) == restored) {
            DVK_LOG(DEBUG, kModule) << "The block " << i << " has been restored.";
            ++count;
        }
    }
    DVK_LOG(DEBUG, kModule) << "block total restoredNum:" << count;
    return count;
}

}  // namespace

bool Snap::CheckIfTaskDiskMapExist(boost::uuids::uuid diskID, const std::string& taskID,
                                   std::shared_ptr<BlockMap>& blockmap)
{
    if (taskID.empty()) {
        DVK_LOG(ERR, kModule) << "Progress snap map has no taskid ";
        return false;
    }
    const std::lock_guard<std::mutex> lock(m_restorProgressMapMutex);
    const auto task = m_restorProgressTask2SnapDisksMap.find(taskID);
    if (task == m_restorProgressTask2SnapDisksMap.end()) {
        DVK_LOG(ERR, kModule) << "Progress snap map has no task diskmap, task id is " << taskID;
        return false;
    }
    const auto disk = task->second.find(diskID);
    if (disk == task->second.end() || !disk->second) {
        DVK_LOG(ERR, kModule) << "Progress snap map has no diskID from : " << diskID << " taskID:" << taskID;
        return false;
    }
    // A shared reference: the map outlives a release of the task that
    // happens while the caller still uses it.
    blockmap = disk->second;
    return true;
}

bool Snap::UpdateBlockForRestore(boost::uuids::uuid diskID, uint64_t blockID, const std::string& taskID)
{
    std::shared_ptr<BlockMap> map;
    if (!CheckIfTaskDiskMapExist(diskID, taskID, map)) {
        DVK_LOG(DEBUG, kModule) << "UpdateBlockForRestore failed, diskID: " << diskID;
        return false;
    }
    if (map->UpdateBlockName(blockID, RestoredBlockSnapId()) != 0) {
        DVK_LOG(ERR, kModule) << "Update block in restoreDisksMap failed.";
        return false;
    }
    return true;
}

bool Snap::CheckBlockIsRestored(boost::uuids::uuid diskID, uint64_t blockId, const std::string& taskID)
{
    std::shared_ptr<BlockMap> map;
    if (!CheckIfTaskDiskMapExist(diskID, taskID, map) || blockId >= map->_GetSize()) {
        DVK_LOG(DEBUG, kModule) << "CheckIfTaskDiskMapExist failed, diskID: " << diskID;
        return false;
    }
    const boost::uuids::uuid owner = map->GetBlockSnap(blockId);
    const bool restored = owner == RestoredBlockSnapId();
    DVK_LOG(DEBUG, kModule) << "The block no." << blockId
                            << (restored ? " has been restored, " : " has't been restored, ")
                            << "and the blockSnapId is " << owner << ".";
    return restored;
}

uint64_t Snap::GetRestoreProgressBlocksNum(boost::uuids::uuid diskID, const std::string& taskID)
{
    std::shared_ptr<BlockMap> map;
    if (!CheckIfTaskDiskMapExist(diskID, taskID, map)) {
        DVK_LOG(ERR, kModule) << "CheckIfTaskDiskMapExist failed, diskID: " << diskID;
        return 0;
    }
    return CountRestored(*map);
}

bool Snap::SaveSnapForRestoreProgress(std::string taskID)
{
    if (taskID.empty()) {
        DVK_LOG(ERR, kModule) << "TaskID is empty, cannot save to restore snap file.";
        return false;
    }
    return SaveSnap(SAVE_RESTORE_PROGRESS, taskID) == SUCCESS;
}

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

SnapStoreRetCode Snap::ForceDeleteRestoreSnapFile(boost::uuids::uuid snapId, const std::string& path, BackendType type,
                                                  const std::string& strTaskID)
{
    DVK_LOG(INFO, kModule) << "Start, snapId: " << snapId << ", path: " << path;
    if (!IsSafeTaskId(strTaskID)) {
        DVK_LOG(ERR, kModule) << "invalid task id, snapId: " << snapId;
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
        DVK_LOG(ERR, kModule) << "snap->DeleteRestoreSnapFile failed. snapId: " << snapId << ", rv:" << rc;
    }
    uint64_t totalSize = 0;
    uint64_t taskSize = 0;
    snap->CloseHandle(snap->m_handle, totalSize, taskSize, SnapCommParams());  // a failure is only logged
    if (rc == SUCCESS) {
        DVK_LOG(INFO, kModule) << "Delete of RestoreSnapFile completed successfully. snapId: " << snapId;
    }
    return rc;
}

bool Snap::UpdateBlockForRemoteRestore(boost::uuids::uuid /*snapID*/, boost::uuids::uuid diskID, uint64_t blockID)
{
    BlockMap* map = FindMapForUpdate(diskID);
    if (map == nullptr) {
        DVK_LOG(ERR, "Snap") << "UpdateBlockForRemoteRestore failed, disk id not found.";
        return false;
    }
    if (map->UpdateBlockName(blockID, RestoredBlockSnapId()) != 0) {
        DVK_LOG(ERR, kModule) << "Update block in backupDisksMap failed.";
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
    if (blockID >= disk->second->_GetSize()) {
        DVK_LOG(ERR, kModule) << "CheckBlockIsRestoredFromRemote failed, block " << blockID << " is outside the disk.";
        return false;
    }
    const bool restored = disk->second->GetBlockSnap(blockID) == RestoredBlockSnapId();
    DVK_LOG(DEBUG, kModule) << "The block no." << blockID
                            << (restored ? " has been restored from remote." : " has't been restored from remote.");
    return restored;
}

uint64_t Snap::GetRemoteRestoreProgressBlocksNum(boost::uuids::uuid /*snapID*/, boost::uuids::uuid diskID)
{
    const auto disk = m_disksMap.find(diskID);
    if (disk == m_disksMap.end() || !disk->second) {
        DVK_LOG(ERR, "Snap") << "GetRemoteRestoreProgressBlocksNum failed, disk id not found.";
        return std::numeric_limits<uint64_t>::max();
    }
    return CountRestored(*disk->second);
}
