// A deduplicated chain driven through the snapshot store: a repository on
// the file system whose layout deduplicates, a full image and an
// incremental of one disk written, saved and reopened by the store, then the
// older image and at last the newer one deleted by the store's own deletion. The store hands every
// block to the backend with the plain write (no hint, no clean ranges): the
// engine finds what repeats from the bytes alone. The domain is the
// repository itself; the engine is the one the library plugs in at load.
#include "e2e_dedupe_backend_util.h"
#include "repo_layout.h"
#include "snap.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace e2e_dedupe {
namespace {

const boost::uuids::uuid kDisk = boost::uuids::string_generator()("0f0e0d0c-0b0a-0908-0706-050403020100");
constexpr int kSnapBlocks = 16;  // two rounds of every kind of block
const char kScope[] = "e2e-snap";

class E2eDedupeSnap : public BackendChainFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        BackendChainFixture::SetUp();
        m_blocks = kSnapBlocks;
    }

    BackendType Type() const
    {
        return Layout(GetParam());
    }

    // The record of block `index` of the disk over `data`: the store names
    // the object itself.
    static BlockInfo Record(int index, Bytes& data)
    {
        BlockInfo info = BackendChainFixture::Record("", data);
        info.blockId = static_cast<uint64_t>(index);
        return info;
    }

    // Snapshot store: a saved image opened read-only.
    std::unique_ptr<Snap> OpenSnap(boost::uuids::uuid id)
    {
        std::unique_ptr<Snap> snap;
        EXPECT_EQ(Snap::Open(id, Domain(), Type(), snap, kScope, nullptr, 0, "", false), SUCCESS);
        return snap;
    }

    // Snapshot store: a new image (an incremental when `prev` is given) that
    // writes every block `image` changed, then is saved and closed; its id.
    boost::uuids::uuid WriteSnap(int image, const Snap* prev)
    {
        std::unique_ptr<Snap> snap =
            Snap::CreateNew({DiskInfo(kSnapBlocks, kDisk)}, Domain(), Type(), kScope, true, nullptr, prev, 3,
                            boost::uuids::uuid{}, false, SnapCommParams());
        EXPECT_NE(snap, nullptr);
        if (snap == nullptr) {
            return {};
        }
        for (int index = 0; index < kSnapBlocks; ++index) {
            if (KindOf(index) == Kind::kNeverWritten || !ChangedIn(image, index)) {
                continue;
            }
            Content(image, index, m_expected);
            BlockInfo info = Record(index, m_expected);
            EXPECT_EQ(snap->WriteBlock(kDisk, info, {}, boost::uuids::uuid{}, false), 0) << image << " " << index;
        }
        const boost::uuids::uuid id = snap->GetSnapId();
        EXPECT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), SUCCESS);
        return id;
    }

    // Snapshot store: every block of the saved image `id` (holding the
    // bytes of `image`) reads back exactly through a fresh read-only snap;
    // a block never written reads as not backed up.
    void ExpectSnapWhole(boost::uuids::uuid id, int image)
    {
        std::unique_ptr<Snap> snap = OpenSnap(id);
        ASSERT_NE(snap, nullptr);
        for (int index = 0; index < kSnapBlocks; ++index) {
            m_read.assign(kBlockBytes, '#');
            BlockInfo info = Record(index, m_read);
            const int rv = snap->ReadBlock(kDisk, info);
            if (KindOf(index) == Kind::kNeverWritten) {
                EXPECT_NE(rv, 0) << image << " " << index;
                continue;
            }
            ASSERT_EQ(rv, 0) << image << " " << index;
            m_read.resize(info.bufferSize);
            ExpectReadBack(image, index);
        }
        EXPECT_EQ(Snap::Close(std::move(snap), false, nullptr, nullptr, SnapCommParams()), SUCCESS);
    }

    // Snapshot store deletion of the older image `id` whose next image is
    // `next`: each block the store finds no neighbour using is deleted
    // through the backend, then the image's metadata; closing the snap
    // closes the domain, whose closing pass reclaims the space.
    void DeleteSnap(boost::uuids::uuid id, boost::uuids::uuid next)
    {
        std::unique_ptr<Snap> snap = OpenSnap(id);
        ASSERT_NE(snap, nullptr);
        ASSERT_TRUE(snap->LoadSnaps(boost::uuids::uuid{}, next, nullptr));
        for (uint64_t index = 0; index < kSnapBlocks; ++index) {
            if (snap->ShouldDeleteBlock(kDisk, index, boost::uuids::uuid{})) {
                ++m_deleted;
                EXPECT_EQ(snap->DeleteBlock(kDisk, index, boost::uuids::uuid{}), SUCCESS) << index;
            }
        }
        EXPECT_EQ(Snap::Close(std::move(snap), false, nullptr, nullptr, SnapCommParams()), SUCCESS);
        EXPECT_TRUE(Snap::DeleteSnapMD(id, Domain(), Type(), nullptr));
    }

    int m_deleted = 0;  // blocks the store's deletion handed to the backend
};

