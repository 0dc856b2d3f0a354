// Sizes over the owners of an image's blocks: how much of the image lies in
// each image of its chain, and, for an image being written, the stored size
// and owner snap index of every block of its write map (FragmentSnapWriter).
#include "fragment_snap.h"
#include "fragment_snap_writer.h"

#include "log_module.h"
#include "log_proxy.h"
#include "repo_layout.h"
#include "snap_def.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <memory>
#include <new>

// Walks blocks 0 to m_numBlock-1 of one disk. Blocks whose owner is nil or zero are skipped. Each
// other block adds its save size to diskSize and to the entry for its snap index. The map is never
// cleared, so calls for several disks add into it: blocks of index 3 sized 60 on one disk and 40
// on another leave index 3 at 100. The first element that cannot be read ends the walk with
// BACKEND_FAILURE and leaves the sums already added.
BackEndRetCode FragmentSnap::GetDiskRefInfo(const DiskInfo& diskInfo, std::map<uint32_t, uint64_t>& snapIndexToSize,
                                            uint64_t& diskSize)
{
    // Only the per-disk total is reset; the map keeps what earlier disks added.
    diskSize = 0;
    for (uint64_t index = 0; index < diskInfo.m_numBlock; ++index) {
        BlockElement element;
        if (GetBlockElement(diskInfo.m_id, index, element) != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kFragmentSnap) << "get block element failed.";
            return BACKEND_FAILURE;
        }
        if (IsNilOrZeroOwner(element.m_BlockName)) {
            DVK_LOG(TRACE, LogModule::kFragmentSnap) << "Ignore zero or nil block,blockId" << index;
            continue;
        }
        diskSize += element.m_saveSize;
        DVK_LOG(TRACE, LogModule::kFragmentSnap)
            << "Find snap block,blockId" << index << ",BlockSize:" << element.m_saveSize
            << ",snapIndex:" << element.m_snapIndex;
        const auto inserted = snapIndexToSize.emplace(element.m_snapIndex, element.m_saveSize);
        if (inserted.second) {
            DVK_LOG(TRACE, LogModule::kFragmentSnap)
                << "Find new snap,index:" << element.m_snapIndex << " snapId: " << element.m_BlockName;
        } else {
            inserted.first->second += element.m_saveSize;
            DVK_LOG(DEBUG, LogModule::kFragmentSnap)
                << "snapIndex:" << element.m_snapIndex << ",current index to size:" << inserted.first->second;
        }
    }
    DVK_LOG(DEBUG, LogModule::kFragmentSnap) << diskInfo.m_id << "  ,diskSize:" << diskSize;
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnap::GetSnapRefInfo(const std::map<uint32_t, boost::uuids::uuid>& snapIndexToUUID,
                                            std::map<boost::uuids::uuid, uint64_t>& snapRefMap, uint64_t& totalSize)
{
    DVK_LOG(INFO, LogModule::kFragmentSnap) << "Enter GetSnapRefInfo.";
    // For version 1 or lower, the outputs are neither cleared nor filled, and the call still
    // succeeds.
    if (m_snapHeadInfo.snapVersion <= 1) {
        DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "skip this operation.";
        return BACKEND_SUCCESS;
    }
    totalSize = 0;
    snapRefMap.clear();
    std::map<uint32_t, uint64_t> snapIndexToSize;
    std::list<DiskInfo> disks;
    // The return code of GetDisksInfo is not checked; the loop walks whatever disks the list
    // holds.
    GetDisksInfo(disks);
    for (const DiskInfo& disk : disks) {
        uint64_t diskSize = 0;
        if (GetDiskRefInfo(disk, snapIndexToSize, diskSize) != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kFragmentSnap) << "get block element failed.";
            return BACKEND_FAILURE;
        }
        totalSize += diskSize;
    }
    for (const auto& numbered : snapIndexToUUID) {
        // Every numbered index gets an entry, at 0 if it owns nothing, so it appears in the
        // running sum below.
        if (snapIndexToSize.emplace(numbered.first, 0).second) {
            DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "insert index from chaindb " << numbered.first;
        }
    }
    // An image holds what it owns and what the older images own.
    uint64_t sum = 0;
    // std::map iterates by ascending index, so `sum` holds the sizes of this index and every lower
    // one. With sizes 3:100 and 5:50 and numbering {3:A, 4:B, 5:C}, the result is A=100, B=100,
    // C=150.
    for (const auto& indexed : snapIndexToSize) {
        sum += indexed.second;
        DVK_LOG(DEBUG, LogModule::kFragmentSnap)
            << "iter index " << indexed.first << " indexsize " << indexed.second << " snaprefsize " << sum;
        const auto numbered = snapIndexToUUID.find(indexed.first);
        // An owner index missing from the numbering still adds to `sum` but gets no entry. An
        // image whose `sum` is still 0 gets no entry either, so numbering only {1:A} below owners
        // 3 and 5 yields an empty map.
        if (numbered != snapIndexToUUID.end() && sum != 0) {
            DVK_LOG(DEBUG, LogModule::kFragmentSnap)
                << "insert index to map : " << indexed.first << " uuid " << numbered->second;
            snapRefMap.emplace(numbered->second, sum);
        }
    }
    DVK_LOG(INFO, LogModule::kFragmentSnap)
        << "Get entire snap size and snap ref map success. The snapId:" << m_snapId << " total size:" << totalSize;
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnap::RetrieveBlocksInfo(const boost::uuids::uuid& diskId, const uint64_t& blockStart,
                                                const uint64_t& blockEnd,
                                                const std::map<uint32_t, boost::uuids::uuid>& snapIndexToID)
{
    // Only a disk that passes CheckWriteDisk goes to the writer, together with the image that
    // WriterImage() gives for backend access and for opening older images.
    return CheckWriteDisk(diskId)
               ? m_writer.RetrieveBlocksInfo(WriterImage(), diskId, blockStart, blockEnd, snapIndexToID)
               : BACKEND_FAILURE;
}

