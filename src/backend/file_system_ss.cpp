/*
 * Implements the process-wide storage service and its table of open handles. Instance creates the
 * single object under m_mu; the base or subclass GetInstance that runs first fixes its class.
 * OpenHandle creates the store directory and builds a HandleInfo whose store comes from the
 * virtual NewFileSystemManagerForVADOZU. It then takes m_mutex only to choose a number and insert
 * the record. CloseHandle and FindHandle work on shared copies of the record, so storage work,
 * such as EndSaveManager, runs with no lock held.
 */
#include "file_system_ss.h"

#include "config_reader.h"
#include "file_system_ss_constants.h"
#include "file_system_ss_mem_pool.h"
#include "full_file_system_manager.h"
#include "guarded_file.h"
#include "handle_number.h"
#include "log_proxy.h"
#include "repo_layout.h"
#include "task_err_message.h"

#include <exception>
#include <new>

std::mutex FileSystemSS::m_mu;
FileSystemSS* FileSystemSS::m_ptr = nullptr;

namespace {

// The reason given when both attempts return false; OpenHandle logs it and stores it as the task's
// error detail.
const char kCreateDirectoriesFailed[] = "Not a directory, create directories failed!";

// Makes the store directory, trying a second time after a failure; the
// reason when both attempts fail, empty on success.
std::string CreateStoreDirectory(const std::string& storePath, OBJECT_TYPE objType)
{
    // A throw from GuardedFile or CreateDirectory becomes the reason instead of escaping.
    try {
        TXC::GuardedFile directory(objType);
        // The second attempt runs only when the first returns false.
        if (directory.CreateDirectory(storePath.c_str()) || directory.CreateDirectory(storePath.c_str())) {
            return std::string();
        }
        return kCreateDirectoriesFailed;
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

FileSystemSS::HandleInfo::HandleInfo(const std::string& storePath, const std::string& accumulatorScope,
                                     bool useCompression)
    : path(storePath), compress(useCompression), tempGuiStats(accumulatorScope)
{
}

// Each configuration item counts as on only when it equals 1. A missing mem pool is only logged,
// and the service is still built.
FileSystemSS::FileSystemSS(OBJECT_TYPE objType)
    : m_objType(objType),
      m_isUseMemPool(ConfigReader::getInt("General", "FileSystemUseMemPool", true) == 1),
      m_isUseS3CachedLoad(ConfigReader::getInt("General", "S3UseCachedLoad", true) == 1)
{
    DVK_LOG(DEBUG, MODULE_NAME_FILESYSTEMSS)
        << "S3UseCachedLoad is:" << m_isUseS3CachedLoad << "FileSystemUseMemPool is " << m_isUseMemPool;
    if (m_isUseMemPool && FileSystemSSMemPool::Instance() == nullptr) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "Getting FileSystemSS memPool Instance failed";
    }
}

// The first caller's `create` and `objType` decide the object; later calls get the same pointer
// whatever they pass. A failed create leaves m_ptr null, so the next call tries again, which is
// what lets Init ask until it gets a service.
FileSystemSS* FileSystemSS::Instance(OBJECT_TYPE objType, FileSystemSS* (*create)(OBJECT_TYPE))
{
    const std::lock_guard<std::mutex> lock(m_mu);
    if (m_ptr == nullptr) {
        DVK_LOG(INFO, MODULE_NAME_FILESYSTEMSS) << " Allocating FileSystemSS";
        m_ptr = create(objType);
        if (m_ptr == nullptr) {
            DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "Memory is used out. ";
        }
    }
    return m_ptr;
}

FileSystemSS* FileSystemSS::GetInstance(OBJECT_TYPE objType)
{
    // Nothrow new turns an allocation failure into a null return, which Instance logs.
    return Instance(objType, [](OBJECT_TYPE type) { return new (std::nothrow) FileSystemSS(type); });
}

FileSystemSS* CFileSystemSSForVADOZU::GetInstance(OBJECT_TYPE objType)
{
    return Instance(objType, [](OBJECT_TYPE type) -> FileSystemSS* {
        return new (std::nothrow) CFileSystemSSForVADOZU(type);
    });
}

std::shared_ptr<TXC::CFileSystemManagerForVADOZU> FileSystemSS::NewFileSystemManagerForVADOZU(
    const std::string& path, bool update, const std::string& domainPath, OBJECT_TYPE objType)
{
    // A full FileSystemManager is returned through the base store pointer; this is the store that
    // keeps statistics files.
    return std::make_shared<TXC::FileSystemManager>(path, update, domainPath, objType);
}

std::shared_ptr<TXC::CFileSystemManagerForVADOZU> CFileSystemSSForVADOZU::NewFileSystemManagerForVADOZU(
    const std::string& path, bool update, const std::string& domainPath, OBJECT_TYPE objType)
{
    return std::make_shared<TXC::CFileSystemManagerForVADOZU>(path, update, domainPath, objType);
}

EngineRetCode FileSystemSS::OpenHandle(const std::string& domainPath, const std::string& accumulatorScope,
                                       bool updateSize, bool compress, int32_t& handle)
{
    DVK_LOG(INFO, MODULE_NAME_FILESYSTEMSS) << " Start, path=" << domainPath;
    const std::string storePath = RepoLayout::DirPath(domainPath, RepoLayout::kBlockStoreDir);
    // A non-empty string means both directory attempts failed or threw; nothing has been added to
    // the table yet.
    const std::string failure = CreateStoreDirectory(storePath, m_objType);
    if (!failure.empty()) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "what=" << failure << ", path=" << storePath;
        SetTaskErrDetail(failure);
        return DEDUPE_GENERAL_ERROR;
    }

    std::shared_ptr<HandleInfo> info;
    // The record or its store may throw while being built; the handle is then left unregistered
    // and FS_GENERAL_ERROR is returned.
    try {
        info = std::make_shared<HandleInfo>(storePath, accumulatorScope, compress);
        info->pStore = NewFileSystemManagerForVADOZU(storePath, updateSize, domainPath, m_objType);
    } catch (const std::exception& e) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS)
            << "Exception occurs when init HandleInfo, what:" << e.what() << ", path=" << storePath;
        SetTaskErrDetail(e.what());
        return FS_GENERAL_ERROR;
    }

    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The choice and the emplace share one lock, so two opens at once cannot take the same
        // free number.
        handle = ChooseHandleNumber(handle, m_handleCounter,
                                    [this](int32_t number) { return m_handles.count(number) != 0; });
        m_handles.emplace(handle, std::move(info));
    }
    DVK_LOG(INFO, MODULE_NAME_FILESYSTEMSS) << " End, handle=" << handle;
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode FileSystemSS::CloseHandle(int32_t handle, uint64_t& totalSize, uint64_t& curTaskSize)
{
    DVK_LOG(INFO, MODULE_NAME_FILESYSTEMSS) << " Start, handle=" << handle;
    // The shared copy keeps the store alive for GetStats and EndSaveManager even after the entry
    // is erased below.
    const std::shared_ptr<HandleInfo> info = FindHandle(handle);
    if (!info) {
        return FS_INVALID_HANDLE;
    }
    TXC::IOStatsJson stats;
    // A failed GetStats is only warned about; the sizes then come from the stats object as it was
    // built.
    if (info->pStore->GetStats(stats) != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(WARN, MODULE_NAME_FILESYSTEMSS) << "HandleInfo  Data OBM GetStats error.";
    }
    // A negative total is reported as 0. The current-task size is cast with no such check.
    if (stats.total.bytes < 0) {
        DVK_LOG(WARN, MODULE_NAME_FILESYSTEMSS) << " total bytes is:" << stats.total.bytes;
        totalSize = 0;
    } else {
        totalSize = static_cast<uint64_t>(stats.total.bytes);
    }
    curTaskSize = static_cast<uint64_t>(stats.cur_task.bytes);
    DVK_LOG(DEBUG, MODULE_NAME_FILESYSTEMSS) << " curTaskSize:" << curTaskSize;

    bool erased = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Another close of the same number may have erased the entry since FindHandle; then this
        // call answers FS_INVALID_HANDLE, even though the sizes have already been set.
        erased = m_handles.erase(handle) == 1;
    }
    if (!erased) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << " handle=" << handle << " does not exist, res=" << 0;
        SetTaskErrDetail("Handle invalid.");
        return FS_INVALID_HANDLE;
    }
    // Outside the table lock: a store with statistics files writes them here.
    if (info->pStore->EndSaveManager() != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << " handle = " << handle << " End save manager failed., res=" << 1;
        return ENGINE_STATUS_FAILURE;
    }
    DVK_LOG(INFO, MODULE_NAME_FILESYSTEMSS) << " End";
    return ENGINE_STATUS_SUCCESS;
}

std::shared_ptr<FileSystemSS::HandleInfo> FileSystemSS::FindHandle(int32_t handle)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The record is copied out while the lock is held; the log line for a missing handle is
        // written after the lock is released.
        const auto it = m_handles.find(handle);
        if (it != m_handles.end()) {
            return it->second;
        }
    }
    DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << " handle=" << handle << " does not exist";
    return nullptr;
}
