// The one object through which every storage layer reaches a file or an
// object. It owns one IO device, obtained from the device registry for the
// first path it is given, and forwards every operation to it after testing
// that the device exists and that the pointer arguments are set: a missing
// device or a null argument becomes a logged failure value, never a crash.
// It adds no buffering, locking or retry, and its callers never learn which
// kind of device serves the path.
#ifndef DVK_STORAGE_GUARDED_FILE_H
#define DVK_STORAGE_GUARDED_FILE_H

#include "file_def.h"
#include "io_device.h"

#include <boost/logic/tribool.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TXC {

// The first operation that names a path fixes the device for the object's
// whole life; later operations hand their own paths to that same device.
// While no device could be made, each operation that names a path asks the
// registry again. One thread at a time.
class GuardedFile {
public:
    // Makes no device.
    explicit GuardedFile(OBJECT_TYPE type);
    // Closes the device as finished, also after an explicit close.
    virtual ~GuardedFile();
    GuardedFile(const GuardedFile&) = delete;
    GuardedFile& operator=(const GuardedFile&) = delete;

    // Stored for the device made by the next operation that names a path; a
    // device that exists already keeps the key it was given.
    void SetDek(const std::string& key);

    std::string GetErrorInfo();  // "Unknown Error" without a device
    bool GetNotExistError();
    bool Open(const char* name, const char* mode, DVKFileHandle* handle);
    bool Close(FileCloseStatus status);
    // A null name closes the current file as finished and keeps the device.
    void Reset(const char* name, const char* mode);
    size_t Write(const void* buffer, size_t size, size_t count);
    bool UseVpp();
    size_t Append(const void* buffer, size_t length);
    size_t Read(void* buffer, size_t size, size_t count);
    int Seek(long offset, int whence);
    long Tell();
    // An empty name measures the device's current file.
    bool FileSize(uintmax_t& size, const char* name);
    // An empty name asks the device about its current file.
    long DirSize(const char* name);
    int Truncate(long length);
    int Flush(bool sync);
    bool Loaded();
    // Indeterminate when no answer could be had.
    boost::logic::tribool FileExists(const char* name);
    bool FilePrefixExists(const char* prefix, std::vector<std::string>& suffixes);
    bool Exists(const char* name);
    bool Remove(const char* name);
    bool RemoveAll(const char* directory);
    bool Rename(const char* oldName, const char* newName);
    bool CreateDirectory(const char* directory);
    bool IsDirectory(const char* directory);
    bool SyncDirectory(const char* directory);
    bool Copy(const char* source, const char* destination);
    bool CopyDirectory(const char* source, const char* destination);
    bool GetDirectoryList(const char* directory, std::vector<std::string>& list);
    bool GetFileListInDirectory(const char* directory, std::vector<std::string>& list);
    virtual bool GetCommonPrefixList(const char* directory, const std::string& delimiter,
                                     std::vector<std::string>& list);
    virtual bool TestConnect(const char* bucket, int retryTimes);
    bool GetSpaceInfo(const char* path, uint64_t& capacity, uint64_t& free);
    virtual bool TestSubBucketIsNotExisted(const char* bucket, int retryTimes);
    virtual bool GetBucketObjNum(const char* bucket, int64_t& count);
    // Passes its own key on; the stored one is not used.
    bool ReadNoCache(const char* name, const std::string& key, size_t offset, char* buffer, size_t length,
                     size_t& bytesRead);
    bool TestSubBucketExisted(const char* bucket);
    bool TestBucketExisted(const char* bucket);
    // The device is the one of the first directory.
    bool RemoveObjs(const std::vector<std::string>& directories, const std::vector<std::string>& objects,
                    uintmax_t& totalSize, const uint8_t& snapVersion);
    // Whole-file transfers; the storage path only selects the device, which
    // runs them with whole-file buffering and then gets its own type back.
    bool DownloadFile(const std::string& storagePath, const std::string& objectName,
                      const std::string& destinationFile);
    bool NormalFileUpload(const std::string& storagePath, const std::string& localFile,
                          const std::string& remoteFile);

private:
    // Makes the device for `path` unless there is one.
    void CreateDevice(const char* path);
    // The device for an operation that names `path`, made if needed; null,
    // with an ERR line of `missing`, when there is none.
    IODevice* PathDevice(const char* path, const char* missing);
    IODevice* PathDevice(const char* path);
    // The device for an operation that names no path; null, with
    // "Null pointer." at `level`, when there is none.
    IODevice* Device(int level);
    IODevice* Device();
    // An operation that names `path`: refused with an ERR line of `nullLine`
    // when an argument is null, `failure` without a device, else `call` on it.
    template <class Result, class Call>
    Result OnPath(bool nullArgument, const char* path, const char* nullLine, Result failure, Call call);
    // An operation that names no path: `failure` without a device, else `call` on it.
    template <class Result, class Call>
    Result OnDevice(Result failure, Call call);
    // Runs a whole-file transfer with OBJECT_FILE_DATA buffering and restores
    // the device's type whatever the result.
    template <class Transfer>
    static bool WithFileData(IODevice& device, Transfer transfer);

    std::shared_ptr<IODevice> m_IODevice;  // owned alone; the registry keeps no reference
    std::string m_dek;                     // hexadecimal data-encryption key
    const OBJECT_TYPE m_FileType;          // how an object-storage device buffers data
};

}  // namespace TXC

#endif  // DVK_STORAGE_GUARDED_FILE_H