BackEndRetCode FragmentSnapWriter::RetrieveBlocksInfo(const Image& image, const boost::uuids::uuid& diskId,
                                                      const uint64_t& blockStart, const uint64_t& blockEnd,
                                                      const std::map<uint32_t, boost::uuids::uuid>& snapIndexToID)
{
    // Sizes and indexes belong to a map being written; there is none to fill.
    if (m_writeBlockMap == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "no write block map. disk: " << diskId;
        return BACKEND_FAILURE;
    }
    // Sizes are filled first; if that fails, no snap index is touched.
    BackEndRetCode rc = RetrieveBlocksSize(image, diskId, blockStart, blockEnd);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "retrieve blocks size failed: " << diskId;
        return rc;
    }
    rc = RetrieveBlocksSnapIndex(image, diskId, blockStart, blockEnd, snapIndexToID);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "retrieve blocks snap index failed: " << diskId;
        return rc;
    }
    return BACKEND_SUCCESS;
}

// Fails when there is no write map, or when the start lies before the current segment. A start at
// or past the map's end passes, and the loops that follow then do nothing.
bool FragmentSnapWriter::CheckWriteMapStart(const uint64_t& blockStart) const
{
    if (m_writeBlockMap == nullptr) {
        return false;
    }
    // Blocks of segments already appended have left the map.
    if (blockStart < m_segmentStart) {
        DVK_LOG(ERR, LogModule::kFragmentSnap)
            << "block " << blockStart << " is outside the current segment, which starts at " << m_segmentStart
            << " with " << m_writeBlockMap->_GetNBlocks() << " blocks";
        return false;
    }
    return true;
}

uint64_t FragmentSnapWriter::WriteMapEnd(const uint64_t& blockEnd) const
{
    // Clamps the end to one past the segment's last block: a segment starting at 3 with 3 blocks
    // and an end of 100 gives 6. Callers must have checked that the map exists.
    return std::min(blockEnd, m_segmentStart + m_writeBlockMap->_GetNBlocks());
}

