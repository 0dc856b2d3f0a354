// A file that keeps one record crash-safely (persistence_file_format.h): a
// new version never overwrites the version it follows, and it becomes valid
// only when its header is written into the slot of the version before. A
// reader adopts the newest valid version or, when the newest one fails the
// caller's own checks, the older one; a writer places the next version
// relative to the version it adopted.
//
// Reading:
//   PersistenceFile file(name, LATEST_VERSION);
//   GuardedFile* in = file.Loaded() ? file.GetFileForRead() : nullptr;
//   then read file.GetSize() bytes from `in`.
// Writing n bytes:
//   PersistenceFile file(name, !exists, LATEST_VERSION);
//   GuardedFile* out = file.GetFileForWrite(n);
//   write exactly n bytes to `out`; the version counts once FlushVersion()
//   answers true. A device that stores the file whole when it is closed
//   (object storage) stores it when the object is destroyed or its guarded
//   file is closed: close it and check the answer before relying on it.
//
// What was adopted: after the constructor or Reset, GetVersion() is the
// adopted version's number (0: no record), GetSize() its length and
// GetFileForRead() its position. A header that failed its check does not
// fail the open while the other one passes; it leaves its reason as the
// calling thread's task error detail (TaskErrMessage::GetInstance()->
// GetErrorMessage(): "CRC mismatch." for a wrong CRC, "Record out of the
// file." for a record that does not lie wholly within the file, the device's
// words for a short read), which the open does not clear.
#ifndef DVK_STORAGE_PERSISTENCE_FILE_H
#define DVK_STORAGE_PERSISTENCE_FILE_H

#include "file_def.h"
#include "guarded_file.h"
#include "persistence_file_format.h"

#include <cstddef>
#include <cstdint>
#include <ostream>

// Which valid header an open adopts. The fixed underlying type lets any int
// value be held, so that an unknown one can still be printed.
typedef enum : int {
    LATEST_VERSION = 0,  // the valid header with the highest version
    OLDEST_VERSION = 1,  // the valid header with the lowest version
} PFVersion;

// "Container md version : " followed by "LATEST_VERSION", "OLDEST_VERSION"
// or "UNKNOWN".
std::ostream& operator<<(std::ostream& out, PFVersion version);

namespace TXC {

// Takes no lock: one thread at a time, and no two objects writing one file.
// Every failure is logged (module "File"); most also record the device's
// words as the task error detail.
class PersistenceFile {
public:
    using Header = PersistenceFileHeader;
    static constexpr uint64_t s_magic = Header::kMagic;

    // Opens nothing; Reset opens a file.
    explicit PersistenceFile(OBJECT_TYPE fileType);
    // Runs Reset on a guarded file that holds the whole file in memory on
    // object storage. A failed Reset is logged; Loaded tells whether the file
    // is open.
    PersistenceFile(const char* filename, bool newFile, PFVersion pfVersion);
    // Opens an existing file for reading only ("r") and adopts a header by
    // pfVersion as Reset does: on object storage nothing is stored again
    // when it is closed. It takes no new version.
    PersistenceFile(const char* filename, PFVersion pfVersion);
    PersistenceFile(const PersistenceFile&) = delete;
    PersistenceFile& operator=(const PersistenceFile&) = delete;

    // Opens the file, "w+" for a new (or emptied) file, else "r+", forgets
    // the record known so far and, for an existing file, reads both headers
    // and adopts one by pfVersion. True when the file is open and either new
    // or at least one header valid; an open file whose headers are both
    // invalid answers false and is initialised again by GetFileForWrite.
    bool Reset(const char* filename, bool newFile, PFVersion pfVersion);
    // Checks the 512 bytes at the file's position as a header and adopts it
    // by pfVersion; true when it is valid: its magic and CRC match and its
    // record lies within the file.
    bool ReadHeader(PFVersion pfVersion);
    // The file positioned at the adopted record; null when there is none.
    GuardedFile* GetFileForRead();
    // The file positioned where the next version's `bytes` must be written:
    // at the start of the record area when they fit wholly before the
    // adopted record, else right behind it, never over it nor over the
    // headers. A file without a record gets two empty headers first. Null
    // on failure, also when the adopted version is the largest one: the
    // next would wrap to 0, below every version it follows.
    GuardedFile* GetFileForWrite(size_t bytes);
    // Commits the version prepared by GetFileForWrite: flushes the record
    // with sync, then writes its header, cuts off what lies behind a record
    // placed last and flushes with sync again. Afterwards the object
    // describes the committed version.
    bool FlushVersion();
    // The CRC-32 of the header's position, size and version.
    static uint32_t HeaderCrc(const Header& header);

    uint64_t GetSize() const
    {
        return m_size;
    }
    uint64_t GetVersion() const
    {
        return m_version;
    }
    // The end of the furthest record that a valid header names or that this
    // object committed: how far the file's used part reaches.
    uint64_t GetFileSizeOnDisk() const
    {
        return m_filesize;
    }
    GuardedFile* GetGuardedFile()
    {
        return &m_file;
    }
    bool Loaded()
    {
        return m_file.Loaded();
    }

private:
    // How Open opens the file.
    enum class Access {
        kCreate,  // "w+": a new or emptied file
        kUpdate,  // "r+": an existing file, read and written
        kRead,    // "r": an existing file, read only
    };

    // Reset with the access given.
    bool Open(const char* filename, Access access, PFVersion pfVersion);
    // Whether the header's record lies wholly within the file, `end` being
    // its end. The next version is placed behind the adopted record: one
    // reaching past the end would stretch the file (or, on object storage,
    // the object held in memory) that far. A refusal is logged and recorded.
    bool RecordInFile(const Header& header, uint64_t& end);
    // Seeks to `offset`; a failure is logged and recorded as the task detail.
    bool SeekTo(uint64_t offset);
    // Writes a whole header at the file's position; a short write is logged
    // and recorded.
    bool WriteHeader(const Header& header);
    // Flushes the file with sync; a failure is logged.
    bool Sync();
    // Where the next version goes while a record is known.
    uint64_t NextPosition(size_t bytes) const;
    // Raises m_filesize to `end`.
    void Reach(uint64_t end);

    uint64_t m_position = 0;  // of the current record; 0: none known
    uint64_t m_version = 0;
    uint64_t m_size = 0;
    uint64_t m_filesize = 0;
    GuardedFile m_file;
};

}  // namespace TXC

#endif  // DVK_STORAGE_PERSISTENCE_FILE_H
