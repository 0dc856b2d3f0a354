/*
 * Reads and writes the two description files of an image through MDObject: a 64-bit length field,
 * then the text. Saves check the text, open with "w" and write the field and the text. Only after
 * a successful close do they ask SnapCrcFile for the CRC side file, so a side file never follows a
 * failed close. Loads read the field and bound it (kMaxOvfSize for the machine description,
 * non-zero for the disk description), then check it against the file size with LengthFits before
 * allocating. They then read the text and log, but otherwise ignore, a failed close. The disk
 * description's XML is built and parsed by BuildDisksOvfDocument and ParseDisksOvfDocument.
 */
#include "snap_ovf_files.h"

#include "disks_ovf_document.h"
#include "log_module.h"
#include "log_proxy.h"
#include "md_object.h"
#include "nothrow_array.h"
#include "snap_crc_file.h"
#include "task_err_message.h"

#include <sys/stat.h>

namespace SnapFiles {

namespace {

// Whether the open file is long enough for a length field and `length` bytes
// after it. A length taken from a damaged file must not size an allocation
// that the file could never fill; when the size cannot be had, the read that
// follows decides.
bool LengthFits(int32_t handle, const std::string& fileName, uint64_t length)
{
    // With no backend, or a failed stat, the answer is true: the length is then bounded only by
    // the caller's own limit and by the read that follows.
    BackendSS* backend = BackendSS::GetInstance();
    struct stat fileStat {};
    if (backend == nullptr || backend->StatMDObject(handle, fileName, &fileStat) != BACKEND_SUCCESS) {
        return true;
    }
    const uint64_t size = static_cast<uint64_t>(fileStat.st_size);
    // The first test keeps size - kLengthFieldSize from wrapping below zero. Example: an 11-byte
    // file whose field says 5 gives 5 <= 3, false; a field of 3 gives true.
    return size >= kLengthFieldSize && length <= size - kLengthFieldSize;
}

SnapStoreRetCode MakeCrcFile(int32_t handle, const std::string& crcFileName, const std::string& fileName)
{
    // Any failure of the side file, whatever its cause, becomes FAILURE here.
    if (SnapCrcFile(handle).GenFileCrcOfFile(crcFileName, fileName, true) != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "GenFileCrcOfFile failed! with file: " << fileName;
        return FAILURE;
    }
    return SUCCESS;
}

SnapStoreRetCode OpenFailed(BackEndRetCode rc, const std::string& fileName)
{
    DVK_LOG(ERR, LogModule::kSnapStore) << "OpenMDObject failed. fileName = " << fileName;
    // Logs the path, then maps the backend code to the snap store's own code; the read and write
    // helpers below do the same.
    return BackEndToSnapStoreRetCode(rc);
}

SnapStoreRetCode WriteFailed(BackEndRetCode rc, const std::string& fileName)
{
    DVK_LOG(ERR, LogModule::kSnapStore) << "WriteMDObject failed. fileName = " << fileName;
    return BackEndToSnapStoreRetCode(rc);
}

SnapStoreRetCode ReadFailed(BackEndRetCode rc, const std::string& fileName)
{
    DVK_LOG(ERR, LogModule::kSnapStore) << "ReadMDObject failed. fileName = " << fileName;
    return BackEndToSnapStoreRetCode(rc);
}

}  // namespace

SnapStoreRetCode SaveOvf(int32_t handle, const std::string& fileName, const std::string& crcFileName,
                         const std::string& ovf)
{
    const uint64_t length = ovf.size();
    // Checked before the open, so an oversize text leaves any existing file as it was.
    if (length > kMaxOvfSize) {
        SetTaskErrDetail("snap size overflow");
        DVK_LOG(ERR, LogModule::kSnapStore) << "Size " << length << " overflow";
        return FAILURE;
    }
    MDObject file(handle, fileName);
    // "w" replaces the earlier content: after a shorter text, no byte of a longer one remains.
    BackEndRetCode rc = file.Open("w");
    if (rc != BACKEND_SUCCESS) {
        return OpenFailed(rc, fileName);
    }
    // The field is the eight bytes of length as they lie in memory, written as eight one-byte
    // items.
    rc = file.Write(&length, 1, sizeof(length));
    if (rc != BACKEND_SUCCESS) {
        return WriteFailed(rc, fileName);
    }
    // Writes size() bytes, so embedded NULs are stored; an empty text writes nothing, and the file
    // is the 8-byte field alone.
    rc = file.Write(ovf.data(), 1, ovf.size());
    if (rc != BACKEND_SUCCESS) {
        return WriteFailed(rc, fileName);
    }
    // The close stores the file on object storage: a side file made after a
    // failed one would describe whatever the storage held before.
    if (file.Close() != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "CloseMDObject failed. fileName = " << fileName;
        return FAILURE;
    }
    // The side file is made from the stored file, after its close.
    return MakeCrcFile(handle, crcFileName, fileName);
}

SnapStoreRetCode LoadOvf(int32_t handle, const std::string& fileName, std::string& ovf)
{
    MDObject file(handle, fileName);
    BackEndRetCode rc = file.Open("r");
    if (rc != BACKEND_SUCCESS) {
        return OpenFailed(rc, fileName);
    }
    uint64_t length = 0;
    rc = file.Read(&length, 1, sizeof(length));
    if (rc != BACKEND_SUCCESS) {
        return ReadFailed(rc, fileName);
    }
    // Checked before LengthFits: a field above the limit always fails with the overflow detail,
    // even in a file too short to hold it.
    if (length > kMaxOvfSize) {
        SetTaskErrDetail("snap size overflow");
        DVK_LOG(ERR, LogModule::kSnapStore) << "Size " << length << " overflow";
        return FAILURE;
    }
    if (!LengthFits(handle, fileName, length)) {
        // No read is tried, so the backend sets no task detail.
        return ReadFailed(BACKEND_EOF_REACHED, fileName);
    }
    // NewUniqueArray signals a failed allocation with a null pointer, which the next line tests.
    const std::unique_ptr<char[]> buffer = NewUniqueArray<char>(length);
    if (!buffer) {
        SetTaskErrDetail("alloc memory failed");
        DVK_LOG(ERR, LogModule::kSnapStore) << "Allocate with new returns NULL";
        return FAILURE;
    }
    rc = file.Read(buffer.get(), 1, length);
    if (rc != BACKEND_SUCCESS) {
        return ReadFailed(rc, fileName);
    }
    // Assigned with its length so NUL bytes stay. ovf changes only after the whole text was read,
    // so every failure above leaves it as it was.
    ovf.assign(buffer.get(), length);
    // The text is already in hand, so a failed close is only logged and the load still succeeds.
    if (file.Close() != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "CloseMDObject failed. fileName = " << fileName;
    }
    return SUCCESS;
}

SnapStoreRetCode SaveDiskOvfList(int32_t handle, const std::string& fileName, const std::string& crcFileName,
                                 const std::list<std::string>& diskOvf, const std::string& vmName)
{
    std::string document;
    std::string error;
    // The document is built before the open, so a build error touches no file; the builder's
    // message becomes the task detail.
    if (!BuildDisksOvfDocument(diskOvf, vmName, document, error)) {
        SetTaskErrDetail(error);
        DVK_LOG(ERR, LogModule::kSnapStore) << "Failed to save of the XML disks ovf! With error: " << error;
        return FAILURE;
    }
    MDObject file(handle, fileName);
    BackEndRetCode rc = file.Open("w");
    if (rc != BACKEND_SUCCESS) {
        return OpenFailed(rc, fileName);
    }
    const uint64_t length = document.size();
    // A zero length would be refused by LoadDiskOvfList, so it is not written.
    if (length == 0) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "size of xml string is 0";
        return FAILURE;
    }
    // One item of eight bytes; the stored bytes match SaveOvf's eight one-byte items.
    rc = file.Write(&length, sizeof(length), 1);
    if (rc != BACKEND_SUCCESS) {
        return WriteFailed(rc, fileName);
    }
    rc = file.Write(document.data(), document.size(), 1);
    if (rc != BACKEND_SUCCESS) {
        return WriteFailed(rc, fileName);
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Writing disks xml: xmlStringSize = " << length << ", xml = " << document;
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Closing file: " << fileName;
    if (file.Close() != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "CloseMDObject failed. fileName = " << fileName;
        return FAILURE;
    }
    return MakeCrcFile(handle, crcFileName, fileName);
}

SnapStoreRetCode LoadDiskOvfList(int32_t handle, const std::string& fileName, std::list<std::string>& diskOvf,
                                 std::string& vmName)
{
    std::string document;
    {
        // The enclosing scope ends the MDObject's life before parsing, so the file is no longer
        // held while the document is parsed.
        MDObject file(handle, fileName);
        BackEndRetCode rc = file.Open("r");
        if (rc != BACKEND_SUCCESS) {
            return OpenFailed(rc, fileName);
        }
        uint64_t length = 0;
        rc = file.Read(&length, sizeof(length), 1);
        if (rc != BACKEND_SUCCESS) {
            return ReadFailed(rc, fileName);
        }
        if (length == 0) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "size of data in .xml file is 0. fileName = " << fileName;
            return FAILURE;
        }
        if (!LengthFits(handle, fileName, length)) {
            return ReadFailed(BACKEND_EOF_REACHED, fileName);
        }
        // One more byte than the document: it ends the text however the document ends.
        const std::unique_ptr<char[]> buffer = length == UINT64_MAX ? nullptr : NewUniqueArray<char>(length + 1);
        if (!buffer) {
            SetTaskErrDetail("alloc memory failed");
            // Unlike LoadOvf, a failed allocation here gives NOT_ENOUGH_MEM.
            return NOT_ENOUGH_MEM;
        }
        rc = file.Read(buffer.get(), length, 1);
        if (rc != BACKEND_SUCCESS) {
            return ReadFailed(rc, fileName);
        }
        // buffer.get() is logged as C text, so the log stops at the first NUL, just as the copy
        // below does.
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << "Read from file: xmlStringSize = " << length << ", xml = " << buffer.get();
        if (file.Close() != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "CloseMDObject failed. fileName = " << fileName;
        }
        document = buffer.get();  // up to the first NUL byte
    }
    std::string error;
    // Parse errors become the task detail, as build errors do when saving.
    if (!ParseDisksOvfDocument(document, diskOvf, vmName, error)) {
        SetTaskErrDetail(error);
        DVK_LOG(ERR, LogModule::kSnapStore) << "Failed to load the XML disks ovfs! With error: " << error;
        return FAILURE;
    }
    return SUCCESS;
}

}  // namespace SnapFiles
