// The data a snap added to its chain, per disk: 4 MiB for each block that
// is backed up and whose owner the loaded previous snap (Snap::LoadSnaps)
// does not name for the same block; without one every backed-up block
// counts. Nothing is changed.
//
// Built on the snap for each request, it keeps no state of its own: it
// reads the snap's disks and maps, and the previous neighbour the snap
// loaded, through its accessors.
#ifndef DVK_SNAP_SNAP_CHAIN_CONTRIBUTION_H
#define DVK_SNAP_SNAP_CHAIN_CONTRIBUTION_H

// The snap itself, with the per-disk list the sizes go to.
#include "snap.h"

#include "disk_info.h"
#include "snap_store_ret_codes.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>

class SnapChainContribution {
public:
    explicit SnapChainContribution(const Snap& snap) : m_snap(snap) {}

    // Sets one entry per disk of the snap; other entries stay. SUCCESS.
    SnapStoreRetCode ComputeDiskSnap(DiskSnapSizeList& diskSnapSizeList) const;
    // The MiB of one disk; true.
    bool ComputeOneDisk(const DiskInfo& disk, uint64_t& diskSnapSize) const;
    // Whether the block counts; a never-written block records the detail
    // "invalid snap", and a disk or block the snap lacks does not count.
    bool ShouldCaculatedInThisSnap(const boost::uuids::uuid& diskId, uint64_t blockId) const;

private:
    const Snap& m_snap;
};

#endif  // DVK_SNAP_SNAP_CHAIN_CONTRIBUTION_H
