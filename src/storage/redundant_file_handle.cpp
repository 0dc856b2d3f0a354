/*
 * Implements the redundant-file helpers. Each opens a GuardedFile of its own with
 * OBJECT_NO_CACHE_DATA, and a failure logs one line and returns false. CheckCRCFile builds on the
 * other helpers: it gets the covered file's size, reads the file whole into one buffer through
 * ReadFile, computes its CRC-32 with GetCrc32, then reads the side file's first 4 bytes through
 * ReadFile and compares the two. WritFile opens, writes, flushes and closes in that order and
 * stops at the first step that fails. CopyFile, RenameFile and DeleteFileByPath ask whether the
 * file exists before calling the guarded file's own operation.
 */
#include "redundant_file_handle.h"

#include "crc32.h"
#include "guarded_file.h"
#include "log_proxy.h"

#include <ios>
#include <memory>
#include <new>

namespace TXC {

RedundantFileHandle::RedundantFileHandle()
{
    DVK_LOG(TRACE, REDUNDANT_FILE_HANDLE) << "Constructor of RedundantFileHandle.";
}

RedundantFileHandle::~RedundantFileHandle()
{
    DVK_LOG(TRACE, REDUNDANT_FILE_HANDLE) << "Destructor of RedundantFileHandle.";
}

bool RedundantFileHandle::ReadFile(const std::string& strFilePath, void* buffer, size_t nElemsToRead)
{
    GuardedFile file(OBJECT_NO_CACHE_DATA);
    if (!file.Open(strFilePath.c_str(), "r", nullptr)) {
        DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << "Read RedeundantFile file : " << strFilePath << " is not existed.";
        return false;
    }
    // A file that opened passes a 0-byte read without being read.
    if (nElemsToRead == 0) {
        return true;
    }
    const size_t nElemsRead = file.Read(buffer, 1, nElemsToRead);
    if (nElemsRead == nElemsToRead) {
        return true;
    }
    // Tell why the read came back short.
    uintmax_t size = 0;
    if (!file.FileSize(size, "")) {
        DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << "error when get file size";
    } else if (file.Tell() == static_cast<long>(size)) {
        DVK_LOG(DEBUG, REDUNDANT_FILE_HANDLE) << "fread - eof reached";
    } else if (file.GetNotExistError()) {
        DVK_LOG(DEBUG, REDUNDANT_FILE_HANDLE) << "file does not exist";
    } else {
        DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << "fread failed. nElemsRead = " << nElemsRead << " instead of "
                                            << nElemsToRead << ", errno: " << file.GetErrorInfo();
    }
    return false;
}

bool RedundantFileHandle::WritFile(const std::string& strFilePath, const void* buffer, size_t nElemsToWrite)
{
    GuardedFile file(OBJECT_NO_CACHE_DATA);
    if (!file.Open(strFilePath.c_str(), "w", nullptr)) {
        DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << "Open file failed.path=" << strFilePath
                                            << ", error = " << file.GetErrorInfo();
        return false;
    }
    // With zero bytes the write is skipped, but the file is still flushed and closed, which leaves
    // it empty.
    const size_t written = nElemsToWrite == 0 ? 0 : file.Write(buffer, 1, nElemsToWrite);
    if (written < nElemsToWrite) {
        DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << "guardedFile write failed. ret = " << written << " instead of "
                                            << nElemsToWrite << ", errno: " << file.GetErrorInfo();
        return false;
    }
    // Flush(true) is the sync step; any nonzero answer fails before the close.
    const int flushed = file.Flush(true);
    if (flushed != 0) {
        DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << "guardedFile flush error. ret = " << flushed;
        return false;
    }
    if (!file.Close(FILE_CLOSE_STATUS_FINISH)) {
        DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << "guardedFile close error.path=" << strFilePath
                                            << ", error = " << file.GetErrorInfo();
        return false;
    }
    return true;
}

uint32_t RedundantFileHandle::GetCrc32(const void* buffer, uint64_t bufferSize)
{
    return Crc32(buffer, bufferSize);
}

bool RedundantFileHandle::CheckCRCFile(const std::string& strFile, const std::string& strCRCFile)
{
    uintmax_t size = 0;
    GuardedFile covered(OBJECT_NO_CACHE_DATA);
    // FileSize is given the path; if it fails here, the covered file and the side file are never
    // read.
    if (!covered.FileSize(size, strFile.c_str())) {
        DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << " Redundant file  check size  failed. name: " << strFile;
        return false;
    }
    uint32_t computed = 0;
    {
        // Metadata files are checked whole, in one buffer released before the side file is read.
        const std::unique_ptr<char[]> content(new (std::nothrow) char[size]);
        if (!content) {
            DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << " Allocate buffer for redundant file failed. size: " << size
                                                << ", name: " << strFile;
            return false;
        }
        if (!ReadFile(strFile, content.get(), size)) {
            DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << " Read redundant file  failed. name: " << strFile;
            return false;
        }
        computed = GetCrc32(content.get(), size);
    }
    uint32_t stored = 0;
    // The stored value is read straight into a uint32_t; a side file shorter than 4 bytes fails.
    if (!ReadFile(strCRCFile, &stored, sizeof(stored))) {
        DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << " Read CRC redundant file  failed. name: " << strFile;
        return false;
    }
    // A stored 0 stands for "not computed" and passes any content.
    if (stored == 0 || stored == computed) {
        return true;
    }
    DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << " Check CRC redundant file  failed. original: " << std::hex << stored
                                        << std::dec << ",Current:" << std::hex << computed << std::dec;
    return false;
}

bool RedundantFileHandle::CopyFile(const std::string& strSourceFile, const std::string& strDestFile)
{
    GuardedFile file(OBJECT_NO_CACHE_DATA);
    // Only a definite "absent" stops the copy; no answer lets the copy decide.
    if (!file.FileExists(strSourceFile.c_str())) {
        DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << " Copy file SourceFile lost skiped, file " << strSourceFile
                                            << " is not existed.";
        return false;
    }
    if (!file.Copy(strSourceFile.c_str(), strDestFile.c_str())) {
        DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << " Copy failed. from: " << strSourceFile << " to:" << strDestFile;
        return false;
    }
    return true;
}

bool RedundantFileHandle::RenameFile(const std::string& strFile, const std::string& strDestFile)
{
    GuardedFile file(OBJECT_NO_CACHE_DATA);
    // As in CopyFile, only a definite absence stops the rename.
    if (!file.FileExists(strFile.c_str())) {
        DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << "Tmple file: " << strFile << " not exsit, Failed";
        return false;
    }
    if (!file.Rename(strFile.c_str(), strDestFile.c_str())) {
        DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << strFile << " rename to" << strDestFile << ",Failed";
        return false;
    }
    return true;
}

bool RedundantFileHandle::DeleteFileByPath(const std::string& strFilePath)
{
    GuardedFile file(OBJECT_NO_CACHE_DATA);
    // An absent file returns true; when existence cannot be told, the call goes on to Remove.
    if (!file.FileExists(strFilePath.c_str())) {
        DVK_LOG(INFO, REDUNDANT_FILE_HANDLE) << "file not exists name: " << strFilePath;
        return true;
    }
    if (!file.Remove(strFilePath.c_str())) {
        DVK_LOG(ERR, REDUNDANT_FILE_HANDLE) << "Remove failed. name: " << strFilePath;
        return false;
    }
    return true;
}

}  // namespace TXC
