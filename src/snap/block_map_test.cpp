/*
 * Checks BlockMap, JournalBlockMap and a few shared records against fixed expectations. The
 * element width is checked for each snap version, and so is allocating a map from a previous one.
 * The per-field updaters are shown to stop at the block count, and UpdateBlock's rules for the
 * previous owner, the zero-block owner and the key property are walked through in sequence.
 * Journal bit marks, the translation of backend result codes and the default values of SizePair,
 * BlockAttributes and S3BucketsInfo are covered too.
 */
#include "block_map.h"

#include "block_attributes.h"
#include "buckets_manager.h"
#include "journal_block_map.h"
#include "size_pair.h"
#include "snap_def.h"
#include "snap_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A second owner, distinct from kSnapB, so a test can tell which owner UpdateBlock reports as the
// previous one.
const boost::uuids::uuid kSnapA = Uuid("00112233-4455-6677-8899-aabbccddeeff");
// The owner of FullElement.
const boost::uuids::uuid kSnapB = Uuid("a1b2c3d4-0000-4000-8000-000000000001");

// Compares only the bytes before `reserve`, so a difference in the reserved bytes, or in anything
// laid out after them, is ignored.
bool SameExceptReserve(const BlockElement& a, const BlockElement& b)
{
    return memcmp(&a, &b, offsetof(BlockElement, reserve)) == 0;
}

// Returns true for n == 0, since the loop never runs.
bool AllZero(const uint8_t* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

using BlockMapTest = SnapFixture;

TEST_F(BlockMapTest, ElementSizeByVersion)
{
    const struct {
        uint8_t version;
        size_t size;
    } cases[] = {{0, 20}, {1, 24}, {2, 32}, {3, 64}, {4, 64}, {255, 64}};
    for (const auto& c : cases) {
        EXPECT_EQ(BlockMap::GetElementSize(c.version), c.size) << "version " << int(c.version);
    }
}

// The previous map holds FullElement(i) in each of its 10 blocks. A 12-block map built from it
// copies those 10 with their reserved bytes zeroed, and leaves blocks 10 and 11 as default
// elements that count as nil.
TEST_F(BlockMapTest, NewMapCopiesThePreviousMapExceptReserve)
{
    std::unique_ptr<BlockMap> prev = BlockMap::AllocBlockMap(10, kDisk, nullptr);
    ASSERT_NE(prev, nullptr);
    for (uint64_t i = 0; i < 10; ++i) {
        prev->GetBlockElementsPtr()[i] = FullElement(static_cast<uint32_t>(i));
    }
    std::unique_ptr<BlockMap> map = BlockMap::AllocBlockMap(12, kDisk, prev.get());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->_GetSize(), 12u);
    for (uint64_t i = 0; i < 10; ++i) {
        const BlockElement& e = map->GetBlockElementsPtr()[i];
        EXPECT_TRUE(SameExceptReserve(e, prev->GetBlockElementsPtr()[i])) << i;
        EXPECT_TRUE(AllZero(e.reserve, sizeof(e.reserve))) << i;
    }
    // A default-constructed element: the reference for a slot that was never written.
    const BlockElement never;
    for (uint64_t i = 10; i < 12; ++i) {
        EXPECT_EQ(memcmp(&map->GetBlockElementsPtr()[i], &never, sizeof(never)), 0) << i;
        EXPECT_TRUE(map->IsNilBlock(i));
    }
    // A shorter new map drops the previous map's tail.
    std::unique_ptr<BlockMap> shorter = BlockMap::AllocBlockMap(4, kDisk, prev.get());
    ASSERT_NE(shorter, nullptr);
    // The 4-block map keeps the first four previous elements, so block 3 still names FullElement's
    // owner.
    EXPECT_EQ(shorter->GetBlockSnap(3), kSnapB);
}

TEST_F(BlockMapTest, RefusedBlockCounts)
{
    // A count of zero is refused and logged. So is one above kMaxBlocksPerDisk, and the journal
    // map refuses zero as well.
    EXPECT_EQ(BlockMap::AllocBlockMap(0, kDisk, nullptr), nullptr);
    EXPECT_TRUE(Logged("ERR", "SnapStore", "nBlocks is 0"));
    EXPECT_EQ(BlockMap::AllocBlockMap(kMaxBlocksPerDisk + 1, kDisk, nullptr), nullptr);
    EXPECT_EQ(JournalBlockMap::AllocBlockMap(0, kDisk), nullptr);
}

