// Repair of lost snap indexes: a data block whose owner is not among the
// snaps of the chain's index map gets the index of the oldest snap, in an
// unbroken run back from the newest, whose map still names the same owner
// for it. The older snaps are opened one at a time from `path`, read and
// closed; only the owning snap's elements change, each disk's under the
// owner's lock of that disk. Built on the snap for each request, it keeps
// no state of its own.
#ifndef DVK_SNAP_SNAP_LOST_INDEX_H
#define DVK_SNAP_SNAP_LOST_INDEX_H

// The snap itself, with the lists and index maps the repair works on.
#include "snap.h"

#include "block_ref_index.h"
#include "snap_store_ret_codes.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <list>
#include <string>

class SnapLostIndex {
public:
    explicit SnapLostIndex(Snap& snap) : m_snap(snap) {}

    // Appends a record for every data block of `snap` without a snap index;
    // SUCCESS. Only reads, so a const snap can ask it.
    static SnapStoreRetCode GetSnapAllBlockMetaData(const Snap& snap, std::list<BlockRefIndex>& allBlocksMetaData);
    // The repair. SUCCESS, or the failure of the older snap that could not
    // be opened or closed; indexes given before it stay.
    SnapStoreRetCode FindLostBlockSnapIndex(SnapIndexToId snapIndexToID, const std::string& path, BackendType type,
                                            const std::string& AccumulatorScope);
    // Each listed block whose owner `curSnap` names differently gets the
    // index of `prevSnapID`, the newer neighbour, and leaves the lists. A
    // block that `curSnap` lacks (no such disk, or a shorter one) has no
    // owner to compare and stays listed. SUCCESS.
    SnapStoreRetCode FindLostSnapIndex(const boost::uuids::uuid& prevSnapID, const Snap& curSnap,
                                       LostBlockLists& diskToBlockIDsMap, SnapIndexByName snapIDsMap);
    // Gives every listed block `snapIndex`; the lists stay. SUCCESS.
    SnapStoreRetCode FindFinalLostSnapIndex(const LostBlockLists& blockIDsMap, uint32_t snapIndex);

private:
    // One step: opens `curSnapId`, compares it (FindLostSnapIndex) and
    // closes it without saving; the open or close result on failure.
    SnapStoreRetCode LoadSnapAndFindLostSnapIndex(const boost::uuids::uuid& prevSnapId,
                                                  const boost::uuids::uuid& curSnapId, LostBlockLists& blockIDsMap,
                                                  SnapIndexByName snapIDsMap, const std::string& path, BackendType type,
                                                  const std::string& AccumulatorScope);

    Snap& m_snap;
};

#endif  // DVK_SNAP_SNAP_LOST_INDEX_H
