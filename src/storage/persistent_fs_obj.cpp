/*
 * Gives a store object one record that is replaced whole. Each Read and Write opens a
 * PersistenceFile at the object's path, starting from the version set by SetVersion, does one
 * transfer, closes the file and reports a statistics delta through Report; if Report refuses, the
 * result becomes 0. Read opens the file read-only and needs room for the whole record. Write first
 * asks whether the file exists, opens it through OpenForWrite (which can make a missing
 * subdirectory again), writes, commits with FlushVersion and closes the file. It then reports the
 * bytes written and the change in the file's length.
 */
#include "persistent_fs_obj.h"

#include "guarded_file.h"
#include "log_module.h"
#include "log_proxy.h"
#include "persistent_fs_manager.h"
#include "task_err_message.h"
#include "timer.h"

namespace TXC {

namespace {

// The record files' own words, as their users log them.
const char kRecordModule[] = "DedupeSS";

}  // namespace

PersistentFSObj::PersistentFSObj(PersistentFSManager* parent, const std::string& filename)
    : FileSystemObj(parent, filename, 0)
{
}

size_t PersistentFSObj::Read(char* buffer, size_t size, bool&)
{
    DVK_LOG(TRACE, LogModule::kObjectStore) << " path=" << m_path << ", size=" << size;
    const Timer timer;
    // Read only: on object storage a file opened for writing is stored again
    // when it is closed.
    PersistenceFile file(m_path.c_str(), m_pfVersion);
    if (!file.Loaded()) {
        DVK_LOG(ERR, kRecordModule) << " PersistenceFile failed loading: " << m_path;
        return 0;
    }
    const uint64_t length = file.GetSize();
    // A record of 100 bytes needs a buffer of at least 100; with 99, the read fails and nothing is
    // read.
    if (size < length) {
        DVK_LOG(ERR, kRecordModule) << " size=" << size << ", fileSize=" << length;
        return 0;
    }
    GuardedFile* in = file.GetFileForRead();
    if (in == nullptr) {
        DVK_LOG(ERR, LogModule::kObjectStore) << " ReadError, path=" << m_path;
        return 0;
    }
    // The element size is 1, so the count is in bytes and a short count means a partial read.
    if (in->Read(buffer, 1, length) < length) {
        DeviceFailure(*in, " ReadError, path=");
        return 0;
    }
    IOStatsJson delta = ReadDelta(length, timer);
    return Report(delta) ? length : 0;
}

bool PersistentFSObj::OpenForWrite(PersistenceFile& file, bool newFile)
{
    if (file.Loaded()) {
        return true;
    }
    // A retry happens only after a not-exist failure when RecreateSubDir answers 1; a directory in
    // the file's place, for one, fails at once.
    if (!file.GetGuardedFile()->GetNotExistError() || RecreateSubDir() != 1) {
        DVK_LOG(ERR, kRecordModule) << " PersistenceFile failed loading: " << m_path;
        return false;
    }
    DVK_LOG(DEBUG, kRecordModule) << "Pf write retry, directory recreated. path=" << m_path;
    file.Reset(m_path.c_str(), newFile, m_pfVersion);
    if (!file.Loaded()) {
        DVK_LOG(ERR, kRecordModule) << " PersistenceFile failed retry loading: " << m_path;
        return false;
    }
    return true;
}

size_t PersistentFSObj::Write(const char* buffer, size_t size, bool&)
{
    DVK_LOG(TRACE, LogModule::kObjectStore) << " path=" << m_path << ", size=" << size;
    // A new file is made empty ("w+"): only a store that says the record
    // file is absent may have it made, never one that could not tell.
    const boost::logic::tribool exists = FileExists(true);
    if (boost::logic::indeterminate(exists)) {
        DVK_LOG(ERR, kRecordModule) << " existence unknown, nothing written, path=" << m_path;
        return 0;
    }
    // Here the answer is definitely true or false; a new file is created rather than loaded.
    const bool newFile = !static_cast<bool>(exists);
    const Timer timer;
    PersistenceFile file(m_path.c_str(), newFile, m_pfVersion);
    if (!OpenForWrite(file, newFile)) {
        return 0;
    }
    // Taken before the write so the delta counts the change; for a new file, the first write moves
    // the size from 0 to 1024 plus the record.
    const uint64_t before = file.GetFileSizeOnDisk();
    GuardedFile* out = file.GetFileForWrite(size);
    if (out == nullptr) {
        DVK_LOG(ERR, kRecordModule) << " GetFileForWrite return NULL, filename=" << m_path;
        return 0;
    }
    const size_t written = out->Write(buffer, 1, size);
    if (written < size) {
        const std::string error = out->GetErrorInfo();
        DVK_LOG(ERR, kRecordModule) << " fwrite failed, size=" << size << ", written=" << written
                                    << ", path=" << m_path << ", errno=" << error;
        SetTaskErrDetail(error);
        return 0;
    }
    // Must succeed before the close, which stores the whole file on object storage.
    if (!file.FlushVersion()) {
        DVK_LOG(ERR, kRecordModule) << " FlushVersion failed, filename=" << m_path;
        return 0;
    }
    // Object storage stores the whole file only now: until the close has
    // succeeded the version is not committed.
    if (!out->Close(FILE_CLOSE_STATUS_FINISH)) {
        DeviceFailure(*out, " CloseError, path=");
        return 0;
    }
    const uint64_t after = file.GetFileSizeOnDisk();
    IOStatsJson delta;
    delta.write.bytes = static_cast<int64_t>(written);
    delta.write.ms = static_cast<uint64_t>(timer.Duration());
    // A shrink counts as removed bytes, and total and cur_task carry the signed change: going from
    // 1274 to 1234 gives remove 40 and total -40.
    if (after < before) {
        delta.remove.bytes = static_cast<int64_t>(before - after);
    }
    if (after != before) {
        delta.total.bytes = static_cast<int64_t>(after - before);
        delta.cur_task.bytes = delta.total.bytes;
    }
    if (!Report(delta)) {
        // The new version stays committed.
        DVK_LOG(ERR, LogModule::kObjectStore) << " UpdateStats failed in write";
        return 0;
    }
    // A 0-byte record gets here committed and still returns 0.
    return size;
}

size_t PersistentFSObj::Append(const char*, size_t size)
{
    DVK_LOG(ERR, LogModule::kObjectStore) << " NotImplemented! path=" << m_path << ", size=" << size;
    return 0;
}

size_t PersistentFSObj::WriteAt(size_t, const char*, size_t size)
{
    DVK_LOG(ERR, LogModule::kObjectStore) << " NotImplemented! path=" << m_path << ", size=" << size;
    return 0;
}

}  // namespace TXC
