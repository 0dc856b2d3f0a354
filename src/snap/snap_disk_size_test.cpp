// The data a snap added to its chain on each disk.
#include "snap.h"
#include "snap_chain_contribution.h"

#include "snap_write_fixture.h"
#include "task_err_message.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const boost::uuids::uuid kElsewhere = Uuid("e0000000-0000-4000-8000-000000000002");

class SnapDiskSizeTest : public SnapWriteTest {
protected:
    // Gives the blocks the owners of `owners`: 'S' this snap, 'Z' zero
    // block, '.' left as it is.
    static void SetOwners(Snap& snap, boost::uuids::uuid disk, const std::string& owners)
    {
        for (size_t i = 0; i < owners.size(); ++i) {
            if (owners[i] != '.') {
                ASSERT_EQ(snap.UpdateBlockMapBeforeWriteBlock(disk, snap.GetSnapId(), 0, 1, i, owners[i] == 'Z'), 0);
            }
        }
    }
};

// Owners of each block, previous snap and this one, and what the disks of
// this snap count: a block counts 4 MiB unless it is nil or the loaded
// previous snap names the same owner for it.
TEST_F(SnapDiskSizeTest, SizeTable)
{
    // Previous snap P, one disk of 5 blocks: P, zero, nil, P, P.
    std::unique_ptr<Snap> prev = Create(FileSpace, 3, true, 5);
    ASSERT_NE(prev, nullptr);
    SetOwners(*prev, kDisk, "SZ.SS");
    DiskSnapSizeList prevSizes;
    EXPECT_EQ(prev->ComputeDiskSnap(prevSizes), SUCCESS);
    EXPECT_EQ(prevSizes, (DiskSnapSizeList{{kDisk, 16}})) << "a full snap counts every block not nil";
    const boost::uuids::uuid prevId = Close(std::move(prev), true);

    // This snap: the disk grew to 7 blocks, and a second disk is new.
    //   block 0: P as before           0
    //   block 1: zero as before        0
    //   block 2: nil, now zero         4
    //   block 3: P, now this snap's    4
    //   block 4: P, now zero           4
    //   block 5: grown, this snap's    4
    //   block 6: grown, nil            0
    // The new disk: this snap's, zero, nil: 8.
    std::unique_ptr<Snap> prevOpen = Open(prevId);
    ASSERT_NE(prevOpen, nullptr);
    std::unique_ptr<Snap> snap =
        Snap::CreateNew({DiskInfo(7, kDisk), DiskInfo(3, kOtherDisk)}, Repo(), FileSpace, "snap-test", true, nullptr,
                        prevOpen.get(), 3, boost::uuids::uuid{}, false, SnapCommParams());
    Close(std::move(prevOpen), false);
    ASSERT_NE(snap, nullptr);
    SetOwners(*snap, kDisk, "..ZSZS.");
    SetOwners(*snap, kOtherDisk, "SZ.");

    const struct {
        bool prevLoaded;
        uint64_t disk;
        uint64_t otherDisk;
    } cases[] = {
        {false, 24, 8},
        {true, 16, 8},
    };
    for (const auto& c : cases) {
        if (c.prevLoaded) {
            ASSERT_TRUE(snap->LoadSnaps(prevId, boost::uuids::uuid{}, nullptr));
        }
        DiskSnapSizeList sizes{{kDisk, 99}, {kElsewhere, 77}};
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        EXPECT_EQ(snap->ComputeDiskSnap(sizes), SUCCESS);
        const DiskSnapSizeList expected{{kDisk, c.disk}, {kOtherDisk, c.otherDisk}, {kElsewhere, 77}};
        EXPECT_EQ(sizes, expected) << "previous snap loaded: " << c.prevLoaded;
        EXPECT_EQ(Detail(), "invalid snap") << "a nil block was met";
    }
    uint64_t size = 99;
    const SnapChainContribution contribution(*snap);
    EXPECT_TRUE(contribution.ComputeOneDisk(DiskInfo(7, kDisk), size));
    EXPECT_EQ(size, 16u);
    EXPECT_FALSE(contribution.ShouldCaculatedInThisSnap(kDisk, 7)) << "beyond the disk";
    EXPECT_FALSE(contribution.ShouldCaculatedInThisSnap(kElsewhere, 0));
    Close(std::move(snap), false);
}

}  // namespace
