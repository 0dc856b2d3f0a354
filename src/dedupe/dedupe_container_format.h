// The two objects of a deduplication container, named by the container id
// printed as 16 upper-case hexadecimal digits ("%016llX"): id 0x1F is stored
// as "000000000000001F.md" in the domain's containers store and
// "000000000000001F.dat" in its data store. Integers are little-endian (the
// host's order) and the records below have exactly their stored layout in
// memory.
//
// Metadata object: the body of one persistent record (persistence_file.h
// frames it and keeps the version before), exactly 40 + 36 x n bytes:
//
//   offset  width  field
//        0      4  headerCrc      CRC-32 of bytes 4..39 (covers segmentsCrc)
//        4      4  segmentsCrc    CRC-32 of the n entries (0 for n = 0)
//        8      4  segmentIndex   n, the entries in use
//       12      4  nSegments      the writer's table capacity; readers ignore it
//       16      8  containerId
//       24      4  deletedSpace   sum of compressedSize over dead entries
//       28      4  dataSize       sum of compressedSize over all n entries
//       32      4  reserved00     CRC-32 of the first dataSize bytes of the
//                                 data object; 0: the data carries no CRC
//       36      4  reserved01     0
//       40  36 x n entries, in table order, dead ones included:
//
//                  offset  width  field
//                       0      4  offset          of the stored bytes in the data
//                       4      4  size            the segment's length
//                       8      4  compressedSize  stored length; equal to size: raw
//                      12      4  refCount        block references; 0: dead
//                      16     20  H               SHA-1 of the segment's bytes
//
// Data object, no header: entry i's stored bytes at [offset, offset +
// compressedSize), entries back to back in table order from offset 0, so
// that the first dataSize bytes hold them all. Stored bytes shorter than the
// segment are one LZ4 block (no frame) that restores exactly `size` bytes.
// Bytes past dataSize are never read.
//
// Backup names: a defragmentation pass renames each object it replaces to its
// name with ".bk" added ("000000000000001F.md.bk" beside "...1F.md", and so
// for ".dat"), in the same store and subdirectory, and removes the backups
// once the new objects are complete. A backup outside a pass marks a pass cut
// short, which the domain's opening repairs.
#ifndef DVK_DEDUPE_DEDUPE_CONTAINER_FORMAT_H
#define DVK_DEDUPE_DEDUPE_CONTAINER_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace Dedupe {

inline constexpr char kContainerMdSuffix[] = ".md";
inline constexpr char kContainerDataSuffix[] = ".dat";
inline constexpr char kContainerMdBackupSuffix[] = ".md.bk";
inline constexpr char kContainerDataBackupSuffix[] = ".dat.bk";

struct ContainerMdHeader {
    // Empties the header of a container whose entry table holds `capacity`
    // entries; the two CRCs stay as they are.
    void Reset(uint32_t capacity)
    {
        segmentIndex = 0;
        nSegments = capacity;
        containerId = 0;
        deletedSpace = 0;
        dataSize = 0;
        reserved00 = 0;
        reserved01 = 0;
    }

    uint32_t headerCrc = 0;
    uint32_t segmentsCrc = 0;
    uint32_t segmentIndex = 0;
    uint32_t nSegments = 0;
    uint64_t containerId = 0;
    uint32_t deletedSpace = 0;
    uint32_t dataSize = 0;
    uint32_t reserved00 = 0;
    uint32_t reserved01 = 0;
};

struct ContainerMdSegment {
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t compressedSize = 0;
    uint32_t refCount = 0;
    char H[20] = {};
};

static_assert(sizeof(ContainerMdHeader) == 40 && offsetof(ContainerMdHeader, segmentsCrc) == 4 &&
                  offsetof(ContainerMdHeader, segmentIndex) == 8 && offsetof(ContainerMdHeader, nSegments) == 12 &&
                  offsetof(ContainerMdHeader, containerId) == 16 && offsetof(ContainerMdHeader, deletedSpace) == 24 &&
                  offsetof(ContainerMdHeader, dataSize) == 28 && offsetof(ContainerMdHeader, reserved00) == 32 &&
                  offsetof(ContainerMdHeader, reserved01) == 36,
              "container metadata header layout");
static_assert(sizeof(ContainerMdSegment) == 36 && offsetof(ContainerMdSegment, size) == 4 &&
                  offsetof(ContainerMdSegment, compressedSize) == 8 && offsetof(ContainerMdSegment, refCount) == 12 &&
                  offsetof(ContainerMdSegment, H) == 16,
              "container metadata entry layout");

// Length of a metadata record of n entries.
constexpr size_t ContainerMdRecordSize(uint32_t n)
{
    return sizeof(ContainerMdHeader) + sizeof(ContainerMdSegment) * static_cast<size_t>(n);
}

// The CRC-32 that headerCrc holds: of the header's bytes 4..39.
uint32_t ContainerMdHeaderCrc(const ContainerMdHeader& header);

// What a metadata record fails on, in the order it is checked.
enum class ContainerMdFault {
    kNone,
    kHeaderCrc,       // headerCrc does not match
    kTooManyEntries,  // segmentIndex exceeds the reader's table
    kLength,          // the record is shorter or longer than segmentIndex says
    kEntriesCrc,      // segmentsCrc does not match
    kOtherContainer,  // containerId is not the id the record is stored under
    // The entries do not lie back to back from offset 0 in table order,
    // dataSize is not the sum of their stored lengths or exceeds the
    // reader's data buffer, or deletedSpace exceeds the dead entries' bytes.
    kLayout,
};

// What a reader of a metadata record holds it to.
struct ContainerMdLimits {
    uint64_t containerId;  // the id the record is stored under
    uint32_t entries;      // the reader's table
    uint32_t dataBytes;    // the reader's data buffer
};

// Checks the `length` bytes of a record read into `record`, which holds at
// least ContainerMdRecordSize(limits.entries) bytes. `header` receives the
// record's first 40 bytes whatever the answer, so that a failure can name
// what was read. Only an answer of kNone lets the record be used: the
// entries are then inside the data buffer, one after the other.
ContainerMdFault CheckContainerMdRecord(const char* record, size_t length, const ContainerMdLimits& limits,
                                        ContainerMdHeader& header);

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_CONTAINER_FORMAT_H
