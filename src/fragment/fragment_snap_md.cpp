// Metadata files and CRC side files of a fragment snap, each through a
// guarded file of its own that lives for one call.
#include "fragment_snap_metadata.h"

#include "crc32.h"
#include "guarded_file.h"
#include "log_module.h"
#include "log_proxy.h"
#include "securec.h"
#include "task_err_message.h"

#include <algorithm>
#include <ios>
#include <memory>
#include <new>

namespace {

// The CRC of a file of any size is computed a segment at a time, with one
// buffer of at most this size.
constexpr size_t kCrcSegmentSize = 4194304;

}  // namespace

// Writes exactly `size` bytes; open failure returns BACKEND_FAILURE, while a short write or a
// failed close returns BACKEND_ERROR_IO_ERROR, so callers can tell the two apart.
BackEndRetCode FragmentSnapMetadata::WriteMDObject(std::string name, const char* data, size_t& size) const
{
    TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
    if (!file.Open(name.c_str(), "w", nullptr)) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "open file failed: " << name;
        return BACKEND_FAILURE;
    }
    const bool written = file.Write(data, 1, size) == size;
    if (!written) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "Write data to file failed: " << name;
    }
    // The close runs even after a short write so the file is not left open, and its result is
    // checked first.
    if (!file.Close(FILE_CLOSE_STATUS_FINISH) || !written) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "close or write file failed: " << name;
        return BACKEND_ERROR_IO_ERROR;
    }
    return BACKEND_SUCCESS;
}

// Fills `destination` with exactly `size` bytes; a shorter file counts as a read failure, with the
// same codes as WriteMDObject.
BackEndRetCode FragmentSnapMetadata::ReadMDObject(std::string name, char* destination, size_t& size) const
{
    TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
    if (!file.Open(name.c_str(), "r", nullptr)) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "open file failed: " << name;
        return BACKEND_FAILURE;
    }
    const bool read = file.Read(destination, 1, size) == size;
    if (!read) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "Read data to file failed: " << name;
    }
    if (!file.Close(FILE_CLOSE_STATUS_FINISH) || !read) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "close or read file failed: " << name;
        return BACKEND_ERROR_IO_ERROR;
    }
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnapMetadata::ReadCRCFromFile(const std::string& name, size_t& size, uint32_t& crc) const
{
    DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "Calc crc for file, fileName=" << name << ", size=" << size;
    // The small metadata files are most of those read here: a whole segment
    // each would make every one cost 4 MiB.
    const size_t bufferSize = std::min(kCrcSegmentSize, size);
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferSize]);
    if (buffer == nullptr) {
        SetTaskErrDetail("alloc memory failed");
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "Allocate buffer failed! with size: " << bufferSize << " bytes.";
        return BACKEND_FAILURE;
    }
    uint32_t checksum = 0;  // the CRC of nothing, continued segment by segment
    // Example: size 10485760 reads at offsets 0, 4194304 and 8388608, with segments of 4194304,
    // 4194304 and 2097152 bytes, all through the one buffer.
    for (size_t offset = 0; offset < size; offset += kCrcSegmentSize) {
        const size_t segment = std::min(kCrcSegmentSize, size - offset);
        memset_s(buffer.get(), bufferSize, 0, bufferSize);
        // A new guarded file per segment: ReadNoCache takes the name and offset itself, so no
        // handle is kept between segments.
        TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
        size_t readLength = 0;
        if (!file.ReadNoCache(name.c_str(), "", offset, buffer.get(), segment, readLength)) {
            DVK_LOG(ERR, LogModule::kFragmentSnap)
                << "Read data failed: fileName=" << name << ", offset=" << offset << ", segmentSize=" << segment;
            return BACKEND_FAILURE;
        }
        // A short read fails the whole CRC rather than summing a partial segment.
        if (readLength != segment) {
            DVK_LOG(ERR, LogModule::kFragmentSnap)
                << "Read data size not match: fileName=" << name << ", offset=" << offset << ", segmentSize=" << segment
                << ", expect=" << segment << ", readLen=" << readLength;
            return BACKEND_FAILURE;
        }
        // The running value from earlier segments is passed on, so each segment continues the one
        // checksum of the whole file.
        checksum = TXC::Crc32Update(checksum, buffer.get(), segment);
    }
    // `crc` is written only on success; any failure leaves it as it was.
    crc = checksum;
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnapMetadata::GenCrcForFile(const std::string& crcFile, const std::string& originFile) const
{
    DVK_LOG(INFO, LogModule::kFragmentSnap) << "Enter GenCrcForFile. ";
    uintmax_t originSize = 0;
    // A file whose size cannot be read, or that is empty, fails before any buffer is allocated.
    if (!TXC::GuardedFile(OBJECT_NO_CACHE_DATA).FileSize(originSize, originFile.c_str()) || originSize == 0) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "get size failed, file name: " << originFile;
        return BACKEND_FAILURE;
    }
    size_t size = originSize;
    uint32_t crc = 0;
    const BackEndRetCode rc = ReadCRCFromFile(originFile, size, crc);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "read file crc failed: " << originFile;
        return rc;
    }
    size_t crcSize = sizeof(crc);
    // The CRC is stored as its four raw bytes in host byte order; ComPareCRC reads them back the
    // same way.
    return WriteMDObject(crcFile, reinterpret_cast<const char*>(&crc), crcSize);
}

// Recomputes the file's CRC first, then reads the stored one; a mismatch sets the task error
// detail to "CRC error" and returns BACKEND_FAILURE.
BackEndRetCode FragmentSnapMetadata::ComPareCRC(const std::string& crcFile, const std::string& originFile) const
{
    DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "Enter ComPareCRC. ";
    uintmax_t originSize = 0;
    if (!TXC::GuardedFile(OBJECT_NO_CACHE_DATA).FileSize(originSize, originFile.c_str()) || originSize == 0) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "get size failed, file name: " << originFile;
        return BACKEND_FAILURE;
    }
    size_t size = originSize;
    uint32_t computed = 0;
    BackEndRetCode rc = ReadCRCFromFile(originFile, size, computed);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "read file crc failed: " << originFile;
        return rc;
    }
    uint32_t stored = 0;
    size_t crcSize = sizeof(stored);
    rc = ReadMDObject(crcFile, reinterpret_cast<char*>(&stored), crcSize);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "read file crc failed: " << crcFile;
        return rc;
    }
    if (computed != stored) {
        SetTaskErrDetail("CRC error");
        DVK_LOG(ERR, LogModule::kFragmentSnap)
            << "CRC Checksum error, original CRC: " << std::hex << computed << " ,dest CRC: " << stored;
        return BACKEND_FAILURE;
    }
    DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "Succesfully Compare CRC with CRC file: " << crcFile;
    return BACKEND_SUCCESS;
}
