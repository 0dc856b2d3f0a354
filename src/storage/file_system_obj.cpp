/*
 * Implements one stored object. Each storage operation opens its own GuardedFile of the manager's
 * object type, acts on m_path, and sends the bytes and time it took to the manager through
 * UpdateStats. The path is fixed at construction and changes only through a successful Rename.
 * Write and Append share Store, which retries once after recreating a missing subdirectory.
 * Transfers return their byte count only when the statistics report is accepted, so a refused
 * report reads as a failed transfer.
 */
#include "file_system_obj.h"

#include "file_system_manager.h"
#include "guarded_file.h"
#include "log_module.h"
#include "log_proxy.h"
#include "object_path.h"
#include "sensitive_info.h"
#include "task_detail_ready.h"
#include "task_err_message.h"
#include "timer.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace TXC {

namespace {

// What a write or append adds: the bytes count for the store and the task too.
IOStatsJson WriteDelta(size_t bytes, const Timer& timer)
{
    // Example: a 4096-byte Write sets write.bytes, total.bytes and cur_task.bytes all to 4096.
    // WriteAt later narrows total and cur_task to the file's growth.
    IOStatsJson delta;
    delta.write.bytes = static_cast<int64_t>(bytes);
    delta.write.ms = static_cast<uint64_t>(timer.Duration());
    delta.total.bytes = delta.write.bytes;
    delta.cur_task.bytes = delta.write.bytes;
    return delta;
}

}  // namespace

FileSystemObj::FileSystemObj(CFileSystemManagerForVADOZU* parent, const std::string& filename, uint8_t bucketNum)
    : m_parent(parent), m_path(AddBucketNumber(parent->m_path + "/" + filename, bucketNum))
{
}

FileSystemObj::~FileSystemObj()
{
    cleanMemoryPwd(m_dek);
}

size_t FileSystemObj::Read(char* buffer, size_t size, bool& useVpp)
{
    DVK_LOG(TRACE, LogModule::kObjectStore) << " path=" << m_path << ", size=" << size;
    // When TaskDetailReady refuses, storage is never touched and 0 is returned, the same answer as
    // a failed read.
    if (!TaskDetailReady(LogModule::kObjectStore)) {
        return 0;
    }
    const Timer timer;
    GuardedFile file(m_parent->GetObjectType());
    file.SetDek(m_dek);
    file.Open(m_path.c_str(), "r", nullptr);
    if (!file.Loaded()) {
        DeviceFailure(file, " ReadError, path=");
        return 0;
    }
    // Read asks for size one-byte items, and count, not size, is reported and returned. A short
    // read therefore passes through as a smaller count rather than an error.
    const size_t count = file.Read(buffer, 1, size);
    useVpp = file.UseVpp();
    IOStatsJson delta = ReadDelta(count, timer);
    return Report(delta) ? count : 0;
}

size_t FileSystemObj::ReadNoCache(size_t offset, char* buffer, size_t size, bool& useVpp)
{
    if (!TaskDetailReady(LogModule::kObjectStore)) {
        return 0;
    }
    const Timer timer;
    GuardedFile file(m_parent->GetObjectType());
    size_t count = 0;
    if (!file.ReadNoCache(m_path.c_str(), m_dek, offset, buffer, size, count)) {
        DeviceFailure(file, " ReadError, path=");
        return 0;
    }
    useVpp = file.UseVpp();
    IOStatsJson delta = ReadDelta(count, timer);
    return Report(delta) ? count : 0;
}

