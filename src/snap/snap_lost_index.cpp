// Repair of lost snap indexes: blocks whose owner the chain database does
// not know are accounted to the oldest snap, back from the newest one
// without a gap, that still names the same owner for them.
#include "snap_lost_index.h"

#include "log_module.h"
#include "log_proxy.h"

#include <boost/uuid/uuid_io.hpp>

#include <utility>
#include <vector>

// Appends to `allBlocksMetaData` without clearing it, so records already in the list stay ahead of
// the new ones. It walks each disk in the order of the snap's disk map, and each block index from
// 0 up. Only the owner, the disk and the block index are set; the other fields keep whatever a
// default BlockRefIndex holds.
SnapStoreRetCode SnapLostIndex::GetSnapAllBlockMetaData(const Snap& snap, std::list<BlockRefIndex>& allBlocksMetaData)
{
    for (const auto& disk : snap.GetDisksMap()) {
        const BlockMap& map = *disk.second;
        for (uint64_t index = 0; index < map._GetNBlocks(); ++index) {
            // Zero and nil blocks are skipped before the index test, so they are never listed even
            // when their snap index is 0.
            if (map.IsZeroBlock(index) || map.IsNilBlock(index)) {
                DVK_LOG(TRACE, LogModule::kSnapStore) << "Ignore zero block,blockId" << index;
                continue;
            }
            // A snap index of 0 means the block has none. Such a block is listed whoever owns it,
            // including the snap itself (a block of the snap's own is listed too).
            if (map.GetBlockSnapIndex(index) == 0) {
                BlockRefIndex block;
                block.snapUUID = map.GetBlockSnap(index);
                block.diskUUID = disk.first;
                block.blockIndex = index;
                allBlocksMetaData.push_back(block);
            }
        }
    }
    return SUCCESS;
}

// `snapIndexToID` is walked from its end, so with ascending keys `newestFirst` starts at the
// highest index. For example, chain {1:s1, 2:s2, 3:self} gives self(3), s2(2), s1(1).
SnapStoreRetCode SnapLostIndex::FindLostBlockSnapIndex(SnapIndexToId snapIndexToID, const std::string& path,
                                                       BackendType type, const std::string& AccumulatorScope)
{
    DVK_LOG(INFO, LogModule::kSnapStore) << "enter FindLostBlockSnapIndex";
    SnapIndexByName names;
    std::vector<std::pair<uint32_t, boost::uuids::uuid>> newestFirst;
    for (auto it = snapIndexToID.rbegin(); it != snapIndexToID.rend(); ++it) {
        // `names` lets GetLostIndexBlockIDs judge which owners the chain knows, and lets
        // FindLostSnapIndex turn the newer neighbour's id back into its index.
        names[boost::uuids::to_string(it->second)] = static_cast<int32_t>(it->first);
        newestFirst.emplace_back(it->first, it->second);
    }

    LostBlockLists lost;
    if (m_snap.GetLostIndexBlockIDs(lost, names) != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "GetInitBlockIDs Failed";
        return FAILURE;
    }
    // This check comes before the empty-chain check, so a chain with nothing lost also succeeds
    // without looking at the chain.
    if (lost.empty()) {
        DVK_LOG(INFO, LogModule::kSnapStore) << "blockIDsMap size is 0 , no need to find lost";
        return SUCCESS;
    }
    // Only the count of the first disk's list is logged.
    DVK_LOG(INFO, LogModule::kSnapStore) << "GetInitBlockIDs size: " << lost.begin()->second.size();
    // With an empty chain the lost blocks keep the index they already had; for example, blocks at
    // 9 stay at 9.
    if (newestFirst.empty()) {
        DVK_LOG(INFO, LogModule::kSnapStore) << "Snap-is-FULLBackup Actually, no history in chaindb";
        return SUCCESS;
    }

    // The newest snap of the chain is not opened: it counts as naming every
    // owner and only becomes the first newer neighbour.
    boost::uuids::uuid newer = newestFirst.front().second;
    // The walk ends as soon as every block has an index, so older snaps are then never opened.
    // With a one-snap chain the loop does not run, and every lost block gets that snap's index
    // from the final step. Trace for {1:s1, 2:s2, 3:self}: compare s2 with newer=self, and
    // mismatches get 3; compare s1 with newer=s2, and mismatches get 2; the rest get 1.
    for (size_t i = 1; i < newestFirst.size() && !lost.empty(); ++i) {
        const boost::uuids::uuid& older = newestFirst[i].second;
        const SnapStoreRetCode rc =
            LoadSnapAndFindLostSnapIndex(newer, older, lost, names, path, type, AccumulatorScope);
        // The walk returns at once. Indexes given in earlier steps stay, and blocks still listed
        // keep their old index; for example, one block set to 3 and one left at 9.
        if (rc != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "Snap FindLostBlockSnapIndex failed";
            return rc;
        }
        // The snap just compared becomes the newer neighbour, so later mismatches get its index.
        newer = older;
    }
    // Blocks that every opened snap names the same, or lacks, end at the oldest index. When the
    // loop ended because `lost` became empty, this call changes nothing.
    const auto& oldest = newestFirst.back();
    DVK_LOG(INFO, LogModule::kSnapStore) << " GetLastSnap-is: " << oldest.second << " snapIndex: " << oldest.first;
    return FindFinalLostSnapIndex(lost, oldest.first);
}

