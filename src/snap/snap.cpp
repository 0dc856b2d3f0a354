// The snap object: construction, destruction, accessors, the key, the
// forwarders to the backend handle and the bucket choice.
#include "snap.h"

#include "backend_ss.h"
#include "crc32.h"
#include "log_module.h"
#include "log_proxy.h"
#include "securec.h"
#include "task_err_message.h"

#include <boost/functional/hash.hpp>

Snap::Snap() = default;

Snap::~Snap()
{
    // A snap dropped without Close must not keep its handle open.
    if (m_handle != 0) {
        // CloseHandle reports sizes through references, so these locals receive them and are then
        // dropped.
        uint64_t totalSize = 0;
        uint64_t taskSize = 0;
        BackendSS::GetInstance()->CloseHandle(m_handle, totalSize, taskSize);
    }
    if (!m_dek.empty()) {
        // The key's bytes are overwritten before the string frees its buffer. The emptiness test
        // skips the wipe when no key was ever set.
        memset_s(&m_dek[0], m_dek.size(), 0, m_dek.size());
    }
}

uint32_t Snap::GetCrc32(const void* block, uint64_t blockSize)
{
    return TXC::Crc32(block, blockSize);
}

void Snap::SetTaskDetails(uint64_t nBlocks)
{
    // A count of 0 picks the disk-size message, and any other count means the allocation itself
    // failed.
    SetTaskErrDetail(nBlocks != 0 ? "alloc memory failed" : "disk size is 0");
}

int Snap::GetDisksInfo(std::list<DiskInfo>& disksInfo) const
{
    for (const auto& disk : m_disksMap) {
        // Each entry gets the map's block count and the disk id. Entries are appended, so what the
        // list already held stays.
        disksInfo.emplace_back(disk.second->_GetSize(), disk.first);
    }
    return 0;
}

void Snap::SetDoCrc(bool doCrc)
{
    m_DoCRC = doCrc;
    DVK_LOG(INFO, LogModule::kSnapStore) << "m_DoCRC = " << (doCrc ? 1 : 0);
}

SnapStoreRetCode Snap::SetDek(const std::string& dek)
{
    if (!m_dek.empty()) {
        // The old key is wiped before the assignment below, which may reuse or free its buffer.
        memset_s(&m_dek[0], m_dek.size(), 0, m_dek.size());
    }
    m_dek = dek;
    // The key is stored before the backend is asked, so a refused key is still kept and is wiped
    // by the destructor.
    return BackendSS::GetInstance()->SetDek(m_handle, dek) == BACKEND_SUCCESS ? SUCCESS : FAILURE;
}

SnapStoreRetCode Snap::SaveMetaData()
{
    return BackEndToSnapStoreRetCode(BackendSS::GetInstance()->SaveMetaData(m_handle));
}

SnapStoreRetCode Snap::SaveMetaDataV2(const uint64_t& size, const std::string& snapid)
{
    return BackEndToSnapStoreRetCode(BackendSS::GetInstance()->SaveMetaDataV2(m_handle, size, snapid));
}

SnapStoreRetCode Snap::DeleteFlashedSnapFromMD(const std::string& snapid)
{
    return BackEndToSnapStoreRetCode(BackendSS::GetInstance()->DeleteFlashedSnapFromMD(m_handle, snapid));
}

SnapStoreRetCode Snap::RestoreTaskSize(bool resetCurTaskSizeFlag)
{
    return BackEndToSnapStoreRetCode(BackendSS::GetInstance()->RestoreTaskSize(m_handle, resetCurTaskSizeFlag));
}

SnapStoreRetCode Snap::AddTaskSizeToChainSizeFile(const std::string& snapID, int64_t taskSize)
{
    return BackEndToSnapStoreRetCode(BackendSS::GetInstance()->AddTaskSizeToChainSizeFile(m_handle, snapID, taskSize));
}

SnapStoreRetCode Snap::RemoveTaskSizeByInsideSize(const std::string& snapID)
{
    return BackEndToSnapStoreRetCode(
        BackendSS::GetInstance()->RemoveSnapIDFromChainSizeFile(m_handle, snapID, 0, true, true));
}

SnapStoreRetCode Snap::InitBucketsInfo(const S3BucketsInfo& s3BucketsInfo)
{
    // Whatever InitBucketsMgr does, the caller receives SUCCESS.
    m_bucketsMgr.InitBucketsMgr(m_path, s3BucketsInfo.bucketsList, s3BucketsInfo.virtulBucketSize,
                                s3BucketsInfo.mainBucketWeightPercent);
    return SUCCESS;
}

uint8_t Snap::GetBucketNum(const std::string& blockName) const
{
    const uint8_t bucket = m_bucketsMgr.GetBlockBucketId(blockName);
    // The cast prints the bucket as a number, since streaming a uint8_t writes it as a character.
    DVK_LOG(DEBUG, "Snap") << "blockName: " << blockName << ", BucketNum: " << static_cast<unsigned>(bucket);
    return bucket;
}

std::mutex& Snap::DiskMutex(boost::uuids::uuid diskId)
{
    // Disks share the 16 locks by the hash of their id, so two disks may land on one lock: a hash
    // of 35 picks lock 35 % 16 = 3.
    return m_diskMutexes[boost::hash<boost::uuids::uuid>()(diskId) % m_diskMutexes.size()];
}

BlockMap* Snap::FindMapForUpdate(boost::uuids::uuid diskId)
{
    const auto it = m_disksMap.find(diskId);
    // The raw pointer refers to a map the snap owns, so it stays usable only while the snap keeps
    // that disk.
    return it == m_disksMap.end() ? nullptr : it->second.get();
}
