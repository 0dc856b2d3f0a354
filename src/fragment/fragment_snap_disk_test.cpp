// A disk's block map read in fragments from a snap file on a file-system
// repository, through the backend and the process-wide buffer pool.
#include "fragment_snap_disk.h"

#include "fragment_test_util.h"
#include "snap_file_test_util.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kDiskSnapId[] = "5b2c7f0e-3d4a-4e8b-9c1d-2a3b4c5d6e7f";
// The same disk id goes into the test file's single disk and into the DiskHeadInfo passed to
// InitBlockMaps.
const boost::uuids::uuid kDiskId = {
    {0x6a, 0x1c, 0x2b, 0x9e, 0x0f, 0x0e, 0x4f, 0x7b, 0x8a, 0x41, 0x3c, 0x5d, 0x2e, 0x1f, 0x0a, 0x99}};

// Turns an element size into the version number the test file writer takes: 20 gives 0, 24 gives
// 1, 32 gives 2, and any other size, such as 64, gives 3.
uint8_t VersionOfElementSize(uint32_t elementSize)
{
    return elementSize == 20 ? 0 : elementSize == 24 ? 1 : elementSize == 32 ? 2 : 3;
}

class FragmentSnapDiskTest : public FragmentFixture {
protected:
    // Writes a one-disk snap file and cuts the disk's map as the snap does.
    std::unique_ptr<FragmentSnapDisk> MakeDisk(uint32_t elementSize, uint64_t blocks, uint32_t bufferKB = 80,
                                               uint64_t writtenLength = UINT64_MAX)
    {
        // The file holds one disk with `blocks` elements. The tests that need a file cut short
        // pass a smaller `writtenLength`.
        m_file = std::make_unique<TestSnapFile>(boost::uuids::uuid{}, FileSpace, VersionOfElementSize(elementSize),
                                                std::vector<TestSnapDisk>{{kDiskId, blocks}});
        m_file->Write(m_handle, SnapFile(kDiskSnapId), writtenLength);
        DiskHeadInfo head;
        head.blockCounts = blocks;
        head.diskUUID = kDiskId;
        auto disk = std::make_unique<FragmentSnapDisk>();
        // Cuts the map the same way as the snap: with an 80 KiB buffer and 20-byte elements that
        // is 81920 / 20 = 4096 elements per fragment, starting at the offset of disk 0's element
        // 0.
        EXPECT_EQ(disk->InitBlockMaps(m_handle, head, SnapFile(kDiskSnapId), ElementsPerFragment(bufferKB, elementSize),
                                      elementSize, m_file->ElementOffset(0, 0)),
                  BACKEND_SUCCESS);
        return disk;
    }
    ::testing::AssertionResult ReadsBack(FragmentSnapDisk& disk, uint64_t index)
    {
        BlockElement element;
        if (disk.GetBlockElement(index, element) != BACKEND_SUCCESS) {
            return ::testing::AssertionFailure() << "block " << index << " not read";
        }
        if (!ElementMatches(element, m_file->Stored(0, index))) {
            return ::testing::AssertionFailure() << "block " << index << " differs from the file";
        }
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<TestSnapFile> m_file;
};

// One row per map shape: element size, disk blocks, expected elements per fragment, and the
// expected element count of each fragment in order.
struct GeometryCase {
    uint32_t elementSize;
    uint64_t blocks;
    uint64_t perFragment;
    std::vector<uint64_t> counts;
};

TEST_F(FragmentSnapDiskTest, FragmentGeometryAndElementsPerElementSize)
{
    USE_POOL(80, 4);
    // All rows assume 81920-byte buffers. 81920 / 24 = 3413 (rounded down) leaves 10000 - 2 × 3413
    // = 3174, 81920 / 64 = 1280 leaves 1040 after seven fragments, 8192 blocks fill exactly two
    // fragments with no empty third, and a single block gets one fragment.
    const GeometryCase table[] = {
        {20, 10000, 4096, {4096, 4096, 1808}},
        {24, 10000, 3413, {3413, 3413, 3174}},
        {32, 10000, 2560, {2560, 2560, 2560, 2320}},
        {64, 10000, 1280, {1280, 1280, 1280, 1280, 1280, 1280, 1280, 1040}},
        {20, 8192, 4096, {4096, 4096}},
        {20, 1, 4096, {1}},
    };
    for (const GeometryCase& c : table) {
        SCOPED_TRACE(std::to_string(c.elementSize) + " bytes x " + std::to_string(c.blocks));
        EXPECT_EQ(ElementsPerFragment(80, c.elementSize), c.perFragment);
        std::unique_ptr<FragmentSnapDisk> disk = MakeDisk(c.elementSize, c.blocks);
        ASSERT_EQ(disk->GetFragments().size(), c.counts.size());
        uint64_t begin = 0;
        for (size_t i = 0; i < c.counts.size(); ++i) {
            const BlockMapFragment& fragment = *disk->GetFragments()[i];
            // One copy of the path serves every fragment: a large map has thousands.
            EXPECT_EQ(&fragment.GetSnapFilePath(), &disk->GetFragments()[0]->GetSnapFilePath());
            EXPECT_EQ(fragment.GetBeginBlockIndex(), begin);
            EXPECT_EQ(fragment.GetBlockCount(), c.counts[i]);
            EXPECT_EQ(fragment.GetSnapfileOffset(), m_file->ElementOffset(0, begin));
            // Each fragment fits into one pool buffer.
            EXPECT_LE(fragment.GetBlockCount() * c.elementSize, 80U * 1024);
            // Both ends of every fragment read back as stored.
            EXPECT_TRUE(ReadsBack(*disk, begin));
            EXPECT_TRUE(ReadsBack(*disk, begin + c.counts[i] - 1));
            begin += c.counts[i];
        }
        // Together the fragments cover the whole disk with no gap and no overlap.
        EXPECT_EQ(begin, c.blocks);
    }
    // The 20-byte map of 10000 blocks, spelled out.
    std::unique_ptr<FragmentSnapDisk> disk = MakeDisk(20, 10000);
    const size_t base = disk->GetFragments()[0]->GetSnapfileOffset();
    // In this test file layout, disk 0's first element sits 48 bytes into the file.
    EXPECT_EQ(base, 48U);
    EXPECT_EQ(disk->GetFragments()[0]->GetSnapFilePath(), SnapFile(kDiskSnapId));
    // Each later fragment starts a full fragment further on: 4096 × 20 = 81920, and twice that is
    // 163840.
    EXPECT_EQ(disk->GetFragments()[1]->GetSnapfileOffset(), base + 81920);
    EXPECT_EQ(disk->GetFragments()[2]->GetSnapfileOffset(), base + 163840);
}

TEST_F(FragmentSnapDiskTest, InitBlockMapsRefusesWhatCannotBeRead)
{
    DiskHeadInfo head;
    head.blockCounts = 10;
    FragmentSnapDisk disk;
    EXPECT_EQ(disk.InitBlockMaps(m_handle, head, SnapFile(kDiskSnapId), 0, 20, 48), BACKEND_FAILURE);
    EXPECT_TRUE(
        Logged("ERR", "FragmentSnapDisk", "Invalid fragment block map count .blockCountPefFragment = 0"));
    // An element larger than the in-memory element would be copied past it.
    EXPECT_EQ(disk.InitBlockMaps(m_handle, head, SnapFile(kDiskSnapId), 10, 65, 48), BACKEND_FAILURE);
    // A zero element size is refused as well.
    EXPECT_EQ(disk.InitBlockMaps(m_handle, head, SnapFile(kDiskSnapId), 10, 0, 48), BACKEND_FAILURE);
    // None of the refused calls left any fragment behind.
    EXPECT_TRUE(disk.GetFragments().empty());
}

TEST_F(FragmentSnapDiskTest, IndexAtTheBlockCountFailsWithoutReading)
{
    USE_POOL(80, 4);
    std::unique_ptr<FragmentSnapDisk> disk = MakeDisk(20, 10000);
    BlockElement element;
    // The block count itself is already out of range, and so is the largest index.
    EXPECT_EQ(disk->GetBlockElement(10000, element), BACKEND_FAILURE);
    EXPECT_EQ(disk->GetBlockElement(std::numeric_limits<uint64_t>::max(), element), BACKEND_FAILURE);
    EXPECT_TRUE(Logged("ERR", "FragmentSnapDisk", "blockIndex is beyond block count. blockIndex010000"));
    // The bounds check fails before any fragment asks the pool for a buffer.
    EXPECT_EQ(BlockMapBufferPool::Instance()->GetFreeItemCount(), 4U);
    EXPECT_TRUE(ElementMatches(element, std::string()));
}

TEST_F(FragmentSnapDiskTest, ReadsOfOneFragmentLoadItOnce)
{
    USE_POOL(80, 4);
    std::unique_ptr<FragmentSnapDisk> disk = MakeDisk(32, 10000);
    // With 2560 elements per fragment, every index here falls in fragment 0, so only one buffer is
    // taken and only one load is logged.
    for (uint64_t index : {0, 100, 2559, 7}) {
        EXPECT_TRUE(ReadsBack(*disk, index));
    }
    EXPECT_EQ(BlockMapBufferPool::Instance()->GetFreeItemCount(), 3U);
    EXPECT_EQ(CountLogged("DEBUG", "BlockMapFragment", "BlockMap loaded success."), 1U);
    // The disk gives its buffers back when it goes.
    disk.reset();
    EXPECT_EQ(BlockMapBufferPool::Instance()->GetFreeItemCount(), 4U);
}

TEST_F(FragmentSnapDiskTest, PoolOfOneReloadsAlternatingFragments)
{
    // With a single buffer, blocks 10–12 (fragment 0) and 5000–5002 (5000 / 4096 = fragment 1)
    // keep taking the buffer from each other, giving 3 rounds × 2 loads = 6.
    USE_POOL(80, 1);
    std::unique_ptr<FragmentSnapDisk> disk = MakeDisk(20, 10000);
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(ReadsBack(*disk, 10 + round));
        EXPECT_TRUE(ReadsBack(*disk, 5000 + round));
    }
    EXPECT_EQ(CountLogged("DEBUG", "BlockMapFragment", "BlockMap loaded success."), 6U);
    EXPECT_TRUE(Logged("DEBUG", "BlockMapFragment", "the buffer owner is change"));
}

