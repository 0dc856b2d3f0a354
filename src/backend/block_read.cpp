// Block reads of the storage service: the dispatch by stored form, the plain
// form with its zero-block marker, and the whole-block LZ4 form.
#include "file_system_ss.h"
#include "file_system_ss_constants.h"
#include "log_proxy.h"
#include "mem_guard.h"
#include "object_id.h"
#include "read_result.h"
#include "securec.h"
#include "timer.h"

#include <lz4.h>

#include <cerrno>
#include <cstring>

EngineRetCode FileSystemSS::Read(int32_t handle, BlockInfo& blockInfo)
{
    const std::shared_ptr<HandleInfo> info = FindHandle(handle);
    if (!info) {
        return FS_INVALID_HANDLE;
    }
    if (!info->compress) {
        return ReadUnCompress(blockInfo, info);
    }
    if (blockInfo.snapVersion < kFirstFragmentSnapVersion) {
        return ReadCompress(blockInfo, info);
    }
    if (blockInfo.snapVersion == kSnapVersionUnset) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "the snap version not support.";
        return ENGINE_STATUS_FAILURE;
    }
    return FragmentReadForCompress(blockInfo, info);
}

size_t FileSystemSS::ReadObject(const HandleInfo& info, const ID& id, BlockInfo& blockInfo, bool cached,
                                size_t offset, char* buffer, size_t size)
{
    const TXC::SharedStorageObj object = BlockObject(info, id, blockInfo.bucketNum);
    if (!object) {
        return 0;
    }
    return cached ? object->Read(buffer, size, blockInfo.useVpp)
                  : object->ReadNoCache(offset, buffer, size, blockInfo.useVpp);
}

EngineRetCode FileSystemSS::ReadUnCompress(BlockInfo& blockInfo, const std::shared_ptr<HandleInfo>& info)
{
    const ID id(blockInfo.blockName);
    const TXC::Timer timer;
    const size_t res = ReadObject(*info, id, blockInfo, m_isUseS3CachedLoad, blockInfo.offset,
                                  blockInfo.blockDataBuffer, blockInfo.bufferSize);
    blockInfo.blockRealSize = static_cast<uint32_t>(res);
    info->tempGuiStats.AddRead(res, timer.Duration());
    if (IsZeroBlockObject(*info, id, blockInfo, res)) {
        if (blockInfo.bufferSize != 0) {
            memset_s(blockInfo.blockDataBuffer, blockInfo.bufferSize, 0, blockInfo.bufferSize);
        }
        blockInfo.blockRealSize = kZeroBlockMarkerSize;
        return ENGINE_STATUS_SUCCESS;
    }
    if (res != 0) {
        // A shorter object is accepted: the rest of the buffer stays as it was.
        DVK_LOG(DEBUG, MODULE_NAME_FILESYSTEMSS) << "Read file[" << id.c_str << "] success.";
        return ENGINE_STATUS_SUCCESS;
    }
    DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS)
        << " size=" << blockInfo.bufferSize << " res=" << res << " name=" << blockInfo.blockName
        << " bucketNum=" << unsigned{blockInfo.bucketNum};
    return FS_GENERAL_ERROR;
}

bool FileSystemSS::IsZeroBlockObject(const HandleInfo& info, const ID& id, BlockInfo& blockInfo, size_t res) const
{
    const char* data = blockInfo.blockDataBuffer;
    if (res == kZeroBlockMarkerSize && memcmp(data, kZeroBlockMarker, kZeroBlockMarkerSize) == 0) {
        return true;
    }
    // A read that saw only part of the object, or nothing of it, may have
    // missed the marker: it ends at byte 128, or lies wholly within the first
    // 128 bytes and matches them, or starts beyond them. Only such reads cost
    // one more read of the object's start; no read of block data does.
    const size_t start = m_isUseS3CachedLoad ? 0 : blockInfo.offset;
    const bool maybeMarker =
        res == 0 ? start >= kZeroBlockMarkerSize
                 : start + res <= kZeroBlockMarkerSize && memcmp(data, kZeroBlockMarker + start, res) == 0 &&
                       (res == blockInfo.bufferSize || start + res == kZeroBlockMarkerSize);
    if (!maybeMarker) {
        return false;
    }
    char head[kZeroBlockMarkerSize + 1];
    bool useVpp = false;
    const TXC::SharedStorageObj object = BlockObject(info, id, blockInfo.bucketNum);
    return object && object->ReadNoCache(0, head, sizeof(head), useVpp) == kZeroBlockMarkerSize &&
           memcmp(head, kZeroBlockMarker, kZeroBlockMarkerSize) == 0;
}

