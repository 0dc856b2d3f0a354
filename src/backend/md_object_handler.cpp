/*
 * Implements the metadata handler's operations on top of guarded files. Open builds a guarded
 * file, opens it, draws a number from the counter and stores the file in the table under that
 * number, all under the recursive mutex; Read, Write and Close look that number up and then work
 * on the returned shared pointer outside the lock. A number is usable only between a successful
 * Open and its Close, which erases the entry. Remove, FileExists, Stat, GetDBConnectionString and
 * ReadNoCache each build a guarded file of their own for one call.
 */
#include "md_object_handler.h"

#include "log_module.h"
#include "log_proxy.h"
#include "repo_layout.h"
#include "task_err_message.h"

#include <boost/logic/tribool.hpp>

#include <exception>
#include <filesystem>
#include <new>
#include <utility>

namespace {

const char kNotOpen[] = "MD file handle is not EXIST.";
const char kNoMemory[] = "Memery is use out.";

// The directory that holds `path`; empty for a bare name, which lies in the
// current directory.
std::string ParentDirectory(const std::string& path)
{
    // For example "/repo/snaps/x.crc" gives "/repo/snaps", and "x.crc" gives "", which makes Open
    // skip directory creation.
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace

uint32_t NextMDHandle(uint32_t& handleIndex)
{
    // Unsigned wrap: from 4294967295 the counter becomes 0 and 1 is returned; the next call moves
    // the counter to 1 and returns 1 again.
    ++handleIndex;
    return handleIndex == 0 ? 1 : handleIndex;
}

uint32_t GeneralMetaDataHandler::GetHandle()
{
    // Recursive because Open calls this while already holding the same mutex; a plain mutex would
    // deadlock there.
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return NextMDHandle(m_HandleIndex);
}

std::shared_ptr<TXC::GuardedFile> GeneralMetaDataHandler::GetMDFile(uint32_t MDHandle)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto entry = m_MDFiles.find(MDHandle);
    // A copy of the pointer, so the file outlives the lock; null is what Read and Write turn into
    // ENGINE_STATUS_NOT_EXIST.
    return entry != m_MDFiles.end() ? entry->second : nullptr;
}

EngineRetCode GeneralMetaDataHandler::Open(const std::string& path, const char* mode, uint32_t* pMDHandle,
                                           DVKFileHandle* fileHandle)
{
    // Checked before any allocation, so a bad call costs nothing and draws no number.
    if (pMDHandle == nullptr) {
        DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler) << "Parameter pMDHandle is NULL.";
        return ENGINE_STATUS_FAILURE;
    }
    // nothrow new makes an allocation failure a return code instead of an exception; the
    // unique_ptr destroys the file on every early return below.
    std::unique_ptr<TXC::GuardedFile> file(new (std::nothrow) TXC::GuardedFile(OBJECT_CACHE_DATA));
    if (!file) {
        DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler) << kNoMemory;
        return ENGINE_STATUS_ALLOC_FAILED;
    }
    // Created for reading too: the snapshot layers open side files that
    // may not exist yet, and expect their directory afterwards.
    const std::string parent = ParentDirectory(path);
    if (!parent.empty() && !file->CreateDirectory(parent.c_str())) {
        DVK_LOG(WARN, LogModule::kGeneralMetaDataHandler) << "create_directories failed: " << parent;
        return ENGINE_STATUS_FAILURE;
    }
    const bool opened = file->Open(path.c_str(), mode, fileHandle);
    // A file that opened but did not load counts as a failed open.
    if (!opened || !file->Loaded()) {
        const std::string error = file->GetErrorInfo();
        SetTaskErrDetail(error);
        // The not-exist flag is checked first, so an absent file gives 6 and any other open
        // failure gives 2.
        if (file->GetNotExistError()) {
            DVK_LOG(DEBUG, LogModule::kGeneralMetaDataHandler) << "file does not exist. path: " << path;
            return ENGINE_STATUS_NOT_EXIST;
        }
        DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler) << "cant open file. path: " << path << " errno " << error;
        return ENGINE_STATUS_FAILURE;
    }

    std::shared_ptr<TXC::GuardedFile> entry(std::move(file));
    // Declared after `entry`, so that a refused file is closed outside the mutex.
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // The number is drawn and inserted under one lock, so no other Open can take the same number
    // in between.
    const uint32_t handle = GetHandle();
    *pMDHandle = handle;
    // Insertion fails only when the number is still in the table after a wrap of the counter.
    if (!m_MDFiles.emplace(handle, std::move(entry)).second) {
        DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler) << "MD handle is repeated. ";
        return ENGINE_STATUS_UNKNOWN;
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode GeneralMetaDataHandler::Close(uint32_t MDHandle, FileCloseStatus status)
{
    std::shared_ptr<TXC::GuardedFile> file;
    {
        // Found and erased in one step, so that two closes of one handle
        // close its file once.
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        const auto entry = m_MDFiles.find(MDHandle);
        if (entry == m_MDFiles.end()) {
            return ENGINE_STATUS_SUCCESS;
        }
        // Moved out before the erase, so the file survives the erase and is closed below without
        // the lock held.
        file = std::move(entry->second);
        m_MDFiles.erase(entry);
    }
    // Closing outside the lock keeps a slow close from holding up lookups of other handles.
    if (!file->Close(status)) {
        const std::string error = file->GetErrorInfo();
        DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler) << "file close failed. errno: " << error;
        SetTaskErrDetail(error);
        return ENGINE_STATUS_FAILURE;
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode GeneralMetaDataHandler::Read(void* buffer, size_t elemSize, size_t nElemsToRead, uint32_t MDHandle,
                                           size_t& nElemsRead)
{
    // The copy keeps the file alive even if another thread closes this handle during the read.
    const std::shared_ptr<TXC::GuardedFile> file = GetMDFile(MDHandle);
    if (!file) {
        DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler) << kNotOpen;
        return ENGINE_STATUS_NOT_EXIST;
    }
    nElemsRead = file->Read(buffer, elemSize, nElemsToRead);
    // A full read is success without asking for the file size.
    if (nElemsRead == nElemsToRead) {
        return ENGINE_STATUS_SUCCESS;
    }
    uintmax_t size = 0;
    if (!file->FileSize(size, "")) {
        DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler) << "error when get file size";
        return ENGINE_STATUS_FAILURE;
    }
    const long position = file->Tell();
    // A negative position from Tell never counts as the end of the file, so such a short read
    // falls through to the error path.
    if (position >= 0 && static_cast<uintmax_t>(position) == size) {
        DVK_LOG(DEBUG, LogModule::kGeneralMetaDataHandler) << "fread - eof reached";
        return ENGINE_STATUS_EOF_REACHED;
    }
    const std::string error = file->GetErrorInfo();
    SetTaskErrDetail(error);
    // Not-exist is checked only after the end-of-file test, so a file that is gone but whose
    // position equals the size reported still gives 5.
    if (file->GetNotExistError()) {
        DVK_LOG(DEBUG, LogModule::kGeneralMetaDataHandler) << "file does not exist";
        return ENGINE_STATUS_NOT_EXIST;
    }
    DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler)
        << "fread failed. nElemsRead = " << nElemsRead << " instead of " << nElemsToRead << ", errno: " << error;
    return ENGINE_STATUS_FAILURE;
}

