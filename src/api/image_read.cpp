// Reading whole blocks, runs of blocks and byte ranges of an opened image.
// Every read resolves the handle to the image's read-side snap once, holds
// its own reference to it, and takes no lock of its own: the registry's
// mutex covers only the lookup, so reads through any number of handles and
// threads go to storage side by side.
#include "image_read.h"

#include "api_defs.h"
#include "block_format.h"
#include "block_info.h"
#include "config_reader.h"
#include "disk_lookup.h"
#include "dvk_image_handle.h"
#include "exception_barrier.h"
#include "fragment_snap.h"
#include "fragment_snap_manager.h"
#include "log_proxy.h"
#include "text_field.h"
#include "timer.h"
#include "uuid_text.h"

#include <boost/uuid/uuid.hpp>

#include <list>

namespace {

// The disk's block count is found by fetching the snap's disk list and letting findDiskBlockCount
// look up diskId in it, whose code is returned as it is; a list that cannot be fetched gives
// EC_VADOZU_GET_DISK_INFO_FAILED.
int diskBlockCount(FragmentSnap& snap, const boost::uuids::uuid& diskId, uint64_t& blockCounts)
{
    std::list<DiskInfo> disks;
    if (snap.GetDisksInfo(disks) != 0) {
        DVK_LOG(ERR, VadozuModule) << "Get disks info failed";
        return EC_VADOZU_GET_DISK_INFO_FAILED;
    }
    return findDiskBlockCount(disks, diskId, blockCounts);
}

int checkIndexBelow(uint64_t blockIndex, uint64_t blockCounts)
{
    // Valid indexes run from 0 to blockCounts - 1. An index equal to the count is refused, so on a
    // six-block disk index 6 gives EC_VADOZU_BLOCK_NOT_EXIST, and a disk of 0 blocks refuses every
    // index.
    if (blockIndex >= blockCounts) {
        DVK_LOG(ERR, VadozuModule) << "Block does not exist, block index = " << blockIndex;
        return EC_VADOZU_BLOCK_NOT_EXIST;
    }
    return 0;
}

// checkBlockIndexValid for a read that has found its snap already: the disk
// id parsed into diskId, and the disk's block count.
int checkReadTarget(FragmentSnap& snap, const char* diskUUID, uint64_t blockIndex, boost::uuids::uuid& diskId,
                    uint64_t& blockCounts)
{
    DVK_LOG(DEBUG, VadozuModule) << "Begin get disk block count.";
    // The id is parsed before the disk list is read, so text that is not a UUID gives
    // EC_VADOZU_INVALID_PARAMETER without touching the snap.
    int result = parseDiskId(diskUUID, diskId);
    if (result == 0) {
        result = diskBlockCount(snap, diskId, blockCounts);
    }
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "Get disk block number failed, disk uuid = " << TextOrEmpty(diskUUID);
        return result;
    }
    // The index is checked against the count only once the disk is known.
    return checkIndexBelow(blockIndex, blockCounts);
}

// The code of a failed read of the read-side snap: a block that did not
// come back as its block map records it (BACKEND_CRC_ERROR) is told apart
// from a read that failed.
int readFailureCode(int result)
{
    return result == BACKEND_CRC_ERROR ? EC_VADOZU_GET_BLOCK_CRC_FAILED : EC_VADOZU_ERR_FAILED;
}

// One whole block into `buffer`, which holds `length` bytes; realSize is
// set only on success.
int readWholeBlock(FragmentSnap& snap, const boost::uuids::uuid& diskId, uint64_t blockIndex, char* buffer,
                   uint32_t length, uint32_t& realSize)
{
    // The record points the read at the caller's buffer and its length; ReadBlock fills that
    // buffer in place and reports the size it wrote in blockRealSize.
    BlockInfo record;
    record.blockId = blockIndex;
    record.blockDataBuffer = buffer;
    record.bufferSize = length;
    const int result = snap.ReadBlock(diskId, record);
    // A block never backed up gets its own code, EC_VADOZU_BLOCK_NOT_BACKEDUP, and is logged only
    // at debug level.
    if (result == BACKEND_BLOCK_NOT_BACKEDUP) {
        DVK_LOG(DEBUG, VadozuModule) << "the block " << blockIndex << " is not buckuped ";
        return EC_VADOZU_BLOCK_NOT_BACKEDUP;
    }
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "Read block failed, ret " << result;
        return readFailureCode(result);
    }
    // realSize stays unchanged on any failure.
    realSize = record.blockRealSize;
    return 0;
}

