// A deduplicated chain of one disk, a full image and two incrementals,
// written through backend handles of a deduplicating layout into a domain
// on the file system, saved and reopened, then thinned from the middle image
// and the oldest: what remains reads whole, the closing pass gives back the
// space of the segments nobody uses any more, and the saved chain size and
// the sizes the backend reports at close follow it.
#include "e2e_dedupe_backend_util.h"

#include <gtest/gtest.h>

#include <iterator>

namespace e2e_dedupe {
namespace {

class E2eDedupeChain : public BackendChainFixture, public ::testing::WithParamInterface<bool> {
protected:
    bool Compress() const
    {
        return GetParam();
    }

    // Deletes every written block of `image` in one session of the domain;
    // the sizes the backend reports when it closes.
    CloseSizes DeleteImage(int image)
    {
        const int32_t handle = Open(Compress());
        for (int index = 0; index < kDiskBlocks; ++index) {
            if (KindOf(index) != Kind::kNeverWritten) {
                EXPECT_EQ(m_backend->DeleteObject(handle, BlockName(image, index), 0), BACKEND_SUCCESS)
                    << BlockName(image, index);
            }
        }
        CloseSizes sizes;
        EXPECT_EQ(Close(handle, &sizes), BACKEND_SUCCESS);
        return sizes;
    }

    // The backend reports at close the bytes the domain stores and, as the
    // session's size, how far each store moved from `before` (what a
    // deleting session freed); answers the stores' bytes now.
    std::vector<uint64_t> ExpectCloseSizes(const CloseSizes& sizes, const std::vector<uint64_t>& before)
    {
        const std::vector<uint64_t> after = StoredBytes(Domain());
        uint64_t moved = 0;
        for (size_t store = 0; store < after.size(); ++store) {
            moved += after[store] > before[store] ? after[store] - before[store] : before[store] - after[store];
        }
        EXPECT_EQ(sizes.total, Sum(after));
        EXPECT_EQ(sizes.task, moved);
        return after;
    }

