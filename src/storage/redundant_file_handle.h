// Whole-file helpers for redundant copies of metadata files and their CRC
// side files. A CRC side file holds exactly 4 bytes: the CRC-32 of the whole
// covered file, little-endian. Every operation works through a guarded file
// of its own, so the same path texts serve a file system and a bucket; source
// and destination of a copy or rename lie on the storage of the source.
#ifndef DVK_STORAGE_REDUNDANT_FILE_HANDLE_H
#define DVK_STORAGE_REDUNDANT_FILE_HANDLE_H

#include <cstddef>
#include <cstdint>
#include <string>

// Module word of the log lines of the redundant-file helpers.
inline constexpr char REDUNDANT_FILE_HANDLE[] = "REDUNDANT_FILE_HANDLE";

namespace TXC {

// Stateless; any thread may use it. Failures are one log line and false.
class RedundantFileHandle {
public:
    RedundantFileHandle();
    virtual ~RedundantFileHandle();
    RedundantFileHandle(const RedundantFileHandle&) = delete;
    RedundantFileHandle& operator=(const RedundantFileHandle&) = delete;

    // The first `nElemsToRead` bytes of the file; true only when all were read.
    bool ReadFile(const std::string& strFilePath, void* buffer, size_t nElemsToRead);
    // Creates or truncates the file, writes the bytes, syncs them and closes
    // the file; true only when every step succeeded.
    bool WritFile(const std::string& strFilePath, const void* buffer, size_t nElemsToWrite);
    uint32_t GetCrc32(const void* buffer, uint64_t bufferSize);
    // True when the side file's first 4 bytes hold 0 or the CRC-32 of the
    // whole covered file. A missing covered file fails before the side file
    // is read.
    bool CheckCRCFile(const std::string& strFile, const std::string& strCRCFile);
    // A missing source fails and leaves the destination untouched; when the
    // storage cannot tell, the device's copy or rename decides.
    bool CopyFile(const std::string& strSourceFile, const std::string& strDestFile);
    bool RenameFile(const std::string& strFile, const std::string& strDestFile);
    // A file that does not exist counts as deleted.
    bool DeleteFileByPath(const std::string& strFilePath);
};

}  // namespace TXC

#endif  // DVK_STORAGE_REDUNDANT_FILE_HANDLE_H
