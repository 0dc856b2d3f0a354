// The restore progress of the restore tasks that opened one snap: each task
// has its own copy of the snap's block maps, in which restored blocks get the
// restored marker (RestoredBlockSnapId) and which is saved to the task's
// file. An empty task id names no maps.
//
// Lock: m_mutex guards the table of tasks. A task's maps are handed out as
// shared references, so they outlive a release of the task that happens
// while a caller still uses them; the elements of one map are not locked.
#ifndef DVK_SNAP_RESTORE_PROGRESS_MAPS_H
#define DVK_SNAP_RESTORE_PROGRESS_MAPS_H

#include "block_map.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class RestoreProgressMaps {
public:
    // The loaded maps become the task's, replacing any it had.
    void Add(const std::string& taskID, DisksMap maps);
    // Forgets the task's maps; an unknown or empty task id is no error.
    void Release(const std::string& taskID);
    // The task's map of the disk; false when the task or the disk has none.
    bool Find(boost::uuids::uuid diskID, const std::string& taskID, std::shared_ptr<BlockMap>& blockmap) const;
    // The task's maps (shared), for a save; false for a task without maps.
    bool MapsOf(const std::string& taskID, DisksMap& maps) const;
    bool MarkRestored(boost::uuids::uuid diskID, uint64_t blockID, const std::string& taskID);
    // False also for an index outside the disk.
    bool IsRestored(boost::uuids::uuid diskID, uint64_t blockId, const std::string& taskID) const;
    // The number of restored blocks of the task's disk; 0 without a map.
    uint64_t RestoredCount(boost::uuids::uuid diskID, const std::string& taskID) const;
    // The number of blocks of a map that carry the restored marker.
    static uint64_t CountRestored(const BlockMap& map);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, DisksMap> m_task2DisksMap;
};

#endif  // DVK_SNAP_RESTORE_PROGRESS_MAPS_H
