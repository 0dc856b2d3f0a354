#include "persistence_file.h"

#include "crc32.h"
#include "log_module.h"
#include "log_proxy.h"
#include "task_detail_ready.h"
#include "task_err_message.h"

#include <algorithm>
#include <cstdio>
#include <limits>

std::ostream& operator<<(std::ostream& out, PFVersion version)
{
    out << "Container md version : ";
    switch (version) {
        case LATEST_VERSION:
            return out << "LATEST_VERSION";
        case OLDEST_VERSION:
            return out << "OLDEST_VERSION";
    }
    return out << "UNKNOWN";
}

namespace TXC {

namespace {

// A name as it can be streamed.
const char* Shown(const char* filename)
{
    return filename != nullptr ? filename : "";
}

// The empty header with its CRC, as an initialised file holds it twice.
PersistenceFileHeader EmptyHeader()
{
    PersistenceFileHeader header;
    header.crc = PersistenceFile::HeaderCrc(header);
    return header;
}

}  // namespace

PersistenceFile::PersistenceFile(OBJECT_TYPE fileType) : m_file(fileType) {}

PersistenceFile::PersistenceFile(const char* filename, bool newFile, PFVersion pfVersion) : m_file(OBJECT_CACHE_DATA)
{
    if (!Reset(filename, newFile, pfVersion)) {
        DVK_LOG(ERR, LogModule::kFile) << " Reset failed!, filename=" << Shown(filename) << ", newFile=" << newFile;
    }
}

PersistenceFile::PersistenceFile(const char* filename, PFVersion pfVersion) : m_file(OBJECT_CACHE_DATA)
{
    if (!Open(filename, Access::kRead, pfVersion)) {
        DVK_LOG(ERR, LogModule::kFile) << " Reset failed!, filename=" << Shown(filename) << ", newFile=0";
    }
}

uint32_t PersistenceFile::HeaderCrc(const Header& header)
{
    static_assert(offsetof(Header, size) == offsetof(Header, position) + 8 &&
                      offsetof(Header, version) == offsetof(Header, size) + 8,
                  "the covered fields lie together");
    return Crc32(&header.position, 3 * sizeof(uint64_t));
}

bool PersistenceFile::Reset(const char* filename, bool newFile, PFVersion pfVersion)
{
    return Open(filename, newFile ? Access::kCreate : Access::kUpdate, pfVersion);
}

bool PersistenceFile::Open(const char* filename, Access access, PFVersion pfVersion)
{
    const bool newFile = access == Access::kCreate;
    m_file.Reset(filename, newFile ? "w+" : access == Access::kUpdate ? "r+" : "r");
    m_version = 0;
    m_position = 0;
    m_size = 0;
    m_filesize = 0;
    if (!TaskDetailReady(LogModule::kFile)) {
        return false;
    }
    if (!m_file.Loaded()) {
        const std::string error = m_file.GetErrorInfo();
        DVK_LOG(ERR, LogModule::kFile) << " fopen failed!, filename=" << Shown(filename) << ", newFile=" << newFile
                                       << ", err=" << error;
        SetTaskErrDetail(error);
        return false;
    }
    if (newFile) {
        return true;
    }
    if (!SeekTo(0)) {
        return false;
    }
    // Slot 0, then slot 1: the second is read whatever the first gave.
    const bool slot0 = ReadHeader(pfVersion);
    const bool slot1 = ReadHeader(pfVersion);
    if (!slot0 && !slot1) {
        DVK_LOG(ERR, LogModule::kFile) << " reading both headers failed!, filename=" << Shown(filename)
                                       << ", newFile=" << newFile;
        return false;
    }
    return true;
}

bool PersistenceFile::ReadHeader(PFVersion pfVersion)
{
    Header header;
    const size_t count = m_file.Read(&header, 1, sizeof(header));
    const std::string error = m_file.GetErrorInfo();
    if (!TaskDetailReady(LogModule::kFile)) {
        return false;
    }
    if (count < sizeof(header)) {
        DVK_LOG(ERR, LogModule::kFile) << " bytes=" << count << ", expected=" << sizeof(header);
        SetTaskErrDetail(error);
        return false;
    }
    if (header.magic != s_magic) {
        DVK_LOG(ERR, LogModule::kFile) << " magic mismatch";
        return false;
    }
    // Compared whole: a header with anything in the upper half is damaged.
    if (header.crc != HeaderCrc(header)) {
        DVK_LOG(ERR, LogModule::kFile) << " crc mismatch";
        SetTaskErrDetail("CRC mismatch.");
        return false;
    }
    uint64_t end = 0;
    if (!RecordInFile(header, end)) {
        return false;
    }
    const bool adopt = pfVersion == LATEST_VERSION
                           ? header.version > m_version && header.position != 0
                           // The first header seen while none named a record, then the lower version.
                           : (m_filesize == 0 && m_size == 0) || (header.version <= m_version && header.position != 0);
    if (adopt) {
        m_version = header.version;
        m_size = header.size;
        m_position = header.position;
    }
    Reach(end);
    return true;
}

bool PersistenceFile::RecordInFile(const Header& header, uint64_t& end)
{
    uintmax_t fileSize = 0;
    if (!m_file.FileSize(fileSize, "")) {
        const std::string error = m_file.GetErrorInfo();
        DVK_LOG(ERR, LogModule::kFile) << " file size failed: " << error;
        SetTaskErrDetail(error);
        return false;
    }
    if (__builtin_add_overflow(header.position, header.size, &end) || end > fileSize) {
        DVK_LOG(ERR, LogModule::kFile) << " record out of the file, position=" << header.position
                                       << ", size=" << header.size << ", fileSize=" << fileSize;
        SetTaskErrDetail("Record out of the file.");
        return false;
    }
    return true;
}

GuardedFile* PersistenceFile::GetFileForRead()
{
    if (m_position == 0 || m_size == 0) {
        DVK_LOG(ERR, LogModule::kFile) << " m_position=" << m_position << ",m_size=" << m_size;
        return nullptr;
    }
    if (!TaskDetailReady(LogModule::kFile) || !SeekTo(m_position)) {
        return nullptr;
    }
    return &m_file;
}

uint64_t PersistenceFile::NextPosition(size_t bytes) const
{
    if (m_position < Header::kRecordArea) {
        // Never written so by this class: a damaged file. Right behind the
        // record, but never over the headers.
        DVK_LOG(ERR, LogModule::kFile) << " m_position=" << m_position;
        return std::max(Header::kRecordArea, m_position + m_size);
    }
    // Before the record when the new one fits there wholly, else behind it.
    const uint64_t free = m_position - Header::kRecordArea;
    return free < bytes ? m_position + m_size : Header::kRecordArea;
}

GuardedFile* PersistenceFile::GetFileForWrite(size_t bytes)
{
    if (!TaskDetailReady(LogModule::kFile)) {
        return nullptr;
    }
    // Version 0 would count as older than the versions it follows: readers
    // would keep adopting those, and later commits would be lost.
    if (m_version == std::numeric_limits<uint64_t>::max()) {
        DVK_LOG(ERR, LogModule::kFile) << " no version follows m_version=" << m_version;
        SetTaskErrDetail("Version limit reached.");
        return nullptr;
    }
    if (m_position != 0 || m_size != 0) {
        m_position = NextPosition(bytes);
    } else {
        // No record: a new or emptied file, or one whose headers are both
        // invalid, starts over with two empty headers.
        const Header empty = EmptyHeader();
        if (!SeekTo(0) || !WriteHeader(empty) || !WriteHeader(empty)) {
            return nullptr;
        }
        m_position = Header::kRecordArea;
    }
    if (!SeekTo(m_position)) {
        return nullptr;
    }
    ++m_version;
    m_size = bytes;
    return &m_file;
}

bool PersistenceFile::FlushVersion()
{
    if (!TaskDetailReady(LogModule::kFile)) {
        return false;
    }
    // The record is on disk before its header is written. The new record
    // takes the place of the version two before, whose header slot the new
    // header takes: a disk that stored the header's page before the
    // record's pages would leave a valid header naming that older record.
    if (!Sync() || !SeekTo((m_version & 1) * Header::kSize)) {
        return false;
    }
    Header header;
    header.position = m_position;
    header.size = m_size;
    header.version = m_version;
    header.crc = HeaderCrc(header);
    if (!WriteHeader(header)) {
        return false;
    }
    const uint64_t end = m_position + m_size;
    if (m_position <= Header::kRecordArea) {
        Reach(end);
    } else {
        // Behind the record lie only bytes of the version just replaced.
        (void)m_file.Truncate(static_cast<long>(end));
        m_filesize = end;
    }
    return Sync();
}

bool PersistenceFile::Sync()
{
    if (m_file.Flush(true) != 0) {
        DVK_LOG(ERR, LogModule::kFile) << " flush failed";
        return false;
    }
    return true;
}

bool PersistenceFile::SeekTo(uint64_t offset)
{
    if (m_file.Seek(static_cast<long>(offset), SEEK_SET) != 0) {
        const std::string error = m_file.GetErrorInfo();
        DVK_LOG(ERR, LogModule::kFile) << " fseek failed: " << error;
        SetTaskErrDetail(error);
        return false;
    }
    return true;
}

bool PersistenceFile::WriteHeader(const Header& header)
{
    const size_t written = m_file.Write(&header, 1, sizeof(header));
    if (written < sizeof(header)) {
        const std::string error = m_file.GetErrorInfo();
        DVK_LOG(ERR, LogModule::kFile) << " header write failed, written=" << written << ", expected=" << sizeof(header)
                                       << ", err=" << error;
        SetTaskErrDetail(error);
        return false;
    }
    return true;
}

void PersistenceFile::Reach(uint64_t end)
{
    m_filesize = std::max(m_filesize, end);
}

}  // namespace TXC
