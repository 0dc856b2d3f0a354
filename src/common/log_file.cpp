// The file side of the logger: directory and file creation, reopening a
// vanished file and the size test. Everything here runs with the logger's
// mutex held, so nothing here may write a log line.
#include "logger.h"

#include "mp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const size_t MAX_PATH_LEN = 2047;
const mode_t LOG_DIR_MODE = 0750;
const mode_t LOG_FILE_MODE = 0600;

}  // namespace

FILE* CLogger::OpenLogFile()
{
    if (m_strFileName.empty()) {
        return nullptr;  // not initialised: there is no file to write
    }
    const mp_string fullPath = m_strFilePath + "/" + m_strFileName;
    if (fullPath.size() > MAX_PATH_LEN) {
        return nullptr;
    }
    // While the file exists so does its directory: the directory is only
    // looked at (and made) when the file has to be made.
    if (CMpFile::FileExist(fullPath.c_str()) == 0) {
        if (CreateLogDir(m_strFilePath.c_str()) != 0 || CreateLogFile(fullPath.c_str()) != 0) {
            return nullptr;
        }
        // An open stream belongs to a file that vanished.
        CloseStream();
    }
    struct stat st;
    if (m_logFile != nullptr && fstat(fileno(m_logFile), &st) == 0 && st.st_size >= m_iLogMaxSize) {
        CloseStream();
        // A failed rotation leaves the live file in place, and the line
        // that asked for it is still written there.
        (void)SwitchLogFile(m_strFilePath.c_str(), m_strFileName.c_str(), m_iLogCount);
    }
    if (m_logFile == nullptr) {
        const std::unique_ptr<char, decltype(&free)> resolved(realpath(fullPath.c_str(), nullptr), &free);
        if (resolved == nullptr || strlen(resolved.get()) > MAX_PATH_LEN) {
            return nullptr;
        }
        // Close-on-exec: shell commands must not inherit the log file.
        m_logFile = fopen(resolved.get(), "a+e");
    }
    return m_logFile;
}

mp_int32 CLogger::CreateLogDir(const mp_char* path)
{
    if (path == nullptr) {
        return -1;
    }
    mp_string dir = path;
    // A link to a missing directory: create its target.
    char target[MAX_PATH_LEN + 1];
    const ssize_t targetLen = readlink(path, target, sizeof(target));
    if (targetLen >= static_cast<ssize_t>(sizeof(target))) {
        return -1;  // the target may have been cut
    }
    if (targetLen >= 0) {
        dir.assign(target, static_cast<size_t>(targetLen));
    }
    if (CMpFile::DirExist(dir.c_str()) != 0) {
        return 0;
    }
    // Every level from the root down; a relative path is built under "/".
    mp_string level;
    size_t begin = 0;
    while (begin < dir.size()) {
        size_t end = dir.find('/', begin);
        if (end == mp_string::npos) {
            end = dir.size();
        }
        if (end > begin) {
            level.append("/").append(dir, begin, end - begin);
            if (CMpFile::DirExist(level.c_str()) == 0 && mkdir(level.c_str(), LOG_DIR_MODE) != 0 &&
                CMpFile::DirExist(level.c_str()) == 0) {
                return -1;
            }
        }
        begin = end + 1;
    }
    return 0;
}

mp_int32 CLogger::CreateLogFile(const mp_char* fullPath)
{
    const int fd = open(fullPath, O_CREAT | O_RDONLY | O_CLOEXEC, LOG_FILE_MODE);
    if (fd < 0) {
        return -1;
    }
    if (strchr(fullPath, '/') == nullptr) {
        (void)close(fd);
        return -1;
    }
    // The service account owns the file when it exists and the process may
    // give files away; otherwise the file stays the process's own and is
    // used all the same.
    mp_int32 uid = -1;
    mp_int32 gid = -1;
    if (CMpFile::GetUidByUserName(MICROSERVICE_RUNNING_USER, uid, gid) == 0 &&
        CMpFile::GetGidByGroupName(MICROSERVICE_RUNNING_GROUP, gid) == 0) {
        (void)CMpFile::ChownFile(fullPath, uid, gid);
    }
    (void)close(fd);
    return 0;
}

mp_int32 CLogger::SwitchLogFile(const mp_char* /* directory */, const mp_char* /* name */, mp_int32 /* count */)
{
    // No archives are made yet: the live file is kept and goes on growing.
    return -1;
}
