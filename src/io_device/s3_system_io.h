// The IO device for a bucket of an S3-compatible object storage service. The
// registry makes one for each guarded file that needs a device for a path of
// a registered object-storage unit:
//
//     std::shared_ptr<IODevice> device = S3SystemIO::CreateInstance(info, OBJECT_NO_CACHE_DATA);
//     if (device && device->ReadNoCache(path, dek, offset, buffer, length, bytesRead)) { ... }
//
// The device turns the unit's description into connection parameters and
// builds one object-as-file engine (libs3IO) from them; almost every
// operation is the engine's. The device itself answers the item arithmetic of
// Write and Read, the argument checks of ReadNoCache, the space query and the
// refusal of CopyDirectory.
#ifndef DVK_IO_DEVICE_S3_SYSTEM_IO_H
#define DVK_IO_DEVICE_S3_SYSTEM_IO_H

#include "io_device.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class libs3IO;

// No lock: a device and its engine are used by one thread at a time.
class S3SystemIO : public IODevice {
public:
    // A new device for the unit, its objects buffered as `type` says; an
    // empty pointer, with an ERR line giving the reason, when the path prefix
    // has no ":/" or memory runs out. Never throws.
    static std::shared_ptr<IODevice> CreateInstance(const IODeviceInfo& info, OBJECT_TYPE type);

    // Throws std::runtime_error("path string split failed. ") when the path
    // prefix has no ":/", and std::bad_alloc. The secret key is copied into
    // the engine only; the device's working copy is overwritten before the
    // constructor returns.
    S3SystemIO(const IODeviceInfo& info, OBJECT_TYPE type);
    // Drops the engine, which stores an object still open as a finishing
    // close would; owners close the device first.
    ~S3SystemIO() override;
    S3SystemIO(const S3SystemIO&) = delete;
    S3SystemIO& operator=(const S3SystemIO&) = delete;

    // The host as requests address it. An IPv6 address gets the configured
    // port of the protocol (General KYXS3ipv6PortHttps or KYXS3ipv6PortHttp):
    // "[fd00::1]" and "fd00::1" both become "[fd00::1]:5443" under HTTPS. A
    // bracketed address with a port of its own, an IPv4 address and a name,
    // with or without a port, stay as they are.
    static std::string FormatConnectUrl(bool usingHttps, const std::string& host);
    // Overwrites every byte of a secret with 0xCC; the length stays.
    static void cleanS3IOPasswd(std::string& passwd);

    std::string GetErrorInfo() override;
    bool GetNotExistError() override;
    bool Open(const char* name, const char* mode, DVKFileHandle* handle) override;
    bool Close(FileCloseStatus status) override;
    void SetDek(const std::string& key) override;
    // Whole items; 0 without a request when size × count is 0 or would overflow.
    size_t Write(const void* data, size_t size, size_t count) override;
    size_t Append(const void* data, size_t length) override;
    // Whole items; 0 without a request when size × count is 0 or would overflow.
    size_t Read(void* buffer, size_t size, size_t count) override;
    bool UseVpp() override;
    int Seek(long offset, int origin) override;
    long Tell() override;
    bool FileSize(const char* name, uintmax_t& size) override;
    int Truncate(long length) override;
    int Flush(bool sync) override;
    bool Loaded() override;
    bool Exists(const char* name) override;
    bool Remove(const char* name) override;
    bool RemoveAll(const char* name) override;
    bool Rename(const char* oldName, const char* newName) override;
    bool CreateDirectory(const char* name) override;
    bool IsDirectory(const char* name) override;
    // Object storage has no directories: an object's key is durable once
    // its upload completed.
    bool SyncDirectory(const char* name) override;
    void Reset(const char* name, const char* mode) override;
    bool Copy(const char* source, const char* destination) override;
    bool GetDirectoryList(const char* name, std::vector<std::string>& list) override;
    bool GetFileListInDirectory(const char* name, std::vector<std::string>& list) override;
    bool GetCommonPrefixList(const char* name, const std::string& delimiter, std::vector<std::string>& list) override;
    bool TestConnect(const char* name, int retryTimes) override;
    bool TestSubBucketIsNotExisted(const char* name, int retryTimes) override;
    bool GetBucketObjNum(const char* name, int64_t& count) override;
    // The device's bucket, whatever the path: its quota (2^60 bytes when it
    // has none) and what is left of it, never below 0. The path only names
    // the request in the log.
    bool GetSpaceInfo(const char* name, uint64_t& capacity, uint64_t& free) override;
    // Object storage copies no directory trees: always false.
    bool CopyDirectory(const char* source, const char* destination) override;
    long DirSize(const char* name) override;
    boost::logic::tribool FileExists(const char* name) override;
    bool FilePrefixExists(const char* name, std::vector<std::string>& suffixes) override;
    // False before any request for a null name or buffer and for a length of 0.
    bool ReadNoCache(const char* name, const std::string& key, size_t offset, char* buffer, size_t length,
                     size_t& bytesRead) override;
    bool RemoveObjs(const std::vector<std::string>& directoryNames, const std::vector<std::string>& objectNames,
                    uintmax_t& bytes, const uint8_t& snapVersion) override;
    bool DownloadFile(const std::string& objectName, const std::string& localFile) override;
    bool NormalFileUpload(const std::string& localFile, const std::string& objectName) override;
    void SetCacheDataType(int type) override;
    int GetCacheDataType() override;
    bool TestSubBucketExisted(const char* name) override;
    bool TestBucketExisted(const char* name) override;

private:
    const std::shared_ptr<libs3IO> m_lib3obj;  // the device's engine, for its whole life
};

#endif  // DVK_IO_DEVICE_S3_SYSTEM_IO_H
