/*
 * Computes the CRC-32 of a whole metadata object through one backend handle, then writes it to a
 * side object or checks it against the 4 bytes stored there. GenFileCrcOfFile runs the steps in a
 * fixed order: stat for the size, open the covered object, read it whole into one buffer, compute
 * the CRC, and close it. Only then does SaveCrcFile open the side object in "w" or "r" mode,
 * SaveOrCompareCRC write or check the value, and the side object get closed. Any failed step
 * returns at once, so a missing, empty or short-read covered object never reaches the side object.
 * NotExistRule maps most backend failures.
 */
#include "snap_crc_file.h"

#include "crc32.h"
#include "log_module.h"
#include "log_proxy.h"
#include "nothrow_array.h"
#include "task_err_message.h"

#include <ios>
#include <memory>

// Write and Read copy the uint32_t's bytes exactly as they lie in memory. Only on a little-endian
// host do those 4 bytes match the little-endian layout the header describes, so the build stops on
// any other host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "side files hold the CRC in host order");

namespace {

// A missing file is a plain failure; anything else the storage could not do
// is an input/output error.
SnapStoreRetCode NotExistRule(BackEndRetCode rc)
{
    // Example: BACKEND_NOT_EXIST gives FAILURE. BACKEND_FAILURE, BACKEND_ERROR_IO_ERROR, and even
    // BACKEND_SUCCESS all give IO_ERROR.
    return rc == BACKEND_NOT_EXIST ? FAILURE : IO_ERROR;
}

}  // namespace

SnapStoreRetCode SnapCrcFile::GenFileCrcOfFile(const std::string& crcPath, const std::string& filePath,
                                               bool writeCrcFile) const
{
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Enter GenFileCrcOfFile. ";
    struct stat fileStat {};
    SnapStoreRetCode ret = GenFileCrcInit(filePath, &fileStat);
    if (ret != SUCCESS) {
        return ret;
    }
    // GenFileCrcInit has already rejected a size of 0, so the buffer and the read below are never
    // empty.
    const size_t size = static_cast<size_t>(fileStat.st_size);
    size_t nElemsRead = 0;
    uint32_t crc = 0;
    {
        MDObject file(m_handle, filePath);
        const BackEndRetCode rc = file.Open("r");
        if (rc != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "OpenMDObject failed. filePath = " << filePath;
            return NotExistRule(rc);
        }
        // The buffer holds the entire covered object, so its size grows with that object. A failed
        // allocation shows up as a null pointer, which is checked here.
        const std::unique_ptr<char[]> contents = NewUniqueArray<char>(size);
        if (!contents) {
            SetTaskErrDetail("alloc memory failed");
            DVK_LOG(ERR, LogModule::kSnapStore) << "Allocate buffer failed! with size: " << size << " bytes.";
            return NOT_ENOUGH_MEM;
        }
        // ReadCRCFromFile closes `file` only on success. On failure this returns at once and never
        // touches the side object.
        ret = ReadCRCFromFile(nElemsRead, size, file, contents.get(), crc);
        if (ret != SUCCESS) {
            DVK_LOG(DEBUG, LogModule::kSnapStore) << "Closing file: " << filePath;
            return ret;
        }
    }
    // nElemsRead is passed on and reused as the element count of the side object's read in compare
    // mode.
    return SaveCrcFile(crcPath, filePath, writeCrcFile, nElemsRead, crc);
}

SnapStoreRetCode SnapCrcFile::GenFileCrcInit(const std::string& filePath, struct stat* buffer) const
{
    BackendSS* backend = BackendSS::GetInstance();
    // A missing backend instance is treated as BACKEND_FAILURE, which NotExistRule turns into
    // IO_ERROR.
    const BackEndRetCode rc =
        backend == nullptr ? BACKEND_FAILURE : backend->StatMDObject(m_handle, filePath, buffer);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "StatMDObject failed. filePath = " << filePath;
        return NotExistRule(rc);
    }
    // An empty object gives FAILURE, not IO_ERROR, and no CRC is saved or compared for it.
    if (buffer->st_size == 0) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Size zero of checked file! " << filePath;
        return FAILURE;
    }
    return SUCCESS;
}

