// Element updates of a snap's block maps apart from the data write: the
// owner, chain index and bucket recorded before the data is stored; the
// stored size, bucket and CRC (read back from storage) after it; the part
// sizes of a block compressed in parts, from a loaded neighbour that names
// the same owner; the owner's chain index. The data write shares the record
// of a stored block's fields (UpdateBlockInfo).
//
// It uses the owning snap's maps, handle, key, CRC choice, write version,
// layout and loaded neighbours, and takes the owner's lock of the disk
// around each element change. Built on the snap for each call, it keeps no
// state of its own.
#ifndef DVK_SNAP_SNAP_BLOCK_MAP_UPDATES_H
#define DVK_SNAP_SNAP_BLOCK_MAP_UPDATES_H

#include "block_info.h"
#include "block_map.h"
#include "snap_store_ret_codes.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>

class Snap;

class SnapBlockMapUpdates {
public:
    explicit SnapBlockMapUpdates(Snap& snap) : m_snap(snap) {}

    // Before the data is stored: the owner (the zero-block owner for a zero
    // block), a CRC of 0, the chain index and the bucket; the stored size
    // and part sizes become 0. 0, or -1 for an unknown disk or an index
    // outside it.
    int UpdateBlockMapBeforeWriteBlock(const boost::uuids::uuid& diskID, const boost::uuids::uuid& blockSnapID,
                                       const uint32_t& bucketNumber, const uint32_t& blockSnapIndex,
                                       const uint64_t& blockIndex, const bool& isZeroBlock);
    // After it, for an element without a stored size: the size of the
    // owner's object and the bucket, and with CRCs the CRC of the block data
    // read back (as the write takes it) instead of its size query. 0 (also
    // when a size is there), -1 for an unknown disk or index or a failed
    // read, 1 when the read buffer cannot be had, or the size query's
    // failure code.
    int UpdateBlockDataSizeAndBucketNum(const boost::uuids::uuid& diskID, const boost::uuids::uuid& blockSnapID,
                                        const uint64_t& blockIndex, const uint8_t& bucketNumber);
    // The part sizes a loaded neighbour records under the same owner, when
    // the snap stores blocks in parts; else nothing changes. FAILURE for an
    // unknown disk, or for an index outside it when parts are recorded.
    SnapStoreRetCode UpdateBlockCompressedSize(const boost::uuids::uuid& diskID, const boost::uuids::uuid& blockSnapID,
                                               const uint64_t& blockIndex);
    // The owner's chain index; 0, or -1 for an unknown disk or index.
    int UpdateBlockSnapIndex(boost::uuids::uuid diskID, uint64_t blockID, uint32_t snapIndex);

    // Records stored size, owner index (unless notUpdateSnapID), bucket and
    // part sizes of a stored block in its element; the caller holds the
    // disk's lock.
    static int UpdateBlockInfo(BlockMap& blockMap, BlockInfo blockInfo, uint32_t snapRefID, bool notUpdateSnapID);

private:
    // Blocks of the snap are stored compressed in parts whose sizes the
    // element records.
    bool StoresBlocksInParts() const;
    // Leaves the outputs as they are when no neighbour names the owner.
    void GetCompressedPartSizeFromNeighbouringSnaps(const boost::uuids::uuid& diskID,
                                                    const boost::uuids::uuid& blockSnapID, const uint64_t& blockIndex,
                                                    uint32_t& part0, uint32_t& part1, uint32_t& part2,
                                                    uint32_t& blockSize) const;

    Snap& m_snap;
};

#endif  // DVK_SNAP_SNAP_BLOCK_MAP_UPDATES_H
