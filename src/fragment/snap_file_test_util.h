// Test fixtures: snap files written through the backend's metadata objects
// with the snap layer's own section writer (BlockMap::Save), as a saved image
// leaves them: a 24-byte header (disk count, snap id, layout, version,
// element-size byte), then per disk a 24-byte head and its elements. Every
// element has distinct, checkable contents; blocks 3, 13, 23 ... are never
// written (nil owner) and blocks 7, 17, 27 ... are zero blocks.
#ifndef DVK_FRAGMENT_SNAP_FILE_TEST_UTIL_H
#define DVK_FRAGMENT_SNAP_FILE_TEST_UTIL_H

#include "backend_ss.h"
#include "block_map.h"
#include "snap_file_format.h"

#include <boost/uuid/uuid.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct TestSnapDisk {
    boost::uuids::uuid id;
    uint64_t blocks;
};

class TestSnapFile {
public:
    TestSnapFile(const boost::uuids::uuid& snapId, uint16_t layout, uint8_t version, std::vector<TestSnapDisk> disks)
        : m_disks(std::move(disks)), m_version(version)
    {
        m_head.diskNumber = static_cast<uint32_t>(m_disks.size());
        m_head.snapId = snapId;
        m_head.dataLayoutType = layout;
        m_head.snapVersion = version;
        m_head.elementSize = static_cast<uint8_t>(SnapElementSize(version));
    }

    // The header as it will be written; tests may change any field. The
    // elements stay in the encoding of the version given at construction.
    SnapHeadInfo& Head()
    {
        return m_head;
    }
    // Bytes per element on the file: the size of the version written.
    uint32_t Stride() const
    {
        return static_cast<uint32_t>(SnapElementSize(m_version));
    }
    // Offset in the file of element `index` of disk `disk`.
    uint64_t ElementOffset(size_t disk, uint64_t index) const
    {
        uint64_t offset = sizeof(SnapHeadInfo);
        for (size_t d = 0; d < disk; ++d) {
            offset += sizeof(DiskHeadInfo) + m_disks[d].blocks * Stride();
        }
        return offset + sizeof(DiskHeadInfo) + index * Stride();
    }
    // Block `index` of disk `disk` gets `element` in place of its pattern.
    void SetElement(size_t disk, uint64_t index, const BlockElement& element)
    {
        m_elements[{disk, index}] = element;
    }
    // The in-memory element whose encoding is stored.
    BlockElement ElementOf(size_t disk, uint64_t index) const
    {
        const auto it = m_elements.find({disk, index});
        return it != m_elements.end() ? it->second : Element(disk, index);
    }
    // The pattern element of a block.
    static BlockElement Element(size_t disk, uint64_t index)
    {
        BlockElement e;
        if (index % 10 == 7) {
            memset(e.m_BlockName.data, 0xFF, sizeof(e.m_BlockName.data));
        } else if (index % 10 != 3) {
            e.m_BlockName.data[0] = static_cast<uint8_t>(0x10 + disk);
            memcpy(e.m_BlockName.data + 8, &index, sizeof(index));
        }
        e.m_BlockCRC32 = static_cast<uint32_t>(index * 2654435761U) ^ static_cast<uint32_t>(disk);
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
    std::string Stored(size_t disk, uint64_t index) const
    {
        const BlockElement e = ElementOf(disk, index);
        std::string bytes(Stride(), '\0');
        EncodeBlockElements(&e, 1, m_version, reinterpret_cast<uint8_t*>(bytes.data()));
        return bytes;
    }
    // Writes the file on `handle`'s repository, then keeps only its first
    // `length` bytes when a length is given.
    void Write(int32_t handle, const std::string& path, uint64_t length = UINT64_MAX) const
    {
        BackendSS* backend = BackendSS::GetInstance();
        uint32_t md = 0;
        ASSERT_EQ(backend->OpenMDObject(handle, path, "w", &md), BACKEND_SUCCESS);
        ASSERT_EQ(backend->WriteMDObject(handle, &m_head, sizeof(m_head), 1, md), BACKEND_SUCCESS);
        for (size_t d = 0; d < m_disks.size(); ++d) {
            std::unique_ptr<BlockMap> map = m_disks[d].blocks == 0
                                                ? std::make_unique<BlockMap>(0, m_disks[d].id)
                                                : BlockMap::AllocBlockMap(m_disks[d].blocks, m_disks[d].id, nullptr);
            ASSERT_NE(map, nullptr);
            for (uint64_t i = 0; i < m_disks[d].blocks; ++i) {
                map->GetBlockElementsPtr()[i] = ElementOf(d, i);
            }
            ASSERT_EQ(map->Save(handle, md, m_version), SUCCESS);
        }
        ASSERT_EQ(backend->CloseMDObject(handle, md), BACKEND_SUCCESS);
        if (length != UINT64_MAX) {
            std::filesystem::resize_file(path, length);
        }
    }

private:
    SnapHeadInfo m_head;
    std::vector<TestSnapDisk> m_disks;
    uint8_t m_version;
    std::map<std::pair<size_t, uint64_t>, BlockElement> m_elements;
};

// The element read back equals the stored bytes, and the fields the stored
// size does not reach keep their defaults.
inline bool ElementMatches(const BlockElement& read, const std::string& stored)
{
    const BlockElement defaults;
    const char* bytes = reinterpret_cast<const char*>(&read);
    return memcmp(bytes, stored.data(), stored.size()) == 0 &&
           memcmp(bytes + stored.size(), reinterpret_cast<const char*>(&defaults) + stored.size(),
                  sizeof(BlockElement) - stored.size()) == 0;
}

#endif  // DVK_FRAGMENT_SNAP_FILE_TEST_UTIL_H