TEST_F(BlockMapTest, UpdateBlockRecordsOwnerCrcAndProperty)
{
    std::unique_ptr<BlockMap> map = BlockMap::AllocBlockMap(3, kDisk, nullptr);
    ASSERT_NE(map, nullptr);
    // Seeded with kSnapB so that an out-argument left untouched on refusal shows up as kSnapB.
    boost::uuids::uuid prev = kSnapB;

    // Past the end: -1 and the out-argument untouched.
    EXPECT_EQ(map->UpdateBlock(3, kSnapA, 5, prev, false), -1);
    EXPECT_EQ(prev, kSnapB);

    // A zero block stores the 0xFF owner and still its CRC; no key, no property.
    EXPECT_EQ(map->UpdateBlock(0, kSnapA, 0x1147406A, prev, true), 0);
    EXPECT_TRUE(prev.is_nil());
    EXPECT_TRUE(map->IsZeroBlock(0));
    uint32_t crc = 0;
    EXPECT_EQ(map->GetBlockSnapAndCrc(0, crc), ZeroBlockSnapId());
    EXPECT_EQ(crc, 0x1147406Au);
    EXPECT_EQ(map->GetBlockElementsPtr()[0].m_snapProperty, 0);

    // Over a zero block the previous owner reads as nil.
    prev = kSnapB;
    EXPECT_EQ(map->UpdateBlock(0, kSnapA, 9, prev, false), 0);
    EXPECT_TRUE(prev.is_nil());
    EXPECT_EQ(map->GetBlockSnap(0), kSnapA);

    // Over a data block it is that owner; with a key the property becomes 1.
    map->SetDek("key");
    // A non-empty key makes UpdateBlock set the property to 1.
    EXPECT_EQ(map->UpdateBlock(0, kSnapB, 10, prev, false), 0);
    EXPECT_EQ(prev, kSnapA);
    EXPECT_EQ(map->GetBlockElementsPtr()[0].m_snapProperty, 1);

    // An empty key leaves the property as it is.
    map->SetDek("");
    EXPECT_FALSE(map->HasDek());
    EXPECT_EQ(map->UpdateBlock(0, kSnapA, 11, prev, false), 0);
    EXPECT_EQ(map->GetBlockElementsPtr()[0].m_snapProperty, 1);
    // Block 1 is written for the first time without a key and reads 0. The 1 on block 0 came from
    // its earlier keyed write and was not cleared.
    EXPECT_EQ(map->UpdateBlock(1, kSnapA, 11, prev, false), 0);
    EXPECT_EQ(map->GetBlockElementsPtr()[1].m_snapProperty, 0);
}

TEST_F(BlockMapTest, EveryUpdateStopsAtTheBlockCount)
{
    // One call per field updater. Each must return -1 at index 5 of 5 blocks, and 0 at index 4.
    const std::vector<std::pair<const char*, std::function<int(BlockMap&, uint64_t)>>> updates = {
        {"UpdateBlockName", [](BlockMap& m, uint64_t i) { return m.UpdateBlockName(i, kSnapA); }},
        {"UpdateBlockCRC", [](BlockMap& m, uint64_t i) { return m.UpdateBlockCRC(i, 1); }},
        {"UpdataBlockBucketIdx", [](BlockMap& m, uint64_t i) { return m.UpdataBlockBucketIdx(i, 1); }},
        {"UpdateBlockSize", [](BlockMap& m, uint64_t i) { return m.UpdateBlockSize(i, 1); }},
        {"UpdateBlockSnapIndex", [](BlockMap& m, uint64_t i) { return m.UpdateBlockSnapIndex(i, 1); }},
        {"UpdataBlockPartSize", [](BlockMap& m, uint64_t i) { return m.UpdataBlockPartSize(i, 1, 2, 3); }},
    };
    for (const auto& update : updates) {
        std::unique_ptr<BlockMap> map = BlockMap::AllocBlockMap(5, kDisk, nullptr);
        ASSERT_NE(map, nullptr);
        // A copy of the element before the write, so the test can detect that the accepted call
        // changed its bytes away from the default.
        const BlockElement before = map->GetBlockElementsPtr()[4];
        EXPECT_EQ(update.second(*map, 5), -1) << update.first;
        EXPECT_EQ(update.second(*map, 4), 0) << update.first;
        EXPECT_NE(memcmp(&before, &map->GetBlockElementsPtr()[4], sizeof(before)), 0) << update.first;
        // A map without elements refuses every index.
        BlockMap empty(5, kDisk);
        EXPECT_EQ(update.second(empty, 0), -1) << update.first;
    }
}