// Whether the full image stores an object for the block: zero blocks are
// only marked in the map.
bool StoredInFull(int index)
{
    return KindOf(index) == Kind::kData || KindOf(index) == Kind::kRepeated;
}

// The blocks of the full image that the store keeps an object of.
size_t FullBlocks()
{
    size_t stored = 0;
    for (int index = 0; index < kSnapBlocks; ++index) {
        stored += StoredInFull(index);
    }
    return stored;
}

// The blocks the incremental replaced, of those the full image stored.
int ReplacedBlocks()
{
    int replaced = 0;
    for (int index = 0; index < kSnapBlocks; ++index) {
        replaced += StoredInFull(index) && ChangedIn(1, index);
    }
    return replaced;
}

TEST_P(E2eDedupeSnap, FullAndIncrementalSavedReopenedThenDeletedOldestFirst)
{
    // Snapshot store: the full image written and saved, then reopened.
    const boost::uuids::uuid full = WriteSnap(0, nullptr);
    ExpectSnapWhole(full, 0);

    // Snapshot store: the incremental starts from the full image's maps and
    // writes the third of the blocks it changed; the rest stay the older
    // image's objects.
    boost::uuids::uuid next;
    {
        std::unique_ptr<Snap> prev = OpenSnap(full);
        ASSERT_NE(prev, nullptr);
        next = WriteSnap(1, prev.get());
        EXPECT_EQ(Snap::Close(std::move(prev), false, nullptr, nullptr, SnapCommParams()), SUCCESS);
    }
    ExpectSnapWhole(next, 1);
    ExpectSnapWhole(full, 0);

    const DomainScan before = ScanDomain(Domain());
    EXPECT_EQ(before.damaged, std::vector<std::string>{});
    EXPECT_EQ(ReferenceMismatches(before), std::vector<std::string>{});
    // The repeated block is stored as a block whose segments are another
    // block's.
    EXPECT_EQ(before.blocks.size(), FullBlocks() + ReplacedBlocks());

    // Snapshot store deletion: only the blocks the incremental replaced go;
    // the ones it still names stay.
    DeleteSnap(full, next);
    EXPECT_EQ(m_deleted, ReplacedBlocks());
    ExpectSnapWhole(next, 1);

    const DomainScan after = ScanDomain(Domain());
    EXPECT_EQ(after.damaged, std::vector<std::string>{});
    EXPECT_EQ(ReferenceMismatches(after), std::vector<std::string>{});
    EXPECT_EQ(after.blocks.size(), before.blocks.size() - ReplacedBlocks());
    // The replaced halves died; the closing pass removed or compacted every
    // container left holding a threshold's worth of dead segments.
    EXPECT_LT(after.containerBytes - after.deadBytes, before.containerBytes - before.deadBytes);
    EXPECT_LT(after.maxDeadBytes, kMinSizeToDefrag);
    if (!GetParam()) {
        EXPECT_LT(after.containerBytes, before.containerBytes);
    }
    EXPECT_EQ(SavedChainSize(Domain()), after.containerBytes);

    // Snapshot store deletion of the last image of the chain: every block
    // it names goes, its own and those it took over from the full image;
    // every container loses its last reference and the closing pass
    // removes it.
    m_deleted = 0;
    DeleteSnap(next, boost::uuids::uuid{});
    EXPECT_EQ(static_cast<size_t>(m_deleted), after.blocks.size());
    const DomainScan empty = ScanDomain(Domain());
    EXPECT_EQ(empty.damaged, std::vector<std::string>{});
    EXPECT_TRUE(empty.blocks.empty());
    EXPECT_EQ(empty.containers, 0u);
    EXPECT_EQ(StoreObjects(Domain(), RepoLayout::kDedupeDataDir), std::vector<std::string>{});
    EXPECT_EQ(SavedChainSize(Domain()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Compression, E2eDedupeSnap, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Lz4" : "Raw"; });

}  // namespace
}  // namespace e2e_dedupe
