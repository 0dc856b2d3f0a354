// What a snap adds to its chain per disk, its block references and its
// per-owner sums, asked of the store over a temporary repository.
#include "snap_store.h"

#include "snap_store_test_util.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <map>
#include <string>
#include <utility>

namespace {

const boost::uuids::uuid kDisk1 = Uuid("d1000000-0000-4000-8000-000000000001");
const boost::uuids::uuid kDisk2 = Uuid("d2000000-0000-4000-8000-000000000002");
const boost::uuids::uuid kElsewhere = Uuid("e0000000-0000-4000-8000-000000000003");
const boost::uuids::uuid kX = Uuid("aaaa0000-0000-4000-8000-00000000000a");
const boost::uuids::uuid kY = Uuid("bbbb0000-0000-4000-8000-00000000000b");
const boost::uuids::uuid kZ = Uuid("cccc0000-0000-4000-8000-00000000000c");

class StoreDiskSizeTest : public StoreFixture {
protected:
    struct Owner {
        boost::uuids::uuid id;  // nil: the block is left as it is
        bool zero;
        uint32_t snapIndex;
    };

    void SetOwners(const boost::uuids::uuid& snap, const boost::uuids::uuid& disk, const std::list<Owner>& owners)
    {
        uint64_t block = 0;
        for (const Owner& owner : owners) {
            if (!owner.id.is_nil() || owner.zero) {
                ASSERT_EQ(m_store->UpdateBlockMapBeforeWriteBlock(snap, disk, owner.id, 0, owner.snapIndex, block,
                                                                  owner.zero),
                          0);
            }
            ++block;
        }
    }

    // A saved previous snap with owners (X, nil, Z) on disk 1, and a saved
    // snap with (X, nil, X) on disk 1 and (Y, Y, zero) on disk 2; neither
    // stays registered. The ids, previous first.
    std::pair<boost::uuids::uuid, boost::uuids::uuid> SavedChain()
    {
        const boost::uuids::uuid prev = CreateSnap({DiskInfo(3, kDisk1)});
        SetOwners(prev, kDisk1, {{kX, false, 0}, {kNil, false, 0}, {kZ, false, 0}});
        EXPECT_EQ(CloseSnap(prev, true), SUCCESS);
        const boost::uuids::uuid cur = CreateSnap({DiskInfo(3, kDisk1), DiskInfo(3, kDisk2)});
        SetOwners(cur, kDisk1, {{kX, false, 0}, {kNil, false, 0}, {kX, false, 0}});
        SetOwners(cur, kDisk2, {{kY, false, 0}, {kY, false, 0}, {cur, true, 0}});
        EXPECT_EQ(CloseSnap(cur, true), SUCCESS);
        return {prev, cur};
    }

