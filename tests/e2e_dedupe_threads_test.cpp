// One deduplication domain under load: eight threads write distinct blocks
// of two incrementals while four threads read the full image they build
// on. Nothing may race or deadlock (the ThreadSanitizer build runs this
// program; CTest bounds its time), and every block reads back exactly.
#include "e2e_dedupe_util.h"

#include <gtest/gtest.h>

#include <thread>

namespace e2e_dedupe {
namespace {

constexpr int kWriters = 8;
constexpr int kReaders = 4;
constexpr int kLoadBlocks = 16;  // two of each image per writer
constexpr int kReadRounds = 2;

class E2eDedupeLoad : public DedupeChainFixture {
protected:
    void SetUp() override
    {
        DedupeChainFixture::SetUp();
        StartEngine();
        m_blocks = kLoadBlocks;
    }
};

TEST_F(E2eDedupeLoad, EightWritersAndFourReadersOnOneDomain)
{
    int32_t handle = Open(true);
    WriteImage(handle, 0);
    ASSERT_EQ(Close(handle), ENGINE_STATUS_SUCCESS);

    handle = Open(true);
    std::vector<std::thread> threads;
    for (int writer = 0; writer < kWriters; ++writer) {
        threads.emplace_back([this, handle, writer] {
            Bytes data;
            for (int index = writer; index < kLoadBlocks; index += kWriters) {
                for (int image = 1; image < kImages && KindOf(index) != Kind::kNeverWritten; ++image) {
                    Content(image, index, data);
                    const CleanRanges clean = ChangedIn(image, index) ? CleanRanges{{kHalf, kBlockBytes - kHalf}}
                                                                      : CleanRanges{{0, kBlockBytes}};
                    EXPECT_EQ(m_ss->Write(handle, BlockName(image, index), data.data(), kBlockBytes,
                                          BlockName(image - 1, index), clean),
                              ENGINE_STATUS_SUCCESS)
                        << BlockName(image, index);
                }
            }
        });
    }
    for (int reader = 0; reader < kReaders; ++reader) {
        threads.emplace_back([this, handle, reader] {
            Bytes expected;
            Bytes data(kBlockBytes);
            for (int round = 0; round < kReadRounds; ++round) {
                for (int step = 0; step < kLoadBlocks; ++step) {
                    const int index = (step + reader * kLoadBlocks / kReaders) % kLoadBlocks;
                    if (KindOf(index) == Kind::kNeverWritten) {
                        continue;
                    }
                    uint32_t size = kBlockBytes;
                    ASSERT_EQ(m_ss->Read(handle, BlockName(0, index), data.data(), size), ENGINE_STATUS_SUCCESS)
                        << BlockName(0, index);
                    Content(0, index, expected);
                    EXPECT_TRUE(size == kBlockBytes && data == expected) << BlockName(0, index);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(Close(handle), ENGINE_STATUS_SUCCESS);

    handle = Open(true);
    for (int image = 0; image < kImages; ++image) {
        ExpectImageWhole(handle, image);
    }
    ASSERT_EQ(Close(handle), ENGINE_STATUS_SUCCESS);
    const DomainScan scan = ScanDomain(Domain());
    EXPECT_EQ(scan.damaged, std::vector<std::string>{});
    EXPECT_EQ(ReferenceMismatches(scan), std::vector<std::string>{});
    EXPECT_EQ(SavedChainSize(Domain()), scan.containerBytes);
}

}  // namespace
}  // namespace e2e_dedupe
