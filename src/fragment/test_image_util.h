// Test images: a snap file (snap_file_test_util.h) whose data blocks are also
// stored as block objects through the backend, each recorded in the block
// map with the owner, CRC, bucket and stored sizes that its write reported.
#ifndef DVK_FRAGMENT_TEST_IMAGE_UTIL_H
#define DVK_FRAGMENT_TEST_IMAGE_UTIL_H

#include "backend_ss.h"
#include "block_format.h"
#include "crc32.h"
#include "repo_layout.h"
#include "snap_file_test_util.h"

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

constexpr uint32_t kTestBlockSize = kBlockSize;

// A block's data: an incompressible first megabyte, then repeated text.
inline std::vector<char> TestBlockData(uint64_t index)
{
    std::vector<char> data(kTestBlockSize);
    std::mt19937 random(static_cast<uint32_t>(index));
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = i < kTestBlockSize / 4 ? static_cast<char>(random()) : "block data "[(i + index) % 11];
    }
    return data;
}

// The object name of a block, as the write side builds it.
inline std::string TestBlockName(const boost::uuids::uuid& owner, const boost::uuids::uuid& disk, uint64_t index)
{
    return RepoLayout::BlockName(owner, disk, index);
}

// Stores block `index` of disk `disk` (id `diskId`) owned by the image,
// through `handle` in its layout and the form of `snapVersion`, and records
// it in the image's block map.
inline void StoreTestBlock(int32_t handle, TestSnapFile& file, size_t disk, const boost::uuids::uuid& diskId,
                           uint64_t index)
{
    std::vector<char> data = TestBlockData(index);
    BlockInfo info;
    info.blockId = index;
    info.blockName = TestBlockName(file.Head().snapId, diskId, index);
    info.blockDataBuffer = data.data();
    info.bufferSize = kTestBlockSize;
    info.bucketNum = 0;
    info.snapVersion = file.Head().snapVersion;
    ASSERT_EQ(BackendSS::GetInstance()->WriteObject(handle, info), BACKEND_SUCCESS);
    BlockElement element;
    element.m_BlockName = file.Head().snapId;
    element.m_BlockCRC32 = TXC::Crc32(data.data(), data.size());
    element.m_saveSize = info.blockRealSize;
    element.m_snapIndex = 1;
    element.m_blockPart0Size = info.blockPart0RealSize;
    element.m_blockPart1Size = info.blockPart1RealSize;
    element.m_blockPart2Size = info.blockPart2RealSize;
    file.SetElement(disk, index, element);
}

#endif  // DVK_FRAGMENT_TEST_IMAGE_UTIL_H
