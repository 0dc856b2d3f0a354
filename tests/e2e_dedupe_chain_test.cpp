// A deduplicated chain of one disk, a full image and two incrementals,
// written through the deduplication facade into a domain on the file
// system, saved and reopened, then thinned from the middle image and the
// oldest: what remains reads whole, the closing pass gives back the space of
// the segments nobody uses any more and the saved chain size follows it.
#include "e2e_dedupe_util.h"

#include <gtest/gtest.h>

namespace e2e_dedupe {
namespace {

class E2eDedupeChain : public DedupeChainFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        DedupeChainFixture::SetUp();
        StartEngine();
    }
    bool Compress() const
    {
        return GetParam();
    }

    // Deletes every written block of `image` in one session of the domain.
    void DeleteImage(int image)
    {
        const int32_t handle = Open(Compress());
        for (int index = 0; index < kDiskBlocks; ++index) {
            if (KindOf(index) != Kind::kNeverWritten) {
                EXPECT_EQ(m_ss->Delete(handle, BlockName(image, index)), ENGINE_STATUS_SUCCESS)
                    << BlockName(image, index);
            }
        }
        ASSERT_EQ(Close(handle), ENGINE_STATUS_SUCCESS);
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
                Content(image, index, m_expected);
                EXPECT_EQ(found->second.header.blockCrc, Crc(m_expected)) << BlockName(image, index);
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

constexpr uint64_t kMinSizeToDefrag = 1048576;  // as EngineConf sets it

TEST_P(E2eDedupeChain, WrittenSavedReopenedThenThinnedFromTheMiddleAndTheOldest)
{
    for (int image = 0; image < kImages; ++image) {
        const int32_t handle = Open(Compress());
        WriteImage(handle, image);
        ASSERT_EQ(Close(handle), ENGINE_STATUS_SUCCESS) << image;
    }

    int32_t handle = Open(Compress());
    for (int image = 0; image < kImages; ++image) {
        ExpectImageWhole(handle, image);
    }
    ASSERT_EQ(Close(handle), ENGINE_STATUS_SUCCESS);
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
    DeleteImage(1);
    const DomainScan withoutMiddle = ScanDomain(Domain());
    ExpectStoredConsistent(withoutMiddle, {0, 2});
    EXPECT_LT(withoutMiddle.containers, full.containers);
    EXPECT_LT(withoutMiddle.containerBytes, full.containerBytes);
    EXPECT_LT(withoutMiddle.maxDeadBytes, kMinSizeToDefrag);
    EXPECT_EQ(SavedChainSize(Domain()), withoutMiddle.containerBytes);

    // The oldest image's replaced halves die inside containers that keep
    // live segments: raw, 2 MiB of each are dead and they are compacted;
    // compressed, less than the threshold dies and they stay.
    DeleteImage(0);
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
            EXPECT_EQ(m_ss->Check(handle, BlockName(2, index)), ENGINE_STATUS_SUCCESS) << index;
        }
        for (int image = 0; image < 2; ++image) {
            EXPECT_NE(Read(handle, BlockName(image, index), m_read), ENGINE_STATUS_SUCCESS) << image << " " << index;
        }
    }
    ASSERT_EQ(Close(handle), ENGINE_STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Compression, E2eDedupeChain, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Lz4" : "Raw"; });

}  // namespace
}  // namespace e2e_dedupe
