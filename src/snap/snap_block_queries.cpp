// Questions about single blocks of an open snap, answered from its block
// maps, the chain indexes of the blocks that older snaps own, and the
// requests that concern the snap's statistics in the backend.
#include "snap.h"

#include "backend_ss.h"
#include "log_module.h"
#include "log_proxy.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

#include <ios>

// Answers per-block questions for one snap. Each lookup first resolves the disk's block map
// through FindBlock, which yields null for a disk the snap lacks or for an index at or beyond the
// disk's block count. It then reads the block's owner, zero or nil state, CRC, size or bucket from
// that map. Rewrites of a block's object and the chain-size revision go through the BackendSS
// singleton with the snap's m_handle. The bulk scans walk m_disksMap disk by disk, and
// GetLostIndexBlockIDs holds each disk's mutex while it updates chain indexes in the map.
const BlockMap* Snap::FindBlock(boost::uuids::uuid diskId, uint64_t blockId) const
{
    return FindBlockIn(m_disksMap, diskId, blockId);
}

SnapStoreRetCode Snap::GetBlockAttributes(boost::uuids::uuid diskId, uint64_t blockId,
                                          BlockAttribute_S& blockAttributes) const
{
    const BlockMap* map = FindBlock(diskId, blockId);
    // A failed lookup leaves blockAttributes untouched, because its fields are only set once the
    // map is found.
    if (map == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "CheckZeroBlock failed, disk id not found.";
        return FAILURE;
    }
    // The defaults say a data block that is not zero, and the checks below only lower hasDataBlock
    // or raise isZeroBlock. A never-written block gives hasDataBlock 0 and isZeroBlock 0. A block
    // marked restored keeps 1 and 0.
    blockAttributes.hasDataBlock = 1;
    blockAttributes.isZeroBlock = 0;
    if (map->IsNilBlock(blockId)) {
        blockAttributes.hasDataBlock = 0;
    } else if (map->IsZeroBlock(blockId)) {
        blockAttributes.isZeroBlock = 1;
    }
    return SUCCESS;
}

SnapStoreRetCode Snap::GetBlockSnapID(boost::uuids::uuid diskId, uint64_t blockId,
                                      boost::uuids::uuid& blockSnapId) const
{
    const BlockMap* map = FindBlock(diskId, blockId);
    if (map == nullptr) {
        SetTaskErrDetail("restore invalid disk");
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadBlock failed, disk id not found.";
        return FAILURE;
    }
    // The owner is copied out as stored: nil for a never-written block, ZeroBlockSnapId() for a
    // zero block, RestoredBlockSnapId() for a block marked restored.
    blockSnapId = map->GetBlockSnap(blockId);
    return SUCCESS;
}

SnapStoreRetCode Snap::GetBlockSnapCRC(boost::uuids::uuid diskId, uint64_t blockId, uint32_t& crc32) const
{
    const BlockMap* map = FindBlock(diskId, blockId);
    if (map == nullptr) {
        SetTaskErrDetail("disk not back up");
        DVK_LOG(ERR, LogModule::kSnapStore) << "GetBlockSnapCRC failed, disk id not found";
        // Unlike the other lookups, a missing disk or out-of-range index gives DOES_NOT_EXIST
        // here, and crc32 keeps the value the caller set.
        return DOES_NOT_EXIST;
    }
    // GetBlockSnapAndCrc writes the recorded CRC into crc32 and returns the owner. A nil owner
    // still yields SUCCESS, with crc32 set to 0 as the tests expect.
    if (map->GetBlockSnapAndCrc(blockId, crc32).is_nil()) {
        DVK_LOG(TRACE, LogModule::kSnapStore) << "Legally, no version of block " << blockId << " in disk " << diskId;
    }
    DVK_LOG(ERR, LogModule::kSnapStore) << "originalCRC = " << std::hex << crc32;
    return SUCCESS;
}