// Holds the open, write, flush and close sequence for Write ("w") and Append ("a"). shortWrite
// names the operation in the log.
bool FileSystemObj::Store(GuardedFile& file, const char* buffer, size_t size, const char* mode,
                          const char* shortWrite)
{
    if (!file.Open(m_path.c_str(), mode, nullptr)) {
        DeviceFailure(file, " OpenError, path=");
        return false;
    }
    if (file.Write(buffer, 1, size) < size) {
        // The words of the first failure, unless a retry fails on its own.
        const std::string error = file.GetErrorInfo();
        // A short write earns the single retry only when the device reports the path as not
        // existing and RecreateSubDir returns exactly 1, which it does only after both creating
        // the directory and syncing its parent succeed.
        if (!file.GetNotExistError() || RecreateSubDir() != 1) {
            DVK_LOG(ERR, LogModule::kObjectStore) << shortWrite << m_path << ", errno=" << error;
            SetTaskErrDetail(error);
            return false;
        }
        DVK_LOG(DEBUG, LogModule::kObjectStore) << " Write retry, directory recreated. path=" << m_path;
        // The directory was missing, so the object cannot have existed.
        file.Reset(m_path.c_str(), "w");
        if (file.Write(buffer, 1, size) < size) {
            DeviceFailure(file, shortWrite);
            return false;
        }
    }
    // Flush comes before Close, and a failure in either returns false even when every byte was
    // written.
    if (file.Flush(true) != 0 || !file.Close(FILE_CLOSE_STATUS_FINISH)) {
        DeviceFailure(file, " FlushError, path=");
        return false;
    }
    return true;
}

size_t FileSystemObj::Write(const char* buffer, size_t size, bool& useVpp)
{
    DVK_LOG(TRACE, LogModule::kObjectStore) << " path=" << m_path << ", size=" << size;
    if (!TaskDetailReady(LogModule::kObjectStore)) {
        return 0;
    }
    GuardedFile file(m_parent->GetObjectType());
    file.SetDek(m_dek);
    const Timer timer;
    if (!Store(file, buffer, size, "w", " WriteError, path=")) {
        return 0;
    }
    // useVpp is written only after a successful store; on failure the caller's value is left
    // unchanged.
    useVpp = file.UseVpp();
    IOStatsJson delta = WriteDelta(size, timer);
    return Report(delta) ? size : 0;
}

size_t FileSystemObj::Append(const char* buffer, size_t size)
{
    DVK_LOG(TRACE, LogModule::kObjectStore) << " path=" << m_path << ", size=" << size;
    if (!TaskDetailReady(LogModule::kObjectStore)) {
        return 0;
    }
    // Appending does not hand the key on.
    GuardedFile file(m_parent->GetObjectType());
    const Timer timer;
    if (!Store(file, buffer, size, "a", " AppendError, path=")) {
        return 0;
    }
    IOStatsJson delta = WriteDelta(size, timer);
    return Report(delta) ? size : 0;
}

size_t FileSystemObj::WriteAt(size_t offset, const char* buffer, size_t size)
{
    DVK_LOG(TRACE, LogModule::kObjectStore) << " path=" << m_path << ", offset=" << offset << ", size=" << size;
    if (!TaskDetailReady(LogModule::kObjectStore)) {
        return 0;
    }
    GuardedFile file(m_parent->GetObjectType());
    file.SetDek(m_dek);
    const Timer timer;
    uintmax_t before = 0;
    // "r+" needs an existing object, so WriteAt never creates one. The size is read before writing
    // so the growth can be computed below.
    if (!file.Open(m_path.c_str(), "r+", nullptr) || !file.FileSize(before, "")) {
        DeviceFailure(file, " OpenError, path=");
        return 0;
    }
    if (file.Seek(static_cast<long>(offset), SEEK_SET) != 0 || file.Write(buffer, 1, size) < size) {
        DeviceFailure(file, " WriteError, path=");
        return 0;
    }
    if (file.Flush(true) != 0 || !file.Close(FILE_CLOSE_STATUS_FINISH)) {
        DeviceFailure(file, " FlushError, path=");
        return 0;
    }
    IOStatsJson delta = WriteDelta(size, timer);
    // Only growth counts toward total and the task. Example: writing 10 bytes at offset 95 into a
    // 100-byte object gives after = max(100, 105) = 105 and a total of 5, while write.bytes stays
    // 10; a write wholly inside the object adds 0.
    const uintmax_t after = std::max<uintmax_t>(before, offset + size);
    delta.total.bytes = static_cast<int64_t>(after - before);
    delta.cur_task.bytes = delta.total.bytes;
    return Report(delta) ? size : 0;
}