bool FragmentSnapWriter::InWriteMap(uint64_t block) const
{
    // The >= test comes first, so the unsigned subtraction cannot wrap.
    return block >= m_segmentStart && block - m_segmentStart < m_writeBlockMap->_GetNBlocks();
}

BackEndRetCode FragmentSnapWriter::RetrieveBlocksSize(const Image& image, const boost::uuids::uuid& diskId,
                                                      const uint64_t& blockStart, const uint64_t& blockEnd)
{
    if (!CheckWriteMapStart(blockStart)) {
        return BACKEND_FAILURE;
    }
    const uint64_t end = WriteMapEnd(blockEnd);
    for (uint64_t index = blockStart; index < end; ++index) {
        // The map is indexed from the segment's first block: block 4 in a segment starting at 3 is
        // slot 1.
        const uint64_t slot = index - m_segmentStart;
        DVK_LOG(TRACE, LogModule::kFragmentSnap) << " blockId: " << index;
        if (m_writeBlockMap->IsZeroBlock(slot) || m_writeBlockMap->IsNilBlock(slot)) {
            DVK_LOG(DEBUG, LogModule::kFragmentSnap) << " blockId: " << index << " is zero block, or not backuped.";
            continue;
        }
        // A size the map already holds is kept, and the backend is not asked for it.
        if (m_writeBlockMap->GetBlockSize(slot) != 0) {
            DVK_LOG(TRACE, LogModule::kFragmentSnap) << " blockId: " << index << " size need not compute.";
            continue;
        }
        // The object name uses the block's place on the disk, not its slot.
        const std::string name = RepoLayout::BlockName(m_writeBlockMap->GetBlockSnap(slot), diskId, index);
        uint64_t size = 0;
        BackendSS* backend = image.backend;
        // With no backend, this block fails like a failed query.
        const BackEndRetCode rc = backend != nullptr ? backend->GetObjectSize(image.handle, name, size,
                                                                              m_writeBlockMap->GetBlockBucketNum(slot))
                                                     : BACKEND_FAILURE;
        // A stored block is never empty: a size of 0 is no answer.
        if (rc != BACKEND_SUCCESS || size == 0) {
            DVK_LOG(ERR, LogModule::kFragmentSnap) << "GetObjectSize Failed size: " << size;
            return BACKEND_FAILURE;
        }
        // The size is stored as 32 bits. A later failure returns early but keeps the sizes already
        // stored.
        m_writeBlockMap->UpdateBlockSize(slot, static_cast<uint32_t>(size));
        DVK_LOG(TRACE, LogModule::kFragmentSnap)
            << "The block info is:" << image.snapId << ", realsize: " << size << ", blockId: " << index;
    }
    return BACKEND_SUCCESS;
}

// For each data block in range, an owner found in snapIdsMap sets the block's snap index at once.
// Any other owner appends the block's disk index to `blocksId` for the walk back through the
// chain.
void FragmentSnapWriter::GetBlocksIDIndex(const boost::uuids::uuid& snapId, const uint64_t& blockStart,
                                          const uint64_t& blockEnd,
                                          const std::unordered_map<std::string, int32_t>& snapIdsMap,
                                          std::vector<uint64_t>& blocksId)
{
    if (!CheckWriteMapStart(blockStart)) {
        return;
    }
    const uint64_t end = WriteMapEnd(blockEnd);
    uint64_t found = 0;
    uint64_t lost = 0;
    for (uint64_t index = blockStart; index < end; ++index) {
        const uint64_t slot = index - m_segmentStart;
        if (m_writeBlockMap->IsZeroBlock(slot) || m_writeBlockMap->IsNilBlock(slot)) {
            DVK_LOG(DEBUG, LogModule::kFragmentSnap) << " blockId: " << index << " is zero block, or not backuped.";
            continue;
        }
        const auto numbered = snapIdsMap.find(boost::uuids::to_string(m_writeBlockMap->GetBlockSnap(slot)));
        if (numbered != snapIdsMap.end()) {
            m_writeBlockMap->UpdateBlockSnapIndex(slot, static_cast<uint32_t>(numbered->second));
            ++found;
        } else {
            blocksId.push_back(index);
            ++lost;
        }
    }
    DVK_LOG(DEBUG, LogModule::kFragmentSnap)
        << " GetInitBlockIDs-snapID: " << snapId << " preExist " << found << " preLost " << lost;
}