SnapStoreRetCode SnapCrcFile::ReadCRCFromFile(size_t& nElemsRead, size_t size, MDObject& file, char* fileContents,
                                              uint32_t& blockCrcChecksum) const
{
    // Element size 1 with count `size` makes nElemsRead a count of bytes.
    const BackEndRetCode rc = file.Read(fileContents, 1, size, nElemsRead);
    // When nothing is delivered, the result follows the backend's rc: only BACKEND_NOT_EXIST gives
    // FAILURE, and any other rc, BACKEND_SUCCESS included, gives IO_ERROR.
    if (nElemsRead == 0) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadMDObject failed.";
        return NotExistRule(rc);
    }
    // A partial read fails before any CRC is computed. Example: an 8-byte file of which 3 bytes
    // arrive gives IO_ERROR.
    if (nElemsRead != size) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadMDObject failed. file: " << file.Path() << ", file size: " << size
                                            << ", actual read size: " << nElemsRead;
        return IO_ERROR;
    }
    // The CRC covers exactly nElemsRead bytes, which equals the file size at this point.
    blockCrcChecksum = TXC::Crc32(fileContents, nElemsRead);
    DVK_LOG(DEBUG, LogModule::kSnapStore)
        << "Succesfully calc CRC on metadata file: " << file.Path() << ", file size: " << size
        << ", actual read size: " << nElemsRead << ", CRC: " << std::hex << blockCrcChecksum;
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Closing file: " << file.Path();
    // A failed close still fails the whole call, even though the CRC is already known, and the
    // side object is left as it was.
    if (file.Close() != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "CloseMDObject failed.";
        return IO_ERROR;
    }
    return SUCCESS;
}

SnapStoreRetCode SnapCrcFile::SaveCrcFile(const std::string& crcPath, const std::string& filePath, bool writeCrcFile,
                                          size_t& nElemsRead, uint32_t blockCrcChecksum) const
{
    MDObject crcFile(m_handle, crcPath);
    SnapStoreRetCode ret = OpenCRC(crcFile, writeCrcFile);
    if (ret != SUCCESS) {
        return ret;
    }
    ret = SaveAndCloseCRCFile(blockCrcChecksum, crcFile, nElemsRead, writeCrcFile, filePath);
    if (ret != SUCCESS) {
        return ret;
    }
    DVK_LOG(INFO, LogModule::kSnapStore) << "Exit GenFileCrcOfFile. ";
    return SUCCESS;
}

SnapStoreRetCode SnapCrcFile::OpenCRC(MDObject& crcFile, bool writeCrcFile) const
{
    // Save mode opens the side object with "w", compare mode with "r".
    const char* mode = writeCrcFile ? "w" : "r";
    const BackEndRetCode rc = crcFile.Open(mode);
    if (rc == BACKEND_SUCCESS) {
        return SUCCESS;
    }
    DVK_LOG(ERR, LogModule::kSnapStore) << "OpenMDObject failed, CRC path: " << crcFile.Path()
                                        << ", open mode = " << mode;
    // A missing side object is FAILURE only in compare mode. In save mode every open failure,
    // BACKEND_NOT_EXIST included, gives IO_ERROR.
    return !writeCrcFile && rc == BACKEND_NOT_EXIST ? FAILURE : IO_ERROR;
}

SnapStoreRetCode SnapCrcFile::SaveAndCloseCRCFile(uint32_t blockCrcChecksum, MDObject& crcFile, size_t& nElemsRead,
                                                  bool writeCrcFile, const std::string& filePath) const
{
    const SnapStoreRetCode ret = SaveOrCompareCRC(blockCrcChecksum, crcFile, nElemsRead, writeCrcFile, filePath);
    if (ret != SUCCESS) {
        return ret;
    }
    // The side object is closed only after a successful save or compare; a CRC mismatch returns
    // before this point.
    if (crcFile.Close() != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "CloseMDObject failed.";
        return IO_ERROR;
    }
    return SUCCESS;
}

SnapStoreRetCode SnapCrcFile::SaveOrCompareCRC(uint32_t blockCrcChecksum, MDObject& crcFile, size_t& nElemsRead,
                                               bool writeCrcFile, const std::string& filePath) const
{
    if (writeCrcFile) {
        // One element of 4 bytes is written: the raw uint32_t in host order.
        if (crcFile.Write(&blockCrcChecksum, sizeof(blockCrcChecksum), 1) != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "Save CRC WriteMDObject failed ";
            // Every failed write is reported as NOT_ENOUGH_MEM, whatever the backend's code.
            return NOT_ENOUGH_MEM;
        }
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "Succesfully Write CRC to file: " << crcFile.Path();
        return SUCCESS;
    }
    uint32_t stored = 0;
    // Only the first 4 bytes are read, so any trailing bytes are ignored. A side object shorter
    // than 4 bytes fails this read, and NotExistRule maps the result.
    const BackEndRetCode rc = crcFile.Read(&stored, sizeof(stored), 1, nElemsRead);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Read error of CRC file: " << crcFile.Path();
        return NotExistRule(rc);
    }
    // No stored value is special: a stored 0 is compared like any other value.
    if (stored != blockCrcChecksum) {
        SetTaskErrDetail("CRC error");
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "CRC Checksum error on file: " << filePath << ", original CRC: " << std::hex << stored;
        return FAILURE;
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Succesfully Compare CRC with CRC file: " << crcFile.Path();
    return SUCCESS;
}
