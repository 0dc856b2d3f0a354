// Maintenance of a fragment snap: removing an image's metadata files and
// block objects, checking stored blocks, the store statistics of the backend
// handle, and opening the snap file an interrupted write left behind.
#include "fragment_snap.h"

#include "block_map_buffer_pool.h"
#include "crc32.h"
#include "log_proxy.h"
#include "repo_layout.h"
#include "snap.h"
#include "snap_def.h"

#include <boost/uuid/uuid_io.hpp>

#include <ios>
#include <memory>
#include <new>

namespace {

const char kModule[] = "FragmentSnap";

// The metadata files of an image, in the order of their removal.
constexpr BackendFileFlag kMetadataFiles[] = {SNAP, SNAP_CRC, OVF, OVF_CRC, DISKSOVF, DISKSOVF_CRC};

}  // namespace

bool FragmentSnap::DeleteSnapMD(const boost::uuids::uuid& snapId, const std::string& path)
{
    DVK_LOG(DEBUG, kModule) << "Delete Snap MD start. snapId: " << snapId << ", path: " << path;
    for (const BackendFileFlag flag : kMetadataFiles) {
        const std::string name = GetFileName(path, snapId, flag);
        if (!RemoveFile(name)) {
            DVK_LOG(ERR, kModule) << "Remove failed. name: " << name;
            return false;
        }
    }
    DVK_LOG(DEBUG, kModule) << "Delete Snap MD end. snapId: " << snapId;
    return true;
}

bool FragmentSnap::RemoveFile(const std::string& filename)
{
    TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
    if (file.Remove(filename.c_str()) || file.GetNotExistError()) {
        DVK_LOG(DEBUG, kModule) << "remove file: " << filename << " success.";
        return true;
    }
    DVK_LOG(ERR, kModule) << "remove file failed. filename: " << filename << " errno " << file.GetErrorInfo();
    return false;
}

bool FragmentSnap::GetChainSize(const std::string& path, const BackendType& type, uint64_t* chainSizeInBytes)
{
    DVK_LOG(INFO, kModule) << "Start get chainsize";
    BackendSS* backend = BackendSS::GetInstance();
    if (backend == nullptr) {
        DVK_LOG(ERR, kModule) << "BackendSS is null pointer. path: " << path;
        return false;
    }
    int32_t handle = 0;
    BackEndRetCode rc = backend->OpenHandle(path, "", type, handle, false);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kModule) << "open handle failed: " << path << "with return value:" << rc;
        return false;
    }
    uint64_t totalSize = 0;
    uint64_t taskSize = 0;
    rc = backend->CloseHandle(handle, totalSize, taskSize);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kModule) << "close handle failed, with return value: " << rc;
        return false;
    }
    DVK_LOG(DEBUG, kModule) << "totalSize = " << totalSize << "taskSize= " << taskSize;
    *chainSizeInBytes = totalSize;
    DVK_LOG(INFO, kModule) << "End get chainsize";
    return true;
}

BackEndRetCode FragmentSnap::DeleteBlock(const boost::uuids::uuid& diskId, const BlockInfoInSnap& blockInfo)
{
    const std::string name = RepoLayout::BlockName(blockInfo.blockSnapId, diskId, blockInfo.blockId);
    m_deleteSize += blockInfo.blockRealSize;
    BackendSS* backend = GetBackendSS();
    const BackEndRetCode rc =
        backend != nullptr ? backend->DeleteObject(m_handle, name, blockInfo.blockBucket) : BACKEND_FAILURE;
    DVK_LOG(TRACE, kModule) << "BackendSS::DeleteObject return code: " << rc << ", blockName: " << name;
    return Snap::CountsAsDeleted(rc, name, kModule) ? BACKEND_SUCCESS : rc;
}

bool FragmentSnap::DeleteBlocks(const boost::uuids::uuid& diskId, std::vector<BlockInfoInSnap> blockInfos,
                                const uint8_t& snapVersion)
{
    std::vector<std::string> names;
    std::vector<uint8_t> buckets;
    names.reserve(blockInfos.size());
    buckets.reserve(blockInfos.size());
    for (const BlockInfoInSnap& block : blockInfos) {
        names.push_back(RepoLayout::BlockName(block.blockSnapId, diskId, block.blockId));
        buckets.push_back(block.blockBucket);
        m_deleteSize += block.blockRealSize;
    }
    BackendSS* backend = GetBackendSS();
    if (backend == nullptr || backend->DeleteObjs(m_handle, names, buckets, snapVersion) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kModule) << "BackendSS::DeleteObjs";
        return false;
    }
    return true;
}

