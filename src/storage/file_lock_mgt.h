// Lock files: an empty file or object whose existence is the lock. The
// service tests, takes and drops a named lock, tests whether anything lies
// under a path for a delimiter (object storage), and removes a lock directory
// once no lock file is left in it. Callers pass full names and paths; every
// storage access but one local directory listing goes through a guarded file,
// so locks can live on a file system or in a bucket.
#ifndef DVK_STORAGE_FILE_LOCK_MGT_H
#define DVK_STORAGE_FILE_LOCK_MGT_H

#include "BasicTypes.pb.h"

#include <cstdint>
#include <string>

// Module word of the log lines of the lock-file service.
inline constexpr char FILE_LOCK_MGT[] = "FileLockMgt";

enum FileLockStatus {
    FILELOCK_ERROR = 0,        // the storage gave no answer, or the operation failed
    FILELOCK_NOT_EXISTED = 1,  // the lock file (or anything under the path) does not exist
    FILELOCK_EXISTED = 2,      // the lock file (or something under the path) exists
    FILELOCK_SUCCESS = 3,      // the requested state holds now
};

// Holds only the request id its log lines carry; any thread may call it. No
// operation is atomic: a test and the change that follows it are separate
// storage calls.
class FileLockMgt {
public:
    explicit FileLockMgt(const uint64_t& requestID);
    virtual ~FileLockMgt() = default;

    // Storage that cannot tell gives FILELOCK_ERROR, never FILELOCK_NOT_EXISTED.
    FileLockStatus CheckIfFileLockExist(const std::string& fileName);
    // Creates an empty lock file and answers FILELOCK_SUCCESS only once it is
    // stored; one that exists already is left untouched and counts as
    // created. On a file system missing parents are created.
    FileLockStatus CreateFileLock(const std::string& fileName);
    // A lock file that is already gone counts as removed.
    FileLockStatus RemoveFileLock(const std::string& fileName);
    // Whether the device lists any common prefix under `path` for
    // `delimiter`; a file-system device lists none.
    FileLockStatus CheckPrefixOrSuffixFileLockExist(const std::string& path, const std::string& delimiter);
    // Removes the directory `path` when it holds no entry at all; one that
    // still holds an entry is kept and counts as success. Object storage
    // keeps no directories: BrickTypeS3 succeeds without looking.
    FileLockStatus RemoveLockDirectory(BrickType type, const std::string& path);

private:
    const uint64_t m_requestID;
};

#endif  // DVK_STORAGE_FILE_LOCK_MGT_H
