// One block of a snap named by its owner, disk and index, with its snap
// index and bucket: what the lost-index listing hands the snapshot store.
#ifndef DVK_SNAP_BLOCK_REF_INDEX_H
#define DVK_SNAP_BLOCK_REF_INDEX_H

#include <boost/uuid/uuid.hpp>

#include <cstdint>

struct BlockRefIndex {
    boost::uuids::uuid snapUUID = {};  // owner snap of the block
    boost::uuids::uuid diskUUID = {};
    uint64_t blockIndex = 0;
    uint32_t snapIndex = 0;
    uint8_t bucketNumber = 0;
};

#endif  // DVK_SNAP_BLOCK_REF_INDEX_H
