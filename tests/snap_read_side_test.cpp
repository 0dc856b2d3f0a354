// An image written by the snap layer and read back by the read side of the
// image functions: the snap file a saving close writes is the one the
// fragment snaps read, element for element and block for block; and a block's
// CRC-32 is the same wherever it is taken.
#include "crc32.h"
#include "fragment_snap.h"
#include "fragment_test_util.h"
#include "snap.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

// kDiskB's id begins with a lower byte than kDiskA's (0f… against f0…), so a listing sorted by id
// puts kDiskB first even though kDiskA is created first.
const boost::uuids::uuid kDiskA = boost::uuids::string_generator()("f0000000-0000-4000-8000-000000000001");
const boost::uuids::uuid kDiskB = boost::uuids::string_generator()("0f0e0d0c-0b0a-0908-0706-050403020100");

// One backend layout under test: the storage type together with the block-map version that decides
// the size of each element.
struct LayoutCase {
    BackendType type;
    uint8_t version;
};

class ReadSideFixture : public FragmentFixture {
protected:
    void SetUp() override
    {
        FragmentFixture::SetUp();
        USE_POOL(80, 8);
    }
};

class SnapReadSideTest : public ReadSideFixture, public ::testing::WithParamInterface<LayoutCase> {};
using ShortBlockReadSideTest = ReadSideFixture;

