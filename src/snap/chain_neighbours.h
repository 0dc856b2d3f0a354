// The neighbours of a snap in its chain, loaded for the deletion tests
// (Snap::LoadSnaps): the next (newer) and the previous (older) snap's block
// maps with the header of each snap file. A block whose owner a neighbour
// names for the same block is shared with that neighbour.
//
// No lock: the neighbours are loaded before the questions are asked and do
// not change meanwhile.
#ifndef DVK_SNAP_CHAIN_NEIGHBOURS_H
#define DVK_SNAP_CHAIN_NEIGHBOURS_H

#include "BasicTypes.pb.h"
#include "block_map.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>

// One neighbour: whether it is loaded, and what its snap file held.
struct LoadedNeighbour {
    bool exists = false;
    boost::uuids::uuid id = {};
    uint32_t numDisks = 0;
    BackendType type = FileSpace;
    DisksMap disksMap;

    // No such neighbour.
    void Clear()
    {
        exists = false;
        id = boost::uuids::uuid{};
    }
    // When loaded, the map of the disk when it has the block and names
    // `owner` for it; null otherwise.
    const BlockMap* MapNaming(const boost::uuids::uuid& owner, const boost::uuids::uuid& diskId,
                              uint64_t blockId) const;
};

struct ChainNeighbours {
    LoadedNeighbour next;
    LoadedNeighbour prev;

    // The map of the loaded neighbour (the next one first) that names
    // `owner` for the block, or null.
    const BlockMap* NeighbourMapNaming(const boost::uuids::uuid& owner, const boost::uuids::uuid& diskId,
                                       uint64_t blockId, bool& isNext) const;
};

#endif  // DVK_SNAP_CHAIN_NEIGHBOURS_H
