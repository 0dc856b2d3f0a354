// Test-only writer of snap files as the read side finds them on storage: a
// 24-byte header (disk count, snap id, layout, version, element-size byte),
// then per disk a 24-byte head (block count, disk id) and one element per
// block. Every element has distinct, checkable contents; blocks 3, 13, 23 ...
// are never written (nil owner) and blocks 7, 17, 27 ... are zero blocks.
#ifndef DVK_FRAGMENT_SNAP_FILE_TEST_UTIL_H
#define DVK_FRAGMENT_SNAP_FILE_TEST_UTIL_H

#include "pending_snap_records.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct TestSnapDisk {
  boost::uuids::uuid id;
  uint64_t blocks;
};

class TestSnapFile {
public:
  TestSnapFile(const boost::uuids::uuid &snapId, uint16_t layout,
               uint8_t version, uint8_t elementSizeByte,
               std::vector<TestSnapDisk> disks)
      : m_disks(std::move(disks)) {
    m_head.diskNumber = static_cast<uint32_t>(m_disks.size());
    m_head.snapId = snapId;
    m_head.dataLayoutType = layout;
    m_head.snapVersion = version;
    m_head.elementSize = elementSizeByte;
  }

  SnapHeadInfo &Head() { return m_head; }
  // Bytes per stored element: the header's byte, or the version's size for 0.
  uint32_t Stride() const {
    if (m_head.elementSize != 0) {
      return m_head.elementSize;
    }
    const uint32_t sizes[] = {20, 24, 32};
    return m_head.snapVersion < 3 ? sizes[m_head.snapVersion] : 64;
  }
  // Offset in the file of element `index` of disk `disk`.
  uint64_t ElementOffset(size_t disk, uint64_t index) const {
    uint64_t offset = sizeof(SnapHeadInfo);
    for (size_t d = 0; d < disk; ++d) {
      offset += sizeof(DiskHeadInfo) + m_disks[d].blocks * Stride();
    }
    return offset + sizeof(DiskHeadInfo) + index * Stride();
  }
  // The whole in-memory element whose first Stride() bytes are stored.
  static BlockElement Element(size_t disk, uint64_t index) {
    BlockElement e;
    if (index % 10 == 7) {
      memset(e.m_BlockName.data, 0xFF, sizeof(e.m_BlockName.data));
    } else if (index % 10 != 3) {
      e.m_BlockName.data[0] = static_cast<uint8_t>(0x10 + disk);
      memcpy(e.m_BlockName.data + 8, &index, sizeof(index));
    }
    e.m_BlockCRC32 = static_cast<uint32_t>(index * 2654435761U) ^
                     static_cast<uint32_t>(disk);
    e.m_snapProperty = 1;
    e.m_bucketIdx = static_cast<uint8_t>(index % 5);
    e.m_reserved = 0x1234;
    e.m_saveSize = static_cast<uint32_t>(index + 1000);
    e.m_snapIndex = static_cast<uint32_t>(disk + 1);
    e.m_blockPart0Size = static_cast<uint32_t>(index + 1);
    e.m_blockPart1Size = static_cast<uint32_t>(index + 2);
    e.m_blockPart2Size = static_cast<uint32_t>(index + 3);
    return e;
  }
  // The stored bytes of one element.
  std::string Stored(size_t disk, uint64_t index) const {
    const BlockElement e = Element(disk, index);
    return std::string(reinterpret_cast<const char *>(&e), Stride());
  }
  std::string Bytes() const {
    std::string bytes(reinterpret_cast<const char *>(&m_head), sizeof(m_head));
    for (size_t d = 0; d < m_disks.size(); ++d) {
      DiskHeadInfo head;
      head.blockCounts = m_disks[d].blocks;
      head.diskUUID = m_disks[d].id;
      bytes.append(reinterpret_cast<const char *>(&head), sizeof(head));
      for (uint64_t i = 0; i < m_disks[d].blocks; ++i) {
        bytes += Stored(d, i);
      }
    }
    return bytes;
  }
  // Writes the file, creating its directory; only the first `length`
  // bytes when a length is given.
  void Write(const std::string &path, size_t length = std::string::npos) const {
    std::filesystem::create_directories(
        std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << Bytes().substr(0, length);
  }

private:
  SnapHeadInfo m_head;
  std::vector<TestSnapDisk> m_disks;
};

// The element read back equals the stored bytes, and the fields the stored
// size does not reach keep their defaults.
inline bool ElementMatches(const BlockElement &read,
                           const std::string &stored) {
  const BlockElement defaults;
  const char *bytes = reinterpret_cast<const char *>(&read);
  return memcmp(bytes, stored.data(), stored.size()) == 0 &&
         memcmp(bytes + stored.size(),
                reinterpret_cast<const char *>(&defaults) + stored.size(),
                sizeof(BlockElement) - stored.size()) == 0;
}

#endif // DVK_FRAGMENT_SNAP_FILE_TEST_UTIL_H