TEST_F(FragmentSnapDiskTest, SnapFileCutInsideAFragmentFailsItAndFreesTheBuffer)
{
    USE_POOL(80, 2);
    // The file ends 100 bytes into the second fragment.
    std::unique_ptr<FragmentSnapDisk> disk = MakeDisk(20, 10000, 80, 48 + 81920 + 100);
    BlockElement element;
    // Block 4097 lies in fragment 1, whose load comes up short. The buffer it took goes back to
    // the pool.
    EXPECT_EQ(disk->GetBlockElement(4097, element), BACKEND_FAILURE);
    EXPECT_TRUE(Logged("ERR", "BlockMapFragment", "Read data legnth less than metadata length."));
    EXPECT_EQ(BlockMapBufferPool::Instance()->GetFreeItemCount(), 2U);
    // The whole first fragment is there; the second still fails.
    EXPECT_TRUE(ReadsBack(*disk, 4095));
    EXPECT_EQ(disk->GetBlockElement(4096, element), BACKEND_FAILURE);
    // Now only the loaded first fragment holds a buffer.
    EXPECT_EQ(BlockMapBufferPool::Instance()->GetFreeItemCount(), 1U);
}

TEST_F(FragmentSnapDiskTest, MissingSnapFileFailsTheRead)
{
    USE_POOL(80, 2);
    std::unique_ptr<FragmentSnapDisk> disk = MakeDisk(20, 100);
    // InitBlockMaps read nothing from the file, so the file can be removed afterwards and only the
    // first read notices.
    std::filesystem::remove(SnapFile(kDiskSnapId));
    BlockElement element;
    EXPECT_EQ(disk->GetBlockElement(1, element), BACKEND_FAILURE);
    EXPECT_EQ(BlockMapBufferPool::Instance()->GetFreeItemCount(), 2U);
}

