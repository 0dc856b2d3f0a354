// Stored sizes of a snap's blocks: one block's size with storage as the
// fallback, the repair of missing sizes, the plausibility threshold of the
// totals and the sizes each snap of the chain refers to.
#include "snap.h"
#include "snap_block_sizes.h"

#include "snap_write_fixture.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {


class SnapBlockSizeTest : public SnapWriteTest {
protected:
    // A block of `kOwner` with the recorded size and snap index; with
    // `object`, its object holds that many bytes.
    void Block(Snap& snap, uint64_t index, uint32_t recorded, uint32_t snapIndex, int64_t object = -1)
    {
        ASSERT_EQ(snap.UpdateBlockMapBeforeWriteBlock(kDisk, kOwner, 0, snapIndex, index, false), 0);
        if (object >= 0) {
            const std::vector<char> data = DataBlock(static_cast<uint32_t>(object));
            ASSERT_EQ(snap.WriteBlockNotUpdateSnap(kDisk, index, reinterpret_cast<const unsigned char*>(data.data()),
                                                   static_cast<uint32_t>(data.size()), 3),
                      SUCCESS);
        }
        ASSERT_EQ(snap.GetDisksMap().at(kDisk)->UpdateBlockSize(index, recorded), 0);
    }
    static uint32_t Recorded(const Snap& snap, uint64_t index)
    {
        return snap.GetDisksMap().at(kDisk)->GetBlockSize(index);
    }
};

// One block's size, and the repair of a range, over blocks of every kind.
TEST_F(SnapBlockSizeTest, OneBlockAndRangeRepair)
{
    std::unique_ptr<Snap> snap = Create(FileSpace, 3, true, 8);
    ASSERT_NE(snap, nullptr);
    Block(*snap, 0, 1500, 1);        // size recorded, no object: storage is not asked
    ASSERT_EQ(snap->UpdateBlockMapBeforeWriteBlock(kDisk, kOwner, 0, 1, 1, true), 0);  // zero block
    Block(*snap, 3, 0, 1, 1000);     // lost size, object of 1000 bytes
    Block(*snap, 4, 0, 1);           // lost size, no object
    Block(*snap, 5, 0, 1, 0);        // lost size, empty object
    Block(*snap, 6, 0, 1, 2000);     // lost size, object of 2000 bytes

    const struct {
        boost::uuids::uuid disk;
        uint64_t index;
        bool found;
        uint64_t size;
    } blocks[] = {
        {kDisk, 0, true, 1500}, {kDisk, 1, true, 0},  {kDisk, 2, true, 0},   {kDisk, 3, true, 1000},
        {kDisk, 4, false, 0},   {kDisk, 5, false, 0}, {kDisk, 6, true, 2000}, {kDisk, 8, false, 0},
        {kOtherDisk, 0, false, 0},
    };
    for (const auto& b : blocks) {
        uint64_t size = 99;
        EXPECT_EQ(snap->GetBlockSize(b.disk, b.index, size), b.found) << b.index;
        EXPECT_EQ(size, b.found ? b.size : 99u) << b.index;
    }
    EXPECT_EQ(Recorded(*snap, 3), 0u) << "a query repairs nothing";
    EXPECT_EQ(snap->FindZeroBlockSize(), SUCCESS);

    const struct {
        uint64_t start;
        uint64_t end;
        bool result;
        std::vector<uint32_t> sizes;  // recorded sizes of blocks 3 to 6 afterwards
    } ranges[] = {
        {6, 6, true, {0, 0, 0, 0}},
        {3, 5, false, {1000, 0, 0, 0}},  // stops at the missing object, keeps what came before
        {5, 100, true, {1000, 0, 0, 2000}},  // stops at the block count; an empty object records 0
        {0, 3, true, {1000, 0, 0, 2000}},
    };
    for (const auto& r : ranges) {
        EXPECT_EQ(snap->ComputeBlockSize(kDisk, r.start, r.end), r.result) << r.start << "-" << r.end;
        for (uint64_t i = 0; i < r.sizes.size(); ++i) {
            EXPECT_EQ(Recorded(*snap, 3 + i), r.sizes[i]) << r.start << "-" << r.end << " block " << 3 + i;
        }
    }
    EXPECT_EQ(Recorded(*snap, 0), 1500u);
    EXPECT_FALSE(snap->ComputeBlockSize(kOtherDisk, 0, 1));
    EXPECT_EQ(snap->FindZeroBlockSize(), SUCCESS) << "blocks 4 and 5 still have no size";
    Close(std::move(snap), false);
}

