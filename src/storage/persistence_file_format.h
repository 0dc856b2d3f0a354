// The bytes of a persistent record file: one variable-length record kept so
// that replacing it never loses the last version stored whole. Two header
// slots describe the two most recent versions; a new version is written
// beside the one it follows and counts only once its header is written.
//
//   offset    0   slot 0   header of the even versions (the empty header at first)
//   offset  512   slot 1   header of the odd versions
//   offset 1024   record area: each record is `size` bytes at `position`,
//                 with no framing of its own; stretches that no header names
//                 hold stale bytes of earlier versions
//
// A header, 512 bytes; integers are little-endian (the host's order), and the
// header is read and written as it lies in memory:
//
//   offset  width  field
//        0      8  magic      91 F3 C8 14 40 24 82 DC   (0xdc82244014c8f391)
//        8      8  position   file offset of the record; 0: no record
//       16      8  size       record length in bytes
//       24      8  version    0 in the empty header, 1 for the first record,
//                             one more for each later record
//       32      8  crc        CRC-32 of bytes 8..31 in the low half; the high
//                             half is zero, and a header whose high half is
//                             not fails its check
//       40    472  reserved   written as zeros, ignored when read
//
// The empty header (magic, then zeros) carries crc 0x00000000A3C1CA20, the
// CRC-32 of 24 zero bytes. The header of version v lies in slot v & 1. An
// initialised file begins with two empty headers; after the first commit slot
// 1 describes version 1 and slot 0 still holds the empty header.
#ifndef DVK_STORAGE_PERSISTENCE_FILE_FORMAT_H
#define DVK_STORAGE_PERSISTENCE_FILE_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace TXC {

struct PersistenceFileHeader {
    static constexpr uint64_t kMagic = 0xdc82244014c8f391ULL;
    static constexpr size_t kSize = 512;  // one slot
    // The first byte of the record area, behind the two slots.
    static constexpr uint64_t kRecordArea = 2 * kSize;

    uint64_t magic = kMagic;
    uint64_t position = 0;
    uint64_t size = 0;
    uint64_t version = 0;
    uint64_t crc = 0;
    uint8_t reserved[472] = {};
};

static_assert(sizeof(PersistenceFileHeader) == PersistenceFileHeader::kSize, "header layout");
static_assert(offsetof(PersistenceFileHeader, position) == 8 && offsetof(PersistenceFileHeader, size) == 16 &&
                  offsetof(PersistenceFileHeader, version) == 24 && offsetof(PersistenceFileHeader, crc) == 32 &&
                  offsetof(PersistenceFileHeader, reserved) == 40,
              "header layout");

}  // namespace TXC

#endif  // DVK_STORAGE_PERSISTENCE_FILE_FORMAT_H
