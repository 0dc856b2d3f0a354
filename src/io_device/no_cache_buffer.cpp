/*
 * A buffer with no storage of its own: Init points it at the caller's memory for each request.
 * Read fetches data at m_fileOffset into that memory through ReadDataFromS3. Write and Append put
 * the caller's bytes as a whole object through WriteDataToS3. CallbackWrite fills the memory and
 * CallbackRead drains it. m_dataOffset is the position inside the buffer, m_dataLen the bytes it
 * holds, and m_fileOffset the position in the object. SaveOffset and RecoverOffset let a retried
 * attempt start again from the same state.
 */
#include "no_cache_buffer.h"

#include "copy_failure_text.h"
#include "file_def.h"
#include "log_proxy.h"
#include "securec.h"
#include "sensitive_info.h"

#include <algorithm>

NoCacheBuffer::NoCacheBuffer(const S3IOParams& params) : m_s3Params(params) {}

// A handle that already carries a handle string keeps the current part number; otherwise the part
// number is taken from the handle.
bool NoCacheBuffer::CreateHandle(DVKFileHandle* handle)
{
    if (handle == nullptr) {
        DVK_LOG(ERR, Libs3IOModule) << "FileHandle must be not null.";
        return false;
    }
    if (!handle->handle.empty()) {
        DVK_LOG(DEBUG, Libs3IOModule) << "TaskID is exist..";
        return true;
    }
    m_partNum = handle->partNum;
    return true;
}

void NoCacheBuffer::Init(char* buffer, size_t len)
{
    m_buffer = buffer;
    m_bufferLen = len;
}

bool NoCacheBuffer::HasObjectKey() const
{
    // An empty key marks one that was never set or could not be set, and every request stops here.
    if (m_objKey[0] == '\0') {
        DVK_LOG(ERR, Libs3IOModule) << "The object key is not set.";
        return false;
    }
    return true;
}

size_t NoCacheBuffer::Read(char* buf, size_t bufSize)
{
    Init(buf, bufSize);
    // Both counts start at zero so the fetched bytes fill the caller's buffer from its start.
    m_dataLen = 0;
    m_dataOffset = 0;
    if (!HasObjectKey()) {
        return 0;
    }
    S3BucketContextProxy options(m_s3Params);
    ReadDataFromS3(options, m_fileOffset, 0);
    if (!CheckStatus()) {
        DVK_LOG(ERR, Libs3IOModule) << "Failed to read. bufSize=" << bufSize;
        return 0;
    }
    // The next Read continues after these bytes: starting at 0 with 4096 received, it asks from
    // 4096.
    m_fileOffset += m_dataLen;
    return m_dataLen;
}

size_t NoCacheBuffer::Send(const std::string& key, const char* buf, size_t bufSize)
{
    // A put only reads from the buffer.
    Init(const_cast<char*>(buf), bufSize);
    // The whole buffer counts as data, and CallbackRead hands it out from offset 0.
    m_dataLen = bufSize;
    m_dataOffset = 0;
    S3BucketContextProxy options(m_s3Params);
    return WriteDataToS3(options, key, bufSize);
}

size_t NoCacheBuffer::Write(const char* buf, size_t bufSize)
{
    if (!HasObjectKey()) {
        return 0;
    }
    const size_t sent = Send(m_objKey, buf, bufSize);
    // The file offset grows by what the put reports, which may be less than bufSize.
    m_fileOffset += sent;
    return sent;
}

size_t NoCacheBuffer::Append(DVKFileHandle* handle, const char* buf, size_t bufSize)
{
    if (handle == nullptr) {
        DVK_LOG(ERR, Libs3IOModule) << "FileHandle is null.";
        return 0;
    }
    if (!HasObjectKey()) {
        return 0;
    }
    // Each part is its own object named from the key, the separator and the part number, for
    // example the key, the separator and "3" for part 3.
    const std::string partKey = std::string(m_objKey) + kPartKeySeparator + std::to_string(m_partNum);
    if (Send(partKey, buf, bufSize) != bufSize) {
        DVK_LOG(ERR, Libs3IOModule) << "Write data to s3 failed..";
        return 0;
    }
    m_fileOffset += bufSize;
    // The part number moves on only after a full send, so after a failure the next Append reuses
    // the same part key.
    ++m_partNum;
    return bufSize;
}

ssize_t NoCacheBuffer::CallbackWrite(const char* data, size_t size)
{
    const size_t room = m_bufferLen - m_dataOffset;
    if (room == 0) {
        DVK_LOG(ERR, Libs3IOModule) << "m_dataOffset:" << m_dataOffset << ",m_fileOffset:" << m_fileOffset
                                    << ",m_dataLen:" << m_dataLen;
        return 0;
    }
    // A chunk is cut to fit the room that is left: with a 10-byte buffer, 8 bytes in it and 5
    // offered, 2 are copied and 2 is returned.
    const size_t count = std::min(size, room);
    if (memcpy_s(m_buffer + m_dataOffset, room, data, count) != BC_EOK) {
        DVK_LOG(ERR, Libs3IOModule) << "memcpy_s failed";
        return 0;
    }
    m_dataOffset += count;
    m_dataLen += count;
    return static_cast<ssize_t>(count);
}

