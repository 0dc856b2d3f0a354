// Stored sizes of a snap's blocks: one block's size, with storage asked
// when the element records none; the repair of missing or implausible
// sizes; and the snap's totals per snap index of its chain. A never-written
// or zero block has size 0.
//
// Built on the snap for each request, it keeps no state of its own: it
// reads the snap's id, handle and maps through its accessors, and the
// repairs write the sizes they learn into the elements of the snap's maps,
// taking no disk lock, as before.
#ifndef DVK_SNAP_SNAP_BLOCK_SIZES_H
#define DVK_SNAP_SNAP_BLOCK_SIZES_H

// The snap itself, with the index maps the totals are keyed by.
#include "snap.h"

#include "block_map.h"
#include "disk_info.h"
#include "size_pair.h"
#include "snap_store_ret_codes.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>

class SnapBlockSizes {
public:
    explicit SnapBlockSizes(const Snap& snap) : m_snap(snap) {}

    // False for an unknown disk, or when storage cannot give a size above 0.
    bool GetBlockSize(boost::uuids::uuid diskId, uint64_t blockId, uint64_t& blockSize) const;
    // Records the stored sizes missing in blocks [blockStart, blockEnd) of
    // a disk; false for an unknown disk or at the first size storage cannot
    // give (the blocks before it keep theirs).
    bool ComputeBlockSize(boost::uuids::uuid disk, uint64_t blockStart, uint64_t blockEnd) const;
    // SUCCESS when some disk has a block without stored size (a repair is
    // needed), FAILURE when none has.
    SnapStoreRetCode FindZeroBlockSize() const;
    // The size to count for a block: the recorded one, unless it is above
    // the largest plausible stored size, when storage is asked and the
    // element corrected. FAILURE when storage cannot tell.
    SnapStoreRetCode CheckAndGetBlockSize(uint64_t blockID, BlockMap& blockMap, uint64_t& countBlockSize) const;
    // Adds the snap's data blocks (count, stored bytes) to `totalSize`, and
    // gives each snap of the chain that has no entry in `snapRefMap` yet the
    // sums of the blocks whose snap index is at most its own, when there are
    // any. FAILURE at the first block whose size cannot be had.
    SnapStoreRetCode GetTotalSizeAndSnapRefMap(const SnapIndexToId& snapIndexToUUID, SnapRefSizeMap& snapRefMap,
                                               SizePair& totalSize) const;

private:
    // Whether a data block of the disk records no stored size.
    bool CheckIfLostBlockSize(const DiskInfo& disk) const;
    // The size of a block's stored object, from storage.
    BackEndRetCode StoredObjectSize(const BlockMap& map, uint64_t blockId, uint64_t& size) const;

    const Snap& m_snap;
};

#endif  // DVK_SNAP_SNAP_BLOCK_SIZES_H