EngineRetCode FileSystemSS::ReadCompress(BlockInfo& blockInfo, const std::shared_ptr<HandleInfo>& info)
{
    if (blockInfo.isOffsetRead) {
        return ReadCompressRange(blockInfo, info);
    }
    const uint32_t bound = LZ4_COMPRESSBOUND(blockInfo.bufferSize);
    MemGuard guard;
    char* stored = bound != 0 ? guard.MallocMemBlock(m_isUseMemPool, bound) : nullptr;
    if (stored == nullptr) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "Memory allocated failed.";
        return ENGINE_STATUS_ALLOC_FAILED;
    }
    const ID id(blockInfo.blockName);
    const TXC::Timer timer;
    const size_t res = ReadObject(*info, id, blockInfo, m_isUseS3CachedLoad, blockInfo.offset, stored, bound);
    blockInfo.blockRealSize = static_cast<uint32_t>(res);
    info->tempGuiStats.AddRead(res, timer.Duration());

    // Straight into the caller's buffer.
    const int decompressed = LZ4_decompress_safe(stored, blockInfo.blockDataBuffer, static_cast<int>(res),
                                                 static_cast<int>(blockInfo.bufferSize));
    if (decompressed < 0 && res == blockInfo.bufferSize) {
        // Not LZ4 data but exactly a block's size: the object is the block.
        const errno_t copied = memcpy_s(blockInfo.blockDataBuffer, blockInfo.bufferSize, stored, res);
        if (copied != BC_EOK) {
            DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << " ret: " << copied;
            return FS_GENERAL_ERROR;
        }
        return ENGINE_STATUS_SUCCESS;
    }
    return check_read_result(static_cast<uint64_t>(static_cast<int64_t>(decompressed)), blockInfo, id.c_str);
}

EngineRetCode FileSystemSS::ReadCompressRange(BlockInfo& blockInfo, const std::shared_ptr<HandleInfo>& info)
{
    if (!IsRangeInBlock(blockInfo.offset, blockInfo.bufferSize)) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "size has an exception, bufSize is " << blockInfo.bufferSize;
        return ENGINE_STATUS_FAILURE;
    }
    // The LZ4 block can only be undone whole: the whole object is read and
    // decompressed aside, and the range copied out of it.
    MemGuard storedGuard;
    MemGuard blockGuard;
    if (!MemGuard::MallocMemBlocks(m_isUseMemPool, storedGuard, kBlockBound, blockGuard, kBlockSize)) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "Memory allocated failed.";
        return ENGINE_STATUS_ALLOC_FAILED;
    }
    const ID id(blockInfo.blockName);
    const TXC::Timer timer;
    const size_t res = ReadObject(*info, id, blockInfo, m_isUseS3CachedLoad, 0, storedGuard.Buffer(), kBlockBound);
    blockInfo.blockRealSize = static_cast<uint32_t>(res);
    info->tempGuiStats.AddRead(res, timer.Duration());

    const char* block = blockGuard.Buffer();
    int size = LZ4_decompress_safe(storedGuard.Buffer(), blockGuard.Buffer(), static_cast<int>(res),
                                   static_cast<int>(kBlockSize));
    if (size < 0 && res == kBlockSize) {
        block = storedGuard.Buffer();  // not LZ4 data: the object is the block
        size = static_cast<int>(kBlockSize);
    }
    if (size < 0 || static_cast<uint64_t>(blockInfo.offset) + blockInfo.bufferSize > static_cast<uint64_t>(size)) {
        const int error = errno;
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS)
            << " size=" << blockInfo.bufferSize << " offset=" << blockInfo.offset << " read_res=" << size
            << " blockInfo.blockName=" << blockInfo.blockName << " bucketNum=" << unsigned{blockInfo.bucketNum};
        return ReadFailure(error);
    }
    if (memcpy_s(blockInfo.blockDataBuffer, blockInfo.bufferSize, block + blockInfo.offset, blockInfo.bufferSize) !=
        BC_EOK) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "memcpy_s failed";
        return FS_GENERAL_ERROR;
    }
    DVK_LOG(DEBUG, MODULE_NAME_FILESYSTEMSS) << "Read file[" << id.c_str << "] success.";
    return ENGINE_STATUS_SUCCESS;
}