size_t NoCacheBuffer::CallbackRead(char* buffer, size_t size)
{
    // The room is measured to the end of the buffer, and Send fills the whole buffer.
    const size_t count = std::min(size, m_bufferLen - m_dataOffset);
    if (count == 0) {
        return 0;
    }
    if (memcpy_s(buffer, size, m_buffer + m_dataOffset, count) != BC_EOK) {
        DVK_LOG(ERR, Libs3IOModule) << "memcpy_s failed";
        return 0;
    }
    m_dataOffset += count;
    return count;
}

size_t NoCacheBuffer::WriteSegement(const char* buf, size_t bufSize)
{
    const size_t room = m_bufferLen - m_dataOffset;
    const size_t count = std::min(bufSize, room);
    // A full buffer is refused by the copy itself: its destination size is 0.
    if (memcpy_s(m_buffer + m_dataOffset, room, buf, count) != BC_EOK) {
        DVK_LOG(ERR, Libs3IOModule) << CopyFailureText("WriteSegement", __LINE__);
        return 0;
    }
    m_dataOffset += count;
    m_dataLen += count;
    // Unlike the callbacks, segment copies also move the file offset.
    m_fileOffset += count;
    return count;
}

size_t NoCacheBuffer::ReadSegement(char* buf, size_t bufSize)
{
    // Nothing is left to hand out between the read position and the end of the held data.
    if (m_dataOffset >= m_dataLen) {
        DVK_LOG(DEBUG, Libs3IOModule) << "m_dataSize: " << m_dataLen << " is less than m_offset: " << m_dataOffset;
        return 0;
    }
    const size_t count = std::min(bufSize, m_dataLen - m_dataOffset);
    if (count == 0) {
        return 0;
    }
    if (memcpy_s(buf, bufSize, m_buffer + m_dataOffset, count) != BC_EOK) {
        DVK_LOG(ERR, Libs3IOModule) << CopyFailureText("ReadSegement", __LINE__);
        return 0;
    }
    m_dataOffset += count;
    m_fileOffset += count;
    return count;
}

// There is nothing to cut, because no data is kept between requests.
void NoCacheBuffer::Truncate(long /*pos*/) {}

void NoCacheBuffer::Reset()
{
    m_dataLen = 0;
    m_dataOffset = 0;
    m_fileOffset = 0;
}

size_t NoCacheBuffer::Size() const
{
    return m_dataLen;
}

void NoCacheBuffer::SetSize(size_t size)
{
    m_dataLen = size;
}

size_t NoCacheBuffer::Capacity() const
{
    return m_bufferLen;
}

size_t NoCacheBuffer::Offset() const
{
    return m_fileOffset;
}

void NoCacheBuffer::SetOffset(long offset)
{
    m_fileOffset = static_cast<size_t>(offset);
}

void NoCacheBuffer::SetObjectKey(const std::string& key)
{
    // On failure the kept key is empty, and HasObjectKey stops every request.
    (void)S3Base::SetObjectKey(key);
}

// The part number is part of the snapshot, so a retried Append after RecoverOffset sends the same
// part key again.
void NoCacheBuffer::SaveOffset()
{
    m_oldDataOffset = m_dataOffset;
    m_oldDataLen = m_dataLen;
    m_oldFileOffset = m_fileOffset;
    m_oldPartNum = m_partNum;
}

void NoCacheBuffer::RecoverOffset()
{
    m_dataOffset = m_oldDataOffset;
    m_dataLen = m_oldDataLen;
    m_fileOffset = m_oldFileOffset;
    m_partNum = m_oldPartNum;
}

void NoCacheBuffer::SetDEK(const std::string& dek)
{
    cleanMemoryPwd(m_dek);
    m_dek = dek;
}

bool NoCacheBuffer::UseVpp() const
{
    return m_useVpp;
}

void NoCacheBuffer::RWBegin()
{
    SaveOffset();
}

// The flag is ignored, and the state always goes back to the last snapshot.
void NoCacheBuffer::RWRetry(bool /*reset*/)
{
    RecoverOffset();
}

bool NoCacheBuffer::BeginUpload()
{
    RWBegin();
    return true;
}

// The segment arguments are unused; the retry restarts from the state that BeginUpload saved.
bool NoCacheBuffer::RetryUpload(uint64_t /*segmentNum*/, uint64_t /*segmentSize*/)
{
    RWRetry(false);
    return true;
}

size_t NoCacheBuffer::GetUploadFileData(char* buffer, int size)
{
    // A size of zero or less gives no data.
    return size > 0 ? ReadSegement(buffer, static_cast<size_t>(size)) : 0;
}