BackEndRetCode FragmentSnapWriter::RetrieveBlocksSnapIndex(const Image& image, const boost::uuids::uuid& diskId,
                                                           const uint64_t& blockStart, const uint64_t& blockEnd,
                                                           const std::map<uint32_t, boost::uuids::uuid>& snapIndexToID)
{
    DVK_LOG(INFO, LogModule::kFragmentSnap) << "enter RetrieveBlocksSnapIndex.";
    if (!CheckWriteMapStart(blockStart)) {
        return BACKEND_FAILURE;
    }
    // Maps each numbered uuid, as a string, to its index. `history` is first built in ascending
    // index order and then reversed, so history[0] is the highest index and the last entry the
    // lowest.
    std::unordered_map<std::string, int32_t> snapIdsMap;
    std::vector<boost::uuids::uuid> history;  // newest first, once reversed
    for (const auto& numbered : snapIndexToID) {
        snapIdsMap[boost::uuids::to_string(numbered.second)] = static_cast<int32_t>(numbered.first);
        history.push_back(numbered.second);
    }
    std::reverse(history.begin(), history.end());

    std::vector<uint64_t> lost;
    GetBlocksIDIndex(image.snapId, blockStart, blockEnd, snapIdsMap, lost);
    // Every data block's owner was numbered, so no older image needs opening.
    if (lost.empty()) {
        DVK_LOG(INFO, LogModule::kFragmentSnap) << "blocksId size is 0 , no need to find lost";
        return BACKEND_SUCCESS;
    }
    DVK_LOG(INFO, LogModule::kFragmentSnap) << "GetInitBlockIDs size: " << lost.size();
    // With no numbering, the lost blocks keep whatever snap index they held.
    if (history.empty()) {
        DVK_LOG(INFO, LogModule::kFragmentSnap) << "Snap-is-FULLBackup Actually, no history in chaindb";
        return BACKEND_SUCCESS;
    }
    // Each step back opens the next older image; a block whose owner that
    // image does not name was written by the image after it.
    boost::uuids::uuid newer = {};
    // Step 0 opens nothing, so the highest-index image is never opened. Each later step opens
    // history[step] and compares it with the image before it, stopping once nothing is lost. For
    // numbering {1:A, 2:B, 3:C}: B is opened, and a block whose owner in B differs gets C's index
    // 3; then A is opened, and a differing block gets B's index 2.
    for (size_t step = 0; step < history.size() && !lost.empty(); ++step) {
        if (step != 0) {
            const BackEndRetCode rc =
                LoadSnapAndFindLostSnapIndex(image, diskId, newer, history[step], snapIdsMap, lost);
            if (rc != BACKEND_SUCCESS) {
                DVK_LOG(ERR, LogModule::kFragmentSnap) << "Snap FindLostBlockSnapIndex failed";
                return rc;
            }
        }
        newer = history[step];
    }
    // Still lost: the oldest image wrote them.
    const boost::uuids::uuid& oldest = history.back();
    // The oldest uuid came from the numbering, so at() finds it.
    const int32_t oldestIndex = snapIdsMap.at(boost::uuids::to_string(oldest));
    DVK_LOG(INFO, LogModule::kFragmentSnap) << " GetLastSnap-is: " << oldest << " snapIndex: " << oldestIndex;
    for (const uint64_t index : lost) {
        // The lost indexes came from the write map's range, so converting them to slots stays
        // inside the map.
        m_writeBlockMap->UpdateBlockSnapIndex(index - m_segmentStart, static_cast<uint32_t>(oldestIndex));
    }
    return BACKEND_SUCCESS;
}

