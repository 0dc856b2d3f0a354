/*
 * Forwards each engine call to the process-wide FileSystemSS that Init obtains through the virtual
 * GetInstance, so the two engine classes differ only in which service instance they reach.
 * OnService gates each forwarded call on a successful Init and answers FS_NOT_INITIALIZED
 * otherwise. FlushBlock, ReclaimBlock and CleanIndexData answer ENGINE_STATUS_NOT_IMPLEMENTED
 * without touching the service. The redundant-path and metadata-backup calls go to static members
 * of the service class, so they work on an engine that was never initialised.
 */
#include "engine_fs.h"

#include "log_module.h"
#include "log_proxy.h"

FileSystemSS* EngineFS::GetInstance()
{
    return FileSystemSS::GetInstance(OBJECT_NO_CACHE_DATA);
}

// Asks for the same object type as EngineFS::GetInstance; only the service class asked differs.
FileSystemSS* CEngineFSForVADOZU::GetInstance()
{
    return CFileSystemSSForVADOZU::GetInstance(OBJECT_NO_CACHE_DATA);
}

// m_init is set only after a non-null service is stored, so a null answer leaves the engine
// uninitialised and OnService keeps refusing.
EngineRetCode EngineFS::Init()
{
    if (m_init) {
        return ENGINE_STATUS_SUCCESS;
    }
    m_fileSystemSS = GetInstance();
    if (m_fileSystemSS == nullptr) {
        DVK_LOG(ERR, LogModule::kEngineFS) << "FileSystemSS::AllocFsSS failed";
        return ENGINE_STATUS_ALLOC_FAILED;
    }
    m_init = true;
    return ENGINE_STATUS_SUCCESS;
}

template <class Call>
EngineRetCode EngineFS::OnService(Call call)
{
    return m_init ? call(*m_fileSystemSS) : FS_NOT_INITIALIZED;
}

EngineRetCode EngineFS::OpenHandle(const std::string& domainPath, const std::string& accumulatorScope,
                                   bool updateSize, int32_t& handle, bool useCompression)
{
    return OnService([&](FileSystemSS& service) {
        // The service takes useCompression before handle, the reverse of this interface's order.
        return service.OpenHandle(domainPath, accumulatorScope, updateSize, useCompression, handle);
    });
}

EngineRetCode EngineFS::CloseHandle(int32_t handle, uint64_t& totalSize, uint64_t& curTaskSize)
{
    // Before Init, totalSize and curTaskSize are left exactly as the caller passed them.
    return OnService([&](FileSystemSS& service) { return service.CloseHandle(handle, totalSize, curTaskSize); });
}

EngineRetCode EngineFS::BlockSize(int32_t handle, const std::string& blockfilename, uint64_t& realsize,
                                  uint8_t bucketNum)
{
    return OnService(
        [&](FileSystemSS& service) { return service.FileSize(handle, blockfilename, realsize, bucketNum); });
}

EngineRetCode EngineFS::WriteBlock(int32_t handle, BlockInfo& blockInfo)
{
    return OnService([&](FileSystemSS& service) { return service.Write(handle, blockInfo); });
}

EngineRetCode EngineFS::WriteBlock(int32_t handle, const std::string&, const CleanRanges&, BlockInfo& blockInfo)
{
    return WriteBlock(handle, blockInfo);
}

EngineRetCode EngineFS::ReadBlock(int32_t handle, BlockInfo& blockInfo)
{
    return OnService([&](FileSystemSS& service) { return service.Read(handle, blockInfo); });
}

EngineRetCode EngineFS::CheckBlock(int32_t handle, const std::string& blockName, uint8_t bucketNum)
{
    return OnService([&](FileSystemSS& service) { return service.Check(handle, blockName, bucketNum); });
}

EngineRetCode EngineFS::DeleteBlock(int32_t handle, const std::string& blockName, uint8_t bucketNum)
{
    return OnService([&](FileSystemSS& service) { return service.Delete(handle, blockName, bucketNum); });
}

void EngineFS::SetDek(int32_t handle, const std::string& dek)
{
    // The code from OnService is dropped because SetDek returns nothing, so a call before Init
    // does nothing and reports nothing.
    OnService([&](FileSystemSS& service) { return service.SetDek(handle, dek); });
}

EngineRetCode EngineFS::SaveMetaData(int32_t handle)
{
    return OnService([&](FileSystemSS& service) { return service.SaveMetaData(handle); });
}

EngineRetCode EngineFS::SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapid)
{
    return OnService([&](FileSystemSS& service) { return service.SaveMetaDataV2(handle, deleteSize, snapid); });
}

EngineRetCode EngineFS::DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapid)
{
    return OnService([&](FileSystemSS& service) { return service.DeleteFlashedSnapFromMD(handle, snapid); });
}

EngineRetCode EngineFS::RestoreTaskSize(int32_t handle, bool resetCurTaskSizeFlag)
{
    return OnService([&](FileSystemSS& service) { return service.RestoreTaskSize(handle, resetCurTaskSizeFlag); });
}

EngineRetCode EngineFS::RemoveSnapIDFromChainSizeFile(int32_t handle, const std::string& snapID, int64_t taskSize,
                                                      bool isRevoke, bool isInsideSize)
{
    return OnService([&](FileSystemSS& service) {
        return service.RemoveSnapIDFromChainSizeFile(handle, snapID, taskSize, isRevoke, isInsideSize);
    });
}

EngineRetCode EngineFS::AddTaskSizeToChainSizeFile(int32_t handle, const std::string& snapID, int64_t taskSize)
{
    return OnService(
        [&](FileSystemSS& service) { return service.AddTaskSizeToChainSizeFile(handle, snapID, taskSize); });
}

EngineRetCode EngineFS::FlushBlock(int32_t)
{
    return ENGINE_STATUS_NOT_IMPLEMENTED;
}

EngineRetCode EngineFS::ReclaimBlock(int32_t)
{
    return ENGINE_STATUS_NOT_IMPLEMENTED;
}

EngineRetCode EngineFS::CleanIndexData(int32_t)
{
    return ENGINE_STATUS_NOT_IMPLEMENTED;
}

EngineRetCode EngineFS::ReviseChainSize(int32_t handle, uint32_t operateType, const std::string& snapId)
{
    // The engine's ReviseChainSize maps onto the service's ReviseIOStatsTotalBytes, with
    // operateType and snapId passed through unchanged.
    return OnService(
        [&](FileSystemSS& service) { return service.ReviseIOStatsTotalBytes(handle, operateType, snapId); });
}

EngineRetCode EngineFS::DeleteObjs(int32_t handle, std::vector<std::string>& objs,
                                   const std::vector<uint8_t>& bucketNums, uint8_t snapVersion)
{
    // Unlike the deduplicating engine, this hands the whole object list to the service in one
    // call, along with its bucket numbers and snap version.
    return OnService(
        [&](FileSystemSS& service) { return service.DeleteObjs(handle, objs, bucketNums, snapVersion); });
}

EngineRetCode EngineFS::CreateRedundantFilePath(const std::string& rfPath)
{
    // A static call: it needs no Init and goes to FileSystemSS itself, so both engine classes
    // behave the same here.
    return FileSystemSS::CreateRedundantFilePath(rfPath);
}

EngineRetCode EngineFS::BackupMetadataJson(const std::string& path)
{
    return FileSystemSS::BackupMetadataJson(path);
}
