// The maintenance side of a fragment snap (fragment_snap_maintenance.h).
#include "fragment_snap_maintenance.h"

#include "block_data.h"
#include "crc32.h"
#include "fragment_snap.h"
#include "guarded_file.h"
#include "log_module.h"
#include "log_proxy.h"
#include "repo_layout.h"
#include "snap.h"
#include "snap_def.h"

#include <boost/uuid/uuid_io.hpp>

#include <ios>
#include <memory>
#include <new>

namespace {

// The metadata files of an image, in the order of their removal.
constexpr BackendFileFlag kMetadataFiles[] = {SNAP, SNAP_CRC, OVF, OVF_CRC, DISKSOVF, DISKSOVF_CRC};

}  // namespace

// Returns false at the first file that cannot be removed, and files removed before it stay
// removed. Files that do not exist count as removed, so a rerun after a partial removal finishes
// the job.
bool FragmentSnapMaintenance::DeleteSnapMD(const boost::uuids::uuid& snapId, const std::string& path)
{
    DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "Delete Snap MD start. snapId: " << snapId << ", path: " << path;
    for (const BackendFileFlag flag : kMetadataFiles) {
        const std::string name = FragmentSnap::GetFileName(path, snapId, flag);
        if (!RemoveFile(name)) {
            DVK_LOG(ERR, LogModule::kFragmentSnap) << "Remove failed. name: " << name;
            return false;
        }
    }
    DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "Delete Snap MD end. snapId: " << snapId;
    return true;
}

bool FragmentSnapMaintenance::RemoveFile(const std::string& filename)
{
    TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
    // A failed removal whose error is "does not exist" counts as success, so removing an absent
    // file never fails.
    if (file.Remove(filename.c_str()) || file.GetNotExistError()) {
        DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "remove file: " << filename << " success.";
        return true;
    }
    DVK_LOG(ERR, LogModule::kFragmentSnap)
        << "remove file failed. filename: " << filename << " errno " << file.GetErrorInfo();
    return false;
}

// Opens a handle on the repository only to close it again, because the total size the close
// reports is the chain size. The output is written only on success, so the caller's value survives
// any failure.
bool FragmentSnapMaintenance::GetChainSize(const std::string& path, const BackendType& type, uint64_t* chainSizeInBytes)
{
    DVK_LOG(INFO, LogModule::kFragmentSnap) << "Start get chainsize";
    BackendSS* backend = BackendSS::GetInstance();
    if (backend == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "BackendSS is null pointer. path: " << path;
        return false;
    }
    int32_t handle = 0;
    BackEndRetCode rc = backend->OpenHandle(path, "", type, handle, false);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "open handle failed: " << path << "with return value:" << rc;
        return false;
    }
    uint64_t totalSize = 0;
    uint64_t taskSize = 0;
    rc = backend->CloseHandle(handle, totalSize, taskSize);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "close handle failed, with return value: " << rc;
        return false;
    }
    DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "totalSize = " << totalSize << "taskSize= " << taskSize;
    *chainSizeInBytes = totalSize;
    DVK_LOG(INFO, LogModule::kFragmentSnap) << "End get chainsize";
    return true;
}

BackEndRetCode FragmentSnapMaintenance::DeleteBlock(const Image& image, const boost::uuids::uuid& diskId,
                                                    const BlockInfoInSnap& blockInfo)
{
    // The name uses the snap that owns the block, which may differ from the image's own snap.
    const std::string name = RepoLayout::BlockName(blockInfo.blockSnapId, diskId, blockInfo.blockId);
    // The size is added before the backend is asked, so it counts even when the deletion fails.
    m_deleteSize += blockInfo.blockRealSize;
    const BackEndRetCode rc = image.backend != nullptr
                                  ? image.backend->DeleteObject(image.handle, name, blockInfo.blockBucket)
                                  : BACKEND_FAILURE;
    DVK_LOG(TRACE, LogModule::kFragmentSnap)
        << "BackendSS::DeleteObject return code: " << rc << ", blockName: " << name;
    // Codes meaning the object is already gone or was never stored become BACKEND_SUCCESS, as the
    // test cases with ENGINE_STATUS_NOT_EXIST and ENGINE_STATUS_BLOCK_NOT_BACKEDUP show. Any other
    // failure is returned as the backend gave it.
    return Snap::CountsAsDeleted(rc, name, LogModule::kFragmentSnap) ? BACKEND_SUCCESS : rc;
}

