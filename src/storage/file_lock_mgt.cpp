/*
 * Maps the device's answers about one lock file or lock directory onto FileLockStatus. Each call
 * that touches storage builds its own guarded file for OBJECT_CACHE_DATA; nothing is kept between
 * calls except the request id that LOCK_LOG puts on every line. CreateFileLock runs
 * CheckIfFileLockExist first, so a lock that is already present returns at once, and a test the
 * device cannot answer ends the call before any write.
 */
#include "file_lock_mgt.h"

#include "guarded_file.h"
#include "log_proxy.h"

#include <filesystem>
#include <system_error>
#include <vector>

#define LOCK_LOG(level) DVK_LOG_ID(level, FILE_LOCK_MGT, m_requestID)

FileLockMgt::FileLockMgt(const uint64_t& requestID) : m_requestID(requestID) {}

FileLockStatus FileLockMgt::CheckIfFileLockExist(const std::string& fileName)
{
    LOCK_LOG(DEBUG) << "Enter CheckIfFileLockExist, fileName = " << fileName;
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    // FileExists answers in three states, so the indeterminate one is tested first: for it
    // `!exists` is not true either, and it would otherwise fall through to FILELOCK_EXISTED.
    const boost::logic::tribool exists = file.FileExists(fileName.c_str());
    if (boost::logic::indeterminate(exists)) {
        LOCK_LOG(ERR) << "can not access fileName: " << fileName;
        return FILELOCK_ERROR;
    }
    if (!exists) {
        LOCK_LOG(WARN) << "fileName " << fileName << " is not existed.";
        return FILELOCK_NOT_EXISTED;
    }
    LOCK_LOG(DEBUG) << "filename: " << fileName << " is existed.";
    return FILELOCK_EXISTED;
}

FileLockStatus FileLockMgt::CreateFileLock(const std::string& fileName)
{
    LOCK_LOG(DEBUG) << "Enter CreateFileLock,fileName = " << fileName;
    // Only a definite absence goes on to create. FILELOCK_ERROR from the test reaches default, so
    // nothing is written while the device cannot say whether the lock exists.
    switch (CheckIfFileLockExist(fileName)) {
        case FILELOCK_EXISTED:
            LOCK_LOG(DEBUG) << "fileName " << fileName << " is existed.";
            return FILELOCK_SUCCESS;
        case FILELOCK_NOT_EXISTED:
            break;
        default:
            LOCK_LOG(ERR) << "can not access fileName: " << fileName;
            return FILELOCK_ERROR;
    }
    // Opening for writing and closing with nothing written leaves the empty
    // file; whether the device took the file, not the open's answer, decides.
    // Object storage stores it only at the close, so the lock is taken once
    // that close has succeeded.
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    file.Open(fileName.c_str(), "w", nullptr);
    // The `&&` means Close runs only on a loaded file; a failed close fails the creation even
    // though the open worked.
    if (file.Loaded() && file.Close(FILE_CLOSE_STATUS_FINISH)) {
        LOCK_LOG(DEBUG) << "generate file: " << fileName << " success.";
        return FILELOCK_SUCCESS;
    }
    if (file.GetNotExistError()) {
        LOCK_LOG(ERR) << "file does not exist. filename: " << fileName;
        return FILELOCK_NOT_EXISTED;
    }
    LOCK_LOG(ERR) << "cant open file. filename: " << fileName << " errno " << file.GetErrorInfo();
    return FILELOCK_ERROR;
}

FileLockStatus FileLockMgt::RemoveFileLock(const std::string& fileName)
{
    LOCK_LOG(DEBUG) << "Enter RemoveFileLock,fileName = " << fileName;
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    // GetNotExistError is read only after Remove returned false. A lock that is already gone
    // counts as removed, so repeating the call does no harm.
    if (file.Remove(fileName.c_str()) || file.GetNotExistError()) {
        LOCK_LOG(DEBUG) << "remove file: " << fileName << " success.";
        return FILELOCK_SUCCESS;
    }
    LOCK_LOG(ERR) << "cant open file. filename: " << fileName << " errno " << file.GetErrorInfo();
    return FILELOCK_ERROR;
}

FileLockStatus FileLockMgt::CheckPrefixOrSuffixFileLockExist(const std::string& path, const std::string& delimiter)
{
    LOCK_LOG(DEBUG) << "Enter CheckPrefixOrSuffixFileLockExist, path = " << path;
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    std::vector<std::string> prefixes;
    // A listing that fails gives FILELOCK_ERROR, not FILELOCK_NOT_EXISTED, so an unreachable
    // device is never read as an empty path.
    if (!file.GetCommonPrefixList(path.c_str(), delimiter, prefixes)) {
        LOCK_LOG(ERR) << "can not access path: " << path << ", delimiter: " << delimiter;
        return FILELOCK_ERROR;
    }
    if (prefixes.empty()) {
        LOCK_LOG(DEBUG) << "path " << path << ", delimiter: " << delimiter << " is not existed.";
        return FILELOCK_NOT_EXISTED;
    }
    LOCK_LOG(DEBUG) << "path: " << path << ", delimiter: " << delimiter << " is existed.";
    return FILELOCK_EXISTED;
}

FileLockStatus FileLockMgt::RemoveLockDirectory(BrickType type, const std::string& path)
{
    if (type == BrickTypeS3) {
        LOCK_LOG(DEBUG) << "s3 need not remove lock directory.";
        return FILELOCK_SUCCESS;
    }
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    // A missing path or a plain file stops here with FILELOCK_ERROR before any listing is made.
    if (!file.IsDirectory(path.c_str())) {
        LOCK_LOG(ERR) << path << " is not directory.";
        return FILELOCK_ERROR;
    }
    // The listing is local: a lock directory of this kind lies on a file system.
    std::error_code error;
    // The error_code overload reports a failure instead of throwing. A default-constructed
    // iterator marks the end, so the comparison below tells an empty directory from a full one
    // without walking its entries.
    const std::filesystem::directory_iterator entries(path, error);
    if (error) {
        // A directory that cannot be listed may still hold locks: keep it.
        LOCK_LOG(ERR) << "can not list directory " << path << ": " << error.message();
        return FILELOCK_ERROR;
    }
    if (entries != std::filesystem::directory_iterator()) {
        LOCK_LOG(DEBUG) << "directory " << path << " has lock file.";
        return FILELOCK_SUCCESS;
    }
    if (!file.RemoveAll(path.c_str())) {
        LOCK_LOG(ERR) << "remove " << path << " directory failed.";
        return FILELOCK_ERROR;
    }
    LOCK_LOG(DEBUG) << "remove " << path << " directory success.";
    return FILELOCK_SUCCESS;
}