BackEndRetCode FragmentSnap::OpenforAborted(const boost::uuids::uuid& snapId, const std::string& path,
                                            const BackendType& type, const std::string& dek)
{
    const std::lock_guard<boost::timed_mutex> lock(m_openSnapMutex);
    if (m_snapIsOpen) {
        DVK_LOG(INFO, kModule) << "Don't open snapid: " << snapId;
        return BACKEND_SUCCESS;
    }
    // A load that failed before may have left disks bound to its handle.
    {
        const std::lock_guard<std::mutex> disksLock(m_disksMapMutex);
        m_disksMap.clear();
    }
    m_snapFilename = GetFileName(path, snapId, SNAP);
    uintmax_t fileSize = 0;
    {
        TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
        if (!file.FileSize(fileSize, m_snapFilename.c_str())) {
            DVK_LOG(ERR, kModule) << "get size failed, file name: " << m_snapFilename;
            return BACKEND_FAILURE;
        }
    }
    if (fileSize < kOneDiskElementsOffset) {
        DVK_LOG(INFO, kModule) << "no block backuped.";
        return BACKEND_EOF_REACHED;
    }
    BlockMapBufferPool* pool = BlockMapBufferPool::Instance();
    BackendSS* backend = GetBackendSS();
    if (pool == nullptr || backend == nullptr) {
        DVK_LOG(ERR, kModule) << "BlockMapBufferPool or BackendSS is null pointer.";
        return BACKEND_FAILURE;
    }
    BackEndRetCode rc = OpenImageHandle(snapId, path, type, dek, true);
    if (rc != BACKEND_SUCCESS) {
        return rc;
    }
    DiskHeadInfo diskHeader;
    rc = ReadSnapHead(*backend, m_snapFilename, diskHeader);
    if (rc != BACKEND_SUCCESS) {
        CloseBackendHandle();
        return rc;
    }
    if (!SettleElementSize()) {
        CloseBackendHandle();
        return BACKEND_FAILURE;
    }
    const uint32_t elementSize = m_snapHeadInfo.elementSize;
    // The header's count is what the write meant to store; the file holds
    // what it stored, a partly written last element left out.
    diskHeader.blockCounts = (static_cast<uint64_t>(fileSize) - kOneDiskElementsOffset) / elementSize;
    m_loadBlockCounts = pool->GetBufferItemSizeKB() * 1024U / elementSize;
    if (!AddDisk(diskHeader, kOneDiskElementsOffset, m_snapFilename)) {
        DVK_LOG(ERR, kModule) << "add disk failed.disk id is " << diskHeader.diskUUID;
        CloseBackendHandle();
        return BACKEND_FAILURE;
    }
    m_snapIsOpen = true;
    DVK_LOG(DEBUG, kModule) << "Open path: " << path << " success.";
    return BACKEND_SUCCESS;
}

uint64_t FragmentSnap::GetBlocksCounts(const boost::uuids::uuid& diskId)
{
    const std::shared_ptr<FragmentSnapDisk> disk =
        FindDisk(diskId, "GetBlocksCounts failed, disk id not found: " + boost::uuids::to_string(diskId));
    return disk != nullptr ? disk->GetBlockCounts() : 0;
}

BackEndRetCode FragmentSnap::CheckBlock(const boost::uuids::uuid& diskId, const uint64_t& blockId)
{
    BlockElement element;
    const BackEndRetCode state = ClassifyBlock(diskId, blockId, element);
    if (state != BACKEND_SUCCESS) {
        return state == BACKEND_FAILURE ? BACKEND_FAILURE : BACKEND_SUCCESS;
    }
    const std::string name = RepoLayout::BlockName(element.m_BlockName, diskId, blockId);
    DVK_LOG(TRACE, kModule) << "******** diskId: " << diskId << ", blockId: " << blockId
                            << ", blockSnapId: " << element.m_BlockName << ", blockName: " << name << ".dat";
    BackendSS* backend = GetBackendSS();
    const BackEndRetCode rc =
        backend != nullptr ? backend->CheckObject(m_handle, name, element.m_bucketIdx) : BACKEND_FAILURE;
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kModule) << "Quick Check Block failed with error: " << rc;
    }
    return rc;
}

