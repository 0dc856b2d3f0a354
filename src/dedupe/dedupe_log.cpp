#include "dedupe_log.h"

#include "dedupe_params.h"
#include "log_proxy.h"
#include "logger.h"
#include "securec.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace Dedupe {

std::mutex dedupe_log_mu;

namespace {

constexpr size_t kPathSize = 1024;
constexpr size_t kLineSize = 512;

FILE* dedupe_log_fp = nullptr;  // guarded by dedupe_log_mu

bool OpLogOn()
{
    const DedupeParams* params = DedupeParams::GetInstance();
    return params != nullptr && params->dedupelog != 0;
}

// The log's path in the system log's directory; false (logged) when it does
// not fit.
bool FormatLogPath(char (&path)[kPathSize])
{
    const std::string directory = get_log_directory_str();
    const int length = snprintf_s(path, kPathSize, kPathSize - 1, "%s/TXC_Dedupe.log", directory.c_str());
    if (length <= 0) {
        DVK_LOG(ERR, kModule) << "snprintf_s failed, return len= " << length;
        return false;
    }
    return true;
}

// A stream appending to `path`. With `create`, a missing file is made with
// owner-only rights through the mode argument: the process's umask belongs to
// the host and is left alone.
FILE* OpenForAppend(const char* path, bool create)
{
    const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return nullptr;
    }
    FILE* stream = fdopen(fd, "a");
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

// Opens the file anew when it has vanished from its path. When the path
// cannot be examined (a directory that cannot be searched) the stream is
// kept: a new one could not be opened either.
void checkDedupeLogFile()
{
    char path[kPathSize] = {};
    if (!FormatLogPath(path)) {
        return;
    }
    struct stat st {};
    if (stat(path, &st) == 0 || errno != ENOENT) {
        return;
    }
    DVK_LOG(ERR, kModule) << "TXC Dedupe log missing";
    fclose(dedupe_log_fp);
    dedupe_log_fp = OpenForAppend(path, true);
    if (dedupe_log_fp != nullptr) {
        change_logs_file_permission(path);
    }
}

enum class LineKind {
    kSwitched,      // written while DedupeLog is on
    kAlwaysSynced,  // written whatever the switch says, and synced to disk
};

// Writes one line, formatted by `format` (buffer, its size, time stamp,
// request id) under the lock, when the log can be opened. A line that does
// not fit its buffer is written empty.
template <class Format>
void WriteLine(LineKind kind, const Format& format)
{
    if (kind == LineKind::kSwitched && !OpLogOn()) {
        return;
    }
    const std::lock_guard<std::mutex> lock(dedupe_log_mu);
    FILE* stream = GetLogFilePointer();
    if (stream == nullptr) {
        return;
    }
    char line[kLineSize] = {};
    (void)format(line, sizeof(line), static_cast<long long>(microseconds()),
                 static_cast<unsigned long long>(*TSP_RequestID.get()));
    (void)fputs(line, stream);
    if (kind == LineKind::kAlwaysSynced) {
        (void)fflush(stream);
        (void)fsync(fileno(stream));
    }
}

void WriteContainerLine(const char* operation, const char* containerId)
{
    WriteLine(LineKind::kSwitched, [&](char* line, size_t size, long long time, unsigned long long rid) {
        return sprintf_s(line, size, "[%lld] %s, rid=%llx, cid=%s\r\n", time, operation, rid, containerId);
    });
}

}  // namespace

int64_t microseconds()
{
    static const boost::posix_time::ptime epoch = boost::posix_time::time_from_string("1970-01-01 00:00:00.000");
    return (boost::posix_time::microsec_clock::local_time() - epoch).total_milliseconds();
}

FILE* GetLogFilePointer()
{
    if (dedupe_log_fp != nullptr) {
        checkDedupeLogFile();
        return dedupe_log_fp;
    }
    char path[kPathSize] = {};
    if (!FormatLogPath(path)) {
        return nullptr;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        close(fd);
    }
    char realPath[PATH_MAX] = {};
    if (realpath(path, realPath) == nullptr) {
        const int error = errno;
        DVK_LOG_ID(ERR, kModule, 0) << "Get real path failed. FileName :" << path << ", errcode:" << error;
        return nullptr;
    }
    dedupe_log_fp = OpenForAppend(realPath, false);
    if (dedupe_log_fp != nullptr) {
        change_logs_file_permission(path);
    }
    return dedupe_log_fp;
}

