// Writing the blocks of a created image.
#include "api_defs.h"
#include "block_format.h"
#include "disk_lookup.h"
#include "dvk_image_handle.h"
#include "dvksdk.h"
#include "exception_barrier.h"
#include "log_proxy.h"
#include "snap_store.h"
#include "uuid_text.h"

#include <boost/uuid/uuid.hpp>

#include <cstring>
#include <list>
#include <memory>
#include <new>

namespace {

// The disk's block count from the image's disk list; the error code when the
// list cannot be had or holds no such disk.
int GetDiskBlockCount(const dvkImageHandle& handle, const boost::uuids::uuid& diskId, uint64_t& blockCount)
{
    std::list<DiskInfo> disks;
    if (handle.snapStore->GetDisksInfo(handle.snapId, disks) != 0) {
        DVK_LOG(ERR, VadozuModule) << "Get disks info failed";
        return EC_VADOZU_GET_DISK_INFO_FAILED;
    }
    return findDiskBlockCount(disks, diskId, blockCount);
}

int writeBlock(dvkHandle handle, char* diskUUID, unsigned long long blockIndex, dvkBlockInfo* blockInfo)
{
    if (blockInfo == nullptr || blockInfo->blockBuff == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    int result = checkHandleParam(handle);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "check handle param failed.";
        return result;
    }
    const dvkImageHandle& imageHandle = *static_cast<const dvkImageHandle*>(handle);
    // A block holds at most kBlockSize bytes; an empty one holds nothing
    // to store.
    if (blockInfo->buffLength == 0 || blockInfo->buffLength > kBlockSize) {
        DVK_LOG(ERR, VadozuModule) << "invalid block length: " << blockInfo->buffLength;
        return EC_VADOZU_INVALID_PARAMETER;
    }
    boost::uuids::uuid diskId;
    if (strToUUID(diskUUID, diskId) != 0) {
        DVK_LOG(ERR, VadozuModule) << "invalid disk UUID.";
        return EC_VADOZU_INVALID_PARAMETER;
    }
    uint64_t blockCount = 0;
    result = GetDiskBlockCount(imageHandle, diskId, blockCount);
    if (result != 0) {
        return result;
    }
    if (blockIndex >= blockCount) {
        DVK_LOG(ERR, VadozuModule) << "Block does not exist, block index = " << blockIndex;
        return EC_VADOZU_BLOCK_NOT_EXIST;
    }

    BlockInfo_S block;
    block.blockId = blockIndex;
    block.bufferSize = blockInfo->buffLength;
    block.blockDataBuffer = blockInfo->blockBuff;
    // The compressed layout stores a block in four parts of a quarter block
    // each, so a shorter block goes down zero-padded to its full size.
    std::unique_ptr<char[]> padded;
    if (imageHandle.snapStore->GetBackendType() == FileSpaceCompressed && block.bufferSize < kBlockSize) {
        padded.reset(new (std::nothrow) char[kBlockSize]());
        if (!padded) {
            DVK_LOG(ERR, VadozuModule) << "Block write failed.";
            return EC_VADOZU_ERR_FAILED;
        }
        memcpy(padded.get(), blockInfo->blockBuff, block.bufferSize);
        block.blockDataBuffer = padded.get();
        block.bufferSize = kBlockSize;
    }
    if (imageHandle.snapStore->WriteBlock(imageHandle.snapId, diskId, block, CleanRanges()) != 0) {
        DVK_LOG(ERR, VadozuModule) << "Block write failed.";
        return EC_VADOZU_ERR_FAILED;
    }
    blockInfo->realSize = kBlockSize;
    blockInfo->blockCount = 1;
    return 0;
}

}  // namespace

int dvkWriteBlock(dvkHandle handle, char* diskUUID, unsigned long long blockIndex, dvkBlockInfo* blockInfo)
{
    return CallNoThrow(__func__, [&] { return writeBlock(handle, diskUUID, blockIndex, blockInfo); });
}