SnapStoreRetCode Snap::ReviseChainSize(uint32_t operateType)
{
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "ReviseChainSize operateType: " << operateType;
    // The snap id goes to the backend in its string form. Any return other than BACKEND_SUCCESS
    // becomes FAILURE, as for a snap that was never opened.
    if (BackendSS::GetInstance()->ReviseChainSize(m_handle, operateType, boost::uuids::to_string(m_snapId)) !=
        BACKEND_SUCCESS) {
        return FAILURE;
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "ReviseChainSize end.";
    return SUCCESS;
}

// Stores data into the existing object of the block's owner without touching the block map, so the
// element keeps its owner, sizes, CRC and bucket, and no new object is created.
SnapStoreRetCode Snap::WriteBlockNotUpdateSnap(boost::uuids::uuid diskId, uint64_t blockId, const unsigned char* data,
                                               uint32_t dataSize, const uint8_t& snapVersion)
{
    const BlockMap* map = FindBlock(diskId, blockId);
    if (map == nullptr) {
        SetTaskErrDetail("restore invalid disk");
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadBlock failed, disk id not found.";
        return FAILURE;
    }
    // Only an owner that has a stored object can be rewritten; a nil owner means the block was
    // never backed up.
    const boost::uuids::uuid owner = map->GetBlockSnap(blockId);
    if (owner.is_nil()) {
        SetTaskErrDetail("restore not backup data");
        DVK_LOG(TRACE, LogModule::kSnapStore)
            << "Legally no version of block " << blockId << " in disk " << diskId << " exist in the system.";
        return FAILURE;
    }
    if (owner == ZeroBlockSnapId() || owner == RestoredBlockSnapId()) {
        // These owners name no stored object: data stored under their name
        // would never be read back.
        DVK_LOG(ERR, LogModule::kSnapStore) << "WriteBlockNotUpdateSnap failed, block " << blockId << " in disk "
                                            << diskId << " has no stored object, owner: " << owner;
        return FAILURE;
    }
    BlockInfo info;
    // The object name is built from the owner, not from this snap, so a block inherited from an
    // older snap rewrites that older snap's object.
    if (!GetBlockName(owner, diskId, blockId, info.blockName)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "GetBlockName failed";
        return FAILURE;
    }
    info.blockId = blockId;
    // The backend only reads from the buffer of a write.
    info.blockDataBuffer = const_cast<char*>(reinterpret_cast<const char*>(data));
    info.bufferSize = dataSize;
    // The bucket is taken from the map, the same source reads use, so the data lands where a later
    // read looks for it.
    info.bucketNum = map->GetBlockBucketNum(blockId);
    // The layout version comes from the caller, not from BlockReadVersion, so the caller decides
    // how the data is written.
    info.snapVersion = snapVersion;
    const BackEndRetCode rv = BackendSS::GetInstance()->WriteObject(m_handle, info);
    if (rv != BACKEND_SUCCESS) {
        SetTaskErrDetail("Write a block failed.");
        DVK_LOG(ERR, LogModule::kSnapStore) << "BackendSS::WriteObject failed. ret=" << rv;
        return FAILURE;
    }
    return SUCCESS;
}

bool Snap::GetBlockSizeFromOtherSnap(boost::uuids::uuid blockSnapID, boost::uuids::uuid diskId, uint64_t blockId,
                                     uint64_t& blockSize) const
{
    bool isNext = false;
    // NeighbourMapNaming returns the map of a loaded neighbour that names blockSnapID for this
    // block and sets isNext when that neighbour is the next snap. The tests show the next snap is
    // tried first and a neighbour with too few blocks is passed over.
    const BlockMap* map = m_neighbours.NeighbourMapNaming(blockSnapID, diskId, blockId, isNext);
    // With no such neighbour, blockSize keeps whatever the caller put in it.
    if (map == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "cannot find refrence snap";
        return false;
    }
    blockSize = map->GetBlockSize(blockId);
    DVK_LOG(DEBUG, LogModule::kSnapStore)
        << (isNext ? "This block is refrenced by next snap, get block real size from next "
                     "snap.blockSize = "
                   : "This block is refrenced by prev snap, get block real size from prev "
                     "snap,blockSize = ")
        << blockSize;
    return true;
}

// Adds to writtenSize and writtenBlockSize rather than resetting them. Two calls on a snap that
// wrote one 2000-byte block give 2000/1 and then 4000/2.
bool Snap::GetCurrentSnapBlocksWrittenTotalSize(uint64_t& writtenSize, uint64_t& writtenBlockSize)
{
    // A snap without disks fails and leaves both totals as given.
    if (m_disksMap.empty()) {
        SetTaskErrDetail("this snap has no diskmap");
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "this snap has no diskmap,            GetCurrentSnapBlocksWrittenTotalSize failed.";
        return false;
    }
    for (const auto& disk : m_disksMap) {
        const BlockMap& map = *disk.second;
        for (uint64_t index = 0; index < map._GetNBlocks(); ++index) {
            // ShouldDeleteBlock with a nil snap id picks the blocks that count as written here. In
            // the tests only blocks whose object no loaded neighbour names are counted, and a zero
            // block is not.
            if (ShouldDeleteBlock(disk.first, index, boost::uuids::uuid())) {
                writtenSize += map.GetBlockSize(index);
                ++writtenBlockSize;
            } else {
                DVK_LOG(DEBUG, LogModule::kSnapStore)
                    << "Not written by this snap: block " << index << " of disk " << disk.first;
            }
        }
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore)
        << "Written by this snap: " << writtenSize << " bytes in " << writtenBlockSize << " blocks";
    return true;
}

SnapStoreRetCode Snap::GetLostIndexBlockIDs(LostBlockLists& lostBlocks, const SnapIndexByName& snapIndexByName)
{
    const boost::uuids::uuid zero = ZeroBlockSnapId();
    for (const auto& disk : m_disksMap) {
        BlockMap& map = *disk.second;
        // zeroAndCurrent and indexFound only feed the log line below.
        uint64_t zeroAndCurrent = 0;
        uint64_t indexFound = 0;
        std::list<uint64_t> lost;
        // The disk's mutex is held across the whole scan because UpdateBlockSnapIndex changes the
        // map in place.
        const std::lock_guard<std::mutex> lock(DiskMutex(disk.first));
        for (uint64_t index = 0; index < map._GetNBlocks(); ++index) {
            const boost::uuids::uuid owner = map.GetBlockSnap(index);
            // Zero, own and nil owners need no chain index; they are skipped and keep the index
            // they had.
            if (owner == zero || owner == m_snapId || owner.is_nil()) {
                ++zeroAndCurrent;
                continue;
            }
            // Owners are matched by their string form, and a hit stores that chain index in the
            // block's element.
            const auto known = snapIndexByName.find(boost::uuids::to_string(owner));
            if (known != snapIndexByName.end()) {
                map.UpdateBlockSnapIndex(index, static_cast<uint32_t>(known->second));
                ++indexFound;
            } else {
                lost.push_back(index);
            }
        }
        const size_t lostCount = lost.size();
        // An entry is written only when the disk has lost blocks, and it then replaces any old
        // list for that disk. Other keys, and disks with no lost blocks, keep what the caller
        // passed, e.g. {kDisk:{99}, other:{1}} with block 4 lost becomes {kDisk:{4}, other:{1}}.
        if (!lost.empty()) {
            lostBlocks[disk.first] = std::move(lost);
        }
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << " GetInitBlockIDs-snapID: " << m_snapId << " zeroAndcur " << zeroAndCurrent << " preExist " << indexFound
            << " preLost " << lostCount;
    }
    // SUCCESS is returned even when blocks are lost; callers learn of them only from lostBlocks.
    return SUCCESS;
}
