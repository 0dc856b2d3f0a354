// The object-as-file engine of the object-storage device: one object of a
// bucket behaves as a file. It is opened under a name and an fopen-style mode,
// read, written, appended to, positioned and closed; on close its content is
// stored as the object. The bytes of the open object live in one buffer
// chosen when the engine is built: the whole-object cache (Cache) for
// OBJECT_CACHE_DATA and OBJECT_FILE_DATA, the direct buffer (NoCacheBuffer)
// for OBJECT_NO_CACHE_DATA.
//
// A device owns one engine and serves one open object at a time:
//
//     libs3IO engine(params, OBJECT_CACHE_DATA);
//     engine.SetDek(hexKey);
//     if (engine.Open("host:/bucket/dir/meta", "w", nullptr)) {
//         engine.Write(data, size);
//         ok = engine.Close(FILE_CLOSE_STATUS_FINISH);  // one put
//     }
//
// Paths are the device's path prefix (host, ":/" and bucket), "/" and the
// object key; GetObjectKey takes the key out of one.
#ifndef DVK_IO_DEVICE_LIBS3_IO_H
#define DVK_IO_DEVICE_LIBS3_IO_H

#include "file_def.h"
#include "icache.h"
#include "s3_base.h"
#include "s3_params.h"

#include <boost/logic/tribool.hpp>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Size of the buffer of a Content-MD5 value: 24 characters and a NUL.
constexpr size_t BATCH_DELETE_MD5_SIZE = 26;

class NoCacheBuffer;

// No lock: the engine belongs to one device, used by one thread at a time.
// The client library runs the data callbacks on that thread while one of the
// engine's requests is in progress.
class libs3IO : public S3Base {
public:
    // Copies the parameters; throws std::bad_alloc when the buffer cannot be
    // made.
    libs3IO(const S3IOParams& params, int objType);
    // Closes an object still open as a finishing close does (an object open
    // for writing is stored), then drops the buffer.
    ~libs3IO() override;
    libs3IO(const libs3IO&) = delete;
    libs3IO& operator=(const libs3IO&) = delete;

    // ---- Open object ----

    // Opens `name` in mode "r", "r+", "w", "w+", "a" or "t". "r", "r+" and "a"
    // load the whole object into the cache, or learn its size for the direct
    // buffer; "a" accepts a missing object and resumes the part numbering of
    // the direct buffer from `handle`, which that buffer needs. False while
    // another object is open (it stays open), for another mode, for a key
    // longer than S3_MAX_KEY_LENGTH and while the data-encryption key is
    // malformed.
    bool Open(const char* name, const char* mode, DVKFileHandle* handle);
    // Ends the open object. Modes "r" and "t" store nothing. Otherwise mode
    // "a" ends the appended object (the close status matters only there) and
    // a cached object is stored whole with one put. A chain database
    // ("...ChainDB.db") is stored only when its cached image passes SQLite's
    // integrity check. The engine is closed afterwards whatever the result.
    bool Close(FileCloseStatus status);
    // Bytes read from the position; 0 in mode "w" and for a null buffer.
    size_t Read(char* buffer, size_t size);
    // Bytes written at the position; 0 in mode "r" and for a null buffer.
    size_t Write(const char* buffer, size_t size);
    // Bytes added at the end; 0 in any mode but "a" and for a null buffer.
    size_t Append(const char* buffer, size_t size);
    // origin 0: from the start, 1: from the position, 2: from the end. 0, or
    // -1 for a negative position, another origin, or in mode "r" a position
    // past the end.
    int Seek(long offset, int origin);
    long Tell() const;
    // Cuts or extends the cached object: 0, or -1 in mode "r", for a negative
    // length and for a buffer that holds nothing.
    int Truncate(long position);
    // Nothing is buffered between the engine and the storage: always 0.
    int Flush(bool sync);
    // An object is open.
    bool Loaded() const;

