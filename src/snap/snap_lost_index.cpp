// Repair of lost snap indexes: blocks whose owner the chain database does
// not know are accounted to the oldest snap, back from the newest one
// without a gap, that still names the same owner for them.
#include "snap.h"

#include "log_proxy.h"

#include <boost/uuid/uuid_io.hpp>

#include <utility>
#include <vector>

namespace {

const char kModule[] = "SnapStore";

}  // namespace

SnapStoreRetCode Snap::GetSnapAllBlockMetaData(std::list<BlockRefIndex>& allBlocksMetaData) const
{
    for (const auto& disk : m_disksMap) {
        const BlockMap& map = *disk.second;
        for (uint64_t index = 0; index < map._GetNBlocks(); ++index) {
            if (map.IsZeroBlock(index) || map.IsNilBlock(index)) {
                DVK_LOG(TRACE, kModule) << "Ignore zero block,blockId" << index;
                continue;
            }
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

SnapStoreRetCode Snap::FindLostBlockSnapIndex(SnapIndexToId snapIndexToID, const std::string& path,
                                              BackendType type, const std::string& AccumulatorScope)
{
    DVK_LOG(INFO, kModule) << "enter FindLostBlockSnapIndex";
    SnapIndexByName names;
    std::vector<std::pair<uint32_t, boost::uuids::uuid>> newestFirst;
    for (auto it = snapIndexToID.rbegin(); it != snapIndexToID.rend(); ++it) {
        names[boost::uuids::to_string(it->second)] = static_cast<int32_t>(it->first);
        newestFirst.emplace_back(it->first, it->second);
    }

    LostBlockLists lost;
    if (GetLostIndexBlockIDs(lost, names) != SUCCESS) {
        DVK_LOG(ERR, kModule) << "GetInitBlockIDs Failed";
        return FAILURE;
    }
    if (lost.empty()) {
        DVK_LOG(INFO, kModule) << "blockIDsMap size is 0 , no need to find lost";
        return SUCCESS;
    }
    DVK_LOG(INFO, kModule) << "GetInitBlockIDs size: " << lost.begin()->second.size();
    if (newestFirst.empty()) {
        DVK_LOG(INFO, kModule) << "Snap-is-FULLBackup Actually, no history in chaindb";
        return SUCCESS;
    }

    // The newest snap of the chain is not opened: it counts as naming every
    // owner and only becomes the first newer neighbour.
    boost::uuids::uuid newer = newestFirst.front().second;
    for (size_t i = 1; i < newestFirst.size() && !lost.empty(); ++i) {
        const boost::uuids::uuid& older = newestFirst[i].second;
        const SnapStoreRetCode rc = LoadSnapAndFindLostSnapIndex(newer, older, lost, names, path, type,
                                                                 AccumulatorScope);
        if (rc != SUCCESS) {
            DVK_LOG(ERR, kModule) << "Snap FindLostBlockSnapIndex failed";
            return rc;
        }
        newer = older;
    }
    const auto& oldest = newestFirst.back();
    DVK_LOG(INFO, kModule) << " GetLastSnap-is: " << oldest.second << " snapIndex: " << oldest.first;
    return FindFinalLostSnapIndex(lost, oldest.first);
}

SnapStoreRetCode Snap::LoadSnapAndFindLostSnapIndex(const boost::uuids::uuid& prevSnapId,
                                                    const boost::uuids::uuid& curSnapId,
                                                    LostBlockLists& blockIDsMap, SnapIndexByName snapIDsMap,
                                                    const std::string& path, BackendType type,
                                                    const std::string& AccumulatorScope)
{
    std::unique_ptr<Snap> older;
    const SnapStoreRetCode opened = Open(curSnapId, path, type, older, AccumulatorScope, nullptr, 0, "", true);
    if (opened != SUCCESS) {
        DVK_LOG(ERR, kModule) << "Snap Open failed";
        if (older != nullptr && Close(std::move(older), false, nullptr, nullptr, SnapCommParams()) != SUCCESS) {
            DVK_LOG(WARN, kModule) << "The Snap::Close(prevSnap) also failed.";
        }
        return opened;
    }
    FindLostSnapIndex(prevSnapId, *older, blockIDsMap, std::move(snapIDsMap));
    const SnapStoreRetCode closed = Close(std::move(older), false, nullptr, nullptr, SnapCommParams());
    if (closed != SUCCESS) {
        DVK_LOG(ERR, kModule) << "Snap Close failed";
        return closed;
    }
    return SUCCESS;
}

SnapStoreRetCode Snap::FindLostSnapIndex(const boost::uuids::uuid& prevSnapID, const Snap& curSnap,
                                         LostBlockLists& diskToBlockIDsMap, SnapIndexByName snapIDsMap)
{
    const auto newer = snapIDsMap.find(boost::uuids::to_string(prevSnapID));
    const uint32_t newerIndex = newer != snapIDsMap.end() ? static_cast<uint32_t>(newer->second) : 0;
    DVK_LOG(DEBUG, kModule) << " prevSnapIndex: " << newerIndex;
    LostBlockLists stillLost;
    for (const auto& disk : diskToBlockIDsMap) {
        DVK_LOG(TRACE, kModule) << " prevSnapIndex: " << newerIndex << " lost size: " << disk.second.size();
        const auto own = m_disksMap.find(disk.first);
        const auto olderMap = curSnap.m_disksMap.find(disk.first);
        std::list<uint64_t> kept;
        const std::lock_guard<std::mutex> lock(DiskMutex(disk.first));
        for (const uint64_t index : disk.second) {
            // Without an owner in the older snap there is nothing to compare:
            // the block stays lost.
            const bool comparable = own != m_disksMap.end() && index < own->second->_GetNBlocks() &&
                                    olderMap != curSnap.m_disksMap.end() &&
                                    index < olderMap->second->_GetNBlocks();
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
    diskToBlockIDsMap = std::move(stillLost);
    return SUCCESS;
}

SnapStoreRetCode Snap::FindFinalLostSnapIndex(const LostBlockLists& blockIDsMap, uint32_t snapIndex)
{
    for (const auto& disk : blockIDsMap) {
        const auto own = m_disksMap.find(disk.first);
        if (disk.second.empty() || own == m_disksMap.end()) {
            continue;
        }
        DVK_LOG(DEBUG, kModule) << " FinalSnapIndex: " << snapIndex << " LastSize: " << disk.second.size();
        const std::lock_guard<std::mutex> lock(DiskMutex(disk.first));
        for (const uint64_t index : disk.second) {
            own->second->UpdateBlockSnapIndex(index, snapIndex);
        }
    }
    return SUCCESS;
}