    bool Registered(const boost::uuids::uuid& id)
    {
        uint8_t version = 0;
        return m_store->GetPrevSnapVersion(id, version) != DOES_NOT_EXIST;
    }
};

// Blocks count 4 MiB when named and not named alike by the previous snap;
// the computation registers the snap only for its own time and saves
// nothing; entries of other disks stay.
TEST_F(StoreDiskSizeTest, ComputeDiskSnapSizeTable)
{
    const auto chain = SavedChain();
    const boost::uuids::uuid prev = chain.first;
    const boost::uuids::uuid cur = chain.second;
    const boost::uuids::uuid unsaved = Uuid("9e9e0000-0000-4000-8000-000000000099");
    const std::string snapFile = ReadWholeFile(SnapFile(cur));

    const struct {
        const char* label;
        boost::uuids::uuid cur;
        boost::uuids::uuid prev;
        bool updateSize;
        SnapStoreRetCode expected;
        DiskSnapSizeList sizes;  // besides the untouched entry of another disk
    } cases[] = {
        {"against the previous snap", cur, prev, false, SUCCESS, {{kDisk1, 4}, {kDisk2, 12}}},
        {"with the size update", cur, prev, true, SUCCESS, {{kDisk1, 4}, {kDisk2, 12}}},
        {"without a previous snap", cur, kNil, false, SUCCESS, {{kDisk1, 8}, {kDisk2, 12}}},
        {"previous snap cannot be loaded", cur, unsaved, false, FAILURE, {}},
        {"snap cannot be opened", unsaved, prev, false, FAILURE, {}},
        {"nil snap", kNil, prev, false, FAILURE, {}},
    };
    for (const auto& c : cases) {
        DiskSnapSizeList sizes{{kElsewhere, 77}};
        EXPECT_EQ(m_store->computeDiskSnapSize(c.cur, c.prev, sizes, c.updateSize), c.expected) << c.label;
        DiskSnapSizeList expected = c.sizes;
        expected[kElsewhere] = 77;
        EXPECT_EQ(sizes, expected) << c.label;
        EXPECT_FALSE(Registered(c.cur)) << c.label << ": the snap is closed again";
        EXPECT_EQ(ReadWholeFile(SnapFile(cur)), snapFile) << c.label << ": nothing is saved";
    }
}

TEST_F(StoreDiskSizeTest, NilSnapFailsBeforeAnythingIsOpenedWithTheGuardArmed)
{
    SetTaskErrDetail("earlier");
    DiskSnapSizeList sizes;
    EXPECT_EQ(m_store->computeDiskSnapSize(kNil, kNil, sizes, false), FAILURE);
    EXPECT_EQ(Detail(), "Internal error");
    EXPECT_TRUE(sizes.empty());
}

// A snap the caller holds stays registered with its count as before.
TEST_F(StoreDiskSizeTest, RegisteredSnapKeepsItsRegistration)
{
    const auto chain = SavedChain();
    ASSERT_EQ(m_store->Open(chain.second, false, nullptr, "", 3, 0), SUCCESS);
    DiskSnapSizeList sizes;
    EXPECT_EQ(m_store->computeDiskSnapSize(chain.second, chain.first, sizes, false), SUCCESS);
    EXPECT_EQ(sizes, (DiskSnapSizeList{{kDisk1, 4}, {kDisk2, 12}}));
    EXPECT_TRUE(Registered(chain.second));
    EXPECT_EQ(CloseSnap(chain.second, false), SUCCESS);
    EXPECT_FALSE(Registered(chain.second));
}

TEST_F(StoreDiskSizeTest, SubOperationOnAnUnregisteredSnapFails)
{
    DiskSnapSizeList sizes;
    SnapStoreRetCode status = SUCCESS;
    m_store->computeDiskSnapSizeSub(kX, sizes, status, true);
    EXPECT_EQ(status, FAILURE);
    EXPECT_TRUE(sizes.empty());
}

// Only data blocks without a snap index are listed, appended in disk and
// block order.
TEST_F(StoreDiskSizeTest, AllBlockMetaDataListsBlocksWithoutIndex)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(4, kDisk1), DiskInfo(2, kDisk2)});
    SetOwners(id, kDisk1, {{kX, false, 0}, {kY, false, 3}, {id, true, 0}, {kNil, false, 0}});
    SetOwners(id, kDisk2, {{kNil, false, 0}, {kZ, false, 0}});
    BlockRefIndex earlier;
    earlier.blockIndex = 99;
    std::list<BlockRefIndex> refs{earlier};
    EXPECT_EQ(m_store->GetSnapAllBlockMetaData(id, refs), SUCCESS);
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs.front().blockIndex, 99u);
    const struct {
        boost::uuids::uuid owner;
        boost::uuids::uuid disk;
        uint64_t block;
    } expected[] = {{kX, kDisk1, 0}, {kZ, kDisk2, 1}};
    auto it = std::next(refs.begin());
    for (const auto& e : expected) {
        EXPECT_EQ(it->snapUUID, e.owner);
        EXPECT_EQ(it->diskUUID, e.disk);
        EXPECT_EQ(it->blockIndex, e.block);
        EXPECT_EQ(it->snapIndex, 0u);
        EXPECT_EQ(it->bucketNumber, 0);
        ++it;
    }
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

// Snaps of write version 1 record no stored sizes: the outputs stay as
// passed; later versions count their data blocks per owner index.
TEST_F(StoreDiskSizeTest, SnapRefInfoByWriteVersion)
{
    const struct {
        uint64_t writeVersion;
        uint64_t frontend;
        bool refs;
    } cases[] = {{1, 10, false}, {3, 12, true}};
    for (const auto& c : cases) {
        const boost::uuids::uuid id = CreateSnap({DiskInfo(3, kDisk1)}, c.writeVersion);
        SetOwners(id, kDisk1, {{kX, false, 5}, {kY, false, 5}, {id, true, 0}});
        SnapRefSizeMap refs;
        SizePair total;
        total.frontend = 10;
        total.backend = 20;
        EXPECT_EQ(m_store->GetSnapRefInfo(id, {{5, kX}}, refs, total), SUCCESS) << c.writeVersion;
        EXPECT_EQ(total.frontend, c.frontend) << c.writeVersion;
        EXPECT_EQ(total.backend, 20u) << c.writeVersion;
        if (c.refs) {
            ASSERT_EQ(refs.count(kX), 1u);
            EXPECT_EQ(refs[kX].frontend, 2u);
            EXPECT_EQ(refs.size(), 1u);
        } else {
            EXPECT_TRUE(refs.empty());
        }
        EXPECT_EQ(CloseSnap(id, false), SUCCESS);
    }
}

TEST_F(StoreDiskSizeTest, BlockSnapIndexUpgradeOfARegisteredSnap)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(2, kDisk1)});
    SetOwners(id, kDisk1, {{id, false, 0}});
    EXPECT_EQ(m_store->ComputeBlockSnapIndex(id, {{1, id}}), SUCCESS);
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

}  // namespace