    // ---- Keys and direct reads ----

    // The data-encryption key for server-side encryption with a customer
    // key, as hexadecimal text. An empty text keeps the key set before. A
    // malformed text (odd length, a pair that is no hexadecimal number)
    // replaces it with no usable key: requests of the engine then fail
    // without being sent until a valid key is set.
    void SetDek(const std::string& hexKey);
    // The bytes of a hexadecimal text. False for an odd length (`out` empty)
    // or a pair that is no hexadecimal number (`out` holds the bytes before
    // it, then zero bytes).
    static bool ConvertHex2ASCII(const std::string& in, std::string& out);
    // Reads up to `length` bytes of object `name` from `offset` straight into
    // `buffer`, without an open object; `bytesRead` tells how many. Needs an
    // engine built with OBJECT_NO_CACHE_DATA: only the direct buffer reads
    // into the caller's memory.
    bool ReadNoCache(const std::string& name, const std::string& hexKey, size_t offset, char* buffer,
                     size_t length, size_t& bytesRead);

    // ---- Size, existence and status ----

    // The size of the object at `path`: false for an absent object, as a
    // file system answers for a missing file, so that no caller takes it for
    // an empty one (GetNotExistError tells the two failures apart). A null or
    // empty path gives the open object's size without a request.
    bool FileSize(const char* path, uint64_t& size);
    // The size of the object at `key`; 0 for an absent object, which is what
    // removals and opens count.
    bool FileSize(S3BucketContextProxy& options, const std::string& key, uint64_t& size);
    // The request layer's HEAD test, with the engine's customer key.
    boost::logic::tribool FileExists(S3BucketContextProxy& options, const std::string& key) override;
    // The last transfer went through the local accelerator.
    bool UseVpp() const;
    // "S3 return <status name>" for a failed last request, else "S3 Unknown Error".
    std::string GetErrorInfo() const;
    // The last request found no such object or bucket.
    bool GetNotExistError() const;
    // How the next object is buffered (an OBJECT_TYPE); the buffer object
    // itself stays the one chosen at construction.
    void SetCacheDataType(int type);
    int GetCacheDataType() const;

    // ---- Request-layer callbacks ----

    // Data of a get: into the local file of a whole-file transfer under
    // OBJECT_FILE_DATA, else into the buffer.
    ssize_t CallbackWrite(const char* data, size_t size) override;
    // Data for a put: from that local file, else from the buffer.
    size_t CallbackRead(char* buffer, size_t size) override;
    // While a whole object is loaded, makes room for it in the buffer before
    // its data arrive.
    void CallbackResponse(const kyx_response_properties* properties) override;

    // ---- Namespace queries ----
    // The directory "d" is the key prefix "d/", whether "d" or "d/" is
    // given. Each query is one HEAD request or listing; lists are appended
    // to, and stay as they were when a query fails.

