// The multipart upload of a local file: the file bookkeeping of the engine
// and the driver that sends the parts, lists them and completes the upload.
// Parts are read from the file as the client library asks for their bytes;
// no part is held whole in memory.
#include "libs3_io.h"

#include "log_proxy.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

// The order is required. SetUploadPartInfo opens the file and counts the parts, BeginUploadParts
// sends them and closes the file, and then the parts are listed and the upload completed. The
// first step that fails ends the upload with false.
bool libs3IO::BigFileUpload(S3BucketContextProxy& options, const std::string& localFile, const std::string& key,
                            const std::string& uploadId, uint64_t segmentSize)
{
    DVK_LOG(INFO, Libs3IOModule) << "enter BigFileUpload";
    DVK_LOG(INFO, Libs3IOModule) << "segmentSize:" << segmentSize;
    if (!SetUploadPartInfo(localFile, segmentSize)) {
        DVK_LOG(ERR, Libs3IOModule) << "set UploadPartInfo failed! ";
        return false;
    }
    if (!BeginUploadParts(options, key, uploadId, segmentSize)) {
        DVK_LOG(ERR, Libs3IOModule) << "Begin UploadPart failed !";
        return false;
    }
    if (!BeginListParts(options, key, uploadId)) {
        DVK_LOG(ERR, Libs3IOModule) << "Begin ListParts failed !";
        return false;
    }
    if (!BeginCompleteMultipartUpload(options, key, uploadId)) {
        DVK_LOG(ERR, Libs3IOModule) << "Begin CompleteMultipartUpload failed !";
        return false;
    }
    return true;
}

// Without a usable DEK, false is returned and no request is sent; this gate applies to every part
// as well.
bool libs3IO::BigFileUploadInit(S3BucketContextProxy& options, const std::string& key, std::string& uploadId)
{
    return DekUsable() && S3Base::BigFileUploadInit(options, key, uploadId);
}

bool libs3IO::BigFileUploadPart(S3BucketContextProxy& options, const std::string& key, const std::string& uploadId,
                                uint64_t partNum, uint64_t segmentSize)
{
    return DekUsable() && S3Base::BigFileUploadPart(options, key, uploadId, partNum, segmentSize);
}

bool libs3IO::SetUploadPartInfo(const std::string& localFile, uint64_t segmentSize)
{
    // Any file left open by an earlier upload is closed before the new one is opened.
    CloseUploadFile();
    // The part count divides by it.
    if (segmentSize == 0) {
        DVK_LOG(ERR, Libs3IOModule) << "segmentSize is 0, file:" << localFile;
        return false;
    }
    // realpath with a null buffer allocates the result with malloc, which is why it is freed once
    // copied.
    char* resolved = realpath(localFile.c_str(), nullptr);
    if (resolved == nullptr) {
        DVK_LOG(ERR, Libs3IOModule) << "Get real path failed. FileName :" << localFile << ", errcode:" << errno;
        return false;
    }
    const std::string path(resolved);
    free(resolved);
    // The "e" flag opens the file with close-on-exec. The size is found by seeking to the end,
    // then the file is rewound so that part 1 reads from byte 0.
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        DVK_LOG(ERR, Libs3IOModule) << "Failed to open file :" << path;
        return false;
    }
    if (fseeko(file, 0, SEEK_END) != 0) {
        DVK_LOG(ERR, Libs3IOModule) << "fseek failed.";
        (void)fclose(file);
        return false;
    }
    const off_t end = ftello(file);
    if (end < 0) {
        DVK_LOG(ERR, Libs3IOModule) << "ftell failed.";
        (void)fclose(file);
        return false;
    }
    if (fseeko(file, 0, SEEK_SET) != 0) {
        DVK_LOG(ERR, Libs3IOModule) << "fseek failed.";
        (void)fclose(file);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(end);
    if (size < segmentSize) {
        DVK_LOG(ERR, Libs3IOModule) << localFile << ":file = " << size << "little than segmentSize" << segmentSize;
        (void)fclose(file);
        return false;
    }
    m_UploadPartInfo.originalContentLength = size;
    m_UploadPartInfo.contentLength = size;
    // Ceiling division: 10 MiB in 4 MiB segments gives 2 + 1 = 3 parts of 4, 4 and 2 MiB. The file
    // stays open in fp for GetUploadFileData, and originalContentLength keeps the total for
    // RetryUpload.
    m_UploadPartInfo.uploadpartNum = static_cast<int>(size / segmentSize + (size % segmentSize != 0 ? 1 : 0));
    m_UploadPartInfo.fp = file;
    DVK_LOG(TRACE, Libs3IOModule) << "file size:" << size;
    DVK_LOG(TRACE, Libs3IOModule) << "uploadpartNum:" << m_UploadPartInfo.uploadpartNum;
    return true;
}

bool libs3IO::BeginUploadParts(S3BucketContextProxy& options, const std::string& key, const std::string& uploadId,
                               uint64_t segmentSize)
{
    // Parts are numbered from 1 and sent in order; each one reads the next bytes from the shared
    // file position. On success and on failure alike, the file is closed before returning.
    for (int part = 1; part <= m_UploadPartInfo.uploadpartNum; ++part) {
        if (!BigFileUploadPart(options, key, uploadId, static_cast<uint64_t>(part), segmentSize)) {
            PrintStatusErr("UploadPart");
            DVK_LOG(ERR, Libs3IOModule) << "uploadparts faied,this part num is:" << part;
            CloseUploadFile();
            return false;
        }
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "uploadparts success!";
    CloseUploadFile();
    return true;
}

bool libs3IO::RetryUpload(uint64_t segmentNum, uint64_t segmentSize)
{
    // Parts count from 1, and part 0 is treated as part 1. Part 3 with 4 MiB segments seeks to 8
    // MiB. Offsets above LLONG_MAX are refused because the signed off_t cannot hold them.
    const uint64_t offset = segmentNum > 0 ? (segmentNum - 1) * segmentSize : 0;
    DVK_LOG(ERR, Libs3IOModule) << "enter BeginUploadParts,offset" << offset;
    const uint64_t size = m_UploadPartInfo.originalContentLength;
    if (m_UploadPartInfo.fp == nullptr || offset > static_cast<uint64_t>(LLONG_MAX) ||
        fseeko(m_UploadPartInfo.fp, static_cast<off_t>(offset), SEEK_SET) != 0) {
        DVK_LOG(ERR, Libs3IOModule) << "fseek failed.";
        return false;
    }
    // Bytes left to read from the new position; 0 when the offset lies at or past the end of the
    // file.
    m_UploadPartInfo.contentLength = offset < size ? size - offset : 0;
    return true;
}

size_t libs3IO::GetUploadFileData(char* buffer, int size)
{
    if (m_UploadPartInfo.contentLength == 0 || m_UploadPartInfo.fp == nullptr || size <= 0) {
        return 0;
    }
    // Reads at most `size` bytes and never more than remain in the file. It returns 0 when nothing
    // is left, no file is open, or `size` is not positive. The counter drops only by the bytes
    // actually read, so after a short read the rest comes with later calls.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size),
                                                                  m_UploadPartInfo.contentLength));
    const size_t read = fread(buffer, 1, wanted, m_UploadPartInfo.fp);
    m_UploadPartInfo.contentLength -= read;
    return read;
}
