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
#include <memory>
#include <string>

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

    // The size of the object at `path`; 0 for an absent object. A null or
    // empty path gives the open object's size without a request.
    bool FileSize(const char* path, uint64_t& size);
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

protected:
    void RWBegin() override;
    void RWRetry(bool reset) override;
    bool RetryUpload(uint64_t segmentNum, uint64_t segmentSize) override;
    size_t GetUploadFileData(char* buffer, int size) override;

    // The object key of a device path: the text after the path prefix and
    // its separator; any other text unchanged.
    std::string GetObjectKey(const std::string& name) const;
    // False, with an ERR line, while the data-encryption key is malformed:
    // a request must then not be sent.
    bool DekUsable() const;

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
};

// The local name of the temporary copy of a chain database: 16 upper-case
// hexadecimal digits of the key's hash and ".ChainDB"; empty on failure.
std::string GetFileName(const std::string& key);

#endif  // DVK_IO_DEVICE_LIBS3_IO_H
