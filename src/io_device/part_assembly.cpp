// The closing half of the direct buffer: an object that was appended to as
// numbered part objects is paused (parts kept) or finished (parts joined into
// the object with one streamed put, then deleted).
#include "no_cache_buffer.h"

#include "file_def.h"
#include "log_proxy.h"

#include <algorithm>
#include <limits>

namespace {

// The number of a part from the text after the object's key and "_": plain
// decimal digits without a leading zero, as appends write them. Anything else
// (another object that happens to share the prefix) is no part.
bool ParsePartNumber(const std::string& text, uint64_t& number)
{
    if (text.empty() || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    uint64_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(ch - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    number = value;
    return true;
}

}  // namespace

bool NoCacheBuffer::Finish(DVKFileHandle* handle, FileCloseStatus status)
{
    if (handle == nullptr) {
        DVK_LOG(ERR, Libs3IOModule) << "FileHandle is null.";
        return false;
    }
    if (m_fileCloseStatus) {
        DVK_LOG(DEBUG, Libs3IOModule) << "File already closed.";
        return true;
    }
    if (status == FILE_CLOSE_STATUS_PAUSE) {
        DVK_LOG(DEBUG, Libs3IOModule) << "Pause multipart upload.";
        m_fileCloseStatus = true;
        return true;
    }
    if (!HasObjectKey()) {
        return false;
    }
    uint64_t total = 0;
    if (!ListParts(total)) {
        DVK_LOG(ERR, Libs3IOModule) << "List objects failed.";
        return false;
    }

    const std::string key = m_objKey;
    S3BucketContextProxy options(m_s3Params);
    const boost::logic::tribool exists = FileExists(options, key);
    if (boost::logic::indeterminate(exists)) {
        // Uploading now could replace a stored object with the parts that an
        // earlier finish left behind.
        DVK_LOG(ERR, Libs3IOModule) << "Check snap file exist failed, file name is: " << key;
        return false;
    }
    if (exists) {
        DVK_LOG(INFO, Libs3IOModule) << "snap file exist, file name is: " << key;
        m_fileCloseStatus = true;
        if (m_parts.empty()) {
            DVK_LOG(DEBUG, Libs3IOModule) << "List objects has been delete!.";
            return true;
        }
        return DeletePartDataFromS3();
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "snap file not exist, file name is : " << key;
    if (m_parts.empty()) {
        DVK_LOG(DEBUG, Libs3IOModule) << "List objects failed.";
        return false;
    }

    // The upload walks the sorted parts with the part number as their index;
    // the number of the next append is kept apart, so that appends after a
    // failed finish do not overwrite stored parts.
    const uint64_t nextPartNum = m_partNum;
    m_partNum = 0;
    m_dataOffset = 0;
    m_fileOffset = 0;
    m_dataLen = 0;
    const size_t sent = WritePartDataToS3(total);
    const bool stored = sent == total && CheckStatus();
    m_partNum = nextPartNum;
    if (!stored) {
        DVK_LOG(ERR, Libs3IOModule) << "Write part data to S3 failed.";
        return false;
    }
    m_fileCloseStatus = true;
    return DeletePartDataFromS3();
}

bool NoCacheBuffer::ListParts(uint64_t& total)
{
    const std::string prefix = std::string(m_objKey) + kPartKeySeparator;
    m_parts.clear();
    total = 0;
    if (!ListBucket(m_s3Params, prefix, nullptr, nullptr, 0)) {
        return false;
    }
    for (const S3ObjectContent& entry : m_objectInfoList) {
        uint64_t number = 0;
        const bool underPrefix = entry.m_ObjectName.compare(0, prefix.size(), prefix) == 0;
        if (!underPrefix || !ParsePartNumber(entry.m_ObjectName.substr(prefix.size()), number)) {
            DVK_LOG(WARN, Libs3IOModule) << "Object " << entry.m_ObjectName << " is no part of " << m_objKey
                                         << ", skip it.";
            continue;
        }
        m_parts.push_back({entry.m_ObjectName, entry.size, number});
        total += entry.size;
    }
    // Numbers are unique: each part key holds its number in one spelling.
    std::sort(m_parts.begin(), m_parts.end(),
              [](const PartObject& a, const PartObject& b) { return a.number < b.number; });
    return true;
}

size_t NoCacheBuffer::WritePartDataToS3(size_t dataLen)
{
    kyx_put_object_handler handler = {{ResponseCallback, CompleteCallback}, PutPartObjectDataCallback, nullptr};
    S3BucketContextProxy options(m_s3Params);
    return WriteDataToS3(options, handler, m_objKey, dataLen);
}

bool NoCacheBuffer::DeletePartDataFromS3()
{
    S3BucketContextProxy options(m_s3Params);
    for (const PartObject& part : m_parts) {
        if (!RemoveFile(options, part.name)) {
            DVK_LOG(ERR, Libs3IOModule) << "Delete file from S3 failed.fileName:" << part.name;
            return false;
        }
    }
    return true;
}

size_t NoCacheBuffer::PartCallbackRead(char* buffer, size_t size)
{
    Init(buffer, size);
    m_dataOffset = 0;
    m_dataLen = 0;
    m_partReadFailed = false;
    size_t read = 0;
    while (size > 0 && m_partNum < m_parts.size()) {
        const PartObject& part = m_parts[m_partNum];
        const size_t rest = part.size - m_fileOffset;
        // A ranged get of 0 bytes would fetch the whole part: an empty part,
        // or the end of one, moves on to the next without a request.
        const size_t length = std::min(rest, size);
        if (length > 0) {
            if (!ReadPartRange(part.name, length)) {
                m_partReadFailed = true;
                break;
            }
            m_fileOffset += length;
            read += length;
            size -= length;
        }
        if (m_fileOffset == part.size) {
            m_fileOffset = 0;
            ++m_partNum;
        }
    }
    return read;
}

bool NoCacheBuffer::ReadPartRange(const std::string& name, size_t length)
{
    // The ranged get saves and restores the position for its own attempts,
    // in the same fields as the upload: the upload's must survive it, so
    // that a retried upload streams every part again from the beginning.
    const size_t uploadDataLen = m_oldDataLen;
    const size_t uploadDataOffset = m_oldDataOffset;
    const size_t uploadFileOffset = m_oldFileOffset;
    const uint64_t uploadPartNum = m_oldPartNum;
    const std::string objectKey = m_objKey;

    bool read = false;
    if (S3Base::SetObjectKey(name)) {
        const size_t before = m_dataLen;
        S3BucketContextProxy options(m_s3Params);
        ReadDataFromS3(options, m_fileOffset, length);
        // A part that shrank since it was listed would leave a gap.
        read = CheckStatus() && m_dataLen - before == length;
        if (!read) {
            DVK_LOG(ERR, Libs3IOModule) << "Read part data failed. fileName:" << name << ", offset:" << m_fileOffset
                                        << ", length:" << length << ", received:" << m_dataLen - before;
        }
    }

    m_oldDataLen = uploadDataLen;
    m_oldDataOffset = uploadDataOffset;
    m_oldFileOffset = uploadFileOffset;
    m_oldPartNum = uploadPartNum;
    // The key was taken whole before, so it fits again.
    (void)S3Base::SetObjectKey(objectKey);
    SetObjectName(objectKey);
    return read;
}

int PutPartObjectDataCallback(int bufferSize, char* buffer, void* callbackData)
{
    return PutDataCallback(bufferSize, buffer, callbackData, [](S3Base& layer, char* data, size_t size) {
        NoCacheBuffer& self = static_cast<NoCacheBuffer&>(layer);
        const size_t count = self.PartCallbackRead(data, size);
        return self.m_partReadFailed ? ssize_t{-1} : static_cast<ssize_t>(count);
    });
}