EngineRetCode GeneralMetaDataHandler::Write(const void* buffer, size_t elemSize, size_t nElemsToWrite,
                                            uint32_t MDHandle)
{
    const std::shared_ptr<TXC::GuardedFile> file = GetMDFile(MDHandle);
    if (!file) {
        DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler) << kNotOpen;
        return ENGINE_STATUS_NOT_EXIST;
    }
    const size_t written = file->Write(buffer, elemSize, nElemsToWrite);
    // Any short write, including zero, is a failure; nothing is flushed in that case.
    if (written != nElemsToWrite) {
        const std::string error = file->GetErrorInfo();
        DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler)
            << "guardedFile write failed. ret = " << written << " instead of " << nElemsToWrite << ", errno: " << error;
        SetTaskErrDetail(error);
        return ENGINE_STATUS_FAILURE;
    }
    // The elements count as written only once they are durable: after a
    // failed sync the data may be gone, although a later one succeeds.
    if (file->Flush(true) != 0) {
        DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler)
            << "guardedFile flush failed after " << nElemsToWrite << " elements of " << elemSize << " bytes";
        return ENGINE_STATUS_FAILURE;
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode GeneralMetaDataHandler::Remove(const std::string& path)
{
    // A local guarded file, used only for this removal and its error text.
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    if (file.Remove(path.c_str())) {
        return ENGINE_STATUS_SUCCESS;
    }
    const std::string error = file.GetErrorInfo();
    SetTaskErrDetail(error);
    if (file.GetNotExistError()) {
        DVK_LOG(DEBUG, LogModule::kGeneralMetaDataHandler) << "file does not exist. path: " << path;
        return ENGINE_STATUS_NOT_EXIST;
    }
    DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler) << "remove file failed. path: " << path << ", errno: " << error;
    return ENGINE_STATUS_FAILURE;
}

