// Segment maps: the fragment write path builds a one-disk snap file a
// segment at a time; the file must equal the one the snap saver writes.
#include "block_map.h"

#include "guarded_file.h"
#include "snap_write_fixture.h"
#include "test_temp_dir.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// What an element keeps of `full` when it comes through `version`: the
// fields that version holds, zero elsewhere, reserved bytes zero.
BlockElement Through(const BlockElement& full, uint8_t version)
{
    BlockElement e;
    memcpy(&e, &full, std::min(BlockMap::GetElementSize(version), offsetof(BlockElement, reserve)));
    return e;
}

bool SameBytes(const BlockElement& a, const BlockElement& b)
{
    return memcmp(&a, &b, sizeof(BlockElement)) == 0;
}

// `elements` as records of `version`, each exactly as wide as the version's
// element; 64-byte records are the elements as they are, reserved bytes
// included, as a caller may hand them.
std::vector<uint8_t> Encoded(const std::vector<BlockElement>& elements, uint8_t version)
{
    std::vector<uint8_t> bytes(elements.size() * BlockMap::GetElementSize(version));
    if (version >= 3) {
        memcpy(bytes.data(), elements.data(), bytes.size());
    } else {
        EncodeBlockElements(elements.data(), elements.size(), version, bytes.data());
    }
    return bytes;
}

class BlockMapSegmentTest : public SnapWriteTest {
protected:
    void SetInterval(int blocks)
    {
        WriteConf("txcconf.ini", "[BackupNode]\nUpdateSnapFileInterval=" + std::to_string(blocks) + "\n");
        ConfigReader::destroy();
    }
    // A file open for appending, as the fragment write path holds it.
    std::shared_ptr<TXC::GuardedFile> AppendTo(const std::string& path)
    {
        auto file = std::make_shared<TXC::GuardedFile>(OBJECT_CACHE_DATA);
        EXPECT_TRUE(file->Open(path.c_str(), "a", nullptr));
        return file;
    }
    static std::vector<BlockElement> Elements(const BlockMap& map)
    {
        const auto shared = map.GetBlockElementsPtr();
        return std::vector<BlockElement>(shared.get(), shared.get() + map._GetNBlocks());
    }
};

// Records of every version fill the first elements with the fields of that
// version; the reserved bytes are never taken and the rest stays unwritten.
// Version 2 records are 32 bytes wide.
TEST_F(BlockMapSegmentTest, RecordsOfEachVersion)
{
    const std::vector<BlockElement> full = {FullElement(1), FullElement(2)};
    for (uint8_t version = 0; version <= 3; ++version) {
        const std::vector<uint8_t> records = Encoded(full, version);
        // A buffer of exactly the records, so a wrong width reads past it.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[records.size()]);
        memcpy(exact.get(), records.data(), records.size());
        const std::shared_ptr<BlockMap> map = BlockMap::AllocAndInitBlocksMap(kDisk, exact.get(), 2, version, 4);
        ASSERT_NE(map, nullptr) << int(version);
        EXPECT_EQ(map->_GetNBlocks(), 4u);
        EXPECT_EQ(map->_GetId(), kDisk);
        const std::vector<BlockElement> elements = Elements(*map);
        for (size_t i = 0; i < elements.size(); ++i) {
            const BlockElement expected = i < full.size() ? Through(full[i], version) : BlockElement();
            EXPECT_TRUE(SameBytes(elements[i], expected)) << "version " << int(version) << " element " << i;
        }
    }
}

TEST_F(BlockMapSegmentTest, RecordsThatDoNotFitAreRefused)
{
    const std::vector<uint8_t> records = Encoded({FullElement(1), FullElement(2), FullElement(3)}, 3);
    EXPECT_EQ(BlockMap::AllocAndInitBlocksMap(kDisk, records.data(), 3, 3, 2), nullptr) << "more records than blocks";
    EXPECT_EQ(BlockMap::AllocAndInitBlocksMap(kDisk, nullptr, 1, 3, 2), nullptr) << "no records";
    EXPECT_TRUE(Logged("ERR", "BlockMap", "paras are invalid: "));
    EXPECT_NE(BlockMap::AllocAndInitBlocksMap(kDisk, records.data(), 3, 3, 3), nullptr);
    EXPECT_NE(BlockMap::AllocAndInitBlocksMap(kDisk, nullptr, 0, 3, 0), nullptr) << "an empty segment";
}

// A block lands in the slot of its index within the segment; a block of
// another segment changes nothing.
TEST_F(BlockMapSegmentTest, BlocksLandInTheirSegmentSlot)
{
    const struct {
        int interval;  // 0: not configured
        uint64_t blocks;
        uint64_t blockId;
        int slot;  // -1: refused
    } cases[] = {
        {0, 3, 15001, 1}, {0, 3, 2, 2},  {0, 3, 15003, -1}, {0, 3, 3, -1},
        {4, 3, 9, 1},     {4, 3, 8, 0},  {4, 3, 7, -1},     {1, 1, 5, 0},
    };
    for (const auto& c : cases) {
        if (c.interval != 0) {
            SetInterval(c.interval);
        }
        const std::shared_ptr<BlockMap> map = BlockMap::AllocAndInitBlocksMap(kDisk, nullptr, 0, 3, c.blocks);
        ASSERT_NE(map, nullptr);
        map->UpdateBlockInfo(c.blockId, FullElement(9));
        const std::vector<BlockElement> elements = Elements(*map);
        for (size_t i = 0; i < elements.size(); ++i) {
            const BlockElement expected = int(i) == c.slot ? Through(FullElement(9), 3) : BlockElement();
            EXPECT_TRUE(SameBytes(elements[i], expected))
                << "interval " << c.interval << " block " << c.blockId << " element " << i;
        }
        EXPECT_EQ(Logged("ERR", "BlockMap", "lies outside the segment"), c.slot < 0) << c.blockId;
        ConfigReader::destroy();
        EXPECT_TRUE(std::filesystem::remove(LogFile()));
    }

    const std::shared_ptr<BlockMap> empty = BlockMap::AllocAndInitBlocksMap(kDisk, nullptr, 0, 3, 0);
    ASSERT_NE(empty, nullptr);
    empty->UpdateBlockInfo(0, FullElement(9));
    EXPECT_TRUE(Logged("ERR", "BlockMap", "blocks is zero."));
}

