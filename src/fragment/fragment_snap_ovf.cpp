// The machine and disk description files of an image, with their CRC side
// files. They are named from the caller's path and id alone, so one object
// serves any image, opened or not.
#include "fragment_snap_metadata.h"

#include "disks_ovf_document.h"
#include "fragment_snap.h"
#include "guarded_file.h"
#include "log_proxy.h"
#include "nothrow_array.h"
#include "securec.h"
#include "snap_ovf_files.h"
#include "task_err_message.h"

#include <utility>

namespace {

// Every ERR line of these methods is written under this module name, and the tests find their
// lines by it.
const char MODULE_NAME[] = "FragmentSnap";

}  // namespace

BackEndRetCode FragmentSnapMetadata::WriteDescriptionFile(const std::string& fileName, const std::string& crcFileName,
                                                          const std::string& text, const char* failedLine) const
{
    // The field takes the uint64_t as it lies in memory, so its byte order is the host's. For the
    // text "abc" the file is 11 bytes: 3 in the 8-byte field, then "abc".
    const uint64_t length = text.size();
    std::string image(SnapFiles::kLengthFieldSize + text.size(), '\0');
    memcpy_s(&image[0], SnapFiles::kLengthFieldSize, &length, sizeof(length));
    // An empty text skips the copy, so the file is the length field alone: 8 zero bytes.
    if (!text.empty()) {
        memcpy_s(&image[SnapFiles::kLengthFieldSize], text.size(), text.data(), text.size());
    }
    size_t size = image.size();
    // The text goes out as one whole object. The side file below is written only after this
    // succeeds.
    const BackEndRetCode rc = WriteMDObject(fileName, image.data(), size);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, MODULE_NAME) << failedLine << fileName;
        return rc;
    }
    // From the stored bytes, so that the side file vouches for what is on storage.
    return GenCrcForFile(crcFileName, fileName);
}

// The machine description is stored whole, even with a NUL inside. A later load returns only what
// comes before that NUL.
BackEndRetCode FragmentSnapMetadata::SaveSnapOvf(const std::string& path, const boost::uuids::uuid& snapId,
                                                 const std::string& ovf) const
{
    return WriteDescriptionFile(FragmentSnap::GetFileName(path, snapId, OVF),
                                FragmentSnap::GetFileName(path, snapId, OVF_CRC), ovf, "save snap ovf failed: ");
}

BackEndRetCode FragmentSnapMetadata::SaveDiskOvfList(const std::string& path, const boost::uuids::uuid& snapId,
                                                     const std::list<std::string>& disksOvf,
                                                     const std::string& vmName) const
{
    std::string document;
    std::string error;
    // The list becomes one XML document: the declaration, the machine name, noOfDisks, then one
    // escaped entry per disk. An empty list leaves out the Ovfs element. A failed build writes
    // neither file and leaves the task error detail set.
    if (!BuildDisksOvfDocument(disksOvf, vmName, document, error)) {
        SetTaskErrDetail(error);
        DVK_LOG(ERR, MODULE_NAME) << "Failed to save of the XML disks ovf! With error: " << error;
        return BACKEND_FAILURE;
    }
    return WriteDescriptionFile(FragmentSnap::GetFileName(path, snapId, DISKSOVF),
                                FragmentSnap::GetFileName(path, snapId, DISKSOVF_CRC), document,
                                "save disk ovf failed: ");
}

