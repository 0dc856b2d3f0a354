// The questions asked of a snap's loaded chain neighbours.
#include "chain_neighbours.h"

// Returns null when the neighbour is not loaded, has no map or a null map for the disk, or names
// another owner. It also returns null when blockId lies past the disk's block count, which is
// checked before the owner is read.
const BlockMap* LoadedNeighbour::MapNaming(const boost::uuids::uuid& owner, const boost::uuids::uuid& diskId,
                                           uint64_t blockId) const
{
    if (!exists) {
        return nullptr;
    }
    const auto it = disksMap.find(diskId);
    if (it != disksMap.end() && it->second && blockId < it->second->_GetNBlocks() &&
        it->second->GetBlockSnap(blockId) == owner) {
        return it->second.get();
    }
    return nullptr;
}

const BlockMap* ChainNeighbours::NeighbourMapNaming(const boost::uuids::uuid& owner, const boost::uuids::uuid& diskId,
                                                    uint64_t blockId, bool& isNext) const
{
    // Next is asked before prev, so a block named by both reports isNext true. When neither names
    // it, isNext is left unchanged.
    const struct {
        const LoadedNeighbour& neighbour;
        bool next;
    } neighbours[] = {{next, true}, {prev, false}};
    for (const auto& neighbour : neighbours) {
        const BlockMap* map = neighbour.neighbour.MapNaming(owner, diskId, blockId);
        if (map != nullptr) {
            isNext = neighbour.next;
            return map;
        }
    }
    return nullptr;
}