// A snap file built from segments (some filled from records, some block by
// block) is byte for byte the file that the snap saver writes for the same
// elements, in every version.
TEST_F(BlockMapSegmentTest, SegmentFileEqualsTheSavedSnapFile)
{
    SetInterval(3);
    const uint64_t blocks = 5;
    for (uint8_t version = 0; version <= 3; ++version) {
        boost::uuids::uuid id = Uuid("00112233-4455-6677-8899-aabbccddee00");
        id.data[15] = version;
        std::unique_ptr<Snap> snap =
            Snap::CreateNew({DiskInfo(blocks, kDisk)}, Repo(), FileSpace, "snap-test", true, nullptr, nullptr, version,
                            id, false, SnapCommParams());
        ASSERT_NE(snap, nullptr);
        const std::shared_ptr<BlockMap> saved = snap->GetDisksMap().at(kDisk);
        for (uint64_t i = 0; i < blocks; i += 2) {  // blocks 1 and 3 stay unwritten
            const BlockElement e = FullElement(static_cast<uint32_t>(i));
            boost::uuids::uuid previous{};
            ASSERT_EQ(saved->UpdateBlock(i, e.m_BlockName, e.m_BlockCRC32, previous, false), 0);
            ASSERT_EQ(saved->UpdataBlockBucketIdx(i, e.m_bucketIdx), 0);
            ASSERT_EQ(saved->UpdateBlockSize(i, e.m_saveSize), 0);
            ASSERT_EQ(saved->UpdateBlockSnapIndex(i, e.m_snapIndex), 0);
            ASSERT_EQ(saved->UpdataBlockPartSize(i, e.m_blockPart0Size, e.m_blockPart1Size, e.m_blockPart2Size), 0);
        }
        const std::vector<BlockElement> elements = Elements(*saved);
        Close(std::move(snap), true);

        const std::string path = Repo() + "/segments.snap";
        std::filesystem::remove(path);
        const std::shared_ptr<TXC::GuardedFile> file = AppendTo(path);
        SnapHeadInfo head;
        head.diskNumber = 1;
        head.snapId = id;
        head.dataLayoutType = FileSpace;
        head.snapVersion = version;
        head.elementSize = static_cast<uint8_t>(BlockMap::GetElementSize(version));
        DiskHeadInfo diskHead;
        diskHead.blockCounts = blocks;
        diskHead.diskUUID = kDisk;
        ASSERT_EQ(file->Append(&head, sizeof(head)), sizeof(head));
        ASSERT_EQ(file->Append(&diskHead, sizeof(diskHead)), sizeof(diskHead));

        const std::vector<uint8_t> first = Encoded({elements[0], elements[1], elements[2]}, 3);
        const std::shared_ptr<BlockMap> segment0 = BlockMap::AllocAndInitBlocksMap(kDisk, first.data(), 3, 3, 3);
        ASSERT_NE(segment0, nullptr);
        EXPECT_TRUE(segment0->SaveSegmentSnap(path, version, file));
        const std::shared_ptr<BlockMap> segment1 = BlockMap::AllocAndInitBlocksMap(kDisk, nullptr, 0, 3, 2);
        ASSERT_NE(segment1, nullptr);
        segment1->UpdateBlockInfo(3, elements[3]);
        segment1->UpdateBlockInfo(4, elements[4]);
        EXPECT_TRUE(segment1->SaveSegmentSnap(path, version, file));
        ASSERT_TRUE(file->Close(FILE_CLOSE_STATUS_FINISH));

        const std::string expected = ReadWholeFile(SnapsDir() + boost::uuids::to_string(id) + ".snap");
        EXPECT_EQ(expected.size(), 48 + blocks * BlockMap::GetElementSize(version)) << int(version);
        EXPECT_TRUE(ReadWholeFile(path) == expected) << "version " << int(version);
    }
}

// A version above 3 appends nothing; a file that takes no bytes fails.
TEST_F(BlockMapSegmentTest, RefusedAppends)
{
    const std::vector<uint8_t> records = Encoded({FullElement(1)}, 3);
    const std::shared_ptr<BlockMap> map = BlockMap::AllocAndInitBlocksMap(kDisk, records.data(), 1, 3, 1);
    ASSERT_NE(map, nullptr);
    const std::string path = Repo() + "/segments.snap";
    std::filesystem::create_directories(Repo());
    WriteWholeFile(path, "head");
    const std::shared_ptr<TXC::GuardedFile> file = AppendTo(path);

    EXPECT_FALSE(map->SaveSegmentSnap(path, 4, file));
    EXPECT_TRUE(Logged("ERR", "BlockMap", "Append failed, do not support version 4"));
    EXPECT_FALSE(map->SaveSegmentSnap(path, 255, file));
    EXPECT_FALSE(map->SaveSegmentSnap(path, 3, nullptr));
    EXPECT_FALSE(map->SaveSegmentSnap(path, 3, std::make_shared<TXC::GuardedFile>(OBJECT_CACHE_DATA)));
    EXPECT_TRUE(Logged("ERR", "BlockMap", "append data to file failed" + path));
    ASSERT_TRUE(file->Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(ReadWholeFile(path), "head");
}

}  // namespace