void deleteDedupeLogFilePoint()
{
    const std::lock_guard<std::mutex> lock(dedupe_log_mu);
    if (dedupe_log_fp != nullptr) {
        fclose(dedupe_log_fp);
        dedupe_log_fp = nullptr;
    }
}

void OpLogWriteBlock(const BlockId& id, const uint64_t* containerIds, uint32_t nContainers)
{
    WriteLine(LineKind::kSwitched, [&](char* line, size_t size, long long time, unsigned long long rid) {
        unsigned long long cids[4] = {};
        for (uint32_t i = 0; i < 4 && i < nContainers; ++i) {
            cids[i] = containerIds[i];
        }
        const std::string bid = id.ToString();
        return sprintf_s(line, size, "[%lld] WriteBlock, rid=%llx, bid=%s, cids=%llx,%llx,%llx,%llx\r\n", time, rid,
                         bid.c_str(), cids[0], cids[1], cids[2], cids[3]);
    });
}

void OpLogDeleteBlock(const BlockId& id)
{
    WriteLine(LineKind::kSwitched, [&](char* line, size_t size, long long time, unsigned long long rid) {
        const std::string bid = id.ToString();
        return sprintf_s(line, size, "[%lld] DeleteBlock, rid=%llx, bid=%s\r\n", time, rid, bid.c_str());
    });
}

void OpLogWriteContainerMd(const char* containerId, uint32_t segmentIndex)
{
    WriteLine(LineKind::kSwitched, [&](char* line, size_t size, long long time, unsigned long long rid) {
        return sprintf_s(line, size, "[%lld] WriteContainer, rid=%llx, cid=%s.md, segments=%llu\r\n", time, rid,
                         containerId, static_cast<unsigned long long>(segmentIndex));
    });
}

void OpLogWriteContainerData(const char* containerId, uint32_t prev, uint32_t now)
{
    WriteLine(LineKind::kSwitched, [&](char* line, size_t size, long long time, unsigned long long rid) {
        return sprintf_s(line, size, "[%lld] WriteContainer, rid=%llx, cid=%s.dat, prev=%lld, now=%lld\r\n", time,
                         rid, containerId, static_cast<long long>(prev), static_cast<long long>(now));
    });
}

void OpLogCheckContainerCrc(const char* containerId, uint32_t expect, uint32_t found)
{
    // The evidence of damaged data: written and synced whatever the switch says.
    WriteLine(LineKind::kAlwaysSynced, [&](char* line, size_t size, long long time, unsigned long long rid) {
        return sprintf_s(line, size, "[%lld] CheckContainerCRC, rid=%llx, cid=%s.dat, expect=%lld, found=%lld\r\n",
                         time, rid, containerId, static_cast<long long>(expect), static_cast<long long>(found));
    });
}

void OpLogRecoverDefrag(const char* containerId)
{
    WriteContainerLine("RecoverDefrag", containerId);
}

void OpLogDefrag(const char* containerId)
{
    WriteContainerLine("Defrag", containerId);
}

void OpLogDefragDelete(const char* containerId)
{
    WriteContainerLine("Defrag Delete", containerId);
}

void OpLogOpenHandle(int32_t handle, uint32_t openCount)
{
    WriteLine(LineKind::kSwitched, [&](char* line, size_t size, long long time, unsigned long long rid) {
        return sprintf_s(line, size, "[%lld] OpenHandle, rid=%llx, hid=%08llx, rc=%llu\r\n", time, rid,
                         static_cast<unsigned long long>(static_cast<uint32_t>(handle)),
                         static_cast<unsigned long long>(openCount));
    });
}

void OpLogCloseHandle(int32_t handle, uint32_t openCount)
{
    WriteLine(LineKind::kSwitched, [&](char* line, size_t size, long long time, unsigned long long rid) {
        return sprintf_s(line, size, "[%lld] CloseHandle, rid=%llx, hid=%08llx, rc=%llu\r\n", time, rid,
                         static_cast<unsigned long long>(static_cast<uint32_t>(handle)),
                         static_cast<unsigned long long>(openCount - 1U));
    });
}

}  // namespace Dedupe