TEST_P(SnapReadSideTest, SavedImageReadsBack)
{
    const LayoutCase layout = GetParam();
    // Disk A has 5 blocks and disk B has 3. The bool, the null callbacks and the nil uuid are
    // passed the same way at every call in this file.
    std::unique_ptr<Snap> snap = Snap::CreateNew({DiskInfo(5, kDiskA), DiskInfo(3, kDiskB)}, Repo(), layout.type,
                                                 "read-side", true, nullptr, nullptr, layout.version,
                                                 boost::uuids::uuid{}, false, SnapCommParams());
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid id = snap->GetSnapId();
    std::vector<char> data(kBlockSize);
    for (size_t i = 0; i < data.size(); ++i) {
        // The byte depends on both the 512-byte stretch and the position modulo 97, so a chunk
        // read back at the wrong offset shows up. For example, i = 1000 gives 1 ^ 30 = 31.
        data[i] = static_cast<char>((i / 512) ^ (i % 97));
    }
    std::vector<char> zeros(kBlockSize, 0);
    const struct {
        boost::uuids::uuid disk;
        uint64_t index;
        std::vector<char>* block;
    } writes[] = {{kDiskA, 0, &data}, {kDiskA, 3, &zeros}, {kDiskB, 2, &data}};
    for (const auto& w : writes) {
        BlockInfo info;
        info.blockId = w.index;
        info.blockDataBuffer = w.block->data();
        info.bufferSize = kBlockSize;
        ASSERT_EQ(snap->WriteBlock(w.disk, info, {}, boost::uuids::uuid{}, false), 0);
    }
    // The map is copied before Close because Close takes the snap by move, and the pointer is
    // empty after that.
    const DisksMap written = snap->GetDisksMap();
    ASSERT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), SUCCESS);

    FragmentSnap reader;
    ASSERT_EQ(reader.Open(id, Repo(), layout.type, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
    std::list<DiskInfo> disks;
    ASSERT_EQ(reader.GetDisksInfo(disks), BACKEND_SUCCESS);
    ASSERT_EQ(disks.size(), 2u);
    // The disk given second to CreateNew is expected first; its id sorts lower.
    EXPECT_EQ(disks.front()._GetId(), kDiskB);
    const size_t width = BlockMap::GetElementSize(layout.version);
    for (const auto& disk : written) {
        for (uint64_t i = 0; i < disk.second->_GetSize(); ++i) {
            BlockElement element;
            ASSERT_EQ(reader.GetBlockElement(disk.first, i, element), BACKEND_SUCCESS);
            // Only the bytes that an element of this layout version occupies are compared, capped
            // at 44. The rest of the BlockElement is not part of the stored layout.
            EXPECT_EQ(memcmp(&element, &disk.second->GetBlockElementsPtr()[i], std::min<size_t>(width, 44)), 0) << i;
        }
    }
    // The buffer starts as 'x', so a read that leaves bytes untouched fails the comparison, even
    // for the zero block.
    std::vector<char> read(kBlockSize, 'x');
    for (const auto& w : writes) {
        BlockInfo info;
        info.blockId = w.index;
        info.blockDataBuffer = read.data();
        info.bufferSize = kBlockSize;
        ASSERT_EQ(reader.ReadBlock(w.disk, info), BACKEND_SUCCESS) << w.index;
        EXPECT_TRUE(read == *w.block) << w.index;
    }
    BlockInfo never;
    never.blockId = 1;
    never.blockDataBuffer = read.data();
    never.bufferSize = kBlockSize;
    // A block that was never written is reported as not backed up, not read as zeros.
    EXPECT_EQ(reader.ReadBlock(kDiskA, never), BACKEND_BLOCK_NOT_BACKEDUP);
    EXPECT_EQ(reader.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
}

// A plain block of 1 MiB has one CRC-32, that of the 1 MiB its write was
// given: the write records it, and so does the step that fills in a block
// stored apart from its element (block 1); the whole read and the full checks
// of both layers take it over the block's data, never over the rest of their
// 4 MiB buffers, which hold other bytes here.
TEST_F(ShortBlockReadSideTest, PlainBlockOfOneMiBHasOneCrcEverywhere)
{
    // 1 MiB, a quarter of the 4 MiB kBlockSize buffers used below.
    const uint32_t kShort = 1048576;
    std::vector<char> data(kShort);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i * 13) ^ (i >> 9));
    }
    // The expected CRC covers only the 1 MiB of data, never the full buffer size.
    const uint32_t crc = TXC::Crc32(data.data(), data.size());
    std::unique_ptr<Snap> snap = Snap::CreateNew({DiskInfo(2, kDiskA)}, Repo(), FileSpace, "read-side", true, nullptr,
                                                 nullptr, 3, boost::uuids::uuid{}, false, SnapCommParams());
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid id = snap->GetSnapId();
    BlockInfo written;
    written.blockId = 0;
    written.blockDataBuffer = data.data();
    written.bufferSize = kShort;
    ASSERT_EQ(snap->WriteBlock(kDiskA, written, {}, boost::uuids::uuid{}, false), 0);
    // Block 1 takes the other path: the map entry is updated first, the data is written without
    // touching the snap, and then its size and bucket are filled in. Its element must end up with
    // the same CRC and save size as block 0.
    ASSERT_EQ(snap->UpdateBlockMapBeforeWriteBlock(kDiskA, id, 0, 0, 1, false), 0);
    ASSERT_EQ(snap->WriteBlockNotUpdateSnap(kDiskA, 1, reinterpret_cast<const unsigned char*>(data.data()), kShort, 3),
              SUCCESS);
    ASSERT_EQ(snap->UpdateBlockDataSizeAndBucketNum(kDiskA, id, 1, 0), 0);

    std::vector<char> buffer(kBlockSize);
    for (const uint64_t index : {0, 1}) {
        SCOPED_TRACE(index);
        const BlockElement& element = snap->GetDisksMap().at(kDiskA)->GetBlockElementsPtr()[index];
        EXPECT_EQ(element.m_BlockCRC32, crc);
        EXPECT_EQ(element.m_saveSize, kShort);
        // The buffer is refilled with 'x' before each check, so its bytes past 1 MiB never match
        // the data. A CRC taken over all kBlockSize bytes would differ from the recorded one.
        std::fill(buffer.begin(), buffer.end(), 'x');
        EXPECT_EQ(snap->CheckBlockCRC(kDiskA, index, reinterpret_cast<unsigned char*>(buffer.data()), kBlockSize),
                  SUCCESS);
    }
    ASSERT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), SUCCESS);

    FragmentSnap reader;
    ASSERT_EQ(reader.Open(id, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
    for (const uint64_t index : {0, 1}) {
        SCOPED_TRACE(index);
        std::fill(buffer.begin(), buffer.end(), 'x');
        BlockInfo info;
        info.blockId = index;
        info.blockDataBuffer = buffer.data();
        info.bufferSize = kBlockSize;
        ASSERT_EQ(reader.ReadBlock(kDiskA, info), BACKEND_SUCCESS);
        // The real size is 1 MiB even though the buffer offered was 4 MiB.
        EXPECT_EQ(info.blockRealSize, kShort);
        // Only the first 1 MiB of the buffer is compared; the rest still holds 'x'.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
        EXPECT_EQ(reader.CheckBlockCRC(kDiskA, index), BACKEND_SUCCESS);
    }
    EXPECT_EQ(reader.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
}

// Each layout runs SavedImageReadsBack once: plain version 3, compressed versions 2 and 3, and
// plain version 1.
INSTANTIATE_TEST_SUITE_P(Layouts, SnapReadSideTest,
                         ::testing::Values(LayoutCase{FileSpace, 3}, LayoutCase{FileSpaceCompressed, 2},
                                           LayoutCase{FileSpaceCompressed, 3}, LayoutCase{FileSpace, 1}));

}  // namespace
