// The storage-device interface: one device per open file or object, over a
// mounted file system or a bucket of an object storage service, and the
// records that describe a storage unit.
#ifndef DVK_IO_DEVICE_IO_DEVICE_H
#define DVK_IO_DEVICE_IO_DEVICE_H

#include "file_def.h"
#include "kyx_client.h"

#include <boost/logic/tribool.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Module word of the log lines of the device registry and both devices.
inline constexpr char IODeviceModule[] = "IODevice";

struct HTTP_PROXY_INFO {
    bool Enable = false;
    std::string HostName;
    std::string Port;  // as text
    std::string UserName;
    std::string UserPassword;
};

struct SPEED_UP_INFO {
    bool Enable = false;
    std::string Method;  // "bbr" asks for BBR congestion control
};

// One storage unit. Plain value: the registry copies it into every device it
// makes. The records do not wipe their passwords; the working copies of the
// object-storage device and of the request options do.
struct IODeviceInfo {
    std::string user_name;      // access key id of the object storage; empty for a file system
    std::string password;       // secret access key
    std::string securityToken;  // empty when none
    // Object storage: host, ":/" and bucket name (host: domain name, IPv4
    // address or bracketed IPv6 address, optionally ":" and a port).
    // File system: the mount path.
    std::string path_prefix;
    std::string cert;  // PEM content of the server certificate; empty when none
    bool using_https = false;
    kyx_uri_style style = KYX_URI_STYLE_PATH;  // how request addresses name the bucket
    HTTP_PROXY_INFO HttpProxyInfo;
    SPEED_UP_INFO SpeedUpInfo;
    // A file-system device creates files with mode 0600 and directories with
    // 0700, whatever the process's umask. Set by the registry on the copy a
    // device gets for a path in an owner-only directory.
    bool owner_only = false;
};

// A device serves one current file (from a successful Open or Reset to
// Close) and answers operations that name a path at any time. It has no
// lock: its owner, one guarded file, uses it on one thread at a time.
//
// Names are NUL-terminated paths: on a file system ordinary paths, on object
// storage host ":/" bucket "/" key. Bool results are true on success. Lists
// are appended to, never cleared. Every device keeps the reason of its last
// failed access for GetErrorInfo and GetNotExistError.
class IODevice {
public:
    virtual ~IODevice() = default;

    // Words for the last failure.
    virtual std::string GetErrorInfo() = 0;
    // The last failure means that the file or object does not exist.
    virtual bool GetNotExistError() = 0;
    // Opens `name` as the current file in an fopen-style mode. With mode "a"
    // and a handle, the append resumes where the handle says.
    virtual bool Open(const char* name, const char* mode, DVKFileHandle* handle) = 0;
    // FINISH completes the current file; PAUSE keeps appended parts of an
    // object for a later resume. Without a current file: true.
    virtual bool Close(FileCloseStatus status) = 0;
    // Hexadecimal data-encryption key for server-side encryption.
    virtual void SetDek(const std::string& key) = 0;
    // Whole items written; 0 when the item size or count is 0.
    virtual size_t Write(const void* data, size_t size, size_t count) = 0;
    // Bytes appended to a current file opened with mode "a".
    virtual size_t Append(const void* data, size_t length) = 0;
    // Whole items read; 0 when the item size or count is 0.
    virtual size_t Read(void* buffer, size_t size, size_t count) = 0;
    // The last transfer went through the local accelerator proxy.
    virtual bool UseVpp() = 0;
    // Origin 0 start, 1 current position, 2 end; 0 or -1.
    virtual int Seek(long offset, int origin) = 0;
    virtual long Tell() = 0;
    // A null or empty name measures the current file; a named file or object
    // that is not there is a failure on every device.
    virtual bool FileSize(const char* name, uintmax_t& size) = 0;
    virtual int Truncate(long length) = 0;
    // With sync, the data is forced to stable storage; 0 or -1.
    virtual int Flush(bool sync) = 0;
    // There is a current file.
    virtual bool Loaded() = 0;
    // Two-valued: a check that fails answers false.
    virtual bool Exists(const char* name) = 0;
    virtual bool Remove(const char* name) = 0;
    // A directory tree, or every object under the path's key.
    virtual bool RemoveAll(const char* name) = 0;
    virtual bool Rename(const char* oldName, const char* newName) = 0;
    // With missing parents; object storage has no directories and answers true.
    // The names made are durable only once their parents are synced
    // (SyncDirectory): a caller making many names syncs each parent once.
    virtual bool CreateDirectory(const char* name) = 0;
    virtual bool IsDirectory(const char* name) = 0;
    // Forces the entries of the named directory to stable storage, so that
    // the files created, renamed or removed in it stay so after a crash.
    // Object storage has no directories and answers true.
    virtual bool SyncDirectory(const char* name) = 0;
    // Closes the current file as finished, then opens `name` without a handle.
    virtual void Reset(const char* name, const char* mode) = 0;
    virtual bool Copy(const char* source, const char* destination) = 0;
    virtual bool GetDirectoryList(const char* name, std::vector<std::string>& list) = 0;
    virtual bool GetFileListInDirectory(const char* name, std::vector<std::string>& list) = 0;
    virtual bool GetCommonPrefixList(const char* name, const std::string& delimiter,
                                     std::vector<std::string>& list) = 0;
    // The storage behind the path is reachable.
    virtual bool TestConnect(const char* name, int retryTimes) = 0;
    virtual bool TestSubBucketIsNotExisted(const char* name, int retryTimes) = 0;
    virtual bool GetBucketObjNum(const char* name, int64_t& count) = 0;
    // Total and free bytes of the storage that holds the path.
    virtual bool GetSpaceInfo(const char* name, uint64_t& capacity, uint64_t& free) = 0;
    virtual bool CopyDirectory(const char* source, const char* destination) = 0;
    // Bytes of all files below the path, or of all objects under its key.
    virtual long DirSize(const char* name) = 0;
    // Indeterminate when the storage gave no answer.
    virtual boost::logic::tribool FileExists(const char* name) = 0;
    // The last part of `name` is a name prefix: appends, for each matching
    // file or object, the rest of its name. True when the search ran.
    virtual bool FilePrefixExists(const char* name, std::vector<std::string>& suffixes) = 0;
    // Reads up to `length` bytes at `offset` of the named file straight into
    // `buffer`, without a current file.
    virtual bool ReadNoCache(const char* name, const std::string& key, size_t offset, char* buffer, size_t length,
                             size_t& bytesRead) = 0;
    // Removes the named objects of the named directories or buckets and adds
    // the bytes removed to `bytes`.
    virtual bool RemoveObjs(const std::vector<std::string>& directoryNames, const std::vector<std::string>& objectNames,
                            uintmax_t& bytes, const uint8_t& snapVersion) = 0;
    virtual bool DownloadFile(const std::string& objectName, const std::string& localFile) = 0;
    virtual bool NormalFileUpload(const std::string& localFile, const std::string& objectName) = 0;
    // An OBJECT_TYPE value: how the next current file is buffered.
    virtual void SetCacheDataType(int type) = 0;
    virtual int GetCacheDataType() = 0;
    virtual bool TestSubBucketExisted(const char* name) = 0;
    virtual bool TestBucketExisted(const char* name) = 0;
};

#endif  // DVK_IO_DEVICE_IO_DEVICE_H
