// Test support for persistent record files (persistence_file_format.h): a
// file's header edited in place, as damage or a hand-made file would leave
// it, with a CRC that still passes. Free of gtest, so that the fuzz seed
// writer uses it too.
#ifndef DVK_STORAGE_PERSISTENCE_FILE_EDIT_TEST_UTIL_H
#define DVK_STORAGE_PERSISTENCE_FILE_EDIT_TEST_UTIL_H

#include "persistence_file.h"
#include "persistence_file_format.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace TXC {

// The bytes of the record file `file` with the header that a reader of the
// newest version adopts renumbered to `version`, its CRC made right; the
// same bytes when no valid header names a record.
inline std::string WithNewestVersion(std::string file, uint64_t version)
{
    using Header = PersistenceFileHeader;
    int newest = -1;
    Header header;
    for (int slot = 0; slot < 2 && file.size() >= (slot + 1) * Header::kSize; ++slot) {
        Header candidate;
        std::memcpy(&candidate, file.data() + slot * Header::kSize, sizeof(candidate));
        const bool valid = candidate.magic == Header::kMagic &&
                           candidate.crc == PersistenceFile::HeaderCrc(candidate) && candidate.position != 0;
        if (valid && (newest < 0 || candidate.version > header.version)) {
            newest = slot;
            header = candidate;
        }
    }
    if (newest >= 0) {
        header.version = version;
        header.crc = PersistenceFile::HeaderCrc(header);
        std::memcpy(&file[newest * Header::kSize], &header, sizeof(header));
    }
    return file;
}

}  // namespace TXC

#endif  // DVK_STORAGE_PERSISTENCE_FILE_EDIT_TEST_UTIL_H
