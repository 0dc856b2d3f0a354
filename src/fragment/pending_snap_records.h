// Stand-in for records that the snap layer (src/snap) owns, with its names
// and layout: the in-memory block-map element, the snap-file header and disk
// head, and the block attributes. Removed as soon as the snap layer is merged.
#ifndef DVK_FRAGMENT_PENDING_SNAP_RECORDS_H
#define DVK_FRAGMENT_PENDING_SNAP_RECORDS_H

#include <boost/uuid/uuid.hpp>

#include <cstddef>
#include <cstdint>

struct BlockElement {
  boost::uuids::uuid m_BlockName = {};
  uint32_t m_BlockCRC32 = 0;
  uint8_t m_snapProperty = 0;
  uint8_t m_bucketIdx = 0;
  uint16_t m_reserved = 0;
  uint32_t m_saveSize = 0;
  uint32_t m_snapIndex = 0;
  uint32_t m_blockPart0Size = 0;
  uint32_t m_blockPart1Size = 0;
  uint32_t m_blockPart2Size = 0;
  uint8_t reserve[20] = {};
};

struct SnapHeadInfo {
  uint32_t diskNumber = 0;
  boost::uuids::uuid snapId = {};
  uint16_t dataLayoutType = 0;
  uint8_t snapVersion = 0;
  uint8_t elementSize = 0;
};

struct DiskHeadInfo {
  uint64_t blockCounts = 0;
  boost::uuids::uuid diskUUID = {};
};

static_assert(sizeof(BlockElement) == 64 &&
                  offsetof(BlockElement, m_saveSize) == 24,
              "element layout");
static_assert(sizeof(SnapHeadInfo) == 24 && sizeof(DiskHeadInfo) == 24,
              "snap file heads");

typedef struct BlockAttribute_S {
  int isZeroBlock = 0;
  int hasDataBlock = 1;
} BlockAttributes;

#endif // DVK_FRAGMENT_PENDING_SNAP_RECORDS_H
