// Block writes of the storage service: the block turned into its stored form
// and written as one object.
#include "file_system_ss.h"
#include "file_system_ss_constants.h"
#include "log_proxy.h"
#include "object_id.h"
#include "scratch_buffer.h"
#include "securec.h"
#include "timer.h"

#include <lz4.h>

EngineRetCode FileSystemSS::Write(int32_t handle, BlockInfo& blockInfo)
{
    const std::shared_ptr<HandleInfo> info = FindHandle(handle);
    if (!info) {
        return FS_INVALID_HANDLE;
    }
    const ID id(blockInfo.blockName);
    DVK_LOG(TRACE, MODULE_NAME_FILESYSTEMSS) << "before bufSize is " << blockInfo.bufferSize;
    const char* data = blockInfo.blockDataBuffer;
    uint32_t bufSize = blockInfo.bufferSize;
    // Declared at function scope because `data` may point into its buffer up until the object
    // write near the end.
    ScratchBuffer compressed;
    if (info->compress) {
        // Compressed writes need the snap version to choose between the fragment form and the
        // whole-buffer form, so an unset one is refused before any allocation.
        if (blockInfo.snapVersion == kSnapVersionUnset) {
            DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "snap version has an exception";
            return ENGINE_STATUS_FAILURE;
        }
        // LZ4_COMPRESSBOUND gives the worst-case output size and is zero for inputs above LZ4's
        // input limit; that case is caught next.
        const uint32_t bound = LZ4_COMPRESSBOUND(bufSize);
        if (bound == 0) {
            DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "too large to compress, bufSize is " << bufSize;
            return ENGINE_STATUS_FAILURE;
        }
        char* out = compressed.Acquire(bound);
        if (out == nullptr) {
            DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "compressed bufSize is " << bufSize;
            return ENGINE_STATUS_ALLOC_FAILED;
        }
        // From kFirstFragmentSnapVersion on, the block is compressed fragment by fragment, and the
        // fragment routine chooses `data` itself: either `out` or the unchanged block. Older
        // versions get one LZ4 stream over the whole buffer.
        if (blockInfo.snapVersion >= kFirstFragmentSnapVersion) {
            if (FragmentWriteForCompress(blockInfo, out, data) != ENGINE_STATUS_SUCCESS) {
                DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "write fragment has an exception";
                return ENGINE_STATUS_FAILURE;
            }
            // The fragment routine leaves the stored length in blockRealSize; it becomes the size
            // to write here and is then overwritten by the written count below.
            bufSize = blockInfo.blockRealSize;
        } else {
            const int size = LZ4_compress_default(data, out, static_cast<int>(bufSize), static_cast<int>(bound));
            if (size <= 0) {
                DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "LZ4_compress_default failed, bufSize is " << bufSize;
                return ENGINE_STATUS_FAILURE;
            }
            data = out;
            bufSize = static_cast<uint32_t>(size);
            DVK_LOG(TRACE, MODULE_NAME_FILESYSTEMSS) << "compressed bufSize is " << bufSize;
        }
    }

    const TXC::Timer timer;
    // A missing object counts as zero bytes written, so it ends in the same failure branch as a
    // short write.
    const TXC::SharedStorageObj object = BlockObject(*info, id, blockInfo.bucketNum);
    const size_t res = object ? object->Write(data, bufSize, blockInfo.useVpp) : 0;
    const int64_t ms = timer.Duration();
    DVK_LOG(TRACE, MODULE_NAME_FILESYSTEMSS) << "after bufSize is " << bufSize;
    // Size and time are recorded before the check, so failed and short writes also enter the
    // handle's statistics.
    blockInfo.blockRealSize = static_cast<uint32_t>(res);
    info->tempGuiStats.AddWrite(res, ms);
    if (!object || res != bufSize) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS)
            << "Write file[" << id.c_str << "] failed. bufSize =" << bufSize << " res=" << res
            << " name=" << blockInfo.blockName << " bucketNum=" << unsigned{blockInfo.bucketNum};
        // A missing object and a short write both answer FS_INVALID_HANDLE.
        return FS_INVALID_HANDLE;
    }
    DVK_LOG(TRACE, MODULE_NAME_FILESYSTEMSS) << "Written size " << res << ", time: " << ms;
    return ENGINE_STATUS_SUCCESS;
}

// Requires a buffer of exactly kBlockSize. Each fragment is compressed at the running end `total`
// of the output; one whose output exceeds kFragmentSize is marked raw and given a slot of
// kFragmentSize. For example, if fragment 0 compresses to 300 bytes and fragment 1 does not
// compress, position[1] is 300 and position[2] is 300 + kFragmentSize. `objectData` is set to the
// stored form and blockRealSize to `total`.
EngineRetCode FileSystemSS::FragmentWriteForCompress(BlockInfo& blockInfo, char* compressBuf,
                                                     const char*& objectData)
{
    if (blockInfo.bufferSize != kBlockSize) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "size has an exception, bufSize is " << blockInfo.bufferSize;
        return ENGINE_STATUS_FAILURE;
    }
    uint32_t partSize[kFragmentCount] = {};
    uint32_t position[kFragmentCount] = {};
    bool raw[kFragmentCount] = {};
    uint32_t total = 0;
    uint32_t rawParts = 0;
    for (uint32_t i = 0; i < kFragmentCount; ++i) {
        // Three parts of at most one fragment end at 3 MiB, so the last
        // output ends within kBlockBound.
        const int size = LZ4_compress_default(blockInfo.blockDataBuffer + i * kFragmentSize, compressBuf + total,
                                              static_cast<int>(kFragmentSize), static_cast<int>(kFragmentBound));
        DVK_LOG(DEBUG, MODULE_NAME_FILESYSTEMSS) << "compressed bufSize is " << size;
        if (size <= 0) {
            DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "LZ4_compress_default failed for fragment " << i;
            return ENGINE_STATUS_FAILURE;
        }
        // An output of exactly one fragment stays compressed.
        raw[i] = static_cast<uint32_t>(size) > kFragmentSize;
        rawParts += raw[i] ? 1 : 0;
        partSize[i] = raw[i] ? kFragmentSize : static_cast<uint32_t>(size);
        position[i] = total;
        total += partSize[i];
    }
    // When every part is raw, the copies are skipped and the caller's block is written in place;
    // `total` is then kFragmentCount times kFragmentSize.
    if (rawParts == kFragmentCount) {
        // Nothing compresses: the object is the block itself.
        objectData = blockInfo.blockDataBuffer;
    } else {
        // Raw parts go in last: a longer output may have run into the next
        // part's place, which that part's own output has taken since.
        for (uint32_t i = 0; i < kFragmentCount; ++i) {
            if (raw[i] &&
                memcpy_s(compressBuf + position[i], kFragmentSize, blockInfo.blockDataBuffer + i * kFragmentSize,
                         kFragmentSize) != BC_EOK) {
                DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "memcpy_s failed";
            }
        }
        objectData = compressBuf;
    }
    // Only the first three part sizes go into the record, and a raw part's size is kFragmentSize.
    blockInfo.blockRealSize = total;
    blockInfo.blockPart0RealSize = partSize[0];
    blockInfo.blockPart1RealSize = partSize[1];
    blockInfo.blockPart2RealSize = partSize[2];
    return ENGINE_STATUS_SUCCESS;
}
