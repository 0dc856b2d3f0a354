// Reads of the fragment form: the whole block, or a byte range that reads
// and decompresses only the parts of the fragments it touches.
#include "file_system_ss.h"
#include "file_system_ss_constants.h"
#include "log_proxy.h"
#include "mem_guard.h"
#include "object_id.h"
#include "securec.h"
#include "timer.h"

#include <lz4.h>

namespace {

const int kFragment = static_cast<int>(kFragmentSize);

// The stored sizes of the four parts as the block map recorded them. They
// come from storage and are checked before anything is allocated or read:
// each part holds at most one fragment, and together exactly the total.
bool PartSizes(const BlockInfo& blockInfo, uint32_t (&parts)[kFragmentCount])
{
    parts[0] = blockInfo.blockPart0RealSize;
    parts[1] = blockInfo.blockPart1RealSize;
    parts[2] = blockInfo.blockPart2RealSize;
    const uint32_t total = blockInfo.blockRealSize;
    const uint64_t firstThree = static_cast<uint64_t>(parts[0]) + parts[1] + parts[2];
    if (parts[0] > kFragmentSize || parts[1] > kFragmentSize || parts[2] > kFragmentSize || total > kBlockSize ||
        firstThree > total || total - firstThree > kFragmentSize) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS)
            << "part sizes have an exception, part0=" << parts[0] << " part1=" << parts[1] << " part2=" << parts[2]
            << " total=" << total << " name=" << blockInfo.blockName;
        return false;
    }
    parts[3] = static_cast<uint32_t>(total - firstThree);
    return true;
}

// Undoes one stored part into its fragment at `target`: LZ4, or a copy of a
// part that does not decompress and fills a fragment, which is stored raw.
// The fragment's size on success.
int DecodePart(const char* part, uint32_t size, char* target)
{
    int result = LZ4_decompress_safe(part, target, static_cast<int>(size), kFragment);
    if (result < 0 && size == kFragmentSize) {
        if (memcpy_s(target, kFragmentSize, part, kFragmentSize) != BC_EOK) {
            DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "memcpy_s failed";
        }
        result = kFragment;
    }
    return result;
}

// A part that did not turn into its fragment: the object's bytes are not
// the block's.
EngineRetCode PartFailure(const BlockInfo& blockInfo, uint32_t size, int result)
{
    DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << " size=" << size << " iRet=" << result << " name=" << blockInfo.blockName
                                           << " bucketNum=" << unsigned{blockInfo.bucketNum};
    return FS_CRC_ERROR;
}

// A read that got `res` stored bytes where `expected` were recorded. Nothing
// at all is a failed read; any other count is an object of another length
// than the block's.
EngineRetCode WrongReadSize(size_t res, uint32_t expected)
{
    DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "read has an exception, res is " << res << "expected size: " << expected;
    return res == 0 ? FS_INVALID_HANDLE : FS_CRC_ERROR;
}

}  // namespace

EngineRetCode FileSystemSS::FragmentReadForCompress(BlockInfo& blockInfo, const std::shared_ptr<HandleInfo>& info)
{
    if (blockInfo.isOffsetRead) {
        if (!IsRangeInBlock(blockInfo.offset, blockInfo.bufferSize)) {
            DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "size has an exception, bufSize is " << blockInfo.bufferSize;
            return ENGINE_STATUS_FAILURE;
        }
        const uint32_t startIndex = blockInfo.offset / kFragmentSize;
        const uint32_t endIndex = (blockInfo.offset + blockInfo.bufferSize + kFragmentSize - 1) / kFragmentSize;
        const EngineRetCode result = ReadOffsetForCompress(blockInfo, info, startIndex, endIndex);
        if (result != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "read part block failed.";
            return result;
        }
    } else {
        if (blockInfo.bufferSize != kBlockSize) {
            DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "size has an exception, bufSize is " << blockInfo.bufferSize;
            return ENGINE_STATUS_FAILURE;
        }
        const EngineRetCode result = ReadWholeBlockForCompress(blockInfo, info);
        if (result != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "read whole block failed.";
            return result;
        }
    }
    DVK_LOG(TRACE, MODULE_NAME_FILESYSTEMSS) << "Read blockId[" << blockInfo.blockId << "] success.";
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode FileSystemSS::ReadWholeBlockForCompress(BlockInfo& blockInfo, const std::shared_ptr<HandleInfo>& info)
{
    uint32_t parts[kFragmentCount];
    if (!PartSizes(blockInfo, parts)) {
        return FS_GENERAL_ERROR;
    }
    // When every part fills its fragment the object is read straight into
    // the caller's buffer, where the raw parts are in place already; then
    // only one fragment's room is needed aside.
    const bool inPlace = blockInfo.blockRealSize == kBlockSize;
    MemGuard guard;
    char* aside = guard.MallocMemBlock(m_isUseMemPool, inPlace ? kFragmentSize : kBlockSize);
    if (aside == nullptr) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "Memory allocated failed.";
        return ENGINE_STATUS_ALLOC_FAILED;
    }
    char* stored = inPlace ? blockInfo.blockDataBuffer : aside;
    const ID id(blockInfo.blockName);
    const TXC::Timer timer;
    const size_t res = ReadObject(*info, id, blockInfo, m_isUseS3CachedLoad, 0, stored, kBlockSize);
    if (res != blockInfo.blockRealSize) {
        return WrongReadSize(res, blockInfo.blockRealSize);
    }
    info->tempGuiStats.AddRead(res, timer.Duration());

    uint32_t position = 0;
    for (uint32_t i = 0; i < kFragmentCount; ++i) {
        char* fragment = blockInfo.blockDataBuffer + i * kFragmentSize;
        int result = 0;
        if (inPlace) {
            // Only a part that is compressed, to exactly a fragment's size,
            // is decoded aside and copied over its place.
            result = LZ4_decompress_safe(fragment, aside, kFragment, kFragment);
            if (result == kFragment && memcpy_s(fragment, kFragmentSize, aside, kFragmentSize) != BC_EOK) {
                DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "memcpy_s failed";
            }
            result = result < 0 ? kFragment : result;
        } else {
            result = DecodePart(stored + position, parts[i], fragment);
        }
        if (result != kFragment) {
            return PartFailure(blockInfo, parts[i], result);
        }
        position += parts[i];
    }
    DVK_LOG(TRACE, MODULE_NAME_FILESYSTEMSS) << "Read file[" << id.c_str << "] success.";
    return ENGINE_STATUS_SUCCESS;
}

