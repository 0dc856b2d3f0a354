// Repair of lost snap indexes along the chain, and the list of blocks that
// have none.
#include "snap.h"

#include "snap_write_fixture.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The owner the chain database does not know.
const boost::uuids::uuid kLost = Uuid("0a0a0000-0000-4000-8000-00000000000a");
const boost::uuids::uuid kSomeone = Uuid("0b0b0000-0000-4000-8000-00000000000b");
// Snaps of the chain that have no snap file.
const boost::uuids::uuid kPhantom = Uuid("0c0c0000-0000-4000-8000-00000000000c");
const boost::uuids::uuid kPhantom2 = Uuid("0d0d0000-0000-4000-8000-00000000000d");

// Owners by disk, one letter a block: 'X' the lost owner, 'Y' another snap
// outside the chain, 'K' `known`, 'S' the snap itself, 'Z' a zero block,
// '.' never written.
typedef std::map<boost::uuids::uuid, std::string> Owners;

class SnapLostIndexTest : public SnapWriteTest {
protected:
    // A snap with the owners; every written block gets `snapIndex`.
    std::unique_ptr<Snap> Make(const Owners& owners, uint32_t snapIndex, boost::uuids::uuid known = {})
    {
        std::list<DiskInfo> disks;
        for (const auto& disk : owners) {
            disks.emplace_back(disk.second.size(), disk.first);
        }
        std::unique_ptr<Snap> snap = Snap::CreateNew(disks, Repo(), FileSpace, "snap-test", true, nullptr, nullptr,
                                                     3, boost::uuids::uuid{}, false, SnapCommParams());
        EXPECT_NE(snap, nullptr);
        for (const auto& disk : owners) {
            for (size_t i = 0; i < disk.second.size(); ++i) {
                const char o = disk.second[i];
                const boost::uuids::uuid owner = o == 'X'   ? kLost
                                                 : o == 'Y' ? kSomeone
                                                 : o == 'K' ? known
                                                            : snap->GetSnapId();
                if (o != '.') {
                    EXPECT_EQ(snap->UpdateBlockMapBeforeWriteBlock(disk.first, owner, 0, snapIndex, i, o == 'Z'), 0);
                }
            }
        }
        return snap;
    }
    // The id of a saved snap with the owners.
    boost::uuids::uuid Saved(const Owners& owners)
    {
        return Close(Make(owners, 0), true);
    }
    static std::vector<uint32_t> Indexes(const Snap& snap, boost::uuids::uuid disk)
    {
        const std::shared_ptr<BlockMap> map = snap.GetDisksMap().at(disk);
        std::vector<uint32_t> indexes;
        for (uint64_t i = 0; i < map->_GetNBlocks(); ++i) {
            indexes.push_back(map->GetBlockSnapIndex(i));
        }
        return indexes;
    }
};

// The worked order over every owner pattern of the two older snaps: a
// block gets the index of the newer neighbour of the first older snap that
// names another owner, and the lowest index when all of them name its own.
// An older snap lacking the disk or the block has no owner to compare: the
// block stays lost.
TEST_F(SnapLostIndexTest, ChainWalk)
{
    //                                      block:  0  1  2  3 (S2, S1 owner)
    const boost::uuids::uuid s1 = Saved({{kDisk, "XYYX"}, {kOtherDisk, "YX"}});
    const boost::uuids::uuid s2 = Saved({{kDisk, "YYXX"}});
    std::unique_ptr<Snap> snap = Make({{kDisk, "XXXXKSZ."}, {kOtherDisk, "XXX"}}, 0, s2);
    ASSERT_NE(snap, nullptr);
    const SnapIndexToId chain{{1, s1}, {2, s2}, {3, snap->GetSnapId()}};

    EXPECT_EQ(snap->FindLostBlockSnapIndex(chain, Repo(), FileSpace, "snap-test"), SUCCESS);
    // 0: S2 names Y -> 3; 1: S2 Y -> 3; 2: S2 X, S1 Y -> 2; 3: X in both -> 1;
    // 4: owned by S2 -> 2; own, zero and never-written blocks keep theirs.
    EXPECT_EQ(Indexes(*snap, kDisk), (std::vector<uint32_t>{3, 3, 2, 1, 2, 0, 0, 0}));
    // S2 lacks the disk; S1 names Y for block 0, X for block 1 and lacks block 2.
    EXPECT_EQ(Indexes(*snap, kOtherDisk), (std::vector<uint32_t>{2, 1, 1}));
    Close(std::move(snap), false);
}