TEST_F(FragmentSnapDiskTest, BulkElementsStopAtTheDiskEnd)
{
    // Bulk reads skip the buffer pool, so this test sets none up.
    std::unique_ptr<FragmentSnapDisk> disk = MakeDisk(24, 10000);
    std::vector<char> out(100 * 24, '#');
    uint32_t count = 100;
    ASSERT_EQ(disk->GetBlocksElement(m_handle, SnapFile(kDiskSnapId), 24, 9990, out.data(), count), BACKEND_SUCCESS);
    EXPECT_EQ(count, 10U);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(std::string(out.data() + i * 24, 24), m_file->Stored(0, 9990 + i)) << i;
    }
    // Nothing beyond the 10 elements actually read is written.
    EXPECT_EQ(out[10 * 24], '#');
    // Nothing to read from the end on: refused, count and buffer untouched.
    for (uint64_t first : {uint64_t{10000}, uint64_t{10001}, std::numeric_limits<uint64_t>::max()}) {
        std::vector<char> untouched(100 * 24, '#');
        count = 100;
        EXPECT_EQ(disk->GetBlocksElement(m_handle, SnapFile(kDiskSnapId), 24, first, untouched.data(), count),
                  BACKEND_FAILURE)
            << first;
        EXPECT_EQ(count, 100U);
        EXPECT_EQ(untouched, std::vector<char>(100 * 24, '#'));
        // The attribute query passes through the same bounds check and also leaves `count`
        // unchanged.
        BlockMetaInfo attributes[1];
        count = 1;
        EXPECT_EQ(
            disk->GetBlocksAttributes(m_handle, SnapFile(kDiskSnapId), first, 24, attributes, untouched.data(), count),
            BACKEND_FAILURE);
        EXPECT_EQ(count, 1U);
    }
}