// A recorded size up to the threshold is counted as it is; above it the
// object's size is fetched and recorded.
TEST_F(SnapBlockSizeTest, PlausibilityThreshold)
{
    std::unique_ptr<Snap> snap = Create(FileSpace, 3, true, 4);
    ASSERT_NE(snap, nullptr);
    const struct {
        uint32_t recorded;
        int64_t object;  // -1: none
        SnapStoreRetCode result;
        uint64_t counted;
    } cases[] = {
        {4210769, -1, SUCCESS, 4210769},
        {4210770, 1000, SUCCESS, 1000},
        {4210770, -1, FAILURE, 0},
        {0, -1, SUCCESS, 0},
    };
    uint64_t index = 0;
    for (const auto& c : cases) {
        Block(*snap, index, c.recorded, 1, c.object);
        uint64_t counted = 99;
        EXPECT_EQ(SnapBlockSizes(*snap).CheckAndGetBlockSize(index, *snap->GetDisksMap().at(kDisk), counted),
                  c.result)
            << c.recorded;
        if (c.result == SUCCESS) {
            EXPECT_EQ(counted, c.counted) << c.recorded;
            EXPECT_EQ(Recorded(*snap, index), c.counted) << c.recorded;
        }
        ++index;
    }
    uint64_t counted = 99;
    EXPECT_EQ(SnapBlockSizes(*snap).CheckAndGetBlockSize(4, *snap->GetDisksMap().at(kDisk), counted), FAILURE)
        << "beyond the disk";
    Close(std::move(snap), false);
}

// The snap's totals, and the running sums each snap of the chain refers
// to: blocks at its index or below, index 0 included; a snap referring to
// no block gets no entry, and an entry already there stays.
TEST_F(SnapBlockSizeTest, SnapReferenceSizes)
{
    const boost::uuids::uuid a = Uuid("0a000000-0000-4000-8000-000000000001");
    const boost::uuids::uuid b = Uuid("0b000000-0000-4000-8000-000000000003");
    const boost::uuids::uuid c = Uuid("0c000000-0000-4000-8000-000000000005");
    const SnapIndexToId chain{{1, a}, {3, b}, {5, c}};
    struct Blk {
        uint32_t snapIndex;
        uint32_t size;
    };
    const struct {
        const char* name;
        std::vector<Blk> blocks;
        SnapRefSizeMap expected;
        SizePair total;  // the totals started at (1, 1)
    } cases[] = {
        {"indices 1 and 5", {{1, 100}, {1, 200}, {5, 1000}},
         {{a, {2, 300}}, {b, {2, 300}}, {c, {3, 1300}}}, {4, 1301}},
        {"nothing at or below index 1", {{3, 50}, {9, 11}}, {{b, {1, 50}}, {c, {1, 50}}}, {3, 62}},
        {"index 0 counts for every snap", {{0, 7}, {5, 1000}},
         {{a, {1, 7}}, {b, {1, 7}}, {c, {2, 1007}}}, {3, 1008}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<Snap> snap = Create(FileSpace, 3, true, 8);
        ASSERT_NE(snap, nullptr);
        ASSERT_EQ(snap->UpdateBlockMapBeforeWriteBlock(kDisk, kOwner, 0, 1, 0, true), 0);  // zero blocks do not count
        for (size_t i = 0; i < k.blocks.size(); ++i) {
            Block(*snap, i + 1, k.blocks[i].size, k.blocks[i].snapIndex);
        }
        const boost::uuids::uuid earlier = Uuid("0e000000-0000-4000-8000-000000000009");
        SnapRefSizeMap refs{{earlier, {8, 8}}, {c, {9, 9}}};
        SizePair total(1, 1);
        EXPECT_EQ(snap->GetTotalSizeAndSnapRefMap(chain, refs, total), SUCCESS);
        SnapRefSizeMap expected = k.expected;
        expected[earlier] = {8, 8};
        expected[c] = {9, 9};  // never replaced
        EXPECT_EQ(refs.size(), expected.size());
        for (const auto& e : expected) {
            ASSERT_EQ(refs.count(e.first), 1u) << e.first;
            EXPECT_EQ(refs.at(e.first).frontend, e.second.frontend) << e.first;
            EXPECT_EQ(refs.at(e.first).backend, e.second.backend) << e.first;
        }
        EXPECT_EQ(total.frontend, k.total.frontend);
        EXPECT_EQ(total.backend, k.total.backend);

        refs.clear();
        EXPECT_EQ(snap->GetTotalSizeAndSnapRefMap(chain, refs, total), SUCCESS);
        EXPECT_EQ(refs.count(c), k.expected.count(c)) << "the snap that sums everything";
        if (k.expected.count(c) != 0) {
            EXPECT_EQ(refs.at(c).frontend, k.expected.at(c).frontend);
        }
        Close(std::move(snap), false);
    }
}

// A block whose size cannot be had stops the totals with FAILURE.
TEST_F(SnapBlockSizeTest, TotalsStopAtASizeStorageCannotGive)
{
    std::unique_ptr<Snap> snap = Create(FileSpace, 3, true, 4);
    ASSERT_NE(snap, nullptr);
    Block(*snap, 0, 100, 1);
    Block(*snap, 1, 4210770, 1);  // implausible, and no object to ask
    SnapRefSizeMap refs;
    SizePair total;
    EXPECT_EQ(snap->GetTotalSizeAndSnapRefMap({{1, kOwner}}, refs, total), FAILURE);
    EXPECT_TRUE(refs.empty());
    EXPECT_EQ(total.frontend, 1u) << "the blocks before it are counted";
    EXPECT_TRUE(Logged("ERR", "SnapStore", "GetTotalSizeAndSnapRefMap snapId "));
    Close(std::move(snap), false);
}

}  // namespace