    // The stored blocks are those of `images`, each recording the CRC-32 of
    // its bytes, and the containers count exactly the references they hold.
    void ExpectStoredConsistent(const DomainScan& scan, const std::vector<int>& images)
    {
        EXPECT_EQ(scan.damaged, std::vector<std::string>{});
        size_t expected = 0;
        for (int image : images) {
            for (int index = 0; index < kDiskBlocks; ++index) {
                if (KindOf(index) == Kind::kNeverWritten) {
                    continue;
                }
                ++expected;
                const auto found = scan.blocks.find(BlockName(image, index));
                ASSERT_NE(found, scan.blocks.end()) << BlockName(image, index);
                EXPECT_EQ(found->second.header.blockCrc, ExpectedCrc(image, index)) << BlockName(image, index);
            }
        }
        EXPECT_EQ(scan.blocks.size(), expected);
        EXPECT_EQ(ReferenceMismatches(scan), std::vector<std::string>{});
    }
};

// The payload bytes no other block repeats: the data blocks of the full
// image and the halves each incremental replaced.
uint64_t UniqueBytes()
{
    uint64_t bytes = 0;
    for (int index = 0; index < kDiskBlocks; ++index) {
        bytes += KindOf(index) == Kind::kData ? kBlockBytes : 0;
        for (int image = 1; image < kImages; ++image) {
            bytes += KindOf(index) != Kind::kNeverWritten && ChangedIn(image, index) ? kHalf : 0;
        }
    }
    return bytes;
}


TEST_P(E2eDedupeChain, WrittenSavedReopenedThenThinnedFromTheMiddleAndTheOldest)
{
    std::vector<uint64_t> stored(std::size(kStores));  // the bytes of each store after the last session
    for (int image = 0; image < kImages; ++image) {
        const int32_t handle = Open(Compress());
        WriteImage(handle, image);
        CloseSizes sizes;
        ASSERT_EQ(Close(handle, &sizes), BACKEND_SUCCESS) << image;
        const uint64_t before = Sum(stored);
        stored = ExpectCloseSizes(sizes, stored);
        EXPECT_GT(sizes.total, before) << image;
    }

    int32_t handle = Open(Compress());
    for (int image = 0; image < kImages; ++image) {
        ExpectImageWhole(handle, image);
    }
    CloseSizes sizes;
    ASSERT_EQ(Close(handle, &sizes), BACKEND_SUCCESS);
    EXPECT_EQ(ExpectCloseSizes(sizes, stored), stored);  // reading moved nothing
    const DomainScan full = ScanDomain(Domain());
    ExpectStoredConsistent(full, {0, 1, 2});
    EXPECT_EQ(SavedChainSize(Domain()), full.containerBytes);
    // Zero, repeated and unchanged data was stored once; segments that cross
    // the edge of a replaced half are stored twice.
    if (Compress()) {
        EXPECT_LT(full.containerBytes, UniqueBytes() / 2);
    } else {
        EXPECT_GE(full.containerBytes, UniqueBytes());
        EXPECT_LT(full.containerBytes, UniqueBytes() + kMinSizeToDefrag);
    }

    // The middle image's halves were replaced again by the newest: the
    // containers written for them lose every segment and go.
    sizes = DeleteImage(1);
    EXPECT_LT(sizes.total, Sum(stored));
    stored = ExpectCloseSizes(sizes, stored);
    handle = Open(Compress());
    ExpectImageWhole(handle, 0);
    ExpectImageWhole(handle, 2);
    ASSERT_EQ(Close(handle), BACKEND_SUCCESS);
    const DomainScan withoutMiddle = ScanDomain(Domain());
    ExpectStoredConsistent(withoutMiddle, {0, 2});
    EXPECT_LT(withoutMiddle.containers, full.containers);
    EXPECT_LT(withoutMiddle.containerBytes, full.containerBytes);
    EXPECT_LT(withoutMiddle.maxDeadBytes, kMinSizeToDefrag);
    EXPECT_EQ(SavedChainSize(Domain()), withoutMiddle.containerBytes);

    // The oldest image's replaced halves die inside containers that keep
    // live segments: raw, 2 MiB of each are dead and they are compacted;
    // compressed, less than the threshold dies and they stay.
    sizes = DeleteImage(0);
    EXPECT_LT(sizes.total, Sum(stored));
    ExpectCloseSizes(sizes, stored);
    const DomainScan last = ScanDomain(Domain());
    ExpectStoredConsistent(last, {2});
    EXPECT_LT(last.containerBytes - last.deadBytes, withoutMiddle.containerBytes - withoutMiddle.deadBytes);
    if (!Compress()) {
        EXPECT_LT(last.containerBytes, withoutMiddle.containerBytes);
    }
    EXPECT_LT(last.maxDeadBytes, kMinSizeToDefrag);
    EXPECT_EQ(SavedChainSize(Domain()), last.containerBytes);

    handle = Open(Compress());
    ExpectImageWhole(handle, 2);
    for (int index = 0; index < kDiskBlocks; ++index) {
        if (KindOf(index) != Kind::kNeverWritten) {
            EXPECT_EQ(m_backend->CheckObject(handle, BlockName(2, index), 0), BACKEND_SUCCESS) << index;
        }
        for (int image = 0; image < 2; ++image) {
            EXPECT_EQ(m_backend->CheckObject(handle, BlockName(image, index), 0), BACKEND_NOT_EXIST)
                << image << " " << index;
            EXPECT_EQ(Read(handle, BlockName(image, index), m_read), BACKEND_NOT_EXIST) << image << " " << index;
        }
    }
    ASSERT_EQ(Close(handle), BACKEND_SUCCESS);
    EXPECT_EQ(CleanRangeMismatches(), 0u);
}

using E2eDedupeCleanRanges = BackendChainFixture;

// A caller's clean range over bytes that did change reaches the engine,
// which finds it wrong and stores the block from its own bytes: taken over
// from the hint, those segments would rebuild the previous image's bytes.
TEST_F(E2eDedupeCleanRanges, ARangeThatIsNotCleanIsRefusedAndTheBlockReadsAsWritten)
{
    const int index = 0;
    ASSERT_EQ(KindOf(index), Kind::kData);
    m_blocks = index + 1;
    int32_t handle = Open(false);
    Content(0, index, m_expected);
    ASSERT_EQ(WriteBlock(handle, 0, index, m_expected), BACKEND_SUCCESS);
    Content(1, index, m_expected);
    ASSERT_TRUE(ChangedIn(1, index));
    BlockInfo block = Record(BlockName(1, index), m_expected);
    ASSERT_EQ(m_backend->WriteObject(handle, BlockName(0, index), CleanRanges{{0, kBlockBytes}}, block),
              BACKEND_SUCCESS);
    EXPECT_EQ(CleanRangeMismatches(), 1u);
    ASSERT_EQ(Close(handle), BACKEND_SUCCESS);

    handle = Open(false);
    ExpectImageWhole(handle, 1);
    EXPECT_EQ(Close(handle), BACKEND_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Compression, E2eDedupeChain, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Lz4" : "Raw"; });

}  // namespace
}  // namespace e2e_dedupe