SnapStoreRetCode SnapLostIndex::LoadSnapAndFindLostSnapIndex(const boost::uuids::uuid& prevSnapId,
                                                             const boost::uuids::uuid& curSnapId,
                                                             LostBlockLists& blockIDsMap, SnapIndexByName snapIDsMap,
                                                             const std::string& path, BackendType type,
                                                             const std::string& AccumulatorScope)
{
    std::unique_ptr<Snap> older;
    const SnapStoreRetCode opened = Snap::Open(curSnapId, path, type, older, AccumulatorScope, nullptr, 0, "", true);
    if (opened != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Snap Open failed";
        // On a failed open, a snap object that was still returned is closed. A failing close there
        // only warns, so the open's result is what the caller sees.
        if (older != nullptr && Snap::Close(std::move(older), false, nullptr, nullptr, SnapCommParams()) != SUCCESS) {
            DVK_LOG(WARN, LogModule::kSnapStore) << "The Snap::Close(prevSnap) also failed.";
        }
        return opened;
    }
    // The result is not checked because FindLostSnapIndex only returns SUCCESS. By this point
    // `blockIDsMap` is already narrowed.
    FindLostSnapIndex(prevSnapId, *older, blockIDsMap, std::move(snapIDsMap));
    // A close failure is returned even though this step's indexes were already written to the
    // repaired snap.
    const SnapStoreRetCode closed = Snap::Close(std::move(older), false, nullptr, nullptr, SnapCommParams());
    if (closed != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Snap Close failed";
        return closed;
    }
    return SUCCESS;
}