size_t FileSystemObj::RecreateSubDir()
{
    DVK_LOG(TRACE, LogModule::kObjectStore) << "Enter rewrite file=" << m_path;
    // The subdirectory is everything before the last '/'; for example "/store/ab/abcd" gives
    // "/store/ab". A path with no '/' cannot be retried.
    const size_t slash = m_path.rfind('/');
    if (slash == std::string::npos) {
        DVK_LOG(ERR, LogModule::kObjectStore) << "Rewrite file path invalid, path: " << m_path;
        return 0;
    }
    const std::string directory = m_path.substr(0, slash);
    DVK_LOG(DEBUG, LogModule::kObjectStore) << "Recreate path: " << directory;
    // This message stays when CreateDirectory returns false without throwing.
    std::string failure = "Not a directory, create directories failed!";
    try {
        GuardedFile file(m_parent->GetObjectType());
        if (file.CreateDirectory(directory.c_str())) {
            // An object stored in it would otherwise vanish with its name.
            const std::string parent = directory.substr(0, directory.rfind('/'));
            if (file.SyncDirectory(parent.c_str())) {
                return 1;
            }
            failure = "Sync of the parent directory failed: " + file.GetErrorInfo();
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    DVK_LOG(ERR, LogModule::kObjectStore) << "Retry fail, what=" << failure << ", path=" << directory;
    return 0;
}

bool FileSystemObj::Rename(const std::string& filename)
{
    // An object already sitting at the target name makes the rename fail instead of being
    // replaced.
    const std::string newPath = m_parent->m_path + "/" + RelativeObjectName(filename);
    try {
        GuardedFile file(m_parent->GetObjectType());
        if (file.Exists(newPath.c_str())) {
            DVK_LOG(ERR, LogModule::kObjectStore) << " New path already exists, path=" << newPath;
            return false;
        }
        if (!file.Rename(m_path.c_str(), newPath.c_str())) {
            DVK_LOG(ERR, LogModule::kObjectStore) << " RenameError, from=" << m_path << ", to=" << newPath;
            return false;
        }
        DVK_LOG(TRACE, LogModule::kObjectStore) << " Rename, from=" << m_path << ", to=" << newPath;
        // m_path moves only after the device rename succeeds, so a failure leaves the object on
        // its old name.
        m_path = newPath;
        return true;
    } catch (const std::exception& e) {
        DVK_LOG(ERR, LogModule::kObjectStore)
            << " RenameError, from=" << m_path << ", to=" << newPath << ", what=" << e.what();
        SetTaskErrDetail(e.what());
        return false;
    }
}

bool FileSystemObj::SyncName()
{
    const std::string directory = m_path.substr(0, m_path.rfind('/'));
    GuardedFile file(m_parent->GetObjectType());
    if (!file.SyncDirectory(directory.c_str())) {
        DeviceFailure(file, " SyncError, directory of path=");
        return false;
    }
    return true;
}

bool FileSystemObj::Remove()
{
    DVK_LOG(TRACE, LogModule::kObjectStore) << " path=" << m_path;
    if (!TaskDetailReady(LogModule::kObjectStore)) {
        return false;
    }
    try {
        const Timer timer;
        GuardedFile file(m_parent->GetObjectType());
        file.SetDek(m_dek);
        // An absent object counts as removed and returns true. An indeterminate answer fails
        // without removing anything.
        const boost::logic::tribool exists = file.FileExists(m_path.c_str());
        if (boost::logic::indeterminate(exists)) {
            DVK_LOG(WARN, LogModule::kObjectStore) << " Network connection problem, path=" << m_path;
            return false;
        }
        if (!exists) {
            DVK_LOG(WARN, LogModule::kObjectStore) << " Does not exists, path=" << m_path;
            return true;
        }
        uintmax_t size = 0;
        // The size must be read before the object is gone. It becomes remove.bytes and a negative
        // total; for example, a 4096-byte object gives total.bytes = -4096.
        if (!file.FileSize(size, m_path.c_str())) {
            DVK_LOG(WARN, LogModule::kObjectStore) << "error when get filesize" << m_path;
            return false;
        }
        if (!file.Remove(m_path.c_str())) {
            DVK_LOG(ERR, LogModule::kObjectStore) << " RemoveError, path=" << m_path;
            SetTaskErrDetail(file.GetErrorInfo());
            return false;
        }
        IOStatsJson delta;
        delta.remove.bytes = static_cast<int64_t>(size);
        delta.remove.ms = static_cast<uint64_t>(timer.Duration());
        delta.total.bytes = -delta.remove.bytes;
        // The result goes straight back from UpdateStats rather than through Report, so a refused
        // report is not logged here.
        return m_parent->UpdateStats(delta, false);
    } catch (const std::exception& e) {
        DVK_LOG(ERR, LogModule::kObjectStore) << " RemoveError, path=" << m_path << ", what=" << e.what();
        SetTaskErrDetail(e.what());
        return false;
    }
}

template <class Result, class Call>
Result FileSystemObj::WithKeyedFile(Call call, const char* errorBefore, const char* errorAfter, Result failure)
{
    try {
        GuardedFile file(m_parent->GetObjectType());
        file.SetDek(m_dek);
        return call(file);
    } catch (const std::exception& e) {
        DVK_LOG(ERR, LogModule::kObjectStore) << errorBefore << m_path << errorAfter << e.what();
        SetTaskErrDetail(e.what());
        return failure;
    }
}

bool FileSystemObj::Exists(bool expect)
{
    DVK_LOG(TRACE, LogModule::kObjectStore) << " path=" << m_path;
    if (!TaskDetailReady(LogModule::kObjectStore)) {
        // When the probe cannot run, the answer is the opposite of expect, so a refused or failed
        // check never confirms what the caller expected.
        return !expect;
    }
    return WithKeyedFile([this](GuardedFile& file) { return file.Exists(m_path.c_str()); }, " ExistsError[",
                         "], what=", !expect);
}

boost::logic::tribool FileSystemObj::FileExists(bool)
{
    // The bool argument is ignored; an exception gives indeterminate, the same answer as an
    // unreachable device.
    return WithKeyedFile([this](GuardedFile& file) { return file.FileExists(m_path.c_str()); }, " ExistsError,[",
                         "] what=", boost::logic::tribool(boost::logic::indeterminate));
}

void FileSystemObj::SetDek(const std::string& dek)
{
    m_dek = dek;
}

bool FileSystemObj::FileSize(uintmax_t& size)
{
    DVK_LOG(DEBUG, LogModule::kObjectStore) << m_path;
    return WithKeyedFile(
        [this, &size](GuardedFile& file) {
            if (!file.FileSize(size, m_path.c_str())) {
                DVK_LOG(ERR, LogModule::kObjectStore) << "error when get file size";
                return false;
            }
            return true;
        },
        " FileSize error,[", "] what=", false);
}

// Only the read fields are set; total and cur_task keep their defaults because reading changes no
// stored size.
IOStatsJson FileSystemObj::ReadDelta(size_t bytes, const Timer& timer)
{
    IOStatsJson delta;
    delta.read.bytes = static_cast<int64_t>(bytes);
    delta.read.ms = static_cast<uint64_t>(timer.Duration());
    return delta;
}

void FileSystemObj::DeviceFailure(GuardedFile& file, const char* what) const
{
    const std::string error = file.GetErrorInfo();
    DVK_LOG(ERR, LogModule::kObjectStore) << what << m_path << ", errno=" << error;
    SetTaskErrDetail(error);
}

bool FileSystemObj::Report(IOStatsJson& delta)
{
    // A false answer from the manager is logged with the path and makes the calling transfer
    // return 0.
    if (m_parent->UpdateStats(delta, false)) {
        return true;
    }
    DVK_LOG(ERR, LogModule::kObjectStore) << " UpdateStats failed, path=" << m_path;
    return false;
}

}  // namespace TXC