    // Whether the object at `path` exists, by a HEAD request: indeterminate
    // when the storage gave no answer.
    virtual boost::logic::tribool FileExists(const char* path);
    // An object of that key, or a directory of that name, exists: some key
    // equals the key or begins with it and "/". A failed listing reads as
    // absent.
    bool Exists(const char* path);
    bool Exists(S3BucketContextProxy& options, const std::string& key);
    // Some key begins with the directory prefix.
    bool IsDirectory(const char* path);
    // Appends, for each key that begins with the key of `prefixPath`, the
    // rest of it. True when the listing ran, whether or not anything matched.
    bool FilePrefixExists(const char* prefixPath, std::vector<std::string>& suffixes);
    // The bytes of the object of that key and of everything in the directory
    // of that name, never of keys that merely begin the same; -1 when a
    // listing failed. A null or empty path measures the open object.
    int64_t DirSize(const char* path);
    int64_t DirSize(S3BucketContextProxy& options, const std::string& key);
    // The subdirectories one level down: paths, or in the options form keys
    // without their "/".
    bool GetDirectoryList(const char* path, std::vector<std::string>& list);
    bool GetDirectoryList(S3BucketContextProxy& options, const std::string& dirKey, std::vector<std::string>& list);
    // The common prefixes of the keys in the directory up to `delimiter`,
    // delimiter included: paths, or keys in the options form.
    bool GetCommonPrefixList(const char* path, const std::string& delimiter, std::vector<std::string>& list);
    bool GetCommonPrefixList(S3BucketContextProxy& options, const std::string& dirKey, const std::string& delimiter,
                             std::vector<std::string>& list);
    // The objects directly in the directory, its marker object left out:
    // paths, or keys in the options form.
    bool GetFileListInDirectory(const char* path, std::vector<std::string>& list);
    bool GetFileListInDirectory(S3BucketContextProxy& options, const std::string& dirKey,
                                std::vector<std::string>& list);
    // The listing entry of the first key that begins with the key, which
    // need not be the key itself.
    bool GetObjectContent(const std::string& path, S3ObjectContent& entry);
    bool GetObjectContent(S3BucketContextProxy& options, const std::string& key, S3ObjectContent& entry);
    // A bucket has no directories: true, nothing is sent.
    bool CreateDirectory(const char* path);

    // ---- Removal, rename and copy ----

    // True when the object is gone afterwards, also when it never was.
    bool Remove(const char* path);
    // Removes the object of that key and everything in the directory of that
    // name, never keys that merely begin the same; one request per object.
    bool RemoveAll(const char* path);
    // Removes object i, named objectNames[i], of directory directoryNames[i]
    // ("host:/bucket/dir") with one multi-object delete per bucket and 1000
    // keys. For snap versions below 2 the stored sizes are added to `bytes`
    // first, and when a size cannot be had nothing is deleted. A key the
    // service keeps fails the removal.
    bool RemoveObjs(const std::vector<std::string>& directoryNames, const std::vector<std::string>& objectNames,
                    uint64_t& bytes, uint8_t snapVersion);
    // Removes one object by its key, as Remove does.
    bool RemoveBatchFile(S3BucketContextProxy& options, const std::string& key);
    // Server-side copy within the bucket; a missing source fails.
    bool Copy(const char* oldPath, const char* newPath);
    bool Copy(S3BucketContextProxy& options, const std::string& oldKey, const std::string& newKey);
    // Copy, then removal of the old key; not atomic. A failed copy deletes
    // nothing, and a rename onto itself keeps the object.
    bool Rename(const char* oldPath, const char* newPath);
    bool Rename(S3BucketContextProxy& options, const std::string& oldKey, const std::string& newKey);
    // Ends the open object as a finishing close does, then opens `path` in
    // `mode` without a handle.
    void Reset(const char* path, const char* mode);

    // ---- Whole-file transfer ----
    // The object keys are used as given. The bytes stream between the client
    // library and the local file; the local file stays open until the next
    // transfer or the engine's end.

    // Stores the local file as the object with one put.
    bool UploadFile(const std::string& localFile, const std::string& key);
    bool NormalFileUpload(S3BucketContextProxy& options, const std::string& localFile, const std::string& key);
    // Fetches the object into the local file, made with mode 0600 when
    // missing; the file holds exactly the object's bytes afterwards.
    bool DownloadFile(const std::string& key, const std::string& localFile);
    bool FileDownload(S3BucketContextProxy& options, const std::string& key, const std::string& localFile);

