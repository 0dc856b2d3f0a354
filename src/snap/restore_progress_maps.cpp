// The restore-progress maps of the restore tasks of one snap.
#include "restore_progress_maps.h"

#include "log_module.h"
#include "log_proxy.h"
#include "snap_def.h"

#include <boost/uuid/uuid_io.hpp>

#include <utility>

// Assignment replaces any maps already stored under the id, and the move takes over the caller's
// table instead of copying it.
void RestoreProgressMaps::Add(const std::string& taskID, DisksMap maps)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_task2DisksMap[taskID] = std::move(maps);
}

void RestoreProgressMaps::Release(const std::string& taskID)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_task2DisksMap.erase(taskID);
}

bool RestoreProgressMaps::Find(boost::uuids::uuid diskID, const std::string& taskID,
                               std::shared_ptr<BlockMap>& blockmap) const
{
    // The empty id is refused before locking, so it finds nothing even if Add stored maps under an
    // empty key.
    if (taskID.empty()) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Progress snap map has no taskid ";
        return false;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto task = m_task2DisksMap.find(taskID);
    if (task == m_task2DisksMap.end()) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Progress snap map has no task diskmap, task id is " << taskID;
        return false;
    }
    const auto disk = task->second.find(diskID);
    // A disk entry holding a null pointer is treated like a missing disk, so callers may
    // dereference what they get back.
    if (disk == task->second.end() || !disk->second) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "Progress snap map has no diskID from : " << diskID << " taskID:" << taskID;
        return false;
    }
    blockmap = disk->second;
    return true;
}

// Unlike Find, this logs nothing for a task without maps.
bool RestoreProgressMaps::MapsOf(const std::string& taskID, DisksMap& maps) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_task2DisksMap.find(taskID);
    if (found == m_task2DisksMap.end()) {
        return false;
    }
    maps = found->second;
    return true;
}

bool RestoreProgressMaps::MarkRestored(boost::uuids::uuid diskID, uint64_t blockID, const std::string& taskID)
{
    std::shared_ptr<BlockMap> map;
    // Find takes and releases m_mutex itself, so the update below runs on the shared map without
    // the table lock.
    if (!Find(diskID, taskID, map)) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "UpdateBlockForRestore failed, diskID: " << diskID;
        return false;
    }
    // Marking means giving the block the restored marker as its owner, and UpdateBlockName reports
    // failure with any nonzero result.
    if (map->UpdateBlockName(blockID, RestoredBlockSnapId()) != 0) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Update block in restoreDisksMap failed.";
        return false;
    }
    return true;
}

bool RestoreProgressMaps::IsRestored(boost::uuids::uuid diskID, uint64_t blockId, const std::string& taskID) const
{
    std::shared_ptr<BlockMap> map;
    // The index is checked against the map's size before GetBlockSnap reads it, so an index equal
    // to the size is refused as well.
    if (!Find(diskID, taskID, map) || blockId >= map->_GetSize()) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "CheckIfTaskDiskMapExist failed, diskID: " << diskID;
        return false;
    }
    const boost::uuids::uuid owner = map->GetBlockSnap(blockId);
    const bool restored = owner == RestoredBlockSnapId();
    DVK_LOG(DEBUG, LogModule::kSnapStore)
        << "The block no." << blockId << (restored ? " has been restored, " : " has't been restored, ")
        << "and the blockSnapId is " << owner << ".";
    return restored;
}

uint64_t RestoreProgressMaps::RestoredCount(boost::uuids::uuid diskID, const std::string& taskID) const
{
    std::shared_ptr<BlockMap> map;
    if (!Find(diskID, taskID, map)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "CheckIfTaskDiskMapExist failed, diskID: " << diskID;
        return 0;
    }
    // With three blocks whose owners are the marker, another snap and the marker, CountRestored
    // answers 2.
    return CountRestored(*map);
}

uint64_t RestoreProgressMaps::CountRestored(const BlockMap& map)
{
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "block total count:" << map._GetSize();
    // The marker is fetched once, not once per element, and each of the map's elements is compared
    // with it.
    const boost::uuids::uuid restored = RestoredBlockSnapId();
    uint64_t count = 0;
    for (uint64_t i = 0; i < map._GetSize(); ++i) {
        if (map.GetBlockSnap(i) == restored) {
            DVK_LOG(DEBUG, LogModule::kSnapStore) << "The block " << i << " has been restored.";
            ++count;
        }
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "block total restoredNum:" << count;
    return count;
}
