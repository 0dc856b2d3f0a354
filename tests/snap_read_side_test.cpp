// An image written by the snap layer and read back by the read side of the
// image functions: the snap file a saving close writes is the one the
// fragment snaps read, element for element and block for block.
#include "fragment_snap.h"
#include "fragment_test_util.h"
#include "snap.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

const boost::uuids::uuid kDiskA = boost::uuids::string_generator()("f0000000-0000-4000-8000-000000000001");
const boost::uuids::uuid kDiskB = boost::uuids::string_generator()("0f0e0d0c-0b0a-0908-0706-050403020100");

struct LayoutCase {
    BackendType type;
    uint8_t version;
};

class SnapReadSideTest : public FragmentFixture, public ::testing::WithParamInterface<LayoutCase> {
protected:
    void SetUp() override
    {
        FragmentFixture::SetUp();
        USE_POOL(80, 8);
    }
};

TEST_P(SnapReadSideTest, SavedImageReadsBack)
{
    const LayoutCase layout = GetParam();
    std::unique_ptr<Snap> snap = Snap::CreateNew({DiskInfo(5, kDiskA), DiskInfo(3, kDiskB)}, Repo(), layout.type,
                                                 "read-side", true, nullptr, nullptr, layout.version,
                                                 boost::uuids::uuid{}, false, SnapCommParams());
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid id = snap->GetSnapId();
    std::vector<char> data(kBlockSize);
    for (size_t i = 0; i < data.size(); ++i) {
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
    const DisksMap written = snap->GetDisksMap();
    ASSERT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), SUCCESS);

    FragmentSnap reader;
    ASSERT_EQ(reader.Open(id, Repo(), layout.type, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
    std::list<DiskInfo> disks;
    ASSERT_EQ(reader.GetDisksInfo(disks), BACKEND_SUCCESS);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks.front()._GetId(), kDiskB);
    const size_t width = BlockMap::GetElementSize(layout.version);
    for (const auto& disk : written) {
        for (uint64_t i = 0; i < disk.second->_GetSize(); ++i) {
            BlockElement element;
            ASSERT_EQ(reader.GetBlockElement(disk.first, i, element), BACKEND_SUCCESS);
            EXPECT_EQ(memcmp(&element, &disk.second->GetBlockElementsPtr()[i], std::min<size_t>(width, 44)), 0) << i;
        }
    }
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
    EXPECT_EQ(reader.ReadBlock(kDiskA, never), BACKEND_BLOCK_NOT_BACKEDUP);
    EXPECT_EQ(reader.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SnapReadSideTest,
                         ::testing::Values(LayoutCase{FileSpace, 3}, LayoutCase{FileSpaceCompressed, 2},
                                           LayoutCase{FileSpaceCompressed, 3}, LayoutCase{FileSpace, 1}));

}  // namespace