// Opens the older image as a separate FragmentSnap with the writing image's path, type and key,
// outside the registry. It is closed on every path; after a failure, a failing close is only
// logged and the first error code is returned.
BackEndRetCode FragmentSnapWriter::LoadSnapAndFindLostSnapIndex(
    const Image& image, const boost::uuids::uuid& diskId, const boost::uuids::uuid& prevSnapId,
    const boost::uuids::uuid& curSnapId, const std::unordered_map<std::string, int32_t>& snapIdsMap,
    std::vector<uint64_t>& blocksId)
{
    const std::shared_ptr<FragmentSnap> older(new (std::nothrow) FragmentSnap());
    if (older == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "Failed to allocate new fragment snap obj.";
        return BACKEND_FAILURE;
    }
    const auto closeAfterFailure = [&older] {
        if (older->Close(FILE_CLOSE_STATUS_FINISH) != BACKEND_SUCCESS) {
            DVK_LOG(WARN, LogModule::kFragmentSnap) << "The Snap::Close(prevSnap) also failed.";
        }
    };
    // A failed open passes its own code up, for example BACKEND_NOT_EXIST for an image that is
    // absent.
    BackEndRetCode rc = older->Open(curSnapId, image.path, image.type, image.dek, false, DEFAULT_SNAP);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "Snap Open failed.";
        closeAfterFailure();
        return rc;
    }
    rc = FindLostSnapIndex(diskId, prevSnapId, older, snapIdsMap, blocksId);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "Snap FindLostBlockSnapIndex failed";
        closeAfterFailure();
        return rc;
    }
    rc = older->Close(FILE_CLOSE_STATUS_FINISH);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "Snap Close failed";
        return rc;
    }
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnapWriter::FindLostSnapIndex(const boost::uuids::uuid& diskId,
                                                     const boost::uuids::uuid& prevSnapId,
                                                     const std::shared_ptr<FragmentSnap>& fragmentSnap,
                                                     const std::unordered_map<std::string, int32_t>& snapIdsMap,
                                                     std::vector<uint64_t>& blocksId)
{
    if (m_writeBlockMap == nullptr) {
        return BACKEND_FAILURE;
    }
    // Every lost block must lie in the current segment before indexes are turned into slots;
    // otherwise nothing is changed.
    if (!std::all_of(blocksId.begin(), blocksId.end(), [this](uint64_t block) { return InWriteMap(block); })) {
        DVK_LOG(ERR, LogModule::kFragmentSnap)
            << "a lost block is outside the current segment, which starts at " << m_segmentStart;
        return BACKEND_FAILURE;
    }
    const auto numbered = snapIdsMap.find(boost::uuids::to_string(prevSnapId));
    // Falls back to 0 when the newer image is not numbered.
    const int32_t newerIndex = numbered != snapIdsMap.end() ? numbered->second : 0;
    DVK_LOG(DEBUG, LogModule::kFragmentSnap) << " prevSnapIndex: " << newerIndex << " lost size: " << blocksId.size();
    std::vector<uint64_t> stillLost;
    for (const uint64_t index : blocksId) {
        BlockElement element;
        // Any block the older image cannot give, such as one past its disk's end, fails the whole
        // call; blocks updated before it keep their new index.
        if (fragmentSnap->GetBlockElement(diskId, index, element) != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kFragmentSnap) << "get block element failed.";
            return BACKEND_FAILURE;
        }
        // The same owner in the older image means the block existed before the newer image, so it
        // stays lost. A different owner means the newer image wrote it.
        if (element.m_BlockName == m_writeBlockMap->GetBlockSnap(index - m_segmentStart)) {
            stillLost.push_back(index);
        } else {
            m_writeBlockMap->UpdateBlockSnapIndex(index - m_segmentStart, static_cast<uint32_t>(newerIndex));
        }
    }
    // The list is left holding only the blocks still lost, for the next older image.
    blocksId.swap(stillLost);
    return BACKEND_SUCCESS;
}