BackEndRetCode FragmentSnap::CheckBlockCRC(const boost::uuids::uuid& diskId, const uint64_t& blockId)
{
    BlockElement element;
    const BackEndRetCode state = ClassifyBlock(diskId, blockId, element);
    if (state != BACKEND_SUCCESS) {
        return state == BACKEND_FAILURE ? BACKEND_FAILURE : BACKEND_SUCCESS;
    }
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBlockSize]);
    if (buffer == nullptr) {
        DVK_LOG(ERR, kModule) << "Internal error, not enough memory encountered.";
        return BACKEND_FAILURE;
    }
    BlockInfo info;
    info.blockId = blockId;
    info.blockDataBuffer = buffer.get();
    info.bufferSize = kBlockSize;
    const BackEndRetCode rc = ReadStoredBlock(diskId, element, info);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kModule) << "BackendSS::ReadObject failed.BackEndRetCode=" << rc;
        return rc;
    }
    // The deduplicating layouts record no CRC for some blocks.
    if (element.m_BlockCRC32 == 0 && IsDedupeLayout()) {
        DVK_LOG(DEBUG, kModule) << "the CRC of block is 0 and it do not need to compare CRC value."
                                << ", blockId=" << blockId;
        return BACKEND_SUCCESS;
    }
    const uint32_t crc = TXC::Crc32(buffer.get(), kBlockSize);
    if (crc != element.m_BlockCRC32) {
        DVK_LOG(ERR, kModule) << "CRC checksum mismatch. currentCRC = " << std::hex << crc
                              << ", originalCRC = " << element.m_BlockCRC32;
        return BACKEND_FAILURE;
    }
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnap::CheckBlockPropertyBeforeRead(const boost::uuids::uuid& diskId, const uint64_t& blockId)
{
    BlockElement element;
    return ClassifyBlock(diskId, blockId, element);
}

BackEndRetCode FragmentSnap::ClassifyBlock(const boost::uuids::uuid& diskId, const uint64_t& blockId,
                                           BlockElement& element)
{
    if (GetBlockElement(diskId, blockId, element) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kModule) << "get block element failed.";
        return BACKEND_FAILURE;
    }
    if (element.m_BlockName.is_nil()) {
        DVK_LOG(DEBUG, kModule) << blockId << " not backed up.";
        return BACKEND_BLOCK_NOT_BACKEDUP;
    }
    DVK_LOG(DEBUG, kModule) << "blockSnapId is:" << element.m_BlockName;
    if (element.m_BlockName == ZeroBlockSnapId()) {
        DVK_LOG(DEBUG, kModule) << "This is a zero block.";
        return BACKEND_ZERO_BLOCK;
    }
    return BACKEND_SUCCESS;
}

bool FragmentSnap::SaveMetaData()
{
    BackendSS* backend = GetBackendSS();
    return backend != nullptr && backend->SaveMetaData(m_handle) == BACKEND_SUCCESS;
}

bool FragmentSnap::RestoreTaskSize(bool resetCurTaskSizeFlag)
{
    BackendSS* backend = GetBackendSS();
    return backend != nullptr && backend->RestoreTaskSize(m_handle, resetCurTaskSizeFlag) == BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnap::ReviseChainSize(uint32_t operateType)
{
    DVK_LOG(DEBUG, kModule) << " start, operateType: " << operateType;
    BackendSS* backend = GetBackendSS();
    return backend != nullptr ? backend->ReviseChainSize(m_handle, operateType, boost::uuids::to_string(m_snapId))
                              : BACKEND_FAILURE;
}

bool FragmentSnap::SaveMetaDataV2(const std::string& snapId, uintmax_t deleteSize)
{
    if (m_snapHeadInfo.snapVersion <= 1 || IsDedupeLayout()) {
        return true;
    }
    BackendSS* backend = GetBackendSS();
    return backend != nullptr && backend->SaveMetaDataV2(m_handle, deleteSize, snapId) == BACKEND_SUCCESS;
}

bool FragmentSnap::DeleteFlashedSnapFromMD(const std::string& snapId)
{
    BackendSS* backend = GetBackendSS();
    return backend != nullptr && backend->DeleteFlashedSnapFromMD(m_handle, snapId) == BACKEND_SUCCESS;
}