// What dvkReadBlock and the first block of dvkReadBlocks check, in order:
// the record, the handle and its image, the disk and the index.
int resolveBlockRead(dvkHandle handle, const char* diskUUID, uint64_t blockIndex, const dvkBlockInfo* blockInfo,
                     std::shared_ptr<FragmentSnap>& snap, boost::uuids::uuid& diskId, uint64_t& blockCounts)
{
    // The record is checked before the handle, so a null record, or a record with a null buffer,
    // gives EC_VADOZU_NULL_POINTER whatever the handle is.
    if (blockInfo == nullptr || blockInfo->blockBuff == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    int result = getFragmentSnapAndCheckHandle(handle, snap);
    if (result != 0) {
        return result;
    }
    // diskId and blockCounts come back filled in for the caller; readBlocks uses the count to know
    // how many blocks follow the first.
    result = checkReadTarget(*snap, diskUUID, blockIndex, diskId, blockCounts);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "check param failed when read block, ret " << result;
    }
    return result;
}

// The handle's read-side snap from the registry, each failure logged with
// its own reason.
int lookupFragmentSnap(dvkHandle handle, std::shared_ptr<FragmentSnap>& fragmentSnap)
{
    // The handle is checked before it is cast to dvkImageHandle below, so a handle rejected here
    // is never dereferenced.
    const int result = checkHandleParam(handle);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "check handle param failed.";
        return result;
    }
    CFragmentSnapManagerForVADOZU* registry = CFragmentSnapManagerForVADOZU::GetInstance();
    if (registry == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "get CFragmentSnapManagerForVADOZU instance null pointer.";
        return EC_VADOZU_NULL_POINTER;
    }
    const dvkImageHandle* imageHandle = static_cast<const dvkImageHandle*>(handle);
    // The snap is looked up by the handle's full path and snap id with DEFAULT_SNAP; an empty
    // pointer, meaning the registry returned no snap, is reported as EC_VADOZU_NULL_POINTER.
    std::shared_ptr<FragmentSnap> snap = registry->GetFragmentSnap(imageHandle->fullPath, imageHandle->snapId,
                                                                   DEFAULT_SNAP);
    if (!snap) {
        DVK_LOG(ERR, VadozuModule) << "get FragmentSnap null pointer.";
        return EC_VADOZU_NULL_POINTER;
    }
    // fragmentSnap is written only on success and is left as passed on every failure.
    fragmentSnap = std::move(snap);
    return 0;
}

}  // namespace

int parseDiskId(const char* diskUUID, boost::uuids::uuid& diskId)
{
    // Any nonzero result of strToUUID becomes EC_VADOZU_INVALID_PARAMETER; diskId is usable only
    // when this returns 0.
    if (strToUUID(diskUUID, diskId) != 0) {
        DVK_LOG(ERR, VadozuModule) << "invalid disk UUID.";
        return EC_VADOZU_INVALID_PARAMETER;
    }
    return 0;
}

int getFragmentSnapAndCheckHandle(dvkHandle handle, std::shared_ptr<FragmentSnap>& fragmentSnap)
{
    const int result = lookupFragmentSnap(handle, fragmentSnap);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "get FragmentSnap failed.";
    }
    return result;
}

// This does what checkReadTarget does but resolves the snap itself; the id is parsed before the
// handle is looked up, so a bad id is reported even when the handle is also bad.
int getDiskBlockCounts(dvkHandle handle, const char* diskUUID, uint64_t& blockCounts)
{
    DVK_LOG(DEBUG, VadozuModule) << "Begin get disk block count.";
    boost::uuids::uuid diskId;
    const int result = parseDiskId(diskUUID, diskId);
    if (result != 0) {
        return result;
    }
    std::shared_ptr<FragmentSnap> snap;
    // Any lookup failure is returned as EC_VADOZU_NULL_POINTER, whatever code it carried.
    if (getFragmentSnapAndCheckHandle(handle, snap) != 0) {
        return EC_VADOZU_NULL_POINTER;
    }
    return diskBlockCount(*snap, diskId, blockCounts);
}

// This is the disk and index check for callers that hold only a handle: it gives the same codes as
// checkReadTarget, except that lookup failures arrive as EC_VADOZU_NULL_POINTER.
int checkBlockIndexValid(dvkHandle handle, const char* diskUUID, uint64_t blockIndex)
{
    uint64_t blockCounts = 0;
    const int result = getDiskBlockCounts(handle, diskUUID, blockCounts);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "Get disk block number failed, disk uuid = " << TextOrEmpty(diskUUID);
        return result;
    }
    return checkIndexBelow(blockIndex, blockCounts);
}