SnapStoreRetCode SnapLostIndex::FindLostSnapIndex(const boost::uuids::uuid& prevSnapID, const Snap& curSnap,
                                                  LostBlockLists& diskToBlockIDsMap, SnapIndexByName snapIDsMap)
{
    const auto newer = snapIDsMap.find(boost::uuids::to_string(prevSnapID));
    // An id missing from `snapIDsMap` yields 0, and the matched blocks are then written with 0.
    const uint32_t newerIndex = newer != snapIDsMap.end() ? static_cast<uint32_t>(newer->second) : 0;
    DVK_LOG(DEBUG, LogModule::kSnapStore) << " prevSnapIndex: " << newerIndex;
    const DisksMap& ownMaps = m_snap.GetDisksMap();
    const DisksMap& olderMaps = curSnap.GetDisksMap();
    // The lists are rebuilt rather than edited in place. A disk whose blocks were all resolved
    // drops out entirely, which lets the caller's `lost.empty()` end the walk.
    LostBlockLists stillLost;
    for (const auto& disk : diskToBlockIDsMap) {
        DVK_LOG(TRACE, LogModule::kSnapStore)
            << " prevSnapIndex: " << newerIndex << " lost size: " << disk.second.size();
        const auto own = ownMaps.find(disk.first);
        const auto olderMap = olderMaps.find(disk.first);
        std::list<uint64_t> kept;
        // The repaired snap's lock for this disk is held across the whole list of that disk.
        const std::lock_guard<std::mutex> lock(m_snap.DiskMutex(disk.first));
        for (const uint64_t index : disk.second) {
            // Without an owner in the older snap there is nothing to compare:
            // the block stays lost.
            const bool comparable = own != ownMaps.end() && index < own->second->_GetNBlocks() &&
                                    olderMap != olderMaps.end() && index < olderMap->second->_GetNBlocks();
            // A different owner in the older snap means the lost owner first appears in the newer
            // neighbour, so that neighbour's index is given. Example: block X in self, X in S2 and
            // Y in S1 is kept at the S2 step, then gets S2's index 2 at the S1 step.
            if (comparable && own->second->GetBlockSnap(index) != olderMap->second->GetBlockSnap(index)) {
                own->second->UpdateBlockSnapIndex(index, newerIndex);
            } else {
                kept.push_back(index);
            }
        }
        if (!kept.empty()) {
            stillLost.emplace(disk.first, std::move(kept));
        }
    }
    // The caller's lists are replaced by what is still unresolved.
    diskToBlockIDsMap = std::move(stillLost);
    return SUCCESS;
}

SnapStoreRetCode SnapLostIndex::FindFinalLostSnapIndex(const LostBlockLists& blockIDsMap, uint32_t snapIndex)
{
    const DisksMap& ownMaps = m_snap.GetDisksMap();
    for (const auto& disk : blockIDsMap) {
        const auto own = ownMaps.find(disk.first);
        // Disks with an empty list, or missing from the repaired snap, are skipped without an
        // error.
        if (disk.second.empty() || own == ownMaps.end()) {
            continue;
        }
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << " FinalSnapIndex: " << snapIndex << " LastSize: " << disk.second.size();
        const std::lock_guard<std::mutex> lock(m_snap.DiskMutex(disk.first));
        for (const uint64_t index : disk.second) {
            own->second->UpdateBlockSnapIndex(index, snapIndex);
        }
    }
    return SUCCESS;
}

// Snap's side: the repair is SnapLostIndex's.

SnapStoreRetCode Snap::GetSnapAllBlockMetaData(std::list<BlockRefIndex>& allBlocksMetaData) const
{
    // Each of these forwards to a SnapLostIndex built on `*this` for the call alone; it holds only
    // a reference, so nothing carries over between calls.
    return SnapLostIndex::GetSnapAllBlockMetaData(*this, allBlocksMetaData);
}

SnapStoreRetCode Snap::FindLostBlockSnapIndex(SnapIndexToId snapIndexToID, const std::string& path, BackendType type,
                                              const std::string& AccumulatorScope)
{
    return SnapLostIndex(*this).FindLostBlockSnapIndex(std::move(snapIndexToID), path, type, AccumulatorScope);
}

SnapStoreRetCode Snap::FindLostSnapIndex(const boost::uuids::uuid& prevSnapID, const Snap& curSnap,
                                         LostBlockLists& diskToBlockIDsMap, SnapIndexByName snapIDsMap)
{
    return SnapLostIndex(*this).FindLostSnapIndex(prevSnapID, curSnap, diskToBlockIDsMap, std::move(snapIDsMap));
}

SnapStoreRetCode Snap::FindFinalLostSnapIndex(const LostBlockLists& blockIDsMap, uint32_t snapIndex)
{
    return SnapLostIndex(*this).FindFinalLostSnapIndex(blockIDsMap, snapIndex);
}
