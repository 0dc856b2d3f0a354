// The journal file of a snap: the journals of its disks, which mark the
// blocks the snap has written, so that an aborted backup can be deleted by
// them. A u32 section count, then per disk, in disk-id order, a u64 block
// count, the 16-byte disk id and one byte per block (0x31 marked). No magic,
// version or checksum.
#ifndef DVK_SNAP_SNAP_JOURNAL_FILE_H
#define DVK_SNAP_SNAP_JOURNAL_FILE_H

#include "snap.h"
#include "snap_store_ret_codes.h"

#include <cstdint>
#include <string>

namespace SnapFiles {

// Writes every journal anew. The count is the number of sections written,
// so that the file always loads. A close that fails (on object storage the
// file is stored then) gives FAILURE.
SnapStoreRetCode SaveJournalFile(int32_t handle, const std::string& fileName, const JournalMap& journals);
// Reads the sections into `journals`; a disk held already keeps its journal
// (WARN). Sections read before a failure stay. On success `numDisks` takes
// the file's count. A missing file: DOES_NOT_EXIST; a file that ends early:
// EOF_REACHED, found before a block count the file cannot hold is allocated.
SnapStoreRetCode LoadJournalFile(int32_t handle, const std::string& fileName, JournalMap& journals,
                                 uint32_t& numDisks);
// A missing file counts as deleted.
SnapStoreRetCode DeleteJournalFile(int32_t handle, const std::string& fileName);

}  // namespace SnapFiles

#endif  // DVK_SNAP_SNAP_JOURNAL_FILE_H
