// The bytes of a snap file: a 24-byte header, then per disk a 24-byte
// section head and one element per block. Integers are little-endian (the
// host's order), uuids are 16 bytes in the order of their text, and every
// record below has exactly its file layout in memory (all fields fall on
// their natural alignment, so no packing is needed):
//
//   header   u32 disk count | uuid snap id | u16 layout | u8 version | u8 element size
//   section  u64 block count | uuid disk id | count x element
//   element  uuid owner | u32 crc | u8 property | u8 bucket | u16 reserved      (v1: 24)
//            | u32 stored size | u32 snap index                                (v2: 32)
//            | u32 part0 | u32 part1 | u32 part2 | 20 zero bytes               (v3: 64)
//   version 0 holds the owner and the CRC alone (20 bytes).
//
// The snap layer saves and loads whole files through the backend; the read
// side of the image functions reads the same bytes at their offsets.
#ifndef DVK_SNAP_SNAP_FILE_FORMAT_H
#define DVK_SNAP_SNAP_FILE_FORMAT_H

#include <boost/uuid/uuid.hpp>

#include <cstddef>
#include <cstdint>

struct BlockElementV0 {
    boost::uuids::uuid m_BlockName = {};  // owner snap id; nil: never written
    uint32_t m_BlockCRC32 = 0;
};

struct BlockElementV1 {
    boost::uuids::uuid m_BlockName = {};
    uint32_t m_BlockCRC32 = 0;
    uint8_t m_snapProperty = 0;  // 1: written under a data encryption key
    uint8_t m_bucketIdx = 0;
    uint16_t m_reserved = 0;  // copied through, never set
};

struct BlockElementV2 {
    boost::uuids::uuid m_BlockName = {};
    uint32_t m_BlockCRC32 = 0;
    uint8_t m_snapProperty = 0;
    uint8_t m_bucketIdx = 0;
    uint16_t m_reserved = 0;
    uint32_t m_saveSize = 0;   // stored size of the block's object
    uint32_t m_snapIndex = 0;  // chain index of the snap that wrote it
};

// Version 3, and the in-memory element of every version.
struct BlockElement {
    boost::uuids::uuid m_BlockName = {};
    uint32_t m_BlockCRC32 = 0;
    uint8_t m_snapProperty = 0;
    uint8_t m_bucketIdx = 0;
    uint16_t m_reserved = 0;
    uint32_t m_saveSize = 0;
    uint32_t m_snapIndex = 0;
    uint32_t m_blockPart0Size = 0;  // stored sizes of the first three parts
    uint32_t m_blockPart1Size = 0;  // of a block compressed in four
    uint32_t m_blockPart2Size = 0;
    uint8_t reserve[20] = {};
};

// The file header; the read side reads it with the first section head.
struct SnapHeadInfo {
    uint32_t diskNumber = 0;
    boost::uuids::uuid snapId = {};
    uint16_t dataLayoutType = 0;  // BackendType
    uint8_t snapVersion = 0;
    uint8_t elementSize = 0;
};

struct DiskHeadInfo {
    uint64_t blockCounts = 0;
    boost::uuids::uuid diskUUID = {};
};

static_assert(sizeof(BlockElementV0) == 20, "element v0 layout");
static_assert(sizeof(BlockElementV1) == 24, "element v1 layout");
static_assert(sizeof(BlockElementV2) == 32, "element v2 layout");
static_assert(sizeof(BlockElement) == 64, "element v3 layout");
static_assert(offsetof(BlockElement, m_BlockCRC32) == 16 && offsetof(BlockElement, m_snapProperty) == 20 &&
                  offsetof(BlockElement, m_bucketIdx) == 21 && offsetof(BlockElement, m_reserved) == 22 &&
                  offsetof(BlockElement, m_saveSize) == 24 && offsetof(BlockElement, m_snapIndex) == 28 &&
                  offsetof(BlockElement, m_blockPart0Size) == 32 && offsetof(BlockElement, m_blockPart1Size) == 36 &&
                  offsetof(BlockElement, m_blockPart2Size) == 40 && offsetof(BlockElement, reserve) == 44,
              "element field offsets");
// Each version is a prefix of the next: encoding is a prefix copy.
static_assert(offsetof(BlockElementV1, m_reserved) == offsetof(BlockElement, m_reserved) &&
                  offsetof(BlockElementV2, m_snapIndex) == offsetof(BlockElement, m_snapIndex),
              "versions share their prefix");
static_assert(sizeof(SnapHeadInfo) == 24 && offsetof(SnapHeadInfo, snapId) == 4 &&
                  offsetof(SnapHeadInfo, dataLayoutType) == 20 && offsetof(SnapHeadInfo, snapVersion) == 22 &&
                  offsetof(SnapHeadInfo, elementSize) == 23,
              "snap file header layout");
static_assert(sizeof(DiskHeadInfo) == 24 && offsetof(DiskHeadInfo, diskUUID) == 8, "disk section head layout");

// Where the elements of an image of one disk start: after the header and its
// one section head.
constexpr uint64_t kOneDiskElementsOffset = sizeof(SnapHeadInfo) + sizeof(DiskHeadInfo);

// Stored size of one element of a snap version: 20, 24, 32, else 64.
size_t SnapElementSize(uint8_t version);

// The width of the elements of a file of `version` whose header holds
// `elementSizeByte`: versions 0 and 1 have fixed widths; from version 2 the
// byte rules, and a byte of 0 (no writer stores it) means the version's size.
size_t SnapElementWidthOnFile(uint8_t version, uint8_t elementSizeByte);

// `count` elements in the encoding of `version` (0 to 3) into `out`, which
// holds count x SnapElementSize(version) bytes. The 20 reserved bytes of
// version 3 are written as zeros whatever the element holds.
void EncodeBlockElements(const BlockElement* elements, uint64_t count, uint8_t version, uint8_t* out);

// `count` file elements of `width` bytes each from `in` into `out`: the
// first min(width, 64) bytes of each replace the start of the element, the
// rest of the element is left as it was (the defaults, for a fresh array).
void DecodeBlockElements(const uint8_t* in, uint64_t count, size_t width, BlockElement* out);

// Whether `size` bytes hold exactly one snap file as its own header and
// section heads describe it: 24 + the sum over the sections of 24 + count x
// element width. Nothing beyond the `size` bytes is read.
bool IsWholeSnapFile(const unsigned char* bytes, uint64_t size);

#endif  // DVK_SNAP_SNAP_FILE_FORMAT_H
