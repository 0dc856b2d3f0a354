// The IO device for paths on a mounted file system: C streams for the open
// file, POSIX calls and std::filesystem for names, directories and space.
// Data is stored exactly as the caller gives it: no key, no object type.
#ifndef DVK_IO_DEVICE_FILE_SYSTEM_IO_H
#define DVK_IO_DEVICE_FILE_SYSTEM_IO_H

#include "io_device.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

class FileSystemIO : public IODevice {
public:
    // A new device, or an empty pointer when memory runs out; never throws.
    static std::shared_ptr<IODevice> CreateInstance(const IODeviceInfo& info);

    // Of the description only owner_only is kept: files it creates get mode
    // 0600 and directories 0700, rather than what the umask leaves of 0666
    // and 0777.
    explicit FileSystemIO(const IODeviceInfo& info);
    // Closes a file that is still open.
    ~FileSystemIO() override;
    FileSystemIO(const FileSystemIO&) = delete;
    FileSystemIO& operator=(const FileSystemIO&) = delete;

    // Files (file_system_io.cpp).
    std::string GetErrorInfo() override;
    bool GetNotExistError() override;
    // A missing parent directory is created for modes "w" and "a" only, and
    // made durable (its parent synced) before the file is opened in it.
    bool Open(const char* name, const char* mode, DVKFileHandle* handle) override;
    // Both statuses behave alike. False when the data could not be flushed
    // and synced or the stream not closed, with errno telling why; the
    // stream is closed in every case.
    bool Close(FileCloseStatus status) override;
    void SetDek(const std::string& key) override;
    size_t Write(const void* data, size_t size, size_t count) override;
    size_t Append(const void* data, size_t length) override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    bool UseVpp() override;
    int Seek(long offset, int origin) override;
    long Tell() override;
    bool FileSize(const char* name, uintmax_t& size) override;
    int Truncate(long length) override;
    // With `sync`, also forces the file to the device when this device
    // changed it since its last sync: created or emptied it at the open,
    // wrote or truncated it. A file only read, or synced already, is as
    // durable as its writers left it: syncing it again orders nothing and
    // costs a forced write-out (a close syncs, and most writers sync first).
    // Once a flush or sync of the open file has failed, every later one and
    // the close fail too, with the same errno.
    int Flush(bool sync) override;
    bool Loaded() override;
    void Reset(const char* name, const char* mode) override;
    // True also when nothing lies at the offset; false on a read error.
    bool ReadNoCache(const char* name, const std::string& key, size_t offset, char* buffer, size_t length,
                     size_t& bytesRead) override;
    bool DownloadFile(const std::string& objectName, const std::string& localFile) override;
    bool NormalFileUpload(const std::string& localFile, const std::string& objectName) override;
    void SetCacheDataType(int type) override;
    int GetCacheDataType() override;

    // Names, directories and space (file_system_dir.cpp).
    bool Exists(const char* name) override;
    bool Remove(const char* name) override;
    bool RemoveAll(const char* name) override;
    bool Rename(const char* oldName, const char* newName) override;
    // Only the named directory gets mode 0700; created ancestors keep the
    // process's default mode, unless the device is owner-only.
    bool CreateDirectory(const char* name) override;
    bool IsDirectory(const char* name) override;
    bool SyncDirectory(const char* name) override;
    bool Copy(const char* source, const char* destination) override;
    bool GetDirectoryList(const char* name, std::vector<std::string>& list) override;
    bool GetFileListInDirectory(const char* name, std::vector<std::string>& list) override;
    bool GetCommonPrefixList(const char* name, const std::string& delimiter, std::vector<std::string>& list) override;
    // Whether a line of the mount table matches the path as an extended
    // regular expression.
    bool TestConnect(const char* name, int retryTimes) override;
    bool TestSubBucketIsNotExisted(const char* name, int retryTimes) override;
    bool GetBucketObjNum(const char* name, int64_t& count) override;
    bool GetSpaceInfo(const char* name, uint64_t& capacity, uint64_t& free) override;
    // Copying /a/src to /b/dst fills /b/dst/src.
    bool CopyDirectory(const char* source, const char* destination) override;
    long DirSize(const char* name) override;
    boost::logic::tribool FileExists(const char* name) override;
    bool FilePrefixExists(const char* name, std::vector<std::string>& suffixes) override;
    // Only the first directory is used; sizes count for snap versions 0 and 1.
    bool RemoveObjs(const std::vector<std::string>& directoryNames, const std::vector<std::string>& objectNames,
                    uintmax_t& bytes, const uint8_t& snapVersion) override;
    bool TestSubBucketExisted(const char* name) override;
    bool TestBucketExisted(const char* name) override;

    // Run by Open after every successful open: places a stream opened with
    // mode "a" at the handle's offset, or at the end.
    virtual bool processAppend(DVKFileHandle* handle);
    virtual int Lock(int);
    virtual int Unlock(int);

protected:
    // Forces the open file's data to the device (fsync); 0, or -1 with errno.
    virtual int SyncFile();

private:
    // Opening with a missing parent: creates it, syncs the parent of each
    // directory made, then opens once more.
    bool CreateParentAndOpen(const char* name, const char* mode, DVKFileHandle* handle);
    // fopen, the file created with the device's mode.
    FILE* OpenStream(const char* name, const char* mode) const;
    // Creates the directory and its missing ancestors with the device's mode;
    // `created` receives those made, outermost first.
    void CreateDirectories(const std::filesystem::path& directory, std::vector<std::filesystem::path>& created,
                           std::error_code& ec) const;
    // The part of Open that follows a successful fopen.
    bool FinishOpen(DVKFileHandle* handle);
    bool OpenFileSize(uintmax_t& size);
    // Logs and records a failed step of Flush and keeps its error for the
    // file; -1, with errno set to `error` (EIO when none was given).
    int FlushFailed(const char* step, int error, int64_t durationMs);
    // Removing what is not there succeeds: true, with a WARN line, when
    // nothing exists under the name.
    bool AbsentForRemoval(const char* name);
    bool ListDirectory(const char* name, bool directories, std::vector<std::string>& list);
    // The stat of the name: indeterminate when it failed for another reason
    // than that nothing is there.
    static boost::logic::tribool StatExists(const char* name);
    // Copies one tree; errors of the file-system library propagate.
    bool CopyDirectory(const std::filesystem::path& source, const std::filesystem::path& target);
    // The text as the calling thread's task error detail.
    static void RecordTaskDetail(const std::string& text);

    const bool m_ownerOnly;
    FILE* m_fp = nullptr;
    std::string m_fileName;  // name of the last Open, or of the last Rename's target
    std::string m_mode;      // mode of the last Open
    int m_errno = 0;         // error number of the last failed open or read
    bool m_unsynced = false;  // the open file was changed since its last sync
    int m_flushErrno = 0;     // of the open file's first failed flush or sync; 0: none
};

#endif  // DVK_IO_DEVICE_FILE_SYSTEM_IO_H
