// One object of a file-system object store. Every operation opens its own
// guarded file on the object's path and drops it again, so an object holds
// nothing open between operations and can be used again after a failure.
#ifndef DVK_STORAGE_FILE_SYSTEM_OBJ_H
#define DVK_STORAGE_FILE_SYSTEM_OBJ_H

#include "storage_object.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace TXC {

class CFileSystemManagerForVADOZU;
class GuardedFile;
class Timer;

// Transfers report their amounts to the store as a statistics delta and fail
// when the store refuses it. One thread at a time.
class FileSystemObj : public StorageObj {
public:
    // `filename` is the name relative to the store path ("ab/abcdef"); the
    // store must outlive the object.
    FileSystemObj(CFileSystemManagerForVADOZU* parent, const std::string& filename, uint8_t bucketNum);
    ~FileSystemObj() override;
    FileSystemObj(const FileSystemObj&) = delete;
    FileSystemObj& operator=(const FileSystemObj&) = delete;

    size_t Read(char* buffer, size_t size, bool& useVpp) override;
    size_t ReadNoCache(size_t offset, char* buffer, size_t size, bool& useVpp) override;
    // In place, without a temporary name; synced before it succeeds.
    size_t Write(const char* buffer, size_t size, bool& useVpp) override;
    size_t Append(const char* buffer, size_t size) override;
    // Synced before it succeeds; the store's total grows by what the object
    // grew.
    size_t WriteAt(size_t offset, const char* buffer, size_t size) override;
    // Only within bucket 0: the new path has no bucket number.
    bool Rename(const std::string& filename) override;
    // Syncs the directory that holds the object.
    bool SyncName() override;
    bool Remove() override;
    bool Exists(bool expect) override;
    boost::logic::tribool FileExists(bool expect) override;
    void SetDek(const std::string& dek) override;
    bool FileSize(uintmax_t& size) override;
    // Makes the object's directory again, with its parents, and syncs the
    // directory that holds it: 1 done, 0 failed.
    virtual size_t RecreateSubDir();

protected:
    // What a read of `bytes` adds to the store's statistics.
    static IOStatsJson ReadDelta(size_t bytes, const Timer& timer);
    // Hands a transfer's delta to the store; false, with an ERR line, when
    // the store refuses it.
    bool Report(IOStatsJson& delta);
    // Logs a failed access, `what` and the path with the device's words for
    // it, and records those words as the task error detail.
    void DeviceFailure(GuardedFile& file, const char* what) const;

    CFileSystemManagerForVADOZU* const m_parent;
    std::string m_path;  // full path, bucket number included
    std::string m_dek;

private:
    // Write and Append: opens with `mode`, writes all `size` bytes, and when
    // the device finds the directory missing, makes it again and retries
    // once with mode "w"; then syncs and closes. `shortWrite` names a short
    // write in the log. False, with the task error detail set, on failure.
    bool Store(GuardedFile& file, const char* buffer, size_t size, const char* mode, const char* shortWrite);
    // `call` on a fresh guarded file that carries the key. An exception is
    // logged between `errorBefore` + path and `errorAfter` + its text,
    // recorded as the task error detail, and answered with `failure`.
    template <class Result, class Call>
    Result WithKeyedFile(Call call, const char* errorBefore, const char* errorAfter, Result failure);
};

}  // namespace TXC

#endif  // DVK_STORAGE_FILE_SYSTEM_OBJ_H