TEST_F(BlockMapTest, QueriesReadTheElement)
{
    std::unique_ptr<BlockMap> map = BlockMap::AllocBlockMap(2, kDisk, nullptr);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->UpdateBlockSize(1, 4096), 0);
    ASSERT_EQ(map->UpdateBlockSnapIndex(1, 6), 0);
    ASSERT_EQ(map->UpdataBlockBucketIdx(1, 2), 0);
    ASSERT_EQ(map->UpdataBlockPartSize(1, 7, 8, 9), 0);
    EXPECT_EQ(map->GetBlockSize(1), 4096u);
    EXPECT_EQ(map->GetBlockSnapIndex(1), 6u);
    EXPECT_EQ(map->GetBlockBucketNum(1), 2);
    uint32_t p0 = 0, p1 = 0, p2 = 0;
    map->GetBlockPartSize(1, p0, p1, p2);
    // Packs the three part sizes into digits so the order is checked at once. With 7, 8, 9 this
    // gives 700 + 80 + 9 = 789, while swapping p0 and p1 would give 879.
    EXPECT_EQ(p0 * 100 + p1 * 10 + p2, 789u);
    EXPECT_EQ(map->_GetId(), kDisk);
    EXPECT_EQ(map->_GetNBlocks(), 2u);
}

TEST_F(BlockMapTest, JournalMarks)
{
    std::unique_ptr<JournalBlockMap> journal = JournalBlockMap::AllocBlockMap(3, kDisk);
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(journal->SetBlockBit(1), 0);
    EXPECT_FALSE(journal->IsBlockBitSet(0));
    EXPECT_TRUE(journal->IsBlockBitSet(1));
    // Index 3 equals the block count. The query answers false rather than failing, while
    // SetBlockBit(3) below is refused and logged.
    EXPECT_FALSE(journal->IsBlockBitSet(3));
    EXPECT_EQ(journal->SetBlockBit(3), -1);
    EXPECT_TRUE(Logged("ERR", "SnapStore",
                       "JournalBlockMap::SetBlockBit: try to set bit: 3, which is bigger then the disk size: 3"));
    // Without an array the mark is skipped but accepted.
    JournalBlockMap bare(3, kDisk);
    EXPECT_EQ(bare.SetBlockBit(2), 0);
    EXPECT_FALSE(bare.IsBlockBitSet(2));
}

TEST_F(BlockMapTest, BackendResultTranslation)
{
    // One expected store code per backend code, indexed by the code's own value. The static_assert
    // ties the row count to BACKEND_ERROR_UNDEFINED, so adding a backend code stops the build
    // until a row is added.
    const SnapStoreRetCode expected[] = {
        SUCCESS,   FAILURE,        CORRUPTED,      CORRUPTED,   CORRUPTED, IO_ERROR,
        NOT_ENOUGH_MEM, NOT_ENOUGH_MEM, FAILURE,   FAILURE,     SUCCESS,   EOF_REACHED,
        DOES_NOT_EXIST, FAILURE,   CRC_ERROR,      CORRUPTED,
    };
    static_assert(sizeof(expected) / sizeof(expected[0]) == BACKEND_ERROR_UNDEFINED + 1, "one row per code");
    for (int rc = BACKEND_SUCCESS; rc <= BACKEND_ERROR_UNDEFINED; ++rc) {
        EXPECT_EQ(BackEndToSnapStoreRetCode(static_cast<BackEndRetCode>(rc)), expected[rc]) << rc;
    }
}

TEST_F(BlockMapTest, SharedRecords)
{
    SizePair pair(5, 7);
    // += adds both halves: frontend 5 + 1 = 6, backend 7 + 2 = 9.
    pair += SizePair(1, 2);
    EXPECT_EQ(pair.frontend, 6u);
    EXPECT_EQ(pair.backend, 9u);
    const BlockAttributes attributes;
    EXPECT_EQ(attributes.isZeroBlock, 0);
    EXPECT_EQ(attributes.hasDataBlock, 1);
    const S3BucketsInfo buckets;
    EXPECT_EQ(buckets.virtulBucketSize, 1);
    EXPECT_EQ(buckets.mainBucketWeightPercent, 100u);
    EXPECT_TRUE(buckets.bucketsList.empty());
}

}  // namespace