void FileSystemSS::GetFragmentBufferSize(uint32_t startIndex, uint32_t endIndex, uint32_t totalSize, uint32_t offset,
                                         uint32_t (&fragmentBufferSize)[kFragmentCount])
{
    const uint32_t count = endIndex - startIndex;
    if (count == 1) {
        fragmentBufferSize[0] = totalSize;
        return;
    }
    // From the offset to the end of the first fragment, whole fragments
    // between, and from the start of the last fragment to the range's end.
    fragmentBufferSize[0] = startIndex * kFragmentSize - offset + kFragmentSize;
    for (uint32_t i = 1; i + 1 < count; ++i) {
        fragmentBufferSize[i] = kFragmentSize;
    }
    fragmentBufferSize[count - 1] = totalSize + offset - endIndex * kFragmentSize + kFragmentSize;
}

EngineRetCode FileSystemSS::ReadOffsetForCompress(BlockInfo& blockInfo, const std::shared_ptr<HandleInfo>& info,
                                                  uint32_t startIndex, uint32_t endIndex)
{
    uint32_t parts[kFragmentCount];
    if (!PartSizes(blockInfo, parts)) {
        return FS_GENERAL_ERROR;
    }
    blockInfo.blockRealSize = 0;
    uint32_t readOffset = 0;
    uint32_t readSize = 0;
    for (uint32_t i = 0; i < endIndex; ++i) {
        (i < startIndex ? readOffset : readSize) += parts[i];
    }
    uint32_t wanted[kFragmentCount] = {};
    GetFragmentBufferSize(startIndex, endIndex, blockInfo.bufferSize, blockInfo.offset, wanted);
    // Fragments wanted whole are decoded straight into the caller's buffer;
    // one wanted in part goes through a fragment's room aside.
    bool partial = false;
    for (uint32_t i = 0; i < endIndex - startIndex; ++i) {
        partial = partial || wanted[i] < kFragmentSize;
    }
    MemGuard storedGuard;
    MemGuard fragmentGuard;
    const bool allocated =
        partial ? MemGuard::MallocMemBlocks(m_isUseMemPool, storedGuard, readSize, fragmentGuard, kFragmentSize)
                : storedGuard.MallocMemBlock(m_isUseMemPool, readSize) != nullptr;
    if (!allocated) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "Memory allocated failed.";
        return ENGINE_STATUS_ALLOC_FAILED;
    }
    const ID id(blockInfo.blockName);
    const size_t res = ReadObject(*info, id, blockInfo, false, readOffset, storedGuard.Buffer(), readSize);
    blockInfo.blockRealSize = static_cast<uint32_t>(res);
    if (res != readSize) {
        return WrongReadSize(res, readSize);
    }

    const char* part = storedGuard.Buffer();
    char* out = blockInfo.blockDataBuffer;
    for (uint32_t i = startIndex; i < endIndex; ++i) {
        const uint32_t n = wanted[i - startIndex];
        int result = 0;
        if (n == kFragmentSize) {
            result = DecodePart(part, parts[i], out);
        } else {
            const char* source = fragmentGuard.Buffer();
            result = LZ4_decompress_safe(part, fragmentGuard.Buffer(), static_cast<int>(parts[i]), kFragment);
            if (result < 0 && parts[i] == kFragmentSize) {
                source = part;  // a raw part
                result = kFragment;
            }
            const uint32_t skip = i == startIndex ? blockInfo.offset % kFragmentSize : 0;
            if (result == kFragment && memcpy_s(out, n, source + skip, n) != BC_EOK) {
                DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "memcpy_s failed";
            }
        }
        if (result != kFragment) {
            return PartFailure(blockInfo, parts[i], result);
        }
        part += parts[i];
        out += n;
    }
    DVK_LOG(TRACE, MODULE_NAME_FILESYSTEMSS) << "Read file[" << id.c_str << "] success.";
    return ENGINE_STATUS_SUCCESS;
}
