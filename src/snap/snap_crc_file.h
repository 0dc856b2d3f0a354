// The CRC side file of a snap metadata file: exactly 4 bytes, the CRC-32 of
// every byte of the covered file, little-endian. Save mode writes it after
// the covered file was written and closed; compare mode checks the covered
// file against it. Everything goes through the backend's metadata-object
// operations on one backend handle.
//
// A failed backend call is mapped here, not through the store's table:
// BACKEND_NOT_EXIST gives FAILURE, any other failure IO_ERROR.
#ifndef DVK_SNAP_SNAP_CRC_FILE_H
#define DVK_SNAP_SNAP_CRC_FILE_H

#include "md_object.h"
#include "snap_store_ret_codes.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

class SnapCrcFile {
public:
    explicit SnapCrcFile(int32_t handle) : m_handle(handle) {}

    // The CRC-32 of the whole file at `filePath`, written to the side file
    // at `crcPath` (`writeCrcFile` true) or compared with the value stored
    // there. A covered file that cannot be read whole gives IO_ERROR and
    // leaves the side file alone: a CRC of part of a file would only raise
    // false alarms later.
    SnapStoreRetCode GenFileCrcOfFile(const std::string& crcPath, const std::string& filePath,
                                      bool writeCrcFile) const;

    // The size of the covered file into `buffer->st_size` (nothing else is
    // filled); FAILURE for an empty file.
    SnapStoreRetCode GenFileCrcInit(const std::string& filePath, struct stat* buffer) const;
    // Reads `size` bytes of the open covered file into `fileContents` and
    // computes their CRC-32, then closes the file. `nElemsRead` tells how
    // many bytes were delivered.
    SnapStoreRetCode ReadCRCFromFile(size_t& nElemsRead, size_t size, MDObject& file, char* fileContents,
                                     uint32_t& blockCrcChecksum) const;
    // Opens the side file, saves or compares `blockCrcChecksum`, closes it.
    SnapStoreRetCode SaveCrcFile(const std::string& crcPath, const std::string& filePath, bool writeCrcFile,
                                 size_t& nElemsRead, uint32_t blockCrcChecksum) const;

private:
    SnapStoreRetCode OpenCRC(MDObject& crcFile, bool writeCrcFile) const;
    SnapStoreRetCode SaveAndCloseCRCFile(uint32_t blockCrcChecksum, MDObject& crcFile, size_t& nElemsRead,
                                         bool writeCrcFile, const std::string& filePath) const;
    SnapStoreRetCode SaveOrCompareCRC(uint32_t blockCrcChecksum, MDObject& crcFile, size_t& nElemsRead,
                                      bool writeCrcFile, const std::string& filePath) const;

    const int32_t m_handle;
};

#endif  // DVK_SNAP_SNAP_CRC_FILE_H
