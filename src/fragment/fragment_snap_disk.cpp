/*
 * Builds and queries one disk's block map stored in a snap file. InitBlockMaps checks its
 * arguments, then creates one BlockMapFragment per run of `blocksPerFragment` elements;
 * GetBlockElement uses the fragment vector and the per-fragment count it stores. InitBlockMaps
 * must therefore succeed first. GetBlocksElement ignores the fragments and reads a run of elements
 * through the backend straight into the caller's memory, using the header and file offset that
 * InitBlockMaps saved. GetBlocksAttributes reads through GetBlocksElement and then sorts each
 * block into one of three kinds by the first uuid-sized bytes of its element.
 */
#include "fragment_snap_disk.h"

#include "backend_ss.h"
#include "log_module.h"
#include "log_proxy.h"
#include "snap_def.h"
#include "timer.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <exception>

BackEndRetCode FragmentSnapDisk::InitBlockMaps(int32_t handle, const DiskHeadInfo& diskHeader,
                                               const std::string& snapFileName, uint64_t blocksPerFragment,
                                               uint32_t elementSize, size_t snapOffset)
{
    DVK_LOG(INFO, LogModule::kFragmentSnapDisk)
        << "handle = " << handle << ", diskID = " << boost::uuids::to_string(diskHeader.diskUUID)
        << ", diskBlockCount = " << diskHeader.blockCounts << ", snapfilename = " << snapFileName
        << ", blockCountPefFragment = " << blocksPerFragment << ", elementSize = " << elementSize
        << ", snapOffset = " << snapOffset;
    // A zero count would divide by zero both in the fragment count below and in GetBlockElement's
    // index-to-fragment division.
    if (blocksPerFragment == 0) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk)
            << "Invalid fragment block map count .blockCountPefFragment = " << blocksPerFragment;
        return BACKEND_FAILURE;
    }
    // A single-element read copies elementSize bytes into a BlockElement.
    if (elementSize == 0 || elementSize > sizeof(BlockElement)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "Invalid element size. elementSize = " << elementSize;
        return BACKEND_FAILURE;
    }
    const uint64_t blockCounts = diskHeader.blockCounts;
    // Rounds up, so a shorter last fragment holds the remainder: 10000 blocks at 4096 per fragment
    // give 2 + 1 = 3 fragments, while 8192 blocks give exactly 2. A disk of 0 blocks gets no
    // fragments and still succeeds.
    const uint64_t fragments = blockCounts / blocksPerFragment + (blockCounts % blocksPerFragment != 0 ? 1 : 0);
    std::vector<std::shared_ptr<BlockMapFragment>> blockmaps;
    try {
        // All fragments share this single path object instead of each keeping its own copy of the
        // string.
        const auto path = std::make_shared<const std::string>(snapFileName);
        blockmaps.reserve(fragments);
        for (uint64_t i = 0; i < fragments; ++i) {
            const uint64_t begin = i * blocksPerFragment;
            // Only the last fragment is clipped: for 10000 blocks at 4096, fragment 2 starts at
            // 8192 and gets 10000 - 8192 = 1808 elements.
            const uint64_t count = std::min(blocksPerFragment, blockCounts - begin);
            // Each fragment's file offset follows its first element: with 20-byte elements from
            // offset 48, fragment 1 starts at 48 + 4096 × 20 = 48 + 81920.
            blockmaps.push_back(std::make_shared<BlockMapFragment>(begin, count, static_cast<uint32_t>(handle), path,
                                                                   elementSize, snapOffset + begin * elementSize));
        }
    } catch (const std::exception& e) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk)
            << "alloc BlockMapFragment failed.exception:" << e.what() << ", blockCount" << blockCounts;
        return BACKEND_FAILURE;
    }
    // Members change only after every fragment has been built. A failed call therefore leaves any
    // earlier map and geometry as they were.
    m_blockNumberPerFragment = blocksPerFragment;
    m_diskHeader = diskHeader;
    m_snapfileOffset = snapOffset;
    m_blockmaps.swap(blockmaps);
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnapDisk::GetBlockElement(uint64_t blockIndex, BlockElement& element)
{
    // This bound keeps the fragment index in range: index 9999 at 4096 per fragment selects
    // fragment 2, the last of 3.
    if (blockIndex >= m_diskHeader.blockCounts) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "blockIndex is beyond block count. blockIndex0" << blockIndex;
        return BACKEND_FAILURE;
    }
    // The fragment receives the disk-wide block index, not an offset within the fragment.
    if (!m_blockmaps[blockIndex / m_blockNumberPerFragment]->GetBlockElement(blockIndex, element)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "GetBlockElement failed.";
        return BACKEND_FAILURE;
    }
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnapDisk::GetBlocksElement(int32_t handle, const std::string& snapFileName, uint32_t elementSize,
                                                  uint64_t first, char* destination, uint32_t& count)
{
    // When the start is past the end, the call fails before any read, and both `count` and
    // `destination` stay untouched.
    if (first >= m_diskHeader.blockCounts) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "blockIndex is beyond block count. blockIndex0" << first;
        return BACKEND_FAILURE;
    }
    // Clamps to the blocks left on the disk: 100 asked from 9990 on a 10000-block disk gives n =
    // 10.
    const uint64_t n = std::min<uint64_t>(count, m_diskHeader.blockCounts - first);
    const uint64_t length = n * elementSize;
    // The caller supplies the handle, the file name and the element size. Only the disk's base
    // offset and block count come from InitBlockMaps.
    const size_t fileOffset = m_snapfileOffset + first * elementSize;
    BackendSS* backend = BackendSS::GetInstance();
    const TXC::Timer timer;
    size_t readLength = 0;
    if (backend == nullptr || backend->ReadNoCache(handle, snapFileName.c_str(), fileOffset, destination, length,
                                                   readLength) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "Read no cache data failed.";
        return BACKEND_FAILURE;
    }
    CLogger::GetInstance().Log(DEBUG, __LINE__, *TSP_RequestID.get(), __FILE__,
                               "Read a snap segment. Duration:%u, m_snapfileOffset:%llu, "
                               "blocksMetadataLength:%llu , beginBlockIndex:%llu.",
                               static_cast<unsigned>(timer.Duration()), static_cast<unsigned long long>(fileOffset),
                               static_cast<unsigned long long>(length), static_cast<unsigned long long>(first));
    // A short read counts as a failure even when it got some bytes. Asking for 600 elements from a
    // file that holds 500 fails, and `count` is left as it was.
    if (readLength != length) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "Read data legnth less than metadata length."
                                                   << " MetadataLength:" << length << ", readedLen:" << readLength;
        return BACKEND_FAILURE;
    }
    // The caller sees the clamped count only on success.
    count = static_cast<uint32_t>(n);
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnapDisk::GetBlocksAttributes(int32_t handle, const std::string& snapFileName, uint64_t first,
                                                     uint32_t elementSize, BlockMetaInfo* attributes,
                                                     char* elementBuffer, uint32_t& count)
{
    // On success `count` already holds the number of elements read, so the loop below touches only
    // that many entries.
    if (GetBlocksElement(handle, snapFileName, elementSize, first, elementBuffer, count) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "Read no cache data failed.";
        return BACKEND_FAILURE;
    }
    // The disk id is formatted once here and used by every trace line in the loop.
    const std::string diskId = boost::uuids::to_string(m_diskHeader.diskUUID);
    CLogger& logger = CLogger::GetInstance();
    for (uint32_t i = 0; i < count; ++i) {
        BlockAttributes& entry = attributes[i].blockAttributes;
        entry.hasDataBlock = 1;
        entry.isZeroBlock = 0;
        boost::uuids::uuid owner;
        // Only the first uuid-sized bytes of each element are taken as the id of the snap that
        // owns the block.
        std::copy_n(reinterpret_cast<const uint8_t*>(elementBuffer) + static_cast<size_t>(i) * elementSize,
                    owner.size(), owner.begin());
        const unsigned long long blockId = first + i;
        // A nil owner means no version of the block was written, the zero-block snap id marks a
        // zero block, and any other id marks a data block. The reserved bytes of each entry are
        // never written.
        if (owner.is_nil()) {
            entry.hasDataBlock = 0;
            logger.Log(TRACE, __LINE__, *TSP_RequestID.get(), __FILE__,
                       "Legally no version of block %llu in disk %s  exist in the system.", blockId, diskId.c_str());
        } else if (owner == ZeroBlockSnapId()) {
            entry.isZeroBlock = 1;
            logger.Log(TRACE, __LINE__, *TSP_RequestID.get(), __FILE__,
                       "This block a zero block.blockID=%llu, diskID=%s", blockId, diskId.c_str());
        } else {
            logger.Log(TRACE, __LINE__, *TSP_RequestID.get(), __FILE__,
                       "This block a data block.blockID=%llu, diskID=%s", blockId, diskId.c_str());
        }
    }
    return BACKEND_SUCCESS;
}
