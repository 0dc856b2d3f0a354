// One object of a persistent-record store: a file-system object whose Read
// and Write go through a persistent record file (persistence_file.h), so that
// the object holds one record replaced whole and crash-safely, readable as
// its newest or its older version. The other operations see the record file
// as a plain file, headers and stale bytes included.
#ifndef DVK_STORAGE_PERSISTENT_FS_OBJ_H
#define DVK_STORAGE_PERSISTENT_FS_OBJ_H

#include "file_system_obj.h"
#include "persistence_file.h"

#include <cstddef>
#include <string>

namespace TXC {

class PersistentFSManager;

// Holds no open file between calls: every Read and Write opens the record
// file and closes it before it returns. The data-encryption key is not handed
// to the record file. One thread at a time.
class PersistentFSObj : public FileSystemObj {
public:
    // `filename` is the name relative to the store path ("ab/abcdef"); the
    // object is always in bucket 0.
    PersistentFSObj(PersistentFSManager* parent, const std::string& filename);

    // The version the next Read and Write start from; LATEST_VERSION at
    // first. Callers reach it by casting the store's object: after a Read of
    // OLDEST_VERSION, a Write with the same setting replaces the newer,
    // unreadable version; then set LATEST_VERSION again.
    void SetVersion(PFVersion pfVersion)
    {
        m_pfVersion = pfVersion;
    }

    // The record's length, or 0 when there is none, `size` is too small for
    // it or the read fails. useVpp is not touched.
    size_t Read(char* buffer, size_t size, bool& useVpp) override;
    // Commits the bytes as the record's next version: `size`, or 0 when it
    // is not committed. A record of 0 bytes is committed and answers 0 too.
    // Reports the bytes written and the change of the file's length.
    size_t Write(const char* buffer, size_t size, bool& useVpp) override;
    // Not supported: 0, nothing written.
    size_t Append(const char* buffer, size_t size) override;
    size_t WriteAt(size_t offset, const char* buffer, size_t size) override;

private:
    // Opens the record file for a write, making the object's missing
    // subdirectory again once; false, logged, when it stays closed.
    bool OpenForWrite(PersistenceFile& file, bool newFile);

    PFVersion m_pfVersion = LATEST_VERSION;
};

}  // namespace TXC

#endif  // DVK_STORAGE_PERSISTENT_FS_OBJ_H
