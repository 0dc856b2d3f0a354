// The direct buffer of an object opened without a cache: it never holds a
// copy of the object. A read lands in the caller's memory, a write sends the
// caller's memory as the whole object in one request, and every append is
// stored as an object of its own, a part object named with the object's key,
// "_" and the part number in decimal (K_0, K_1, ...). The engine also points
// it at the caller's memory as the plain destination of its own ranged gets.
//
// The buffer sends its own requests: it carries a request state of its own,
// separate from that of the engine that owns it.
#ifndef DVK_IO_DEVICE_NO_CACHE_BUFFER_H
#define DVK_IO_DEVICE_NO_CACHE_BUFFER_H

#include "icache.h"
#include "s3_base.h"
#include "s3_params.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// No lock: the buffer belongs to one open object, whose engine is used by one
// thread at a time. The client library calls the data callbacks on that
// thread while a request of the buffer runs.
class NoCacheBuffer : public ICache, protected S3Base {
public:
    // Every request builds its options from `params`, which the owning engine
    // keeps for as long as the buffer lives.
    explicit NoCacheBuffer(const S3IOParams& params);
    ~NoCacheBuffer() override = default;
    NoCacheBuffer(const NoCacheBuffer&) = delete;
    NoCacheBuffer& operator=(const NoCacheBuffer&) = delete;

    // Null: false. A handle without task text resumes the part numbering at
    // its partNum; one with text keeps the buffer's own number.
    bool CreateHandle(DVKFileHandle* handle) override;
    // Memory to read into or send from; never owned.
    void Init(char* buffer, size_t len) override;
    // The rest of the object from the position, in one get: its size, or 0
    // when it does not all fit in `buf` or the get fails. The position
    // advances by the bytes read.
    size_t Read(char* buf, size_t bufSize) override;
    // Replaces the whole object with `buf`, wherever the position stands:
    // bufSize, or 0.
    size_t Write(const char* buf, size_t bufSize) override;
    // Stores `buf` as the next part object: bufSize, or 0 with the part
    // number kept, so that the next append stores the same part again. The
    // handle is only tested, never updated.
    size_t Append(DVKFileHandle* handle, const char* buf, size_t bufSize) override;
    // Valid bytes out of the buffer, for a put.
    size_t ReadSegement(char* buf, size_t bufSize) override;
    // Bytes of a get into the buffer; fewer than bufSize when it is full.
    size_t WriteSegement(const char* buf, size_t bufSize) override;
    // Objects are replaced whole: nothing to cut.
    void Truncate(long pos) override;
    // Clears length, cursor and position; the part number stays.
    void Reset() override;
    size_t Size() const override;
    void SetSize(size_t size) override;
    size_t Capacity() const override;
    size_t Offset() const override;
    void SetOffset(long offset) override;
    // A key longer than S3_MAX_KEY_LENGTH is refused: the buffer then sends
    // no request until it gets a valid key.
    void SetObjectKey(const std::string& key) override;
    void SaveOffset() override;
    void RecoverOffset() override;
    void SetDEK(const std::string& dek) override;
    // Ends an appended object. PAUSE keeps its part objects for a later
    // resume. FINISH lists them and, when the object does not exist yet,
    // stores their concatenation in number order as the object with one
    // streamed put, then deletes them; when the object exists already (an
    // earlier finish stored it but could not delete every part) only the
    // parts are deleted. Only keys of the object's key, "_" and a part number
    // in decimal are parts: other keys under that prefix are never joined or
    // deleted. After a pause or a completed upload every later call answers
    // true and does nothing; a failed finish leaves the parts and may be
    // repeated.
    bool Finish(DVKFileHandle* handle, FileCloseStatus status) override;

    // The buffer's last transfer went through the local accelerator.
    bool UseVpp() const;

protected:
    // Request-layer callbacks: data of a get, data for a put.
    ssize_t CallbackWrite(const char* data, size_t size) override;
    size_t CallbackRead(char* buffer, size_t size) override;
    // Every attempt of a get or put starts from the position noted before the
    // first one: a retried get fills the buffer again from its start, a
    // retried put sends it again from its first byte.
    void RWBegin() override;
    void RWRetry(bool reset) override;
    bool BeginUpload() override;
    bool RetryUpload(uint64_t segmentNum, uint64_t segmentSize) override;
    size_t GetUploadFileData(char* buffer, int size) override;
    // Data for the put of the assembled object: the next `size` bytes of the
    // parts, fetched by ranged gets. Fewer when a get fails.
    size_t PartCallbackRead(char* buffer, size_t size) override;

private:
    // One part object of an appended object.
    struct PartObject {
        std::string name;
        uint64_t size;
        uint64_t number;
    };

    // Lists the parts of the object into m_parts and adds up their sizes.
    bool ListParts(uint64_t& total);
    // Stores the concatenation of m_parts, `dataLen` bytes, as the object:
    // dataLen, or 0 on failure.
    size_t WritePartDataToS3(size_t dataLen);
    // Deletes m_parts; false at the first part that stays.
    bool DeletePartDataFromS3();
    // Places `length` bytes of part `name` from m_fileOffset after the bytes
    // already in the buffer, leaving the upload's own request state as it was.
    bool ReadPartRange(const std::string& name, size_t length);

    friend int PutPartObjectDataCallback(int bufferSize, char* buffer, void* callbackData);

    // False, with an ERR line, while the buffer has no valid key.
    bool HasObjectKey() const;
    // Puts the `bufSize` bytes at `buf` as object `key`: bufSize, or 0.
    size_t Send(const std::string& key, const char* buf, size_t bufSize);

    char* m_buffer = nullptr;  // the caller's memory, or the library's upload buffer
    size_t m_bufferLen = 0;
    size_t m_dataLen = 0;     // valid bytes in m_buffer
    size_t m_dataOffset = 0;  // cursor in m_buffer
    size_t m_fileOffset = 0;  // position in the object
    uint64_t m_partNum = 0;   // number of the next part object
    size_t m_oldDataLen = 0;
    size_t m_oldDataOffset = 0;
    size_t m_oldFileOffset = 0;
    uint64_t m_oldPartNum = 0;
    const S3IOParams& m_s3Params;
    bool m_fileCloseStatus = false;  // paused or finished; never cleared
    std::vector<PartObject> m_parts;  // in number order, while a finish runs
    bool m_partReadFailed = false;    // the last PartCallbackRead lost a ranged get
};

// The client library's data callback of the put of an assembled object: the
// count PartCallbackRead placed, or -1, which ends the put without success,
// when a part could not be read or without callback data.
int PutPartObjectDataCallback(int bufferSize, char* buffer, void* callbackData);

#endif  // DVK_IO_DEVICE_NO_CACHE_BUFFER_H
