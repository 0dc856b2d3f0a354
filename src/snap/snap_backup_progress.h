// The backup progress of a snap and the redo of an interrupted backup. A
// backup confirms each stored block in the progress maps, which are saved to
// the progress file; a redo loads the recorded progress into the redo maps
// and asks them, block by block, what is left to do. An index at or beyond
// the disk's block count is treated as a disk the maps lack.
//
// The owning snap gives the handle, the image id, the bucket choice and the
// loading of snap files; the backed-up total of the redo checks is the
// owner's size totals, added under their lock. The maps have no lock: the
// redo maps are loaded before they are asked and only read meanwhile, and a
// save reads the progress maps while no block of the snap is confirmed.
#ifndef DVK_SNAP_SNAP_BACKUP_PROGRESS_H
#define DVK_SNAP_SNAP_BACKUP_PROGRESS_H

#include "block_map.h"
#include "snap_store_ret_codes.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>

class Snap;
class SnapSizeTotals;

class SnapBackupProgress {
public:
    SnapBackupProgress(Snap& owner, SnapSizeTotals& sizeTotals);
    SnapBackupProgress(const SnapBackupProgress&) = delete;
    SnapBackupProgress& operator=(const SnapBackupProgress&) = delete;

    // The progress map of a new disk, replacing any it had.
    void AddDisk(boost::uuids::uuid diskId, std::shared_ptr<BlockMap> map);
    // The progress maps, as the progress file saves them.
    const DisksMap& Maps() const
    {
        return m_backupProgressSnapDisksMap;
    }

    // Records the block as stored under `snapID`, in the bucket its name
    // falls in; false for an unknown disk or index.
    bool UpdateBlockForBackup(boost::uuids::uuid snapID, boost::uuids::uuid diskID, uint64_t blockID);
    // Empties the redo maps and loads the file that `redoSnapFlag` names
    // (1 or 5 the progress file, 6 its ".bak" copy, 0 the snap file) into
    // the progress maps (disks they lack only) and into the redo maps.
    // FAILURE when the first load fails, else the second load's result.
    SnapStoreRetCode LoadRedoProcessSnap(boost::uuids::uuid snapId, uint32_t redoSnapFlag);
    // SUCCESS when the redo maps record the block as stored by this image
    // and, with checkBackend, its object exists (IO_ERROR when storage
    // cannot tell); calcuSize then adds its stored size to the backed-up
    // total. FAILURE otherwise.
    SnapStoreRetCode CheckBlockIsBackuped(boost::uuids::uuid diskGUID, uint64_t blockId, bool checkBackend,
                                          bool calcuSize);
    // SUCCESS when the redo maps record the block as a zero block.
    SnapStoreRetCode CheckBlockIsZeroBlock(boost::uuids::uuid diskGUID, uint64_t blockId) const;
    // Removes an object stored under this image's name for a block the redo
    // maps do not record as stored by this image: a leftover of the
    // interrupted run. SUCCESS when no such object remains.
    SnapStoreRetCode CheckIsNilAndDeleteBlock(boost::uuids::uuid diskGUID, uint64_t blockId) const;

private:
    Snap& m_owner;
    SnapSizeTotals& m_sizeTotals;
    DisksMap m_backupProgressSnapDisksMap;
    DisksMap m_redoSnapDiskMap;
};

#endif  // DVK_SNAP_SNAP_BACKUP_PROGRESS_H