    // ---- Multipart upload ----
    // After BigFileUploadInit (S3Base) gave the upload id: sends the local
    // file as parts of `segmentSize` bytes (the last one shorter), lists the
    // stored parts and completes the upload into the object. The file must
    // hold at least one segment. On failure the upload stays initiated, for
    // the caller to abort with BigFileUploadCancel.
    bool BigFileUpload(S3BucketContextProxy& options, const std::string& localFile, const std::string& key,
                       const std::string& uploadId, uint64_t segmentSize);
    // Opens the local file for the parts and counts them.
    bool SetUploadPartInfo(const std::string& localFile, uint64_t segmentSize);
    // Sends parts 1 to the part count in order; closes the local file in any case.
    bool BeginUploadParts(S3BucketContextProxy& options, const std::string& key, const std::string& uploadId,
                          uint64_t segmentSize);
    // The initiate and each part carry the data-encryption key: while it is
    // malformed they are refused without a request, as every request that
    // carries object data is.
    bool BigFileUploadInit(S3BucketContextProxy& options, const std::string& key, std::string& uploadId) override;
    bool BigFileUploadPart(S3BucketContextProxy& options, const std::string& key, const std::string& uploadId,
                           uint64_t partNum, uint64_t segmentSize) override;

    // ---- Bucket statistics and tests ----

    // The final status of a HEAD request on the options' bucket; a retry
    // count of 0 or more replaces the configured one.
    kyx_status TestBucket(S3BucketContextProxy& options, int retryTimes);
    // Statistics of the engine's bucket. A refused request (access denied,
    // signature mismatch) reads as no objects, nothing used and no limit
    // (2^60 bytes, as for a quota of 0). `bucketName` names the bucket in the
    // log only and must not be empty.
    bool GetBucketObjNum(const char* bucketName, int64_t& objectNum);
    bool GetCapacity(uint64_t& capacity);
    bool GetUsed(uint64_t& used);
    // The engine's bucket answers. `path` serves the log only.
    bool TestConnect(const char* path, int retryTimes);
    // The engine's bucket answers or is missing, or its host name is unknown.
    bool TestSubBucketIsNotExisted(const char* path, int retryTimes);
    // The bucket of "host:/bucket" is not reported missing: true also when
    // the storage cannot be reached.
    bool TestBucketExisted(const char* path);
    // The bucket of "host:/bucket" answers or is missing.
    bool TestSubBucketExisted(const char* path);

    // Per-key results of a multi-object delete.
    kyx_status CallbackDeleteResults(int count, const kyx_delete_objects* results);

protected:
    void RWBegin() override;
    void RWRetry(bool reset) override;
    // Positions the multipart upload's local file at the first byte of part
    // `segmentNum`; the rest of the file from there is still to be sent.
    bool RetryUpload(uint64_t segmentNum, uint64_t segmentSize) override;
    // The next bytes of the multipart upload's local file.
    size_t GetUploadFileData(char* buffer, int size) override;

    // The object key of a device path: the text after the path prefix and
    // its separator; any other text unchanged.
    std::string GetObjectKey(const std::string& name) const;
    // False, with an ERR line, while the data-encryption key is malformed:
    // a request must then not be sent.
    bool DekUsable() const;

    // The properties of a multi-object delete of the keys: the bucket
    // owner's full control as configured, "application/xml", and in `md5`
    // the base64 of the MD5 digest of the request body.
    kyx_put_properties GetS3PutProperties(const kyx_object_info* keys, uint32_t count,
                                          char (&md5)[BATCH_DELETE_MD5_SIZE]);

private:
    bool OpenSub(DVKFileHandle* handle);
    // Loads the whole object into the buffer.
    void RecvData();
    // Gets `count` bytes from `start` into the buffer.
    void RecvDataNoCache(size_t start, size_t count);
    // Stores the whole cached object with one put; true on success.
    bool SendData();
    // The engine is closed: no object, an empty buffer, no request status.
    void MarkClosed();

    // Chain database check at the start of every close.
    bool IsChaindbFile() const;
    bool CheckChaindb();
    bool CheckLocalChainDBIntegrity();