TEST_F(FragmentSnapDiskTest, BulkReadShortOfTheFileFails)
{
    // The file holds 500 elements of the 1000-block disk, so reading 600 from block 0 comes up
    // short.
    std::unique_ptr<FragmentSnapDisk> disk = MakeDisk(20, 1000, 80, 48 + 500 * 20);
    std::vector<char> out(600 * 20);
    uint32_t count = 600;
    EXPECT_EQ(disk->GetBlocksElement(m_handle, SnapFile(kDiskSnapId), 20, 0, out.data(), count), BACKEND_FAILURE);
    EXPECT_EQ(count, 600U);
    EXPECT_TRUE(Logged("ERR", "FragmentSnapDisk", "Read data legnth less than metadata length."));
}

TEST_F(FragmentSnapDiskTest, BulkAttributesTellTheThreeKindsOfBlock)
{
    std::unique_ptr<FragmentSnapDisk> disk = MakeDisk(64, 1000);
    // Blocks 990..999: 993 never written, 997 a zero block, the rest data;
    // asked for 20, the disk has 10.
    std::vector<BlockMetaInfo> attributes(20);
    // These sentinel values show which fields the call writes: only the two flags of the first
    // `count` entries.
    for (BlockMetaInfo& a : attributes) {
        a.blockAttributes.isZeroBlock = 9;
        a.blockAttributes.hasDataBlock = 9;
        memset(a.reserved, 0xAB, sizeof(a.reserved));
    }
    std::vector<char> elements(20 * 64);
    uint32_t count = 20;
    ASSERT_EQ(
        disk->GetBlocksAttributes(m_handle, SnapFile(kDiskSnapId), 990, 64, attributes.data(), elements.data(), count),
        BACKEND_SUCCESS);
    ASSERT_EQ(count, 10U);
    for (uint32_t i = 0; i < 10; ++i) {
        const uint64_t index = 990 + i;
        const int zero = index == 997 ? 1 : 0;
        const int data = index == 993 ? 0 : 1;
        EXPECT_EQ(attributes[i].blockAttributes.isZeroBlock, zero) << index;
        EXPECT_EQ(attributes[i].blockAttributes.hasDataBlock, data) << index;
        // The reserved bytes come back as they were set.
        EXPECT_EQ(std::string(attributes[i].reserved, 8), std::string(8, '\xAB'));
        EXPECT_EQ(std::string(elements.data() + i * 64, 64), m_file->Stored(0, index));
    }
    // Entries after the returned count are left alone.
    EXPECT_EQ(attributes[10].blockAttributes.isZeroBlock, 9);
}

// Many host threads read one disk at once through a pool much smaller than
// the map: fragments are taken over and reloaded all the time, and every
// element must still come back as stored.
TEST_F(FragmentSnapDiskTest, ConcurrentReadsThroughASmallPool)
{
    // One 1 KiB buffer fits 1024 / 20 = 51 elements, so the disk has 50 × 51 = 2550 blocks in 50
    // fragments, served by only 4 buffers.
    USE_POOL(1, 4);
    // Debug lines for every reload are not logged, which keeps this many reads manageable.
    InitLogger(WARN);
    const uint32_t elementSize = 20;
    const uint64_t perFragment = ElementsPerFragment(1, elementSize);
    std::unique_ptr<FragmentSnapDisk> disk = MakeDisk(elementSize, 50 * perFragment, 1);
    ASSERT_EQ(disk->GetFragments().size(), 50U);

    const int kThreads = 16;
    const int kReads = 1500;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread seeds its generator with its own index, so the sequence of reads repeats
            // from run to run.
            std::mt19937_64 random(t);
            std::uniform_int_distribution<uint64_t> pick(0, 50 * perFragment - 1);
            for (int i = 0; i < kReads; ++i) {
                const uint64_t index = pick(random);
                BlockElement element;
                if (disk->GetBlockElement(index, element) != BACKEND_SUCCESS ||
                    !ElementMatches(element, m_file->Stored(0, index))) {
                    // Each thread counts into its own slot, so no two threads write the same
                    // counter.
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    disk.reset();
    // After all the takeovers, destroying the disk still gives all four buffers back.
    EXPECT_EQ(BlockMapBufferPool::Instance()->GetFreeItemCount(), 4U);
}

}  // namespace
