// Deleting an image without breaking its chain: which block objects may go
// with the image (none a loaded neighbour still names), and the deletion of
// those objects and of the image's metadata files, by the snap file's maps
// or, for an aborted backup, by its journal.
//
// The owning snap gives the handle, the image id and path, its maps and
// journals, the loading of snap files and the chain size entry; the
// neighbours are the owner's, loaded here (LoadSnaps) and read by its size
// and element-update questions too; the should-delete total is the owner's
// size totals, added under their lock. The deletion state is whether the
// image is an aborted one (only its own blocks go) and whether objects are
// named after the image itself (the journal road). No lock of its own.
#ifndef DVK_SNAP_SNAP_DELETION_H
#define DVK_SNAP_SNAP_DELETION_H

#include "snap_store_ret_codes.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>
#include <vector>

class BlockMap;
class JournalBlockMap;
class Snap;
class SnapSizeTotals;
struct ChainNeighbours;
struct LoadedNeighbour;
struct LoadSnapResult;

class SnapDeletion {
public:
    SnapDeletion(Snap& owner, SnapSizeTotals& sizeTotals, ChainNeighbours& neighbours);
    SnapDeletion(const SnapDeletion&) = delete;
    SnapDeletion& operator=(const SnapDeletion&) = delete;

    // Block objects are named after the image itself, as the journal road
    // names them.
    void SetDeleteWithJournal()
    {
        m_deleteWithJournal = true;
    }

    // Loads the next and then the previous neighbour's maps (a nil id: no
    // such neighbour). False, with the failing load in `result` when given,
    // when a neighbour's snap file cannot be loaded.
    bool LoadSnaps(boost::uuids::uuid prevSnapInChain, boost::uuids::uuid nextSnapInChain, LoadSnapResult* result);
    // Whether the object of a block may go with this image: never for a
    // never-written or zero block; for an aborted image exactly its own
    // blocks; otherwise when no loaded neighbour names the same owner. A
    // true answer adds the block's stored size to the should-delete total.
    // A non-nil `blockName` replaces the recorded owner. An unknown disk or
    // an index outside it selects nothing.
    bool ShouldDeleteBlock(boost::uuids::uuid diskId, uint64_t blockId, boost::uuids::uuid blockName);
    // Deletes an aborted backup: by its journal when there is one, by its
    // snap file's maps (own blocks only) when there is none. A journal that
    // ends early is removed and false returned.
    bool DeleteAborted(bool updateSize);
    // The snap-file road: every selected block, then (updateSize false) the
    // chain size entry, then the metadata files; blocks go on after a
    // failure, the metadata stays.
    bool DeleteWithoutJournal(bool updateSize);
    // The journal road: every marked block under this image's own id.
    bool DeleteWithJournal(bool updateSize);
    // Deletes one block's object; a missing object counts as deleted. An
    // unknown disk or an index outside it: FAILURE, nothing deleted.
    SnapStoreRetCode DeleteBlock(boost::uuids::uuid diskId, uint64_t blockId, boost::uuids::uuid blockName);
    // The objects of several blocks of one disk in one backend call.
    bool DeleteBlocks(boost::uuids::uuid diskId, const std::vector<uint64_t>& blockIds, uint8_t& snapVersion,
                      boost::uuids::uuid blockName);
    // The description files, the snap file, then their CRC side files; a
    // missing file counts as removed. False at the first that fails.
    bool DeleteMD();
    // The CRC side files alone; the snap file's own failure is only logged.
    bool DeleteCrcMD();

private:
    bool LoadSnapsSub(const boost::uuids::uuid& prevSnapInChain, LoadSnapResult* result);
    // Loads one neighbour.
    bool LoadNeighbour(boost::uuids::uuid neighbourId, LoadedNeighbour& neighbour, LoadSnapResult* result,
                       const char* which);
    // True when neither loaded neighbour names `blockSnapId` for the block.
    bool AdjacentSnapExist(boost::uuids::uuid diskId, uint64_t blockId, const boost::uuids::uuid& blockSnapId);
    // Adds the block's stored size to the running total of deletion.
    void AddShouldDeleteSize(const BlockMap& blockMap, uint64_t blockId);
    bool DeleteDisk(boost::uuids::uuid diskId, const BlockMap* blockMap);
    bool DeleteDiskWithJournal(boost::uuids::uuid diskId, const JournalBlockMap* journalBM);
    bool DeleteBlockWithJournal(boost::uuids::uuid diskId, uint64_t blockId, boost::uuids::uuid blockName);
    // The object a block deletion removes: named after this image on the
    // journal road, else after the recorded owner, a non-nil `blockName`
    // replacing either; false when it cannot be named.
    bool DeletionName(boost::uuids::uuid diskId, uint64_t blockId, boost::uuids::uuid blockName,
                      std::string& name) const;
    // The chain size step of both roads; false when it failed.
    bool RemoveChainSizeEntry(bool updateSize);
    // One metadata file removed; a missing file counts as removed.
    SnapStoreRetCode DeleteMDFile(const std::string& name);

    Snap& m_owner;
    SnapSizeTotals& m_sizeTotals;
    ChainNeighbours& m_neighbours;
    bool m_snapAborted = false;
    bool m_deleteWithJournal = false;
};

#endif  // DVK_SNAP_SNAP_DELETION_H
