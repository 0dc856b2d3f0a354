// Block reads and queries of an opened fragment snap.
#include "fragment_snap.h"

#include "block_data.h"
#include "block_format.h"
#include "crc32.h"
#include "log_module.h"
#include "log_proxy.h"
#include "repo_layout.h"
#include "securec.h"
#include "snap_def.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>

namespace {

// How many of `length` bytes from `offset` an object of `size` bytes holds.
uint64_t BytesWithin(uint64_t size, uint32_t offset, uint32_t length)
{
    // The `offset < size` test keeps `size - offset` from wrapping. For size 100, offset 40 and
    // length 100 this gives 60, and for offset 100 it gives 0.
    return offset < size ? std::min<uint64_t>(length, size - offset) : 0;
}

}  // namespace

std::shared_ptr<FragmentSnapDisk> FragmentSnap::FindDisk(const boost::uuids::uuid& diskId,
                                                         const std::string& missingLine)
{
    {
        // The lock covers only the lookup. The returned shared pointer keeps the disk alive after
        // the lock is released, and logging happens outside it.
        const std::lock_guard<std::mutex> lock(m_disksMapMutex);
        const auto it = m_disksMap.find(diskId);
        if (it != m_disksMap.end()) {
            return it->second;
        }
    }
    DVK_LOG(ERR, LogModule::kFragmentSnap) << missingLine;
    return nullptr;
}