bool FragmentSnapMaintenance::DeleteBlocks(const Image& image, const boost::uuids::uuid& diskId,
                                           const std::vector<BlockInfoInSnap>& blockInfos, const uint8_t& snapVersion)
{
    // names and buckets are parallel: entry i of each belongs to block i of the list, in list
    // order.
    std::vector<std::string> names;
    std::vector<uint8_t> buckets;
    names.reserve(blockInfos.size());
    buckets.reserve(blockInfos.size());
    for (const BlockInfoInSnap& block : blockInfos) {
        names.push_back(RepoLayout::BlockName(block.blockSnapId, diskId, block.blockId));
        buckets.push_back(block.blockBucket);
        // Every block's size is summed before the single backend call, so a refused batch still
        // counts them.
        m_deleteSize += block.blockRealSize;
    }
    // An empty list still makes the one call. A failed batch returns false and passes no code on.
    if (image.backend == nullptr ||
        image.backend->DeleteObjs(image.handle, names, buckets, snapVersion) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "BackendSS::DeleteObjs";
        return false;
    }
    return true;
}

BackEndRetCode FragmentSnapMaintenance::AbortedSnapFileSize(const std::string& name, uintmax_t& fileSize)
{
    {
        TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
        if (!file.FileSize(fileSize, name.c_str())) {
            DVK_LOG(ERR, LogModule::kFragmentSnap) << "get size failed, file name: " << name;
            return BACKEND_FAILURE;
        }
    }
    // A file of exactly kOneDiskElementsOffset bytes succeeds, and its block count later comes out
    // as zero.
    if (fileSize < kOneDiskElementsOffset) {
        DVK_LOG(INFO, LogModule::kFragmentSnap) << "no block backuped.";
        return BACKEND_EOF_REACHED;
    }
    return BACKEND_SUCCESS;
}

uint64_t FragmentSnapMaintenance::AbortedBlockCounts(uintmax_t fileSize, uint32_t elementSize)
{
    // Needs fileSize >= kOneDiskElementsOffset, which AbortedSnapFileSize ensures, and a nonzero
    // elementSize. Bytes past the last whole element are dropped: kOneDiskElementsOffset + 64010
    // bytes with 64-byte elements gives 64010 / 64 = 1000.
    return (static_cast<uint64_t>(fileSize) - kOneDiskElementsOffset) / elementSize;
}

BackEndRetCode FragmentSnapMaintenance::CheckBlock(FragmentSnap& snap, const Image& image,
                                                   const boost::uuids::uuid& diskId, const uint64_t& blockId) const
{
    BlockElement element;
    const BackEndRetCode state = ClassifyBlock(snap, diskId, blockId, element);
    // Only a failed lookup fails the check. A block never backed up or a zero block has no stored
    // object, so it passes with nothing to check.
    if (state != BACKEND_SUCCESS) {
        return state == BACKEND_FAILURE ? BACKEND_FAILURE : BACKEND_SUCCESS;
    }
    // The object's name is built from the owning snap recorded in the element, not from the
    // image's snap.
    const std::string name = RepoLayout::BlockName(element.m_BlockName, diskId, blockId);
    DVK_LOG(TRACE, LogModule::kFragmentSnap)
        << "******** diskId: " << diskId << ", blockId: " << blockId << ", blockSnapId: " << element.m_BlockName
        << ", blockName: " << name << ".dat";
    const BackEndRetCode rc = image.backend != nullptr
                                  ? image.backend->CheckObject(image.handle, name, element.m_bucketIdx)
                                  : BACKEND_FAILURE;
    // The backend's code is returned as it is, for example BACKEND_FS_BLOCK_NOT_FOUND for an
    // element whose object is missing.
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "Quick Check Block failed with error: " << rc;
    }
    return rc;
}