    // Runs `listKeys` for the directory of `path` and appends its entries to
    // `list` as paths in the bucket.
    bool ListDirectoryAsPaths(const char* path, std::vector<std::string>& list,
                              const std::function<bool(S3BucketContextProxy&, const std::string&,
                                                       std::vector<std::string>&)>& listKeys);
    // The bucket's used bytes and object count as the service writes them.
    kyx_status RequestStorageInfo(std::string& usedBytes, std::string& objectCount);
    // The final status of the HEAD test of the engine's own bucket; false,
    // without a request, for a missing path.
    bool TestOwnBucket(const char* path, int retryTimes, kyx_status& status);
    // The final status of the HEAD test of another bucket of the engine's
    // host, with the configured retry count.
    kyx_status TestNamedBucket(const std::string& bucket);

    // Deletes every key of the last listing, one request each.
    bool RemoveFilesMatched(S3BucketContextProxy& options);
    bool MultiBlocksDelete4Single(const std::vector<std::string>& directoryNames,
                                  const std::vector<std::string>& objectNames, uint64_t& bytes, uint8_t snapVersion);
    bool MultiBlocksDelete4Multiple(const std::vector<std::string>& directoryNames,
                                    const std::vector<std::string>& objectNames, uint64_t& bytes,
                                    uint8_t snapVersion);
    // The bucket that directory path `directory` lies in, and where the key
    // of an object of the directory starts in "directory/name".
    bool DirectoryTarget(const std::string& directory, std::string& bucket, size_t& keyStart) const;
    // Removes members[i] ("directory/name") of directories[i], group after
    // group, counting sizes first for snap versions below 2.
    bool DeleteGroups(const std::vector<std::string>& directories,
                      const std::vector<std::vector<std::string>>& members, uint64_t& bytes, uint8_t snapVersion,
                      const std::string& funName);
    // One multi-object delete of `count` keys, drawing on `budget`.
    bool SendBatchDelete(S3BucketContextProxy& options, const std::string* keys, size_t count, int& budget,
                         const std::string& funName);
    // Adds the object's stored size, 0 when it is gone.
    bool CalcSize(S3BucketContextProxy& options, const std::string& key, uint64_t& bytes);

    S3IOParams m_S3IOInfo;  // first: the direct buffer refers to it
    bool m_dataLoaded = false;
    std::string m_mode;
    std::unique_ptr<ICache> m_cache;
    NoCacheBuffer* m_direct = nullptr;      // m_cache when that is a direct buffer
    DVKFileHandle* m_fileHandle = nullptr;  // the caller's, given with an "a" open
    std::string m_localFileName;            // of the last whole-file transfer
    std::shared_ptr<int> m_localFile;       // descriptor of that transfer's local file
    int m_objType;
    bool m_dekInvalid = false;    // the last key text set was malformed
    bool m_loadingWhole = false;  // RecvData is in progress
    kyx_status m_deleteFailure = KYX_STATUS_OK;  // first per-key failure of the last multi-object delete
};

// Whether `hexKey` can serve as the customer key of server-side encryption:
// exactly 64 hexadecimal digits, the 32 bytes of an AES-256 key.
bool IsCustomerKeyText(std::string_view hexKey);

// The local name of the temporary copy of a chain database: 16 upper-case
// hexadecimal digits of the key's hash and ".ChainDB"; empty on failure.
std::string GetFileName(const std::string& key);

// Per-key results of a multi-object delete; the callback data is the
// engine's request layer.
kyx_status S3DeleteObjectDataCB(int count, const kyx_delete_objects* results, void* callbackData);
// Every directory path is the first one.
bool IsAllBlockInTheSameBucket(const std::vector<std::string>& directoryNames);
// For each object, "directory/name" appended to the group of the first
// distinct directory path equal to its own; groups keep the objects' order.
void ClassifierObjs(const std::vector<std::string>& objectNames, const std::vector<std::string>& directoryNames,
                    const std::vector<std::string>& distinctNames, std::vector<std::vector<std::string>>& groups);

#endif  // DVK_IO_DEVICE_LIBS3_IO_H