BackEndRetCode FragmentSnap::GetDisksInfo(std::list<DiskInfo>& disksInfo)
{
    // Clearing and filling under the lock gives one consistent view of the map, in the map's own
    // order.
    const std::lock_guard<std::mutex> lock(m_disksMapMutex);
    disksInfo.clear();
    for (const auto& entry : m_disksMap) {
        disksInfo.emplace_back(entry.second->GetBlockCounts(), entry.first);
    }
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnap::GetBlockElement(const boost::uuids::uuid& diskId, const uint64_t& blockId,
                                             BlockElement& element)
{
    // A missing disk returns not-exist. A failure inside the disk returns the plain failure code.
    const std::shared_ptr<FragmentSnapDisk> disk = FindDisk(diskId, "ReadBlock failed, disk id not found.");
    if (disk == nullptr) {
        return BACKEND_NOT_EXIST;
    }
    if (disk->GetBlockElement(blockId, element) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "GetBlockElement failed.";
        return BACKEND_FAILURE;
    }
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnap::ReadBlock(const boost::uuids::uuid& diskId, BlockInfo& info)
{
    BlockElement element;
    // This turns every lookup failure, a missing disk included, into the plain failure code.
    if (GetBlockElement(diskId, info.blockId, element) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "get block element failed.";
        return BACKEND_FAILURE;
    }
    // A nil name means the block was never backed up. That is reported by its own code, not as an
    // error.
    if (element.m_BlockName.is_nil()) {
        DVK_LOG(TRACE, LogModule::kFragmentSnap)
            << "Legally no version of block " << info.blockId << " in disk " << diskId << " exist in the system.";
        return BACKEND_BLOCK_NOT_BACKEDUP;
    }
    // The zero-block marker reads no object. The whole buffer is set to zeros and no CRC is
    // checked.
    if (element.m_BlockName == ZeroBlockSnapId()) {
        DVK_LOG(TRACE, LogModule::kFragmentSnap) << "Read a zero block.";
        memset_s(info.blockDataBuffer, info.bufferSize, 0, info.bufferSize);
        return BACKEND_SUCCESS;
    }
    const BackEndRetCode rc = ReadStoredBlock(diskId, element, info);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "ReadBlock BackendSS::ReadObject failed.";
        return rc;
    }
    // Only a read that succeeded is checked. A mismatch in size or CRC becomes the CRC error code.
    return DeliversRecordedBlock(element, info) ? BACKEND_SUCCESS : BACKEND_CRC_ERROR;
}

bool FragmentSnap::DeliversRecordedBlock(const BlockElement& element, const BlockInfo& info) const
{
    // The offset counts only for an offset read. Any other read starts at 0.
    const uint32_t offset = info.isOffsetRead ? info.offset : 0;
    const bool plain = GetDataLayout() == FileSpace;
    // The stored forms that record part sizes hold whole blocks, which the
    // backend has checked against those sizes.
    bool whole = offset == 0 && (!info.isOffsetRead || info.bufferSize == kBlockSize);
    if (plain) {
        // A zero block kept as the marker object reads as zeros throughout,
        // reporting the marker's size.
        const bool marker = ReadZeroBlockMarker(info);
        const uint32_t recorded = element.m_saveSize;  // 0 in elements of versions 0 and 1
        const uint64_t blockSize = PlainBlockSize(recorded, marker);
        // A recorded size, unless it is the marker's: the object must have it.
        if (recorded != 0 && blockSize == recorded) {
            // For example, a recorded size of 4096, offset 1024 and a buffer of 8192 expect 3072
            // bytes from the object.
            const uint64_t expected = BytesWithin(recorded, offset, info.bufferSize);
            if (info.blockRealSize != expected) {
                DVK_LOG(ERR, LogModule::kFragmentSnap) << "block object size mismatch. read = " << info.blockRealSize
                                                       << ", expected = " << expected << ", blockId=" << info.blockId;
                return false;
            }
        }
        // A plain object holds the block's data; a read that starts at 0 and
        // has room for all of it has the whole block.
        whole = offset == 0 && info.bufferSize >= blockSize;
    }
    // Partial reads pass unchecked, and so does a recorded CRC of 0, which is taken as no CRC.
    if (!whole || element.m_BlockCRC32 == 0) {
        return true;
    }
    const uint32_t crc = TXC::Crc32(info.blockDataBuffer, DeliveredBlockData(plain, info, element.m_saveSize));
    if (crc != element.m_BlockCRC32) {
        DVK_LOG(ERR, LogModule::kFragmentSnap)
            << "CRC checksum mismatch. currentCRC = " << std::hex << crc << ", originalCRC = " << element.m_BlockCRC32
            << std::dec << ", blockId=" << info.blockId;
        return false;
    }
    return true;
}

BackEndRetCode FragmentSnap::ReadStoredBlock(const boost::uuids::uuid& diskId, const BlockElement& element,
                                             BlockInfo& info)
{
    info.blockName = RepoLayout::BlockName(element.m_BlockName, diskId, info.blockId);
    info.bucketNum = element.m_bucketIdx;
    // The backend reads with the part sizes and saved size recorded in the element, and with the
    // snap's version.
    info.snapVersion = m_snapHeadInfo.snapVersion;
    info.blockPart0RealSize = element.m_blockPart0Size;
    info.blockPart1RealSize = element.m_blockPart1Size;
    info.blockPart2RealSize = element.m_blockPart2Size;
    info.blockRealSize = element.m_saveSize;
    BackendSS* backend = GetBackendSS();
    // No backend returns a failure without reading.
    return backend != nullptr ? backend->ReadObject(m_handle, info) : BACKEND_FAILURE;
}

BackEndRetCode FragmentSnap::GetBlockAttributes(const boost::uuids::uuid& diskId, const uint64_t& blockId,
                                                BlockAttributes& attributes)
{
    BlockElement element;
    if (GetBlockElement(diskId, blockId, element) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "get block element failed.";
        return BACKEND_FAILURE;
    }
    // A block starts out as a data block. A nil name clears that, and the zero marker sets the
    // zero flag instead.
    attributes.hasDataBlock = 1;
    attributes.isZeroBlock = 0;
    CLogger& logger = CLogger::GetInstance();
    // The %llu format needs an unsigned long long, so the block id is converted once here.
    const unsigned long long index = blockId;
    if (element.m_BlockName.is_nil()) {
        attributes.hasDataBlock = 0;
        // Checking the level first means the disk id is turned into text only when the line will
        // be written.
        if (logger.IsEnabled(TRACE)) {
            logger.Log(TRACE, __LINE__, *TSP_RequestID.get(), __FILE__,
                       "This block is not backup.blockID=%llu, diskID=%s", index,
                       boost::uuids::to_string(diskId).c_str());
        }
    } else if (element.m_BlockName == ZeroBlockSnapId()) {
        attributes.isZeroBlock = 1;
        if (logger.IsEnabled(TRACE)) {
            logger.Log(TRACE, __LINE__, *TSP_RequestID.get(), __FILE__,
                       "This block a zero block.blockID=%llu, diskID=%s", index,
                       boost::uuids::to_string(diskId).c_str());
        }
    } else if (logger.IsEnabled(TRACE)) {
        logger.Log(TRACE, __LINE__, *TSP_RequestID.get(), __FILE__, "This block a data block.blockID=%llu, diskID=%s",
                   index, boost::uuids::to_string(diskId).c_str());
    }
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnap::GetBlockSnapCRC(const boost::uuids::uuid& diskId, const uint64_t& blockId, uint32_t& crc)
{
    BlockElement element;
    if (GetBlockElement(diskId, blockId, element) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "get block element failed.";
        return BACKEND_FAILURE;
    }
    // The element's CRC is returned for every block, even one that was never backed up.
    crc = element.m_BlockCRC32;
    if (element.m_BlockName.is_nil()) {
        DVK_LOG(TRACE, LogModule::kFragmentSnap)
            << "Legally no version of block " << blockId << " in disk " << diskId << " exist in the system.";
    }
    DVK_LOG(TRACE, LogModule::kFragmentSnap) << "originalCRC = " << std::hex << crc;
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnap::GetBlocksAttributes(const boost::uuids::uuid& diskId, const uint64_t& blockId,
                                                 BlockMetaInfo* blockMetaInfo, char* elementBuffer, uint32_t& count)
{
    const std::shared_ptr<FragmentSnapDisk> disk = FindDisk(diskId, "GetBlocksAttributes failed, disk id not found.");
    if (disk == nullptr) {
        return BACKEND_NOT_EXIST;
    }
    // The disk reads its elements through this snap's handle and file, using the element size from
    // the snap head.
    return disk->GetBlocksAttributes(m_handle, m_snapFilename, blockId, m_snapHeadInfo.elementSize, blockMetaInfo,
                                     elementBuffer, count);
}

BackEndRetCode FragmentSnap::GetBlocksElement(const boost::uuids::uuid& diskId, const uint64_t& blockId,
                                              char* destination, uint32_t& count)
{
    const std::shared_ptr<FragmentSnapDisk> disk = FindDisk(diskId, "GetBlocksAttributes failed, disk id not found.");
    if (disk == nullptr) {
        return BACKEND_NOT_EXIST;
    }
    return disk->GetBlocksElement(m_handle, m_snapFilename, m_snapHeadInfo.elementSize, blockId, destination, count);
}
