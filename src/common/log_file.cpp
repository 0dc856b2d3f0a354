// The file side of the logger: directory and file creation, reopening a
// vanished file, the size test and the rotation into gzip archives.
// Everything here runs with the logger's mutex held, so nothing here may
// write a log line or read configuration: it builds only on the silent
// helpers (mp_file_base.h, shell_cmd_base.h), never on those that log.
#include "logger.h"

#include "mp_file_base.h"
#include "securec.h"
#include "shell_cmd_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace {

const size_t MAX_PATH_LEN = 2047;
const size_t NAME_BUFFER_SIZE = MAX_PATH_LEN + 1;
const mode_t LOG_DIR_MODE = 0750;
const mode_t LOG_FILE_MODE = 0600;
const mode_t ARCHIVE_MODE = 0440;
const char* const ARCHIVE_SUFFIX = "gz";
// The copy process's log is archived as it is.
const char* const UNCOMPRESSED_LOG = "dvk_copy.log";
const char* const BACKUP_SERVICE = "dvk_backup";
// The live path is a checked parameter inside single quotes, so that no
// character of the log directory can reach the shell as syntax.
const char* const COMPRESS_CMD = "gzip -f -q -9 '?'";

// "<directory>/<name>.<n>.gz"; false when it does not fit the name buffer.
bool ArchiveName(const mp_char* directory, const mp_char* name, mp_int32 number, mp_string& archive)
{
    mp_char buffer[NAME_BUFFER_SIZE];
    if (snprintf_s(buffer, sizeof(buffer), sizeof(buffer) - 1, "%s%s%s.%d.%s", directory, "/", name, number,
                   ARCHIVE_SUFFIX) < 0) {
        return false;
    }
    archive = buffer;
    return true;
}

// "<directory>/<name>.gz", where gzip leaves the compressed live file.
bool IntermediateName(const mp_char* directory, const mp_char* name, mp_string& archive)
{
    mp_char buffer[NAME_BUFFER_SIZE];
    if (snprintf_s(buffer, sizeof(buffer), sizeof(buffer) - 1, "%s%s%s.%s", directory, "/", name, ARCHIVE_SUFFIX) <
        0) {
        return false;
    }
    archive = buffer;
    return true;
}

// gzip replaces the live file by the intermediate archive; 0 or -1.
mp_int32 CompressLiveFile(const mp_string& livePath, bool useBoost)
{
    const std::vector<mp_string> params{livePath};
    if (!checkParam(params)) {
        return -1;  // refused quietly, as every later line would refuse it again
    }
    std::vector<mp_string> stdOut;
    std::vector<mp_string> stdErr;
    std::stringstream failure;
    if (BaseRunShellCmdWithOutputWithOutLock("Log", 0, COMPRESS_CMD, params, stdOut, stdErr, failure, useBoost) !=
        0) {
        // The logger cannot log its own failure.
        (void)fprintf(stdout, "run Shell fail %s\n", failure.str().c_str());
        return -1;
    }
    return 0;
}

void MoveArchive(const mp_string& from, const mp_string& to)
{
    // A missing archive is simply skipped.
    (void)rename(from.c_str(), to.c_str());
    (void)chmod(to.c_str(), ARCHIVE_MODE);
}

}  // namespace

FILE* CLogger::OpenLogFile(const mp_string* microServiceName)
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
    if (CMpFileBase::FileExist(fullPath.c_str()) == 0) {
        if (CreateLogDir(m_strFilePath.c_str()) != 0 || CreateLogFile(fullPath.c_str()) != 0) {
            return nullptr;
        }
        // An open stream belongs to a file that vanished.
        CloseStream();
    }
    struct stat st;
    if (m_logFile != nullptr && fstat(fileno(m_logFile), &st) == 0) {
        if (st.st_size < m_iLogMaxSize) {
            m_rotationDue.store(false, std::memory_order_relaxed);
        } else {
            CloseStream();
            m_rotationDue.store(!RotateLocked(microServiceName), std::memory_order_relaxed);
        }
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
    if (CMpFileBase::DirExist(dir.c_str()) != 0) {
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
            if (CMpFileBase::DirExist(level.c_str()) == 0 && mkdir(level.c_str(), LOG_DIR_MODE) != 0 &&
                CMpFileBase::DirExist(level.c_str()) == 0) {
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
    (void)CMpFileBase::ChownByName(fullPath, MICROSERVICE_RUNNING_USER, MICROSERVICE_RUNNING_GROUP);
    (void)close(fd);
    return 0;
}

bool CLogger::RotateLocked(const mp_string* microServiceName)
{
    // The command mutex is only tried: a long shell command of another
    // thread must never hold up a log line.
    if (microServiceName == nullptr || !TryLockCmd()) {
        return false;
    }
    // A failed rotation leaves the live file in place, and the line that
    // asked for it is still written there.
    (void)SwitchLogFile(m_strFilePath.c_str(), m_strFileName.c_str(), m_iLogCount, *microServiceName);
    UnlockCmd();
    return true;
}

bool CLogger::CompressWithBoost(bool useBoost, const mp_string& microServiceName)
{
    return useBoost && microServiceName != BACKUP_SERVICE;
}

mp_int32 CLogger::SwitchLogFile(const mp_char* directory, const mp_char* name, mp_int32 count,
                                const mp_string& microServiceName)
{
    if (directory == nullptr || name == nullptr || count <= 0) {
        return -1;
    }
    const mp_string livePath = mp_string(directory) + "/" + name;
    // Every name is built, and the live file compressed, before any archive
    // moves: a rotation that cannot compress loses nothing.
    std::vector<mp_string> archives(static_cast<size_t>(count) + 1);  // archives[n] for n = 1..count
    for (mp_int32 n = 1; n <= count; ++n) {
        if (!ArchiveName(directory, name, n, archives[static_cast<size_t>(n)])) {
            return -1;
        }
    }
    mp_string intermediate;
    if (!IntermediateName(directory, name, intermediate)) {
        return -1;
    }
    if (livePath.find(UNCOMPRESSED_LOG) != mp_string::npos) {
        if (rename(livePath.c_str(), intermediate.c_str()) != 0) {
            return -1;
        }
    } else if (CompressLiveFile(livePath, CompressWithBoost(m_UseBoost.load(), microServiceName)) != 0) {
        return -1;
    }
    (void)unlink(archives.back().c_str());
    for (size_t n = archives.size() - 2; n >= 1; --n) {
        MoveArchive(archives[n], archives[n + 1]);
    }
    MoveArchive(intermediate, archives[1]);
    return CreateLogFile(livePath.c_str());
}