EngineRetCode GeneralMetaDataHandler::FileExists(const std::string& path)
{
    try {
        TXC::GuardedFile file(OBJECT_CACHE_DATA);
        const boost::logic::tribool exists = file.FileExists(path.c_str());
        // The tribool has three outcomes: true and false return here, and the indeterminate case
        // falls through to the failure below.
        if (exists) {
            return ENGINE_STATUS_SUCCESS;
        }
        if (!exists) {
            DVK_LOG(DEBUG, LogModule::kGeneralMetaDataHandler) << "FileExists[" << path << "] not exist.";
            return ENGINE_STATUS_NOT_EXIST;
        }
        DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler) << "FileExists[" << path << "] failed.";
        return ENGINE_STATUS_FAILURE;
    } catch (const std::exception& e) {
        DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler) << " ExistsError,[" << path << "] what=" << e.what();
        SetTaskErrDetail(e.what());
        return ENGINE_STATUS_FAILURE;
    }
}

EngineRetCode GeneralMetaDataHandler::Stat(const std::string& path, struct stat* buffer)
{
    if (buffer == nullptr) {
        DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler) << "Parameter buffer is NULL.";
        return ENGINE_STATUS_FAILURE;
    }
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    uintmax_t size = 0;
    // Only st_size is written; every other field keeps whatever the caller put there.
    if (!file.FileSize(size, path.c_str())) {
        DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler) << "error when get file size";
        return ENGINE_STATUS_FAILURE;
    }
    buffer->st_size = static_cast<off_t>(size);
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode GeneralMetaDataHandler::GetDBConnectionString(const std::string& dbPath, std::string& chainDBPath)
{
    chainDBPath = RepoLayout::DirPath(dbPath, RepoLayout::kSnapsDir);
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    // The directory is created before the file name is appended, so a failure leaves `chainDBPath`
    // naming the directory only.
    if (!file.CreateDirectory(chainDBPath.c_str())) {
        DVK_LOG(WARN, LogModule::kGeneralMetaDataHandler) << "create_directories failed: " << chainDBPath;
        return ENGINE_STATUS_FAILURE;
    }
    DVK_LOG(DEBUG, LogModule::kGeneralMetaDataHandler) << "Succeed create directory " << chainDBPath;
    // Appended only after the directory exists.
    chainDBPath += std::string("/") + RepoLayout::kChainDbName;
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode GeneralMetaDataHandler::ReadNoCache(const char* filename, size_t offset, char* buffer,
                                                  size_t bufferLen, size_t& readedLen)
{
    // A fresh device per call: nothing of one uncached read survives into the next.
    std::unique_ptr<TXC::GuardedFile> file(new (std::nothrow) TXC::GuardedFile(OBJECT_NO_CACHE_DATA));
    if (!file) {
        DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler) << kNoMemory;
        return ENGINE_STATUS_ALLOC_FAILED;
    }
    // A true return leaves `readedLen` as set by the guarded file; the handler does not compare it
    // with `bufferLen`.
    if (file->ReadNoCache(filename, std::string(), offset, buffer, bufferLen, readedLen)) {
        return ENGINE_STATUS_SUCCESS;
    }
    const std::string error = file->GetErrorInfo();
    // An absent file is logged as a warning, not as an error.
    if (file->GetNotExistError()) {
        DVK_LOG(WARN, LogModule::kGeneralMetaDataHandler) << "file " << filename << " does not exist";
        return ENGINE_STATUS_NOT_EXIST;
    }
    DVK_LOG(ERR, LogModule::kGeneralMetaDataHandler)
        << "fread failed. readedLen = " << readedLen << " instead of " << bufferLen << ", errno: " << error;
    return ENGINE_STATUS_FAILURE;
}