BackEndRetCode FragmentSnapMaintenance::CheckBlockCRC(FragmentSnap& snap, const Image& image,
                                                      const boost::uuids::uuid& diskId, const uint64_t& blockId) const
{
    BlockElement element;
    const BackEndRetCode state = ClassifyBlock(snap, diskId, blockId, element);
    if (state != BACKEND_SUCCESS) {
        return state == BACKEND_FAILURE ? BACKEND_FAILURE : BACKEND_SUCCESS;
    }
    // A buffer of one full block. The nothrow allocation turns a lack of memory into
    // BACKEND_FAILURE instead of an exception.
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBlockSize]);
    if (buffer == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "Internal error, not enough memory encountered.";
        return BACKEND_FAILURE;
    }
    BlockInfo info;
    info.blockId = blockId;
    info.blockDataBuffer = buffer.get();
    info.bufferSize = kBlockSize;
    // The snap reads the object the element points to into the buffer, and any failure code comes
    // back unchanged.
    const BackEndRetCode rc = snap.ReadStoredBlock(diskId, element, info);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "BackendSS::ReadObject failed.BackEndRetCode=" << rc;
        return rc;
    }
    // The deduplicating layouts record no CRC for some blocks.
    if (element.m_BlockCRC32 == 0 && image.dedupeLayout) {
        DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "the CRC of block is 0 and it do not need to compare CRC value."
                                                 << ", blockId=" << blockId;
        return BACKEND_SUCCESS;
    }
    // The CRC covers the block's data as its write was given it, not the
    // rest of the buffer past a shorter plain object.
    const bool plain = image.head.dataLayoutType == FileSpace;
    const uint32_t crc = TXC::Crc32(buffer.get(), DeliveredBlockData(plain, info, element.m_saveSize));
    // Outside the deduplicating layouts a recorded CRC of 0 is compared like any other value, so
    // it fails unless the data's CRC is 0 too.
    if (crc != element.m_BlockCRC32) {
        DVK_LOG(ERR, LogModule::kFragmentSnap)
            << "CRC checksum mismatch. currentCRC = " << std::hex << crc << ", originalCRC = " << element.m_BlockCRC32;
        return BACKEND_FAILURE;
    }
    return BACKEND_SUCCESS;
}

// The order matters. The lookup comes first, and a disk the snap lacks or a block past the disk's
// end fails it. Then a nil owner means never backed up, then the zero-block id means a zero block;
// anything else is stored data.
BackEndRetCode FragmentSnapMaintenance::ClassifyBlock(FragmentSnap& snap, const boost::uuids::uuid& diskId,
                                                      const uint64_t& blockId, BlockElement& element)
{
    if (snap.GetBlockElement(diskId, blockId, element) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "get block element failed.";
        return BACKEND_FAILURE;
    }
    if (element.m_BlockName.is_nil()) {
        DVK_LOG(DEBUG, LogModule::kFragmentSnap) << blockId << " not backed up.";
        return BACKEND_BLOCK_NOT_BACKEDUP;
    }
    DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "blockSnapId is:" << element.m_BlockName;
    if (element.m_BlockName == ZeroBlockSnapId()) {
        DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "This is a zero block.";
        return BACKEND_ZERO_BLOCK;
    }
    return BACKEND_SUCCESS;
}

bool FragmentSnapMaintenance::SaveMetaData(const Image& image)
{
    // A missing backend gives false, just like a refused call.
    return image.backend != nullptr && image.backend->SaveMetaData(image.handle) == BACKEND_SUCCESS;
}

bool FragmentSnapMaintenance::RestoreTaskSize(const Image& image, bool resetCurTaskSizeFlag)
{
    return image.backend != nullptr &&
           image.backend->RestoreTaskSize(image.handle, resetCurTaskSizeFlag) == BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnapMaintenance::ReviseChainSize(const Image& image, uint32_t operateType)
{
    DVK_LOG(DEBUG, LogModule::kFragmentSnap) << " start, operateType: " << operateType;
    // The backend receives the image's snap id in its string form.
    return image.backend != nullptr
               ? image.backend->ReviseChainSize(image.handle, operateType, boost::uuids::to_string(image.snapId))
               : BACKEND_FAILURE;
}

bool FragmentSnapMaintenance::SaveMetaDataV2(const Image& image, const std::string& snapId, uintmax_t deleteSize)
{
    // Versions 0 and 1 and the deduplicating layouts skip the call and report success, so a caller
    // cannot tell a skip from a save.
    if (image.head.snapVersion <= 1 || image.dedupeLayout) {
        return true;
    }
    return image.backend != nullptr &&
           image.backend->SaveMetaDataV2(image.handle, deleteSize, snapId) == BACKEND_SUCCESS;
}

bool FragmentSnapMaintenance::DeleteFlashedSnapFromMD(const Image& image, const std::string& snapId)
{
    return image.backend != nullptr && image.backend->DeleteFlashedSnapFromMD(image.handle, snapId) == BACKEND_SUCCESS;
}