BackEndRetCode FragmentSnapMetadata::LoadSnapMetadata(const std::string& fileName, std::string& metadata) const
{
    // The guarded file lives only for this call. Every return after a successful Open closes it
    // first.
    TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
    uintmax_t fileSize = 0;
    // A file shorter than its length field has no text to return: reading
    // one from behind that field would run past the bytes read.
    if (!file.FileSize(fileSize, fileName.c_str()) || fileSize < SnapFiles::kLengthFieldSize) {
        DVK_LOG(ERR, MODULE_NAME) << "get size failed, file name: " << fileName;
        return BACKEND_FAILURE;
    }
    if (!file.Open(fileName.c_str(), "r", nullptr)) {
        DVK_LOG(ERR, MODULE_NAME) << "open file failed: " << fileName;
        return BACKEND_FAILURE;
    }
    const size_t size = fileSize;
    // One byte more than the file, so the NUL set below ends the string even when the file holds
    // no NUL of its own.
    const std::unique_ptr<char[]> buffer = NewUniqueArray<char>(size + 1);
    if (!buffer) {
        file.Close(FILE_CLOSE_STATUS_FINISH);
        SetTaskErrDetail("alloc memory failed");
        DVK_LOG(ERR, MODULE_NAME) << "Allocate with new returns NULL";
        return BACKEND_FAILURE;
    }
    // A short read returns the I/O error code rather than the plain failure code.
    if (file.Read(buffer.get(), 1, size) != size) {
        file.Close(FILE_CLOSE_STATUS_FINISH);
        DVK_LOG(ERR, MODULE_NAME) << "Read data to file failed: " << fileName;
        return BACKEND_ERROR_IO_ERROR;
    }
    // The length field is not consulted: the text ends at its first NUL.
    buffer[size] = '\0';
    // Building a string from a char pointer stops at the first NUL. A file of "\x03" and seven
    // zero bytes followed by "abc" gives "abc", and one holding "before\0after" gives "before".
    metadata = buffer.get() + SnapFiles::kLengthFieldSize;
    DVK_LOG(DEBUG, MODULE_NAME) << "metadata size: " << size << " ,content: " << metadata;
    // A failing close returns an error after `metadata` has already been replaced.
    if (!file.Close(FILE_CLOSE_STATUS_FINISH)) {
        DVK_LOG(ERR, MODULE_NAME) << "close or read file failed: " << fileName;
        return BACKEND_ERROR_IO_ERROR;
    }
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnapMetadata::LoadSnapOvf(const std::string& path, const boost::uuids::uuid& snapId,
                                                 std::string& ovf) const
{
    const std::string fileName = FragmentSnap::GetFileName(path, snapId, OVF);
    // Every failure before the text is read leaves `ovf` as it was.
    const BackEndRetCode rc = LoadSnapMetadata(fileName, ovf);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, MODULE_NAME) << "load ovf failed: " << fileName;
    }
    return rc;
}

BackEndRetCode FragmentSnapMetadata::LoadDiskOvfList(const std::string& path, const boost::uuids::uuid& snapId,
                                                     std::list<std::string>& diskOvf, std::string& vmName) const
{
    const std::string fileName = FragmentSnap::GetFileName(path, snapId, DISKSOVF);
    std::string document;
    const BackEndRetCode rc = LoadSnapMetadata(fileName, document);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, MODULE_NAME) << "load diskOvf failed: " << fileName;
        return rc;
    }
    std::string error;
    int32_t noOfDisks = 0;
    // The parse appends the entries and sets `vmName`. `noOfDisks` is the document's stored count,
    // not the number of entries: a stored count of 5 with three children of any name loads all
    // three.
    if (!ParseDisksOvfDocument(document, diskOvf, vmName, error, &noOfDisks)) {
        SetTaskErrDetail(error);
        DVK_LOG(ERR, MODULE_NAME) << "Failed to load the XML disks ovfs! With error: " << error;
        return BACKEND_FAILURE;
    }
    // Only the stored count decides. A saved empty list stores 0 and fails here, though the parse
    // has already set `vmName`.
    if (noOfDisks == 0) {
        DVK_LOG(ERR, MODULE_NAME) << "disk count is zero";
        return BACKEND_FAILURE;
    }
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnapMetadata::CheckMetadata(const std::string& path, const boost::uuids::uuid& snapId,
                                                   bool consistencyGroup) const
{
    // A consistency group has no snap file: only its description files count.
    const std::pair<BackendFileFlag, BackendFileFlag> pairs[] = {
        {OVF, OVF_CRC}, {DISKSOVF, DISKSOVF_CRC}, {SNAP, SNAP_CRC}};
    // The snap pair is last in the table, so a count of 2 leaves out only it. An image checks all
    // three pairs in table order.
    const size_t checked = consistencyGroup ? 2 : 3;
    for (size_t i = 0; i < checked; ++i) {
        const std::string fileName = FragmentSnap::GetFileName(path, snapId, pairs[i].first);
        const BackEndRetCode rc = ComPareCRC(FragmentSnap::GetFileName(path, snapId, pairs[i].second), fileName);
        if (rc != BACKEND_SUCCESS) {
            // The line names the origin file, even when the damaged file was the side file.
            DVK_LOG(ERR, MODULE_NAME) << "compare CRC Failed! On metatdata file: " << fileName;
            return rc;
        }
    }
    return BACKEND_SUCCESS;
}
