// Questions about an image that its handle answers: its id, its disks, and
// the attributes and CRCs of its blocks as the read-side snap records them.
#include "api_defs.h"
#include "block_format.h"
#include "dvk_image_handle.h"
#include "dvksdk.h"
#include "exception_barrier.h"
#include "fragment_snap.h"
#include "fragment_snap_disk.h"
#include "image_read.h"
#include "log_proxy.h"
#include "securec.h"
#include "text_field.h"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cstring>
#include <list>
#include <memory>
#include <vector>

namespace {

// The longest buffer length dvkGetImageUUID takes: 36 characters and a zero.
const unsigned int kMaxUUIDBuffLength = 37;
// A disk's size in MiB is its block count times the block size in MiB.
const unsigned kBlockMiBShift = kBlockShift - 20;

// The attributes go into the caller's entry byte by byte: the caller's
// buffer need not be aligned for the entry, and its reserved bytes stay as
// they are.
void storeAttributes(char* entries, uint64_t index, const BlockAttributes& attributes)
{
    // Only the two flags are set here. The memcpy writes sizeof(out) bytes at entry `index`, and
    // entries lie sizeof(dvkBlockMetaInfo) apart. So entry 2 starts at byte 2 *
    // sizeof(dvkBlockMetaInfo) and the rest of each entry is left untouched.
    dvkBlockAttributes out;
    out.isZeroBlock = attributes.isZeroBlock;
    out.hasDataBlock = attributes.hasDataBlock;
    std::memcpy(entries + index * sizeof(dvkBlockMetaInfo), &out, sizeof(out));
}

// Used by the disk count and disk info queries. It gets the read-side snap through the handle
// check and returns that check's code unchanged; `disks` is filled only when the check passes.
int dvkGetDisksList(dvkHandle handle, std::list<DiskInfo>& disks)
{
    std::shared_ptr<FragmentSnap> snap;
    const int result = getFragmentSnapAndCheckHandle(handle, snap);
    if (result != 0) {
        return result;
    }
    snap->GetDisksInfo(disks);
    return 0;
}

// The checks run in order: a null entry buffer gives EC_VADOZU_NULL_POINTER, then a null count
// gives EC_VADOZU_NO_NEED_GET_META, and only then is the count clamped. A null count is therefore
// reported only for a non-null buffer.
int checkBlocksMetaParam(const char* dvkBlocksMetaBuff, unsigned int buffLength, unsigned int* getBlockCounts)
{
    if (dvkBlocksMetaBuff == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    if (getBlockCounts == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "need not get the meta data.";
        return EC_VADOZU_NO_NEED_GET_META;
    }
    // Integer division keeps whole entries only. A buffLength of two and a half entries clamps a
    // request for 5 down to 2, and a buffLength below one entry clamps any request to 0.
    const unsigned int entries = buffLength / sizeof(dvkBlockMetaInfo);
    if (*getBlockCounts > entries) {
        *getBlockCounts = entries;
    }
    return 0;
}

// The first steps of both attribute queries: the image's read-side snap,
// then the entry buffer and count; `paramMessage` tells the second failure.
int findSnapForBlocksMeta(dvkHandle handle, const char* dvkBlocksMetaBuff, unsigned int buffLength,
                          unsigned int* getBlockCounts, const char* paramMessage, std::shared_ptr<FragmentSnap>& snap)
{
    // The handle is checked before the buffer, so a bad handle's code wins over a null buffer or
    // count.
    int result = getFragmentSnapAndCheckHandle(handle, snap);
    if (result != 0) {
        return result;
    }
    result = checkBlocksMetaParam(dvkBlocksMetaBuff, buffLength, getBlockCounts);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << paramMessage;
    }
    return result;
}

// This is the only query here that works without an open image: a null handle still gets
// kBlockSize.
int getBlockSize(dvkHandle /*handle*/, unsigned int* blockSize)
{
    // The block size is the same for every image: the handle is not looked at.
    if (blockSize == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    *blockSize = kBlockSize;
    return 0;
}

int getImageUUID(dvkHandle handle, char* imageUUIDBuff, unsigned int buffLength)
{
    // The buffer and its length are checked before the handle, so these two codes come back even
    // for a bad handle.
    if (imageUUIDBuff == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    // Lengths from 0 to 37 pass. A length of 0 copies no character and writes only the zero.
    if (buffLength > kMaxUUIDBuffLength) {
        DVK_LOG(ERR, VadozuModule) << "Invalid buffer length params.";
        return EC_VADOZU_INVALID_PARAMETER;
    }
    const int result = checkHandleParam(handle);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "check handle param failed.";
        return result;
    }
    // buffLength counts the characters wanted; the zero comes on top.
    const std::string text = boost::uuids::to_string(static_cast<const dvkImageHandle*>(handle)->snapId);
    (void)strncpy_s(imageUUIDBuff, buffLength + 1, text.c_str(), buffLength);
    return 0;
}

int getDisksCount(dvkHandle handle, unsigned int* getCount)
{
    DVK_LOG(DEBUG, VadozuModule) << "Begin get disk count.";
    if (getCount == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    std::list<DiskInfo> disks;
    // Whatever code the handle check gave is replaced by EC_VADOZU_GET_DISK_INFO_FAILED.
    if (dvkGetDisksList(handle, disks) != 0) {
        DVK_LOG(ERR, VadozuModule) << "get disks info fail.";
        return EC_VADOZU_GET_DISK_INFO_FAILED;
    }
    *getCount = static_cast<unsigned int>(disks.size());
    DVK_LOG(DEBUG, VadozuModule) << "End get disk count.";
    return 0;
}

int getDisksInfo(dvkHandle handle, dvkDiskInfo* disksInfo, unsigned int diskCount, unsigned int* getCount)
{
    if (disksInfo == nullptr || getCount == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    std::list<DiskInfo> disks;
    if (dvkGetDisksList(handle, disks) != 0) {
        DVK_LOG(ERR, VadozuModule) << "get disks info fail.";
        return EC_VADOZU_GET_DISK_INFO_FAILED;
    }
    // Records are filled in the order the snap lists its disks, at most diskCount of them. With
    // diskCount 0 none is filled, getCount becomes 0 and the call still succeeds.
    unsigned int filled = 0;
    for (const DiskInfo& disk : disks) {
        if (filled >= diskCount) {
            break;
        }
        dvkDiskInfo& record = disksInfo[filled];
        // Block count times block size in MiB, done as a shift. With blocks of 2^22 bytes the
        // shift is 2, so 10 blocks give a diskSize of 40.
        record.diskSize = static_cast<unsigned long long>(disk.m_numBlock) << kBlockMiBShift;
        const std::string text = boost::uuids::to_string(disk.m_id);
        (void)strncpy_s(record.diskUUID, sizeof(record.diskUUID), text.c_str(), text.size());
        ++filled;
    }
    *getCount = filled;
    return 0;
}

int getElementSize(dvkHandle handle, unsigned int* elementSize)
{
    DVK_LOG(DEBUG, VadozuModule) << "begin get element size.";
    if (elementSize == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid elementSize input param.";
        return EC_VADOZU_NULL_POINTER;
    }
    std::shared_ptr<FragmentSnap> snap;
    const int result = getFragmentSnapAndCheckHandle(handle, snap);
    if (result != 0) {
        return result;
    }
    *elementSize = snap->GetElementSize();
    DVK_LOG(DEBUG, VadozuModule) << "End. get element size = " << *elementSize;
    return 0;
}

int getBlocksMeta(dvkHandle handle, char* diskUUID, unsigned long long blockIndex, char* dvkBlocksMetaBuff,
                  unsigned int buffLength, unsigned int* getBlockCounts)
{
    DVK_LOG(DEBUG, VadozuModule) << "Begin get block Meta.";
    std::shared_ptr<FragmentSnap> snap;
    int result = findSnapForBlocksMeta(handle, dvkBlocksMetaBuff, buffLength, getBlockCounts,
                                       "check handle param failed.", snap);
    if (result != 0) {
        return result;
    }
    uint64_t blockCounts = 0;
    // The block count comes from the disk named by diskUUID. Its failure code is passed on as it
    // is.
    result = getDiskBlockCounts(handle, diskUUID, blockCounts);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "Get disk block number failed, disk uuid = " << TextOrEmpty(diskUUID);
        return result;
    }
    // This also refuses every index on a disk with no blocks.
    if (blockIndex >= blockCounts) {
        DVK_LOG(ERR, VadozuModule) << "Block does not exist, block index = " << blockIndex;
        return EC_VADOZU_BLOCK_NOT_EXIST;
    }
    boost::uuids::uuid diskId;
    result = parseDiskId(diskUUID, diskId);
    if (result != 0) {
        return result;
    }
    // The index is below the count, so the blocks left are counted without
    // overflow.
    const uint64_t blocksLeft = blockCounts - blockIndex;
    // The loop stops at whichever comes first, the clamped request or the disk's end. A disk of 10
    // blocks read from index 8 with a request of 5 fills 2 entries and reports 2.
    unsigned int n = 0;
    for (; n < *getBlockCounts && n < blocksLeft; ++n) {
        BlockAttributes attributes;
        if (snap->GetBlockAttributes(diskId, blockIndex + n, attributes) != 0) {
            DVK_LOG(ERR, VadozuModule) << "Get disks info failed";
            // Entries already written stay in the buffer, but the caller's count is left at its
            // clamped value, not at the number written.
            return EC_VADOZU_ERR_FAILED;
        }
        storeAttributes(dvkBlocksMetaBuff, n, attributes);
    }
    *getBlockCounts = n;
    DVK_LOG(DEBUG, VadozuModule) << "End get block Meta.";
    return 0;
}

int getBlocksMetaFromBackupStorage(dvkHandle handle, char* diskUUID, unsigned long long blockIndex,
                                   char* dvkBlocksMetaBuff, unsigned int buffLength, char* cacheBuffer,
                                   unsigned int cacheBufferLength, unsigned int* getBlockCounts)
{
    DVK_LOG(DEBUG, VadozuModule) << "Begin get blocks Meta from backup storage.";
    std::shared_ptr<FragmentSnap> snap;
    int result = findSnapForBlocksMeta(handle, dvkBlocksMetaBuff, buffLength, getBlockCounts, "check params failed.",
                                       snap);
    if (result != 0) {
        return result;
    }
    // A null cache buffer is an invalid parameter here, while a null entry buffer is a null
    // pointer. It is checked only after the handle and the entry buffer.
    if (cacheBuffer == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "check cacheBuffer params failed.";
        return EC_VADOZU_INVALID_PARAMETER;
    }
    // A loaded snap's element size is never 0.
    const uint32_t elementSize = snap->GetElementSize();
    // The count is clamped a second time, to the whole elements the cache holds. A cache of 1000
    // bytes with 64-byte elements allows 15 entries.
    if (*getBlockCounts > cacheBufferLength / elementSize) {
        *getBlockCounts = cacheBufferLength / elementSize;
    }
    // The index and the disk id are checked before the zero-count return. A bad index is reported
    // even when no block is wanted.
    result = checkBlockIndexValid(handle, diskUUID, blockIndex);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "cheack block index " << blockIndex << " failed.";
        return result;
    }
    boost::uuids::uuid diskId;
    result = parseDiskId(diskUUID, diskId);
    if (result != 0) {
        return result;
    }
    // No block wanted asks nothing of storage.
    if (*getBlockCounts == 0) {
        DVK_LOG(TRACE, VadozuModule) << "End get blocks Meta from backup storage.";
        return 0;
    }
    // The snap fills whole entries; they go to the caller's buffer without
    // its reserved bytes.
    std::vector<BlockMetaInfo> entries(*getBlockCounts);
    // `count` goes in as the number of entries asked for, and the snap sets how many it filled.
    // Only those are copied and reported, so the answer may be below the request.
    uint32_t count = *getBlockCounts;
    if (snap->GetBlocksAttributes(diskId, blockIndex, entries.data(), cacheBuffer, count) != 0) {
        DVK_LOG(ERR, VadozuModule) << "Get blocks attributes failed";
        return EC_VADOZU_ERR_FAILED;
    }
    for (uint32_t i = 0; i < count; ++i) {
        storeAttributes(dvkBlocksMetaBuff, i, entries[i].blockAttributes);
    }
    *getBlockCounts = count;
    DVK_LOG(TRACE, VadozuModule) << "End get blocks Meta from backup storage.";
    return 0;
}

int getBlockCRC(dvkHandle handle, char* diskUUID, unsigned long long blockIndex, unsigned int* blockCRC)
{
    DVK_LOG(DEBUG, VadozuModule) << "Begin get block CRC.";
    if (blockCRC == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    std::shared_ptr<FragmentSnap> snap;
    int result = getFragmentSnapAndCheckHandle(handle, snap);
    if (result != 0) {
        return result;
    }
    result = checkBlockIndexValid(handle, diskUUID, blockIndex);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "check param failed when get block CRC, ret " << result;
        return result;
    }
    boost::uuids::uuid diskId;
    result = parseDiskId(diskUUID, diskId);
    if (result != 0) {
        return result;
    }
    uint32_t crc = 0;
    // On every failure path `blockCRC` keeps what the caller left in it.
    if (snap->GetBlockSnapCRC(diskId, blockIndex, crc) != 0) {
        DVK_LOG(ERR, VadozuModule) << "GetBlockSnapCRC failed! snapID: "
                                   << static_cast<const dvkImageHandle*>(handle)->snapId;
        return EC_VADOZU_GET_BLOCK_CRC_FAILED;
    }
    *blockCRC = crc;
    DVK_LOG(DEBUG, VadozuModule) << "End get block CRC.";
    return 0;
}

}  // namespace

// Each exported query below hands its body to CallNoThrow under its own function name. The
// argument checks and codes all live in the functions of the anonymous namespace.
int dvkGetBlockSize(dvkHandle handle, unsigned int* blockSize)
{
    return CallNoThrow(__func__, [&] { return getBlockSize(handle, blockSize); });
}

int dvkGetImageUUID(dvkHandle handle, char* imageUUIDBuff, unsigned int buffLength)
{
    return CallNoThrow(__func__, [&] { return getImageUUID(handle, imageUUIDBuff, buffLength); });
}

int dvkGetDisksCount(dvkHandle handle, unsigned int* getCount)
{
    return CallNoThrow(__func__, [&] { return getDisksCount(handle, getCount); });
}

int dvkGetDisksInfo(dvkHandle handle, dvkDiskInfo* disksInfo, unsigned int diskCount, unsigned int* getCount)
{
    return CallNoThrow(__func__, [&] { return getDisksInfo(handle, disksInfo, diskCount, getCount); });
}

int dvkGetElementSize(dvkHandle handle, unsigned int* elementSize)
{
    return CallNoThrow(__func__, [&] { return getElementSize(handle, elementSize); });
}

int dvkGetBlocksMeta(dvkHandle handle, char* diskUUID, unsigned long long blockIndex, char* dvkBlocksMetaBuff,
                     unsigned int buffLength, unsigned int* getBlockCounts)
{
    return CallNoThrow(__func__, [&] {
        return getBlocksMeta(handle, diskUUID, blockIndex, dvkBlocksMetaBuff, buffLength, getBlockCounts);
    });
}

int dvkGetBlocksMetaFromBackupStorage(dvkHandle handle, char* diskUUID, unsigned long long blockIndex,
                                      char* dvkBlocksMetaBuff, unsigned int buffLength, char* cacheBuffer,
                                      unsigned int cacheBufferLength, unsigned int* getBlockCounts)
{
    return CallNoThrow(__func__, [&] {
        // All eight arguments are passed through in their exported order. The caller's cache
        // buffer goes straight on to the snap's attribute read.
        return getBlocksMetaFromBackupStorage(handle, diskUUID, blockIndex, dvkBlocksMetaBuff, buffLength, cacheBuffer,
                                              cacheBufferLength, getBlockCounts);
    });
}

int dvkGetBlockCRC(dvkHandle handle, char* diskUUID, unsigned long long blockIndex, unsigned int* blockCRC)
{
    return CallNoThrow(__func__, [&] { return getBlockCRC(handle, diskUUID, blockIndex, blockCRC); });
}