// Chains that end the walk early, or fail it.
TEST_F(SnapLostIndexTest, ChainEdges)
{
    const boost::uuids::uuid differs = Saved({{kDisk, "YY"}});
    const boost::uuids::uuid half = Saved({{kDisk, "YX"}});
    std::unique_ptr<Snap> probe;
    const SnapStoreRetCode openMissing = Snap::Open(kPhantom, Repo(), FileSpace, probe, "snap-test", nullptr, 0, "",
                                                    false);
    ASSERT_NE(openMissing, SUCCESS);

    const struct {
        const char* name;
        std::string owners;  // of the repaired snap, whose blocks start at index 9
        SnapIndexToId chain;
        SnapStoreRetCode result;
        std::vector<uint32_t> indexes;
    } cases[] = {
        {"empty map: the lost blocks keep their index", "XX", {}, SUCCESS, {9, 9}},
        {"one snap: nothing is opened", "XX", {{7, kPhantom}}, SUCCESS, {7, 7}},
        {"all found at the second newest: the oldest is not opened", "XX",
         {{1, kPhantom}, {2, differs}, {3, kPhantom2}}, SUCCESS, {3, 3}},
        {"no lost block: nothing is opened", "KK", {{1, kPhantom}, {2, differs}, {3, kPhantom2}}, SUCCESS, {2, 2}},
        {"an older snap that cannot be opened", "XX", {{1, kPhantom}, {2, half}, {3, kPhantom2}}, openMissing,
         {3, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Snap> snap = Make({{kDisk, c.owners}}, 9, differs);
        ASSERT_NE(snap, nullptr);
        EXPECT_EQ(snap->FindLostBlockSnapIndex(c.chain, Repo(), FileSpace, "snap-test"), c.result);
        EXPECT_EQ(Indexes(*snap, kDisk), c.indexes);
        Close(std::move(snap), false);
    }
}

// One comparison step and the final assignment on their own: the lists keep
// only what the older snap still names the same way.
TEST_F(SnapLostIndexTest, ComparisonStep)
{
    std::unique_ptr<Snap> older = Make({{kDisk, "XYX"}}, 0);
    ASSERT_NE(older, nullptr);
    std::unique_ptr<Snap> snap = Make({{kDisk, "XXX"}, {kOtherDisk, "X"}}, 0);
    ASSERT_NE(snap, nullptr);
    const SnapIndexByName names{{to_string(kPhantom), 6}};
    LostBlockLists lost{{kDisk, {0, 1, 2}}, {kOtherDisk, {0}}};
    EXPECT_EQ(snap->FindLostSnapIndex(kPhantom, *older, lost, names), SUCCESS);
    EXPECT_EQ(lost, (LostBlockLists{{kDisk, {0, 2}}, {kOtherDisk, {0}}}));
    EXPECT_EQ(Indexes(*snap, kDisk), (std::vector<uint32_t>{0, 6, 0}));

    EXPECT_EQ(snap->FindFinalLostSnapIndex(lost, 4), SUCCESS);
    EXPECT_EQ(lost, (LostBlockLists{{kDisk, {0, 2}}, {kOtherDisk, {0}}}));
    EXPECT_EQ(Indexes(*snap, kDisk), (std::vector<uint32_t>{4, 6, 4}));
    EXPECT_EQ(Indexes(*snap, kOtherDisk), (std::vector<uint32_t>{4}));
    Close(std::move(snap), false);
    Close(std::move(older), false);
}

// The listing names each data block without a snap index, with bucket 0;
// records already in the list stay.
TEST_F(SnapLostIndexTest, BlocksWithoutIndexAreListed)
{
    std::unique_ptr<Snap> snap = Make({{kDisk, "XYZ.S"}, {kOtherDisk, "Y"}}, 0);
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(snap->UpdateBlockMapBeforeWriteBlock(kDisk, kSomeone, 3, 5, 1, false), 0);  // has an index
    ASSERT_EQ(snap->UpdateBlockMapBeforeWriteBlock(kDisk, kLost, 3, 0, 0, false), 0);     // bucket 3, no index

    std::list<BlockRefIndex> records(1);
    records.front().blockIndex = 77;
    EXPECT_EQ(snap->GetSnapAllBlockMetaData(records), SUCCESS);
    const struct {
        boost::uuids::uuid owner;
        boost::uuids::uuid disk;
        uint64_t index;
    } expected[] = {{{}, {}, 77}, {kLost, kDisk, 0}, {snap->GetSnapId(), kDisk, 4}, {kSomeone, kOtherDisk, 0}};
    ASSERT_EQ(records.size(), std::size(expected));
    auto record = records.begin();
    for (const auto& e : expected) {
        EXPECT_EQ(record->snapUUID, e.owner) << e.index;
        EXPECT_EQ(record->diskUUID, e.disk) << e.index;
        EXPECT_EQ(record->blockIndex, e.index);
        EXPECT_EQ(record->snapIndex, 0u);
        EXPECT_EQ(record->bucketNumber, 0u);
        ++record;
    }
    Close(std::move(snap), false);
}

}  // namespace