namespace {

int readBlock(dvkHandle handle, char* diskUUID, unsigned long long blockIndex, dvkBlockInfo* blockInfo)
{
    DVK_LOG(DEBUG, VadozuModule) << "Begin Read block .";
    std::shared_ptr<FragmentSnap> snap;
    boost::uuids::uuid diskId;
    uint64_t blockCounts = 0;
    int result = resolveBlockRead(handle, diskUUID, blockIndex, blockInfo, snap, diskId, blockCounts);
    if (result != 0) {
        return result;
    }
    uint32_t realSize = 0;
    // The whole caller buffer and its stated length are handed to the read.
    result = readWholeBlock(*snap, diskId, blockIndex, blockInfo->blockBuff, blockInfo->buffLength, realSize);
    if (result != 0) {
        return result;
    }
    // realSize and blockCount are written only on success; on failure the caller's record keeps
    // its values.
    blockInfo->realSize = realSize;
    blockInfo->blockCount = 1;
    DVK_LOG(TRACE, VadozuModule) << "Read block succ.";
    return 0;
}

int readBlocks(dvkHandle handle, char* diskUUID, unsigned long long blockIndex, unsigned int blockCount,
               dvkBlockInfo* blockInfo)
{
    DVK_LOG(TRACE, VadozuModule) << "Begin read blocks.";
    if (blockInfo == nullptr || blockInfo->blockBuff == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    // When no blocks are asked for, the call succeeds before the handle, the disk or the buffer
    // length are checked: realSize becomes 0 and blockCount keeps what the caller put there.
    if (blockCount == 0) {
        blockInfo->realSize = 0;
        DVK_LOG(TRACE, VadozuModule) << "Read blocks succ, get count = " << blockInfo->blockCount;
        return 0;
    }
    // Each block fills a whole slot of the buffer; a buffer without room for
    // one slot could only be overrun.
    if (blockInfo->buffLength < kBlockSize) {
        DVK_LOG(ERR, VadozuModule) << "buffer length " << blockInfo->buffLength << " is less than one block.";
        return EC_VADOZU_INVALID_PARAMETER;
    }
    std::shared_ptr<FragmentSnap> snap;
    boost::uuids::uuid diskId;
    uint64_t blockCounts = 0;
    int result = resolveBlockRead(handle, diskUUID, blockIndex, blockInfo, snap, diskId, blockCounts);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "Read block failed, disk uuid = " << TextOrEmpty(diskUUID)
                                   << ", block index = " << blockIndex;
        return result;
    }
    // The first index was found below the count, so the blocks left on the
    // disk are counted without overflow.
    const uint64_t blocksLeft = blockCounts - blockIndex;
    // roomLeft is at least kBlockSize at every read: the length check above covers the first read
    // and the test after each read covers the rest, so the subtraction below never wraps.
    uint64_t roomLeft = blockInfo->buffLength;
    uint64_t totalSize = 0;
    uint32_t realSize = 0;
    for (unsigned int i = 0; i < blockCount; ++i) {
        // Reaching the end of the disk ends the run with success and the blocks read so far. On a
        // six-block disk, index 3 with blockCount 10 gives blocksLeft 3, reads blocks 3, 4 and 5,
        // and returns 0 with blockCount 3.
        if (i >= blocksLeft) {
            blockInfo->blockCount = i;
            blockInfo->realSize = totalSize;
            DVK_LOG(TRACE, VadozuModule) << "Read blocks finish, get count = " << i;
            return 0;
        }
        // Slot i starts i whole blocks into the buffer; the product is taken in 64 bits, so a
        // large i cannot overflow it.
        char* slot = blockInfo->blockBuff + static_cast<uint64_t>(i) * kBlockSize;
        // Each read is given exactly one block of room, whatever the block's real size, so slots
        // never overlap.
        result = readWholeBlock(*snap, diskId, blockIndex + i, slot, kBlockSize, realSize);
        if (result != 0) {
            DVK_LOG(ERR, VadozuModule) << "Read block failed, disk uuid = " << TextOrEmpty(diskUUID)
                                       << ", block index = " << blockIndex + i;
            // Blocks before this one were read: the count says how many,
            // the size is the last block's alone.
            if (i > 0) {
                blockInfo->blockCount = i;
            }
            return result;
        }
        // realSize is stored after every block, so a later failure leaves it holding the size of
        // the last good block.
        blockInfo->realSize = realSize;
        totalSize += realSize;
        roomLeft -= kBlockSize;
        // When the buffer cannot take another slot but more blocks are wanted, the run stops with
        // EC_VADOZU_READ_NOT_FINISH and the counts so far. For a buffLength of 2.5 blocks and
        // blockCount 4, 1.5 blocks of room remain after block 0 and half a block after block 1, so
        // the call returns with blockCount 2. With blockCount 2 the same buffer ends normally.
        if (roomLeft < kBlockSize && i + 1 < blockCount) {
            blockInfo->blockCount = i + 1;
            blockInfo->realSize = totalSize;
            DVK_LOG(TRACE, VadozuModule) << "Read blocks not finish, get block count = " << i + 1;
            return EC_VADOZU_READ_NOT_FINISH;
        }
    }
    // Every block asked for was read: blockCount is the number asked for and realSize the sum of
    // their sizes.
    blockInfo->blockCount = blockCount;
    blockInfo->realSize = totalSize;
    DVK_LOG(TRACE, VadozuModule) << "Read blocks succ, get count = " << blockCount;
    return 0;
}

int readRange(dvkHandle handle, char* diskUUID, unsigned long long offset, char* buffer, unsigned int bufferLength,
              unsigned int* readLength)
{
    // A zero bufferLength gets the same code; refusing it also keeps offset + bufferLength - 1
    // below from naming the byte before offset.
    if (diskUUID == nullptr || buffer == nullptr || readLength == nullptr || bufferLength == 0) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    DVK_LOG(DEBUG, VadozuModule) << "begin diskUUID=" << diskUUID << ", offset=" << offset
                                 << ", bufferLength=" << bufferLength;
    // Any nonzero value of General/S3UseCachedLoad refuses the read before the handle is looked
    // at.
    if (ConfigReader::getInt("General", "S3UseCachedLoad", true) != 0) {
        DVK_LOG(ERR, VadozuModule) << "config err,s3 cached load do not support dvksdk";
        return EC_VADOZU_INVALID_PARAMETER;
    }
    // The timer is started before the lookup, so the logged durations cover the whole read.
    const TXC::Timer timer;
    std::shared_ptr<FragmentSnap> snap;
    int result = getFragmentSnapAndCheckHandle(handle, snap);
    if (result != 0) {
        return result;
    }
    const uint64_t blockIndex = offset >> kBlockShift;
    // The range must lie within one block: the block of its last byte, offset + bufferLength - 1,
    // must equal the block of its first. A range that starts on the last byte of block 0 with
    // bufferLength 2 ends in block 1 and is refused.
    if (blockIndex != (offset + bufferLength - 1) >> kBlockShift) {
        DVK_LOG(ERR, VadozuModule) << "offset is invalid.offset=" << offset << ", bufferLength=" << bufferLength;
        return EC_VADOZU_INVALID_PARAMETER;
    }
    boost::uuids::uuid diskId;
    uint64_t blockCounts = 0;
    result = checkReadTarget(*snap, diskUUID, blockIndex, diskId, blockCounts);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "check param failed when read block, ret " << result;
        return result;
    }
    BlockInfo record;
    // The record marks an offset read and carries the place inside the block, offset &
    // kBlockOffsetMask; the single-block check above keeps that place plus bufferLength inside the
    // block.
    record.isOffsetRead = true;
    record.blockId = blockIndex;
    record.bufferSize = bufferLength;
    record.blockDataBuffer = buffer;
    record.offset = static_cast<uint32_t>(offset & kBlockOffsetMask);
    result = snap->ReadBlock(diskId, record);
    if (result == BACKEND_BLOCK_NOT_BACKEDUP) {
        DVK_LOG(TRACE, VadozuModule) << "end, the block " << blockIndex << " is not buckuped "
                                     << ", duration=" << timer.Duration();
        return EC_VADOZU_BLOCK_NOT_BACKEDUP;
    }
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "Read block failed, ret " << result << ", blockID = " << blockIndex;
        return readFailureCode(result);
    }
    *readLength = record.blockRealSize;
    DVK_LOG(TRACE, VadozuModule) << "End. Read succ.blockID = " << blockIndex << ", duration=" << timer.Duration();
    return 0;
}

}  // namespace

// Each public entry hands its work and its own name to CallNoThrow and returns the code that comes
// back.
int dvkReadBlock(dvkHandle handle, char* diskUUID, unsigned long long blockIndex, dvkBlockInfo* blockInfo)
{
    return CallNoThrow(__func__, [&] { return readBlock(handle, diskUUID, blockIndex, blockInfo); });
}

int dvkReadBlocks(dvkHandle handle, char* diskUUID, unsigned long long blockIndex, unsigned int blockCount,
                  dvkBlockInfo* blockInfo)
{
    return CallNoThrow(__func__, [&] { return readBlocks(handle, diskUUID, blockIndex, blockCount, blockInfo); });
}

int dvkRead(dvkHandle handle, char* diskUUID, unsigned long long offset, char* buffer, unsigned int bufferLength,
            unsigned int* readLength)
{
    return CallNoThrow(__func__, [&] { return readRange(handle, diskUUID, offset, buffer, bufferLength, readLength); });
}
